/*
 * Translates recording and tool modes between their codes and the names used in XML, and checks
 * numbers read from there. The position of a name in its table fixes its code, so reordering a
 * table changes what stored files mean.
 */
#include "experimentcontrol/ExperimentXmlItems.h"

#include "core/xml/XmlAttributes.h"

#include <limits>

namespace ExperimentXml {

namespace {

const char* const kRecordingModes[] = {"None",        "Continuous", "Manual",
                                       "FastMonitor", "PreStart",   "CreateEmptyRun"};
// Tool modes from -1: "Undefined" first.
const char* const kToolModes[] = {"Undefined", "Record", "Playback", "Calibrate", "DataLogging"};
constexpr int32_t kFirstToolMode = -1;
const QString kBadValue = QStringLiteral("***Bad value***");

template <std::size_t N> int IndexOf(const char* const (&names)[N], const QString& text)
{
    for (std::size_t i = 0; i < N; ++i) {
        // The match is exact, including upper and lower case.
        if (text == QLatin1String(names[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

QString RecordingModeName(int32_t mode)
{
    constexpr int32_t count = sizeof kRecordingModes / sizeof kRecordingModes[0];
    return mode >= 0 && mode < count ? QString::fromLatin1(kRecordingModes[mode]) : kBadValue;
}

int32_t RecordingModeFromText(const QString& text)
{
    const int named = IndexOf(kRecordingModes, text);
    if (named >= 0) {
        return named;
    }
    constexpr uint32_t count = sizeof kRecordingModes / sizeof kRecordingModes[0];
    uint32_t number = 0;
    // "3" gives FastMonitor, while "6" lies past the last code and gives 0, None.
    return XmlTextToUInt(text, number) && number < count ? static_cast<int32_t>(number) : 0;
}

QString ToolModeName(int32_t mode)
{
    constexpr int32_t count = sizeof kToolModes / sizeof kToolModes[0];
    // Codes start at -1 and indexes at 0, so mode 3 becomes index 4, "DataLogging".
    const int32_t index = mode - kFirstToolMode;
    return index >= 0 && index < count ? QString::fromLatin1(kToolModes[index]) : kBadValue;
}

int32_t ToolModeFromText(const QString& text)
{
    const int named = IndexOf(kToolModes, text);
    return named >= 0 ? named + kFirstToolMode : 0;
}

bool ReadNumber(const QString& text, uint32_t& out)
{
    uint32_t number = 0;
    // The limit lets callers store the number as an int32; out keeps its old value on failure.
    if (!XmlTextToUInt(text, number) || number > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    out = number;
    return true;
}

} // namespace ExperimentXml
