// Drives the experiment control over a fake hardware root and the real repository: the bytes choose a
// sequence of mode changes, settings operations (pages made, copied, deleted, kept, restored, activated,
// looked up; common and per-sensor rates), run operations (created, deleted singly, last-first and all,
// restorable or not, restored, reconciled, made current), manual targets, and the root's events (sensors
// arriving with any period range, including none that makes sense, leaving, switching, coming back;
// interfaces added, lost, back and removed; hardware errors; sampling stopped). A sensor or interface is
// freed only after the root told of its removal, so a pointer kept past that shows as a use after free.
// After each step the current run is live or none, the active settings exist, and, where the control
// tells the pages of removals, the pages hold settings of live sensors only.
#include "FuzzBytes.h"
#include "core/constants/CoreConstants.h"
#include "core/ids/SharedEnums.h"
#include "core/namespaces/TavikNameSpaceFactory.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/Latin1Literal.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "support/FakeRateHardware.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Turns the input into at most 200 steps, each decoded from the next bytes and followed by a check
// of the control's state. A step either calls the control directly or changes the fake root and
// raises the matching event, which is how the control hears of hardware. World owns the sensors
// and interfaces of one input and remembers the runs made, so later steps can name them again. The
// control and the repository are singletons: they are set up for an input and taken down at its
// end, before World goes. A probe at the start decides how long removed sensors stay allocated and
// whether the pages' sensors are checked.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Periods in seconds a device may report, sensible or not.
constexpr std::array<double, 12> kPeriods{0.001,  0.01, 0.05, 0.1,  1.0,  60.0,
                                          3600.0, 0.0,  -1.0, kNaN, kInf, 1e-9};
// Picked independently of the unit, so a value can meet any entry of kRateUnits: 100.0 may arrive
// as 100 Hz or 100 MHz.
constexpr std::array<double, 10> kRates{1.0, 10.0, 20.0, 100.0, 0.5, 0.0, -5.0, kNaN, kInf, 1e6};
constexpr std::array<UnitType, 4> kRateUnits{UnitCode::Hertz, UnitCode::KiloHertz, UnitCode::MegaHertz,
                                             UnitType(0)};
// Page ids: the default id 0, a few pages, a far one.
constexpr std::array<uint32_t, 7> kSettingsIds{0, 1, 2, 3, 4, 5, 0xFFFFFFFFu};
// Bytes are taken modulo this, so they always name an existing slot, though it may be empty.
constexpr int kSlots = 6;
// The run that monitoring records into.
constexpr int32_t kMonitorRunNumber = -4;
constexpr int kInterfaces = 3;

class Interface : public FakeHardwareInterface
{
};

class Sensor : public FakeRateSensor
{
public:
    Sensor(double fastest, double slowest, double defaultPeriod)
        : FakeRateSensor(fastest, slowest, defaultPeriod)
    {
    }
    bool IsEnabled() const override { return true; }
};

// Ownership lies in the slot arrays, while the inherited mSensors and mInterfaces lists hold bare
// pointers to the same objects. Whoever fills or empties a slot must update the list as well,
// before raising the event.
class Root : public FakeRateRoot
{
public:
    void Raise(ZEvent<Halyx::IHalyx&, Halyx::SensorEventArgs&>& event, Halyx::ISensor& sensor)
    {
        Halyx::SensorEventArgs args(&sensor);
        event.Raise(*this, args);
    }
    // The sensor leaves the lists and is told gone; the memory goes after the step.
    void Free(std::unique_ptr<Sensor>& slot)
    {
        // Moving first empties the caller's slot. The object itself lives on through the event, so
        // handlers can still read it, but no longer find it in mSensors.
        std::unique_ptr<Sensor> sensor = std::move(slot);
        mSensors.removeAll(sensor.get());
        Raise(SensorRemoved, *sensor);
        mFreed.push_back(std::move(sensor));
    }
    // The interface's sensors go first, then the interface; its memory goes after the step.
    void Free(std::unique_ptr<Interface>& slot)
    {
        // Freeing a sensor only nulls its slot in this fixed array, so the loop can go on over it.
        // Sensors without an interface are left alone, as callers pass an occupied slot.
        for (auto& sensor : mSlots) {
            if (sensor != nullptr && sensor->mInterface == slot.get()) {
                Free(sensor);
            }
        }
        std::unique_ptr<Interface> interface = std::move(slot);
        mInterfaces.removeAll(interface.get());
        Halyx::InterfaceRemovedEventArgs args(interface.get(), true);
        InterfaceRemoved.Raise(*this, args);
        mFreedInterfaces.push_back(std::move(interface));
    }

