#include "core/ids/FixedIdentifiers.h"
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "CalculationFixture.h"
#include "data/repository/RepositoryFixture.h"

#include <QDomDocument>

#include <memory>
#include <vector>

namespace {

class CalculationXmlTest : public RepositoryTest
{
protected:
    QDomElement SaveOf(ZCalculationMeasurement& measurement)
    {
        mDocuments.push_back(std::make_unique<QDomDocument>());
        QDomElement element = mDocuments.back()->createElement(QStringLiteral("DataSource"));
        mDocuments.back()->appendChild(element);
        EXPECT_TRUE(measurement.Save(element));
        return element;
    }
    // The saved data sets' storage files go to the measurement that opens them.
    static void HandOver(std::unique_ptr<TestCalculation>& measurement)
    {
        SetRemoveCacheFilesOnDestroy(false);
        measurement.reset();
        SetRemoveCacheFilesOnDestroy(true);
    }
    std::unique_ptr<TestCalculation> Reopened(const QDomElement& element)
    {
        auto measurement = std::make_unique<TestCalculation>();
        EXPECT_TRUE(measurement->Open(element));
        return measurement;
    }
    static int Count(const QDomElement& element, const QString& name)
    {
        int n = 0;
        for (QDomElement child = element.firstChildElement(name); !child.isNull();
             child = child.nextSiblingElement(name)) {
            ++n;
        }
        return n;
    }

