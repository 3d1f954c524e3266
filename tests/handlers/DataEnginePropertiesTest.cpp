// A measurement's properties, number format, display range and sample period through the data-engine
// requests on the running engine.
#include "DataEngineTestSources.h"
#include "SensorBusEngineRequests.h"

#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/sources/ZDataSummary.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <string>

namespace DataEnginePropertiesTest {

// The tests write a measurement's properties through the page's requests and read them back,
// partly through the same requests and partly from the source itself on the worker. Properties()
// supplies one complete, valid object, and each test changes or removes a few members of it, so a
// difference in the answer can be traced to that change. The replies fall into a pattern: null for
// a malformed request, and an empty or zero answer for an id that names no source. Typed-in data,
// a calculation and a plugged-in sensor are covered, as they do not offer the same properties.
const char* const kUnknownId = "{00000000-0000-0000-0000-000000000001}";

// The number-format members the page writes.
JsonValue FormatMembers()
{
    // This set is also the exact reply expected from GetMeasurementNumberFormatter, so a member
    // added here is expected there too. The out-of-range cases count on these values as the ones
    // that stay: mode 2, exponent format 1, negative form 2 and action 2.
    return {{"numericOutputFormatMode", 2},
            {"significantFiguresDigitsCount", 4},
            {"fixedPrecisionDigitsCount", 3},
            {"radedudoroNotationDigitsCount", 5},
            {"engineeringNotationDigitsCount", 6},
            {"allowTransitionToRadedudoroNotation", true},
            {"lowerRadedudoroNotationExponentTransitionThreshold", -3},
            {"upperRadedudoroNotationExponentTransitionThreshold", 5},
            {"exponentFormat", 1},
            {"negativeNumberLocaleSettings", 2},
            {"allowZeroThresholdDetection", true},
            {"lowerZeroDetectionThreshold", -0.5},
            {"upperZeroDetectionThreshold", 0.25},
            {"performRangeValidation", true},
            {"rangeValidationAction", 2}};
}

// A whole property object as the page's dialog sends it.
JsonValue Properties()
{
    // No unit is included: a test adds either unitName or defaultUnitId, depending on which it is
    // about.
    JsonValue properties = FormatMembers();
    properties.update({{"measurementName", "Height"},
                       {"displayRangeMinimum", 1},
                       {"displayRangeMaximum", 2},
                       {"accuracy", 0.125},
                       {"protectDataFromRunDeletion", true},
                       {"getNewSetGetsPriorSetDataBool", true},
                       {"UsePreferredColor", true},
                       {"PreferredColor", "#00ff00"}});
    return properties;
}

// Helpers that create a typed-in measurement, write its properties through the dispatcher, and
// look at the source directly for what the replies do not show.
class DataEnginePropertiesTest : public SensorBusRequestsTest
{
protected:
    std::string CreateUserData()
    {
        JsonValue created = Ask("DataEngineHandler", "CreateUEDMeasurement",
                                {{"measurementName", "Typed"},
                                 {"unitName", "cm"},
                                 {"getNewSetGetsPriorSetDataBool", false},
                                 {"protectDataFromRunDeletion", false}});
        // A fatal assertion can be used only in a function returning void, so a failed creation is
        // recorded here and an empty id is returned.
        EXPECT_TRUE(created["measurementEUID"].is_string()) << created.dump();
        return created["measurementEUID"].is_string() ? created["measurementEUID"].get<std::string>() : "";
    }

    // Reads a source on the worker.
    template <typename Read> void WithSource(const std::string& id, Read read)
    {
        // The caller's function runs inside this lambda, on the worker thread. Its captures by
        // reference are only good if RunOn waits for it to finish.
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataSource* source =
                ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(id)));
            // The assertion leaves only the lambda: read is skipped for a missing source, but the
            // test itself goes on.
            ASSERT_NE(source, nullptr);
            read(*source);
        });
    }

    JsonValue Set(const std::string& id, const JsonValue& properties)
    {
        return Ask("DataEngineHandler", "SetMeasurementProperties",
                   {{"measurementEUID", id}, {"measurementProperties", properties}});
    }
};

