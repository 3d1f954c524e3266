/*
 * Turns hardware and camera events into page events of the experiment-control panel.
 * LinkHardwareEvents holds one list of handlers that serves both subscribing and unsubscribing. A
 * handler reads the event's arguments, in a few cases adjusts sensors or sampling settings first,
 * and then sends an object-literal body through RaiseViewModelEvent. The measurement and accessory
 * handlers, and the sensor handlers except the one for names, stay silent until mSensorsAnnounced
 * is set. The connect, disconnect and remove handlers share a list of prompted names kept by the
 * hardware root.
 */
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "bridge/KorvoLibShim.h"
#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "core/strings/LabelFormats.h"
#include "core/strings/ZLocalizedStrings.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/camera/CameraManager.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "viewmodels/experimentcontrol/CounterBeepsPreference.h"
#include "viewmodels/experimentcontrol/ExperimentControlEventLinks.h"
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"

namespace {

using Self = ExperimentControlViewModel;

constexpr int32_t kHardwareErrorCode = 13;
constexpr int32_t kSoundInputSensorId = 2014;
constexpr int32_t kPairableSensorId = 2042;
constexpr int32_t kRecordGateSensorId = 23008;
constexpr int32_t kListOnlySensorGroup = 30;
constexpr int32_t kCounterInterfaceType = 1064;
constexpr int32_t kDirectUsbConnection = 1;

// An id's text holds only hex digits, dashes and braces, so it can stand between quotes without
// escaping. Names and other free text go through PanelTextQuoted instead.
QString SingleQuotedId(const QUuid& id)
{
    return QLatin1Char('\'') + id.toString() + QLatin1Char('\'');
}

// Without an experiment control the answer is false, so the page never offers a start that nothing
// could carry out.
bool CanStartRecording()
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    return control != nullptr && control->CanStartRecording();
}

// Without the datasheet database no sensor counts as list-only, and each one takes the ordinary
// path.
bool IsListOnlySensor(const Halyx::ISensor& sensor)
{
    const ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    return datasheets != nullptr && datasheets->IsSensorInGroup(sensor.GetSensorID(), kListOnlySensorGroup);
}

// The prompted-name list holds interfaces whose pairable sensor the page was already offered.
QString PromptKey(const Halyx::ISensor& sensor)
{
    // A null string means that this sensor has no pairing to offer, and callers test for that. A
    // key that is not null also proves that the sensor has an interface.
    const Halyx::IInterface* interface = sensor.GetInterface();
    return sensor.GetSensorID() == kPairableSensorId && interface != nullptr ? interface->GetName()
                                                                             : QString();
}

QString AccessoryTypeName(int32_t type, bool disconnected)
{
    int32_t number = 0;
    switch (type) {
    case 1:
        number = 33017;
        break;
    case 2:
        number = 113530;
        break;
    case 3:
        number = 113511;
        break;
    case 4:
        number = 42102;
        break;
    case 5:
        // Type 5 borrows the text of type 2 on a disconnect only. On a connect the number stays 0
        // and the name stays empty.
        number = disconnected ? 113530 : 0;
        break;
    default:
        break;
    }
    // Number 0 stands for no text, so the string table is not asked at all. A missing table gives
    // the same empty name.
    ZLocalizedStrings* strings = number != 0 ? ZLocalizedStrings::GetInstance() : nullptr;
    return strings != nullptr ? strings->GetQString(number) : QString();
}

} // namespace

// The hardware root and the camera manager are joined independently, and either may be absent. The
// handlers are bound to this panel, so UnsubscribeHardwareEvents has to run before the panel is
// deleted.
void ExperimentControlViewModel::SubscribeHardwareEvents()
{
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        LinkHardwareEvents(*root, true);
    }
    if (CameraManager* cameras = CameraManager::GetInstance()) {
        cameras->StartWatchingCameraList();
        cameras->mCameraListChanged.AddHandler(MakeDelegate(this, &Self::OnCamerasChanged));
    }
}

void ExperimentControlViewModel::UnsubscribeHardwareEvents()
{
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        LinkHardwareEvents(*root, false);
    }
    if (CameraManager* cameras = CameraManager::GetInstance()) {
        cameras->StopWatchingCameraList();
        // Removal is given a newly made delegate rather than a kept one, so it must name the same
        // object and method as the one that was added.
        cameras->mCameraListChanged.RemoveHandler(MakeDelegate(this, &Self::OnCamerasChanged));
    }
}

