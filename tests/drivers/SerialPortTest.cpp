/*
 * Drives SerialPort against a pseudo terminal: the port opens the device by name inside a
 * temporary folder, while the test plays the other end of the line through mFar. Data is checked
 * in both directions, first with direct reads and writes and then through the receive thread,
 * which hands bytes and errors to ReceivedBytes. Several tests depend on the line being exclusive,
 * so that a second open succeeds only after the first port has let go. The last tests need no
 * device and check name listing and lookup by hardware id.
 */
#include "BytePattern.h"
#include "drivers/api/ISerialPortEvents.h"
#include "drivers/serial/SerialPort.h"
#include "platform/serial/PseudoTerminal.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Keeps what the receive thread hands over.
class ReceivedBytes : public ISerialPortEvents
{
public:
    // Runs on the port's receive thread while the test thread polls Bytes, so both sides take
    // mLock.
    void OnSerialData(const char* data, int count) override
    {
        QMutexLocker locker(&mLock);
        mBytes.append(data, count);
    }
    void OnSerialError(int code) override
    {
        QMutexLocker locker(&mLock);
        mErrors.append(code);
    }
    QByteArray Bytes() const
    {
        // The copy is made under the lock, so the caller can compare it while more data arrives.
        QMutexLocker locker(&mLock);
        return mBytes;
    }
    QVector<int> Errors() const
    {
        QMutexLocker locker(&mLock);
        return mErrors;
    }

private:
    // Mutable because the const getters have to lock it too.
    mutable QMutex mLock;
    QByteArray mBytes;
    QVector<int> mErrors;
};

// A device folder holding one pseudo terminal under a plain name, and the ports opened there.
class SerialPortTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use mFar without checking it.
        ASSERT_TRUE(mFolder.isValid());
        mFar = std::make_unique<PseudoTerminal>(mFolder.path(), QStringLiteral("ttyLUM0"));
        ASSERT_TRUE(mFar->IsValid());
    }

    // The order of these members matters: mPorts is built from the folder's path, and the terminal
    // is destroyed before the folder it lives in.
    QTemporaryDir mFolder;
    SimulatedSerialPorts mPorts{mFolder.path()};
    std::unique_ptr<PseudoTerminal> mFar;
};

TEST_F(SerialPortTest, OpensOnlyPlainDeviceNames)
{
    // The same device reached through anything but its plain name stays closed.
    const QString device = mFolder.path() + QStringLiteral("/ttyLUM0");
    QDir(mFolder.path()).mkdir(QStringLiteral("sub"));
    // These links make ".hidden" and "sub/ttyLUM0" lead to a real device, so their refusal below
    // comes from the name and not from a missing file.
    QFile::link(device, mFolder.path() + QStringLiteral("/.hidden"));
    QFile::link(device, mFolder.path() + QStringLiteral("/sub/ttyLUM0"));
    const char* refused[] = {"",          "/dev/ttyLUM0", "../ttyLUM0",  "..",         ".",
                             "./ttyLUM0", "sub/ttyLUM0",  "ttyLUM0/",    "ttyLUM0\\x", "tty LUM0",
                             "ttyLUM0\n", ".hidden",      "C:\\ttyLUM0", "ttyLUM0:",   "~/ttyLUM0"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        SerialPort port(mPorts);
        EXPECT_FALSE(port.OpenPort(QString::fromUtf8(name)));
        EXPECT_FALSE(port.IsOpen());
        EXPECT_TRUE(port.GetPortName().isEmpty());
    }

    // Without a name from the constructor or from OpenPort there is nothing to open.
    SerialPort unnamed(mPorts);
    EXPECT_FALSE(unnamed.Open());

    SerialPort port(mPorts, QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"), QStringLiteral("ttyLUM0"));
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.GetPortName(), QStringLiteral("ttyLUM0"));
    EXPECT_EQ(port.GetHardwareId(), QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));

    // The port is exclusive while open, and a missing device does not open.
    SerialPort second(mPorts);
    EXPECT_FALSE(second.OpenPort(QStringLiteral("ttyLUM0")));
    EXPECT_TRUE(second.GetPortName().isEmpty());
    EXPECT_FALSE(second.OpenPort(QStringLiteral("ttyLUM9")));

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.GetPortName().isEmpty());
    // The same object that was refused above can open the line now that the first port has closed
    // it.
    EXPECT_TRUE(second.OpenPort(QStringLiteral("ttyLUM0")));
}

