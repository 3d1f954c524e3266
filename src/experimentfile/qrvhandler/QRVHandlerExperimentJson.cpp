#include "experimentfile/QRVHandler.h"

#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/raw/RawSensorDatasheet.h"
#include "experimentfile/WorkbookJsonFiles.h"
#include "experimentfile/compartment/classes/DataListValues.h"
#include "files/FileManager.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

constexpr int kTimerSensorId = 1128;
// The rows of measurements 2 and 3 of this sensor are framed by one and two blank rows.
constexpr int kStaggeredSensorId = 1130;
constexpr int kManualSampling = 2;
constexpr int kUserDefinedUnitId = -2;
constexpr quint16 kValueBlockTag = 3;

constexpr double kRateIntervals[] = {1,      0.5,     0.2,    0.1,    0.05,    0.04,  0.025,
                                     0.02,   0.01,    0.005,  0.004,  0.002,   0.001, 0.0005,
                                     0.0004, 0.00025, 0.0002, 0.0001, 5e-05,   4e-05, 2.5e-05,
                                     2e-05,  1e-05,   5e-06,  4e-06,  2.5e-06, 2e-06, 1e-06};
constexpr double kPeriodSeconds[] = {1, 2, 5, 10, 15, 30, 60};

// Seconds between samples for a rate unit and rate index; false for an unknown unit or an index past its
// table.
bool SampleInterval(qint32 unit, quint32 index, double& seconds)
{
    switch (unit) {
    case 1:
        if (index < std::size(kRateIntervals)) {
            seconds = kRateIntervals[index];
            return true;
        }
        return false;
    case 2:
    case 3:
        if (index < std::size(kPeriodSeconds)) {
            seconds = kPeriodSeconds[index] * (unit == 3 ? 60 : 1);
            return true;
        }
        return false;
    case 4:
        seconds = (static_cast<double>(index) + 1) * 3600;
        return true;
    default:
        return false;
    }
}

// The integer part of a numeric member; false when the member is missing or not a number.
bool IntegerMember(const JsonValue& object, const char* key, int& value)
{
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return false;
    }
    const double number = found->get<double>();
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// The sensor id of the sensor list's entry at position; false when there is no such entry or id.
bool SensorIdAt(const JsonValue& document, int position, int& sensorId)
{
    const auto list = document.find("sensorList");
    if (list == document.end() || !list->is_array() || position < 0 ||
        static_cast<std::size_t>(position) >= list->size()) {
        return false;
    }
    return IntegerMember((*list)[static_cast<std::size_t>(position)], "sensorId", sensorId);
}

// A measurement whose default unit is still open (-1 or -3) and whose first unit has no name takes the
// unit name its sensor's datasheet gives the measurement.
void NameOpenUnit(JsonValue& entry, const JsonValue& details, int sensorId, int measurementId)
{
    int defaultUnitId = 0;
    const auto unitList = entry.find("unitList");
    if (!IntegerMember(entry, "defaultUnitId", defaultUnitId) ||
        (defaultUnitId != -1 && defaultUnitId != -3) || unitList == entry.end() || !unitList->is_array() ||
        unitList->empty() || !(*unitList)[0].is_object()) {
        return;
    }
    JsonValue& firstUnit = (*unitList)[0];
    for (const JsonValue& detail : details) {
        int detailSensorId = 0;
        const auto detailList = detail.find("measurementList");
        if (!IntegerMember(detail, "sensorId", detailSensorId) || detailSensorId != sensorId ||
            detailList == detail.end() || !detailList->is_array()) {
            continue;
        }
        for (const JsonValue& measurement : *detailList) {
            int id = 0;
            const auto unitName = measurement.find("unitName");
            if (IntegerMember(measurement, "measurementId", id) && id == measurementId &&
                unitName != measurement.end() && unitName->is_string() && !firstUnit.contains("unitName")) {
                firstUnit["unitName"] = *unitName;
            }
        }
    }
}