// An event added to this list is both joined and left; one linked anywhere else would need its own
// removal.
void ExperimentControlViewModel::LinkHardwareEvents(Halyx::IHalyx& root, bool subscribe)
{
    LinkEngineEvent(subscribe, root.HardwareError, MakeDelegate(this, &Self::OnHardwareError));
    LinkEngineEvent(subscribe, root.InterfaceAdded, MakeDelegate(this, &Self::OnInterfaceConnectionChanged));
    LinkEngineEvent(subscribe, root.InterfaceRemoved, MakeDelegate(this, &Self::OnInterfaceRemoved));
    LinkEngineEvent(subscribe, root.InterfaceConnected, MakeDelegate(this, &Self::OnInterfaceConnected));
    LinkEngineEvent(subscribe, root.InterfaceDisconnected,
                    MakeDelegate(this, &Self::OnInterfaceDisconnected));
    LinkEngineEvent(subscribe, root.SensorConnected, MakeDelegate(this, &Self::OnSensorConnected));
    LinkEngineEvent(subscribe, root.SensorDisconnected, MakeDelegate(this, &Self::OnSensorDisconnected));
    LinkEngineEvent(subscribe, root.SensorTurnedOn, MakeDelegate(this, &Self::OnSensorSwitchedOn));
    LinkEngineEvent(subscribe, root.SensorTurnedOff, MakeDelegate(this, &Self::OnSensorSwitchedOff));
    LinkEngineEvent(subscribe, root.SensorAdded, MakeDelegate(this, &Self::OnSensorAdded));
    LinkEngineEvent(subscribe, root.SensorRemoved, MakeDelegate(this, &Self::OnSensorRemoved));
    LinkEngineEvent(subscribe, root.SensorChanged, MakeDelegate(this, &Self::OnSensorIdNameChanged));
    LinkEngineEvent(subscribe, root.MeasurementAdded, MakeDelegate(this, &Self::OnMeasurementAdded));
    LinkEngineEvent(subscribe, root.MeasurementRemoved, MakeDelegate(this, &Self::OnMeasurementRemoved));
    // Plugging and unplugging share a handler because the page gets the same event without
    // parameters for both.
    LinkEngineEvent(subscribe, root.ChannelPlugged, MakeDelegate(this, &Self::OnChannelPlugChanged));
    LinkEngineEvent(subscribe, root.ChannelUnplugged, MakeDelegate(this, &Self::OnChannelPlugChanged));
    LinkEngineEvent(subscribe, root.AccessoryConnected, MakeDelegate(this, &Self::OnAccessoryConnected));
    LinkEngineEvent(subscribe, root.AccessoryDisconnected,
                    MakeDelegate(this, &Self::OnAccessoryDisconnected));
    LinkEngineEvent(subscribe, root.MeltTempCommand, MakeDelegate(this, &Self::OnMeltTempCommand));
}

void ExperimentControlViewModel::OnHardwareError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args)
{
    // Only codes 7 to 10 reach the page. Code 8 is sent as ErrorCode 13 with HWErrorCode 8, while
    // 6 and 11 are dropped.
    if (args.mErrorCode < 7 || args.mErrorCode > 10) {
        return;
    }
    RaiseViewModelEvent(
        QStringLiteral("HardwareError"),
        QStringLiteral("ErrorCode: %1, HWErrorCode: %2").arg(kHardwareErrorCode).arg(args.mErrorCode));
}

// The body grows field by field, and without an interface it ends after the first words, so even
// the reason is absent. First words false, type 1064, withEuid and reason 1 give: connected:
// false, interfaceID: 1064, interfaceEUID: '{...}', reason: 1. The first words are inserted as
// they are and must already be a valid literal. The callers use reason 0 for added, 1 for removed,
// 2 for connected and 3 for disconnected.
void ExperimentControlViewModel::RaiseInterfaceChanged(const QString& firstWords,
                                                       Halyx::IInterface* interface, bool withEuid,
                                                       bool withUsb, int32_t reason)
{
    QString text = QStringLiteral("connected: ") + firstWords;
    if (interface != nullptr) {
        text += QStringLiteral(", interfaceID: %1").arg(interface->GetType());
        if (withEuid) {
            text += QStringLiteral(", interfaceEUID: ") + SingleQuotedId(interface->GetEUID());
        }
        if (withUsb) {
            const UsbDriver* usb = interface->GetUsbDriver();
            // An interface without a USB driver is reported as not connected by USB, as is one
            // whose driver has another connection type.
            text += QStringLiteral(", IsUsbConnected: ") +
                    PanelTextDigit(usb != nullptr && usb->GetConnectionType() == kDirectUsbConnection);
        }
        text += QStringLiteral(", reason: %1").arg(reason);
    }
    RaiseViewModelEvent(QStringLiteral("InterfaceChanged"), text);
}

