/*
 * Checks what the workbook manager offers to code that converts or inspects a workbook: folder
 * paths, code mappings, localized names, the JSON files of the config folder and scans of the
 * pages for display kinds. Most tests empty the working folder, put files into it and compare both
 * the returned flag and the output value, which has to stay as it was when a call fails. The
 * localized names come from a process-wide dictionary, so the fixture points it at files of its
 * own and drops the loaded instance after each change. The last test needs no workbook and calls
 * the static JSON member functions directly.
 */
#include "WorkbookTestBase.h"

#include "core/json/Json.h"
#include "core/strings/ZLocalizedStrings.h"

namespace {

// A page of displays of these kinds, as the page writes it.
QByteArray HelperPage(std::initializer_list<const char*> kinds)
{
    // The list is created up front, so a page without kinds still has an array for its items.
    JsonValue page = {{"pageName", "P"}, {"items", JsonValue::array()}};
    for (const char* kind : kinds) {
        page["items"].push_back({{"displayType", kind}});
    }
    return QByteArray::fromStdString(page.dump());
}

} // namespace

// The dictionary read from a language file of the test's own bundle folder.
class HelperTestStringsFiles : public ILocalizedStringsFiles
{
public:
    std::string GetLocaleFilePath() override { return std::string(); }
    std::string GetBundleResourcesPath() override { return bundle; }
    bool Exists(const std::string& path) override { return QFileInfo::exists(QString::fromStdString(path)); }
    std::string ReadTextFile(const std::string& path) override
    {
        QFile file(QString::fromStdString(path));
        // A file that cannot be opened reads as empty text.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // Changing the folder has no effect on a dictionary that is already loaded; drop the instance
    // afterwards, as the tests do.
    std::string bundle;
};

class WorkbookHelperTest : public WorkbookTest
{
protected:
    void SetUp() override
    {
        WorkbookTest::SetUp();
        mStrings.bundle = mRoot.path().toStdString() + "/bundle";
        ZLocalizedStrings::InstallFiles(&mStrings);
        // A dictionary loaded by an earlier test would otherwise still answer, and the files
        // installed here would go unread.
        ZLocalizedStrings::DestroyInstance();
    }
    void TearDown() override
    {
        // The dictionary goes first, so texts from this test do not reach the next one. The
        // pointer to mStrings must then be withdrawn before the fixture, which owns it, is
        // destroyed.
        ZLocalizedStrings::DestroyInstance();
        ZLocalizedStrings::InstallFiles(nullptr);
        WorkbookTest::TearDown();
    }
    void UseStrings(const JsonValue& strings)
    {
        std::string text;
        // A failed ASSERT leaves only this helper; the calling test carries on with the strings it
        // had.
        ASSERT_TRUE(WriteJson(strings, text));
        Put(mStrings.bundle + "/Strings/Tavik_enu.json", QByteArray::fromStdString(text));
        // Dropping the instance after the file is written makes the next lookup read the new
        // strings.
        ZLocalizedStrings::DestroyInstance();
    }

