// "QRVHandler" on a started engine, through the dispatcher: the label texts and the port label format,
// the architecture, the pending crash reports, and the orderly shutdown with requests in flight.
#include "SensorBusEngineRequests.h"

#include "core/strings/LabelFormats.h"
#include "experimentfile/QRVHandler.h"
#include "experimentfile/qrvhandler/IQRVHandlerServices.h"
#include "experimentfile/qrvhandler/QRVSystemShutdown.h"
#include "platform/crash/SimulatedCrashSignalHandler.h"
#include "shell/LoopbackHttpServer.h"
#include "shell/QRVHandlerServices.h"
#include "shell/crash/CrashReportClient.h"
#include "shell/crash/ZCrashReportDatabase.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace QRVHandlerRequestsTest {

// Sends requests through the dispatcher of a running engine and checks both the replies and the
// process-wide state they change. The fixtures build on each other: the first installs the
// handler's services and rewritten datasheet strings, the second adds a crash-report client on a
// temporary folder. Label formats, installed services, shutdown state and gates outlive a single
// test, so they are saved, reset or put back around it. The shutdown test wraps the services in a
// recorder and uses named gates to hold work in flight, which makes the order of the steps
// observable.
const QString kMeasurementName = QStringLiteral("Temp \"inside\" \\ out");
// The trailing backslash is the hard case: written unescaped into a JSON text it would swallow the
// closing quote. The degree sign adds a character of more than one byte in UTF-8.
const QString kUnitName = QStringLiteral("°C\"\\");

class QRVHandlerRequestsTest : public SensorBusRequestsTest
{
protected:
    void SetUp() override
    {
        // Copied before anything else runs, because exchangeStrings replaces the port format for
        // the whole process; TearDown puts this copy back.
        mFormats = GetLabelFormats();
        SensorBusRequestsTest::SetUp();
        InstallQRVHandlerServices();
        // Needs the base SetUp first: the target lies under mFolder, and opening a file for
        // writing does not create missing folders.
        ASSERT_TRUE(WriteDatasheetStrings());
        // Strings already read would hide the rewritten file, so they are read again.
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }
    void TearDown() override
    {
        // The base teardown comes first, while the services are still installed; the pointer is
        // cleared after it.
        SensorBusRequestsTest::TearDown();
        QRVSystemShutdown::ResetForTests();
        SetQRVHandlerServices(nullptr);
        StopCrashReportClient();
        SetLabelFormats(mFormats);
    }

    // The shipped datasheet strings, with a quote and a backslash in the names the page asks for.
    bool WriteDatasheetStrings()
    {
        QFile source(QStringLiteral(LUMORA_RESOURCES_DIR "/Sensors/DatasheetStrings_enu.txt"));
        QFile target(
            mFolder.filePath(QStringLiteral("data/BundleResources/Sensors/DatasheetStrings_enu.txt")));
        // The target is opened, and thereby truncated, only when the source could be opened.
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
            return false;
        }
        QString section;
        QByteArray out;
        // Splitting at the newline leaves a carriage return, if there is one, on the line;
        // trimmed() drops it from section headers. Text ending in a newline yields a last empty
        // piece, so the copy ends with one more newline.
        for (QString line : QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('['))) {
                // The current section is remembered so that a key of the same name in another
                // section stays as shipped.
                section = line.trimmed();
            } else if (section == QLatin1String("[GenericMeasurementStrings]") &&
                       line.startsWith(QLatin1String("Temperature="))) {
                line = QStringLiteral("Temperature=") + kMeasurementName;
            } else if (section == QLatin1String("[UnitStrings]") && line.startsWith(QLatin1String("DegC="))) {
                line = QStringLiteral("DegC=") + kUnitName;
            }
            out += line.toUtf8() + '\n';
        }
        // A short write and a failed flush both count as failure, since data still in the buffer
        // has not reached the file.
        return target.write(out) == out.size() && target.flush();
    }

    // A text member of the reply read as JSON; null when it is not valid JSON.
    static JsonValue ParsedText(const JsonValue& result, const char* member)
    {
        JsonValue parsed;
        // The order of the checks matters: the member is looked up only in an object, and its text
        // is taken only from a string.
        if (!result.is_object() || !result[member].is_string() ||
            ReadJson(result[member].get<std::string>(), parsed).Failed()) {
            return JsonValue();
        }
        return parsed;
    }

    LabelFormatTexts mFormats;
};

