/*
 * Drives a WinBLEServer over real local sockets, with a simulated radio behind its scanner. Two
 * links are in play: the test connects to the relay and reads answers, events and reports there,
 * and the relay connects back to the test's listener to take requests. Send frames a request, Pump
 * gathers incoming bytes into frames, and Next hands them out in order, normally passing over the
 * periodic device reports. A device must have been heard in a scan before it can be connected,
 * which is what Discover is for.
 */
#include "blerelay/BLERelaySupport.h"
#include "blerelay/WinBLEScanner.h"
#include "blerelay/WinBLEServer.h"
#include "drivers/ble/common/RelayCodec.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Short, so that tests see several reports quickly; Silent derives its waiting time from it.
constexpr int kBLERelayPeriodMs = 40;
// The advertised name without its ">6" ending, which is how the relay names the sensor in every
// frame.
const QString kBLERelaySensorName = QStringLiteral("Temperature 480-271");
const QString kBLERelayBeltName = QStringLiteral("Polar H10 C2D3E4F5");

// The main program's side of the link, speaking raw frames: it listens for the relay's request
// link and connects to the relay's reply port.
class BLERelayServer : public ::testing::Test
{
protected:
    // False builds the radio without an adapter.
    explicit BLERelayServer(bool adapter = true) : radio(adapter) {}

    void SetUp() override
    {
        radio.AddPeripheral(BLERelaySensor());
        radio.AddPeripheral(BLERelayBelt());
        // The listener must be up first, because the server is given its port. Port 0 lets the
        // system choose a free one.
        ASSERT_TRUE(mainListener.listen(QHostAddress::LocalHost, 0));
        server = std::make_unique<WinBLEServer>(std::make_unique<WinBLEScanner>(radio), 0,
                                                mainListener.serverPort(), kBLERelayPeriodMs);
        ASSERT_NE(server->ListeningPort(), 0);
        // An ASSERT inside Link leaves only Link; the macro makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(Link());
    }
    // Ends the relay while the sockets and the radio still exist. A test that has already reset
    // the server is fine, as a second reset does nothing.
    void TearDown() override { server.reset(); }

    // Connects to the relay as the main program does and takes the request link it opens back.
    void Link()
    {
        // Drops the previous link with its half-received bytes and unread frames, so nothing old
        // is taken for an answer on the new link.
        events.abort();
        reassembler.Clear();
        frames.clear();
        events.connectToHost(QHostAddress::LocalHost, server->ListeningPort());
        // The relay opens the request link only after it has been connected to, hence the wait.
        ASSERT_TRUE(WaitFor([&]() { return mainListener.hasPendingConnections(); }));
        requests = mainListener.nextPendingConnection();
    }

    void Send(const QByteArray& frame)
    {
        requests->write(frame);
        // Pushes the bytes out now instead of leaving them for the event loop.
        requests->flush();
    }
    // A QByteArray still goes to the plain overload, which wins over a template on an equal match,
    // so raw frames are not framed twice.
    template <typename Message> void Send(const Message& message) { Send(RelayCodec::Frame(message)); }

    void Pump()
    {
        reassembler.Append(events.readAll());
        QByteArray frame;
        // One read may hold several frames or part of one; an incomplete rest stays in the
        // reassembler for the next call.
        while (reassembler.TakeFrame(frame) == RelayFrameReassembler::Result::Frame) {
            frames.append(frame);
        }
    }
    // The next frame from the relay; device reports are skipped unless asked for.
    QByteArray Next(bool skipReports = true)
    {
        QByteArray frame;
        WaitFor([&]() {
            Pump();
            while (!frames.isEmpty()) {
                frame = frames.takeFirst();
                int16_t type = 0;
                RelayCodec::FrameType(frame, type);
                if (!skipReports || type != int16_t(RelayMessageType::DeviceReport)) {
                    return true;
                }
                // Without this, a timeout after a skipped report would return that report instead
                // of an empty frame.
                frame.clear();
            }
            return false;
        });
        // Empty when nothing suitable came in time.
        return frame;
    }
    template <typename Message> Message Next(bool skipReports = true)
    {
        Message message;
        const QByteArray frame = Next(skipReports);
        // A wrong or missing frame is recorded as a failure but does not stop the test; the caller
        // then gets whatever the message holds.
        EXPECT_EQ(RelayCodec::Decode(frame, message), RelayCodec::DecodeStatus::Ok)
            << RelayCodec::TypeName(int16_t(Message::kType)) << " expected, got "
            << frame.toHex().constData();
        return message;
    }
    bool NextAck() { return Next<RelayAck>().result; }
    // Listens once, so the scanner knows every advertising peripheral, and stops the reports.
    void Discover()
    {
        Send(RelayStartScan{});
        ASSERT_TRUE(NextAck());
        Send(RelayStopScan{});
        // False is the normal answer to StopScan. Reports sent in between are passed over by
        // NextAck.
        ASSERT_FALSE(NextAck());
    }
    // Nothing more arrives within a few report periods.
    bool Silent()
    {
        // With a 40 ms period this waits up to 160 ms. Device reports count as noise here, and so
        // does a frame that was left unread before the call.
        return !WaitFor(
            [&]() {
                Pump();
                return !frames.isEmpty();
            },
            4 * kBLERelayPeriodMs);
    }