void ExperimentControlViewModel::OnInterfaceConnectionChanged(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    // This handler serves InterfaceAdded, and an added interface need not be connected yet, so its
    // state is asked instead of assumed.
    const bool connected = args.mInterface != nullptr && args.mInterface->IsConnected();
    RaiseInterfaceChanged(PanelTextBool(connected), args.mInterface, false, true, 0);
}

void ExperimentControlViewModel::OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
{
    RaiseInterfaceChanged(PanelTextBool(false), args.mInterface, true, false, 1);
}

void ExperimentControlViewModel::OnInterfaceConnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    // A counter beeps as the preference says from the moment it connects.
    if (args.mInterface != nullptr && args.mInterface->GetType() == kCounterInterfaceType) {
        args.mInterface->SendCounterCommand(CounterBeepsEnabled() ? 1 : 0);
    }
    RaiseInterfaceChanged(PanelTextBool(true), args.mInterface, true, true, 2);
}

void ExperimentControlViewModel::OnInterfaceDisconnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    RaiseInterfaceChanged(PanelTextBool(false), args.mInterface, true, false, 3);
}

// A new sensor takes one of three ways: a list-only sensor just refreshes the sensor list, one
// that is not plainly sampled just updates whether recording can start, and any other goes through
// the scope and settings steps below. Those steps come before the SensorAdded body is built, so
// the sampling options in it already show their effect.
void ExperimentControlViewModel::OnSensorAdded(Halyx::IHalyx& root, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (!mSensorsAnnounced || sensor == nullptr) {
        return;
    }
    const QUuid euid = sensor->GetEUID();
    const int32_t sensorId = sensor->GetSensorID();
    if (IsListOnlySensor(*sensor)) {
        RaiseViewModelEvent(
            QStringLiteral("SensorListChanged"),
            QStringLiteral("SensorEUID: %1,Added: true").arg(PanelTextQuoted(euid.toString())));
        return;
    }
    // The sensor with id 23008 takes this way even when it reports itself as plainly sampled. A
    // photogate timer also makes the page refresh its sampling options.
    if (!sensor->IsPlainSampledSensor() || sensorId == kRecordGateSensorId) {
        RaiseViewModelEvent(QStringLiteral("CanRecordChanged"),
                            QStringLiteral("CanStartRecording: ") + PanelTextDigit(CanStartRecording()));
        if (sensor->IsPhotogateTimer()) {
            RaiseSamplingOptionsUpdated();
        }
        return;
    }

    if (mScopeCount > 0) {
        // On-board sensors other than the sound input cannot keep up with a scope.
        if (sensor->IsInGroup22() && sensorId != kSoundInputSensorId) {
            sensor->SetEnabled(false);
        } else {
            AdjustSampleRateForScope(euid);
        }
    }
    const bool canStart = CanStartRecording();
    const bool isWireless = IsWirelessSensorId(sensorId);
    // The new sensor counts here too when it is visible and turned on. List-only sensors are
    // passed over, so they neither raise the count nor become twins. The counter flag stays set
    // once one turned-on sensor sits on a counter interface.
    int32_t turnedOn = 0;
    bool counterOn = false;
    QVector<Halyx::ISensor*> twins;
    for (Halyx::ISensor* other : root.GetVisibleSensorsWithData()) {
        if (other == nullptr || IsListOnlySensor(*other)) {
            continue;
        }
        if (other->IsTurnedOn()) {
            ++turnedOn;
            const Halyx::IInterface* interface = other->GetInterface();
            counterOn = counterOn || (interface != nullptr && IsGMCounterInterfaceType(interface->GetType()));
        }
        if (other != sensor && other->GetSensorID() == sensorId) {
            twins.append(other);
        }
    }
    // With one sensor on, the added sensor becomes the target. A second one without a counter
    // switches to the common rate where that is possible. With a counter among two or more, only a
    // missing target is filled in, and only under the common rate. A third ordinary sensor gives
    // turnedOn 3 and counterOn false, matches no branch and leaves the settings alone.
    if (ZExperimentSettings* settings = ActiveSettings()) {
        if (turnedOn == 1) {
            settings->SetTargetSensor(euid);
        } else if (turnedOn == 2 && !counterOn) {
            if (settings->CanUseCommonRate()) {
                settings->SetUseCommonRate(true);
            }
        } else if (turnedOn >= 2 && counterOn) {
            if (settings->GetUseCommonRate() && settings->GetTargetSensor().isNull()) {
                settings->SetTargetSensor(euid);
            }
        }
    }
    // All texts go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a percent sign and digit inside an inserted text would be taken for a marker. The
    // bodies below that carry sensor names depend on this too.
    RaiseViewModelEvent(
        QStringLiteral("SensorAdded"),
        QStringLiteral("  SamplingOptions: %1, SensorSamplingOptions: %2, CanStartRecording: %3 , "
                       "SensorCapabilities: %4 , IsBLESensor: %5")
            .arg(BuildSamplingOptionsText(), BuildSensorSamplingOptionsText(*sensor), PanelTextBool(canStart),
                 BuildSensorCapabilitiesText(*sensor), PanelTextDigit(isWireless)));
    // The first of two alike sensors gets its qualifier now that it has a twin.
    if (twins.size() == 1) {
        RaiseSensorIdNameChanged(*twins.first(), KorvoLibShim::GetSensorLocationLabel(twins.first()));
    }
}

