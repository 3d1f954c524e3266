#include "ParameterTestTools.h"

#include "support/WaitFor.h"

#include <QCoreApplication>

namespace {

using ZData::ParameterResult;

class RowRecorder : public ZEventHandlerHost
{
public:
    void OnRemoved(ZData::IDataParameterControl&, ZData::ZDataParameterRowChangedEventArgs& a)
    {
        mNumbers.push_back(a.mNumber);
        QVariant value;
        mAccessorResult = a.mAccessor ? a.mAccessor->GetValue(FixedIds::kRunNameParameterID, value) : -1;
        mName = value;
    }
    void OnRestored(ZData::IDataParameterControl&, ZData::ZDataParameterRowChangedEventArgs& a)
    {
        mNumbers.push_back(a.mNumber);
        mRestoredWithAccessor = a.mAccessor != nullptr;
    }
    std::vector<uint32_t> mNumbers;
    int mAccessorResult = -2;
    QVariant mName;
    bool mRestoredWithAccessor = false;
};

TEST_F(ParameterManagerTest, OneInstanceBetweenCreateAndDestroy)
{
    ZDataParameterManager::CreateInstance();
    EXPECT_EQ(ZDataParameterManager::GetInstance(), mManager);
    ZDataParameterManager::DestroyInstance();
    EXPECT_EQ(ZDataParameterManager::GetInstance(), nullptr);
    ZDataParameterManager::CreateInstance();
    mManager = ZDataParameterManager::GetInstance();
    EXPECT_NE(mManager, nullptr);
}

TEST_F(ParameterManagerTest, ParameterIdsComeInDisplayOrder)
{
    QList<QUuid> ids;
    ASSERT_EQ(mManager->GetParameterIds(ZData::ParameterGroupKind::Both, ids), ParameterResult::Done);
    const QList<QUuid> builtIns{FixedIds::kTrialNumberParameterID,    FixedIds::kTrialNameParameterID,
                                FixedIds::kRunNumberParameterID,      FixedIds::kRunNameParameterID,
                                FixedIds::kStartTimeParameterID,      FixedIds::kStopTimeParameterID,
                                FixedIds::kRecordingStartParameterID, FixedIds::kRatesParameterID,
                                FixedIds::kModeParameterID,           FixedIds::kRunCommentParameterID};
    EXPECT_EQ(ids, builtIns);

    const QUuid second = QUuid::createUuid(), first = QUuid::createUuid();
    EXPECT_EQ(mManager->AddTrialParameter(first, "height", 1), ParameterResult::Done);
    EXPECT_EQ(mManager->AddTrialParameter(second, "width", 1), ParameterResult::Done);
    EXPECT_EQ(mManager->AddTrialParameter(first, "height", 1), ParameterResult::AlreadyDefined);
    mManager->GetParameterIds(ZData::ParameterGroupKind::Trial, ids);
    EXPECT_EQ(ids, (QList<QUuid>{FixedIds::kTrialNumberParameterID, FixedIds::kTrialNameParameterID, first,
                                 second}));
}

TEST_F(ParameterManagerTest, ReadOnlyValuesNeedForceAndEventsCarryTheRunNumber)
{
    const QUuid run = AddRun(7);
    ValueChangeRecorder recorder;
    mManager->RunParameterValueChanged.AddHandler(MakeDelegate(&recorder, &ValueChangeRecorder::OnRunValue));
    const QVariant start = QDateTime::currentDateTime();
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kStartTimeParameterID, start, false, false),
              ParameterResult::ReadOnly);
    EXPECT_TRUE(recorder.mEntries.empty());
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kStartTimeParameterID, start, true, false),
              ParameterResult::Done);
    ASSERT_EQ(recorder.mEntries.size(), 1u);
    EXPECT_EQ(recorder.mEntries[0].number, 7u);
    // The value a row already holds raises nothing.
    mManager->SetRunParameterValue(run, FixedIds::kStartTimeParameterID, start, true, false);
    EXPECT_EQ(recorder.mEntries.size(), 1u);
}

