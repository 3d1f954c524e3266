/*
 * Checks the sensor commands and the handheld file transfers that are built on the Modulon driver.
 * The command tests turn seconds, levels and counts into device units, send them to the one sensor
 * in port 1, and compare the bytes the simulated device received or stored. The file tests put
 * files on the device, copy them in either direction, and look at what both sides hold afterwards,
 * above all after a failure. Request lists are cleared before a count matters, because the device
 * keeps adding to them.
 */
#include "ModulonTestBench.h"
#include "drivers/modulon/ModulonRemoteFiles.h"
#include "drivers/modulon/ModulonSensorCommands.h"
#include "support/FullDiskGuard.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace modulon_commands_test {

namespace Commands = ModulonSensorCommands;
namespace Files = ModulonRemoteFiles;
using Request = SimulatedModulonDevice::Request;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ModulonSensorCommandsTest : public ModulonTestBench
{
protected:
    // Port 1 has the sensor and the other three stay empty, so port 0 can serve as the one that
    // fails. The requests made while connecting are dropped, so the tests start from an empty
    // list.
    void SetUp() override
    {
        Connect(2, 4);
        mDevice->PlugSensor(1, 500);
        mDevice->ClearRequests();
    }

    // Picks the sensor memory requests for one command, in the order they were sent. Reads and
    // writes share the request 0xC6, so both are returned.
    QVector<Request> MemoryRequests(uint16_t command)
    {
        QVector<Request> found;
        for (const Request& r : mDevice->Requests()) {
            if (r.request == 0xC6 && r.value == command) {
                found.append(r);
            }
        }
        return found;
    }
};

