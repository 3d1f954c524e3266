// Drives the hardware-to-engine bridge over a fake hardware root: the bytes choose a sequence of the
// root's events (sensors announced, connected, lost, switched, freed; measurements; interfaces, channels,
// resets, harvest reports, wireless matches) mixed with the bridge's own operations. A fake sensor is freed
// only after the root told of its measurements' and its own removal, as the hardware library does, so a
// pointer the bridge keeps past that shows as a use after free. After each step the bridge's lists hold
// live sensors and measurements only, each once, and an adapter's configuration is a listed entry.
#include "ShippedDatasheets.h"
#include "bridge/KorvoLibShim.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/api/IOutput.h"
#include "support/FakeHardware.h"

#include <QCoreApplication>
#include <QSet>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Aborting makes the fuzzing engine record the input as a failure, and it works in builds where
// assert is compiled out.
void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// A cursor over the input that never runs dry: past the end Next gives 0, so a step cut short by
// the end of the data finishes with zeros. The caller's loop asks More to know when to stop.
class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool More() const { return mAt < mSize; }
    uint8_t Next() { return mAt < mSize ? mData[mAt++] : 0; }
    // The remainder makes every byte a valid index. With eight entries, byte 10 picks index 2, and
    // an exhausted input picks the first entry.
    template <typename T, size_t N> T Pick(const std::array<T, N>& from) { return from[Next() % N]; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// Stands in for the page that receives the bridge's events. Step 27 changes mViewModels, so the
// bridge meets both a page that can take events and one that cannot. An event without a name fails
// the input.
class PageEvents : public IBridgePageEvents
{
public:
    bool CanRaise() const override { return mViewModels; }
    void RaiseEvent(const QString& name, const QString&) override { Check(!name.isEmpty()); }
    bool mViewModels = true;
};

class Channel : public FakeInterfaceChannel
{
public:
    int32_t GetChannelType() const override { return mType; }
    int32_t mType = 0;
};

// A kind of 0 stands for no output: Interface::GetOutputs then returns an empty list, though the
// object itself still exists.
class Output : public Halyx::IOutput
{
public:
    Halyx::IInterface* GetInterface() const override { return mOwner; }
    QUuid GetEUID() const override { return mEUID; }
    uint32_t GetOutputType() const override { return mKind; }
    Halyx::IInterface* mOwner = nullptr;
    uint32_t mKind = 0;
    QUuid mEUID = QUuid::createUuid();
};

// Interface types with and without a signal generator, wired and wireless, and carts.
constexpr std::array<int32_t, 8> kInterfaceTypes{7, 22, 1051, 1073, 1, 24, 1024, 1029};
constexpr std::array<uint32_t, 6> kOutputKinds{0, 6, 9, 19, 7, 12};
constexpr int kChannelsEach = 8;

class Root;

// Owns its channels and its output by value and hands out plain pointers to them. Those pointers,
// and the ones back to the interface, hold only while the object stays at one address, which is
// why World keeps each interface behind a unique_ptr.
class Interface : public FakeHardwareInterface
{
public:
    Interface(Root& root, int32_t type, uint32_t kind) : mRoot(root)
    {
        mType = type;
        mOutput.mKind = kind;
        mOutput.mOwner = this;
        for (int i = 0; i < kChannelsEach; ++i) {
            mOwnedChannels[size_t(i)].mInterface = this;
            mOwnedChannels[size_t(i)].mChannelID = i;
            // Channels 0 to 3 get type 0 and channels 4 to 7 get type 1.
            mOwnedChannels[size_t(i)].mType = i >= 4 ? 1 : 0;
            mChannels << &mOwnedChannels[size_t(i)];
        }
    }
    QUuid GetEUID() const override { return mEUID; }
    QVector<Halyx::IOutput*> GetOutputs() const override
    {
        if (mOutput.mKind == 0) {
            return {};
        }
        return {const_cast<Output*>(&mOutput)};
    }
    // The answers here and in IsInUse are set by step 20 and last until that step picks this
    // interface again.
    bool ConnectTo(const QString&) override { return mConnects; }
    bool IsInUse() const override { return mInUse; }
    int32_t GetAccessoryType() const override { return mAccessoryType; }
    // Makes the sensor in a free slot of the root, on the first of the channels when it is free.
    Halyx::ISensor* AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t id, int32_t,
                              int32_t) override;

    Root& mRoot;
    std::array<Channel, kChannelsEach> mOwnedChannels;
    Output mOutput;
    QUuid mEUID = QUuid::createUuid();
    bool mConnects = true;
    bool mInUse = false;
    int32_t mAccessoryType = 1;
};

