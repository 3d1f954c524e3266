#include "experimentfile/QRVHandler.h"
#include "experimentfile/compartment/Compartment.h"
#include "support/RawCompartmentWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qrv_measurements_test {

using Fill = std::function<void(RawCompartmentWriter&)>;

// Tags of the records written here (first-generation file layout).
enum : quint16
{
    kMeasurementName = 0,
    kMeasurementOwner = 1,
    kMeasurementType = 2,
    kMeasurementCalculation = 3,
    kMeasurementData = 4,
    kDataGeneral = 2,
    kDataRunCount = 3,
    kDataList = 4,
    kCalculationName = 0,
    kCalculationExpression = 1,
    kCalculationGeneral = 2,
    kGeneralName = 0,
    kGeneralHasProperties = 5,
    kGeneralProperties = 6,
    kGeneralRunPropertyCount = 7,
    kGeneralRunProperties = 8,
    kGeneralUnits = 11,
    kGeneralStandardId = 12,
    kGeneralHoldsText = 14,
    kUnitCount = 0,
    kUnit = 1,
    kExpressionInfix = 1,
    kExpressionVariable = 1000,
    kVariableKind = 1001,
    kVariableName = 1002,
    kVariableReference = 1003,
    kVariableScope = 1004,
    kFormatterRecord = 23,
};

const char* const kFormatKeys[] = {
    "numericOutputFormatMode",
    "significantFiguresDigitsCount",
    "fixedPrecisionDigitsCount",
    "radedudoroNotationDigitsCount",
    "engineeringNotationDigitsCount",
    "allowTransitionToRadedudoroNotation",
    "lowerRadedudoroNotationExponentTransitionThreshold",
    "upperRadedudoroNotationExponentTransitionThreshold",
    "exponentFormat",
    "negativeNumberLocaleSettings",
    "allowZeroThresholdDetection",
    "lowerZeroDetectionThreshold",
    "upperZeroDetectionThreshold",
    "performRangeValidation",
    "rangeValidationAction",
};

JsonValue Parse(const std::string& text)
{
    JsonValue value;
    EXPECT_FALSE(ReadJson(text, value).Failed()) << text;
    return value;
}

// Every member of expected is in actual with an equal value.
void ExpectMembers(const JsonValue& actual, const JsonValue& expected, const std::string& what)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        ASSERT_TRUE(actual.contains(it.key())) << what << ": no \"" << it.key() << "\" in " << actual.dump();
        EXPECT_EQ(actual[it.key()], it.value()) << what << ": \"" << it.key() << "\" in " << actual.dump();
    }
}

void ExpectAbsent(const JsonValue& actual, const std::vector<std::string>& keys, const std::string& what)
{
    for (const std::string& key : keys) {
        EXPECT_FALSE(actual.contains(key)) << what << ": \"" << key << "\" in " << actual.dump();
    }
}

// A complete number-formatter record: tag 2 and the fifteen published settings.
void WriteFormatter(RawCompartmentWriter& w)
{
    w.Bool(2, true).Int32(3, 2).Int32(4, 5).Int32(5, 3).Int32(6, 4).Int32(7, 6).Bool(8, false);
    w.Int32(9, -3).Int32(10, 9).Int32(11, 1).Int32(12, 2).Bool(13, true).Double(14, -0.5).Double(15, 0.25);
    w.Bool(16, true).Int32(17, 1);
}

const JsonValue kWrittenFormat = {
    {"numericOutputFormatMode", 2},
    {"significantFiguresDigitsCount", 5},
    {"fixedPrecisionDigitsCount", 3},
    {"radedudoroNotationDigitsCount", 4},
    {"engineeringNotationDigitsCount", 6},
    {"allowTransitionToRadedudoroNotation", false},
    {"lowerRadedudoroNotationExponentTransitionThreshold", -3},
    {"upperRadedudoroNotationExponentTransitionThreshold", 9},
    {"exponentFormat", 1},
    {"negativeNumberLocaleSettings", 2},
    {"allowZeroThresholdDetection", true},
    {"lowerZeroDetectionThreshold", -0.5},
    {"upperZeroDetectionThreshold", 0.25},
    {"performRangeValidation", true},
    {"rangeValidationAction", 1},
};

// A unit list of the given unit ids, its count stored as one less than the records.
Fill Units(std::vector<int> ids)
{
    return [ids](RawCompartmentWriter& w) {
        w.Begin(kGeneralUnits).Int32(kUnitCount, static_cast<qint32>(ids.size()) - 1);
        for (int id : ids) {
            w.Begin(kUnit).Int32(0, id).End();
        }
        w.End();
    };
}

// A measurement record: name (tag 0) and owner (tag 1) when given, and a calculation record whose
// general data holds what general writes and whose expression, when given, what expression writes.
Fill MeasurementRecord(const char* name, const int* owner, Fill general = nullptr, Fill expression = nullptr)
{
    const int ownerId = owner != nullptr ? *owner : 0;
    const bool hasOwner = owner != nullptr;
    return [=](RawCompartmentWriter& w) {
        if (name != nullptr) {
            w.String(kMeasurementName, QString::fromUtf8(name));
        }
        if (hasOwner) {
            w.Int32(kMeasurementOwner, ownerId);
        }
        if (general || expression) {
            w.Begin(kMeasurementCalculation);
            if (general) {
                w.Begin(kCalculationGeneral);
                general(w);
                w.End();
            }
            if (expression) {
                w.Begin(kCalculationExpression);
                expression(w);
                w.End();
            }
            w.End();
        }
    };
}

