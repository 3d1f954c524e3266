#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataMeasurement.h"
#include "data/bundles/ZRecoverableDataListener.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/bundles/BundleStateFixture.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/repository/RepositoryFixture.h"

#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RecoverableListenerTest {

// Notes which owner operation a listener called, in order.
class Owner : public IRecoverableDataListenerOwner
{
public:
    void OnDataSetUndeleted(ZRecoverableDataListener&, ZData::ZDataSetUndeletedEventArgs&) override
    {
        mCalls.push_back("DataSetUndeleted");
    }
    void OnDataSetDeleted(ZRecoverableDataListener&, ZData::ZDataSetDeletedEventArgs&) override
    {
        mCalls.push_back("DataSetDeleted");
    }
    void OnDataSourceUndeleted(ZRecoverableDataListener&, ZData::ZDataSourceUndeletedEventArgs&) override
    {
        mCalls.push_back("DataSourceUndeleted");
    }
    void OnDataSourceDeleted(ZRecoverableDataListener&, ZData::ZDataSourceDeletedEventArgs&) override
    {
        mCalls.push_back("DataSourceDeleted");
    }
    void OnDataSourceTypeChanged(ZRecoverableDataListener&, ZData::ZDataSourceTypeChangingArgs&) override
    {
        mCalls.push_back("TypeChanged");
    }
    void OnUnitChanged(ZRecoverableDataListener&, ZData::ZUnitChangedEventArgs&) override
    {
        mCalls.push_back("UnitChanged");
    }
    void OnListenerInvalidated(ZRecoverableDataListener&, ZData::ZDataSourceDeletedEventArgs&) override
    {
        mCalls.push_back("Invalidated");
    }
    std::vector<std::string> mCalls;
};

class RecoverableListenerTest : public RepositoryTest
{
public:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        auto* measurement = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        mRepository->AddDataSource(measurement->GetDataSourceInterface());
        mSource = measurement->GetDataSourceInterface();
        mMeasurement = dynamic_cast<ZData::IDataMeasurement*>(mSource);
        ASSERT_NE(mMeasurement, nullptr);
    }

    std::unique_ptr<QDomDocument> Snapshot() const
    {
        auto document = std::make_unique<QDomDocument>();
        document->appendChild(document->createElement(QStringLiteral("BundleInputSaveState")));
        return document;
    }

    // Raisers of the source's events as the repository and the measurement raise them.
    void DataSetUndeleted(const QUuid& id)
    {
        ZData::ZDataSetUndeletedEventArgs args(id, nullptr);
        mMeasurement->DataSetUndeleted.Raise(*mMeasurement, args);
    }
    void DataSetDeleted(const QUuid& id, bool undoable)
    {
        ZData::ZDataSetDeletedEventArgs args(id, nullptr, undoable);
        mMeasurement->DataSetDeleted.Raise(*mMeasurement, args);
    }
    void SourceUndeleted()
    {
        ZData::ZDataSourceUndeletedEventArgs args(mSource);
        mSource->DataSourceUndeleted.Raise(*mSource, args);
    }
    void SourceDeleted(bool undoable)
    {
        ZData::ZDataSourceDeletedEventArgs args(mSource, undoable);
        mSource->DataSourceDeleted.Raise(*mSource, args);
    }
    void TypeChanging(bool completed)
    {
        ZData::ZDataSourceTypeChangingArgs args(mSource->GetDataToken(), 1007, completed);
        mSource->DataSourceTypeChanging.Raise(*mSource, args);
    }
    void UnitChanged(bool flag)
    {
        ZData::ZUnitChangedEventArgs args(1, 2, flag);
        mSource->UnitChanged.Raise(*mSource, args);
    }

    ZData::IDataSource* mSource = nullptr;
    ZData::IDataMeasurement* mMeasurement = nullptr;
    const QUuid mRun = QUuid::createUuid();
    Owner mOwner;
};