TEST_F(SerialPortTest, ConfigureSetsTheLineOrClosesThePort)
{
    // Parity codes map to a letter: 1 gives E, 2 gives O, and both 0 and 5 give N. The last three
    // rows each have one unsupported value: the baud rate, the data bits or the stop bits.
    const struct
    {
        unsigned baud;
        int parity;
        unsigned data;
        unsigned stop;
        const char* mode;
        bool open;
    } cases[] = {
        {9600, 1, 8, 1, "baud=9600 parity=E data=8 stop=1", true},
        {2400, 5, 7, 2, "baud=2400 parity=N data=7 stop=2", true},
        {19200, 2, 8, 1, "baud=19200 parity=O data=8 stop=1", true},
        {12345, 0, 8, 1, "baud=12345 parity=N data=8 stop=1", false},
        {9600, 0, 9, 1, "baud=9600 parity=N data=9 stop=1", false},
        {9600, 0, 8, 3, "baud=9600 parity=N data=8 stop=3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new port for each row, destroyed at the end of the pass, frees the exclusive line for
        // the next row.
        SerialPort port(mPorts, QString(), QStringLiteral("ttyLUM0"));
        ASSERT_TRUE(port.Open());
        LogCapture log;
        EXPECT_EQ(port.Configure(c.baud, c.parity, c.data, c.stop), c.open);
        // The requested settings are logged for refused rows too, so the message does not show
        // that they took effect.
        EXPECT_TRUE(log.Contains(QStringLiteral("Comm State: ") + QLatin1String(c.mode)));
        EXPECT_EQ(port.IsOpen(), c.open);
        if (!c.open) {
            EXPECT_TRUE(port.GetPortName().isEmpty());
            continue;
        }
        unsigned baud = 0, stop = 0;
        // Baud rate and stop bits are read back at the far end, which shows that the settings
        // reached the terminal itself.
        ASSERT_TRUE(mFar->LineSettings(baud, stop));
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(stop, c.stop);
    }
    SerialPort closed(mPorts);
    EXPECT_FALSE(closed.Configure(9600, 0, 8, 1));
}

TEST_F(SerialPortTest, ReadsAndWritesTheLine)
{
    SerialPort port(mPorts, QString(), QStringLiteral("ttyLUM0"));
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Configure(9600, 0, 8, 1));

    char buffer[64] = {};
    // Starting at -1 shows that ReadData writes the count even when there is nothing to read.
    int count = -1;
    // An idle line with a zero timeout counts as success with zero bytes, not as a failure.
    EXPECT_TRUE(port.ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0);

    ASSERT_TRUE(mFar->Send("hello"));
    EXPECT_TRUE(port.ReadData(buffer, 5, &count, 2000));
    EXPECT_EQ(QByteArray(buffer, count), QByteArray("hello"));

    const QByteArray out = BytePattern(300);
    EXPECT_TRUE(port.WriteData(out.constData(), unsigned(out.size())));
    QByteArray arrived;
    EXPECT_TRUE(WaitFor([&] {
        // One Receive may return only part of the 300 bytes, so the pieces are collected until
        // enough have come.
        arrived += mFar->Receive(10);
        return arrived.size() >= out.size();
    }));
    EXPECT_EQ(arrived, out);

    port.Close();
    EXPECT_FALSE(port.ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_FALSE(port.WriteData("x", 1));
}

// The receive thread delivers every byte in order while a writer shares the port's lock; stopping it
// joins the thread.
TEST_F(SerialPortTest, ReceiveThreadDeliversWhileWritersWait)
{
    SerialPort port(mPorts, QString(), QStringLiteral("ttyLUM0"));
    ASSERT_TRUE(port.Open());
    ReceivedBytes sink;
    LogCapture log;
    ASSERT_TRUE(port.StartReceiveThread(&sink));

    // 5000 bytes in steps of 333 make 16 sends; the last starts at offset 4995, where mid returns
    // just the 5 bytes left.
    const QByteArray in = BytePattern(5000);
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            // Twenty writes of 4 bytes add up to the 80 bytes awaited further down.
            EXPECT_TRUE(port.WriteData("ping", 4));
        }
        writerDone = true;
    });
    for (int offset = 0; offset < in.size(); offset += 333) {
        ASSERT_TRUE(mFar->Send(in.mid(offset, 333)));
    }
    EXPECT_TRUE(WaitFor([&] { return sink.Bytes().size() >= in.size(); }));
    EXPECT_EQ(sink.Bytes(), in);
    writer.join();
    EXPECT_TRUE(writerDone);
    QByteArray pings;
    EXPECT_TRUE(WaitFor([&] {
        pings += mFar->Receive(10);
        return pings.size() >= 80;
    }));
    // Comparing the whole text also shows that no write was split, lost or mixed with the incoming
    // data.
    EXPECT_EQ(pings, QByteArray("ping").repeated(20));

    EXPECT_TRUE(port.StopReceiveThread());
    EXPECT_FALSE(port.isRunning());
    EXPECT_TRUE(log.Contains(QStringLiteral("Start Recv Thread on ttyLUM0")));
    // A requested stop must not reach the sink as a line error.
    EXPECT_TRUE(sink.Errors().isEmpty());
    // Bytes after the stop wait for the next reader.
    ASSERT_TRUE(mFar->Send("late"));
    char buffer[8] = {};
    int count = 0;
    EXPECT_TRUE(port.ReadData(buffer, 4, &count, 2000));
    EXPECT_EQ(QByteArray(buffer, count), QByteArray("late"));
}

