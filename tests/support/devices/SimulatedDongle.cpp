/*
 * Answers BGAPI commands on a pseudo-terminal, standing in for a dongle with several peripherals
 * around it. A listener thread cuts the incoming bytes into packets and gives them to Handle,
 * which updates the slots under mLock, gathers the replies and sends them once the lock is
 * released. Test threads raise events on the same slots through Advertise, Notify and DropLink.
 * Peripherals are added first; a notification then needs a connection and a write that enabled it,
 * both made by the program.
 */
#include "SimulatedDongle.h"

#include <QMutexLocker>

namespace {

using BGAPI::PutArray;
using BGAPI::PutU16;
using BGAPI::PutU8;

// Attribute types as they travel, low byte first: 0x2800 is stored as 00 28. They are compared
// byte for byte with the attribute list.
const QByteArray kPrimaryService = QByteArray::fromHex("0028");
const QByteArray kCharacteristicDeclaration = QByteArray::fromHex("0328");
const QByteArray kClientConfiguration = QByteArray::fromHex("0229");

QByteArray Result(uint16_t result)
{
    QByteArray p;
    PutU16(p, result);
    return p;
}

QByteArray ConnectionResult(uint8_t connection, uint16_t result)
{
    QByteArray p;
    PutU8(p, connection);
    PutU16(p, result);
    return p;
}

// Closes a run of discovery events; the 0 between connection and handle reports success.
QByteArray ProcedureCompleted(uint8_t connection, uint16_t handle)
{
    QByteArray p;
    PutU8(p, connection);
    PutU16(p, 0);
    PutU16(p, handle);
    return BGAPI::Event(4, 1, p);
}

} // namespace

QByteArray SimulatedPeripheral::NameAd(const QByteArray& utf8Name)
{
    QByteArray ad;
    // The length counts the type byte as well: the name AB gives 03 09 41 42. The name must stay
    // within 254 bytes for the length to fit its byte.
    ad.append(char(utf8Name.size() + 1));
    ad.append(char(0x09));
    ad.append(utf8Name);
    return ad;
}

SimulatedDongle::SimulatedDongle(const QString& folder, const QString& name)
    : mLine(std::make_unique<PseudoTerminal>(folder, name))
{
    // Without a valid line no thread starts, which is why the destructor and Unplug test joinable
    // first.
    if (mLine->IsValid()) {
        mListener = std::thread([this] { Listen(); });
    }
}

SimulatedDongle::~SimulatedDongle()
{
    // The thread uses this object's members, so it has to end before they are destroyed.
    mStop = true;
    if (mListener.joinable()) {
        mListener.join();
    }
}

// Lays out the attribute table: one handle for each service, then declaration, value and
// configuration for each characteristic. A service starting at 10 with two characteristics has
// values at 12 and 15 and ends at 16. Numbering runs on from one peripheral to the next. The
// returned index names the peripheral in the other calls.
int SimulatedDongle::AddPeripheral(const SimulatedPeripheral& peripheral)
{
    QMutexLocker locker(&mLock);
    Slot slot;
    slot.peripheral = peripheral;
    for (const SimulatedPeripheral::Service& service : peripheral.services) {
        const uint16_t start = mNextHandle++;
        slot.attributes.append({start, kPrimaryService});
        for (const SimulatedPeripheral::Characteristic& characteristic : service.characteristics) {
            slot.attributes.append({mNextHandle++, kCharacteristicDeclaration});
            slot.attributes.append({mNextHandle++, characteristic.uuid});
            slot.attributes.append({mNextHandle++, kClientConfiguration});
        }
        slot.serviceStarts.append(start);
        // The last handle given out; a service without characteristics ends where it starts.
        slot.serviceEnds.append(uint16_t(mNextHandle - 1));
    }
    mSlots.append(slot);
    return mSlots.size() - 1;
}

// Returns 0 for a bad index or an unknown UUID, so 0 must not be in use as a real handle. If two
// services share a characteristic UUID, the first one is found.
uint16_t SimulatedDongle::ValueHandle(int index, const QByteArray& charUuid) const
{
    QMutexLocker locker(&mLock);
    if (index < 0 || index >= mSlots.size()) {
        return 0;
    }
    for (const Attribute& attribute : mSlots[index].attributes) {
        if (attribute.uuid == charUuid) {
            return attribute.handle;
        }
    }
    return 0;
}