using Arrange = std::function<void(ZRecoverableDataListener&, RecoverableListenerTest&)>;

TEST_F(RecoverableListenerTest, EachModeForwardsOnlyTheFinalOrFlaggedEventsItWaitsFor)
{
    const Arrange dataSet = [](ZRecoverableDataListener& l, RecoverableListenerTest& t) {
        l.ListenForDataSetRecovery(t.mSource, t.mRun, t.Snapshot());
    };
    const Arrange dataSource = [](ZRecoverableDataListener& l, RecoverableListenerTest& t) {
        l.ListenForDataSourceRecovery(t.mSource, t.mRun, t.Snapshot());
    };
    const Arrange typeChange = [](ZRecoverableDataListener& l, RecoverableListenerTest& t) {
        l.ListenForTypeChange(t.mSource, t.Snapshot());
    };
    const Arrange unit = [](ZRecoverableDataListener& l, RecoverableListenerTest& t) {
        l.ListenForUnitChange(t.mSource, 5);
    };
    const QUuid other = QUuid::createUuid();
    struct Case
    {
        const char* name;
        Arrange setup;
        std::function<void(RecoverableListenerTest&)> raise;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"run comes back",
         dataSet,
         [](RecoverableListenerTest& t) { t.DataSetUndeleted(t.mRun); },
         {"DataSetUndeleted"}},
        {"another run comes back",
         dataSet,
         [other](RecoverableListenerTest& t) { t.DataSetUndeleted(other); },
         {}},
        {"run deleted for good",
         dataSet,
         [](RecoverableListenerTest& t) { t.DataSetDeleted(t.mRun, false); },
         {"DataSetDeleted"}},
        {"another run deleted with undo",
         dataSet,
         [other](RecoverableListenerTest& t) { t.DataSetDeleted(other, true); },
         {}},
        {"run deleted once more with undo",
         dataSet,
         [](RecoverableListenerTest& t) { t.DataSetDeleted(t.mRun, true); },
         {}},
        {"another run deleted for good",
         dataSet,
         [other](RecoverableListenerTest& t) { t.DataSetDeleted(other, false); },
         {}},
        {"source of a run deleted for good",
         dataSet,
         [](RecoverableListenerTest& t) { t.SourceDeleted(false); },
         {"Invalidated"}},
        {"source comes back",
         dataSource,
         [](RecoverableListenerTest& t) { t.SourceUndeleted(); },
         {"DataSourceUndeleted"}},
        {"source deleted for good",
         dataSource,
         [](RecoverableListenerTest& t) { t.SourceDeleted(false); },
         {"DataSourceDeleted"}},
        {"source deleted with undo",
         dataSource,
         [](RecoverableListenerTest& t) { t.SourceDeleted(true); },
         {}},
        {"type change completes",
         typeChange,
         [](RecoverableListenerTest& t) { t.TypeChanging(true); },
         {"TypeChanged"}},
        {"type change begins", typeChange, [](RecoverableListenerTest& t) { t.TypeChanging(false); }, {}},
        {"target deleted for good",
         typeChange,
         [](RecoverableListenerTest& t) { t.SourceDeleted(false); },
         {"Invalidated"}},
        {"flagged unit change",
         unit,
         [](RecoverableListenerTest& t) { t.UnitChanged(true); },
         {"UnitChanged"}},
        {"unflagged unit change", unit, [](RecoverableListenerTest& t) { t.UnitChanged(false); }, {}},
        {"unit source deleted for good",
         unit,
         [](RecoverableListenerTest& t) { t.SourceDeleted(false); },
         {"Invalidated"}},
        {"unit listener and a run", unit, [](RecoverableListenerTest& t) { t.DataSetUndeleted(t.mRun); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mOwner.mCalls.clear();
        ZRecoverableDataListener listener(&mOwner, 0);
        c.setup(listener, *this);
        c.raise(*this);
        EXPECT_EQ(mOwner.mCalls, c.expected);
    }
}

TEST_F(RecoverableListenerTest, ADeletedListenerHearsNothingAndKeepsNoSubscription)
{
    const auto handlers = [this] {
        return mSource->DataSourceDeleted.HandlerCount() + mSource->DataSourceUndeleted.HandlerCount() +
               mMeasurement->DataSetDeleted.HandlerCount() + mMeasurement->DataSetUndeleted.HandlerCount();
    };
    const int before = handlers();
    {
        ZRecoverableDataListener listener(&mOwner, 0);
        listener.ListenForDataSetRecovery(mSource, mRun, Snapshot());
        listener.ListenForDataSourceRecovery(mSource, mRun, Snapshot());
        EXPECT_EQ(listener.GetMode(), ZRecoverableDataListener::DataSource);
        // Switching stopped the data-set handlers.
        DataSetUndeleted(mRun);
        EXPECT_TRUE(mOwner.mCalls.empty());
        EXPECT_EQ(handlers(), before + 2);
    }
    EXPECT_EQ(handlers(), before);
    SourceUndeleted();
    SourceDeleted(false);
    EXPECT_TRUE(mOwner.mCalls.empty());
}

TEST_F(RecoverableListenerTest, ASuspendedListenerMissesOnlyItsTriggerUntilResumed)
{
    for (const int32_t mode : {ZRecoverableDataListener::TypeChange, ZRecoverableDataListener::Unit}) {
        SCOPED_TRACE(mode);
        mOwner.mCalls.clear();
        ZRecoverableDataListener listener(&mOwner, 0);
        if (mode == ZRecoverableDataListener::TypeChange) {
            listener.ListenForTypeChange(mSource, Snapshot());
        } else {
            listener.ListenForUnitChange(mSource, 5);
        }
        const auto trigger = [this, mode] {
            mode == ZRecoverableDataListener::TypeChange ? TypeChanging(true) : UnitChanged(true);
        };
        listener.Suspend();
        trigger();
        EXPECT_TRUE(mOwner.mCalls.empty());
        // The deletion of the source still reaches a suspended listener.
        SourceDeleted(false);
        EXPECT_EQ(mOwner.mCalls, std::vector<std::string>{"Invalidated"});
        listener.Resume();
        listener.Resume();
        trigger();
        EXPECT_EQ(mOwner.mCalls.size(), 2u);
    }
}

TEST_F(RecoverableListenerTest, AListenerWithoutAMeasurementOrASourceNeverFires)
{
    ZDataToken constant;
    mRepository->CreateExperimentalConstant(constant, QStringLiteral("g"), ZStoredValue(9.81), true);
    ZData::IDataSource* source = mRepository->GetDataSource(constant.GetDataSourceID());
    ASSERT_NE(source, nullptr);
    ZRecoverableDataListener onConstant(&mOwner, 0);
    onConstant.ListenForDataSetRecovery(source, mRun, Snapshot());
    EXPECT_EQ(onConstant.GetSource(), source);
    EXPECT_NE(onConstant.GetSavedState(), nullptr);
    EXPECT_EQ(onConstant.JoinedEventCount(), 0);

    ZRecoverableDataListener withoutTarget(&mOwner, 0);
    withoutTarget.ListenForTypeChange(nullptr, Snapshot());
    EXPECT_EQ(withoutTarget.GetMode(), ZRecoverableDataListener::TypeChange);
    EXPECT_EQ(withoutTarget.GetSource(), nullptr);
    EXPECT_EQ(withoutTarget.GetSavedState(), nullptr);
    withoutTarget.Suspend();
    withoutTarget.Resume();
    EXPECT_EQ(withoutTarget.JoinedEventCount(), 0);
}

// Notes the restore and deletion events a bundle raises to its owner.
class BundleEvents : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.InputDataSetRestoredEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnDataSetRestored));
        bundle.InputDataSourceRestoredEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnSourceRestored));
        bundle.InputDataSetDeletedEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnDataSetDeleted));
        bundle.InputDataSourceTypeChangingEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnTypeChanging));
        bundle.InputUnitChangedEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnUnitChanged));
        bundle.InputSourceUnitChangedEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnSourceUnitChanged));
    }
    void OnUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mLog.push_back("unit " + std::to_string(args.mOldUnit) + ">" + std::to_string(args.mNewUnit));
    }
    void OnSourceUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mLog.push_back("base " + std::to_string(args.mOldUnit) + ">" + std::to_string(args.mNewUnit));
    }
    void OnDataSetRestored(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        mLog.push_back("set restored " + std::to_string(args.mInputIndex));
        mRestoredSet = args.mDataSetId;
    }
    void OnSourceRestored(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
    {
        mLog.push_back("source restored " + std::to_string(args.mInputIndex));
        mRestoredSource = args.mNewSource;
    }
    void OnDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs& args)
    {
        mLog.push_back(std::string("set deleted ") + (args.mRecoverable ? "recoverable" : "final"));
    }
    void OnTypeChanging(ZData::IDataBundle&, ZData::ZInputDataSourceTypeChangingEventArgs& args)
    {
        mLog.push_back("type changed " + std::to_string(args.mInputIndex));
    }
    std::vector<std::string> mLog;
    QUuid mRestoredSet;
    ZData::IDataSource* mRestoredSource = nullptr;
};