TEST_F(QRVHandlerRequestsTest, ExchangeStringsAnswersValidJsonAndReplacesOnlyThePortFormatFor42201)
{
    struct Case
    {
        const char* what;
        JsonValue params;
        bool answered;
        QString portFormat; // after the request
    };
    const QString original = GetLabelFormats().mPortFormat;
    // With an empty original, the first case could not tell an untouched format from a cleared
    // one.
    ASSERT_FALSE(original.isEmpty());
    // The cases depend on their order, as each starts from the format the one before it left. The
    // third sends 42201.6, which must count as 42201; rounding would give 42202 and leave "%1 @
    // socket %2" in place. The last two get no answer and must keep "%1 / %2".
    const Case cases[] = {
        {"another string id", {{"stringID", 42200}, {"stringValue", "%1 on %2"}}, true, original},
        {"the port format", {{"stringID", 42201}, {"stringValue", "%1 @ socket %2"}}, true, "%1 @ socket %2"},
        {"its integer part", {{"stringID", 42201.6}, {"stringValue", "%1 / %2"}}, true, "%1 / %2"},
        {"without a string id", {{"stringValue", "%1 x %2"}}, false, "%1 / %2"},
        {"the port format without its text", {{"stringID", 42201}}, false, "%1 / %2"},
    };
    for (const Case& item : cases) {
        const JsonValue result = Ask("QRVHandler", "exchangeStrings", item.params);
        EXPECT_EQ(GetLabelFormats().mPortFormat, item.portFormat) << item.what;
        if (!item.answered) {
            EXPECT_EQ(result, JsonValue()) << item.what;
            continue;
        }
        ASSERT_TRUE(result.is_object()) << item.what;
        EXPECT_EQ(result.size(), 2u) << item.what;
        // The member is a string that itself holds JSON, hence the second parse. Getting the name
        // back with its quote and backslash intact shows that it was escaped.
        EXPECT_EQ(ParsedText(result, "measStrings"), JsonValue({{"5", kMeasurementName.toStdString()}}))
            << item.what << ": " << result.dump();

        const JsonValue units = ParsedText(result, "unitStrings");
        ASSERT_TRUE(units.is_object()) << item.what << ": " << result.dump();
        EXPECT_EQ(units.size(), 12u);
        // A missing code gives the empty default here, so the check fails with a readable message.
        EXPECT_EQ(units.value("512", ""), kUnitName.toStdString());
        // The codes in the page's order.
        const std::string text = result["unitStrings"].get<std::string>();
        // The order is checked in the raw text, since a parsed object need not keep the order of
        // its members. 2819 comes before 2818 and 512 comes last, so neither a numeric nor an
        // alphabetic sort would pass.
        std::size_t last = 0;
        for (const char* code : {"2560", "2561", "2562", "2816", "2817", "2819", "2818", "3072", "3073",
                                 "3075", "3074", "512"}) {
            // The quotes and the colon make the search match a whole key, not digits inside a
            // longer code or a value.
            const std::size_t at = text.find('"' + std::string(code) + "\":");
            // Has to stop the test here: npos is the largest value and would pass the order check
            // below.
            ASSERT_NE(at, std::string::npos) << code;
            EXPECT_GE(at, last) << code;
            last = at;
        }
    }
    // Labels composed from now on use the page's format.
    EXPECT_EQ(ComposeChannelLabel(QStringLiteral("Force"), QStringLiteral("2"), false, true),
              QStringLiteral("Force / 2"));
}

