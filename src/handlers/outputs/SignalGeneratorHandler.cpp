/*
 * Answers requests that read and set the signal generator, and keeps four of its settings in the
 * experiment XML. A request goes through Serialised, which takes HandlerLock, fetches the
 * generator and passes it with the parameters to a plain function whose return value becomes the
 * result. The setters for frequency, duty cycle and amplitude share one message index, so that a
 * message arriving late cannot undo a newer one. Saving and opening take the same lock, which is
 * not recursive, so nothing running under it may call them.
 */
#include "handlers/outputs/SignalGeneratorHandler.h"

#include "bridge/KLSSigGenOutput.h"
#include "bridge/KorvoLibShim.h"
#include "core/numerics/FloatChecks.h"
#include "core/requests/RequestParams.h"
#include "core/xml/XmlAttributes.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <cmath>
#include <initializer_list>
#include <iterator>

namespace {

// The enable modes handed to the generator. Replies and the file know just "while recording" or
// not, so the first two look alike there.
constexpr int32_t kAutoOff = 0;
constexpr int32_t kAutoOn = 1;
constexpr int32_t kAutoWhileRecording = 2;
// Indexes this close to the top, followed by one this small, mean the page's counter wrapped.
constexpr uint32_t kWrapTop = 4294967245u; // 2^32 - 51
constexpr uint32_t kWrapBottom = 50;
constexpr double kWholeNumberTolerance = 2.220446049250313e-16;

const QString kRecordVoltage = QStringLiteral("RecordVoltage");
const QString kRecordCurrent = QStringLiteral("RecordCurrent");
const QString kEnableOnRecord = QStringLiteral("EnableOnRecord");
const QString kMaximumFrequency = QStringLiteral("MaximumFrequency");

// Serialises the handler's requests and the experiment file's reading and writing, so that a
// request's steps (the message-index check and update above all) meet no other request's between them.
QMutex& HandlerLock()
{
    // A local static is created on first use, so the lock does not depend on the order in which
    // files' globals are initialised.
    static QMutex lock;
    return lock;
}

// The index of the last setter message applied; lives as long as the process. Under HandlerLock.
uint32_t gLastMessageIndex = 0;

// Null when either the bridge or its generator output is absent, which each caller has to handle.
// It is fetched anew for each request and no pointer is kept between them.
KLSSigGenOutput* Generator()
{
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    return bridge != nullptr ? bridge->GetSignalGeneratorOutput() : nullptr;
}

// Every key of these methods is guarded: absent or of another kind, the method changes nothing.
bool ReadNumber(const JsonValue& params, const char* key, double& out)
{
    // On failure the output argument keeps its value, so callers must look at the return value
    // before using it.
    const JsonValue* value = RequestParams::Optional(params, key, &JsonValue::is_number);
    if (value == nullptr) {
        return false;
    }
    out = value->get<double>();
    return true;
}

bool ReadFlag(const JsonValue& params, const char* key, bool& out)
{
    // A number is not taken for a flag: 1 in place of true counts as absent.
    const JsonValue* value = RequestParams::Optional(params, key, &JsonValue::is_boolean);
    if (value == nullptr) {
        return false;
    }
    out = value->get<bool>();
    return true;
}

// The object-shaped answers report failure this way, while the setters answer a plain false.
JsonValue Failed()
{
    return {{"result", false}};
}

// The range of one setting: "min" and "max" when the generator knows it.
bool AddRange(KLSSigGenOutput& generator, int32_t setting, JsonValue& caps)
{
    // The generator fills locals first, so a failed call adds no keys to the object.
    double minimum = 0.0;
    double maximum = 0.0;
    if (!generator.GetSettingRange(setting, minimum, maximum)) {
        return false;
    }
    caps["min"] = minimum;
    caps["max"] = maximum;
    return true;
}

// The unnamed parameter is there so that the function fits GeneratorMethod. A missing generator is
// an ordinary false, not an error.
JsonValue GetSupported(KLSSigGenOutput* generator, const JsonValue&)
{
    return generator != nullptr && generator->HasOutput() && generator->IsConnected();
}

JsonValue GetActive(KLSSigGenOutput* generator, const JsonValue&)
{
    return generator != nullptr && generator->IsSignalOn();
}

JsonValue GetCaps(KLSSigGenOutput* generator, const JsonValue&)
{
    if (generator == nullptr) {
        return Failed();
    }
    QVector<int32_t> waveforms;
    int32_t defaultIndex = 0;
    // The list is searched just when the generator could supply one; otherwise the wave counts as
    // unsupported.
    const bool posSquare =
        generator->GetWaveforms(waveforms, defaultIndex) && waveforms.contains(kWavePosSquare);

    JsonValue frequency = JsonValue::object();
    // "min" exists just after a successful AddRange, so the precision has to be worked out inside
    // this branch. A minimum of 1 is whole and gives precision 0; one such as 0.1 goes to
    // CountDecimalPlaces.
    if (AddRange(*generator, kOutputFrequency, frequency)) {
        const double minimum = frequency["min"].get<double>();
        frequency["precision"] =
            IsNearWholeNumber(minimum, kWholeNumberTolerance) ? 0 : CountDecimalPlaces(minimum);
    }
    // Added outside the branch, so the current value is reported even when the range is unknown.
    frequency["cur"] = generator->GetFrequency();
    JsonValue amplitude = JsonValue::object();
    // The outcome is ignored on purpose of the reply's shape: without a known range "min" and
    // "max" are simply left out, as with the DC voltage below, which may stay an empty object.
    AddRange(*generator, kOutputAmplitude, amplitude);
    amplitude["cur"] = generator->GetAmplitude();
    JsonValue dcVoltage = JsonValue::object();
    AddRange(*generator, kOutputDCVoltage, dcVoltage);

    const JsonValue caps = {{"waveformCaps", {{"posSquareWave", posSquare}}},
                            {"frequencyCaps", frequency},
                            {"amplitudeCaps", amplitude},
                            {"dcVoltageCaps", dcVoltage},
                            {"supportsDutyCycle", generator->SupportsDutyCycle()},
                            {"supportsRecordOutputOptions", generator->SupportsRecordOutputOptions()}};
    return {{"SGCaps", caps}, {"result", true}};
}

JsonValue GetInfo(KLSSigGenOutput* generator, const JsonValue&)
{
    if (generator == nullptr) {
        return Failed();
    }
    // "autoState" is true just for the recording mode. "active" is the signal as it is now, so the
    // two can differ, for instance while the generator waits for a recording.
    const JsonValue info = {{"waveform", generator->GetWaveform()},
                            {"frequency", generator->GetFrequency()},
                            {"dutyCycle", generator->GetDutyCycle()},
                            {"amplitude", generator->GetAmplitude()},
                            {"maxFrequency", generator->GetMaximumFrequency()},
                            {"autoState", generator->GetEnableMode() == kAutoWhileRecording},
                            {"active", generator->IsSignalOn()}};
    return {{"SGInfo", info}, {"result", true}};
}

JsonValue GetConfig(KLSSigGenOutput* generator, const JsonValue&)
{
    if (generator == nullptr) {
        return Failed();
    }
    const JsonValue config = {{"recordVoltage", generator->GetRecordVoltage()},
                              {"recordCurrent", generator->GetRecordCurrent()},
                              {"autoEnabled", generator->GetEnableMode() == kAutoWhileRecording}};
    return {{"SGConfig", config}, {"result", true}};
}

JsonValue SetWaveform(KLSSigGenOutput* generator, const JsonValue& params)
{
    double waveform = 0.0;
    // The chain stops at the first failure, so the generator is not touched without a usable
    // "waveform". No message index is involved here.
    return generator != nullptr && ReadNumber(params, "waveform", waveform) &&
           generator->SetWaveform(RequestParams::TruncateToInt(waveform));
}

// A setter numbered with the shared message index. An older message changes nothing and answers
// `stale`; an applied one answers what the generator answers.
JsonValue SetIndexed(KLSSigGenOutput* generator, const JsonValue& params, const char* key,
                     bool (KLSSigGenOutput::*setter)(double), bool stale)
{
    // The setter is a member pointer, so the three callers share one order of steps: read
    // everything, compare the index, apply, then remember. A missing key or an unusable index
    // answers false and leaves the remembered index alone.
    double value = 0.0;
    double number = 0.0;
    uint32_t index = 0;
    if (generator == nullptr || !ReadNumber(params, key, value) ||
        !ReadNumber(params, "messageIndex", number) || !MessageIndexFromNumber(number, index)) {
        return false;
    }
    // The index is shared by the three setters: once a frequency with index 7 is applied, an
    // amplitude with index 6 or 7 is dropped.
    if (!IsNewerMessageIndex(index, gLastMessageIndex)) {
        return stale;
    }
    const bool applied = (generator->*setter)(value);
    // Remembered even when the generator refused the value, so sending the same index again counts
    // as stale. HandlerLock keeps another request from slipping in between the comparison and this
    // line.
    gLastMessageIndex = index;
    return applied;
}

JsonValue SetFrequency(KLSSigGenOutput* generator, const JsonValue& params)
{
    // A stale frequency answers true, and so does a stale duty cycle: the message was superseded,
    // not refused.
    return SetIndexed(generator, params, "frequency", &KLSSigGenOutput::SetFrequency, true);
}

JsonValue SetDutyCycle(KLSSigGenOutput* generator, const JsonValue& params)
{
    return SetIndexed(generator, params, "dutyCycle", &KLSSigGenOutput::SetDutyCycle, true);
}

JsonValue SetAmplitude(KLSSigGenOutput* generator, const JsonValue& params)
{
    // Unlike the other two indexed setters, a stale amplitude answers false.
    return SetIndexed(generator, params, "amplitude", &KLSSigGenOutput::SetAmplitude, false);
}

JsonValue SetMaxFrequency(KLSSigGenOutput* generator, const JsonValue& params)
{
    double maximum = 0.0;
    return generator != nullptr && ReadNumber(params, "maxFrequency", maximum) &&
           generator->SetMaximumFrequency(maximum);
}

JsonValue SetState(KLSSigGenOutput* generator, const JsonValue& params)
{
    bool signalEnabled = false;
    bool autoEnabled = false;
    if (generator == nullptr || !ReadFlag(params, "signalEnabled", signalEnabled) ||
        !ReadFlag(params, "autoEnabled", autoEnabled)) {
        return false;
    }
    // The recording mode wins over the signal flag: with both true the mode is 2; with just the
    // signal true it is 1, and with neither 0.
    const int32_t state = autoEnabled ? kAutoWhileRecording : signalEnabled ? kAutoOn : kAutoOff;
    const bool stateSet = generator->SetEnableMode(state);
    // Read after the mode is set, so a signal that already matches is not switched again. The
    // reply is then the outcome of setting the mode; otherwise it is that of the switch.
    if (signalEnabled == generator->IsSignalOn()) {
        return stateSet;
    }
    return generator->SetSignalOn(signalEnabled);
}

// Reading stops at the first missing key, and the flags before it may already be filled in, so the
// three are usable just when this returns true.
bool ReadConfig(const JsonValue& params, bool& recordVoltage, bool& recordCurrent, bool& automatic)
{
    return ReadFlag(params, "recordVoltage", recordVoltage) &&
           ReadFlag(params, "recordCurrent", recordCurrent) && ReadFlag(params, "autoEnabled", automatic);
}

JsonValue SetConfig(KLSSigGenOutput* generator, const JsonValue& params)
{
    bool recordVoltage = false;
    bool recordCurrent = false;
    bool automatic = false;
    // ApplyConfig checks the generator for null itself, so no test is needed here.
    return ReadConfig(params, recordVoltage, recordCurrent, automatic) &&
           SignalGeneratorHandler::ApplyConfig(generator, recordVoltage, recordCurrent, automatic);
}

// Everything at once, as a saved lab restores it; the message index is neither read nor changed.
JsonValue SetSettings(KLSSigGenOutput* generator, const JsonValue& params)
{
    double waveform = 0.0;
    double frequency = 0.0;
    double dutyCycle = 0.0;
    double amplitude = 0.0;
    double maximum = 0.0;
    bool recordVoltage = false;
    bool recordCurrent = false;
    bool automatic = false;
    // All eight keys are read before the first one is applied, so an incomplete request leaves the
    // generator as it was.
    if (generator == nullptr || !ReadNumber(params, "waveform", waveform) ||
        !ReadNumber(params, "frequency", frequency) || !ReadNumber(params, "dutyCycle", dutyCycle) ||
        !ReadNumber(params, "amplitude", amplitude) || !ReadNumber(params, "maxFrequency", maximum) ||
        !ReadConfig(params, recordVoltage, recordCurrent, automatic)) {
        return false;
    }
    // A value the generator refuses is logged there and leaves that setting as it was.
    generator->SetMaximumFrequency(maximum);
    // By now the new maximum frequency has been set, so the frequency below meets the new limit,
    // not the old one. The outcomes of these calls are not collected: with a generator present the
    // reply is true even if one value was refused.
    generator->SetWaveform(RequestParams::TruncateToInt(waveform));
    generator->SetFrequency(frequency);
    generator->SetDutyCycle(dutyCycle);
    generator->SetAmplitude(amplitude);
    return SignalGeneratorHandler::ApplyConfig(generator, recordVoltage, recordCurrent, automatic);
}

using GeneratorMethod = JsonValue (*)(KLSSigGenOutput* generator, const JsonValue& params);

// Turns a GeneratorMethod into the signature the table needs. The lock is taken before the
// generator is fetched and held until the result is stored, and it is released even if the method
// throws. A method must not take HandlerLock again, or it would block on itself.
template <GeneratorMethod method> void Serialised(RequestContext& c)
{
    QMutexLocker locker(&HandlerLock());
    c.response.result = method(Generator(), c.params);
}

const RequestMethodEntry kMethods[] = {
    {"getSGSupported", &Serialised<&GetSupported>}, {"getSGActive", &Serialised<&GetActive>},
    {"getSGCaps", &Serialised<&GetCaps>},           {"getSGInfo", &Serialised<&GetInfo>},
    {"getSGConfig", &Serialised<&GetConfig>},       {"setSGWaveform", &Serialised<&SetWaveform>},
    {"setSGFrequency", &Serialised<&SetFrequency>}, {"setSGDutyCycle", &Serialised<&SetDutyCycle>},
    {"setSGAmplitude", &Serialised<&SetAmplitude>}, {"setSGMaxFrequency", &Serialised<&SetMaxFrequency>},
    {"setSGState", &Serialised<&SetState>},         {"setSGConfig", &Serialised<&SetConfig>},
    {"setSGSettings", &Serialised<&SetSettings>},
};

} // namespace