class BundleRecoveryTest : public BundleState::BundleStateTest
{
protected:
    void SetUp() override
    {
        BundleStateTest::SetUp();
        mRun = AddSeries({10, 20, 30});
        mBundle = MakeBundle({mRun});
        mEvents.Watch(*mBundle);
        // Settings the user made, which a restore must bring back.
        ZDataInput* input = mBundle->GetInputAt(0);
        input->mTrackingMode = 0;
        ZNumberFormatter formatter;
        formatter.SetFixedDecimals(4);
        input->SetNumberFormatter(formatter, false);
        input->SetAccuracyType(1);
        input->SetAccuracyValue(1, 0.5);
        input->SetAccuracyValue(0, 0.75);
        input->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::OffsetB, 100.0));
    }
    void ExpectAsBefore()
    {
        ZDataInput* input = mBundle->GetInputAt(0);
        EXPECT_EQ(input->GetDataSource(), mRun->GetDataMeasurement());
        EXPECT_EQ(input->GetDataSetID(), mRun->GetDataSetID());
        EXPECT_EQ(input->mTrackingMode, 0);
        EXPECT_EQ(input->GetNumberFormatter().GetFixedDecimals(), 4);
        EXPECT_FALSE(input->FollowsSourceFormatter());
        EXPECT_EQ(input->GetLocalAccuracyType(), 1);
        EXPECT_DOUBLE_EQ(input->GetAccuracyValue(1), 0.5);
        EXPECT_DOUBLE_EQ(input->GetAccuracyValue(0), 0.75);
        auto* offset =
            dynamic_cast<ZAdapterOffset*>(input->FindAdapterByType(DataAdapterType::OffsetB, true));
        ASSERT_NE(offset, nullptr);
        EXPECT_DOUBLE_EQ(offset->GetOffset(), 100.0);
        EXPECT_EQ(input->FindAdapterByType(DataAdapterType::Offset, true), nullptr);
        ZStoredValue value;
        EXPECT_EQ(input->GetValue(2, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetValue(), 130.0);
        EXPECT_EQ(mBundle->ListenerCount(), 0u);
    }
    ZDataMeasurement* Measurement() const
    {
        return dynamic_cast<ZDataMeasurement*>(mRun->GetDataMeasurement());
    }

    ZDataSet* mRun = nullptr;
    std::unique_ptr<BundleState::TestBundle> mBundle;
    BundleEvents mEvents;
};

