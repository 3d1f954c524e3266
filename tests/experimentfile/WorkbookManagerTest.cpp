/*
 * Drives the workbook manager of one session through real files: a test puts or adds files in the
 * working folder, calls the manager, then reads the files, the recorded hook calls or the log to
 * judge the result. The fixture's manager, session id and call list mCalls are shared by the
 * helpers, so mCalls is emptied just before a step whose hook calls are compared. Tests that write
 * files clear the working folder first, because what an earlier step left there would count as a
 * result. Further managers are obtained by extending the session id, which gives them folders of
 * their own.
 */
#include "WorkbookTestBase.h"

#include "core/json/Json.h"
#include "support/LogCapture.h"

#include <QDomDocument>

namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. A file that does not open
// is therefore recorded as a failure and the caller goes on with whatever value the parse left.
JsonValue ReadJsonFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    JsonValue value;
    EXPECT_FALSE(ReadJson(file.readAll().toStdString(), value).Failed()) << path;
    return value;
}

// Wraps the children in a root that is well formed even when they are empty: "" gives a document
// holding just ExperimentControl, which loads, unlike the zero-length file that a later test
// expects to be refused.
QByteArray MainXml(const QByteArray& children)
{
    return "<TavikExperiment><ExperimentControl/>" + children + "</TavikExperiment>";
}

} // namespace

TEST_F(WorkbookTest, SessionsHaveTheirOwnManagerAndFoldersAndUnsafeIdsNoneAtAll)
{
    // The lookup must return the very instance the fixture holds, not a second manager over the
    // same folders.
    EXPECT_EQ(GetWorkbookManagerForSession(QString::fromStdString(mSession)), mManager);
    const std::string support = FileManager::getSupportPath();
    EXPECT_EQ(mManager->GetSessionFolder(), support + "/korvo_" + mSession);
    EXPECT_EQ(mManager->GetWorkbookFolder(), support + "/korvo_" + mSession + "/korvo/workbook");
    EXPECT_EQ(mManager->GetConfigFolder(), mManager->GetWorkbookFolder() + "/EPUB/config");
    // The HTML folder ends with a slash and the config folder does not, so file names are appended
    // to this one directly.
    EXPECT_EQ(mManager->GetHtmlFolder(), mManager->GetWorkbookFolder() + "/EPUB/html/");

    // Separators, a line break and two dots anywhere in the id are refused; "x..y" shows that the
    // dots need not form a whole path component. The refusal is a null pointer, so a caller with
    // an id from outside must check the result.
    for (const char* unsafe : {"a/b", "a\\b", "..", "x..y", "/abs", "line\nbreak"}) {
        EXPECT_EQ(GetWorkbookManagerForSession(QString::fromUtf8(unsafe)), nullptr) << unsafe;
    }
}

TEST_F(WorkbookTest, SavedWorkbookOpensAgainWithItsPagesAndVersion)
{
    // With false the accessory hook stays out of the save, so the archive holds SigGenState but no
    // accessory or VentiqState element.
    InstallRecordingHooks(false);
    ASSERT_TRUE(mManager->clearWorkingFolder());
    ASSERT_TRUE(
        mManager->addWorkbookPage(0, "7", R"({"pageName":"Intro"})", "<p>hi</p>", false, false, "5.1"));
    const std::string archive = Work("saved.lmx");
    ASSERT_TRUE(mManager->saveExperiment(archive, false, "5.1"));

    std::string current;
    std::string file;
    // 0 stands for equal versions: both come back as 2.2. The "5.1" given to the save is a
    // different value and does not show up in either.
    EXPECT_EQ(mManager->testFileVersion(archive, current, file), 0);
    EXPECT_EQ(current, "2.2");
    EXPECT_EQ(file, "2.2");

    // Without this the page files from before the save would still be there, and the checks after
    // the open would pass even if the archive restored nothing.
    mManager->clearWorkingFolder();
    EXPECT_FALSE(Exists(Config("page7.json")));
    // Drops the calls recorded during the save, leaving those of the open alone.
    mCalls.clear();
    ASSERT_TRUE(mManager->openExperiment(archive, "5.1"));
    EXPECT_EQ(Get(Config("page7.json")), R"({"pageName":"Intro"})");
    EXPECT_EQ(Get(mManager->GetHtmlFolder() + "page7.html"), "<p>hi</p>");
    // The signal generator's state went through the file and back.
    EXPECT_EQ(mCalls, (std::vector<std::string>{"open:SigGenState:2.5", "clear:VentiqState"}));
}

