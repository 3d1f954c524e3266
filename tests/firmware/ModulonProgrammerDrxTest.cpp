/*
 * Checks the programmer calls that write firmware to the handheld datalogger, using a simulated
 * device behind a real driver. The staged writers upload the image to a staging area, read it
 * back, start a run on the device that copies it to its target, and poll the status through an
 * erase phase and a program phase. FactsOf holds what differs between them, so one table can drive
 * them all through Write and Target. The RAM program takes a shorter path: it is written in pieces
 * to where it will run and then started. Plug swaps in a new device, after which plans and faults
 * have to be set again.
 */
#include "firmware/programmer/ModulonProgrammer.h"

#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Firmware = SimulatedModulonFirmware;
using Op = Firmware::Op;

constexpr uint32_t kStaging = 0x20040000;
constexpr uint32_t kMainFlash = 0x10000000;

// Main and MainVerified share start command, target and limits; they differ in the flag passed to
// WriteDrxMainFirmware, which adds a read-back of the flash after the run.
enum class StagedWriter
{
    Msp430,
    Fpga,
    Main,
    MainVerified,
};

struct WriterFacts
{
    const char* name;
    uint8_t start;
    uint32_t destination;
    // Most status reads the writer spends on the erase phase before it gives up; programPolls is
    // the same for the program phase.
    int erasePolls;
    int programPolls;
};

WriterFacts FactsOf(StagedWriter writer)
{
    switch (writer) {
    case StagedWriter::Msp430:
        return {"MSP430", 0x1B, 0x8000, 15, 40};
    case StagedWriter::Fpga:
        return {"FPGA", 0x17, 0, 15, 40};
    case StagedWriter::Main:
        return {"main", 0x11, kMainFlash, 180, 200};
    case StagedWriter::MainVerified:
        break;
    }
    return {"main, verified", 0x11, kMainFlash, 180, 200};
}

// The cast keeps the low eight bits. As 13 * 4096 is a multiple of 256, all 4096-byte pieces would
// be alike without the i >> 9 term; with it, byte 0 is 5 and byte 4096 is 13, so a piece in the
// wrong place shows up.
QByteArray StagedPattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 13 + (i >> 9) + 5);
    }
    return bytes;
}

// The figures a run raised, each once where it repeats in a row.
std::vector<int> Steps(const std::vector<int>& raised)
{
    std::vector<int> steps;
    for (int value : raised) {
        // Only neighbours are merged: {0, 0, 5, 5, 0} becomes {0, 5, 0}. A figure that returns
        // later stays, which the second pass from 0 to 9 of the verified main firmware relies on.
        if (steps.empty() || steps.back() != value) {
            steps.push_back(value);
        }
    }
    return steps;
}

