// "QRVHandler"'s "open" and "getFirstPageImage" through the dispatcher on a started engine: the shapes
// of their replies, one reply for every request, a file that cannot be read leaves the session's
// workbook folder as it was, and the displays name the measurements the open keeps.
#include "WorkbookSessionRequests.h"

#include "core/strings/PathHelpers.h"
#include "experimentfile/QRVHandler.h"
#include "experimentfile/WorkbookJsonFiles.h"
#include "experimentfile/qrvhandler/QRVOpenLimits.h"
#include "experimentfile/qrvhandler/QrvFirstPageFile.h"
#include "files/FileManager.h"
#include "support/FullDiskGuard.h"
#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/QrvExperimentWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

namespace qrv_open_requests_test {

class QRVOpenRequestsTest : public WorkbookSessionFixture
{
protected:
    QRVOpenRequestsTest() : WorkbookSessionFixture("qrvopen") {}

    JsonValue Qrv(const char* method, const JsonValue& params)
    {
        return Ask("QRVHandler", method, params, mSession.c_str());
    }
    std::string WriteFile(const std::string& name, const QByteArray& bytes)
    {
        const std::string path = Work(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
        EXPECT_TRUE(RawCompartmentWriter::WriteFile(QString::fromStdString(path), bytes));
        return path;
    }
    // The path of the test experiment, changed by change, written as name.
    std::string WriteExperiment(const std::string& name, const std::function<void(QrvExperiment&)>& change)
    {
        QrvExperiment experiment = MakeQrvExperiment(4);
        change(experiment);
        const std::string path = Work(name);
        EXPECT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), experiment));
        return path;
    }
};

TEST_F(QRVOpenRequestsTest, TheHandlerWorksInTheSessionsWorkbookFolder)
{
    EXPECT_EQ(QRVHandler(mSession).workingFolderPath, mManager->GetWorkbookFolder());
}

TEST_F(QRVOpenRequestsTest, OpenOfAFileThatCannotBeReadAnswersItsErrorAndKeepsTheWorkbook)
{
    const std::string marker = Config("kept.json");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mManager->GetConfigFolder())));
    ASSERT_TRUE(FileManager::write(marker, "{}"));
    const std::string missing = Work("missing.qrv");
    const std::string garbage = WriteFile("garbage.qrv", "not a compartment file");
    struct Case
    {
        const char* what;
        JsonValue params;
        JsonValue result;
    };
    const Case cases[] = {
        {"a missing file",
         {{"filePath", missing}, {"appVersion", "5.1"}},
         {{"error", "QRVHandler::open: error opening file " + missing + ", error code 2"}}},
        {"no compartment file",
         {{"filePath", garbage}, {"appVersion", "5.1"}},
         {{"error",
           "QRVHandler::open: error initilizing compartment for file " + garbage + ", compartment error 1"}}},
        {"no application version", {{"filePath", garbage}}, JsonValue()},
        {"a path that is no text", {{"filePath", 7}, {"appVersion", "5.1"}}, JsonValue()},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(Qrv("open", item.params), item.result);
        EXPECT_TRUE(FileManager::exists(marker));
    }
    // Nothing is left beside the workbook folder.
    const QDir korvo(QFileInfo(QString::fromStdString(mManager->GetWorkbookFolder())).path());
    for (const QString& name : korvo.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        EXPECT_FALSE(name.startsWith("qrv-")) << name.toStdString();
    }
}

