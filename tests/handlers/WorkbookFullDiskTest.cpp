// The workbook's saves, copies and pages on a disk that fills up, and its open of files larger than
// what it reads whole, through the dispatcher of the running engine: each answers false, says why in
// the log, and leaves the user's file, the session's workbook and the other session's as they were.
#include "WorkbookSessionRequests.h"

#include "files/TestZip.h"
#include "files/WorkbookLimits.h"
#include "support/FileTrees.h"
#include "support/FullDiskGuard.h"
#include "support/LogCapture.h"
#include "support/WrittenBytes.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/sets/ZDataSet.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/ViewModelHandler.h"
#include "support/StoredDataSets.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QUuid>

#include <functional>
#include <map>
#include <set>

namespace {

// Goes into page1.json before the saves and copies, so that the runs with
// shouldClearAssessmentData set find stored answers in the working folder: two chosen options and
// one written text.
const QByteArray kFullDiskAnswers =
    R"({"items":[{"displayType":"FORMS","text":"t","userSelectedAnswers":[1,2]},{"displayType":"TEXT","text":"essay"}]})";

// Each test first makes a good state without a limit, then repeats a request under the limit and
// compares files byte for byte. Helpers read and write the disk directly, so a check does not
// depend on what the workbook code reports about itself.
class WorkbookFullDiskTest : public WorkbookSessionFixture
{
protected:
    WorkbookFullDiskTest() : WorkbookSessionFixture("fulldisk") {}

