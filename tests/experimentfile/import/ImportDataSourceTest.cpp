/*
 * Checks what the import builders write for data sources and whether the repository can read it
 * back. Sources are built through a converter base object, adjusted where a case needs it, and
 * written as elements under the fixture's section. The first test walks a table of cases and
 * inspects the elements directly. The second writes four sources, lets their import objects go,
 * opens the section and looks the results up by id. The id handed to a builder is therefore what
 * ties a source to its element and to the object read from it.
 */
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZExperimentalConstant.h"
#include "data/sources/ZImmediateCalculation.h"
#include "experimentfile/import/QRVExperimentConvertBase.h"
#include "ImportRepositoryFixture.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using ImportHelper::DataMeasurement;
using ImportHelper::DataSource;

// Writes the source as the converters do: a measurement with its data sets, any other source alone.
QDomElement Write(const DataSource& source, QDomElement& parent)
{
    // The tests hold a source through its base type, so the run-time type has to pick the writer.
    // A null result means the source is no measurement and goes to the plain writer below.
    if (const auto* measurement = dynamic_cast<const DataMeasurement*>(&source)) {
        return ImportHelper::WriteMeasurementElement(*measurement, parent);
    }
    return ImportHelper::WriteDataSourceElement(source, parent);
}

// Text and comment nodes are skipped and repeated names are kept, so a source with two data sets
// gives two entries. An element without children gives an empty list, which the rows state as {}.
QStringList ChildNames(const QDomElement& element)
{
    QStringList names;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        names << child.tagName();
    }
    return names;
}

class ImportDataSourceTest : public ImportRepositoryTest
{
protected:
    QRVExperimentConvertBase mBase{nullptr, QStringLiteral("3.1")};
};