TEST_F(QRVOpenRequestsTest, FirstPageImageAnswersTheBarePictureUrlErrorOrNull)
{
    using QrvFirstPageFile::FirstPageFile;
    const std::string third = WriteFile("third.qrv", FirstPageFile({false, false, true}));
    const std::string none = WriteFile("none.qrv", FirstPageFile({false}));
    const std::string garbage = WriteFile("garbage.qrv", "no");

    const JsonValue url = Qrv("getFirstPageImage", {{"filePath", third}});
    ASSERT_TRUE(url.is_string()) << url.dump();
    const QString local = QUrl(QString::fromStdString(url.get<std::string>())).toLocalFile();
    EXPECT_EQ(QFileInfo(local).path(), QDir::cleanPath(QString::fromStdString(mManager->GetImagesFolder())));
    QFile picture(local);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(picture.readAll(), QrvFirstPageFile::kPng + "2");

    EXPECT_EQ(Qrv("getFirstPageImage", {{"filePath", none}}), JsonValue());
    EXPECT_EQ(Qrv("getFirstPageImage", {{"filePath", garbage}}),
              "QRVHandler::getFirstPageImage: error opening file " + garbage + ", compartment error 1");
    EXPECT_EQ(Qrv("getFirstPageImage", JsonValue::object()), JsonValue());
}

// "getFirstPageImage" takes no file larger than "open" does: one byte more is refused before any of
// it is read, and no picture of it is written.
TEST_F(QRVOpenRequestsTest, FirstPageImageRefusesAFileLargerThanTheCap)
{
    const std::string huge = WriteFile("huge.qrv", QrvFirstPageFile::FirstPageFile({true}));
    // A sound file with a picture, grown to one byte over the cap (sparse: nothing more is written).
    QFile file(QString::fromStdString(huge));
    ASSERT_TRUE(file.resize(QRVOpenLimits::kMaxFileBytes + 1));
    const std::string images = mManager->GetImagesFolder();
    const QStringList before = QDir(QString::fromStdString(images)).entryList(QDir::Files);
    LogCapture log;
    EXPECT_EQ(Qrv("getFirstPageImage", {{"filePath", huge}}),
              "QRVHandler::getFirstPageImage: file " + huge + " is larger than " +
                  std::to_string(QRVOpenLimits::kMaxFileBytes) + " bytes");
    EXPECT_EQ(log.Count("is larger than"), 1) << log.Lines().join("\n").toStdString();
    EXPECT_EQ(QDir(QString::fromStdString(images)).entryList(QDir::Files), before);
    // One byte less is read.
    ASSERT_TRUE(file.resize(QRVOpenLimits::kMaxFileBytes));
    EXPECT_TRUE(Qrv("getFirstPageImage", {{"filePath", huge}}).is_string());
    EXPECT_EQ(QDir(QString::fromStdString(images)).entryList(QDir::Files).size(), before.size() + 1);
}

// A session id that would name a folder outside its own session folder is refused with one error
// reply: nothing is written where it points and what sits there stays.
TEST_F(QRVOpenRequestsTest, ASessionIdThatLeavesItsFolderIsRefusedWithOneError)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    const std::string path = Work("sound.qrv");
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), MakeQrvExperiment(4)));
    const QString support = QString::fromStdString(FileManager::getSupportPath());
    // What the id "../../escaped" points at.
    const QString pointed = QDir::cleanPath(support + "/escaped/korvo/workbook");
    ASSERT_TRUE(QDir().mkpath(pointed + "/kept"));
    const char* const ids[] = {"../../escaped", "..", "a/b", "a\\b", "line\nfeed"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        LogCapture log;
        EXPECT_EQ(Ask("QRVHandler", "open", {{"filePath", path}, {"appVersion", "5.1"}}, id),
                  JsonValue({{"error", "QRVHandler::open: the session id names no folder of its own"}}));
        EXPECT_EQ(Ask("QRVHandler", "getFirstPageImage", {{"filePath", path}}, id),
                  "QRVHandler::getFirstPageImage: the session id names no folder of its own");
        EXPECT_EQ(log.Count("the session id names no folder of its own"), 2)
            << log.Lines().join("\n").toStdString();
        EXPECT_TRUE(QFileInfo(pointed + "/kept").isDir());
        EXPECT_FALSE(QFileInfo::exists(pointed + "/EPUB"));
    }
    for (const QString& name : QDir(support).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        EXPECT_FALSE(name.startsWith("korvo_.")) << name.toStdString();
        EXPECT_FALSE(name.startsWith("korvo_a")) << name.toStdString();
        EXPECT_FALSE(name.startsWith("korvo_line")) << name.toStdString();
    }
    // The session's own id still opens the file.
    EXPECT_TRUE(Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}}).contains("workbookPages"));
}