    // A null entry is a free slot.
    std::array<std::unique_ptr<Sensor>, kSlots> mSlots;
    std::array<std::unique_ptr<Interface>, kInterfaces> mOwnedInterfaces;
    // Holds sensors between their removal event and the clearing in the main loop. If the control
    // does not follow removals, they stay here until World is destroyed.
    std::vector<std::unique_ptr<Sensor>> mFreed;
    std::vector<std::unique_ptr<Interface>> mFreedInterfaces;
};

struct World
{
    Root root;
    // Whether the control follows the root's sensor removals; without that, a sensor a page took stays
    // allocated, since nothing would tell the page it went.
    bool followsRemovals = false;
    // Numbers are added but never taken out, so deleted runs can still be chosen for another
    // delete, a restore or as the current run.
    QList<int32_t> madeRuns;
    // The row uuid each run had right after its creation, handed back later when restoring or
    // reconciling.
    QMap<int32_t, QUuid> rowsOfRuns;
    // Deletes and restores draw from the same three ids, so a restore can name the id an earlier
    // delete was given.
    std::array<QUuid, 3> undoIds{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
};

// Gives null for an empty slot, so callers must test the result. One byte is used either way.
Sensor* SensorAt(World& world, Bytes& bytes)
{
    return world.root.mSlots[bytes.Next() % kSlots].get();
}

Interface* InterfaceAt(World& world, Bytes& bytes)
{
    return world.root.mOwnedInterfaces[bytes.Next() % kInterfaces].get();
}

SamplingRate RateFrom(Bytes& bytes)
{
    return SamplingRate(bytes.Pick(kRates), bytes.Pick(kRateUnits));
}

// Byte 0, or an empty list, gives the null id, and byte 1 the fixed number 1000, whether or not
// such a run was made. Other bytes index the list modulo its size: with three runs made, byte 5
// gives index 2, the third.
ZNumberedObjectID RunFrom(World& world, Bytes& bytes)
{
    const uint8_t which = bytes.Next();
    if (which == 0 || world.madeRuns.isEmpty()) {
        return GetNullNumberedObjectID();
    }
    if (which == 1) {
        return ZNumberedObjectID(NamespaceKind::Run, 1000);
    }
    return ZNumberedObjectID(NamespaceKind::Run, world.madeRuns[which % world.madeRuns.size()]);
}

ZDataToken TargetFrom(Bytes& bytes)
{
    ZDataToken token;
    if (bytes.Flag()) {
        token = ZDataRepository::GetInstance()->GetAnySourceToken();
    }
    // The cast makes indexes from -128 to 127, so negative ones are tried on both the default
    // token and the repository's token.
    token.SetPointIndex(static_cast<int8_t>(bytes.Next()));
    return token;
}

// A sensor arrives in a free or freed slot, with any period range, on an interface or none.
void Plug(World& world, Bytes& bytes)
{
    Root& root = world.root;
    // A reference, not a copy: Free empties this same slot, and the new sensor is moved into it
    // below.
    std::unique_ptr<Sensor>& slot = root.mSlots[bytes.Next() % kSlots];
    if (slot != nullptr) {
        root.Free(slot);
    }
    auto sensor = std::make_unique<Sensor>(bytes.Pick(kPeriods), bytes.Pick(kPeriods), bytes.Pick(kPeriods));
    // One byte packs five choices. For example 19 is 1 + 2 + 16: sensor id 100, turned off, main,
    // no rounding, and linked to the sensors on its interface.
    const uint8_t shape = bytes.Next();
    sensor->mSensorID = (shape & 1) != 0 ? 100 : 2055;
    sensor->mTurnedOn = (shape & 2) == 0;
    sensor->mMain = (shape & 4) == 0;
    sensor->mRoundTo = (shape & 8) != 0 ? 0.01 : 0.0;
    // May be null when that interface slot is empty, which gives a sensor on no interface.
    sensor->mInterface = InterfaceAt(world, bytes);
    if ((shape & 16) != 0) {
        // The newcomer is not yet in its slot, so it cannot link to itself. Two sensors without an
        // interface compare equal here and are linked too.
        for (const auto& other : root.mSlots) {
            if (other != nullptr && other->mInterface == sensor->mInterface) {
                sensor->mLinked << other.get();
            }
        }
    }
    // The sensor must be in the list and in its slot before Announce, so that a handler looking
    // through the root already finds it.
    root.mSensors << sensor.get();
    slot = std::move(sensor);
    root.Announce(*slot);
}

void ModeStep(ZExperimentControl& control, Bytes& bytes)
{
    switch (bytes.Next() % 4) {
    case 0:
        // The remainder keeps the sign of the byte, so modes run from -6 to 6: byte 250 is -6 as a
        // signed value and stays -6, while byte 249 is -7 and becomes 0.
        control.SetMode(static_cast<int8_t>(bytes.Next()) % 7);
        break;
    case 1:
        control.Stop();
        break;
    case 2:
        control.StopAcquisition();
        break;
    default:
        control.Reset();
        break;
    }
}

void SettingsStep(World& world, ZExperimentControl& control, Bytes& bytes)
{
    // Read before the operation is known, so it uses up a byte even for deleting all pages, which
    // ignores it.
    const uint32_t id = bytes.Pick(kSettingsIds);
    switch (bytes.Next() % 12) {
    case 0:
        control.CreateSettings(id, bytes.Flag());
        break;
    case 1:
        control.DeleteSettings(id, bytes.Flag());
        break;
    case 2:
        control.DeleteAllSettings(bytes.Flag());
        break;
    case 3:
        control.RestoreSettings(id);
        break;
    case 4:
        control.SetActiveSettings(id);
        break;
    case 5:
        // Asked for ids that may never have been created or were just deleted. The cases below
        // rely on this answer never being null, as they use the page without testing it.
        Check(control.GetSettings(id) != nullptr);
        break;
    case 6: {
        ZExperimentSettings* settings = control.GetSettings(id);
        settings->SetCommonRate(RateFrom(bytes));
        break;
    }
    case 7: {
        ZExperimentSettings* settings = control.GetSettings(id);
        if (bytes.Flag()) {
            settings->IncreaseCommonRate();
        } else {
            settings->DecreaseCommonRate();
        }
        settings->SetUseCommonRate(bytes.Flag());
        break;
    }
    case 8: {
        ZExperimentSettings* settings = control.GetSettings(id);
        Sensor* sensor = SensorAt(world, bytes);
        // With an empty slot a new random uid is used, so the page is also asked about a sensor
        // the root does not have.
        const QUuid uid = sensor != nullptr ? sensor->GetEUID() : QUuid::createUuid();
        switch (bytes.Next() % 4) {
        case 0:
            settings->AddSensorByUid(uid);
            break;
        case 1:
            settings->RemoveSensorByUid(uid);
            break;
        case 2:
            settings->SetActiveSensorByUid(uid, bytes.Flag());
            break;
        default:
            settings->KeepOnlySensor(uid);
            break;
        }
        break;
    }
    case 9: {
        ZExperimentSettings* settings = control.GetSettings(id);
        SamplingRate rate = RateFrom(bytes);
        // An occupied slot sets the rate of that one sensor; an empty one sets it for the root's
        // whole list, which may itself be empty.
        if (Sensor* sensor = SensorAt(world, bytes)) {
            settings->SetSensorRate(sensor, rate);
        } else {
            QVector<Halyx::ISensor*> all;
            for (Halyx::ISensor* one : world.root.mSensors) {
                all << one;
            }
            settings->SetSensorRates(all, rate);
        }
        break;
    }
    case 10: {
        ZExperimentSettings* settings = control.GetSettings(id);
        if (ZSensorSettings* active = settings->GetActiveSensorSettings()) {
            active->SetSamplingRate(RateFrom(bytes));
        }
        QList<QUuid> group;
        // A flag is read only for occupied slots, so how many bytes this takes depends on the
        // sensors present. The group can be any subset, including none.
        for (const auto& sensor : world.root.mSlots) {
            if (sensor != nullptr && bytes.Flag()) {
                group << sensor->GetEUID();
            }
        }
        settings->SetRateGroup(group);
        break;
    }
    default: {
        ZExperimentSettings* settings = control.GetSettings(id);
        settings->SetRecordingMode(bytes.Next() % 7);
        break;
    }
    }
}

void RunStep(World& world, ZExperimentControl& control, Bytes& bytes)
{
    // Read first for all cases; the last one uses it as the keep-empty-runs setting instead.
    const bool restorable = bytes.Flag();
    switch (bytes.Next() % 9) {
    case 0: {
        const int32_t number = control.CreateRun();
        world.madeRuns << number;
        // The row is asked for at once, while the run is known to be the one just created.
        world.rowsOfRuns.insert(number, control.GetRunRowUuid(ZNumberedObjectID(NamespaceKind::Run, number)));
        break;
    }
    case 1:
        control.DeleteRun(RunFrom(world, bytes), restorable, bytes.Next() % 6,
                          bytes.Flag() ? world.undoIds[bytes.Next() % 3] : QUuid());
        break;
    case 2:
        control.DeleteLastRun(restorable, bytes.Next() % 6);
        break;
    case 3:
        control.DeleteAllRuns(restorable, bytes.Next() % 6);
        break;
    case 4: {
        const ZNumberedObjectID run = RunFrom(world, bytes);
        // For a run never recorded, such as the null id, value() returns a null uuid, so a restore
        // without a known row is tried as well.
        control.RestoreRun(run.GetNumber(), world.rowsOfRuns.value(run.GetNumber()),
                           bytes.Flag() ? world.undoIds[bytes.Next() % 3] : QUuid());
        break;
    }
    case 5: {
        // A copy, because the call gets a non-const pointer and could change the map; the rows
        // kept for later restores must stay as recorded.
        QMap<int32_t, QUuid> rows = world.rowsOfRuns;
        control.ReconcileRuns(restorable, bytes.Flag() ? &rows : nullptr);
        break;
    }
    case 6:
        control.SetCurrentRun(RunFrom(world, bytes));
        break;
    case 7:
        control.SetCalibrating(bytes.Flag());
        control.AllocateRunId();
        break;
    default:
        control.SetKeepEmptyRuns(restorable);
        break;
    }
}

void TargetStep(ZExperimentControl& control, Bytes& bytes)
{
    switch (bytes.Next() % 3) {
    case 0: {
        QVector<ZDataToken> targets;
        // From zero to three targets, so clearing the list is covered too.
        for (int i = bytes.Next() % 4; i > 0; --i) {
            targets << TargetFrom(bytes);
        }
        control.SetActiveManualTargets(targets);
        break;
    }
    case 1:
        control.SetDefaultManualTarget(TargetFrom(bytes));
        break;
    default:
        control.RecordManualSample();
        break;
    }
}

// Events come in any order, without regard to what the control was told before. State held by the
// fakes is changed first and the event raised after, so a handler that reads the sensor sees what
// the event says.
void RootStep(World& world, Bytes& bytes)
{
    Root& root = world.root;
    switch (bytes.Next() % 12) {
    case 0:
    // Two of the twelve choices plug a sensor and one only removes, which tends to keep the slots
    // filled.
    case 1:
        Plug(world, bytes);
        break;
    case 2: {
        std::unique_ptr<Sensor>& slot = root.mSlots[bytes.Next() % kSlots];
        if (slot != nullptr) {
            root.Free(slot);
        }
        break;
    }
    case 3:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            sensor->mTurnedOn = !sensor->mTurnedOn;
            root.Raise(sensor->mTurnedOn ? root.SensorTurnedOn : root.SensorTurnedOff, *sensor);
        }
        break;
    case 4:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            sensor->mConnected = !sensor->mConnected;
            root.Raise(sensor->mConnected ? root.SensorConnected : root.SensorDisconnected, *sensor);
        }
        break;
    case 5:
        if (Sensor* sensor = SensorAt(world, bytes)) {
            // Nothing on the sensor changes here, so this can reach a sensor that never left.
            root.Raise(root.SensorReattached, *sensor);
        }
        break;
    case 6:
        // The device changes its period or its range.
        if (Sensor* sensor = SensorAt(world, bytes)) {
            // The period and the range limits are picked separately, so the period may lie outside
            // the range and the fastest period may be longer than the slowest.
            sensor->mSamplePeriod = bytes.Pick(kPeriods);
            if (bytes.Flag()) {
                sensor->mFastest = bytes.Pick(kPeriods);
                sensor->mBurstFastest = bytes.Pick(kPeriods);
                sensor->mSlowest = bytes.Pick(kPeriods);
            }
            root.Raise(bytes.Flag() ? root.SensorRateChanged : root.SensorRateReset, *sensor);
        }
        break;
    case 7: {
        std::unique_ptr<Interface>& slot = root.mOwnedInterfaces[bytes.Next() % kInterfaces];
        // An empty slot gets a new interface. An occupied one is replaced when the flag is set and
        // otherwise just removed; the flag is read only in the occupied case.
        if (slot == nullptr || bytes.Flag()) {
            if (slot != nullptr) {
                root.Free(slot);
            }
            slot = std::make_unique<Interface>();
            root.mInterfaces << slot.get();
            Halyx::InterfaceEventArgs args(slot.get());
            root.InterfaceAdded.Raise(root, args);
        } else {
            root.Free(slot);
        }
        break;
    }
    case 8:
        if (Interface* interface = InterfaceAt(world, bytes)) {
            // Only the event is raised, so the same interface may be reported connected twice in a
            // row.
            Halyx::InterfaceEventArgs args(interface);
            (bytes.Flag() ? root.InterfaceConnected : root.InterfaceDisconnected).Raise(root, args);
        }
        break;
    case 9: {
        Halyx::ErrorEventArgs args(static_cast<int8_t>(bytes.Next()), bytes.Next(), bytes.Flag());
        root.HardwareError.Raise(root, args);
        break;
    }
    case 10:
        // The flag is independent of the event, so SamplingStopped is also raised while the root
        // still says it is sampling.
        root.mSampling = bytes.Flag();
        root.SamplingStopped.Raise(root, ZEventArgs());
        break;
    default:
        root.HardwareReset.Raise(root);
        break;
    }
}

