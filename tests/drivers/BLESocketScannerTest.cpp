/*
 * Tests BLESocketScanner against a scripted relay peer, which records the requests it reads and
 * sends whatever events a test wants. The scanner also starts a companion process and notes its id
 * in a pid file, but the socket traffic is answered by the peer in this process. Reports become
 * devices in the scanner, device calls become requests, and later events are routed to the
 * device's sink by name. The peer must be listening before the scanner is made. Further tests
 * cover ending the companion, a leftover copy, a program that cannot be started and the check on
 * language codes.
 */
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "platform/process/OwnProgramProcesses.h"
#include "platform/process/ProgramPidFile.h"

#include "support/devices/BLEDeviceEventLog.h"
#include "support/devices/BLERelayTestPeer.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The time is atomic so that a test can advance it while another thread reads it.
class BLESocketTestTicks : public IBLETickSource
{
public:
    uint64_t NowMs() const override { return mNow.load(); }
    void Advance(uint64_t ms) { mNow += ms; }

private:
    std::atomic<uint64_t> mNow{1000};
};

// The system's processes, noting how many requests the relay had read when the companion was ended.
class BLESocketProcessWatch : public IOwnProgramProcesses
{
public:
    // Takes a reference to the pointer, not the peer itself, because the peer is made later than
    // this object and is replaced within one test. Whoever replaces the peer must keep that
    // pointer current.
    explicit BLESocketProcessWatch(BLERelayTestPeer*& peer) : mPeer(peer) {}
    qint64 Start(const QString& program, const QStringList& arguments, QString& error) override
    {
        return GetSystemOwnProgramProcesses().Start(program, arguments, error);
    }
    bool IsRunning(qint64 pid, const QString& program) const override
    {
        return GetSystemOwnProgramProcesses().IsRunning(pid, program);
    }
    bool End(qint64 pid, const QString& program) override
    {
        // The count is taken before the process is ended, so it tells what the relay had read
        // while its companion still ran.
        if (mPeer != nullptr) {
            requestsWhenEnded = mPeer->RequestCount();
        }
        return GetSystemOwnProgramProcesses().End(pid, program);
    }
    // Stays at -1 until End is called with a peer in place.
    int requestsWhenEnded = -1;

private:
    BLERelayTestPeer*& mPeer;
};

// Builds a record with the fields that the listing test expects to find again in the device.
BLEScanRecord BLESocketRecord(const QString& name, int32_t rssi)
{
    BLEScanRecord record;
    record.name = name;
    record.interfaceType = 1030;
    record.rssi = rssi;
    record.nameFlagA = true;
    return record;
}

class BLESocketScannerTest : public ::testing::Test
{
protected:
    BLESocketScannerSettings Settings()
    {
        BLESocketScannerSettings settings;
        settings.programPath = QStringLiteral(LUMORA_IDLE_CHILD);
        settings.pidFilePath = mDir.filePath("relay.pid");
        settings.client.requestPort = mPorts.first;
        settings.client.eventPort = mPorts.second;
        // Up to 500 attempts, 20 ms apart, give the link about ten seconds to come up on a busy
        // machine.
        settings.client.connectRetryMs = 20;
        settings.client.connectAttempts = 500;
        settings.ticks = &mTicks;
        settings.processes = &mProcesses;
        return settings;
    }
    // The peer is made first so that it is there when the scanner connects. The ASSERT leaves this
    // function alone; the calling test goes on after a failure.
    void Start()
    {
        mPeer = std::make_unique<BLERelayTestPeer>(mPorts.first, mPorts.second);
        mPeerView = mPeer.get();
        mScanner = std::make_unique<BLESocketScanner>(Settings());
        ASSERT_EQ(mScanner->Client()->GetLinkState(), WinBLEClient::LinkState::Up);
    }
    // Sends one report and waits for the list to grow. A name that is already listed would use up
    // the full 2000 ms, and a timeout is not reported here but shows in the checks that follow.
    void Report(const QString& name, int32_t rssi = -40)
    {
        const int before = DeviceNames().size();
        mPeer->SendEvent(RelayDeviceReport{BLESocketRecord(name, rssi)});
        // A repeated report adds nothing; wait for a fresh one to land.
        WaitFor([&] { return DeviceNames().size() > before; }, 2000);
    }
    // Goes through GetDevices, so it also drops the devices that have gone stale, and returns the
    // names sorted.
    QStringList DeviceNames()
    {
        QVector<BLEScanRecord> records;
        mScanner->GetDevices(records);
        QStringList names;
        for (const BLEScanRecord& record : records) {
            names << record.name;
        }
        return names;
    }
    // Picks the requests of one type out of the peer's record, in the order in which the peer
    // holds them.
    template <typename Message> std::vector<Message> RequestsOf()
    {
        std::vector<Message> found;
        for (const RelayMessage& message : mPeer->Requests()) {
            if (const auto* typed = std::get_if<Message>(&message)) {
                found.push_back(*typed);
            }
        }
        return found;
    }