TEST_F(ModulonSensorCommandsTest, PeriodsBecomeDeviceUnitsAndOddOnesAreRefused)
{
    // Up to 59.9 s the period goes out directly, as 59900 ms. At 60 s it becomes 10000 ms with a
    // decimation of 6, as 6 times 10 s is 60 s. Below a millisecond the unit is the microsecond,
    // so 0.0004 s is 400. The decimation is held at the largest int for 1e300, and 1e-9 rounds to
    // a count of 0 but is still accepted.
    const struct
    {
        double seconds;
        bool ok;
        uint16_t count;
        bool milliseconds;
        int decimation;
    } cases[] = {
        {60, true, 10000, true, 6},
        {59.9, true, 59900, true, 0},
        {0.0004, true, 400, false, 0},
        {0.001, true, 1, true, 0},
        {1e300, true, 10000, true, std::numeric_limits<int>::max()},
        {1e-9, true, 0, false, 0},
        {0, false, 0, true, 0},
        {-1, false, 0, true, 0},
        {kNaN, false, 0, true, 0},
        {kInf, false, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Commands::ChannelPeriod period;
        ASSERT_EQ(Commands::ToChannelPeriod(c.seconds, &period), c.ok);
        // The output is checked on success alone; a refused period promises nothing about it.
        if (c.ok) {
            EXPECT_EQ(period.count, c.count);
            EXPECT_EQ(period.milliseconds, c.milliseconds);
            EXPECT_EQ(period.decimation, c.decimation);
        }
    }
}

TEST_F(ModulonSensorCommandsTest, RateCommandIsWholeSamplesASecondAndSkippedWithoutARate)
{
    // The rate is one divided by the period, cut to a whole number and sent as 32 bits, low byte
    // first: 0.01 s gives 100, or 64 00 00 00. A period of 1e-12 s would need more than 32 bits
    // and is held at the largest value.
    const struct
    {
        double seconds;
        bool sent;
        QByteArray rate;
    } cases[] = {
        {0.01, true, QByteArray("\x64\x00\x00\x00", 4)},
        {1, true, QByteArray("\x01\x00\x00\x00", 4)},
        {1e-12, true, QByteArray("\xFF\xFF\xFF\xFF", 4)},
        // Slower than one a second is a rate of 0.
        {2, true, QByteArray("\x00\x00\x00\x00", 4)},
        {kInf, true, QByteArray("\x00\x00\x00\x00", 4)},
        {0, false, QByteArray()},
        {-0.0, false, QByteArray()},
        {kNaN, false, QByteArray()},
        {-0.5, false, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        mDevice->ClearRequests();
        // Skipping the command counts as success, so the result is true whether or not anything
        // was sent.
        EXPECT_TRUE(Commands::WriteSampleRate(*mModulon, 1, c.seconds));
        const QVector<Request> sent = MemoryRequests(Commands::kSampleRateCommand);
        ASSERT_EQ(sent.size(), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(sent[0].data, c.rate);
        }
    }
    mDevice->Refuse(0xC6);
    EXPECT_FALSE(Commands::WriteSampleRate(*mModulon, 1, 0.5));
}

// The status read asks for the datasheet's size and keeps the first four bytes of the answer.
TEST_F(ModulonSensorCommandsTest, StatusReadTakesItsSizeAndUsesTheFirstFourBytes)
{
    // The bytes are joined low byte first, so 21 43 65 87 gives 0x87654321. An answer of two bytes
    // leaves the upper half zero. The result is 64 bits wide so that a status with its top bit set
    // stays positive and cannot be mistaken for the failure value -1.
    const struct
    {
        int size;
        QByteArray answer;
        int64_t status;
    } cases[] = {
        {8, QByteArray("\x21\x43\x65\x87\xAA\xBB\xCC\xDD", 8), 0x87654321},
        {4, QByteArray("\x01\x02\x03\x04", 4), 0x04030201},
        {2, QByteArray("\x30\x00", 2), 0x30},
        {64, QByteArray(64, '\x7F'), 0x7F7F7F7F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        mDevice->SetMemory(1, Commands::kStatusCommand, c.answer);
        mDevice->ClearRequests();
        EXPECT_EQ(Commands::ReadStatusWord(*mModulon, 1, c.size), c.status);
        const QVector<Request> sent = MemoryRequests(Commands::kStatusCommand);
        ASSERT_EQ(sent.size(), 1);
        // The full size is requested even when it is more than the four bytes that get used.
        EXPECT_EQ(sent[0].length, c.size);
    }
    EXPECT_EQ(Commands::ReadStatusWord(*mModulon, 0, 4), -1) << "no sensor";
    EXPECT_EQ(Commands::ReadStatusWord(*mModulon, 1, 0), -1);
}

TEST_F(ModulonSensorCommandsTest, TriggerCountsAndLevelStayInRange)
{
    // Both counts share a limit of 512 samples, and the samples before the trigger are served
    // first. With 0.6 s at 1 ms, 600 is cut to 512 and nothing is left for the rest; with 0.3 s
    // twice, 300 leaves 212. A time that is negative or not a number counts as 0 without spoiling
    // the other one, and a period of 0 gives 0 for both.
    const struct
    {
        double pre;
        double post;
        double period;
        uint16_t wantPre;
        uint16_t wantPost;
    } counts[] = {
        {0.6, 0.1, 0.001, 512, 0}, {0.3, 0.3, 0.001, 300, 212}, {0.1, 0.2, 0.01, 10, 20},
        {0.1, 0.1, 0, 0, 0},       {kNaN, 0.1, 0.01, 0, 10},    {1e200, 1e200, 1e-10, 512, 0},
        {-1, 0.05, 0.01, 0, 5},
    };
    for (const auto& c : counts) {
        const Commands::TriggerCounts got = Commands::ToTriggerCounts(c.pre, c.post, c.period);
        EXPECT_EQ(got.pre, c.wantPre) << c.pre << " " << c.post << " " << c.period;
        EXPECT_EQ(got.post, c.wantPost) << c.pre << " " << c.post << " " << c.period;
    }
    int16_t raw = 0;
    // The raw level is the level times the scale plus the offset: 2.5 * 100 + 5 = 255.
    ASSERT_TRUE(Commands::ToRawTriggerLevel(100, 5, 2.5, &raw));
    EXPECT_EQ(raw, 255);
    ASSERT_TRUE(Commands::ToRawTriggerLevel(1, 0, 70000, &raw));
    // A level beyond 16 bits is not clamped but keeps its low half, so 70000 becomes 4464.
    EXPECT_EQ(raw, int16_t(70000 & 0xFFFF));
    ASSERT_TRUE(Commands::ToRawTriggerLevel(1, 0, 1e30, &raw));
    EXPECT_EQ(raw, -1) << "held at the largest 32-bit value, whose low half is all ones";
    EXPECT_FALSE(Commands::ToRawTriggerLevel(kInf, 0, 1, &raw));
    EXPECT_FALSE(Commands::ToRawTriggerLevel(1, 0, kNaN, &raw));

    ASSERT_TRUE(Commands::WriteTriggerBlock(*mModulon, 1, -2, {300, 212}, 0x93));
    // Five 16-bit fields, low byte first: the level -2 as FE FF, 300 as 2C 01, 212 as D4 00, a
    // fixed FF FF, and 0x93 as 93 00.
    EXPECT_EQ(mDevice->PortState(1).memory.value(Commands::kTriggerBlockCommand),
              QByteArray("\xFE\xFF\x2C\x01\xD4\x00\xFF\xFF\x93\x00", 10));
}

// The capture asks for whole samples that fit both the caller's buffer and the rewind's 16-bit count.
TEST_F(ModulonSensorCommandsTest, TriggerCaptureIsClampedToTheBufferAndTheByteCount)
{
    QByteArray position(12, '\0');
    // The last sample's number is read as 32 bits from byte 6 on, low byte first. Byte 8 therefore
    // counts 65536, and the two bytes set here make 0x10010.
    position[6] = char(0x10);
    position[8] = char(0x01);
    mDevice->SetMemory(1, Commands::kTriggerPositionCommand, position);
    // More data than the largest capture, so that the limits under test decide the size and not
    // the device.
    mDevice->SetMemory(1, Commands::kDataCommand, QByteArray(70000, 'd'));
    // The bytes wanted are the sample size times both counts, cut to whole samples. For 200-byte
    // samples, a buffer of 4096 holds 20 of them or 4000 bytes. With the large buffer the 16-bit
    // count decides: 65535 holds 327 samples or 65400 bytes. Two zero counts succeed with nothing
    // captured.
    const struct
    {
        int sampleSize;
        Commands::TriggerCounts counts;
        int capacity;
        int bytes;
    } cases[] = {
        {2, {100, 50}, 4096, 300},        {16, {512, 0}, 4096, 4096}, {200, {300, 100}, 4096, 4000},
        {200, {400, 100}, 100000, 65400}, {3, {0, 0}, 4096, 0},
    };
    std::vector<uint8_t> buffer(100000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleSize);
        Commands::TriggerCapture capture;
        ASSERT_TRUE(Commands::CaptureTrigger(*mModulon, 1, c.sampleSize, c.counts, buffer.data(), c.capacity,
                                             &capture));
        EXPECT_EQ(capture.lastSample, 0x10010u);
        EXPECT_EQ(capture.bytes, c.bytes);
        const QByteArray rewind = mDevice->PortState(1).memory.value(Commands::kRewindCommand);
        ASSERT_EQ(rewind.size(), 4);
        EXPECT_EQ(uint8_t(rewind[2]) | uint8_t(rewind[3]) << 8, c.bytes);
        // The rewind carries the distance as a negative 16-bit number next to the count. For 65400
        // bytes the negative wraps round to 136, so both sides are compared after the same
        // narrowing.
        EXPECT_EQ(int16_t(uint8_t(rewind[0]) | uint8_t(rewind[1]) << 8), int16_t(-c.bytes));
    }
    Commands::TriggerCapture capture;
    mDevice->Refuse(0xC6);
    EXPECT_FALSE(Commands::CaptureTrigger(*mModulon, 1, 2, {10, 10}, buffer.data(), 4096, &capture));
}

TEST_F(ModulonSensorCommandsTest, HandheldNamesMustBePlain)
{
    // Either slash is refused because it could lead into another folder, as are the empty name and
    // the two dot names. Dots at the start of a longer name are harmless, so "..a" passes.
    const std::pair<const char*, bool> names[] = {
        {"run1.qrv", true}, {"a b", true},  {"..a", true},   {"", false},  {".", false},
        {"..", false},      {"a/b", false}, {"a\\b", false}, {"/", false}, {"\\", false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(Files::IsPlainName(QString::fromLatin1(n.first)), n.second) << n.first;
    }
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\good"), QByteArray("g"));
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\.."), QByteArray("x"));
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\sub/evil"), QByteArray("x"));
    QStringList listed;
    LogCapture log;
    // Bad names sent by the device are logged and left out, while the listing as a whole still
    // succeeds with the good one.
    ASSERT_TRUE(Files::ListFolder(*mModulon, QStringLiteral("\\Data"), &listed));
    EXPECT_EQ(listed, QStringList{QStringLiteral("good")});
    EXPECT_EQ(log.Count(QStringLiteral("Handheld file name refused")), 2);
    EXPECT_EQ(mDevice->OpenHandles(), 0);

    QTemporaryDir dir;
    mDevice->ClearRequests();
    EXPECT_FALSE(
        Files::Download(*mModulon, QStringLiteral("\\Data"), QStringLiteral(".."), dir.filePath("x")));
    EXPECT_FALSE(
        Files::Upload(*mModulon, dir.filePath("x"), QStringLiteral("\\Data"), QStringLiteral("a\\b")));
    // Names are checked before the device is contacted, so a refused transfer leaves no trace in
    // the requests.
    EXPECT_TRUE(mDevice->Requests().isEmpty());
}

// A download replaces the local file only when every byte came and was written.
TEST_F(ModulonSensorCommandsTest, DownloadWritesTheWholeFileOrLeavesTheOldOne)
{
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("run.qrv"));
    QFile old(local);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const QByteArray run(3000, 'r');
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\run.qrv"), run);
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\empty.qrv"), QByteArray());

    // These failures are a file the device lacks, an empty remote file, and a local folder that
    // does not exist. An empty file counts as a failed download, so it cannot wipe the local copy.
    EXPECT_FALSE(Files::Download(*mModulon, QStringLiteral("\\Data"), QStringLiteral("none"), local));
    EXPECT_FALSE(Files::Download(*mModulon, QStringLiteral("\\Data"), QStringLiteral("empty.qrv"), local));
    EXPECT_FALSE(Files::Download(*mModulon, QStringLiteral("\\Data"), QStringLiteral("run.qrv"),
                                 dir.filePath("no/such")));
    // Starts as true, so that the false expected below can only come from the download.
    bool onFullDisk = true;
    {
        // The guard lives in this inner block alone, so the disk is usable again for the checks
        // and for the download that has to succeed.
        FullDiskGuard full(16);
        onFullDisk = Files::Download(*mModulon, QStringLiteral("\\Data"), QStringLiteral("run.qrv"), local);
    }
    EXPECT_FALSE(onFullDisk);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // One check covers all the failed downloads aimed at this path, the full disk included.
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    old.close();
    // The failed transfers must give back their handles on the device as well.
    EXPECT_EQ(mDevice->OpenHandles(), 0);

    ASSERT_TRUE(Files::Download(*mModulon, QStringLiteral("\\Data"), QStringLiteral("run.qrv"), local));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), run);
    EXPECT_EQ(mDevice->OpenHandles(), 0);
}

