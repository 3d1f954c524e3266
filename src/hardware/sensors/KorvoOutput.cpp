/*
 * Keeps the settings of one hardware output and passes changes on to the interface that drives it.
 * Construction reads ranges, name and wave types from a datasheet element, then sets the defaults
 * that depend on those ranges. A setter stores its value, fits amplitude and offset to the voltage
 * limit where they are concerned, and hands the output itself to the interface, which reads the
 * values from it. While the output is off the setters forward nothing; SetEnabled has the
 * interface apply the settings together. Name and state changes are announced through events on
 * the application root when there is one.
 */
#include "hardware/sensors/KorvoOutput.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/strings/LabelFormats.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "hardware/sensors/ISensorHost.h"

#include <QDebug>
#include <QStringList>

#include <cmath>

namespace {

// The datasheet child element of each parameter id, in id order.
const char* const kParameterNames[] = {
    "Waveform",       "Frequency",     "DCVoltage",     "Amplitude", "Percent",
    "Offset",         "VoltageLimit",  "CurrentLimit",  "SweepType", "SweepInitFreq",
    "SweepFinalFreq", "SweepDuration", "SweepStepFreq", "Phase",     "DutyCycle",
};
// Taken from the table itself, so the search in ParameterIdOf stays within it when a name is
// added. A name's position is its parameter id, so the order has to match the OutputParameter
// enum: position 3 is Amplitude, the value of kOutputAmplitude.
constexpr int32_t kParameterCount =
    static_cast<int32_t>(sizeof(kParameterNames) / sizeof(kParameterNames[0]));

// The wave type of each code from 1 on, as the datasheet's waveform list names it.
const char* const kWaveNames[] = {
    "Sine",        "Square", "Triangle", "RampUp",  "RampDown",    "PosSquare", "PosRampUp",
    "PosRampDown", "DC",     "External", "ModSine", "ModTriangle", "ModRampUp", "ModRampDown",
};
// The table starts with Sine at code 1, so a code is the position plus one: DC at position 8 is
// kWaveDC, 9.
constexpr int32_t kWaveNameCount = static_cast<int32_t>(sizeof(kWaveNames) / sizeof(kWaveNames[0]));

// Output kinds that exist as soon as they are made; accessory outputs wait for their announcement.
bool IsPresentKind(uint32_t kind)
{
    // The constructor takes the starting value of mPresent from here. A kind that is not listed,
    // such as 7 or 12, reads as absent until SetPresent is called.
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 9:
    case 13:
    case 14:
    case 19:
        return true;
    default:
        return false;
    }
}

// Searches for an exact, case-sensitive match; the position found is the id. -1 marks a tag that
// is no parameter, and ReadOutputElement steps over such children.
int32_t ParameterIdOf(const QString& tag)
{
    for (int32_t id = 0; id < kParameterCount; ++id) {
        if (tag == QLatin1String(kParameterNames[id])) {
            return id;
        }
    }
    return -1;
}

// Codes outside the table would reach an interface's own tables of wave types.
bool IsWaveType(int32_t code)
{
    // kWaveNone passes as well, so 0 to 14 are accepted while -1 and 15 are not.
    return code >= kWaveNone && code <= kWaveModRampDown;
}

// Turns a datasheet wave name into its code: Square, at position 1, gives 2. The match is exact,
// so a name with a blank beside it counts as unknown and gives kWaveNone.
int32_t WaveTypeOf(const QString& name)
{
    for (int32_t i = 0; i < kWaveNameCount; ++i) {
        if (name == QLatin1String(kWaveNames[i])) {
            return i + 1;
        }
    }
    return kWaveNone;
}

// A double attribute of a datasheet element; 0 when missing or not a number.
double DatasheetDouble(const QDomElement& element, const QString& name)
{
    double value = 0.0;
    if (element.hasAttribute(name) && !XmlTextToDouble(element.attribute(name).trimmed(), value)) {
        value = 0.0;
    }
    return value;
}

