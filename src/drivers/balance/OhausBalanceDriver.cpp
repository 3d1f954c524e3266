/*
 * Runs one balance over a serial port or a Bluetooth LE device and turns its text lines into
 * grams. Bytes from either link meet in OnSerialData, which cuts them into lines; OnLine keeps the
 * newest line and hands it to the command waiting in SendBalanceCommand, if there is one. The poll
 * thread asks for a weight at each due time and queues it for TakeReadings. The poll schedule, the
 * queue, the commands and the reply handover each have their own mutex, so a slow balance does not
 * block the others. A serial port has to be set before Open, which picks the link by it.
 */
#include "drivers/balance/OhausBalanceDriver.h"

#include "core/util/TickCount.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/api/OpenedDeviceIds.h"
#include "drivers/ble/BLEDeviceLookup.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QLocale>
#include <QMutexLocker>
#include <QSet>

#include <chrono>
#include <cmath>

namespace {

constexpr int64_t kCommandSpacingMs = 200;
constexpr int kReplyTimeoutMs = 2000;
// The length of one join attempt before the destructor logs and waits again, not a limit on the
// join.
constexpr int kJoinLogMs = 2000;
constexpr int kConnectTimeoutMs = 20000;

// The steady clock keeps command spacing and poll due times right when the system's time of day is
// changed.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct BalanceUnit
{
    const char* name;
    double grams;
};

// Searched in this order, so that "ozt" wins over "oz" and "TI" over "T".
constexpr BalanceUnit kUnits[] = {
    {"ozt", 31.1034},  {"oz", 28.3495}, {"lb", 453.5923}, {"dwt", 1.55517384},
    {"GN", 0.0647989}, {"mg", 0.001},   {"kg", 1000.0},   {"ct", 0.2},
    {"dr", 1.77185},   {"tlH", 37.429}, {"tlT", 37.5},    {"tlS", 37.7994},
    {"MM", 0.375},     {"TI", 16.3293}, {"T", 11.664},    {"N", 101.9716212978}};

bool IsLowerCase(const char* name)
{
    for (; *name != '\0'; ++name) {
        if (*name >= 'A' && *name <= 'Z') {
            return false;
        }
    }
    return true;
}

// The unit as printed first, so newtons, grains and taels keep their meaning; a balance that prints
// its unit in capitals ("LB") then still reads as the lower-case unit.
double GramsPerUnit(const QString& unit)
{
    for (const BalanceUnit& entry : kUnits) {
        if (unit.contains(QLatin1String(entry.name))) {
            return entry.grams;
        }
    }
    // No unit matched as printed: "LB" becomes "lb" here and yields 453.5923.
    const QString lower = unit.toLower();
    for (const BalanceUnit& entry : kUnits) {
        if (IsLowerCase(entry.name) && lower.contains(QLatin1String(entry.name))) {
            return entry.grams;
        }
    }
    // Plain grams end here, as does any unit text that is not in the table.
    return 1.0;
}

} // namespace

OhausBalanceDriver::OhausBalanceDriver(TickSource ticks) : mTicks(std::move(ticks)) {}

OhausBalanceDriver::~OhausBalanceDriver()
{
    // Has to come before the join: it sets mStop and wakes the poll thread, which would otherwise
    // never leave its loop.
    Close();
    // A command can wait up to 2 s for a reply and 200 ms for spacing: keep waiting, never free early.
    while (!wait(kJoinLogMs)) {
        qDebug() << "Balance poll thread on" << mName << "has not ended; still waiting";
    }
    // Also an event of a device that the link-down let go before Close could.
    IBLEDevice::AwaitDeliveries(this);
}

uint32_t OhausBalanceDriver::Ticks() const
{
    return mTicks ? mTicks() : GetTickCountMs();
}

void OhausBalanceDriver::SetEventSink(IKorvoBLEDriverEvents* owner)
{
    mOwner = owner;
}

void OhausBalanceDriver::SetSerialPort(ISerialPort* port)
{
    mPort = port;
    mName = port != nullptr ? port->GetPortName() : QString();
}

// The kind is the adapter's place in kBalanceAdapters, counted from 1. Open, SendBalanceCommand
// and GetDisplayName test these numbers, so reordering that table changes what they do.
int32_t OhausBalanceDriver::BalanceTypeOfHardwareId(const QString& hardwareId)
{
    int32_t type = 0;
    for (const OpenedDeviceIds::SerialAdapter& adapter : OpenedDeviceIds::kBalanceAdapters) {
        ++type;
        if (hardwareId.contains(QLatin1String(adapter.hardwareId))) {
            return type;
        }
    }
    return 0;
}