    // The request answered while no file may grow past room bytes.
    JsonValue WorkbookOnFullDisk(std::uint64_t room, const char* method, const JsonValue& params)
    {
        // The guard is a local, so the limit holds until the answer has been computed and is
        // lifted on return. Files that a test writes or reads outside this call are not limited.
        FullDiskGuard full(room);
        return Workbook(method, params);
    }
    static void Put(const std::string& path, const QByteArray& bytes)
    {
        // QFile does not create missing folders, so the parent path is made first.
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        QFile file(QString::fromStdString(path));
        // A failed assertion leaves only this helper; the test that called it runs on with the
        // failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(bytes) == bytes.size());
    }
    static QByteArray Get(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        // A missing file and an empty one both read as empty bytes, so the tests ask Exists when
        // absence is the point.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }
    // Builds the params without sending them, so that one request can be sent both with room and
    // on the full disk.
    JsonValue Save(const std::string& archive, bool clear)
    {
        return {{"filePath", archive}, {"shouldClearAssessmentData", clear}, {"appVersion", "5.1"}};
    }
};

TEST_F(WorkbookFullDiskTest, ASaveThatCannotWriteEveryFileAnswersFalseAndKeepsTheSavedFile)
{
    // Enough columns that main.xml is larger than the room left; the other files are small.
    for (int i = 0; i < 12; ++i) {
        // Twelve columns must bring main.xml above 4,096 bytes and keep it below 98,304; both
        // bounds are asserted in the loop, so a change in the size of a column's XML shows there
        // first.
        ASSERT_FALSE(CreateTypedIn(("Column " + std::to_string(i)).c_str()).empty());
    }
    Put(Config("page1.json"), kFullDiskAnswers);
    struct Case
    {
        const char* name;
        // The largest size in bytes that a file may reach during the failing save. With 4,096
        // main.xml itself does not fit. With 96 * 1024 = 98,304 it does, but the image of 131,072
        // bytes does not, so the failure moves to the copy made for clearing.
        std::uint64_t room;
        bool clear;
        int bigImage; // bytes of an image the cleared copy cannot take
    } const cases[] = {
        {"main.xml", 4096, false, 0},
        {"main.xml of a cleared save", 4096, true, 0},
        {"the cleared copy", 96 * 1024, true, 128 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = Work(std::string(c.name) + ".lmx");
        // A save without a limit comes first, so that there is a good archive which the failing
        // save must not damage.
        ASSERT_EQ(Workbook("saveExperiment", Save(archive, c.clear)), true);
        const QByteArray saved = Get(archive);
        const QByteArray mainXml = Get(Config("main.xml"));
        ASSERT_GT(mainXml.size(), 4096) << "main.xml must not fit in the room of the first cases";
        ASSERT_LT(mainXml.size(), 96 * 1024);
        // Changes the experiment after the good save. Without a change, a save that wrongly
        // replaced the files could write equal content and pass the comparisons below.
        ASSERT_FALSE(CreateTypedIn((std::string("Later ") + c.name).c_str()).empty());
        if (c.bigImage > 0) {
            // Written outside the guard, so the image is whole in the images folder and only the
            // copy made by the request meets the limit.
            Put(mManager->GetImagesFolder() + "big.png", RandomBytes(c.bigImage, 11));
        }

        LogCapture log;
        EXPECT_EQ(WorkbookOnFullDisk(c.room, "saveExperiment", Save(archive, c.clear)), false);
        EXPECT_EQ(Get(archive), saved);
        // In the image case main.xml fits in the room, so the save may already have rewritten it
        // with the later column. Only the two cases that fail on main.xml itself must find the old
        // bytes.
        if (c.bigImage == 0) {
            EXPECT_EQ(Get(Config("main.xml")), mainXml);
        }
        EXPECT_FALSE(Exists(mManager->GetSessionFolder() + "/korvo/temp"));
        EXPECT_TRUE(log.Contains("is left as it was")) << log.Lines().join("\n").toStdString();
        QFile::remove(QString::fromStdString(mManager->GetImagesFolder() + "big.png"));
    }
}

// The values of a typed-in column are written out when the workbook is saved: a disk that cannot take them
// all fails the save, and the values are saved whole once there is room again.
TEST_F(WorkbookFullDiskTest, ASaveThatCannotStoreEveryTypedValueAnswersFalseAndKeepsTheSavedFile)
{
    const std::string column = CreateTypedIn("Typed");
    ASSERT_FALSE(column.empty());
    // Stores a long text in one row: the row number, a point and 150 fives, so row 7 takes 152
    // characters and row 399 takes 154.
    const auto type = [&](int row) {
        return Ask("DataEngineHandler", "SetUserEnteredDataValue",
                   {{"measurementEUID", column},
                    {"runNumber", 1},
                    {"dataIndex", row},
                    {"stringValue", std::to_string(row) + "." + std::string(150, '5')}});
    };
    // One value goes in before the first save, so the archive that must survive already holds a
    // typed column.
    ASSERT_EQ(type(0), true);
    const std::string archive = Work("typed.lmx");
    ASSERT_EQ(Workbook("saveExperiment", Save(archive, false)), true);
    const QByteArray saved = Get(archive);
    // Rows 0 to 399 come to 61,490 characters (10 of 152, 90 of 153 and 300 of 154), more than the
    // 49,152 bytes that a file may reach below.
    constexpr int kRows = 400;
    for (int row = 1; row < kRows; ++row) {
        ASSERT_EQ(type(row), true) << row;
    }
    // Room for main.xml and the archive, not for the texts.
    constexpr std::uint64_t kRoom = 48 * 1024;
    // Keeps main.xml under 24,576 bytes, half the room, so that the failing save cannot be put
    // down to main.xml.
    ASSERT_LT(Get(Config("main.xml")).size(), static_cast<int>(kRoom / 2));

    LogCapture log;
    EXPECT_EQ(WorkbookOnFullDisk(kRoom, "saveExperiment", Save(archive, false)), false);
    EXPECT_EQ(Get(archive), saved);
    EXPECT_TRUE(log.Contains("is left as it was")) << log.Lines().join("\n").toStdString();

    // The same request with room again: the failed save must not have dropped the values still
    // waiting to be written. Opening the archive afterwards makes the count one of saved values,
    // not of those typed in.
    ASSERT_EQ(Workbook("saveExperiment", Save(archive, false)), true);
    ASSERT_EQ(Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}}), true);
    uint32_t count = 0;
    // The repository is read on the engine's worker thread. A missing column or run leaves count
    // at 0, which fails the comparison with 400 instead of following a null pointer.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        auto* measurement = ZData::GetRepository()->GetDataMeasurement(QUuid(QString::fromStdString(column)));
        const ZDataSet* run = measurement != nullptr ? StoredDataSet(*measurement, 1, 1) : nullptr;
        count = run != nullptr ? run->GetCount() : 0;
    }));
    EXPECT_EQ(count, static_cast<uint32_t>(kRows));
}