    QTemporaryDir mDir;
    const std::pair<uint16_t, uint16_t> mPorts = BLERelayFreePorts();
    BLESocketTestTicks mTicks;
    // Must stand before mProcesses, which binds a reference to it.
    BLERelayTestPeer* mPeerView = nullptr;
    BLESocketProcessWatch mProcesses{mPeerView};
    std::unique_ptr<BLERelayTestPeer> mPeer;
    // Declared last and so destroyed first, while the clock, the process watch and the peer it
    // uses still exist.
    std::unique_ptr<BLESocketScanner> mScanner;
};

} // namespace

TEST_F(BLESocketScannerTest, ReportsMakeOneDeviceEachThatGoesStaleAfterFifteenSecondsUnlessClaimed)
{
    Start();
    Report(QStringLiteral("Temp 480-271"), -40);
    Report(QStringLiteral("Force 123-456"), -70);
    // A second report of a known name changes nothing, the first RSSI stays.
    mPeer->SendEvent(RelayDeviceReport{BLESocketRecord(QStringLiteral("Temp 480-271"), -90)});
    // Once this later report has landed, the repeated one before it has been handled too, so the
    // checks below do not need to wait for it.
    Report(QStringLiteral("Light 222-333"));
    QVector<BLEScanRecord> records;
    mScanner->GetDevices(records);
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].name, QStringLiteral("Force 123-456"));
    EXPECT_EQ(records[2].name, QStringLiteral("Temp 480-271"));
    EXPECT_EQ(records[2].rssi, -40);
    EXPECT_EQ(records[2].interfaceType, 1030);
    EXPECT_TRUE(records[2].nameFlagA);
    EXPECT_FALSE(records[2].inUse);

    // FindDevice also claims the device, which is what exempts it from the sweep below.
    ASSERT_NE(mScanner->FindDevice(QStringLiteral("Light 222-333")), nullptr);
    // An age equal to the limit still passes; one millisecond more drops the two unclaimed
    // devices.
    mTicks.Advance(BLESocketDevice::kStaleAfterMs);
    EXPECT_EQ(DeviceNames().size(), 3);
    mTicks.Advance(1);
    EXPECT_EQ(DeviceNames(), QStringList{QStringLiteral("Light 222-333")});
}

TEST_F(BLESocketScannerTest, DeviceRequestsAndEventsTravelTheRelay)
{
    Start();
    const QString name = QStringLiteral("Temp 480-271");
    Report(name);
    IBLEDevice* device = mScanner->FindDevice(name);
    ASSERT_NE(device, nullptr);
    BLEDeviceEventLog sink;
    device->SetEventSink(&sink);
    const uint8_t bytes[] = {0x01, 0x02, 0x03};

    // Not connected: refused here, nothing reaches the relay.
    EXPECT_FALSE(device->SendData(0x4A000101u, bytes, 3));
    EXPECT_TRUE(device->Connect(0));
    // A second Connect on a connected device succeeds without another request, as the count of one
    // shows.
    EXPECT_TRUE(device->Connect(0));
    EXPECT_EQ(RequestsOf<RelayConnect>().size(), 1u);
    // The peer's refusal has to come back as the result of the call, even though the device is
    // connected.
    mPeer->SetAnswer(RelayMessageType::EnableNotifications, false);
    EXPECT_FALSE(device->EnableNotifications(0x4A000102u, 1));
    EXPECT_TRUE(device->SendData(0x4A000101u, bytes, 3));
    // SendData asks for no acknowledgement and can return before the peer has read the request, so
    // its arrival is awaited.
    ASSERT_TRUE(WaitFor([&] { return !RequestsOf<RelaySendData>().empty(); }));
    const RelaySendData sent = RequestsOf<RelaySendData>().front();
    EXPECT_EQ(sent.name, name);
    EXPECT_EQ(sent.data, QByteArray("\x01\x02\x03", 3));
    EXPECT_FALSE(sent.ackRequested);
    const auto enable = RequestsOf<RelayEnableNotifications>();
    ASSERT_EQ(enable.size(), 1u);
    EXPECT_TRUE(enable.front().enable);

    mPeer->SendEvent(RelayDataReceived{name, 0x4A000103u, QByteArray("\x7f", 1), 1});
    // An event for a name without a device is ignored: it leaves no line in the log, and the
    // events after it still arrive.
    mPeer->SendEvent(RelayDataReceived{QStringLiteral("Unknown 000-000"), 1, QByteArray("\x01", 1), 1});
    mPeer->SendEvent(RelayCharacteristicError{name, 0x4A000101u, -1});
    mPeer->SendEvent(RelayLinkError{name, 1});
    mPeer->SendEvent(RelayDisconnected{name, -1});
    const QStringList expected = {"data 4a000103 7f", "error 4a000101 -1", "link error 1", "disconnected -1"};
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= expected.size(); }));
    EXPECT_EQ(sink.Events(), expected);
    EXPECT_FALSE(device->IsConnected());
    EXPECT_FALSE(device->SendData(0x4A000101u, bytes, 3));
    // The sink is a local that dies with this test body, while the device lives on in the scanner
    // until the fixture goes.
    device->SetEventSink(nullptr);
}