// Removes the run data files an entry's runs name from the folder they were written to.
void RemoveRunFiles(const JsonValue& entry, const std::string& folder)
{
    const auto runs = entry.find("runList");
    if (runs == entry.end() || !runs->is_array()) {
        return;
    }
    for (const JsonValue& run : *runs) {
        const auto path = run.find("dataFilePath");
        if (path == run.end() || !path->is_string()) {
            continue;
        }
        const std::string& text = path->get_ref<const std::string&>();
        const std::string name = text.substr(text.find_last_of('/') + 1);
        if (!name.empty()) {
            FileManager::remove(folder + name);
        }
    }
}

// The number that begins text the way atoi reads it: blanks, an optional sign, digits; 0 when none.
// Saturates instead of overflowing.
int LeadingInteger(const QString& text)
{
    int at = 0;
    while (at < text.size() && (text[at] == QLatin1Char(' ') ||
                                (text[at] >= QLatin1Char('\t') && text[at] <= QLatin1Char('\r')))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    qint64 magnitude = 0;
    for (; at < text.size() && text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9'); ++at) {
        magnitude = std::min<qint64>(magnitude * 10 + (text[at].unicode() - '0'), qint64(1) << 32);
    }
    const qint64 value = negative ? -magnitude : magnitude;
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Writes value as %.15g does, with a decimal point whatever the C locale says; out has room for 32
// characters. The shortest digits that read back come fast; more than 15 of them are rounded to 15,
// which gives the digits of the exact value unless the 16th is a lone 5: that tie only the exact value
// decides, so it goes the slow exact way, as do subnormal numbers, NaN and infinities.
char* WriteGeneral15(char* out, double value)
{
    constexpr int kDigits = 15;
    char* const limit = out + 32;
    // Subnormal numbers carry too few bits for their shortest digits to stand for the exact value.
    if (!std::isfinite(value) || (value != 0 && std::fabs(value) < std::numeric_limits<double>::min())) {
        return std::to_chars(out, limit, value, std::chars_format::general, kDigits).ptr;
    }
    // Where %.15g writes fixed notation, the shortest fixed digits are its text when there are at most
    // 15 of them: the common case, with nothing to rearrange.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < 1e15) {
        char* const fixedEnd = std::to_chars(out, limit, value, std::chars_format::fixed).ptr;
        int significant = 0;
        for (const char* p = out; p < fixedEnd; ++p) {
            if (*p >= '0' && *p <= '9' && (significant > 0 || *p != '0')) {
                ++significant;
            }
        }
        if (significant <= kDigits) {
            return fixedEnd;
        }
    }
    char scientific[40];
    const char* const end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    const char* at = scientific;
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    char digits[24];
    int count = 0;
    for (; at < end && *at != 'e'; ++at) {
        if (*at != '.') {
            digits[count++] = *at;
        }
    }
    // The exponent always carries its sign.
    const bool negativeExponent = at + 1 < end && at[1] == '-';
    int exponent = 0;
    for (at += 2; at < end; ++at) {
        exponent = exponent * 10 + (*at - '0');
    }
    exponent = negativeExponent ? -exponent : exponent;
    if (count > kDigits) {
        if (count == kDigits + 1 && digits[kDigits] == '5') {
            return std::to_chars(out, limit, value, std::chars_format::general, kDigits).ptr;
        }
        const bool up = digits[kDigits] >= '5';
        count = kDigits;
        if (up) {
            int i = kDigits - 1;
            for (; i >= 0 && digits[i] == '9'; --i) {
                digits[i] = '0';
            }
            if (i >= 0) {
                ++digits[i];
            } else {
                digits[0] = '1';
                ++exponent;
            }
        }
        while (count > 1 && digits[count - 1] == '0') {
            --count;
        }
    }

    char* to = out;
    if (negative) {
        *to++ = '-';
    }
    if (exponent < -4 || exponent >= kDigits) {
        *to++ = digits[0];
        if (count > 1) {
            *to++ = '.';
            to = std::copy(digits + 1, digits + count, to);
        }
        *to++ = 'e';
        *to++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) {
            *to++ = '0';
        }
        return std::to_chars(to, limit, magnitude).ptr;
    }
    if (exponent < 0) {
        *to++ = '0';
        *to++ = '.';
        to = std::fill_n(to, -exponent - 1, '0');
        return std::copy(digits, digits + count, to);
    }
    for (int i = 0; i <= exponent; ++i) {
        *to++ = i < count ? digits[i] : '0';
    }
    if (count > exponent + 1) {
        *to++ = '.';
        to = std::copy(digits + exponent + 1, digits + count, to);
    }
    return to;
}

