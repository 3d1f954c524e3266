/*
 * Checks the info objects that stand for one run or one trial of a parameter measurement. The
 * tests build each info directly on an owner from the fixture, giving it an id and a number, then
 * compare its answers with those of the data parameter manager. Names, times and values written on
 * one side have to show on the other. A name set through an info also comes back as a notice from
 * the manager, which is why the tests count events as well as values. Symbol changes are tested on
 * the infos alone, without the manager.
 */
#include "core/events/ZDelegate.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/values/ZStoredString.h"
#include "data/api/IDataMeasurement.h"
#include "data/measurements/parameters/ZParameterDataInfos.h"
#include "ParameterMeasurementFixture.h"

#include <QDateTime>
#include <QVariant>

#include <memory>
#include <vector>

namespace ParameterDataInfoTest {

// Keeps names and symbols in the order in which the events arrive. The run and trial handlers
// write to the same lists, so a test sees how often a change was raised in total, not which event
// raised it.
struct EventLog : ZEventHandlerHost
{
    void OnName(ZData::IDataInfo&, ZData::ZDataSetNameChangedEventArgs& args) { names.push_back(args.mName); }
    void OnTrialName(ZData::ITrialInfo&, ZData::ZTrialNameChangedEventArgs& args)
    {
        names.push_back(args.mName);
    }
    // Empty on purpose: for the trial name test it only matters that a handler is attached.
    void OnTrialValue(ZData::IDataParameterControl&, ZData::ZDataParameterValueChangedEventArgs&) {}
    void OnSymbol(ZData::IDataInfo&, ZData::ZDataSymbolChangedEventArgs& args)
    {
        symbols.push_back(args.mSymbol);
    }
    void OnTrialSymbol(ZData::ITrialInfo&, ZData::ZDataSymbolChangedEventArgs& args)
    {
        symbols.push_back(args.mSymbol);
    }
    std::vector<QString> names;
    std::vector<ZDataSymbol> symbols;
};

class ParameterDataInfoTest : public ParameterMeasurementTest
{
protected:
    // Taken from the owner, so that the pointer compared has the same interface type as the one an
    // info returns.
    ZData::IDataMeasurement* RunMeasurement() { return mRunOwner->GetDataMeasurement(); }
};

TEST_F(ParameterDataInfoTest, RunInfoAnswersAsOneRunOfTheMeasurement)
{
    ZRunParameterDataInfo info(mRunOwner.get(), mRunIds[0], 1);
    ZData::IDataInfo& data = info;
    EXPECT_EQ(data.GetDataSetID(), mRunIds[0]);
    // Runs are in data group 1 and trials in group 2048; within the group, the group number is the
    // run or trial number.
    EXPECT_EQ(data.GetDataGroup(), 1);
    EXPECT_EQ(data.GetDataGroupNumber(), 1);
    EXPECT_TRUE(data.IsRunDataSet());
    EXPECT_TRUE(data.HasData());
    EXPECT_FALSE(data.IsReadOnly());
    EXPECT_EQ(data.GetIndVarType(), 2);
    EXPECT_EQ(data.GetDataReadFilter(), nullptr);
    EXPECT_EQ(data.GetDataMeasurement(), RunMeasurement());

    const ZDataToken token = data.GetDataToken();
    EXPECT_EQ(token.GetDataSourceID(), mRunOwner->GetEUID());
    EXPECT_EQ(token.GetDataSetID(), mRunIds[0]);
    EXPECT_TRUE(data.MatchesToken(token));
    // A token carries the source and the data set. Changing the data set alone has to break the
    // match, even though the source is still right.
    ZDataToken other = token;
    other.SetDataSetID(QUuid::createUuid());
    EXPECT_FALSE(data.MatchesToken(other));

    // The read interface gives the parameter's value in this run at every index, and the measurement's
    // own info of the run.
    ZData::IDataRead* read = data.GetDataRead();
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read->GetDataInfo(), nullptr);
    EXPECT_EQ(read->GetDataInfo(), mRunOwner->FindRunDataInfo(1));
    EXPECT_EQ(read->GetCount(), 1u);
    // GetCount is 1, yet indexes 1 and 7 do not fail: they return status 0 and the same 30.0 as
    // index 0.
    for (uint32_t index : {0u, 1u, 7u}) {
        ZStoredValue value;
        ASSERT_EQ(read->GetValue(index, value), 0u);
        EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 30.0);
    }
    std::vector<ZStoredValue> block;
    // Goes in as the number of values wanted and is expected back as the number delivered: 4
    // values from index 5, although the count is 1.
    uint32_t n = 4;
    ASSERT_EQ(read->GetValues(5, n, block), 0u);
    EXPECT_EQ(n, 4u);
    ASSERT_EQ(block.size(), 4u);
    EXPECT_DOUBLE_EQ(block[3].GetRealOrNaN(), 30.0);
}

