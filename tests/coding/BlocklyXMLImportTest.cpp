// The import half of the block program helper on files alone: versions, the cut-out program, invalid
// references, name collisions and placement. Hardware matching is tested on a started engine.
#include "coding/BlocklyXMLExportImportHelper.h"

#include "core/events/ZDelegate.h"
#include "core/events/ZEventHandlerHost.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kNull = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
const QString kMissing = QStringLiteral("{0000000a-0000-0000-0000-000000000001}");
const QString kGone = QStringLiteral("{0000000b-0000-0000-0000-000000000002}");

QString ExportFile(const QString& version, const QString& program, const QString& hardware = QString())
{
    return QStringLiteral("<korvo-exported-code version=\"%1\">%2%3</korvo-exported-code>")
        .arg(version, program, hardware);
}

// Hears the import's version warnings (cancelling when asked) and renames.
class ImportRecorder : public ZEventHandlerHost
{
public:
    explicit ImportRecorder(BlocklyXMLExportImportHelper& helper)
    {
        helper.VersionWarningEvent.AddHandler(MakeDelegate(this, &ImportRecorder::OnVersionWarning));
        helper.RenameEvent.AddHandler(MakeDelegate(this, &ImportRecorder::OnRename));
    }
    void OnVersionWarning(BlocklyXMLExportImportHelper&, ZBlocklyXMLImportVersionWarningEventArgs& args)
    {
        mWarned << args.Version;
        args.Cancel = mCancel;
    }
    void OnRename(ZHardwareMatcher&, const ZHardwareMatcherRenameEventArgs& args)
    {
        mRenames << QStringLiteral("%1:%2>%3").arg(args.Code).arg(args.OldName, args.NewName);
    }

    bool mCancel = false;
    QStringList mWarned;
    QStringList mRenames;
};

class BlocklyXMLImportTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mFolder.isValid()); }

    QString Write(const QByteArray& bytes)
    {
        const QString path = mFolder.filePath(QStringLiteral("p%1.kcbx").arg(mCount++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    QString Import(const QString& text, bool fromCodeLibrary = false, const QRect& view = QRect())
    {
        return mHelper.ImportFile(Write(text.toUtf8()), fromCodeLibrary, view);
    }

    QTemporaryDir mFolder;
    int mCount = 0;
    BlocklyXMLExportImportHelper mHelper;
};

TEST(BlocklyXMLImportVersionTest, VersionsCompareNumberByNumberThenByLength)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"1.1.0", "1.1", 1}, {"1.1", "1.1.0", -1},
        {"1.1", "1.1", 0},  {"2", "1.9", 1},     {"x.1", "0.1", 0},   {"1..1", "1.0.1", 0},
        {"", "0", 0},       {"1.2", "1.1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlocklyXMLExportImportHelper::CompareVersions(QLatin1String(c.a), QLatin1String(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
    }
}