// Both ends are included, so Range(0, 33) has 34 values. It is empty if last is below first.
std::vector<int> Range(int first, int last)
{
    std::vector<int> values;
    for (int value = first; value <= last; ++value) {
        values.push_back(value);
    }
    return values;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> joined;
    for (const std::vector<int>& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

class ProgressLog : public ZEventHandlerHost
{
public:
    void OnProgress(int32_t percent) { values.push_back(percent); }
    std::vector<int> values;
};

// The handheld datalogger found by the root's USB scan, a driver bound to it and a programmer on that
// driver whose waits only count.
class DrxWritersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An assertion that fails inside Plug returns from Plug only; this wrapper stops SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(Plug());
        mProgrammer.mModulonDriver = &mDriver;
        mProgrammer.SetSleeper([this](int milliseconds) { mWaits.push_back(milliseconds); });
        mProgrammer.mProgress.AddHandler(MakeDelegate(&mLog, &ProgressLog::OnProgress));
    }
    // Unbinds the driver while the session that supplied its USB driver still exists.
    void TearDown() override { mDriver.SetUsbDriver(nullptr); }

    // A fresh device on a fresh bus: no fault, run or memory of an earlier case is left over.
    void Plug()
    {
        // The order matters: the driver lets go of the USB driver before its session is destroyed,
        // and the old session is gone before the new one is built. The programmer keeps pointing
        // at the same mDriver, so it needs no rebinding.
        mDriver.SetUsbDriver(nullptr);
        mSession.reset();
        mSession = std::make_unique<UsbScanSession>();
        mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
        UsbDriver* usb = mSession->PlugAndScan(mDevice);
        ASSERT_NE(usb, nullptr);
        mDriver.SetUsbDriver(usb);
    }

    // Looks the device up on every call, because a reference kept across Plug would belong to the
    // replaced device.
    Firmware& Memories() { return mDevice->Firmware(); }

    bool Write(StagedWriter writer)
    {
        switch (writer) {
        case StagedWriter::Msp430:
            return mProgrammer.WriteDrxMsp430Firmware();
        case StagedWriter::Fpga:
            return mProgrammer.WriteDrxFpgaConfig();
        case StagedWriter::Main:
            return mProgrammer.WriteDrxMainFirmware(false);
        case StagedWriter::MainVerified:
            break;
        }
        return mProgrammer.WriteDrxMainFirmware(true);
    }

    // Where the writer's target memory ends up on the device.
    QByteArray Target(StagedWriter writer, int length) const
    {
        const WriterFacts facts = FactsOf(writer);
        // The main flash is read by its address in the device's memory. The other targets are
        // looked up by start command and destination, as a destination such as the FPGA's 0 does
        // not say which memory is meant.
        if (facts.start == 0x11) {
            return mDevice->Firmware().Memory(facts.destination, length);
        }
        return mDevice->Firmware().RunTarget(facts.start, facts.destination, length);
    }

    int StatusReads() const
    {
        const QVector<Firmware::StagedRun> runs = mDevice->Firmware().StagedRuns();
        // Counts for the latest run only, since a device used for several cases keeps its earlier
        // runs. It is 0 if no run was started, where last() would have nothing to return.
        return runs.isEmpty() ? 0 : runs.last().statusReads;
    }

    std::unique_ptr<UsbScanSession> mSession;
    std::shared_ptr<SimulatedModulonDevice> mDevice;
    ModulonDriver mDriver{false};
    ModulonProgrammer mProgrammer;
    ProgressLog mLog;
    std::vector<int> mWaits;
};

