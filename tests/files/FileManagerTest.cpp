#include "FilesTestBase.h"
#include "TestZip.h"

#include "files/FileManager.h"
#include "files/ZSettingsInfoFile.h"

#include <QThread>

#include <set>

namespace {

class FileManagerTest : public FilesTest
{
protected:
    std::string Support(const std::string& name) const { return Root("data/KORVO scientific/" + name); }
};

TEST_F(FileManagerTest, PerUserFoldersAreNamedAfterPlainUserNamesOnly)
{
    const std::string documents = Root("documents");
    const std::string temp = Root("cache/KORVO Radedudoro/Lumora");
    EXPECT_EQ(FileManager::getDocumentsPath("system"), documents);
    EXPECT_EQ(FileManager::getDocumentsPath(""), documents);
    EXPECT_EQ(FileManager::getDocumentsPath("anna"), documents + "/anna");
    EXPECT_EQ(FileManager::getTempPath("system"), temp + "/korvo_system");
    EXPECT_EQ(FileManager::getTempPath(""), temp);
    for (const char* hostile : {"..", "../../etc", "a/b", "a\\b", "."}) {
        SCOPED_TRACE(hostile);
        EXPECT_EQ(FileManager::getDocumentsPath(hostile), "");
        EXPECT_EQ(FileManager::getTempPath(hostile), "");
    }
}

TEST_F(FileManagerTest, ApplicationPathsHoldTheEightFolders)
{
    JsonValue paths = JsonValue::array({1, 2});
    FileManager::getApplicationPaths("system", paths);
    const JsonValue expected = {
        {"localAppPath", Root("config/Korvo Radedudoro/Lumora")},
        {"rootFilePath", Root("program")},
        {"htmlFilePath", Root("program/data/www")},
        {"resourcePath", Root("program/data/BundleResources")},
        {"documentsPath", Root("documents")},
        {"experimentsPath", Support("Lumora/TAVIK Data/Experiments")},
        {"tempPath", Root("cache/KORVO Radedudoro/Lumora/korvo_system")},
        {"supportPath", Root("data/KORVO scientific")},
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(FileManager::getBundleResourcesPath(), Root("program/data/BundleResources"));
}

TEST_F(FileManagerTest, LocaleFileIsTakenOverFromItsOlderPlace)
{
    Put(Root("documents/.locale.json"), R"({"languageNumber":7,"subLanguageNumber":1})");
    EXPECT_EQ(FileManager::getLocaleFilePath(""), Support(".locale.json"));
    EXPECT_EQ(Get(Support(".locale.json")), R"({"languageNumber":7,"subLanguageNumber":1})");
    EXPECT_EQ(FileManager::readLocaleLanguage(""), std::make_pair(7, 1));
}

TEST_F(FileManagerTest, LocaleLanguageFallsBackToEnglishUnlessBothNumbersAreThere)
{
    struct Case
    {
        const char* label;
        const char* json; // nullptr: no file
        std::pair<int, int> language;
    };
    const Case cases[] = {
        {"no file", nullptr, {9, 1}},
        {"only the language", R"({"languageNumber":7})", {9, 1}},
        {"language as text", R"({"languageNumber":"7","subLanguageNumber":1})", {9, 1}},
        {"fractions cut toward zero", R"({"languageNumber":10.9,"subLanguageNumber":3.2,"x":[]})", {10, 3}},
        {"negative fraction", R"({"languageNumber":-1.5,"subLanguageNumber":2})", {-1, 2}},
        {"beyond an int", R"({"languageNumber":1e300,"subLanguageNumber":1})", {9, 1}},
        {"not JSON", "{languageNumber:", {9, 1}},
        {"not an object", "[10, 3]", {9, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(QString::fromStdString(Support(".locale.json")));
        if (c.json != nullptr) {
            Put(Support(".locale.json"), c.json);
        }
        EXPECT_EQ(FileManager::readLocaleLanguage("system"), c.language);
    }
}

TEST_F(FileManagerTest, FolderContentsListFoldersFirst)
{
    Put(Work("mix/a.txt"), "a");
    Put(Work("mix/b/x"), "x");
    Put(Work("mix/c.txt"), "c");
    Put(Work("mix/d/y"), "y");
    JsonValue entries = JsonValue::array({JsonValue{{"kept", true}}});
    FileManager::getFolderContents(Work("mix"), entries);
    std::vector<std::string> names;
    for (size_t i = 1; i < entries.size(); ++i) {
        names.push_back(entries[i]["filename"].get<std::string>() + ":" +
                        entries[i]["type"].get<std::string>());
    }
    EXPECT_EQ(entries[0], (JsonValue{{"kept", true}}));
    EXPECT_EQ(names, (std::vector<std::string>{"b:folder", "d:folder", "a.txt:file", "c.txt:file"}));
    EXPECT_EQ(entries[1]["filePath"], Work("mix/b"));
}

TEST_F(FileManagerTest, BackgroundImageNameComesFromTheFirstPageStyle)
{
    struct Case
    {
        const char* html;
        const char* name;
    };
    const Case cases[] = {
        {R"(<div style="background-image: url(EPUB/images/pic.png?r=12);">)", "pic.png"},
        {R"(<div style="background-image: url(EPUB/images/pic.png);">)", "pic.png"},
        {R"(<div style="background-image: url(other/pic.png);"> EPUB/images/late.png)", ""},
        {R"(<div style="background: url(EPUB/images/pic.png);">)", ""},
        {R"(<div style="background-image: url(EPUB/images/pic.png">)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Put(Work("page.html"), c.html);
        EXPECT_EQ(FileManager::getBackgroundImageName(Work("page.html")), c.name);
    }
}

TEST_F(FileManagerTest, PreviewImageIsTheCoverOrTheFirstPageBackground)
{
    const std::string html = R"(<div style="background-image: url(EPUB/images/bg.png?r=3);"></div>)";
    Put(Work("fallback.qrvlab"),
        "s" + BuildTestZip({{"EPUB/config/toc.json", R"({"tableOfContents":[{"htmlFile":"p1.html"}]})"},
                            {"EPUB/html/p1.html", QByteArray::fromStdString(html)},
                            {"EPUB/images/bg.png", "BG"}}));
    const std::string found = FileManager::findImage("anna", Work("fallback.qrvlab"), Work("covers"));
    const std::string work = Root("cache/KORVO Radedudoro/Lumora/korvo_anna/korvo/findImage/");
    EXPECT_EQ(found, work + "EPUB/images/bg.png");
    EXPECT_EQ(Get(found), "BG");

    Put(Work("cover.qrvlab"), "s" + BuildTestZip({{"EPUB/covers/c.jpg", "C"}}));
    EXPECT_EQ(FileManager::findImage("anna", Work("cover.qrvlab"), Work("covers")),
              Work("covers") + "/c.jpg");

    for (const char* toc :
         {R"({"tableOfContents":[]})", R"({"tableOfContents":[{"title":"x"}]})", "not json"}) {
        SCOPED_TRACE(toc);
        Put(Work("none.qrvlab"), "s" + BuildTestZip({{"EPUB/config/toc.json", toc}}));
        EXPECT_EQ(FileManager::findImage("anna", Work("none.qrvlab"), Work("covers2")), "");
    }

    // Names taken from the archive's content never lead out of the work folder.
    Put(Work("outside.html"), QByteArray::fromStdString(html));
    std::string up;
    for (int i = 0; i < 32; ++i) {
        up += "../";
    }
    const std::string escapes[][2] = {
        {up + Work("outside.html"), html},
        {"p1.html", R"(<div style="background-image: url(EPUB/images/../../../../x.png);"></div>)"},
    };
    for (const auto& escape : escapes) {
        SCOPED_TRACE(escape[0]);
        const JsonValue toc = {{"tableOfContents", {{{"htmlFile", escape[0]}}}}};
        Put(Work("escape.qrvlab"),
            "s" + BuildTestZip({{"EPUB/config/toc.json", QByteArray::fromStdString(toc.dump())},
                                {"EPUB/html/p1.html", QByteArray::fromStdString(escape[1])}}));
        EXPECT_EQ(FileManager::findImage("anna", Work("escape.qrvlab"), Work("covers3")), "");
    }
}

TEST_F(FileManagerTest, ZipProgressIsKeptPerKey)
{
    EXPECT_EQ(FileManager::getZipProgress("never-used"), 0.0);
    EXPECT_EQ(&FileManager::getZipProgressRecord("k"), &FileManager::getZipProgressRecord("k"));
    Put(Work("a.zip"), BuildTestZip({{"x/a.txt", "a"}}));
    ASSERT_TRUE(FileManager::unzipFile("unzip-key", Work("a.zip"), Work("out/")));
    EXPECT_EQ(FileManager::getZipProgress("unzip-key"), 1.0);
    EXPECT_EQ(FileManager::getZipProgress("other"), 0.0);

    // Records are found or made from many threads at once without being made twice.
    std::vector<ZipProgress*> seen(8, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back(QThread::create([&seen, i]() {
            for (int n = 0; n < 200; ++n) {
                FileManager::getZipProgressRecord("busy" + std::to_string(n));
            }
            seen[i] = &FileManager::getZipProgressRecord("shared");
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    EXPECT_EQ(std::set<ZipProgress*>(seen.begin(), seen.end()).size(), 1u);
}

class OldLabsTest : public FileManagerTest
{
protected:
    std::string Lab(const char* name) const
    {
        return Support("Lumora/TAVIK Data/Experiments/Quenta Chemistry/") + name;
    }
};

TEST_F(OldLabsTest, CleanUpDeletesTheOldLabsAndRemembersIt)
{
    Put(Lab(" 4B Specific Heat.qrvlab"), "old lab");
    Put(Lab(" Keep Me.qrvlab"), "new lab");
    Put(Support(".LUinfo.json"), R"({"pageSetting":"x"})");
    EXPECT_TRUE(FileManager::removeOldQCExperiments());
    EXPECT_FALSE(Exists(Lab(" 4B Specific Heat.qrvlab")));
    EXPECT_EQ(Get(Lab(" Keep Me.qrvlab")), "new lab");
    EXPECT_EQ(JsonValue::parse(Get(Support(".LUinfo.json")).toStdString()),
              (JsonValue{{"pageSetting", "x"}, {"oldQCRemoved", true}}));

    // Once done it is not done again.
    Put(Lab(" 4B Specific Heat.qrvlab"), "reinstalled");
    EXPECT_TRUE(FileManager::removeOldQCExperiments());
    EXPECT_EQ(Get(Lab(" 4B Specific Heat.qrvlab")), "reinstalled");
}

TEST_F(OldLabsTest, MalformedSettingsFileIsNeverOverwritten)
{
    Put(Lab(" 2B Density of a Liquid.qrvlab"), "old lab");
    for (const char* malformed : {R"({"pageSetting": "x", )", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(malformed);
        Put(Support(".LUinfo.json"), malformed);
        EXPECT_FALSE(FileManager::removeOldQCExperiments()) << "the clean-up is tried again later";
        EXPECT_EQ(Get(Support(".LUinfo.json")), malformed);
    }
    EXPECT_FALSE(Exists(Lab(" 2B Density of a Liquid.qrvlab")));
}

TEST_F(FileManagerTest, ConcurrentSettingsChangesKeepEveryKey)
{
    Put(Support(".LUinfo.json"), "{}");
    constexpr int kThreads = 6;
    constexpr int kKeys = 15;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t]() {
            for (int k = 0; k < kKeys; ++k) {
                ZSettingsInfoFile::Update([t, k](JsonValue& object) {
                    object["t" + std::to_string(t) + "k" + std::to_string(k)] = k;
                    return true;
                });
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    const JsonValue settings = JsonValue::parse(Get(Support(".LUinfo.json")).toStdString());
    EXPECT_EQ(settings.size(), static_cast<size_t>(kThreads * kKeys));
}

TEST_F(FileManagerTest, ContentAddressesAreNotAvailableHere)
{
    struct Recorder : FileManagerDelegate
    {
        void OnCopiedToContentUri(int code) override { mTo = code; }
        void OnCopiedFromContentUri(const std::string& path, int code) override
        {
            mFromPath = path;
            mFrom = code;
        }
        int mTo = 0;
        int mFrom = 0;
        std::string mFromPath = "unset";
    } recorder;
    FileManager* manager = FileManager::GetInstance();
    manager->mDelegate = &recorder;
    manager->copyContentURIToFilePath("content://x", Work("a"));
    manager->copyFilePathToContentURI("content://y", Work("b"));
    manager->mDelegate = nullptr;
    manager->copyFilePathToContentURI("content://y", Work("b"));
    EXPECT_EQ(recorder.mFrom, 1);
    EXPECT_EQ(recorder.mFromPath, "");
    EXPECT_EQ(recorder.mTo, 1);
    EXPECT_EQ(FileManager::readBase64(Work("a")), "");
    EXPECT_TRUE(FileManager::writeBase64(Work("never"), "QUJD"));
    EXPECT_FALSE(Exists(Work("never")));
}

} // namespace