bool OhausBalanceDriver::Open(const QString& name)
{
    if (mPort == nullptr) {
        return OpenBluetooth(name);
    }
    if (!mPort->IsOpen() && !mPort->Open()) {
        // The port is retried at every scan: the hint is logged once per port.
        static QMutex reportedLock;
        static QSet<QString> reported;
        QMutexLocker locker(&reportedLock);
        if (!reported.contains(mName)) {
            reported.insert(mName);
            qDebug() << "Ohaus balance failed to open COM port" << mName
                     << "(without access rights, install the shipped udev rule)";
        }
        mPort->Close();
        return false;
    }
    const int32_t type = BalanceTypeOfHardwareId(mPort->GetHardwareId());
    mBalanceType = type;
    bool configured = false;
    switch (type) {
    case 1:
        configured = mPort->Configure(2400, 0, 7, 2);
        break;
    case 2:
        configured = mPort->Configure(9600, 0, 8, 1);
        break;
    case 3:
        configured = mPort->Configure(4800, 0, 8, 1);
        break;
    default:
        qDebug() << "Unknown balance type";
        return false;
    }
    if (!configured) {
        qDebug() << (type == 3 ? "Adam balance failed to set port params"
                               : "Ohaus balance failed to set port params");
        mPort->Close();
        return false;
    }
    // Close leaves mStop set; if it stayed so, run() would return at once after a reopening.
    mStop = false;
    mPort->StartReceiveThread(this);
    // The setup command goes before the poll thread starts, so no print request can overtake it.
    if (type == 1) {
        // With a null reply the call returns once the bytes are written and does not wait for an
        // answer.
        SendBalanceCommand(QByteArrayLiteral("0A"), nullptr);
    } else if (type == 2) {
        SendBalanceCommand(QByteArrayLiteral("0P"), nullptr);
    }
    start();
    return true;
}

bool OhausBalanceDriver::OpenBluetooth(const QString& name)
{
    mName = name;
    IBLEDevice* device = BLEDeviceLookup::Find(name);
    if (device == nullptr) {
        qDebug().noquote() << "OhausBalanceDriver failed to find BLE device for " + name;
        return false;
    }
    if (!device->Connect(kConnectTimeoutMs)) {
        device->SetEventSink(nullptr);
        // Find handed the device over claimed, so this exit has to drop the claim just as the
        // successful one does.
        device->mClaimed = false;
        qDebug().noquote() << "OhausBalanceDriver failed to connect to " + name;
        return false;
    }
    // Kind 2 gives commands the "\r\n" ending and lets ReadWeightNow ask with "P".
    mBalanceType = 2;
    mBluetooth = true;
    // Stored before the sink is set, so that a disconnect reported right away finds a device to
    // release, and before the setup command, which is refused without a port or a device.
    mDevice = device;
    device->SetEventSink(this);
    device->EnableNotifications(kCommandCharacteristic, 1);
    device->mClaimed = false;
    mLastDataTick = Ticks();
    mStop = false;
    SendBalanceCommand(QByteArrayLiteral("0P"), nullptr);
    start();
    return true;
}

// Waits for an event the device is delivering on another thread, so the driver may go afterwards.
void OhausBalanceDriver::ReleaseDevice(bool disconnect)
{
    // Close and OnDisconnected may get here on different threads; the exchange gives the pointer
    // to just one of them. If the disconnect below is itself reported, OnDisconnected finds null
    // and releases nothing twice.
    IBLEDevice* device = mDevice.exchange(nullptr);
    if (device == nullptr) {
        return;
    }
    if (disconnect) {
        device->Disconnect();
    }
    device->SetEventSink(nullptr);
}

bool OhausBalanceDriver::Close()
{
    {
        QMutexLocker locker(&mPollMutex);
        // Set under the poll mutex: run() cannot test mStop, miss this wake-up and then fall
        // asleep.
        mStop = true;
        mPollCondition.wakeAll();
    }
    if (mPort != nullptr) {
        mPort->StopReceiveThread();
        mPort->Close();
    }
    ReleaseDevice(true);
    // The lock makes sure that a command is either still before its test of mStop or already
    // waiting, so the wake-up reaches it.
    QMutexLocker locker(&mReplyMutex);
    mReplyCondition.wakeAll();
    return true;
}

bool OhausBalanceDriver::StartPolling(int32_t seconds)
{
    {
        QMutexLocker locker(&mPollMutex);
        mPolling = true;
        mPollPeriodS = seconds;
        // Due at once, so the first reading does not wait a full period. The wake-up is needed
        // because an idle poll thread waits without a time limit.
        mNextDueMs = NowMs();
        mPollCondition.wakeAll();
    }
    mLastDataTick = Ticks();
    return true;
}

bool OhausBalanceDriver::StopPolling()
{
    QMutexLocker locker(&mPollMutex);
    // Needs no wake-up: a thread waiting for its due time finds mPolling false when it wakes and
    // goes idle. A reading already under way is still queued.
    mPolling = false;
    return true;
}

