#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2RunFiles.h"

#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

// Named, so the cases stay apart from other files of a unity batch.
namespace qrv2_run_files_test {

using namespace QRV2RunFiles;

// Keeps what it is given up to room values, and refuses every value after, as a full disk does.
class RecordingRunSink : public IQRV2RunDataSink
{
public:
    bool AppendPoint(double x, double y) override
    {
        if (!Take()) {
            return false;
        }
        points.emplace_back(x, y);
        return true;
    }
    bool AppendIndexedText(int row, const QString& text) override
    {
        if (!Take()) {
            return false;
        }
        texts.emplace_back(row, text);
        return true;
    }

    std::vector<std::pair<double, double>> points;
    std::vector<std::pair<int, QString>> texts;
    std::size_t room = std::numeric_limits<std::size_t>::max();
    int offered = 0;

private:
    bool Take()
    {
        ++offered;
        return points.size() + texts.size() < room;
    }
};

class QRV2RunFilesTest : public ::testing::Test
{
protected:
    QString Write(const QByteArray& content)
    {
        const QString path = mFolder.filePath(QStringLiteral("run_M2_R0.csv"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(content), content.size());
        return path;
    }

    QTemporaryDir mFolder;
};

const QString kConfig = QStringLiteral("/work/config");

TEST_F(QRV2RunFilesTest, RunEntriesGiveTheirRunNumberAndAPlainFileInTheConfigFolder)
{
    struct Case
    {
        const char* name;
        const char* entry;
        int runNumber; // 0: left out
        const char* fileName;
    };
    const Case cases[] = {
        {"number from the name", R"({"runNumber": 0, "dataFilePath": "run_M3_R0.csv"})", 1, "run_M3_R0.csv"},
        {"folder of the entry ignored", R"({"runNumber": 0, "dataFilePath": "/elsewhere/run_M3_R4.csv"})", 5,
         "run_M3_R4.csv"},
        {"backslash folders", R"({"runNumber": 0, "dataFilePath": "C:\\data\\run_M12_R9.csv"})", 10,
         "run_M12_R9.csv"},
        {"climbing out stays inside", R"({"runNumber": 0, "dataFilePath": "../../run_M3_R0.csv"})", 1,
         "run_M3_R0.csv"},
        {"given number wins", R"({"runNumber": 7.9, "dataFilePath": "run_M3_R0.csv"})", 7, "run_M3_R0.csv"},
        {"largest run", R"({"runNumber": 0, "dataFilePath": "run_M3_R999999.csv"})", 1000000,
         "run_M3_R999999.csv"},
        {"index not a number", R"({"runNumber": 0, "dataFilePath": "run_M3_Rab.csv"})", 1, "run_M3_Rab.csv"},
        {"no index", R"({"runNumber": 0, "dataFilePath": "run_M3_R.csv"})", 1, "run_M3_R.csv"},
        {"index of no run", R"({"runNumber": 0, "dataFilePath": "run_M3_R-1.csv"})", 0, ""},
        {"nothing between the marks", R"({"runNumber": 0, "dataFilePath": "run_M_R0.csv"})", 0, ""},
        {"no run mark", R"({"runNumber": 2, "dataFilePath": "run_M3.csv"})", 0, ""},
        {"not a run file", R"({"runNumber": 0, "dataFilePath": "data.csv"})", 0, ""},
        {"not a run file with a number", R"({"runNumber": 3, "dataFilePath": "main.xml"})", 0, ""},
        {"name case", R"({"runNumber": 0, "dataFilePath": "RUN_M3_R0.csv"})", 0, ""},
        {"measurement not a number", R"({"runNumber": 0, "dataFilePath": "run_Mx_R0.csv"})", 1,
         "run_Mx_R0.csv"},
        {"trailing text", R"({"runNumber": 0, "dataFilePath": "run_M3_R2.csv.bak"})", 3, "run_M3_R2.csv.bak"},
        {"no csv", R"({"runNumber": 1, "dataFilePath": "run_M3_R0.txt"})", 0, ""},
        {"index beyond the runs", R"({"runNumber": 0, "dataFilePath": "run_M3_R1000000.csv"})", 0, ""},
        {"index beyond any integer",
         R"({"runNumber": 0, "dataFilePath": "run_M3_R4294967295000000000000.csv"})", 1,
         "run_M3_R4294967295000000000000.csv"},
        {"negative number", R"({"runNumber": -1, "dataFilePath": "run_M3_R0.csv"})", 0, ""},
        {"huge number", R"({"runNumber": 1e300, "dataFilePath": "run_M3_R0.csv"})", 0, ""},
        {"number beyond the runs", R"({"runNumber": 1000001, "dataFilePath": "run_M3_R0.csv"})", 0, ""},
        {"empty file name", R"({"runNumber": 1, "dataFilePath": "/a/"})", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const std::optional<QRV2RunFile> run =
            ReadRunEntry(JsonValue::parse(c.entry), kConfig, RunKind::Calculated);
        if (c.runNumber == 0) {
            EXPECT_FALSE(run.has_value());
            EXPECT_EQ(log.Lines().size(), 1);
            continue;
        }
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->runNumber, c.runNumber);
        EXPECT_EQ(run->fileName, QString::fromUtf8(c.fileName));
        EXPECT_EQ(run->path, kConfig + QLatin1Char('/') + QString::fromUtf8(c.fileName));
    }
}

TEST_F(QRV2RunFilesTest, RunEntriesReadTheKeysOfTheirKindAndRefuseBadOnes)
{
    struct Case
    {
        const char* name;
        const char* measurement;
        RunKind kind;
        bool throws;
        size_t runs;
    };
    const Case cases[] = {
        {"no run list", R"({})", RunKind::Sensor, false, 0},
        {"null run list", R"({"runList": null})", RunKind::Sensor, false, 0},
        {"run list not an array", R"({"runList": {}})", RunKind::Sensor, true, 0},
        {"entry not an object", R"({"runList": [3]})", RunKind::Calculated, true, 0},
        {"sensor run", R"({"runList": [{"runNumber": 1, "dataFilePath": "run_M2_R0.csv", "isTimeBased": true,
            "timeInterval": 0.5}]})",
         RunKind::Sensor, false, 1},
        {"sensor run without interval",
         R"({"runList": [{"runNumber": 1, "dataFilePath": "run_M2_R0.csv", "isTimeBased": true}]})",
         RunKind::Sensor, true, 0},
        {"user run without interval",
         R"({"runList": [{"runNumber": 1, "dataFilePath": "run_M2_R0.csv", "isTimeBased": false}]})",
         RunKind::UserEntered, false, 1},
        {"user run time flag not a boolean",
         R"({"runList": [{"runNumber": 1, "dataFilePath": "run_M2_R0.csv", "isTimeBased": 1}]})",
         RunKind::UserEntered, true, 0},
        {"calculated run needs no flags",
         R"({"runList": [{"runNumber": 1, "dataFilePath": "run_M2_R0.csv"}]})", RunKind::Calculated, false,
         1},
        {"no run number", R"({"runList": [{"dataFilePath": "run_M2_R0.csv"}]})", RunKind::Calculated, true,
         0},
        {"run number a text", R"({"runList": [{"runNumber": "1", "dataFilePath": "run_M2_R0.csv"}]})",
         RunKind::Calculated, true, 0},
        {"file path not a text", R"({"runList": [{"runNumber": 1, "dataFilePath": 4}]})", RunKind::Calculated,
         true, 0},
        {"no file path", R"({"runList": [{"runNumber": 1}]})", RunKind::Calculated, true, 0},
        {"skipped entries leave the others",
         R"({"runList": [{"runNumber": 0, "dataFilePath": "data.csv"},
            {"runNumber": 2, "dataFilePath": "run_M2_R1.csv"}]})",
         RunKind::Calculated, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue measurement = JsonValue::parse(c.measurement);
        if (c.throws) {
            EXPECT_THROW(ReadRunList(measurement, kConfig, c.kind), ImportFormatError);
            continue;
        }
        EXPECT_EQ(ReadRunList(measurement, kConfig, c.kind).size(), c.runs);
    }
    const std::vector<QRV2RunFile> runs =
        ReadRunList(JsonValue::parse(
                        R"({"runList": [{"runNumber": 1, "dataFilePath": "run_M2_R0.csv", "isTimeBased": true,
            "timeInterval": 0.25}]})"),
                    kConfig, RunKind::Sensor);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].timeBased);
    EXPECT_EQ(runs[0].interval, 0.25);
}