TEST_F(DataEnginePropertiesTest, TypedInDataTakesAndGivesBackEveryProperty)
{
    const std::string id = CreateUserData();
    JsonValue properties = Properties();
    properties["unitName"] = "mm";
    // The reply repeats just the two run-related flags under "profile", not the whole set of
    // properties.
    EXPECT_EQ(Set(id, properties),
              JsonValue({{"result", true},
                         {"profile",
                          {{"protectDataFromRunDeletion", true}, {"getNewSetGetsPriorSetDataBool", true}}}}));

    JsonValue read = Ask("DataEngineHandler", "GetMeasurementProperties", {{"measurementEUID", id}});
    ASSERT_TRUE(read.is_object()) << read.dump();
    // What is read back differs from what was sent in one place: accuracy is 0 here although 0.125
    // was written. The written value is found on the source as its default accuracy, checked at
    // the end of the test.
    JsonValue expected = FormatMembers();
    expected.update({{"measurementName", "Height"},
                     {"unitName", "mm"},
                     {"measurementEUID", id},
                     {"defaultRangeMinimum", -10},
                     {"defaultRangeMaximum", 10},
                     {"displayRangeMinimum", 1},
                     {"displayRangeMaximum", 2},
                     {"accuracy", 0},
                     {"protectDataFromRunDeletion", true},
                     {"getNewSetGetsPriorSetDataBool", true},
                     {"UsePreferredColor", true},
                     {"PreferredColor", "#00ff00"}});
    // Only the listed members are compared, so the reply may hold others, such as
    // measurementHasRuns.
    for (const auto& member : expected.items()) {
        EXPECT_EQ(read[member.key()], member.value()) << member.key();
    }
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementNumberFormatter", {{"measurementEUID", id}}),
              FormatMembers());
    WithSource(id, [](ZData::IDataSource& source) {
        // The stored colour has the opacity in its top byte: "#00ff00" becomes FF for opaque, then
        // 00, FF, 00.
        EXPECT_EQ(source.GetPreferredColor().GetValue(), 0xFF00FF00u);
        EXPECT_EQ(source.GetDefaultAccuracy(), 0.125);
    });
}