// Pictures whose stored extension ends in a line feed are kept under plain names: the page's picture,
// the journal snapshot and the captured image are all in the package, and no name of it holds a
// control character.
TEST_F(QRVOpenRequestsTest, PicturesWithALineFeedAfterTheirExtensionAreKeptUnderPlainNames)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    QrvExperiment experiment = MakeQrvExperiment(4);
    for (QrvPicture* picture : {&experiment.picture, &experiment.journalSnapshot, &experiment.captured}) {
        picture->extension = QStringLiteral("png\n");
    }
    const std::string path = Work("linefeed.qrv");
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), experiment));
    const JsonValue opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
    ASSERT_TRUE(opened.contains("workbookPages")) << opened.dump();
    const JsonValue& image = opened["workbookPages"][0]["items"][0];
    ASSERT_TRUE(image.contains("filePath")) << image.dump();
    const QString workbook = QString::fromStdString(mManager->GetWorkbookFolder());
    EXPECT_TRUE(
        QFileInfo(QUrl(QString::fromStdString(image["filePath"].get<std::string>())).toLocalFile()).isFile());
    EXPECT_TRUE(QFileInfo(workbook + "/EPUB/journal/0/0.bin").isFile());
    JsonValue captured;
    ASSERT_TRUE(
        ReadJsonObjectFile(mManager->GetWorkbookFolder() + "/EPUB/capturedImages/toc.json", captured));
    const std::string url = captured["toc"][0].value("imagePath", std::string());
    EXPECT_TRUE(QFileInfo(QUrl(QString::fromStdString(url)).toLocalFile()).isFile()) << url;
    QDirIterator files(workbook, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        EXPECT_TRUE(IsPlainFileName(files.fileName())) << files.filePath().toStdString();
    }
}

// "open" of an older file (a pooled worker) and clearing the workbook (the data-engine worker) sent at
// once: each answers that it worked and the folder is afterwards one whole workbook, the opened file's
// package or the cleared one, never a part of either. Many files in the folder keep the clearing busy
// while the open swaps its package in.
TEST_F(QRVOpenRequestsTest, OpenAndClearingAtOnceLeaveOneWholeWorkbook)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    const std::string path = Work("sound.qrv");
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), MakeQrvExperiment(4)));
    const QString workbook = QString::fromStdString(mManager->GetWorkbookFolder());
    const auto filesBelow = [&] {
        QStringList names;
        QDirIterator files(workbook, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            names.push_back(QDir(workbook).relativeFilePath(files.next()));
        }
        names.sort();
        return names;
    };
    ASSERT_TRUE(Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}}).contains("workbookPages"));
    QStringList package = filesBelow();
    // The pictures are named anew by every open.
    package = package.filter(QRegularExpression(QStringLiteral("^(?!.*Image-)")));
    ASSERT_TRUE(package.contains("EPUB/config/experiment.json")) << package.join(" ").toStdString();

    constexpr int kRounds = 8;
    constexpr int kFillers = 1500;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QDir().mkpath(workbook + "/EPUB/filler"));
        for (int i = 0; i < kFillers; ++i) {
            QFile filler(workbook + "/EPUB/filler/" + QString::number(i));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        }
        const std::size_t before = mOutput.texts.size();
        const JsonValue clear = {{"requestId", "clear"},
                                 {"object", "WorkbookHandler"},
                                 {"method", "clearWorkingFolder"},
                                 {"params", JsonValue::object()},
                                 {"sessionId", mSession}};
        const JsonValue open = {{"requestId", "open"},
                                {"object", "QRVHandler"},
                                {"method", "open"},
                                {"params", {{"filePath", path}, {"appVersion", "5.1"}}},
                                {"sessionId", mSession}};
        ASSERT_EQ(Dispatch(clear.dump()), ThreadDispatcher::kPosted);
        ASSERT_EQ(Dispatch(open.dump()), ThreadDispatcher::kPosted);
        ASSERT_TRUE(WaitForReplies(before + 2));
        for (std::size_t i = before; i < before + 2; ++i) {
            const JsonValue reply = mOutput.Parsed(i);
            const JsonValue result = reply.value("result", JsonValue());
            if (reply.value("responseId", std::string()) == "clear") {
                EXPECT_EQ(result, true);
            } else {
                EXPECT_TRUE(result.contains("workbookPages")) << reply.dump();
            }
        }
        const QStringList now = filesBelow();
        const auto kept = std::count_if(package.begin(), package.end(),
                                        [&](const QString& name) { return now.contains(name); });
        EXPECT_TRUE(kept == 0 || kept == package.size()) << now.join(" ").toStdString();
        EXPECT_TRUE(now.filter("EPUB/filler/").isEmpty()) << now.join(" ").toStdString();
        EXPECT_TRUE(QFileInfo(workbook + "/EPUB/config").isDir());
    }
}

