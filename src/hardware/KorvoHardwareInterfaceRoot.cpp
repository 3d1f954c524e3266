/*
 * Lets callers that hold only the abstract Halyx channels, sensors, outputs and measurements reach
 * what the concrete Korvo classes offer. The usual path is a dynamic_cast followed by one
 * forwarded call; an object that is null or of another class leads to no action or to a neutral
 * result such as false, null, 0 or -1. Some methods also touch the root's own state: the parked
 * and unconnected sensors, the shared timing adapter and the interface being reconnected. Samples,
 * trigger captures and logged values also enter the sensors here.
 */
#include "hardware/KorvoHardware.h"

#include "drivers/api/UsbDriverMgrList.h"

#include "hardware/api/IMeasurement.h"
#include "hardware/api/ICustomTimer.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/macros/KorvoMacroTimerTest.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sampling/KorvoDigitalEvent.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoOutput.h"
#include "hardware/sensors/KorvoSensor.h"

namespace {

// A dynamic_cast of null gives null, so one test of the result covers both a missing channel and
// one of another class. AsSensor works the same way.
KorvoInterfaceChannel* AsChannel(Halyx::IInterfaceChannel* channel)
{
    return dynamic_cast<KorvoInterfaceChannel*>(channel);
}

KorvoSensor* AsSensor(Halyx::ISensor* sensor)
{
    return dynamic_cast<KorvoSensor*>(sensor);
}

} // namespace

// Builds a channel from its definition and points it back at its owner. It is not added to any
// list here, so the caller has to take the returned pointer.
Halyx::IInterfaceChannel* KorvoHardware::NewChannel(KorvoInterface* owner,
                                                    const InterfaceChannelDefinition& def)
{
    auto* channel = new KorvoInterfaceChannel();
    channel->SetInterface(owner);
    channel->SetChannelID(def.mChannelID);
    channel->SetPlugDetect(def.mPlugDetect);
    channel->SetName(def.mName, def.mHasName, def.mHasQualifierName);
    channel->SetNameTag(def.mNameTag);
    channel->SetOrdinal(def.mOrdinal);
    channel->SetChannelType(def.mChannelType);
    channel->SetSensorDisplayOrder(def.mSensorDisplayOrder);
    // Output type 0 means a channel without an output. Otherwise the output takes its name from
    // the name tag, not from the channel's name, and shares the channel's ordinal.
    if (def.mOutputType != 0) {
        auto* output = new KorvoOutput(static_cast<uint32_t>(def.mOutputType));
        output->SetName(def.mNameTag);
        output->SetInterface(owner);
        output->SetOrdinal(def.mOrdinal);
        channel->SetOutput(output);
    }
    return channel;
}

bool KorvoHardware::HasPlugDetect(const Halyx::IInterfaceChannel* channel) const
{
    const auto* korvo = dynamic_cast<const KorvoInterfaceChannel*>(channel);
    return korvo != nullptr && korvo->HasPlugDetect();
}

void KorvoHardware::SetChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* sensor, int32_t input)
{
    KorvoInterfaceChannel* korvo = AsChannel(channel);
    if (korvo == nullptr) {
        return;
    }
    // Clearing also resets the input position to 0, whatever input was passed, so an empty channel
    // keeps no position from its last sensor.
    if (sensor == nullptr) {
        korvo->ClearSensor();
        korvo->SetInputPosition(0);
        return;
    }
    korvo->SetSensor(sensor);
    korvo->SetInputPosition(input);
}

void KorvoHardware::SetChannelProbe(Halyx::IInterfaceChannel* channel, int32_t probe, const QString& name)
{
    if (KorvoInterfaceChannel* korvo = AsChannel(channel)) {
        korvo->SetProbeType(probe);
        korvo->SetProbeName(name);
    }
}