TEST_F(BundleRecoveryTest, ARunDeletedWithUndoComesBackToTheSameInputWithItsSettings)
{
    const QUuid run = mRun->GetDataSetID();
    Measurement()->DeleteDataSet(run, true);
    EXPECT_TRUE(mBundle->GetInputAt(0)->GetDataSetID().isNull());
    EXPECT_EQ(mBundle->ListenerCount(), 1u);
    Measurement()->UndeleteDataSet(run);
    EXPECT_EQ(std::count(mEvents.mLog.begin(), mEvents.mLog.end(), "set restored 0"), 1);
    EXPECT_EQ(mEvents.mRestoredSet, run);
    ExpectAsBefore();
}

// An undo announced while the run cannot be read yet: the input waits for it and no run is reported.
TEST_F(BundleRecoveryTest, ARunAnnouncedBackBeforeItCanBeReadIsReportedWithTheNullId)
{
    const QUuid run = mRun->GetDataSetID();
    Measurement()->DeleteDataSet(run, true);
    ZData::ZDataSetUndeletedEventArgs undeleted(run, nullptr);
    ZData::IDataMeasurement* measurement = mRun->GetDataMeasurement();
    measurement->DataSetUndeleted.Raise(*measurement, undeleted);
    EXPECT_EQ(mBundle->GetInputAt(0)->GetDataInfo(), nullptr);
    EXPECT_EQ(std::count(mEvents.mLog.begin(), mEvents.mLog.end(), "set restored 0"), 1);
    EXPECT_TRUE(mEvents.mRestoredSet.isNull());
    EXPECT_EQ(mBundle->ListenerCount(), 0u);
}