TEST_F(DataEnginePropertiesTest, MembersOutOfRangeOrMissingAreHandledOneByOne)
{
    const std::string id = CreateUserData();
    // A built-in unit: from now on the measurement's unit has a name of its own.
    JsonValue seconds = Properties();
    // This must come before the cases: the first one shows that the unit text "furlong" is ignored
    // and "s" stays, which holds only once a built-in unit is set.
    seconds["defaultUnitId"] = 256;
    ASSERT_TRUE(Set(id, seconds).is_object());

    struct Case
    {
        const char* what;
        JsonValue change;
        // Members of the property object read back afterwards.
        JsonValue expected;
    } const cases[] = {
        {"a unit text for a built-in unit is ignored", {{"unitName", "furlong"}}, {{"unitName", "s"}}},
        {"mode 7 keeps the mode, the rest is applied",
         {{"numericOutputFormatMode", 7}, {"fixedPrecisionDigitsCount", 7}},
         {{"numericOutputFormatMode", 2}, {"fixedPrecisionDigitsCount", 7}}},
        {"exponent format and negative form out of range are ignored",
         {{"exponentFormat", 4}, {"negativeNumberLocaleSettings", 5}, {"significantFiguresDigitsCount", 40}},
         {{"exponentFormat", 1}, {"negativeNumberLocaleSettings", 2}, {"significantFiguresDigitsCount", 15}}},
        {"an action out of range sets only the flag",
         {{"performRangeValidation", false}, {"rangeValidationAction", 9}},
         {{"performRangeValidation", false}, {"rangeValidationAction", 2}}},
        {"a colour that is no hex text is white",
         {{"PreferredColor", "green"}},
         {{"PreferredColor", "#ffffff"}}},
    };
    // Every pass sends the full default object with its change on top, so most of what one case
    // altered is reset by the next. The unit is not part of that object and stays seconds
    // throughout.
    for (const Case& item : cases) {
        JsonValue properties = Properties();
        properties.update(item.change);
        // A bad member does not fail the request: the result is true in all the cases.
        EXPECT_TRUE(Set(id, properties)["result"] == true) << item.what;
        JsonValue read = Ask("DataEngineHandler", "GetMeasurementProperties", {{"measurementEUID", id}});
        for (const auto& member : item.expected.items()) {
            EXPECT_EQ(read[member.key()], member.value()) << item.what << ": " << member.key();
        }
    }
    WithSource(id, [](ZData::IDataSource& source) {
        // This depends on the colour case being the last in the table, since any other case would
        // write green again.
        EXPECT_EQ(source.GetPreferredColor().GetValue(), 0xFFFFFFFFu);
    });

    // Without the accuracy the request ends unanswered, with the steps before it done.
    JsonValue partial = Properties();
    // The members are not checked up front but applied in turn. The name and the display range
    // come before the accuracy, the number format after it.
    partial.erase("accuracy");
    partial.update({{"measurementName", "Partial"},
                    {"displayRangeMinimum", -4},
                    {"displayRangeMaximum", 4},
                    {"numericOutputFormatMode", 0}});
    EXPECT_EQ(Set(id, partial), JsonValue());
    JsonValue read = Ask("DataEngineHandler", "GetMeasurementProperties", {{"measurementEUID", id}});
    EXPECT_EQ(read["measurementName"], JsonValue("Partial"));
    EXPECT_EQ(read["displayRangeMinimum"], JsonValue(-4));
    EXPECT_EQ(read["displayRangeMaximum"], JsonValue(4));
    // The request asked for mode 0, but it ended before the format was reached, so the 2 from the
    // cases above is still there.
    EXPECT_EQ(read["numericOutputFormatMode"], JsonValue(2));

    // A nested member of another type is refused the same way; a missing object changes nothing.
    JsonValue mistyped = Properties();
    // The number 1 is not accepted in place of true.
    mistyped["performRangeValidation"] = 1;
    EXPECT_EQ(Set(id, mistyped), JsonValue());
    EXPECT_EQ(Ask("DataEngineHandler", "SetMeasurementProperties", {{"measurementEUID", id}}), JsonValue());
    // An id that names nothing still answers.
    EXPECT_EQ(Set(kUnknownId, Properties()), JsonValue({{"result", true}, {"profile", JsonValue::object()}}));
}

TEST_F(DataEnginePropertiesTest, CalculationsAndUnknownIdsGetPlainAnswers)
{
    const std::string calculation = CreateCalculationOnEngine();
    JsonValue read = Ask("DataEngineHandler", "GetMeasurementProperties", {{"measurementEUID", calculation}});
    // A calculation has no hardware to take a range from and reports the same -10 to 10 as
    // typed-in data.
    EXPECT_EQ(read["defaultRangeMinimum"], JsonValue(-10)) << read.dump();
    EXPECT_EQ(read["defaultRangeMaximum"], JsonValue(10));
    EXPECT_EQ(read["accuracy"], JsonValue(0));
    EXPECT_EQ(read["measurementHasRuns"], JsonValue(false));
    // These two flags are absent rather than false, so a reader has to test for them before use.
    EXPECT_FALSE(read.contains("protectDataFromRunDeletion"));
    EXPECT_FALSE(read.contains("getNewSetGetsPriorSetDataBool"));
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementSamplePeriod", {{"measurementEUID", calculation}}),
              JsonValue({{"Period", 0}}));

    // The two kinds of bad id are told apart: a well-formed id without a source gives an empty
    // object, an id that is not text gives null.
    for (const char* method : {"GetMeasurementProperties", "GetMeasurementNumberFormatter"}) {
        EXPECT_EQ(Ask("DataEngineHandler", method, {{"measurementEUID", kUnknownId}}), JsonValue::object())
            << method;
        EXPECT_EQ(Ask("DataEngineHandler", method, {{"measurementEUID", 5}}), JsonValue()) << method;
    }
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementDisplayRange",
                  {{"measurementEUID", kUnknownId}, {"unitType", 0}}),
              JsonValue::object());
    // Text that cannot be read as an id is treated here like an unknown one and gives period 0,
    // not null.
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementSamplePeriod", {{"measurementEUID", "not an id"}}),
              JsonValue({{"Period", 0}}));
}