enum class Layout
{
    TimeBased,
    Paired,
    Text,
};

TEST_F(QRV2RunFilesTest, FilesOfEachLayoutGiveTheirPointsOrTexts)
{
    using Points = std::vector<std::pair<double, double>>;
    using Texts = std::vector<std::pair<int, QString>>;
    struct Case
    {
        const char* name;
        Layout layout;
        QByteArray content;
        Points points;
        Texts texts;
        int logLines;
    };
    const QByteArray overlong = "1," + QByteArray(kMaxLineBytes + 10, '7') + "\n";
    const Case cases[] = {
        {"time based, a line without comma",
         Layout::TimeBased,
         "X,Y\n1,1.5\nnothing\n2,2.5\n",
         {{0.0, 1.5}, {0.5, 2.5}},
         {},
         1},
        {"time based, empty and odd fields",
         Layout::TimeBased,
         "X,Y\n1,\n2,abc\n3,4,5\n4, 6e1 \n",
         {{0.0, 0.0}, {0.5, 0.0}, {1.0, 4.0}, {1.5, 60.0}},
         {},
         0},
        {"time based, CRLF and no last line end",
         Layout::TimeBased,
         "X,Y\r\n1,1\r\n\r\n2,2",
         {{0.0, 1.0}, {0.5, 2.0}},
         {},
         1},
        {"time based, overlong line skipped",
         Layout::TimeBased,
         "X,Y\n" + overlong + "2,3\n",
         {{0.0, 3.0}},
         {},
         1},
        {"time based, overlong last line",
         Layout::TimeBased,
         "X,Y\n2,3\n" + overlong.left(overlong.size() - 1),
         {{0.0, 3.0}},
         {},
         1},
        {"header only", Layout::TimeBased, "X,Y\n", {}, {}, 0},
        {"empty file", Layout::Paired, "", {}, {}, 0},
        {"paired, five lines",
         Layout::Paired,
         "X,Y\n1,0.5\n2,10\n3,1.5\n4,20\n5,2.5\n",
         {{0.5, 10.0}, {1.5, 20.0}},
         {},
         0},
        {"paired, malformed lines skipped", Layout::Paired, "X,Y\nbad\n1,3\n\n2,4\n", {{3.0, 4.0}}, {}, 2},
        {"paired, last y missing", Layout::Paired, "X,Y\n1,3\nbad\n", {}, {}, 1},
        {"paired, malformed last line", Layout::Paired, "X,Y\n1,3\n2,4\nbad\n", {{3.0, 4.0}}, {}, 0},
        {"paired, malformed second lines logged once",
         Layout::Paired,
         "X,Y\n1,3\nbad\n\n2,4\n",
         {{3.0, 4.0}},
         {},
         1},
        {"text pairs",
         Layout::Text,
         "X,Y\n1,0\n2,h\xc3\xa9llo, world\n3,5\n4,\xc3\xbcn\xc3\xaf\n",
         {},
         {{0, QString::fromUtf8("h\xc3\xa9llo, world")}, {5, QString::fromUtf8("\xc3\xbcn\xc3\xaf")}},
         0},
        {"text row not a number", Layout::Text, "X,Y\n1,abc\n2,t\n", {}, {{0, QStringLiteral("t")}}, 0},
        {"text row fraction", Layout::Text, "X,Y\n1,3.9\n2,t\n", {}, {{3, QStringLiteral("t")}}, 0},
        {"text row limits",
         Layout::Text,
         "X,Y\n1,10000000\n2,a\n1,10000001\n2,b\n1,-1\n2,c\n1,1e300\n2,d\n1,nan\n2,e\n",
         {},
         {{10000000, QStringLiteral("a")}},
         4},
        {"text pair without fields", Layout::Text, "X,Y\n1\n2,a\n1,4\n2\n1,6\n2,\n", {}, {{6, QString()}}, 2},
        {"text unpaired last line", Layout::Text, "X,Y\n1,4\n", {}, {}, 0},
        {"text not UTF-8",
         Layout::Text,
         "X,Y\n1,1\n2,\xff\xfe\n",
         {},
         {{1, QString(QChar::ReplacementCharacter).repeated(2)}},
         0},
    };
    // y values go through the unit conversion; x values and texts never do.
    const UnitConversion none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.content);
        RecordingRunSink sink;
        LogCapture log;
        switch (c.layout) {
        case Layout::TimeBased:
            EXPECT_TRUE(ReadTimeBasedFile(path, 0.5, none, sink));
            break;
        case Layout::Paired:
            EXPECT_TRUE(ReadPairedFile(path, none, sink));
            break;
        case Layout::Text:
            EXPECT_TRUE(ReadStringFile(path, sink));
            break;
        }
        EXPECT_EQ(sink.points, c.points);
        EXPECT_EQ(sink.texts, c.texts);
        EXPECT_EQ(log.Lines().size(), c.logLines) << log.Lines().join(QLatin1Char('\n')).toStdString();
        for (const QString& line : c.layout == Layout::Text ? QStringList() : log.Lines()) {
            EXPECT_EQ(line, QStringLiteral("Got FileImportError 1 with info \"%1\"").arg(path));
        }
        EXPECT_TRUE(QFile::exists(path)) << "the reader deletes nothing";
    }
}

