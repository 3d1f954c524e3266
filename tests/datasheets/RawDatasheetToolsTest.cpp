#include "DatasheetFolder.h"
#include "support/FullDiskGuard.h"
#include "support/LogCapture.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/RawSensorDatasheet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const char kProbe[] = R"(<Sensor ID="%1" MaxDatasheet="512" Tag="Probe" Version="1.02" FileName="%2">
      <Measurement ID="1" Type="RawAnalog" DataSize="2" UnitType="V"/>
      <Measurement ID="2" Type="UserCal" Params="0,0,5,10" Inputs="1" UnitType="V"/>
    </Sensor>)";

QByteArray Probe(int id, const char* fileName)
{
    return QString::fromLatin1(kProbe).arg(id).arg(QString::fromLatin1(fileName)).toUtf8();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes that the raw form of the sensor element holds.
QByteArray ExpectedBytes(const QByteArray& sensorXml)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent(sensorXml));
    RawSensorDatasheet datasheet;
    EXPECT_TRUE(datasheet.ReadXml(document.documentElement()));
    QByteArray bytes;
    EXPECT_TRUE(datasheet.WriteToBytes(bytes));
    return bytes;
}

class RawDatasheetBuildTest : public ::testing::Test
{
protected:
    QStringList Build(const QByteArray& sensors, const QString& folder)
    {
        DatasheetFolder sheets(Document(sensors));
        const auto database = sheets.Load();
        database->SetRawDatasheetFolder(folder);
        LogCapture log;
        EXPECT_TRUE(database->BuildRawDatasheets());
        return log.Lines();
    }

    QTemporaryDir mOut;
};

TEST_F(RawDatasheetBuildTest, WritesEachNamedSensorInsideTheFolderAndSkipsTheRest)
{
    const QByteArray sensors = "<Sensors>" + Probe(5001, "probe.sds") +
                               R"(<Sensor ID="5002" Tag="NoFile"/>)" + Probe(5003, "../../outside.sds") +
                               Probe(5004, "C:\\Sheets\\win.sds") + Probe(5005, "sub/..") +
                               R"(<Sensor ID="5006" MaxDatasheet="512" Tag="Bad" FileName="bad.sds">
                                    <Measurement ID="1" Type="NoSuchType"/></Sensor>)" +
                               "</Sensors>";
    const QString folder = mOut.path() + QLatin1Char('/');
    // An older, longer file of the same name is cut to the new length.
    {
        QFile old(folder + QStringLiteral("probe.sds"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4 * 8192, '\xEE'));
    }
    const QStringList lines = Build(sensors, mOut.path());
    const QStringList expected = {
        QStringLiteral("Building datasheets in ") + folder,
        QStringLiteral("Building datasheet file probe.sds"),
        QStringLiteral("Building datasheet file ../../outside.sds"),
        QStringLiteral("Building datasheet file C:\\Sheets\\win.sds"),
        QStringLiteral("Building datasheet file sub/.."),
        QStringLiteral("***** Refused raw datasheet file name ***"),
        QStringLiteral("Building datasheet file bad.sds"),
        QStringLiteral("***** Failed to parse XML datasheet ***"),
    };
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^(Building|\\*\\*\\*\\*\\*)"))), expected);

    const QByteArray probe = ExpectedBytes(Probe(5001, "probe.sds"));
    ASSERT_FALSE(probe.isEmpty());
    EXPECT_EQ(ReadAll(folder + QStringLiteral("probe.sds")), probe);
    EXPECT_EQ(ReadAll(folder + QStringLiteral("outside.sds")), ExpectedBytes(Probe(5003, "outside.sds")));
    EXPECT_FALSE(ReadAll(folder + QStringLiteral("win.sds")).isEmpty());
    EXPECT_FALSE(QFile::exists(
        QDir(folder + QStringLiteral("../..")).absoluteFilePath(QStringLiteral("outside.sds"))));
    EXPECT_EQ(
        QDir(folder).entryList(QDir::Files, QDir::Name),
        (QStringList{QStringLiteral("outside.sds"), QStringLiteral("probe.sds"), QStringLiteral("win.sds")}));

    // What was written reads back as the sensor it came from.
    RawSensorDatasheet reread;
    ASSERT_TRUE(reread.ReadFromBytes(ReadAll(folder + QStringLiteral("probe.sds"))));
    EXPECT_EQ(reread.mId, 5001);
    EXPECT_EQ(reread.mMeasurements.size(), 2u);
}

