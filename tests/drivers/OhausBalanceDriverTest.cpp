/*
 * Checks how balance text lines become grams and how the driver works a serial balance from
 * opening to unplugging. The first tests use the static parser or the display name alone, without
 * opening a port. The fixture tests put a simulated balance on a pseudo terminal in a temporary
 * folder, open a driver on the port of that name, and compare what the balance received with what
 * the driver read. The hardware id given to the port selects the balance type, and with it the
 * line settings and commands. The driver only borrows the port, so it must be freed first.
 */
#include "drivers/balance/OhausBalanceDriver.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "drivers/serial/OhausBalanceManager.h"
#include "drivers/serial/SerialPort.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/CommaDecimalLocale.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedBalance.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

TEST(BalanceReadingTest, LinesInEveryUnitReadAsGrams)
{
    // The expected value is the amount times the grams in one unit, so 2 dwt is 2 * 1.55517384. A
    // sign may stand apart from its digits: "- 3.2 oz" gives -90.7184. Newtons are converted
    // through standard gravity: 5.0 / 9.80665 kg is 509.858 g.
    const struct
    {
        const char* line;
        double grams;
    } cases[] = {
        {"12.50 g", 12.5},
        {"- 3.2 oz", -3.2 * 28.3495},
        {"1.000 kg", 1000.0},
        {"   -2.5   mg  ", -0.0025},
        {"1 ozt", 31.1034},
        {"2 dwt", 2 * 1.55517384},
        {"4 ct", 0.8},
        {"1 dr", 1.77185},
        {"3 MM", 3 * 0.375},
        {"1 TI", 16.3293},
        {"1 tlH", 37.429},
        {"1 tlS", 37.7994},
        // As printed first: newtons, grains and taels keep their meaning.
        {"5.0 N", 509.858106489},
        {"10 GN", 0.647989},
        {"2 tlT", 75.0},
        {"1 T", 11.664},
        // A unit in capitals that names no unit as printed reads as the lower-case one.
        {"0.5 LB", 226.79615},
        {"2 KG", 2000.0},
        {"1 OZ", 28.3495},
        // Units the table does not know are grams.
        {"5.0 n", 5.0},
        {"7 pcs", 7.0},
        {"7\tg", 7.0},
    };
    for (const auto& c : cases) {
        // No line in the table reads as -1 g, so a value left untouched fails the comparison
        // below.
        double grams = -1.0;
        EXPECT_TRUE(OhausBalanceDriver::ParseReading(QString::fromLatin1(c.line), grams)) << c.line;
        EXPECT_NEAR(grams, c.grams, 1e-9) << c.line;
    }
}

TEST(BalanceReadingTest, LinesWithoutAReadingLeaveTheValue)
{
    // A number needs white space before its unit, so "12.5g" is refused although "7\tg" above is
    // read. "nan", "inf" and the overflowing "1e999" are refused because a reading has to be a
    // finite number.
    const char* refused[] = {"12.5g", "", "-", "   ", "g 12", "abc g", "nan g", "inf kg", "1e999 g", "- g"};
    for (const char* line : refused) {
        double grams = 42.0;
        EXPECT_FALSE(OhausBalanceDriver::ParseReading(QString::fromLatin1(line), grams)) << line;
        EXPECT_EQ(grams, 42.0) << line;
    }
}

TEST(BalanceReadingTest, ADecimalCommaLocaleStillReadsAPoint)
{
    // Stays in scope for the whole test. A conversion that followed the locale would stop at the
    // point and read 1 instead of 1.25.
    CommaDecimalLocale comma;
    double grams = 0.0;
    ASSERT_TRUE(OhausBalanceDriver::ParseReading(QStringLiteral("1.25 g"), grams));
    EXPECT_DOUBLE_EQ(grams, 1.25);
}

