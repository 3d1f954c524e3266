/*
 * Covers the import-side data set from its attributes to its stored values. The first test writes
 * sets of each kind and compares the XML, the second appends points and reads them back from the
 * same object, and the third goes the whole way: builders write measurements into the section, the
 * builders are destroyed, the section is opened and the engine's own classes read the values. The
 * storage kinds in the XML have to fit the stored data, since the engine has only the two to work
 * from.
 */
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "experimentfile/import/QRVExperimentConvertBase.h"
#include "ImportRepositoryFixture.h"
#include "support/DataSetPairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using ImportHelper::DataSet;

class ImportDataSetTest : public ImportRepositoryTest
{
protected:
    QRVExperimentConvertBase mBase{nullptr, QStringLiteral("3.1")};
};

// The storage kinds written on the segment's two sides and the data-set attributes, per kind and
// construction.
TEST_F(ImportDataSetTest, KindAndConstructionChooseStoragesAndAttributes)
{
    // One way of making a data set and the attributes it must lead to. In the table a period turns
    // the independent storage into type 1 for both kinds tried with one, typed-in columns have
    // type 7 on the dependent side, and kind 0 alone is read-only.
    struct Case
    {
        const char* name;
        // A function, because some cases still change fields after construction and each needs an
        // object of its own.
        std::function<std::unique_ptr<DataSet>()> make;
        const char* independentType;
        const char* dependentType;
        const char* indVarType;
        const char* dataGroup; // null: not written
        const char* readOnly;
    };
    const Case cases[] = {
        {"sensor run, recorded x", [] { return std::make_unique<DataSet>(0); }, "0", "0", "1", "1", "TRUE"},
        {"sensor run, fixed period", [] { return std::make_unique<DataSet>(0, 0.5); }, "1", "0", "1", "1",
         "TRUE"},
        {"typed-in column", [] { return std::make_unique<DataSet>(1); }, "4", "7", "2", "2", "FALSE"},
        {"typed-in column with an interval", [] { return std::make_unique<DataSet>(1, 1.0); }, "1", "7", "2",
         "2", "FALSE"},
        {"typed-in column forced into group 1",
         [] {
             auto dataSet = std::make_unique<DataSet>(1);
             // Changes only the data group, from 2 to 1; storages and the other attributes stay
             // those of a typed-in column.
             dataSet->mForceDataGroup1 = true;
             return dataSet;
         },
         "4", "7", "2", "1", "FALSE"},
        {"kind 2 keeps its data group",
         [] {
             auto dataSet = std::make_unique<DataSet>(2);
             // For this kind the group is written as it was set, while the other kinds in the
             // table are not given one.
             dataSet->mDataGroup = 5;
             return dataSet;
         },
         "0", "0", "1", "5", "FALSE"},
        {"kind 3", [] { return std::make_unique<DataSet>(3); }, "4", "0", "2", "7", "FALSE"},
        {"kind 4", [] { return std::make_unique<DataSet>(4); }, "0", "0", "2", "3", "FALSE"},
        {"kind 5 writes no group", [] { return std::make_unique<DataSet>(5); }, "0", "0", "0", nullptr,
         "FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<DataSet> dataSet = c.make();
        const QUuid id = QUuid::createUuid();
        dataSet->mId = id;
        dataSet->mName = QStringLiteral("Run 3");
        dataSet->mGroupNumber = 3;
        const QDomElement element = dataSet->WriteDataSetElement(mSection);
        EXPECT_EQ(element.attribute("Name"), QStringLiteral("Run 3"));
        EXPECT_EQ(element.attribute("DataSetID"), id.toString(QUuid::WithBraces));
        EXPECT_EQ(element.attribute("DataGroupNumber"), QStringLiteral("3"));
        EXPECT_EQ(element.attribute("DataSetIndVarType"), QString::fromUtf8(c.indVarType));
        // Presence is tested separately because attribute() returns an empty text for a missing
        // attribute too, which would hide the difference for kind 5.
        EXPECT_EQ(element.hasAttribute("DataGroup"), c.dataGroup != nullptr);
        if (c.dataGroup != nullptr) {
            EXPECT_EQ(element.attribute("DataGroup"), QString::fromUtf8(c.dataGroup));
        }
        EXPECT_EQ(element.attribute("DataSetReadOnly"), QString::fromUtf8(c.readOnly));
        EXPECT_FALSE(element.firstChildElement("DataSymbol").isNull());
        const QDomElement segment = element.firstChildElement("DataSegmentElement");
        EXPECT_EQ(segment.firstChildElement("IndependentStorageElement").attribute("StorageType"),
                  QString::fromUtf8(c.independentType));
        EXPECT_EQ(segment.firstChildElement("DependentStorageElement").attribute("StorageType"),
                  QString::fromUtf8(c.dependentType));
    }
}

// Reading past the count is allowed and gives 0 for both x and y, so a caller cannot tell it from
// a real point at the origin and has to ask GetCount.
TEST_F(ImportDataSetTest, PointsReadBackAsAppendedAndNothingPastTheCount)
{
    DataSet recorded(0);
    ASSERT_TRUE(recorded.AppendPoint(0.25, -1.5));
    ASSERT_TRUE(recorded.AppendPoint(0.5, std::numeric_limits<double>::quiet_NaN()));
    // With a fixed period x comes from the index: point 1 is at 1 * 0.5 = 0.5, the x that was
    // passed when it was appended.
    DataSet sampled(0, 0.5);
    ASSERT_TRUE(sampled.AppendPoint(0.0, 7.0));
    ASSERT_TRUE(sampled.AppendPoint(0.5, 8.0));
    DataSet typed(1);
    // The only entry, but for row 4: the count is 1, and GetPoint(0) gives the row as x and 0 as
    // y.
    ASSERT_TRUE(typed.AppendIndexedText(4, QStringLiteral("grün")));

    struct Case
    {
        const char* name;
        // A reference to one of the sets above, so they have to be declared before the table and
        // live as long as it does.
        const DataSet& dataSet;
        uint32_t index;
        double x;
        double y; // NaN: must read NaN
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"first point", recorded, 0, 0.25, -1.5},    {"NaN stays NaN", recorded, 1, 0.5, nan},
        {"at the count", recorded, 2, 0.0, 0.0},     {"far past the count", recorded, 1000000, 0.0, 0.0},
        {"x from the period", sampled, 1, 0.5, 8.0}, {"interval past the count", sampled, 2, 0.0, 0.0},
        {"text row index", typed, 0, 4.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither 0 nor an expected value, so an output that was left unwritten makes the check
        // fail.
        double x = -99.0;
        double y = -99.0;
        c.dataSet.GetPoint(c.index, x, y);
        EXPECT_EQ(x, c.x);
        // NaN is not equal to itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(c.y)) {
            EXPECT_TRUE(std::isnan(y));
        } else {
            EXPECT_EQ(y, c.y);
        }
    }
    EXPECT_EQ(recorded.GetCount(), 2u);
    EXPECT_EQ(typed.GetCount(), 1u);
    EXPECT_EQ(typed.GetText(0), QStringLiteral("grün"));
    // Past the count the text is empty, just as the coordinates are 0.
    EXPECT_EQ(typed.GetText(1), QString());
}

