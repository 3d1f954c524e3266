#include "QrvExperimentWriter.h"

#include "RawCompartmentWriter.h"
#include "datasheets/raw/RawSensorDatasheet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// Record ids that the readers ask for in more than one place.
constexpr qint32 kCalculationKey = 2;
// Calculated columns are "DMVAR" columns too: the readers treat them as user-defined.
const QString kCalculationKeyName = QStringLiteral("DMVAR2");
const QString kCalculationUnit = QStringLiteral("DegC");
constexpr qint32 kUserEnteredKey = 3;
constexpr qint32 kTimeKey = 7;
constexpr qint32 kTimeUnit = 256;
// A value block holds at most this many bytes; records never span two blocks.
constexpr int kValueBlockBytes = 32768;

using Writer = RawCompartmentWriter;

quint32 Crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray BigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
    return out;
}

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    return BigEndian32(static_cast<quint32>(data.size())) + typed + BigEndian32(Crc32(typed));
}

// One record of a value block: its byte count, then a tagged string with a number and no text.
QByteArray ValueRecord(double value)
{
    return Writer::U32(12) + Writer::U32(4) + Writer::F64(value);
}

// The value blocks (tag 3, type 26) of a data list.
void ValueBlocks(Writer& writer, const std::vector<double>& records)
{
    QByteArray block;
    for (double value : records) {
        const QByteArray record = ValueRecord(value);
        if (block.size() + record.size() > kValueBlockBytes) {
            writer.Bytes(3, block, 26);
            block.clear();
        }
        block += record;
    }
    if (!block.isEmpty()) {
        writer.Bytes(3, block, 26);
    }
}

// A data list (run number, value count, value blocks). Typed-in and calculated columns store each
// value behind the number of its row, so their records come in pairs.
void DataList(Writer& writer, quint16 tag, quint32 runNumber, const std::vector<double>& values, bool paired)
{
    std::vector<double> records;
    records.reserve(values.size() * (paired ? 2 : 1));
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (paired) {
            records.push_back(static_cast<double>(i));
        }
        records.push_back(values[i]);
    }
    writer.Begin(tag);
    writer.UInt32(0, runNumber);
    writer.UInt32(1, static_cast<quint32>(records.size()));
    ValueBlocks(writer, records);
    writer.End();
}

// The settings of a number formatter: three significant figures, limits unset.
void NumberFormatter(Writer& writer, quint16 tag)
{
    writer.Begin(tag);
    writer.Bool(2, false);
    writer.Int32(3, 1);
    writer.Int32(4, 3);
    writer.Int32(5, 2);
    writer.Int32(6, 3);
    writer.Int32(7, 3);
    writer.Bool(8, true);
    writer.Int32(9, -4);
    writer.Int32(10, 7);
    writer.Int32(11, 0);
    writer.Int32(12, 1);
    writer.Bool(13, false);
    writer.Double(14, 0.0);
    writer.Double(15, 0.0);
    writer.Bool(16, false);
    writer.Int32(17, 2);
    writer.Double(18, 0.0);
    writer.Double(19, 0.0);
    writer.Double(20, 0.0);
    writer.Int32(21, 0);
    writer.Double(22, 0.0);
    writer.End();
}

// Run properties of one run (general data tag 8): number, name and, for a time-based run, its interval.
void RunProperties(Writer& writer, quint32 runNumber, const QString& runName, double interval)
{
    writer.Begin(8);
    writer.UInt32(0, runNumber);
    writer.String(4, runName);
    writer.Bool(7, interval > 0);
    writer.TaggedString(8, 4, interval > 0 ? interval : 0.0, QString());
    writer.End();
}

// The properties of a typed-in or calculated column: its unit text, ranges and number format (the
// second record of general data tag 6 is the one that counts).
void VariableProperties(Writer& writer, const QString& unit, double minimum, double maximum)
{
    writer.Begin(6).End();
    writer.Begin(6);
    writer.String(0, QString());
    writer.String(1, unit);
    writer.Double(2, maximum);
    writer.Double(3, minimum);
    writer.Double(4, 0.01);
    writer.Int32(5, 1);
    writer.Begin(6);
    NumberFormatter(writer, 23);
    writer.End();
    writer.End();
}