Halyx::IOutput* KorvoHardware::TakeChannelOutput(Halyx::IInterfaceChannel* channel)
{
    KorvoInterfaceChannel* korvo = AsChannel(channel);
    if (korvo == nullptr) {
        return nullptr;
    }
    // Read before the channel lets go of it, because afterwards the channel can no longer supply
    // it. The result is null for a channel that had no output.
    KorvoOutput* output = korvo->GetKorvoOutput();
    korvo->SetOutput(nullptr);
    return output;
}

void KorvoHardware::SetChannelOutput(Halyx::IInterfaceChannel* channel, Halyx::IOutput* output)
{
    if (KorvoInterfaceChannel* korvo = AsChannel(channel)) {
        // An output that is null or not a KorvoOutput becomes null in the cast, so such a call
        // leaves the channel without an output.
        korvo->SetOutput(dynamic_cast<KorvoOutput*>(output));
    }
}

void KorvoHardware::SendZeroAmplitude(KorvoInterface* owner, Halyx::IOutput* output)
{
    auto* korvo = dynamic_cast<KorvoOutput*>(output);
    if (korvo == nullptr || owner == nullptr) {
        return;
    }
    // An enabled output sends the new amplitude itself.
    korvo->SetAmplitude(0.0);
    // A disabled output does not send the change by itself, so the owner is told to send it; the
    // zero goes out in both states.
    if (!korvo->IsEnabled()) {
        owner->SetOutputVoltage(korvo);
    }
}

// False means either that the output is not a KorvoOutput or that saving its settings failed; the
// caller cannot tell which. LoadOutput answers in the same way.
bool KorvoHardware::SaveOutput(const Halyx::IOutput* output, QDomElement& element) const
{
    const auto* korvo = dynamic_cast<const KorvoOutput*>(output);
    return korvo != nullptr && korvo->SaveSettings(element);
}

bool KorvoHardware::LoadOutput(Halyx::IOutput* output, const QDomElement& element)
{
    auto* korvo = dynamic_cast<KorvoOutput*>(output);
    return korvo != nullptr && korvo->LoadSettings(element);
}

Halyx::ISensor* KorvoHardware::MakeSensorFromElement(const QDomElement& element)
{
    return NewSensorFromElement(element);
}

// Drops the references the root and the timing adapter hold to a sensor about to be deleted. It
// does not delete the sensor, and has to run while the pointer is still valid.
void KorvoHardware::OnSensorDeleting(Halyx::ISensor* sensor)
{
    if (sensor == nullptr) {
        return;
    }
    ForgetSensor(sensor);
    mUnconnectedSensors.removeAll(sensor);
    mParkedSensors.remove(sensor);
    // The adapter is only cleaned if it already exists; it is not created for a sensor that is
    // going away.
    if (mModulonDigitalInterface != nullptr) {
        mModulonDigitalInterface->ForgetAdapterSensor(sensor);
        // A sensor on the adapter's inputs leaves them, so that no input keeps a deleted sensor.
        for (Halyx::IInterfaceChannel* input : mModulonDigitalInterface->GetChannels()) {
            // The loop does not stop at the first match, since one sensor may sit on several
            // inputs.
            if (input != nullptr && input->GetSensor() == sensor) {
                SetChannelSensor(input, nullptr, 0);
            }
        }
    }
}

void KorvoHardware::RemoveSensorMeasurements(Halyx::ISensor* sensor, bool keep)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->RemoveMeasurements(keep);
    }
}

void KorvoHardware::SettleSensorDerivatives(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->SettleDerivatives();
    }
}

void KorvoHardware::SetSensorChannels(Halyx::ISensor* sensor,
                                      const QVector<Halyx::IInterfaceChannel*>& channels)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->SetChannels(channels);
    }
}

// Clears only the sensor's pointer to its interface. Channels that hold the sensor are not touched
// here.
void KorvoHardware::SetSensorDetached(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->SetInterface(nullptr);
    }
}