// The local file is checked before the remote one is deleted: a missing file loses nothing on the device.
TEST_F(ModulonSensorCommandsTest, UploadChecksTheLocalFileBeforeReplacingTheRemoteOne)
{
    QTemporaryDir dir;
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\run.qrv"), QByteArray("device copy"));
    // The name and the folder are valid here, so the missing local file is the one thing that can
    // stop the upload.
    EXPECT_FALSE(Files::Upload(*mModulon, dir.filePath(QStringLiteral("missing")), QStringLiteral("\\Data"),
                               QStringLiteral("run.qrv")));
    EXPECT_EQ(mDevice->RemoteFile(QStringLiteral("\\Data\\run.qrv")), QByteArray("device copy"));

    const QString local = dir.filePath(QStringLiteral("run.qrv"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray content(2500, 'n');
    file.write(content);
    // Closing writes out the buffered bytes; without it the upload could find a file that is still
    // incomplete.
    file.close();
    ASSERT_TRUE(Files::Upload(*mModulon, local, QStringLiteral("\\Data"), QStringLiteral("run.qrv")));
    // The content differs from the old device copy in both length and bytes, so equality shows a
    // full replacement with nothing left of the old file.
    EXPECT_EQ(mDevice->RemoteFile(QStringLiteral("\\Data\\run.qrv")), content);
    EXPECT_EQ(mDevice->OpenHandles(), 0);
}

} // namespace modulon_commands_test