class Measurement : public FakeHardwareMeasurement
{
public:
    // The measurement is its own calibration info; null plays the part of a measurement that has
    // none.
    Halyx::ICalibrationInfo* GetCalibrationInfo() override { return mCalibrated ? this : nullptr; }
    bool mCalibrated = true;
};

// Sensor and channel point at each other, mChannel here and mSensor there. Both ends are set
// together in AddSensor and Plug, and Root::Free clears the channel's end before the sensor goes.
class Sensor : public FakeHardwareSensor
{
public:
    Sensor(Root& root, int32_t id) : FakeHardwareSensor(0, nullptr), mRoot(root) { mSensorID = id; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        if (mChannel == nullptr) {
            return {};
        }
        return {mChannel};
    }
    bool SupportsZeroOnStart() const override { return mZeroable; }
    void SetEnabled(bool on) override;

    Root& mRoot;
    Channel* mChannel = nullptr; // on mInterface
    bool mZeroable = false;
};

// Sensors as the library holds them: a removal raises the events and frees the sensor once the step that
// caused it is over.
class Root : public FakeHardwareRoot
{
public:
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->GetEUID() == id) {
                return sensor;
            }
        }
        return nullptr;
    }
    // Called by the bridge in the middle of a step. Free only parks the object, so the caller's
    // pointer stays readable until the step is over. A sensor held in no slot gives false and
    // raises nothing.
    bool RemoveSensor(Halyx::ISensor* sensor, bool, bool) override
    {
        for (auto& slot : mSlots) {
            if (slot.get() == sensor) {
                Free(slot);
                return true;
            }
        }
        return false;
    }
    // Hands out the interface chosen by the latest step 20, or null, whatever type is asked for.
    // It makes nothing new, so repeated calls return the same object.
    Halyx::IInterface* CreateInterface(int32_t, int32_t) override { return mCreatable; }
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    // Only the event is raised. The interface stays in mInterfaces and in World, so later steps
    // can raise events for it again.
    void RemoveInterface(Halyx::IInterface* interface, bool, bool) override
    {
        Halyx::InterfaceRemovedEventArgs args(interface, true);
        InterfaceRemoved.Raise(*this, args);
    }
    bool AttachSensorToModulonDigitalInterface(Halyx::IInterfaceChannel*) override { return true; }

    // The arguments live on the stack for the length of the call, so a handler must not keep a
    // pointer to them.
    void Raise(ZEvent<Halyx::IHalyx&, Halyx::SensorEventArgs&>& event, Halyx::ISensor& sensor)
    {
        Halyx::SensorEventArgs args(&sensor);
        event.Raise(*this, args);
    }
    // Its measurements go, then the sensor; the memory goes after the step.
    void Free(std::unique_ptr<Sensor>& slot)
    {
        // The slot is emptied before any event goes out. A handler that calls RemoveSensor for the
        // same sensor then finds nothing, so the sensor cannot be freed twice.
        std::unique_ptr<Sensor> sensor = std::move(slot);
        for (const auto& measurement : sensor->mOwned) {
            Halyx::MeasurementRemovedEventArgs args(measurement.get(), false);
            MeasurementRemoved.Raise(*this, args);
        }
        // Off the list before SensorRemoved, so FindSensorByUuid no longer finds it while that
        // event is handled. During the measurement events above it was still found.
        mSensors.removeAll(sensor.get());
        if (sensor->mChannel != nullptr) {
            // The channel is free before SensorRemoved goes out, so a handler of that event may
            // already put another sensor on it.
            sensor->mChannel->mSensor = nullptr;
        }
        Raise(SensorRemoved, *sensor);
        // Parked here because callers further up the stack may still use the pointer; the main
        // loop clears mFreed after each step.
        mFreed.push_back(std::move(sensor));
    }

    // The slots own the live sensors, eight at most, while mSensors holds plain pointers to them.
    // Both must change together.
    std::array<std::unique_ptr<Sensor>, 8> mSlots;
    std::vector<std::unique_ptr<Sensor>> mFreed;
    Halyx::IInterface* mCreatable = nullptr;
    QVector<Halyx::IInterface*> mInterfaces; // not owned
};

