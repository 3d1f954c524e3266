/*
 * Checks how versionInfo.json is written on a save and read back to judge a workbook. Tests of the
 * open workbook put pages and version files into the config folder, call the manager and compare
 * the whole file with an expected object; tests of other files pack a version file into an archive
 * first. VersionTestFlags supplies the full set of display flags, and each case lays its own
 * members over it. The sharing check has two sources: the pages for the open workbook, the stored
 * version file for an archive.
 */
#include "WorkbookTestBase.h"

#include "core/json/Json.h"

namespace {

JsonValue VersionTestReadJson(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened gives an empty value without a failure here, so the
        // caller's comparison reports it. Text that does not parse fails the test at once.
        return JsonValue();
    }
    JsonValue value;
    EXPECT_FALSE(ReadJson(file.readAll().toStdString(), value).Failed()) << path;
    return value;
}

// Version files are compared as whole objects, so a flag that the manager writes has to be listed
// here too, or the update tests fail.
const char* const kVersionTestFlags[] = {"owns2.3Display",  "ownsFFTDisplay",  "ownsFanDisplay",
                                         "ownsRARWDisplay", "ownsRLCHDisplay", "ownsMTTDisplay",
                                         "ownsVSSDisplay",  "ownsGMCDisplay",  "ownsRDRPDisplay"};

// The nine display flags, all false but the one named.
JsonValue VersionTestFlags(const char* set = nullptr)
{
    JsonValue flags = JsonValue::object();
    for (const char* flag : kVersionTestFlags) {
        // Compared as text, not by pointer. A name that is not in the list sets nothing and raises
        // no error.
        flags[flag] = set != nullptr && std::string(set) == flag;
    }
    return flags;
}

} // namespace

class WorkbookVersionTest : public WorkbookTest
{
protected:
    // One page holding displays of these kinds, listed in the table of contents.
    void PutPage(std::initializer_list<const char*> kinds)
    {
        JsonValue page = {{"items", JsonValue::array()}};
        for (const char* kind : kinds) {
            page["items"].push_back({{"displayType", kind}, {"id", "x"}});
        }
        Put(Config("toc.json"), R"({"tableOfContents":[{"jsonFile":"page1.json"}]})");
        Put(Config("page1.json"), QByteArray::fromStdString(page.dump()));
    }
    JsonValue Info() const { return VersionTestReadJson(Config("versionInfo.json")); }
};

// The result is 1 when the first version is newer and -1 when it is older. "2.2" is older than
// "2.10" because 2 < 10, where a comparison as text would say the opposite. Parts of equal value
// do not make versions equal: "2.0" against "2" gives 1 and "2.2" against "2.02" gives -1. A part
// that is no number, or too large for one, does not make a version newer, so "2.2" wins against
// "99999999999999999999".
TEST(WorkbookVersions, CompareByNumericParts)
{
    struct Case
    {
        const char* current;
        const char* other;
        int expected;
    } const cases[] = {
        {"2.2", "2.2", 0},   {"2.2", "2.1", 1},
        {"2.2", "2.3", -1},  {"2.2", "2.10", -1},
        {"2.2", "3", -1},    {"2.2", "2", 1},
        {"2.2", "2.1.5", 1}, {"2.2", "2.2.1", -1},
        {"2.2", "2.02", -1}, {"2.0", "1.x", 1},
        {"2.0", "2", 1},     {"2.2", "", 1},
        {"2.2", "x.y.z", 1}, {"2.2", "99999999999999999999", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WorkbookManager::compareVersions(c.current, c.other), c.expected)
            << c.current << " " << c.other;
    }
}