TEST_F(RawDatasheetBuildTest, WithoutFolderSensorsOrAWritableFolderNothingIsWritten)
{
    const QByteArray sensors = "<Sensors>" + Probe(5001, "probe.sds") + "</Sensors>";
    EXPECT_EQ(Build(sensors, QString()),
              (QStringList{QStringLiteral("Building datasheets in "),
                           QStringLiteral("No raw datasheet folder is set; nothing built")}));
    EXPECT_EQ(Build("<Units/>", mOut.path()),
              QStringList{QStringLiteral("Building datasheets in ") + mOut.path() + QLatin1Char('/')});
    const QString missing = mOut.path() + QStringLiteral("/missing/");
    EXPECT_EQ(Build(sensors, missing),
              (QStringList{QStringLiteral("Building datasheets in ") + missing,
                           QStringLiteral("Building datasheet file probe.sds"),
                           QStringLiteral("***** Failed to open raw datasheet file ***")}));
    EXPECT_TRUE(QDir(mOut.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    ZDatasheetDatabase unloaded(mOut.path() + QStringLiteral("/none/"));
    unloaded.SetRawDatasheetFolder(mOut.path());
    LogCapture log;
    EXPECT_TRUE(unloaded.BuildRawDatasheets());
    EXPECT_EQ(log.Lines().size(), 1);
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_F(RawDatasheetBuildTest, SdsFileConvertsIntoAnXmlFileBesideIt)
{
    const QString sds = mOut.filePath(QStringLiteral("probe.sds"));
    const QByteArray bytes = ExpectedBytes(Probe(5001, "ignored.sds"));
    WriteFile(sds, bytes);
    ZDatasheetDatabase database(mOut.path() + QStringLiteral("/none/"));
    ASSERT_TRUE(database.ConvertSdsFile(sds));

    const QByteArray text = ReadAll(sds + QStringLiteral(".xml"));
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QByteArray("<!DOCTYPE Datasheets>\r"));
    // ID, Tag and Version first.
    EXPECT_TRUE(QString::fromUtf8(lines[1]).contains(
        QRegularExpression(QStringLiteral("^  <Sensor ID=\"5001\" Tag=\"[^\"]+\" Version=\"[^\"]+\" [A-Z]"))))
        << lines[1].constData();

    // The file holds the element the conversion makes, named after the ".sds" file.
    QDomDocument expected;
    QDomElement converted = expected.createElement(QStringLiteral("Sensor"));
    ASSERT_TRUE(database.ConvertRawDatasheet(sds, bytes, converted));
    QDomDocument written;
    ASSERT_TRUE(written.setContent(text));
    EXPECT_EQ(written.documentElement().attribute(QStringLiteral("FileName")), QStringLiteral("probe.sds"));
    EXPECT_EQ(written.documentElement().attributes().count(), converted.attributes().count());
    for (int i = 0; i < converted.attributes().count(); ++i) {
        const QDomAttr attribute = converted.attributes().item(i).toAttr();
        EXPECT_EQ(written.documentElement().attribute(attribute.name()), attribute.value())
            << attribute.name().toStdString();
    }
    EXPECT_EQ(written.documentElement().elementsByTagName(QStringLiteral("Measurement")).count(),
              converted.elementsByTagName(QStringLiteral("Measurement")).count());
}

TEST_F(RawDatasheetBuildTest, SdsFilesThatCannotBeReadConvertedOrSavedLeaveNoXml)
{
    ZDatasheetDatabase database(mOut.path() + QStringLiteral("/none/"));
    const QString good = mOut.filePath(QStringLiteral("good.sds"));
    WriteFile(good, ExpectedBytes(Probe(5001, "good.sds")));
    const QString damaged = mOut.filePath(QStringLiteral("damaged.sds"));
    WriteFile(damaged, ReadAll(good).left(40));
    const QString empty = mOut.filePath(QStringLiteral("empty.sds"));
    WriteFile(empty, QByteArray());
    const QString huge = mOut.filePath(QStringLiteral("huge.sds"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(64 * 1024 * 1024));
    }
    // A folder where the XML file would go.
    ASSERT_TRUE(QDir(mOut.path()).mkdir(QStringLiteral("good.sds.xml")));

    const struct
    {
        QString path;
        QString message;
        // The conversion itself was tried on the bytes and said why it failed.
        bool parsed;
    } cases[] = {
        {mOut.filePath(QStringLiteral("missing.sds")), QStringLiteral("Failed to open .sds file '%1'"),
         false},
        {damaged, QStringLiteral("Failed to convert .sds file '%1'"), true},
        {empty, QStringLiteral("Failed to convert .sds file '%1'"), true},
        {huge, QStringLiteral("Failed to convert .sds file '%1'"), false},
        {good, QStringLiteral("Failed to save .xml file '%1.xml'"), false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(database.ConvertSdsFile(c.path)) << c.path.toStdString();
        // Through a debug stream, so the message stands in double quotes.
        EXPECT_TRUE(log.Contains(QLatin1Char('"') + c.message.arg(c.path) + QLatin1Char('"')))
            << log.Lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.Contains(QStringLiteral("***** Failed to parse raw datasheet data ***")), c.parsed)
            << c.path.toStdString();
    }
    EXPECT_EQ(QDir(mOut.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("damaged.sds"), QStringLiteral("empty.sds"),
                           QStringLiteral("good.sds"), QStringLiteral("huge.sds")}));
}

TEST_F(RawDatasheetBuildTest, AFullDiskKeepsTheOlderFile)
{
    DatasheetFolder sheets(Document("<Sensors>" + Probe(5001, "probe.sds") + "</Sensors>"));
    const auto database = sheets.Load();
    database->SetRawDatasheetFolder(mOut.path());
    const QString path = mOut.path() + QStringLiteral("/probe.sds");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older");
    }
    LogCapture log;
    {
        FullDiskGuard full(16);
        EXPECT_TRUE(database->BuildRawDatasheets());
    }
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to write raw datasheet file")))
        << log.Lines().join("\n").toStdString();
    EXPECT_EQ(ReadAll(path), "older");
}

} // namespace
