// What the hardware root announces, kept in step with the settings, the runs and the running experiment.
#include "experimentcontrol/ZExperimentControl.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/IVideoSensor.h"

#include <QDebug>

using namespace ExperimentControls;

namespace {

// Sensors that never take part in the pages' sampling settings.
constexpr int32_t kStandaloneSensorId = 21000;
constexpr int32_t kRootSpecialSensorId = 33002;

template <class Host, class Args>
void Wire(ZEvent<Halyx::IHalyx&, Args&>& event, Host* host, void (Host::*handler)(Halyx::IHalyx&, Args&),
          bool join)
{
    if (join) {
        event.AddHandler(MakeDelegate(host, handler));
    } else {
        event.RemoveHandler(MakeDelegate(host, handler));
    }
}

QUuid UidOf(const Halyx::ISensor* sensor)
{
    return sensor != nullptr ? sensor->GetEUID() : QUuid();
}

QUuid UidOf(const Halyx::IVideoSensor* sensor)
{
    return sensor != nullptr ? sensor->GetEUID() : QUuid();
}

} // namespace

void ZExperimentControl::JoinHardware(Halyx::IHalyx& root)
{
    LeaveHardware();
    WireHardware(root, true);
    mJoinedRoot = &root;
}

void ZExperimentControl::LeaveHardware()
{
    if (mJoinedRoot == nullptr) {
        return;
    }
    // The root may have gone before this object: only leave the one still installed.
    if (mJoinedRoot == Halyx::GetHalyx()) {
        WireHardware(*mJoinedRoot, false);
    }
    mJoinedRoot = nullptr;
}

void ZExperimentControl::WireHardware(Halyx::IHalyx& root, bool join)
{
    using Self = ZExperimentControl;
    Wire(root.HardwareError, this, &Self::OnHardwareError, join);
    Wire(root.SensorAdded, this, &Self::OnHardwareSensorAdded, join);
    Wire(root.SensorRemoved, this, &Self::OnHardwareSensorRemoved, join);
    Wire(root.SensorReattached, this, &Self::OnHardwareSensorRestored, join);
    Wire(root.SensorConnected, this, &Self::OnHardwareSensorConnected, join);
    Wire(root.SensorDisconnected, this, &Self::OnHardwareSensorDisconnected, join);
    Wire(root.SensorTurnedOn, this, &Self::OnHardwareSensorSwitchedOn, join);
    Wire(root.SensorTurnedOff, this, &Self::OnHardwareSensorSwitchedOff, join);
    Wire(root.InterfaceAdded, this, &Self::OnHardwareInterfaceAdded, join);
    Wire(root.InterfaceRemoved, this, &Self::OnHardwareInterfaceRemoved, join);
    Wire(root.InterfaceConnected, this, &Self::OnHardwareInterfaceConnected, join);
    Wire(root.InterfaceDisconnected, this, &Self::OnHardwareInterfaceLost, join);
    Wire(root.SensorQuery, this, &Self::OnHardwareSensorQuery, join);
    Wire(root.SamplingStopped, this, &Self::OnHardwareSamplingStopped, join);
    Wire(root.VideoSensorAdded, this, &Self::OnHardwareVideoSensorAdded, join);
    Wire(root.VideoSensorRemoved, this, &Self::OnHardwareVideoSensorRemoved, join);
    Wire(root.VideoSensorChanged, this, &Self::OnHardwareVideoSensorRestored, join);
    Wire(root.VideoSensorConnected, this, &Self::OnHardwareVideoSensorConnected, join);
    Wire(root.VideoSensorDisconnected, this, &Self::OnHardwareVideoSensorDisconnected, join);
    Wire(root.ChannelPlugged, this, &Self::OnHardwareChannelConnected, join);
    Wire(root.ChannelUnplugged, this, &Self::OnHardwareChannelDisconnected, join);
    Wire(root.DigitalEventReceived, this, &Self::OnHardwareDigitalEvent, join);
    Wire(root.StartLoggedDataRun, this, &Self::OnStartLoggedDataRun, join);
    Wire(root.EndLoggedDataRun, this, &Self::OnEndLoggedDataRun, join);
    Wire(root.DownloadLoggedDataQuery, this, &Self::OnDownloadLoggedDataQuery, join);
}