// Each row: a source as a converter builds it, the attributes its element must carry (null: must not
// carry) and its child elements in order.
TEST_F(ImportDataSourceTest, EachKindWritesTheAttributesTheReadersTake)
{
    using Make = std::function<std::unique_ptr<DataSource>(QRVExperimentConvertBase&)>;
    // The builder is stored as a function, not as a finished source, so each source is made inside
    // the loop while that row's trace is active. Builders that return a measurement rely on its
    // conversion to a DataSource pointer.
    struct Case
    {
        const char* name;
        Make make;
        // Attributes that a row does not list are not checked, so a later row names just what sets
        // it apart from the earlier ones.
        std::vector<std::pair<const char*, const char*>> attributes;
        QStringList children;
    };
    // All rows share this id, so the section ends up with many elements of one EUID. This test
    // never opens the section, so no reader has to tell them apart.
    const QUuid id = QUuid::createUuid();
    const Case cases[] = {
        {"plain source without extras",
         [&](QRVExperimentConvertBase& base) {
             // The generic type 12 and the unit 2305 are written as given, but the base unit is
             // derived: 2305 is 0x901 and its expected base is 2304, or 0x900.
             return base.CreateDataSource(1000, QStringLiteral("Force"), 12, 2305, id);
         },
         {{"DataMeasSourceType", "1000"},
          {"MeasurementName", "Force"},
          {"LongName", "Force"},
          {"ShortName", ""},
          {"SymbolName", ""},
          {"BaseUnit", "2304"},
          {"DefaultUnit", "2305"},
          {"NamingConvention", "2"},
          {"GenericType", "12"},
          {"Visible", "TRUE"},
          {"ShowUnits", "TRUE"},
          {"DefaultPrecision", "2"},
          {"DefaultMinimumDisplayValue", "0"},
          {"DefaultMaximumDisplayValue", "10"},
          {"CustomUnitString", nullptr},
          {"DefaultAccuracy", nullptr},
          {"Value", nullptr},
          {"DataGroup", nullptr}},
         {}},
        {"custom unit, display defaults and a formatter",
         [&](QRVExperimentConvertBase& base) {
             // With this unit the base unit is expected as -1, the same value as in the row
             // without a unit, and the unit's name travels in CustomUnitString.
             auto source = base.CreateDataSource(1000, QStringLiteral("Pace"), 0, 0x8000, id);
             source->mCustomUnitText = QStringLiteral("furlong");
             // The first row leaves this flag alone and gets the display range 0 to 10. Here the
             // range set below must be written instead, -5.5 to 5.5.
             source->mHasDisplayDefaults = true;
             source->mMinimumDisplayValue = -5.5;
             source->mMaximumDisplayValue = 5.5;
             source->mDefaultAccuracy = 0.01;
             source->mHasNumberFormatter = true;
             return source;
         },
         {{"CustomUnitString", "furlong"},
          {"BaseUnit", "-1"},
          {"DefaultAccuracy", "0.01"},
          {"DefaultMinimumDisplayValue", "-5.5"},
          {"DefaultMaximumDisplayValue", "5.5"}},
         {QStringLiteral("DataSourceNumberFormatter")}},
        {"no unit keeps no base unit",
         [&](QRVExperimentConvertBase& base) { return base.CreateDataSource(1000, QString(), 0, -1, id); },
         {{"BaseUnit", "-1"}, {"DefaultUnit", "-1"}},
         {}},
        {"immediate calculation carries its value",
         [&](QRVExperimentConvertBase& base) {
             auto source = base.CreateDataSource(101, QStringLiteral("k"), 0, 0, id);
             // The cast is unchecked and relies on CreateDataSource returning this class for type
             // 101. If the factory changes what it makes for that number, this line has to change
             // with it.
             static_cast<ImportHelper::ImmediateCalculationDataSource&>(*source).mValue = 3.5;
             return source;
         },
         {{"DataMeasSourceType", "101"}, {"Value", "3.5"}},
         {}},
        {"experimental constant carries its value",
         [&](QRVExperimentConvertBase& base) {
             auto source = base.CreateDataSource(100, QStringLiteral("g"), 0, 0, id);
             // The same unchecked dependency as for the immediate calculation, here between type
             // 100 and the constant's class.
             static_cast<ImportHelper::ExperimentalConstantDataSource&>(*source).mValue = 9.81;
             return source;
         },
         {{"DataMeasSourceType", "100"}, {"Value", "9.81"}},
         {}},
        {"typed-in text column tracking runs",
         [&](QRVExperimentConvertBase& base) {
             // The fifth argument separates text from numbers: true gives UserDataType2 "2" here,
             // false gives "1" in the next row. Run tracking is not touched, so TRUE and data
             // group 1 are what the builder gives a new column.
             return base.CreateMeasurement(1001, QStringLiteral("Notes"), 0, -1, true, id);
         },
         {{"DataMeasSourceType", "1001"},
          {"DataGroup", "1"},
          {"UserDataType2", "2"},
          {"UserBuffStorageType", "-1"},
          {"DataSetsTrackRuns", "TRUE"},
          {"AutoDetectNumberFormat", "TRUE"},
          {"DataSetCreationFollowsRuns", nullptr}},
         {}},
        {"typed-in number column tracking runs",
         [&](QRVExperimentConvertBase& base) {
             return base.CreateMeasurement(1001, QStringLiteral("Mass"), 0, 0, false, id);
         },
         {{"UserDataType2", "1"}, {"DataSetsTrackRuns", "TRUE"}},
         {}},
        {"typed-in column not tracking runs",
         [&](QRVExperimentConvertBase& base) {
             auto measurement = base.CreateMeasurement(1001, QStringLiteral("Mass"), 0, 0, false, id);
             // Clearing the flag changes two attributes: DataSetsTrackRuns becomes FALSE and the
             // data group moves from 1 to 2.
             static_cast<ImportHelper::UserEnteredMeasurement&>(*measurement).mDataSetsTrackRuns = false;
             return measurement;
         },
         {{"DataGroup", "2"}, {"DataSetsTrackRuns", "FALSE"}},
         {}},
        {"explicit run following",
         [&](QRVExperimentConvertBase& base) {
             auto measurement = base.CreateMeasurement(1001, QStringLiteral("Mass"), 0, 0, false, id);
             // The three arguments come out in order as creation, deletion and copying. Once they
             // are set, DataSetsTrackRuns must be missing, while a column without them writes that
             // attribute and leaves out DataSetCreationFollowsRuns.
             static_cast<ImportHelper::UserEnteredMeasurement&>(*measurement)
                 .SetRunTracking(true, false, true);
             return measurement;
         },
         {{"DataGroup", "1"},
          {"DataSetCreationFollowsRuns", "TRUE"},
          {"DataSetDeletionFollowsRuns", "FALSE"},
          {"NewDataSetCopiesPriorDataSet", "TRUE"},
          {"DataSetsTrackRuns", nullptr},
          {"AutoDetectNumberFormat", "TRUE"}},
         {}},
        {"model range calculation",
         [&](QRVExperimentConvertBase& base) {
             auto measurement = base.CreateMeasurement(1007, QStringLiteral("x"), 0, 0, false, id);
             // The measurement is built as 1007 and its kind is then replaced. The written type
             // must follow the new kind, and the data group is 7 instead of the 1 that the plain
             // 1007 row below expects.
             measurement->mSourceKind = 1005;
             return measurement;
         },
         {{"DataMeasSourceType", "1005"}, {"DataGroup", "7"}},
         {}},
        {"calculation writes attributes of its data sets only",
         [&](QRVExperimentConvertBase& base) {
             auto measurement = base.CreateMeasurement(1007, QStringLiteral("v"), 0, 0, false, id);
             // Two data sets with different ids show that each gets a child of its own. For a
             // calculation these are DataSetAttributes elements and no DataSet element.
             measurement->AddDataSet(base.CreateDataSet(0, false, 0.0, QUuid::createUuid(), 1, "Run 1"));
             measurement->AddDataSet(base.CreateDataSet(0, false, 0.0, QUuid::createUuid(), 2, "Run 2"));
             return measurement;
         },
         {{"DataMeasSourceType", "1007"}, {"DataGroup", "1"}},
         {QStringLiteral("DataSetAttributes"), QStringLiteral("DataSetAttributes")}},
        {"plain measurement writes its data sets",
         [&](QRVExperimentConvertBase& base) {
             auto measurement = base.CreateMeasurement(1000, QStringLiteral("Force"), 0, 0, false, id);
             // The same call as in the calculation row, but a plain measurement has to write a
             // DataSet element for it.
             measurement->AddDataSet(base.CreateDataSet(0, true, 0.1, QUuid::createUuid(), 1, "Run 1"));
             return measurement;
         },
         {{"DataMeasSourceType", "1000"}, {"DataGroup", "1"}},
         {QStringLiteral("DataSet")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<DataSource> source = c.make(mBase);
        const QDomElement element = Write(*source, mSection);
        EXPECT_EQ(element.tagName(), QStringLiteral("DataSource"));
        EXPECT_EQ(element.attribute(QStringLiteral("EUID")), id.toString(QUuid::WithBraces));
        for (const auto& [name, value] : c.attributes) {
            SCOPED_TRACE(name);
            // Presence has to be asked for directly, because reading a missing attribute yields an
            // empty string, just like one written empty.
            if (value == nullptr) {
                EXPECT_FALSE(element.hasAttribute(QString::fromUtf8(name)));
            } else {
                // The fallback text keeps a missing attribute from passing as an empty one:
                // ShortName is expected as "" and must still be there.
                EXPECT_EQ(element.attribute(QString::fromUtf8(name), QStringLiteral("(absent)")),
                          QString::fromUtf8(value));
            }
        }
        EXPECT_EQ(ChildNames(element), c.children);
    }
}

// What the builders write for the kinds the repository makes itself comes back from its own reader,
// once the import objects are gone.
TEST_F(ImportDataSourceTest, TheRepositoryReadsTheImportedSourcesBack)
{
    // The ids are declared outside the block because they are all that is left for finding the
    // sources after the import objects are destroyed.
    const QUuid constantId = QUuid::createUuid();
    const QUuid immediateId = QUuid::createUuid();
    const QUuid notesId = QUuid::createUuid();
    const QUuid calculationId = QUuid::createUuid();
    const QUuid runId = QUuid::createUuid();
    {
        auto constant = mBase.CreateDataSource(100, QStringLiteral("Spring constant"), 0, 0x8000, constantId);
        constant->mCustomUnitText = QStringLiteral("N/m");
        static_cast<ImportHelper::ExperimentalConstantDataSource&>(*constant).mValue = 12.5;
        ImportHelper::WriteDataSourceElement(*constant, mSection);

        // The value is left as the builder made it, and further down the test asks just whether
        // the source exists with the right class.
        auto immediate = mBase.CreateDataSource(101, QStringLiteral("k"), 0, 0, immediateId);
        ImportHelper::WriteDataSourceElement(*immediate, mSection);

        auto notes = mBase.CreateMeasurement(1001, QStringLiteral("Notes"), 0, -1, true, notesId);
        // This is a plain pointer to the data set that was added to the column, so it is used only
        // while notes is alive.
        ImportHelper::DataSet* run =
            notes->AddDataSet(mBase.CreateDataSet(1, false, 0.0, runId, 1, QStringLiteral("Run 1")));
        ASSERT_TRUE(run->AppendIndexedText(0, QStringLiteral("blue")));
        // The non-ASCII letter makes the text depend on a correct encoding on the way out and back
        // in.
        ASSERT_TRUE(run->AppendIndexedText(1, QStringLiteral("grün")));
        ImportHelper::WriteMeasurementElement(*notes, mSection);

        auto calculation = mBase.CreateMeasurement(1007, QStringLiteral("v"), 0, 0, false, calculationId);
        // The calculation's data set has the same run id as the one in the notes column. The id is
        // looked up within each measurement, so both must be found under it.
        calculation->AddDataSet(mBase.CreateDataSet(0, false, 0.0, runId, 1, QStringLiteral("Run 1")));
        ImportHelper::WriteMeasurementElement(*calculation, mSection);
    }
    // All sources have to be in the section by now, since this is where the repository reads it.
    ASSERT_TRUE(OpenSection());

    auto* constant = Opened<ZExperimentalConstant>(constantId);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->GetLongName(), QStringLiteral("Spring constant"));
    EXPECT_TRUE(constant->HasCustomUnitString());
    ZStoredValue value;
    constant->GetValue(value);
    EXPECT_EQ(value.GetValue(), 12.5);

    EXPECT_NE(Opened<ZImmediateCalculation>(immediateId), nullptr);

    auto* notes = Opened<ZUserEnteredDataMeasurement>(notesId);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->GetUserDataType(), 2);
    EXPECT_TRUE(notes->GetDataSetsTrackRuns());
    const ZDataSet* run = notes->GetDataSet(runId);
    ASSERT_NE(run, nullptr);
    // A column that tracks runs holds run data sets, named after their runs.
    EXPECT_EQ(run->GetDataGroup(), 1);
    EXPECT_EQ(run->GetDataGroupNumber(), 1);
    // Two texts were appended at the indexes 0 and 1, so the count must be 2 before index 1 is
    // read.
    ASSERT_EQ(run->GetCount(), 2u);
    ZStoredString text;
    run->GetText(1, text);
    EXPECT_EQ(text.GetText(), QStringLiteral("grün"));

    auto* calculation = Opened<ZCalculationMeasurement>(calculationId);
    ASSERT_NE(calculation, nullptr);
    // The calculation wrote just the attributes of its data set, and that has to be enough for the
    // reader to make one under the run's id.
    EXPECT_NE(calculation->GetDataSet(runId), nullptr);
}

} // namespace
