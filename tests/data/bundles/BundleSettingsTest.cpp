/*
 * Exercises the settings an owner makes on a bundle and its inputs: tracking, read kinds, units,
 * offsets, the adapter chain, and the removal of inputs. A test attaches series, changes a setting
 * through the bundle, and compares the returned code, the values the input then reads, and the
 * reports caught by the fixture's logs. The logs gather reports across calls, so they are emptied
 * just before the step under test. Several tables run on one bundle without a reset, which makes
 * the order of their rows part of the test.
 */
#include "data/bundles/InputSettingsFixture.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/api/VisitChecks.h"

#include "data/UnitTableFixture.h"

#include "support/WaitFor.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace BundleSettingsTest {

using InputSettingsFixture::SettingsTest;

// Asks the adapter at the data set's end of the chain rather than the bundle, so it shows what
// really reached the input. An input without that adapter gives -1, which matches none of the
// kinds 0 to 2 expected below.
int32_t ReadAccessKindOf(ZDataInput* input)
{
    const auto* adapter =
        dynamic_cast<ZDataSetAdapter*>(input->FindAdapterByType(DataAdapterType::DataSet, true));
    return adapter != nullptr ? adapter->GetReadAccessKind() : -1;
}

// The third parameter is always filled, so that the tests can see it missing from the report. The
// first defaults to 0.0 for requests such as a removal, where it plays no part. The operation is a
// plain number, which lets a case pass one that does not exist.
ZDataAdapterDescriptor Request(int32_t operation, int32_t type, QVariant parameter1 = QVariant(0.0))
{
    ZDataAdapterDescriptor descriptor;
    descriptor.mOperation = operation;
    descriptor.mAdapterType = type;
    descriptor.mParameter1 = parameter1;
    descriptor.mParameter3 = QVariant(QStringLiteral("dropped in reports"));
    return descriptor;
}

class BundleSettingsTest : public SettingsTest
{
};

TEST_F(BundleSettingsTest, TrackingSettingsReachEveryInputAndCountThem)
{
    // Fixed inputs are in mode 0 and following ones in mode 3; a mode given by number is taken as
    // it is.
    struct Case
    {
        const char* name;
        std::function<uint32_t(ZDataBundle&)> apply;
        int32_t expectedMode;
    };
    const Case cases[] = {
        {"all fixed", [](ZDataBundle& b) { return b.SetAllInputsFixed(true); }, 0},
        {"all following", [](ZDataBundle& b) { return b.SetAllInputsFixed(false); }, 3},
        {"all mode 1", [](ZDataBundle& b) { return b.SetAllInputTrackingMode(1); }, 1},
    };
    mBundle->Attach(AddSeries({0, 1}, {1, 2}));
    // An input without data still counts and takes the settings, hence the result of 2 below.
    mBundle->Attach(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects mode 2, so an input that the call under test missed would show up.
        mBundle->SetAllInputTrackingMode(2);
        EXPECT_EQ(c.apply(*mBundle), 2u);
        EXPECT_EQ(mBundle->GetAllInputTrackingMode(), c.expectedMode);
        EXPECT_EQ(mBundle->IsAllInputTrackingLatest(), c.expectedMode == 3);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(mBundle->GetInputTrackingMode(i), c.expectedMode);
            // Any mode other than 0 counts as tracking, whereas the bundle tracks the latest in
            // mode 3 alone.
            EXPECT_EQ(mBundle->IsInputTracking(i), c.expectedMode != 0);
        }
    }
    // One input at a time; an index past the inputs changes nothing.
    mBundle->ClearInputTracking(1);
    EXPECT_EQ(mBundle->GetInputTrackingMode(1), 0);
    mBundle->SetInputTrackLatest(1);
    EXPECT_EQ(mBundle->GetInputTrackingMode(1), 3);
    mBundle->SetInputTrackingMode(0, 0);
    mBundle->SetInputTrackingMode(2, 0);
    // Input 0 was set to 0. The call for index 2 was past the two inputs and went nowhere, so
    // input 1 keeps its 3.
    EXPECT_EQ((std::vector<int32_t>{mBundle->GetInputTrackingMode(0), mBundle->GetInputTrackingMode(1)}),
              (std::vector<int32_t>{0, 3}));
}