    // ZLocalizedStrings holds a pointer to this member from SetUp to TearDown, so it has to live
    // as long as the fixture.
    HelperTestStringsFiles mStrings;
};

TEST_F(WorkbookHelperTest, FoldersAndCodeMapsAreTheConvertersView)
{
    // The calls go through the interface, so they test what a converter holding just this type
    // would get.
    IQRVConversionHelper& helper = *mManager;
    EXPECT_EQ(helper.GetHelperKind(), 7);
    const std::string w = mManager->GetWorkbookFolder();
    // The config folder comes without a closing slash while the other three have one, so code that
    // appends a file name must add the separator here alone.
    EXPECT_EQ(helper.GetConfigFolder(), w + "/EPUB/config");
    EXPECT_EQ(helper.GetHtmlFolder(), w + "/EPUB/html/");
    EXPECT_EQ(helper.GetDataFolder(), w + "/EPUB/data/");
    EXPECT_EQ(helper.GetImagesFolder(), w + "/EPUB/images/");
    // Old unit codes and measurement ids reach the engine's numbering, unknown ones its "none".
    EXPECT_EQ(helper.MapUnitId(257), 259);
    // The two mappings have different values for "none": -3 for units and 0 for measurements.
    EXPECT_EQ(helper.MapUnitId(12345), -3);
    EXPECT_EQ(helper.MapStandardMeasurementId(3), 4);
    EXPECT_EQ(helper.MapStandardMeasurementId(78), 62);
    EXPECT_EQ(helper.MapStandardMeasurementId(-5), 0);
}

TEST_F(WorkbookHelperTest, RunNameFormatTakesAQtArgumentForTheFirstNumber)
{
    // Only the first %d is turned into %1: "%d of %d" becomes "%1 of %d". A lone percent sign and
    // a text without a placeholder stay as they are.
    struct Case
    {
        const char* localized;
        const char* format;
    } const cases[] = {
        {"Run %d", "Run %1"}, {"%d of %d", "%1 of %d"}, {"%d", "%1"}, {"Lauf", "Lauf"}, {"%", "%"}, {"", ""},
        {"100%d", "100%1"},
    };
    for (const Case& c : cases) {
        // String 20202 is the source of the run name format and 30004 of the name for a missing
        // measurement.
        UseStrings({{"20202", c.localized}, {"30004", "Keine Messung"}});
        EXPECT_EQ(mManager->GetRunNameFormat(), c.format) << c.localized;
        EXPECT_EQ(mManager->GetNoMeasurementName(), "Keine Messung");
    }
    // A language file without the strings gives empty texts.
    UseStrings(JsonValue::object());
    EXPECT_EQ(mManager->GetRunNameFormat(), "");
    EXPECT_EQ(mManager->GetNoMeasurementName(), "");
}

TEST_F(WorkbookHelperTest, ShippedEnglishStringsNameRunsAndMissingMeasurements)
{
    // This replaces the test's own bundle with the resources of the source tree, so a change to
    // the shipped texts shows up here.
    mStrings.bundle = LUMORA_FIXTURES_DIR "/../../resources";
    ZLocalizedStrings::DestroyInstance();
    EXPECT_EQ(mManager->GetRunNameFormat(), "Run %1");
    EXPECT_EQ(mManager->GetNoMeasurementName(), "No Measurement");
}

TEST_F(WorkbookHelperTest, JsonFilesOfTheConfigFolderReadOnlyWhenWhole)
{
    enum Reader
    {
        Experiment,
        Toc,
        Page
    };
    // A null file and empty bytes are different cases: in the first the file is absent, in the
    // second it exists with nothing in it. The 5000 opening brackets must end in a failed read and
    // not in a crash from deep nesting.
    struct Case
    {
        Reader reader;
        const char* file; // null: not there
        QByteArray bytes;
        bool read;
    } const cases[] = {
        {Experiment, "experiment.json", R"({"runs":[1,2]})", true},
        {Experiment, nullptr, "", false},
        {Experiment, "experiment.json", R"({"runs":)", false},
        {Toc, "toc.json", R"({"tableOfContents":[]})", true},
        {Toc, nullptr, "", false},
        {Toc, "toc.json", "", false},
        {Toc, "toc.json", QByteArray("[").repeated(5000), false},
        {Page, "page3.json", R"({"items":[{"displayType":"GRAPH"}]})", true},
        {Page, nullptr, "", false},
        {Page, "page3.json", "{\"items\":[}", false},
    };
    for (const Case& c : cases) {
        // Without this, a case that expects no file would find the one the case before it wrote.
        mManager->clearWorkingFolder();
        if (c.file != nullptr) {
            Put(Config(c.file), c.bytes);
        }
        // The marker shows that a failed read leaves the caller's value alone, even when parsing
        // had already begun.
        JsonValue out = "untouched";
        bool read = false;
        switch (c.reader) {
        case Experiment:
            read = mManager->ReadExperimentJSON(out);
            break;
        case Toc:
            read = mManager->ReadTableOfContents(out);
            break;
        case Page:
            read = mManager->ReadPageJSON("page3.json", out);
            break;
        }
        // The bytes are cut to 40 so the case with 5000 brackets does not flood the message.
        EXPECT_EQ(read, c.read) << c.reader << " " << c.bytes.left(40).constData();
        EXPECT_EQ(out, c.read ? JsonValue::parse(c.bytes.toStdString()) : JsonValue("untouched"))
            << c.reader << " " << c.bytes.left(40).constData();
    }

    mManager->clearWorkingFolder();
    // Deleting reports false when there was no file to delete, which tells it apart from the real
    // deletion below.
    EXPECT_FALSE(mManager->DeleteExperimentJSON());
    Put(Config("experiment.json"), "{}");
    EXPECT_TRUE(mManager->DeleteExperimentJSON());
    EXPECT_FALSE(Exists(Config("experiment.json")));
}

TEST_F(WorkbookHelperTest, PageFilesStayInsideTheConfigFolder)
{
    mManager->clearWorkingFolder();
    // In the raw string \n is a JSON escape, so the parsed name holds a real line break beside a
    // non-ASCII letter. Both must survive the round trip.
    const JsonValue page = JsonValue::parse(R"({"pageName":"Ä\nB","items":[{"displayType":"METER"}]})");
    ASSERT_TRUE(mManager->WritePageJSON("page1.json", page));
    JsonValue back;
    ASSERT_TRUE(mManager->ReadPageJSON("page1.json", back));
    EXPECT_EQ(back, page);

    // Files the refused names would reach: beside the config folder and in the workbook's root.
    const std::string w = mManager->GetWorkbookFolder();
    Put(w + "/EPUB/secret.json", "{}");
    Put(w + "/secret.json", "{}");
    // From the config folder, "../secret.json" would reach EPUB/secret.json and
    // "../../secret.json" the workbook's root. "sub/page.json" would stay inside but is refused as
    // well: a page name has to be a bare file name.
    for (const char* name : {"../secret.json", "../../secret.json", "sub/page.json", "..\\secret.json", "",
                             "..", ".", "page\n1.json"}) {
        JsonValue out = "untouched";
        EXPECT_FALSE(mManager->ReadPageJSON(name, out)) << name;
        EXPECT_EQ(out, "untouched") << name;
        EXPECT_FALSE(mManager->WritePageJSON(name, page)) << name;
    }
    // Had one of the refused writes gone through, the page would now stand in place of the empty
    // object.
    EXPECT_EQ(Get(w + "/EPUB/secret.json"), "{}");
    EXPECT_EQ(Get(w + "/secret.json"), "{}");

    // What cannot be written is reported: too deep to serialise, or a file where the config folder
    // belongs.
    JsonValue deep = JsonValue::array();
    // Each round wraps the value in one more array, which gives 600 levels around the innermost
    // one.
    for (int i = 0; i < 600; ++i) {
        deep = JsonValue::array({deep});
    }
    EXPECT_FALSE(mManager->WritePageJSON("page2.json", deep));
    // A page that fails to serialise must not leave an empty or partial file behind.
    EXPECT_FALSE(Exists(Config("page2.json")));
    // With the folder gone and a plain file at its path, the page has nowhere to go. The write
    // must fail and leave that file as it is.
    QDir(QString::fromStdString(mManager->GetConfigFolder())).removeRecursively();
    Put(mManager->GetConfigFolder(), "x");
    EXPECT_FALSE(mManager->WritePageJSON("page1.json", page));
    EXPECT_EQ(Get(mManager->GetConfigFolder()), "x");
}

TEST_F(WorkbookHelperTest, DisplayScansWalkTheListedPagesAndSkipWhatIsMisshapen)
{
    // The order ties in with the found flags: index 0 answers for SCOPE and index 1 for FFT.
    const char* const kinds[] = {"SCOPE", "FFT"};
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> files; // config files
        // The flags go in as well as out, so a caller can pass what it found earlier.
        bool preset[2];
        // True means this scan found something new. In "already found" the page has a SCOPE, but
        // its flag was set beforehand, so the result is false and the flag stays true.
        bool result;
        bool found[2];
        // This is the answer of a separate scan with its own list of kinds: ROVANDROPPER counts as
        // restricted although neither requested kind is present. Kinds match exactly, so "scope"
        // and "FFT " count for neither scan.
        bool restricted;
    } const cases[] = {
        {"no toc", {}, {false, false}, false, {false, false}, false},
        {"toc not json", {{"toc.json", "{"}}, {false, false}, false, {false, false}, false},
        {"one scope",
         {{"toc.json", R"({"tableOfContents":[{"jsonFile":"p1.json"}]})"},
          {"p1.json", HelperPage({"SCOPE"})}},
         {false, false},
         true,
         {true, false},
         true},
        {"only other kinds",
         {{"toc.json", R"({"tableOfContents":[{"jsonFile":"p1.json"}]})"},
          {"p1.json", HelperPage({"GRAPH", "scope", "FFT "})}},
         {false, false},
         false,
         {false, false},
         false},
        {"already found",
         {{"toc.json", R"({"tableOfContents":[{"jsonFile":"p1.json"}]})"},
          {"p1.json", HelperPage({"SCOPE"})}},
         {true, false},
         false,
         {true, false},
         true},
        {"restricted kind not asked for",
         {{"toc.json", R"({"tableOfContents":[{"jsonFile":"p1.json"}]})"},
          {"p1.json", HelperPage({"ROVANDROPPER"})}},
         {false, false},
         false,
         {false, false},
         true},
        {"unlisted page",
         {{"toc.json", R"({"tableOfContents":[]})"}, {"p1.json", HelperPage({"SCOPE"})}},
         {false, false},
         false,
         {false, false},
         false},
        {"toc list no array",
         {{"toc.json", R"({"tableOfContents":{"jsonFile":"p1.json"}})"}, {"p1.json", HelperPage({"SCOPE"})}},
         {false, false},
         false,
         {false, false},
         false},
        // Every misshapen page and item is passed over (the page outside the config folder holds the
        // only SCOPE); the well-formed last page still counts.
        {"misshapen before a good page",
         {{"toc.json",
           R"({"tableOfContents":[7,{"jsonFile":3},{"jsonFile":"../p1.json"},{"jsonFile":"gone.json"},
                          {"jsonFile":"bad.json"},{"jsonFile":"noitems.json"},{"jsonFile":"itemobj.json"},
                          {"jsonFile":"items.json"},{"jsonFile":"p2.json"}]})"},
          {"bad.json", "{\"items\":"},
          {"noitems.json", R"({"pageName":"x"})"},
          {"itemobj.json", R"({"items":{"displayType":"SCOPE"}})"},
          {"items.json", R"({"items":[1,"SCOPE",{"displayType":7},{"type":"SCOPE"},null]})"},
          {"p2.json", HelperPage({"GRAPH", "FFT"})}},
         {false, false},
         true,
         {false, true},
         true},
    };
    for (const Case& c : cases) {
        mManager->clearWorkingFolder();
        for (const auto& file : c.files) {
            Put(Config(file.first), file.second);
        }
        // The SCOPE page lies one level above the config folder, where the listed name
        // "../p1.json" points. If that name were followed, found[0] would turn true in the
        // misshapen case.
        Put(mManager->GetWorkbookFolder() + "/EPUB/p1.json", HelperPage({"SCOPE"}));
        // A fresh copy for each case, because the scan writes into the array.
        bool found[2] = {c.preset[0], c.preset[1]};
        EXPECT_EQ(mManager->findDisplayTypes(2, kinds, found), c.result) << c.name;
        EXPECT_EQ(found[0], c.found[0]) << c.name;
        EXPECT_EQ(found[1], c.found[1]) << c.name;
        EXPECT_EQ(mManager->hasSharedSessionRestrictedDisplays(), c.restricted) << c.name;
        // Scans only read.
        for (const auto& file : c.files) {
            EXPECT_EQ(Get(Config(file.first)), file.second) << c.name << " " << file.first;
        }
    }
    // With a count of 0 nothing is asked for, so the result is false.
    bool none[1] = {false};
    EXPECT_FALSE(mManager->findDisplayTypes(0, kinds, none));
}

