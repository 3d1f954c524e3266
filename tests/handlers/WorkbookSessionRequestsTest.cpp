// The page's workbook page, export and session requests: pages through the request object, the rest
// through the dispatcher of the running engine, the export on the data-engine worker and its cancel
// from a pooled worker of "QRVHandler".
#include "SensorBusEngineRequests.h"

#include "HandlerCall.h"
#include "experimentfile/WorkbookTestBase.h"
#include "handlers/session/WorkbookHandler.h"

#include "core/constants/ExportTexts.h"
#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataEdit.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSummary.h"
#include "experimentfile/WorkbookManager.h"
#include "files/FileAdapter.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"

#include "support/LogCapture.h"
#include "support/StoredDataSets.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace WorkbookSessionRequestsTest {

// Calls the request object directly through HandlerCall, so an answer is there when Ask returns
// and files can be checked at once.
class WorkbookPageRequests : public WorkbookTest
{
protected:
    JsonValue Ask(const std::string& method, const JsonValue& params)
    {
        return mCall.Reply(method, params, mSession)["result"];
    }
    // A complete addPage request in which just the number and the file name vary. The name ends up
    // in the names of the page's files: page "c" would be pagec.json in the config folder and
    // pagec.html in the HTML folder.
    static JsonValue Page(int number, const char* name)
    {
        return {{"pageNumber", number}, {"fileName", name},       {"json", R"({"pageName":"P"})"},
                {"html", "<p/>"},       {"ownsDashboard", false}, {"needsConversion", true},
                {"appVersion", "5"}};
    }
    HandlerCall mCall{&WorkbookHandler::HandleRequest, "WorkbookHandler"};
};

// Page numbers count from 0, and addPage accepts at most the current count, which appends. With no
// page yet, 1 is refused and 0 accepted; with two pages, 3 would leave a gap and -1 lies before
// the start. deletePage needs an existing page, so with two pages 2 is refused and 1 removes "b".
TEST_F(WorkbookPageRequests, PageNumbersOutsideTheTableOfContentsAnswerFalseAndWriteNothing)
{
    EXPECT_EQ(Ask("addPage", Page(1, "a")), false);
    EXPECT_EQ(Ask("addPage", Page(0, "a")), true);
    EXPECT_EQ(Ask("addPage", Page(1, "b")), true);
    // Taken after the two accepted pages and compared byte by byte below, so a refused request
    // that rewrote the table of contents would show.
    const QByteArray toc = Get(Config("toc.json"));
    EXPECT_EQ(Ask("addPage", Page(3, "c")), false);
    EXPECT_EQ(Ask("addPage", Page(-1, "c")), false);
    EXPECT_FALSE(Exists(Config("pagec.json")));
    EXPECT_FALSE(Exists(mManager->GetHtmlFolder() + "pagec.html"));
    EXPECT_EQ(Ask("deletePage", {{"pageNumber", 2}}), false);
    EXPECT_EQ(Get(Config("toc.json")), toc);
    EXPECT_EQ(Ask("deletePage", {{"pageNumber", 1}}), true);
    EXPECT_FALSE(Exists(Config("pageb.json")));
}

// Stands in for the page: keeps the export's progress events and, at the first one, holds the export
// until the session's cancel flag is set, so the cancel arrives in the middle of it.
class CancellingPage : public IJavascriptSink
{
public:
    // The object is the page's script sink for as long as it lives, so it has to be in place
    // before the export is sent and must outlast it.
    explicit CancellingPage(std::string session) : mSession(std::move(session)) { SetJavascriptSink(this); }
    ~CancellingPage() override { ClearJavascriptSink(this); }
    // Blocks the thread that delivers the event, which is how the export is held. The wait ends
    // when the cancel flag is set, when the session has no manager, or after ten seconds, so a
    // cancel that never arrives fails the test instead of hanging it.
    void EvaluateJavascript(const QString& script) override
    {
        if (!script.contains(QStringLiteral("'ExportDataProgressUpdate'"))) {
            return;
        }
        // The count comes first in the condition, so progress events are counted even when nothing
        // is held. fetch_add returns the value before the addition: the first event sees 0 and may
        // wait, the second sees 1 and returns.
        if (mProgressEvents.fetch_add(1) != 0 || !mHoldFirst) {
            return;
        }
        WorkbookManager* manager = FindWorkbookManagerForSession(QString::fromStdString(mSession));
        QDeadlineTimer deadline(10000);
        while (manager != nullptr && !manager->IsExportCancelRequested() && !deadline.hasExpired()) {
            QThread::msleep(1);
        }
    }
    // Both are atomic because the exporting side uses them while the test thread polls the count
    // and changes them.
    std::atomic<int> mProgressEvents{0};
    std::atomic<bool> mHoldFirst{true};

private:
    std::string mSession;
};