// General data of a typed-in or calculated column: "DMVAR" columns carry their unit as variable
// properties instead of a unit list.
void UserGeneralData(Writer& writer, quint16 tag, const QString& name, const QString& unit, quint32 runNumber,
                     const QString& runName, double interval)
{
    writer.Begin(tag);
    writer.Bool(14, false);
    writer.UInt16(12, 0);
    writer.String(0, name);
    writer.Int32(5, 1);
    VariableProperties(writer, unit, 0.0, 100.0);
    writer.UInt32(7, 1);
    RunProperties(writer, runNumber, runName, interval);
    writer.End();
}

// A measurement record's head: its name, the key of its source and its type.
void BeginMeasurement(Writer& writer, const QString& name, qint32 sourceKey)
{
    writer.Begin(4);
    writer.String(0, name);
    writer.Int32(1, sourceKey);
    writer.Int32(2, 1);
}

// The data of a typed-in or calculated column with one run.
void UserMeasurementData(Writer& writer, const QString& name, const QString& unit, const QrvExperiment& e,
                         double interval, const std::vector<double>& values)
{
    writer.Begin(4);
    writer.Bool(0, false);
    UserGeneralData(writer, 2, name, unit, e.runNumber, e.runName, interval);
    writer.Int32(3, 1);
    DataList(writer, 4, e.runNumber, values, true);
    writer.Bool(5, false);
    writer.End();
}

void SensorMeasurement(Writer& writer, const QrvExperiment& e)
{
    BeginMeasurement(writer, QStringLiteral("#") + QString::number(e.measurementId), e.sensorKey);
    writer.Begin(4);
    writer.Bool(0, false);
    writer.Begin(2);
    writer.Bool(14, false);
    writer.UInt16(12, static_cast<quint16>(e.standardMeasurementId));
    writer.String(0, e.measurementName);
    writer.UInt32(7, 1);
    RunProperties(writer, e.runNumber, e.runName, e.sampleInterval);
    writer.Begin(11);
    writer.Int32(0, 0); // one less than the units that follow
    writer.Begin(1);
    writer.Int32(0, e.unitId);
    writer.Double(1, 135.0);
    writer.Double(2, -40.0);
    writer.Double(3, 135.0);
    writer.Double(4, -40.0);
    writer.Double(5, 0.2);
    writer.Int32(6, 1);
    NumberFormatter(writer, 7);
    writer.End();
    writer.End();
    writer.End();
    writer.Int32(3, 1);
    DataList(writer, 4, e.runNumber, e.values, false);
    writer.Bool(5, false);
    writer.End();
    writer.End();
}

void UserMeasurement(Writer& writer, const QrvExperiment& e)
{
    BeginMeasurement(writer, e.userKey, kUserEnteredKey);
    UserMeasurementData(writer, e.userName, e.userUnit, e, 0.0, e.userValues);
    writer.End();
}

// A calculation over the sensor's measurement: its column key and name, whether its values are stored
// and its variables, each naming the sensor's measurement of the given id.
struct Calculation
{
    QString keyName;
    QString name;
    bool storeValues;
    int variableCount;
    qint32 measurementId;
};

void CalculatedMeasurement(Writer& writer, const QrvExperiment& e, const Calculation& c)
{
    BeginMeasurement(writer, c.keyName, kCalculationKey);
    if (c.storeValues) {
        std::vector<double> doubled;
        doubled.reserve(e.values.size());
        for (double v : e.values) {
            doubled.push_back(2 * v);
        }
        UserMeasurementData(writer, c.name, kCalculationUnit, e, e.sampleInterval, doubled);
    }
    writer.Begin(3);
    writer.String(0, c.name);
    writer.Begin(1);
    writer.String(1016, c.name.left(32));
    writer.Int32(1004, 0);
    writer.UInt32(1005, 0);
    writer.Int32(1006, 0);
    writer.String(1, e.calculationExpression);
    writer.Int32(1015, 0);
    writer.Int32(1017, 0);
    for (int v = 0; v < c.variableCount; ++v) {
        writer.Begin(1000);
        writer.Int32(1001, 5);
        writer.String(1002, e.calculationVariable);
        writer.String(1003, QStringLiteral("#") + QString::number(c.measurementId));
        writer.Int32(1004, e.sensorKey);
        writer.End();
    }
    writer.End();
    UserGeneralData(writer, 2, c.name, kCalculationUnit, e.runNumber, e.runName, e.sampleInterval);
    writer.End();
    writer.End();
}

