/*
 * Tests adding, locking and deleting pages, with the stored table of contents as the main
 * evidence. A test writes toc.json or builds it with addWorkbookPage, calls the manager, then
 * compares the file and the page files beside it. Successful changes are compared as parsed JSON,
 * while calls that must write nothing are compared as raw bytes or by the file still being absent.
 * The fixture empties the working folder before each test, so a missing toc.json means a workbook
 * without pages.
 */
#include "WorkbookTestBase.h"

#include "core/json/Json.h"

namespace {

// Comparing values instead of text keeps spacing and line breaks out of the checks, so the
// expected JSON can be laid out for reading.
JsonValue PagesParsed(const QByteArray& text)
{
    JsonValue value;
    EXPECT_FALSE(ReadJson(text.toStdString(), value).Failed()) << text.constData();
    return value;
}

// Has no ownsDashboard member, so finding one after an add shows that the add wrote it, while
// nextPageId must come through unchanged.
const char* const kPagesTwo =
    R"({"nextPageId":0,"tableOfContents":[{"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A"},
        {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B"}]})";

class WorkbookPagesTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, because it provides the manager used on the next line.
        WorkbookTest::SetUp();
        mManager->clearWorkingFolder();
    }
    std::string Html(const std::string& name) const { return mManager->GetHtmlFolder() + name; }
    // Returns the raw bytes, for the checks that a refused or needless change left the file
    // untouched.
    QByteArray Toc() const { return Get(Config("toc.json")); }
};

} // namespace

TEST_F(WorkbookPagesTest, AddingAPageInsertsItsEntryOrRefusesBeforeWritingAnyFile)
{
    struct Case
    {
        const char* name;
        // Null also decides what a refusal must leave behind: no toc.json, rather than an
        // unchanged one.
        const char* toc; // null: the workbook has none yet
        int pageNumber;
        bool added;
        const char* expected; // the table of contents afterwards when added
    };
    // A page number may run from 0 to the number of entries, so with two pages 2 appends and 3 is
    // refused. In the locked case the states are worked out anew from the old index and
    // numLockedPages 2, not carried over: A at 0 gains state 3, B moves from state 3 to 1, and C
    // at old index 2 loses the 1 it had stored.
    const Case cases[] = {
        {"first page of a new workbook", nullptr, 0, true,
         R"({"nextPageId":0,"ownsDashboard":true,"tableOfContents":[
             {"htmlFile":"pagen.html","jsonFile":"pagen.json","pageName":"N"}]})"},
        {"append at n", kPagesTwo, 2, true,
         R"({"nextPageId":0,"ownsDashboard":true,"tableOfContents":[
             {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A"},
             {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B"},
             {"htmlFile":"pagen.html","jsonFile":"pagen.json","pageName":"N"}]})"},
        {"insert at 0", kPagesTwo, 0, true,
         R"({"nextPageId":0,"ownsDashboard":true,"tableOfContents":[
             {"htmlFile":"pagen.html","jsonFile":"pagen.json","pageName":"N"},
             {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A"},
             {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B"}]})"},
        // The new entry and the one it pushes down share index 1 and so the lock state 1.
        {"insert among locked pages",
         R"({"numLockedPages":2,"tableOfContents":[
             {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A"},
             {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B","pageLockState":3},
             {"htmlFile":"pagec.html","jsonFile":"pagec.json","pageName":"C","pageLockState":1}]})",
         1, true,
         R"({"numLockedPages":2,"ownsDashboard":true,"tableOfContents":[
             {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A","pageLockState":3},
             {"htmlFile":"pagen.html","jsonFile":"pagen.json","pageName":"N","pageLockState":1},
             {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B","pageLockState":1},
             {"htmlFile":"pagec.html","jsonFile":"pagec.json","pageName":"C"}]})"},
        // A rebuild writes only the entry's own members; the unit format is kept, or given to a new page.
        {"unit formats", R"({"selectedUnitFormat":4,"tableOfContents":[
             {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A","selectedUnitFormat":2,"x":1}]})",
         1, true,
         R"({"selectedUnitFormat":4,"ownsDashboard":true,"tableOfContents":[
             {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A","selectedUnitFormat":2},
             {"htmlFile":"pagen.html","jsonFile":"pagen.json","pageName":"N","selectedUnitFormat":4}]})"},
        // Entries of another shape are kept as they are, not dropped or filled with nulls.
        {"odd entries", R"({"numLockedPages":"2","tableOfContents":["junk",{"pageName":"A","htmlFile":7}]})",
         2, true,
         R"({"numLockedPages":"2","ownsDashboard":true,"tableOfContents":["junk",{"pageName":"A","htmlFile":7},
             {"htmlFile":"pagen.html","jsonFile":"pagen.json","pageName":"N"}]})"},
        {"past the end", kPagesTwo, 3, false, nullptr},
        {"negative", kPagesTwo, -1, false, nullptr},
        {"second page of a new workbook", nullptr, 1, false, nullptr},
        {"list of another kind", R"({"tableOfContents":{"0":{}}})", 0, false, nullptr},
        {"unreadable table of contents", "{", 0, false, nullptr},
    };
    // A numLockedPages that is a string, as in the odd entries case, gives the new page no lock
    // state and is itself written back as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty folder, since pagen.json from the case before would look like a
        // file written by a refused add.
        mManager->clearWorkingFolder();
        if (c.toc != nullptr) {
            Put(Config("toc.json"), c.toc);
        }
        // The entry's pageName comes from the page's JSON, its file names from the id "n". The
        // first true is what appears as ownsDashboard in the expected results.
        EXPECT_EQ(mManager->addWorkbookPage(c.pageNumber, "n", R"({"pageName":"N","items":[]})", "<n/>", true,
                                            true, "5"),
                  c.added);
        // Both page files must be absent after a refusal, so the position and the table of
        // contents have to be checked before the first write.
        EXPECT_EQ(Exists(Config("pagen.json")), c.added);
        EXPECT_EQ(Exists(Html("pagen.html")), c.added);
        if (c.added) {
            // The expected text is parsed only in this branch, because it is null for the refused
            // cases.
            EXPECT_EQ(PagesParsed(Toc()), JsonValue::parse(c.expected));
        } else if (c.toc != nullptr) {
            EXPECT_EQ(Toc(), QByteArray(c.toc));
        } else {
            EXPECT_FALSE(Exists(Config("toc.json")));
        }
    }
}