TEST_F(ParameterDataInfoTest, RunNameAndTimesLiveInTheManager)
{
    ZRunParameterDataInfo info(mRunOwner.get(), mRunIds[0], 1);
    EventLog log;
    // Attached before the write, so a second raise for the same name would show in the log.
    info.mNameChangedEvent.AddHandler(MakeDelegate(&log, &EventLog::OnName));

    info.SetName(QStringLiteral("Warm"));
    EXPECT_EQ(info.GetName(), QStringLiteral("Warm"));
    QVariant stored;
    ASSERT_EQ(mRuns->GetRunParameterValueByNumber(stored, 1, FixedIds::kRunNameParameterID), 0);
    EXPECT_EQ(stored.toString(), QStringLiteral("Warm"));
    // Raised once, by the manager's notice.
    EXPECT_EQ(log.names, std::vector<QString>{QStringLiteral("Warm")});

    // A notice about another run is not this info's.
    ASSERT_EQ(mRuns->SetRunParameterValueByNumber(2, FixedIds::kRunNameParameterID, QStringLiteral("Cold")),
              0);
    EXPECT_EQ(log.names.size(), 1u);

    // The start time is read-only: the recording stamps it, a write through the info is refused.
    const QDateTime stamped(QDate(2026, 3, 4), QTime(10, 0, 0), Qt::UTC);
    ASSERT_EQ(mRuns->SetRunParameterValue(mRunIds[0], FixedIds::kStartTimeParameterID, stamped, true, false),
              0);
    EXPECT_EQ(info.GetStartTime(), stamped);
    info.SetStartTime(stamped.addSecs(60));
    EXPECT_EQ(info.GetStartTime(), stamped);
    // Only the start time was stamped, so the stop time still reads as null.
    EXPECT_TRUE(info.GetStopTime().isNull());
}

TEST_F(ParameterDataInfoTest, TrialInfoAnswersForItsTrialAndItsRuns)
{
    ZTrialParameterTrialInfo info(mTrialOwner.get(), mTrialIds[0], 1);
    EXPECT_EQ(info.GetDataGroup(), 2048);
    EXPECT_EQ(info.GetDataGroupNumber(), 1);
    EXPECT_TRUE(info.IsRunDataSet());
    // In the fixture, run 3 belongs to trial 1 and run 4 does not.
    EXPECT_TRUE(info.ContainsRun(3));
    EXPECT_FALSE(info.ContainsRun(4));
    // The cast picks the measurement interface of the owner, so both sides of the comparison have
    // the same pointer type.
    EXPECT_EQ(info.GetTrialMeasurement(), static_cast<ZData::ITrialMeasurement*>(mTrialOwner.get()));
    EXPECT_TRUE(info.GetStartTime().isNull());
    // A trial takes no start time: the write is ignored without an error and the time stays null.
    info.SetStartTime(QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(info.GetStartTime().isNull());

    // A parameter measurement listens to trial values, so the manager numbers its notices.
    EventLog log;
    mRuns->TrialParameterValueChanged.AddHandler(MakeDelegate(&log, &EventLog::OnTrialValue));
    info.TrialNameChanged.AddHandler(MakeDelegate(&log, &EventLog::OnTrialName));
    info.SetName(QStringLiteral("Series A"));
    EXPECT_EQ(info.GetName(), QStringLiteral("Series A"));
    // Once directly, once more by the manager's notice.
    EXPECT_EQ(log.names, (std::vector<QString>{QStringLiteral("Series A"), QStringLiteral("Series A")}));
}

TEST_F(ParameterDataInfoTest, TrialValueCountsOnlyWhenNotEmpty)
{
    const QUuid parameter = mTrialOwner->GetEUID();
    ZTrialParameterTrialInfo first(mTrialOwner.get(), mTrialIds[0], 1);
    EXPECT_TRUE(first.HasTrialValue());
    // An empty string is stored here, not removed, and still has to count as having no value.
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, parameter, QString()), 0);
    EXPECT_FALSE(first.HasTrialValue());
    ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, parameter, 2.5), 0);
    // Trial values are read through the measurement.
    ZStoredValue value;
    ASSERT_EQ(first.GetDataRead()->GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 2.5);
    ZTrialParameterTrialInfo second(mTrialOwner.get(), mTrialIds[1], 2);
    EXPECT_FALSE(second.HasTrialValue());
    // A trial without a value gives a nonzero status, so a caller has to check the status before
    // using the value.
    EXPECT_NE(second.GetDataRead()->GetValue(0, value), 0u);
}

TEST_F(ParameterDataInfoTest, SymbolIsMadeOnFirstUseAndChangesRaiseOnce)
{
    ZRunParameterDataInfo run(mRunOwner.get(), mRunIds[0], 1);
    ZTrialParameterTrialInfo trial(mTrialOwner.get(), mTrialIds[0], 1);
    // Until GetSymbol is first called the color is 0xFFFFFFFF. After that it is the color of the
    // symbol made, and later calls return the same object.
    EXPECT_EQ(run.GetColor(), ZColor(0xFFFFFFFFu));
    ZDataSymbol& made = run.GetSymbol();
    EXPECT_EQ(&run.GetSymbol(), &made);
    EXPECT_EQ(run.GetColor(), made.GetColor());

    EventLog log;
    run.mSymbolChangedEvent.AddHandler(MakeDelegate(&log, &EventLog::OnSymbol));
    trial.mSymbolChangedEvent.AddHandler(MakeDelegate(&log, &EventLog::OnSymbol));
    // A trial has two events for a symbol change. Both are attached, so a change raised on both
    // would be counted twice.
    trial.SymbolChanged.AddHandler(MakeDelegate(&log, &EventLog::OnTrialSymbol));

    // made refers to the info's own symbol, so this sets the symbol to itself, which must raise
    // nothing.
    run.SetSymbol(made);
    EXPECT_TRUE(log.symbols.empty());
    // This has to be a copy: changing the shape through made would alter the info's symbol before
    // SetSymbol could see a difference.
    ZDataSymbol changed = made;
    changed.SetShape(made.GetShape() + 1);
    run.SetSymbol(changed);
    trial.SetSymbol(changed);
    // Setting an equal symbol again must not add a third event.
    trial.SetSymbol(changed);
    // One from the run, one from the trial's own event; the trial's data-info event stays quiet.
    ASSERT_EQ(log.symbols.size(), 2u);
    EXPECT_EQ(run.GetSymbol().GetShape(), changed.GetShape());
    EXPECT_EQ(trial.GetSymbol().GetShape(), changed.GetShape());
}

} // namespace ParameterDataInfoTest