bool OhausBalanceDriver::IsPolling() const
{
    QMutexLocker locker(&mPollMutex);
    return mPolling;
}

void OhausBalanceDriver::TakeReadings(QVector<double>& grams)
{
    QMutexLocker locker(&mReadingsMutex);
    grams.swap(mReadings);
    // After the swap mReadings holds what the caller passed in; clearing it keeps old values out
    // of the queue.
    mReadings.clear();
}

bool OhausBalanceDriver::ReadWeightNow(double& grams)
{
    QString line;
    // Kind 3 is not asked: its newest line is parsed, so two calls between lines give the same
    // weight. Before the first line the text is empty and the parse fails.
    if (mBalanceType == 3) {
        QMutexLocker locker(&mReplyMutex);
        line = mLastLine;
    } else if (!SendBalanceCommand(QByteArrayLiteral("P"), &line)) {
        return false;
    }
    return ParseReading(line, grams);
}

QString OhausBalanceDriver::GetDisplayName() const
{
    // Names such as "COM3" or "ttyUSB0" say nothing to a user and are replaced by the balance
    // kind.
    const bool serialName = mName.contains(QLatin1String("usb")) || mName.contains(QLatin1String("COM")) ||
                            mName.startsWith(QLatin1String("tty"));
    if (!serialName) {
        return mName;
    }
    return mBalanceType == 3 ? QStringLiteral("ADAM Balance") : QStringLiteral("Ohaus Balance");
}

// Splits the line into sign, number and unit. "-12.5 oz" leaves "12.5 oz" after the sign, the
// blank at index 4 parts 12.5 from "oz", and the result is -(12.5 * 28.3495) = -354.36875 g. The
// output is written only at the end, so a failed parse leaves it unchanged.
bool OhausBalanceDriver::ParseReading(const QString& text, double& grams)
{
    QString rest = text.trimmed();
    bool negative = false;
    if (rest.startsWith(QLatin1Char('-'))) {
        negative = true;
        // Trimmed again because blanks may stand between the sign and the digits.
        rest = rest.mid(1).trimmed();
    }
    int blank = -1;
    for (int i = 0; i < rest.size(); ++i) {
        if (rest[i].isSpace()) {
            blank = i;
            break;
        }
    }
    // A number without a blank and a unit after it is refused, and so is an empty line.
    if (blank <= 0) {
        return false;
    }
    bool ok = false;
    // The C locale reads the decimal point the same way whatever the user's regional settings.
    const double number = QLocale::c().toDouble(rest.left(blank), &ok);
    // The conversion also accepts "inf" and "nan", which must not enter the readings.
    if (!ok || !std::isfinite(number)) {
        return false;
    }
    const double factor = GramsPerUnit(rest.mid(blank + 1).trimmed());
    grams = factor * (negative ? -number : number);
    return true;
}

