#include "data/analysis/ZDataExport.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"

#include "support/FakeHardware.h"

#include <QFile>

#include <cfloat>

// An experiment recorded from a connected sensor, exported the way the workbook manager does.
class DataExportRepositoryTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        ZDataBundlenD::RegisterBundleClass();
        mRoot.mSensors = {&mSensor};
        RepositoryTest::SetUp();
        mRoot.Announce(mSensor);
    }
    void Record(int32_t run, const std::vector<std::pair<double, double>>& points)
    {
        mRepository->BeginCollection(1, run, QStringLiteral("Run %1").arg(run), 1, 0.0, false, DBL_MAX);
        mSensor.At(0).Emit(points);
        mRepository->EndCollection();
    }
    QByteArray Export(const QString& name, bool expected = true)
    {
        ZDataExport exporter(2, true);
        exporter.SetDecimalPoint(QStringLiteral("."));
        const QString path = mExportFolder.filePath(name);
        EXPECT_EQ(exporter.ExportToFile(path, 2), expected);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    SourceClassKeeper mKeeper;
    FakeHardwareRoot mRoot;
    FakeHardwareSensor mSensor{1};
    QTemporaryDir mExportFolder;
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
    const QStringList header = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(header.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(header[i].endsWith(i < 3 ? QStringLiteral(" Run 1") : QStringLiteral(" Run 2"))) << i;
    EXPECT_TRUE(header[2].startsWith(QStringLiteral("Voltage"))) << header[2].toStdString();
    EXPECT_TRUE(header[5].startsWith(QStringLiteral("Voltage"))) << header[5].toStdString();

    // The shorter run leaves empty cells but keeps its separators.
    for (int row = 1; row <= 3; ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 6) << row;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(cells[i].isEmpty(), row == 3 && i >= 3) << row << ":" << i;
    }
}