// The truncated power of ten of x; 0 for a value without one.
int32_t TruncatedLog10(double x)
{
    // log10 gives minus infinity for 0 and not-a-number for a negative x. Both are caught before
    // the cast to an integer, which is undefined for them. 0.05 has the logarithm -1.30 and
    // truncates toward zero to -1; 250 gives 2.
    const double power = std::trunc(std::log10(x));
    if (!std::isfinite(power)) {
        return 0;
    }
    return static_cast<int32_t>(power);
}

// Derives the power of ten from Step and Min. Without a Step attribute the result is -3. With Min
// at or below 0 only Step counts; otherwise the smaller of the two does, provided Step is above 0.
// Step 0.02 with Min 0 gives -1, and Step 0 with Min 20 gives 1.
int32_t PrecisionOf(const QDomElement& element)
{
    if (!element.hasAttribute(QStringLiteral("Step"))) {
        return -3;
    }
    const double step = DatasheetDouble(element, QStringLiteral("Step"));
    const double min = DatasheetDouble(element, QStringLiteral("Min"));
    if (min <= 0.0) {
        return step == 0.0 ? 0 : TruncatedLog10(step);
    }
    return step > 0.0 && step < min ? TruncatedLog10(step) : TruncatedLog10(min);
}

// Gives the fallback both for a missing attribute and for text that does not convert, so a caller
// that passes a member's current value keeps that setting.
int32_t ReadIntOr(const QDomElement& element, const QString& name, int32_t fallback)
{
    int32_t value = fallback;
    if (!element.hasAttribute(name) || !XmlTextToInt(element.attribute(name).trimmed(), value)) {
        return fallback;
    }
    return value;
}

// Saved settings that are not finite numbers keep the fallback: no device is sent an infinite volt.
double ReadDoubleOr(const QDomElement& element, const QString& name, double fallback)
{
    double value = fallback;
    if (!element.hasAttribute(name) || !XmlTextToDouble(element.attribute(name).trimmed(), value)) {
        return fallback;
    }
    if (!std::isfinite(value)) {
        qDebug() << "KorvoOutput: saved" << name << "is not finite; kept" << fallback;
        return fallback;
    }
    return value;
}

// Settings come from requests: a value that is not a finite number is refused and nothing is stored.
bool IsRefused(double value, const char* setting)
{
    // The test is for finiteness alone; the datasheet range plays no part in it.
    if (std::isfinite(value)) {
        return false;
    }
    qDebug() << "KorvoOutput:" << setting << "refused, not a finite number";
    return true;
}

// A sensor whose presence on a power output's interface lowers the output's voltage-limit range to 10 V.
constexpr int32_t kTenVoltSensorID = 20129;

// The database's Output element of that kind; a null element when it has none.
QDomElement FindOutputElement(uint32_t outputType)
{
    QDomElement element;
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // A missing database is treated like a kind the database does not know: both give a null
    // element, which ReadOutputElement answers with false.
    if (database == nullptr || !database->GetOutputElement(static_cast<int32_t>(outputType), element)) {
        return QDomElement();
    }
    return element;
}

Halyx::IHalyx* Root()
{
    return Halyx::GetHalyx();
}

} // namespace

// Delegates so that both constructors share one path. A kind without a datasheet element arrives
// as a null element, and the field defaults of the header then stand.
KorvoOutput::KorvoOutput(uint32_t outputType) : KorvoOutput(outputType, FindOutputElement(outputType)) {}

// The range defaults come last because ApplyRangeDefaults looks up the ranges that
// ReadOutputElement has just filled. The new mEUID stands until LoadSettings finds a saved one.
KorvoOutput::KorvoOutput(uint32_t outputType, const QDomElement& outputElement)
    : mOutputType(outputType), mPresent(IsPresentKind(outputType))
{
    ReadOutputElement(outputElement);
    mEUID = ZExperimentUIDManager::GetInstance()->CreateUID();
    ApplyRangeDefaults();
}

Halyx::IHardwareAsset* KorvoOutput::GetHardwareAsset()
{
    return this;
}