// A file with one damaged page record, or one damaged item record, is refused whole with one error: no
// page is answered as opened blank, and the workbook folder keeps what it held.
TEST_F(QRVOpenRequestsTest, OpenOfAFileWithADamagedPageAnswersOneErrorAndKeepsTheWorkbook)
{
    const std::string marker = Config("kept.json");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mManager->GetConfigFolder())));
    ASSERT_TRUE(FileManager::write(marker, "{}"));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    struct Case
    {
        const char* what;
        int pageWithWrongLength;
        bool firstItemWithWrongLength;
    } const cases[] = {
        {"the first of three pages", 1, false},
        {"the second of three pages", 2, false},
        {"the last page", 3, false},
        {"the first item of the first page", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QrvExperiment experiment = MakeQrvExperiment(4);
        experiment.morePages = {QStringLiteral("Two"), QStringLiteral("Three")};
        experiment.pageWithWrongLength = c.pageWithWrongLength;
        experiment.firstItemWithWrongLength = c.firstItemWithWrongLength;
        const std::string path = Work("damaged.qrv");
        ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), experiment));
        EXPECT_EQ(
            Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}}),
            JsonValue({{"error",
                        "QRVHandler::open: the pages of the workbook cannot all be read in file " + path}}));
        EXPECT_TRUE(FileManager::exists(marker));
        EXPECT_FALSE(FileManager::exists(Config("experiment.json")));
    }
    const QDir korvo(QFileInfo(QString::fromStdString(mManager->GetWorkbookFolder())).path());
    for (const QString& name : korvo.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        EXPECT_FALSE(name.startsWith("qrv-")) << name.toStdString();
    }

    // The same file undamaged opens with its three pages.
    QrvExperiment sound = MakeQrvExperiment(4);
    sound.morePages = {QStringLiteral("Two"), QStringLiteral("Three")};
    const std::string path = Work("sound.qrv");
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), sound));
    const JsonValue opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
    ASSERT_EQ(opened.value("workbookPages", JsonValue::array()).size(), 3u) << opened.dump();
    EXPECT_EQ(opened["workbookPages"][1]["pageName"], "Two");
    EXPECT_EQ(opened["workbookPages"][2]["pageName"], "Three");
}

