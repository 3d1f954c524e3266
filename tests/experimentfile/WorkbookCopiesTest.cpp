/*
 * Checks the ways a workbook leaves its working folder: saved to an archive, copied into another
 * session, or opened for its first page image. The fixture fills the working folder with pages, a
 * journal entry and covers, and the first two tests write it out with and without clearing the
 * answers. One shared check then looks at the result, whether that is an unpacked archive or the
 * other session's folder. The image test builds its own archives and does not depend on the
 * clearing.
 */
#include "WorkbookTestBase.h"

#include "core/json/Json.h"

namespace {

// Pages are compared as parsed values, so a copy that was rewritten with other spacing still
// counts as equal. Text that does not parse fails the test but still returns a value, and the
// caller goes on.
JsonValue CopiesParsed(const QByteArray& text)
{
    JsonValue value;
    EXPECT_FALSE(ReadJson(text.toStdString(), value).Failed()) << text.constData();
    return value;
}

// Answers of every kind, beside displays and pages of shapes the clearing must pass over untouched.
const QByteArray kCopiesAnswers = R"({"items":[
    {"displayType":"FORMS","text":"t","userSelectedAnswers":[1,2]},
    {"displayType":"TEXT","text":"essay"},
    {"displayType":"TEXT"},
    {"displayType":"TEXT","text":5},
    {"displayType":"GRAPH","text":"kept"},
    5,
    {"displayType":7,"text":"kept"}]})";
// A TEXT display without a text member gains a null one, while a text of 5 stays 5. Only string
// texts are emptied, and FORMS also loses its selected answers.
const QByteArray kCopiesCleared = R"({"items":[
    {"displayType":"FORMS","text":"","userSelectedAnswers":[]},
    {"displayType":"TEXT","text":""},
    {"displayType":"TEXT","text":null},
    {"displayType":"TEXT","text":5},
    {"displayType":"GRAPH","text":"kept"},
    5,
    {"displayType":7,"text":"kept"}]})";
// Here "items" is an object and not a list, so the page must come through unchanged although it
// looks like a TEXT display.
const QByteArray kCopiesNoList = R"({"items":{"displayType":"TEXT","text":"kept"}})";

class WorkbookCopiesTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        mManager->clearWorkingFolder();
        const std::string epub = mManager->GetWorkbookFolder() + "/EPUB/";
        Put(Config("page1.json"), kCopiesAnswers);
        Put(Config("page2.json"), kCopiesNoList);
        // This has the shape of a page with an answer, yet it must keep its text: the clearing may
        // not treat every JSON file of the config folder as a page.
        Put(Config("experiment.json"), R"({"items":[{"displayType":"TEXT","text":"kept"}]})");
        Put(epub + "journal/entry.txt", "notes");
        Put(epub + "covers/data:image-png;base64,AAAA", "drawn");
        Put(epub + "covers/cover.png", "cover");
    }
    // The files of a workbook folder that the clearing touches or must leave.
    void ExpectCleared(const std::string& workbook, bool cleared)
    {
        const std::string config = workbook + "/EPUB/config/";
        EXPECT_EQ(CopiesParsed(Get(config + "page1.json")),
                  CopiesParsed(cleared ? kCopiesCleared : kCopiesAnswers));
        EXPECT_EQ(CopiesParsed(Get(config + "page2.json")), CopiesParsed(kCopiesNoList));
        EXPECT_EQ(CopiesParsed(Get(config + "experiment.json"))["items"][0]["text"], "kept");
        EXPECT_EQ(Exists(workbook + "/EPUB/journal/entry.txt"), !cleared);
    }
};

} // namespace

TEST_F(WorkbookCopiesTest, ASavedFileLeavesOutAnswersJournalAndDrawnCoversOnlyWhenAsked)
{
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        const std::string archive = Work(clear ? "cleared/x.lmx" : "kept.lmx");
        ASSERT_TRUE(mManager->saveExperiment(archive, clear, "5"));
        // The temporary folder of the session must be gone once the save returns.
        EXPECT_FALSE(Exists(mManager->GetSessionFolder() + "/korvo/temp"));
        const std::string out = Work(clear ? "cleared.out" : "kept.out");
        ASSERT_TRUE(FileManager::unzipFile("test", archive, out));
        ExpectCleared(out, clear);
        EXPECT_EQ(Exists(out + "/EPUB/covers/data:image-png;base64,AAAA"), !clear);
        EXPECT_TRUE(Exists(out + "/EPUB/covers/cover.png"));
        // The working workbook keeps everything.
        ExpectCleared(mManager->GetWorkbookFolder(), false);
    }
}

TEST_F(WorkbookCopiesTest, ACopyReplacesTheOtherSessionsWorkbookWhole)
{
    const std::string other = mSession + "-shared";
    const std::string target = FileManager::getSupportPath(other) + "/korvo/workbook";
    // The order matters: the cleared copy goes over the full one of the first round, so the
    // journal entry left there must disappear too.
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        // Put back before each round, this file would survive a copy that merged into the target
        // instead of replacing it.
        Put(target + "/EPUB/config/stale.json", "{}");
        ASSERT_TRUE(mManager->copyWorkingFolderToSession(other, clear));
        EXPECT_FALSE(Exists(target + "/EPUB/config/stale.json"));
        ExpectCleared(target, clear);
    }
    // The copy works on files alone and must not bring a manager for the other session into being.
    EXPECT_EQ(FindWorkbookManagerForSession(QString::fromStdString(other)), nullptr);
}

TEST_F(WorkbookCopiesTest, TheFirstPageImageIsTheCoverOrElseTheFirstPagesBackgroundKeptInTheSession)
{
    const std::string withCover = MakeArchive("cover.lmx", {{"covers/front.png", "cover"}});
    const std::string cover = mManager->getFirstPageImage(withCover);
    EXPECT_EQ(Get(cover), "cover") << cover;

    // Without a cover the image comes from the first listed page, through the background url in
    // its style.
    const std::string withPage = MakeArchive(
        "page.lmx",
        {{"config/toc.json", R"({"tableOfContents":[{"htmlFile":"page1.html"}]})"},
         {"html/page1.html", R"(<div style="background-image: url(../EPUB/images/bg.png);"></div>)"},
         {"images/bg.png", "background"}});
    const std::string background = mManager->getFirstPageImage(withPage);
    EXPECT_EQ(Get(background), "background") << background;
    const std::string sessionTemp = FileManager::getTempPath(mSession);
    // An empty path would turn the prefix below into "/", which any absolute path starts with.
    ASSERT_FALSE(sessionTemp.empty());
    // Searching backwards from position 0 can match only at the start, so 0 means the path lies
    // below the session's folder. The added slash rules out a neighbour whose name merely begins
    // the same way.
    EXPECT_EQ(background.rfind(sessionTemp + "/", 0), 0u) << background;

    EXPECT_EQ(mManager->getFirstPageImage(Work("missing.lmx")), "");
}