// A variable record of an expression.
Fill Variable(int kind, const char* name, Fill rest = nullptr)
{
    return [=](RawCompartmentWriter& w) {
        w.Begin(kExpressionVariable).Int32(kVariableKind, kind).String(kVariableName, name);
        if (rest) {
            rest(w);
        }
        w.End();
    };
}

Fill Reference(const char* text, int scope)
{
    return [=](RawCompartmentWriter& w) { w.String(kVariableReference, text).Int32(kVariableScope, scope); };
}

Fill Expression(const char* infix, std::vector<Fill> variables)
{
    return [=](RawCompartmentWriter& w) {
        if (infix != nullptr) {
            w.String(kExpressionInfix, infix);
        }
        for (const Fill& variable : variables) {
            variable(w);
        }
    };
}

class QRVHandlerMeasurementsTest : public ::testing::Test
{
protected:
    static std::unique_ptr<Compartment> Open(const Fill& fill)
    {
        RawCompartmentWriter writer;
        fill(writer);
        const QByteArray bytes = writer.Finish();
        auto compartment = std::make_unique<Compartment>();
        EXPECT_EQ(compartment->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
        return compartment;
    }

    // One entry as extractMeasurement fills it from the record.
    static JsonValue MeasureWith(QRVHandler& handler, const Fill& fill)
    {
        std::unique_ptr<Compartment> compartment = Open(fill);
        KERNELMeasurementCompartment record(compartment.get());
        record.SetOwnsCompartment(false);
        JsonValue entry = JsonValue::object();
        handler.extractMeasurement(record, entry);
        return entry;
    }
    JsonValue Measure(const Fill& fill) { return MeasureWith(mHandler, fill); }

    // The measurement list of one publication: the built-in entries, each record in turn, then the
    // references of the calculations.
    JsonValue Publish(const std::vector<Fill>& records)
    {
        JsonValue list = JsonValue::array();
        mHandler.addDefaultMeasurements(list);
        for (const Fill& record : records) {
            list.push_back(Measure(record));
            ++mHandler.mMeasurementCount;
        }
        mHandler.resolveVariableReferences(list);
        return list;
    }

    QRVHandler mHandler;
};

TEST_F(QRVHandlerMeasurementsTest, BuiltInEntriesAreTimeWithItsFiveUnitsAndIndex)
{
    const JsonValue list = Publish({});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(mHandler.mMeasurementCount, 2);

    const JsonValue& time = list[0];
    ExpectMembers(time, Parse(R"({"measurementName":"Time","standardMeasurementId":0,"measurementType":1,
                  "preferredSensorIndex":-1,"isStringMeasurement":false,"isUserDefined":false})"),
                  "Time");
    ExpectAbsent(time, {"measurementId", "runList", "calculationInformation", "defaultUnitId"}, "Time");
    struct Unit
    {
        int id;
        double accuracy;
        double maximum;
    };
    const Unit units[] = {{256, 0.0001, 30},
                          {261, 100, 30000000},
                          {260, 0.1, 30000},
                          {257, 1.6666666666666667e-06, 0.5},
                          {258, 2.777777777777778e-08, 0.008333333333333333}};
    ASSERT_EQ(time["unitList"].size(), std::size(units));
    const JsonValue format =
        Parse(R"({"numericOutputFormatMode":1,"significantFiguresDigitsCount":3,"fixedPrecisionDigitsCount":4,
        "radedudoroNotationDigitsCount":3,"engineeringNotationDigitsCount":3,"allowTransitionToRadedudoroNotation":1,
        "lowerRadedudoroNotationExponentTransitionThreshold":-4,"upperRadedudoroNotationExponentTransitionThreshold":7,
        "exponentFormat":0,"negativeNumberLocaleSettings":1,"allowZeroThresholdDetection":true,
        "upperZeroDetectionThreshold":1606394788,"lowerZeroDetectionThreshold":0,"performRangeValidation":false,
        "rangeValidationAction":2})");
    for (std::size_t i = 0; i < std::size(units); ++i) {
        const JsonValue& unit = time["unitList"][i];
        const std::string what = "Time unit " + std::to_string(units[i].id);
        ExpectMembers(unit,
                      {{"unitId", units[i].id},
                       {"accuracy", units[i].accuracy},
                       {"defaultRangeMinimum", 0},
                       {"displayRangeMinimum", 0},
                       {"defaultRangeMaximum", units[i].maximum},
                       {"displayRangeMaximum", units[i].maximum}},
                      what);
        ExpectMembers(unit, format, what);
        EXPECT_TRUE(unit["allowTransitionToRadedudoroNotation"].is_number()) << what;
        EXPECT_EQ(unit.size(), 21u) << what;
    }

    EXPECT_EQ(list[1], Parse(R"({"measurementName":"Index","standardMeasurementId":1,"measurementType":1,
              "preferredSensorIndex":-1,"isStringMeasurement":false,"isUserDefined":false,"unitList":[]})"));
}

