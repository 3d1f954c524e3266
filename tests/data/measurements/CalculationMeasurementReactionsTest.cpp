#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/api/ICalcInputReader.h"
#include "data/api/IDebugTreeWriter.h"
#include "data/api/ICalculationExpression.h"
#include "data/api/ICalculationServices.h"
#include "data/api/ZCalcDataInput.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "CalculationFixture.h"
#include "data/NeutralCalculationExpression.h"
#include "data/repository/RepositoryFixture.h"
#include "support/WaitFor.h"

#include <QDomDocument>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A usable formula that reads nothing: binding it changes no data set.
class IdleExpression : public NeutralCalculationExpression
{
public:
    bool IsValid(bool) const override { return true; }
    bool IsDefined() const override { return true; }
    int GetSourceCategory() const override { return 1; }

    void Raise(int reason, bool restore)
    {
        ZExpressionChangedEventArgs args(reason, false, restore);
        ExpressionChanged.Raise(*this, args);
    }
};

// y = 2x over one input column x, read through the bundle's reader.
class ReactingDoubledInput : public IdleExpression
{
public:
    explicit ReactingDoubledInput(const QUuid& source) : mSource(source) {}
    // The input's data sets are entered by the user, so are the results.
    int GetSourceCategory() const override { return 2; }
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const override
    {
        qDeleteAll(inputs);
        inputs.clear();
        auto* input = new ZCalcDataInput;
        input->mSourceId = mSource;
        input->mUnit = mUnit;
        input->mColumn = mColumn;
        inputs.append(input);
    }
    void CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs) override
    {
        if (!inputs.isEmpty()) {
            mColumn = inputs.front()->mColumn;
        }
    }
    int EvaluatePoint(const QUuid&, std::uint32_t point, ICalcInputReader* reader,
                      const std::vector<ZStoredValue>*, bool, ZCalcValuePair& out) override
    {
        if (reader == nullptr || mColumn < 0) {
            return ZCalculationSupport::EvaluationStatus::NotCompiled;
        }
        if (point >= reader->GetPointCount()) {
            return ZCalculationSupport::EvaluationStatus::BeyondData;
        }
        ZStoredValue x;
        if (reader->ReadValue(mColumn, point, x) != 0) {
            return ZCalculationSupport::EvaluationStatus::NoValue;
        }
        out.x = ZStoredValue(double(point));
        out.y = ZStoredValue(2.0 * x.GetValue());
        return ZCalculationSupport::EvaluationStatus::Valid;
    }

    void ChangeDataInputColumn(int index, const QUuid& source, int oldUnit, int unit, int newUnit) override
    {
        mUnitChanges.push_back({index, source == mSource, oldUnit, unit, newUnit});
    }

    struct UnitChange
    {
        int index;
        bool ofSource;
        int oldUnit;
        int unit;
        int newUnit;
        bool operator==(const UnitChange& o) const
        {
            return index == o.index && ofSource == o.ofSource && oldUnit == o.oldUnit && unit == o.unit &&
                   newUnit == o.newUnit;
        }
    };

    QUuid mSource;
    int mUnit = 0x0301;
    int mColumn = -1;
    std::vector<UnitChange> mUnitChanges;
};

class CalculationReactionsTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mMeasurement = std::make_unique<TestCalculation>(QUuid::createUuid());
    }
    void TearDown() override
    {
        mMeasurement.reset();
        RepositoryTest::TearDown();
    }

    std::unique_ptr<TestCalculation> mMeasurement;
};