    std::vector<std::unique_ptr<QDomDocument>> mDocuments;
};

// Each kind of data set comes back as its kind says: stored data with values, computed ones empty for
// the recomputation (edited ones with their edits waiting), and those made from outside not at all.
TEST_F(CalculationXmlTest, DataSetsComeBackAsTheirKindSays)
{
    auto original = std::make_unique<TestCalculation>(QUuid::createUuid());
    original->mIndVarType = 1;
    const QUuid plainId = original->AddComputed(3, {1.0, 2.0, 3.0})->GetDataSetID();
    ZDataSet* edited = original->AddComputed(2, {10.0, 11.0, 12.0, 13.0, 14.0, 15.0});
    QUuid deletion;
    ASSERT_EQ(edited->DeleteData(deletion, 1, 2, true), 0u);
    const QUuid editedId = edited->GetDataSetID();
    ASSERT_EQ(original->GetCalcDataType(editedId), ZCalculationMeasurement::kComputedWithEdits);
    const std::vector<double> editedValues = TestCalculation::Values(*edited);
    ZDataSet* stored = original->AddStored(1, {7.0, 8.0});
    ASSERT_NE(stored, nullptr);
    const QUuid storedId = stored->GetDataSetID();
    ASSERT_EQ(original->GetCalcDataType(storedId), ZCalculationMeasurement::kStoredData);
    QUuid created;
    original->CreateDataSet(created, QStringLiteral("Made %1"), 4, 2);
    ASSERT_FALSE(created.isNull());

    const QDomElement element = SaveOf(*original);
    HandOver(original);
    EXPECT_EQ(Count(element, QStringLiteral("DataSet")), 1);
    EXPECT_EQ(Count(element, QStringLiteral("DataSetAttributes")), 2);
    EXPECT_EQ(element.attribute(QStringLiteral("MeasurementIndVarType")), QStringLiteral("1"));

    std::unique_ptr<TestCalculation> reopened = Reopened(element);
    EXPECT_EQ(reopened->mIndVarType, 1);
    EXPECT_EQ(reopened->GetDataSet(created), nullptr);

    ZDataSet* storedAgain = reopened->GetDataSet(storedId);
    ASSERT_NE(storedAgain, nullptr);
    EXPECT_EQ(TestCalculation::Values(*storedAgain), (std::vector<double>{7.0, 8.0}));
    EXPECT_EQ(reopened->GetCalcDataType(storedId), ZCalculationMeasurement::kStoredData);

    ZDataSet* plainAgain = reopened->GetDataSet(plainId);
    ASSERT_NE(plainAgain, nullptr);
    EXPECT_EQ(plainAgain->GetCount(), 0u);
    EXPECT_EQ(plainAgain->GetDataGroupNumber(), 3);
    EXPECT_EQ(reopened->GetCalcDataType(plainId), ZCalculationMeasurement::kComputed);

    ZDataSet* editedAgain = reopened->GetDataSet(editedId);
    ASSERT_NE(editedAgain, nullptr);
    EXPECT_EQ(editedAgain->GetCount(), 0u);
    ASSERT_NE(reopened->mPendingTransactions, nullptr);
    ASSERT_EQ(reopened->mPendingTransactions->mTransactions.count(editedId), 1u);
    TransactionCarrier& carrier = *reopened->mPendingTransactions->mTransactions[editedId];
    ASSERT_EQ(carrier.mRecords.size(), 1u);

    // Recomputed, the data set takes the edits back and looks as it did.
    TestCalculation::Fill(*editedAgain, {10.0, 11.0, 12.0, 13.0, 14.0, 15.0});
    ASSERT_GE(editedAgain->GetCount(), carrier.GetRequiredCount());
    ASSERT_TRUE(editedAgain->ReapplyTransactions(carrier));
    EXPECT_EQ(TestCalculation::Values(*editedAgain), editedValues);
}

// Saved again before anything was recomputed, a computed data set still carries its user's edits.
TEST_F(CalculationXmlTest, EditsSurviveASaveBeforeTheRecomputation)
{
    TestCalculation original(QUuid::createUuid());
    ZDataSet* edited = original.AddComputed(1, {1.0, 2.0, 3.0, 4.0});
    QUuid exclusion;
    ASSERT_EQ(edited->ExcludeData(exclusion, 0, 1), 0u);
    const QUuid id = edited->GetDataSetID();

    std::unique_ptr<TestCalculation> once = Reopened(SaveOf(original));
    std::unique_ptr<TestCalculation> twice = Reopened(SaveOf(*once));
    EXPECT_EQ(twice->GetCalcDataType(id), ZCalculationMeasurement::kComputedWithEdits);
    ASSERT_NE(twice->GetDataSet(id), nullptr);
    EXPECT_EQ(twice->GetDataSet(id)->GetTransactions().size(), 1u);
    ASSERT_NE(twice->mPendingTransactions, nullptr);
    EXPECT_EQ(twice->mPendingTransactions->mTransactions.count(id), 1u);
}

// Opened on a full disk, the deletion's kept values cannot be copied for the recomputation: the records
// themselves wait for it, a save still writes them, and the undo after the recomputation brings the
// values back.
TEST_F(CalculationXmlTest, EditsOpenedOnAFullDiskStillUndoAfterTheRecomputation)
{
    // Enough deleted values that their copy needs more room than a new storage takes.
    std::vector<double> values;
    for (int i = 0; i < 2100; ++i) {
        values.push_back(i);
    }
    std::vector<double> remaining = values;
    remaining.erase(remaining.begin() + 1, remaining.begin() + 2001);
    auto original = std::make_unique<TestCalculation>(QUuid::createUuid());
    ZDataSet* edited = original->AddComputed(2, values);
    QUuid deletion;
    ASSERT_EQ(edited->DeleteData(deletion, 1, 2000, true), 0u);
    const QUuid id = edited->GetDataSetID();
    const QDomElement element = SaveOf(*original);
    HandOver(original);

    mFaults->mDiskLimit = 1000 * ZStoredValue::kPackedSize;
    std::unique_ptr<TestCalculation> reopened = Reopened(element);
    ASSERT_NE(reopened->mPendingTransactions, nullptr);
    ASSERT_EQ(reopened->mPendingTransactions->mTransactions.count(id), 1u);
    TransactionCarrier& carrier = *reopened->mPendingTransactions->mTransactions[id];
    ASSERT_EQ(carrier.mRecords.size(), 1u);
    const QDomElement saved = SaveOf(*reopened);
    const QDomElement attributes = saved.firstChildElement(QStringLiteral("DataSetAttributes"));
    EXPECT_EQ(Count(attributes.firstChildElement(QStringLiteral("DataSetTransactions")),
                    QStringLiteral("TransactionRecord")),
              1);
    mFaults->mDiskLimit = UINT64_MAX;

    ZDataSet* editedAgain = reopened->GetDataSet(id);
    ASSERT_NE(editedAgain, nullptr);
    TestCalculation::Fill(*editedAgain, values);
    ASSERT_TRUE(editedAgain->ReapplyTransactions(carrier));
    EXPECT_EQ(TestCalculation::Values(*editedAgain), remaining);
    QUuid undo = deletion;
    ASSERT_EQ(editedAgain->RecoverDeletedDataBlock(undo), 0u);
    EXPECT_EQ(TestCalculation::Values(*editedAgain), values);
}

// A "DataSet" element holds values the measurement cannot compute again: without a state this class
// knows, it is kept as stored data and written again with its values.
TEST_F(CalculationXmlTest, ADataSetWithoutAKnownStateKeepsItsValues)
{
    for (const QString& state : {QString(), QStringLiteral("9"), QStringLiteral("x")}) {
        SCOPED_TRACE(state.toStdString());
        auto source = std::make_unique<TestCalculation>(QUuid::createUuid());
        ZDataSet* stored = source->AddStored(3, {4.0, 5.0, 6.0});
        ASSERT_NE(stored, nullptr);
        const QUuid id = stored->GetDataSetID();
        QDomElement element = SaveOf(*source);
        HandOver(source);
        QDomElement child = element.firstChildElement(QStringLiteral("DataSet"));
        ASSERT_FALSE(child.isNull());
        if (state.isNull()) {
            child.removeAttribute(QStringLiteral("CalcDataType"));
        } else {
            child.setAttribute(QStringLiteral("CalcDataType"), state);
        }
        std::unique_ptr<TestCalculation> opened = Reopened(element);
        EXPECT_EQ(opened->GetCalcDataType(id), ZCalculationMeasurement::kStoredData);
        const QDomElement saved = SaveOf(*opened);
        HandOver(opened);
        std::unique_ptr<TestCalculation> again = Reopened(saved);
        ASSERT_NE(again->GetDataSet(id), nullptr);
        EXPECT_EQ(TestCalculation::Values(*again->GetDataSet(id)), (std::vector<double>{4.0, 5.0, 6.0}));
    }
}

// Attributes of the reserved data sets, or without an id, make no data set; a missing independent
// type is 0 until the next analysis.
TEST_F(CalculationXmlTest, ReservedOrIdlessAttributesMakeNoDataSet)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    for (const QUuid& id : {FixedIds::kAllRunsDataSetID, FixedIds::kAllTrialsDataSetID, QUuid()}) {
        QDomElement child = document.createElement(QStringLiteral("DataSetAttributes"));
        if (!id.isNull()) {
            child.setAttribute(QStringLiteral("DataSetID"), id.toString(QUuid::WithBraces));
        }
        child.setAttribute(QStringLiteral("Name"), QStringLiteral("Reserved"));
        element.appendChild(child);
    }
    std::unique_ptr<TestCalculation> opened = Reopened(element);
    EXPECT_EQ(opened->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    EXPECT_EQ(opened->mIndVarType, 0);
    EXPECT_EQ(opened->mPendingTransactions, nullptr);
}

} // namespace
