/*
 * Checks how export documents are built from columns made by hand, without a repository or
 * sensors. Bundles of columns go into WriteFile, which picks the layout from the kind, and the
 * resulting bytes are compared with golden files or searched for single elements. Separate tests
 * cover the choice of kind and separator, the progress plan and the order of progress events. The
 * last tests make exports fail or be cancelled and expect the earlier file to survive. The fixture
 * fixes the application name, export date and decimal point, since the golden files are compared
 * byte for byte.
 */
#include "data/export/ZDataExport.h"

#include "core/settings/ApplicationPaths.h"

#include "support/CommaDecimalLocale.h"
#include "support/FullDiskGuard.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

using Args = std::tuple<int32_t, int32_t, int32_t>;
// Marks a row without a number. NaN is unequal even to itself, so it can't be looked for with ==.
const double kNone = std::nan("");

// A column carries its rows twice: mCells as finished text and mValues as numbers. Positions and
// times in a track come from the numbers, so a latitude cell may read 52.1 while its value is
// 52.123456789. Columns without a role in the track can leave the values empty.
ZExportColumn Column(const QString& label, const QString& set, std::vector<QString> cells,
                     ZExportColumn::Role role = ZExportColumn::Other, std::vector<double> values = {})
{
    ZExportColumn column;
    column.mLabel = label;
    column.mDataSetName = set;
    column.mCells = std::move(cells);
    column.mRole = role;
    column.mValues = std::move(values);
    return column;
}

// Two runs of a GPS walk: run 1 has a row where the sensor had no fix; run 2 has no altitude and is
// shorter. Names hold characters that markup and CSV must escape.
std::vector<ZExportBundle> Walk(const QString& decimal)
{
    // Writes the cell texts as a user with that decimal sign would see them: with a comma, "1.5"
    // becomes "1,5". The numeric values stay the same.
    auto text = [&](const char* value) {
        return QString::fromLatin1(value).replace(QLatin1Char('.'), decimal);
    };
    // In row two the position cells are empty and their values NaN, while time, altitude and speed
    // go on, so the columns keep equal lengths.
    ZExportBundle first;
    first.mStart = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0), Qt::UTC);
    first.mColumns = {
        Column("Time (s)", "Run 1", {text("0.0"), text("1.5"), text("3.0")}, ZExportColumn::Time,
               {0, 1.5, 3}),
        Column("Latitude (°)", "Run 1", {text("52.1"), "", text("52.3")}, ZExportColumn::Latitude,
               {52.123456789, kNone, 52.3}),
        Column("Longitude (°)", "Run 1", {text("4.9"), "", text("-4.95")}, ZExportColumn::Longitude,
               {4.9, kNone, -4.95}),
        Column("Altitude (m)", "Run 1", {"12", "13", "14"}, ZExportColumn::Altitude, {12, 13, 14}),
        Column("Latitude Minutes", "Run 1", {"7", "8", "9"}, ZExportColumn::Minutes, {7, 8, 9}),
        Column("Speed \"v\" <m/s>", "Run 1", {text("1.25"), text("1.5"), text("1.75")}),
    };
    // Its one row is shorter than the first run's three, and its name holds an ampersand and
    // quotes.
    ZExportBundle second;
    second.mStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    second.mColumns = {
        Column("Time (s)", "Trail & \"Run\" 2", {text("0.25")}, ZExportColumn::Time, {0.25}),
        Column("Latitude (°)", "Trail & \"Run\" 2", {text("-33.5")}, ZExportColumn::Latitude, {-33.5}),
        Column("Longitude (°)", "Trail & \"Run\" 2", {"151"}, ZExportColumn::Longitude, {151}),
    };
    return {first, second};
}

// Notes every raise; from the first row step on it asks to cancel, as the workbook manager does once
// the user has cancelled.
struct ProgressLog : ZEventHandlerHost
{
    // Once set, mCancelling stays set and is written into each later raise, because a single
    // cancelled raise followed by an uncancelled one would not act like a user who has cancelled.
    void Record(ZData::ZExportProgressEventArgs& args)
    {
        mRaised.emplace_back(args.mPhase, args.mAction, args.mCount);
        mCancelling = mCancelling || (mCancelAtRowStep && args.mPhase == 2 && args.mAction == 2);
        args.mCancel = mCancelling;
    }
    std::vector<Args> mRaised;
    bool mCancelAtRowStep = false;
    bool mCancelling = false;
};