TEST_F(BundleSettingsTest, EveryInputAndTheTimeBaseReadWithTheKindTheModesCallFor)
{
    struct Case
    {
        bool previewRead;
        int32_t burst;
        bool scratch;
        int32_t kind;
    };
    // Preview reading gives kind 2 whatever the rest says. Without it, reading as data is
    // available gives 1, or 0 while scratch runs; complete frames give 1 even with scratch; burst
    // off gives 0.
    const Case cases[] = {
        {true, ZDataBundle::AsDataIsAvailable, true, 2},   {true, ZDataBundle::BurstOff, false, 2},
        {false, ZDataBundle::AsDataIsAvailable, false, 1}, {false, ZDataBundle::AsDataIsAvailable, true, 0},
        {false, ZDataBundle::CompleteFrame, true, 1},      {false, ZDataBundle::BurstOff, false, 0},
    };
    ZDataSet* dataSet = AddSeries({0, 1}, {1, 2});
    // The time base reads the same data set as the first input but has an adapter of its own, so
    // it is checked separately.
    ZDataInput* inputs[] = {mBundle->Attach(dataSet), mBundle->Attach(AddSeries({0}, {5})),
                            mBundle->AttachTimeBase(dataSet)};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.previewRead) + " " + std::to_string(c.burst) + " " +
                     std::to_string(c.scratch));
        // All three modes are set anew for each case, so none depends on what the case before left
        // behind.
        mBundle->SetScratchRunning(c.scratch);
        mBundle->SetBurstMode(c.burst);
        mBundle->SetPreviewReadMode(c.previewRead);
        // The scratch state is read when the kinds are given out.
        mBundle->ApplyReadAccessKinds();
        // The bundle's own answer and the kind held by each input's adapter must agree.
        EXPECT_EQ(mBundle->GetReadAccessKind(), c.kind);
        for (ZDataInput* input : inputs) {
            EXPECT_EQ(ReadAccessKindOf(input), c.kind);
        }
    }
}

TEST_F(BundleSettingsTest, ModesTheBundleCannotRunAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(ZDataBundle&, int32_t)> set;
        std::function<int32_t(ZDataBundle&)> get;
        int32_t good;
        int32_t bad;
    };
    // The bad modes lie just outside what is accepted: 4 and -1 for the alignment, 3 for the
    // burst. The two alignment rows use different good modes, so the second cannot pass on what
    // the first one left.
    const Case cases[] = {
        {"alignment", [](ZDataBundle& b, int32_t m) { b.SetAlignmentMode(m); },
         [](ZDataBundle& b) { return b.GetAlignmentMode(); }, ZDataBundle::TimeInterpolated, 4},
        {"alignment below", [](ZDataBundle& b, int32_t m) { b.SetAlignmentMode(m); },
         [](ZDataBundle& b) { return b.GetAlignmentMode(); }, ZDataBundle::TimeInterleaved, -1},
        {"burst", [](ZDataBundle& b, int32_t m) { b.SetBurstMode(m); },
         [](ZDataBundle& b) { return b.GetBurstMode(); }, ZDataBundle::CompleteFrame, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good mode goes in first. A refused mode is not reported, so the sign of a refusal is
        // that this one is still in force.
        c.set(*mBundle, c.good);
        c.set(*mBundle, c.bad);
        EXPECT_EQ(c.get(*mBundle), c.good);
    }
}

TEST_F(BundleSettingsTest, InfoOnlyReachesEveryInputOnceAndTheTimeBase)
{
    ZDataSet* dataSet = AddSeries({0, 1}, {1, 2});
    ZDataInput* first = mBundle->Attach(dataSet);
    ZDataInput* timeBase = mBundle->AttachTimeBase(dataSet);
    // The repeated true must change nothing; a setting that merely toggled would fail on the
    // second round. The last round checks that the way back reaches the time base too.
    for (const bool infoOnly : {true, true, false}) {
        mBundle->SetInfoOnly(infoOnly);
        EXPECT_EQ(mBundle->IsInfoOnly(), infoOnly);
        EXPECT_EQ(first->IsInfoOnly(), infoOnly);
        EXPECT_EQ(timeBase->IsInfoOnly(), infoOnly);
    }
}

