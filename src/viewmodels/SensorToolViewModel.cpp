/*
 * Answers the page's numbered requests for a melt-temperature sensor and a GM counter, and turns
 * hardware events into page events, camera captures and experiment stops. Requests enter through
 * HandleRequest, reach the device through the bridge or a sensor's interface, and leave their
 * settings in members that SaveToXml writes and LoadFromXml restores and sends out again. Hardware
 * events arrive through the root joined in the constructor: a melt-temperature command can start
 * or stop captures, and a completed count can start a short timer that stops the experiment.
 * Captured images are saved in the staging images folder first and then entered in the current
 * run's snapshot set, which needs the video source id from SetMeltTempCamera or a loaded file.
 */
#include "viewmodels/SensorToolViewModel.h"

#include "bridge/KorvoLibShim.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/page/JavascriptText.h"
#include "core/requests/RequestParams.h"
#include "core/settings/ApplicationPaths.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IDataInfo.h"
#include "data/api/IRepository.h"
#include "data/api/IVideoDataSource.h"
#include "data/api/IVideoSnapshotDataSource.h"
#include "data/sets/ZVideoSnapshotSet.h"
#include "drivers/camera/CameraManager.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDebug>
#include <QDir>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The data group a snapshot set must have for CaptureImage to match it to a run; the group number
// is then compared with the run number.
constexpr int32_t kRunGroup = 1;
// Second output level that LoadFromXml sends for mode 2 in place of the saved final value; mode 3
// sends the saved one.
constexpr double kRampEndForMode2 = 697.86;
constexpr int kStopDelayMs = 5;

QUuid EuidParam(const JsonValue& params)
{
    return RequestParams::Uuid(params, "sensorEUID");
}

std::string IdText(const QUuid& id)
{
    return id.toString().toStdString();
}

// Mode 3 is not a running mode, so OnExperimentControlChanged takes a change from 1 to 3 as a
// stop.
bool IsRunning(int32_t mode)
{
    return mode == 1 || mode == 2 || mode == 4;
}

// Can be null, so callers test it before each use and otherwise go on with the model's own state.
KorvoLibShim* Bridge()
{
    return KorvoLibShim::GetInstance();
}

// Null for three cases that callers treat alike: no bridge, no entry for the id, or an entry that
// holds no sensor.
Halyx::ISensor* KnownSensor(const QUuid& euid)
{
    const KLSSensorEntry* entry = Bridge() != nullptr ? Bridge()->FindSensorByEuid(euid) : nullptr;
    return entry != nullptr ? entry->sensor : nullptr;
}

// The sensor's measurement at that place in its full list, or null.
Halyx::IMeasurement* MeasurementAt(const Halyx::ISensor& sensor, int index)
{
    // value() answers an index outside the list with the given default, so a sensor without
    // measurements needs no test of its own.
    return sensor.GetMeasurements(true).value(index, nullptr);
}

// The first sensor an interface lists; the panel's events name it.
Halyx::ISensor* FirstSensorOf(const Halyx::IInterface* interface)
{
    if (interface == nullptr) {
        return nullptr;
    }
    const QVector<Halyx::ISensor*> sensors = interface->GetSensors();
    return sensors.isEmpty() ? nullptr : sensors.first();
}

// The root holds a single monitored id, so setting one replaces the last and null clears it.
// Without a root nothing happens.
void SetMonitoredMeasurement(Halyx::IMeasurement* measurement)
{
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        if (measurement != nullptr) {
            root->SetMonitoredMeasurementId(measurement->GetEUID());
        } else {
            root->ClearMonitoredMeasurementId();
        }
    }
}

void StopExperimentThroughPanel()
{
    if (ViewModelHandler* handler = ViewModelHandler::GetInstance()) {
        handler->StopExperiment();
    }
}

// A double from the file that a device would be given: only finite values are taken.
void ReadFiniteAttribute(const QDomElement& element, const QString& name, double& out)
{
    // Read into a local first, so that a missing, unreadable, infinite or NaN attribute leaves the
    // caller's value as it was.
    double value = 0.0;
    if (ReadDoubleAttribute(element, name, value) && std::isfinite(value)) {
        out = value;
    }
}

} // namespace

