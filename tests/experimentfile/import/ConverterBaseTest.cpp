/*
 * Checks the building blocks that the experiment converters share, by calling the base converter
 * directly without a full conversion. Most tests run a table of inputs through one method: old
 * time units to seconds, kinds to data source and measurement classes, and the rules for intervals
 * and group numbers. The others check the texts of the written header and the JSON object that
 * describes a measurement. The fixture supplies the XML document in which the header elements are
 * made.
 */
#include "experimentfile/import/QRVExperimentConvertBase.h"
#include "ImportRepositoryFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

namespace {

// A converter that takes its texts from the old file, as the compartment-file converter does.
class TextsFromTheFile : public QRVExperimentConvertBase
{
public:
    TextsFromTheFile() : QRVExperimentConvertBase(nullptr, QStringLiteral("3.1"))
    {
        // Replaces the version given to the base constructor: the header then carries 1.0.2 and no
        // longer 3.1.
        SetVersionText(QStringLiteral("1.0.2"));
        SetLanguage(QStringLiteral("deu"));
        SetSourceFormatLabel(QStringLiteral("1.x"));
    }
};

class ConverterBaseTest : public ImportRepositoryTest
{
protected:
    // Googletest builds a new fixture for each test, so nothing set on the converter carries over
    // from one test to the next.
    QRVExperimentConvertBase mBase{nullptr, QStringLiteral("3.1")};
};

// The value is scaled to seconds, and the old code is exchanged for the new code of the same unit,
// since the two numberings differ: 2.5 with old code 257 becomes 150 seconds and new code 259. A
// code outside 256 to 261 gives 1.0 and 256, whatever the value was.
TEST_F(ConverterBaseTest, OldTimeUnitsBecomeSeconds)
{
    struct Case
    {
        double value;
        int32_t oldCode;
        double seconds;
        int32_t unit;
    };
    const Case cases[] = {
        {2.5, 256, 2.5, 256},    {2.5, 257, 150.0, 259}, {2.0, 258, 7200.0, 260},  {0.5, 259, 43200.0, 261},
        {250.0, 260, 0.25, 257}, {4.0, 261, 4e-6, 258},  {-3.0, 257, -180.0, 259}, {2.5, 300, 1.0, 256},
        {2.5, 0, 1.0, 256},      {2.5, -1, 1.0, 256},    {7.0, 262, 1.0, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldCode);
        // A value that no case expects, so a unit that was not written shows up.
        int32_t unit = -99;
        EXPECT_DOUBLE_EQ(mBase.ConvertTimeUnit(c.value, c.oldCode, unit), c.seconds);
        EXPECT_EQ(unit, c.unit);
    }
}

// Interval storage needs both the flag and a period above zero. NaN is in the table because every
// ordered comparison with it is false: a test for period > 0 turns it away, but one that only
// rejects period <= 0 would let it through.
TEST_F(ConverterBaseTest, DataSetsTakeTheirRunAndAnIntervalOnlyForAPositivePeriod)
{
    struct Case
    {
        bool useInterval;
        double period;
        bool interval;
    };
    const Case cases[] = {
        {true, 0.5, true},   {true, 0.0, false},
        {true, -1.0, false}, {true, std::numeric_limits<double>::quiet_NaN(), false},
        {false, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.useInterval << " " << c.period);
        const QUuid run = QUuid::createUuid();
        const auto dataSet =
            mBase.CreateDataSet(0, c.useInterval, c.period, run, 7, QStringLiteral("Lauf 7"));
        EXPECT_EQ(dataSet->HasIntervalStorage(), c.interval);
        EXPECT_EQ(dataSet->mId, run);
        EXPECT_EQ(dataSet->mGroupNumber, 7);
        EXPECT_EQ(dataSet->mName, QStringLiteral("Lauf 7"));
        EXPECT_EQ(dataSet->mKind, 0);
    }
}

// The same kind can lead to different classes: 1007 is a plain DataSource from the source factory
// but a CalculationMeasurement from the measurement factory. Kinds 100 and 101 have source classes
// of their own.
TEST_F(ConverterBaseTest, FactoriesMakeTheClassOfTheKind)
{
    const QUuid id = QUuid::createUuid();
    struct Case
    {
        int32_t kind;
        // A reference, because std::type_info cannot be copied.
        const std::type_info& made;
    };
    const Case sources[] = {{100, typeid(ImportHelper::ExperimentalConstantDataSource)},
                            {101, typeid(ImportHelper::ImmediateCalculationDataSource)},
                            {1000, typeid(ImportHelper::DataSource)},
                            {1007, typeid(ImportHelper::DataSource)}};
    for (const Case& c : sources) {
        const auto source = mBase.CreateDataSource(c.kind, QStringLiteral("s"), 3, 6657, id);
        // Applied to the object behind the pointer, typeid gives the class that was really made,
        // not the declared return type.
        EXPECT_EQ(typeid(*source), c.made) << c.kind;
        EXPECT_EQ(source->mSourceKind, c.kind);
        EXPECT_EQ(source->mDefaultUnit, 6657);
        // The base unit is not passed in. The factory derives it from the default unit, here 6656
        // from 6657.
        EXPECT_EQ(source->mBaseUnit, 6656);
        EXPECT_EQ(source->mGenericType, 3);
        EXPECT_EQ(source->mEUID, id);
        EXPECT_TRUE(source->mVisible);
    }
    const Case measurements[] = {{1001, typeid(ImportHelper::UserEnteredMeasurement)},
                                 {1007, typeid(ImportHelper::CalculationMeasurement)},
                                 {1000, typeid(ImportHelper::DataMeasurement)}};
    for (const Case& c : measurements) {
        const auto measurement = mBase.CreateMeasurement(c.kind, QStringLiteral("m"), 3, 6657, false, id);
        EXPECT_EQ(typeid(*measurement), c.made) << c.kind;
        EXPECT_EQ(measurement->mSourceKind, c.kind);
        EXPECT_EQ(measurement->mBaseUnit, 6656);
    }
    const auto calculation = mBase.CreateMeasurement(1007, QStringLiteral("m"), 0, 0, false, id);
    // A calculation is in data group 1 from the start, before SetDataGroup is called or a data set
    // is added. The cast relies on kind 1007 giving this class, as checked in the loop above.
    EXPECT_EQ(static_cast<ImportHelper::CalculationMeasurement&>(*calculation).GetDataGroup(), 1);
}

// Setting the data group can also renumber the data set. With a single set, groups 2 and 10 change
// its number to 1, while groups 1 and 3 leave it alone; with two sets, group 2 leaves the number
// alone too. The data group itself is taken over in all these cases.
TEST_F(ConverterBaseTest, CalculationDataGroupsOfOneDataSetStartAtOne)
{
    struct Case
    {
        int group;
        int dataSets;
        int32_t firstNumber;
    };
    const Case cases[] = {{2, 1, 1}, {10, 1, 1}, {2, 2, 5}, {3, 1, 5}, {1, 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << " " << c.dataSets);
        ImportHelper::CalculationMeasurement calculation;
        for (int i = 0; i < c.dataSets; ++i) {
            // Numbering starts at 5, so a first number of 5 means untouched and 1 means
            // renumbered.
            calculation.AddDataSet(mBase.CreateDataSet(2, false, 0.0, QUuid::createUuid(), 5 + i, "Run"));
        }
        calculation.SetDataGroup(c.group);
        EXPECT_EQ(calculation.GetDataSet(0)->mGroupNumber, c.firstNumber);
        EXPECT_EQ(calculation.GetDataSet(0)->mDataGroup, c.group);
    }
}

TEST_F(ConverterBaseTest, HeaderCarriesALanguageOnlyWhenTheFileHasOne)
{
    QDomElement header = mDocument.createElement(QStringLiteral("Header"));
    mBase.WriteHeader(header);
    EXPECT_EQ(header.attribute("Version"), QStringLiteral("3.1"));
    // Without a language the attribute is left out altogether, not written as an empty text.
    EXPECT_FALSE(header.hasAttribute("Language"));
    EXPECT_EQ(mBase.GetVersionText(), QStringLiteral("3.1"));
    EXPECT_TRUE(mBase.GetSourceFormatLabel().isEmpty());

    TextsFromTheFile older;
    QDomElement olderHeader = mDocument.createElement(QStringLiteral("Header"));
    older.WriteHeader(olderHeader);
    EXPECT_EQ(olderHeader.attribute("Version"), QStringLiteral("1.0.2"));
    EXPECT_EQ(olderHeader.attribute("Language"), QStringLiteral("deu"));
    EXPECT_EQ(older.GetSourceFormatLabel(), QStringLiteral("1.x"));
}

// Whatever the value was before, it ends up as an object with the four keys. Null, an array or a
// number is replaced, while an existing object is updated in place: unitType "old" becomes the
// integer 2305 and the unrelated key stays.
TEST_F(ConverterBaseTest, MeasurementJsonSetsItsFourKeys)
{
    const QUuid id("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}");
    const JsonValue kinds[] = {JsonValue(), JsonValue::object(),
                               JsonValue::parse(R"({"unitType": "old", "measurementName": 3, "keep": true})"),
                               JsonValue::array({1, 2}), JsonValue(5)};
    // Taken by value, since the call changes it and the table is const.
    for (JsonValue object : kinds) {
        // Noted before the call, because afterwards the original shape can no longer be seen.
        const bool kept = object.is_object() && object.contains("keep");
        EXPECT_TRUE(
            mBase.FillMeasurementJson(object, id, QStringLiteral("Kraft"), 2305, QStringLiteral("N")));
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(object["measurementEUID"], "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}");
        EXPECT_EQ(object["measurementName"], "Kraft");
        EXPECT_EQ(object["unitName"], "N");
        EXPECT_TRUE(object["unitType"].is_number_integer());
        EXPECT_EQ(object["unitType"], 2305);
        EXPECT_EQ(object.contains("keep"), kept);
    }
}

} // namespace