// Each row is saved twice with the same program version. The first save must produce the expected
// members and keep unknown ones such as "extra"; the second must leave the file's bytes alone.
TEST_F(WorkbookVersionTest, UpdateRecordsTheSaveAndWritesOnlyOnChange)
{
    struct Case
    {
        const char* before; // null: no version file
        const char* appVersion;
        // Only the members besides the display flags, which are all expected false because the
        // working folder holds no pages.
        JsonValue after;
    } const cases[] = {
        {nullptr, "5.1", {{"appVersionSave", "5.1"}, {"appVersionHistory", "5.1;"}, {"fileVersion", "2.2"}}},
        {R"({"appVersionSave":"5.0","appVersionHistory":"5.0;","fileVersion":"2.1","extra":[1]})",
         "5.1",
         {{"appVersionSave", "5.1"},
          {"appVersionHistory", "5.0;5.1;"},
          {"fileVersion", "2.2"},
          {"extra", {1}}}},
        // "2.1;" is already part of the history's text.
        {R"({"appVersionSave":"12.1","appVersionHistory":"12.1;","fileVersion":"2.2"})",
         "2.1",
         {{"appVersionSave", "2.1"}, {"appVersionHistory", "12.1;"}, {"fileVersion", "2.2"}}},
        // Members of the wrong type in a damaged file are overwritten.
        {R"({"appVersionSave":4,"appVersionHistory":[],"fileVersion":2.2,"ownsFFTDisplay":"yes"})",
         "5",
         {{"appVersionSave", "5"}, {"appVersionHistory", "5;"}, {"fileVersion", "2.2"}}},
        {"not json", "5", {{"appVersionSave", "5"}, {"appVersionHistory", "5;"}, {"fileVersion", "2.2"}}},
    };
    for (const Case& c : cases) {
        // Removes the version file of the row before; without this the first-save row would depend
        // on its place in the table.
        mManager->clearWorkingFolder();
        if (c.before != nullptr) {
            Put(Config("versionInfo.json"), c.before);
        }
        EXPECT_TRUE(mManager->updateVersionInfo(c.appVersion));
        JsonValue expected = VersionTestFlags();
        // Laid over the full flag set, so the damaged row's "ownsFFTDisplay":"yes" is expected to
        // come back as a plain false.
        expected.update(c.after);
        EXPECT_EQ(Info(), expected) << (c.before ? c.before : "none");

        // The same save again changes nothing, so the file is not rewritten (its spacing stays).
        const QByteArray spaced = QByteArray::fromStdString(Info().dump(1));
        Put(Config("versionInfo.json"), spaced);
        EXPECT_TRUE(mManager->updateVersionInfo(c.appVersion));
        EXPECT_EQ(Get(Config("versionInfo.json")), spaced) << (c.before ? c.before : "none");
    }
}

TEST_F(WorkbookVersionTest, DisplayFlagsFollowThePages)
{
    struct Case
    {
        const char* kind;
        const char* flag; // null: none set
    } const cases[] = {
        {"SIGGEN", "owns2.3Display"},
        {"SCOPE", "owns2.3Display"},
        {"SCOPE3", "owns2.3Display"},
        {"FFT", "ownsFFTDisplay"},
        {"FFT3", "ownsFFTDisplay"},
        {"VENTIQ", "ownsFanDisplay"},
        {"ROVANARROWS", "ownsRARWDisplay"},
        {"ROVANLAUNCHER", "ownsRLCHDisplay"},
        {"MELTTEMPTOOL", "ownsMTTDisplay"},
        {"VIDEOSNAPSHOT", "ownsVSSDisplay"},
        {"GMCOUNTERTOOL", "ownsGMCDisplay"},
        {"ROVANDROPPER", "ownsRDRPDisplay"},
        {"GRAPH", nullptr},
    };
    for (const Case& c : cases) {
        mManager->clearWorkingFolder();
        // Saved before with the same program and a page without those displays.
        PutPage({"GRAPH"});
        // Saved with the same program version as the later call, so a difference between the two
        // files can come only from the flags.
        ASSERT_TRUE(mManager->updateVersionInfo("5"));
        ASSERT_EQ(Info()["ownsRLCHDisplay"], false);
        const QByteArray before = Get(Config("versionInfo.json"));

        // The tested kind comes second, after a GRAPH that sets no flag, so the scan has to go
        // past the first item.
        PutPage({"GRAPH", c.kind});
        EXPECT_TRUE(mManager->updateVersionInfo("5"));
        JsonValue expected = VersionTestFlags(c.flag);
        // The history stays "5;" after two saves, as a version already in it is not added again.
        expected.update({{"appVersionSave", "5"}, {"appVersionHistory", "5;"}, {"fileVersion", "2.2"}});
        EXPECT_EQ(Info(), expected) << c.kind;
        // The file changes exactly when the row names a flag; the GRAPH row keeps its bytes.
        EXPECT_EQ(Get(Config("versionInfo.json")) != before, c.flag != nullptr) << c.kind;
        // The open workbook's pages decide whether it may be shared.
        EXPECT_EQ(mManager->validateExperimentForSharedSession(""), c.flag == nullptr) << c.kind;
    }
}

// Covers both ways in which the version file can be out of date. An answer taken from the file
// would be wrong each time: sharable with a scope on the page, and not sharable with only a graph.
TEST_F(WorkbookVersionTest, SharedSessionCheckOfTheOpenWorkbookLooksAtItsPagesNotItsVersionFile)
{
    mManager->clearWorkingFolder();
    EXPECT_TRUE(mManager->validateExperimentForSharedSession(""));
    // A version file written before a scope was added to a page.
    Put(Config("versionInfo.json"), QByteArray::fromStdString(VersionTestFlags().dump()));
    PutPage({"SCOPE"});
    EXPECT_FALSE(mManager->validateExperimentForSharedSession(""));
    // And one that still names a display the pages no longer hold.
    Put(Config("versionInfo.json"), QByteArray::fromStdString(VersionTestFlags("ownsGMCDisplay").dump()));
    PutPage({"GRAPH"});
    EXPECT_TRUE(mManager->validateExperimentForSharedSession(""));
}