TEST_F(QRV2RunFilesTest, ValuesAreConvertedAndReadWithADecimalPointUnderACommaLocale)
{
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    const UnitConversion toCentimetres = [](double metres) {
        return metres < 0 ? std::numeric_limits<double>::quiet_NaN() : metres * 100.0;
    };

    RecordingRunSink timeBased;
    ASSERT_TRUE(ReadTimeBasedFile(Write("X,Y\n1,0.25\n2,-1\n3,1.5e-2\n"), 0.1, toCentimetres, timeBased));
    ASSERT_EQ(timeBased.points.size(), 3u);
    EXPECT_DOUBLE_EQ(timeBased.points[0].second, 25.0);
    EXPECT_TRUE(std::isnan(timeBased.points[1].second));
    EXPECT_DOUBLE_EQ(timeBased.points[2].first, 0.2);
    EXPECT_DOUBLE_EQ(timeBased.points[2].second, 1.5);

    RecordingRunSink paired;
    ASSERT_TRUE(ReadPairedFile(Write("X,Y\n1,0.5\n2,0.75\n"), toCentimetres, paired));
    EXPECT_EQ(paired.points, (std::vector<std::pair<double, double>>{{0.5, 75.0}}));

    RecordingRunSink text;
    ASSERT_TRUE(ReadStringFile(Write("X,Y\n1,2.5\n2,x\n"), text));
    EXPECT_EQ(text.texts, (std::vector<std::pair<int, QString>>{{2, QStringLiteral("x")}}));
}