// Gives one colour to the sensor's measurements, except internal ones and those that are not a
// KorvoMeasurement, which keep theirs.
void KorvoHardware::ColourSensorMeasurements(Halyx::ISensor* sensor, uint32_t argb)
{
    if (sensor == nullptr) {
        return;
    }
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
        if (korvo != nullptr && !korvo->IsInternal()) {
            korvo->SetPreferredColor(true, ZColor(argb));
        }
    }
}

QVector<Halyx::IInterfaceChannel*> KorvoHardware::GetChannelsHolding(const Halyx::ISensor* sensor) const
{
    return GetChannelsOfSensor(sensor);
}

// True only while mConnectionHold is set and only for a standalone timing sensor; a null sensor
// gives false and is therefore not left out.
bool KorvoHardware::IsSensorLeftOutOfSave(const Halyx::ISensor* sensor) const
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    return mConnectionHold && korvo != nullptr && korvo->IsStandaloneTimingSensor();
}

void KorvoHardware::ForgetSensorChannels(Halyx::ISensor* sensor)
{
    UnparkSensor(sensor);
}

// Binds the channels of the sensor's timer tests first and then, for a digital timing sensor, adds
// it to the shared adapter. firstChannelID matters only in that second case.
void KorvoHardware::OnSensorAttached(Halyx::ISensor* sensor, int32_t firstChannelID)
{
    KorvoSensor* korvo = AsSensor(sensor);
    if (korvo == nullptr) {
        return;
    }
    for (Halyx::IMeasurement* measurement : korvo->GetMeasurements()) {
        auto* owned = dynamic_cast<KorvoMeasurement*>(measurement);
        KorvoMeasurementMacro* macro = owned != nullptr ? owned->GetMacro() : nullptr;
        // A measurement may have no macro, and a macro may have no timer test; both are passed
        // over.
        if (macro != nullptr && macro->GetTimerTest() != nullptr) {
            macro->GetTimerTest()->BindChannels(false);
        }
    }
    if (korvo->IsDigitalTimingSensor()) {
        GetModulonDigitalInterface(true)->AddAdapter(korvo, firstChannelID);
    }
}

void KorvoHardware::RefreshSensorParts(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->RefreshPartsMask();
    }
}

void KorvoHardware::SetSensorRemoved(Halyx::ISensor* sensor, bool removed)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->SetRemoved(removed);
    }
}

void KorvoHardware::ApplySensorModelDefaults(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->ApplyModelDefaults();
    }
}

void KorvoHardware::RaiseSensorMeasurementEvents(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->RaiseMeasurementEvents();
    }
}

// Loads stored calibrations only for measurements whose macro has a polynomial calibration; the
// others are left as they are.
void KorvoHardware::LoadSensorStoredCalibrations(Halyx::ISensor* sensor)
{
    if (sensor == nullptr) {
        return;
    }
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        auto* owned = dynamic_cast<KorvoMeasurement*>(measurement);
        if (owned != nullptr && owned->GetMacro() != nullptr &&
            owned->GetMacro()->GetPolynomialCal() != nullptr) {
            owned->LoadStoredCalibrations();
        }
    }
}

int32_t KorvoHardware::CountSensorSimpleCals(const Halyx::ISensor* sensor) const
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    return korvo != nullptr ? korvo->CountCalibratableSimpleCals() : 0;
}

// Passes on four parameters per calibration: count 2 needs exactly 8 values, and 7 or 9 are
// refused before the sensor is touched. A count of 0 goes with an empty list.
bool KorvoHardware::SetSensorSimpleCalibrations(Halyx::ISensor* sensor, int32_t count,
                                                const QVector<double>& parameters)
{
    KorvoSensor* korvo = AsSensor(sensor);
    if (korvo == nullptr || count < 0 || parameters.size() != 4 * count) {
        return false;
    }
    // The sensor gets a bare pointer and cannot check the length itself, which is why the size is
    // tested above.
    return korvo->SetSimpleCalibrations(count, parameters.constData());
}

