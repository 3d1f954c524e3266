/*
 * Builds the log files of a simulated handheld byte by byte, lets the root's USB scan find it, and
 * compares what the download delivers with lists of text lines. The block builders compose the
 * files, PlugHandheld puts them on the device and polls once, and the whole download runs inside
 * that poll. LoggedRunJournal gathers the root's events and the watched measurements' data in one
 * list, so the order between them is checked too. Measurements therefore have to be watched before
 * the handheld is plugged in.
 */
#include "core/events/ZEventHandlerHost.h"
#include "drivers/modulon/ModulonDriver.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

QByteArray Le16(uint16_t value)
{
    char bytes[2];
    qToLittleEndian<quint16>(value, bytes);
    return QByteArray(bytes, 2);
}

QByteArray Le32(uint32_t value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray Float32(float value)
{
    // The bit pattern is copied, not converted: 0.5f is 0x3F000000 and goes into the file as 00 00
    // 00 3F.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return Le32(bits);
}

QByteArray Float64(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    // The low word goes first, so the eight bytes together are little-endian: 2.5 is
    // 0x4004000000000000 and gives a zero word, then 0x40040000.
    return Le32(uint32_t(bits)) + Le32(uint32_t(bits >> 32));
}

// A log block: its type, a 16-bit length (32-bit with bit 15 of the type set) and the body; the declared
// length is the body's unless given.
QByteArray Block(uint16_t type, const QByteArray& body, int64_t declared = -1)
{
    // A declared length that differs from the body's makes a damaged block, such as two bytes of
    // body that claim 4000. Without bit 15 in the type the length is cut to 16 bits, so a body
    // over 65535 bytes needs a type with that bit.
    const uint32_t length = declared < 0 ? uint32_t(body.size()) : uint32_t(declared);
    return Le16(type) + ((type & 0x8000) != 0 ? Le32(length) : Le16(uint16_t(length))) + body;
}

// The body has six bytes, seconds and then milliseconds, both counted from the start of 2000:
// Time(100, 500) stands for 100500 ms.
QByteArray Time(uint32_t seconds, uint16_t milliseconds = 0)
{
    return Block(2, Le32(seconds) + Le16(milliseconds));
}

// The value blocks that follow go to the sensor selected here; values before a file's first
// selection are dropped.
QByteArray Select(uint16_t sensorId)
{
    return Block(3, Le16(sensorId) + QByteArray(1, '\0'));
}

// A values block of floats (format 1) for one measurement.
QByteArray FloatValue(uint16_t measurementId, float value)
{
    // One entry takes six bytes after the format byte, so this body has 7 bytes and one with two
    // entries has 13.
    return Block(5, QByteArray(1, char(1)) + Le16(measurementId) + Float32(value));
}

QByteArray Parameters(uint16_t measurementId, const QVector<double>& values)
{
    QByteArray body = Le16(measurementId);
    for (double value : values) {
        // Parameters are 16.16 fixed point: 0.5 becomes 32768. The step through int32_t keeps
        // negative values defined, since a negative double must not be converted straight to an
        // unsigned type.
        body += Le32(uint32_t(int32_t(value * 65536.0)));
    }
    return Block(6, body);
}

// What reaches the application: the root's logged-run events and the data of watched measurements.
class LoggedRunJournal : public ZEventHandlerHost
{
public:
    explicit LoggedRunJournal(Halyx::IHalyx& root)
    {
        root.DownloadLoggedDataQuery.AddHandler(MakeDelegate(this, &LoggedRunJournal::OnQuery));
        root.StartLoggedDataRun.AddHandler(MakeDelegate(this, &LoggedRunJournal::OnStart));
        root.EndLoggedDataRun.AddHandler(MakeDelegate(this, &LoggedRunJournal::OnEnd));
    }
    void Watch(Halyx::IMeasurement* measurement)
    {
        // The assertion returns from Watch on null, before the pointer is used.
        ASSERT_NE(measurement, nullptr);
        mNames[measurement] = QString::number(measurement->GetID());
        measurement->GetDataStreamProvider()->NewDataEvent.AddHandler(
            MakeDelegate(this, &LoggedRunJournal::OnData));
    }
    void OnQuery(Halyx::IHalyx&, Halyx::DownloadLoggedDataQueryArgs& args)
    {
        mLines << QStringLiteral("query");
        mQueried = args.mInterface;
        // The answer goes back through the arguments. The run option is set with it and has to
        // come back in the start event, where it shows as " option" in the line.
        args.mDownloadData = mDownload;
        args.mRunOption = true;
    }
    void OnStart(Halyx::IHalyx&, Halyx::StartLoggedDataRunArgs& args)
    {
        // Stamps in the files count from midnight of 1 January 2000 in local time, so the journal
        // subtracts the same epoch and its lines show the milliseconds of the file whatever the
        // time zone.
        const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
        mLines << QStringLiteral("start %1 %2%3")
                      .arg(epoch.msecsTo(args.mStartTime))
                      .arg(epoch.msecsTo(args.mEndTime))
                      .arg(args.mRunOption ? " option" : "");
    }
    void OnEnd(Halyx::IHalyx&, Halyx::EndLoggedDataRunArgs&) { mLines << QStringLiteral("end"); }
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        // The pairs lie flat in the array, time at 2i and value at 2i + 1. QString prints a double
        // with six significant digits, which is why the expected lines hold shortened numbers.
        for (int32_t i = 0; i < args.mCount; ++i) {
            mLines << QStringLiteral("m%1 %2 %3")
                          .arg(mNames.value(args.mMeasurement))
                          .arg(args.mPairs[2 * i])
                          .arg(args.mPairs[2 * i + 1]);
        }
    }

    bool mDownload = true;
    Halyx::IInterface* mQueried = nullptr;
    QStringList mLines;
    QHash<const Halyx::IMeasurement*, QString> mNames;
};