// Gives each test its own temporary folder and exporter, so the files found there come from that
// test alone.
class DataExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        // The application name is shared by the whole process, so it is saved here and put back in
        // TearDown.
        mPreviousName = GetApplicationName();
        SetApplicationName(QStringLiteral("Lumora"));
        mExport.SetExportDate(QDate(2026, 12, 16));
        mExport.SetDecimalPoint(QStringLiteral("."));
    }
    void TearDown() override { SetApplicationName(mPreviousName); }

    QString Path(const QString& name) const { return mFolder.filePath(name); }
    // A file that can't be opened gives a marker text, which keeps it apart from a file that
    // exists but is empty.
    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The folder macro is a string literal joined to "/export/" at compile time, so it must not be
    // defined as anything else.
    static QByteArray Golden(const char* name)
    {
        return Read(QStringLiteral(LUMORA_FIXTURES_DIR "/export/") + QLatin1String(name));
    }
    // Progress is recorded from this call on; tests that don't call it export with no listener.
    void Listen() { mExport.mExportProgress.AddHandler(MakeDelegate(&mLog, &ProgressLog::Record)); }

    QTemporaryDir mFolder;
    QString mPreviousName;
    ZDataExport mExport;
    ProgressLog mLog;
    // A second name for the log's own list. It is bound during construction, so it stays declared
    // after mLog.
    std::vector<Args>& mRaised = mLog.mRaised;
};

TEST(DataExportKindTest, SuffixChoosesKindAndLanguageChoosesSeparator)
{
    // The part after the last dot counts, in upper or lower case. A dot in a folder name does not,
    // so "folder.csv/e" has no suffix and, like an unknown one, becomes tab text.
    const std::vector<std::pair<const char*, ZDataExport::Kind>> names = {
        {"a.csv", ZDataExport::CommaText},
        {"b.CsV", ZDataExport::CommaText},
        {"c.txt", ZDataExport::TabText},
        {"d.dat", ZDataExport::TabText},
        {"folder.csv/e", ZDataExport::TabText},
        {"f", ZDataExport::TabText},
        {"g.GPX", ZDataExport::Gpx},
        {"h.kml", ZDataExport::Kml},
        {"i.tar.csv", ZDataExport::CommaText},
    };
    for (const auto& [name, kind] : names)
        EXPECT_EQ(ZDataExport::KindFromFileName(QLatin1String(name)), kind) << name;

    // Comma text changes to semicolons when the decimal sign is a comma, since "1,5" would
    // otherwise read as two cells. Tab text needs no such change.
    EXPECT_EQ(ZDataExport::ColumnSeparator(ZDataExport::TabText, ","), "\t");
    EXPECT_EQ(ZDataExport::ColumnSeparator(ZDataExport::CommaText, "."), ",");
    EXPECT_EQ(ZDataExport::ColumnSeparator(ZDataExport::CommaText, ","), ";");
    EXPECT_EQ(ZDataExport::ColumnSeparator(ZDataExport::Gpx, ","), ";");
    EXPECT_EQ(ZDataExport::ColumnSeparator(ZDataExport::Kml, "."), "");
}

TEST(DataExportKindTest, ProgressPlanBoundsStepsAndKeepsIntervalPositive)
{
    struct Case
    {
        uint64_t longest, total;
        uint32_t steps, interval;
    };
    // Where progress is raised, the steps are the longest part divided by the interval, rounded
    // up, plus the closing step: 25000 / 10000 gives 3, plus 1 is 4. At 1010000 rows the interval
    // grows to 10100, which brings the steps back from 102 to 101.
    const Case cases[] = {
        {9999, 9999, 0, 0},       // below the threshold: no progress
        {10000, 10000, 2, 10000}, // one full interval and the closing step
        {5000, 10000, 3, 2500},   // short parts, many cells
        {1, 10000, 2, 1},         // one row in each of 10000 inputs: the interval stays 1
        {25000, 25000, 4, 10000}, // a partial last interval
        {1000000, 1000000, 101, 10000},
        {1009999, 1009999, 102, 10000}, // the last point with 10000-row intervals
        {1010000, 1010000, 101, 10100},
        {50000000, 50000000, 101, 500000},
    };
    for (const Case& c : cases) {
        const auto plan = ZDataExport::PlanProgress(c.longest, c.total);
        EXPECT_EQ(plan.mSteps, c.steps) << c.longest;
        EXPECT_EQ(plan.mInterval, c.interval) << c.longest;
    }
}

