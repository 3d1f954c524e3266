/*
 * Builds small workbook files in memory, lets QRVHandler turn them into page JSON, and checks the
 * answer together with the picture files it leaves on disk. The answer holds two parallel arrays
 * with one entry per page: workbookPages has the layout and the page items, workbookJsonPages the
 * display objects of the same page. An item that gets a display type also gets a propertyIndex,
 * counted from 0 on its page. Most tests go through the fixture's Build; those about damage call
 * extractWorkbookPages themselves, because its bool says whether the records could be read.
 */
#include "experimentfile/QRVHandler.h"
#include "experimentfile/qrvhandler/QrvPageFiles.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <climits>

namespace qrv_pages_test {

using namespace qrv_page_files;

// Fills the handler's map by hand, so resolveMeasurementIndex is tested without any file. A match
// needs both the id and the exact name, except for ids 7 and 8, which are answered without regard
// to the map or the name.
TEST(QRVHandlerMeasurementIndexTest, LooksUpByIdAndNameWithBuiltInOverrides)
{
    QRVHandler handler;
    handler.mMeasurementIndexMap.emplace(20, std::make_pair(std::string("Position"), 2));
    // Both entries for id 20 have to stay in the map. A container with unique keys would drop this
    // one, and the second case would then get -1 instead of 3.
    handler.mMeasurementIndexMap.emplace(20, std::make_pair(std::string("Velocity"), 3));
    // A hex escape takes in every hex digit after it. Here the letter r ends it, but a letter from
    // a to f in that place would need the literal split in two.
    handler.mMeasurementIndexMap.emplace(21, std::make_pair(std::string("Temp\xc3\xa9rature"), 4));
    // The 5 stored here is never the expected answer: the case for id 7 wants 0, which shows that
    // the built-in column goes before the map.
    handler.mMeasurementIndexMap.emplace(7, std::make_pair(std::string("Time"), 5));

    struct Case
    {
        const char* what;
        qint32 id;
        std::string name;
        // The caller chooses what a miss returns. With 0 a miss looks the same as the built-in
        // column of id 7, with -1 the two can be told apart.
        int notFound;
        int expected;
    } const cases[] = {
        {"first of two entries with the id", 20, "Position", -1, 2},
        {"second entry with the same id", 20, "Velocity", -1, 3},
        {"name compared byte for byte (UTF-8)", 21, "Temp\xc3\xa9rature", -1, 4},
        {"name differs in case", 20, "position", -1, -1},
        {"right name, other id", 21, "Position", -1, -1},
        {"unknown id, graph reader default", 99, "", -1, -1},
        {"unknown id, table reader default", 99, "", 0, 0},
        {"id 7 is the built-in time column whatever the map says", 7, "Time", -1, 0},
        {"id 8 is the built-in index column without a map entry", 8, "Anything", -1, 1},
        {"id 8 with the table default", 8, "", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handler.resolveMeasurementIndex(c.id, c.name, c.notFound), c.expected) << c.what;
    }
}

// The helpers return Records, callables that write their part when handed a writer. An item can so
// carry its display or bundle around until the workspace is put together, and a null Records
// leaves that part out.
class QRVHandlerPagesTest : public PageBuilderFixture
{
protected:
    // An image display (display tag 5) holding a small picture, or none when readable is false.
    static Records Picture(bool readable = true)
    {
        // The flag is captured by value because the callable runs after Picture has returned; a
        // reference would dangle by then.
        return [readable](RawCompartmentWriter& w) {
            w.Begin(5);
            // With readable false the compartment with tag 5 is still written, only empty. The
            // item therefore still counts as a picture, but there are no bytes to take from it.
            if (readable) {
                w.Begin(0).String(1, "png").UInt32(2, 4).Record(23, 3, QByteArray("\x89PNG", 4)).End();
            }
            w.End();
        };
    }
    static Records Child(quint16 tag)
    {
        return [tag](RawCompartmentWriter& w) { w.Begin(tag).End(); };
    }
    // Writes empty compartments in the order given. The classification cases use this to put a
    // losing kind first, as in {2, 5}, where the picture wins although digits comes earlier in the
    // file.
    static Records Children(std::vector<quint16> tags)
    {
        return [tags](RawCompartmentWriter& w) {
            for (quint16 tag : tags) {
                w.Begin(tag).End();
            }
        };
    }
    // The smallest bundle that lets digits, graph, meter, table and bar graph displays be
    // recognised; without a bundle those items stay NA.
    static Records OneMeasurement() { return Bundle({Measured(20, "Position", 1)}); }