void Step(World& world, Bytes& bytes)
{
    ZExperimentControl& control = *ZExperimentControl::GetInstance();
    switch (bytes.Next() % 6) {
    case 0:
        ModeStep(control, bytes);
        break;
    case 1:
        SettingsStep(world, control, bytes);
        break;
    case 2:
        RunStep(world, control, bytes);
        break;
    case 3:
        TargetStep(control, bytes);
        break;
    // Takes remainders 4 and 5, giving hardware events about twice the share of any other kind of
    // step.
    default:
        RootStep(world, bytes);
        break;
    }
}

void CheckState(World& world)
{
    ZExperimentControl& control = *ZExperimentControl::GetInstance();
    const ZNumberedObjectID current = control.GetCurrentRunId();
    const QList<int32_t> released = ZNumberedObjectID::GetReleasedNumbers(current.GetNamespace());
    // Three answers are allowed: no run, the monitoring run, or a number that is in use and not
    // released. A number in both lists fails.
    Check(current == GetNullNumberedObjectID() || current.GetNumber() == kMonitorRunNumber ||
          (ZNumberedObjectID::GetInUseNumbers(current.GetNamespace()).contains(current.GetNumber()) &&
           !released.contains(current.GetNumber())));

    ZExperimentSettings* active = control.GetActiveSettings();
    Check(active != nullptr);
    const uint32_t activeId = control.GetActiveSettingsId();
    // For any other page, the active settings must be the very object found under the active id,
    // not a copy or a leftover.
    if (activeId != 0) {
        Check(control.FindSettings(activeId) == active);
    }
    if (!world.followsRemovals) {
        return;
    }
    // By now removed sensors may already be freed, so the pages' pointers are only compared with
    // this set and never followed.
    QSet<const Halyx::ISensor*> live;
    for (const auto& sensor : world.root.mSlots) {
        if (sensor != nullptr) {
            live.insert(sensor.get());
        }
    }
    // The steps create pages only under these ids, so looking through them covers the pages the
    // input made. FindSettings gives null for a page that does not exist.
    for (uint32_t id : kSettingsIds) {
        if (const ZExperimentSettings* settings = control.FindSettings(id)) {
            for (const ZSensorSettings* sensorSettings : settings->GetSensorSettings()) {
                Check(sensorSettings->GetSensor() == nullptr || live.contains(sensorSettings->GetSensor()));
            }
        }
    }
}