bool SimulatedDongle::Advertise(int index)
{
    QByteArray p;
    {
        QMutexLocker locker(&mLock);
        // Nothing is advertised unless the program has started discovery and not yet ended it.
        if (!mDiscovering || index < 0 || index >= mSlots.size()) {
            return false;
        }
        const SimulatedPeripheral& peripheral = mSlots[index].peripheral;
        // The signal strength travels as a two's complement byte: -60 becomes 0xC4.
        PutU8(p, uint8_t(peripheral.rssi));
        PutU8(p, 0);
        p.append(peripheral.address);
        PutU8(p, peripheral.publicAddress ? 0 : 1);
        PutU8(p, 0xFF);
        PutArray(p, peripheral.advertisement);
    }
    return Send(BGAPI::Event(6, 0, p));
}

bool SimulatedDongle::Notify(int index, const QByteArray& charUuid, const QByteArray& value)
{
    // ValueHandle takes mLock itself, so it is called before the block below takes the lock.
    const uint16_t handle = ValueHandle(index, charUuid);
    QByteArray p;
    {
        QMutexLocker locker(&mLock);
        const Slot& slot = mSlots[index];
        // AddPeripheral puts the configuration right after the value, so a value at 12 is enabled
        // by a write to 13.
        if (handle == 0 || slot.connection < 0 || !slot.enabledHandles.contains(uint16_t(handle + 1))) {
            return false;
        }
        PutU8(p, uint8_t(slot.connection));
        PutU16(p, handle);
        PutU8(p, 1); // notification
        PutArray(p, value);
    }
    return Send(BGAPI::Event(4, 5, p));
}

bool SimulatedDongle::DropLink(int index, uint16_t reason)
{
    QByteArray p;
    {
        QMutexLocker locker(&mLock);
        if (index < 0 || index >= mSlots.size() || mSlots[index].connection < 0) {
            return false;
        }
        PutU8(p, uint8_t(mSlots[index].connection));
        PutU16(p, reason);
        // The slot forgets its subscriptions along with the link, so the program must enable
        // notifications again after reconnecting.
        mSlots[index].connection = -1;
        mSlots[index].enabledHandles.clear();
    }
    return Send(BGAPI::Event(3, 4, p));
}

bool SimulatedDongle::SendRaw(const QByteArray& bytes)
{
    return Send(bytes);
}

bool SimulatedDongle::Send(const QByteArray& bytes)
{
    return mLine->Send(bytes);
}

QVector<SimulatedDongle::Command> SimulatedDongle::Commands() const
{
    // A deep copy: the listener appends to the log while the test reads its copy.
    QMutexLocker locker(&mLock);
    return QVector<Command>(mCommands.cbegin(), mCommands.cend());
}

QVector<SimulatedDongle::Write> SimulatedDongle::Writes() const
{
    QMutexLocker locker(&mLock);
    return QVector<Write>(mWrites.cbegin(), mWrites.cend());
}

void SimulatedDongle::Unplug()
{
    // The listener is stopped before the line hangs up, so it never reads from a closed line.
    // Commands are no longer handled after this, and the destructor then finds nothing to join.
    mStop = true;
    if (mListener.joinable()) {
        mListener.join();
    }
    mLine->HangUp();
}

void SimulatedDongle::Listen()
{
    // One reader serves the whole loop, so a packet split over two reads can still be completed.
    // The inner loop empties it, since one read may bring several packets.
    BGAPI::PacketReader reader;
    while (!mStop) {
        const QByteArray bytes = mLine->Receive(20);
        reader.Feed(bytes.constData(), bytes.size());
        BGAPI::Packet packet;
        while (reader.Next(packet)) {
            Handle(packet);
        }
    }
}

// Called with mLock held. Slots without a link hold -1, so the test for a negative number keeps a
// lookup of -1 from matching one of them.
int SimulatedDongle::SlotByConnection(int connection) const
{
    for (int i = 0; i < mSlots.size(); ++i) {
        if (mSlots[i].connection == connection && connection >= 0) {
            return i;
        }
    }
    return -1;
}