// Exports and cancels through the dispatcher. Send and ResultOf are separate steps so that a test
// can leave one request running while it sends another; Request joins them for the plain case.
class WorkbookExportRequests : public SensorBusRequestsTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mHome.isValid());
        // The folders must point below the temporary home before the engine starts in the base
        // SetUp, and they are put back only after it has stopped.
        UseKnownFoldersBelow(mHome.path());
        SensorBusRequestsTest::SetUp();
        static int next = 0;
        // No workbook request is made here, so the session has no manager until a test asks for
        // one. The cancel test relies on that.
        mSession = "export" + std::to_string(++next);
    }
    void TearDown() override
    {
        SensorBusRequestsTest::TearDown();
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }

    // Sends a request without waiting; its id.
    std::string Send(const char* object, const char* method, const JsonValue& params,
                     const std::string& session)
    {
        // Ids run "w0", "w1" and so on within a test, which lets ResultOf pick out its own reply
        // among several.
        const std::string id = "w" + std::to_string(mSent++);
        const JsonValue envelope = {{"requestId", id},
                                    {"object", object},
                                    {"method", method},
                                    {"params", params},
                                    {"sessionId", session}};
        // Posted means queued, not answered; the reply is collected later by ResultOf.
        EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted) << method;
        return id;
    }
    // The result of the reply to that request, waiting for it; replies may come in any order.
    JsonValue ResultOf(const std::string& id)
    {
        // A text that none of the tests expects, so a reply that never came differs from both
        // false and null.
        JsonValue result = "<no reply>";
        WaitFor(
            [&] {
                // Each poll searches the output from the start, since a reply may have arrived
                // before this call or behind that of another request. Output without a responseId
                // yields an empty id, which cannot equal one beginning with "w".
                for (std::size_t i = 0; i < mOutput.texts.size(); ++i) {
                    const JsonValue reply = mOutput.Parsed(i);
                    if (reply.value("responseId", std::string()) == id) {
                        // A reply without a result counts as null, which is what the tests compare
                        // with JsonValue().
                        result = reply.contains("result") ? reply["result"] : JsonValue();
                        return true;
                    }
                }
                return false;
            },
            20000);
        return result;
    }
    JsonValue Request(const char* object, const char* method, const std::string& session,
                      const JsonValue& params = JsonValue::object())
    {
        return ResultOf(Send(object, method, params, session));
    }

    // A typed-in column holding rows values in its first run: enough for the export to report progress.
    void TypeColumn(int rows)
    {
        const JsonValue made = Ask("DataEngineHandler", "CreateUEDMeasurement",
                                   {{"measurementName", "x"},
                                    {"unitName", "m"},
                                    {"getNewSetGetsPriorSetDataBool", false},
                                    {"protectDataFromRunDeletion", false}});
        ASSERT_TRUE(made.is_object() && made["measurementEUID"].is_string()) << made.dump();
        const QUuid id(QString::fromStdString(made["measurementEUID"].get<std::string>()));
        // Starts as a failure, so a missing measurement, run or edit access leaves 1 and the
        // assertion below stops the helper. Only an AppendData that returns 0 passes.
        uint32_t outcome = 1;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(
                ZData::GetRepository()->GetDataMeasurement(id));
            const ZDataSet* run = measurement != nullptr ? StoredDataSet(*measurement, 1, 1) : nullptr;
            ZData::IDataEdit* edit =
                run != nullptr ? measurement->GetOptionalDataAccess(run->GetDataSetID()) : nullptr;
            if (edit != nullptr) {
                std::vector<ZStoredValue> index;
                std::vector<ZStoredValue> values;
                // Three rows give the indexes 0, 1, 2 and the values 0, 0.5, 1.
                for (int row = 0; row < rows; ++row) {
                    index.emplace_back(static_cast<double>(row));
                    values.emplace_back(row * 0.5);
                }
                outcome = edit->AppendData(index, values);
            }
        }));
        ASSERT_EQ(outcome, 0u);
    }

    // The use counts of the repository's sensor measurements, summed, and how many there are.
    std::pair<int, int> SensorUses()
    {
        // Filled on the data-engine worker, where the repository is read, and returned after
        // RunOn. Children without a source and sources of other types are skipped.
        std::pair<int, int> uses{0, 0};
        RunOn(DataEngineController::GetWorker(), [&] {
            ZDataSummaryDefinition definition;
            definition.AddChild(SummaryKinds::kSourceNode);
            ZDataSummary summary;
            ZData::GetRepository()->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
            for (int i = 0; i < summary.GetChildCount(); ++i) {
                ZData::IDataSource* source =
                    summary.GetChild(i) != nullptr ? summary.GetChild(i)->GetSource() : nullptr;
                if (source != nullptr &&
                    source->GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
                    uses.first += source->GetUsageCount();
                    ++uses.second;
                }
            }
        });
        return uses;
    }

    // Counts line ends, and gives -1 for a file that cannot be opened, so a missing file is not
    // mistaken for an empty one.
    static int Lines(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    }

    QTemporaryDir mHome;
    std::string mSession;
    int mSent = 0;
};