void ExperimentControlViewModel::RaiseSensorIdNameChanged(Halyx::ISensor& sensor, const QString& qualifier)
{
    RaiseViewModelEvent(QStringLiteral("SensorIDNameChanged"),
                        QStringLiteral("sensorEUID: %1, qualifier: %2")
                            .arg(PanelTextQuoted(sensor.GetEUID().toString()), PanelTextQuoted(qualifier)));
}

void ExperimentControlViewModel::OnSensorRemoved(Halyx::IHalyx& root, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (!mSensorsAnnounced || sensor == nullptr) {
        return;
    }
    const bool canStart = CanStartRecording();
    // When the last visible sensor has gone, the settings return to no target and the common rate,
    // so that the next sensor does not inherit a target that no longer exists.
    if (root.GetVisibleSensorsWithData().isEmpty()) {
        if (ZExperimentSettings* settings = ActiveSettings()) {
            settings->SetTargetSensor(QUuid());
            settings->SetUseCommonRate(true);
        }
    }
    const QString promptKey = PromptKey(*sensor);
    if (!promptKey.isNull()) {
        // Forgetting the name lets the same interface offer its pairing again when the sensor
        // comes back.
        root.RemoveIgnoredDeviceName(promptKey);
    }
    RaiseViewModelEvent(
        QStringLiteral("SensorRemoved"),
        QStringLiteral("  name: %1, SensorEUID: %2, CanStartRecording: %3 , SamplingOptions: %4")
            .arg(PanelTextQuoted(SensorPanelName(*sensor)), PanelTextQuoted(sensor->GetEUID().toString()),
                 PanelTextBool(canStart), BuildSamplingOptionsText()));
}

void ExperimentControlViewModel::OnSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (!mSensorsAnnounced || sensor == nullptr) {
        return;
    }
    const bool canStart = CanStartRecording();
    bool prompt = false;
    QUuid partnerEuid;
    int32_t partnerId = 0;
    const QString promptKey = PromptKey(*sensor);
    // Each interface offers its pairing once, until the sensor is removed or disconnected.
    if (!promptKey.isNull() && !root.IsIgnoredDeviceName(promptKey)) {
        // The name is entered before the outcome is known, so a sensor that is already active, or
        // a search without a partner, also uses up the offer.
        root.AddIgnoredDeviceName(promptKey);
        const KorvoLibShim* bridge = KorvoLibShim::GetInstance();
        if (!sensor->IsActive() && bridge != nullptr) {
            // The interface needs no null check, because PromptKey gives a key only when there is
            // one. The partner's two values are used only when this call returns true.
            prompt = bridge->FindPairableSensor(sensor->GetInterface()->GetEUID(), partnerEuid, partnerId);
        }
    }
    QString text =
        QStringLiteral("name: %1,SensorEUID: %2, CanStartRecording: %3, SensorID: %4, PromptForCal: %5, "
                       "IsOnboardSensor: %6")
            .arg(PanelTextQuoted(SensorPanelName(*sensor)), PanelTextQuoted(sensor->GetEUID().toString()),
                 PanelTextBool(canStart), QString::number(sensor->GetSensorID()), PanelTextDigit(prompt),
                 PanelTextDigit(sensor->IsInGroup22()));
    // The partner fields are appended only with an offer, so the page finds them exactly when
    // PromptForCal is set.
    if (prompt) {
        text += QStringLiteral(", promptSensorEUID: %1, promptSensorID: %2")
                    .arg(PanelTextQuoted(partnerEuid.toString()), QString::number(partnerId));
    }
    RaiseViewModelEvent(QStringLiteral("SensorConnected"), text);
}