    QString CacheFolder() const { return mTemp.path() + "/tmp/ImageCache"; }
    QString BuildFolder() const { return QString::fromStdString(mHandler.mBuildFolder); }
};

// Three ways to have no pages: a workbook with an empty page list, no workbook at all, and a
// workbook without a page count. Callers can rely on finding both keys, each with an empty array
// rather than null.
TEST_F(QRVHandlerPagesTest, WorkbooksWithoutPagesGiveBothArraysEmpty)
{
    RawCompartmentWriter noWorkbook;
    RawCompartmentWriter noCount;
    // Record 0 of the workbook, the page count, is left out on purpose. The count decides how many
    // pages are read, so the stored page "unlisted" does not show up.
    noCount.Begin(1).Begin(1).String(0, "unlisted").End().End();
    const QByteArray files[] = {Workspace({}), noWorkbook.Finish(), noCount.Finish()};
    for (const QByteArray& bytes : files) {
        const JsonValue result = Build(bytes);
        EXPECT_EQ(result.at("workbookPages"), JsonValue::array());
        EXPECT_EQ(result.at("workbookJsonPages"), JsonValue::array());
    }
}

TEST_F(QRVHandlerPagesTest, PageEntriesCarryNameRectangleAndPageFile)
{
    RawCompartmentWriter noRect;
    // One page is counted and stored, but with neither name nor rectangle, only an item count of
    // 0. The missing values must come out as an empty name and zeros.
    noRect.Begin(1).UInt16(0, 1).Begin(1).UInt16(1, 0).End().End();
    const JsonValue bare = Build(noRect.Finish());
    EXPECT_EQ(bare.at("workbookPages").at(0),
              JsonValue::parse(R"({"pageName":"","x":0,"y":0,"width":0,"height":0,"jsonFile":"page_0.json",
                                   "items":[]})"));
    EXPECT_EQ(bare.at("workbookJsonPages").at(0), JsonValue::parse(R"({"pageName":"","items":[]})"));

    // The rectangle is given as left, right, top, bottom, and both corners belong to it: {10, 109,
    // 20, 69} gives a width of 109 - 10 + 1 = 100 and a height of 69 - 20 + 1 = 50. For the third
    // page the same sum is 2147483647 + 2147483648 + 1 = 4294967296, so it has to be done in 64
    // bits.
    const JsonValue result = Build({Page{"Intro"}, Page{"Mesures \xc3\xa9t\xc3\xa9", {10, 109, 20, 69}},
                                    Page{"Third", {INT_MIN, INT_MAX, INT_MIN, INT_MAX}}});
    const JsonValue& pages = result.at("workbookPages");
    // These size checks are fatal because the lines below index into the arrays, and an index past
    // the end of a const array is not caught.
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_EQ(result.at("workbookJsonPages").size(), 3u);
    EXPECT_EQ(pages[0].at("jsonFile"), "page_0.json");
    EXPECT_EQ(pages[2].at("jsonFile"), "page_2.json");
    EXPECT_EQ(pages[1].at("pageName"), "Mesures \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(result.at("workbookJsonPages")[1].at("pageName"), "Mesures \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(pages[1].at("x"), 10);
    EXPECT_EQ(pages[1].at("y"), 20);
    EXPECT_EQ(pages[1].at("width"), 100);
    EXPECT_EQ(pages[1].at("height"), 50);
    // Corners at the ends of the int32 range span more than an int32 holds.
    EXPECT_EQ(pages[2].at("width"), 4294967296LL);
    EXPECT_EQ(pages[2].at("x"), INT_MIN);
}

// A page or item the counts name whose record is absent becomes an entry with the defaults; a record that
// is there but cannot be read still refuses the file, and so do counts past what any real workbook holds.
TEST_F(QRVHandlerPagesTest, AbsentPageAndItemRecordsBecomeDefaultEntries)
{
    // The parameters are the counts the file states, not what it holds: one page with one item is
    // stored in any case, and a second, damaged page on request. The gap between count and content
    // is what the test is about.
    const auto workbook = [](quint16 pages, quint16 items, bool damagedSecondPage) {
        RawCompartmentWriter w;
        w.Begin(1).UInt16(0, pages).Begin(1).String(0, "One").UInt16(1, items);
        WriteItem(w, Item{"TavikSmallVideoDisplayClassFactory"});
        w.End();
        if (damagedSecondPage) {
            w.Begin(1);
            // This has to follow Begin, since it changes the innermost open compartment. Only the
            // second page is damaged; the workbook record around it and the first page stay
            // readable.
            w.StateLength(5);
            w.String(0, "Two").End();
        }
        w.End();
        return w.Finish();
    };
    // The file name ends in 2 because an absent page keeps its place in the numbering: it is the
    // third of the three counted pages.
    const JsonValue absentPage = JsonValue::parse(
        R"({"pageName":"","x":0,"y":0,"width":0,"height":0,"jsonFile":"page_2.json","items":[]})");
    const JsonValue absentItem = JsonValue::parse(
        R"({"displayGuid":"","x":0,"y":0,"width":0,"height":0,"lockStatus":false,"displayType":"NA"})");
    struct Case
    {
        const char* what;
        QByteArray workspace;
        bool sound;
        // Entries expected in each array, also when the walk answers false. Damage in the second
        // page leaves the first one in place, so 1, and the absent third page is no longer filled
        // in. An item count of 65535 leaves 0, so not even the page that states it gets an entry.
        std::size_t pages;
    } const cases[] = {
        {"three pages and two items counted, one of each stored", workbook(3, 2, false), true, 3},
        {"a damaged second page", workbook(3, 2, true), false, 1},
        {"more pages than a file may hold", workbook(65535, 1, false), false, 0},
        {"more items than a file may hold", workbook(1, 65535, false), false, 0},
    };
    for (const Case& c : cases) {
        const auto workspace = Read<TAVIKWorkspaceCompartment>(c.workspace);
        JsonValue result = JsonValue::object();
        EXPECT_EQ(mHandler.extractWorkbookPages(*workspace, result), c.sound) << c.what;
        ASSERT_EQ(result.at("workbookPages").size(), c.pages) << c.what;
        // The two arrays must stay the same length even when the walk gives up, so that a page's
        // position means the same in both.
        EXPECT_EQ(result.at("workbookJsonPages").size(), c.pages) << c.what;
    }

    const auto workspace = Read<TAVIKWorkspaceCompartment>(workbook(3, 2, false));
    JsonValue result = JsonValue::object();
    ASSERT_TRUE(mHandler.extractWorkbookPages(*workspace, result));
    const JsonValue& pages = result.at("workbookPages");
    EXPECT_EQ(pages[2], absentPage);
    EXPECT_EQ(result.at("workbookJsonPages")[2], JsonValue::parse(R"({"pageName":"","items":[]})"));
    ASSERT_EQ(pages[0].at("items").size(), 2u);
    EXPECT_EQ(pages[0].at("items")[0].at("displayType"), "CAMERA");
    EXPECT_EQ(pages[0].at("items")[1], absentItem);
    // The absent item is listed on the page but adds no display object, so the page has two items
    // here and one display.
    EXPECT_EQ(result.at("workbookJsonPages")[0].at("items").size(), 1u);
}

// Each row pairs an item's class name, bundle and display compartments with the type it must get.
// Where several kinds are present, the picture beats digits, digits beats the line graph, and the
// video class names count only when no display kind has applied. A kind that needs a bundle is
// passed over without one, so the next kind gets its chance.
TEST_F(QRVHandlerPagesTest, ItemsAreClassifiedByTheFirstDisplayKindThatApplies)
{
    struct Case
    {
        const char* what;
        Item item;
        const char* displayType; // of the page item
        // Differs from displayType only for pictures, where the page item says IMAGE and the
        // display object IMAGEVIDEO.
        const char* objectType;  // of the display object; null: none added
    };
    const Case cases[] = {
        {"digits wins over a line graph",
         {"X", {}, false, OneMeasurement(), Children({2, 1})},
         "DIGITS",
         "DIGITS"},
        {"line graph", {"X", {}, false, OneMeasurement(), Child(1)}, "GRAPH", "GRAPH"},
        {"meter", {"X", {}, false, OneMeasurement(), Child(3)}, "METER", "METER"},
        {"table", {"X", {}, false, OneMeasurement(), Child(0)}, "TABLE", "TABLE"},
        {"bar graph", {"X", {}, false, OneMeasurement(), Child(8)}, "BARGRAPH", "BARGRAPH"},
        {"multi-Y graph", {"X", {}, false, OneMeasurement(), Child(7)}, "GRAPH", "GRAPH"},
        {"text needs no bundle", {"X", {}, false, nullptr, Child(4)}, "TEXT", "TEXT"},
        {"text before a bundle-less digits", {"X", {}, false, nullptr, Children({2, 4})}, "TEXT", "TEXT"},
        {"video display", {"X", {}, false, nullptr, Child(6)}, "CAMERA", "CAMERA"},
        {"picture wins over digits",
         {"X", {}, false, OneMeasurement(), Children({2, 5})},
         "IMAGE",
         "IMAGEVIDEO"},
        {"digits without a bundle", {"X", {}, false, nullptr, Child(2)}, "NA", nullptr},
        {"graph without a bundle", {"X", {}, false, nullptr, Children({1, 3, 0, 8, 7})}, "NA", nullptr},
        {"no display compartment", {"X", {}, false, OneMeasurement(), nullptr}, "NA", nullptr},
        {"small video class without display", {"TavikSmallVideoDisplayClassFactory"}, "CAMERA", "CAMERA"},
        {"large video class without display", {"TavikLargeVideoDisplayClassFactory"}, "CAMERA", "CAMERA"},
        {"video class name compared exactly", {"tavikSmallVideoDisplayClassFactory"}, "NA", nullptr},
        {"video class loses to text",
         {"TavikLargeVideoDisplayClassFactory", {}, false, nullptr, Child(4)},
         "TEXT",
         "TEXT"},
    };
    for (const Case& c : cases) {
        // Every case gets a workbook of its own with a single item, which is why the expected
        // propertyIndex is 0 throughout. The picture case is not locked, so it is a display and
        // not the page background.
        const JsonValue result = Build({Page{"P", {0, 799, 0, 599}, {c.item}}});
        const JsonValue& pageItem = result.at("workbookPages")[0].at("items").at(0);
        const JsonValue& displays = result.at("workbookJsonPages")[0].at("items");
        EXPECT_EQ(pageItem.at("displayType"), c.displayType) << c.what;
        EXPECT_EQ(pageItem.at("displayGuid"), c.item.className.toStdString()) << c.what;
        // An item without a type must leave no trace among the displays: no object, and no number
        // on the page item either.
        if (c.objectType == nullptr) {
            EXPECT_FALSE(pageItem.contains("propertyIndex")) << c.what;
            EXPECT_TRUE(displays.empty()) << c.what;
        } else {
            // The default of -1 turns a missing key into a failed comparison that names the case,
            // and the loop goes on.
            EXPECT_EQ(pageItem.value("propertyIndex", -1), 0) << c.what;
            ASSERT_EQ(displays.size(), 1u) << c.what;
            EXPECT_EQ(displays[0].at("displayType"), c.objectType) << c.what;
        }
    }
}

TEST_F(QRVHandlerPagesTest, PageItemsCarryRectangleLockAndTheirDisplayPosition)
{
    // Item A has a digits display but no bundle, so it stays unclassified; B is a text and C a
    // graph. A comes first so that a number wrongly spent on it would shift both others.
    const JsonValue result = Build({Page{"P",
                                         {0, 799, 0, 599},
                                         {Item{"A", {10, 109, 20, 69}, true, nullptr, Child(2)},
                                          Item{"B", {0, 9, 0, 9}, false, nullptr, Child(4)},
                                          Item{"C", {5, 5, 5, 5}, false, OneMeasurement(), Child(1)}}}});
    const JsonValue& items = result.at("workbookPages")[0].at("items");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], JsonValue::parse(R"({"displayGuid":"A","x":10,"y":20,"width":100,"height":50,
                                            "lockStatus":true,"displayType":"NA"})"));
    // The unclassified item does not use up a number.
    EXPECT_EQ(items[1].at("propertyIndex"), 0);
    EXPECT_EQ(items[1].at("lockStatus"), false);
    EXPECT_EQ(items[2].at("propertyIndex"), 1);
    // Left and right are both 5 and both belong to the rectangle, so the width is 5 - 5 + 1 = 1,
    // not 0.
    EXPECT_EQ(items[2].at("width"), 1);
    const JsonValue& displays = result.at("workbookJsonPages")[0].at("items");
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].at("displayType"), "TEXT");
    EXPECT_EQ(displays[1].at("displayType"), "GRAPH");
}