    SimulatedBleRadio radio;
    QTcpServer mainListener;
    std::unique_ptr<WinBLEServer> server;
    QTcpSocket events;
    QTcpSocket* requests = nullptr; // child of mainListener
    RelayFrameReassembler reassembler;
    QVector<QByteArray> frames;
};

TEST_F(BLERelayServer, ReportsTheDevicesSortedByNameEveryPeriodWhileScanning)
{
    Send(RelayStartScan{});
    ASSERT_TRUE(NextAck());
    QStringList names;
    // Two devices over two periods make four reports.
    for (int i = 0; i < 4; ++i) {
        // False keeps the reports, which Next would otherwise skip.
        const RelayDeviceReport report = Next<RelayDeviceReport>(false);
        names << report.record.name;
        if (report.record.name == kBLERelaySensorName) {
            // The ">6" ending gives 1030 here, where ">50" gives 1029 in the scanner's tests.
            EXPECT_EQ(report.record.interfaceType, 1030);
            EXPECT_EQ(report.record.rssi, -60);
            EXPECT_FALSE(report.record.connected);
        }
    }
    EXPECT_EQ(names,
              (QStringList{kBLERelayBeltName, kBLERelaySensorName, kBLERelayBeltName, kBLERelaySensorName}));

    Send(RelayStopScan{});
    EXPECT_FALSE(NextAck());
    // Length 2, then type 0x002A, which is 42 and unknown to the relay. Such a request is still
    // answered, so it marks the point up to which everything has been handled.
    Send(QByteArray::fromHex("00000002002a"));
    EXPECT_FALSE(Next(false).isEmpty());
    EXPECT_TRUE(Silent()) << "a report after StopScan";
}

TEST_F(BLERelayServer, AnswersEveryRequestInOrderWhateverTheSplit)
{
    struct Request
    {
        const char* label;
        QByteArray frame;
        int ack; // -1: none
    };
    const QString nobody = QStringLiteral("nobody");
    // The relay answers even what it cannot carry out, so the main program never loses step. In
    // the last entry the length is 6, the type is 5 and the name announces 0x10 while no bytes
    // follow it.
    const Request requestTable[] = {
        {"StopScan", RelayCodec::Frame(RelayStopScan{}), 0},
        {"Connect unknown", RelayCodec::Frame(RelayConnect{nobody}), 0},
        {"Disconnect unknown", RelayCodec::Frame(RelayDisconnect{nobody}), 0},
        {"EnableNotifications unknown", RelayCodec::Frame(RelayEnableNotifications{nobody, 0x4A000103, true}),
         1},
        {"SendData unknown, ack", RelayCodec::Frame(RelaySendData{nobody, 1, "ab", 2, true}), 0},
        {"SendData unknown, no ack", RelayCodec::Frame(RelaySendData{nobody, 1, "ab", 2, false}), -1},
        {"SetLanguage", RelayCodec::Frame(RelaySetLanguage{QString(), QStringLiteral("deu")}), 0},
        {"SetLanguage with a path", RelayCodec::Frame(RelaySetLanguage{QString(), QStringLiteral("../../x")}),
         0},
        {"type 42", QByteArray::fromHex("00000002002a"), 0},
        {"an event sent to the relay", RelayCodec::Frame(RelayAck{true}), 0},
        {"Connect with its name cut short", QByteArray::fromHex("00000006000500000010"), 0},
    };
    LogCapture log;
    QByteArray stream;
    QVector<bool> expected;
    for (const Request& request : requestTable) {
        stream += request.frame;
        // Only the write that asked for no answer is left out: eleven requests, ten answers.
        if (request.ack >= 0) {
            expected.append(request.ack == 1);
        }
    }
    // Pieces of three bytes cut through the four-byte length field too, so the relay has to put
    // the frames together itself.
    for (int at = 0; at < stream.size(); at += 3) {
        Send(stream.mid(at, 3));
    }
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(NextAck(), expected[i]) << "answer " << i;
    }
    EXPECT_TRUE(Silent());
    // Both language requests are answered false, so only the log tells that the one with a path
    // was refused.
    EXPECT_EQ(log.Count(QStringLiteral("Relay language refused")), 1);
}

