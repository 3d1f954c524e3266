/*
 * Tests classic Bluetooth from device listing to an open socket, with a SimulatedClassicRadio in
 * place of the system's radio. The fixture hands the radio to WinBTScanner, and the tests describe
 * devices to it and later read back which inquiries and pairings it saw. A device may carry a
 * SimulatedBreezor as its peer, which is the far end a BTSocket connects to. Received bytes and
 * errors reach a ClassicSocketSink on the receive thread, so the tests wait on the sink instead of
 * reading its fields straight away.
 */
#include "drivers/api/ISerialPortEvents.h"
#include "drivers/bluetooth/BTSocket.h"
#include "drivers/bluetooth/WinBTScanner.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedBreezor.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test a scanner of its own with a fresh radio. The scanner is a shared instance, so it
// is destroyed before the radio is exchanged, both at the start and at the end; otherwise a
// scanner from one test could go on into the next.
class ClassicBluetoothTest : public testing::Test
{
protected:
    void SetUp() override
    {
        WinBTScanner::DestroyInstance();
        mRadio = std::make_shared<SimulatedClassicRadio>();
        WinBTScanner::SetRadio(mRadio);
    }
    void TearDown() override
    {
        WinBTScanner::DestroyInstance();
        WinBTScanner::SetRadio(nullptr);
    }

    // One flag sets both authenticated and remembered, so passing false describes a device that is
    // not paired, whatever the helper's name suggests. Without a peer the device is known to the
    // radio but cannot be connected to.
    static SimulatedClassicRadio::Device Paired(const QString& name, uint64_t address, bool paired = true,
                                                std::shared_ptr<SimulatedBreezor> peer = nullptr)
    {
        SimulatedClassicRadio::Device device;
        device.info.name = name;
        device.info.address = address;
        device.info.authenticated = paired;
        device.info.remembered = paired;
        device.peer = std::move(peer);
        return device;
    }

    // Shared with the scanner, so the test can still read the recorded inquiries after the scanner
    // is destroyed.
    std::shared_ptr<SimulatedClassicRadio> mRadio;
};

// Collects what a receive thread hands over.
class ClassicSocketSink : public ISerialPortEvents
{
public:
    // Appends, because one message may arrive over several calls. The lock guards against the test
    // thread, which reads mData inside WaitFor.
    void OnSerialData(const char* data, int count) override
    {
        QMutexLocker lock(&mLock);
        mData.append(data, count);
        mChanged.wakeAll();
    }
    void OnSerialError(int code) override
    {
        QMutexLocker lock(&mLock);
        mError = code;
        mChanged.wakeAll();
    }
    // Waits until the condition holds, for ten seconds in all and not per wake-up. The condition
    // runs with mLock held, so it may read the fields directly but must not take the lock again.
    // After a timeout it is tested once more, so a change that arrived at the last moment still
    // counts.
    template <typename Done> bool WaitFor(Done done)
    {
        QMutexLocker lock(&mLock);
        QDeadlineTimer deadline(10000);
        while (!done()) {
            if (!mChanged.wait(&mLock, deadline)) {
                return done();
            }
        }
        return true;
    }
    QMutex mLock;
    QWaitCondition mChanged;
    QByteArray mData;
    int mError = 0;
};

TEST(ClassicBluetoothNames, OnlyTheMakersDeviceNamesAreKept)
{
    // "ADAM" needs a blank after it but may follow other text. "Breezor-12345" passes and the same
    // name one digit shorter does not; "BreezorX1a2b3" passes too, so neither the dash nor plain
    // digits are required.
    const struct
    {
        const char* name;
        bool kept;
    } cases[] = {
        {"ADAM b1", true},       {"xADAM y", true},
        {"ADAMx", false},        {"Speaker", false},
        {"Breezor-12345", true}, {"Breezor 123456", false},
        {"Breezor-1234", false}, {"Headphones 1", false},
        {"BreezorX1a2b3", true}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WinBTScanner::IsKeptName(QString::fromUtf8(c.name)), c.kept) << c.name;
    }
}