TEST_F(QRVHandlerPagesTest, PicturesMoveIntoTheImagesFolderAndTheFirstPageCovers)
{
    // Shared by the pages and by the pictures meant to fill them. An item is taken as background
    // only if it is locked and covers the page, so "Photo", which is smaller and unlocked, stays a
    // display.
    const Rect page{0, 799, 0, 599};
    const JsonValue result = Build({Page{"One",
                                         page,
                                         {Item{"Background", page, true, nullptr, Picture()},
                                          Item{"Later", {0, 9, 0, 9}, false, nullptr, Child(4)}}},
                                    Page{"Two",
                                         page,
                                         {Item{"Photo", {10, 109, 20, 69}, false, nullptr, Picture()},
                                          Item{"Broken", page, true, nullptr, Picture(false)}}}});

    // Page 1: a locked picture filling the page is its background: numbered, but no display object.
    const JsonValue& first = result.at("workbookPages")[0].at("items");
    EXPECT_EQ(first[0].at("displayType"), "IMAGE");
    EXPECT_EQ(first[0].at("propertyIndex"), 0);
    // The background has used number 0, so the text gets 1 although it is element 0 of the page's
    // display array. On a page with a background, propertyIndex is therefore not a subscript into
    // that array.
    EXPECT_EQ(first[1].at("propertyIndex"), 1);
    const JsonValue& firstDisplays = result.at("workbookJsonPages")[0].at("items");
    ASSERT_EQ(firstDisplays.size(), 1u);
    EXPECT_EQ(firstDisplays[0].at("displayType"), "TEXT");

    // The path is stored as a file URL and has to be turned back into a local path before it can
    // be compared. The file name is read from the answer, as the test does not know it beforehand.
    const QString background = QUrl(QString::fromStdString(first[0].at("filePath"))).toLocalFile();
    const QString name = QFileInfo(background).fileName();
    // The URL points into the working folder, while the file itself lies in the build folder at
    // this stage. The two checks below therefore look in the build folder under the same name.
    EXPECT_EQ(background, QString::fromStdString(mHandler.workingFolderPath) + "/EPUB/images/" + name);
    EXPECT_TRUE(QFile::exists(BuildFolder() + "/EPUB/images/" + name));
    // The background of the first page is kept twice, once with the images and once as the cover.
    EXPECT_TRUE(QFile::exists(BuildFolder() + "/EPUB/covers/" + name));
    QFile moved(BuildFolder() + "/EPUB/images/" + name);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray("\x89PNG", 4));

    // Page 2: a picture that is not the background is a display; none goes to the covers.
    const JsonValue& second = result.at("workbookPages")[1].at("items");
    const JsonValue& secondDisplays = result.at("workbookJsonPages")[1].at("items");
    ASSERT_EQ(secondDisplays.size(), 1u);
    EXPECT_EQ(secondDisplays[0].at("displayType"), "IMAGEVIDEO");
    EXPECT_EQ(secondDisplays[0].at("lockStatus"), false);
    EXPECT_EQ(secondDisplays[0].at("filePath"), second[0].at("filePath"));
    const QString photo =
        QFileInfo(QUrl(QString::fromStdString(second[0].at("filePath"))).toLocalFile()).fileName();
    EXPECT_TRUE(QFile::exists(BuildFolder() + "/EPUB/images/" + photo));
    EXPECT_FALSE(QFile::exists(BuildFolder() + "/EPUB/covers/" + photo));
    // An unreadable picture moves nothing and has no path; this one fills the page and is locked, so it
    // is the background.
    EXPECT_EQ(second[1].at("displayType"), "IMAGE");
    EXPECT_FALSE(second[1].contains("filePath"));
    // Takes number 1 after the photo's 0, just as a readable background would. It adds no display
    // object, which is why the page has only one.
    EXPECT_EQ(second[1].at("propertyIndex"), 1);

    // Two files from three pictures: the background and the photo. The unreadable one must not
    // leave an empty file behind.
    EXPECT_EQ(QDir(BuildFolder() + "/EPUB/images").entryList(QDir::Files).size(), 2);
    EXPECT_EQ(QDir(BuildFolder() + "/EPUB/covers").entryList(QDir::Files).size(), 1);
    // Moved, not copied: the cache keeps nothing.
    EXPECT_TRUE(QDir(CacheFolder()).entryList(QDir::Files).isEmpty());
    // QFile::exists is also true for a folder, so this shows that the working folder named in the
    // URLs has not been created by the walk.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mHandler.workingFolderPath)));
}