TEST_F(DataEnginePropertiesTest, DisplayRangeIsConvertedOnlyWithinTheUnitGroup)
{
    const std::string id = CreateUserData();
    JsonValue seconds = Properties();
    // Unit 256 is seconds, the unit in which the range 1.5 to 2 is stored.
    seconds.update({{"defaultUnitId", 256}, {"displayRangeMinimum", 1.5}, {"displayRangeMaximum", 2}});
    ASSERT_TRUE(Set(id, seconds).is_object());

    struct Case
    {
        // Unit 257 is in the same group and a thousand times finer, so 1.5 and 2 become 1500 and
        // 2000. For 7936 and 0x8000 the stored numbers come back unconverted, with no sign in the
        // reply that the unit was not honoured.
        int unit;
        JsonValue expected;
    } const cases[] = {
        {256, {{"displayRangeMin", 1.5}, {"displayRangeMax", 2}}},
        {257, {{"displayRangeMin", 1500}, {"displayRangeMax", 2000}}},
        {7936, {{"displayRangeMin", 1.5}, {"displayRangeMax", 2}}},
        {0x8000, {{"displayRangeMin", 1.5}, {"displayRangeMax", 2}}},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementDisplayRange",
                      {{"measurementEUID", id}, {"unitType", item.unit}}),
                  item.expected)
            << item.unit;
    }
    // The unit is required: leaving it out gives null and not the range in the measurement's own
    // unit.
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementDisplayRange", {{"measurementEUID", id}}), JsonValue());
}

TEST_F(DataEnginePropertiesTest, SensorMeasurementsGiveTheirHardwareRangeAccuracyAndPeriod)
{
    ASSERT_FALSE(PlugForceSensor().empty());
    std::string id;
    double minimum = 0;
    double maximum = 0;
    double accuracy = 0;
    double period = 0;
    // The expected figures are read from the hardware objects on the worker, so the test holds no
    // numbers of its own for the sensor.
    RunOn(DataEngineController::GetWorker(), [&] {
        ZDataSummaryDefinition definition;
        definition.AddChild(SummaryKinds::kSourceNode);
        ZDataSummary summary;
        ZData::GetRepository()->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
        // The loop ends at the first source that qualifies, because filling the id makes the
        // condition false.
        for (int i = 0; i < summary.GetChildCount() && id.empty(); ++i) {
            // The cast gives null for a source that is not a sensor measurement, and such a source
            // is passed over.
            auto* measurement = dynamic_cast<ZData::ISensorMeasurement*>(summary.GetChild(i)->GetSource());
            Halyx::IMeasurement* hardware =
                measurement != nullptr ? measurement->GetHardwareMeasurement() : nullptr;
            // Both objects are needed: range and accuracy come from the hardware measurement, the
            // period from the sensor.
            if (hardware != nullptr && measurement->GetSensor() != nullptr) {
                id = measurement->GetEUID().toString().toStdString();
                minimum = hardware->GetTypicalMinimum();
                maximum = hardware->GetTypicalMaximum();
                accuracy = hardware->GetAccuracy();
                period = measurement->GetSensor()->GetSamplePeriod(true);
            }
        }
    });
    ASSERT_FALSE(id.empty());
    JsonValue read = Ask("DataEngineHandler", "GetMeasurementProperties", {{"measurementEUID", id}});
    EXPECT_EQ(read["defaultRangeMinimum"], JsonValue(minimum)) << read.dump();
    EXPECT_EQ(read["defaultRangeMaximum"], JsonValue(maximum));
    EXPECT_EQ(read["accuracy"], JsonValue(accuracy));
    // Both start at 0, so this shows that a real range was read and the comparisons above were not
    // just 0 against 0.
    EXPECT_NE(minimum, maximum);
    // A period of 0 is also the answer for a calculation or an unknown id, so only a positive one
    // makes the last comparison meaningful.
    EXPECT_GT(period, 0);
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementSamplePeriod", {{"measurementEUID", id}}),
              JsonValue({{"Period", period}}));
}

} // namespace DataEnginePropertiesTest