TEST_F(ClassicBluetoothTest, DevicesListsOnlyPairedOnesSortedByNameWithoutAStartedScan)
{
    mRadio->SetDevices({Paired(QStringLiteral("ADAM b1"), 1), Paired(QStringLiteral("ADAM A1"), 2),
                        Paired(QStringLiteral("ADAM unpaired"), 3, false),
                        Paired(QStringLiteral("Speaker"), 4)});
    // The list starts with one entry to show that GetDevices adds to it and sorts the whole: two
    // paired ADAM devices join it, making three, and the earlier entry ends up last.
    QVector<BTDeviceEntry> devices{{QStringLiteral("Breezor-00001"), 0, true, false}};
    WinBTScanner::GetScanner()->GetDevices(devices);
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].name, QStringLiteral("ADAM A1"));
    EXPECT_EQ(devices[1].name, QStringLiteral("ADAM b1"));
    EXPECT_EQ(devices[2].name, QStringLiteral("Breezor-00001"));
    EXPECT_TRUE(devices[0].paired);
    // The pass outside a scan asks only for the known devices.
    EXPECT_EQ(mRadio->Inquiries(), QVector<double>{0.0});
}

TEST_F(ClassicBluetoothTest, ScanningInquiresUntilStoppedAndARestartWaitsForThePass)
{
    IBTScanner* scanner = WinBTScanner::GetScanner();
    mRadio->SetDevices({Paired(QStringLiteral("ADAM 1"), 1)});
    ASSERT_TRUE(scanner->StartScan());
    // True once the scan thread has gone past its opening pass, recorded as 0.0, and has begun a
    // long inquiry. The restart below is then made while the scan is running.
    const auto inquired = [this] {
        const QVector<double> inquiries = mRadio->Inquiries();
        return inquiries.size() >= 2 && inquiries.first() == 0.0 && inquiries.last() > 6.0;
    };
    QDeadlineTimer deadline(10000);
    // Inquiries are made on another thread, so the test polls and gives up after ten seconds
    // instead of hanging.
    while (!inquired() && !deadline.hasExpired()) {
        QThread::yieldCurrentThread();
    }
    ASSERT_TRUE(inquired());
    ASSERT_TRUE(scanner->StartScan());
    ASSERT_TRUE(scanner->StopScan());
    // Destroying the scanner before reading the list makes sure no further inquiry is added while
    // the zeros are counted.
    WinBTScanner::DestroyInstance();
    const QVector<double> inquiries = mRadio->Inquiries();
    // Each run of the thread begins with a pass over the known devices.
    EXPECT_EQ(inquiries.count(0.0), 2);
}

TEST_F(ClassicBluetoothTest, OpeningASocketNeedsAKnownPairedReachableDevice)
{
    auto peer = std::make_shared<SimulatedBreezor>(17, 1);
    mRadio->SetDevices({Paired(QStringLiteral("Breezor-00001"), 1, true, peer),
                        Paired(QStringLiteral("Breezor-00002"), 2, false, peer),
                        Paired(QStringLiteral("Breezor-00003"), 3, true, nullptr)});
    BTSocket socket;
    // In order: a name the radio does not know, an unpaired device, a paired one without a peer,
    // and one that opens. The last must stay last, since the checks below need the socket open.
    const struct
    {
        const char* name;
        bool opens;
    } cases[] = {{"Breezor-00009", false},
                 {"Breezor-00002", false},
                 {"Breezor-00003", false},
                 {"Breezor-00001", true}};
    // The same socket is used throughout, so a failed attempt must leave it closed, without a port
    // name and ready for the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(socket.OpenPort(QString::fromUtf8(c.name)), c.opens);
        EXPECT_EQ(socket.IsOpen(), c.opens);
        EXPECT_EQ(socket.GetPortName(), c.opens ? QString::fromUtf8(c.name) : QString());
    }
    // The device that refused pairing was never connected to.
    EXPECT_TRUE(peer->Linked());
    socket.Close();
    EXPECT_FALSE(peer->Linked());
    char buffer[4];
    // Starts at -1 to show that a read on a closed socket sets the count to 0 as well as returning
    // false.
    int count = -1;
    EXPECT_FALSE(socket.ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(socket.WriteData("x", 1));
}