// A picture that cannot be moved into the package (its folder cannot be made) gives its display without a
// path to a file that is not there, leaves nothing in the cache, and the log names it.
TEST_F(QRVHandlerPagesTest, APictureThatCannotBeMovedIntoThePackageIsLeftOutAndNamed)
{
    ASSERT_TRUE(QDir().mkpath(BuildFolder() + "/EPUB"));
    // A plain file takes the name of the images folder, so the folder cannot be made. This fails
    // in the same way on every platform and needs no change of permissions.
    QFile blocker(BuildFolder() + "/EPUB/images");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Has to exist before Build runs, or the message would be gone by the time it is counted.
    LogCapture log;
    const JsonValue result =
        Build({Page{"One", {0, 799, 0, 599}, {Item{"Photo", {10, 109, 20, 69}, false, nullptr, Picture()}}}});
    EXPECT_FALSE(result.at("workbookPages")[0].at("items")[0].contains("filePath"));
    const JsonValue& displays = result.at("workbookJsonPages")[0].at("items");
    ASSERT_EQ(displays.size(), 1u);
    // Comparing the whole object also proves that there is no filePath key, not even an empty one.
    EXPECT_EQ(displays[0], JsonValue::parse(R"({"displayType":"IMAGEVIDEO","lockStatus":false})"));
    EXPECT_TRUE(QDir(CacheFolder()).entryList(QDir::Files).isEmpty());
    // The log counts items from 1, unlike propertyIndex and the page file names, which start at 0.
    // Exactly one line is expected, so the failure may not be reported twice.
    EXPECT_EQ(log.Count("the picture of item 1 on page \"One\" could not be kept"), 1)
        << log.Lines().join("\n").toStdString();
}

