// A save killed at any moment leaves the file it replaces or the new one, complete: a child process
// saves a workbook to one file over and over and is killed at random points of its saves.
#include "experimentfile/WorkbookTestBase.h"

#include "core/xml/OutsideXml.h"
#include "shell/ProcessTools.h"
#include "support/FileTrees.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

// The last name printed after that word ("saving" or "saved"), empty when none.
std::string KillTestLast(const QString& output, const QString& word)
{
    std::string last;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(word + QLatin1Char(' '))) {
            last = line.mid(word.size() + 1).trimmed().toStdString();
        }
    }
    return last;
}

class WorkbookKillTest : public WorkbookTest
{
protected:
    // Workbook content the saver alternates between: a main.xml marked with the variant's name, a page,
    // and a run data file large enough that deflating it takes a while.
    static void MakeVariant(const std::string& folder, const std::string& name, int dataLines, uint32_t seed)
    {
        const std::string epub = folder + "/EPUB";
        Put(epub + "/config/main.xml",
            ("<TavikExperiment><NameFactory/><Hardware/><DataRepository Variant=\"" + name +
             "\"/><CalculationManager/></TavikExperiment>")
                .c_str());
        Put(epub + "/config/page_1.json", ("{\"pageName\":\"" + name + "\",\"items\":[]}").c_str());
        Put(epub + "/html/page_1.html", ("<p>" + name + "</p>").c_str());
        QByteArray data;
        std::mt19937 values(seed);
        for (int line = 0; line < dataLines; ++line) {
            data += QByteArray::number(line) + ',' + QByteArray::number(values() % 1000000 / 1000.0, 'f', 3) +
                    '\n';
        }
        Put(epub + "/config/data/run_1.csv", data);
    }

    void SetUp() override
    {
        WorkbookTest::SetUp();
        MakeVariant(Work("variants/A"), "A", 40000, 1);
        MakeVariant(Work("variants/B"), "B", 25000, 2);
        for (const char* name : {"A", "B"}) {
            mExpected[name] = FilesBelow(Work(std::string("variants/") + name + "/EPUB"));
        }
        QDir().mkpath(QString::fromStdString(Work("out")));
    }

    std::unique_ptr<ChildProcess> StartSaver(int saves)
    {
        return std::make_unique<ChildProcess>(QStringLiteral(LUMORA_WORKBOOK_SAVER),
                                              QStringList{mRoot.path(), QString::fromStdString(mTarget),
                                                          QString::fromStdString(Work("variants/A")),
                                                          QString::fromStdString(Work("variants/B")),
                                                          QString::number(saves)});
    }

    // Opens the target as the page would and names the variant it holds; fails the test when the
    // file does not open or holds anything but exactly one variant.
    std::string OpenedVariant()
    {
        EXPECT_TRUE(Exists(mTarget));
        if (!mManager->openExperiment(mTarget, "1")) {
            ADD_FAILURE() << "the saved file does not open";
            return std::string();
        }
        const std::string epub = mManager->GetWorkbookFolder() + "/EPUB";
        QDomDocument main;
        QString error;
        EXPECT_TRUE(ReadOutsideXml(Get(epub + "/config/main.xml"), main, &error)) << error.toStdString();
        const std::string name =
            main.documentElement().firstChildElement("DataRepository").attribute("Variant").toStdString();
        const auto expected = mExpected.find(name);
        if (expected == mExpected.end()) {
            ADD_FAILURE() << "main.xml names no variant: " << name;
            return std::string();
        }
        JsonValue version;
        EXPECT_TRUE(mManager->readVersionInfo(version));
        EXPECT_EQ(version.value("fileVersion", std::string()), WorkbookManager::kFileVersion);
        // The files the variant brought come back byte for byte; main.xml and the version file are
        // the save's own.
        std::map<QString, QByteArray> opened = FilesBelow(epub);
        opened.erase(QStringLiteral("config/versionInfo.json"));
        opened[QStringLiteral("config/main.xml")] = expected->second.at(QStringLiteral("config/main.xml"));
        EXPECT_EQ(opened, expected->second) << "variant " << name;
        return name;
    }

    // Entries beside the target in its folder.
    QStringList Strays() const
    {
        QStringList names = QDir(QString::fromStdString(Work("out")))
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("lesson.lmx"));
        return names;
    }

    std::string mTarget = Work("out/lesson.lmx");
    std::map<std::string, std::map<QString, QByteArray>> mExpected;
};

TEST_F(WorkbookKillTest, AKilledSaveLeavesThePreviousFileOrTheNewOneComplete)
{
    // The kills spread over about two saves of this machine, so they hit every stage of a save and the
    // step from one save to the next.
    QElapsedTimer oneSave;
    {
        auto first = StartSaver(1);
        ASSERT_TRUE(first->WaitForOutput(QStringLiteral("saving "), 60000)) << first->Errors().toStdString();
        oneSave.start();
        ASSERT_TRUE(first->WaitForExit(60000));
        ASSERT_EQ(first->ExitStatus(), QProcess::NormalExit) << first->Errors().toStdString();
        ASSERT_EQ(first->ExitCode(), 0) << first->Errors().toStdString();
    }
    const int spread = static_cast<int>(std::max<qint64>(2 * oneSave.elapsed(), 20));
    std::string held = OpenedVariant();
    ASSERT_EQ(held, "A");

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, spread);
    int completedSaves = 0;
    int maxStrays = 0;
    for (int kill = 0; kill < 40; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        auto saver = StartSaver(0);
        ASSERT_TRUE(saver->WaitForOutput(QStringLiteral("saving "), 60000)) << saver->Errors().toStdString();
        QThread::msleep(static_cast<unsigned long>(delayMs(random)));
        saver->Kill();
        ASSERT_TRUE(saver->WaitForExit(60000));
        ASSERT_EQ(saver->ExitStatus(), QProcess::CrashExit) << saver->Errors().toStdString();

        const std::string saved = KillTestLast(saver->Output(), QStringLiteral("saved"));
        const std::string saving = KillTestLast(saver->Output(), QStringLiteral("saving"));
        const std::string previous = saved.empty() ? held : saved;
        completedSaves += saver->Output().split(QLatin1Char('\n')).filter(QStringLiteral("saved ")).size();
        held = OpenedVariant();
        EXPECT_TRUE(held == previous || held == saving)
            << "holds " << held << ", previous " << previous << ", being saved " << saving;
        maxStrays = std::max(maxStrays, static_cast<int>(Strays().size()));
        if (held.empty()) {
            return;
        }
    }
    // A killed save may leave its temporary file, but they must not pile up kill after kill.
    EXPECT_LE(maxStrays, 2) << Strays().join(QLatin1Char(' ')).toStdString();
    std::printf("completed saves %d, files beside the target at most %d\n", completedSaves, maxStrays);
}

} // namespace