TEST_F(DrxWritersTest, StagedRunsCarryTheImageIntoTheTargetAndWeighTheirPhases)
{
    // FPGA of 300000 bytes: U = 17, G = 26, E = 21; upload 0..16, read-back 17..33, erase from 34 by
    // k * 21 / 5, program from 55. Of 0x7FFFF bytes: U = 20.
    const std::vector<int> fpga = Join({Range(0, 33), {34, 38, 42, 72, 100}});
    // An erase of many polls stops at the program phase's start.
    const std::vector<int> fpgaLongErase = Join({Range(0, 33), {34, 38, 42, 46, 50, 55, 72, 100}});
    // Upload covers 0 to 19 and read-back 20 to 39. The first poll already finds the erase done,
    // so no figure comes between 39 and 100.
    const std::vector<int> fpgaLargest = Join({Range(0, 39), {100}});
    // Main firmware of 1,000,000 bytes: U = 10, G = 6, E = 82; the staged copy read back shows 0..9 again.
    const std::vector<int> main = Join({Range(0, 9), {10, 11, 95, 100}});
    // Erase figures start at 10 and grow by k * 82 / 120: k = 0 and 1 both give 10, and k = 2
    // gives 11. The erase ends long before its 120 polls, so the figure then leaps to 95.
    const std::vector<int> mainVerified = Join({Range(0, 9), Range(0, 9), {10, 11, 95, 100}});

    const struct
    {
        StagedWriter writer;
        int size;
        int erasePolls;
        int programPolls;
        std::vector<int> steps;
        // For 3 erase and 2 program polls: three reads find the erase running, one ends that
        // phase, one still finds bytes remaining and one finds none, so 6.
        int statusReads;
    } cases[] = {
        // W = P = 0: nothing during upload and read-back, 20 per erase poll, then all of it.
        {StagedWriter::Msp430, 0x6000, 3, 2, {0, 20, 40, 100}, 6},
        {StagedWriter::Msp430, 0x6000, 7, 1, {0, 20, 40, 60, 80, 100}, 9},
        // Finished at the first poll: no erase figures, one more read ends the program phase.
        {StagedWriter::Msp430, 0x6000, 0, 0, {0, 100}, 2},
        {StagedWriter::Fpga, 300000, 3, 2, fpga, 6},
        {StagedWriter::Fpga, 300000, 8, 2, fpgaLongErase, 11},
        {StagedWriter::Fpga, 0x7FFFF, 0, 0, fpgaLargest, 2},
        {StagedWriter::Main, 1000000, 3, 2, main, 6},
        {StagedWriter::MainVerified, 1000000, 3, 2, mainVerified, 6},
        // E = 100 / 120 per erase poll; the verified flash shows at 100.
        {StagedWriter::MainVerified, 0x3000, 3, 1, {0, 1, 100}, 5},
    };
    for (const auto& c : cases) {
        const WriterFacts facts = FactsOf(c.writer);
        SCOPED_TRACE(testing::Message() << facts.name << " " << c.size << " bytes");
        Memories().PlanStagedRuns({c.erasePolls, c.programPolls});
        const QByteArray image = StagedPattern(c.size);
        mProgrammer.mImage = image;
        mLog.values.clear();
        mWaits.clear();

        // Has to be fatal, because the checks below take the first and last element of lists that
        // a failed write might leave empty.
        ASSERT_TRUE(Write(c.writer));
        EXPECT_EQ(Steps(mLog.values), c.steps);
        EXPECT_EQ(mLog.values.front(), 0);
        EXPECT_EQ(mLog.values.back(), 100);
        EXPECT_EQ(StatusReads(), c.statusReads);
        // Each of the two phases waits a second between its reads but not before its first, so 6
        // reads make 4 waits.
        EXPECT_EQ(mWaits, std::vector<int>(size_t(c.statusReads - 2), 1000));
        const Firmware::StagedRun run = Memories().StagedRuns().last();
        EXPECT_EQ(run.subCommand, facts.start);
        EXPECT_EQ(run.target, facts.destination);
        EXPECT_EQ(run.source, kStaging);
        // The run covers four bytes more than the image: 0x6000 bytes are started with a length of
        // 0x6004.
        EXPECT_EQ(run.length, uint32_t(c.size + 4));
        EXPECT_EQ(Target(c.writer, c.size), image);
    }
}