TEST_F(BLERelayServer, CarriesAConnectedDevicesTrafficBothWays)
{
    const uint64_t address = BLERelaySensor().address;
    // The scanner knows only devices it has heard; without this the connect would be answered
    // false like an unknown name.
    Discover();
    Send(RelayConnect{kBLERelaySensorName});
    ASSERT_TRUE(NextAck());
    EXPECT_TRUE(radio.IsConnected(address));
    // Already connected: answered without a second link.
    Send(RelayConnect{kBLERelaySensorName});
    EXPECT_TRUE(NextAck());
    EXPECT_EQ(radio.LinkCount(address), 1);

    Send(RelayEnableNotifications{kBLERelaySensorName, 0x4A000103, true});
    EXPECT_TRUE(NextAck());
    EXPECT_TRUE(radio.IsSubscribed(address, SimulatedBleSensorUuid(1, 3)));
    // The result counts the subscribers reached, so 1 shows that the relay's subscription is in
    // place.
    ASSERT_EQ(radio.Notify(address, SimulatedBleSensorUuid(1, 3), QByteArray::fromHex("0102")), 1);
    const RelayDataReceived data = Next<RelayDataReceived>();
    EXPECT_EQ(data.name, kBLERelaySensorName);
    EXPECT_EQ(data.charId, 0x4A000103u);
    EXPECT_EQ(data.data, QByteArray::fromHex("0102"));
    EXPECT_EQ(data.size, 2);

    Send(RelaySendData{kBLERelaySensorName, 0x4A000001, "ab", 2, true});
    EXPECT_TRUE(NextAck());
    // Unasked, a write gets no answer: the next frame answers the request after it.
    Send(RelaySendData{kBLERelaySensorName, 0x4A000001, "cd", 2, false});
    Send(QByteArray::fromHex("00000002002a"));
    EXPECT_FALSE(NextAck());
    // Both writes arrived in order, the unanswered one included.
    EXPECT_EQ(radio.Writes(address, SimulatedBleSensorUuid(0, 1)), (QVector<QByteArray>{"ab", "cd"}));

    radio.SetReachable(address, false);
    Send(RelaySendData{kBLERelaySensorName, 0x4A000001, "ef", 2, true});
    // The link error is raised during the write, so its frame comes before the write's own answer.
    const RelayLinkError linkError = Next<RelayLinkError>();
    EXPECT_EQ(linkError.name, kBLERelaySensorName);
    EXPECT_EQ(linkError.code, 1);
    EXPECT_FALSE(NextAck());

    Send(RelayDisconnect{kBLERelaySensorName});
    // Here too the event comes first and the answer after it. Code 0 marks a requested disconnect.
    const RelayDisconnected disconnected = Next<RelayDisconnected>();
    EXPECT_EQ(disconnected.name, kBLERelaySensorName);
    EXPECT_EQ(disconnected.code, 0);
    EXPECT_TRUE(NextAck());
    EXPECT_EQ(radio.LinkCount(address), 0);
}

TEST_F(BLERelayServer, ReportsALostLinkOnce)
{
    Discover();
    Send(RelayConnect{kBLERelayBeltName});
    ASSERT_TRUE(NextAck());
    radio.DropLinks(BLERelayBelt().address);
    const RelayDisconnected lost = Next<RelayDisconnected>();
    EXPECT_EQ(lost.name, kBLERelayBeltName);
    // A lost link carries -1, where a requested disconnect carries 0.
    EXPECT_EQ(lost.code, -1);
    Send(RelayDisconnect{kBLERelayBeltName});
    // A second event would arrive first and fail to decode as an answer.
    EXPECT_TRUE(NextAck()) << "no second disconnection before the answer";
    EXPECT_TRUE(Silent());
}

