// What one program file makes the import do, through the dispatcher on a started engine: files built
// here ask for the most work their size allows, and the import stays within a fixed cap per kind and
// a time far below what one search per entry would take.
#include "coding/SenseAndControlFixture.h"

#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "support/LogCapture.h"
#include "viewmodels/ProbeViewModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kBoundsNull = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
// The longest an import of these files may take, and how long its reply is waited for: longer, so that
// a slow import fails on its time rather than on a missing reply.
constexpr qint64 kImportBudgetMs = 6000;
constexpr int kReplyWaitMs = 4 * kImportBudgetMs;

class SenseAndControlImportBoundsTest : public SenseAndControlTest
{
protected:
    void SetUp() override
    {
        SenseAndControlTest::SetUp();
        mReplyTimeoutMs = kReplyWaitMs;
        ASSERT_TRUE(mFiles.isValid());
        mModel = CreateSenseAndControl();
        ASSERT_FALSE(mModel.empty());
    }
    // Writes the program file; its path, empty when it could not be written.
    QString Write(const QString& text)
    {
        const QString path = mFiles.filePath(QStringLiteral("bounds.kcbx"));
        QFile file(path);
        const QByteArray bytes = text.toUtf8();
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
                   ? path
                   : QString();
    }
    // The import's reply and how long it took, in milliseconds.
    JsonValue Import(const QString& path, qint64& elapsed)
    {
        mSink.Take();
        QElapsedTimer timer;
        timer.start();
        JsonValue reply = Function(mModel, 33,
                                   {{"fromCodeLibrary", false},
                                    {"left", 0},
                                    {"top", 0},
                                    {"width", 800},
                                    {"height", 600},
                                    {"FileName", path.toStdString()},
                                    {"BlocklyXML", "<xml></xml>"},
                                    {"VariableInfo", ""}});
        elapsed = timer.elapsed();
        return reply;
    }
    static QString Euid(int kind, int number)
    {
        return QStringLiteral("{%1-0000-4000-8000-%2}")
            .arg(kind, 8, 16, QLatin1Char('0'))
            .arg(number, 12, 16, QLatin1Char('0'));
    }

    QTemporaryDir mFiles;
    std::string mModel;
};

TEST_F(SenseAndControlImportBoundsTest, ManyInvalidMeasurementsBesideALargeProgramAreLookedUpInOnePass)
{
    // 16,000 entries beside a program of 2 MiB, one of them used by a block; one search of the
    // program per entry took seconds.
    const QString used = Euid(0x1e, 5);
    QString program = QStringLiteral("<xml><block type=\"m\" id=\"b1\"><field name=\"Measurement Name\">%1"
                                     "</field></block><block type=\"pad\" id=\"b2\"><comment>")
                          .arg(used);
    program += QString(2 << 20, QLatin1Char('p'));
    program += QStringLiteral("</comment></block></xml>");
    QString entries;
    for (int i = 0; i < 16000; ++i) {
        entries += QStringLiteral("<InvalidMeas EUID=\"%1\"/>").arg(Euid(0x1e, i));
    }
    // The duplicate of the used entry is listed once.
    entries += QStringLiteral("<InvalidMeas EUID=\"%1\"/>").arg(used);
    const QString path = Write(QStringLiteral("<korvo-exported-code version=\"1.1\">%1<hardware-descriptor>%2"
                                              "</hardware-descriptor></korvo-exported-code>")
                                   .arg(program, entries));
    ASSERT_FALSE(path.isEmpty());

    LogCapture log;
    qint64 elapsed = 0;
    const JsonValue reply = Import(path, elapsed);
    ASSERT_TRUE(reply.is_object()) << "no reply to the import within " << kReplyWaitMs << " ms";
    EXPECT_EQ(reply["BlocklyXML"], QString(program).replace(used, kBoundsNull).toStdString());
    EXPECT_EQ(
        Function(mModel, 35),
        JsonValue({{"invalidMeasurements", {{{"ObjectEUID", used.toStdString()}, {"BlockIds", {"b1"}}}}}}));
    EXPECT_EQ(log.Count(QStringLiteral("refused the InvalidMeas elements after the first 1024")), 1)
        << log.Lines().join('\n').toStdString();
    // A sound import takes about a quarter of a second here.
    EXPECT_LT(elapsed, 2500);
}