Halyx::IInterface* KorvoOutput::GetInterface() const
{
    // Converting ISensorHost to IInterface needs the full class, which the header merely declares;
    // this file includes ISensorHost.h for it.
    return mInterface;
}

QString KorvoOutput::GetDisplayName() const
{
    if (mInterface == nullptr) {
        return mName;
    }
    return ComposeChannelLabel(mName, mInterface->GetDeviceLabel(), false, true);
}

bool KorvoOutput::HasInterfaceLabel() const
{
    return mInterface != nullptr && !mInterface->GetDeviceLabel().isEmpty();
}

// defaultIndex is a position in the returned list, not a wave code: for the list 1, 9 with DC as
// default it is 1. It is also 0 for an empty list, so look at the list before using it.
bool KorvoOutput::GetWaveforms(QVector<int32_t>& waveforms, int32_t& defaultIndex) const
{
    waveforms = mWaveforms;
    defaultIndex = mDefaultWaveformIndex;
    return true;
}

// A parameter exists exactly when a range for it has been stored, and GetParameterValue relies on
// the same test.
bool KorvoOutput::HasParameter(int32_t id) const
{
    return mParameterRanges.count(id) != 0;
}

bool KorvoOutput::GetParameterRange(int32_t id, double& min, double& max, double& step, int32_t& precision,
                                    int32_t& kind) const
{
    const auto found = mParameterRanges.find(id);
    if (found == mParameterRanges.end()) {
        // The caller's variables are left untouched in this case.
        return false;
    }
    min = found->second.Min;
    max = found->second.Max;
    step = found->second.Step;
    precision = found->second.Precision;
    kind = found->second.Kind;
    return true;
}

// Checks that the parameter exists, then picks the member behind the id; integer settings such as
// the wave type are widened to double. An id without a range gives 1.0 and false, even if the
// member behind it holds a value.
bool KorvoOutput::GetParameterValue(int32_t id, double& value) const
{
    if (!HasParameter(id)) {
        value = 1.0;
        return false;
    }
    switch (id) {
    case kOutputWaveform:
        value = mWaveType;
        break;
    case kOutputFrequency:
        value = GetFrequency();
        break;
    // DC voltage and amplitude share the one member mAmplitude, so both ids report the same
    // number.
    case kOutputDCVoltage:
    case kOutputAmplitude:
        value = GetAmplitude();
        break;
    case kOutputPercent:
        value = mScale;
        break;
    case kOutputOffset:
        value = mOffset;
        break;
    case kOutputVoltageLimit:
        value = mVoltageLimit;
        break;
    case kOutputCurrentLimit:
        value = mCurrentLimitType;
        break;
    case kOutputSweepType:
        value = mSweepType;
        break;
    case kOutputSweepInitFreq:
        value = mSweepInitFrequency;
        break;
    case kOutputSweepFinalFreq:
        value = mSweepFinalFrequency;
        break;
    case kOutputSweepDuration:
        value = mSweepDuration;
        break;
    case kOutputSweepStepFreq:
        value = mSweepStepFrequency;
        break;
    case kOutputPhase:
        value = mPhase;
        break;
    case kOutputDutyCycle:
        value = mDutyCycle;
        break;
    default:
        value = 1.0;
        return false;
    }
    return true;
}

bool KorvoOutput::GetOutputReading(int32_t reading, double& value) const
{
    // Readings come from the interface. Without one the result is false and value is left
    // untouched.
    return mInterface != nullptr && mInterface->GetOutputStatus(this, reading, value);
}

void KorvoOutput::SetName(const QString& name)
{
    // Built before the assignment, because the event carries both the new and the old name.
    Halyx::OutputNameChangedEventArgs args(this, name, mName);
    mName = name;
    if (Halyx::IHalyx* root = Root()) {
        root->OutputNameChanged.Raise(*this, args);
    }
}