TEST_F(WorkbookFullDiskTest, ACopyToAnotherSessionThatCannotBeWrittenLeavesThatSessionsWorkbook)
{
    const std::string other = mSession + "-other";
    const std::string target = FileManager::getSupportPath(other) + "/korvo/workbook";
    Put(Config("page1.json"), kFullDiskAnswers);
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        // The second pass would otherwise start with the large page of the first, and the good
        // copy would carry it over. The failing copy could then no longer be told apart by that
        // file.
        QFile::remove(QString::fromStdString(Config("page2.json")));
        const JsonValue params = {{"sessionId", other}, {"shouldClearAssessmentData", clear}};
        ASSERT_EQ(Workbook("copyWorkingFolderToSession", params), true);
        const std::map<QString, QByteArray> before = FilesBelow(target);
        // An empty listing would equal another empty one, so the good copy must be seen to have
        // arrived before it serves as the reference.
        ASSERT_EQ(before.count("EPUB/config/page1.json"), 1u);

        // A page larger than the room left, small enough to wait in Qt's buffer.
        Put(Config("page2.json"), "{\"text\":\"" + QByteArray(8000, 'p') + "\"}");
        LogCapture log;
        // The page is 8,011 bytes against a room of 4,096. Since it fits in the buffer, the write
        // call itself can succeed and the error appears only when the buffer is flushed, which the
        // copy has to notice as well.
        EXPECT_EQ(WorkbookOnFullDisk(4096, "copyWorkingFolderToSession", params), false);
        // Compares names and contents, so a half-written page2.json counts as a change just as a
        // lost page1.json does.
        EXPECT_EQ(FilesBelow(target), before);
        EXPECT_FALSE(Exists(FileManager::getSupportPath(other) + "/korvo/incoming"));
        EXPECT_TRUE(log.Contains("the workbook could not be copied")) << log.Lines().join("\n").toStdString();
    }
}

TEST_F(WorkbookFullDiskTest, PagesAndHotSpotsAnswerFalseWhenTheTableOfContentsCannotBeWritten)
{
    // Long page names make the table of contents larger than the room; each page file stays smaller.
    const auto page = [](int number, const std::string& file, const std::string& name) {
        // The json param is a string holding serialized JSON, not a nested object, hence the dump.
        return JsonValue{
            {"pageNumber", number}, {"fileName", file},       {"json", JsonValue{{"pageName", name}}.dump()},
            {"html", "<p/>"},       {"ownsDashboard", false}, {"needsConversion", true},
            {"appVersion", "5.1"}};
    };
    // Four names of 1,000 characters take the table of contents past 3,000 bytes, while the json
    // given for each page is only 1,015 bytes.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Workbook("addPage", page(i, std::to_string(i), std::string(1000, 'a' + i))), true);
    }
    const QByteArray toc = Get(Config("toc.json"));
    ASSERT_GT(toc.size(), 3000);

    LogCapture log;
    // The new page has a short name and tiny files, which fit in 3,000 bytes, so the table of
    // contents is what fails. Its page files must be gone afterwards, or they would lie in the
    // workbook without an entry.
    EXPECT_EQ(WorkbookOnFullDisk(3000, "addPage", page(4, "new", "New")), false);
    EXPECT_EQ(WorkbookOnFullDisk(3000, "notifyHotSpotsAdded",
                                 {{"pageNumber", 1}, {"numHotSpots", 2}, {"ownsDashboard", true}}),
              false);
    EXPECT_EQ(Get(Config("toc.json")), toc);
    EXPECT_FALSE(Exists(Config("pagenew.json")));
    EXPECT_FALSE(Exists(mManager->GetHtmlFolder() + "pagenew.html"));
    for (const char* line : {"WorkbookManager::addWorkbookPage failed to write toc json",
                             "WorkbookManager::notifyHotSpotsAddedToPage failed to write toc json"}) {
        // Looks for a whole log line, not a part of one, so the wording must match exactly.
        EXPECT_TRUE(log.Lines().contains(QString::fromLatin1(line))) << log.Lines().join("\n").toStdString();
    }
}

