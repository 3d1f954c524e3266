#include "FilesTestBase.h"

#include "core/strings/ZLocalizedStrings.h"
#include "files/FileManager.h"
#include "files/ZFileManagerStringFiles.h"

namespace {

class PickRecorder : public FileManagerDelegate
{
public:
    void OnFilePicked(const std::string& path) override { mPicked.push_back(path); }
    std::vector<std::string> mPicked;
};

class DialogsTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        Put(Root("program/data/BundleResources/Strings/Tavik_enu.json"), R"({
            "20432": "Export Data", "30530": "data", "31002": "Untitled Lab", "31003": "Journal",
            "31004": "Images", "31006": "Text", "31007": "Videos",
            "31095": "The path is %1 characters too long.", "31096": "Path too long",
            "42114": "Block Program", "42115": "Open Block Program"})");
        ZFileManagerStringFiles::Install();
        ZLocalizedStrings::DestroyInstance();
        FileManager::GetInstance()->mDelegate = &mRecorder;
    }
    void TearDown() override
    {
        FileManager::GetInstance()->mDelegate = nullptr;
        ZLocalizedStrings::DestroyInstance();
        FilesTest::TearDown();
    }

    // Opens the picker through the file manager with the given answer and returns what it delivered.
    std::string Pick(const std::string& type, const QString& answer)
    {
        mDialogs->Answer(answer);
        testing::internal::CaptureStdout();
        FileManager::openFilePicker(type, 10, 20);
        mPrinted = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mRecorder.mPicked.size(), 1u) << "exactly one answer per dialog";
        const std::string picked = mRecorder.mPicked.empty() ? "<none>" : mRecorder.mPicked.back();
        mRecorder.mPicked.clear();
        return picked;
    }
    std::string Media(const std::string& name) const
    {
        return Root("cache/KORVO Radedudoro/Lumora/tempMedia/" + name);
    }

    PickRecorder mRecorder;
    std::string mPrinted;
};