void KorvoHardware::ReleaseUsbDriver(UsbDriver* driver)
{
    if (driver != nullptr) {
        UsbDriverMgrList::ReleaseDriver(this, driver);
    }
}

// Opens a device on behalf of one interface. If the device arrives during the open,
// OnUsbDeviceArrived sees mReconnectingInterface and attaches it to that interface when the types
// agree.
void KorvoHardware::OpenUsbDeviceFor(Halyx::IInterface* interface, const QString& deviceId)
{
    // The earlier value is put back afterwards instead of null, so that an open nested within
    // another does not take away the outer one's claim.
    Halyx::IInterface* earlier = mReconnectingInterface;
    mReconnectingInterface = interface;
    UsbDriverMgrList::OpenDevice(this, deviceId);
    mReconnectingInterface = earlier;
}

// ---- The digital interface's events sensor ----

Halyx::IMeasurement* KorvoHardware::AddCustomTimerMeasurement(Halyx::ISensor* sensor, const QString& name,
                                                              bool announce)
{
    KorvoSensor* korvo = AsSensor(sensor);
    return korvo != nullptr ? korvo->AddCustomTimerMeasurement(name, announce) : nullptr;
}

// A custom timer is a measurement's macro seen through another interface. The result is null if
// the measurement is of another class, has no macro, or has a macro that is no timer.
Halyx::ICustomTimer* KorvoHardware::GetCustomTimer(Halyx::IMeasurement* measurement) const
{
    auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
    return korvo != nullptr ? dynamic_cast<Halyx::ICustomTimer*>(korvo->GetMacro()) : nullptr;
}

// Both objects must be of the Korvo classes. Whether the measurement belongs to this sensor is not
// checked here but left to the sensor.
bool KorvoHardware::RemoveSensorMeasurement(Halyx::ISensor* sensor, Halyx::IMeasurement* measurement,
                                            bool hideOnly)
{
    KorvoSensor* korvo = AsSensor(sensor);
    auto* own = dynamic_cast<KorvoMeasurement*>(measurement);
    return korvo != nullptr && own != nullptr && korvo->RemoveMeasurement(own, hideOnly);
}

bool KorvoHardware::ShowSensorMeasurement(Halyx::ISensor* sensor, Halyx::IMeasurement* measurement)
{
    KorvoSensor* korvo = AsSensor(sensor);
    auto* own = dynamic_cast<KorvoMeasurement*>(measurement);
    return korvo != nullptr && own != nullptr && korvo->ShowMeasurement(own);
}

bool KorvoHardware::OpenSensorIdentity(Halyx::ISensor* sensor, const QDomElement& element)
{
    KorvoSensor* korvo = AsSensor(sensor);
    return korvo != nullptr && korvo->OpenIdentity(element);
}

bool KorvoHardware::SaveMeasurement(const Halyx::IMeasurement* measurement, QDomElement& element) const
{
    const auto* korvo = dynamic_cast<const KorvoMeasurement*>(measurement);
    return korvo != nullptr && korvo->Save(element);
}

bool KorvoHardware::OpenMeasurement(Halyx::IMeasurement* measurement, const QDomElement& element)
{
    auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
    return korvo != nullptr && korvo->Open(element);
}

void KorvoHardware::SetMeasurementAvailable(Halyx::IMeasurement* measurement, bool available)
{
    if (auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement)) {
        korvo->SetAvailable(available);
    }
}

bool KorvoHardware::ProcessSensorDigitalEvent(Halyx::ISensor* sensor, const KorvoDigitalEvent& event)
{
    KorvoSensor* korvo = AsSensor(sensor);
    return korvo != nullptr && korvo->ProcessDigitalEvent(event);
}