TEST_F(WorkbookFullDiskTest, FilesLargerThanWhatTheOpenReadsWholeAreRefused)
{
    const QByteArray version = R"({"fileVersion":"2.2"})";
    const QByteArray mainXml = "<TavikExperiment><ExperimentControl/></TavikExperiment>";
    const QByteArray xmlHead = "<TavikExperiment>";
    const QByteArray xmlTail = "<ExperimentControl/></TavikExperiment>";
    // Each archive has one entry a single byte over its limit and the other one small. For
    // versionInfo.json, 20 bytes of head, the limit minus 20 spaces and a closing brace add up to
    // the limit plus one. The filler is white space, so the content stays well formed and only its
    // size can be refused.
    struct Case
    {
        const char* name;
        TestZipEntry version;
        TestZipEntry mainXml;
    } const cases[] = {
        {"main.xml",
         {"EPUB/config/versionInfo.json", version},
         DeflatedFillerEntry("EPUB/config/main.xml", xmlHead, ' ',
                             WorkbookLimits::kMaxMainXmlBytes + 1 - xmlHead.size() - xmlTail.size(),
                             xmlTail)},
        {"versionInfo.json",
         DeflatedFillerEntry("EPUB/config/versionInfo.json", version.left(version.size() - 1), ' ',
                             WorkbookLimits::kMaxConfigJsonBytes + 1 - version.size(), "}"),
         {"EPUB/config/main.xml", mainXml}},
    };
    Put(Config("page1.json"), R"({"pageName":"Kept"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = Work(std::string(c.name) + ".lmx");
        Put(archive, "s" + BuildTestZip({c.version, c.mainXml}));
        // The archive stays below 1,048,576 bytes, so its own size on disk says little about what
        // its entries unpack to.
        ASSERT_LT(Get(archive).size(), 1 << 20);
        // Only one capture of the standard output can be active at a time, so it is ended right
        // after the request and before the checks.
        testing::internal::CaptureStdout();
        const JsonValue opened = Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened, false);
        EXPECT_NE(printed.find("more than the"), std::string::npos) << printed.substr(0, 2000);
        EXPECT_EQ(Get(Config("page1.json")), R"({"pageName":"Kept"})");
        EXPECT_FALSE(Exists(mManager->GetSessionFolder() + "/korvo/opening"));
    }
}

TEST_F(WorkbookFullDiskTest, AnOpenLoadsNoMoreSavedViewModelsThanItsCap)
{
    const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", 5}});
    ASSERT_TRUE(made.contains("ViewModelID"));
    // Writes the new view model into main.xml, where its element serves below as the pattern for
    // the copies.
    ASSERT_EQ(Workbook("updateExperimentXml"), true);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(Get(Config("main.xml"))));
    QDomElement models =
        document.documentElement().firstChildElement("Workbook").firstChildElement("ViewModels");
    QDomElement model = models.firstChildElement("ViewModel");
    while (!model.isNull() && model.attribute("ViewModelID").toStdString() != made["ViewModelID"]) {
        model = model.nextSiblingElement("ViewModel");
    }
    ASSERT_FALSE(model.isNull());
    // As many copies as the cap, plus the original, exceed the cap by at least one. Each copy gets
    // its own ID, since equal IDs would count only once in the set below.
    for (int i = 0; i < WorkbookLimits::kMaxSavedViewModels; ++i) {
        QDomElement copy = model.cloneNode(true).toElement();
        copy.setAttribute("ViewModelID", QUuid::createUuid().toString());
        models.appendChild(copy);
    }
    // Every saved model, the engine's own among them.
    std::set<std::string> saved;
    for (QDomElement e = models.firstChildElement("ViewModel"); !e.isNull();
         e = e.nextSiblingElement("ViewModel")) {
        saved.insert(e.attribute("ViewModelID").toStdString());
    }
    ASSERT_GT(saved.size(), static_cast<std::size_t>(WorkbookLimits::kMaxSavedViewModels));
    const std::string folder = Work("models/EPUB");
    Put(folder + "/config/main.xml", document.toByteArray(1));
    Put(folder + "/config/versionInfo.json", R"({"fileVersion":"2.2"})");
    const std::string archive = Work("models.lmx");
    ASSERT_TRUE(FileManager::zipFile("test", folder, archive));

    LogCapture log;
    // Going over this cap does not refuse the file: the open answers true and loads only a part of
    // the models.
    ASSERT_EQ(Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}}), true);
    std::size_t loaded = 0;
    RunOn(DataEngineController::GetWorker(), [&] {
        for (ViewModelBase* live : ViewModelHandler::GetInstance()->GetViewModels()) {
            // Counts only live models whose ID is in the file, so a model that the engine made for
            // itself does not disturb the total. The count must equal the cap exactly; loading too
            // few fails as well.
            loaded += saved.count(live->GetViewModelID().toString().toStdString());
        }
    });
    EXPECT_EQ(loaded, static_cast<std::size_t>(WorkbookLimits::kMaxSavedViewModels));
    EXPECT_TRUE(log.Contains("saved view models are loaded"));
}

} // namespace