TEST_F(BundleRecoveryTest, ASourceDeletedWithUndoComesBackToTheSameInputWithItsSettings)
{
    ZData::IDataSource* source = mBundle->GetInputAt(0)->GetDataSource();
    ASSERT_TRUE(mRepository->DeleteDataSource(source->GetEUID(), true));
    EXPECT_EQ(mBundle->GetInputAt(0)->GetDataSource(), nullptr);
    EXPECT_EQ(mBundle->ListenerCount(), 1u);
    ASSERT_TRUE(mRepository->UndeleteDataSource(source->GetEUID()));
    // A new connection also tells the unit it shows.
    EXPECT_EQ(std::count(mEvents.mLog.begin(), mEvents.mLog.end(), "source restored 0"), 1);
    EXPECT_EQ(mEvents.mRestoredSource, source);
    ExpectAsBefore();
}

TEST_F(BundleRecoveryTest, AFinalDeletionAfterAnUndoableOneIsReportedOnceMoreAndLeavesNoListener)
{
    const QUuid run = mRun->GetDataSetID();
    Measurement()->DeleteDataSet(run, true);
    ZData::ZDataSetDeletedEventArgs final(run, nullptr, false);
    ZData::IDataMeasurement* measurement = mRun->GetDataMeasurement();
    measurement->DataSetDeleted.Raise(*measurement, final);
    ASSERT_FALSE(mEvents.mLog.empty());
    EXPECT_EQ(mEvents.mLog.back(), "set deleted final");
    EXPECT_EQ(std::count(mEvents.mLog.begin(), mEvents.mLog.end(), "set deleted final"), 1);
    EXPECT_EQ(mBundle->ListenerCount(), 0u);
}