// However a link ends, the relay keeps listening and serves the main program's next link in full,
// with the devices the ended link had connected let go.
TEST_F(BLERelayServer, ALinkThatEndsLeavesTheRelayReadyForTheNextOne)
{
    struct Ending
    {
        const char* label;
        std::function<void()> end;
        const char* logged;
    };
    // In the first ending a valid scan start follows the zero length, to show that nothing behind
    // a bad frame is served.
    const Ending endings[] = {
        {"a frame of invalid length",
         [this]() { Send(QByteArray::fromHex("00000000") + RelayCodec::Frame(RelayStartScan{})); },
         "invalid length"},
        {"the main program disconnects",
         [this]() {
             requests->disconnectFromHost();
             events.disconnectFromHost();
         },
         "closed by the main program"},
        {"the main program's event link alone closes", [this]() { events.disconnectFromHost(); },
         "closed by the main program"},
    };
    const uint64_t sensor = BLERelaySensor().address;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.label);
        Discover();
        Send(RelayConnect{kBLERelaySensorName});
        ASSERT_TRUE(NextAck());
        ASSERT_TRUE(radio.IsConnected(sensor));

        // Made anew for each ending and before it, so a message from an earlier round cannot
        // satisfy the checks.
        LogCapture log;
        ending.end();
        EXPECT_TRUE(WaitFor([&]() { return events.state() == QAbstractSocket::UnconnectedState; }));
        // The relay closes both links even when the main program closed just one.
        EXPECT_TRUE(WaitFor([&]() { return requests->state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_TRUE(WaitFor([&]() { return log.Contains(QStringLiteral("Relay link ended")); }));
        EXPECT_TRUE(log.Contains(QLatin1String(ending.logged)));
        // Takes in what arrived before the close, so that the check below sees all of it.
        Pump();
        EXPECT_TRUE(frames.isEmpty()) << "nothing after the end was served";
        EXPECT_EQ(radio.LinkCount(sensor), 0) << "the ended link's device is still held";

        ASSERT_NO_FATAL_FAILURE(Link());
        Send(RelayStartScan{});
        EXPECT_TRUE(NextAck());
        // The belt comes first by name, so it is the first report of a fresh scan.
        EXPECT_EQ(Next<RelayDeviceReport>(false).record.name, kBLERelayBeltName);
        Send(RelayStopScan{});
        EXPECT_FALSE(NextAck());
        // The new link was not taken for a second peer, so the relay had let go of the old one.
        EXPECT_FALSE(log.Contains(QStringLiteral("Relay link refused")));
    }
}

// A scan start that the radio cannot listen for is answered false, and the devices that stay connected
// are reported all the same; a device goes with the relay and says so by its name.
TEST_F(BLERelayServer, ReportsConnectedDevicesWhileTheRadioCannotListen)
{
    Discover();
    Send(RelayConnect{kBLERelaySensorName});
    ASSERT_TRUE(NextAck());
    // Refused only now, because discovering and connecting the sensor needed a working scan.
    radio.RefuseWatching(true);
    Send(RelayStartScan{});
    EXPECT_FALSE(NextAck());
    const RelayDeviceReport report = Next<RelayDeviceReport>(false);
    // The belt sorts before the sensor and would be reported first if it were still known; the
    // scan start has forgotten it because it was not connected.
    EXPECT_EQ(report.record.name, kBLERelaySensorName);
    EXPECT_TRUE(report.record.connected);
    Send(RelayStopScan{});
    EXPECT_FALSE(NextAck());

    LogCapture log;
    // Destroying the server also destroys its scanner and the devices in it, and the log line
    // carries the device's name.
    server.reset();
    EXPECT_TRUE(log.Contains(QStringLiteral("WinBLEDevice::~WinBLEDevice Device has been deleted. ") +
                             kBLERelaySensorName));
}

TEST_F(BLERelayServer, ServesOnlyTheFirstPeer)
{
    LogCapture log;
    QTcpSocket second;
    // The fixture's own link is already being served, so this one is a second peer.
    second.connectToHost(QHostAddress::LocalHost, server->ListeningPort());
    EXPECT_TRUE(WaitFor([&]() { return log.Contains(QStringLiteral("Relay link refused")); }));
    EXPECT_TRUE(WaitFor([&]() { return second.state() == QAbstractSocket::UnconnectedState; }));
    // The relay refuses before connecting back, so no request link turns up.
    EXPECT_FALSE(mainListener.hasPendingConnections()) << "a second request link";
    // The first peer is still served, and its answer does not go to the refused socket.
    Send(RelayStopScan{});
    EXPECT_FALSE(NextAck());
    EXPECT_EQ(second.bytesAvailable(), 0);
}

// A computer without a Bluetooth adapter: the relay says so to the scan start instead of pretending.
class BLERelayServerWithoutAdapter : public BLERelayServer
{
protected:
    BLERelayServerWithoutAdapter() : BLERelayServer(false) {}
};

TEST_F(BLERelayServerWithoutAdapter, AnswersTheScanStartFalseAndReportsNothing)
{
    Send(RelayStartScan{});
    EXPECT_FALSE(NextAck());
    // A wait of several periods, in which a running report timer would have shown itself.
    EXPECT_TRUE(Silent()) << "a report without an adapter";
    Send(RelayStopScan{});
    EXPECT_FALSE(NextAck());
}

} // namespace