// The storage files outlive the import objects, and the segment reader finds every value in them:
// recorded x, x from a period and typed texts with their row indexes.
TEST_F(ImportDataSetTest, TheEngineReadsTheValuesFromTheStorageFiles)
{
    const QUuid measurementId = QUuid::createUuid();
    const QUuid recordedRun = QUuid::createUuid();
    const QUuid sampledRun = QUuid::createUuid();
    const QUuid notesId = QUuid::createUuid();
    {
        // The segment reader is the same for every measurement: a typed-in one carries the runs here.
        auto measurement = mBase.CreateMeasurement(1001, QStringLiteral("Force"), 0, 0, false, measurementId);
        DataSet* recorded =
            measurement->AddDataSet(mBase.CreateDataSet(0, false, 0.0, recordedRun, 1, "Run 1"));
        // Here the interval flag comes with a period of 0.25, so the engine has to work out x from
        // the index: the last point, 1499, lies at 374.75.
        DataSet* sampled =
            measurement->AddDataSet(mBase.CreateDataSet(0, true, 0.25, sampledRun, 2, "Run 2"));
        for (int i = 0; i < 1500; ++i) {
            ASSERT_TRUE(recorded->AppendPoint(i * 0.1, i * 2.0));
            ASSERT_TRUE(sampled->AppendPoint(i * 0.25, -i));
        }
        ImportHelper::WriteMeasurementElement(*measurement, mSection);

        auto notes = mBase.CreateMeasurement(1001, QStringLiteral("Notes"), 0, -1, true, notesId);
        // The same run id as in the force measurement. A run may appear in several measurements,
        // and the lookup below is made within one of them.
        DataSet* typed = notes->AddDataSet(mBase.CreateDataSet(1, false, 0.0, recordedRun, 1, "Run 1"));
        ASSERT_TRUE(typed->AppendIndexedText(0, QStringLiteral("first")));
        // Row 1 is left out on purpose, so that row numbers and positions differ.
        ASSERT_TRUE(typed->AppendIndexedText(2, QStringLiteral("third")));
        ImportHelper::WriteMeasurementElement(*notes, mSection);
    }
    ASSERT_TRUE(OpenSection());

    auto* measurement = Opened<ZUserEnteredDataMeasurement>(measurementId);
    ASSERT_NE(measurement, nullptr);
    const ZDataSet* recorded = measurement->GetDataSet(recordedRun);
    const ZDataSet* sampled = measurement->GetDataSet(sampledRun);
    ASSERT_NE(recorded, nullptr);
    ASSERT_NE(sampled, nullptr);
    Pairs expectRecorded;
    Pairs expectSampled;
    for (int i = 0; i < 1500; ++i) {
        // Computed with the same expressions as the appended values, so exact comparison works
        // although 0.1 has no exact binary form. For the sampled run 0.25 is exact, and so is each
        // multiple used here.
        expectRecorded.emplace_back(i * 0.1, i * 2.0);
        expectSampled.emplace_back(i * 0.25, -i);
    }
    EXPECT_EQ(PairsOf(*recorded), expectRecorded);
    EXPECT_EQ(PairsOf(*sampled), expectSampled);

    auto* notes = Opened<ZUserEnteredDataMeasurement>(notesId);
    ASSERT_NE(notes, nullptr);
    const ZDataSet* typed = notes->GetDataSet(recordedRun);
    ASSERT_NE(typed, nullptr);
    ASSERT_EQ(typed->GetCount(), 2u);
    ZStoredString text;
    // Index 1 is the second stored entry, not row 1, so the text of row 2 is expected.
    typed->GetText(1, text);
    EXPECT_EQ(text.GetText(), QStringLiteral("third"));
}

} // namespace
