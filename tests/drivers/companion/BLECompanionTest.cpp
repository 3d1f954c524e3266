#include "blerelay/WinBLEServerLog.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "files/ApplicationLogFolder.h"
#include "platform/bluetooth/IBleRadio.h"
#include "platform/process/OwnProgramProcesses.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The real companion program, started and ended by the relay scanner on the relay's own ports, on
// this computer's radio: its scan answer says whether there is an adapter, its log goes beside the
// program's own.
TEST(BLECompanionProgram, AnswersScanAndConnectRequestsAndEndsWithTheScanner)
{
    const bool adapter = CreateSystemBleRadio()->IsAvailable();
    QTemporaryDir dir;
    BLESocketScannerSettings settings;
    settings.programPath = QStringLiteral(LUMORA_BLE_COMPANION);
    settings.pidFilePath = dir.filePath("relay.pid");
    BLESocketScanner::SetSettings(settings);
    // The companion is started with no command line and inherits this environment: its log goes to
    // the log folder of a data folder of this test's own.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    const QString logFolder = ApplicationLogFolder();
    LogCapture log;
    BLESocketScanner* scanner = BLESocketScanner::GetInstance();
    const qint64 pid = scanner->RelayProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(scanner->Client()->GetLinkState(), WinBLEClient::LinkState::Up);

    EXPECT_EQ(scanner->StartScan(), adapter);
    EXPECT_EQ(scanner->IsAvailable(), adapter);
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

    qputenv("XDG_DATA_HOME", dataHome);
    QFile companionLog(QDir(logFolder).filePath(QLatin1String(WinBLEServerLog::kFileName)));
    ASSERT_TRUE(companionLog.open(QIODevice::ReadOnly)) << companionLog.fileName().toStdString();
    const QByteArray written = companionLog.readAll();
    EXPECT_TRUE(written.contains("LumoraWinBLEServer_x64 started, process " + QByteArray::number(pid)))
        << written.constData();
    EXPECT_EQ(written.contains("Bluetooth LE scanning is not available"), !adapter) << written.constData();
}
