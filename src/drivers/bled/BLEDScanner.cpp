/*
 * Runs the dongle over a serial port and keeps the list of devices heard. Bytes enter through
 * OnSerialData on the port's receive thread: a response is dispatched there and then releases the
 * waiting sender, while an event is queued for the event thread to dispatch. SendCommand lets one
 * command out at a time and waits for its response. mMutex guards mDevices, and since the device
 * events are handled under it, nobody may wait for such an event while holding it. StartScan opens
 * the port and starts the event thread, and a further thread runs a limited spell of active
 * scanning when an advertisement calls for it.
 */
#include "drivers/bled/BLEDScanner.h"

#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "drivers/bled/BLEDDevice.h"
#include "drivers/serial/SerialPort.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <iterator>

namespace {

// Ids per class 0..9 in the dongle's message set; anything outside has no handler.
constexpr int kResponseIds[] = {18, 9, 6, 9, 12, 8, 11, 21, 7, 4};
constexpr int kEventIds[] = {7, 1, 3, 5, 7, 5, 2, 4, 0, 1};

// The tables hold counts, so ids run from 0 to one less: event class 6 has 2, so ids 0 and 1 pass
// and 2 does not, and class 8 has no events. The class is checked first because it is the index.
bool KnownMessage(const BGAPI::Packet& packet)
{
    if (packet.cls >= 10) {
        return false;
    }
    return packet.id < (packet.event ? kEventIds : kResponseIds)[packet.cls];
}

// Leaves room in one advertising packet for the length, the type and the changing digit.
constexpr int kAdvertisedNameBytes = 31 - 3;

// Drops whole characters until the UTF-8 form fits 28 bytes, so no multi-byte sequence is cut.
// Fifteen two-byte letters take 30 bytes; one is dropped and 28 remain. A surrogate pair is
// removed as a unit.
QByteArray AdvertisedNameBytes(const QString& name)
{
    QString fitted = name;
    while (fitted.toUtf8().size() > kAdvertisedNameBytes) {
        fitted.chop(fitted.size() >= 2 && fitted.at(fitted.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return fitted.toUtf8();
}

// The five-second slices exist only for the log line. It does not give up, because the thread
// still uses the scanner's members.
void WaitForThread(QThread& thread, const char* what)
{
    while (!thread.wait(5000)) {
        qDebug() << "BLEDScanner:" << what << "thread has not ended; still waiting";
    }
}

} // namespace

// Without ports StartScan refuses, but ReplayStream can still feed packets in.
BLEDScanner::BLEDScanner(const IBLETickSource* ticks) : ZBLEScanner(ticks), mPorts(nullptr) {}

BLEDScanner::BLEDScanner(ISerialPorts& ports, const IBLETickSource* ticks, BLEDTimings timings)
    : ZBLEScanner(ticks), mPorts(&ports), mTimings(timings)
{
}

// The order matters. The active scan thread sends commands, so it ends first; the devices go while
// the port still works, because their destructors may send a disconnect and wait for its response;
// then the port closes, and the event thread is joined last.
BLEDScanner::~BLEDScanner()
{
    mScanning = false;
    StopActiveScanThread();
    {
        QMutexLocker locker(&mMutex);
        while (!mDevices.isEmpty()) {
            delete mDevices.takeLast();
        }
    }
    {
        QMutexLocker locker(&mPortMutex);
        if (mPort) {
            mOpenPort = nullptr;
            mPort->StopReceiveThread();
            mPort->Close();
        }
    }
    // Set before the event mutex is taken for the wake. The loop tests the flag under that mutex
    // before it sleeps, so the wake cannot fall between its test and its wait.
    mStopThreads = true;
    {
        QMutexLocker locker(&mEventMutex);
        mEventCondition.wakeAll();
    }
    if (mEventThread) {
        WaitForThread(*mEventThread, "event");
    }
    {
        QMutexLocker locker(&mResponseMutex);
        mResponseCondition.wakeAll();
    }
}

// The pointer is read once, so the null test and the call see the same value even if OnSerialError
// clears it in between.
bool BLEDScanner::HasPort()
{
    SerialPort* port = mOpenPort;
    return port != nullptr && port->IsOpen();
}

// May be called again at any stage: an open port, a running event thread and a running scan are
// each kept, and what ended with a lost dongle is set up anew.
bool BLEDScanner::StartScan()
{
    if (mPorts == nullptr) {
        return false;
    }
    const QString name = SerialPort::FindBled112Port(*mPorts);
    qDebug().noquote() << "Dongle serial port name: " + name;
    QMutexLocker locker(&mPortMutex);
    mPortName = name;
    if (name.isEmpty()) {
        return false;
    }
    if (!mPort) {
        mPort = std::make_unique<SerialPort>(*mPorts);
    }
    if (!mPort->IsOpen()) {
        mOpenPort = nullptr;
        // Joins a receive thread that ended when the dongle was lost.
        mPort->StopReceiveThread();
        // Half a packet left from the earlier connection would be taken for the start of the new
        // stream. The receive thread has ended by now, so nothing feeds the reader meanwhile.
        mReader.Clear();
        if (!mPort->OpenPort(name)) {
            qDebug().noquote() << QStringLiteral("BLEDScanner::run: Could not open serial port %1").arg(name);
            qDebug() << "Without access rights to the dongle's port, install the udev rule with "
                        "scripts/install-udev-rule";
            qDebug() << "BLEDScanner::StartScan: Failed to open BLED device";
            return false;
        }
        if (!mPort->Configure(115200, 0, 8, 1)) {
            qDebug() << "BLEDScanner::run: Could not set baud rate";
            mPort->Close();
            qDebug() << "BLEDScanner::StartScan: Failed to open BLED device";
            return false;
        }
        mPort->StartReceiveThread(this);
        // Published last, since SendCommand takes a non-null pointer as leave to write and then
        // needs the receive thread to bring the response.
        mOpenPort = mPort.get();
    }
    locker.unlock();
    // An event thread told to end (the dongle was lost) is joined before a new one starts.
    if (mEventThread && mStopThreads) {
        {
            QMutexLocker locker(&mEventMutex);
            mEventCondition.wakeAll();
        }
        WaitForThread(*mEventThread, "event");
        mEventThread.reset();
    }
    // Reset only after the old thread is joined; earlier, its loop could miss the stop and carry
    // on beside a new one.
    mStopThreads = false;
    if (!mEventThread) {
        mEventThread.reset(QThread::create([this] { EventLoop(); }));
        mEventThread->start();
    }
    if (IsScanning()) {
        return true;
    }
    ZBLEScanner::StartScan();
    // Each new scan begins passive, until OnScanResponse sees an advertisement that needs more.
    mNeedActiveScan = false;
    SendCommand(BGAPI::SetScanParameters(false));
    SendCommand(BGAPI::Discover());
    return true;
}

// The active scan thread is joined before the final EndProcedure, so no Discover of its own can
// follow it. The port and the event thread keep running for connected devices.
bool BLEDScanner::StopScan()
{
    if (IsScanning()) {
        ZBLEScanner::StopScan();
        StopActiveScanThread();
        SendCommand(BGAPI::EndProcedure());
    }
    return true;
}

// True means that a response came, not that the dongle accepted the command. Responses are not
// matched to commands, which is why mCommandMutex allows one in flight. It must not be called on
// the receive thread, which would then wait for a response that it has to deliver itself.
bool BLEDScanner::SendCommand(const QByteArray& packet)
{
    SerialPort* port = mOpenPort;
    if (port == nullptr || !port->IsOpen()) {
        return false;
    }
    QMutexLocker command(&mCommandMutex);
    {
        // Raised before the write, or a quick response could clear the flag first and leave the
        // sender waiting for nothing.
        QMutexLocker locker(&mResponseMutex);
        mAwaitingResponse = true;
    }
    if (!port->WriteData(packet.constData(), unsigned(packet.size()))) {
        QMutexLocker locker(&mResponseMutex);
        mAwaitingResponse = false;
        return false;
    }
    QMutexLocker locker(&mResponseMutex);
    QDeadlineTimer deadline(mTimings.responseMs);
    // Also ends when OnSerialError clears mOpenPort. The flag is then still up, so the call fails
    // just as after a timeout.
    while (mAwaitingResponse && mOpenPort != nullptr) {
        if (!mResponseCondition.wait(&mResponseMutex, deadline)) {
            break;
        }
    }
    if (mAwaitingResponse) {
        qDebug() << "BLEDScanner::BgLibOutput: Timed out waiting for response";
        mAwaitingResponse = false;
        return false;
    }
    return true;
}

void BLEDScanner::RestartDiscovery(bool wasScanning)
{
    if (wasScanning) {
        SendCommand(BGAPI::EndProcedure());
        SendCommand(BGAPI::Discover());
    }
}

// The caller holds mMutex and may use the result only while it does, because other threads delete
// devices under that lock.
BLEDDevice* BLEDScanner::FindDeviceByAddress(const QByteArray& address) const
{
    for (IBLEDevice* device : mDevices) {
        auto* dongleDevice = dynamic_cast<BLEDDevice*>(device);
        if (dongleDevice != nullptr && dongleDevice->Address() == address) {
            return dongleDevice;
        }
    }
    return nullptr;
}

// The handlers pass a byte, 0 to 255, so a device without a link, at -1, is not matched.
BLEDDevice* BLEDScanner::FindDeviceByConnection(int32_t connection) const
{
    for (IBLEDevice* device : mDevices) {
        auto* dongleDevice = dynamic_cast<BLEDDevice*>(device);
        if (dongleDevice != nullptr && dongleDevice->Connection() == connection) {
            return dongleDevice;
        }
    }
    return nullptr;
}

void BLEDScanner::OnSerialData(const char* data, int count)
{
    mReader.Feed(data, count);
    BGAPI::Packet packet;
    while (mReader.Next(packet)) {
        if (packet.event) {
            // Kept in arrival order: a completion put ahead of the results it closes would let Connect
            // go on before they are listed.
            QMutexLocker locker(&mEventMutex);
            mEventQueue.append(BGAPI::Event(packet.cls, packet.id, packet.payload));
            mEventCondition.wakeOne();
            continue;
        }
        // Dispatched before the release, so a result code has reached its device by the time the
        // sender goes on.
        Dispatch(packet);
        ReleaseWaitingSender();
    }
}

// The dongle is gone: every device loses its link and goes; the next StartScan opens the port again.
void BLEDScanner::OnSerialError(int /*code*/)
{
    qDebug() << "BLEDScanner::ReadNextPacket: read data failed";
    // The pointer and the flags change before the wakes below: a sender leaves its wait because
    // mOpenPort is null, and the event loop ends because mStopThreads is set. The event thread is
    // joined later, by StartScan or the destructor.
    mOpenPort = nullptr;
    mStopThreads = true;
    mScanning = false;
    {
        QMutexLocker locker(&mEventMutex);
        mEventCondition.wakeAll();
    }
    {
        QMutexLocker locker(&mResponseMutex);
        mResponseCondition.wakeAll();
    }
    QMutexLocker locker(&mMutex);
    while (!mDevices.isEmpty()) {
        IBLEDevice* device = mDevices.takeLast();
        // Tells the sink and resets the connection number, so the destructor that follows sends no
        // disconnect to a port that is gone.
        if (auto* dongleDevice = dynamic_cast<BLEDDevice*>(device)) {
            dongleDevice->MarkLost();
        }
        delete device;
    }
}

// Uses its own reader, leaving any partial packet in mReader alone, and dispatches events and
// responses alike on the calling thread. An incomplete packet at the end is dropped.
void BLEDScanner::ReplayStream(const char* data, int count)
{
    BGAPI::PacketReader reader;
    reader.Feed(data, count);
    BGAPI::Packet packet;
    while (reader.Next(packet)) {
        Dispatch(packet);
    }
}

void BLEDScanner::ReleaseWaitingSender()
{
    QMutexLocker locker(&mResponseMutex);
    mAwaitingResponse = false;
    mResponseCondition.wakeAll();
}

// Takes one event at a time and frees the queue's lock before dispatching, so the receive thread
// can go on queueing while a handler runs.
void BLEDScanner::EventLoop()
{
    while (!mStopThreads) {
        QByteArray raw;
        {
            QMutexLocker locker(&mEventMutex);
            while (mEventQueue.isEmpty() && !mStopThreads) {
                mEventCondition.wait(&mEventMutex);
            }
            if (!mEventQueue.isEmpty()) {
                raw = mEventQueue.takeFirst();
            }
        }
        BGAPI::PacketReader reader;
        reader.Feed(raw.constData(), raw.size());
        BGAPI::Packet packet;
        if (!mStopThreads && reader.Next(packet)) {
            Dispatch(packet);
        }
    }
    QMutexLocker locker(&mEventMutex);
    // Events of a lost connection must not reach the thread that the next StartScan creates.
    mEventQueue.clear();
}

void BLEDScanner::Dispatch(const BGAPI::Packet& packet)
{
    if (!KnownMessage(packet)) {
        const QString text = packet.event ? QStringLiteral("Warning: Event not found:%1:%2")
                                          : QStringLiteral("Warning: Message not found:%1:%2");
        qDebug().noquote() << text.arg(packet.cls).arg(packet.id);
        return;
    }
    if (packet.event && packet.cls == 0 && packet.id == 0) {
        OnSystemBoot();
    } else if (packet.event && packet.cls == 6 && packet.id == 0) {
        OnScanResponse(packet.payload);
    } else {
        OnDeviceEvent(packet);
    }
}

// A start of the dongle counts as the answer to a pending command, so its sender need not sit out
// the timeout.
void BLEDScanner::OnSystemBoot()
{
    ReleaseWaitingSender();
}

// Every field is read through the cursor: a short message is ignored whole.
void BLEDScanner::OnDeviceEvent(const BGAPI::Packet& packet)
{
    BGAPI::PayloadCursor in(packet.payload);
    // Packs kind, class and id into one number: event class 4, id 2 gives 0x10402, and response
    // class 4, id 5 gives 0x0405.
    const int key = (packet.event ? 0x10000 : 0) | (packet.cls << 8) | packet.id;
    uint8_t connection = 0;
    uint16_t a = 0;
    uint16_t b = 0;
    uint8_t flags = 0;
    QByteArray bytes;
    // Only messages with an effect take the list lock: the response to a command sent while the
    // lock is held (a device deleted under it disconnects) must not wait for it.
    static const int kWithEffect[] = {0x10300, 0x10304, 0x10401, 0x10402, 0x10404, 0x10405, 0x0404, 0x0405};
    // The list must name every case of the switch below; a case added there alone would never be
    // reached.
    if (std::find(std::begin(kWithEffect), std::end(kWithEffect), key) == std::end(kWithEffect)) {
        return;
    }
    // Held until the handler returns, so no other thread can delete the device in the middle of
    // it.
    QMutexLocker locker(&mMutex);
    switch (key) {
    case 0x10300: { // connection status
        QByteArray address;
        if (in.U8(connection) && in.U8(flags) && in.Bytes(6, address)) {
            // Looked up by address, because the device learns its connection number only from this
            // event.
            if (BLEDDevice* device = FindDeviceByAddress(address)) {
                device->OnConnectionStatus(connection, flags);
            }
        }
        break;
    }
    case 0x10304: // disconnected
        if (in.U8(connection) && in.U16(a)) {
            if (BLEDDevice* device = FindDeviceByConnection(connection)) {
                // OnLinkDown has already set the connection to -1, so the delete sends no
                // disconnect command.
                if (device->OnLinkDown(a)) {
                    mDevices.removeOne(device);
                    delete device;
                }
            }
        }
        break;
    case 0x10401: // procedure completed
        if (in.U8(connection) && in.U16(a) && in.U16(b)) {
            if (BLEDDevice* device = FindDeviceByConnection(connection)) {
                device->OnProcedureCompleted();
            }
        }
        break;
    case 0x10402: // group found
        if (in.U8(connection) && in.U16(a) && in.U16(b) && in.Array(bytes)) {
            if (BLEDDevice* device = FindDeviceByConnection(connection)) {
                device->OnGroupFound(a, b, bytes);
            }
        }
        break;
    case 0x10404: // information found
        if (in.U8(connection) && in.U16(a) && in.Array(bytes)) {
            if (BLEDDevice* device = FindDeviceByConnection(connection)) {
                device->OnInformationFound(a, bytes);
            }
        }
        break;
    case 0x10405: // attribute value
        if (in.U8(connection) && in.U16(a) && in.U8(flags) && in.Array(bytes)) {
            if (BLEDDevice* device = FindDeviceByConnection(connection)) {
                device->OnAttributeValue(a, bytes);
            }
        }
        break;
    case 0x0404: // read by handle
    case 0x0405: // attribute write
        if (in.U8(connection) && in.U16(a)) {
            if (BLEDDevice* device = FindDeviceByConnection(connection)) {
                device->OnRequestResult(a);
            }
        }
        break;
    default:
        break;
    }
}

// Reads the fixed fields, walks the advertising data, decides about active scanning, and then
// updates the sender's device or adds a new one. A name that does not parse or manufacturer data
// of another company drops the whole advertisement, even for a listed device.
void BLEDScanner::OnScanResponse(const QByteArray& payload)
{
    BGAPI::PayloadCursor in(payload);
    int8_t rssi = 0;
    uint8_t packetType = 0;
    uint8_t addressType = 0;
    uint8_t bond = 0;
    QByteArray sender;
    QByteArray data;
    if (!(in.I8(rssi) && in.U8(packetType) && in.Bytes(6, sender) && in.U8(addressType) && in.U8(bond) &&
          in.Array(data))) {
        return;
    }
    AdvertisedName parsed;
    bool nameSeen = false;
    bool txSeen = false;
    int32_t txPower = 0;
    // Each structure is {length, type, length - 1 value bytes}; one that runs past the data ends the walk.
    for (int pos = 0; pos < data.size();) {
        const int length = uint8_t(data[pos]);
        // With 02 0A 04 the length is 2, the value is the single byte 04, and the walk moves on by
        // 3. A zero length ends it, and so does a structure cut short, which keeps the type byte
        // below within the data.
        if (length == 0 || pos + 1 + length > data.size()) {
            break;
        }
        const uint8_t type = uint8_t(data[pos + 1]);
        const QByteArray value = data.mid(pos + 2, length - 1);
        if (type == 0x09) {
            if (!ParseAdvertisedName(QString::fromUtf8(value), parsed)) {
                return;
            }
            nameSeen = true;
        } else if (type == 0x0A && !value.isEmpty()) {
            // A signed byte: 0xFC means -4.
            txPower = int8_t(value[0]);
            txSeen = true;
        } else if (type == 0xFF) {
            if (value.size() < 2) {
                return;
            }
            // Little-endian, so the bytes 6B 00 give 0x006B.
            const uint16_t company = uint16_t(uint8_t(value[0]) | (uint8_t(value[1]) << 8));
            if (company == 0x006B) {
                mNeedActiveScan = true;
                // Fills in a name for an advertisement that may carry none. nameSeen is left
                // alone, so this name does not replace the one a listed device already has.
                ParseAdvertisedName(QStringLiteral("Polar"), parsed);
            } else if (company == 0x5844) {
                mNeedActiveScan = true;
                AdvertisedName unused;
                ParseAdvertisedName(QStringLiteral("ADAM Balance"), unused);
            } else {
                return;
            }
        }
        pos += length + 1;
    }
    if (mNeedActiveScan) {
        bool listed = false;
        {
            // Released before mActiveScanMutex is taken, so the two locks are not nested here.
            QMutexLocker locker(&mMutex);
            listed = FindDeviceLocked(QStringLiteral("Polar")) != nullptr ||
                     FindDeviceLocked(QStringLiteral("ADAM Balance")) != nullptr;
        }
        QMutexLocker locker(&mActiveScanMutex);
        const bool running = mActiveScanThread && mActiveScanThread->isRunning();
        // Active scanning starts when a device is found under one of the two names above and is
        // cut short once neither is found. Zeroing the count and waking the thread ends its wait
        // early.
        if (running && !listed) {
            mActiveScanSeconds = 0;
            mActiveScanWake.wakeAll();
        } else if (!running && listed) {
            mActiveScanSeconds = mTimings.activeScanSeconds;
            if (mActiveScanThread) {
                // The old thread object is replaced next, and a QThread must not be destroyed
                // before it has finished.
                mActiveScanThread->wait();
            }
            mActiveScanThread.reset(QThread::create([this] { ActiveScan(); }));
            mActiveScanThread->start();
        }
    }
    QMutexLocker locker(&mMutex);
    if (BLEDDevice* device = FindDeviceByAddress(sender)) {
        device->mLastSeenMs = Ticks().NowMs();
        if (nameSeen) {
            device->mInterfaceSubType = parsed.interfaceSubType;
            device->mNameFlagA = parsed.nameFlagA;
            device->mNameFlagB = parsed.nameFlagB;
            device->mName = parsed.name;
        }
        // A listed device gets a signal sample only from an advertisement that carries its
        // transmit power; a new one starts with 0 in its place.
        if (txSeen) {
            device->AddRssiSample(rssi, txPower);
        }
        return;
    }
    // An unknown sender is not listed until an advertisement yields a name.
    if (parsed.name.isEmpty()) {
        return;
    }
    auto* device = new BLEDDevice(*this, sender, addressType == 0, &Ticks());
    device->ApplyAdvertisedName(parsed);
    device->mLastSeenMs = Ticks().NowMs();
    device->mStaleAfterMs = uint64_t(mTimings.staleAfterMs);
    device->AddRssiSample(rssi, txSeen ? txPower : 0);
    mDevices.append(device);
}

// Runs on its own thread. Discovery is ended before each change of the scan parameters and started
// again after it, at the end only if scanning is still wanted.
void BLEDScanner::ActiveScan()
{
    if (!IsScanning()) {
        return;
    }
    qDebug() << "Start active scan";
    SendCommand(BGAPI::EndProcedure());
    SendCommand(BGAPI::SetScanParameters(true));
    SendCommand(BGAPI::Discover());
    {
        QMutexLocker locker(&mActiveScanMutex);
        // The count is one of ticks, each activeScanTickMs long: with 3 it waits three times
        // unless woken. The wait frees the mutex, so StopActiveScanThread can set the count to 0.
        while (mActiveScanSeconds > 0 && !mStopThreads) {
            --mActiveScanSeconds;
            mActiveScanWake.wait(&mActiveScanMutex, QDeadlineTimer(mTimings.activeScanTickMs));
        }
    }
    qDebug() << "Stop active scan";
    SendCommand(BGAPI::EndProcedure());
    SendCommand(BGAPI::SetScanParameters(false));
    if (IsScanning()) {
        SendCommand(BGAPI::Discover());
    }
}

void BLEDScanner::StopActiveScanThread()
{
    std::unique_ptr<QThread> thread;
    {
        QMutexLocker locker(&mActiveScanMutex);
        mActiveScanSeconds = 0;
        mActiveScanWake.wakeAll();
        // Moved out under the lock, so a second caller finds nothing to join.
        thread = std::move(mActiveScanThread);
    }
    // Joined outside the lock: the thread takes it to end its wait.
    if (thread) {
        WaitForThread(*thread, "active scan");
    }
}

// Sends the name with a trailing digit that runs from 0 to 9, and blocks the caller for ten steps
// of advertiseStepMs.
bool BLEDScanner::Advertise(const QString& name)
{
    QByteArray data;
    const QByteArray nameBytes = AdvertisedNameBytes(name);
    // Counts the type byte and the digit as well as the name. Four name bytes give 6, in 7 bytes
    // altogether; the longest name, 28 bytes, gives 30 and fills the 31 allowed.
    data.append(char(nameBytes.size() + 2));
    data.append(char(0x09));
    data.append(nameBytes);
    data.append('0');
    SendCommand(BGAPI::SetAdvData(data));
    SendCommand(BGAPI::SetAdvParameters());
    SendCommand(BGAPI::SetMode(4, 0));
    for (char digit = '0'; digit <= '9'; ++digit) {
        data[data.size() - 1] = digit;
        SendCommand(BGAPI::SetAdvData(data));
        QThread::msleep(unsigned(mTimings.advertiseStepMs));
    }
    SendCommand(BGAPI::SetMode(0, 0));
    return true;
}

// Adds to whatever the vector already holds and sorts it all at the end, outside the list lock.
// The id lists take each device's table lock inside the list lock, as the event handlers do; the
// opposite order could deadlock.
void BLEDScanner::GetDevices(QVector<BLEScanRecord>& records)
{
    {
        QMutexLocker locker(&mMutex);
        SweepStaleDevices();
        for (int i = mDevices.size() - 1; i >= 0; --i) {
            BLEScanRecord record = RecordOf(*mDevices[i]);
            if (auto* device = dynamic_cast<BLEDDevice*>(mDevices[i])) {
                record.connected = device->IsConnected();
                record.serviceIds = device->ServiceIds();
                record.characteristicIds = device->CharacteristicIds();
            }
            records.append(record);
        }
    }
    SortRecords(records);
}