TEST_F(QRVHandlerMeasurementsTest, NameGivesMeasurementIdAndUserDefinedFlag)
{
    struct Case
    {
        const char* name;
        int measurementId;
        bool userDefined;
        const char* recordedAs; // key of the user-defined measurements, or null
    };
    const Case cases[] = {
        {"#12", 12, false, nullptr},    {"Volts", -1, false, nullptr},
        {"DMVAR1", -1, true, "DMVAR1"}, {"DMVAR#3", 0, true, "DMVAR3"},
        {"", -1, false, nullptr},       {"#", 0, false, nullptr},
        {" #-7x", -7, false, nullptr},  {"#99999999999", 2147483647, false, nullptr},
        {"dmvar2", -1, false, nullptr},
    };
    for (const Case& c : cases) {
        QRVHandler handler;
        handler.mMeasurementCount = 5;
        JsonValue entry = MeasureWith(
            handler, [&](RawCompartmentWriter& w) { w.String(kMeasurementName, QString::fromUtf8(c.name)); });
        EXPECT_EQ(entry["measurementId"], c.measurementId) << c.name;
        EXPECT_EQ(entry["isUserDefined"], c.userDefined) << c.name;
        EXPECT_EQ(entry["runList"], JsonValue::array()) << c.name;
        if (c.recordedAs != nullptr) {
            EXPECT_EQ(handler.mUserMeasurementIndexByName, (std::map<std::string, int>{{c.recordedAs, 5}}))
                << c.name;
        } else {
            EXPECT_TRUE(handler.mUserMeasurementIndexByName.empty()) << c.name;
        }
    }
}

TEST_F(QRVHandlerMeasurementsTest, OwnerGivesSensorPositionAndIsRecordedWithTheStoredName)
{
    mHandler.mSensorIndexById = {{70, 3}};
    const int known = 70;
    const int unknown = 71;
    const JsonValue list = Publish({MeasurementRecord("#12", &known), MeasurementRecord("Volts", &unknown),
                                    MeasurementRecord(nullptr, &known), MeasurementRecord("#4", nullptr)});
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[2]["preferredSensorIndex"], 3);
    EXPECT_EQ(list[3]["preferredSensorIndex"], -1);
    EXPECT_EQ(list[4]["preferredSensorIndex"], 3);
    ExpectAbsent(list[4], {"measurementId", "isUserDefined"}, "without a name");
    ExpectAbsent(list[5], {"preferredSensorIndex"}, "without an owner");
    const std::multimap<int, std::pair<std::string, int>> expected = {
        {70, {"#12", 2}}, {70, {"", 4}}, {71, {"Volts", 3}}};
    EXPECT_EQ(mHandler.mMeasurementIndexMap, expected);
}

// After a record of the wrong type the compartment fails every later read: their keys are left out.
TEST_F(QRVHandlerMeasurementsTest, RecordOfWrongTypeLeavesOutEveryLaterField)
{
    const JsonValue entry = Measure([](RawCompartmentWriter& w) {
        w.String(kMeasurementName, "#2").Double(kMeasurementOwner, 7).Int32(kMeasurementType, 4);
        w.Begin(kMeasurementCalculation).String(kCalculationName, "c").End();
    });
    EXPECT_EQ(entry, Parse(R"({"measurementId":2,"isUserDefined":false,"runList":[]})"));
}

TEST_F(QRVHandlerMeasurementsTest, GeneralDataNamesTheMeasurementAndItsStandardId)
{
    struct Case
    {
        const char* what;
        const char* measurementName;
        Fill general;
        JsonValue expected;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"trailing blanks are kept, the lookup trims them",
         "#1",
         [](RawCompartmentWriter& w) {
             w.String(kGeneralName, "Voltage \t\r\n").UInt16(kGeneralStandardId, 42);
         },
         {{"measurementName", "Voltage \t\r\n"}, {"standardMeasurementId", 3}, {"defaultUnitId", -3}},
         {}},
        {"only blanks are trimmed for the lookup, not a zero byte",
         "#1",
         [](RawCompartmentWriter& w) {
             w.Bytes(kGeneralName, QByteArray("Voltage\0", 8)).UInt16(kGeneralStandardId, 42);
         },
         {{"standardMeasurementId", 42}},
         {}},
        {"an unknown name keeps the stored id, read unsigned",
         "#1",
         [](RawCompartmentWriter& w) {
             w.String(kGeneralName, "Glow").UInt16(kGeneralStandardId, 60000).Bool(kGeneralHoldsText, true);
         },
         {{"measurementName", "Glow"}, {"standardMeasurementId", 60000}, {"isStringMeasurement", true}},
         {}},
        {"user-defined with a stored id",
         "DMVAR1",
         [](RawCompartmentWriter& w) { w.String(kGeneralName, "Glow").UInt16(kGeneralStandardId, 42); },
         {{"standardMeasurementId", -2}, {"defaultUnitId", -2}},
         {}},
        {"user-defined with a known name",
         "DMVAR1",
         [](RawCompartmentWriter& w) { w.String(kGeneralName, "Voltage").UInt16(kGeneralStandardId, 42); },
         {{"standardMeasurementId", 3}, {"defaultUnitId", -2}},
         {}},
        {"user-defined without a stored id is not marked",
         "DMVAR1",
         [](RawCompartmentWriter& w) {
             w.String(kGeneralName, "Glow");
             Units({1280})(w);
         },
         {{"defaultUnitId", 1280}, {"defaultUnitScale", 1}, {"defaultUnitOffset", 0}},
         {"standardMeasurementId"}},
    };
    for (const Case& c : cases) {
        QRVHandler handler;
        JsonValue entry = MeasureWith(handler, MeasurementRecord(c.measurementName, nullptr, c.general));
        ExpectMembers(entry, c.expected, c.what);
        ExpectAbsent(entry, c.absent, c.what);
        EXPECT_EQ(handler.mIsStringMeasurement, entry.value("isStringMeasurement", false)) << c.what;
    }
}

