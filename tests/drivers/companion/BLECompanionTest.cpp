#include "drivers/ble/relay/BLESocketScanner.h"
#include "platform/process/OwnProgramProcesses.h"

#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The real companion program, started and ended by the relay scanner on the relay's own ports.
TEST(BLECompanionProgram, AnswersScanAndConnectRequestsAndEndsWithTheScanner)
{
    QTemporaryDir dir;
    BLESocketScannerSettings settings;
    settings.programPath = QStringLiteral(LUMORA_BLE_COMPANION);
    settings.pidFilePath = dir.filePath("relay.pid");
    BLESocketScanner::SetSettings(settings);
    LogCapture log;
    BLESocketScanner* scanner = BLESocketScanner::GetInstance();
    const qint64 pid = scanner->RelayProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(scanner->Client()->GetLinkState(), WinBLEClient::LinkState::Up);

    EXPECT_TRUE(scanner->StartScan());
    // A name the companion never saw: its Connect is answered, with false.
    BLEScanRecord unknown;
    unknown.name = QStringLiteral("Temperature 999-999");
    scanner->AddReportedDevice(unknown);
    IBLEDevice* device = scanner->FindDevice(unknown.name);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Connect(0));
    EXPECT_TRUE(scanner->StopScan());
    EXPECT_FALSE(log.Contains(QStringLiteral("Failed to recevie Ack from BLE process")));

    BLESocketScanner::DestroyInstance();
    EXPECT_FALSE(GetSystemOwnProgramProcesses().IsRunning(pid, settings.programPath));
}