void Picture(Writer& writer, quint16 tag, const QrvPicture& picture)
{
    writer.Begin(tag);
    writer.String(1, picture.extension);
    writer.UInt32(2, static_cast<quint32>(picture.bytes.size()));
    writer.Record(23, 3, picture.bytes);
    writer.End();
}

// One measurement shown by a display: its source key, full name, run, standard id and unit.
void BundleMeasurement(Writer& writer, qint32 key, const QString& name, qint32 run, qint32 standard,
                       qint32 unit)
{
    writer.Begin(12);
    writer.Int32(1, key);
    writer.String(2, name);
    writer.Int32(3, run);
    writer.Int32(4, standard);
    writer.Int32(5, unit);
    writer.End();
}

QString MoreCalculationKey(int k)
{
    return QStringLiteral("DMVAR%1").arg(100 + k);
}

// A line graph over the run's time and values, with the experiment's text annotations.
void LineGraph(Writer& writer, quint16 tag, const QrvExperiment& e)
{
    const double span = e.values.empty() ? 1.0 : e.sampleInterval * static_cast<double>(e.values.size());
    writer.Begin(tag).Bool(0, false).Double(1, 0.0).Double(2, span).Double(3, 0.0).Double(4, 100.0);
    writer.UInt32(5, 0).Int32(6, 0);
    for (int k = 0; k < e.graphAnnotations; ++k) {
        writer.Begin(12);
        writer.Rect(711, 430, 530, 20, 60);
        writer.Double(802, 1.0).Double(803, 30.0).Double(804, 2.0).Double(805, 25.0);
        writer.UInt32(812, 0);
        writer.Begin(1).String(6, QStringLiteral("Note %1").arg(k + 1)).End();
        writer.End();
    }
    writer.End();
}

// A length no compartment of records has: only its head.
constexpr quint32 kWrongLength = 5;

QString StrayName(const QrvExperiment& e)
{
    return QStringLiteral("#") + QString::number(e.strayMeasurementId);
}

// A digits display of the stray measurement.
void StrayDigits(Writer& writer, const QrvExperiment& e)
{
    writer.Begin(2);
    writer.String(0, QStringLiteral("TavikDigitsClassFactory"));
    writer.Rect(1, 10, 209, 320, 419);
    writer.Begin(2);
    writer.UInt16(11, 1);
    BundleMeasurement(writer, e.strayKey, StrayName(e), static_cast<qint32>(e.runNumber),
                      e.standardMeasurementId, e.unitId);
    writer.End();
    writer.Begin(3);
    writer.Begin(2).End();
    writer.End();
    writer.Bool(4, false);
    writer.End();
}