SensorToolViewModel::SensorToolViewModel(const QUuid& viewModelId) : ViewModelBase(viewModelId, kType)
{
    mIsPermanent = true;
    JoinRoot();
    // This handler stays attached for the model's whole life, while the capture timer's handler is
    // added and removed with each series of captures.
    mStopTimer.AddHandler(MakeDelegate(this, &SensorToolViewModel::OnStopTimerElapsed));
    mStopTimer.SetInterval(kStopDelayMs);
}

SensorToolViewModel::~SensorToolViewModel()
{
    // The stop timer and the root's events are detached before StopCapture runs, so no late event
    // can start a new capture or stop an experiment through a half-destroyed model.
    mStopTimer.Stop();
    mStopTimer.RemoveHandler(MakeDelegate(this, &SensorToolViewModel::OnStopTimerElapsed));
    LeaveRoot();
    // The monitored id lives in the root and would outlast the panel, so it is cleared if interval
    // recording was on.
    if (mRecordOneInterval) {
        SetMonitoredMeasurement(nullptr);
    }
    // A camera the panel started is not left running without it.
    StopCapture();
    mCaptureTimer.reset();
}

// The type argument is ignored because the constructor passes kType.
ViewModelBase* SensorToolViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new SensorToolViewModel(viewModelId);
}

void SensorToolViewModel::JoinRoot()
{
    // The pointer is kept so that LeaveRoot can tell whether the current root is still the one
    // subscribed to here. Each handler added below needs its counterpart there.
    mRoot = Halyx::GetHalyx();
    if (mRoot == nullptr) {
        return;
    }
    mRoot->SensorConnected.AddHandler(MakeDelegate(this, &SensorToolViewModel::OnSensorConnected));
    mRoot->MeltTempCommand.AddHandler(MakeDelegate(this, &SensorToolViewModel::OnMeltTempCommand));
    mRoot->InterfaceStateChanged.AddHandler(
        MakeDelegate(this, &SensorToolViewModel::OnInterfaceStateChanged));
    mRoot->InterfaceActivity.AddHandler(MakeDelegate(this, &SensorToolViewModel::OnCountComplete));
}

// The stored pointer is only compared until it proves to be the current root, since it may point
// to an object that is gone.
void SensorToolViewModel::LeaveRoot()
{
    // A root that went before the panel took its subscriber lists with it.
    if (mRoot == nullptr || Halyx::GetHalyx() != mRoot) {
        mRoot = nullptr;
        return;
    }
    mRoot->SensorConnected.RemoveHandler(MakeDelegate(this, &SensorToolViewModel::OnSensorConnected));
    mRoot->MeltTempCommand.RemoveHandler(MakeDelegate(this, &SensorToolViewModel::OnMeltTempCommand));
    mRoot->InterfaceStateChanged.RemoveHandler(
        MakeDelegate(this, &SensorToolViewModel::OnInterfaceStateChanged));
    mRoot->InterfaceActivity.RemoveHandler(MakeDelegate(this, &SensorToolViewModel::OnCountComplete));
    mRoot = nullptr;
}

// The early returns leave the response untouched; a number without a case still gets an empty
// object as its result.
void SensorToolViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* functionValue = RequestParams::Optional(params, "Function", &JsonValue::is_number);
    if (functionValue == nullptr) {
        return;
    }
    int32_t function = 0;
    try {
        function = ViewModelIntValue(*functionValue, "Function");
    } catch (const RequestParamError&) {
        // Not a 32-bit number: a "Function" of the wrong kind, ignored like a missing one.
        return;
    }
    // Functions 2, 8 and 9 add nothing to this object, so the page receives it empty.
    JsonValue result = JsonValue::object();
    switch (function) {
    case 0:
        GetMeltTempState(params, result);
        break;
    case 1:
        SetMeltTempProfile(params, result);
        break;
    case 2:
        if (Bridge() != nullptr) {
            Bridge()->ConfirmToolProfileStep(EuidParam(params));
        } else {
            // The parameter is read without a bridge too, so a request is checked the same way in
            // both cases.
            EuidParam(params);
        }
        break;
    case 3:
        SetMeltTempCamera(params, result);
        break;
    case 4:
        GetGMCounterState(params, result);
        break;
    case 5:
        SetGMCounterMode(params, result);
        break;
    case 6:
        SetGMCounterBeeps(params, result);
        break;
    case 7:
        SetGMCounterRecordOneInterval(params, result);
        break;
    case 8:
    case 9: {
        // Both parameters are read before the bridge is tested, for the same reason as in function
        // 2.
        const bool enabled = RequestParams::Bool(params, "enabled");
        const QUuid euid = EuidParam(params);
        if (Bridge() != nullptr) {
            if (function == 8) {
                Bridge()->SetToolCooldownRunning(euid, enabled);
            } else {
                Bridge()->SetToolCalibrationRunning(euid, enabled);
            }
        }
        break;
    }
    default:
        break;
    }
    response.result = std::move(result);
}