// Stores the wanted state before calling the interface, which is handed this output and can ask it
// whether it is enabled. If the interface fails, mEnabled falls back to false, so a failed
// switch-on reads as off. The result tells whether the settings were applied, not whether the
// output is on: a successful switch-off returns true.
bool KorvoOutput::SetEnabled(bool on)
{
    mEnabled = on;
    // Without an interface the wanted state is kept, but no event is raised and the result is
    // false.
    if (mInterface == nullptr) {
        return false;
    }
    const bool applied = mInterface->ApplyOutputSettings(this);
    mEnabled = on && applied;
    // Raised after the result is known, so that listeners are told the state that took effect.
    if (Halyx::IHalyx* root = Root()) {
        Halyx::OutputChangedEventArgs args(mInterface, mEnabled);
        root->OutputSettingsChanged.Raise(*this, args);
    }
    return applied;
}

bool KorvoOutput::SetOutputMode(int32_t mode)
{
    // The earlier mode is needed below, because following the sampling depends on where the output
    // comes from.
    const int32_t previous = mOutputMode;
    mOutputMode = mode;
    switch (mode) {
    case kOutputOff:
        return SetEnabled(false);
    case kOutputOn:
        return SetEnabled(true);
    case kOutputFollowsSampling: {
        Halyx::IHalyx* root = Root();
        const bool sampling = root != nullptr && root->IsSampling();
        // Coming from off, or from on while nothing is sampling, the output is switched off.
        // Coming from on during sampling it keeps running, and the result is false although the
        // mode has been stored. A missing root counts as not sampling.
        if (previous == kOutputOff || (previous == kOutputOn && !sampling)) {
            return SetEnabled(false);
        }
        return false;
    }
    default:
        return false;
    }
}

// Each setter keeps the value; an output that is off sends nothing, the interface reads every value when
// the output is switched on.
#define KORVO_OUTPUT_FORWARD(operation)                                                                      \
    if (mInterface == nullptr) {                                                                             \
        return false;                                                                                        \
    }                                                                                                        \
    if (!mEnabled) {                                                                                         \
        return true;                                                                                         \
    }                                                                                                        \
    return mInterface->operation(this)

// The type is stored before the limit is applied because DC and waves follow different rules:
// amplitude 3 and offset 4 under a limit of 5 stay as they are for DC, while for a wave the offset
// becomes 2.
bool KorvoOutput::SetWaveType(int32_t waveType)
{
    if (!IsWaveType(waveType)) {
        qDebug() << "KorvoOutput: wave type" << waveType << "refused";
        return false;
    }
    mWaveType = waveType;
    ApplyVoltageLimit();
    KORVO_OUTPUT_FORWARD(SetOutputWaveform);
}

// False has two meanings here and in the other setters of this form: a value that is not finite
// was refused and not stored, or there is no interface and the value was stored all the same.
bool KorvoOutput::SetFrequency(double frequency)
{
    if (IsRefused(frequency, "SetFrequency")) {
        return false;
    }
    mFrequency = frequency;
    KORVO_OUTPUT_FORWARD(SetOutputFrequency);
}

bool KorvoOutput::SetScale(double scale)
{
    if (IsRefused(scale, "SetScale")) {
        return false;
    }
    mScale = scale;
    KORVO_OUTPUT_FORWARD(SetOutputScale);
}

bool KorvoOutput::SetPhase(double phase)
{
    if (IsRefused(phase, "SetPhase")) {
        return false;
    }
    mPhase = phase;
    KORVO_OUTPUT_FORWARD(SetOutputPhase);
}

bool KorvoOutput::SetDutyCycle(double dutyCycle)
{
    if (IsRefused(dutyCycle, "SetDutyCycle")) {
        return false;
    }
    mDutyCycle = dutyCycle;
    KORVO_OUTPUT_FORWARD(SetOutputDutyCycle);
}

// The limit is applied before forwarding, so the interface is handed the clipped amplitude. This
// step can also move mOffset.
bool KorvoOutput::SetAmplitude(double amplitude)
{
    if (IsRefused(amplitude, "SetAmplitude")) {
        return false;
    }
    mAmplitude = amplitude;
    ApplyVoltageLimit();
    KORVO_OUTPUT_FORWARD(SetOutputVoltage);
}