TEST_F(BundleRecoveryTest, NestedTypeChangesAreUndoneNewestFirst)
{
    ZDataInput* input = mBundle->GetInputAt(0);
    ZData::IDataSource* source = input->GetDataSource();
    ZData::ZDataSourceTypeChangingArgs begins(source->GetDataToken(), 1007, false);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::TypeChange, *input, begins);
    input->mTrackingMode = 1;
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::TypeChange, *input, begins);
    input->mTrackingMode = 3;
    ASSERT_EQ(mBundle->ListenerCount(), 2u);
    ZData::ZDataSourceTypeChangingArgs completes(source->GetDataToken(), 1007, true);
    source->DataSourceTypeChanging.Raise(*source, completes);
    EXPECT_EQ(input->mTrackingMode, 1);
    EXPECT_EQ(mBundle->ListenerCount(), 1u);
    source->DataSourceTypeChanging.Raise(*source, completes);
    EXPECT_EQ(input->mTrackingMode, 0);
    EXPECT_EQ(mEvents.mLog, (std::vector<std::string>{"type changed 0", "type changed 0"}));
    ExpectAsBefore();
}

TEST_F(BundleRecoveryTest, TwoUnitChangesAreUndoneNewestFirst)
{
    ZDataInput* input = mBundle->GetInputAt(0);
    ZData::IDataSource* source = input->GetDataSource();
    auto* adapter =
        dynamic_cast<ZUnitConverterAdapter*>(input->FindAdapterByType(DataAdapterType::UnitConverter, true));
    ASSERT_NE(adapter, nullptr);
    adapter->GetConverter().SetBaseUnit(10);
    adapter->GetConverter().SetConverterUnit(11);
    // Each change is made after the listener noted the unit shown before it.
    for (const UnitType shown : {12, 13}) {
        ZData::ZUnitChangedEventArgs unflagged(10, 10, false);
        mBundle->CreateRecoveryListener(ZRecoverableDataListener::Unit, *input, unflagged);
        adapter->GetConverter().SetConverterUnit(shown);
    }
    ASSERT_EQ(mBundle->ListenerCount(), 2u);
    for (const UnitType base : {20, 21}) {
        ZData::ZUnitChangedEventArgs flagged(10, base, true);
        source->UnitChanged.Raise(*source, flagged);
    }
    EXPECT_EQ(mEvents.mLog,
              (std::vector<std::string>{"unit -1>12", "base 10>20", "unit -1>11", "base 20>21"}));
    EXPECT_EQ(adapter->GetConverter().GetConverterUnit(), 11);
    EXPECT_EQ(mBundle->ListenerCount(), 0u);
}

TEST_F(BundleRecoveryTest, AnUndoAfterTheInputWasRemovedOnlyDropsTheListener)
{
    const QUuid run = mRun->GetDataSetID();
    Measurement()->DeleteDataSet(run, true);
    ASSERT_EQ(mBundle->ListenerCount(), 1u);
    mBundle->RemoveInput(0);
    ASSERT_EQ(mBundle->GetInputCount(), 0u);
    mEvents.mLog.clear();
    Measurement()->UndeleteDataSet(run);
    EXPECT_TRUE(mEvents.mLog.empty());
    EXPECT_EQ(mBundle->ListenerCount(), 0u);
}

TEST_F(BundleRecoveryTest, OnlyTheEventsThatCanBeUndoneMakeAListener)
{
    ZDataInput* input = mBundle->GetInputAt(0);
    ZData::IDataSource* source = input->GetDataSource();
    ZData::ZDataSetDeletedEventArgs finalSet(input->GetDataSetID(), nullptr, false);
    ZData::ZDataSourceDeletedEventArgs finalSource(source, false);
    ZData::ZDataSourceTypeChangingArgs completed(source->GetDataToken(), 1007, true);
    ZData::ZUnitChangedEventArgs flagged(1, 2, true);
    ZData::ZDataSetDeletedEventArgs wrongKind(input->GetDataSetID(), nullptr, true);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::DataSet, *input, finalSet);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::DataSource, *input, finalSource);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::TypeChange, *input, completed);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::Unit, *input, flagged);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::DataSource, *input, wrongKind);
    mBundle->CreateRecoveryListener(ZRecoverableDataListener::None, *input, wrongKind);
    EXPECT_EQ(mBundle->ListenerCount(), 0u);
}

} // namespace RecoverableListenerTest
