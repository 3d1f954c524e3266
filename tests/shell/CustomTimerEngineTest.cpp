// The engine as the program starts it, with workbooks opened through the page's requests: the events
// sensor that holds a workbook's custom timers leaves the bridge's sensor list when the next workbook
// replaces it, so that no later sensor request reaches it once it is deleted.
#include "PollingEngineFixture.h"
#include "experimentfile/WorkbookTestBase.h"

#include "bridge/KorvoLibShim.h"
#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "handlers/sensors/SensorHandler.h"
#include "handlers/session/WorkbookHandler.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "support/devices/FakeUsbBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// This one value ties the test together: the first workbook gives it to its sensor, the bridge is
// searched for it, and the closing sensor request names it.
const char kEventsEuid[] = "{e7e70000-0000-4000-8000-000000000001}";

class CustomTimerEngineTest : public PollingEngineTest
{
protected:
    // The folders are redirected before the engine starts, so nothing the start looks up comes
    // from the user's own home. The object names registered afterwards are the ones the test
    // passes to Request.
    void SetUp() override
    {
        ASSERT_TRUE(mHome.isValid());
        UseKnownFoldersBelow(mHome.path());
        StartPollingEngine(std::make_shared<FakeUsbBus>(), [] {});
        mDispatcher->SetRequestFunction(QStringLiteral("SensorHandler"), &SensorHandler::HandleRequest);
        mDispatcher->SetRequestFunction(QStringLiteral("WorkbookHandler"), &WorkbookHandler::HandleRequest);
    }
    void TearDown() override
    {
        // The standard folders come back after the base teardown. FileAdapter is a process-wide
        // instance, so without this step a later test would look below a home that is deleted with
        // this fixture.
        PollingEngineTest::TearDown();
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }

    // The page's request to an object in the page's session; its result.
    JsonValue Request(const char* object, const char* method, const JsonValue& params)
    {
        const JsonValue envelope = {{"requestId", "t"},
                                    {"object", object},
                                    {"method", method},
                                    {"params", params},
                                    {"sessionId", "timers"}};
        // The count taken before the dispatch is the index of the reply: with three texts
        // recorded, the wait is for a fourth and texts[3] is parsed. Requests therefore have to be
        // made one at a time.
        const std::size_t before = mOutput.texts.size();
        Dispatch(envelope.dump());
        EXPECT_TRUE(WaitForReplies(before + 1)) << method;
        // After a timeout an empty value is returned, so the caller's comparison fails instead of
        // an index running past the end.
        return mOutput.texts.size() > before ? mOutput.Parsed(before)["result"] : JsonValue();
    }

    // A stored workbook whose experiment document is the given text.
    std::string Workbook(const QString& name, const QByteArray& mainXml)
    {
        // For "timers.lmx" the sources go below timers.lmx.src/EPUB, which is then zipped to
        // timers.lmx beside it.
        const QString folder = mHome.filePath(name + QStringLiteral(".src/EPUB/config"));
        EXPECT_TRUE(QDir().mkpath(folder));
        // A short write counts as a failure. The file closes when the lambda returns, so its bytes
        // are complete before the folder is zipped.
        const auto put = [&](const char* file, const QByteArray& bytes) {
            QFile out(folder + QLatin1Char('/') + QLatin1String(file));
            EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        };
        put("versionInfo.json", R"({"fileVersion":"5.1"})");
        put("main.xml", mainXml);
        const std::string archive = mHome.filePath(name).toStdString();
        EXPECT_TRUE(FileManager::zipFile(
            "test", mHome.filePath(name + QStringLiteral(".src/EPUB")).toStdString(), archive));
        return archive;
    }

    static bool BridgeListsEventsSensor()
    {
        // Starts as false, so work that could not run reads as "not listed" and is reported by the
        // expectation around OnWorker.
        bool listed = false;
        EXPECT_TRUE(OnWorker([&] {
            listed =
                KorvoLibShim::GetInstance()->FindSensorByEuid(QUuid(QLatin1String(kEventsEuid))) != nullptr;
        }));
        return listed;
    }

    QTemporaryDir mHome;
};

TEST_F(CustomTimerEngineTest, AWorkbookOpenedAfterOneWithACustomTimerLeavesNoDeletedSensorListed)
{
    const QByteArray timers = QByteArray("<TavikExperiment><Hardware Version='1'><Interface Type='15'>"
                                         "<Channel Index='0'><Sensor ID='21000' Name='Events' EUID='") +
                              kEventsEuid +
                              "'><Measurement Name='gate'/></Sensor></Channel></Interface></Hardware>"
                              "<ExperimentControl/></TavikExperiment>";
    const std::string first = Workbook(QStringLiteral("timers.lmx"), timers);
    const std::string second =
        Workbook(QStringLiteral("plain.lmx"), "<TavikExperiment><ExperimentControl/></TavikExperiment>");

    ASSERT_EQ(Request("WorkbookHandler", "open", {{"filePath", first}, {"appVersion", "5.1"}}),
              JsonValue(true));
    // Without this check the later EXPECT_FALSE would also pass if the first workbook had brought
    // no sensor at all.
    ASSERT_TRUE(BridgeListsEventsSensor());
    ASSERT_EQ(Request("WorkbookHandler", "open", {{"filePath", second}, {"appVersion", "5.1"}}),
              JsonValue(true));
    EXPECT_FALSE(BridgeListsEventsSensor());

    // The request walks the bridge's whole list.
    const JsonValue constant = Request("SensorHandler", "getMeasurementConstantValue",
                                       {{"sensorEUID", kEventsEuid}, {"measID", -1}});
    // The whole result is compared, so a reply that carried a value beside the false would fail
    // too.
    EXPECT_EQ(constant, JsonValue({{"result", false}})) << constant.dump();
}

} // namespace