TEST_F(QRVHandlerRequestsTest, FixedAnswers)
{
    struct Case
    {
        const char* method;
        JsonValue params;
        JsonValue result;
    };
    // A null result marks a request that is not served. "SendPendingCrashReport" is one, because
    // the name that gets an answer is spelled "SendPendingCrashPeport". Parameters given as an
    // array turn even getWinArchType into null, while an unknown member in an object does no harm.
    const Case cases[] = {
        {"getWinArchType", JsonValue::object(), {{"is64bit", true}}},
        {"getWinArchType", {{"ignored", 1}}, {{"is64bit", true}}},
        {"noSuchMethod", JsonValue::object(), JsonValue()},
        {"SendPendingCrashReport", JsonValue::object(), JsonValue()},
        {"getWinArchType", JsonValue::array(), JsonValue()},
    };
    for (const Case& item : cases) {
        // Captured anew for each request, so a line printed for an earlier one cannot satisfy the
        // check.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Ask("QRVHandler", item.method, item.params), item.result) << item.method << item.params;
        const std::string trace = testing::internal::GetCapturedStdout();
        // Every request names the session's workbook folder on standard output first.
        const std::string expected =
            " qrvHandler->workingFolderPath = " + QRVHandler().workingFolderPath + "\n";
        EXPECT_NE(trace.find(expected), std::string::npos) << item.method << trace;
    }
}

// The crash-report client started on a temporary support folder, as the program starts it.
class QRVCrashReportsTest : public QRVHandlerRequestsTest
{
protected:
    void StartClient(const QByteArray& uploadAddress)
    {
        ASSERT_TRUE(mSupport.isValid());
        CrashReportClientPlaces places{mSupport.path(), &mHandler};
        ASSERT_TRUE(StartCrashReportClient("Lumora", "/crashpad_handler.exe", uploadAddress,
                                           mSupport.filePath("LumoraLog.Txt"), 0, "", places));
    }
    std::unique_ptr<ZCrashReportDatabase> Database() const
    {
        // Opened afresh at each call, below the support folder under the program name given to
        // StartCrashReportClient.
        return ZCrashReportDatabase::Open(mSupport.path() + "/Lumora");
    }
    void AddReport()
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QFile file(Database()->PrepareReport(uuid).reportPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Lumora crash report\nsignal=11\n");
        // Closed here so that the content is on disk before a request looks for the report.
        file.close();
    }
    std::size_t ReportCount() const
    {
        std::vector<CrashReportEntry> reports;
        EXPECT_TRUE(Database()->GetCompletedReports(reports));
        return reports.size();
    }

    // Both members outlive TearDown, which stops the client that was given this folder's path and
    // the handler's address.
    QTemporaryDir mSupport;
    SimulatedCrashSignalHandler mHandler;
};

TEST_F(QRVCrashReportsTest, PendingReportsAreToldDeletedAndSent)
{
    LoopbackHttpServer server;
    server.SetRoute("/crash", LoopbackHttpServer::Route{200, "ok"});
    StartClient(server.Url("/crash").toEncoded());

    // Nothing pending: both actions answer true and do nothing.
    EXPECT_EQ(Ask("QRVHandler", "HasPendingCrashReport"), false);
    EXPECT_EQ(Ask("QRVHandler", "DeletePendingCrashReport"), true);
    EXPECT_EQ(Ask("QRVHandler", "SendPendingCrashPeport"), true);
    EXPECT_EQ(ReportCount(), 0u);

    AddReport();
    EXPECT_EQ(Ask("QRVHandler", "HasPendingCrashReport"), true);
    EXPECT_EQ(Ask("QRVHandler", "DeletePendingCrashReport"), true);
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_EQ(Ask("QRVHandler", "HasPendingCrashReport"), false);

    AddReport();
    EXPECT_EQ(Ask("QRVHandler", "SendPendingCrashPeport"), true);
    // The upload runs on after the reply, so the test waits first for the server to see it, then
    // for the report to stop being pending.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/crash") == 1; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Ask("QRVHandler", "HasPendingCrashReport") == false; }, 10000));
    // Counted again at the end, to catch a second upload of the same report.
    EXPECT_EQ(server.RequestCount("/crash"), 1);
}