bool OhausBalanceDriver::SendBalanceCommand(const QByteArray& command, QString* reply)
{
    // Held until the reply is in or given up, since there is only one reply target. A second
    // caller waits for the whole exchange of the first.
    QMutexLocker commands(&mCommandMutex);
    const int64_t since = NowMs() - mLastCommandMs;
    // A command 50 ms after the last one sleeps 150 ms. The start value of mLastCommandMs lies so
    // far back that the first command goes out without delay.
    if (since >= 0 && since < kCommandSpacingMs) {
        QThread::msleep(unsigned(kCommandSpacingMs - since));
    }
    const int32_t type = mBalanceType;
    IBLEDevice* device = mDevice.load();
    // Kind 3 sends by itself and takes no commands, so it is turned away here along with unknown
    // kinds.
    if ((mPort == nullptr && device == nullptr) || (type != 1 && type != 2)) {
        return false;
    }
    // The target is in place before the write, so an answer right after it is not lost.
    if (reply != nullptr) {
        QMutexLocker locker(&mReplyMutex);
        mReplyTarget = reply;
        mReplyReady = false;
    }
    const QByteArray bytes = command + (type == 1 ? QByteArrayLiteral("\r") : QByteArrayLiteral("\r\n"));
    bool ok = mPort != nullptr
                  ? mPort->WriteData(bytes.constData(), unsigned(bytes.size()))
                  : device->SendData(kCommandCharacteristic,
                                     reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
    mLastCommandMs = NowMs();
    if (reply != nullptr) {
        QMutexLocker locker(&mReplyMutex);
        // One deadline for the whole wait: waking early does not start the two seconds afresh.
        QDeadlineTimer deadline(kReplyTimeoutMs);
        // A lost Bluetooth link ends the wait: no reply can come any more.
        while (ok && !mReplyReady && !mStop && !(device != nullptr && mDevice.load() != device)) {
            // The wait gives up mReplyMutex while it sleeps, which lets OnLine store the reply.
            if (!mReplyCondition.wait(&mReplyMutex, deadline)) {
                break;
            }
        }
        // A stop or a lost link also leads here, not just the time limit.
        if (ok && !mReplyReady) {
            qDebug() << "Timed out waiting for Ohaus response";
            ok = false;
        }
        // The target is the caller's own variable, a local in ReadWeightNow; a line that comes
        // late must not be written through it.
        mReplyTarget = nullptr;
    }
    return ok;
}

// The first complete line after a command counts as its answer; the text is not compared with what
// was asked.
void OhausBalanceDriver::OnLine(const QString& line)
{
    QMutexLocker locker(&mReplyMutex);
    mLastLine = line;
    if (mReplyTarget != nullptr) {
        *mReplyTarget = line;
        mReplyReady = true;
        mReplyCondition.wakeOne();
    }
}

void OhausBalanceDriver::OnSerialData(const char* data, int count)
{
    // Stamped before the lines are handed on: whoever sees a line also sees the link alive at that time.
    mLastDataTick = Ticks();
    for (int i = 0; data != nullptr && i < count; ++i) {
        const char byte = data[i];
        if (byte == '\r' || byte == '\n') {
            // Skips empty lines: in "\r\n" the first byte ends the line and the second finds
            // nothing gathered. A line may also arrive in pieces, "12." and then "5 g\r", because
            // the buffer lives on between calls.
            if (mLineLength > 0) {
                mLineBuffer[mLineLength] = '\0';
                OnLine(QString::fromLatin1(mLineBuffer, mLineLength));
                mLineLength = 0;
            }
        } else if (mLineLength < kLineCapacity - 1) {
            // Keeps 31 characters, leaving room for the terminator; further bytes are dropped
            // until the line ends.
            mLineBuffer[mLineLength++] = byte;
        }
    }
}

void OhausBalanceDriver::OnSerialError(int code)
{
    OnLinkError(code);
}

void OhausBalanceDriver::OnData(uint32_t, const uint8_t* bytes, int size)
{
    OnSerialData(reinterpret_cast<const char*>(bytes), size);
}

void OhausBalanceDriver::OnLinkError(int code)
{
    // Read once into a local, so the pointer tested is the one called even if SetEventSink changes
    // it meanwhile.
    if (IKorvoBLEDriverEvents* owner = mOwner) {
        owner->OnInterfaceError(code);
    }
}

void OhausBalanceDriver::OnError(uint32_t charId, int code)
{
    if (IKorvoBLEDriverEvents* owner = mOwner) {
        owner->OnDeviceError(charId, code);
    }
}

// The link is gone: a command waiting for its reply ends now instead of at its time limit.
void OhausBalanceDriver::OnDisconnected(int code)
{
    // Comes before the wake-up: the waiting command compares mDevice with the device it wrote to
    // and gives up when they differ.
    ReleaseDevice(false);
    {
        QMutexLocker locker(&mReplyMutex);
        mReplyCondition.wakeAll();
    }
    if (IKorvoBLEDriverEvents* owner = mOwner) {
        owner->OnInterfaceDisconnected(code);
    }
}

// A poll without a reading (no answer, or a line without a number) adds nothing: never a zero.
void OhausBalanceDriver::TakeOneReading()
{
    double grams = 0.0;
    if (!ReadWeightNow(grams)) {
        return;
    }
    // Locked only for the append, so TakeReadings does not have to sit out the balance's reply
    // time.
    QMutexLocker locker(&mReadingsMutex);
    mReadings.append(grams);
}

void OhausBalanceDriver::run()
{
    while (true) {
        {
            QMutexLocker locker(&mPollMutex);
            // Tested again after every wake-up, because the period, the polling flag or the stop
            // may have changed during the wait.
            while (!mStop) {
                if (mPolling && mPollPeriodS > 0) {
                    const int64_t remaining = mNextDueMs - NowMs();
                    if (remaining <= 0) {
                        break;
                    }
                    mPollCondition.wait(&mPollMutex, QDeadlineTimer(remaining));
                } else {
                    mPollCondition.wait(&mPollMutex);
                }
            }
            if (mStop) {
                return;
            }
            // A poll that took longer than the period skips the due times it missed.
            const int64_t period = int64_t(mPollPeriodS) * 1000;
            // Counted from the last due time rather than from now, so the time a reading takes
            // does not add up to a drift.
            mNextDueMs += period;
            const int64_t now = NowMs();
            if (mNextDueMs <= now) {
                // With a period of 1 s, a poll due at 10000 ms that ends at 12500 is followed by
                // one late poll at once; the due time of 12000 has passed too, so the next is
                // 13500.
                mNextDueMs = now + period;
            }
        }
        // Runs without mPollMutex, so StartPolling, StopPolling and Close need not wait for the
        // balance.
        TakeOneReading();
    }
}