TEST_F(BlocklyXMLImportTest, OnlyAProgramFileOfANewerFormatAsksFirst)
{
    struct Case
    {
        QByteArray bytes;
        bool newer;
        const char* version;
    };
    const Case cases[] = {
        {ExportFile("1.2", "<xml/>").toUtf8(), true, "1.2"},
        {ExportFile("1.10", "<xml/>").toUtf8(), true, "1.10"},
        {ExportFile("1.1", "<xml/>").toUtf8(), false, "1.1"},
        {ExportFile("1.0.9", "<xml/>").toUtf8(), false, "1.0.9"},
        {"<korvo-exported-code><xml/></korvo-exported-code>", false, ""},
        {"<xml><block type=\"a\"/></xml>", false, ""},
        {"<korvo-exported-code version=\"9\"><xml>", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        QString version;
        EXPECT_EQ(BlocklyXMLExportImportHelper::ReadFileCodeVersion(Write(c.bytes), version), c.newer)
            << c.bytes.toStdString();
        EXPECT_EQ(version, QLatin1String(c.version)) << c.bytes.toStdString();
    }
    QString version;
    EXPECT_FALSE(BlocklyXMLExportImportHelper::ReadFileCodeVersion(mFolder.filePath("none.kcbx"), version));
}

TEST_F(BlocklyXMLImportTest, TheProgramIsCutOutOfTheFileAndPlainBlockXmlPassesUnchanged)
{
    const QString program = QStringLiteral("<xml><block type=\"a\" id=\"b1\" x=\"5\" y=\"6\"/></xml>");
    struct Case
    {
        QString file;
        QString expected;
    };
    const Case cases[] = {
        {ExportFile("1.1", program), program},
        {ExportFile("1.1", program, QStringLiteral("<hardware-descriptor>\n</hardware-descriptor>\n")),
         program},
        // Plain block XML, and files without a complete program element after the start, pass whole.
        {program, program},
        {ExportFile("1.1", QStringLiteral("<xml/>")), ExportFile("1.1", QStringLiteral("<xml/>"))},
        {QStringLiteral("not xml <xmlish/>"), QStringLiteral("not xml <xmlish/>")},
        // A NUL byte does not end the file's text.
        {QString(QChar(0)) + program, program},
        // A file that does not parse still gives the program it holds, unmatched.
        {QStringLiteral("junk <xml><b></xml> <"), QStringLiteral("<xml><b></xml>")},
    };
    for (const Case& c : cases) {
        mHelper.Reset();
        EXPECT_EQ(Import(c.file), c.expected) << c.file.toStdString();
        EXPECT_EQ(mHelper.GetImportedText(), c.expected);
        EXPECT_FALSE(mHelper.HasBlocksToResolve() || mHelper.HasInvalidBlocks()) << c.file.toStdString();
    }
}

TEST_F(BlocklyXMLImportTest, InvalidMeasurementsAreBlankedAndTheirBlocksListedUnderTheOldEuid)
{
    const QString program =
        QStringLiteral("<xml><block type=\"a\" id=\"b1\"><field name=\"Measurement Name\">%1</field></block>"
                       "<block type=\"b\" id=\"b2\"><field name=\"Measurement Name\">%1</field>"
                       "<field name=\"Measurement Name\">%2</field></block>"
                       "<block type=\"c\" id=\"b3\"/></xml>")
            .arg(kMissing, kGone);
    const QString hardware =
        QStringLiteral("<hardware-descriptor><InvalidMeas EUID=\"%1\"/><InvalidMeas EUID=\"%2\"/>"
                       "<InvalidMeas EUID=\"%1\"/></hardware-descriptor>")
            .arg(kMissing, kGone);
    const QString result = Import(ExportFile("1.1", program, hardware));
    EXPECT_EQ(result, QString(program).replace(kMissing, kNull).replace(kGone, kNull));
    EXPECT_TRUE(mHelper.HasInvalidMeasurementBlocks());
    EXPECT_FALSE(mHelper.HasInvalidOutputBlocks());
    EXPECT_FALSE(mHelper.HasBlocksToResolve());
    EXPECT_EQ(mHelper.GetInvalidMeasurementBlockKeys(), QVector<QUuid>({QUuid(kMissing), QUuid(kGone)}));
    EXPECT_EQ(mHelper.GetInvalidMeasurementBlockIds(QUuid(kMissing)), QStringList({"b1", "b2"}));
    EXPECT_EQ(mHelper.GetInvalidMeasurementBlockIds(QUuid(kGone)), QStringList({"b2"}));

    // The next import starts from nothing.
    mHelper.Reset();
    Import(program);
    EXPECT_FALSE(mHelper.HasInvalidBlocks());
}

TEST_F(BlocklyXMLImportTest, ANewerFileImportsUnlessASubscriberCancels)
{
    const QString program = QStringLiteral("<xml><block type=\"a\" id=\"b1\"/></xml>");
    const QString older = QStringLiteral("<xml><block type=\"old\"/></xml>");
    ASSERT_EQ(Import(ExportFile("1.1", older)), older);
    EXPECT_EQ(Import(ExportFile("1.2", program)), program);

    ImportRecorder recorder(mHelper);
    struct Case
    {
        const char* version;
        bool cancel;
        QString expected;
        QString kept;
    };
    const Case cases[] = {
        {"1.1", true, program, program},
        {"1.2", false, program, program},
        {"1.3", true, QString(), program},
    };
    for (const Case& c : cases) {
        recorder.mCancel = c.cancel;
        EXPECT_EQ(Import(ExportFile(QLatin1String(c.version), program)), c.expected) << c.version;
        EXPECT_EQ(mHelper.GetImportedText(), c.kept) << c.version;
    }
    EXPECT_EQ(recorder.mWarned, QStringList({"1.2", "1.3"}));
}

TEST_F(BlocklyXMLImportTest, CollidingVariablesMergeFromTheLibraryAndArePromptedForFromAFile)
{
    const QString program = QStringLiteral(
        "<xml><variables><variable id=\"I1\">count</variable><variable id=\"I2\">speed</variable>"
        "</variables><block type=\"variables_get\" id=\"B1\"><field name=\"VAR\" id=\"I1\">count</field>"
        "</block><block type=\"procedures_defnoreturn\" id=\"P1\"><field name=\"NAME\">go</field></block>"
        "</xml>");
    const QString workspace = QStringLiteral(
        "<xml><variables><variable id=\"W1\">Count</variable></variables>"
        "<block type=\"procedures_defreturn\" id=\"WP\"><field name=\"NAME\">go</field></block></xml>");
    ImportRecorder recorder(mHelper);
    struct Case
    {
        bool fromCodeLibrary;
        bool rename; // the answer to the prompt of a file import
        QStringList fragments;
        QStringList renames;
    };
    const Case cases[] = {
        {true,
         false,
         {"<variable id=\"W1\">Count</variable>", "<field name=\"VAR\" id=\"W1\">Count</field>"},
         {"0:go>go2"}},
        {false,
         true,
         {"<variable id=\"I1\">total</variable>", "<field name=\"VAR\" id=\"I1\">total</field>"},
         {"0:go>go2", "0:count>total"}},
        {false,
         false,
         {"<variable id=\"W1\">count</variable>", "<field name=\"VAR\" id=\"W1\">count</field>"},
         {"0:go>go2"}},
    };
    for (const Case& c : cases) {
        recorder.mRenames.clear();
        mHelper.Reset();
        mHelper.CollectWorkspaceNames(workspace);
        const QString result = Import(ExportFile("1.1", program), c.fromCodeLibrary);
        EXPECT_TRUE(result.contains(QStringLiteral("<field name=\"NAME\">go2</field>")))
            << result.toStdString();
        QString id;
        QString oldName;
        QString newName;
        if (c.fromCodeLibrary) {
            EXPECT_FALSE(mHelper.NextVariablePrompt(id, oldName, newName));
        } else {
            ASSERT_TRUE(mHelper.NextVariablePrompt(id, oldName, newName));
            EXPECT_EQ(QStringList({id, oldName, newName}), QStringList({"I1", "count", "count2"}));
            EXPECT_TRUE(mHelper.ResolveVariablePrompt(c.rename, id, QStringLiteral("total")));
            EXPECT_FALSE(mHelper.NextVariablePrompt(id, oldName, newName));
            // An answer for an id already resolved changes nothing.
            const QString before = mHelper.GetImportedText();
            EXPECT_FALSE(mHelper.ResolveVariablePrompt(true, QStringLiteral("I1"), QStringLiteral("x")));
            EXPECT_EQ(mHelper.GetImportedText(), before);
        }
        for (const QString& fragment : c.fragments) {
            EXPECT_TRUE(mHelper.GetImportedText().contains(fragment))
                << fragment.toStdString() << " in " << mHelper.GetImportedText().toStdString();
        }
        EXPECT_TRUE(
            mHelper.GetImportedText().contains(QStringLiteral("<variable id=\"I2\">speed</variable>")));
        EXPECT_EQ(recorder.mRenames, c.renames);
    }
}

TEST_F(BlocklyXMLImportTest, BlocksOutsideTheViewAreCentredOnItAndOthersStay)
{
    const QString program =
        QStringLiteral("<xml><block type=\"a\" x=\"1000\" y=\"2000\"/>"
                       "<block type=\"b\" x=\"1010\" y=\"2010\"/><block type=\"c\"/></xml>");
    struct Case
    {
        QRect view;
        QString expected;
    };
    const Case cases[] = {
        // Bounds (1000, 2000) to (1010, 2010), centre (1005, 2005), moved onto the view's (100, 50).
        {QRect(0, 0, 200, 100),
         QStringLiteral("<xml><block type=\"a\" x=\"95\" y=\"45\"/><block type=\"b\" x=\"105\" y=\"55\"/>"
                        "<block type=\"c\"/></xml>")},
        {QRect(900, 1900, 200, 200), program},
        {QRect(), program},
    };
    for (const Case& c : cases) {
        mHelper.Reset();
        EXPECT_EQ(Import(ExportFile("1.1", program), false, c.view), c.expected)
            << c.view.x() << "," << c.view.y();
    }
}

TEST_F(BlocklyXMLImportTest, AFileOverTheCapMissingOrNoFileGivesAnEmptyProgram)
{
    const QString program = QStringLiteral("<xml><block type=\"a\"/></xml>");
    ASSERT_EQ(Import(program), program);
    QByteArray big = program.toUtf8();
    big.append(QByteArray(int(BlocklyXMLExportImportHelper::kMaxProgramFileBytes), ' '));
    const QString paths[] = {Write(big), mFolder.filePath(QStringLiteral("none.kcbx")), mFolder.path(),
                             QStringLiteral("/dev/zero")};
    for (const QString& path : paths) {
        LogCapture log;
        EXPECT_EQ(mHelper.ImportFile(path, false, QRect()), QString());
        EXPECT_EQ(mHelper.GetImportedText(), QString());
        EXPECT_EQ(log.Lines().filter(QStringLiteral("program file")).size(), 1)
            << log.Lines().join('\n').toStdString();
    }
}

} // namespace