// The common answer of GetMeltTempState and SetMeltTempProfile. Cooldown and connection belong to
// the sensor asked for, while the profile and the video id are the model's own whatever id is
// passed. Without a bridge both flags are false.
JsonValue SensorToolViewModel::MeltTempState(const QUuid& sensorEuid) const
{
    const Halyx::ISensor* sensor = KnownSensor(sensorEuid);
    return JsonValue::object({
        {"isCooldownActive", Bridge() != nullptr && Bridge()->IsCooldownActive(sensorEuid)},
        {"isSensorConnected", sensor != nullptr && sensor->IsConnected()},
        {"sensorEUID", IdText(sensorEuid)},
        {"videoMeasEUID", IdText(mVideoMeasurementEUID)},
        {"profile", mMeltTempProfile.toStdString()},
    });
}

// Without a bridge the profile just stays in the member; OnSensorConnected sends it when the
// melt-temperature sensor connects.
void SensorToolViewModel::SendProfile(const QUuid& sensorEuid) const
{
    if (Bridge() != nullptr) {
        Bridge()->SetToolProfile(sensorEuid, mMeltTempProfile);
    }
}

// Steps are separated by semicolons and only the first character of each is tested: "1,20;3,5" has
// a capture step, "1,30" has none, and a space before the 3 hides it. Must run after each change
// of mMeltTempProfile, because OnExperimentControlChanged relies on the flag to start the camera.
void SensorToolViewModel::UpdateCaptureStep()
{
    mProfileHasCaptureStep = false;
    for (const QString& step : mMeltTempProfile.split(QLatin1Char(';'))) {
        if (step.startsWith(QLatin1Char('3'))) {
            mProfileHasCaptureStep = true;
        }
    }
}

void SensorToolViewModel::GetMeltTempState(const JsonValue& params, JsonValue& result)
{
    const QUuid euid = EuidParam(params);
    result = MeltTempState(euid);
    // Added here and not in MeltTempState, so the answer to SetMeltTempProfile carries no step
    // index.
    result["currentProfileStepIndex"] = mCurrentProfileStepIndex;
    // Only this request and a loaded file set the id that OnSensorConnected, SetMeltTempCamera and
    // SaveToXml work with; setting a profile or a camera does not change it.
    mMeltTempSensorEUID = euid;
    // The first state request passes the profile to the device once; later ones only report it.
    if (mProfileNotYetSent) {
        SendProfile(euid);
        mProfileNotYetSent = false;
    }
}

void SensorToolViewModel::SetMeltTempProfile(const JsonValue& params, JsonValue& result)
{
    const QString profile = QString::fromStdString(RequestParams::Text(params, "profile"));
    const QUuid euid = EuidParam(params);
    // Stored before the two calls below, since both read the member and not the request.
    mMeltTempProfile = profile;
    SendProfile(euid);
    result = MeltTempState(euid);
    UpdateCaptureStep();
}

void SensorToolViewModel::SetMeltTempCamera(const JsonValue& params, JsonValue& result)
{
    const int32_t cameraIndex = ViewModelInt(params, "cameraIndex");
    QUuid euid = EuidParam(params);
    RequestParams::Text(params, "videoMeasEUID");
    // Without a resolved sensor the result stays empty and the chosen camera is not stored.
    if (Bridge() == nullptr || !Bridge()->ResolveMeltTempSensor(euid)) {
        return;
    }
    QString cameraName;
    if (!CameraManager::GetInstance()->getCameraName(cameraIndex, cameraName) || cameraName.isEmpty()) {
        cameraName = QStringLiteral("Camera");
    }
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository != nullptr) {
        // The first choice creates the video source and reports its id to the page. Later choices
        // only rename that source, so all captures stay in one place and the answer carries no id.
        if (mVideoMeasurementEUID.isNull()) {
            if (ZData::IVideoDataSource* made = repository->CreateVideoSnapshotDataSource(cameraName, 0)) {
                mVideoMeasurementEUID = made->GetEUID();
                result["videoMeasEUID"] = IdText(mVideoMeasurementEUID);
            }
        } else if (ZData::IVideoDataSource* source = repository->GetVideoDataSource(mVideoMeasurementEUID)) {
            if (source->GetLongName() != cameraName) {
                source->SetLongName(cameraName);
            }
        }
    }
    // Takes effect at the next StartCamera; a camera that is already started keeps running until
    // StopCapture.
    mCameraIndex = cameraIndex;
    const KLSMeasurement* entry = Bridge()->FindMeasurementBySensorEuid(mMeltTempSensorEUID, 1);
    ViewModelHandler* handler = ViewModelHandler::GetInstance();
    if (entry != nullptr && entry->measurement != nullptr && handler != nullptr) {
        handler->AddIdLink(0, entry->measurement->GetEUID(), mVideoMeasurementEUID);
    }
}