TEST(BalanceDisplayNameTest, PortNamesShowTheBalanceKindOtherNamesThemselves)
{
    // The port is never opened and has an empty hardware id, so the name alone decides what is
    // shown.
    SimulatedSerialPorts ports;
    const struct
    {
        const char* name;
        const char* shown;
    } cases[] = {{"COM7", "Ohaus Balance"},
                 {"ttyUSB0", "Ohaus Balance"},
                 {"ttyACM1", "Ohaus Balance"},
                 {"usbserial-1", "Ohaus Balance"},
                 {"Bench balance", "Bench balance"}};
    for (const auto& c : cases) {
        SerialPort port(ports, QString(), QString::fromLatin1(c.name));
        OhausBalanceDriver driver;
        driver.SetSerialPort(&port);
        EXPECT_EQ(driver.GetDisplayName(), QString::fromLatin1(c.shown)) << c.name;
    }
}

// Records the driver's link events.
class BalanceLinkEvents : public IKorvoBLEDriverEvents
{
public:
    // Adds up the codes instead of counting calls, so a sum of 1 means a single report with code 1
    // when codes are positive. It is atomic because the test polls it while the driver may be
    // reporting.
    void OnInterfaceError(int code) override { mErrors += code; }
    std::atomic<int> mErrors{0};
};

// A device folder with a simulated balance on one pseudo terminal, and a driver on its port.
class BalanceDriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        mBalance = std::make_unique<SimulatedBalance>(mFolder.path(), QStringLiteral("ttyUSB0"));
        ASSERT_TRUE(mBalance->IsValid());
    }
    // The driver goes first because it holds a plain pointer to the port. It also uses mEvents and
    // mTicks, which are declared after it and would be destroyed before it if it were left to the
    // fixture's destructor.
    void TearDown() override
    {
        mDriver.reset();
        mPort.reset();
    }
    // Replaces driver and port, in that order: assigning mPort frees the old port, which the old
    // driver would still point at. The sink and the port are set before the driver opens, and the
    // result is the driver's own. A balance must already exist under the name for the port to
    // open.
    bool Open(const QString& hardwareId, const QString& name = QStringLiteral("ttyUSB0"))
    {
        mDriver.reset();
        mPort = std::make_unique<SerialPort>(mPorts, hardwareId, name);
        // The tick source reads mTicks at each call, so a test can move the time while the driver
        // is open.
        mDriver = std::make_unique<OhausBalanceDriver>([this] { return mTicks.load(); });
        mDriver->SetEventSink(&mEvents);
        mDriver->SetSerialPort(mPort.get());
        return mDriver->Open(name);
    }
    // Gathers readings over several takes, since each take may return only part of them. The
    // result of the wait is ignored: on a timeout the list is shorter than count, so callers check
    // its size before indexing. It may also be longer.
    QVector<double> WaitForReadings(int count)
    {
        QVector<double> all;
        WaitFor([&] {
            QVector<double> some;
            mDriver->TakeReadings(some);
            all += some;
            return all.size() >= count;
        });
        return all;
    }

    // Declared before mPorts, whose initialiser needs the folder's path, and so also removed after
    // the ports and the balance are gone.
    QTemporaryDir mFolder;
    SimulatedSerialPorts mPorts{mFolder.path()};
    std::unique_ptr<SimulatedBalance> mBalance;
    std::unique_ptr<SerialPort> mPort;
    std::unique_ptr<OhausBalanceDriver> mDriver;
    BalanceLinkEvents mEvents;
    std::atomic<uint32_t> mTicks{500};
};