TEST_F(SenseAndControlImportBoundsTest, CodeOutputsOfOneTakenNameGetFreeNumbersUpToTheCap)
{
    // The program of one numeric code output "x", whose entry is then repeated under other EUIDs.
    ASSERT_EQ(Function(mModel, 3, {{"name", "x"}}), JsonValue({{"result", true}}));
    QString saved;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        saved = ZData::GetRepository()->FindSourceByName(QStringLiteral("x"), 2)->GetEUID().toString();
    }));
    const QString program =
        QStringLiteral("<xml><block type=\"c\" id=\"b1\"><field name=\"NUMERIC UED ID\">%1"
                       "</field></block></xml>")
            .arg(saved);
    const QString path = mFiles.filePath(QStringLiteral("bounds.kcbx"));
    ASSERT_EQ(Function(mModel, 30, {{"BlocklyXML", program.toStdString()}})["result"], true);
    ASSERT_EQ(Function(mModel, 31, {{"FileName", path.toStdString()}}), JsonValue::object());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const int from = text.indexOf(QStringLiteral("<CodeOutput"));
    const QString end = QStringLiteral("</CodeOutput>");
    const int to = text.indexOf(end, from);
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    const QString entry = text.mid(from, to + end.size() - from);
    QString entries;
    for (int i = 0; i < 1100; ++i) {
        entries += QString(entry).replace(saved, Euid(0xc0, i));
    }
    text.replace(from, entry.size(), entries);
    ASSERT_FALSE(Write(text).isEmpty());

    LogCapture log;
    qint64 elapsed = 0;
    const JsonValue reply = Import(path, elapsed);
    ASSERT_TRUE(reply.is_object()) << "no reply to the import within " << kReplyWaitMs << " ms";
    EXPECT_EQ(reply["BlocklyXML"], program.toStdString());
    QStringList names;
    std::size_t renames = 0;
    for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
        renames += event["name"] == "BlocklyImportRename" ? event["params"]["NewNames"].size() : 0;
    }
    EXPECT_EQ(renames, 1024u);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const ZData::IRepository* repository = ZData::GetRepository();
        for (int i : {0, 1023, 1024}) {
            const ZData::IDataSource* made = repository->GetDataSource(QUuid(Euid(0xc0, i)));
            names << (made != nullptr ? made->GetLongName() : QStringLiteral("none"));
        }
    }));
    EXPECT_EQ(names, (QStringList{"x2", "x1025", "none"}));
    EXPECT_EQ(log.Count(QStringLiteral("refused the numeric-code-outputs entries after the first 1024")), 1)
        << log.Lines().join('\n').toStdString();
    // A sound import of 1,024 outputs takes well under a second here.
    EXPECT_LT(elapsed, kImportBudgetMs);
}

TEST_F(SenseAndControlImportBoundsTest, NumericAndTextOutputsOfTakenNamesShareOneRunOfFreeNumbers)
{
    for (const char* name : {"Level", "Level3"}) {
        ASSERT_EQ(Function(mModel, 3, {{"name", name}}), JsonValue({{"result", true}}));
    }
    const auto output = [](int number, const char* name) {
        return QStringLiteral("<CodeOutput EUID=\"%1\"><DataSource DataMeasSourceType=\"1013\" "
                              "LongName=\"%2\"/></CodeOutput>")
            .arg(Euid(0xc1, number), QLatin1String(name));
    };
    const QString path =
        Write(QStringLiteral("<korvo-exported-code version=\"1.1\"><xml><block type=\"c\" id=\"b1\"/></xml>"
                             "<numeric-code-outputs>%1%2</numeric-code-outputs>"
                             "<text-code-outputs>%3%4</text-code-outputs></korvo-exported-code>")
                  .arg(output(0, "Level"), output(1, "Level"), output(2, "Level"), output(3, "Level2")));
    ASSERT_FALSE(path.isEmpty());

    qint64 elapsed = 0;
    ASSERT_TRUE(Import(path, elapsed).is_object())
        << "no reply to the import within " << kReplyWaitMs << " ms";
    // The page may get the renames in one event or several.
    JsonValue from = JsonValue::array();
    JsonValue to = JsonValue::array();
    for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
        if (event["name"] == "BlocklyImportRename") {
            for (std::size_t i = 0; i < event["params"]["OldNames"].size(); ++i) {
                from.push_back(event["params"]["OldNames"][i]);
                to.push_back(event["params"]["NewNames"][i]);
            }
        }
    }
    QStringList names;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        for (int i = 0; i < 4; ++i) {
            const ZData::IDataSource* made = ZData::GetRepository()->GetDataSource(QUuid(Euid(0xc1, i)));
            names << (made != nullptr ? made->GetLongName() : QStringLiteral("none"));
        }
    }));
    EXPECT_EQ(names, (QStringList{"Level2", "Level4", "Level5", "Level6"}));
    EXPECT_EQ(from, JsonValue({"Level", "Level", "Level", "Level2"}));
    EXPECT_EQ(to, JsonValue({"Level2", "Level4", "Level5", "Level6"}));
}

} // namespace