// Joined for the root's listeners to see; none of them changes the experiment.
void ZExperimentControl::OnHardwareSensorQuery(Halyx::IHalyx&, Halyx::SensorQueryEventArgs&) {}
void ZExperimentControl::OnHardwareDigitalEvent(Halyx::IHalyx&, Halyx::DigitalEventArgs&) {}
void ZExperimentControl::OnStartLoggedDataRun(Halyx::IHalyx&, Halyx::StartLoggedDataRunArgs&) {}
void ZExperimentControl::OnEndLoggedDataRun(Halyx::IHalyx&, Halyx::EndLoggedDataRunArgs&) {}

// Every page's settings (not the default ones), in id order. A callee may add or delete settings: each id
// is looked up again, so a deleted object is never reached.
template <class Call> void ZExperimentControl::ForEachSettings(Call call)
{
    const QList<uint32_t> ids = mSettingsMap.keys();
    for (uint32_t id : ids) {
        // Settings stored under id 0 are told too: they can hold sensors (copied or added by uid) and
        // would otherwise keep pointers to sensors that are gone.
        if (ZExperimentSettings* settings = mSettingsMap.value(id, nullptr)) {
            call(*settings);
        }
    }
}

// The root frees a departed sensor after telling of it: whatever holds its settings parks them, or the
// next rate fit would read the freed object (kept pages once restored, the acquisition's copy while it
// runs, the default settings whenever no page is active).
template <class Call> void ZExperimentControl::ForEachSensorHolder(Call call)
{
    ForEachSettings(call);
    const QList<uint32_t> keptIds = mKeptSettings.keys();
    for (uint32_t id : keptIds) {
        if (ZExperimentSettings* kept = mKeptSettings.value(id, nullptr)) {
            call(*kept);
        }
    }
    if (mRecordingSettings != nullptr) {
        call(*mRecordingSettings);
    }
    if (ZExperimentSettings* defaults = FindDefaultSettings()) {
        call(*defaults);
    }
}

void ZExperimentControl::OnHardwareSamplingStopped(Halyx::IHalyx&, const ZEventArgs&)
{
    StopAcquisition();
}

void ZExperimentControl::OnHardwareError(Halyx::IHalyx& root, Halyx::ErrorEventArgs& args)
{
    const int32_t code = args.mErrorCode;
    const QString name = GetHardwareErrorName(code);
    qDebug().noquote()
        << QStringLiteral("ExperimentControl: Hardware error %1( %2 ) detected.").arg(code).arg(name);
    mLastHardwareResult = code;
    if (mMode == kModeRecording || mMode == kModeWaiting) {
        if (args.mStop) {
            Stop();
        }
        // A stop that succeeded is reported by the mode change alone.
        if (mMode != kModeIdle) {
            ErrorOccurred.Raise(*this, ZExperimentControlErrorEventArgs(
                                           kEcHardwareError, code,
                                           QStringLiteral("Hardware error detected: \"%1\"").arg(name)));
        }
    } else if (mMode == kModeMonitoring && (code == 2 || code == 3)) {
        // Monitoring goes on through read errors and overflows.
        root.StartSampling(false);
    }
}

void ZExperimentControl::OnHardwareSensorAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (sensor == nullptr || sensor->GetSensorID() == kRootSpecialSensorId ||
        sensor->GetSensorID() == kStandaloneSensorId) {
        return;
    }
    ForEachSettings([sensor](ZExperimentSettings& settings) { settings.OnSensorAdded(sensor); });
}

void ZExperimentControl::OnHardwareSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    const QUuid id = UidOf(args.mSensor);
    // A second report of the same departure releases nothing more.
    if (!mRemovedDevices.contains(id)) {
        RecordRemovedDevice(id);
    }
    Halyx::ISensor* sensor = args.mSensor;
    ForEachSensorHolder([sensor](ZExperimentSettings& settings) { settings.OnSensorRemoved(sensor); });
}

void ZExperimentControl::OnHardwareSensorRestored(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    RestoreRemovedDevice(UidOf(args.mSensor));
    Halyx::ISensor* sensor = args.mSensor;
    ForEachSensorHolder([sensor](ZExperimentSettings& settings) { settings.OnSensorRestored(sensor); });
}

void ZExperimentControl::OnHardwareSensorConnected(Halyx::IHalyx&, Halyx::SensorEventArgs&)
{
    ForEachSettings([](ZExperimentSettings& settings) { settings.OnHardwareNoticeA(); });
}