// The lock alone does not make a picture a background: this one is locked and still gets its
// display object. Having no readable bytes costs it only the filePath key.
TEST_F(QRVHandlerPagesTest, UnreadablePicturesStillAddTheirDisplayObject)
{
    const JsonValue displays = DisplaysOf(Item{"Broken", {0, 9, 0, 9}, true, nullptr, Picture(false)});
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0], JsonValue::parse(R"({"displayType":"IMAGEVIDEO","lockStatus":true})"));
}

// Cut or damaged files end in fewer pages, items or keys, never in a crash or a missing result key.
TEST_F(QRVHandlerPagesTest, DamagedWorkbooksStillAnswerBothKeys)
{
    // Mixes a background picture, a graph with a bundle of two measurements and two display kinds,
    // a camera without a display, and a page without items, so that the damage below falls into
    // many kinds of record.
    const QByteArray whole =
        Workspace({Page{"One",
                        {0, 799, 0, 599},
                        {Item{"Picture", {0, 799, 0, 599}, true, nullptr, Picture()},
                         Item{"Graph",
                              {0, 99, 0, 49},
                              false,
                              Bundle({Measured(7, "Time", 1), Measured(20, "Position", 1)}),
                              Children({1, 7})},
                         Item{"TavikSmallVideoDisplayClassFactory"}}},
                   Page{"Two"}});
    std::vector<QByteArray> damaged;
    // Starts with an empty file and cuts later by five bytes at a time. The complete file is never
    // among them, as size stays below whole.size().
    for (int size = 0; size < whole.size(); size += 5) {
        damaged.push_back(whole.left(size));
    }
    for (int at = 0; at < whole.size(); at += 4) {
        // A fresh copy each time, so every damaged file differs from the whole one in a single
        // byte. XOR with a value other than zero always changes that byte.
        QByteArray flipped = whole;
        flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
        damaged.push_back(flipped);
    }
    for (const QByteArray& bytes : damaged) {
        // The root is a local object, so the workspace must not own it, hence the call with false.
        // It is declared first and so destroyed last, after the workspace that points to it.
        Compartment root;
        root.OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size()));
        TAVIKWorkspaceCompartment workspace(&root);
        workspace.SetOwnsCompartment(false);
        JsonValue result = JsonValue::object();
        // The answer is ignored on purpose: a changed byte may fall into a name or a picture,
        // where the file still reads well. Only the shape of the result has to hold for every
        // damaged file.
        mHandler.extractWorkbookPages(workspace, result);
        ASSERT_TRUE(result.at("workbookPages").is_array());
        ASSERT_EQ(result.at("workbookPages").size(), result.at("workbookJsonPages").size());
    }
}