// Copies the sensor's sampling properties into facts. On false nothing has been written, so the
// caller must test the result before it reads them.
bool KorvoHardware::GetSensorSampling(const Halyx::ISensor* sensor, SensorSampling& facts) const
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    if (korvo == nullptr) {
        return false;
    }
    facts.sampleSize = korvo->GetSampleSize();
    facts.statusReadSize = korvo->GetStatusReadSize();
    facts.sendsResetCmd = korvo->SendsResetCmd();
    facts.hasSampleRateCommand = korvo->HasSampleRateCommand();
    facts.zeroOnRead = korvo->IsZeroOnRead();
    facts.firstSampleTime = korvo->GetFirstSampleTime();
    return true;
}

void KorvoHardware::PrepareSensorForSampling(Halyx::ISensor* sensor, int32_t decimation)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->PrepareForSampling();
        // Set after the preparation, so that the decimation given by the caller is the last word.
        korvo->SetDecimation(decimation);
    }
}

// False stands both for a sensor of another class and for bytes the sensor did not process
// successfully.
bool KorvoHardware::FeedSensorSamples(Halyx::ISensor* sensor, const uint8_t* bytes, int32_t count,
                                      bool singleRead)
{
    KorvoSensor* korvo = AsSensor(sensor);
    return korvo != nullptr && korvo->ProcessRawData(bytes, count, singleRead);
}

void KorvoHardware::UpdateSensorParts(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->UpdatePartsAvailability();
    }
}

// ---- Hardware trigger, gain and reattachment, for the sensor-bus interface ----

Halyx::IMeasurement* KorvoHardware::GetRawLinearMap(const Halyx::IMeasurement* measurement, double& slope,
                                                    double& intercept) const
{
    const auto* korvo = dynamic_cast<const KorvoMeasurement*>(measurement);
    const KorvoMeasurementMacro* macro = korvo != nullptr ? korvo->GetMacro() : nullptr;
    // Slope and intercept are left to the macro to fill in. Without a macro they keep the caller's
    // values, so they mean nothing when the result is null.
    return macro != nullptr ? macro->GetRawLinearMap(slope, intercept) : nullptr;
}

int32_t KorvoHardware::GetRawMeasurementIndex(const Halyx::ISensor* sensor,
                                              const Halyx::IMeasurement* measurement) const
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    const auto* raw = dynamic_cast<const KorvoMeasurement*>(measurement);
    // -1 is returned when either object is of another class, so the result must be checked before
    // it is used as an index.
    return korvo != nullptr && raw != nullptr ? korvo->GetRawMeasurementIndex(raw) : -1;
}

QList<int32_t> KorvoHardware::GetSensorGainOptions(const Halyx::ISensor* sensor) const
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    // An empty list is also the answer for a sensor that is null or of another class.
    return korvo != nullptr ? korvo->GetGainOptions() : QList<int32_t>();
}

void KorvoHardware::ApplySensorGainSelection(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->ApplyGainSelection();
    }
}

bool KorvoHardware::DeliverTriggerCapture(Halyx::ISensor* sensor, int64_t firstSampleIndex,
                                          const uint8_t* bytes, int32_t count)
{
    KorvoSensor* korvo = AsSensor(sensor);
    if (korvo == nullptr) {
        return false;
    }
    // The index has to be moved before the bytes are processed: with firstSampleIndex 500, the
    // sensor stands at 500 when the capture's data comes in.
    korvo->SetSampleIndex(firstSampleIndex);
    const bool fed = korvo->ProcessRawData(bytes, count, false);
    // Marked as delivered even if the sensor reported failure; only the return value carries that
    // failure to the caller.
    korvo->SetPreTriggerDelivered(true);
    return fed;
}

// ---- Logged runs ----

Halyx::ISensor* KorvoHardware::ProvideLoggedRunSensor(int32_t id)
{
    // A sensor already present with this id is preferred; a new one is created only when the
    // search finds none.
    Halyx::ISensor* sensor = FindSensorById(id);
    return sensor != nullptr ? sensor : CreateSensorById(id);
}

// The arguments are passed by reference, so whatever handlers write into them is there for the
// caller afterwards. The two methods for starting and ending a run work the same way.
void KorvoHardware::RaiseDownloadLoggedDataQuery(Halyx::DownloadLoggedDataQueryArgs& args)
{
    DownloadLoggedDataQuery.Raise(*this, args);
}