// The cancel looks a manager up and never makes one: for an unknown session it answers null, logs
// the miss and leaves the session without a manager. For a known session it sets the flag of that
// manager alone, which the second session's manager proves.
TEST_F(WorkbookExportRequests, ACancelReachesOnlyTheManagerTheSessionAlreadyHas)
{
    const std::string unknown = mSession + "-unknown";
    const LogCapture log;
    EXPECT_EQ(Request("QRVHandler", "cancelExportData", unknown), JsonValue());
    EXPECT_EQ(FindWorkbookManagerForSession(QString::fromStdString(unknown)), nullptr);
    EXPECT_TRUE(log.Contains(QStringLiteral("cancelExportData: no workbook for the session")));

    // A workbook request makes the session's manager on the data-engine worker.
    EXPECT_EQ(Request("WorkbookHandler", "getSenseAndControlEUID", mSession), JsonValue());
    EXPECT_EQ(Request("WorkbookHandler", "getSenseAndControlEUID", mSession + "-other"), JsonValue());
    WorkbookManager* manager = FindWorkbookManagerForSession(QString::fromStdString(mSession));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Request("QRVHandler", "cancelExportData", mSession), JsonValue());
    EXPECT_TRUE(manager->IsExportCancelRequested());
    EXPECT_FALSE(FindWorkbookManagerForSession(QString::fromStdString(mSession + "-other"))
                     ->IsExportCancelRequested());
}

// Runs the same export twice on one session: the first is cancelled inside its first progress
// event, the second goes through. It shows that a cancelled export leaves no file and that its
// cancel flag does not stop the next one.
TEST_F(WorkbookExportRequests, AnExportCancelledMidwayAnswersFalseAndTheNextOneRunsWithTheLanguagesTexts)
{
    TypeColumn(12000);
    // Page events need the view-model registry, which the page's first view-model request makes.
    Ask("ViewModelHandler", "noSuchMethod");
    CancellingPage page(mSession);
    const QString file = mHome.filePath(QStringLiteral("work/export.txt"));

    const std::string exporting =
        Send("WorkbookHandler", "exportData", {{"filePath", file.toStdString()}}, mSession);
    // The cancel may go out only once the export sits in its first event. The data-engine worker
    // is then blocked, so the cancel gets through because "QRVHandler" is served by another
    // worker.
    ASSERT_TRUE(WaitFor([&] { return page.mProgressEvents > 0; }, 20000));
    EXPECT_EQ(Request("QRVHandler", "cancelExportData", mSession), JsonValue());
    EXPECT_EQ(ResultOf(exporting), false);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(page.mProgressEvents, 1) << "no progress is shown once cancelled";

    // Without this the second export would stop at its first event and wait for a cancel that is
    // not sent.
    page.mHoldFirst = false;
    page.mProgressEvents = 0;
    // A stale title put in on purpose; the export has to set the texts again, so "Export Data"
    // must be back afterwards.
    SetExportText(ExportText::Title, QStringLiteral("left from another language"));
    EXPECT_EQ(Request("WorkbookHandler", "exportData", mSession, {{"filePath", file.toStdString()}}), true);
    // One line more than the 12000 typed rows.
    EXPECT_EQ(Lines(file), 12001);
    EXPECT_GT(page.mProgressEvents, 2);
    EXPECT_EQ(GetExportText(ExportText::Title), QStringLiteral("Export Data"));
    EXPECT_EQ(GetExportText(ExportText::PointName), QStringLiteral("Point #%1"));
}