TEST_F(BundleSettingsTest, AnInputShowsAnotherUnitOfItsGroupAndSaysSoOnce)
{
    // The unit table has to be loaded before the source is given units and values are converted.
    LoadFixtureUnitTable();
    ZDataSet* dataSet = AddSeries({0, 1}, {60, 120});
    auto* source = dynamic_cast<ZDataSource*>(dataSet->GetDataMeasurement());
    // The stored numbers 60 and 120 are seconds. Once the source shows minutes, the input reads
    // them as 1 and 2.
    source->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
    // The source shows another unit than it stores in: values are converted once, from the stored unit.
    source->SetUnit(UnitCode::Minutes);
    mBundle->Attach(dataSet);
    struct Case
    {
        const char* name;
        uint32_t input;
        UnitType unit;
        uint32_t result;
        UnitType shown;
        // A report names the input, the old unit and the new one. The list is empty when the shown
        // unit stays as it was.
        std::vector<BundleUnitChange> reports;
        std::vector<double> values;
    };
    // The rows build on each other: after the second, the input shows milliseconds to the end. 60
    // stored seconds give 60000. A unit of another group is answered with 0 like a success, yet
    // leaves unit and values alone and sends no report. Index 1 is past the single input and gives
    // 6.
    const Case cases[] = {
        {"same unit", 0, UnitCode::Minutes, 0, UnitCode::Minutes, {}, {1, 2}},
        {"milliseconds",
         0,
         UnitCode::Milliseconds,
         0,
         UnitCode::Milliseconds,
         {{0, UnitCode::Minutes, UnitCode::Milliseconds, false}},
         {60000, 120000}},
        {"again", 0, UnitCode::Milliseconds, 0, UnitCode::Milliseconds, {}, {60000, 120000}},
        {"other group", 0, 768, 0, UnitCode::Milliseconds, {}, {60000, 120000}},
        {"bad index", 1, UnitCode::Minutes, 6, UnitCode::Milliseconds, {}, {60000, 120000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log, so the reports compared below belong to this row.
        mLog.TakeUnits();
        EXPECT_EQ(mBundle->SetInputUnit(c.input, c.unit), c.result);
        EXPECT_EQ(mBundle->GetInputUnit(0), c.shown);
        EXPECT_EQ(mLog.TakeUnits(), c.reports);
        EXPECT_EQ(Values(0), c.values);
        // A visit of the input converts as its reads do.
        ExpectVisitEqualsRead(*mBundle->GetInputAt(0), 0, 2);
    }
}

TEST_F(BundleSettingsTest, AdapterChangesOfAnInputsChain)
{
    struct Case
    {
        const char* name;
        ZDataAdapterDescriptor request;
        bool result;
        int32_t oldType; // 0: no report
        QVariant quickCalcKind;
        uint32_t smoothingWidth;
    };
    // Each row starts from the chain the row before left. The quick calculation goes from 1 to 2
    // and stays there; the smoothing width goes from 5 to 7 and then to 0 once removed. Add fails
    // where the type is already present, and Modify and Remove fail where it is missing. The
    // input's own converter cannot be removed.
    const Case cases[] = {
        {"add an existing quick calculation", Request(AdapterOperation::Add, DataAdapterType::QuickCalc, 2),
         false, 0, 1, 5},
        {"add or modify the quick calculation",
         Request(AdapterOperation::AddOrModify, DataAdapterType::QuickCalc, 2), true,
         DataAdapterType::QuickCalc, 2, 5},
        {"modify the smoothing", Request(AdapterOperation::Modify, DataAdapterType::Smooth, 7u), true,
         DataAdapterType::Smooth, 2, 7},
        {"remove the smoothing", Request(AdapterOperation::Remove, DataAdapterType::Smooth), true,
         DataAdapterType::Smooth, 2, 0},
        {"remove it again", Request(AdapterOperation::Remove, DataAdapterType::Smooth), false, 0, 2, 0},
        {"modify what is missing", Request(AdapterOperation::Modify, DataAdapterType::Offset, 1.0), false, 0,
         2, 0},
        {"remove the input's own converter", Request(AdapterOperation::Remove, DataAdapterType::Input), false,
         0, 2, 0},
        {"no operation", Request(AdapterOperation::None, DataAdapterType::QuickCalc, 3), false, 0, 2, 0},
        {"unknown operation", Request(9, DataAdapterType::QuickCalc, 3), false, 0, 2, 0},
    };
    // Seven values, so a change of the whole input covers the rows 0 to 6 in the redraw expected
    // below.
    mBundle->Attach(AddSeries({0, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7}));
    // The chain starts with quick calculation 1 and smoothing width 5, the values the first row
    // expects to find untouched.
    ASSERT_TRUE(mBundle->AddInputAdapter(0, new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 1)));
    ASSERT_TRUE(mBundle->AddInputAdapter(0, new ZSmoothAdapter(200, 5)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mReports.mAdapters.clear();
        mLog.TakeChanges();
        // Taken before the request, since the report must describe the adapter as it was. The
        // result is not checked, because some rows name an adapter that the chain does not have.
        ZDataAdapterDescriptor before;
        mBundle->GetInputAdapterDescriptor(0, c.request.mAdapterType, before);
        EXPECT_EQ(mBundle->ApplyInputAdapterChange(0, c.request), c.result);
        ZDataAdapterDescriptor quickCalc;
        // Asserted in each row: whatever is asked of the other adapters, the quick calculation has
        // to stay in the chain.
        ASSERT_TRUE(mBundle->GetInputAdapterDescriptor(0, DataAdapterType::QuickCalc, quickCalc));
        EXPECT_EQ(quickCalc.mParameter1.toInt(), c.quickCalcKind.toInt());
        EXPECT_EQ(mBundle->GetInputSmoothingWidth(0), static_cast<int32_t>(c.smoothingWidth));
        // A refused request must be silent in both logs, with neither an adapter report nor a data
        // change.
        if (c.oldType == 0) {
            EXPECT_TRUE(mReports.mAdapters.empty());
            EXPECT_TRUE(mLog.TakeChanges().empty());
            continue;
        }
        // The report carries the chain's adapter as it was and the request, neither with a third parameter.
        ASSERT_EQ(mReports.mAdapters.size(), 1u);
        EXPECT_EQ(mReports.mAdapters[0].mOld.mAdapterType, c.oldType);
        EXPECT_EQ(mReports.mAdapters[0].mOld.mParameter1, before.mParameter1);
        EXPECT_EQ(mReports.mAdapters[0].mNew.mOperation, c.request.mOperation);
        EXPECT_EQ(mReports.mAdapters[0].mNew.mParameter1, c.request.mParameter1);
        EXPECT_FALSE(mReports.mAdapters[0].mNew.mParameter3.isValid());
        // Aligned by index: every value of the input is reported changed.
        const std::vector<BundleDataChange> redraw{{0, 6, -1, DataChangeKind::Modified,
                                                    DataChangeReason::AdapterChanged,
                                                    DataChangeKind::Modified, false}};
        EXPECT_EQ(mLog.TakeChanges(), redraw);
    }
    // Add makes the link through the bundle's adapter factory; one the chain cannot place is not added.
    mReports.mAdapters.clear();
    // This Add succeeds because the chain has no offset yet. For the same reason the old type in
    // its report is 0.
    EXPECT_TRUE(
        mBundle->ApplyInputAdapterChange(0, Request(AdapterOperation::Add, DataAdapterType::Offset, 1.5)));
    EXPECT_TRUE(mBundle->HasInputOffset(0));
    EXPECT_EQ(mBundle->GetInputOffset(0), 1.5);
    ASSERT_EQ(mReports.mAdapters.size(), 1u);
    EXPECT_EQ(mReports.mAdapters[0].mOld.mAdapterType, 0);
    ZDataAdapterDescriptor unplaceable = Request(AdapterOperation::Add, DataAdapterType::Smooth, 5u);
    // This rank belongs to the input's own link, so a smoothing cannot be placed there. The
    // request fails, the width stays 0, and the count of reports stays at the one from the offset.
    unplaceable.mRank = static_cast<int32_t>(ZDataInput::kRank);
    EXPECT_FALSE(mBundle->ApplyInputAdapterChange(0, unplaceable));
    EXPECT_EQ(mBundle->GetInputSmoothingWidth(0), 0);
    EXPECT_EQ(mReports.mAdapters.size(), 1u);
    // Bad index, and a descriptor for a chain without that adapter.
    ZDataAdapterDescriptor out;
    // Given a value beforehand, so the final 0 shows that a failed lookup resets the descriptor
    // instead of leaving it alone.
    out.mAdapterType = 5;
    EXPECT_FALSE(
        mBundle->ApplyInputAdapterChange(1, Request(AdapterOperation::Remove, DataAdapterType::QuickCalc)));
    EXPECT_FALSE(mBundle->GetInputAdapterDescriptor(1, DataAdapterType::QuickCalc, out));
    EXPECT_EQ(out.mAdapterType, 0);
}

TEST_F(BundleSettingsTest, AnAdapterChangeOfAnInputWithoutValuesReportsNoRows)
{
    // With no values there are no rows to redraw. The change itself still succeeds, but no data
    // change may be reported for it.
    mBundle->Attach(AddSeries({}, {}));
    ASSERT_TRUE(mBundle->AddInputAdapter(0, new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 6)));
    // Adding the adapter may have left entries in the log, so it is emptied before the change
    // under test.
    mLog.TakeChanges();
    EXPECT_TRUE(mBundle->ApplyInputAdapterChange(
        0, Request(AdapterOperation::Modify, DataAdapterType::QuickCalc, 9)));
    EXPECT_TRUE(mLog.TakeChanges().empty());
}

TEST_F(BundleSettingsTest, RemovingTheSmoothingChangesWhatTheInputReads)
{
    mBundle->Attach(AddSeries({0, 1, 2, 3, 4, 5, 6}, {0, 10, 0, 10, 0, 10, 0}));
    ASSERT_TRUE(mBundle->AddInputAdapter(0, new ZSmoothAdapter(200, 5)));
    const std::vector<double> smoothed = Values(0);
    // Makes sure that the smoothing does alter the values. Otherwise the last comparison would
    // pass even if the adapter were still there.
    ASSERT_NE(smoothed, (std::vector<double>{0, 10, 0, 10, 0, 10, 0}));
    ASSERT_TRUE(
        mBundle->ApplyInputAdapterChange(0, Request(AdapterOperation::Remove, DataAdapterType::Smooth)));
    EXPECT_EQ(Values(0), (std::vector<double>{0, 10, 0, 10, 0, 10, 0}));
}

TEST_F(BundleSettingsTest, ChainChangesWaitForAReaderOnAnotherThread)
{
    // The values equal their times, 0 to 199, and negated holds what the input must read when the
    // loop is over.
    std::vector<double> times(200);
    std::vector<double> negated;
    for (size_t i = 0; i < times.size(); ++i) {
        times[i] = static_cast<double>(i);
        negated.push_back(-times[i]);
    }
    ZDataInput* input = mBundle->Attach(AddSeries(times, times));
    ASSERT_TRUE(mBundle->AddInputAdapter(0, new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 6)));
    // Both are atomic because the two threads share them: the test sets the stop flag, and the
    // reader counts its finished reads.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // Reads all 200 values over and over, so that a change of the chain is likely to meet a read
    // in progress.
    std::thread reader([&] {
        std::vector<ZStoredValue> out;
        while (!stop.load()) {
            uint32_t n = 200;
            input->GetValues(0, n, out);
            ++reads;
        }
    });
    // Waits for a first finished read. Without this the loop could be done before the reader had
    // even started, and nothing would overlap.
    ASSERT_TRUE(WaitFor([&] { return reads.load() > 0; }));
    // The quick calculation swaps its function while the reader applies it.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(mBundle->ApplyInputAdapterChange(
            0, Request(AdapterOperation::Modify, DataAdapterType::QuickCalc, i % 2 == 0 ? 9 : 6)));
    }
    // The reader must have ended before the values are compared, and the join guarantees it.
    stop = true;
    reader.join();
    // The last round has i = 199, which is odd, so the chain ends on calculation 6, the one that
    // negates.
    EXPECT_EQ(Values(0), negated);
}

