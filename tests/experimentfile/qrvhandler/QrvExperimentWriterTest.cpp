// The experiment files our tests and benchmarks are built on read back, through the compartment
// classes the readers use, as what their description says.
#include "core/json/Json.h"
#include "datasheets/raw/RawSensorDatasheet.h"
#include "experimentfile/QRVHandler.h"
#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/ZImage.h"
#include "experimentfile/compartment/classes/CompartmentClasses.h"
#include "experimentfile/compartment/classes/DataListValues.h"
#include "support/QrvExperimentWriter.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <string>

#include <gtest/gtest.h>

#include <memory>

namespace qrv_experiment_writer_test {

// The image's bytes are read back from the file its path names, and that file is then deleted, so
// an image can be read only once. A null image or a file that won't open gives an empty array,
// which the caller's comparison reports as a mismatch whenever it expects bytes.
QByteArray CachedBytes(const std::unique_ptr<ZImage>& image)
{
    if (!image) {
        return QByteArray();
    }
    QFile file(image->Path().Text());
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Closed before the removal because Windows refuses to delete a file that is still open.
    file.close();
    QFile::remove(image->Path().Text());
    return bytes;
}

std::vector<double> Numbers(KERNELDataListCompartment& list)
{
    std::vector<DataListValue> values;
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void.
    // After a failed read the loop still runs over whatever was filled in.
    EXPECT_EQ(ReadDataListValues(list, values), 0);
    std::vector<double> numbers;
    for (const DataListValue& v : values) {
        numbers.push_back(v.value);
    }
    return numbers;
}

// The n-th measurement's data list of its first run.
std::vector<double> RunValues(KERNELExperimentDataCompartment& data, int n)
{
    KERNELMeasurementCompartment measurement;
    KERNELDataMeasurementDataCompartment measurementData;
    KERNELDataListCompartment list;
    // Each call fills the object the next one reads from, and || stops at the first non-zero code,
    // so nothing is read from an unfilled compartment. Measurements count from 1 here: the callers
    // ask for 1, 2 and 3.
    if (data.GetMeasurement(measurement, n) != 0 || measurement.GetMeasurementData(measurementData) != 0 ||
        measurementData.GetDataList(list) != 0) {
        // The failure is recorded explicitly because the empty result alone could pass: with a
        // value count of 0 the expected list is empty too.
        ADD_FAILURE() << "measurement " << n << " has no data list";
        return {};
    }
    return Numbers(list);
}

// Puts each value's zero-based row number in front of it, in one flat list: {5, 7} becomes {0, 5,
// 1, 7}. The second and third measurements are stored in this form, the first as bare values.
std::vector<double> Paired(const std::vector<double>& values)
{
    std::vector<double> records;
    for (std::size_t i = 0; i < values.size(); ++i) {
        records.push_back(static_cast<double>(i));
        records.push_back(values[i]);
    }
    return records;
}

TEST(QrvExperimentWriter, TheFileReadsBackAsDescribedForEveryValueCount)
{
    // 5000 values take three value blocks of at most 32768 bytes.
    for (const int count : {0, 20, 5000}) {
        // Names the value count in any failure message below, as the same assertions run for all
        // three counts.
        SCOPED_TRACE(count);
        const QrvExperiment e = MakeQrvExperiment(count);
        const QByteArray bytes = WriteQrvExperiment(e);
        Compartment root;
        // The tree is opened on a raw pointer into bytes, which is declared before root and
        // therefore outlives it.
        ASSERT_EQ(root.OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
        TAVIKExperimentCompartment experiment(&root);
        // root is a local object, so the wrapper must not own it; otherwise it would be destroyed
        // a second time.
        experiment.SetOwnsCompartment(false);

        KERNELExperimentSetupCompartment setup;
        KERNELModulonSensorCompartment sensor;
        ASSERT_EQ(experiment.GetSetup(setup), 0);
        ASSERT_EQ(setup.GetSensor(sensor), 0);
        qint32 sensorId = 0;
        QByteArray block;
        EXPECT_EQ(sensor.GetSensorId(sensorId), 0);
        EXPECT_EQ(sensorId, e.sensorId);
        ASSERT_EQ(sensor.GetDatasheet(block), 0);
        RawSensorDatasheet sheet;
        EXPECT_TRUE(sheet.ReadFromBytes(block));
        // Fatal, because the next lines index the first element.
        ASSERT_EQ(sheet.mMeasurements.size(), 1u);
        EXPECT_EQ(sheet.mMeasurements[0]->mId, e.measurementId);
        EXPECT_EQ(sheet.mMeasurements[0]->mName, e.measurementName);

        KERNELExperimentDataCompartment data;
        ASSERT_EQ(experiment.GetData(data), 0);
        quint32 measurements = 0;
        EXPECT_EQ(data.GetMeasurementCount(measurements), 0);
        EXPECT_EQ(measurements, 3u);
        EXPECT_EQ(RunValues(data, 1), e.values);
        EXPECT_EQ(RunValues(data, 2), Paired(e.userValues));
        std::vector<double> doubled;
        // Multiplying a double by 2 is exact short of overflow, so the calculated measurement can
        // be compared with == and needs no tolerance.
        for (double v : e.values) {
            doubled.push_back(2 * v);
        }
        EXPECT_EQ(RunValues(data, 3), Paired(doubled));

        TAVIKWorkspaceCompartment workspace;
        TAVIKWorkbookCompartment workbook;
        TAVIKWorkbookPageCompartment page;
        TAVIKWorkbookItemCompartment item;
        TAVIKDisplayCompartment display;
        TAVIKImageDisplayCompartment imageDisplay;
        std::unique_ptr<ZImage> picture;
        // One level down per call, from workspace to picture. The checks are fatal because each
        // object is filled by the call before it.
        ASSERT_EQ(experiment.GetWorkspace(workspace), 0);
        ASSERT_EQ(workspace.GetWorkbook(workbook), 0);
        ASSERT_EQ(workbook.GetPage(page), 0);
        ASSERT_EQ(page.GetItem(item), 0);
        ASSERT_EQ(item.GetDisplay(display), 0);
        ASSERT_EQ(display.GetImageDisplay(imageDisplay), 0);
        ASSERT_EQ(imageDisplay.GetPicture(picture), 0);
        EXPECT_EQ(CachedBytes(picture), e.picture.bytes);

        TAVIKJournalCompartment journal;
        TAVIKJournalEntryCompartment entry;
        ZString title;
        std::unique_ptr<ZImage> snapshot;
        // The journal, like the captured images further down, hangs from the workbook and not from
        // the page, so it needs only the workbook filled above.
        ASSERT_EQ(workbook.GetJournal(journal), 0);
        ASSERT_EQ(journal.GetEntry(entry), 0);
        EXPECT_EQ(entry.GetTitle(title), 0);
        EXPECT_EQ(title.Text(), e.journalTitle);
        ASSERT_EQ(entry.GetSnapshot(snapshot), 0);
        EXPECT_EQ(CachedBytes(snapshot), e.journalSnapshot.bytes);

        TAVIKCapturedImageManagerCompartment capturedList;
        TAVIKCapturedImageCompartment captured;
        qint32 guid = 0;
        std::unique_ptr<ZImage> capturedPicture;
        ASSERT_EQ(workbook.GetCapturedImages(capturedList), 0);
        ASSERT_EQ(capturedList.GetImage(captured), 0);
        EXPECT_EQ(captured.GetImageId(guid), 0);
        EXPECT_EQ(guid, e.capturedGuid);
        ASSERT_EQ(captured.GetImage(capturedPicture), 0);
        EXPECT_EQ(CachedBytes(capturedPicture), e.captured.bytes);
    }
}

TEST(QrvExperimentWriter, PicturesDecodeToTheirSizeAndColour)
{
    // The 3 by 2 case would expose swapped width and height, and 0x102030, with three different
    // channels, a swapped channel order.
    const struct
    {
        int width;
        int height;
        quint32 rgb;
    } cases[] = {{1, 1, 0x000000}, {3, 2, 0x102030}, {64, 48, 0xFFFFFF}};
    for (const auto& c : cases) {
        QImage image;
        ASSERT_TRUE(image.loadFromData(MakeSolidPng(c.width, c.height, c.rgb), "PNG")) << c.width;
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        // The bottom right pixel comes last in the image data, so a picture cut short would show
        // here. The mask drops the alpha byte: 0xFF102030 becomes 0x102030.
        EXPECT_EQ(image.pixel(c.width - 1, c.height - 1) & 0xFFFFFF, c.rgb);
    }
}

TEST(QrvExperimentWriter, WritesTheFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QrvExperiment e = MakeQrvExperiment(3);
    const QString path = dir.filePath(QStringLiteral("small.qrv"));
    ASSERT_TRUE(WriteQrvExperimentFile(path, e));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The description is written a second time in memory, so this holds only while equal
    // descriptions give equal bytes; a timestamp or random id in the output would break it.
    EXPECT_EQ(file.readAll(), WriteQrvExperiment(e));
    // The folder "missing" was never created, and the writer must report that by returning false.
    EXPECT_FALSE(WriteQrvExperimentFile(dir.filePath(QStringLiteral("missing/small.qrv")), e));
}

QByteArray FileBytes(const std::string& path)
{
    // Opened without the Text flag, so line endings reach the comparison unchanged.
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows a run data file holds, as "x,y" texts after the header.
QByteArray Rows(const std::vector<QByteArray>& rows)
{
    // Rows({"1,20"}) gives "X,Y\r\n1,20\r\n"; the last row ends in a line break too.
    QByteArray text = "X,Y\r\n";
    for (const QByteArray& row : rows) {
        text += row + "\r\n";
    }
    return text;
}

// What the readers make of the file: each part the description names reaches the package.
TEST(QrvExperimentWriter, OpeningTheFileGivesThePackageItDescribes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QrvExperiment e = MakeQrvExperiment(4);
    const QString path = dir.filePath(QStringLiteral("described.qrv"));
    ASSERT_TRUE(WriteQrvExperimentFile(path, e));
    QRVHandler handler;
    // Both folders are set before open and lie inside the temporary directory, so the unpacked
    // package disappears with it.
    handler.workingFolderPath = handler.mBuildFolder = dir.filePath(QStringLiteral("workbook")).toStdString();
    JsonValue outcome = JsonValue::object();
    handler.open(path.toStdString(), "1.0", outcome);
    ASSERT_FALSE(outcome.contains("error")) << outcome.dump();
    const std::string w = handler.workingFolderPath + "/EPUB";

    JsonValue experiment;
    ASSERT_FALSE(ReadJson(FileBytes(w + "/config/experiment.json").toStdString(), experiment).Failed());
    EXPECT_EQ(experiment["sensorList"][0]["sensorId"], e.sensorId);
    EXPECT_EQ(experiment["sensorList"][0]["sensorName"], "Temperature Probe");
    EXPECT_EQ(experiment["samplingTimeInterval"], e.sampleInterval);
    const JsonValue& list = experiment["measurementList"];
    // The described measurements start at index 2 of this list, so measurements 1, 2 and 3 of the
    // compartment tree are entries 2, 3 and 4 here.
    ASSERT_EQ(list.size(), 5u);
    // X counts stored numbers from 1, not records, so a paired list gives two rows per value:
    // 12.5, 13 and 14.25 are stored as 0, 12.5, 1, 13, 2, 14.25 and fill six rows. In the
    // calculated list, 20 doubled appears as 40 in row 2.
    const struct
    {
        std::size_t index;
        QString name;
        bool userDefined;
        QByteArray rows;
    } measurements[] = {
        {2, e.measurementName, false, Rows({"1,20", "2,20.25", "3,20.5", "4,20.75"})},
        {3, e.userName, true, Rows({"1,0", "2,12.5", "3,1", "4,13", "5,2", "6,14.25"})},
        {4, e.calculationName, true, Rows({"1,0", "2,40", "3,1", "4,40.5", "5,2", "6,41", "7,3", "8,41.5"})},
    };
    for (const auto& m : measurements) {
        const JsonValue& entry = list[m.index];
        EXPECT_EQ(entry["measurementName"], m.name.toStdString()) << m.index;
        EXPECT_EQ(entry["isUserDefined"], m.userDefined) << m.index;
        // The list index is also part of the file name, as in run_M2_R0.csv.
        const std::string file = "/config/run_M" + std::to_string(m.index) + "_R0.csv";
        EXPECT_EQ(entry["runList"][0]["dataFilePath"], handler.WorkbookPath("/EPUB" + file)) << m.index;
        EXPECT_EQ(FileBytes(w + file), m.rows) << m.index;
    }
    EXPECT_EQ(list[2]["defaultUnitId"], e.unitId);
    EXPECT_EQ(list[3]["unitList"][0]["unitName"], e.userUnit.toStdString());
    const JsonValue& calculation = list[4]["calculationInformation"];
    EXPECT_EQ(calculation["infixExpression"], e.calculationExpression.toStdString());
    EXPECT_EQ(calculation["variableList"][0]["variableName"], e.calculationVariable.toStdString());
    // Refers to the measurement list above: entry 2 holds the values that the calculation doubles.
    EXPECT_EQ(calculation["variableList"][0]["experimentMeasurementIndex"], 2);

    const JsonValue& items = outcome["workbookPages"][0]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["displayType"], "IMAGE");
    EXPECT_EQ(items[1]["displayType"], "GRAPH");
    // The axes are read from workbookJsonPages, while the display types above come from
    // workbookPages; item 1 is the graph in both.
    const JsonValue& graph = outcome["workbookJsonPages"][0]["items"][1];
    EXPECT_EQ(graph["yAxisList"][0]["measurementIndex"], 2);
    // The graph plots entries 2 and 4, passing over the user's own measurement at 3.
    EXPECT_EQ(graph["yAxisList"][1]["measurementIndex"], 4);
    EXPECT_EQ(FileBytes(w + "/journal/0/0.png"), e.journalSnapshot.bytes);
    JsonValue captured;
    ASSERT_FALSE(ReadJson(FileBytes(w + "/capturedImages/toc.json").toStdString(), captured).Failed());
    EXPECT_EQ(captured["toc"][0]["descriptiveName"], e.capturedName.toStdString());
    // The stored counter stands one past the captured picture's id.
    EXPECT_EQ(captured["currentGUID"], e.capturedGuid + 1);
}

} // namespace qrv_experiment_writer_test