class ModulonLoggedRunsTest : public BuiltServicesRootTest
{
protected:
    void SetUp() override
    {
        BuiltServicesRootTest::SetUp();
        // The journal binds to the root, so it can be made only once the base's SetUp has run.
        mJournalOwner = std::make_unique<LoggedRunJournal>(*mRoot);
    }
    // The handheld with its logged files, plugged in and found by the root's scan.
    ModulonInterface* PlugHandheld(const QVector<QByteArray>& datasheets, const QVector<QByteArray>& logs)
    {
        // The files must be on the device before the poll, because the poll that finds the
        // handheld also downloads them.
        mDevice->AddLoggedFiles(datasheets, logs);
        mBus->Plug(QStringLiteral("1-2"), mDevice);
        mRoot->PollConnections();
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            // The handheld is taken to be the first interface with a USB driver. The result is
            // null if there is none or if it is of another class.
            if (interface->GetUsbDriver() != nullptr) {
                return dynamic_cast<ModulonInterface*>(interface);
            }
        }
        return nullptr;
    }
    // The sensor the root made for the id before the download, its measurements watched.
    KorvoSensor* Prepared(int32_t id)
    {
        auto* sensor = dynamic_cast<KorvoSensor*>(mRoot->CreateSensorById(id));
        if (sensor != nullptr) {
            for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
                Journal().Watch(measurement);
            }
        }
        return sensor;
    }
    // The sizes of the data reads of the log file.
    QVector<int> DataReads(int logFile) const
    {
        QVector<int> lengths;
        for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
            // Log files are numbered from 1 in the order they were given to PlugHandheld. Requests
            // for other files, and other kinds of request, are left out.
            if (request.request == 0x88 && request.value == ModulonDriver::LogFileId(logFile)) {
                lengths << request.length;
            }
        }
        return lengths;
    }

    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(3, 1);
    std::unique_ptr<LoggedRunJournal> mJournalOwner;
    LoggedRunJournal& Journal() { return *mJournalOwner; }
};