TEST_F(DataExportTest, DocumentsMatchGoldenFiles)
{
    struct Case
    {
        const char* file;
        const char* decimal;
    };
    const Case cases[] = {
        {"walk.txt", "."}, {"walk-comma.csv", ","}, {"walk.gpx", "."},
        {"walk.kml", "."}, {"walk-comma.gpx", ","},
    };
    for (const Case& c : cases) {
        // The exporter and the cells must be given the same decimal sign, because the cells arrive
        // as finished text while the exporter uses its sign to choose the separator.
        mExport.SetDecimalPoint(QLatin1String(c.decimal));
        const QString path = Path(QLatin1String(c.file));
        ASSERT_TRUE(mExport.WriteFile(path, ZDataExport::KindFromFileName(path), Walk(c.decimal))) << c.file;
        EXPECT_EQ(Read(path), Golden(c.file)) << c.file;
    }
}

TEST_F(DataExportTest, PositionsKeepDecimalPointUnderCommaLocale)
{
    CommaDecimalLocale comma;
    // A machine without a suitable locale skips the test instead of failing it.
    if (!comma.IsActive())
        GTEST_SKIP() << comma.Error().toStdString();
    for (const char* file : {"walk.gpx", "walk.kml"}) {
        const QString path = Path(QLatin1String(file));
        // Compared with the same golden files as under the normal locale, so the process locale
        // may not change a single byte.
        ASSERT_TRUE(mExport.WriteFile(path, ZDataExport::KindFromFileName(path), Walk(".")));
        EXPECT_EQ(Read(path), Golden(file)) << file;
    }
}

// Times from a file may be of any size: a placemark's date is held to the years 1 to 9999, and a time
// that is no number keeps the previous row's.
TEST_F(DataExportTest, KmlTimesBeyondAnyDateAreHeldToTheYearsADateCanName)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The order matters: infinity and NaN follow -1e300, so repeating the previous row gives year
    // 1. Had infinity been capped like 1e17, its row would show year 9999. In milliseconds 1e17
    // seconds is 1e20, more than a 64-bit integer holds, so the limit has to be applied before any
    // such conversion.
    const std::vector<double> times = {1.0, 1e17, -1e300, inf, kNone};
    std::vector<ZExportBundle> bundles(1);
    bundles[0].mStart = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0), Qt::UTC);
    // The cell texts are all "1", so the differing dates can come from nothing but the numeric
    // values.
    const std::vector<QString> cells(times.size(), QStringLiteral("1"));
    bundles[0].mColumns = {
        Column("Time (s)", "Run 1", cells, ZExportColumn::Time, times),
        Column("Latitude (°)", "Run 1", cells, ZExportColumn::Latitude,
               std::vector<double>(times.size(), 52)),
        Column("Longitude (°)", "Run 1", cells, ZExportColumn::Longitude,
               std::vector<double>(times.size(), 4)),
    };
    const QString path = Path(QStringLiteral("far.kml"));
    ASSERT_TRUE(mExport.WriteFile(path, ZDataExport::Kml, bundles));
    const QString text = QString::fromUtf8(Read(path));
    QStringList when;
    const QRegularExpression stamp(QStringLiteral("<when>([^<]*)</when>"));
    // The loop header has no step because match.next() in the body moves the iterator on.
    for (auto match = stamp.globalMatch(text); match.hasNext();) {
        when.append(match.next().captured(1));
    }
    EXPECT_EQ(when, (QStringList{"2026-03-01T09:30:01Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
                                 "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"}));
}

// A second GPS sensor in the same run does not split a track once every role has its column, and a
// run started in a zone east of UTC stamps its placemarks with the UTC instant, counted from the start
// of the latitude's data set.
TEST_F(DataExportTest, TrackTakesTheFirstFullSetOfLocationColumnsAndUtcTimes)
{
    std::vector<ZExportBundle> bundles(1);
    // 10:30 at an offset of 3600 seconds is 09:30 UTC.
    bundles[0].mStart = QDateTime(QDate(2026, 3, 1), QTime(10, 30, 0), Qt::OffsetFromUTC, 3600);
    bundles[0].mColumns = {
        Column("Time (s)", "Run 1", {"1"}, ZExportColumn::Time, {1}),
        Column("Latitude (°)", "Run 1", {"52"}, ZExportColumn::Latitude, {52}),
        Column("Longitude (°)", "Run 1", {"4"}, ZExportColumn::Longitude, {4}),
        Column("Altitude (m)", "Run 1", {"12"}, ZExportColumn::Altitude, {12}),
        Column("Latitude (°)", "Run 1", {"-33"}, ZExportColumn::Latitude, {-33}),
        Column("Longitude (°)", "Run 1", {"151"}, ZExportColumn::Longitude, {151}),
    };
    const QString gpx = Path(QStringLiteral("two.gpx"));
    ASSERT_TRUE(mExport.WriteFile(gpx, ZDataExport::Gpx, bundles));
    // The second sensor's -33 and 151 must not replace the first position or start a track of
    // their own.
    EXPECT_TRUE(Read(gpx).contains("<trkpt lat= \"52.000000\" lon=\"4.000000\">")) << Read(gpx).toStdString();

    // The times count from the start of the latitude's data set, not from the first column's.
    bundles[0].mColumns[1].mStart = QDateTime(QDate(2026, 3, 1), QTime(10, 45, 0), Qt::OffsetFromUTC, 3600);
    // The latitude column's own start takes the place of the bundle's: 10:45 at one hour east is
    // 09:45 UTC, and the time value of 1 second makes it 09:45:01.
    const QString kml = Path(QStringLiteral("two.kml"));
    ASSERT_TRUE(mExport.WriteFile(kml, ZDataExport::Kml, bundles));
    const QByteArray text = Read(kml);
    EXPECT_TRUE(text.contains("<when>2026-03-01T09:45:01Z</when>")) << text.toStdString();
    // KML puts longitude before latitude, so 4 comes first and the altitude last.
    EXPECT_TRUE(
        text.contains("<coordinates>4.00000000000000,52.00000000000000,12.00000000000000</coordinates>"))
        << text.toStdString();
}

