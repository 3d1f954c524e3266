/*
 * Checks what the workbook manager does with export progress, with a cancelled export and on
 * closing a workbook. Raise feeds progress events straight to the manager and collects its cancel
 * answers, while mPage records the scripts sent to the page and SessionProgressShown reduces them
 * to short "percent/done" texts. The view model handler has to exist for page events to appear, so
 * the fixture creates it and one test removes it. The closing test uses the matching fixture
 * instead, with a restored measurement whose usage count it follows.
 */
#include "WorkbookMatchingFixture.h"
#include "WorkbookTestBase.h"

#include "core/page/RaiseEngineEvent.h"
#include "data/export/ZDataExport.h"
#include "viewmodels/ViewModelHandler.h"

#include "support/LogCapture.h"
#include "support/RecordingSink.h"

#include <QRegularExpression>

#include <climits>

namespace {

struct SessionProgress
{
    int32_t phase;
    int32_t action;
    int32_t count;
};

// The page events' parameters, "percent/done" each, checked to be export progress of the
// experiment-control view model.
QStringList SessionProgressShown(const QStringList& scripts)
{
    const QString source = ViewModelHandler::GetInstance()->GetExperimentControlViewModelID().toString();
    // Anchored at both ends, with cancelled and error fixed to false, so a script that reports
    // either one does not match. The groups are the source id, the percentage and the done digit.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\(new EventManager\(\)\)\.Raise\('([^']*)','ExportDataProgressUpdate',)"
                       R"(\{percent:(\d+), done:([01]), cancelled:false, error:false\}\);$)"));
    QStringList shown;
    for (const QString& script : scripts) {
        const QRegularExpressionMatch match = pattern.match(script);
        // The loop goes on after a mismatch; the captures are then empty and the entry becomes
        // "/", which fails the caller's comparison too.
        EXPECT_TRUE(match.hasMatch()) << script.toStdString();
        EXPECT_EQ(match.captured(1), source);
        shown << match.captured(2) + "/" + match.captured(3);
    }
    return shown;
}

class WorkbookSessionTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        ViewModelHandler::GetOrCreateInstance();
    }
    void TearDown() override
    {
        ViewModelHandler::Destroy();
        WorkbookTest::TearDown();
    }
    // Raises the events in order; true for each one the manager asked to cancel.
    std::vector<bool> Raise(const std::vector<SessionProgress>& events)
    {
        std::vector<bool> cancelled;
        for (const SessionProgress& e : events) {
            // New for each event, so a cancel answer cannot carry over from the event before.
            ZData::ZExportProgressEventArgs args;
            args.mPhase = e.phase;
            args.mAction = e.action;
            args.mCount = e.count;
            mManager->onExportProgress(args);
            cancelled.push_back(args.mCancel);
        }
        return cancelled;
    }

    RecordingSink mPage;
};

} // namespace

TEST_F(WorkbookSessionTest, ExportProgressBecomesPercentEventsForThePage)
{
    struct Case
    {
        const char* name;
        std::vector<SessionProgress> events;
        // May be shorter than events: the eight events of "steps of a run" show only seven
        // entries.
        QStringList shown;
    };
    // Percentages come from whole-number divisions. In "steps of a run" the first step gives 1 *
    // 100 / 40 = 2 on top of 25 for the finished run, so 27, and the second gives 5 + 25 = 30. In
    // "four runs" a fifth finished run stays at 100. For "huge counts", 65536 * 65536 is 2^32,
    // which is 0 in 32 bits.
    const Case cases[] = {
        {"four runs",
         {{0, 0, 4}, {0, 1, 4}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}, {0, 3, 0}},
         {"0/0", "0/0", "25/0", "50/0", "75/0", "100/0", "100/0", "100/1"}},
        // Inside the second of four runs with ten steps: 3 * 100 / 40 + 1 * 100 / 4 = 32.
        {"steps of a run",
         {{0, 0, 4}, {0, 2, 1}, {1, 0, 10}, {1, 2, 1}, {1, 2, 1}, {1, 2, 1}, {1, 3, 0}, {2, 1, 20}},
         {"0/0", "25/0", "27/0", "30/0", "32/0", "50/0", "25/0"}},
        {"no runs or steps announced",
         {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 2, 1}},
         {"0/0", "100/0", "100/0"}},
        // Counts whose product does not fit 32 bits must not wrap to a division by zero.
        {"huge counts", {{0, 0, 65536}, {2, 0, 65536}, {2, 2, 1}, {2, 3, 0}}, {"0/0", "0/0", "0/0"}},
        {"negative counts", {{0, 0, -3}, {1, 1, INT_MIN}, {1, 2, 1}}, {"0/0", "0/0", "100/0"}},
        {"unknown kinds and stages", {{0, 7, 0}, {3, 2, 0}, {1, 9, 0}}, {"0/0", "0/0", "0/0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what was recorded earlier, so the next Take returns this row's scripts alone.
        mPage.Take();
        const std::vector<bool> cancelled = Raise(c.events);
        EXPECT_EQ(cancelled, std::vector<bool>(c.events.size(), false));
        EXPECT_EQ(SessionProgressShown(mPage.Take()), c.shown);
    }
}