TEST_F(ModulonLoggedRunsTest, AnsweredRunsAreReplayedIntoTheSensorsBetweenTheirEvents)
{
    KorvoSensor* probe = Prepared(4102);
    ASSERT_NE(probe, nullptr);
    // Two int32 samples of the voltage probe (±20 V full scale): 5 V and -10 V.
    const double scale = 2147483648.0 / 20.0;
    // Full scale is 2^31 for 20 V, so 5 V is 2^29 and -10 V is -2^30. Both are whole numbers, and
    // the sensor gives back exactly 5 and -10.
    const QByteArray samples = Le32(uint32_t(int32_t(5 * scale))) + Le32(uint32_t(int32_t(-10 * scale)));
    // The first stamp, 100.5 s, is time zero. The period block of 0.5 s puts the two raw samples
    // at 0 and 0.5, and the stamp 101.75 s puts the value 3.5 at 1.25. No data follows the stamp
    // at 110 s, which only sets the end of the run.
    const QByteArray run = Time(100, 500) + Block(1, "Pond") + Select(4102) + Block(4, Float32(0.5f)) +
                           Block(0x8001, samples) + Time(101, 750) + FloatValue(2, 3.5f) + Time(110);
    // Without a time stamp there is no start event; the value is delivered at time 0 and the end
    // is still reported.
    const QByteArray untimed = Select(4102) + FloatValue(2, -1.25f);
    // The datasheet file with id 0 must not end the walk over the files, as 4101 comes after it.
    ModulonInterface* handheld = PlugHandheld({Le16(4102), Le16(0), Le16(4101)}, {run, untimed});
    ASSERT_NE(handheld, nullptr);
    EXPECT_EQ(handheld->GetType(), 5);
    EXPECT_EQ(Journal().mQueried, handheld);

    // The run's times come from its first and last time stamps; the raw samples reach the sensor at
    // its logged period, the values at the time stamp before them.
    EXPECT_EQ(Journal().mLines, QStringList({"query", "start 100500 110000 option", "m2 0 5", "m2 0.5 -10",
                                             "m2 1.25 3.5", "end", "m2 0 -1.25", "end"}));
    // Both are read after the second file, which has neither raw samples nor a period and leaves
    // them as the first file set them.
    EXPECT_EQ(probe->GetSampleIndex(), 2);
    EXPECT_DOUBLE_EQ(probe->GetSamplePeriod(false), 0.5);
    // A sensor the root did not hold is made and announced for its datasheet file.
    ASSERT_NE(mRoot->FindSensorById(4101), nullptr);
}

TEST_F(ModulonLoggedRunsTest, NothingIsDownloadedUnlessTheApplicationAsksForIt)
{
    struct Case
    {
        const char* name;
        QVector<QByteArray> datasheets;
        QVector<QByteArray> logs;
        bool answer;
        QStringList lines;
        const char* logged;
    };
    const QByteArray run = Time(5) + Select(4102) + FloatValue(2, 1.0f);
    // A declined query has been asked, so its line is there. Without log files, or without one
    // usable datasheet (an id that is not known, a zero id, a file of one byte), the application
    // is not even asked.
    const Case cases[] = {
        {"declined", {Le16(4102)}, {run}, false, {"query"}, nullptr},
        {"no log files", {Le16(4102)}, {}, true, {}, nullptr},
        {"no known sensor",
         {Le16(9999), Le16(0), QByteArray(1, '\x01')},
         {run},
         true,
         {},
         "RetrieveLoggedRoamexData: No valid sensors were found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device starts with an empty request log, so DataReads sees this case only.
        mDevice = std::make_shared<SimulatedModulonDevice>(3, 1);
        Journal().mLines.clear();
        Journal().mDownload = c.answer;
        LogCapture log;
        ASSERT_NE(PlugHandheld(c.datasheets, c.logs), nullptr);
        EXPECT_EQ(Journal().mLines, c.lines);
        EXPECT_TRUE(DataReads(1).isEmpty());
        // A null text means that no message is looked for, not that none was logged.
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Lines().join('\n').toStdString();
        }
        // The poll after unplugging lets the root notice the loss, so that PlugHandheld, which
        // takes the first interface with a driver, finds the next case's handheld.
        mBus->Unplug(QStringLiteral("1-2"));
        mRoot->PollConnections();
    }
}