// An unpaired device is paired with the interfaces' passkey first; a paired one is not paired again.
TEST_F(ClassicBluetoothTest, AnUnpairedDeviceIsPairedWithThePasskeyBeforeItOpens)
{
    auto peer = std::make_shared<SimulatedBreezor>(17, 1);
    auto other = std::make_shared<SimulatedBreezor>(17, 1);
    SimulatedClassicRadio::Device takesPasskey = Paired(QStringLiteral("Breezor-00004"), 4, false, peer);
    takesPasskey.pairsWith = QStringLiteral("6829");
    SimulatedClassicRadio::Device wantsAnother = Paired(QStringLiteral("Breezor-00005"), 5, false, other);
    wantsAnother.pairsWith = QStringLiteral("1234");
    mRadio->SetDevices({takesPasskey, wantsAnother});
    // Created before the sockets are opened, so that the lines logged during pairing are caught.
    LogCapture log;
    BTSocket socket;

    EXPECT_TRUE(socket.OpenPort(QStringLiteral("Breezor-00004")));
    EXPECT_TRUE(peer->Linked());
    EXPECT_TRUE(log.Contains(QStringLiteral("Authenticating Bluetooth device: Breezor-00004 (err=0)")));
    EXPECT_FALSE(socket.OpenPort(QStringLiteral("Breezor-00005")));
    EXPECT_FALSE(other->Linked());
    EXPECT_TRUE(log.Contains(QStringLiteral("Authenticating Bluetooth device: Breezor-00005 (err=1244)")));
    // The radio records refused attempts too, so there are two entries, one for each device. The
    // last open below must leave the count at 2, which shows that the first device's pairing was
    // kept.
    const QVector<SimulatedClassicRadio::Pairing> pairings = mRadio->Pairings();
    ASSERT_EQ(pairings.size(), 2);
    EXPECT_EQ(pairings[0].address, 4u);
    EXPECT_EQ(pairings[0].passkey, QStringLiteral("6829"));
    EXPECT_EQ(pairings[1].address, 5u);

    EXPECT_TRUE(socket.OpenPort(QStringLiteral("Breezor-00004")));
    EXPECT_EQ(mRadio->Pairings().size(), 2);
}

TEST_F(ClassicBluetoothTest, TheReceiveThreadDeliversBytesAndEndsWithAnErrorWhenThePeerGoes)
{
    auto peer = std::make_shared<SimulatedBreezor>(17, 1);
    mRadio->SetDevices({Paired(QStringLiteral("ADAM 7"), 7, true, peer)});
    LogCapture log;
    // The caller owns the port that CreateSerialPort returns, so the smart pointer deletes it.
    std::unique_ptr<ISerialPort> port(WinBTScanner::GetScanner()->CreateSerialPort());
    ASSERT_TRUE(port->OpenPort(QStringLiteral("ADAM 7")));
    EXPECT_TRUE(port->Configure(9600, 0, 8, 1));
    ClassicSocketSink sink;
    ASSERT_TRUE(port->StartReceiveThread(&sink));
    // Makes the peer hand out the text in small pieces. The wait compares the collected bytes, so
    // it does not depend on how many calls delivered them.
    peer->SetReadPieces({3});
    peer->SendRaw("hello world");
    EXPECT_TRUE(sink.WaitFor([&sink] { return sink.mData == "hello world"; }));
    peer->DropLink();
    EXPECT_TRUE(sink.WaitFor([&sink] { return sink.mError == 1; }));
    EXPECT_FALSE(port->IsOpen());
    // The thread has already met its error, and stopping it must still work. The sink is declared
    // after the port and is destroyed first, so the thread has to be over before this scope ends.
    port->StopReceiveThread();
    EXPECT_TRUE(log.Contains(QStringLiteral("Serial thread recv failed: err=0")));
}

// A socket deleted with its receive thread blocked in a read takes the thread with it.
TEST_F(ClassicBluetoothTest, DeletingASocketEndsItsReceiveThread)
{
    auto peer = std::make_shared<SimulatedBreezor>(17, 1);
    mRadio->SetDevices({Paired(QStringLiteral("ADAM 9"), 9, true, peer)});
    // Declared before the socket so that it outlives the receive thread, which may still call it
    // until the socket is gone.
    ClassicSocketSink sink;
    auto socket = std::make_unique<BTSocket>();
    ASSERT_TRUE(socket->OpenPort(QStringLiteral("ADAM 9")));
    ASSERT_TRUE(socket->StartReceiveThread(&sink));
    socket.reset();
    // Checked at once and without waiting, so the link must already be down when the deletion
    // returns.
    EXPECT_FALSE(peer->Linked());
}

TEST_F(ClassicBluetoothTest, StoppingTheReceiveThreadEndsABlockedRead)
{
    auto peer = std::make_shared<SimulatedBreezor>(17, 1);
    mRadio->SetDevices({Paired(QStringLiteral("ADAM 8"), 8, true, peer)});
    BTSocket socket;
    ASSERT_TRUE(socket.OpenPort(QStringLiteral("ADAM 8")));
    ClassicSocketSink sink;
    socket.StartReceiveThread(&sink);
    // The peer sends nothing, so the thread has no data to return with. Stopping must end the read
    // by itself, and isFinished right afterwards shows that the call waited for the thread instead
    // of only asking it to end.
    EXPECT_TRUE(socket.StopReceiveThread());
    EXPECT_TRUE(socket.isFinished());
}

} // namespace