TEST_F(WorkbookPagesTest, TheFirstPageOfAConvertedWorkbookLeavesTheVersionToTheConversion)
{
    // The sixth argument is the only difference between the two adds: with true no
    // versionInfo.json is written, with false it is.
    ASSERT_TRUE(mManager->addWorkbookPage(0, "1", R"({"pageName":"P"})", "<p/>", false, true, "5"));
    EXPECT_FALSE(Exists(Config("versionInfo.json")));
    // Deleting the only page makes the next add a first page again, so the second half starts from
    // the same position.
    ASSERT_TRUE(mManager->deleteWorkbookPage(0));
    ASSERT_TRUE(mManager->addWorkbookPage(0, "1", R"({"pageName":"P"})", "<p/>", false, false, "5"));
    EXPECT_TRUE(Exists(Config("versionInfo.json")));
}

TEST_F(WorkbookPagesTest, HotSpotsLockTheLeadingPagesAndAnUnchangedCountWritesNothing)
{
    // Without a table of contents the call fails and must not create one.
    EXPECT_FALSE(mManager->notifyHotSpotsAddedToPage(0, 2, true));
    EXPECT_FALSE(Exists(Config("toc.json")));

    // D carries a lock state although it lies beyond the pages about to be locked, to show that a
    // stale state is removed.
    Put(Config("toc.json"), R"({"ownsDashboard":true,"tableOfContents":[
        {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A"},
        {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B"},
        {"htmlFile":"pagec.html","jsonFile":"pagec.json","pageName":"C"},
        {"htmlFile":"paged.html","jsonFile":"paged.json","pageName":"D","pageLockState":1}]})");
    // Hot spots on 2 pages lock 3: A and B get state 3, C as the last locked page gets 1, and D
    // loses its state. The dashboard flag is stored along with the count and turns false.
    ASSERT_TRUE(mManager->notifyHotSpotsAddedToPage(0, 2, false));
    EXPECT_EQ(PagesParsed(Toc()),
              JsonValue::parse(R"({"numLockedPages":3,"ownsDashboard":false,"tableOfContents":[
        {"htmlFile":"pagea.html","jsonFile":"pagea.json","pageName":"A","pageLockState":3},
        {"htmlFile":"pageb.html","jsonFile":"pageb.json","pageName":"B","pageLockState":3},
        {"htmlFile":"pagec.html","jsonFile":"pagec.json","pageName":"C","pageLockState":1},
        {"htmlFile":"paged.html","jsonFile":"paged.json","pageName":"D"}]})"));

    // The same count again: not written, so the dashboard flag stays as stored.
    const QByteArray stored = Toc();
    // Succeeds although true is passed for the dashboard and false is stored: an unchanged count
    // ends the call before anything is written.
    ASSERT_TRUE(mManager->notifyHotSpotsAddedToPage(0, 2, true));
    EXPECT_EQ(Toc(), stored);

    // A negative count locks nothing rather than wrapping to a huge one.
    ASSERT_TRUE(mManager->notifyHotSpotsAddedToPage(0, -5, true));
    const JsonValue unlocked = PagesParsed(Toc());
    EXPECT_EQ(unlocked["numLockedPages"], 0);
    for (const JsonValue& entry : unlocked["tableOfContents"]) {
        EXPECT_FALSE(entry.contains("pageLockState")) << entry.dump();
    }
}