void Page(Writer& writer, const QrvExperiment& e)
{
    writer.Begin(1);
    if (e.pageWithWrongLength == 1) {
        writer.StateLength(kWrongLength);
    }
    writer.String(0, e.pageName);
    writer.UInt16(1, static_cast<quint16>((e.strayKey != 0 ? 3 : 2) + e.emptyItems + e.absentItems));
    writer.Int32(3, 0);
    writer.Rect(4, 0, 1023, 0, 767);

    writer.Begin(2);
    if (e.firstItemWithWrongLength) {
        writer.StateLength(kWrongLength);
    }
    writer.String(0, QStringLiteral("TavikImageDisplayClassFactory"));
    writer.Rect(1, 10, 409, 10, 309);
    writer.Begin(3);
    writer.Begin(5);
    Picture(writer, 0, e.picture);
    writer.End();
    writer.End();
    writer.Bool(4, false);
    writer.End();

    // A graph of the sensor's measurement and the calculation over time: x and y in pairs.
    writer.Begin(2);
    writer.String(0, QStringLiteral("TavikLineGraphClassFactory"));
    writer.Rect(1, 420, 1009, 10, 609);
    writer.Begin(2);
    const int series = 2 + e.graphSeriesWithoutId + (e.graphShowsMoreCalculations ? e.moreCalculations : 0);
    writer.UInt16(11, static_cast<quint16>(2 * series));
    const qint32 run = static_cast<qint32>(e.runNumber);
    BundleMeasurement(writer, kTimeKey, QStringLiteral("Time"), run, 0, kTimeUnit);
    BundleMeasurement(writer, e.sensorKey, QStringLiteral("#") + QString::number(e.measurementId), run,
                      e.standardMeasurementId, e.unitId);
    BundleMeasurement(writer, kTimeKey, QStringLiteral("Time"), run, 0, kTimeUnit);
    BundleMeasurement(writer, kCalculationKey, kCalculationKeyName, run, -2, -2);
    for (int k = 0; k < e.graphSeriesWithoutId; ++k) {
        BundleMeasurement(writer, kTimeKey, QStringLiteral("Time"), run, 0, kTimeUnit);
        writer.Begin(12).String(2, QStringLiteral("Nothing")).End();
    }
    for (int k = 1; e.graphShowsMoreCalculations && k <= e.moreCalculations; ++k) {
        BundleMeasurement(writer, kTimeKey, QStringLiteral("Time"), run, 0, kTimeUnit);
        BundleMeasurement(writer, kCalculationKey, MoreCalculationKey(k), run, -2, -2);
    }
    writer.End();
    writer.Begin(3);
    if (e.multiYSubGraphs > 0) {
        writer.Begin(7);
        writer.UInt16(0, static_cast<quint16>(e.multiYSubGraphs));
        for (int k = 0; k < e.multiYSubGraphs; ++k) {
            LineGraph(writer, 2, e);
        }
        writer.End();
    } else {
        LineGraph(writer, 1, e);
    }
    writer.End();
    writer.Bool(4, false);
    writer.End();

    if (e.strayKey != 0) {
        StrayDigits(writer, e);
    }
    for (int k = 0; k < e.emptyItems; ++k) {
        writer.Begin(2).End();
    }
    writer.End();
}

void Workbook(Writer& writer, const QrvExperiment& e)
{
    writer.Begin(4);
    writer.Begin(1);
    writer.UInt16(0, static_cast<quint16>(1 + e.morePages.size() + e.absentPages));
    Page(writer, e);
    for (std::size_t i = 0; i < e.morePages.size(); ++i) {
        writer.Begin(1);
        if (e.pageWithWrongLength == static_cast<int>(i) + 2) {
            writer.StateLength(kWrongLength);
        }
        writer.String(0, e.morePages[i]);
        writer.UInt16(1, 0);
        writer.Rect(4, 0, 1023, 0, 767);
        writer.End();
    }

    writer.Begin(2);
    writer.Int32(0, 1);
    writer.UInt32(1, e.rateIndex);
    writer.Int32(2, e.rateUnit);
    writer.Int32(3, 1);
    writer.TaggedString(4, 4, 10.0, QString());
    writer.Int32(5, kTimeUnit);
    writer.End();

    writer.Begin(3);
    writer.UInt16(0, 1);
    writer.Begin(1);
    if (e.journalEntryWithWrongLength) {
        writer.StateLength(kWrongLength);
    }
    Picture(writer, 0, e.journalSnapshot);
    writer.String(1, e.journalTitle);
    writer.String(2, e.journalDate);
    writer.String(3, e.journalNotes);
    writer.End();
    writer.End();

    writer.Begin(4);
    writer.UInt32(0, 1);
    writer.Begin(1);
    if (e.capturedImageWithWrongLength) {
        writer.StateLength(kWrongLength);
    }
    Picture(writer, 0, e.captured);
    writer.String(1, e.capturedName);
    writer.Int32(2, e.capturedGuid);
    writer.End();
    writer.End();

    writer.End();
    writer.End();
}

} // namespace

QByteArray MakeSolidPng(int width, int height, quint32 rgb)
{
    QByteArray header = BigEndian32(static_cast<quint32>(width)) + BigEndian32(static_cast<quint32>(height));
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    QByteArray row(1 + 3 * width, '\0');
    for (int x = 0; x < width; ++x) {
        row[1 + 3 * x] = static_cast<char>((rgb >> 16) & 0xFF);
        row[2 + 3 * x] = static_cast<char>((rgb >> 8) & 0xFF);
        row[3 + 3 * x] = static_cast<char>(rgb & 0xFF);
    }
    QByteArray pixels;
    for (int y = 0; y < height; ++y) {
        pixels += row;
    }
    // qCompress puts the length in front of a zlib stream; PNG wants the stream alone.
    const QByteArray deflated = qCompress(pixels).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", deflated) +
           PngChunk("IEND", QByteArray());
}