// A workbook, page, item or display record that is there but cannot be read makes the walk answer false,
// so the open refuses the file instead of answering its pages blank; a workbook whose records all read
// answers true, also one without pages or without a workbook.
TEST_F(QRVHandlerPagesTest, TheWalkAnswersWhetherEveryPageAndItemCouldBeRead)
{
    // Records of the innermost open compartment stating a length no compartment of records has.
    const auto lie = [](RawCompartmentWriter& w) { w.StateLength(5); };
    // The workbook counts two pages; the first is sound and the second is filled by the caller. A
    // failure is so found after a page has already been read, and must not be covered by that
    // success.
    const auto onePage = [](const Records& records) {
        RawCompartmentWriter w;
        w.Begin(1).UInt16(0, 2).Begin(1).String(0, "One").UInt16(1, 0).End();
        w.Begin(1);
        records(w);
        w.End().End();
        return w.Finish();
    };
    const auto oneItem = [](const Item& item) { return Workspace({Page{"One", {0, 799, 0, 599}, {item}}}); };
    struct Case
    {
        const char* what;
        QByteArray workspace;
        bool sound;
    } const cases[] = {
        {"no workbook", RawCompartmentWriter().Finish(), true},
        {"pages of pictures, graphs and cameras",
         Workspace({Page{"One",
                         {0, 799, 0, 599},
                         {Item{"Picture", {0, 99, 0, 49}, false, nullptr, Picture()},
                          Item{"Graph", {0, 99, 0, 49}, false, OneMeasurement(), Children({1})},
                          Item{"TavikSmallVideoDisplayClassFactory"}}},
                    Page{"Two"}}),
         true},
        {"a workbook record whose length lies",
         [&] {
             // The lambda is called on the spot, because the false length must be stated while the
             // workbook compartment is open, before its page is written.
             RawCompartmentWriter w;
             w.Begin(1).UInt16(0, 1);
             lie(w);
             w.Begin(1).String(0, "One").End().End();
             return w.Finish();
         }(),
         false},
        {"the second page's record", onePage([&](RawCompartmentWriter& w) {
             lie(w);
             w.String(0, "Two");
         }),
         false},
        {"an item record", onePage([&](RawCompartmentWriter& w) {
             // The page itself is sound and counts one item; the false length comes after Begin(2)
             // and so belongs to the item's compartment alone.
             w.String(0, "Two").UInt16(1, 1).Begin(2);
             lie(w);
             w.String(0, "Item").End();
         }),
         false},
        {"a data bundle record",
         oneItem(Item{"Graph",
                      {0, 99, 0, 49},
                      false,
                      [&](RawCompartmentWriter& w) {
                          lie(w);
                          w.UInt16(11, 0);
                      },
                      Children({1})}),
         false},
        {"a display record",
         oneItem(Item{"Picture",
                      {0, 99, 0, 49},
                      false,
                      nullptr,
                      [&](RawCompartmentWriter& w) {
                          // Stated before Begin(5), so the damage is in the compartment that holds
                          // the displays. In the next case it comes after Begin(5) and hits the
                          // picture's own compartment instead.
                          lie(w);
                          w.Begin(5).End();
                      }}),
         false},
        {"a record inside the display",
         oneItem(Item{"Picture",
                      {0, 99, 0, 49},
                      false,
                      nullptr,
                      [&](RawCompartmentWriter& w) {
                          w.Begin(5);
                          lie(w);
                          w.Int32(1, 1).End();
                      }}),
         false},
    };
    for (const Case& c : cases) {
        const auto workspace = Read<TAVIKWorkspaceCompartment>(c.workspace);
        JsonValue result = JsonValue::object();
        // Not fatal, so one wrong case does not hide the others. The check after it makes sure
        // that a refused file still has its workbookPages array.
        EXPECT_EQ(mHandler.extractWorkbookPages(*workspace, result), c.sound) << c.what;
        EXPECT_TRUE(result.at("workbookPages").is_array()) << c.what;
    }
}

} // namespace qrv_pages_test