TEST_F(QRVHandlerMeasurementsTest, UserDefinedMeasurementTakesItsUnitFromTheVariableProperties)
{
    // Occurrence 2 of tag 6 holds the properties; the first is not looked at.
    const auto properties = [](Fill content) {
        return [content](RawCompartmentWriter& w) {
            w.Int32(kGeneralHasProperties, 1);
            w.Begin(kGeneralProperties).String(1, "first").End();
            w.Begin(kGeneralProperties);
            content(w);
            w.End();
            Units({1280, 1281})(w);
            w.UInt16(kGeneralStandardId, 42);
        };
    };
    const Fill full = properties([](RawCompartmentWriter& w) {
        w.String(0, "unused").String(1, "drops").Int32(5, 9).Double(3, -1).Double(2, 5).Double(4, 0.01);
        w.Begin(6).Begin(kFormatterRecord).Int32(4, 5).End().End();
    });
    const Fill nameless = properties([](RawCompartmentWriter& w) { w.Double(4, 0.5); });
    const Fill single = [](RawCompartmentWriter& w) {
        w.Int32(kGeneralHasProperties, 1);
        w.Begin(kGeneralProperties).String(1, "drops").End();
        Units({1280})(w);
    };
    const Fill unflagged = [](RawCompartmentWriter& w) {
        w.Begin(kGeneralProperties).End().Begin(kGeneralProperties).String(1, "drops").End();
        Units({1280})(w);
    };

    struct Case
    {
        const char* what;
        const char* name;
        Fill general;
        JsonValue unitList;
    };
    const Case cases[] = {
        {"full properties", "DMVAR1", full,
         Parse(R"([{"unitName":"drops","unitId":-2,"defaultRangeMinimum":-1,"displayRangeMinimum":-1,
               "defaultRangeMaximum":5,"displayRangeMaximum":5,"accuracy":0.01}])")},
        {"no unit name", "DMVAR2", nameless, Parse(R"([{"unitName":" ","unitId":0,"accuracy":0.5}])")},
        {"one occurrence only", "DMVAR3", single, Parse(R"([{"unitId":1280}])")},
        {"no tag 5", "DMVAR4", unflagged, Parse(R"([{"unitId":1280}])")},
        {"not user-defined", "#5", full, Parse(R"([{"unitId":1280},{"unitId":1281}])")},
    };
    for (const Case& c : cases) {
        QRVHandler handler;
        JsonValue entry = MeasureWith(handler, MeasurementRecord(c.name, nullptr, c.general));
        ASSERT_TRUE(entry["unitList"].is_array()) << c.what;
        ASSERT_EQ(entry["unitList"].size(), c.unitList.size()) << c.what << " " << entry.dump();
        for (std::size_t i = 0; i < c.unitList.size(); ++i) {
            ExpectMembers(entry["unitList"][i], c.unitList[i], c.what);
        }
    }

    // The full properties: their type replaces the measurement's, the stored format fills all fifteen
    // settings over the defaults, and a user-defined default unit is not remembered for later ones.
    QRVHandler handler;
    std::unique_ptr<Compartment> compartment = Open(MeasurementRecord("DMVAR1", nullptr, full));
    KERNELMeasurementCompartment record(compartment.get());
    record.SetOwnsCompartment(false);
    JsonValue entry = {{"measurementType", 1}};
    handler.extractMeasurement(record, entry);
    EXPECT_EQ(entry["measurementType"], 9);
    EXPECT_EQ(entry["defaultUnitId"], -2);
    EXPECT_EQ(handler.mDefaultUnitId, -2);
    EXPECT_TRUE(handler.mDefaultUnitIds.empty());
    const JsonValue& unit = entry["unitList"][0];
    for (const char* key : kFormatKeys) {
        EXPECT_TRUE(unit.contains(key)) << key;
    }
    EXPECT_EQ(unit["significantFiguresDigitsCount"], 5);
    EXPECT_TRUE(unit["allowTransitionToRadedudoroNotation"].is_boolean());
    EXPECT_EQ(unit.size(), 7u + std::size(kFormatKeys));
}