Halyx::ISensor* Interface::AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t id, int32_t,
                                     int32_t)
{
    // Takes the first empty slot. With all eight in use the call gives null, which the bridge must
    // cope with.
    for (auto& slot : mRoot.mSlots) {
        if (slot != nullptr) {
            continue;
        }
        slot = std::make_unique<Sensor>(mRoot, id);
        slot->mInterface = this;
        auto* channel = channels.isEmpty() ? nullptr : static_cast<Channel*>(channels.first());
        // A busy channel, or one of another interface, is left alone and the sensor is made
        // without a channel.
        if (channel != nullptr && channel->mSensor == nullptr && channel->mInterface == this) {
            channel->mSensor = slot.get();
            slot->mChannel = channel;
        }
        // Listed before the announcement, so that handlers can already find the sensor by its
        // EUID. The slot is read again afterwards, so a sensor that a handler removed is not
        // returned.
        mRoot.mSensors << slot.get();
        mRoot.Announce(*slot);
        return slot.get();
    }
    return nullptr;
}

// The state changes before the event, so handlers read the new value. The event is raised even
// when the value was the same, and it reaches the bridge while its own call to SetEnabled is still
// running.
void Sensor::SetEnabled(bool on)
{
    mTurnedOn = on;
    mRoot.Raise(on ? mRoot.SensorTurnedOn : mRoot.SensorTurnedOff, *this);
}

// Plain sensors, adapters of each kind, the generator's recording sensors, a built-in timer.
constexpr std::array<int32_t, 11> kSensorIds{100, 101, 266, 2055, 1128, 1129, 221, 20300, 20305, 23050, 2041};

// Members are destroyed in reverse order, so the interfaces go before the root they hold a
// reference to.
struct World
{
    Root root;
    std::vector<std::unique_ptr<Interface>> interfaces;
    std::vector<std::unique_ptr<Measurement>> loose; // measurements of no sensor
};

// Null for an empty slot. The steps that test for this then do nothing, but the byte is used up
// all the same.
Sensor* SensorAt(World& world, Bytes& bytes)
{
    return world.root.mSlots[bytes.Next() % world.root.mSlots.size()].get();
}

// Needs at least one interface, since it divides by their number; the entry point makes three.
// Byte 5 then gives the third.
Interface& InterfaceAt(World& world, Bytes& bytes)
{
    return *world.interfaces[bytes.Next() % world.interfaces.size()];
}

Halyx::IMeasurement* MeasurementAt(World& world, Bytes& bytes)
{
    Sensor* sensor = SensorAt(world, bytes);
    // Read before the sensor is tested, so two bytes are used up whichever way the choice falls.
    // Without a sensor, or with one that has no measurements, a loose one is taken, so world.loose
    // must not be empty.
    const uint8_t which = bytes.Next();
    if (sensor == nullptr || sensor->mOwned.empty()) {
        return world.loose[which % world.loose.size()].get();
    }
    return sensor->mOwned[which % sensor->mOwned.size()].get();
}

// Puts a new sensor in a slot, first freeing the old one with all its events. The new one is not
// announced here: the bridge hears of it only through a later step, so events may also come for a
// sensor it was never told about.
void Plug(World& world, Bytes& bytes)
{
    std::unique_ptr<Sensor>& slot = world.root.mSlots[bytes.Next() % world.root.mSlots.size()];
    if (slot != nullptr) {
        world.root.Free(slot);
    }
    // Bit 1 makes it zeroable, the bits above give the number of measurements, 8 leaves only the
    // first calibrated, 16 changes the unit and 32 keeps it off any channel. Shape 29 (16+8+4+1)
    // is zeroable, has 14 % 3 = 2 measurements, the second uncalibrated, both of unit 0x1501, and
    // tries for a channel.
    const uint8_t shape = bytes.Next();
    auto sensor = std::make_unique<Sensor>(world.root, bytes.Pick(kSensorIds));
    sensor->mZeroable = (shape & 1) != 0;
    for (int i = 0; i < (shape >> 1) % 3; ++i) {
        auto measurement = std::make_unique<Measurement>();
        measurement->mSensor = sensor.get();
        measurement->mID = i + 1;
        measurement->mCalibrated = (shape & 8) == 0 || i == 0;
        measurement->mUnitType = (shape & 16) != 0 ? 0x1501 : 0x1500;
        sensor->mOwned.push_back(std::move(measurement));
    }
    if ((shape & 32) == 0) {
        Interface& interface = InterfaceAt(world, bytes);
        Channel& channel = interface.mOwnedChannels[bytes.Next() % kChannelsEach];
        // When the channel is taken the sensor stays without channel or interface, and is still
        // plugged in.
        if (channel.mSensor == nullptr) {
            channel.mSensor = sensor.get();
            sensor->mChannel = &channel;
            sensor->mInterface = &interface;
        }
    }
    world.root.mSensors << sensor.get();
    slot = std::move(sensor);
}