void KorvoHardware::RaiseStartLoggedDataRun(Halyx::StartLoggedDataRunArgs& args)
{
    StartLoggedDataRun.Raise(*this, args);
}

void KorvoHardware::RaiseEndLoggedDataRun(Halyx::EndLoggedDataRunArgs& args)
{
    EndLoggedDataRun.Raise(*this, args);
}

// Hands one logged value to the measurement with the given id. False means that the sensor is not
// a KorvoSensor or has no such measurement, and the value is then dropped.
bool KorvoHardware::DeliverLoggedValue(Halyx::ISensor* sensor, int32_t measurementId, double time,
                                       double value)
{
    KorvoSensor* korvo = AsSensor(sensor);
    KorvoMeasurement* measurement = korvo != nullptr ? korvo->FindMeasurement(measurementId) : nullptr;
    if (measurement == nullptr) {
        return false;
    }
    // Time and value travel as one pair, and the count is in pairs, not in numbers: time 2.5 with
    // value 7 is sent as {2.5, 7} with a count of 1.
    const double pair[2] = {time, value};
    measurement->NewData(pair, 1);
    return true;
}

// Fills the macro's parameters by position: {2.0, 0.5} sets parameter 0 to 2.0 and parameter 1 to
// 0.5. Parameters beyond the list are not set, and an empty list still returns true.
bool KorvoHardware::SetLoggedMacroParameters(Halyx::ISensor* sensor, int32_t measurementId,
                                             const QVector<double>& values)
{
    KorvoSensor* korvo = AsSensor(sensor);
    KorvoMeasurement* measurement = korvo != nullptr ? korvo->FindMeasurement(measurementId) : nullptr;
    KorvoMeasurementMacro* macro = measurement != nullptr ? measurement->GetMacro() : nullptr;
    if (macro == nullptr) {
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        macro->SetParam(i, values[i]);
    }
    return true;
}

// ---- What the sensor-bus adapters ask ----

bool KorvoHardware::IsDigitalCounterSensor(const Halyx::ISensor* sensor) const
{
    const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
    return korvo != nullptr && korvo->IsDigitalCounter();
}

void KorvoHardware::SetSensorSampleSize(Halyx::ISensor* sensor, int32_t size)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->SetSampleSize(size);
    }
}

void KorvoHardware::SetPhotogateSpacing(Halyx::ISensor* sensor, double spacing)
{
    KorvoSensor* korvo = AsSensor(sensor);
    if (korvo == nullptr) {
        return;
    }
    for (Halyx::IMeasurement* measurement : korvo->GetMeasurements()) {
        auto* owned = dynamic_cast<KorvoMeasurement*>(measurement);
        // Each spacing measurement of the sensor gets the value, not only the first one found.
        if (owned != nullptr && owned->IsPhotogateSpacing()) {
            owned->SetConstantValue(spacing);
        }
    }
}

void KorvoHardware::UpdateSensorMeasurementAvailability(Halyx::ISensor* sensor)
{
    if (KorvoSensor* korvo = AsSensor(sensor)) {
        korvo->UpdateMeasurementAvailability();
    }
}

// The short name becomes the channel's name and the full one its probe name. The latter is the
// same field SetChannelProbe writes, so the later of the two calls decides it.
void KorvoHardware::SetChannelNames(Halyx::IInterfaceChannel* channel, const QString& name,
                                    const QString& fullName)
{
    if (KorvoInterfaceChannel* korvo = AsChannel(channel)) {
        korvo->SetName(name, true, false);
        korvo->SetProbeName(fullName);
    }
}

QString KorvoHardware::GetPortNamePattern() const
{
    // The pattern belongs to the channel class as a whole, so no channel has to exist for it to be
    // asked.
    return KorvoInterfaceChannel::GetProbeNamePattern();
}