TEST_F(BundleSettingsTest, ZeroOffsetsOfAnInputsDataSetGoInTheSourcesUnit)
{
    LoadFixtureUnitTable();
    ZDataSet* dataSet = AddSeries({0, 1}, {1, 2});
    dynamic_cast<ZDataSource*>(dataSet->GetDataMeasurement())
        ->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
    mBundle->Attach(dataSet);
    mBundle->Attach(nullptr);
    // The input shows milliseconds while the source keeps seconds. Offsets are given in the shown
    // unit and stored in the source's.
    ASSERT_EQ(mBundle->SetInputUnit(0, UnitCode::Milliseconds), 0u);
    struct Case
    {
        const char* name;
        bool adjust;
        uint32_t input;
        double value;
        uint32_t result;
        double offset; // of the data set, in seconds
    };
    // Setting 2500 ms stores 2.5 s; adjusting by 500 ms adds to that and gives 3.0 s. The three
    // refused rows each return their own error and must leave the 3.0 alone. Input 1 exists but
    // has no data, while index 2 does not exist.
    const Case cases[] = {
        {"set", false, 0, 2500, 0, 2.5},
        {"adjust", true, 0, 500, 0, 3.0},
        {"not a number", false, 0, std::nan(""), DataErrorCode::InvalidValue, 3.0},
        {"no data", false, 1, 1000, DataErrorCode::NoDataConnection, 3.0},
        {"bad index", true, 2, 1000, DataErrorCode::InputIndexInvalid, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.adjust ? mBundle->AdjustInputOffset(c.input, c.value)
                           : mBundle->SetInputOffset(c.input, c.value),
                  c.result);
        EXPECT_DOUBLE_EQ(dataSet->GetDependentDataOffset(), c.offset);
        // Read back through the input, the same offset is in milliseconds again: 2.5 s gives 2500.
        // It is checked for input 0 even where the call named another one.
        EXPECT_DOUBLE_EQ(mBundle->GetInputZeroOffset(0), c.offset * 1000);
    }
}