// Runs one operation chosen by the first byte, with further bytes as its arguments. Nothing keeps
// the operations in a sensible order, so the bridge must stand events that are repeated, missing
// or out of turn.
void Step(World& world, PageEvents& events, Bytes& bytes)
{
    KorvoLibShim& bridge = *KorvoLibShim::GetInstance();
    Root& root = world.root;
    const uint8_t op = bytes.Next();
    switch (op % 36) {
    // Two values lead to plugging, so that sensors come up more often and the other steps have
    // something to work on.
    case 0:
    case 1:
        Plug(world, bytes);
        break;
    case 2:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            root.Announce(*sensor);
        }
        break;
    case 3:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            root.Raise(root.SensorConnected, *sensor);
        }
        break;
    case 4:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            sensor->mConnected = false;
            root.Raise(root.SensorDisconnected, *sensor);
        }
        break;
    // Tells of a removal while the sensor lives on in its slot, unlike step 6, which really frees
    // it. The bridge must drop its entry, and may be told of the same sensor again later.
    case 5:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            root.Raise(root.SensorRemoved, *sensor);
        }
        break;
    case 6: {
        // Takes the slot itself and not SensorAt, because Free has to move the pointer out of it.
        const size_t index = bytes.Next() % root.mSlots.size();
        if (root.mSlots[index] != nullptr) {
            root.Free(root.mSlots[index]);
        }
        break;
    }
    case 7:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            sensor->mTurnedOn = !sensor->mTurnedOn;
            root.Raise(sensor->mTurnedOn ? root.SensorTurnedOn : root.SensorTurnedOff, *sensor);
        }
        break;
    case 8:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            root.Raise(root.AdapterConfigurationRequested, *sensor);
        }
        break;
    case 9:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            Halyx::SensorQueryEventArgs args(sensor, (bytes.Next() & 1) != 0);
            root.SensorQuery.Raise(root, args);
        }
        break;
    // The measurement may belong to a sensor the bridge does not list, to no sensor, or have been
    // added before; CheckLists still wants each listed once.
    case 10: {
        Halyx::MeasurementAddedEventArgs args(MeasurementAt(world, bytes), false);
        root.MeasurementAdded.Raise(root, args);
        break;
    }
    case 11: {
        Halyx::MeasurementRemovedEventArgs args(MeasurementAt(world, bytes), (bytes.Next() & 1) != 0);
        root.MeasurementRemoved.Raise(root, args);
        break;
    }
    case 12:
    case 13:
    case 14:
    case 15: {
        Halyx::InterfaceEventArgs args(&InterfaceAt(world, bytes));
        Halyx::InterfaceRemovedEventArgs removed(args.mInterface, true);
        // The four interface events share the byte that chose the interface, so the operation is
        // looked at a second time here.
        switch (op % 36) {
        case 12:
            root.InterfaceAdded.Raise(root, args);
            break;
        case 13:
            root.InterfaceRemoved.Raise(root, removed);
            break;
        case 14:
            root.InterfaceConnected.Raise(root, args);
            break;
        default:
            root.InterfaceDisconnected.Raise(root, args);
            break;
        }
        break;
    }
    case 16:
    // Only the event is raised: the channel's sensor link stays as it is, so the news can disagree
    // with what the channel holds.
    case 17: {
        Interface& interface = InterfaceAt(world, bytes);
        Halyx::ChannelEventArgs args(&interface.mOwnedChannels[bytes.Next() % kChannelsEach]);
        (op % 36 == 16 ? root.ChannelPlugged : root.ChannelUnplugged).Raise(root, args);
        break;
    }
    case 18:
        root.HardwareReset.Raise(root);
        break;
    case 19: {
        const uint8_t flags = bytes.Next();
        // Flag 8 sends a report without an interface. The signed cast lets the progress go below
        // zero: byte 200 arrives as -56.
        Halyx::HarvestDataProgressEventArgs args((flags & 8) != 0 ? nullptr : &InterfaceAt(world, bytes),
                                                 static_cast<int8_t>(bytes.Next()), (flags & 1) != 0,
                                                 (flags & 2) != 0);
        root.HarvestDataProgress.Raise(root, args);
        break;
    }
    case 20: {
        const uint8_t flags = bytes.Next();
        Interface& interface = InterfaceAt(world, bytes);
        interface.mConnects = (flags & 1) != 0;
        interface.mInUse = (flags & 2) != 0;
        // Stays set for later steps, so any CreateInterface call after this one gets the same
        // answer.
        root.mCreatable = (flags & 4) != 0 ? &interface : nullptr;
        Halyx::InterfaceMatchCompleteEventArgs args(bytes.Pick(kInterfaceTypes), 0, QStringLiteral("Device"),
                                                    (flags & 8) != 0 ? &interface : nullptr);
        root.InterfaceMatchComplete.Raise(root, args);
        break;
    }
    case 21: {
        Halyx::InterfaceSupportQueryEventArgs support(bytes.Next());
        root.InterfaceSupportQuery.Raise(root, support);
        Interface& interface = InterfaceAt(world, bytes);
        QVector<Halyx::IInterface*> candidates;
        if ((bytes.Next() & 1) != 0) {
            candidates << &interface;
        }
        Halyx::InterfaceMatchQueryEventArgs match(24, 0, QStringLiteral("dev"), candidates, false);
        root.InterfaceMatchQuery.Raise(root, match);
        // The bridge has to settle the query during the event: the only candidate is index 0, and
        // with no candidates the selection must be -1.
        Check(match.mSelection == (candidates.isEmpty() ? -1 : 0));
        break;
    }
    case 22:
        bridge.ResetSubsystem();
        break;
    case 23:
        bridge.SetSensorsLocked((bytes.Next() & 1) != 0);
        break;
    case 24: {
        Sensor* sensor = SensorAt(world, bytes);
        // An empty slot gives a fresh EUID, so the services below are also asked about a sensor
        // that nobody knows. Finding an entry for it fails the check, unless that entry has no
        // sensor.
        const QUuid euid = sensor != nullptr ? sensor->GetEUID() : QUuid::createUuid();
        if (const KLSSensorEntry* entry = bridge.FindSensorByEuid(euid)) {
            Check(entry->sensor == sensor);
        }
        // The services that requests and the sensor tool reach with a sensor's EUID.
        bridge.DismissAdapterSensor(euid);
        bridge.MarkCalibrationRecommended(euid);
        bridge.SetToolProfile(euid, QStringLiteral("5:250"));
        bridge.SetToolOutputLevels(euid, bytes.Next() % 3, 500.0, 900.0);
        bridge.SetToolCooldownRunning(euid, (bytes.Next() & 1) != 0);
        bridge.HasSensorWithId(sensor != nullptr ? sensor->GetSensorID() : 0,
                               KorvoLibShim::kAnyInterfaceType);
        bridge.HasMeasurementOnInterfaceType(bytes.Next(), bytes.Next());
        bridge.ZeroAllSensors();
        break;
    }
    case 25:
        bridge.OnWorkbookInitialized();
        break;
    case 26:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            bridge.AddSyncedSensor(sensor->GetEUID());
        }
        break;
    case 27:
        bridge.CancelLoggedDataImport((bytes.Next() & 1) != 0);
        // While this is false, CanRaise tells the bridge that no page can take events; it holds
        // until another step 27.
        events.mViewModels = (bytes.Next() & 1) != 0;
        break;
    case 28:
        bridge.RefreshSignalGeneratorOutput();
        bridge.RaiseSensorsAreZeroable();
        break;
    case 29: {
        const int32_t id = (bytes.Next() & 1) != 0 ? 20300 : 20305;
        bridge.UpdateRecordingSensor(id, bytes.Next() % kChannelsEach, (bytes.Next() & 1) != 0);
        break;
    }
    case 30: {
        // The page makes an adapter, or a free channel, into a sensor.
        Sensor* sensor = SensorAt(world, bytes);
        QUuid made;
        const int32_t id = bytes.Pick(kSensorIds);
        // The signed cast gives gains from -128 to 127, so byte 255 asks for -1.
        const int32_t gain = static_cast<int8_t>(bytes.Next());
        if ((bytes.Next() & 1) != 0) {
            // A live sensor that the bridge does not list gives a null entry as well, so the call
            // must take null.
            bridge.ConfigureAdapterAsSensor(sensor != nullptr ? bridge.FindSensorByEuid(sensor->GetEUID())
                                                              : nullptr,
                                            id, gain, (bytes.Next() & 1) != 0, made);
        } else {
            constexpr std::array<int32_t, 5> kChannelIndexes{98, 99, 198, 97, -1};
            bridge.ConfigureChannelAsSensor(bytes.Pick(kChannelIndexes), id, gain, made);
        }
        break;
    }
    case 31: {
        // Saved setups: captured, pruned by loaded settings, applied as hardware returns.
        const uint8_t flags = bytes.Next();
        if ((flags & 1) != 0) {
            bridge.CaptureSensorSetups((flags & 2) != 0);
        } else {
            root.SettingsLoaded.Raise(root);
        }
        break;
    }
    case 32: {
        Interface& interface = InterfaceAt(world, bytes);
        // Drawn apart from the accessory type in the event below, so what the interface answers
        // and what the event says can differ.
        interface.mAccessoryType = bytes.Next() % 6;
        Halyx::OutputChangedEventArgs args((bytes.Next() & 1) != 0 ? &interface : nullptr, true);
        ((bytes.Next() & 1) != 0 ? root.OutputAdded : root.OutputRemoved).Raise(interface.mOutput, args);
        Halyx::AccessoryChangedEventArgs accessory(&interface, bytes.Next() % 7);
        root.AccessoryConnected.Raise(root, accessory);
        break;
    }
    case 33: {
        Halyx::ConnectAndHarvestDataQueryEventArgs args(&InterfaceAt(world, bytes));
        root.ConnectAndHarvestDataQuery.Raise(root, args);
        break;
    }
    case 34: {
        // Sensor settings and the answers the request side builds from the lists.
        Sensor* sensor = SensorAt(world, bytes);
        // As in step 24, an empty slot asks about an unknown EUID, here together with sensor id 0.
        const QUuid euid = sensor != nullptr ? sensor->GetEUID() : QUuid::createUuid();
        const int32_t id = sensor != nullptr ? sensor->GetSensorID() : 0;
        bridge.SetTimerProperties(id, euid, {1.0, 2.0, 3.0});
        bridge.SetUKTimingConfiguration(euid, static_cast<int8_t>(bytes.Next()),
                                        static_cast<int8_t>(bytes.Next()), bytes.Next());
        JsonValue result;
        bridge.GetSensorConfigInfo(euid, result);
        bridge.GetHardwareChannels(true, true, result);
        JsonValue associated = JsonValue::array();
        bridge.GetAssociatedSensorList(associated);
        QUuid pairable;
        int32_t pairableId = 0;
        bridge.FindPairableSensor(QUuid(), pairable, pairableId);
        const uint8_t flags = bytes.Next();
        JsonValue list;
        bridge.GetSensorAndChannelList((flags & 1) != 0, (flags & 2) != 0, false, (flags & 4) != 0,
                                       (flags & 8) != 0 ? InterfaceAt(world, bytes).GetEUID() : QUuid(),
                                       list);
        JsonValue sample;
        bridge.GetOneSample((flags & 16) != 0, (flags & 32) != 0, sample);
        std::vector<double> timerValues;
        bridge.GetTimerProperties(euid, timerValues);
        JsonValue awaiting;
        bridge.GetSensorsAwaitingDatasheet(awaiting);
        break;
    }
    // Of the 36 remainders only 35 comes here.
    default: {
        Interface& interface = InterfaceAt(world, bytes);
        bridge.ResolvePendingDigitalChannel(&interface.mOwnedChannels[bytes.Next() % kChannelsEach]);
        break;
    }
    }
}