// This fixture does not start the client, and the answers must equal those for an empty database.
TEST_F(QRVHandlerRequestsTest, WithoutTheCrashReportClientNothingIsPending)
{
    EXPECT_EQ(Ask("QRVHandler", "HasPendingCrashReport"), false);
    EXPECT_EQ(Ask("QRVHandler", "SendPendingCrashPeport"), true);
    EXPECT_EQ(Ask("QRVHandler", "DeletePendingCrashReport"), true);
}

// The shell's services, with each shutdown step written down; the stop waits at the gate "stop".
class RecordingServices : public IQRVHandlerServices
{
public:
    // Keeps references only, so the wrapped services and the reply output must outlive this
    // object.
    RecordingServices(IQRVHandlerServices& shell, const ReplyOutput& output) : mShell(shell), mOutput(output)
    {
    }

    bool HasPendingCrashReport() override { return mShell.HasPendingCrashReport(); }
    void SendPendingCrashReports() override { mShell.SendPendingCrashReports(); }
    void DeletePendingCrashReports() override { mShell.DeletePendingCrashReports(); }
    bool StopDispatcher(ZCallback stopped) override
    {
        Record("stop");
        // Recorded before the gate, so the step is listed while the calling thread is still held.
        // The shell's stop begins only once the test opens the gate.
        Gates::Instance().Pass("stop");
        return mShell.StopDispatcher(std::move(stopped));
    }
    void DestroyDataEngineController() override
    {
        // Runs on the test thread, which also takes the replies.
        mRepliesAtEngineEnd = mOutput.texts.size();
        Record("engine");
        mShell.DestroyDataEngineController();
        Record(DataEngineController::GetInstance() == nullptr ? "engine ended" : "engine left");
    }
    void DestroyDispatcher() override
    {
        Record("dispatcher");
        mShell.DestroyDispatcher();
        Record(ThreadDispatcher::GetInstance() == nullptr ? "dispatcher ended" : "dispatcher left");
    }

    void Record(const char* step)
    {
        // Steps arrive from more than one thread, hence the lock; Steps() hands out a copy for the
        // same reason.
        QMutexLocker locker(&mLock);
        mSteps.emplace_back(step);
    }
    std::vector<std::string> Steps()
    {
        QMutexLocker locker(&mLock);
        return mSteps;
    }
    std::size_t mRepliesAtEngineEnd = 0;

private:
    IQRVHandlerServices& mShell;
    const ReplyOutput& mOutput;
    QMutex mLock;
    std::vector<std::string> mSteps;
};

