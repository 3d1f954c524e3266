/*
 * Stages an image in a simulated interface's memory through the driver, commits it to a run target
 * and polls the status until the copy shows there.
 */
#include "firmware/programmer/ModulonProgrammer.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Firmware = SimulatedModulonFirmware;

// A wired interface found by the root's USB scan with a driver bound to it, as the update procedure
// gets it.
class InterfaceWritersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UsbDriver* usb = mSession.PlugAndScan(mDevice);
        // A fatal failure here skips the test body, so no test runs on an unbound driver.
        ASSERT_NE(usb, nullptr);
        mDriver.SetUsbDriver(usb);
    }
    void TearDown() override { mDriver.SetUsbDriver(nullptr); }

    Firmware& Memories() { return mDevice->Firmware(); }

    UsbScanSession mSession;
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
    ModulonDriver mDriver{false};
};

TEST_F(InterfaceWritersTest, StagedRunsAnswerTheirStatusSequenceAndCopyAtTheEnd)
{
    const QByteArray image(5000, 'x');
    ASSERT_TRUE(
        mDriver.WriteDeviceMemory(0x20040000, reinterpret_cast<const uint8_t*>(image.constData()), 4096));
    // Continues where the first write stopped: 0x20040000 + 4096 is 0x20041000, and 4096 + 904
    // makes 5000.
    ASSERT_TRUE(
        mDriver.WriteDeviceMemory(0x20041000, reinterpret_cast<const uint8_t*>(image.constData()), 904));
    Firmware::StagedRunPlan plan;
    plan.erasePolls = 2;
    plan.programPolls = 3;
    Memories().PlanStagedRuns(plan);
    Memories().InjectFault({Firmware::Op::ReadStatus, -1, 1, 1});
    ASSERT_TRUE(mDriver.CommitImage(0x1B, 0x8000, 0x20040000, 5004));
    QVector<int32_t> seen;
    for (int i = 0; i < 8; ++i) {
        // 99 would expose a read that succeeds without setting the status; -99 marks a failed
        // read.
        int32_t status = 99;
        seen.append(mDriver.ReadCommitStatus(&status) ? status : -99);
    }
    // The failed second read uses up no erase poll, so 0x7FFFFFFF still comes twice. Then 5004
    // falls by quarters of 1251, and 0 repeats.
    EXPECT_EQ(seen, (QVector<int32_t>{0x7FFFFFFF, -99, 0x7FFFFFFF, 3753, 2502, 1251, 0, 0}));
    EXPECT_EQ(Memories().RunTarget(0x1B, 0x8000, 5000), image);
    // The commit covers four bytes more than were staged.
    EXPECT_EQ(Memories().RunTarget(0x1B, 0x8000 + 5000, 4), QByteArray(4, char(0xFF)));
}

} // namespace