void SimulatedDongle::SetWriteHandler(int index, WriteHandler handler)
{
    QMutexLocker locker(&mLock);
    if (index >= 0 && index < mSlots.size()) {
        mSlots[index].onWrite = std::move(handler);
    }
}

// Runs on the listener thread. State changes happen under mLock, while replies and the write
// handler wait until it is released.
void SimulatedDongle::Handle(const BGAPI::Packet& command)
{
    QVector<QByteArray> replies;
    std::function<void()> written;
    {
        QMutexLocker locker(&mLock);
        mCommands.append({command.cls, command.id, command.payload});
        BGAPI::PayloadCursor in(command.payload);
        // Class and id share one number: class 6, id 7 is 0x0607.
        const int key = (command.cls << 8) | command.id;
        uint8_t connection = 0;
        uint16_t a = 0;
        uint16_t b = 0;
        QByteArray bytes;
        switch (key) {
        case 0x0607: { // scan parameters
            uint8_t active = 0;
            // The mode changes if the whole payload can be read; success is reported either way.
            if (in.U16(a) && in.U16(b) && in.U8(active)) {
                mActive = active != 0;
            }
            replies.append(BGAPI::Response(6, 7, Result(0)));
            break;
        }
        case 0x0602: // discover
            mDiscovering = true;
            replies.append(BGAPI::Response(6, 2, Result(0)));
            break;
        case 0x0604: // end procedure
            mDiscovering = false;
            replies.append(BGAPI::Response(6, 4, Result(0)));
            break;
        case 0x0603: { // connect direct
            QByteArray address;
            in.Bytes(6, address);
            int index = -1;
            for (int i = 0; i < mSlots.size(); ++i) {
                // The search goes on after a match, so of two peripherals with the same address
                // the last one added is connected.
                if (mSlots[i].peripheral.address == address) {
                    index = i;
                }
            }
            const uint8_t handle = uint8_t(mNextConnection);
            QByteArray r = Result(0);
            PutU8(r, handle);
            replies.append(BGAPI::Response(6, 3, r));
            // A peripheral that is unknown or does not answer gets the success response but no
            // connected event, so the program is left waiting. The connection number is not used
            // up then, and the next attempt is offered the same one.
            if (index >= 0 && mSlots[index].peripheral.answersConnect) {
                ++mNextConnection;
                mSlots[index].connection = handle;
                QByteArray e;
                PutU8(e, handle);
                PutU8(e, 0x05); // connected, completed
                e.append(address);
                PutU8(e, mSlots[index].peripheral.publicAddress ? 0 : 1);
                PutU16(e, 40);
                PutU16(e, 500);
                PutU16(e, 0);
                PutU8(e, 0xFF);
                replies.append(BGAPI::Event(3, 0, e));
            }
            break;
        }
        case 0x0300: { // disconnect
            in.U8(connection);
            replies.append(BGAPI::Response(3, 0, ConnectionResult(connection, 0)));
            const int index = SlotByConnection(connection);
            // An unknown connection still gets the success response above, but no disconnected
            // event follows.
            if (index >= 0) {
                mSlots[index].connection = -1;
                mSlots[index].enabledHandles.clear();
                QByteArray e;
                PutU8(e, connection);
                PutU16(e, 0x0216);
                replies.append(BGAPI::Event(3, 4, e));
            }
            break;
        }
        case 0x0401: { // read by group type
            in.U8(connection);
            replies.append(BGAPI::Response(4, 1, ConnectionResult(connection, 0)));
            const int index = SlotByConnection(connection);
            // The requested range and group type are not read: every service of the peripheral is
            // reported, one event each, and then the completion. An unknown connection gets the
            // response alone.
            if (index >= 0) {
                const Slot& slot = mSlots[index];
                for (int s = 0; s < slot.serviceStarts.size(); ++s) {
                    QByteArray e;
                    PutU8(e, connection);
                    PutU16(e, slot.serviceStarts[s]);
                    PutU16(e, slot.serviceEnds[s]);
                    PutArray(e, slot.peripheral.services[s].uuid);
                    replies.append(BGAPI::Event(4, 2, e));
                }
                replies.append(ProcedureCompleted(connection, 0));
            }
            break;
        }
        case 0x0403: { // find information
            in.U8(connection);
            in.U16(a);
            in.U16(b);
            replies.append(BGAPI::Response(4, 3, ConnectionResult(connection, 0)));
            const int index = SlotByConnection(connection);
            if (index >= 0) {
                for (const Attribute& attribute : mSlots[index].attributes) {
                    // The start handle itself is left out: for 10 to 16 the events cover 11 to 16,
                    // without the service declaration at 10.
                    if (attribute.handle > a && attribute.handle <= b) {
                        QByteArray e;
                        PutU8(e, connection);
                        PutU16(e, attribute.handle);
                        PutArray(e, attribute.uuid);
                        replies.append(BGAPI::Event(4, 4, e));
                    }
                }
                replies.append(ProcedureCompleted(connection, b));
            }
            break;
        }
        case 0x0404: { // read by handle
            in.U8(connection);
            in.U16(a);
            const uint16_t result = mReadResult;
            replies.append(BGAPI::Response(4, 4, ConnectionResult(connection, result)));
            const int index = SlotByConnection(connection);
            // A non-zero mReadResult goes out in the response, and no value event follows it.
            if (index >= 0 && result == 0) {
                const Slot& slot = mSlots[index];
                for (const SimulatedPeripheral::Service& service : slot.peripheral.services) {
                    for (const SimulatedPeripheral::Characteristic& characteristic :
                         service.characteristics) {
                        for (const Attribute& attribute : slot.attributes) {
                            // The attribute list knows the handle and the service list holds the
                            // value, so the UUID joins the two. Reading a handle that is no
                            // characteristic's value brings the response but no event.
                            if (attribute.handle == a && attribute.uuid == characteristic.uuid) {
                                QByteArray e;
                                PutU8(e, connection);
                                PutU16(e, a);
                                PutU8(e, 0); // read
                                PutArray(e, characteristic.value);
                                replies.append(BGAPI::Event(4, 5, e));
                            }
                        }
                    }
                }
            }
            break;
        }
        case 0x0406: { // write command
            if (in.U8(connection) && in.U16(a) && in.Array(bytes)) {
                // Logged before the connection is looked up, so writes on an unknown connection
                // appear in Writes too.
                mWrites.append({a, bytes});
                const int index = SlotByConnection(connection);
                // The value 1, low byte first, turns notifications on. The handle written to is
                // kept as it is, and Notify looks for it as value handle plus one.
                if (index >= 0 && bytes == QByteArray::fromHex("0100")) {
                    mSlots[index].enabledHandles.append(a);
                }
                const Slot* slot = index >= 0 ? &mSlots[index] : nullptr;
                for (int i = 0; slot != nullptr && slot->onWrite && i < slot->attributes.size(); ++i) {
                    // A value is the attribute right after a characteristic declaration, so writes
                    // to a configuration do not reach the handler. The test on i keeps the look
                    // back inside the list.
                    if (slot->attributes[i].handle == a && i > 0 &&
                        slot->attributes[i - 1].uuid == kCharacteristicDeclaration) {
                        // Handler, UUID and bytes are captured by copy because the call runs after
                        // the lock is released, when the slot may already have changed.
                        written = [handler = slot->onWrite, uuid = slot->attributes[i].uuid, bytes] {
                            handler(uuid, bytes);
                        };
                    }
                }
            }
            replies.append(BGAPI::Response(4, 6, ConnectionResult(connection, 0)));
            break;
        }
        default:
            // Every other command is acknowledged with success.
            replies.append(BGAPI::Response(command.cls, command.id, Result(0)));
            break;
        }
    }
    // Replies keep the order they were added in: the response first, then its events.
    for (const QByteArray& reply : replies) {
        Send(reply);
    }
    // Called without mLock, so the handler may itself call Notify or DropLink, which take it.
    // Coming after the replies, it lets the program see the write's response before a notification
    // the handler sends.
    if (written) {
        written();
    }
}