// The bytes of the value blocks the data list holds, as its index states them (each lies in the file).
quint64 ValueBlockBytes(KERNELDataListCompartment& dataList)
{
    Compartment* compartment = dataList.GetCompartment();
    quint64 total = 0;
    const quint32 blocks = dataList.RecordsOf(kValueBlockTag);
    for (quint32 k = 1; compartment != nullptr && k <= blocks; ++k) {
        quint32 size = 0;
        if (compartment->PayloadSize(kValueBlockTag, static_cast<int>(k), size) == 0) {
            total += std::min(size, ZCompartmentClass::kChunkLimit);
        }
    }
    return total;
}

// The rows of one run data file: "x,y" lines under the header "X,Y", each built whole and appended once.
// Lines end CR LF, as the file write would make them: built so, the write has nothing to convert.
class RunRows
{
public:
    RunRows() { mText = "X,Y\r\n"; }

    void Blank() { Append(Row(), ""); }
    void Number(double value)
    {
        char buffer[32];
        Append(Row(),
               std::string_view(buffer, static_cast<std::size_t>(WriteGeneral15(buffer, value) - buffer)));
    }
    void Text(const QString& text)
    {
        // One row per line: a line break inside the text would split the row and shift every later pair.
        // A stored text ends at its first NUL unit.
        QString line = text.left(text.indexOf(QChar(0)));
        line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QByteArray utf8 = line.toUtf8();
        Append(Row(), std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    // The next record has no row; its row number is used up all the same.
    void Skip() { ++mRow; }
    void Counter(quint64 count)
    {
        char buffer[24];
        Append(Row(), std::string_view(
                          buffer, static_cast<std::size_t>(
                                      std::to_chars(buffer, buffer + sizeof buffer, count).ptr - buffer)));
    }

    const std::string& Contents() const { return mText; }
    // Room for the rows of that many bytes of value blocks: a number record of 16 bytes makes a row of
    // about 26 characters. Growing the text step by step would copy it over and over.
    void Reserve(quint64 blockBytes) { mText.reserve(mText.size() + blockBytes / 8 * 13); }

private:
    quint64 Row() { return mRow++; }
    void Append(quint64 row, std::string_view y)
    {
        char buffer[50];
        char* to = std::to_chars(buffer, buffer + 24, row).ptr;
        *to++ = ',';
        if (y.size() <= 22) {
            to = std::copy(y.begin(), y.end(), to);
            *to++ = '\r';
            *to++ = '\n';
            mText.append(buffer, static_cast<std::size_t>(to - buffer));
            return;
        }
        mText.append(buffer, static_cast<std::size_t>(to - buffer));
        mText.append(y);
        mText += "\r\n";
    }

    std::string mText;
    quint64 mRow = 1;
};

} // namespace

void QRVHandler::publishExperimentJson(TAVIKExperimentCompartment& experiment)
{
    // The root compartment stays with mRootCompartment.
    experiment.SetOwnsCompartment(false);
    mExperimentDocument = JsonValue::object();
    mMeasurementCount = 0;
    mExperimentDocument["sensorRunIndex"] = -1;

    KERNELExperimentSetupCompartment setup(nullptr);
    const bool setupRead = experiment.GetSetup(setup) == 0;

    TAVIKWorkspaceCompartment workspace(nullptr);
    TAVIKWorkbookCompartment workbook(nullptr);
    TAVIKSamplingOptionsCompartment sampling(nullptr);
    if (experiment.GetWorkspace(workspace) == 0 && workspace.GetWorkbook(workbook) == 0 &&
        workbook.GetSamplingOptions(sampling) == 0) {
        qint32 mode = 0;
        if (sampling.GetSamplingMode(mode) == 0) {
            mExperimentDocument["isSamplingManual"] = mode != kManualSampling;
        }
        quint32 rateIndex = 0;
        const bool rateIndexRead = sampling.GetRateIndex(rateIndex) == 0;
        qint32 rateUnit = 0;
        const bool rateUnitRead = sampling.GetRateUnit(rateUnit) == 0;
        if (rateUnitRead) {
            mExperimentDocument["sampleRateUnit"] = rateUnit;
        }
        double interval = 0;
        if (rateIndexRead && rateUnitRead && SampleInterval(rateUnit, rateIndex, interval)) {
            mExperimentDocument["samplingTimeInterval"] = interval;
        }
        qint32 stopCondition = 0;
        if (sampling.GetStopCondition(stopCondition) == 0) {
            mExperimentDocument["autoStopCondition"] = stopCondition;
        }
        TaggedString stopValue;
        if (sampling.GetStopValue(stopValue) == 0) {
            mExperimentDocument["autoStopUnitValue"] = stopValue.value;
        }
        qint32 stopUnit = 0;
        if (sampling.GetStopValueUnitId(stopUnit) == 0) {
            mExperimentDocument["autoStopUnitId"] = stopUnit;
        }
    }

    MeasurementNames names;
    MeasurementUnits units;
    if (setupRead) {
        extractSensorList(setup, names, units);
    }
    KERNELExperimentDataCompartment data(nullptr);
    if (experiment.GetData(data) == 0) {
        extractMeasurementList(data);
    }

    // Without a setup or data there is no experiment to describe; the caller answers with this error.
    if (!mExperimentDocument.contains("sensorList")) {
        throw std::runtime_error("the experiment file has no readable experiment setup");
    }
    if (!mExperimentDocument.contains("measurementList")) {
        throw std::runtime_error("the experiment file has no readable experiment data");
    }

    // Names and default units of sensor measurements come from the sensors' datasheets and the
    // localizer's tables; an entry lacking what the lookup needs is left as it is.
    DatasheetLocalizer* localizer = DatasheetLocalizer::GetInstance();
    JsonValue& measurements = mExperimentDocument["measurementList"];
    for (std::size_t position = 2; position < measurements.size(); ++position) {
        JsonValue& entry = measurements[position];
        int measurementId = 0;
        int sensorIndex = 0;
        int sensorId = 0;
        if (!IntegerMember(entry, "measurementId", measurementId) ||
            !IntegerMember(entry, "preferredSensorIndex", sensorIndex) || sensorIndex <= -1 ||
            !SensorIdAt(mExperimentDocument, sensorIndex, sensorId)) {
            continue;
        }
        const std::pair<int, int> key(sensorId, measurementId);
        const auto name = names.find(key);
        if (name != names.end()) {
            entry["measurementName"] = name->second;
        }
        const auto unit = units.find(key);
        int defaultUnitId = 0;
        if (unit != units.end() && IntegerMember(entry, "defaultUnitId", defaultUnitId) &&
            entry.at("defaultUnitId").get<double>() == -1) {
            entry["defaultUnitId"] = unit->second.second;
            entry["standardMeasurementId"] = unit->second.first;
            const auto unitList = entry.find("unitList");
            if (unitList != entry.end() && unitList->is_array() && !unitList->empty() &&
                (*unitList)[0].is_object()) {
                (*unitList)[0]["unitId"] = unit->second.second;
            }
        }
        std::pair<int, int> defaults;
        if (localizer != nullptr &&
            localizer->TryGetSensorMeasurementDefaults(sensorId, measurementId, defaults)) {
            entry["defaultUnitId"] = defaults.second;
        }
    }

    mExperimentDocument.erase("sensorMeasurementDetails");

    const std::string folder = BuildPath("/EPUB/config");
    if (!FileManager::exists(folder)) {
        FileManager::createDirectory(folder);
    }
    if (!WriteJsonFile(folder + "/experiment.json", mExperimentDocument)) {
        qWarning().noquote() << "QRVHandler::publishExperimentJson write to file failed";
        throw std::runtime_error("experiment.json could not be written");
    }
}

void QRVHandler::extractSensorList(KERNELExperimentSetupCompartment& setup, MeasurementNames& names,
                                   MeasurementUnits& units)
{
    quint32 runIndex = 0;
    if (setup.GetRunIndex(runIndex) == 0) {
        mExperimentDocument["sensorRunIndex"] = static_cast<qint64>(runIndex) - 1;
    }
    mSensorIndexById.clear();

    JsonValue list = JsonValue::array();
    quint32 sensorCount = 0;
    setup.GetSensorCount(sensorCount);
    for (quint32 k = 1; k <= sensorCount; ++k) {
        KERNELModulonSensorCompartment sensor(nullptr);
        if (setup.GetSensor(sensor, static_cast<int>(k)) != 0) {
            continue;
        }
        JsonValue entry = JsonValue::object();
        extractSensor(sensor, entry, static_cast<int>(list.size()), names, units);
        list.push_back(std::move(entry));
    }
    // The records present bound the loop.
    for (int k = 1;; ++k) {
        KERNELModulonTimerCompartment timer(nullptr);
        if (setup.GetTimer(timer, k) != 0) {
            break;
        }
        JsonValue entry = JsonValue::object();
        extractTimer(timer, entry, static_cast<int>(list.size()));
        list.push_back(std::move(entry));
    }
    mExperimentDocument["sensorList"] = std::move(list);
}

void QRVHandler::extractSensor(KERNELModulonSensorCompartment& sensor, JsonValue& entry, int position,
                               MeasurementNames& names, MeasurementUnits& units)
{
    qint32 key = 0;
    if (sensor.GetSensorKey(key) == 0) {
        mSensorIndexById.emplace(key, position);
    }
    qint32 sensorId = 0;
    if (sensor.GetSensorId(sensorId) == 0) {
        entry["sensorId"] = sensorId;
    }
    bool zeroAtStart = false;
    if (sensor.GetZeroAtStart(zeroAtStart) == 0) {
        entry["shouldZeroOnStart"] = zeroAtStart;
    }
    qint32 adapterMode = 0;
    if (sensor.GetAdapterMode(adapterMode) == 0) {
        entry["adapterMode"] = adapterMode;
    }

    // The details exist after every sensor, with or without a datasheet.
    JsonValue& details = mExperimentDocument["sensorMeasurementDetails"];
    if (!details.is_array()) {
        details = JsonValue::array();
    }
    qint32 size = 0;
    QByteArray block;
    // The block is read within its own record, at most 8192 bytes; a stated size beyond it is cut to it.
    if (sensor.GetDatasheetSize(size) != 0 || size < 0 || sensor.GetDatasheet(block) != 0) {
        return;
    }
    RawSensorDatasheet datasheet;
    datasheet.ReadFromBytes(block.left(size));
    entry["sensorName"] = datasheet.mName.toStdString();

    DatasheetLocalizer* localizer = DatasheetLocalizer::GetInstance();
    const int datasheetId = datasheet.mId;
    JsonValue measurementList = JsonValue::array();
    for (const std::unique_ptr<RawDatasheetMeasurement>& measurement : datasheet.mMeasurements) {
        const int measurementId = measurement->mId;
        const std::string name = measurement->mName.toStdString();
        const std::string unitName = measurement->mUnits.toStdString();
        measurementList.push_back({{"measurementId", measurementId}, {"unitName", unitName}});
        const std::pair<int, int> pair(datasheetId, measurementId);
        names.emplace(pair, name);
        if (localizer != nullptr && units.find(pair) == units.end()) {
            units.emplace(pair, localizer->ResolveMeasurement(datasheetId, measurementId, name, unitName));
        }
        std::fputs("pair processed", stdout);
    }
    std::fflush(stdout);
    details.push_back({{"sensorId", datasheetId}, {"measurementList", std::move(measurementList)}});
}

void QRVHandler::extractTimer(KERNELModulonTimerCompartment& timer, JsonValue& entry, int position)
{
    entry["sensorId"] = kTimerSensorId;
    qint32 timerType = 0;
    if (timer.GetTimerType(timerType) == 0) {
        entry["timerType"] = timerType;
    }
    qint32 key = 0;
    if (timer.GetSensorKey(key) == 0) {
        mSensorIndexById.emplace(key, position);
    }
    JsonValue variables = JsonValue::array();
    double variable = 0;
    for (int k = 1; timer.GetVariable(variable, k) == 0; ++k) {
        variables.push_back(variable);
    }
    entry["variableList"] = std::move(variables);

    // Step k of the pattern is occurrence k of the channel state and of the input index.
    JsonValue pattern = JsonValue::array();
    qint32 channelState = 0;
    for (int k = 1; timer.GetPatternValue(channelState, k) == 0; ++k) {
        JsonValue step = {{"patternChannelstate", channelState}};
        qint32 inputIndex = 0;
        if (timer.GetPatternInputIndex(inputIndex, k) == 0) {
            step["patternInputIndex"] = inputIndex;
        }
        pattern.push_back(std::move(step));
    }
    if (!pattern.empty()) {
        entry["pattern"] = std::move(pattern);
    }
    qint32 minimumInputCount = 0;
    if (timer.GetMinimumInputCount(minimumInputCount) == 0) {
        entry["minimumInputCount"] = minimumInputCount;
    }
}

void QRVHandler::extractMeasurementList(KERNELExperimentDataCompartment& data)
{
    mDefaultUnitIds.clear();
    mUserMeasurementIndexByName.clear();
    mMeasurementIndexMap.clear();

    JsonValue list = JsonValue::array();
    addDefaultMeasurements(list);

    quint32 count = 0;
    data.GetMeasurementCount(count);
    for (quint32 k = 1; k <= count; ++k) {
        JsonValue entry = JsonValue::object();
        KERNELMeasurementCompartment measurement(nullptr);
        mLastIndexEntry = mMeasurementIndexMap.end();
        if (data.GetMeasurement(measurement, static_cast<int>(k)) == 0) {
            extractMeasurement(measurement, entry);
        }

        const auto details = mExperimentDocument.find("sensorMeasurementDetails");
        const auto userDefined = entry.find("isUserDefined");
        int sensorIndex = 0;
        int measurementId = 0;
        if (details != mExperimentDocument.end() && details->is_array() &&
            IntegerMember(entry, "preferredSensorIndex", sensorIndex) &&
            IntegerMember(entry, "measurementId", measurementId) &&
            !(userDefined != entry.end() && userDefined->is_boolean() && userDefined->get<bool>())) {
            // A sensor measurement whose sensor is not in the setup is left out, and so are its run files.
            if (sensorIndex == -1) {
                RemoveRunFiles(entry, BuildPath("/EPUB/config/"));
                // The index recorded for it is the next measurement's: its displays name none instead.
                if (mLastIndexEntry != mMeasurementIndexMap.end()) {
                    mLastIndexEntry->second.second = kNoMeasurementIndex;
                }
                continue;
            }
            int sensorId = 0;
            if (SensorIdAt(mExperimentDocument, sensorIndex, sensorId)) {
                NameOpenUnit(entry, *details, sensorId, measurementId);
            }
        }
        list.push_back(std::move(entry));
        ++mMeasurementCount;
    }
    resolveVariableReferences(list);
    mExperimentDocument["measurementList"] = std::move(list);
}

void QRVHandler::extractRunList(KERNELDataMeasurementDataCompartment& measurementData,
                                JsonValue& measurementEntry)
{
    bool priorData = false;
    measurementData.GetNewSetTakesPriorData(priorData);
    measurementEntry["getNewSetGetsPriorSetDataBool"] = priorData;
    bool protect = false;
    if (measurementData.GetProtectFromRunDeletion(protect) == 0) {
        measurementEntry["protectDataFromRunDeletion"] = protect;
    }
    quint32 runCount = 0;
    measurementData.GetRunCount(runCount);

    mRunIntervals.clear();
    mRunNumbers.clear();
    KERNELGeneralDataCompartment general(nullptr);
    if (measurementData.GetGeneralData(general) == 0) {
        extractGeneralData(general, measurementEntry);
    }

    int sensorIndex = -1;
    int sensorId = 0;
    const bool fromSensor = IntegerMember(measurementEntry, "preferredSensorIndex", sensorIndex) &&
                            sensorIndex >= 0 && SensorIdAt(mExperimentDocument, sensorIndex, sensorId);
    JsonValue runList = JsonValue::array();
    for (quint32 p = 0; p < runCount; ++p) {
        const int position = static_cast<int>(p);
        const double interval = mRunIntervals.emplace(position, 0.0).first->second;
        const int runNumber = mRunNumbers.emplace(position, 0).first->second;
        const bool timeBased = interval > 0;
        JsonValue run = {{"isTimeBased", timeBased},
                         {"timeInterval", interval},
                         {"isStringData", mIsStringMeasurement},
                         {"runNumber", runNumber}};
        if (timeBased && fromSensor) {
            run["sensorId"] = sensorId;
            const auto measurementId = measurementEntry.find("measurementId");
            if (measurementId != measurementEntry.end()) {
                run["measurementId"] = *measurementId;
            }
        }
        KERNELDataListCompartment dataList(nullptr);
        quint32 valueCount = 0;
        const bool counted = measurementData.GetDataList(dataList, position + 1) == 0 &&
                             dataList.GetValueCount(valueCount) == 0;
        if (counted && (!timeBased || valueCount != 0)) {
            writeRunDataFile(dataList, run, position);
        }
        // A time-based run without values was never recorded.
        if (!timeBased || (counted && valueCount != 0)) {
            run.erase("sensorId");
            run.erase("measurementId");
            runList.push_back(std::move(run));
        }
    }
    measurementEntry["runList"] = std::move(runList);
}

void QRVHandler::extractRunInfo(KERNELDataListGeneralDataCompartment& runGeneral, int runPosition)
{
    quint32 runNumber = 0;
    if (runGeneral.GetRunNumber(runNumber) == 0) {
        mRunNumbers.emplace(runPosition, static_cast<int>(runNumber));
        TaggedString period;
        if (runGeneral.GetSamplePeriod(period) == 0) {
            bool hasPeriod = false;
            const bool periodic = runGeneral.GetHasSamplePeriod(hasPeriod) == 0 && hasPeriod;
            mRunIntervals.emplace(runPosition, periodic ? period.value : -1.0);
        }
    }
    ZString name;
    if (runGeneral.GetRunName(name) == 0) {
        const QString& text = name.Text();
        if (text.startsWith(QLatin1String("Run "))) {
            mRunNumbers.emplace(runPosition, LeadingInteger(text.mid(4)));
        } else if (text.startsWith(QLatin1String("Set #"))) {
            mRunNumbers[runPosition] = LeadingInteger(text.mid(5));
        }
    }
}

void QRVHandler::writeRunDataFile(KERNELDataListCompartment& dataList, JsonValue& runEntry, int runPosition)
{
    Q_UNUSED(runPosition);
    std::string name;
    quint32 fileRun = 0;
    if (dataList.GetRunNumber(fileRun) == 0) {
        name = "run_M" + std::to_string(mMeasurementCount) + "_R" + std::to_string(fileRun - 1u) + ".csv";
        std::printf("---- outputFileName is: %s\n", name.c_str());
        std::fflush(stdout);
    }

    int leadingBlanks = 0;
    int trailingBlanks = 0;
    int sensorId = 0;
    if (IntegerMember(runEntry, "sensorId", sensorId)) {
        int measurementId = 0;
        if (sensorId == kStaggeredSensorId && IntegerMember(runEntry, "measurementId", measurementId)) {
            leadingBlanks = trailingBlanks = measurementId == 2 ? 1 : measurementId == 3 ? 2 : 0;
        }
        const auto measurement = runEntry.find("measurementId");
        if (measurement != runEntry.end() && measurement->is_number()) {
            runEntry.erase(measurement);
        }
        runEntry.erase("sensorId");
    }

    RunRows rows;
    QByteArray block;
    if (dataList.GetValueChunk(block, 1) == 0) {
        rows.Reserve(ValueBlockBytes(dataList));
        for (int i = 0; i < leadingBlanks; ++i) {
            rows.Blank();
        }
        const bool textMode = mIsStringMeasurement;
        const bool userDefinedMode = !mIsStringMeasurement && mDefaultUnitId == kUserDefinedUnitId;
        bool firstOfPair = true;
        quint64 pairs = 0;
        std::vector<DataListValue> records;
        for (int occurrence = 1;;) {
            records.clear();
            const bool whole = DecodeDataListChunk(block, records);
            for (const DataListValue& record : records) {
                const bool hasNumber = (record.flags & TaggedString::HasValue) != 0;
                if (textMode || userDefinedMode) {
                    if (firstOfPair) {
                        if (textMode || hasNumber) {
                            rows.Counter(pairs);
                        } else {
                            rows.Skip();
                        }
                        ++pairs;
                    } else if (textMode) {
                        rows.Text(record.text);
                    } else if (hasNumber) {
                        rows.Number(record.value);
                    } else {
                        rows.Skip();
                    }
                    firstOfPair = !firstOfPair;
                } else {
                    rows.Number(record.value);
                }
            }
            // A record running past its block ends the values.
            if (!whole) {
                break;
            }
            const int status = dataList.GetValueChunk(block, ++occurrence);
            if (status == Compartment::StatusNoOccurrence || status == Compartment::StatusNoTag) {
                dataList.ClearStatus();
                break;
            }
            if (status != 0) {
                break;
            }
        }
        for (int i = 0; i < trailingBlanks; ++i) {
            rows.Blank();
        }
    }

    std::printf("outputFilePath is : %s\n", WorkbookPath("/EPUB/config/" + name).c_str());
    std::fflush(stdout);
    const std::string folder = BuildPath("/EPUB/config");
    if (!FileManager::exists(folder)) {
        FileManager::createDirectory(folder);
    }
    // Without a run number there is no file name: nothing is written, and the entry names the folder.
    // A package without a run's values would lose them unseen: the opening fails instead.
    if (!name.empty() && !FileManager::write(folder + "/" + name, rows.Contents())) {
        qWarning().noquote() << "QRVHandler: the run data file could not be written:"
                             << QString::fromStdString(folder + "/" + name);
        throw std::runtime_error("a run data file could not be written");
    }
    runEntry["dataFilePath"] = WorkbookPath("/EPUB/config/" + name);
}