// The state of a computed data set follows its edits; stored data and data sets made from outside
// keep theirs.
TEST_F(CalculationReactionsTest, TheStateOfADataSetFollowsItsEdits)
{
    struct Case
    {
        const char* name;
        std::function<void(ZDataSet&)> edit;
        int32_t expected;
    };
    const Case cases[] = {
        {"deletion",
         [](ZDataSet& d) {
             QUuid id;
             d.DeleteData(id, 0, 1, true);
         },
         1},
        {"exclusion",
         [](ZDataSet& d) {
             QUuid id;
             d.ExcludeData(id, 2, 3);
         },
         1},
        {"offset", [](ZDataSet& d) { d.SetDependentDataOffset(0.5, false); }, 1},
        {"exclusion taken back",
         [](ZDataSet& d) {
             QUuid id;
             d.ExcludeData(id, 2, 3);
             d.IncludeData(id, 2, 3);
         },
         0},
        {"new values only", [](ZDataSet& d) { TestCalculation::Fill(d, {9.0}); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataSet* dataSet = mMeasurement->AddComputed(1, {1.0, 2.0, 3.0, 4.0, 5.0});
        c.edit(*dataSet);
        EXPECT_EQ(mMeasurement->GetCalcDataType(dataSet->GetDataSetID()), c.expected);
    }

    ZDataSet* stored = mMeasurement->AddStored(1, {1.0, 2.0, 3.0});
    QUuid created;
    mMeasurement->CreateDataSet(created, QStringLiteral("Made %1"), 2, 2);
    ZDataSet* made = mMeasurement->GetDataSet(created);
    ASSERT_NE(made, nullptr);
    TestCalculation::Fill(*made, {1.0, 2.0, 3.0});
    for (ZDataSet* dataSet : {stored, made}) {
        QUuid id;
        ASSERT_EQ(dataSet->DeleteData(id, 0, 0, true), 0u);
    }
    EXPECT_EQ(mMeasurement->GetCalcDataType(stored->GetDataSetID()), ZCalculationMeasurement::kStoredData);
    EXPECT_EQ(mMeasurement->GetCalcDataType(created), ZCalculationMeasurement::kCreatedFromOutside);
}

// A formula change sets stored data aside and keeps the user's edits; when the change is undone the
// stored data come back with their values and the edits wait for the recomputation.
TEST_F(CalculationReactionsTest, AFormulaChangeKeepsStoredDataAndEditsForItsUndo)
{
    IdleExpression expression;
    mMeasurement->SetExpression(&expression, false, false);
    ZDataSet* stored = mMeasurement->AddStored(1, {7.0, 8.0, 9.0});
    ASSERT_NE(stored, nullptr);
    const QUuid storedId = stored->GetDataSetID();
    ZDataSet* edited = mMeasurement->AddComputed(1, {1.0, 2.0, 3.0, 4.0});
    QUuid deletion;
    ASSERT_EQ(edited->DeleteData(deletion, 3, 3, true), 0u);
    const QUuid editedId = edited->GetDataSetID();

    expression.Raise(ZExpressionChangedEventArgs::Replaced, false);
    EXPECT_EQ(mMeasurement->GetDataSet(storedId), nullptr);
    EXPECT_NE(mMeasurement->GetDeletedDataSet(storedId), nullptr);
    ASSERT_NE(mMeasurement->GetDataSet(editedId), nullptr);
    EXPECT_EQ(mMeasurement->mSavedEdits.size(), 1u);
    EXPECT_EQ(mMeasurement->mPendingTransactions, nullptr);

    expression.Raise(ZExpressionChangedEventArgs::Restored, true);
    ZDataSet* back = mMeasurement->GetDataSet(storedId);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TestCalculation::Values(*back), (std::vector<double>{7.0, 8.0, 9.0}));
    EXPECT_EQ(mMeasurement->GetCalcDataType(storedId), ZCalculationMeasurement::kStoredData);
    EXPECT_TRUE(mMeasurement->mSavedEdits.empty());
    ASSERT_NE(mMeasurement->mPendingTransactions, nullptr);
    ASSERT_EQ(mMeasurement->mPendingTransactions->mTransactions.count(editedId), 1u);
    EXPECT_EQ(mMeasurement->mPendingTransactions->mTransactions[editedId]->mRecords.size(), 1u);
    // The edits stay with the data set as well.
    EXPECT_EQ(mMeasurement->GetDataSet(editedId)->GetTransactions().size(), 1u);

    // A restore with nothing set aside changes nothing.
    expression.Raise(ZExpressionChangedEventArgs::Restored, true);
    EXPECT_NE(mMeasurement->mPendingTransactions, nullptr);
    mMeasurement->SetExpression(nullptr, false, false);
}

// On a full disk a formula change cannot copy what a deletion kept: the records themselves wait for the
// recomputation, so the deletion's undo still brings every value back.
TEST_F(CalculationReactionsTest, EditsSetAsideOnAFullDiskStillUndoAfterTheRecomputation)
{
    IdleExpression expression;
    mMeasurement->SetExpression(&expression, false, false);
    std::vector<double> values;
    for (int i = 0; i < 2100; ++i) {
        values.push_back(i);
    }
    ZDataSet* edited = mMeasurement->AddComputed(1, values);
    QUuid deletion;
    ASSERT_EQ(edited->DeleteData(deletion, 1, 2000, true), 0u);
    const QUuid editedId = edited->GetDataSetID();

    // Room for a new storage, not for a copy of the 2000 kept values.
    mFaults->mDiskLimit = 1000 * ZStoredValue::kPackedSize;
    expression.Raise(ZExpressionChangedEventArgs::Replaced, false);
    expression.Raise(ZExpressionChangedEventArgs::Restored, true);
    mFaults->mDiskLimit = UINT64_MAX;
    ASSERT_NE(mMeasurement->mPendingTransactions, nullptr);
    ASSERT_EQ(mMeasurement->mPendingTransactions->mTransactions.count(editedId), 1u);
    TransactionCarrier& carrier = *mMeasurement->mPendingTransactions->mTransactions[editedId];
    ASSERT_EQ(carrier.mRecords.size(), 1u);

    auto recomputed = std::make_unique<TestCalculation>(QUuid::createUuid());
    ZDataSet* again = recomputed->AddComputed(1, values);
    ASSERT_TRUE(again->ReapplyTransactions(carrier));
    EXPECT_EQ(again->GetCount(), 100u);
    QUuid undo = deletion;
    ASSERT_EQ(again->RecoverDeletedDataBlock(undo), 0u);
    EXPECT_EQ(TestCalculation::Values(*again), values);
    mMeasurement->SetExpression(nullptr, false, false);
}

// Calculation services that know no source of their own: the measurement rebuilds itself.
class NoExternalSources : public ZCalculationSupport::ICalculationServices
{
public:
    ZCalculationSupport::IUserCurveFitExpressionService* GetUserCurveFitExpressionService() override
    {
        return nullptr;
    }
    bool GetExternalSourceInfo(const QUuid&, int&, int&, bool&) override { return false; }
    bool RequestExternalRecalculation(const QUuid&) override { return false; }
};

// A typed-in column x (one data set, not following the runs) and y = 2x computed from it.
class CalculationInputTest : public CalculationReactionsTest
{
protected:
    void SetUp() override
    {
        CalculationReactionsTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
        ZDataBundlenD::RegisterBundleClass();
        mInput = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 2, 2);
        mRepository->AddDataSource(mInput->GetDataSourceInterface());
        mInputSetId = mInput->CreateDataSetWithStorages(
            2, 1, QUuid::createUuid(), QStringLiteral("x"), 2, false,
            ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ASSERT_FALSE(mInputSetId.isNull());
        AppendX({1.0, 2.0, 3.0});
        mExpression = std::make_unique<ReactingDoubledInput>(mInput->GetEUID());
        mRepository->SetRepositoryObserver(&mServices);
    }
    void TearDown() override
    {
        mMeasurement->SetExpression(nullptr, false, false);
        mRepository->ClearRepositoryObserver();
        mMeasurement.reset();
        mExpression.reset();
        CalculationReactionsTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
    }
    void AppendX(const std::vector<double>& values)
    {
        ZDataSet* x = mInput->GetDataSet(mInputSetId);
        ASSERT_NE(x, nullptr);
        for (double value : values) {
            ASSERT_EQ(x->AppendValue(ZStoredValue(double(x->GetCount())), ZStoredValue(value), true), 0u);
        }
    }
    // The values of the measurement's data sets, in group-number order, once each holds as many as
    // expected.
    std::vector<std::vector<double>> Computed(const std::vector<size_t>& expected)
    {
        QList<ZDataSet*> dataSets;
        WaitFor([&] {
            mMeasurement->GetDataSets(dataSets, ZDataMeasurement::kOrdinaryDataSets);
            if (static_cast<size_t>(dataSets.size()) != expected.size()) {
                return false;
            }
            for (int i = 0; i < dataSets.size(); ++i) {
                if (dataSets[i]->GetCount() != expected[static_cast<size_t>(i)]) {
                    return false;
                }
            }
            return true;
        });
        std::vector<std::vector<double>> values;
        for (ZDataSet* dataSet : dataSets) {
            values.push_back(TestCalculation::Values(*dataSet));
        }
        return values;
    }
    std::vector<double> Computed(size_t expected)
    {
        const std::vector<std::vector<double>> values = Computed(std::vector<size_t>{expected});
        return values.size() == 1 ? values.front() : std::vector<double>();
    }

    _ThreadWithMessageQueueQT mQueue;
    ZSenseAndControlMeasurement* mInput = nullptr; // the repository's
    QUuid mInputSetId;
    std::unique_ptr<ReactingDoubledInput> mExpression;
    NoExternalSources mServices;
};

// Deleting the input takes the computed data sets away; bringing it back computes them again, and new
// values of the input reach them.
TEST_F(CalculationInputTest, TheComputationFollowsItsInputAwayAndBack)
{
    mMeasurement->SetExpression(mExpression.get(), true, false);
    EXPECT_EQ(Computed(3), (std::vector<double>{2.0, 4.0, 6.0}));
    AppendX({5.0});
    EXPECT_EQ(Computed(4), (std::vector<double>{2.0, 4.0, 6.0, 10.0}));

    ASSERT_TRUE(mRepository->DeleteDataSource(mInput->GetEUID(), true));
    EXPECT_EQ(mMeasurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 0);
    ASSERT_TRUE(mRepository->UndeleteDataSource(mInput->GetEUID()));
    EXPECT_EQ(Computed(4), (std::vector<double>{2.0, 4.0, 6.0, 10.0}));

    // The input's data set itself going away empties the measurement as well.
    mInput->DeleteDataSet(mInputSetId, true);
    EXPECT_EQ(mMeasurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 0);
}

// A second data set of the input is computed on its own; when it goes, so does its result, and it
// comes back with it.
TEST_F(CalculationInputTest, AnotherInputDataSetIsComputedUntilItGoes)
{
    mMeasurement->SetExpression(mExpression.get(), true, false);
    EXPECT_EQ(Computed(3), (std::vector<double>{2.0, 4.0, 6.0}));

    const QUuid second =
        mInput->CreateDataSetWithStorages(2, 2, QUuid::createUuid(), QStringLiteral("x 2"), 2, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ASSERT_FALSE(second.isNull());
    TestCalculation::Fill(*mInput->GetDataSet(second), {4.0, 5.0});
    EXPECT_EQ(Computed({3, 2}), (std::vector<std::vector<double>>{{2.0, 4.0, 6.0}, {8.0, 10.0}}));

    mInput->DeleteDataSet(second, true);
    EXPECT_EQ(Computed(3), (std::vector<double>{2.0, 4.0, 6.0}));
    mInput->UndeleteDataSet(second);
    EXPECT_EQ(Computed({3, 2}), (std::vector<std::vector<double>>{{2.0, 4.0, 6.0}, {8.0, 10.0}}));
}

// The input's unit moving within its group moves the reference's unit with it; a unit of another
// group, or of an input no reference reads, leaves the reference as it is.
TEST_F(CalculationInputTest, AReferenceFollowsItsInputsUnitWithinItsGroup)
{
    mMeasurement->SetExpression(mExpression.get(), true, false);
    ASSERT_EQ(Computed(3), (std::vector<double>{2.0, 4.0, 6.0}));
    ZData::IDataBundlenD* bundle = mMeasurement->GetDataSetBundle(mInputSetId);
    ASSERT_NE(bundle, nullptr);
    const int column = mMeasurement->GetReferences().front().mColumn;
    for (const ZData::ZInputUnitChangedEventArgs& change :
         {ZData::ZInputUnitChangedEventArgs(column, 0x0301, 0x0302),
          ZData::ZInputUnitChangedEventArgs(column, 0x0501, 0x0502),
          ZData::ZInputUnitChangedEventArgs(column + 1, 0x0302, 0x0303)}) {
        ZData::ZInputUnitChangedEventArgs args = change;
        bundle->InputUnitChangedEvent.Raise(*bundle, args);
    }
    EXPECT_EQ(mExpression->mUnitChanges,
              (std::vector<ReactingDoubledInput::UnitChange>{{0, true, 0x0301, 0x0301, 0x0302}}));
    EXPECT_EQ(mMeasurement->GetReferences().front().mUnit, 0x0302);
}

// A computed data set the user edited is saved without its values; reopened and computed again, it
// takes the edits back.
TEST_F(CalculationInputTest, EditsOfAComputedDataSetComeBackAfterReopening)
{
    mMeasurement->SetExpression(mExpression.get(), true, false);
    ASSERT_EQ(Computed(3), (std::vector<double>{2.0, 4.0, 6.0}));
    ZDataSet* computed = mMeasurement->GetDataSet(mInputSetId);
    ASSERT_NE(computed, nullptr);
    QUuid exclusion;
    ASSERT_EQ(computed->ExcludeData(exclusion, 1, 1), 0u);
    ASSERT_EQ(computed->SetDependentDataOffset(0.5, false), 0u);
    ASSERT_EQ(mMeasurement->GetCalcDataType(mInputSetId), ZCalculationMeasurement::kComputedWithEdits);
    const std::vector<double> edited = TestCalculation::Values(*computed);

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    ASSERT_TRUE(mMeasurement->Save(element));
    mMeasurement->SetExpression(nullptr, false, false);
    mMeasurement = std::make_unique<TestCalculation>();
    ASSERT_TRUE(mMeasurement->Open(element));
    ASSERT_NE(mMeasurement->GetDataSet(mInputSetId), nullptr);
    EXPECT_EQ(mMeasurement->GetDataSet(mInputSetId)->GetCount(), 0u);

    mMeasurement->SetExpression(mExpression.get(), true, false);
    ASSERT_TRUE(WaitFor([&] { return mMeasurement->mPendingTransactions == nullptr; }));
    ZDataSet* again = mMeasurement->GetDataSet(mInputSetId);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TestCalculation::Values(*again), edited);
    EXPECT_TRUE(again->HasExcludedDataIn(1, 1));
    EXPECT_FALSE(again->HasExcludedDataIn(0, 0));
    EXPECT_EQ(mMeasurement->GetCalcDataType(mInputSetId), ZCalculationMeasurement::kComputedWithEdits);
}

// Nodes as a debug tree writer keeps them: level and text.
class TextTreeWriter : public ZData::IDebugTreeWriter
{
public:
    struct Node : ZData::IDebugTreeNode
    {
        int mLevel = 0;
        QString mText;
        void SetNodeValue(int) override {}
    };
    ZData::IDebugTreeNode* AddNode(int level, int, const QString& text, ZData::IDebugTreeNode*) override
    {
        mNodes.push_back(std::make_unique<Node>());
        mNodes.back()->mLevel = level;
        mNodes.back()->mText = text;
        return mNodes.back().get();
    }
    std::vector<std::unique_ptr<Node>> mNodes;
};

// A display that reads a computed data set sees, below that data set, the bundle its calculation reads.
TEST_F(CalculationInputTest, TheDebugTreeShowsTheBundleACalculatedDataSetIsComputedFrom)
{
    mMeasurement->SetExpression(mExpression.get(), true, false);
    ASSERT_EQ(Computed(3), (std::vector<double>{2.0, 4.0, 6.0}));
    ASSERT_NE(mMeasurement->GetDataSetBundle(mInputSetId), nullptr);
    ZDataBundlenD shown(nullptr);
    const int32_t index = shown.AddInput(ZDataToken());
    ASSERT_GE(index, 0);
    shown.SetInputDataSource(shown.GetInputAt(static_cast<uint32_t>(index)),
                             mMeasurement->GetDataSourceInterface(), mInputSetId, true, false, false, 0);
    TextTreeWriter writer;
    shown.BuildDebugTree(&writer, 0);
    // The shown bundle, its input, the chain down to the computed data set, then the calculation's bundle.
    std::vector<int> bundles;
    for (const auto& node : writer.mNodes) {
        if (node->mText.startsWith(QStringLiteral("Bundle(0x"))) {
            bundles.push_back(node->mLevel);
        }
    }
    ASSERT_EQ(bundles.size(), 2u);
    EXPECT_EQ(bundles[0], 0);
    EXPECT_GT(bundles[1], 2);
    shown.RemoveAllInputs();
}

} // namespace