// An offset beyond what the amplitude leaves free is pulled back before it is forwarded: for a
// wave of amplitude 3 under a limit of 5, a request for 4 stores 2.
bool KorvoOutput::SetOffset(double offset)
{
    if (IsRefused(offset, "SetOffset")) {
        return false;
    }
    mOffset = offset;
    ApplyVoltageLimit();
    KORVO_OUTPUT_FORWARD(SetOutputOffset);
}

// Lowering the limit can shrink the stored amplitude and offset at once. Raising it again does not
// bring the earlier values back.
bool KorvoOutput::SetVoltageLimit(double limit)
{
    if (IsRefused(limit, "SetVoltageLimit")) {
        return false;
    }
    mVoltageLimit = limit;
    ApplyVoltageLimit();
    KORVO_OUTPUT_FORWARD(SetOutputVoltageLimit);
}

bool KorvoOutput::SetCurrentLimitType(int32_t type)
{
    mCurrentLimitType = type;
    KORVO_OUTPUT_FORWARD(SetOutputCurrentLimit);
}

bool KorvoOutput::SetSweepType(int32_t type)
{
    mSweepType = type;
    KORVO_OUTPUT_FORWARD(SetOutputSweepType);
}

bool KorvoOutput::SetSweepInitFrequency(double frequency)
{
    if (IsRefused(frequency, "SetSweepInitFrequency")) {
        return false;
    }
    mSweepInitFrequency = frequency;
    KORVO_OUTPUT_FORWARD(SetOutputSweepStart);
}

bool KorvoOutput::SetSweepFinalFrequency(double frequency)
{
    if (IsRefused(frequency, "SetSweepFinalFrequency")) {
        return false;
    }
    mSweepFinalFrequency = frequency;
    KORVO_OUTPUT_FORWARD(SetOutputSweepEnd);
}

bool KorvoOutput::SetSweepStepFrequency(double frequency)
{
    if (IsRefused(frequency, "SetSweepStepFrequency")) {
        return false;
    }
    mSweepStepFrequency = frequency;
    KORVO_OUTPUT_FORWARD(SetOutputSweepStep);
}

bool KorvoOutput::SetSweepDuration(double seconds)
{
    if (IsRefused(seconds, "SetSweepDuration")) {
        return false;
    }
    mSweepDuration = seconds;
    KORVO_OUTPUT_FORWARD(SetOutputSweepDuration);
}

#undef KORVO_OUTPUT_FORWARD

int32_t KorvoOutput::GetAccessoryType() const
{
    if (mOutputType == 7) {
        return 1;
    }
    if (mOutputType == 12) {
        return 4;
    }
    return 0;
}

// The method is const but has to return a changeable output, so the constness is cast away.
Halyx::IOutput* KorvoOutput::GetOutput() const
{
    return const_cast<KorvoOutput*>(this);
}

uint32_t KorvoOutput::IncrementUsageCount()
{
    return ++mUseCount;
}

// Stops at 0, because one more decrement of the unsigned count would wrap to its largest value.
uint32_t KorvoOutput::DecrementUsageCount()
{
    if (mUseCount > 0) {
        --mUseCount;
    }
    return mUseCount;
}