TEST_F(BalanceDriverTest, EachAdapterGetsItsLineSettingsAndCommands)
{
    const struct
    {
        const char* hardwareId;
        unsigned baud;
        unsigned stopBits;
        const char* setup;
        const char* terminators;
        int32_t type;
    } cases[] = {
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", 2400, 2, "0A", "\r\r", 1},
        {"FTDIBUS\\COMPORT&VID_0403&PID_6015", 9600, 1, "0P", "\r\n\r\n", 2},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("ttyUSB%1").arg(c.type);
        // The driver of the previous case ends before its balance is replaced. The new balance
        // starts with an empty command list, which lets the exact comparison below hold.
        mDriver.reset();
        mBalance = std::make_unique<SimulatedBalance>(mFolder.path(), name);
        mBalance->SetDisplay(QStringLiteral(" 12.50 g"));
        ASSERT_TRUE(Open(QString::fromLatin1(c.hardwareId), name)) << c.hardwareId;
        EXPECT_EQ(mDriver->GetBalanceType(), c.type);
        unsigned baud = 0;
        unsigned stopBits = 0;
        ASSERT_TRUE(mBalance->LineSettings(baud, stopBits));
        EXPECT_EQ(baud, c.baud) << c.hardwareId;
        EXPECT_EQ(stopBits, c.stopBits) << c.hardwareId;
        double grams = 0.0;
        ASSERT_TRUE(mDriver->ReadWeightNow(grams));
        EXPECT_DOUBLE_EQ(grams, 12.5) << c.hardwareId;
        // The balance records commands on its own side, so the test waits for both the setup
        // command and the request. The terminators are recorded as one run: two commands ending in
        // CR LF give "\r\n\r\n".
        ASSERT_TRUE(WaitFor([&] { return mBalance->Commands().size() >= 2; }));
        EXPECT_EQ(mBalance->Commands(), (QStringList{QString::fromLatin1(c.setup), QStringLiteral("P")}));
        EXPECT_EQ(mBalance->Terminators(), QByteArray(c.terminators)) << c.hardwareId;
    }
}