TEST_F(DialogsTest, SavedNamesGetTheDefaultExtensionUnlessTheirOwnIsAccepted)
{
    struct Case
    {
        const char* type;
        const char* typed;
        const char* delivered;
    };
    const Case cases[] = {
        {"SAVE", "/s/lab", "/s/lab.qrvlab"},
        {"SAVE", "/s/lab.QRVLAB", "/s/lab.QRVLAB"},
        {"SAVE_DATA", "/s/data.dat", "/s/data.dat.csv"},
        {"SAVE_DATA", "/s/DATA.TXT", "/s/DATA.TXT"},
        {"SAVE_DATA", "/s.v2/data", "/s.v2/data.csv"},
        {"SAVE_GPS", "/s/track.gpx", "/s/track.gpx"},
        {"SAVE_GPS", "/s/track.xyz", "/s/track.xyz.kml"},
        {"SAVE_CSV", "/s/template.txt", "/s/template.txt.csv"},
        {"SAVE_JOURNAL", "/s/j.JPEG", "/s/j.JPEG"},
        {"SAVE_IMAGES", "/s/i.bmp", "/s/i.bmp.png"},
        {"SAVE_BLOCKS", "/s/prog.abc", "/s/prog.abc"},
        {"SAVE_BLOCKS", "/s/prog", "/s/prog.kcbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.typed);
        EXPECT_EQ(Pick(c.type, c.typed), c.delivered);
    }
}

TEST_F(DialogsTest, SaveDialogsShowTheirTitleNameAndFilters)
{
    Pick("SAVE_GPS", "/s/t.kml");
    ASSERT_EQ(mDialogs->mShown.size(), 1u);
    const ZFileDialogOptions& shown = mDialogs->mShown.front();
    EXPECT_TRUE(shown.save);
    EXPECT_EQ(shown.title, "Export Data");
    EXPECT_EQ(shown.fileName, "data");
    EXPECT_EQ(shown.initialFolder, QString::fromStdString(Root("documents/My TAVIK Data/Saved Work")));
    ASSERT_EQ(shown.filters.size(), 4);
    EXPECT_EQ(shown.filters[0].description, "KML(*.KML)");
    EXPECT_EQ(shown.filters[0].patterns, QStringList{"*.kml"});
    EXPECT_EQ(shown.filters[3].description, "Text(*.txt)");
    EXPECT_NE(mPrinted.find("\n\nFileAdapter::openFilePicker Calling Save! 3\n\n"), std::string::npos);

    mDialogs->mShown.clear();
    Pick("SAVE", "/s/x.qrvlab");
    EXPECT_EQ(mDialogs->mShown.front().fileName, "Untitled Lab");
    EXPECT_EQ(mDialogs->mShown.front().title, "");
    EXPECT_NE(mPrinted.find("Calling Save! 1"), std::string::npos);
}

TEST_F(DialogsTest, JournalPathTooLongIsReportedWithTheCharactersTooMany)
{
    const QString path = "/" + QString(134, 'j'); // 135 characters and the terminator: 6 too many
    EXPECT_EQ(Pick("SAVE_JOURNAL", path), "");
    ASSERT_EQ(mDialogs->mErrors.size(), 1u);
    EXPECT_EQ(mDialogs->mErrors.front(), "Path too long|The path is 6 characters too long.");
    EXPECT_NE(mPrinted.find("GetSaveFileName null 3"), std::string::npos);

    EXPECT_EQ(Pick("SAVE_DATA", "/" + QString(300, 'd') + ".csv"), "/" + std::string(300, 'd') + ".csv")
        << "other save dialogs take long paths";
}

TEST_F(DialogsTest, CancelledOrUnknownSaveAnswersEmpty)
{
    EXPECT_EQ(Pick("SAVE_DATA", ""), "");
    mDialogs->mShown.clear();
    EXPECT_EQ(Pick("SAVE_SOMETHING", "/s/x"), "");
    EXPECT_TRUE(mDialogs->mShown.empty()) << "a save type without a row gets no dialog";
}

TEST_F(DialogsTest, ChosenImagesAreAnsweredInPlace)
{
    Put(Work("photo.PNG"), "png");
    EXPECT_EQ(Pick("IMAGE", QString::fromStdString(Work("photo.PNG"))), Work("photo.PNG"));
    EXPECT_FALSE(Exists(Media("")));
    EXPECT_EQ(mDialogs->mShown.back().filters.front().patterns,
              (QStringList{"*.PNG", "*.JPG", "*.JPEG", "*.GIF"}));
    EXPECT_EQ(Pick("IMAGE", ""), "");
}

TEST_F(DialogsTest, ChosenMediaAndLabsAreCopiedToTheWorkFolder)
{
    Put(Work("clip.MOV"), "first clip");
    Put(Work("other.MOV"), "second clip");
    EXPECT_EQ(Pick("VIDEO", QString::fromStdString(Work("clip.MOV"))), Media("temp.MOV"));
    EXPECT_EQ(Get(Media("temp.MOV")), "first clip");
    EXPECT_EQ(Pick("VIDEO", QString::fromStdString(Work("other.MOV"))), Media("temp.MOV"));
    EXPECT_EQ(Get(Media("temp.MOV")), "second clip");

    Put(Work("labs/My Lab.qrvlab"), "lab");
    EXPECT_EQ(Pick("OPEN_LAB", QString::fromStdString(Work("labs/My Lab.qrvlab"))), Media("My Lab.qrvlab"));
    EXPECT_EQ(Get(Media("My Lab.qrvlab")), "lab");
    EXPECT_EQ(Get(Media("originalName.txt")).toStdString(), Work("labs/My Lab.qrvlab"));

    Put(Work("prog.kcbx"), "blocks");
    EXPECT_EQ(Pick("OPEN_BLOCKS", QString::fromStdString(Work("prog.kcbx"))), Media("prog.kcbx"));
    EXPECT_EQ(mDialogs->mShown.back().title, "Open Block Program");

    // The work folder's own copy can be chosen again.
    EXPECT_EQ(Pick("OPEN_CSV", QString::fromStdString(Media("temp.MOV"))), Media("temp.MOV"));
    EXPECT_EQ(Get(Media("temp.MOV")), "second clip");
}

TEST_F(DialogsTest, CancelledOpenKeepsTheWorkFolder)
{
    Put(Work("l.qrvlab"), "lab");
    ASSERT_EQ(Pick("OPEN_LAB", QString::fromStdString(Work("l.qrvlab"))), Media("l.qrvlab"));
    EXPECT_EQ(Pick("OPEN_LAB", ""), "");
    EXPECT_EQ(Get(Media("l.qrvlab")), "lab");
    EXPECT_EQ(Get(Media("originalName.txt")).toStdString(), Work("l.qrvlab"));
}

TEST_F(DialogsTest, UncopyableChoiceAnswersEmpty)
{
    EXPECT_EQ(Pick("VIDEO", QString::fromStdString(Work("vanished.mp4"))), "");
    EXPECT_NE(mPrinted.find("+++ is copied is : 0"), std::string::npos);
}

} // namespace