TEST_F(ParameterManagerTest, NameChangesRaiseTheValueAndTheNameEvent)
{
    const QUuid trial = AddTrial(2);
    const QUuid run = AddRun(4, trial);
    ValueChangeRecorder onlyNames;
    mManager->RunNameChanged.AddHandler(MakeDelegate(&onlyNames, &ValueChangeRecorder::OnRunName));
    mManager->TrialNameChanged.AddHandler(MakeDelegate(&onlyNames, &ValueChangeRecorder::OnTrialName));
    mManager->SetRunParameterValue(run, FixedIds::kRunNameParameterID, "Cooling", false, false);
    mManager->SetTrialParameterValue(trial, FixedIds::kTrialNameParameterID, "Day 1", false, false);
    ASSERT_EQ(onlyNames.mEntries.size(), 2u);
    EXPECT_EQ(onlyNames.mEntries[0].event, "RunName");
    EXPECT_EQ(onlyNames.mEntries[0].number, 4u);
    // Without a trial value subscriber the trial number is never looked up.
    EXPECT_EQ(onlyNames.mEntries[1].event, "TrialName");
    EXPECT_EQ(onlyNames.mEntries[1].number, 0u);

    ValueChangeRecorder both;
    mManager->RunParameterValueChanged.AddHandler(MakeDelegate(&both, &ValueChangeRecorder::OnRunValue));
    mManager->RunNameChanged.AddHandler(MakeDelegate(&both, &ValueChangeRecorder::OnRunName));
    mManager->SetRunParameterValue(run, FixedIds::kRunNameParameterID, "Heating", false, false);
    ASSERT_EQ(both.mEntries.size(), 2u);
    EXPECT_EQ(both.mEntries[0].event, "RunValue");
    EXPECT_EQ(both.mEntries[1].event, "RunName");
    EXPECT_EQ(both.mEntries[1].number, 4u);
}

TEST_F(ParameterManagerTest, DeferredChangesArriveLaterOnePerExpiryInOrder)
{
    const QUuid user = QUuid::createUuid();
    mManager->AddRunParameter(user, "mass", 1);
    AddRun(1);
    ValueChangeRecorder recorder;
    mManager->RunParameterValueChanged.AddHandler(MakeDelegate(&recorder, &ValueChangeRecorder::OnRunValue));
    for (int v : {10, 20, 30}) {
        EXPECT_EQ(mManager->SetParameterValueByNumberDeferred(1, user, v), ParameterResult::Done);
    }
    EXPECT_TRUE(recorder.mEntries.empty());
    ASSERT_TRUE(WaitFor([&] { return recorder.mEntries.size() == 3; }));
    EXPECT_EQ(recorder.mEntries[0].newValue, QVariant(10));
    EXPECT_EQ(recorder.mEntries[1].newValue, QVariant(20));
    EXPECT_EQ(recorder.mEntries[2].newValue, QVariant(30));
    EXPECT_EQ(recorder.mEntries[2].number, 1u);
}

TEST_F(ParameterManagerTest, RemovedRunsAreReadableDuringTheEventAndRestoredWhenKept)
{
    const QUuid run = AddRun(3, QUuid(), "First");
    RowRecorder recorder;
    mManager->RunRemoved.AddHandler(MakeDelegate(&recorder, &RowRecorder::OnRemoved));
    mManager->RunRestored.AddHandler(MakeDelegate(&recorder, &RowRecorder::OnRestored));

    mManager->RemoveRun(run, true);
    EXPECT_EQ(recorder.mAccessorResult, ParameterResult::Done);
    EXPECT_EQ(recorder.mName, QVariant("First"));
    EXPECT_FALSE(mManager->HasRun(run));
    mManager->RestoreRun(run);
    EXPECT_TRUE(mManager->HasRun(run));
    EXPECT_EQ(RunValue(3, FixedIds::kRunNameParameterID), QVariant("First"));
    EXPECT_TRUE(recorder.mRestoredWithAccessor);
    EXPECT_EQ(recorder.mNumbers, (std::vector<uint32_t>{3, 3}));

    // Without undo the values are gone after the event; a restore finds nothing but still reports.
    mManager->RemoveRun(run, false);
    EXPECT_EQ(recorder.mName, QVariant("First"));
    mManager->RestoreRun(run);
    EXPECT_FALSE(mManager->HasRun(run));
    EXPECT_EQ(recorder.mNumbers.back(), 0u);
    EXPECT_FALSE(recorder.mRestoredWithAccessor);

    const size_t events = recorder.mNumbers.size();
    mManager->RemoveRun(QUuid::createUuid(), false);
    EXPECT_EQ(recorder.mNumbers.size(), events);
}