void ZExperimentControl::OnHardwareSensorDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs&)
{
    if (IsSampling()) {
        Stop();
    }
    ReconcileRuns(false, nullptr);
    ForEachSettings([](ZExperimentSettings& settings) { settings.OnHardwareNoticeC(); });
}

void ZExperimentControl::OnHardwareSensorSwitchedOn(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    ForEachSettings(
        [sensor](ZExperimentSettings& settings) { settings.OnSensorAvailabilityChanged(sensor, true); });
}

void ZExperimentControl::OnHardwareSensorSwitchedOff(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    ForEachSettings(
        [sensor](ZExperimentSettings& settings) { settings.OnSensorAvailabilityChanged(sensor, false); });
}

void ZExperimentControl::OnHardwareInterfaceAdded(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    mInterfaceConnected.insert(args.mInterface, false);
    ForEachSettings([](ZExperimentSettings& settings) { settings.OnInterfaceAdded(); });
}

void ZExperimentControl::OnHardwareInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
{
    mInterfaceConnected.remove(args.mInterface);
    ForEachSettings([](ZExperimentSettings& settings) { settings.OnInterfaceRemoved(); });
}

void ZExperimentControl::OnHardwareInterfaceConnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    mInterfaceConnected.insert(args.mInterface, true);
    InterfaceConnectionChanged.Raise(*this, ZExperimentControlEventArgs());
}

void ZExperimentControl::OnHardwareInterfaceLost(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    mInterfaceConnected.insert(args.mInterface, false);
    if (IsSampling()) {
        // The mode change tells the subscribers.
        Stop();
        return;
    }
    InterfaceConnectionChanged.Raise(*this, ZExperimentControlEventArgs());
}

void ZExperimentControl::OnHardwareVideoSensorAdded(Halyx::IHalyx&, Halyx::VideoSensorEventArgs&)
{
    VideoSensorAdded.Raise(*this, ZVideoSensorEventArgs());
}

void ZExperimentControl::OnHardwareVideoSensorRemoved(Halyx::IHalyx&,
                                                      Halyx::VideoSensorRemovedEventArgs& args)
{
    // A camera reported gone again replaces its record with the runs released now.
    RecordRemovedDevice(UidOf(args.mSensor));
    VideoSensorRemoved.Raise(*this, ZVideoSensorEventArgs());
}

void ZExperimentControl::OnHardwareVideoSensorRestored(Halyx::IHalyx&, Halyx::VideoSensorEventArgs& args)
{
    RestoreRemovedDevice(UidOf(args.mSensor));
    VideoSensorRestored.Raise(*this, ZVideoSensorEventArgs());
}

void ZExperimentControl::OnHardwareVideoSensorConnected(Halyx::IHalyx&,
                                                        Halyx::VideoSensorConnectionEventArgs&)
{
    ReconcileRuns(true, nullptr);
    VideoSensorConnected.Raise(*this, ZVideoSensorConnectionEventArgs());
}

void ZExperimentControl::OnHardwareVideoSensorDisconnected(Halyx::IHalyx&,
                                                           Halyx::VideoSensorConnectionEventArgs&)
{
    ReconcileRuns(false, nullptr);
}

void ZExperimentControl::OnHardwareChannelConnected(Halyx::IHalyx&, Halyx::ChannelEventArgs&)
{
    ForEachSettings([](ZExperimentSettings& settings) { settings.OnHardwareNoticeD(); });
}

void ZExperimentControl::OnHardwareChannelDisconnected(Halyx::IHalyx&, Halyx::ChannelEventArgs&)
{
    ForEachSettings([](ZExperimentSettings& settings) { settings.OnHardwareNoticeE(); });
}

// The runs whose data went with the device are released and noted in its record; a record already kept
// for the device is replaced.
void ZExperimentControl::RecordRemovedDevice(const QUuid& deviceId)
{
    auto* record = new RemovedDeviceRecord{deviceId, {}};
    ReconcileRuns(false, &record->mReleasedRuns);
    delete mRemovedDevices.take(deviceId);
    mRemovedDevices.insert(deviceId, record);
}

// The runs released when the device went come back; without a record every run whose data is there
// again does.
void ZExperimentControl::RestoreRemovedDevice(const QUuid& deviceId)
{
    RemovedDeviceRecord* record = mRemovedDevices.take(deviceId);
    ReconcileRuns(true, record != nullptr ? &record->mReleasedRuns : nullptr);
    delete record;
}