TEST_F(BLESocketScannerTest, StartScanKeepsConnectedAndClaimedDevicesOnly)
{
    Start();
    for (const char* name : {"A 111-111", "B 222-222", "C 333-333"}) {
        Report(QString::fromLatin1(name));
    }
    // A is connected, B is merely claimed by the lookup, and C is neither, so StartScan drops C
    // although its report is fresh.
    ASSERT_TRUE(mScanner->FindDevice(QStringLiteral("A 111-111"))->Connect(0));
    ASSERT_NE(mScanner->FindDevice(QStringLiteral("B 222-222")), nullptr);
    EXPECT_TRUE(mScanner->StartScan());
    EXPECT_EQ(DeviceNames(), (QStringList{"A 111-111", "B 222-222"}));
    EXPECT_EQ(RequestsOf<RelayStartScan>().size(), 1u);
    // A successful StartScan does not set the scanner's own flag, so IsScanning cannot tell
    // whether the relay is scanning.
    EXPECT_FALSE(mScanner->IsScanning());
    EXPECT_FALSE(mScanner->Advertise(QStringLiteral("x")));
}

// Runs the program's own road: made on first use, ended by the teardown with its companion.
TEST_F(BLESocketScannerTest, DestroyInstanceDisconnectsEveryDeviceThenEndsTheCompanion)
{
    // Start() is not used here because it would make a scanner owned by the fixture. The settings
    // have to be in place before the first GetInstance, which builds the scanner from them.
    mPeer = std::make_unique<BLERelayTestPeer>(mPorts.first, mPorts.second);
    mPeerView = mPeer.get();
    BLESocketScanner::SetSettings(Settings());
    BLESocketScanner* scanner = BLESocketScanner::GetInstance();
    ASSERT_EQ(BLESocketScanner::GetInstance(), scanner);
    const qint64 pid = scanner->RelayProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ProgramPidFile(mDir.filePath("relay.pid")).Read(), pid);
    EXPECT_TRUE(mProcesses.IsRunning(pid, QStringLiteral(LUMORA_IDLE_CHILD)));
    for (const char* name : {"A 111-111", "B 222-222", "C 333-333"}) {
        mPeer->SendEvent(RelayDeviceReport{BLESocketRecord(QString::fromLatin1(name), -50)});
    }
    ASSERT_TRUE(WaitFor([&] {
        QVector<BLEScanRecord> records;
        scanner->GetDevices(records);
        return records.size() == 3;
    }));
    // One device is connected, yet the teardown is expected to send a disconnect for all three.
    ASSERT_TRUE(scanner->FindDevice(QStringLiteral("B 222-222"))->Connect(0));
    const int before = mPeer->RequestCount();

    BLESocketScanner::DestroyInstance();
    // PeekInstance looks without creating; GetInstance would make a new scanner and start another
    // companion.
    EXPECT_EQ(BLESocketScanner::PeekInstance(), nullptr);
    const std::vector<RelayDisconnect> disconnects = RequestsOf<RelayDisconnect>();
    ASSERT_EQ(disconnects.size(), 3u);
    // The devices are taken last first, so C, reported last, leads.
    EXPECT_EQ(disconnects.front().name, QStringLiteral("C 333-333"));
    // The peer had read the three disconnects by the time End was called. Ending the companion
    // earlier could lose requests still on their way.
    EXPECT_EQ(mProcesses.requestsWhenEnded, before + 3);
    EXPECT_FALSE(mProcesses.IsRunning(pid, QStringLiteral(LUMORA_IDLE_CHILD)));
    // Read returns -1 when the file gives no process id.
    EXPECT_EQ(ProgramPidFile(mDir.filePath("relay.pid")).Read(), -1);
}