void SensorToolViewModel::GetGMCounterState(const JsonValue& params, JsonValue& result)
{
    QUuid euid = EuidParam(params);
    const bool enableBeeps = RequestParams::Bool(params, "enableBeeps");
    // A null id as the only field tells the page that no counter was found; the stored settings
    // stay as they are.
    if (Bridge() == nullptr || !Bridge()->ResolveToolSensorByModel(euid)) {
        result = JsonValue::object({{"sensorEUID", IdText(QUuid())}});
        return;
    }
    // The page's beep setting counts only when the sensor changes. For the same sensor the model's
    // state wins: with beeps on here, a request with enableBeeps false is still answered with
    // true.
    if (euid != mGMCounterSensorEUID) {
        mGMCounterSensorEUID = euid;
        mBeepsEnabled = enableBeeps;
        ApplyGMCounterSettings();
    }
    result = JsonValue::object({
        {"sensorEUID", IdText(euid)},
        {"mode", mGMCounterMode},
        {"DCValue", MakeJsonSafeDouble(mDCValue)},
        {"initValue", MakeJsonSafeDouble(mInitValue)},
        {"finalValue", MakeJsonSafeDouble(mFinalValue)},
        {"stopRamp", mStopForRamp},
        {"enableBeeps", mBeepsEnabled},
        {"recordOneInterval", mRecordOneInterval},
    });
}

// Sends the beep setting and then sets or clears the monitored measurement. True only if the
// sensor, its interface and its first measurement exist and the command was accepted.
bool SensorToolViewModel::ApplyGMCounterSettings()
{
    Halyx::ISensor* sensor = KnownSensor(mGMCounterSensorEUID);
    if (sensor == nullptr) {
        return false;
    }
    Halyx::IInterface* interface = sensor->GetInterface();
    Halyx::IMeasurement* measurement = MeasurementAt(*sensor, 0);
    if (interface == nullptr || measurement == nullptr) {
        return false;
    }
    // A refused command is the one case that sets the pending flag, which makes OnSensorConnected
    // try again. The monitored measurement is left alone until the command gets through.
    if (!interface->SendCounterCommand(mBeepsEnabled ? 1 : 0)) {
        mGMCounterSettingsPending = true;
        return false;
    }
    mGMCounterSettingsPending = false;
    SetMonitoredMeasurement(mRecordOneInterval ? measurement : nullptr);
    return true;
}

void SensorToolViewModel::SetGMCounterMode(const JsonValue& params, JsonValue& result)
{
    const QUuid euid = EuidParam(params);
    const int32_t mode = ViewModelInt(params, "mode");
    const double first = RequestParams::Number(params, "param1");
    const double second = RequestParams::Number(params, "param2");
    const bool stopRamp = RequestParams::Bool(params, "stopRamp");
    if (Bridge() != nullptr) {
        // The device gets both levels whatever the mode; which of them the model keeps is decided
        // below.
        Bridge()->SetToolOutputLevels(euid, mode, first, second);
    }
    mGMCounterMode = mode;
    // Mode 1 keeps only the first level and modes above 1 keep both. Mode 0 keeps none, so after 1
    // with 2.5 and then 0, mDCValue is still 2.5 and is what the page is told and the file stores.
    if (mode == 1) {
        mDCValue = first;
    } else if (mode > 1) {
        mInitValue = first;
        mFinalValue = second;
        mStopForRamp = stopRamp;
        // Interval recording applies to modes below 2 only, so a ramp mode ends it and releases
        // the monitored measurement.
        if (mRecordOneInterval) {
            mRecordOneInterval = false;
            SetMonitoredMeasurement(nullptr);
        }
    }
    result["sensorEUID"] = IdText(euid);
}