TEST_F(QRVHandlerMeasurementsTest, UnitListTriesOneMoreRecordThanItsStoredCount)
{
    struct Case
    {
        const char* what;
        bool countStored;
        qint32 count;
        int records;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"count 2, three records", true, 2, 3, {1, 2, 3}},
        {"count 2, four records", true, 2, 4, {1, 2, 3}},
        {"count 2, two records", true, 2, 2, {1, 2}},
        {"count 0", true, 0, 2, {1}},
        {"negative count", true, -1, 2, {}},
        {"huge count", true, 0x7FFFFFFF, 2, {1, 2}},
        {"no count", false, 0, 2, {}},
    };
    for (const Case& c : cases) {
        QRVHandler handler;
        const Fill general = [&](RawCompartmentWriter& w) {
            w.Begin(kGeneralUnits);
            if (c.countStored) {
                w.Int32(kUnitCount, c.count);
            }
            for (int i = 1; i <= c.records; ++i) {
                w.Begin(kUnit).Int32(0, i).End();
            }
            w.End();
        };
        const JsonValue entry = MeasureWith(handler, MeasurementRecord("#1", nullptr, general));
        std::vector<int> ids;
        for (const JsonValue& unit : entry["unitList"]) {
            ids.push_back(unit["unitId"].get<int>());
        }
        EXPECT_EQ(ids, c.expected) << c.what;
    }
}

// A unit record that is not a compartment fails the list's later reads too.
TEST_F(QRVHandlerMeasurementsTest, UnreadableUnitRecordEndsTheList)
{
    const JsonValue entry = Measure(MeasurementRecord("#1", nullptr, [](RawCompartmentWriter& w) {
        w.Begin(kGeneralUnits).Int32(kUnitCount, 2);
        w.Begin(kUnit).Int32(0, 1280).End();
        w.Int32(kUnit, 5);
        w.Begin(kUnit).Int32(0, 1282).End();
        w.End();
    }));
    EXPECT_EQ(entry["unitList"], Parse(R"([{"unitId":1280}])"));
    EXPECT_EQ(entry["defaultUnitId"], 1280);
}

TEST_F(QRVHandlerMeasurementsTest, UnitEntryPublishesEveryFieldAndItsNumberFormat)
{
    const auto unitList = [](Fill unit) {
        return [unit](RawCompartmentWriter& w) {
            w.Begin(kGeneralUnits).Int32(kUnitCount, 0).Begin(kUnit);
            unit(w);
            w.End().End();
        };
    };
    struct Case
    {
        const char* what;
        Fill unit;
        JsonValue expected;
    };
    JsonValue full = Parse(R"({"unitId":1281,"displayRangeMaximum":10,"defaultRangeMinimum":-2,
                          "defaultRangeMaximum":8,"displayRangeMinimum":-4,"accuracy":0.001,"unitType":3})");
    full.update(kWrittenFormat);
    const Case cases[] = {
        {"every field",
         [](RawCompartmentWriter& w) {
             w.Int32(0, 1281).Double(1, 10).Double(2, -2).Double(3, 8).Double(4, -4).Double(5, 0.001);
             w.Int32(6, 3).Begin(7);
             WriteFormatter(w);
             w.End();
         },
         full},
        {"a partial format keeps only what it holds",
         [](RawCompartmentWriter& w) { w.Int32(0, 7).Begin(7).Int32(4, 2).Bool(13, false).End(); },
         Parse(R"({"unitId":7,"significantFiguresDigitsCount":2,"allowZeroThresholdDetection":false})")},
        {"a field of the wrong type ends the entry",
         [](RawCompartmentWriter& w) { w.Double(5, 0.1).Double(0, 2).Int32(6, 3).Double(2, 1); },
         Parse(R"({"accuracy":0.1})")},
    };
    for (const Case& c : cases) {
        QRVHandler handler;
        const JsonValue entry = MeasureWith(handler, MeasurementRecord("#1", nullptr, unitList(c.unit)));
        EXPECT_EQ(entry["unitList"], JsonValue::array({c.expected})) << c.what;
    }
}

