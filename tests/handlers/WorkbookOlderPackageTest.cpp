// An older package whose conversion fails, opened through the dispatcher of the running engine: the
// request is answered, and the open workbook, its files and the engine's data stay as they were.
#include "WorkbookSessionRequests.h"

#include "data/api/IRepository.h"
#include "experimentfile/IExperimentFileImport.h"
#include "experimentfile/WorkbookTestBase.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"

#include <QUuid>

#include <stdexcept>

namespace {

// A converter that gets as far as the Workbook section, where a display item is of the wrong kind.
class OlderPackageThrowingImport : public IExperimentFileImport
{
public:
    // The other sections do nothing, so a change found in the engine's data afterwards cannot come
    // from this converter.
    void WriteHeader(QDomElement&) override {}
    void WriteHardware(QDomElement&) override {}
    void WriteDataRepository(QDomElement&) override {}
    void WriteCalculationManager(QDomElement&) override {}
    void WriteExperimentControl(QDomElement&) override {}
    void WriteWorkbook(QDomElement&) override
    {
        throw std::runtime_error("a display item of the wrong kind");
    }
};

class WorkbookOlderPackageTest : public WorkbookSessionFixture
{
protected:
    WorkbookOlderPackageTest() : WorkbookSessionFixture("older") {}

    void SetUp() override
    {
        WorkbookSessionFixture::SetUp();
        // Read after the base set-up, so TearDown puts back whichever maker is in place once the
        // fixture is ready.
        mOtherMaker = GetExperimentFileImportMaker();
    }
    void TearDown() override
    {
        // The maker is set through a free function and would outlast the test. TearDown runs after
        // a failed ASSERT too, so the throwing makers do not reach later tests.
        SetExperimentFileImportMaker(mOtherMaker);
        WorkbookSessionFixture::TearDown();
    }

    // Makes the missing parent folders and replaces the file whole. ASSERT_TRUE needs a void
    // function and ends only this one: after a failure the caller runs on, with the test already
    // marked as failed.
    static void Put(const std::string& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(bytes) == bytes.size());
    }
    bool EngineHolds(const std::string& euid)
    {
        // Starts as false, so a lookup that never runs on the worker counts as a lost column and
        // fails the check.
        bool held = false;
        RunOn(DataEngineController::GetWorker(), [&] {
            held = ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(euid))) != nullptr;
        });
        return held;
    }

    ExperimentFileImportMaker mOtherMaker;
};

TEST_F(WorkbookOlderPackageTest, AConversionThatFailsIsAnsweredAndLeavesTheOpenWorkbook)
{
    const std::vector<std::pair<std::string, QByteArray>> package = {
        {"config/experiment.json", R"({"measurementList":[]})"},
        {"config/toc.json", R"({"tableOfContents":[{"pageFile":"page2.json"}]})"},
        {"config/page2.json", R"({"pageName":"Package"})"},
        {"config/run_M2_R1.csv", "1.5\n2.5\n"},
    };
    const std::string source = mHome.path().toStdString() + "/work/older/EPUB";
    for (const auto& file : package) {
        Put(source + "/" + file.first, file.second);
    }
    const std::string archive = mHome.path().toStdString() + "/work/older.lmx";
    ASSERT_TRUE(FileManager::zipFile("test", source, archive));

    const std::string column = CreateTypedIn("Kept column");
    ASSERT_FALSE(column.empty());
    // The package brings page2.json, not page1.json, so copying its files into the folder leaves
    // this page alone.
    Put(mManager->GetConfigFolder() + "/page1.json", R"({"pageName":"Kept"})");

    struct Case
    {
        const char* name;
        ExperimentFileImportMaker maker;
    } const cases[] = {
        {"a package without a required key",
         [](JsonValue&, IQRVConversionHelper&, const std::string&) -> std::unique_ptr<IExperimentFileImport> {
             // Throws before any importer exists, while the next case returns one that throws
             // later, from WriteWorkbook.
             throw std::runtime_error("Key not found.");
         }},
        {"a throw in a section",
         [](JsonValue&, IQRVConversionHelper&, const std::string&) -> std::unique_ptr<IExperimentFileImport> {
             return std::make_unique<OlderPackageThrowingImport>();
         }},
    };
    for (const Case& c : cases) {
        SetExperimentFileImportMaker(c.maker);
        // Two makers and two ways in give four passes over the same open workbook, with nothing
        // reset between them, so each pass also starts from what the failure before it left.
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", opened"));
            if (inPlace) {
                // What the first-generation reader leaves in the workbook folder before it asks.
                for (const auto& file : package) {
                    Put(mManager->GetWorkbookFolder() + "/EPUB/" + file.first, file.second);
                }
            }
            // Taken anew in each pass and after the copying above, so the package's files count as
            // part of the workbook folder when converting in place and must survive the failure.
            // They stay there for the passes that follow.
            const std::map<QString, QByteArray> before = FilesBelow(mManager->GetWorkbookFolder());
            LogCapture log;
            // The makers ignore their arguments, so the .qrv path need not name a real file.
            const JsonValue answer = inPlace
                                         ? Workbook("completeQRV2Conversion",
                                                    {{"filePath", "/old/lesson.qrv"}, {"appVersion", "5.1"}})
                                         : Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}});
            EXPECT_EQ(answer, false);
            // Ties the false answer to the thrown exception; a refusal for another reason, such as
            // an archive that cannot be read, would not satisfy this.
            EXPECT_TRUE(log.Contains("Exception importing experiment file"))
                << log.Lines().join("\n").toStdString();
            EXPECT_EQ(FilesBelow(mManager->GetWorkbookFolder()), before);
            EXPECT_TRUE(EngineHolds(column));
            // Looked for separately because the comparison above covers only the workbook folder,
            // and this path is built from the session folder.
            EXPECT_FALSE(
                QFileInfo::exists(QString::fromStdString(mManager->GetSessionFolder() + "/korvo/opening")));
        }
    }
}

} // namespace