// Whether the control tells the pages of a sensor the root removed: a probe sensor taken by page 1 is
// removed. Where nothing tells the pages, removed sensors stay allocated until the input ends and the
// pages' sensors are not checked, so the target finds faults in what the control does follow.
bool PagesForgetRemovedSensors(World& world, ZExperimentControl& control)
{
    Root& root = world.root;
    std::unique_ptr<Sensor>& slot = root.mSlots[0];
    slot = std::make_unique<Sensor>(0.01, 10.0, 0.1);
    slot->mInterface = root.mOwnedInterfaces[0].get();
    root.mSensors << slot.get();
    root.Announce(*slot);
    // Copied now, because the slot is null once the sensor is freed.
    const QUuid uid = slot->GetEUID();
    ZExperimentSettings* page = control.GetSettings(1);
    page->AddSensorByUid(uid);
    const bool taken = page->GetSensorSettings().contains(uid);
    root.Free(slot);
    // A page that never took the probe proves nothing, so that counts as not following removals.
    // The page is looked up again by id after the event.
    const bool forgotten = taken && !control.GetSettings(1)->GetSensorSettings().contains(uid);
    if (forgotten) {
        // Otherwise the probe stays in mFreed, as page 1 may still point to it.
        root.mFreed.clear();
    }
    return forgotten;
}