TEST_F(WorkbookVersionTest, VersionChecksOfOtherFiles)
{
    struct Case
    {
        const char* name;
        // Raw bytes, so that a row can hold broken JSON or an object wrapped in an array.
        QByteArray versionInfo;
        // The program's "2.2" compared with the file's version: "3.0" gives -1 and "2.1" gives 1.
        // A file without a usable version text counts as older and also gives 1.
        int expected;
        const char* fileVersion;
        // Only a flag that is the JSON value true prevents sharing. The text "true" and the number
        // 1 do not, while "siggen.lmx" is refused although it has no fileVersion.
        bool sharable;
    } const cases[] = {
        {"newer.lmx", R"({"fileVersion":"3.0"})", -1, "3.0", true},
        {"same.lmx", R"({"fileVersion":"2.2","owns2.3Display":false,"ownsFFTDisplay":false})", 0, "2.2",
         true},
        {"older.lmx", R"({"fileVersion":"2.1","ownsFFTDisplay":true})", 1, "2.1", false},
        {"gmc.lmx", R"({"fileVersion":"2.2","owns2.3Display":false,"ownsGMCDisplay":true})", 0, "2.2", false},
        {"siggen.lmx", R"({"owns2.3Display":true})", 1, "", false},
        {"text-flag.lmx", R"({"fileVersion":"2.2","ownsRDRPDisplay":"true","ownsVSSDisplay":1})", 0, "2.2",
         true},
        {"number.lmx", R"({"fileVersion":3,"owns2.3Display":false})", 1, "", true},
        {"broken.lmx", "{", 1, "", true},
        {"array.lmx", R"([{"fileVersion":"3.0","ownsFFTDisplay":true}])", 1, "", true},
    };
    for (const Case& c : cases) {
        const std::string archive = MakeArchive(c.name, {{"config/versionInfo.json", c.versionInfo}});
        std::string current;
        // Starts with text so that a call which finds no version is seen to clear it.
        std::string file = "stale";
        EXPECT_EQ(mManager->testFileVersion(archive, current, file), c.expected) << c.name;
        EXPECT_EQ(current, "2.2") << c.name;
        EXPECT_EQ(file, c.fileVersion) << c.name;
        EXPECT_EQ(mManager->validateExperimentForSharedSession(archive), c.sharable) << c.name;
    }
    const std::string noVersion = MakeArchive("none.lmx", {{"config/main.xml", "<TavikExperiment/>"}});
    for (const std::string& path : {std::string(), Work("missing.lmx"), noVersion}) {
        std::string current;
        std::string file = "stale";
        EXPECT_EQ(mManager->testFileVersion(path, current, file), 1) << path;
        EXPECT_EQ(current, "2.2");
        EXPECT_EQ(file, "");
        // The empty path takes part in the version test only; the sharing check gets the missing
        // file in its place.
        EXPECT_TRUE(mManager->validateExperimentForSharedSession(path.empty() ? Work("missing.lmx") : path));
    }
}

TEST_F(WorkbookVersionTest, SavedWorkbookCarriesItsVersionFile)
{
    ASSERT_TRUE(mManager->clearWorkingFolder());
    // Adding the page already records "5.1", so the save below appends to a history and gives
    // "5.1;5.2;". The page's FFT display is what sets the flag expected later.
    ASSERT_TRUE(mManager->addWorkbookPage(0, "7", R"({"pageName":"Intro","items":[{"displayType":"FFT"}]})",
                                          "<p>hi</p>", false, false, "5.1"));
    const std::string archive = Work("saved.lmx");
    ASSERT_TRUE(mManager->saveExperiment(archive, false, "5.2"));

    JsonValue expected = VersionTestFlags("ownsFFTDisplay");
    expected.update({{"appVersionSave", "5.2"}, {"appVersionHistory", "5.1;5.2;"}, {"fileVersion", "2.2"}});
    EXPECT_EQ(Info(), expected);
    std::string current;
    std::string file;
    // Read from the archive and not from the working folder, which shows that the file was updated
    // before it was packed.
    EXPECT_EQ(mManager->testFileVersion(archive, current, file), 0);
    EXPECT_EQ(file, "2.2");
    EXPECT_FALSE(mManager->validateExperimentForSharedSession(archive));
}

TEST_F(WorkbookVersionTest, AVersionFileThatCannotBeWrittenIsReported)
{
    mManager->clearWorkingFolder();
    // Shows that the write works while the folder is in order, so the failure below comes from the
    // blocked path.
    EXPECT_TRUE(mManager->writeVersionInfo(JsonValue::object({{"fileVersion", "2.2"}})));
    // The config folder's place is taken by a file.
    QDir(QString::fromStdString(mManager->GetConfigFolder())).removeRecursively();
    // A plain file now has the folder's name, so nothing can be created below it.
    Put(mManager->GetConfigFolder(), "x");
    EXPECT_FALSE(mManager->writeVersionInfo(JsonValue::object({{"fileVersion", "2.2"}})));
    EXPECT_FALSE(mManager->updateVersionInfo("5"));
    // The failed writes must not remove or replace what stands in the folder's place.
    EXPECT_EQ(Get(mManager->GetConfigFolder()), "x");
}