TEST_F(BundleSettingsTest, RemovingAnInputRenumbersTheOnesAfterIt)
{
    ZDataSet* sets[] = {AddSeries({0}, {10}), AddSeries({0}, {20}), AddSeries({0}, {30})};
    for (ZDataSet* dataSet : sets) {
        mBundle->Attach(dataSet);
    }
    // With three inputs the last index is 2, so this call must leave the count at three.
    mBundle->RemoveInput(3);
    ASSERT_EQ(mBundle->GetInputCount(), 3u);
    // Input 1 drives the alignment and is then removed. The role does not pass to the input that
    // moves into its place; there is no driving input afterwards.
    mBundle->SetDrivingInput(1);
    // Attaching the inputs is reported as well, so the log is cleared to leave just the names that
    // the removal sends.
    mLog.Clear();
    mBundle->RemoveInput(1);
    // Alignment is never driven by an input that is gone.
    EXPECT_EQ(mBundle->GetDrivingInput(), nullptr);
    // The owner hears the input lose its source, then its data set, under the index it had.
    ASSERT_NE(mLog.Last("SourceRemoved"), nullptr);
    EXPECT_EQ(mLog.Last("SourceRemoved")->mInput, 1);
    EXPECT_EQ(mLog.TakeNames(), (std::vector<std::string>{"SourceChanged", "DataSetChanged", "SourceRemoved",
                                                          "DataSetRemoved"}));
    ASSERT_EQ(mBundle->GetInputCount(), 2u);
    // The input that was at 2 has moved down to 1 and says so itself. Its value 30 shows that it
    // is the same input and not the removed one.
    EXPECT_EQ(mBundle->GetInputAt(1)->GetIndex(), 1);
    EXPECT_EQ(Values(0), (std::vector<double>{10}));
    EXPECT_EQ(Values(1), (std::vector<double>{30}));
    // Removing the first input makes the remaining one move again, from 1 to 0.
    mBundle->RemoveInputAt(0);
    EXPECT_EQ(mBundle->GetInputAt(0)->GetIndex(), 0);
    EXPECT_EQ(Values(0), (std::vector<double>{30}));
}