// The attribute names have to match those that LoadSettings reads. DCVoltage carries mAmplitude
// for waves as well as for a DC level. The element is filled in place; adding it to a document is
// up to the caller.
bool KorvoOutput::SaveSettings(QDomElement& element) const
{
    WriteIntAttribute(element, QStringLiteral("ID"), static_cast<int>(mOutputType));
    element.setAttribute(QStringLiteral("EUID"), mEUID.toString());
    element.setAttribute(QStringLiteral("OutputName"), mName);
    // Written for each kind of output, but LoadSettings takes it up for kind 5 alone.
    WriteIntAttribute(element, QStringLiteral("Enabled"), mEnabled ? 1 : 0);
    WriteIntAttribute(element, QStringLiteral("WaveType"), mWaveType);
    WriteDoubleAttribute(element, QStringLiteral("Frequency"), mFrequency);
    WriteDoubleAttribute(element, QStringLiteral("Phase"), mPhase);
    WriteDoubleAttribute(element, QStringLiteral("Scale"), mScale);
    WriteDoubleAttribute(element, QStringLiteral("DCVoltage"), mAmplitude);
    WriteDoubleAttribute(element, QStringLiteral("DCOffset"), mOffset);
    WriteDoubleAttribute(element, QStringLiteral("DCLimit"), mVoltageLimit);
    WriteIntAttribute(element, QStringLiteral("CurrentLimitType"), mCurrentLimitType);
    WriteIntAttribute(element, QStringLiteral("SweepType"), mSweepType);
    WriteDoubleAttribute(element, QStringLiteral("SweepInitFrequency"), mSweepInitFrequency);
    WriteDoubleAttribute(element, QStringLiteral("SweepFinalFrequency"), mSweepFinalFrequency);
    WriteDoubleAttribute(element, QStringLiteral("SweepStepFrequency"), mSweepStepFrequency);
    WriteDoubleAttribute(element, QStringLiteral("SweepDuration"), mSweepDuration);
    return true;
}

// Puts the saved values straight into the members instead of calling the setters, so they are not
// forwarded one by one. A single event at the end announces the result.
bool KorvoOutput::LoadSettings(const QDomElement& element)
{
    // An identifier that does not read keeps the output's own: outputs are found by it.
    const QUuid euid(element.attribute(QStringLiteral("EUID")));
    if (!euid.isNull()) {
        mEUID = euid;
    } else if (element.hasAttribute(QStringLiteral("EUID"))) {
        qDebug() << "KorvoOutput: saved EUID" << element.attribute(QStringLiteral("EUID")) << "refused";
    }
    if (element.hasAttribute(QStringLiteral("OutputName"))) {
        mName = element.attribute(QStringLiteral("OutputName"));
    }
    // An output comes back switched off whatever was saved, except kind 5, which takes the saved
    // state and counts a missing one as off.
    mEnabled = false;
    if (mOutputType == 5) {
        mEnabled = ReadIntOr(element, QStringLiteral("Enabled"), 0) != 0;
    }
    const int32_t waveType = ReadIntOr(element, QStringLiteral("WaveType"), mWaveType);
    // A missing attribute yields the current type, which passes this test, so the message is for a
    // saved code outside 0 to 14.
    if (IsWaveType(waveType)) {
        mWaveType = waveType;
    } else {
        qDebug() << "KorvoOutput: saved wave type" << waveType << "refused";
    }
    // From here down to the voltage limit a missing value gives a fixed default. The current-limit
    // and sweep settings after it keep what the output already holds.
    mFrequency = ReadDoubleOr(element, QStringLiteral("Frequency"), 1.0);
    mPhase = ReadDoubleOr(element, QStringLiteral("Phase"), 0.0);
    mScale = ReadDoubleOr(element, QStringLiteral("Scale"), 0.0);
    mAmplitude = ReadDoubleOr(element, QStringLiteral("DCVoltage"), 0.0);
    mOffset = ReadDoubleOr(element, QStringLiteral("DCOffset"), 0.0);
    mVoltageLimit = ReadDoubleOr(element, QStringLiteral("DCLimit"), 0.0);
    mCurrentLimitType = ReadIntOr(element, QStringLiteral("CurrentLimitType"), mCurrentLimitType);
    mSweepType = ReadIntOr(element, QStringLiteral("SweepType"), mSweepType);
    mSweepInitFrequency = ReadDoubleOr(element, QStringLiteral("SweepInitFrequency"), mSweepInitFrequency);
    mSweepFinalFrequency = ReadDoubleOr(element, QStringLiteral("SweepFinalFrequency"), mSweepFinalFrequency);
    mSweepStepFrequency = ReadDoubleOr(element, QStringLiteral("SweepStepFrequency"), mSweepStepFrequency);
    mSweepDuration = ReadDoubleOr(element, QStringLiteral("SweepDuration"), mSweepDuration);
    // The sensor is looked for on the interface, so the interface has to be set and hold its
    // sensors before the settings are loaded; otherwise the range keeps its former top. The range
    // alone changes here, not mVoltageLimit.
    if (mOutputType == 4 && mInterface != nullptr) {
        const auto limit = mParameterRanges.find(kOutputVoltageLimit);
        if (limit != mParameterRanges.end()) {
            for (const Halyx::ISensor* sensor : mInterface->GetSensors()) {
                if (sensor != nullptr && sensor->GetSensorID() == kTenVoltSensorID) {
                    limit->second.Max = 10.0;
                    break;
                }
            }
        }
    }
    if (Halyx::IHalyx* root = Root()) {
        Halyx::OutputChangedEventArgs args(mInterface, mEnabled);
        root->OutputSettingsChanged.Raise(*this, args);
    }
    return true;
}