QByteArray MakeQrvDatasheet(qint32 sensorId, qint32 measurementId, const QString& name, const QString& unit)
{
    RawSensorDatasheet sheet;
    sheet.mId = static_cast<uint16_t>(sensorId);
    sheet.mMaxDatasheet = 512;
    sheet.mSensorClass = 1;
    std::memcpy(sheet.mVersion.data(), "0102", 4);
    sheet.mModel = QStringLiteral("TP-135");
    sheet.mName = QStringLiteral("Temperature Probe");
    sheet.mMinRate = sheet.mMaxRate = sheet.mDefaultRate = 10;
    sheet.mMeasurements.push_back(std::make_unique<RawDatasheetMeasurement>(&sheet));
    RawDatasheetMeasurement& m = *sheet.mMeasurements.back();
    m.mId = static_cast<uint16_t>(measurementId);
    m.mName = name;
    m.mUnits = unit;
    m.mShortName = name.left(4);
    m.mVisibleSds = true;
    m.mDisplay = 2;
    m.mAccuracy = 0.2;
    m.mMinimum = -40;
    m.mMaximum = 135;
    QByteArray bytes;
    if (!sheet.WriteToBytes(bytes)) {
        bytes.clear();
    }
    return bytes;
}

QrvExperiment MakeQrvExperiment(int valueCount)
{
    QrvExperiment e;
    e.datasheet = MakeQrvDatasheet(e.sensorId, e.measurementId, e.measurementName, QStringLiteral("DegC"));
    e.values.reserve(static_cast<std::size_t>(std::max(valueCount, 0)));
    for (int i = 0; i < valueCount; ++i) {
        e.values.push_back(20.0 + i / 4.0);
    }
    e.userValues = {12.5, 13.0, 14.25};
    e.picture.bytes = MakeSolidPng(8, 6, 0x2060A0);
    e.journalSnapshot.bytes = MakeSolidPng(4, 4, 0xC04020);
    e.captured.bytes = MakeSolidPng(5, 3, 0x20A040);
    return e;
}

QByteArray WriteQrvExperiment(const QrvExperiment& e)
{
    Writer writer;
    writer.Short(0, 1);
    writer.String(1, QStringLiteral("Lumora test writer Version: 3.2.1, build 7"));

    writer.Begin(2);
    writer.UInt16(0, 1);
    writer.Begin(1);
    writer.Int32(0, e.sensorKey);
    writer.Int32(1, e.sensorId);
    writer.Double(2, e.samplePeriod);
    if (!e.datasheet.isEmpty()) {
        writer.Int32(3, e.datasheet.size());
        writer.Bytes(4, e.datasheet, 19);
    }
    writer.Bool(5, false);
    writer.Int32(8, 0);
    writer.End();
    writer.UInt32(3, 1);
    writer.End();

    writer.Begin(3);
    writer.UInt16(2, static_cast<quint16>((e.strayKey != 0 ? 4 : 3) + e.moreCalculations));
    if (e.strayKey != 0) {
        BeginMeasurement(writer, StrayName(e), e.strayKey);
        writer.End();
    }
    SensorMeasurement(writer, e);
    UserMeasurement(writer, e);
    CalculatedMeasurement(
        writer, e, {kCalculationKeyName, e.calculationName, e.storeCalculatedValues, 1, e.measurementId});
    for (int k = 1; k <= e.moreCalculations; ++k) {
        CalculatedMeasurement(writer, e,
                              {MoreCalculationKey(k), QStringLiteral("Calculation %1").arg(k), false,
                               e.variablesPerCalculation, e.moreCalculationsNames});
    }
    writer.End();

    Workbook(writer, e);
    writer.String(5, QStringLiteral("English"));
    return writer.Finish();
}

bool WriteQrvExperimentFile(const QString& path, const QrvExperiment& experiment)
{
    return RawCompartmentWriter::WriteFile(path, WriteQrvExperiment(experiment));
}