TEST_F(QRVHandlerMeasurementsTest, DefaultUnitFollowsAnEarlierMeasurementOfTheSameGroup)
{
    struct Case
    {
        const char* name;
        Fill general;
        int defaultUnit;
        double scale;
        double offset;
    };
    const Fill userDefined = [](RawCompartmentWriter& w) {
        Units({1282})(w);
        w.UInt16(kGeneralStandardId, 1);
    };
    const Case cases[] = {
        {"#1", Units({1280, 1281}), 1280, 1, 0},
        // 1281 is of the group of 1280, chosen before: 1280 it is.
        {"#2", Units({1281, 1280}), 1280, 1, 0},
        {"#3", Units({1025}), 1025, 1.8, 32},
        {"#4", Units({1026}), 1025, 1.8, 32},
        {"DMVAR1", userDefined, -2, 1, 0},
        // Group 0 never follows another measurement.
        {"#5", Units({3}), 3, 0, 0},
        {"#6", Units({4}), 4, 0, 0},
        {"#7", Units({}), -3, 1, 0},
    };
    std::vector<Fill> records;
    for (const Case& c : cases) {
        records.push_back(MeasurementRecord(c.name, nullptr, c.general));
    }
    const JsonValue list = Publish(records);
    ASSERT_EQ(list.size(), 2 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const JsonValue& entry = list[2 + i];
        EXPECT_EQ(entry["defaultUnitId"], cases[i].defaultUnit) << cases[i].name;
        if (cases[i].defaultUnit != -2) {
            EXPECT_EQ(entry["defaultUnitScale"], cases[i].scale) << cases[i].name;
            EXPECT_EQ(entry["defaultUnitOffset"], cases[i].offset) << cases[i].name;
        }
    }
    EXPECT_EQ(mHandler.mDefaultUnitIds, (std::vector<int>{1280, 1280, 1025, 1025, 3, 4, -3}));
}

// The run properties of the general data are counted by a stored unsigned count taken as signed.
TEST_F(QRVHandlerMeasurementsTest, RunPropertiesAreReadUpToTheirSignedCount)
{
    struct Case
    {
        const char* what;
        quint32 count;
        std::vector<int> runNumbers;
    };
    const Case cases[] = {
        {"as many as stored", 2, {7, 8}},
        {"fewer than stored", 1, {7, 0}},
        {"more than present", 5, {7, 8}},
        {"negative as signed", 0xFFFFFFFFu, {0, 0}},
        {"none", 0, {0, 0}},
    };
    for (const Case& c : cases) {
        QRVHandler handler;
        const JsonValue entry = MeasureWith(handler, [&](RawCompartmentWriter& w) {
            w.String(kMeasurementName, "#1").Begin(kMeasurementData).Begin(kDataGeneral);
            w.UInt32(kGeneralRunPropertyCount, c.count);
            w.Begin(kGeneralRunProperties).UInt32(0, 7).End().Begin(kGeneralRunProperties).UInt32(0, 8).End();
            // Two runs whose data lists hold no value count: no data file, listed all the same.
            w.End().Int32(kDataRunCount, 2);
            w.Begin(kDataList).End().Begin(kDataList).End().End();
        });
        std::vector<int> runNumbers;
        for (const JsonValue& run : entry["runList"]) {
            runNumbers.push_back(run["runNumber"].get<int>());
        }
        EXPECT_EQ(runNumbers, c.runNumbers) << c.what;
    }
}

// The general data reached through the measurement data and again through the calculation: the first
// unit list stays, and each record adds its default unit.
TEST_F(QRVHandlerMeasurementsTest, GeneralDataReachedTwiceKeepsTheFirstUnitList)
{
    const JsonValue entry = Measure([](RawCompartmentWriter& w) {
        w.String(kMeasurementName, "#1").Begin(kMeasurementData).Begin(kDataGeneral);
        Units({1280})(w);
        w.End().End();
        w.Begin(kMeasurementCalculation).Begin(kCalculationGeneral);
        Units({1536})(w);
        w.End().End();
    });
    EXPECT_EQ(entry["unitList"], Parse(R"([{"unitId":1280}])"));
    EXPECT_EQ(entry["defaultUnitId"], 1536);
    EXPECT_EQ(mHandler.mDefaultUnitIds, (std::vector<int>{1280, 1536}));
}