TEST_F(WorkbookTest, WorkbookElementHooksRunInFileOrder)
{
    // Without a Workbook element no hook runs, not even for a ViewModels element directly under
    // the root. An empty Workbook still clears VentiqState, so state from an earlier experiment
    // does not linger. The last case lists the accessory, VentiqState and SigGenState in that
    // order, yet the calls come as SigGenState, VentiqState, accessory: the order is the loader's
    // own and does not follow the elements' positions.
    struct Case
    {
        const char* xml;
        std::vector<std::string> calls;
    } const cases[] = {
        {"", {}},
        {"<ViewModels/>", {}},
        {"<Workbook/>", {"clear:VentiqState"}},
        {"<Workbook><RovanAccessoryState/><VentiqState/><SigGenState Amplitude='1'/></Workbook>",
         {"open:SigGenState:1", "open:VentiqState", "open:RovanAccessoryState"}},
    };
    InstallRecordingHooks(false);
    mManager->clearWorkingFolder();
    for (const Case& c : cases) {
        // Overwrites the previous case's main.xml, so the folder needs no clearing between cases.
        Put(Config("main.xml"), MainXml(c.xml));
        mCalls.clear();
        EXPECT_TRUE(mManager->loadExperimentXml()) << c.xml;
        EXPECT_EQ(mCalls, c.calls) << c.xml;
    }
}

TEST_F(WorkbookTest, AMissingOrDamagedExperimentXmlLoadsNothingAndSaysSo)
{
    struct Case
    {
        const char* xml; // nullptr: no main.xml at all
        const char* line;
    } const cases[] = {
        {nullptr, "Error opening main.xml"},
        // A damaged file is refused rather than opened as an empty experiment.
        {"<TavikExperiment><Workbook><SigGenState", "Error reading main.xml"},
        {"", "Error reading main.xml"},
    };
    InstallRecordingHooks(false);
    for (const Case& c : cases) {
        // Clearing in every round matters for the null case, which must find no main.xml at all.
        mManager->clearWorkingFolder();
        if (c.xml != nullptr) {
            Put(Config("main.xml"), c.xml);
        }
        mCalls.clear();
        // Declared inside the loop so that a line logged for one case cannot satisfy the next.
        LogCapture log;
        EXPECT_FALSE(mManager->loadExperimentXml()) << c.line;
        EXPECT_TRUE(log.Lines().contains(QString::fromLatin1(c.line)))
            << log.Lines().join("\n").toStdString();
        // The truncated file already contains the start of a SigGenState element, so an empty list
        // shows that the hooks wait until the whole document has been parsed.
        EXPECT_TRUE(mCalls.empty()) << c.line;
    }
}

TEST_F(WorkbookTest, UpdateWritesTheSectionsAndKeepsTheOnesItDoesNotOwn)
{
    mManager->clearWorkingFolder();
    // Hardware with its Interface child and ViewModels with its Graph child stand for content
    // written by others; the update has to carry both over while it adds its own sections around
    // them.
    Put(Config("main.xml"), "<TavikExperiment><Hardware Version='3'><Interface/></Hardware>"
                            "<Workbook><ViewModels><Graph/></ViewModels></Workbook></TavikExperiment>");
    // The second round updates the file the first one wrote. SigGenState is then already present
    // and must still appear once, followed by the newly added accessory element.
    for (const bool accessories : {false, true}) {
        InstallRecordingHooks(accessories);
        mCalls.clear();
        ASSERT_TRUE(mManager->updateExperimentXml());
        const std::vector<std::string> saved =
            accessories ? std::vector<std::string>{"save:SigGenState", "save:RovanAccessoryState"}
                        : std::vector<std::string>{"save:SigGenState"};
        EXPECT_EQ(mCalls, saved);

        QDomDocument document;
        ASSERT_TRUE(document.setContent(Get(Config("main.xml"))));
        const QDomElement root = document.documentElement();
        // Joining the tag names in document order checks presence, order and absence of duplicates
        // in one comparison.
        QStringList names;
        for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            names << e.tagName();
        }
        EXPECT_EQ(names.join(","),
                  "NameFactory,Hardware,DataRepository,CalculationManager,ExperimentControl,Workbook");
        EXPECT_FALSE(root.firstChildElement("Hardware").firstChildElement("Interface").isNull());
        EXPECT_FALSE(root.firstChildElement("ExperimentControl").firstChildElement("Runs").isNull());
        QStringList workbook;
        for (QDomElement e = root.firstChildElement("Workbook").firstChildElement(); !e.isNull();
             e = e.nextSiblingElement()) {
            workbook << e.tagName();
        }
        EXPECT_EQ(workbook.join(","),
                  accessories ? "ViewModels,SigGenState,RovanAccessoryState" : "ViewModels,SigGenState");
        EXPECT_FALSE(root.firstChildElement("Workbook")
                         .firstChildElement("ViewModels")
                         .firstChildElement("Graph")
                         .isNull());
    }
}