TEST_F(ParameterManagerTest, RefusalsChangeNothing)
{
    EXPECT_EQ(mManager->RenameParameter(FixedIds::kRunNameParameterID, "!Name!"),
              ParameterResult::NoParameter);
    EXPECT_EQ(mManager->RemoveParameter(FixedIds::kRunNameParameterID, true), ParameterResult::NoParameter);

    const QUuid trial = AddTrial(1);
    const QUuid run = AddRun(1, trial);
    AddRun(2, trial);
    ValueChangeRecorder recorder;
    mManager->RunParameterValueChanged.AddHandler(MakeDelegate(&recorder, &ValueChangeRecorder::OnRunValue));
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, 2u, true, false),
              ParameterResult::NumberInUse);
    EXPECT_TRUE(recorder.mEntries.empty());
    EXPECT_EQ(mManager->GetRunsOfTrial(1), (QVector<int32_t>{1, 2}));

    int32_t oldTrial = 99;
    EXPECT_EQ(mManager->AssignRunToTrial(1, 1, oldTrial), ParameterResult::AlreadyDefined);
    EXPECT_EQ(oldTrial, 1);
    oldTrial = 99;
    EXPECT_EQ(mManager->AssignRunToTrial(1, 5, oldTrial), ParameterResult::NoParameter);
    EXPECT_EQ(oldTrial, 99);
}

TEST_F(ParameterManagerTest, RunsMoveBetweenTrials)
{
    EXPECT_EQ(mManager->GetNextTrialNumber(), 1u);
    const QUuid first = AddTrial(1);
    AddTrial(2);
    AddRun(1, first);
    AddRun(2, first);
    EXPECT_EQ(mManager->GetNextTrialNumber(), 3u);
    EXPECT_EQ(mManager->GetTrialOfRun(9), 0u);
    int32_t oldTrial = 0;
    EXPECT_EQ(mManager->AssignRunToTrial(2, 2, oldTrial), ParameterResult::Done);
    EXPECT_EQ(oldTrial, 1);
    EXPECT_EQ(mManager->GetTrialOfRun(2), 2u);
    EXPECT_EQ(mManager->GetRunsOfTrial(1), (QVector<int32_t>{1}));
    EXPECT_EQ(mManager->GetRunCountOfTrial(2), 1);
}

TEST_F(ParameterManagerTest, PreviousRunOfTrial)
{
    struct Case
    {
        QVector<int32_t> runs;
        int32_t run;
        int32_t previous;
        bool found;
    } cases[] = {
        {{}, 1, 0, false}, {{2, 5}, 5, 2, true}, {{5}, 5, 4, false}, {{2, 3}, 5, 3, true}, {{}, 5, 4, false}};
    for (const Case& c : cases) {
        ZDataParameterManager::DestroyInstance();
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
        const QUuid t = AddTrial(1);
        for (int32_t r : c.runs) {
            AddRun(static_cast<uint32_t>(r), t);
        }
        int32_t previous = -7;
        EXPECT_EQ(mManager->GetPreviousRunOfTrial(c.run, t, previous), c.found) << c.run;
        EXPECT_EQ(previous, c.previous) << c.run;
    }
}

TEST_F(ParameterManagerTest, TrialPresetsGoToTheTrialsFirstRunAndUserValuesAreCopied)
{
    const QUuid mass = QUuid::createUuid();
    mManager->AddRunParameter(mass, "mass", 1);
    const QUuid trial = AddTrial(1);
    EXPECT_EQ(mManager->SetParameterPreset(mass, trial, 0.25), ParameterResult::Done);
    AddRun(1, trial);
    mManager->ApplyTrialPresets(1, 0, trial);
    EXPECT_EQ(RunValue(1, mass), QVariant(0.25));

    AddRun(2, trial);
    mManager->CopyRunParameters(2, 1);
    EXPECT_EQ(RunValue(2, mass), QVariant(0.25));
}

TEST_F(ParameterManagerTest, BuiltInNamesChangeOnReset)
{
    mManager->SetBuiltInParameterName(FixedIds::kRunNameParameterID, "Name");
    EXPECT_EQ(mManager->GetBuiltInParameterName(FixedIds::kRunNameParameterID), "Name");
    QString name;
    mManager->GetParameterName(FixedIds::kRunNameParameterID, name);
    EXPECT_EQ(name, "!Name!");
    mManager->Reset();
    mManager->GetParameterName(FixedIds::kRunNameParameterID, name);
    EXPECT_EQ(name, "Name");
    mManager->SetBuiltInParameterName(QUuid::createUuid(), "x");
    EXPECT_TRUE(mManager->GetBuiltInParameterName(QUuid::createUuid()).isEmpty());
}

} // namespace