// Runs once per process. The folder is static, so it lasts over all inputs and is removed only at
// exit.
void Prepare()
{
    static QTemporaryDir staging;
    QDir(staging.path()).mkdir(Latin1Literal("data"));
    SetExperimentStagingPath(QDir(staging.path()));
    TavikNameSpaceFactory::CreateInstance();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    // Static because the application object must outlive this call and serve every input.
    static QCoreApplication application(*argc, *argv);
    Prepare();
    return 0;
}

// Builds everything an input needs, runs its steps and takes it all down again, so that one
// input's result does not depend on those before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    auto world = std::make_unique<World>();
    for (auto& interface : world->root.mOwnedInterfaces) {
        interface = std::make_unique<Interface>();
        world->root.mInterfaces << interface.get();
    }
    // Run numbers are kept statically and would otherwise carry over from the previous input.
    ZNumberedObjectID::ClearAll();
    Namespaces::ZNamespaceFactory::GetInstance()->SetNameFormat(NamespaceKind::Run, QStringLiteral("Run %1"),
                                                                true);
    // Needed before the first step, since manual targets ask the repository for a token.
    ZDataRepository::CreateInstance();

    ZExperimentControl* control = ZExperimentControl::GetInstance();
    control->Start();
    // Page 1 must exist before the probe below, which adds its sensor to that page.
    control->CreateSettings(1, false);
    control->SetActiveSettings(1);
    world->followsRemovals = PagesForgetRemovedSensors(*world, *control);

    // The cap bounds the time a long input can take; bytes beyond it are ignored.
    for (int steps = 0; bytes.More() && steps < 200; ++steps) {
        Step(*world, bytes);
        // Freed before the check and the next step, so a pointer the control kept is caught at its
        // next use.
        if (world->followsRemovals) {
            world->root.mFreed.clear();
        }
        world->root.mFreedInterfaces.clear();
        CheckState(*world);
    }
    control->Shutdown();
    // The instance must be gone, or the next input would go on with this control and its leftover
    // state.
    Check(ZExperimentControl::FindInstance() == nullptr);
    ZDataRepository::DestroyInstance();
    // Last, so that the root and its sensors are still there while the control and the repository
    // shut down.
    world.reset();
    return 0;
}