TEST_F(SerialPortTest, HangUpClosesThePortAndReportsOnce)
{
    SerialPort port(mPorts, QString(), QStringLiteral("ttyLUM0"));
    ASSERT_TRUE(port.Open());
    ReceivedBytes sink;
    LogCapture log;
    ASSERT_TRUE(port.StartReceiveThread(&sink));
    ASSERT_TRUE(mFar->Send("last words"));
    // Waiting for the data first keeps the hang-up from overtaking bytes still on their way.
    EXPECT_TRUE(WaitFor([&] { return sink.Bytes() == "last words"; }));

    mFar->HangUp();
    EXPECT_TRUE(WaitFor([&] { return !sink.Errors().isEmpty(); }));
    // The thread ends by itself after the error. Waiting for it here means the checks below see
    // the port's final state.
    EXPECT_TRUE(port.wait(5000));
    // One entry means the error was reported a single time and not on every further read attempt.
    EXPECT_EQ(sink.Errors(), QVector<int>{1});
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.GetPortName().isEmpty());
    EXPECT_TRUE(log.Contains(QStringLiteral("Serial thread recv failed: err=")));
    // Stopping a thread that has already ended still counts as success.
    EXPECT_TRUE(port.StopReceiveThread());
}

// A port deleted with its thread running (a scan that misses its device) takes the thread with it.
TEST_F(SerialPortTest, DeletingAPortEndsItsReceiveThread)
{
    // Declared before the port so that it outlives the receive thread that calls it.
    ReceivedBytes sink;
    auto port = std::make_unique<SerialPort>(mPorts, QString(), QStringLiteral("ttyLUM0"));
    ASSERT_TRUE(port->Open());
    ASSERT_TRUE(port->StartReceiveThread(&sink));
    ASSERT_TRUE(mFar->Send("x"));
    // Receiving a byte proves that the thread is really reading before the port is deleted.
    EXPECT_TRUE(WaitFor([&] { return sink.Bytes() == "x"; }));
    port.reset();
    // The line end is free again: the thread and its descriptor are gone.
    SerialPort again(mPorts);
    EXPECT_TRUE(again.OpenPort(QStringLiteral("ttyLUM0")));
}

// The line waits of an open port return once their event has come; on a closed port they fail at once.
// A pseudo terminal counts no line errors.
TEST_F(SerialPortTest, WaitsForTheLineAndReportsNoErrorsOnACleanLine)
{
    SerialPort port(mPorts, QString(), QStringLiteral("ttyLUM0"));
    // Set to true so that the check below can see GetCommErrors clear it, which it does even on a
    // closed port.
    bool framing = true;
    EXPECT_FALSE(port.WaitForRxChar());
    EXPECT_FALSE(port.WaitForTxEmpty());
    EXPECT_FALSE(port.GetCommErrors(&framing));
    EXPECT_FALSE(framing);

    ASSERT_TRUE(port.Open());
    std::atomic<bool> woke{false};
    // Nothing orders this wait against the Send below. The byte may arrive before the wait begins,
    // and the wait must still return true.
    std::thread waiter([&] { woke = port.WaitForRxChar(); });
    ASSERT_TRUE(mFar->Send("z"));
    waiter.join();
    EXPECT_TRUE(woke);
    char byte = 0;
    int count = 0;
    // Waiting does not consume the byte, so it can still be read here.
    EXPECT_TRUE(port.ReadData(&byte, 1, &count, 1000));
    EXPECT_EQ(byte, 'z');

    ASSERT_TRUE(port.WriteData("out", 3));
    EXPECT_TRUE(port.WaitForTxEmpty());
    framing = true;
    EXPECT_FALSE(port.GetCommErrors(&framing));
    EXPECT_FALSE(framing);
    // The framing flag is optional, and null is accepted.
    EXPECT_FALSE(port.GetCommErrors(nullptr));
}

TEST(SerialPortStatics, ListsThePortNamesSortedCaseSensitively)
{
    SimulatedSerialPorts ports;
    EXPECT_TRUE(SerialPort::ListComPorts(ports).isEmpty());
    for (const char* name : {"ttyS2", "ttyS10", "ttyUSB0", "ttyS1", "ttyACM0"}) {
        ports.Plug(QLatin1String(name), QString());
    }
    // Sorting is by character code: 'A' comes before 'S' and 'S' before 'U', and ttyS10 falls
    // between ttyS1 and ttyS2.
    EXPECT_EQ(SerialPort::ListComPorts(ports),
              QStringList({"ttyACM0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0"}));
}

TEST(SerialPortStatics, FindsTheDongleByItsHardwareId)
{
    SimulatedSerialPorts ports;
    ports.Plug(QStringLiteral("ttyS0"), QString());
    EXPECT_TRUE(SerialPort::FindBled112Port(ports).isEmpty());
    ports.Plug(QStringLiteral("ttyACM3"), QStringLiteral("USB\\VID_2458&PID_0001"));
    ports.Plug(QStringLiteral("ttyACM4"), QStringLiteral("USB\\VID_2458&PID_0001"));
    // Two ports carry the matching id, and the first of them is returned.
    EXPECT_EQ(SerialPort::FindBled112Port(ports), QStringLiteral("ttyACM3"));
}

} // namespace