// Only the copy our own pid file names, and only while that id runs the companion, is ended.
TEST_F(BLESocketScannerTest, EndsALeftoverCopyOnlyWhenThePidFileNamesIt)
{
    QString error;
    const qint64 leftover = mProcesses.Start(QStringLiteral(LUMORA_IDLE_CHILD), {}, error);
    ASSERT_GT(leftover, 0) << error.toStdString();
    // A live process that runs another program. Its id in the pid file must not be enough to get
    // it ended.
    QProcess stranger;
    stranger.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(stranger.waitForStarted());

    // The order matters: the first case must leave the leftover running so that the second has
    // something to end.
    const struct
    {
        qint64 recorded;
        bool leftoverEnds;
    } cases[] = {{stranger.processId(), false}, {leftover, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ProgramPidFile(mDir.filePath("relay.pid")).Write(c.recorded));
        // The old peer has to let go of its ports first, since Start builds the new peer on the
        // same pair.
        mPeer.reset();
        mScanner.reset();
        Start();
        EXPECT_NE(mScanner->RelayProcessId(), leftover);
        EXPECT_EQ(ProgramPidFile(mDir.filePath("relay.pid")).Read(), mScanner->RelayProcessId());
        EXPECT_EQ(!mProcesses.IsRunning(leftover, QStringLiteral(LUMORA_IDLE_CHILD)), c.leftoverEnds);
        EXPECT_EQ(stranger.state(), QProcess::Running);
        // The scanner goes while its peer still exists, because ending the companion reads the
        // request count through mPeerView.
        mScanner.reset();
    }
    stranger.kill();
    stranger.waitForFinished();
    // Cleans up the leftover in case the loop failed to end it.
    mProcesses.End(leftover, QStringLiteral(LUMORA_IDLE_CHILD));
}

TEST_F(BLESocketScannerTest, AMissingCompanionLeavesAnEmptyScannerWhoseRequestsFailAtOnce)
{
    // Capturing starts before the scanner is made, since the failed start is logged by its
    // constructor.
    LogCapture log;
    BLESocketScannerSettings settings = Settings();
    // Nothing was put at this path in the fresh temporary directory, so the start fails. Two
    // attempts 10 ms apart let the link give up quickly.
    settings.programPath = mDir.filePath("LumoraWinBLEServer_x64");
    settings.client.connectAttempts = 2;
    settings.client.connectRetryMs = 10;
    BLESocketScanner scanner(settings);
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to start the server process")));
    EXPECT_EQ(scanner.RelayProcessId(), -1);
    EXPECT_TRUE(WaitFor([&] { return scanner.Client()->GetLinkState() == WinBLEClient::LinkState::Down; }));
    EXPECT_FALSE(scanner.StartScan());
    // Stopping succeeds even without a relay; starting does not.
    EXPECT_TRUE(scanner.StopScan());
    EXPECT_FALSE(scanner.IsAvailable());
    QVector<BLEScanRecord> records;
    scanner.GetDevices(records);
    EXPECT_TRUE(records.isEmpty());
    EXPECT_FALSE(log.Contains(QStringLiteral("Failed to recevie Ack from BLE process")));
}

// The companion makes file names from the code: only codes of the loaded language list go out.
TEST_F(BLESocketScannerTest, SetLanguageSendsOnlyKnownLanguageCodes)
{
    SetApplicationName(QStringLiteral("Lumora"));
    // The resource path has to be set before LoadLanguages, which reads the list that the codes
    // are checked against.
    SetResourcePath(QDir(QStringLiteral(LUMORA_FIXTURES_DIR "/resources")));
    ZLocaleSettings::GetInstance().LoadLanguages(QStringLiteral("enu"), false);
    Start();
    // The match is exact: "ENU" fails on its case and "enu/" on its extra character, although
    // "enu" is the language loaded.
    for (const char* code : {"../../etc/passwd", "", "xyz", "ENU", "enu/"}) {
        EXPECT_FALSE(mScanner->SetLanguage(QString::fromLatin1(code))) << code;
    }
    EXPECT_EQ(mPeer->RawRequestCount(), 0);

    // With the peer answering false, both kinds of failure look alike to the caller. The recorded
    // request shows that "dex" passed the check and was refused by the relay.
    mPeer->SetAnswer(RelayMessageType::SetLanguage, false);
    EXPECT_FALSE(mScanner->SetLanguage(QStringLiteral("dex")));
    const auto sent = RequestsOf<RelaySetLanguage>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().language, QStringLiteral("dex"));
}