TEST_F(DrxWritersTest, AFailedStepEndsTheRunWithItsErrorAndNeverInSuccess)
{
    // Small enough for the MSP430 limit of 0x8000, yet long enough to reach the highest faulty
    // address, 0x4000 into the staging area.
    const QByteArray image = StagedPattern(0x5000);
    const struct
    {
        const char* what;
        // A poll count of -1 never finishes. Where four values are given, the third is the
        // zero-based status read that returns the fourth: {1, 3, 3, -2} answers -2 on the fourth
        // read, when programming is under way.
        Firmware::StagedRunPlan plan;
        // The third value is how many matching requests pass first: with one erase poll, 2 lets
        // the erase phase finish and fails the first read of the program phase. The cases ending
        // in true return altered data instead of failing the read, hence error 6 and not 13.
        std::optional<Firmware::Fault> fault;
        // Depends on the phase as well as the cause: a bad status gives 7 while erasing and 10
        // while programming, but running out of polls gives 8 in both.
        int error;
        // Tells whether the device recorded a run. It separates a failure in the staging read-back
        // from one in the flash verification, which share errors 13 and 6.
        bool started;
        bool verifiedOnly;
    } cases[] = {
        {"staging write", {1, 1}, Firmware::Fault{Op::WriteMemory, kStaging + 0x1000}, 14, false, false},
        {"staging read", {1, 1}, Firmware::Fault{Op::ReadMemory, kStaging + 0x2000}, 13, false, false},
        {"staging differs",
         {1, 1},
         Firmware::Fault{Op::ReadMemory, kStaging + 0x4000, 0, 1, true},
         6,
         false,
         false},
        {"start request", {1, 1}, Firmware::Fault{Op::Commit}, 7, false, false},
        {"status read while erasing", {3, 1}, Firmware::Fault{Op::ReadStatus, -1, 1}, 7, true, false},
        {"negative status while erasing", {3, 1, 2, -5}, std::nullopt, 7, true, false},
        {"negative status at the first poll", {3, 1, 0, -1}, std::nullopt, 7, true, false},
        {"status read while programming", {1, 3}, Firmware::Fault{Op::ReadStatus, -1, 2}, 10, true, false},
        {"negative status while programming", {1, 3, 3, -2}, std::nullopt, 10, true, false},
        {"erase that never ends", {-1, 0}, std::nullopt, 8, true, false},
        {"program run that never ends", {0, -1}, std::nullopt, 8, true, false},
        {"verified flash read", {0, 0}, Firmware::Fault{Op::ReadMemory, kMainFlash + 0x3000}, 13, true, true},
        {"verified flash differs",
         {0, 0},
         Firmware::Fault{Op::ReadMemory, kMainFlash, 0, 1, true},
         6,
         true,
         true},
    };
    for (const StagedWriter writer : {StagedWriter::Msp430, StagedWriter::Fpga, StagedWriter::MainVerified}) {
        const WriterFacts facts = FactsOf(writer);
        for (const auto& c : cases) {
            // The other writers do not read their target back, so these faults would never be hit.
            if (c.verifiedOnly && writer != StagedWriter::MainVerified) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << facts.name << ": " << c.what);
            ASSERT_NO_FATAL_FAILURE(Plug());
            Memories().PlanStagedRuns(c.plan);
            if (c.fault) {
                Memories().InjectFault(*c.fault);
            }
            mProgrammer.mImage = image;
            mProgrammer.mLastError = 0;
            mWaits.clear();

            EXPECT_FALSE(Write(writer));
            EXPECT_EQ(mProgrammer.mLastError, c.error);
            const QVector<Firmware::StagedRun> runs = Memories().StagedRuns();
            EXPECT_EQ(!runs.isEmpty(), c.started);
            if (c.plan.erasePolls < 0) {
                // The limit counts reads, and the first comes without a wait: the MSP430 writer
                // makes 15 reads and 14 waits, the main writer 180 and 179.
                EXPECT_EQ(StatusReads(), facts.erasePolls);
                EXPECT_EQ(int(mWaits.size()), facts.erasePolls - 1);
            } else if (c.plan.programPolls < 0) {
                // One read ends the erase phase, then every program poll finds bytes remaining.
                EXPECT_EQ(StatusReads(), 1 + facts.programPolls);
                // The read that ends the erase phase adds no wait, so the main writer makes 201
                // reads but 199 waits.
                EXPECT_EQ(int(mWaits.size()), facts.programPolls - 1);
            }
        }
    }
}

