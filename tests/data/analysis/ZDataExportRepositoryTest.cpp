#include "core/locale/ZLocaleSettings.h"
#include "data/api/IDataBundle.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/export/ZDataExport.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"

#include "support/FakeHardware.h"
#include "support/QtPrinters.h"

#include <QFile>

#include <algorithm>
#include <cfloat>
#include <tuple>

namespace {

struct Owner : ZData::IDataBundleOwner
{
    QString GetOwnerName() const override { return QStringLiteral("test"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

// Notes every raise; cancels from the first raise of the given phase on.
struct ProgressLog : ZEventHandlerHost
{
    void Record(ZData::ZExportProgressEventArgs& args)
    {
        mRaised.emplace_back(args.mPhase, args.mAction, args.mCount);
        mCancelling = mCancelling || args.mPhase == mCancelPhase;
        args.mCancel = mCancelling;
    }
    std::vector<std::tuple<int32_t, int32_t, int32_t>> mRaised;
    int32_t mCancelPhase = -1;
    bool mCancelling = false;
};

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// An experiment recorded from connected sensors, exported the way the workbook manager does.
class DataExportRepositoryTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        ZDataBundlenD::RegisterBundleClass();
        mSlow.mSamplePeriod = 0.25;
        mSlow.At(0).mSamplePeriod = 0.25;
        mSlow.At(0).mName = QStringLiteral("Force");
        mSlow.At(0).mShortName = QStringLiteral("F");
        mRoot.mSensors = {&mSensor, &mSlow};
        RepositoryTest::SetUp();
        mRoot.Announce(mSensor);
        mRoot.Announce(mSlow);
        mDecimalPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
    }
    void TearDown() override
    {
        ZLocaleSettings::GetInstance().SetDecimalPoint(mDecimalPoint);
        RepositoryTest::TearDown();
    }
    void Record(int32_t run, const std::vector<std::pair<double, double>>& points,
                const std::vector<std::pair<double, double>>& slow = {})
    {
        mRepository->BeginCollection(1, run, QStringLiteral("Run %1").arg(run), 1, 0.0, false, DBL_MAX);
        mSensor.At(0).Emit(points);
        if (!slow.empty())
            mSlow.At(0).Emit(slow);
        mRepository->EndCollection();
    }
    // Voltage every 0.1 s and force every 0.25 s in one run; the clock's date-time column is hidden
    // so that the text does not depend on the time zone. No language is loaded: names and units show
    // their string keys.
    void RecordTwoRates()
    {
        Record(1, {{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}, {0.3, 4.0}, {0.4, 5.0}, {0.5, 6.0}},
               {{0.0, 10.0}, {0.25, 20.0}, {0.5, 30.0}});
        ASSERT_TRUE(Source(mRepository->GetMasterDateTimeToken()) != nullptr);
        Source(mRepository->GetMasterDateTimeToken())->SetHidden(true);
    }
    QByteArray Export(const QString& name, bool expected = true, int32_t layout = 2)
    {
        ZDataExport exporter(2, true);
        const QString path = mExportFolder.filePath(name);
        EXPECT_EQ(exporter.ExportToFile(path, layout), expected);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray Golden(const char* name)
    {
        return Read(QStringLiteral(LUMORA_FIXTURES_DIR "/export/") + QLatin1String(name));
    }
    ZData::IDataMeasurement* Measurement(FakeHardwareMeasurement& hardware)
    {
        for (ZData::IDataSource* source : {mRepository->FindSourceByName(hardware.mName, 1000)}) {
            return dynamic_cast<ZData::IDataMeasurement*>(source);
        }
        return nullptr;
    }

    SourceClassKeeper mKeeper;
    FakeHardwareRoot mRoot;
    FakeHardwareSensor mSensor{1};
    FakeHardwareSensor mSlow{1};
    QTemporaryDir mExportFolder;
    QString mDecimalPoint;
};

TEST_F(DataExportRepositoryTest, EachRunBecomesTimeAndSensorColumns)
{
    // Nothing recorded: nothing to write, and no file left behind.
    EXPECT_EQ(Export(QStringLiteral("empty.txt"), false), QByteArray());
    EXPECT_FALSE(QFile::exists(mExportFolder.filePath(QStringLiteral("empty.txt"))));

    Record(1, {{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}});
    Record(2, {{0.0, 4.0}, {0.1, 5.0}});
    const QByteArray bytes = Export(QStringLiteral("runs.txt"));
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << bytes.toStdString(); // header, three rows, nothing after the last line end
    EXPECT_EQ(lines.last(), QString());

    // One part per run in run order, time first; each header cell names its run's data set.
    // Time, date-time, voltage and the force sensor that took no sample.
    const QStringList header = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(header.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(header[i].endsWith(i < 4 ? QStringLiteral(" Run 1") : QStringLiteral(" Run 2"))) << i;
    EXPECT_TRUE(header[2].startsWith(QStringLiteral("Voltage"))) << header[2].toStdString();
    EXPECT_TRUE(header[6].startsWith(QStringLiteral("Voltage"))) << header[6].toStdString();

    // The shorter run leaves empty cells but keeps its separators.
    for (int row = 1; row <= 3; ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 8) << row;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(cells[i].isEmpty(), i % 4 == 3 || (row == 3 && i >= 4)) << row << ":" << i;
    }
}

TEST_F(DataExportRepositoryTest, SourcesSampledAtTwoRatesShareTheRunsTimeRows)
{
    RecordTwoRates();
    // Aligned on the union of both sources' times, each sensor's cells empty where it took no sample.
    EXPECT_EQ(Export(QStringLiteral("two-rates.txt")), Golden("two-rates.txt"));
    // One column per data set, each with its own values.
    EXPECT_EQ(Export(QStringLiteral("two-rates-columns.txt"), true, 1), Golden("two-rates-columns.txt"));
}

TEST_F(DataExportRepositoryTest, RowRangeOfABundle)
{
    RecordTwoRates();
    Owner owner;
    ZData::IDataBundle* bundle = mRepository->CreateDataBundleND(&owner);
    ASSERT_NE(bundle, nullptr);
    bundle->SetAlignmentMode(2);
    bundle->SetLengthMode(2);
    bundle->SetAllInputsFixed(true);
    bundle->BeginInputChanges();
    for (FakeHardwareMeasurement* hardware : {&mSensor.At(0), &mSlow.At(0)})
        ASSERT_GE(bundle->AddInput(Measurement(*hardware)->FindDataSet(1, 1)->GetDataToken()), 0);
    bundle->EndInputChanges(true);
    bundle->CompleteAlignment(UINT32_MAX, false);

    const QString unit = Measurement(mSensor.At(0))->GetUnitName();
    ZDataExport exporter;
    struct Case
    {
        uint32_t first, last;
        ZDataExport::Kind kind;
        bool written;
        const char* header;
        const char* body;
    };
    const Case cases[] = {
        // The last row is lowered to the bundle's last row.
        {3, 99, ZDataExport::TabText, true, "Voltage (%1) Run 1\tForce (%1) Run 1\n",
         "\t20.00\n4.00\t\n5.00\t\n6.00\t30.00"},
        {0, 0, ZDataExport::CommaText, true, "\"Voltage (%1) Run 1\",\"Force (%1) Run 1\"\n", "1.00,10.00"},
        {7, 9, ZDataExport::TabText, false, "", ""},
    };
    for (const Case& c : cases) {
        QString header;
        QString body;
        EXPECT_EQ(exporter.WriteRowRange(c.kind, *bundle, {0, 1}, c.first, c.last, header, body), c.written)
            << c.first;
        // The unit's name is whatever the string tables of the process give it.
        EXPECT_EQ(header, QString::fromUtf8(c.header).arg(unit)) << c.first;
        EXPECT_EQ(body, QString::fromUtf8(c.body)) << c.first;
    }
    mRepository->DeleteDataBundle(bundle);
}

TEST_F(DataExportRepositoryTest, ColumnListChoosesColumnsNamesAndHeader)
{
    RecordTwoRates();
    ZData::IDataMeasurement* voltage = Measurement(mSensor.At(0));
    ZData::IDataMeasurement* force = Measurement(mSlow.At(0));
    const QUuid voltageRun = voltage->FindDataSet(1, 1)->GetDataSetID();
    const QUuid forceRun = force->FindDataSet(1, 1)->GetDataSetID();
    struct Case
    {
        uint32_t headerFlags;
        const char* expected;
    };
    // Voltage with the run's time in one bundle aligned by index, force under its own name in a second;
    // four rows at most.
    const Case cases[] = {
        {0x8, "\"?Time? (?unit1:0?) Run 1\",\"Voltage (?unit21:0?) Run 1\",\"Pull (?unit21:0?) Run 1\"\n"
              "0.000,1.000,10.000\n0.100,2.000,20.000\n0.200,3.000,30.000\n0.300,4.000,\n"},
        {0x4, "\"?Time? (?unit1:0?)\",\"Voltage (?unit21:0?)\",\"Pull (?unit21:0?)\"\n"
              "0.000,1.000,10.000\n0.100,2.000,20.000\n0.200,3.000,30.000\n0.300,4.000,\n"},
        {0x0,
         "Run 1,Run 1,Run 1\n\"?Time? (?unit1:0?)\",\"Voltage (?unit21:0?)\",\"Pull (?unit21:0?)\",,note\n"
         "0.000,1.000,10.000\n0.100,2.000,20.000\n0.200,3.000,30.000\n0.300,4.000,\n"},
    };
    for (const Case& c : cases) {
        const std::vector<ZExportColumnDescription> columns = {
            {voltage->GetEUID(), voltageRun, 0x1 | 0x2 | c.headerFlags, QString()},
            {force->GetEUID(), forceRun, 0x1 | 0x20, QStringLiteral("Pull")},
            {force->GetEUID(), forceRun, 0x0, QStringLiteral("left out")},
        };
        ZDataExport exporter;
        const QString path = mExportFolder.filePath(QStringLiteral("columns.csv"));
        ASSERT_TRUE(
            exporter.ExportColumns(path, ZDataExport::CommaText, 4, columns, {1}, QStringLiteral("note")));
        EXPECT_EQ(Read(path).toStdString(), std::string(c.expected)) << c.headerFlags;
    }
}

TEST_F(DataExportRepositoryTest, TableFormsAndSelectionRestrictTheExport)
{
    RecordTwoRates();
    ZDataExport exporter(2, true);
    ZExportTable table;
    ASSERT_TRUE(exporter.ExportToTable(table, 2, 2));
    ASSERT_EQ(table.mRows.size(), 4u); // header, two rows, the open row after the last line end
    EXPECT_EQ(table.mRows[1], (std::vector<QString>{"0.000", "1.00", "10.00"}));
    table.mCellSeparator = QStringLiteral(";");
    EXPECT_EQ(table.ToText().toStdString(),
              std::string("?Time? (?unit1:0?) Run 1;Voltage (?unit21:0?) Run 1;Force (?unit21:0?) Run "
                          "1\n0.000;1.00;10.00\n0.100;2.00;\n"));

    // Only the force data set is asked for.
    ZDataExport restricted(true, true);
    ZExportTable only;
    const ZDataToken forceToken = Measurement(mSlow.At(0))->FindDataSet(1, 1)->GetDataToken();
    ASSERT_TRUE(
        restricted.WriteDocument(only, {forceToken}, ZDataExport::TabText, 2, 3, QStringLiteral("end")));
    EXPECT_EQ(only.ToText().toStdString(),
              std::string("Force (?unit21:0?) Run 1\t\tend\n10.00\n20.00\n30.00\n"));
}

TEST_F(DataExportRepositoryTest, CancelWhileABundleAlignsLeavesNoFile)
{
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 12000; ++i)
        points.emplace_back(i * 0.1, i);
    Record(1, points, {{0.0, 1.0}, {600.0, 2.0}});
    ZDataExport exporter(2, true);
    ProgressLog log;
    log.mCancelPhase = 1;
    exporter.mExportProgress.AddHandler(MakeDelegate(&log, &ProgressLog::Record));
    const QString path = mExportFolder.filePath(QStringLiteral("cancelled.txt"));
    EXPECT_FALSE(exporter.ExportToFile(path, 2));
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_GE(log.mRaised.size(), 3u);
    EXPECT_EQ(log.mRaised[0], std::make_tuple(0, 0, 2));
    EXPECT_EQ(std::get<0>(log.mRaised[2]), 1); // the bundle's own progress, forwarded
    for (const auto& raised : log.mRaised)
        EXPECT_NE(std::get<0>(raised), 2); // no row was written

    // Without a cancel the same export completes with the full progress sequence.
    log.mRaised.clear();
    log.mCancelPhase = -1;
    log.mCancelling = false;
    EXPECT_TRUE(exporter.ExportToFile(path, 2));
    EXPECT_EQ(log.mRaised.back(), std::make_tuple(0, 3, 0));
    // The bundle's begin and finish come between the export's begin and its one step for the bundle.
    const auto at = [&](const std::tuple<int32_t, int32_t, int32_t>& raised) {
        return std::find(log.mRaised.begin(), log.mRaised.end(), raised) - log.mRaised.begin();
    };
    EXPECT_LT(at({0, 1, 2}), at({1, 3, 0}));
    EXPECT_EQ(at({1, 3, 0}) + 1, at({0, 2, 1}));
}

TEST_F(DataExportRepositoryTest, TrackOfARecordedGpsSensor)
{
    FakeHardwareSensor gps{2};
    gps.mSensorID = 237;
    gps.At(0).mID = 0;
    gps.At(0).mMeasurementType = 49;
    gps.At(0).mName = QStringLiteral("Latitude");
    gps.At(1).mID = 1;
    gps.At(1).mMeasurementType = 51;
    gps.At(1).mName = QStringLiteral("Longitude");
    mRoot.mSensors.push_back(&gps);
    mRoot.Announce(gps);
    mRepository->BeginCollection(1, 1, QStringLiteral("Walk"), 1, 0.0, false, DBL_MAX);
    gps.At(0).Emit({{0.0, 52.5}, {1.0, 52.25}});
    gps.At(1).Emit({{0.0, 4.5}, {1.0, -4.75}});
    mRepository->EndCollection();

    const QString track = QString::fromUtf8(Export(QStringLiteral("walk.gpx")));
    EXPECT_TRUE(track.contains(QStringLiteral("\t<name>Walk</name>\n"))) << track.toStdString();
    EXPECT_TRUE(track.contains(
        QStringLiteral("<trkpt lat= \"52.500000\" lon=\"4.500000\">\n\t\t<name>Point #1</name>")))
        << track.toStdString();
    EXPECT_TRUE(track.contains(
        QStringLiteral("<trkpt lat= \"52.250000\" lon=\"-4.750000\">\n\t\t<name>Point #2</name>")))
        << track.toStdString();

    const QString kml = QString::fromUtf8(Export(QStringLiteral("walk.kml")));
    EXPECT_TRUE(kml.contains(QStringLiteral("<name>Data Points, Walk</name>"))) << kml.toStdString();
    EXPECT_TRUE(
        kml.contains(QStringLiteral("<coordinates>-4.75000000000000,52.25000000000000,</coordinates>")))
        << kml.toStdString();
    EXPECT_TRUE(kml.contains(
        QStringLiteral("4.50000000000000,52.50000000000000, -4.75000000000000,52.25000000000000, \n")))
        << kml.toStdString();
}