void ExperimentControlViewModel::OnSensorDisconnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (!mSensorsAnnounced || sensor == nullptr) {
        return;
    }
    // A disconnect forgets the pairing offer as a removal does, but leaves the target sensor and
    // the common rate as they are, even for the last sensor.
    const QString promptKey = PromptKey(*sensor);
    if (!promptKey.isNull()) {
        root.RemoveIgnoredDeviceName(promptKey);
    }
    RaiseViewModelEvent(QStringLiteral("SensorDisconnected"),
                        QStringLiteral("name: %1,SensorEUID: %2, CanStartRecording: %3")
                            .arg(PanelTextQuoted(SensorPanelName(*sensor)),
                                 PanelTextQuoted(sensor->GetEUID().toString()),
                                 PanelTextBool(CanStartRecording())));
}

void ExperimentControlViewModel::OnSensorSwitchedOn(Halyx::IHalyx& root, Halyx::SensorEventArgs& args)
{
    RaiseSensorToggled(root, args, false);
}

void ExperimentControlViewModel::OnSensorSwitchedOff(Halyx::IHalyx& root, Halyx::SensorEventArgs& args)
{
    RaiseSensorToggled(root, args, true);
}

// The ID field carries the sensor's EUID, not its sensor number. Switching a sensor does not touch
// the target or the common rate here; the sampling options are sent along so that the page can
// redraw them.
void ExperimentControlViewModel::RaiseSensorToggled(Halyx::IHalyx&, Halyx::SensorEventArgs& args,
                                                    bool turnedOff)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (!mSensorsAnnounced || sensor == nullptr) {
        return;
    }
    RaiseViewModelEvent(
        QStringLiteral("SensorToggled"),
        QStringLiteral("name: %1,ID: %2, CanStartRecording: %3, TurnedOff: %4, SamplingOptions: %5")
            .arg(PanelTextQuoted(SensorPanelName(*sensor)), PanelTextQuoted(sensor->GetEUID().toString()),
                 PanelTextBool(CanStartRecording()), PanelTextBool(turnedOff), BuildSamplingOptionsText()));
}

void ExperimentControlViewModel::OnSensorIdNameChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    // Without a sensor the event still goes out, with an empty body, so the page hears of a change
    // that names no sensor. This handler does not wait for mSensorsAnnounced.
    if (args.mSensor == nullptr) {
        RaiseViewModelEvent(QStringLiteral("SensorIDNameChanged"), QString());
        return;
    }
    RaiseSensorIdNameChanged(*args.mSensor, SensorPanelQualifier(*args.mSensor));
}

void ExperimentControlViewModel::OnMeasurementAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs& args)
{
    // Internal measurements are kept from the page, here and on removal, so the page is never told
    // to remove one it was not shown.
    if (!mSensorsAnnounced || args.mMeasurement == nullptr || args.mMeasurement->IsInternal()) {
        return;
    }
    const MeasurementDescription description = DescribeMeasurement(args.mMeasurement->GetEUID());
    RaiseViewModelEvent(QStringLiteral("MeasurementAdded"),
                        QStringLiteral("MeasurementOptions:") + BuildMeasurementOptionsText(description));
}

void ExperimentControlViewModel::OnMeasurementRemoved(Halyx::IHalyx&,
                                                      Halyx::MeasurementRemovedEventArgs& args)
{
    const Halyx::IMeasurement* measurement = args.mMeasurement;
    if (!mSensorsAnnounced || measurement == nullptr || measurement->IsInternal()) {
        return;
    }
    const Halyx::ISensor* sensor = measurement->GetSensor();
    // A measurement without a sensor sends an empty quoted string, which keeps the SensorEUID
    // field present and the body well formed.
    RaiseViewModelEvent(QStringLiteral("MeasurementRemoved"),
                        QStringLiteral("SensorEUID:%1,MeasurementEUID:%2")
                            .arg(sensor != nullptr ? SingleQuotedId(sensor->GetEUID()) : QStringLiteral("''"),
                                 SingleQuotedId(measurement->GetEUID())));
}