// Upper limits are exclusive, so 0x7FFF bytes pass for the MSP430 and 0x8000 do not. The cases
// without a driver use a valid size of 0x100, which leaves the driver as the only reason for error
// 2.
TEST_F(DrxWritersTest, SizesOutsideTheLimitsAndAMissingDriverAreRefusedBeforeAnyRequest)
{
    const struct
    {
        StagedWriter writer;
        int size;
        bool driver;
        int error; // 0: accepted
    } cases[] = {
        {StagedWriter::Msp430, 0x7FFF, true, 0},
        {StagedWriter::Msp430, 0x8000, true, 3},
        {StagedWriter::Fpga, 0x7FFFF, true, 0},
        {StagedWriter::Fpga, 0x80000, true, 3},
        {StagedWriter::Main, 0x800000, true, 3},
        {StagedWriter::MainVerified, 0x800000, true, 3},
        {StagedWriter::Msp430, 0, true, 3},
        {StagedWriter::Fpga, 0, true, 3},
        {StagedWriter::Main, 0, true, 3},
        {StagedWriter::Msp430, 0x100, false, 2},
        {StagedWriter::Fpga, 0x100, false, 2},
        {StagedWriter::Main, 0x100, false, 2},
        {StagedWriter::MainVerified, 0x100, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << FactsOf(c.writer).name << " " << c.size << " bytes");
        mProgrammer.mModulonDriver = c.driver ? &mDriver : nullptr;
        mProgrammer.mImage = StagedPattern(c.size);
        mProgrammer.mLastError = 0;
        // The device is shared by all cases, so requests from the scan and from earlier writes
        // must go before the list can prove that nothing was sent.
        mDevice->ClearRequests();
        mLog.values.clear();

        EXPECT_EQ(Write(c.writer), c.error == 0);
        EXPECT_EQ(mProgrammer.mLastError, c.error);
        if (c.error != 0) {
            EXPECT_TRUE(mDevice->Requests().isEmpty());
            // A refused call does not even raise the opening 0.
            EXPECT_TRUE(mLog.values.empty());
        } else {
            EXPECT_EQ(Target(c.writer, c.size), mProgrammer.mImage);
        }
    }
}

TEST_F(DrxWritersTest, RamProgramIsWrittenInPiecesAndStartedWhereItLies)
{
    const struct
    {
        const char* what;
        int size;
        bool driver;
        std::function<void(Firmware&)> fault;
        int error;
        // Counts the piece that failed too. 9000 bytes go out as 4096, 4096 and 808; a fault at
        // 0x20001000 hits the second, so 2 were sent.
        int piecesSent;
    } cases[] = {
        {"loaded", 9000, true, nullptr, 0, 3},
        {"exactly one piece", 4096, true, nullptr, 0, 1},
        {"write fails", 9000, true,
         [](Firmware& f) {
             f.InjectFault({Op::WriteMemory, 0x20001000});
         },
         11, 2},
        {"run fails", 9000, true, [](Firmware& f) { f.InjectFault({Op::Run}); }, 4, 3},
        {"empty", 0, true, nullptr, 3, 0},
        {"larger than 16 MiB", 0x1000001, true, nullptr, 3, 0},
        {"no driver", 100, false, nullptr, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Plug());
        if (c.fault) {
            c.fault(Memories());
        }
        mProgrammer.mModulonDriver = c.driver ? &mDriver : nullptr;
        mProgrammer.mImage = StagedPattern(c.size);
        // A leftover value that a successful load must set back to 0, while a refused one must
        // replace it with its own error.
        mProgrammer.mLastError = 99;
        mLog.values.clear();

        EXPECT_EQ(mProgrammer.LoadDrxRamProgram(), c.error == 0);
        EXPECT_EQ(mProgrammer.mLastError, c.error);
        EXPECT_TRUE(mLog.values.empty());
        int pieces = 0;
        int at = 0;
        for (const SimulatedModulonDevice::Request& r : mDevice->Requests()) {
            if (!r.in && r.request == 0xA0) {
                // The address travels in two halves, the upper 16 bits in index and the lower in
                // value: 0x2000 and 0x1000 make 0x20001000, the second piece. Comparing with the
                // running offset also proves that the pieces are in order and without gaps.
                EXPECT_EQ(uint32_t(r.index) << 16 | r.value, 0x20000000u + uint32_t(at));
                EXPECT_EQ(r.length, std::min(4096, c.size - at));
                at += r.length;
                ++pieces;
            }
        }
        EXPECT_EQ(pieces, c.piecesSent);
        const bool ran = !Memories().Runs().isEmpty();
        // A run request that fails is not recorded as a run, and after a failed write none may be
        // sent.
        EXPECT_EQ(ran, c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(Memories().Runs(), QVector<uint32_t>{0x20000000});
            EXPECT_EQ(Memories().Memory(0x20000000, c.size), mProgrammer.mImage);
        }
    }
}

} // namespace