TEST_F(WorkbookSessionTest, ACancelAnswersEveryEventAndShowsNothingUntilTheNextExport)
{
    Raise({{0, 0, 2}, {0, 2, 1}});
    mPage.Take();
    EXPECT_TRUE(mManager->cancelExportData());
    EXPECT_TRUE(mManager->IsExportCancelRequested());
    // The request is not used up by the first answer; even the closing event {0, 3, 0} is told to
    // cancel.
    EXPECT_EQ(Raise({{0, 2, 1}, {1, 0, 5}, {2, 2, 1}, {0, 3, 0}}), std::vector<bool>(4, true));
    EXPECT_TRUE(mPage.Take().isEmpty());

    // The next export starts afresh; this one has nothing to export, and says so without a page event.
    EXPECT_FALSE(mManager->exportData(Work("nothing.txt")));
    EXPECT_FALSE(mManager->IsExportCancelRequested());
    EXPECT_FALSE(Exists(Work("nothing.txt")));
    // The counts start over as well: one of two runs gives 50, with nothing left from the
    // cancelled export.
    EXPECT_EQ(Raise({{0, 0, 2}, {0, 2, 1}}), std::vector<bool>(2, false));
    EXPECT_EQ(SessionProgressShown(mPage.Take()), QStringList({"0/0", "50/0"}));
}

TEST_F(WorkbookSessionTest, WithoutViewModelsOrPathNothingReachesThePageOrTheLog)
{
    ViewModelHandler::Destroy();
    // Without the handler the events are still accepted and not cancelled; they just have no page
    // to go to.
    EXPECT_EQ(Raise({{0, 0, 2}, {0, 2, 1}, {0, 3, 0}}), std::vector<bool>(3, false));
    EXPECT_TRUE(mPage.Take().isEmpty());

    const LogCapture log;
    EXPECT_FALSE(mManager->exportData(""));
    EXPECT_FALSE(log.Contains(QStringLiteral("Exporting")));
    EXPECT_TRUE(mManager->getSenseAndControlEUID().isNull());
    ViewModelHandler::GetOrCreateInstance();
    EXPECT_TRUE(mManager->getSenseAndControlEUID().isNull());
}

namespace {

// Adds nothing to its base; it gives the test below a suite name of its own.
class WorkbookCloseTest : public WorkbookMatchingTest
{
};

} // namespace

TEST_F(WorkbookCloseTest, ClosingForgetsRestoredMeasurementsReleasesTheirUseAndStopsFollowingTheHardware)
{
    ZData::ISensorMeasurement* restored = Restore({5, false});
    ASSERT_TRUE(Unmatched(restored));
    SubscribeHardwareHandlers();
    auto* source = dynamic_cast<ZData::IDataSource*>(restored);
    ASSERT_NE(source, nullptr);
    // Baseline for the counts below, taken before the workbook takes its own use of the source.
    const int32_t uses = source->GetUsageCount();
    mManager->onWorkbookInitialized();
    mManager->onWorkbookInitialized();
    // Two initialisations may add one use only, otherwise a single close could not bring the count
    // back to the baseline.
    EXPECT_EQ(source->GetUsageCount(), uses + 1);

    // The second close finds nothing left to release; releasing again would take the count below
    // the baseline.
    for (int i = 0; i < 2; ++i) {
        mManager->closeWorkbook();
        EXPECT_TRUE(mManager->GetUnmatchedSensorMeasurements().empty());
        EXPECT_EQ(source->GetUsageCount(), uses) << "after closing " << i + 1;
    }
    // A sensor that connects now schedules no pass.
    mRoot.Announce(MakeSensor({5, true}));
    EXPECT_FALSE(mManager->IsPassTimerActive());
    EXPECT_TRUE(restored->GetReplacementSourceID().isNull());
}
