/*
 * Turns one datasheet element into one macro object. Equation or timer-test text decides first and
 * makes a general macro from that text alone; otherwise the type text picks a class, and the input
 * IDs, parameters and limits are then read into it. Inputs stay plain measurement IDs here, and
 * KorvoMacroList::Resolve turns them into pointers once the sensor's macros exist. Bad numbers,
 * sizes and types are not errors: they end as zeros, log lines or a KorvoMacroNone, so the caller
 * gets an object in each case.
 */
#include "hardware/macros/KorvoMacroFactory.h"

#include "hardware/macros/KorvoMacroDerived.h"
#include "hardware/macros/KorvoMacroParts.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"

#include <QDebug>
#include <QDomElement>
#include <QStringList>

namespace {

// Empty entries hold no place: "1,,3" gives the two parts "1" and "3", so the 3 lands at index 1.
QStringList SplitList(const QString& text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Datasheet numbers are C-locale text; what does not parse is 0.
int32_t ToInt(const QString& text)
{
    return text.trimmed().toInt();
}
double ToDouble(const QString& text)
{
    return text.trimmed().toDouble();
}

// The fallback stands in only for an absent attribute. One that is present but does not parse
// reads as 0, whatever the fallback says.
int32_t IntAttribute(const QDomElement& element, const char* name, const char* fallback = "")
{
    return ToInt(element.attribute(QLatin1String(name), QLatin1String(fallback)));
}

// A negative field size would move the read position backwards: it reads as no field.
int32_t DataSize(const QDomElement& element)
{
    const int32_t size = IntAttribute(element, "DataSize");
    // Size 0 then goes through the normal size switches: a RawDigital element gets
    // KorvoMacroRawDigital0, a RawAnalog one a KorvoMacroNone of width 0.
    if (size < 0) {
        qDebug().noquote() << QStringLiteral("Measurement %1 gives the raw field size %2; it reads no bytes")
                                  .arg(element.attribute(QStringLiteral("ID")))
                                  .arg(size);
        return 0;
    }
    return size;
}

// A measurement without a sensor comes in as ID 0 and so does not lag.
bool LagsOneSample(int32_t sensorId)
{
    return sensorId == 207 || sensorId == 21013;
}

// An unsupported size is passed on to KorvoMacroNone, which yields no value but still steps over
// that many bytes. With size 3, the next field is read 3 bytes further on, where it starts.
std::unique_ptr<KorvoMeasurementMacro> CreateRawAnalog(int32_t size, KorvoMeasurement* measurement)
{
    switch (size) {
    case 1:
        return std::make_unique<KorvoMacroRawAnalog1>(measurement);
    case 2:
        return std::make_unique<KorvoMacroRawAnalog2>(measurement);
    case 4:
        return std::make_unique<KorvoMacroRawAnalog4>(measurement);
    default:
        return std::make_unique<KorvoMacroNone>(measurement, kMacroKindRawAnalog, size);
    }
}

// The two's complement choice counts only for size 2; the other sizes ignore it. Size 5 selects
// KorvoMacroRawFloat4, because 4 is already taken by KorvoMacroRawDigital4. Other sizes keep their
// width in a KorvoMacroNone, as for analog fields.
std::unique_ptr<KorvoMeasurementMacro> CreateRawDigital(int32_t size, bool twosComplement,
                                                        KorvoMeasurement* measurement)
{
    switch (size) {
    case 0:
        return std::make_unique<KorvoMacroRawDigital0>(measurement);
    case 1:
        return std::make_unique<KorvoMacroRawDigital1>(measurement);
    case 2:
        if (twosComplement) {
            return std::make_unique<KorvoMacroRaw2sComp2>(measurement);
        }
        return std::make_unique<KorvoMacroRawDigital2>(measurement);
    case 4:
        return std::make_unique<KorvoMacroRawDigital4>(measurement);
    case 5:
        return std::make_unique<KorvoMacroRawFloat4>(measurement);
    case 8:
        return std::make_unique<KorvoMacroRawFloat8>(measurement);
    default:
        return std::make_unique<KorvoMacroNone>(measurement, kMacroKindRawDigital, size);
    }
}

std::unique_ptr<KorvoMeasurementMacro> CreateUserCal(const QDomElement& element,
                                                     KorvoMeasurement* measurement)
{
    auto macro = std::make_unique<KorvoMacroSimpleCal>(measurement, false);
    const QStringList flags = SplitList(element.attribute(QStringLiteral("CalFlags")));
    // The flags are taken as a whole or not at all: a list of another length leaves the macro's
    // own flags as they were.
    if (flags.size() == KorvoMacroSimpleCal::kCalFlagCount) {
        std::array<bool, KorvoMacroSimpleCal::kCalFlagCount> on{};
        for (int i = 0; i < KorvoMacroSimpleCal::kCalFlagCount; ++i) {
            on[static_cast<size_t>(i)] = ToInt(flags[i]) != 0;
        }
        macro->SetCalFlags(on);
    }
    macro->SetLagOneSample(LagsOneSample(MacroParts::SensorId(measurement)));
    return macro;
}

// The macro of a "Type", or null when the type is none the engine knows.
std::unique_ptr<KorvoMeasurementMacro> CreateByType(const QString& type, const QDomElement& element,
                                                    KorvoMeasurement* measurement)
{
    // Types are compared exactly, including case. The field size is read only for the two raw
    // types, so the other types never log a negative one.
    if (type == QLatin1String("Direct")) {
        return std::make_unique<KorvoMacroDirect4>(measurement);
    }
    if (type == QLatin1String("RawAnalog")) {
        return CreateRawAnalog(DataSize(element), measurement);
    }
    if (type == QLatin1String("RawDigital")) {
        return CreateRawDigital(DataSize(element), IntAttribute(element, "TwosComp") != 0, measurement);
    }
    if (type == QLatin1String("UserCal")) {
        return CreateUserCal(element, measurement);
    }
    if (type == QLatin1String("FactoryCal")) {
        return std::make_unique<KorvoMacroSimpleCal>(measurement, true);
    }
    // CreateDerivedMacro is asked before the types below, so a name it accepts never reaches them.
    // Null from it means only that the search goes on.
    if (std::unique_ptr<KorvoMeasurementMacro> derived = CreateDerivedMacro(type, element, measurement)) {
        return derived;
    }
    if (type == QLatin1String("Absorbance")) {
        return std::make_unique<KorvoMacroAbsorbance>(measurement);
    }
    if (type == QLatin1String("LinearConv")) {
        return std::make_unique<KorvoMacroLinearConv>(measurement);
    }
    if (type == QLatin1String("Select")) {
        return std::make_unique<KorvoMacroSelect>(measurement,
                                                  IntAttribute(element, "AssociatedRangeIndex", "0"));
    }
    if (type == QLatin1String("Constant")) {
        auto macro = std::make_unique<KorvoMacroConstant>(measurement);
        // The value is set once, here; KorvoMacroConstant::Compute only marks it valid for each
        // sample.
        macro->SetValue(ToDouble(element.attribute(QStringLiteral("Value"))));
        return macro;
    }
    return nullptr;
}

// "Inputs", "Params" and "Limits" of a typed macro.
void ReadInputsParamsLimits(const QDomElement& element, KorvoMeasurementMacro& macro)
{
    for (const QString& input : SplitList(element.attribute(QStringLiteral("Inputs")))) {
        macro.AddInputId(ToInt(input));
    }
    const QStringList params = SplitList(element.attribute(QStringLiteral("Params")));
    for (int i = 0; i < params.size(); ++i) {
        // SetParam refuses an index past its range. Leaving the loop at the first refusal gives
        // one log line, however many parameters are surplus.
        if (!macro.SetParam(i, ToDouble(params[i]))) {
            qDebug().noquote() << QStringLiteral(
                                      "Measurement %1 gives %2 macro parameters; those past %3 are ignored")
                                      .arg(element.attribute(QStringLiteral("ID")))
                                      .arg(params.size())
                                      .arg(KorvoMeasurementMacro::kParamCount);
            break;
        }
    }
    const QStringList limits = SplitList(element.attribute(QStringLiteral("Limits")));
    // Limits come as a pair: a single number is ignored, and so are entries after the second.
    if (limits.size() >= 2) {
        macro.SetLimits(ToDouble(limits[0]), ToDouble(limits[1]));
    }
}

} // namespace

std::unique_ptr<KorvoMeasurementMacro> CreateMeasurementMacro(const QDomElement& element,
                                                              KorvoMeasurement* measurement)
{
    const QString type = element.attribute(QStringLiteral("Type"));
    const QString equation = element.attribute(QStringLiteral("Equation"));
    const QString timerTest = element.attribute(QStringLiteral("TimerTest"));

    // Either text overrides "Type", and one macro can carry both. It returns before the inputs,
    // parameters and limits are read; an equation's input IDs come from the [n] references in its
    // text, which KorvoMacroList::Resolve collects.
    if (!equation.isEmpty() || !timerTest.isEmpty()) {
        auto macro = std::make_unique<KorvoMeasurementMacro>(measurement, kMacroKindEquation, 0);
        if (!equation.isEmpty()) {
            macro->SetEquation(equation);
        }
        if (!timerTest.isEmpty()) {
            macro->SetTimerTest(timerTest);
        }
        return macro;
    }

    std::unique_ptr<KorvoMeasurementMacro> macro = CreateByType(type, element, measurement);
    if (macro == nullptr) {
        qDebug().noquote() << QStringLiteral("Unrecognized measurement type '%1'").arg(type);
        // An unknown type still yields a macro, so the code below needs no null check, and its
        // inputs and parameters are read like those of a known type.
        macro = std::make_unique<KorvoMacroNone>(measurement);
    }
    macro->SetMeasurement(measurement);
    ReadInputsParamsLimits(element, *macro);
    return macro;
}