TEST_F(QRVHandlerMeasurementsTest, CalculationBlockHoldsTheExpressionAndItsVariables)
{
    const Fill expression = [](RawCompartmentWriter& w) {
        w.String(1016, "speed").Int32(1004, 7).UInt32(1005, 0xFFFFFFFFu).Int32(1006, 2);
        w.String(kExpressionInfix, "a*b").Int32(1015, 1).Int32(1017, 3);
        Variable(3, "img", [](RawCompartmentWriter& v) {
            v.Double(1007, 1.5).Double(1008, 0.01).String(1009, "pic.png").Double(1010, -1).Double(1011, 1);
        })(w);
        Variable(5, "a", Reference("Volts#12", 70))(w);
        Variable(6, "it", [](RawCompartmentWriter& v) {
            v.Double(1007, 2).Double(1008, 0.1).String(1009, "s").Double(1010, 0).Double(1011, 10);
            v.UInt32(1012, 0xFFFFFFFEu);
        })(w);
        Variable(7, "rg", [](RawCompartmentWriter& v) {
            v.Double(1007, 3).Double(1008, 1).Begin(kFormatterRecord);
            WriteFormatter(v);
            v.End().String(1009, "m").Double(1010, 1).Double(1011, 2);
        })(w);
        Variable(10, "none", Reference("ignored", 1))(w);
        Variable(2, "b", Reference("Volts#12", 70))(w);
    };
    JsonValue entry = Measure([&](RawCompartmentWriter& w) {
        w.String(kMeasurementName, "#9");
        w.Begin(kMeasurementCalculation).String(kCalculationName, "Speed").Begin(kCalculationExpression);
        expression(w);
        w.End().End();
    });
    JsonValue rangeFormat = kWrittenFormat;
    const JsonValue expected = Parse(R"({
        "name":"Speed","variablename":"speed","scope":7,"runId":-1,"variableIndex":2,
        "infixExpression":"a*b","angleMode":1,"alignmentMode":3,
        "variableList":[
          {"varType":3,"variableName":"img","precisionLegacy":0.01,"body":{
            "range":{"startValue":-1,"endValue":1,"constant":{"value":1.5}},
            "constant":{"numberFormatter":{"numericOutputFormatMode":1}},
            "iterator":{"range":{"constant":{"imagePath":"pic.png"}}}}},
          {"varType":5,"variableName":"a","body":{"range":{"constant":{}},"constant":{"numberFormatter":{}},
            "iterator":{"range":{"constant":{}}}}},
          {"varType":6,"variableName":"it","precisionLegacy":0.1,"body":{
            "range":{"startValue":0,"endValue":10,"constant":{"value":2}},
            "constant":{"numberFormatter":{"numericOutputFormatMode":1}},
            "iterator":{"numberOfSteps":-2,"range":{"constant":{"units":"s"}}}}},
          {"varType":7,"variableName":"rg","precisionLegacy":1,"body":{
            "range":{"startValue":1,"endValue":2,"constant":{"value":3,"numberFormatter":null}},
            "constant":{"numberFormatter":{}},
            "iterator":{"range":{"constant":{"units":"m"}}}}},
          {"varType":10,"variableName":"none","body":{"range":{"constant":{}},"constant":{"numberFormatter":{}},
            "iterator":{"range":{"constant":{}}}}},
          {"varType":2,"variableName":"b","body":{"range":{"constant":{}},"constant":{"numberFormatter":{}},
            "iterator":{"range":{"constant":{}}}}}],
        "measurementPropertiesList":[{},{"variableName":"Volts#12","measurementId":0,"scope":70},{},{},{},
          {"variableName":"Volts#12","scope":70}]})");
    JsonValue withFormat = expected;
    withFormat["variableList"][3]["body"]["range"]["constant"]["numberFormatter"] = rangeFormat;
    EXPECT_EQ(entry["calculationInformation"], withFormat);
    EXPECT_EQ(entry["runList"], JsonValue::array());
}

TEST_F(QRVHandlerMeasurementsTest, CalculationVariantsLeaveOutWhatCannotBeRead)
{
    const auto variables = [](int count) {
        std::vector<Fill> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(Variable(10, "v"));
        }
        return list;
    };
    const auto withName = [](QString text, bool nul) {
        return
            [text, nul](RawCompartmentWriter& w) { w.String(1016, text, nul).String(kExpressionInfix, "x"); };
    };
    struct Case
    {
        const char* what;
        Fill expression;
        std::size_t variableCount; // when "variableList" is there
        bool hasVariableList;
        const char* variablename; // null when left out
    };
    const Case cases[] = {
        {"no expression text", Expression(nullptr, variables(2)), 0, false, nullptr},
        {"twelve variables", Expression("x", variables(12)), 10, true, nullptr},
        {"no variables", Expression("x", {}), 0, true, nullptr},
        {"a variable without its kind ends the list",
         Expression("x",
                    {Variable(10, "a"), Variable(10, "b"),
                     [](RawCompartmentWriter& w) { w.Begin(kExpressionVariable).String(1002, "c").End(); },
                     Variable(10, "d")}),
         2, true, nullptr},
        {"a variable without its name ends the list",
         Expression("x", {Variable(10, "a"),
                          [](RawCompartmentWriter& w) { w.Begin(kExpressionVariable).Int32(1001, 10).End(); },
                          Variable(10, "d")}),
         1, true, nullptr},
        {"name of 31 units and its NUL", withName(QString(31, QLatin1Char('n')), true), 0, true,
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"name of 32 units and its NUL", withName(QString(32, QLatin1Char('n')), true), 0, true, nullptr},
        {"name of 32 units without NUL", withName(QString(32, QLatin1Char('n')), false), 0, true,
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"name ends at its first NUL", withName(QString::fromUtf16(u"ab\0cd", 5), true), 0, true, "ab"},
    };
    for (const Case& c : cases) {
        JsonValue entry = Measure([&](RawCompartmentWriter& w) {
            w.String(kMeasurementName, "#9").Begin(kMeasurementCalculation).Begin(kCalculationExpression);
            c.expression(w);
            w.Int32(1015, 2);
            w.End().End();
        });
        const JsonValue& information = entry["calculationInformation"];
        ASSERT_TRUE(information.is_object()) << c.what;
        EXPECT_EQ(information.contains("variableList"), c.hasVariableList) << c.what;
        EXPECT_EQ(information.contains("measurementPropertiesList"), c.hasVariableList) << c.what;
        EXPECT_EQ(information.contains("angleMode"), c.hasVariableList) << c.what;
        if (c.hasVariableList) {
            EXPECT_EQ(information["variableList"].size(), c.variableCount) << c.what;
        }
        if (c.variablename != nullptr) {
            EXPECT_EQ(information["variablename"], c.variablename) << c.what;
        } else {
            EXPECT_FALSE(information.contains("variablename")) << c.what;
        }
    }

    // An empty calculation record still gives the block.
    const JsonValue entry = Measure([](RawCompartmentWriter& w) { w.Begin(kMeasurementCalculation).End(); });
    EXPECT_EQ(entry["calculationInformation"], JsonValue::object());
}