void SensorToolViewModel::SetGMCounterBeeps(const JsonValue& params, JsonValue& result)
{
    const QUuid euid = EuidParam(params);
    // Stored even if the sensor is unknown, so that a later ApplyGMCounterSettings sends the new
    // value.
    mBeepsEnabled = RequestParams::Bool(params, "enableBeeps");
    if (const Halyx::ISensor* sensor = KnownSensor(euid)) {
        if (Halyx::IInterface* interface = sensor->GetInterface()) {
            interface->SendCounterCommand(mBeepsEnabled ? 1 : 0);
        }
    }
    result["sensorEUID"] = IdText(euid);
}

void SensorToolViewModel::SetGMCounterRecordOneInterval(const JsonValue& params, JsonValue& result)
{
    const QUuid euid = EuidParam(params);
    const bool record = RequestParams::BoolOr(params, "recordOneInterval", false);
    // A repeated value changes nothing. The flag is kept even if no sensor is found, and
    // ApplyGMCounterSettings then picks the measurement from it later.
    if (record != mRecordOneInterval) {
        mRecordOneInterval = record;
        if (!record) {
            SetMonitoredMeasurement(nullptr);
        } else if (const Halyx::ISensor* sensor = KnownSensor(euid)) {
            if (Halyx::IMeasurement* measurement = MeasurementAt(*sensor, 0)) {
                SetMonitoredMeasurement(measurement);
            }
        }
    }
    result["sensorEUID"] = IdText(euid);
}

// The extra text is appended as it is, so it must begin with its own comma: ", state: 1" gives
// SensorUUID:"{id}", state: 1.
void SensorToolViewModel::RaiseSensorEvent(const QString& eventName, const QUuid& sensorEuid,
                                           const QString& more)
{
    RaiseViewModelEvent(eventName,
                        QStringLiteral("SensorUUID:\"%1\"").arg(JsEscape(sensorEuid.toString())) + more);
}

void SensorToolViewModel::OnSensorConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    const QUuid euid = args.mSensor->GetEUID();
    // The counter's settings are repeated only after a refused command, whereas the
    // melt-temperature profile below goes out at each connection of its sensor.
    if (euid == mGMCounterSensorEUID && mGMCounterSettingsPending) {
        ApplyGMCounterSettings();
    }
    if (euid == mMeltTempSensorEUID) {
        SendProfile(euid);
    }
}

// Each command first reports its step and then does its own work. Events need a sensor to name, so
// they are left out when the interface lists none; captures and the experiment stop need no id and
// run regardless.
void SensorToolViewModel::OnMeltTempCommand(Halyx::IHalyx&, Halyx::MeltTempCommandEventArgs& args)
{
    const Halyx::ISensor* sensor = FirstSensorOf(args.mInterface);
    const QUuid euid = sensor != nullptr ? sensor->GetEUID() : QUuid();
    if (sensor != nullptr) {
        RaiseSensorEvent(QStringLiteral("MeltTempProfileStepCompleted"), euid,
                         QStringLiteral(", CurrentProfileStep: ") + JsNumber(args.mStep));
        // Kept so that a page that asks through GetMeltTempState after the event still learns the
        // step.
        mCurrentProfileStepIndex = args.mStep;
    }
    switch (args.mCommand) {
    case 2:
        if (sensor != nullptr) {
            RaiseSensorEvent(QStringLiteral("MeltTempProfilePrompt"), euid);
        }
        break;
    case 3:
        // The command's value is the capture period in seconds.
        StartCapture(args.mValue);
        break;
    case 4:
        StopCapture();
        break;
    case 8:
        if (sensor != nullptr) {
            RaiseSensorEvent(QStringLiteral("MeltTempCalibrateComplete"), euid);
        }
        break;
    case 9:
        if (sensor != nullptr) {
            RaiseSensorEvent(QStringLiteral("MeltTempCooldownComplete"), euid);
        }
        break;
    case 10:
        StopExperimentThroughPanel();
        break;
    default:
        break;
    }
}