// Fields are numbers exactly when the text-to-number reader of the files' format takes them.
TEST_F(QRV2RunFilesTest, FieldsReadAsNumbersAsTheTextReaderTakesThem)
{
    const char* const fields[] = {" 2.5 ", "+1",   "-0",   ".5",    "5.",     "1e3",   "1E3",
                                  "inf",   "-inf", "nan",  "1e400", "0x10",   "",      " ",
                                  "+-1",   "--1",  "1e",   "abc",   "1.5e-3", "\t7\t", "+.5",
                                  "-.5e1", "NaN",  "+inf", "12abc", "1 2",    "1e-310"};
    QByteArray content = "X,Y\n";
    for (const char* field : fields) {
        content += QByteArray("0,") + field + '\n';
    }
    RecordingRunSink sink;
    ASSERT_TRUE(ReadTimeBasedFile(Write(content), 1.0, UnitConversion(), sink));
    ASSERT_EQ(sink.points.size(), std::size(fields));
    for (size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(fields[i]);
        bool ok = false;
        const double expected = QString::fromLatin1(fields[i]).toDouble(&ok);
        const double read = sink.points[i].second;
        if (ok && std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(read));
        } else {
            EXPECT_EQ(read, ok ? expected : 0.0);
        }
    }
}

// Pairs whose lines straddle the reader's refills of its buffer keep both values.
TEST_F(QRV2RunFilesTest, PairsAcrossManyReadsKeepBothLines)
{
    constexpr int kPairs = 20000;
    QByteArray content = "X,Y\n";
    for (int k = 0; k < kPairs; ++k) {
        content += QByteArray::number(2 * k + 1) + ',' + QByteArray::number(k) + '\n';
        content += QByteArray::number(2 * k + 2) + ",v" + QByteArray::number(k * 3) + '\n';
    }
    RecordingRunSink texts;
    ASSERT_TRUE(ReadStringFile(Write(content), texts));
    ASSERT_EQ(texts.texts.size(), static_cast<size_t>(kPairs));

    RecordingRunSink points;
    ASSERT_TRUE(ReadPairedFile(Write(content), UnitConversion(), points));
    ASSERT_EQ(points.points.size(), static_cast<size_t>(kPairs));
    for (int k = 0; k < kPairs; ++k) {
        ASSERT_EQ(texts.texts[static_cast<size_t>(k)], std::make_pair(k, QStringLiteral("v%1").arg(k * 3)));
        ASSERT_EQ(points.points[static_cast<size_t>(k)].first, k);
    }
}