TEST(WorkbookJsonMembers, FlagsAndTextsChangeOnlyWhatDiffers)
{
    // The result tells whether the value was altered, so a caller can skip needless writes. The
    // string "true" is not the flag true and is replaced, null turns into an object, and an array
    // is left alone with false returned.
    struct Case
    {
        const char* object;
        bool value;
        bool changed;
        const char* after;
    } const cases[] = {
        {"{}", true, true, R"({"f":true})"},
        {R"({"f":true})", true, false, R"({"f":true})"},
        {R"({"f":true})", false, true, R"({"f":false})"},
        {R"({"f":false,"g":1})", false, false, R"({"f":false,"g":1})"},
        {R"({"f":"true"})", true, true, R"({"f":true})"},
        {R"({"f":null})", false, true, R"({"f":false})"},
        {"null", true, true, R"({"f":true})"},
        {"[]", true, false, "[]"},
    };
    for (const Case& c : cases) {
        JsonValue object = JsonValue::parse(c.object);
        EXPECT_EQ(WorkbookManager::setJsonFlag(object, "f", c.value), c.changed) << c.object;
        EXPECT_EQ(object, JsonValue::parse(c.after)) << c.object;
    }

    struct FlagCase
    {
        const char* object;
        bool read;
        bool out;
    } const flags[] = {
        {R"({"f":true})", true, true},   {R"({"f":false})", true, false}, {R"({"f":1})", false, true},
        {R"({"g":false})", false, true}, {"[false]", false, true},        {"null", false, true},
    };
    for (const FlagCase& c : flags) {
        const JsonValue object = JsonValue::parse(c.object);
        // Starting from true makes a failed lookup visible: the value turns false only when a real
        // false was read. A number 1 is not taken as a flag, so it stays true without having been
        // read.
        bool out = true;
        EXPECT_EQ(WorkbookManager::getJsonFlag(object, "f", out), c.read) << c.object;
        EXPECT_EQ(out, c.out) << c.object;
        // Looking up a missing name must not insert it, or merely reading a file's flags would
        // change what is saved.
        EXPECT_EQ(object, JsonValue::parse(c.object)) << "a lookup added a member to " << c.object;
    }

    JsonValue info = JsonValue::parse(R"({"a":3,"s":"old"})");
    // The object comes last here, unlike in setJsonFlag. The three calls replace a text, replace
    // the number 3 with a text, and add a new member whose text is empty; all of them report a
    // change.
    EXPECT_TRUE(WorkbookManager::setJsonString("s", "new", info));
    EXPECT_TRUE(WorkbookManager::setJsonString("a", "text", info));
    EXPECT_TRUE(WorkbookManager::setJsonString("b", "", info));
    EXPECT_EQ(info, JsonValue::parse(R"({"a":"text","b":"","s":"new"})"));
}