void SensorToolViewModel::OnInterfaceStateChanged(Halyx::IHalyx&, Halyx::InterfaceStateChangedEventArgs& args)
{
    // The state reported by the hardware replaces the model's own, even when there is no sensor to
    // name in an event, so later answers and saved files follow it.
    mBeepsEnabled = args.mState;
    if (const Halyx::ISensor* sensor = FirstSensorOf(args.mInterface)) {
        RaiseSensorEvent(QStringLiteral("GMCounterBeepStateChange"), sensor->GetEUID(),
                         QStringLiteral(", state: ") + JsNumber(args.mState ? 1 : 0));
    }
}

void SensorToolViewModel::OnCountComplete(Halyx::IHalyx&, Halyx::InterfaceEventArgs&)
{
    // Each flag counts only in its own modes: in mode 3 with mStopForRamp off the experiment goes
    // on, whatever mRecordOneInterval says, and in mode 1 only mRecordOneInterval matters.
    if ((mGMCounterMode >= 2 && mStopForRamp) || (mGMCounterMode < 2 && mRecordOneInterval)) {
        // The stop runs outside the hardware event's call chain.
        mStopTimer.Start();
    }
}

void SensorToolViewModel::OnStopTimerElapsed(ZTimer&, ZTimerElapsedEventArgs&)
{
    // Stopped first, so that one completed count leads to one stop request and not to a series.
    mStopTimer.Stop();
    StopExperimentThroughPanel();
}

// Can be called again while the camera runs: the experiment's start may have started it already,
// and StartCapture then just goes on with it. The flag is set only after startCamera() answers 0,
// so a failed start can be tried again.
bool SensorToolViewModel::StartCamera()
{
    if (mCameraStarted) {
        return true;
    }
    CameraManager* camera = CameraManager::GetInstance();
    camera->initialize(mCameraIndex);
    if (camera->startCamera() != 0) {
        qWarning() << "SensorToolViewModel: camera" << mCameraIndex << "did not start";
        return false;
    }
    mCameraStarted = true;
    return true;
}

void SensorToolViewModel::StartCapture(int32_t periodSeconds)
{
    // A period the device gives as 0 or less would capture without pause.
    if (periodSeconds <= 0) {
        qWarning() << "SensorToolViewModel: ignored a capture period of" << periodSeconds << "s";
        return;
    }
    // Multiplied in 64 bits and then capped, since 2147484 s would be 2147484000 ms, above the int
    // maximum of 2147483647. A period of 3 s gives 3000.
    const int intervalMs = static_cast<int>(
        std::min<qint64>(static_cast<qint64>(periodSeconds) * 1000, std::numeric_limits<int>::max()));
    // A running series only gets a new period. Adding the handler again here could capture more
    // than one image per tick.
    if (mCaptureTimer != nullptr && mCaptureTimer->IsActive()) {
        mCaptureTimer->Stop();
        mCaptureTimer->SetInterval(intervalMs);
        CaptureImage();
        mCaptureTimer->Start();
        return;
    }
    // A negative index means that no camera was chosen, and nothing is started then.
    if (mCameraIndex < 0 || !StartCamera()) {
        return;
    }
    if (mCaptureTimer == nullptr) {
        mCaptureTimer = std::make_unique<ZTimer>(0);
    }
    // The timer object is reused between series, but StopCapture took its handler off, so it has
    // to be attached again.
    mCaptureTimer->AddHandler(MakeDelegate(this, &SensorToolViewModel::OnCaptureTimerElapsed));
    mCaptureTimer->SetInterval(intervalMs);
    // The first image is taken at once; the timer supplies the following ones, a full period
    // apart.
    CaptureImage();
    mCaptureTimer->Start();
}

// May be called when nothing runs, as the destructor and each experiment stop do.
void SensorToolViewModel::StopCapture()
{
    if (mCaptureTimer != nullptr && mCaptureTimer->IsActive()) {
        mCaptureTimer->Stop();
        mCaptureTimer->RemoveHandler(MakeDelegate(this, &SensorToolViewModel::OnCaptureTimerElapsed));
    }
    // Tested apart from the timer, because a camera started with the experiment runs without one
    // until the first capture command.
    if (mCameraStarted) {
        CameraManager::GetInstance()->stopCamera();
        mCameraStarted = false;
    }
}

void SensorToolViewModel::OnCaptureTimerElapsed(ZTimer&, ZTimerElapsedEventArgs&)
{
    CaptureImage();
}