TEST_F(BundleSettingsTest, RemovingAllInputsStopsTheirStatisticsAndDropsTheTimeBase)
{
    ZDataSet* dataSet = AddSeries({0, 1, 2}, {1, 2, 3});
    for (int i = 0; i < 3; ++i) {
        // All three inputs read one data set and have their statistics running when they are
        // removed, so the removal has to end work that is under way.
        ZDataInput* input = mBundle->Attach(dataSet);
        input->EnableDataStats(nullptr);
        input->StartDataStats();
    }
    // The time base is held apart from the numbered inputs, so the count of zero alone would not
    // show that it went too.
    mBundle->AttachTimeBase(dataSet);
    mBundle->RemoveAllInputs();
    EXPECT_EQ(mBundle->GetInputCount(), 0u);
    EXPECT_EQ(mBundle->GetTimeBaseInput(), nullptr);
    EXPECT_TRUE(mBundle->AreInputsRemoved());
    // The data stay with their measurement.
    EXPECT_EQ(dataSet->GetCount(), 3u);
}

TEST_F(BundleSettingsTest, PerInputSettingsIgnoreAnIndexPastTheInputs)
{
    mBundle->Attach(AddSeries({0, 1}, {1, 2}));
    // Here 1 means refused and 0 means done; the calls for values below answer with error codes
    // instead.
    EXPECT_EQ(mBundle->SetInputErrorBarsVisible(3, true), 1);
    EXPECT_EQ(mBundle->SetInputErrorBarsVisible(0, true), 0);
    EXPECT_TRUE(mBundle->AreInputErrorBarsVisible(0));
    EXPECT_EQ(mBundle->SetInputValue(1, 0, ZStoredValue(0.0), ZStoredValue(5.0)),
              static_cast<uint32_t>(DataErrorCode::InputIndexInvalid));
    EXPECT_EQ(mBundle->SetInputValueText(1, 0, ZStoredValue(0.0), QStringLiteral("5")),
              static_cast<uint32_t>(DataErrorCode::InputIndexInvalid));
    // Index 1 with time 1.0 gets the new value 5, so the input reads 1 and 5 instead of 1 and 2.
    ASSERT_EQ(mBundle->SetInputValue(0, 1, ZStoredValue(1.0), ZStoredValue(5.0)), 0u);
    EXPECT_EQ(Values(0), (std::vector<double>{1, 5}));
    const QUuid selection = QUuid::createUuid();
    mBundle->SetInputSelectionId(0, selection);
    // Index 1 is past the only input. This id must land nowhere, and input 0 keeps the one it was
    // given just before.
    mBundle->SetInputSelectionId(1, QUuid::createUuid());
    EXPECT_EQ(mBundle->GetInputAt(0)->mSelectionSetId, selection);
    EXPECT_TRUE(mBundle->ChooseErrorDataSet(1, 0, mBundle->GetInputDataTokenAt(0)).isNull());
}