// A measurement the open leaves out, for want of its sensor in the file's setup, is named by none of
// the displays that show it; every other display names its own measurement.
TEST_F(QRVOpenRequestsTest, ADisplayOfAMeasurementLeftOutNamesNoneAndEveryOtherItsOwn)
{
    QrvExperiment experiment = MakeQrvExperiment(4);
    experiment.strayKey = 99;
    const std::string path = Work("stray.qrv");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), experiment));
    const JsonValue opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
    ASSERT_TRUE(opened.contains("workbookJsonPages")) << opened.dump();
    JsonValue document;
    ASSERT_TRUE(ReadJsonObjectFile(Config("experiment.json"), document));
    const JsonValue& measurements = document["measurementList"];
    // The name of the measurement a display's index stands for; none for -1.
    const auto named = [&](const JsonValue& shown) -> std::string {
        const int index = shown.value("measurementIndex", -2);
        if (index == -1) {
            return "none";
        }
        return index >= 0 && index < static_cast<int>(measurements.size())
                   ? measurements[static_cast<std::size_t>(index)].value("measurementName", std::string())
                   : "index " + std::to_string(index);
    };
    std::map<std::string, std::vector<std::string>> shown;
    for (const JsonValue& display : opened["workbookJsonPages"][0]["items"]) {
        const std::string kind = display.value("displayType", std::string());
        if (kind == "DIGITS") {
            shown[kind].push_back(named(display));
        }
        for (const char* axes : {"xAxisList", "yAxisList"}) {
            for (const JsonValue& axis : display.value(axes, JsonValue::array())) {
                shown[kind].push_back(named(axis));
            }
        }
    }
    const std::map<std::string, std::vector<std::string>> expected = {
        {"DIGITS", {"none"}},
        {"GRAPH",
         {"Time", experiment.measurementName.toStdString(), experiment.calculationName.toStdString()}},
    };
    EXPECT_EQ(shown, expected) << opened.dump();
}

// A picture that cannot be kept (a full disk) and a journal entry or captured image that cannot be read
// are left out of a file that opens, each with one line in the log naming it.
TEST_F(QRVOpenRequestsTest, WhatAnOpenLeavesOutOfTheFileIsNamedInTheLog)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    // Less than the large pictures below, more than any other file the open writes.
    constexpr std::uint64_t kRoom = 1 << 17;
    const QByteArray large(1 << 18, 'p');
    struct Case
    {
        const char* what;
        std::function<void(QrvExperiment&)> change;
        std::uint64_t room; // 0: no limit
        const char* logged;
    };
    const Case cases[] = {
        {"the page's picture on a full disk", [&](QrvExperiment& e) { e.picture.bytes = large; }, kRoom,
         "the picture of item 1 on page \"Page 1\" could not be kept"},
        {"a journal snapshot on a full disk", [&](QrvExperiment& e) { e.journalSnapshot.bytes = large; },
         kRoom, "the snapshot of journal entry 1 could not be kept"},
        {"a captured image's picture on a full disk", [&](QrvExperiment& e) { e.captured.bytes = large; },
         kRoom, "the picture of captured image 1 (\"Beaker\") could not be kept"},
        {"a damaged journal entry", [](QrvExperiment& e) { e.journalEntryWithWrongLength = true; }, 0,
         "journal entry 1 of 1 cannot be read"},
        {"a damaged captured image", [](QrvExperiment& e) { e.capturedImageWithWrongLength = true; }, 0,
         "captured image 1 of 1 cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteExperiment("partly.qrv", c.change);
        LogCapture log;
        JsonValue opened;
        {
            std::optional<FullDiskGuard> full;
            if (c.room != 0) {
                full.emplace(c.room);
            }
            opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
        }
        ASSERT_EQ(opened.value("workbookPages", JsonValue::array()).size(), 1u) << opened.dump();
        EXPECT_EQ(log.Count(c.logged), 1) << log.Lines().join("\n").toStdString();
    }
    // A file that loses nothing logs none of it.
    const std::string path = Work("whole.qrv");
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), MakeQrvExperiment(4)));
    LogCapture log;
    ASSERT_TRUE(Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}}).contains("workbookPages"));
    EXPECT_EQ(log.Count("could not be kept") + log.Count("left out"), 0)
        << log.Lines().join("\n").toStdString();
}