TEST_F(DataExportTest, ProgressIsRaisedFromTenThousandCells)
{
    Listen();
    std::vector<ZExportBundle> bundles(1);
    // One cell below the threshold of 10000, so the listener must hear nothing.
    bundles[0].mColumns = {Column("x", "Run 1", std::vector<QString>(9999, "1"))};
    ASSERT_TRUE(mExport.WriteFile(Path("few.txt"), ZDataExport::TabText, bundles));
    EXPECT_TRUE(mRaised.empty());

    // The ten-thousandth cell switches progress on.
    bundles[0].mColumns[0].mCells.push_back("2");
    ASSERT_TRUE(mExport.WriteFile(Path("many.txt"), ZDataExport::TabText, bundles));
    // Each entry is phase, action and count. The row phase, 2, lies wholly inside the export's own
    // phase, 0, and its count of 2 is what the plan gives for 10000 rows: one interval and the
    // closing step.
    const std::vector<Args> expected = {{0, 0, 2}, {0, 1, 2}, {0, 2, 1}, {2, 0, 2},
                                        {2, 1, 2}, {2, 2, 1}, {2, 3, 0}, {0, 3, 0}};
    EXPECT_EQ(mRaised, expected);
}

TEST_F(DataExportTest, FailedOrCancelledExportLeavesNoHalfFile)
{
    std::vector<ZExportBundle> bundles(1);
    // With 20000 rows the interval is 10000, so a row step comes up and gives the log its chance
    // to cancel.
    bundles[0].mColumns = {Column("x", "Run 1", std::vector<QString>(20000, "1"))};
    const QString path = Path("kept.csv");
    {
        // The inner scope closes the file, so its text is on disk before the export starts.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export\n");
    }
    // A user cancel at the first row step is carried by every later raise, as the caller does.
    Listen();
    mLog.mCancelAtRowStep = true;
    EXPECT_FALSE(mExport.WriteFile(path, ZDataExport::CommaText, bundles));
    // The earlier content is still there, so the target is not overwritten until an export has
    // succeeded.
    EXPECT_EQ(Read(path), QByteArray("earlier export\n"));

    // No bundles at all, a track without columns and a folder that does not exist must each report
    // failure.
    EXPECT_FALSE(mExport.WriteFile(Path("none.txt"), ZDataExport::TabText, {}));
    EXPECT_FALSE(mExport.WriteFile(Path("empty.gpx"), ZDataExport::Gpx, {ZExportBundle{}}));
    EXPECT_FALSE(mExport.WriteFile(Path("missing/folder/x.txt"), ZDataExport::TabText, bundles));
    // Listing the folder also shows up a partial file left under some other name.
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files), QStringList{"kept.csv"});
}

TEST_F(DataExportTest, AFullDiskLeavesTheEarlierExport)
{
    std::vector<ZExportBundle> bundles(1);
    bundles[0].mColumns = {Column("x", "Run 1", std::vector<QString>(50, "1"))};
    const QString path = Path("kept.txt");
    ASSERT_TRUE(mExport.WriteFile(path, ZDataExport::TabText, bundles));
    const QByteArray earlier = Read(path);
    // The extra row makes the second export differ from the first, so a replaced file would be
    // noticed.
    bundles[0].mColumns[0].mCells.push_back("2");
    bool written = true;
    {
        // The guard ends with this scope, so the checks and the reading below run under normal
        // conditions; the result is therefore kept in a variable outside it.
        FullDiskGuard full(16);
        written = mExport.WriteFile(path, ZDataExport::TabText, bundles);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(Read(path), earlier);
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files), QStringList{"kept.txt"});
}

} // namespace