TEST_F(QRVHandlerRequestsTest, ShutdownAnswersEveryRequestInFlightThenEndsEngineAndDispatcherInOrder)
{
    Gates::Instance().Reset();
    IQRVHandlerServices* shell = GetQRVHandlerServices();
    ASSERT_NE(shell, nullptr);
    RecordingServices recording(*shell, mOutput);
    SetQRVHandlerServices(&recording);
    ASSERT_TRUE(mDispatcher->SetRequestFunction(QStringLiteral("SensorSummaryHandler"), &GatedHandler));
    // The window's own close waits for the stop too: its callback is kept.
    mDispatcher->SetStoppedCallback(
        ZCallback(new LambdaCallback([&] { recording.Record("held callback"); })));

    // The data-engine worker is held, so its requests wait in its queue; a pooled one waits at its gate.
    DataEngineController::PostWork(ZCallback(new LambdaCallback([] { Gates::Instance().Pass("engine"); })));
    // Only when the worker is inside the callback is it certain that the requests posted next stay
    // queued behind it.
    ASSERT_TRUE(WaitFor([] { return Gates::Instance().Arrived("engine"); }));
    // Replies from before this point belong to the setup; the later counts are relative to it.
    const std::size_t before = mOutput.texts.size();
    std::vector<std::string> ids;
    for (const char* id : {"engine-1", "engine-2"}) {
        ASSERT_EQ(Dispatch(Envelope(id, "DataEngineHandler", "noSuchMethod")), ThreadDispatcher::kPosted);
        ids.emplace_back(id);
    }
    ASSERT_EQ(Dispatch(Envelope("pooled", "SensorSummaryHandler", "answer", "pooled")),
              ThreadDispatcher::kPosted);
    ids.emplace_back("pooled");
    ASSERT_EQ(Dispatch(Envelope("shutdown", "QRVHandler", "initiateSystemShutdown")),
              ThreadDispatcher::kPosted);
    ids.emplace_back("shutdown");
    // The sequence now stands just before the shell's stop, so the dispatcher still accepts
    // requests.
    ASSERT_TRUE(WaitFor([&] { return Gates::Instance().Arrived("stop"); }));

    // A second request while the sequence runs starts nothing and is answered with null.
    ASSERT_EQ(Dispatch(Envelope("again", "QRVHandler", "initiateSystemShutdown")), ThreadDispatcher::kPosted);
    ids.emplace_back("again");
    // Two replies can arrive now, "shutdown" and "again"; the two engine requests and the pooled
    // one are still held.
    ASSERT_TRUE(WaitForReplies(before + 2));
    Gates::Instance().Open("stop");
    // Requests posted before the stop took effect are answered too; from then on they are refused.
    ASSERT_TRUE(WaitFor([&] {
        // The number of ids makes each name unique: five are listed by now, so the first is
        // "late-5", and after it is accepted the next is "late-6". A refused id is not listed, as
        // no reply is due for it.
        const std::string id = "late-" + std::to_string(ids.size());
        if (Dispatch(Envelope(id, "QRVHandler", "getWinArchType")) == ThreadDispatcher::kRefused) {
            return true;
        }
        ids.push_back(id);
        return false;
    }));
    // Three requests are still held at this point, so the sequence must not have reached the
    // engine.
    EXPECT_NE(DataEngineController::GetInstance(), nullptr) << "the engine ended with requests in flight";

    Gates::Instance().Open("pooled");
    Gates::Instance().Open("engine");
    ASSERT_TRUE(WaitFor([] { return QRVSystemShutdown::Finished(); }, 20000));

    std::vector<std::string> replied;
    for (std::size_t i = before; i < mOutput.texts.size(); ++i) {
        replied.push_back(mOutput.Parsed(i)["responseId"].get<std::string>());
        if (replied.back() == "shutdown" || replied.back() == "again") {
            EXPECT_EQ(mOutput.Parsed(i)["result"], JsonValue()) << mOutput.texts[i];
        }
    }
    // Replies from different threads may come in any order, so both lists are sorted. Equality
    // then rules out a missing, an extra and a doubled reply.
    std::sort(replied.begin(), replied.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(replied, ids);
    // The count was taken just before the engine was destroyed, so every reply had been delivered
    // by then.
    EXPECT_EQ(recording.mRepliesAtEngineEnd, before + ids.size());
    EXPECT_EQ(recording.Steps(), (std::vector<std::string>{"stop", "held callback", "engine", "engine ended",
                                                           "dispatcher", "dispatcher ended"}));
    EXPECT_EQ(DataEngineController::GetInstance(), nullptr);
    EXPECT_EQ(ThreadDispatcher::GetInstance(), nullptr);
    // The recorder is a local object, so the installed pointer must go back to the shell's
    // services before it is destroyed.
    SetQRVHandlerServices(shell);
}

} // namespace QRVHandlerRequestsTest