namespace {

// Archives far smaller than what they declare, as each request that extracts one is given them:
// every request refuses before it writes, says why, and leaves the user's files as they were.
TEST_F(WorkbookFullDiskTest, ArchivesDeclaringMoreThanTheirSizeAllowsAreRefusedByEveryRequest)
{
    const qint64 bombBytes = qint64{128} << 20;
    const TestZipEntry version{"EPUB/config/versionInfo.json", R"({"fileVersion":"2.2"})"};
    const TestZipEntry mainXml{"EPUB/config/main.xml",
                               "<TavikExperiment><ExperimentControl/></TavikExperiment>"};
    // Names page1.html, the entry that is too large in large.lmx. The image its style points to is
    // in the archive too, so a missing image cannot be the reason for the empty answer.
    const TestZipEntry toc{"EPUB/config/toc.json", R"({"tableOfContents":[{"htmlFile":"page1.html"}]})"};
    const TestZipEntry image{"EPUB/images/bg.png", "background"};
    const QByteArray style = R"(<div style="background-image: url(../EPUB/images/bg.png);"></div>)";
    // A cover that deflates a thousandfold, and a first page past its own cap.
    Put(Work("bomb.lmx"),
        "s" + BuildTestZip(
                  {version, mainXml, DeflatedFillerEntry("EPUB/covers/big.png", "", ' ', bombBytes, "", 9)}));
    Put(Work("large.lmx"),
        "s" + BuildTestZip({version, mainXml, toc, image,
                            DeflatedFillerEntry("EPUB/html/page1.html", style, ' ',
                                                WorkbookLimits::kMaxPageHtmlBytes + 1 - style.size(), "")}));
    // Checks the premise: 134,217,728 declared bytes must exceed what the limit grants an archive
    // of this size. If the limit or the compression changes, the test stops here.
    ASSERT_GT(static_cast<quint64>(bombBytes),
              WorkbookLimits::MaxExtractedBytes(static_cast<quint64>(Get(Work("bomb.lmx")).size())));
    // Stands in the folder that unzipFile extracts to. It must be the only file there after every
    // case.
    Put(Work("open/mine.txt"), "student work");
    Put(Config("page1.json"), R"({"pageName":"Kept"})");
    const std::string bombDeclares = "its entries declare";
    struct Case
    {
        const char* what;
        // Kept as a function so that the request runs inside the loop, between the start and the
        // end of the measurements, and not while the table is built.
        std::function<JsonValue()> request;
        // What a refusal looks like differs by request: false for open and unzipFile, an empty
        // string for getFirstPageImage.
        JsonValue answer;
        std::string printed;
    } const cases[] = {
        {"open",
         [&] {
             return Workbook("open", {{"filePath", Work("bomb.lmx")}, {"appVersion", "5.1"}});
         },
         false, bombDeclares},
        {"unzipFile",
         [&] {
             return Ask("FileHandler", "unzipFile",
                        {{"sourceFilePath", Work("bomb.lmx")}, {"destinationFilePath", Work("open")}},
                        mSession.c_str());
         },
         false, bombDeclares},
        {"getFirstPageImage",
         [&] {
             return Workbook("getFirstPageImage", {{"filePath", Work("bomb.lmx")}});
         },
         "", bombDeclares},
        {"getFirstPageImage of a page past its cap",
         [&] {
             return Workbook("getFirstPageImage", {{"filePath", Work("large.lmx")}});
         },
         "",
         "declares " + std::to_string(WorkbookLimits::kMaxPageHtmlBytes + 1) + " bytes, more than the " +
             std::to_string(WorkbookLimits::kMaxPageHtmlBytes) + " allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 writtenBefore = ProcessWrittenBytes();
        QElapsedTimer timer;
        timer.start();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.request(), c.answer);
        const std::string printed = testing::internal::GetCapturedStdout();
        // A sound refusal writes a few lines and takes milliseconds; the margins are wide.
        EXPECT_LT(timer.elapsed(), 10000);
        // Allows 2,097,152 bytes for the whole process, far below the 134,217,728 that unpacking
        // the cover would write. An extraction that cleaned up after itself would leave no files
        // but would still show here.
        EXPECT_LT(ProcessWrittenBytes() - writtenBefore, 2 << 20);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed.substr(0, 2000);
        EXPECT_EQ(FilesBelow(Work("open")), (std::map<QString, QByteArray>{{"mine.txt", "student work"}}));
        EXPECT_EQ(Get(Config("page1.json")), R"({"pageName":"Kept"})");
        EXPECT_FALSE(Exists(mManager->GetSessionFolder() + "/korvo/opening"));
    }
}

} // namespace
