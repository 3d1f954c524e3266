/*
 * Runs WinBLEClient against a BLERelayTestPeer in the same process and checks how requests pair
 * with their Acks, what a late, lost or refused connection does, and which events come out.
 * Requests go from Send to the peer over one port; events come back over the other and reach a
 * mutex-guarded log on the client's own thread, as text the test thread can compare. A peer answer
 * has to be set before the Send it is meant for.
 */
#include "drivers/ble/relay/IWinBLEClientEvents.h"
#include "drivers/ble/relay/WinBLEClient.h"

#include "support/devices/BLERelayTestPeer.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace {

// Tests search the log for this exact text, so its spelling has to match what the client writes;
// otherwise the checks that expect no time-out would pass without proving anything.
const QString kBLENoAck = QStringLiteral("Failed to recevie Ack from BLE process");

// Keeps what the client hands on, and on which thread.
class BLEClientEventLog : public IWinBLEClientEvents
{
public:
    void AddReportedDevice(const BLEScanRecord& record) override
    {
        Add(QStringLiteral("report %1 %2 %3").arg(record.name).arg(record.interfaceType).arg(record.rssi));
    }
    void OnRelayDisconnected(const QString& name, int code) override
    {
        Add(QStringLiteral("disconnected %1 %2").arg(name).arg(code));
    }
    void OnRelayLinkError(const QString& name, int code) override
    {
        Add(QStringLiteral("link error %1 %2").arg(name).arg(code));
    }
    void OnRelayError(const QString& name, uint32_t charId, int code) override
    {
        Add(QStringLiteral("error %1 %2 %3").arg(name).arg(charId, 0, 16).arg(code));
    }
    void OnRelayData(const QString& name, uint32_t charId, const uint8_t* data, int size) override
    {
        const QByteArray bytes(reinterpret_cast<const char*>(data), size);
        Add(QStringLiteral("data %1 %2 %3")
                .arg(name)
                .arg(charId, 0, 16)
                .arg(QString::fromLatin1(bytes.toHex())));
    }
    QStringList Entries()
    {
        QMutexLocker lock(&mLock);
        return mEntries;
    }
    // True only when at least one event came, all came on one thread, and that thread is not the
    // caller's; an empty log gives false.
    bool AllOnOneOtherThread()
    {
        QMutexLocker lock(&mLock);
        return mThreads.size() == 1 && !mThreads.contains(QThread::currentThread());
    }

private:
    void Add(const QString& entry)
    {
        QMutexLocker lock(&mLock);
        mEntries << entry;
        mThreads.insert(QThread::currentThread());
    }
    QMutex mLock;
    QStringList mEntries;
    QSet<QThread*> mThreads;
};

class BLERelayClientTest : public ::testing::Test
{
protected:
    WinBLEClientSettings Settings(int attempts = 200, int retryMs = 20) const
    {
        WinBLEClientSettings settings;
        settings.requestPort = mPorts.first;
        settings.eventPort = mPorts.second;
        settings.connectAttempts = attempts;
        settings.connectRetryMs = retryMs;
        return settings;
    }
    void StartPeer() { mPeer = std::make_unique<BLERelayTestPeer>(mPorts.first, mPorts.second); }
    // Brings up both ends and waits until each reports the link, since one side can see it before
    // the other does. It has to return void because ASSERT_TRUE leaves with a plain return.
    void Link()
    {
        StartPeer();
        mClient = std::make_unique<WinBLEClient>(&mEvents, Settings());
        ASSERT_TRUE(mClient->WaitForLink(10000));
        ASSERT_TRUE(WaitFor([&] { return mPeer->Linked(); }));
    }

    const std::pair<uint16_t, uint16_t> mPorts = BLERelayFreePorts();
    // Declared before mClient and so destroyed after it: the client is given a pointer to this log
    // and may call it as long as it lives.
    BLEClientEventLog mEvents;
    std::unique_ptr<BLERelayTestPeer> mPeer;
    std::unique_ptr<WinBLEClient> mClient;
};

} // namespace