TEST_F(QRV2RunFilesTest, AFileThatCannotBeOpenedLeavesTheSinkEmpty)
{
    const QString missing = mFolder.filePath(QStringLiteral("run_M2_R5.csv"));
    RecordingRunSink sink;
    EXPECT_FALSE(ReadTimeBasedFile(missing, 1.0, UnitConversion(), sink));
    EXPECT_FALSE(ReadPairedFile(missing, UnitConversion(), sink));
    EXPECT_FALSE(ReadStringFile(missing, sink));
    EXPECT_TRUE(sink.points.empty());
    EXPECT_TRUE(sink.texts.empty());
}

// A value the sink cannot store ends the read: the reader answers false and offers nothing more.
TEST_F(QRV2RunFilesTest, AValueTheSinkRefusesEndsTheReadWithFalse)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        std::function<bool(const QString&, IQRV2RunDataSink&)> read;
    };
    const Case cases[] = {
        {"time-based", "X,Y\n1,1\n2,2\n3,3\n4,4\n",
         [](const QString& path, IQRV2RunDataSink& sink) {
             return ReadTimeBasedFile(path, 0.5, UnitConversion(), sink);
         }},
        {"paired", "X,Y\n1,0\n2,1\n3,1\n4,2\n5,2\n6,3\n7,3\n8,4\n",
         [](const QString& path, IQRV2RunDataSink& sink) {
             return ReadPairedFile(path, UnitConversion(), sink);
         }},
        {"texts", "X,Y\n1,0\n2,a\n3,1\n4,b\n5,2\n6,c\n7,3\n8,d\n",
         [](const QString& path, IQRV2RunDataSink& sink) { return ReadStringFile(path, sink); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.content);
        RecordingRunSink whole;
        EXPECT_TRUE(c.read(path, whole));
        EXPECT_EQ(whole.points.size() + whole.texts.size(), 4u);
        RecordingRunSink full;
        full.room = 2;
        EXPECT_FALSE(c.read(path, full));
        EXPECT_EQ(full.points.size() + full.texts.size(), 2u);
        EXPECT_EQ(full.offered, 3);
    }
}

} // namespace qrv2_run_files_test