// Listed sensors and measurements are live ones, each once; adapters point at listed entries.
void CheckLists(World& world)
{
    // Both sets are built from what World owns. Pointers from the bridge are only looked up in
    // them and never followed, so a stale one fails a check without being read. A live sensor may
    // be absent from the bridge's list, since it may not have been announced.
    QSet<const Halyx::ISensor*> sensors;
    QSet<const Halyx::IMeasurement*> measurements;
    for (const auto& slot : world.root.mSlots) {
        if (slot != nullptr) {
            sensors.insert(slot.get());
            for (const auto& measurement : slot->mOwned) {
                measurements.insert(measurement.get());
            }
        }
    }
    for (const auto& measurement : world.loose) {
        measurements.insert(measurement.get());
    }
    KorvoLibShim::GetInstance()->ReadLists([&](const QList<KLSSensorEntry*>& entries,
                                               const QList<KLSMeasurement*>& listed) {
        QSet<const Halyx::ISensor*> seen;
        QSet<const KLSSensorEntry*> entrySet;
        // All entries are gathered first, because an adapter's configuration may stand later in
        // the list than the adapter itself.
        for (const KLSSensorEntry* entry : entries) {
            entrySet.insert(entry);
        }
        for (const KLSSensorEntry* entry : entries) {
            Check(sensors.contains(entry->sensor));
            Check(!seen.contains(entry->sensor));
            seen.insert(entry->sensor);
            Check(entry->adapterConfiguration == nullptr || entrySet.contains(entry->adapterConfiguration));
        }
        QSet<const Halyx::IMeasurement*> seenMeasurements;
        for (const KLSMeasurement* entry : listed) {
            Check(measurements.contains(entry->measurement));
            Check(!seenMeasurements.contains(entry->measurement));
            seenMeasurements.insert(entry->measurement);
        }
    });
}

} // namespace