// Moves the top of the offered range and leaves mVoltageLimit as it is. With raise false the
// change is made without the event. A maximum that is not finite is refused and the old one stays.
bool KorvoOutput::SetVoltageLimitMaximum(double maximum, bool raise)
{
    const auto found = mParameterRanges.find(kOutputVoltageLimit);
    if (found == mParameterRanges.end() || IsRefused(maximum, "SetVoltageLimitMaximum")) {
        return false;
    }
    found->second.Max = maximum;
    if (raise) {
        Halyx::VoltageLimitChangedEventArgs args(maximum);
        VoltageLimitChanged.Raise(*this, args);
    }
    return true;
}

// The kind passed in selects the element but does not change mOutputType. The range defaults are
// not applied again; that is done in the constructor.
bool KorvoOutput::ReadDatasheet(uint32_t outputType)
{
    return ReadOutputElement(FindOutputElement(outputType));
}

// Works in two passes: the children give the ranges and the default frequency and voltage, then
// the waveform element remembered on the way gives the wave types. A null element returns false
// before anything is changed.
bool KorvoOutput::ReadOutputElement(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    const QString nameTag = element.attribute(QStringLiteral("NameTag"));
    if (!nameTag.isEmpty()) {
        mName = ZHWResourceInfo::GetInstance()->GetSensorString(nameTag);
    }
    mOrdinal = ReadIntOr(element, QStringLiteral("Ordinal"), 0);
    // The ordinal fills the marker in the name: with ordinal 3, "Output %1" becomes "Output 3". A
    // name without a percent sign is left alone, since QString::arg logs a warning when it finds
    // nothing to replace.
    if (!mName.isEmpty() && mOrdinal != 0 && mName.contains(QLatin1Char('%'))) {
        mName = mName.arg(mOrdinal);
    }

    QDomElement waveformElement;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const int32_t id = ParameterIdOf(child.tagName());
        if (id < 0) {
            continue;
        }
        // The first Waveform child supplies the list of types. It is remembered before the range
        // check, so its types are used even if its range is ignored.
        if (id == kOutputWaveform && waveformElement.isNull()) {
            waveformElement = child;
        }
        OutputParameterRange range;
        range.Min = DatasheetDouble(child, QStringLiteral("Min"));
        range.Max = DatasheetDouble(child, QStringLiteral("Max"));
        range.Step = DatasheetDouble(child, QStringLiteral("Step"));
        // Skipping the child here also skips its Default attribute.
        if (!std::isfinite(range.Min) || !std::isfinite(range.Max) || !std::isfinite(range.Step)) {
            qDebug() << "KorvoOutput: range" << child.tagName() << "of output" << mOutputType
                     << "is not finite; ignored";
            continue;
        }
        range.Precision = PrecisionOf(child);
        // If a tag appears twice, the later range replaces the earlier one.
        mParameterRanges[id] = range;
        if (id == kOutputFrequency && child.hasAttribute(QStringLiteral("Default"))) {
            int32_t frequency = 0;
            if (XmlTextToInt(child.attribute(QStringLiteral("Default")).trimmed(), frequency)) {
                mFrequency = frequency;
            } else {
                qDebug() << "KorvoOutput: default frequency of output" << mOutputType << "is not an integer";
            }
        }
        // This start value can be replaced afterwards: ApplyRangeDefaults writes the same member
        // when the output has an amplitude range as well.
        if (id == kOutputDCVoltage && child.hasAttribute(QStringLiteral("Default"))) {
            const double voltage = DatasheetDouble(child, QStringLiteral("Default"));
            if (std::isfinite(voltage)) {
                mAmplitude = voltage;
            }
        }
    }

    if (!waveformElement.isNull()) {
        const QString defaultName = waveformElement.attribute(QStringLiteral("Default"));
        // Splitting an empty text gives one empty name, which WaveTypeOf does not know, so a
        // missing list adds nothing.
        const QStringList names =
            waveformElement.attribute(QStringLiteral("Waveforms")).split(QLatin1Char(','));
        for (const QString& name : names) {
            const int32_t waveType = WaveTypeOf(name);
            if (waveType == kWaveNone) {
                continue;
            }
            mWaveforms.append(waveType);
            // The index comes from mWaveforms, not from the text, because unknown names have been
            // dropped: "Sine,Other,DC" with default DC gives the codes 1 and 9, index 1 and wave
            // type 9.
            if (!defaultName.isEmpty() && name == defaultName) {
                mDefaultWaveformIndex = static_cast<int32_t>(mWaveforms.size() - 1);
                mWaveType = waveType;
            }
        }
    }
    // Without a usable default the first listed type is taken. If no name was known, the type
    // stays kWaveNone.
    if (mWaveType == kWaveNone && !mWaveforms.isEmpty()) {
        mDefaultWaveformIndex = 0;
        mWaveType = mWaveforms.first();
    }
    return true;
}