// Files small for what they ask of the reader: each opens, or is refused with one line in the log,
// within about ten times the memory and time a reader that does its work once per record needs.
TEST_F(QRVOpenRequestsTest, WhatAnOpenTakesIsBoundedByTheFilesSize)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    const char* const kRefusal = "; the file is refused";
    struct Case
    {
        const char* what;
        std::function<void(QrvExperiment&)> change;
        int yAxes;        // of the page's graph; -1: the file is refused
        int annotations;  // on each of its y axes
        qint64 megabytes; // the most the open may add to the process's peak memory
        qint64 seconds;
    };
    const Case cases[] = {
        {"3000 calculations of 10 variables, each naming a measurement the file lacks",
         [](QrvExperiment& e) {
             e.moreCalculations = 3000;
             e.variablesPerCalculation = 10;
             e.moreCalculationsNames = 98;
         },
         2, 0, 400, 30},
        {"a graph of 300 annotations and 300 series without a measurement",
         [](QrvExperiment& e) {
             e.graphAnnotations = 300;
             e.graphSeriesWithoutId = 300;
         },
         2, 300, 40, 2},
        {"a graph of 50 annotations on the axes of 100 calculations",
         [](QrvExperiment& e) {
             e.moreCalculations = 100;
             e.graphShowsMoreCalculations = true;
             e.graphAnnotations = 50;
         },
         -1, 0, 70, 2},
        {"a graph of 100 sub-graphs of 10 annotations over 100 calculations",
         [](QrvExperiment& e) {
             e.moreCalculations = 100;
             e.graphShowsMoreCalculations = true;
             e.graphAnnotations = 10;
             e.multiYSubGraphs = 100;
         },
         100, 10, 70, 4},
        {"a page of 20000 empty items", [](QrvExperiment& e) { e.emptyItems = 20000; }, -1, 0, 20, 2},
        {"a page of 2000 empty items", [](QrvExperiment& e) { e.emptyItems = 2000; }, 2, 0, 50, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteExperiment("large.qrv", c.change);
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        const PeakMemory memory;
        // The reply is waited for as long as the case may take; the bound below judges the time.
        mReplyTimeoutMs = static_cast<int>(c.seconds * 1000);
        const JsonValue opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
        const qint64 rise = memory.RiseBytes();
        EXPECT_LT(timer.elapsed(), c.seconds * 1000);
        if (memory.Available()) {
            EXPECT_LT(rise, c.megabytes << 20);
        }
        if (c.yAxes < 0) {
            EXPECT_TRUE(opened.contains("error")) << opened.dump().substr(0, 300);
            EXPECT_EQ(log.Count(kRefusal), 1) << log.Lines().join("\n").toStdString();
            continue;
        }
        EXPECT_EQ(log.Count(kRefusal), 0);
        ASSERT_TRUE(opened.contains("workbookJsonPages")) << opened.dump().substr(0, 300);
        const JsonValue& items = opened["workbookJsonPages"][0]["items"];
        ASSERT_EQ(items.size(), 2u);
        const JsonValue& yAxes = items[1].at("yAxisList");
        EXPECT_EQ(yAxes.size(), std::size_t(c.yAxes));
        for (const JsonValue& axis : yAxes) {
            EXPECT_EQ(axis.at("textAnnotationList").size(), std::size_t(c.annotations));
        }
    }
}

// Pages and items the counts name without a record open as entries with the defaults, beside the
// file's own pages.
TEST_F(QRVOpenRequestsTest, OpenGivesPagesAndItemsWithoutARecordTheirDefaults)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    QrvExperiment experiment = MakeQrvExperiment(4);
    experiment.morePages = {QStringLiteral("Two")};
    experiment.absentPages = 1;
    experiment.absentItems = 1;
    const std::string path = Work("absent.qrv");
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), experiment));
    const JsonValue opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
    ASSERT_EQ(opened.value("workbookPages", JsonValue::array()).size(), 3u) << opened.dump();
    EXPECT_EQ(opened["workbookPages"][1]["pageName"], "Two");
    EXPECT_EQ(opened["workbookPages"][2],
              JsonValue::parse(R"({"pageName":"","x":0,"y":0,"width":0,"height":0,"jsonFile":"page_2.json",
                                   "items":[]})"));
    EXPECT_EQ(opened["workbookJsonPages"][2], JsonValue::parse(R"({"pageName":"","items":[]})"));
    const JsonValue& items = opened["workbookPages"][0]["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2], JsonValue::parse(R"({"displayGuid":"","x":0,"y":0,"width":0,"height":0,
                                             "lockStatus":false,"displayType":"NA"})"));
}

} // namespace qrv_open_requests_test