TEST_F(QRVHandlerMeasurementsTest, VariablesResolveToTheMeasurementsTheyName)
{
    mHandler.mSensorIndexById = {{70, 0}, {71, 1}};
    const int first = 70;
    const int second = 71;
    const std::vector<Fill> records = {
        // Position 2: no name, so no measurement id; the search passes over it.
        MeasurementRecord(nullptr, &second, Units({512})),
        MeasurementRecord("#12", &first, Units({1280})),
        MeasurementRecord("#12", &second, Units({1536})),
        MeasurementRecord("DMVAR1", nullptr,
                          [](RawCompartmentWriter& w) {
                              Units({})(w);
                              w.UInt16(kGeneralStandardId, 1);
                          }),
        MeasurementRecord(
            "#20", &first, nullptr,
            Expression("a+b", {Variable(5, "a", Reference("#12", 71)),
                               Variable(5, "u", Reference("DMVAR1", 0)), Variable(2, "x", Reference("x", 70)),
                               Variable(3, "k"), Variable(5, "gone", Reference("#99", 70)),
                               Variable(5, "nosensor", Reference("#12", 5))})),
        // A calculation without its expression text has no variables: nothing to resolve.
        MeasurementRecord("#21", &first, nullptr,
                          Expression(nullptr, {Variable(5, "a", Reference("#12", 70))})),
    };
    const JsonValue list = Publish(records);
    ASSERT_EQ(list.size(), 8u);
    ASSERT_EQ(list[5]["defaultUnitId"], -2);

    struct Expected
    {
        int index;
        int unit;
    };
    const Expected expected[] = {{4, 1536}, {5, -2}, {0, 0}, {-1, 0}, {0, 0}, {0, 0}};
    const JsonValue& variables = list[6]["calculationInformation"]["variableList"];
    ASSERT_EQ(variables.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        if (expected[i].index < 0) {
            ExpectAbsent(variables[i], {"experimentMeasurementIndex", "standardUnitId"}, "constant");
            continue;
        }
        EXPECT_EQ(variables[i]["experimentMeasurementIndex"], expected[i].index) << i;
        EXPECT_EQ(variables[i]["standardUnitId"], expected[i].unit) << i;
    }
    for (const JsonValue& entry : list) {
        if (entry.contains("calculationInformation")) {
            EXPECT_FALSE(entry["calculationInformation"].contains("measurementPropertiesList"))
                << entry.dump();
        }
    }
    EXPECT_FALSE(list[7]["calculationInformation"].contains("variableList"));
}

// A damaged record gives what can still be read and nothing else: bytes of a full measurement record
// turned over in turn (every seventh, which keeps the temporary files each open makes few).
TEST_F(QRVHandlerMeasurementsTest, DamagedRecordsAreReadWithoutFault)
{
    const int owner = 70;
    const Fill general = [](RawCompartmentWriter& w) {
        w.String(kGeneralName, "Glow").UInt16(kGeneralStandardId, 4).Int32(kGeneralHasProperties, 1);
        w.Begin(kGeneralProperties).End().Begin(kGeneralProperties).String(1, "u").Begin(6);
        w.Begin(kFormatterRecord).Int32(4, 2).End().End().End();
        w.Begin(kGeneralUnits).Int32(kUnitCount, 1).Begin(kUnit).Int32(0, 1280).Begin(7);
        WriteFormatter(w);
        w.End().End().Begin(kUnit).Int32(0, 1281).End().End();
    };
    const Fill expression =
        Expression("a", {Variable(5, "a", Reference("#1", 70)), Variable(7, "r", [](RawCompartmentWriter& w) {
                             w.Double(1007, 1).Begin(kFormatterRecord).Int32(3, 1).End();
                         })});
    RawCompartmentWriter writer;
    MeasurementRecord("DMVAR#1", &owner, general, expression)(writer);
    const QByteArray original = writer.Finish();
    for (int i = 0; i < original.size(); i += 7) {
        QByteArray damaged = original;
        damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
        QRVHandler handler;
        handler.mSensorIndexById = {{owner, 0}};
        JsonValue list = JsonValue::array();
        handler.addDefaultMeasurements(list);
        Compartment compartment;
        if (compartment.OpenFromMemory(damaged.constData(), static_cast<quint32>(damaged.size())) == 0) {
            KERNELMeasurementCompartment record(&compartment);
            record.SetOwnsCompartment(false);
            JsonValue entry = JsonValue::object();
            handler.extractMeasurement(record, entry);
            list.push_back(std::move(entry));
        }
        handler.resolveVariableReferences(list);
        std::string text;
        EXPECT_TRUE(WriteJson(list, text)) << "byte " << i;
    }
}

} // namespace qrv_measurements_test