// The answers run true, false, false, true, so an answer credited to the neighbouring request
// shows up wherever the value changes.
TEST_F(BLERelayClientTest, EachAcknowledgedRequestGetsItsOwnAnswer)
{
    Link();
    const struct
    {
        QByteArray frame;
        RelayMessageType type;
        bool answer;
    } cases[] = {
        {RelayCodec::Frame(RelayConnect{"AB"}), RelayMessageType::Connect, true},
        {RelayCodec::Frame(RelayDisconnect{"AB"}), RelayMessageType::Disconnect, false},
        {RelayCodec::Frame(RelayEnableNotifications{"AB", 0x4A000102u, true}),
         RelayMessageType::EnableNotifications, false},
        {RelayCodec::Frame(RelayStartScan{}), RelayMessageType::StartScan, true},
    };
    LogCapture log;
    for (const auto& c : cases) {
        mPeer->SetAnswer(c.type, c.answer);
        EXPECT_EQ(mClient->Send(c.frame, true, 10000), c.answer) << static_cast<int>(c.type);
    }
    // A false answer is an answer: nothing timed out.
    EXPECT_FALSE(log.Contains(kBLENoAck));
    const std::vector<RelayMessage> requests = mPeer->Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    const auto* connect = std::get_if<RelayConnect>(&requests[0]);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->name, QStringLiteral("AB"));
    const auto* enable = std::get_if<RelayEnableNotifications>(&requests[2]);
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->charId, 0x4A000102u);
}

TEST_F(BLERelayClientTest, UnacknowledgedSendReturnsAtOnceAndLeavesNoAckOwed)
{
    Link();
    RelaySendData data{"AB", 7, QByteArray("\x01\x02", 2), 2, false};
    EXPECT_TRUE(mClient->Send(RelayCodec::Frame(data), false, 0));
    mPeer->SetAnswer(RelayMessageType::Connect, false);
    EXPECT_FALSE(mClient->Send(RelayCodec::Frame(RelayConnect{"AB"}), true, 10000));
    ASSERT_EQ(mPeer->RequestCount(), 2);
    EXPECT_NE(std::get_if<RelaySendData>(&mPeer->Requests()[0]), nullptr);
}

// The relay answers in order; an Ack that comes after its sender gave up belongs to no later request.
TEST_F(BLERelayClientTest, LateAckOfATimedOutRequestIsDropped)
{
    Link();
    LogCapture log;
    mPeer->SetAnswer(RelayMessageType::Connect, true);
    mPeer->HoldNextAck();
    EXPECT_FALSE(mClient->Send(RelayCodec::Frame(RelayConnect{"AB"}), true, 100));
    EXPECT_EQ(log.Count(kBLENoAck), 1);

    // Connect's held answer is true and Disconnect's is false. If the late Ack were taken for the
    // next request, Disconnect would return true and StartScan the false. The log count staying at
    // 1 shows that neither later request timed out.
    mPeer->SetAnswer(RelayMessageType::Disconnect, false);
    EXPECT_FALSE(mClient->Send(RelayCodec::Frame(RelayDisconnect{"AB"}), true, 10000));
    EXPECT_TRUE(mClient->Send(RelayCodec::Frame(RelayStartScan{}), true, 10000));
    EXPECT_EQ(log.Count(kBLENoAck), 1);
}

TEST_F(BLERelayClientTest, SendFailsAtOnceWhileTheLinkIsDown)
{
    Link();
    mPeer->CloseLinks();
    ASSERT_TRUE(WaitFor([&] { return mClient->GetLinkState() == WinBLEClient::LinkState::Down; }));
    const int before = mPeer->RawRequestCount();
    LogCapture log;
    // Nobody could answer: no wait, so no time-out message.
    EXPECT_FALSE(mClient->Send(RelayCodec::Frame(RelayStartScan{}), true, 600000));
    EXPECT_FALSE(mClient->Send(RelayCodec::Frame(RelaySendData{"AB", 1, "x", 1, false}), false, 0));
    EXPECT_FALSE(log.Contains(kBLENoAck));
    EXPECT_EQ(mPeer->RawRequestCount(), before);
}

// No peer is started, so the three tries, 10 ms apart, run out long before the 30 second limit,
// and WaitForLink returns false because the client gave up.
TEST_F(BLERelayClientTest, ConnectionRetriesAreBounded)
{
    LogCapture log;
    WinBLEClient client(&mEvents, Settings(3, 10));
    EXPECT_FALSE(client.WaitForLink(30000));
    EXPECT_EQ(client.GetLinkState(), WinBLEClient::LinkState::Down);
    EXPECT_TRUE(log.Contains(QStringLiteral("after 3 attempts")));
    EXPECT_FALSE(client.Send(RelayCodec::Frame(RelayStartScan{}), true, 600000));
}

// The companion may start listening only a moment after the client first tries.
TEST_F(BLERelayClientTest, LinksUpWhenTheRelayStartsListeningLate)
{
    // A thousand tries 10 ms apart leave some ten seconds for the peer to appear.
    WinBLEClient client(&mEvents, Settings(1000, 10));
    ASSERT_EQ(client.GetLinkState(), WinBLEClient::LinkState::Connecting);
    StartPeer();
    ASSERT_TRUE(client.WaitForLink(30000));
    EXPECT_TRUE(client.Send(RelayCodec::Frame(RelayStartScan{}), true, 10000));
}