void ExperimentControlViewModel::OnChannelPlugChanged(Halyx::IHalyx&, Halyx::ChannelEventArgs& args)
{
    const Halyx::IInterfaceChannel* channel = args.mChannel;
    const Halyx::IInterface* interface = channel != nullptr ? channel->GetInterface() : nullptr;
    bool isSix = false;
    // The order of the tests matters: a null channel leaves the interface null, and the first test
    // then returns before the channel is used. Only a digital port without a sensor goes on; a
    // port with a sensor raises nothing here.
    if (interface == nullptr ||
        !KorvoLibShim::IsKX700DigitalPort(interface, channel->GetChannelID(), isSix) ||
        channel->GetSensor() != nullptr) {
        return;
    }
    RaiseViewModelEvent(QStringLiteral("ChannelPlugChanged"), QString());
}

// The withRefCount flag also stands for a disconnect: it selects the disconnected name of type 5
// and adds the refCount field. A missing interface still raises the event, with empty device and
// output ids.
void ExperimentControlViewModel::RaiseAccessoryChanged(const QString& eventName,
                                                       Halyx::AccessoryChangedEventArgs& args,
                                                       bool withRefCount)
{
    Halyx::IInterface* interface = args.mInterface;
    if (!mSensorsAnnounced) {
        return;
    }
    const int32_t type = args.mAccessoryType;
    const QString label = interface != nullptr ? interface->GetDeviceLabel() : QString();
    const QString name = ComposeChannelLabel(AccessoryTypeName(type, withRefCount), label, false, true);
    QString outputId;
    // Only types 1 and 4 name an output, the interface's first one. For other types, or without
    // outputs, outputID is an empty string.
    if ((type == 1 || type == 4) && interface != nullptr) {
        const QVector<Halyx::IOutput*> outputs = interface->GetOutputs();
        if (!outputs.isEmpty() && outputs.first() != nullptr) {
            outputId = outputs.first()->GetEUID().toString();
        }
    }
    QString text =
        QStringLiteral("name: %1, deviceID: %2, deviceType: %3, outputID: %4")
            .arg(PanelTextQuoted(name),
                 PanelTextQuoted(interface != nullptr ? interface->GetEUID().toString() : QString()),
                 QString::number(type), PanelTextQuoted(outputId));
    if (withRefCount) {
        // The count comes from the first accessory record of this type. It stays 0 when the
        // interface, the record or its asset is missing, so the field is present in every
        // disconnect event.
        uint32_t references = 0;
        const QVector<Halyx::IHardwareAccessory*> records =
            interface != nullptr ? interface->GetAccessories(type) : QVector<Halyx::IHardwareAccessory*>();
        if (!records.isEmpty() && records.first() != nullptr) {
            const Halyx::IHardwareAsset* asset = records.first()->GetHardwareAsset();
            references = asset != nullptr ? asset->GetUsageCount() : 0;
        }
        text += QStringLiteral(", refCount: %1").arg(references);
    }
    RaiseViewModelEvent(eventName, text);
}

void ExperimentControlViewModel::OnAccessoryConnected(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
{
    RaiseAccessoryChanged(QStringLiteral("AccessoryConnected"), args, false);
}

void ExperimentControlViewModel::OnAccessoryDisconnected(Halyx::IHalyx&,
                                                         Halyx::AccessoryChangedEventArgs& args)
{
    RaiseAccessoryChanged(QStringLiteral("AccessoryDisconnected"), args, true);
}

void ExperimentControlViewModel::OnMeltTempCommand(Halyx::IHalyx&, Halyx::MeltTempCommandEventArgs& args)
{
    // Calibration and cooldown starting or ending change what the panel offers.
    if (args.mCommand >= 6 && args.mCommand <= 9) {
        RaiseSamplingOptionsUpdated();
    }
}

void ExperimentControlViewModel::OnCamerasChanged(ICameraManager&)
{
    // The event carries no camera data; it tells the page only that the list is different now.
    RaiseViewModelEvent(QStringLiteral("CamerasChanged"), QString());
}