// The voltage limit starts at the top of its range. The amplitude starts at 2 for kind 19 and at 1
// for other kinds, provided the range contains that value; with a range of 3 to 10 the earlier
// amplitude stays.
void KorvoOutput::ApplyRangeDefaults()
{
    const auto limit = mParameterRanges.find(kOutputVoltageLimit);
    if (limit != mParameterRanges.end()) {
        mVoltageLimit = limit->second.Max;
    }
    const auto amplitude = mParameterRanges.find(kOutputAmplitude);
    if (amplitude != mParameterRanges.end()) {
        const double preferred = mOutputType == 19 ? 2.0 : 1.0;
        if (amplitude->second.Min <= preferred && preferred <= amplitude->second.Max) {
            mAmplitude = preferred;
        }
    }
    if (mParameterRanges.count(kOutputCurrentLimit) != 0) {
        mCurrentLimitType = 2;
    }
}

// Keeps the signal within the limit: a DC level is clipped, a wave's offset is moved first.
void KorvoOutput::ApplyVoltageLimit()
{
    const double limit = mVoltageLimit;
    // The two signs are handled apart so that the level keeps its direction: under a limit of 5, 8
    // becomes 5 and -8 becomes -5. The offset plays no part for DC.
    if (mWaveType == kWaveDC) {
        if (mAmplitude > 0.0 && mAmplitude > limit) {
            mAmplitude = limit;
        } else if (mAmplitude < 0.0 && -mAmplitude > limit) {
            mAmplitude = -limit;
        }
        return;
    }
    // The peak to check is the amplitude plus the size of the offset. Under a limit of 5,
    // amplitude 3 with offset 4 peaks at 7, so the offset becomes 2; with offset -4 it becomes -2.
    // An amplitude at or above the limit leaves no room, and the offset becomes 0.
    if (mOffset >= 0.0 && mOffset + mAmplitude > limit) {
        mOffset = mAmplitude >= limit ? 0.0 : limit - mAmplitude;
    } else if (mOffset < 0.0 && mAmplitude - mOffset > limit) {
        mOffset = mAmplitude >= limit ? 0.0 : -(limit - mAmplitude);
    }
    // Moving the offset cannot help a wave that is too large by itself, so it is cut here:
    // amplitude 6 with offset 1 under a limit of 5 ends as amplitude 5 with offset 0.
    if (mAmplitude > limit) {
        mAmplitude = limit;
    }
}