// The engine calls this once before the first input. The application object is static because it
// must outlive every input, and the datasheets loaded here serve all of them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    // Timers and the engine's queue want an application object on this thread.
    static QCoreApplication application(*argc, *argv);
    LoadShippedDatasheets();
    return 0;
}

// Builds a fresh world and bridge for each input, runs the steps and takes both down again, so no
// sensor or interface passes from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    auto world = std::make_unique<World>();
    for (int i = 0; i < 3; ++i) {
        // One byte sets both type and output. 0x3A is 58: 58 % 8 = 2 picks type 1051, and the high
        // half 3 picks output kind 19. An empty input gives three interfaces of type 7 without
        // outputs.
        const uint8_t kind = bytes.Next();
        world->interfaces.push_back(
            std::make_unique<Interface>(world->root, kInterfaceTypes[kind % kInterfaceTypes.size()],
                                        kOutputKinds[(kind >> 4) % kOutputKinds.size()]));
        world->root.mInterfaces << world->interfaces.back().get();
    }
    world->loose.push_back(std::make_unique<Measurement>());
    // Cleared first, so that the root lists just the 24 channels of the three interfaces.
    world->root.mChannels.clear();
    for (const auto& interface : world->interfaces) {
        world->root.mChannels += interface->mChannels;
    }

    PageEvents events;
    // Set before the bridge exists and taken away only after it is destroyed, so events raised
    // while it starts or shuts down have somewhere to go.
    KorvoLibShim::SetPageEvents(&events);
    KorvoLibShim::CreateInstanceOver(world->root);
    Check(KorvoLibShim::GetInstance() != nullptr);
    // The cap of 256 steps bounds the time one input can take; bytes beyond that are ignored.
    for (int steps = 0; bytes.More() && steps < 256; ++steps) {
        Step(*world, events, bytes);
        // From here a removed sensor's memory is really gone. It must come before CheckLists, and
        // a pointer still kept shows when a later step uses it.
        world->root.mFreed.clear();
        CheckLists(*world);
    }
    // The bridge was made over world->root, so it must go while the root and its sensors still
    // stand.
    KorvoLibShim::DestroyInstance();
    KorvoLibShim::SetPageEvents(nullptr);
    world.reset();
    return 0;
}