TEST_F(WorkbookPagesTest, DeletingRemovesThePageFilesItsBackgroundAndItsEntryOnly)
{
    // The style's background URL is the only link between page A and bg.png, so the deletion has
    // to read the image name from the HTML before that file is gone.
    ASSERT_TRUE(mManager->addWorkbookPage(
        0, "a", R"({"pageName":"A"})", R"(<div style="background-image: url(../EPUB/images/bg.png);"></div>)",
        false, true, "5"));
    ASSERT_TRUE(mManager->addWorkbookPage(1, "b", R"({"pageName":"B"})", "<b/>", false, true, "5"));
    Put(mManager->GetImagesFolder() + "bg.png", "png");
    // Not named by the deleted page, so it has to survive.
    Put(mManager->GetImagesFolder() + "other.png", "png");
    ASSERT_TRUE(mManager->notifyHotSpotsAddedToPage(0, 0, false));
    const JsonValue before = PagesParsed(Toc());

    // With two pages, index 2 is valid for an add but not for a deletion.
    for (const int outside : {2, -1}) {
        EXPECT_FALSE(mManager->deleteWorkbookPage(outside)) << outside;
    }
    EXPECT_EQ(PagesParsed(Toc()), before);

    ASSERT_TRUE(mManager->deleteWorkbookPage(0));
    EXPECT_FALSE(Exists(Config("pagea.json")));
    EXPECT_FALSE(Exists(Html("pagea.html")));
    EXPECT_FALSE(Exists(mManager->GetImagesFolder() + "bg.png"));
    EXPECT_TRUE(Exists(mManager->GetImagesFolder() + "other.png"));
    // Built from the earlier state minus entry 0, so a change to any other member, such as the
    // lock count or B's entry, fails the comparison.
    JsonValue expected = before;
    expected["tableOfContents"].erase(0);
    EXPECT_EQ(PagesParsed(Toc()), expected);

    // An unreadable table of contents deletes nothing and is not an error for the page.
    Put(Config("toc.json"), "{\"tableOfContents\":");
    // Returns true, whereas adding a page to an unreadable table of contents returns false. Since
    // no entry can be read, no file name is known, and B's files stay.
    EXPECT_TRUE(mManager->deleteWorkbookPage(0));
    EXPECT_TRUE(Exists(Config("pageb.json")));
    EXPECT_TRUE(Exists(Html("pageb.html")));
}