// Saves the image first and registers it afterwards. Each missing piece on the way ends the
// capture quietly or with a warning, and the timer goes on to the next one.
void SensorToolViewModel::CaptureImage()
{
    // A new id in each name keeps images from overwriting one another. The snapshot set receives
    // this bare name, without the folder.
    const QString fileName = QStringLiteral("Capture Image") +
                             ZExperimentUIDManager::GetInstance()->CreateUID().toString() +
                             QStringLiteral(".png");
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    // Taken before the image is saved, so the time spent writing the file does not shift it.
    // Without an experiment control it is NaN.
    const double time = control != nullptr ? control->GetExperimentTime().GetValue().GetRealOrNaN()
                                           : std::numeric_limits<double>::quiet_NaN();
    // The images folder the snapshot sets read their files from.
    if (GetExperimentStagingPath() == QDir()) {
        qWarning() << "SensorToolViewModel: no experiment folder for a captured image";
        return;
    }
    const QString folder = GetExperimentStagingSubfolder(kStagingImages).absolutePath();
    // A failed save returns before any set is looked up or created, so no entry refers to a file
    // that was not written.
    if (!CameraManager::GetInstance()->saveNewSnapshotImage(
            (folder + QLatin1Char('/') + fileName).toStdString())) {
        return;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IVideoDataSource* video =
        repository != nullptr ? repository->GetVideoDataSource(mVideoMeasurementEUID) : nullptr;
    ZData::IVideoSnapshotDataSource* snapshots =
        video != nullptr ? video->GetVideoSnapshotDataSource() : nullptr;
    if (snapshots == nullptr || control == nullptr) {
        return;
    }
    const ZNumberedObjectID runId = control->GetCurrentRunId();
    const int32_t run = runId.GetNumber();
    // A set belongs to the run only if both its group and its number match. The search is a lambda
    // because it runs again after a set has been created.
    const auto findRunSet = [&]() -> ZData::IDataInfo* {
        QList<ZData::IDataInfo*> sets;
        snapshots->GetAllFileSets(sets);
        for (ZData::IDataInfo* set : sets) {
            if (set != nullptr && set->GetDataGroup() == kRunGroup && set->GetDataGroupNumber() == run) {
                return set;
            }
        }
        return nullptr;
    };
    ZData::IDataInfo* runSet = findRunSet();
    // The first image of a run creates the run's set and later ones find it: in run 4 the second
    // capture matches group number 4 and adds to the same set.
    if (runSet == nullptr) {
        const QUuid runUuid = control->GetRunRowUuid(runId);
        // A set under the null id could never be told apart from the next one.
        if (runUuid.isNull()) {
            return;
        }
        snapshots->CreateSnapshotSet(runUuid, run);
        // Searched again to get the new set's data set id, which the lookup below needs; still
        // null if no set came into being.
        runSet = findRunSet();
    }
    if (runSet == nullptr) {
        return;
    }
    if (ZVideoSnapshotSet* set = snapshots->GetSnapshotSet(runSet->GetDataSetID())) {
        set->AddSnapshot(time, fileName);
    }
}

void SensorToolViewModel::OnExperimentControlChanged(
    ExperimentControls::IExperimentControl& control,
    const ExperimentControls::ZExperimentControlEventArgs& args)
{
    // Only the change between running and not running matters, so going from mode 1 to mode 2
    // neither stops a capture nor resets the step index.
    const bool wasRunning = IsRunning(args.mPreviousMode);
    const bool running = IsRunning(args.mNewMode);
    if (wasRunning && !running) {
        mCurrentProfileStepIndex = -1;
        // Ends the capture series and also turns off a camera that was started but never used.
        StopCapture();
    } else if (!wasRunning && running && mProfileHasCaptureStep) {
        mCurrentProfileStepIndex = -1;
        // Started together with the experiment, so the camera is already running when the
        // profile's capture command arrives.
        if (!StartCamera()) {
            return;
        }
    }
    ViewModelBase::OnExperimentControlChanged(control, args);
}

void SensorToolViewModel::SaveToXml(QDomElement& element)
{
    QDomDocument document = element.ownerDocument();
    // Each element is written only if its sensor was ever set; LoadFromXml leaves the matching
    // members alone when the element is absent.
    if (!mMeltTempSensorEUID.isNull()) {
        QDomElement melt = document.createElement(QStringLiteral("MeltTempState"));
        melt.setAttribute(QStringLiteral("SensorEUID"), mMeltTempSensorEUID.toString());
        melt.setAttribute(QStringLiteral("VideoMeasEUID"), mVideoMeasurementEUID.toString());
        melt.setAttribute(QStringLiteral("Profile"), mMeltTempProfile);
        melt.setAttribute(QStringLiteral("CameraIndex"), QString::number(mCameraIndex));
        element.appendChild(melt);
    }
    if (!mGMCounterSensorEUID.isNull()) {
        QDomElement counter = document.createElement(QStringLiteral("GMCounterState"));
        counter.setAttribute(QStringLiteral("SensorEUID"), mGMCounterSensorEUID.toString());
        WriteIntAttribute(counter, QStringLiteral("Mode"), mGMCounterMode);
        WriteDoubleAttribute(counter, QStringLiteral("DCValue"), mDCValue);
        WriteDoubleAttribute(counter, QStringLiteral("InitValue"), mInitValue);
        WriteDoubleAttribute(counter, QStringLiteral("FinalValue"), mFinalValue);
        WriteBoolAttribute(counter, QStringLiteral("StopForRamp"), mStopForRamp);
        WriteBoolAttribute(counter, QStringLiteral("Record1Interval"), mRecordOneInterval);
        WriteBoolAttribute(counter, QStringLiteral("BeepsEnabled"), mBeepsEnabled);
        element.appendChild(counter);
    }
}

void SensorToolViewModel::LoadFromXml(const QDomElement& element)
{
    const QDomElement melt = element.firstChildElement(QStringLiteral("MeltTempState"));
    if (!melt.isNull()) {
        mMeltTempSensorEUID = QUuid::fromString(melt.attribute(QStringLiteral("SensorEUID")));
        mVideoMeasurementEUID = QUuid::fromString(melt.attribute(QStringLiteral("VideoMeasEUID")));
        mMeltTempProfile = melt.attribute(QStringLiteral("Profile"));
        // A file without this attribute keeps the current camera choice.
        if (melt.hasAttribute(QStringLiteral("CameraIndex"))) {
            mCameraIndex = melt.attribute(QStringLiteral("CameraIndex")).toInt();
        }
        // Does not clear mProfileNotYetSent, so while that is set the first GetMeltTempState sends
        // the profile once more.
        SendProfile(mMeltTempSensorEUID);
        UpdateCaptureStep();
    }
    const QDomElement counter = element.firstChildElement(QStringLiteral("GMCounterState"));
    if (counter.isNull()) {
        return;
    }
    mGMCounterSensorEUID = QUuid::fromString(counter.attribute(QStringLiteral("SensorEUID")));
    ReadIntAttribute(counter, QStringLiteral("Mode"), mGMCounterMode);
    ReadFiniteAttribute(counter, QStringLiteral("DCValue"), mDCValue);
    ReadFiniteAttribute(counter, QStringLiteral("InitValue"), mInitValue);
    ReadFiniteAttribute(counter, QStringLiteral("FinalValue"), mFinalValue);
    ReadBoolAttribute(counter, QStringLiteral("StopForRamp"), mStopForRamp);
    if (Bridge() != nullptr) {
        // Repeats the saved output at the device. Mode 0 sends zero levels, mode 1 sends the DC
        // value twice (2.5 goes out as 2.5 and 2.5), mode 2 pairs the saved start with the fixed
        // end, and mode 3 sends both saved values. Any other mode sends nothing.
        switch (mGMCounterMode) {
        case 0:
            Bridge()->SetToolOutputLevels(mGMCounterSensorEUID, 0, 0.0, 0.0);
            break;
        case 1:
            Bridge()->SetToolOutputLevels(mGMCounterSensorEUID, 1, mDCValue, mDCValue);
            break;
        case 2:
            Bridge()->SetToolOutputLevels(mGMCounterSensorEUID, 2, mInitValue, kRampEndForMode2);
            break;
        case 3:
            Bridge()->SetToolOutputLevels(mGMCounterSensorEUID, 3, mInitValue, mFinalValue);
            break;
        default:
            break;
        }
    }
    // Read before the beep setting, because ApplyGMCounterSettings uses this flag to choose
    // between setting and clearing the monitored measurement.
    ReadBoolAttribute(counter, QStringLiteral("Record1Interval"), mRecordOneInterval);
    // The settings go to the device only if the file holds a readable beep setting.
    if (ReadBoolAttribute(counter, QStringLiteral("BeepsEnabled"), mBeepsEnabled)) {
        ApplyGMCounterSettings();
    }
}