TEST_F(BalanceDriverTest, PollingTakesAReadingAtOnceThenEachPeriodAndStops)
{
    mBalance->SetDisplay(QStringLiteral("2.0 kg"));
    ASSERT_TRUE(Open(QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6015")));
    // With 0 s the loop stays idle.
    ASSERT_TRUE(mDriver->StartPolling(0));
    // The one command awaited here is the setup command sent for opening, not a poll.
    ASSERT_TRUE(WaitFor([&] { return mBalance->Commands().size() >= 1; }));
    // Polling is already on with 0 s; starting it again changes the period without a stop in
    // between.
    ASSERT_TRUE(mDriver->StartPolling(1));
    EXPECT_EQ(mDriver->GetLastDataTick(), 500u);
    // The first reading comes at once and the second needs a full period, so two readings show
    // that the loop repeats.
    const QVector<double> readings = WaitForReadings(2);
    ASSERT_GE(readings.size(), 2);
    EXPECT_EQ(readings[0], 2000.0);
    EXPECT_EQ(readings[1], 2000.0);
    EXPECT_EQ(mBalance->Commands().first(), QStringLiteral("0P")) << "a 0 s poll sent a request";
    ASSERT_TRUE(mDriver->StopPolling());
    EXPECT_FALSE(mDriver->IsPolling());
}

TEST_F(BalanceDriverTest, ASelfSendingBalanceIsReadFromItsLastCompleteLine)
{
    ASSERT_TRUE(Open(QStringLiteral("USB\\VID_1A86&PID_7523")));
    EXPECT_EQ(mDriver->GetBalanceType(), 3);
    EXPECT_EQ(mDriver->GetDisplayName(), QStringLiteral("ADAM Balance"));
    unsigned baud = 0;
    unsigned stopBits = 0;
    ASSERT_TRUE(mBalance->LineSettings(baud, stopBits));
    EXPECT_EQ(baud, 4800u);

    // CR LF and repeated CRs end one line each; empty lines are never delivered; a line still being
    // assembled is not read.
    mTicks = 700;
    // Complete lines here are "1 g" and "5.0 N"; "2.5 k" has no line end yet.
    ASSERT_TRUE(mBalance->SendRaw("1 g\r\r5.0 N\r\n\r\r2.5 k"));
    double grams = 0.0;
    ASSERT_TRUE(WaitFor([&] {
        mDriver->ReadWeightNow(grams);
        // 0.0 means that no line has arrived and 1.0 that only the first has, so the wait ends at
        // the value after both.
        return grams != 0.0 && grams != 1.0;
    }));
    EXPECT_NEAR(grams, 509.858106489, 1e-6);
    EXPECT_EQ(mDriver->GetLastDataTick(), 700u);
    // The line being assembled ends with its next bytes.
    ASSERT_TRUE(mBalance->SendRaw("g\r\n"));
    ASSERT_TRUE(WaitFor([&] {
        mDriver->ReadWeightNow(grams);
        return grams == 2500.0;
    }));

    // A 40-character line keeps its first 31 characters.
    const QByteArray cut = QByteArray("2.0") + QByteArray(27, ' ') + "g";
    // The cut must fall right behind the g: 3 + 27 + 1 characters. What is kept then reads as 2.0
    // g, and the " kg12345" after it is lost.
    ASSERT_EQ(cut.size(), 31);
    ASSERT_TRUE(mBalance->SendRaw(cut + " kg12345\r\n"));
    ASSERT_TRUE(WaitFor([&] {
        mDriver->ReadWeightNow(grams);
        return grams != 2500.0;
    }));
    EXPECT_EQ(grams, 2.0);

    // Polling queues the last line; nothing is ever written to this balance.
    ASSERT_TRUE(mDriver->StartPolling(1));
    const QVector<double> readings = WaitForReadings(1);
    ASSERT_FALSE(readings.isEmpty());
    EXPECT_EQ(readings[0], 2.0);
    EXPECT_TRUE(mBalance->Commands().isEmpty());
}

TEST_F(BalanceDriverTest, ASilentBalanceGivesNoReadingAndTheDriverStillEndsPromptly)
{
    mBalance->SetSilent(true);
    ASSERT_TRUE(Open(QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001")));
    double grams = 7.0;
    EXPECT_FALSE(mDriver->ReadWeightNow(grams));
    EXPECT_EQ(grams, 7.0);
    // A poll whose request goes unanswered queues nothing; the driver is freed while it waits for a reply.
    ASSERT_TRUE(mDriver->StartPolling(1));
    // Counting one P for ReadWeightNow above, the third is the loop's second request, so its first
    // has already ended without a reply when the queue is checked.
    ASSERT_TRUE(WaitFor([&] { return mBalance->Commands().count(QStringLiteral("P")) >= 3; }));
    QVector<double> readings;
    mDriver->TakeReadings(readings);
    EXPECT_TRUE(readings.isEmpty()) << readings.size();
    // The test still owns the port object, so it can see that the driver closed it on its way out.
    mDriver.reset();
    EXPECT_FALSE(mPort->IsOpen());
}

TEST_F(BalanceDriverTest, AnUnknownAdapterOrAMissingPortFailsToOpen)
{
    // The terminal exists and the port opens; only the hardware id is unknown to the driver.
    EXPECT_FALSE(Open(QStringLiteral("USB\\VID_067B&PID_2303")));
    // The port is left open, as the caller closes it.
    EXPECT_TRUE(mPort->IsOpen());
    mDriver.reset();
    mPort.reset();

    // Here the adapter is known, but the folder has no ttyUSB9, so the port itself cannot open.
    mPort = std::make_unique<SerialPort>(mPorts, QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"),
                                         QStringLiteral("ttyUSB9"));
    OhausBalanceDriver driver;
    driver.SetSerialPort(mPort.get());
    EXPECT_FALSE(driver.Open(QStringLiteral("ttyUSB9")));
    EXPECT_FALSE(mPort->IsOpen());
}

TEST_F(BalanceDriverTest, AnUnpluggedBalanceIsReportedToTheOwner)
{
    ASSERT_TRUE(Open(QStringLiteral("USB\\VID_1A86&PID_7523")));
    mBalance->Unplug();
    ASSERT_TRUE(WaitFor([&] { return mEvents.mErrors.load() == 1; }));
    // Checked without a further wait: the port has to be closed by the time the owner hears of the
    // error.
    EXPECT_FALSE(mPort->IsOpen());
}

} // namespace