TEST_F(ModulonLoggedRunsTest, EachBlockMovesTheParseByItsDeclaredLength)
{
    Prepared(4102);
    struct Case
    {
        const char* name;
        QByteArray file;
        QStringList lines;
    };
    // Bytes after a block's fields that would read as a values block for measurement 2.
    const QByteArray decoy = Le16(5) + Le16(7) + QByteArray(1, char(1)) + Le16(2) + Float32(99.0f);
    QVector<double> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty << i + 0.5;
    }
    // A parser that moved on by a block's fields instead of its length would read the decoy and
    // add "m2 0 99". In the case of partial entries the body is 1 + 10 + 3 bytes: one double entry
    // is delivered and three bytes are left over. The five-byte stamp is 12 s and 25 hundredths,
    // 2.25 s after the first, but does not move the run's end. The infinite value arrives as the
    // lowest finite double.
    const Case cases[] = {
        {"select longer than its fields",
         Block(3, Le16(4102) + QByteArray(1, '\0') + decoy) + FloatValue(2, 7.0f),
         {"m2 0 7", "end"}},
        {"time longer than its fields",
         Select(4102) + Block(2, Le32(3) + Le16(0) + decoy) + FloatValue(2, 7.0f),
         {"start 3000 3000 option", "m2 0 7", "end"}},
        {"values not whole entries",
         Select(4102) + Block(5, QByteArray(1, char(2)) + Le16(2) + Float64(2.5) + decoy.left(3)) +
             FloatValue(2, 7.0f),
         {"m2 0 2.5", "m2 0 7", "end"}},
        {"float values of length 13 are two entries",
         Select(4102) + Block(5, QByteArray(1, char(1)) + Le16(2) + Float32(1.5f) + Le16(2) + Float32(2.5f)),
         {"m2 0 1.5", "m2 0 2.5", "end"}},
        {"more than sixteen parameters",
         Select(4102) + Parameters(2, twenty) + FloatValue(2, 7.0f),
         {"m2 0 7", "end"}},
        {"a block too short for its fields",
         Select(4102) + Block(3, QByteArray(1, '\x66')) + FloatValue(2, 7.0f),
         {"m2 0 7", "end"}},
        {"hundredths in a five-byte time",
         Time(10) + Block(2, Le32(12) + QByteArray(1, char(25))) + Select(4102) + FloatValue(2, 7.0f),
         {"start 10000 10000 option", "m2 2.25 7", "end"}},
        {"values without a sensor and unknown blocks",
         FloatValue(2, 7.0f) + Block(0x77, decoy) + Select(4102) + Block(0x8123, decoy) + FloatValue(2, 8.0f),
         {"m2 0 8", "end"}},
        {"a block reaching past the end",
         Select(4102) + FloatValue(2, 1.0f) + Block(1, "ab", 4000),
         {"m2 0 1", "end"}},
        {"a cut header", Select(4102) + FloatValue(2, 1.0f) + QByteArray(3, '\x05'), {"m2 0 1", "end"}},
        {"an infinite value",
         Select(4102) + Block(5, QByteArray(1, char(2)) + Le16(2) + Float64(-INFINITY)),
         {"m2 0 -1.79769e+308", "end"}},
        {"an end stamp too far away", Time(10) + Time(2000000), {"start 10000 10000 option", "end"}},
    };
    QVector<QByteArray> logs;
    QStringList expected{"query"};
    // All cases go through one download, so there is a single query line. The sensor selection
    // does not carry over from file to file, or the case that starts with unselected values would
    // deliver a 7.
    for (const Case& c : cases) {
        logs << c.file;
        expected << c.lines;
    }
    LogCapture log;
    ASSERT_NE(PlugHandheld({Le16(4102)}, logs), nullptr);
    // Compared file by file, so a failing case names itself.
    int at = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Journal().mLines.mid(at, c.lines.size()), c.lines);
        at += c.lines.size();
    }
    // The whole list is compared as well, which also catches surplus lines after the last case.
    EXPECT_EQ(Journal().mLines, expected);
    EXPECT_TRUE(log.Contains("RetrieveLoggedRoamexData: Block count too large."));

    // Only the first sixteen parameters are set.
    auto* sensor = dynamic_cast<KorvoSensor*>(mRoot->FindSensorById(4102));
    ASSERT_NE(sensor, nullptr);
    KorvoMeasurementMacro* macro = sensor->FindMeasurement(2)->GetMacro();
    ASSERT_NE(macro, nullptr);
    EXPECT_DOUBLE_EQ(macro->GetParam(0), 0.5);
    // Parameter i was logged as i + 0.5, so the last of the sixteen, index 15, holds 15.5.
    EXPECT_DOUBLE_EQ(macro->GetParam(15), 15.5);
}

TEST_F(ModulonLoggedRunsTest, LogFilesAreReadInChunksUpToTheirLimit)
{
    // Files of one unknown block with a 32-bit length, filling them.
    const auto filler = [](int size) { return Block(0x8002, QByteArray(size - 6, '\x5A')); };
    LogCapture log;
    // The block header takes 6 bytes, so each file has exactly the size given. The limit is 131072
    // bytes, and the file one byte larger stands in the middle to show that the one after it is
    // still read.
    ASSERT_NE(PlugHandheld({Le16(4102)}, {filler(5000), filler(131073), filler(131072)}), nullptr);
    // 5000 bytes are read as one full chunk of 4096 and the remaining 904; the file at the limit
    // takes 32 full chunks.
    EXPECT_EQ(DataReads(1), QVector<int>({4096, 904}));
    EXPECT_TRUE(DataReads(2).isEmpty());
    EXPECT_EQ(DataReads(3).size(), 32);
    EXPECT_EQ(log.Count("RetrieveLoggedRoamexData: Failed to get log file size"), 1);
    // The refused file has no end event, so three files give two.
    EXPECT_EQ(Journal().mLines, QStringList({"query", "end", "end"}));
}

} // namespace