TEST_F(BLERelayClientTest, EventsArriveInOrderOnTheIoThreadWhateverTheReadBoundaries)
{
    Link();
    BLEScanRecord record;
    record.name = QStringLiteral("Temperature 480-271");
    record.interfaceType = 1030;
    record.rssi = -50;
    QByteArray burst =
        RelayCodec::Frame(RelayDeviceReport{record}) +
        RelayCodec::Frame(RelayDataReceived{"Temp", 0x4A000101u, QByteArray("\xAA\xBB", 2), 2});
    // A type the main program does not handle, and a frame that lies about its fields, are dropped.
    burst += RelayCodec::Frame(RelayConnect{"ignored"});
    // Length 6 matches the six bytes that follow, so the frame is cut out correctly, but type 7
    // then announces a text of 0xFFFF bytes where none are left.
    burst += QByteArray::fromHex("0000000600070000ffff");
    const QByteArray split = RelayCodec::Frame(RelayCharacteristicError{"Temp", 0x2A37, -1}) +
                             RelayCodec::Frame(RelayLinkError{"Temp", 1}) +
                             RelayCodec::Frame(RelayDisconnected{"Temp", -1});
    // The first frame in split is 26 bytes long. The cuts at 3 and 12 fall inside its length field
    // and inside the name, after the T; the last piece completes it and brings two whole frames.
    mPeer->SendRaw(burst + split.left(3));
    mPeer->SendRaw(split.mid(3, 9));
    mPeer->SendRaw(split.mid(12));

    const QStringList expected = {"report Temperature 480-271 1030 -50", "data Temp 4a000101 aabb",
                                  "error Temp 2a37 -1", "link error Temp 1", "disconnected Temp -1"};
    // The dropped frames sit in the middle of the stream, so an event made from one of them would
    // stand ahead of the errors and break the comparison.
    ASSERT_TRUE(WaitFor([&] { return mEvents.Entries().size() >= expected.size(); }));
    EXPECT_EQ(mEvents.Entries(), expected);
    EXPECT_TRUE(mEvents.AllOnOneOtherThread());
    EXPECT_EQ(mClient->GetLinkState(), WinBLEClient::LinkState::Up);
}

TEST_F(BLERelayClientTest, AFrameOfImpossibleLengthTakesTheLinkDown)
{
    // As signed 32-bit numbers these are 0, -1 and 2147483647. After such a length the start of
    // the next frame cannot be found, so the link has to end.
    for (const char* header : {"00000000", "ffffffff", "7fffffff"}) {
        SCOPED_TRACE(header);
        Link();
        mPeer->SendRaw(QByteArray::fromHex(header) + QByteArray(8, '\0'));
        EXPECT_TRUE(WaitFor([&] { return mClient->GetLinkState() == WinBLEClient::LinkState::Down; }));
        // Link builds a new peer and client before the old pointers let go, so without these
        // resets two pairs would compete for the same ports.
        mClient.reset();
        mPeer.reset();
    }
}

TEST_F(BLERelayClientTest, DestroyingTheClientReleasesAWaitingSender)
{
    Link();
    mPeer->HoldNextAck();
    // Starts as true so that false can only come from Send. A plain bool is enough because it is
    // read after join.
    bool result = true;
    std::thread sender([&] { result = mClient->Send(RelayCodec::Frame(RelayConnect{"AB"}), true, 600000); });
    ASSERT_TRUE(WaitFor([&] { return mPeer->RequestCount() == 1; }));
    mClient.reset();
    sender.join();
    EXPECT_FALSE(result);
}

// Another user's program that reaches the request port first does not take the relay's place.
// Needs the rights to run a program as another user; skipped without them.
TEST_F(BLERelayClientTest, ARequestConnectionFromAnotherUsersProgramIsRefused)
{
    if (::getuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "cannot run a program as another user here";
    }
    LogCapture log;
    mClient = std::make_unique<WinBLEClient>(&mEvents, Settings());
    QProcess stranger;
    // The shell opens the request port as descriptor 3 and then reads from it for up to 30
    // seconds, so the connection is not closed from its side while the client decides.
    stranger.start(QStringLiteral("/usr/bin/setpriv"),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
                    QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; read -t 30 <&3").arg(mPorts.first)});
    // Waiting for the refusal before StartPeer makes sure that the stranger came first.
    ASSERT_TRUE(WaitFor([&] { return log.Contains(QStringLiteral("another user's program")); }, 10000));

    StartPeer();
    ASSERT_TRUE(mClient->WaitForLink(10000));
    EXPECT_TRUE(mClient->Send(RelayCodec::Frame(RelayStartScan{}), true, 10000));
    EXPECT_EQ(mPeer->RequestCount(), 1);
    stranger.kill();
    stranger.waitForFinished();
}