// Drops the fraction and keeps the low 32 bits: 7.9 gives 7, 4294967301 gives 5 and -1 gives
// 4294967295. When it returns false the index is left unchanged.
bool MessageIndexFromNumber(double number, uint32_t& index)
{
    // -2^63 <= truncated < 2^63; a NaN fails both comparisons.
    const double truncated = std::trunc(number);
    // Converting a double outside the int64_t range is undefined behaviour, so the test has to
    // come before the cast.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        return false;
    }
    // The signed step lets negative numbers through; the unsigned conversions after it wrap by
    // definition.
    index = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(truncated)));
    return true;
}

// An equal index is not newer. With last at 4294967290, index 3 is accepted: 3 is below 50 and
// last is at or above 4294967245. With last at 100, index 3 is rejected because last is nowhere
// near the top.
bool IsNewerMessageIndex(uint32_t index, uint32_t last)
{
    return index > last || (index < kWrapBottom && last >= kWrapTop);
}

const RequestMethodTable& SignalGeneratorHandler::Methods()
{
    static const RequestMethodTable table{"SignalGeneratorHandler", kMethods, std::size(kMethods)};
    return table;
}

void SignalGeneratorHandler::HandleRequest(const JSONRPCRequest& request,
                                           ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}

// Takes no lock of its own, so that SetConfig and SetSettings can call it while Serialised holds
// HandlerLock.
bool SignalGeneratorHandler::ApplyConfig(KLSSigGenOutput* generator, bool recordVoltage, bool recordCurrent,
                                         bool automatic)
{
    if (generator == nullptr) {
        return false;
    }
    // The earlier mode decides what turning the automatic off means. From 2 it becomes 1 when the
    // signal is on and 0 when it is off; a mode of 0 or 1 is left as it is.
    const int32_t previous = generator->GetEnableMode();
    generator->SetRecordVoltage(recordVoltage);
    generator->SetRecordCurrent(recordCurrent);
    if (automatic) {
        generator->SetEnableMode(kAutoWhileRecording);
    } else if (previous == kAutoWhileRecording) {
        generator->SetEnableMode(generator->IsSignalOn() ? kAutoOn : kAutoOff);
    }
    return true;
}