TEST_F(BundleSettingsTest, ATokenTakesTheUnitOfTheInputThatShowsItsData)
{
    LoadFixtureUnitTable();
    // Two inputs with different units, so the unit a token ends up with tells which of them it was
    // matched to.
    ZDataSet* shown[] = {AddSeries({0, 1}, {1, 2}), AddSeries({0, 1}, {3, 4})};
    for (ZDataSet* dataSet : shown) {
        dynamic_cast<ZDataSource*>(dataSet->GetDataMeasurement())
            ->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
        mBundle->Attach(dataSet);
    }
    ASSERT_EQ(mBundle->SetInputUnit(0, UnitCode::Milliseconds), 0u);
    ASSERT_EQ(mBundle->SetInputUnit(1, UnitCode::Minutes), 0u);
    // A second run in the measurement that input 1 reads. It is not attached, so a token for it
    // can match through its source but not through its data set.
    ZDataSet* otherRun =
        AddRun(dynamic_cast<ZSenseAndControlMeasurement*>(shown[1]->GetDataMeasurement()), 2, {0}, {1});
    ZDataSet* elsewhere = AddSeries({0}, {9});
    struct Case
    {
        const char* name;
        ZDataToken token;
        UnitType unit;
    };
    // The search goes from near to far: the data set itself, then its source, then the data group.
    // The first two lead to input 1 and its minutes, the third to input 0 and its milliseconds. An
    // empty token matches nothing and ends up with no unit.
    const Case cases[] = {
        {"its data set", TokenOf(shown[1]), UnitCode::Minutes},
        {"another run of its source", TokenOf(otherRun), UnitCode::Minutes},
        // No input reads that measurement: the first input of the same data group stands in.
        {"the same data group only", TokenOf(elsewhere), UnitCode::Milliseconds},
        {"nothing", ZDataToken(), UnitCode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call changes the token in place, so it works on a copy. The original then serves to
        // check that the source id is left as it was.
        ZDataToken token = c.token;
        mBundle->ApplyInputUnitToToken(token);
        EXPECT_EQ(token.GetUnitType(), c.unit);
        EXPECT_EQ(token.GetDataSourceID(), c.token.GetDataSourceID());
    }
}

TEST_F(BundleSettingsTest, TheOneInputBundleOfTheFactoryTakesItsOwnersSettings)
{
    LoadFixtureUnitTable();
    ZDataSet* dataSet = AddSeries({0, 1}, {1.5, 2});
    dynamic_cast<ZDataSource*>(dataSet->GetDataMeasurement())
        ->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    // The fixture's log belongs to the fixture's own bundle, so this one gets a log that watches
    // it.
    BundleEventLog log;
    log.Watch(*bundle);
    bundle->SetInputSource(0, TokenOf(dataSet));
    // Setting the source may already be reported, and the unit check below expects exactly one
    // entry.
    log.Clear();
    EXPECT_EQ(bundle->SetAllInputsFixed(true), 1u);
    EXPECT_EQ(bundle->GetInputTrackingMode(0), 0);
    // The change goes from seconds to milliseconds, so the stored 1.5 and 2 read as 1500 and 2000.
    EXPECT_EQ(bundle->SetInputUnit(0, UnitCode::Milliseconds), 0u);
    EXPECT_EQ(log.TakeUnits(),
              (std::vector<BundleUnitChange>{{0, UnitCode::Seconds, UnitCode::Milliseconds, false}}));
    EXPECT_EQ(Values(*bundle, 0), (std::vector<double>{1500, 2000}));
    // Given in the unit shown by now: 500 ms becomes 0.5 s in the data set. Before the change of
    // unit the same number would have meant seconds.
    EXPECT_EQ(bundle->SetInputOffset(0, 500), 0u);
    EXPECT_DOUBLE_EQ(dataSet->GetDependentDataOffset(), 0.5);
    ASSERT_TRUE(bundle->AddInputAdapter(0, new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 6)));
    // AddOrModify finds a quick calculation in place and changes it from 6 to 9.
    EXPECT_TRUE(bundle->ApplyInputAdapterChange(
        0, Request(AdapterOperation::AddOrModify, DataAdapterType::QuickCalc, 9)));
    ZDataAdapterDescriptor quickCalc;
    ASSERT_TRUE(bundle->GetInputAdapterDescriptor(0, DataAdapterType::QuickCalc, quickCalc));
    EXPECT_EQ(quickCalc.mParameter1.toInt(), 9);
}

} // namespace BundleSettingsTest