// Initializing takes one use of each sensor measurement and closing gives it back, and repeating
// either changes nothing. With two measurements used three times in all, both initializations
// leave 5 and both closings leave 3.
TEST_F(WorkbookExportRequests, AnOpenWorkbookHoldsTheSensorMeasurementsUntilItIsClosed)
{
    ASSERT_FALSE(PlugForceSensor().empty());
    const std::pair<int, int> before = SensorUses();
    ASSERT_GT(before.second, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Request("WorkbookHandler", "onWorkbookInitialized", mSession), true);
        EXPECT_EQ(SensorUses().first, before.first + before.second) << "after initializing " << i + 1;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Request("WorkbookHandler", "closeWorkbook", mSession), true);
        EXPECT_EQ(SensorUses().first, before.first) << "after closing " << i + 1;
    }
}

// The page names the export's file: it goes only where a download may be written, and a file kept
// read-only is never replaced.
TEST_F(WorkbookExportRequests, AnExportIsRefusedWhereADownloadCouldNotGoAndOverAReadOnlyFile)
{
    TypeColumn(3);
    const QString kept = mHome.filePath(QStringLiteral("work/kept.txt"));
    const QString replaced = mHome.filePath(QStringLiteral("work/replaced.txt"));
    for (const QString& path : {kept, replaced}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("earlier\n") == 8);
    }
    ASSERT_TRUE(QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // The process id keeps the name apart from that of another test run in the same working
    // folder.
    const QString relative = QStringLiteral("lumora-export-%1.txt").arg(QCoreApplication::applicationPid());
    const struct
    {
        const char* what;
        QString path;
    } refused[] = {
        {"relative", relative},
        {"a folder", mHome.filePath(QStringLiteral("work"))},
        {"too long", mHome.filePath(QString(2100, QLatin1Char('x')))},
        {"read-only", kept},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the count of 1 below means exactly one refusal for this
        // path and not a running total.
        const LogCapture log;
        EXPECT_EQ(Request("WorkbookHandler", "exportData", mSession, {{"filePath", c.path.toStdString()}}),
                  false);
        EXPECT_EQ(log.Count(QStringLiteral("ZDataExport: refused to write")), 1)
            << log.Lines().join('\n').toStdString();
    }
    // The answer is kept and the file removed before the check, so a failing run leaves nothing
    // behind in the working folder.
    const bool madeInWorkingFolder = QFile::exists(relative);
    QFile::remove(relative);
    EXPECT_FALSE(madeInWorkingFolder);
    EXPECT_TRUE(QFileInfo(mHome.filePath(QStringLiteral("work"))).isDir());
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("earlier\n"));
    // The file must still be read-only: an export that lifted the protection and then failed would
    // be caught here.
    EXPECT_EQ(QFile::permissions(kept) & QFileDevice::WriteOwner, 0);

    // A file that may be written is replaced as before.
    EXPECT_EQ(Request("WorkbookHandler", "exportData", mSession, {{"filePath", replaced.toStdString()}}),
              true);
    // The three typed rows and one more line; the "earlier" text is gone, not appended to.
    EXPECT_EQ(Lines(replaced), 4);
}

} // namespace WorkbookSessionRequestsTest