// Without a generator the element is left without these attributes. Waveform, frequency, duty
// cycle and amplitude are not written here.
void SignalGeneratorHandler::SaveSigGenState(QDomElement& sigGenState)
{
    QMutexLocker locker(&HandlerLock());
    KLSSigGenOutput* generator = Generator();
    if (generator == nullptr) {
        return;
    }
    WriteBoolAttribute(sigGenState, kRecordVoltage, generator->GetRecordVoltage());
    WriteBoolAttribute(sigGenState, kRecordCurrent, generator->GetRecordCurrent());
    WriteBoolAttribute(sigGenState, kEnableOnRecord, generator->GetEnableMode() == kAutoWhileRecording);
    WriteDoubleAttribute(sigGenState, kMaximumFrequency, generator->GetMaximumFrequency());
}

void SignalGeneratorHandler::OpenSigGenState(const QDomElement& sigGenState)
{
    QMutexLocker locker(&HandlerLock());
    KLSSigGenOutput* generator = Generator();
    if (generator == nullptr) {
        return;
    }
    // The results of the three flag reads are not checked, so the flags are applied in any case,
    // starting from false.
    bool recordVoltage = false;
    bool recordCurrent = false;
    bool enableOnRecord = false;
    double maximum = 0.0;
    ReadBoolAttribute(sigGenState, kRecordVoltage, recordVoltage);
    ReadBoolAttribute(sigGenState, kRecordCurrent, recordCurrent);
    ReadBoolAttribute(sigGenState, kEnableOnRecord, enableOnRecord);
    // Without a readable maximum the generator keeps its own; one it cannot use it refuses and logs.
    if (ReadDoubleAttribute(sigGenState, kMaximumFrequency, maximum)) {
        generator->SetMaximumFrequency(maximum);
    }
    generator->SetRecordVoltage(recordVoltage);
    generator->SetRecordCurrent(recordCurrent);
    // Unlike ApplyConfig, this takes no account of the earlier mode or of a running signal:
    // without EnableOnRecord the mode becomes 0.
    generator->SetEnableMode(enableOnRecord ? kAutoWhileRecording : kAutoOff);
}