TEST_F(WorkbookTest, PagesKeepTheTableOfContentsAndStayInsideTheWorkbook)
{
    mManager->clearWorkingFolder();
    ASSERT_TRUE(mManager->addWorkbookPage(0, "a", R"({"pageName":"A"})", "<a/>", true, false, "5"));
    ASSERT_TRUE(mManager->addWorkbookPage(1, "c", R"({"pageName":"C"})", "<c/>", true, false, "5"));
    // Inserted at the index C already holds, so B lands before it and the order becomes A, B, C.
    ASSERT_TRUE(mManager->addWorkbookPage(1, "b", R"({"pageName":"B"})", "<b/>", false, false, "5"));
    // One hot spot page locks one page more than the count: numLockedPages becomes 2, page A at
    // index 0 gets state 3, the last locked page B gets state 1, and C has no state member.
    ASSERT_TRUE(mManager->notifyHotSpotsAddedToPage(0, 1, false));
    EXPECT_EQ(ReadJsonFile(Config("toc.json")), JsonValue::parse(R"({"nextPageId":0,"numLockedPages":2,
        "ownsDashboard":false,"tableOfContents":[
        {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageLockState":3,"pageName":"A"},
        {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageLockState":1,"pageName":"B"},
        {"htmlFile":"pagec.html","jsonFile":"pagec.json","pageName":"C"}]})"));

    ASSERT_TRUE(mManager->deleteWorkbookPage(1));
    EXPECT_FALSE(Exists(Config("pageb.json")));
    EXPECT_FALSE(Exists(mManager->GetHtmlFolder() + "pageb.html"));
    EXPECT_EQ(ReadJsonFile(Config("toc.json"))["tableOfContents"].size(), 2u);
    EXPECT_FALSE(mManager->deleteWorkbookPage(5));
    EXPECT_FALSE(mManager->deleteWorkbookPage(-1));

    // Names from the page or from a stored table of contents never leave the workbook's folders.
    EXPECT_FALSE(mManager->addWorkbookPage(2, "/../../escape", "{}", "x", false, false, "5"));
    EXPECT_FALSE(Exists(mManager->GetWorkbookFolder() + "/escape.json"));
    Put(Config("toc.json"),
        R"({"tableOfContents":[{"jsonFile":"../../../victim","htmlFile":"pagea.html"}]})");
    Put(mManager->GetWorkbookFolder() + "/victim", "keep");
    EXPECT_FALSE(mManager->deleteWorkbookPage(0));
    EXPECT_EQ(Get(mManager->GetWorkbookFolder() + "/victim"), "keep");

    // A fractional index is cut, not rounded: 3.9 writes page_3.html. An index that is a string is
    // refused.
    EXPECT_TRUE(mManager->buildPage(JsonValue::parse(R"({"pageIndex":3.9,"html":"<h/>"})")));
    EXPECT_EQ(Get(mManager->GetWorkbookFolder() + "/EPUB/html/page_3.html"), "<h/>");
    EXPECT_FALSE(mManager->buildPage(JsonValue::parse(R"({"pageIndex":"../x","html":"<h/>"})")));
}

TEST_F(WorkbookTest, ClearedCopiesLoseAnswersButTheWorkbookKeepsThem)
{
    mManager->clearWorkingFolder();
    const QByteArray page =
        R"({"items":[{"displayType":"FORMS","text":"t","userSelectedAnswers":[1]},{"displayType":"TEXT","text":"essay"}]})";
    Put(Config("page1.json"), page);
    // The same kind of TEXT item outside a page file, used to show that the clearing leaves
    // experiment.json alone.
    Put(Config("experiment.json"), R"({"items":[{"displayType":"TEXT","text":"kept"}]})");
    Put(mManager->GetWorkbookFolder() + "/EPUB/journal/entry.txt", "notes");

    const std::string archive = Work("clean.lmx");
    // The true asks for a cleared copy. The clearing must work on a copy: the page in the working
    // folder is compared byte for byte afterwards, and the session's temp folder must be gone.
    ASSERT_TRUE(mManager->saveExperiment(archive, true, "5"));
    EXPECT_EQ(Get(Config("page1.json")), page);
    EXPECT_FALSE(Exists(mManager->GetSessionFolder() + "/korvo/temp"));

    // A longer session id gives a second manager, so the archive is unpacked beside the original
    // rather than over it.
    WorkbookManager* other = GetWorkbookManagerForSession(QString::fromStdString(mSession + "x"));
    ASSERT_TRUE(FileManager::unzipFile("test", archive, other->GetWorkbookFolder()));
    EXPECT_EQ(ReadJsonFile(other->GetConfigFolder() + "/page1.json"),
              JsonValue::parse(R"({"items":[{"displayType":"FORMS","text":"","userSelectedAnswers":[]},
                                            {"displayType":"TEXT","text":""}]})"));
    EXPECT_EQ(ReadJsonFile(other->GetConfigFolder() + "/experiment.json")["items"][0]["text"], "kept");
    EXPECT_FALSE(Exists(other->GetWorkbookFolder() + "/EPUB/journal"));

    // Copying to another session with true clears the answers in the same way as saving does; the
    // target id is subject to the same refusal as any session id.
    ASSERT_TRUE(mManager->copyWorkingFolderToSession(mSession + "y", true));
    WorkbookManager* copy = GetWorkbookManagerForSession(QString::fromStdString(mSession + "y"));
    EXPECT_EQ(ReadJsonFile(copy->GetConfigFolder() + "/page1.json")["items"][1]["text"], "");
    EXPECT_FALSE(mManager->copyWorkingFolderToSession("../" + mSession, false));
}
