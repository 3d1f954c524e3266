/*
 * Runs log export, logging control and program upload on the interface against a simulated sensor
 * that holds a hand-built log image. The helpers compose that image from tagged blocks, and a test
 * stores it in the device before it calls the interface. Results are then checked from two sides:
 * the command bytes the device received, and the progress, samples and status the journal
 * recorded. Writes and journal entries pile up within a test, so the tests that loop over cases
 * clear them before each case.
 */
#include "hardware/interfaces/BLELogFixture.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

// A block is the tag, a length byte and the payload. The length keeps only its low 8 bits, so 256
// bytes are written as 0 and a longer payload would be cut short by the reader.
Bytes BLELogBlock(uint8_t tag, const Bytes& payload)
{
    Bytes out{tag, static_cast<uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The payload is the channel and four little-endian bytes of microseconds: channel 0 with 100000
// gives 04 05 00 A0 86 01 00.
Bytes BLELogPeriodBlock(uint8_t channel, uint32_t us)
{
    return BLELogBlock(4, BLELogBytesOf({{channel}, BLELogLe(us, 4)}));
}

// 2-byte temperature samples 0, 1, ... count - 1 from first on.
Bytes BLELogTemperatures(int first, int count)
{
    Bytes payload;
    for (int i = first; i < first + count; ++i) {
        const Bytes le = BLELogLe(static_cast<uint64_t>(i), 2);
        payload.insert(payload.end(), le.begin(), le.end());
    }
    // Tag 64 carries channel 0 and tag 65 channel 1. At 2 bytes a sample, count must stay at 128
    // or below to fit the length byte.
    return BLELogBlock(64, payload);
}

constexpr int64_t kBLELogStart = 1700000000000;

// A run of 250 temperatures at 10 Hz and three pressures at 5 Hz, the last pressure split over two
// blocks; it spans more than one burst at the default packet size.
Bytes BLELogRun()
{
    // The blocks add up to 553 bytes. Pressures take 3 bytes each, so the first pressure block
    // holds 10, 20 and the low byte of 30. The last block supplies the two missing bytes, and the
    // reader has to keep the odd byte across the temperature block between them.
    return BLELogBytesOf({BLELogBlock(1, {1}), BLELogBlock(2, BLELogLe(kBLELogStart, 8)),
                          BLELogBlock(5, BLELogLe(250, 4)), BLELogPeriodBlock(0, 100000),
                          BLELogPeriodBlock(1, 200000), BLELogTemperatures(0, 125),
                          BLELogBlock(65, {10, 0, 0, 20, 0, 0, 30}), BLELogTemperatures(125, 125),
                          BLELogBlock(65, {0, 0}), BLELogBlock(3, {0})});
}

class BLELogInterfaceTest : public BLELogTest
{
protected:
    // Copies of log memory into burst RAM (records move through burst RAM too).
    std::vector<Bytes> LogCopies()
    {
        std::vector<Bytes> copies;
        for (const Bytes& transfer : Sent(14)) {
            // Command 14 also serves other copies. Those of the log start with 0x84, followed by a
            // four-byte offset and a two-byte length, both little-endian.
            if (transfer[0] == 0x84) {
                copies.push_back(transfer);
            }
        }
        return copies;
    }
    int Bursts() { return static_cast<int>(LogCopies().size()); }
    // Asked from the driver, so the expected burst counts follow the packet size in use.
    int BlockSize() { return mInterface->GetBLEDriver()->GetBurstBlockSize(true); }
};

TEST_F(BLELogInterfaceTest, FullExportFeedsTheLoggedRunThroughTheSensors)
{
    const Bytes run = BLELogRun();
    Extras().SetLoggedRun(run);
    // Samples arrive as events during the export, so both sensors must be watched before it
    // starts.
    mJournal->Watch(Sensor(0), QStringLiteral("T"));
    mJournal->Watch(Sensor(1), QStringLiteral("P"));

    ASSERT_TRUE(mInterface->ExportLogData(false));

    // Logging stops first; then the log is read burst by burst from region 4.
    ASSERT_FALSE(Sent(32).empty());
    const int block = BlockSize();
    // Guarantees at least two bursts, without which transfers[1] below would not exist.
    ASSERT_LT(block, static_cast<int>(run.size()));
    const std::vector<Bytes> transfers = LogCopies();
    // Rounds up, as the last burst may be partly filled: 553 bytes in blocks of 200 would take
    // (553 + 199) / 200 = 3.
    ASSERT_EQ(static_cast<int>(transfers.size()), (static_cast<int>(run.size()) + block - 1) / block);
    // The second burst starts where the first ended and is expected to be full. That holds while
    // two blocks fit into the 553 bytes, so up to a block size of 276.
    EXPECT_EQ(transfers[1], BLELogBytesOf({{0x84},
                                           BLELogLe(static_cast<uint64_t>(block), 4),
                                           BLELogLe(static_cast<uint64_t>(block), 2)}));

    // The offset block's 250 ms are added to the time of the start block.
    EXPECT_EQ(mInterface->GetLogStartTime(), kBLELogStart + 250);
    // Log periods are in microseconds and sensor periods in seconds, so 100000 becomes 0.1.
    EXPECT_DOUBLE_EQ(Sensor(0)->GetSamplePeriod(false), 0.1);
    EXPECT_DOUBLE_EQ(Sensor(1)->GetSamplePeriod(false), 0.2);
    EXPECT_TRUE(Sensor(1)->IsTurnedOn());

    const QStringList& samples = mJournal->mSamples;
    ASSERT_EQ(samples.filter(QRegularExpression("^T ")).size(), 250);
    EXPECT_EQ(
        samples.filter(QRegularExpression("^P ")),
        QStringList({QStringLiteral("P 0 10"), QStringLiteral("P 0.2 20"), QStringLiteral("P 0.4 30")}));
    EXPECT_EQ(samples.first(), QStringLiteral("T 0 0"));
    // Sample 249 lies at 249 * 0.1 s, which shows that time runs on across the two temperature
    // blocks.
    EXPECT_EQ(samples.filter(QRegularExpression("^T ")).last(), QStringLiteral("T 24.9 249"));

    // Download 0-50 %, parse 50-100 %, bracketed by the start and the final event.
    const QStringList& progress = mJournal->mProgress;
    ASSERT_GE(progress.size(), 4);
    EXPECT_EQ(progress.first(), QStringLiteral("-1"));
    EXPECT_EQ(progress.last(), QStringLiteral("100 done"));
    EXPECT_TRUE(progress.contains(QStringLiteral("50")));
    int last = -1;
    // Leaves out the opening -1 and the closing "100 done". A "done" or "failed" text in between
    // would convert to 0 and fail the check once the percent has risen.
    for (int i = 1; i + 1 < progress.size(); ++i) {
        const int percent = progress[i].toInt();
        EXPECT_GE(percent, last) << progress.join(',').toStdString();
        last = percent;
    }
}

TEST_F(BLELogInterfaceTest, MetadataReadsTheFirstBurstOnly)
{
    // The head with a first sample block that fits the first burst, then the run.
    Extras().SetLoggedRun(BLELogBytesOf(
        {BLELogBlock(2, BLELogLe(kBLELogStart, 8)), BLELogBlock(5, BLELogLe(250, 4)),
         BLELogPeriodBlock(0, 100000), BLELogPeriodBlock(1, 200000), BLELogTemperatures(0, 4), BLELogRun()}));
    // Watched only to prove that the metadata pass delivers no samples.
    mJournal->Watch(Sensor(0), QStringLiteral("T"));
    ASSERT_TRUE(mInterface->ExportLogData(true));

    EXPECT_EQ(Bursts(), 1);
    // Reading metadata must not disturb a logger that is still running, so no stop command may go
    // out.
    EXPECT_TRUE(Sent(32).empty());
    EXPECT_TRUE(mJournal->mProgress.isEmpty());
    EXPECT_TRUE(mJournal->mSamples.isEmpty());
    EXPECT_EQ(mInterface->GetLogStartTime(), kBLELogStart + 250);
    // The periods take effect although the walk ends at the first sample block, because that block
    // closes the period list before it is looked at.
    EXPECT_DOUBLE_EQ(Sensor(1)->GetSamplePeriod(false), 0.2);
}

TEST_F(BLELogInterfaceTest, BadLogsAndFailedBurstsEndTheExportCleanly)
{
    struct Case
    {
        const char* name;
        int capacityKb;
        int logLength; // 0: the whole run
        uint8_t burstError;
        int cancelAt;
        bool result;
        int bursts; // -1: every burst of the bytes read
        QStringList progress;
    } cases[] = {
        {"a log more than 100 bytes above the memory", 0, 0, 0, -1, true, 0, {"-1", "100 done"}},
        {"a failed copy into burst RAM", 128, 0, 5, -1, false, 1, {"-1", "0 done failed", "100 done"}},
        // A cancel ends the reading but is no error of the link.
        {"cancelled at the first burst", 128, 0, 0, 0, true, 1, {}},
        {"a log of two bytes", 128, 2, 0, -1, true, 0, {"-1", "100 done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes run = BLELogRun();
        if (c.logLength > 0) {
            run.resize(static_cast<size_t>(c.logLength));
        }
        Extras().SetLoggedRun(run, c.capacityKb);
        // Set for each case, so the error of one case is replaced by the 0 of the next.
        Extras().SetError(14, c.burstError);
        Extras().ClearWrites();
        mJournal->mProgress.clear();
        mJournal->mCancelAt = c.cancelAt;
        // A failed export leaves an abort pending on its interface, so each case gets a new one.
        // Only channel 0 has a sensor here.
        mInterface = std::make_unique<BoundBLEInterface>(WirelessLoggerDatasheets::kType, 0);
        mInterface->IdentifySensor(0, WirelessLoggerDatasheets::kTemperature, false, false);
        mInterface->Bind(mDevice);

        EXPECT_EQ(mInterface->ExportLogData(false), c.result);
        EXPECT_EQ(Bursts(), c.bursts);
        // An empty list means that the progress is not compared, as in the cancelled case.
        if (!c.progress.isEmpty()) {
            EXPECT_EQ(mJournal->mProgress, c.progress);
        }
        EXPECT_EQ(mInterface->IsAbortPending(), !c.result);
    }
}

TEST_F(BLELogInterfaceTest, TheImageStopsAtTheReportedLogMemory)
{
    // 1 KB of log memory and a log 60 bytes longer: only the memory's bytes are read.
    Bytes run = BLELogTemperatures(0, 127);
    // Each block has 256 bytes, so the fifth one passes 1084 and the resize cuts it. The 60 bytes
    // above 1024 stay within the 100 that the export tolerates.
    while (run.size() < 1084) {
        const Bytes more = BLELogTemperatures(0, 127);
        run.insert(run.end(), more.begin(), more.end());
    }
    run.resize(1084);
    Extras().SetLoggedRun(run, 1);
    ASSERT_TRUE(mInterface->ExportLogData(false));
    int read = 0;
    for (const Bytes& transfer : LogCopies()) {
        // Bytes 5 and 6 are the length of the copy, low byte first.
        read += transfer[5] | transfer[6] << 8;
    }
    EXPECT_EQ(read, 1024);
}

TEST_F(BLELogInterfaceTest, ALoggedPeriodOfZeroTurnsTheChannelOff)
{
    Extras().SetLoggedRun(
        BLELogBytesOf({BLELogPeriodBlock(0, 50000), BLELogPeriodBlock(1, 0), BLELogBlock(3, {0})}));
    // No samples are needed: the closing block alone makes both periods take effect.
    ASSERT_TRUE(mInterface->ExportLogData(false));
    EXPECT_TRUE(Sensor(0)->IsTurnedOn());
    EXPECT_FALSE(Sensor(1)->IsTurnedOn());
    EXPECT_DOUBLE_EQ(Sensor(0)->GetSamplePeriod(false), 0.05);
}

TEST_F(BLELogInterfaceTest, LoggingTimeFollowsTheMemoryAndTheChannelRates)
{
    mInterface->SetLogMemorySize(131072);
    // These are the periods used wherever the list passed to EstimateLoggingTime has no entry for
    // a channel.
    Sensor(0)->SetSamplePeriod(0.1);
    Sensor(1)->SetSamplePeriod(0.1);
    // Bytes per second: (2 + 2) / p0 + (3 + 2) / p1.
    EXPECT_EQ(mInterface->EstimateLoggingTime({0.1, 0.2}), 131072 / 65);
    // Both channels fall back to 0.1 s: 4 / 0.1 + 5 / 0.1 = 90 bytes per second, so 1456 whole
    // seconds.
    EXPECT_EQ(mInterface->EstimateLoggingTime({}), 131072 / 90);
    EXPECT_EQ(mInterface->GetLoggingTime(), 131072 / 90);
    // Only channel 1 falls back, which gives the same 90.
    EXPECT_EQ(mInterface->EstimateLoggingTime({0.1}), 131072 / 90);
    // A period that is no positive number adds no rate instead of an infinite one.
    EXPECT_EQ(mInterface->EstimateLoggingTime({0.0, 0.2}), 131072 / 25);
    // A channel that is off adds no rate even if the list names a period for it, which leaves 4 /
    // 0.1 = 40.
    Sensor(1)->SetTurnedOn(false);
    EXPECT_EQ(mInterface->EstimateLoggingTime({0.1, 0.2}), 131072 / 40);
    // With no rate at all the estimate is 0 and not a division by zero.
    Sensor(0)->SetTurnedOn(false);
    EXPECT_EQ(mInterface->EstimateLoggingTime({0.1, 0.2}), 0);
}

TEST_F(BLELogInterfaceTest, StartingLoggingSendsPeriodsCalibrationMarkerAndStartTime)
{
    // Taken on both sides of the call, since the start command carries the current time and can
    // only be checked against a range.
    const int64_t before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(mInterface->StartDataLogging({100000.0, 250000.7}, true));
    const int64_t after = QDateTime::currentMSecsSinceEpoch();

    const QVector<QByteArray> periods = mDevice.Commands(1);
    ASSERT_EQ(periods.size(), 2);
    EXPECT_EQ(periods[0], QByteArray::fromHex("a086010002"
                                              "00"));
    // The fraction is cut and not rounded: 250000.7 is sent as 250000, hex 03D090, low byte first.
    EXPECT_EQ(periods[1], QByteArray::fromHex("90d0030002"
                                              "00"));
    EXPECT_EQ(Extras().Record(31), Bytes{1});
    const std::vector<Bytes> starts = Sent(25);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].size(), 9u);
    uint64_t stamp = 0;
    // Rebuilds the 64-bit millisecond time from its highest byte, index 7, down to index 0.
    for (int i = 7; i >= 0; --i) {
        stamp = stamp << 8 | starts[0][static_cast<size_t>(i)];
    }
    EXPECT_GE(static_cast<int64_t>(stamp), before);
    EXPECT_LE(static_cast<int64_t>(stamp), after);
    EXPECT_EQ(starts[0][8], 1);

    // An inactive sensor's channel gets period 0.
    Sensor(1)->SetTurnedOn(false);
    ASSERT_TRUE(mInterface->StartDataLogging({100000.0, 250000.0}, false));
    // The device keeps the commands of earlier calls, so each start adds two. Index 3 is channel 1
    // of the second call, and 4 and 5 belong to the third.
    ASSERT_EQ(mDevice.Commands(1).size(), 4);
    EXPECT_EQ(mDevice.Commands(1)[3], QByteArray::fromHex("000000000200"));

    // Periods that no 32-bit count holds are sent as 0 and as the largest count.
    Sensor(1)->SetTurnedOn(true);
    ASSERT_TRUE(mInterface->StartDataLogging({-5.0, 1e12}, false));
    ASSERT_EQ(mDevice.Commands(1).size(), 6);
    EXPECT_EQ(mDevice.Commands(1)[4], QByteArray::fromHex("000000000200"));
    EXPECT_EQ(mDevice.Commands(1)[5], QByteArray::fromHex("ffffffff0200"));

    // A period command that cannot be sent stops before the new-data marker.
    Extras().SetRecord(31, {0});
    mDevice.SetRefuseWrites(true);
    EXPECT_FALSE(mInterface->StartDataLogging({100000.0, 0.0}, false));
    mDevice.SetRefuseWrites(false);
    EXPECT_EQ(Extras().Record(31), Bytes{0});
}

TEST_F(BLELogInterfaceTest, StoppingAndErasingTheLog)
{
    Extras().SetLoggedRun(BLELogRun());
    Extras().SetRecord(31, {1});
    EXPECT_TRUE(mInterface->HasLogData());
    ASSERT_TRUE(mInterface->StopDataLogging());
    // Stopping removes the new-data marker but leaves the log itself, which goes only with the
    // erase below.
    EXPECT_FALSE(Extras().HasRecord(31));
    EXPECT_TRUE(mInterface->HasLogData());
    ASSERT_TRUE(mInterface->EraseLoggedData(true));
    EXPECT_FALSE(mInterface->HasLogData());
    EXPECT_EQ(Sent(33).size(), 1u);
}

TEST_F(BLELogInterfaceTest, ProgramUploadErasesWritesAndSignals)
{
    // Erasing works in pages of 4096 bytes and copying in pieces of up to 256. So 300 bytes need
    // one page and copies of 256 and 44, while 4097 bytes need a second page for a single byte. An
    // empty copies list means that the copies are not compared. An empty program touches no flash,
    // plays the tones in reverse and reports status 2, yet the call succeeds.
    struct Case
    {
        int size;
        std::vector<uint32_t> erased;
        std::vector<std::pair<uint32_t, int>> copies;
        std::vector<uint32_t> tones;
        int32_t status;
    } cases[] = {
        {300, {0x22000}, {{0x22000, 256}, {0x22100, 44}}, {500, 1000, 0}, 0},
        {4097, {0x22000, 0x23000}, {}, {500, 1000, 0}, 0},
        {0, {}, {}, {1000, 500, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Extras().ClearWrites();
        mJournal->mStatus.clear();
        Bytes program(static_cast<size_t>(c.size));
        for (size_t i = 0; i < program.size(); ++i) {
            // Within any 256 bytes in a row no value repeats, so data that lands a few bytes off
            // is noticed.
            program[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        ASSERT_TRUE(mInterface->UploadActuonCode(program.data(), c.size));

        std::vector<uint32_t> erased;
        for (const Bytes& erase : Sent(13)) {
            // The address is little-endian. Its top byte is widened first, because shifting a
            // promoted int by 24 could run into the sign bit.
            erased.push_back(erase[0] | erase[1] << 8 | erase[2] << 16 | uint32_t(erase[3]) << 24);
            EXPECT_EQ(erase[4] | erase[5] << 8, 4096);
        }
        EXPECT_EQ(erased, c.erased);
        if (!c.copies.empty()) {
            std::vector<std::pair<uint32_t, int>> copies;
            for (const Bytes& copy : Sent(14)) {
                EXPECT_EQ(copy[0], 1);
                // Bytes 1 to 3 hold the low part of the flash address and bytes 5 and 6 the
                // length.
                copies.emplace_back(copy[1] | copy[2] << 8 | copy[3] << 16, copy[5] | copy[6] << 8);
            }
            EXPECT_EQ(copies, c.copies);
        }
        EXPECT_EQ(Extras().Flash(1, 0x22000, c.size), program);
        std::vector<uint32_t> tones;
        for (const Bytes& custom : Sent(55)) {
            // Command 55 has several uses. Only those with first parameter 10 carry a tone, in the
            // two bytes after it.
            if (custom[0] == 10) {
                tones.push_back(custom[1] | custom[2] << 8);
            }
        }
        EXPECT_EQ(tones, c.tones);
        EXPECT_EQ(mJournal->mStatus, QVector<int32_t>{c.status});
    }

    // A failed erase reports status 1 and writes nothing.
    mJournal->mStatus.clear();
    Extras().ClearWrites();
    // Makes the erase command itself fail, so the upload has to give up before its first copy.
    Extras().SetError(13, 3);
    const Bytes program(10, 0x42);
    EXPECT_FALSE(mInterface->UploadActuonCode(program.data(), 10));
    EXPECT_EQ(mJournal->mStatus, QVector<int32_t>{1});
    EXPECT_TRUE(Sent(14).empty());
}

} // namespace
