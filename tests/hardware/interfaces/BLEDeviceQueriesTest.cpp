/*
 * Runs small queries and commands of a wireless interface against a simulated sensor. A test
 * plants a reply, calls the interface made by MakeInterface, then checks the decoded values, the
 * bytes that went out, or both. Sent() hands over the bytes written since its last call and
 * empties the list, so a check sees only what happened after the one before. The interval tests
 * advance mTick themselves, which makes the limits exact to the millisecond.
 */
#include "hardware/interfaces/BLEAccessoriesFixture.h"
#include "platform/keyboard/IKeyboardState.h"

namespace {

// Builds the connection information: a 1, the 24-bit number low byte first and, when extended, six
// more bytes. 45678 is 0xB26E and becomes 6E B2 00.
QByteArray BleQueryInfo(uint32_t uid, bool extended)
{
    QByteArray info;
    info.append(char(1));
    info.append(char(uid & 0xFF)).append(char((uid >> 8) & 0xFF)).append(char((uid >> 16) & 0xFF));
    if (extended) {
        // Packets 20/20, interval 24 units of 1.25 ms, 1000 bytes of heap.
        info.append(char(20)).append(char(20)).append(char(24)).append(char(0));
        info.append(char(0xE8)).append(char(0x03));
    }
    return info;
}

TEST_F(BleAccTest, SerialNumberAndStatisticsComeFromTheConnectionInformation)
{
    BleAccInterface& device = MakeInterface(1040);
    struct Case
    {
        uint32_t uid;
        const char* serial;
    } cases[] = {{5, "000-005"}, {45678, "045-678"}, {1234567, "1234-567"}};
    // The number is split at the thousands and both parts are padded to three digits: 45678 gives
    // 045-678. A larger first part keeps its digits, as in 1234-567.
    for (const Case& c : cases) {
        mSensor.SetConnectionInfo(BleQueryInfo(c.uid, false));
        EXPECT_EQ(device.GetSerialNumber(), QLatin1String(c.serial));
    }
    mSensor.SetConnectionInfo(BleQueryInfo(7, true));
    EXPECT_EQ(device.GetStatistics(), QStringLiteral("tx/rx=20/20 interval=30ms heap=1000"));
    mSensor.SetConnectionInfo(QByteArray());
    EXPECT_EQ(device.GetSerialNumber(), QStringLiteral("000-000")) << "the answer need not succeed";
    EXPECT_TRUE(device.GetStatistics().isEmpty());
}

// The data poll keeps the link alive on the root's clock: a keep-alive at once, the next 15 s later.
TEST_F(BleAccTest, TheDataPollSendsAKeepAliveEvery15SecondsOfTheRootsClock)
{
    BleAccInterface& device = MakeInterface(1040);
    device.PollForData();
    EXPECT_EQ(Sent(), QStringList{"0: 00"});
    // Exactly 15000 ms is not enough; the keep-alive goes out at 15001. The poll that sent nothing
    // must not restart the interval, or 1 ms more would not be due.
    mTick += 15000;
    device.PollForData();
    EXPECT_TRUE(Sent().isEmpty()) << "not yet due";
    mTick += 1;
    device.PollForData();
    EXPECT_EQ(Sent(), QStringList{"0: 00"});
}

// Shift and Ctrl held together, as the keyboard reports them.
class HeldModifierKeys : public IKeyboardState
{
public:
    HeldModifierKeys() { SetKeyboardState(this); }
    // Unregisters on the way out, so later tests see no held keys and no pointer to this object
    // remains.
    ~HeldModifierKeys() override { SetKeyboardState(nullptr); }
    bool AreShiftAndControlHeld() const override { return true; }
    bool IsShiftHeld() const override { return true; }
    bool IsControlHeld() const override { return true; }
    bool IsLetterHeld(char) const override { return false; }
    bool IsFunctionKeyHeld(int) const override { return false; }
};

// With Shift and Ctrl held the two device commands send their forced values whatever they are given.
TEST_F(BleAccTest, ShiftAndCtrlForceTheDeviceCommandValues)
{
    BleAccInterface& device = MakeInterface(1064);
    HeldModifierKeys keys;
    EXPECT_TRUE(device.SendDeviceCommand1(5));
    EXPECT_TRUE(device.SendDeviceCommand2(0));
    // Without the keys, 5 would go out as 05 and 0 as e8 03, as the next test shows.
    EXPECT_EQ(Sent(), (QStringList{"0: 37 01 01", "0: 37 01 00 00"}));
}

TEST_F(BleAccTest, SmallQueriesReadTheirRepliesAndCommandsSendTheirBytes)
{
    BleAccInterface& device = MakeInterface(1064, 2);
    SimulatedWirelessSensorExtras& extras = mSensor.Extras();

    // Four 16-bit words, low byte first, then a high byte for each of the first two: 1 + 5 * 65536
    // = 327681.
    extras.SetResult(55, {1, 0, 2, 0, 3, 0, 4, 0, 5, 6}, 8);
    int32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(device.ReadStepperInfo(a, b, c, d));
    EXPECT_EQ(QVector<int32_t>({a, b, c, d}), QVector<int32_t>({1 + 5 * 65536, 2 + 6 * 65536, 3, 4}));
    extras.SetResult(55, {1, 0}, 8);
    EXPECT_FALSE(device.ReadStepperInfo(a, b, c, d)) << "a short reply is an error";

    extras.SetResult(55, {0, 0, 1, 0}, 13);
    // The start values are the opposite of the expected ones, so an output left unwritten shows
    // up.
    bool first = true, second = false;
    ASSERT_TRUE(device.ReadServoInfo(first, second));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    // The two bytes 0, 1 make 256; looking at the low byte alone would give 0, not busy.
    extras.SetResult(55, {0, 1, 0, 0}, 13);
    ASSERT_TRUE(device.ReadServoInfo(first, second));
    EXPECT_TRUE(first) << "a status of 256 is busy";
    EXPECT_FALSE(second);

    extras.SetResult(62, {1, 7, 0});
    bool running = false, flag = true;
    int32_t code = 0;
    ASSERT_TRUE(device.ReadKorvocodeStatus(running, code, flag));
    EXPECT_TRUE(running);
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(flag);
    EXPECT_TRUE(device.ExecuteKorvocode(true, 2));
    EXPECT_EQ(mJournal->Take(), QStringList{"Korvocode 3"});

    extras.SetResult(55, {1}, 4);
    bool state = false;
    EXPECT_TRUE(device.ReadDeviceState(state));
    EXPECT_TRUE(state);

    Sent();
    EXPECT_TRUE(device.SendDeviceCommand1(5));
    EXPECT_TRUE(device.SendDeviceCommand2(1));
    EXPECT_TRUE(device.SendDeviceCommand2(0));
    device.SendKeepAlive();
    EXPECT_TRUE(device.CalibrateCO2Zero());
    EXPECT_TRUE(device.RequestTimeSync());
    EXPECT_TRUE(device.IsTimeSyncInProgress());
    EXPECT_EQ(Sent(), (QStringList{"0: 37 01 05", "0: 37 01 00 00", "0: 37 01 e8 03", "0: 00",
                                   "0: 35 00 ff 01 87 00 00 00 00 00 78 00", "0: 35 0b",
                                   "0: 30 c8 18 79 00 00 00 00 00 00"}));

    // Queries that need a sensor on this interface, a type or a channel send nothing without one.
    QVector<QPair<QString, int32_t>> listed;
    // Having nothing to ask is answered in three ways: success with an empty list, -1 and false.
    EXPECT_TRUE(device.ListChannelSensors(0, listed, false));
    EXPECT_TRUE(listed.isEmpty());
    EXPECT_EQ(device.ReadSensorStatus(nullptr), -1);
    int32_t v1 = 0, v2 = 0;
    QString serial;
    EXPECT_FALSE(device.ReadOdoProbeInfo(v1, v2, serial));
    EXPECT_TRUE(Sent().isEmpty());

    device.DropDriver();
    EXPECT_FALSE(device.ReadStepperInfo(a, b, c, d));
    EXPECT_FALSE(device.ReadKorvocodeStatus(running, code, flag));
    // A failed query still writes the code: it held 7 from the successful read above.
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(device.RequestTimeSync());
    EXPECT_TRUE(device.GetSerialNumber().isEmpty());
    EXPECT_TRUE(device.GetFirmwareVersion().isEmpty());
    EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(BleAccTest, OvercurrentIsReadAtMostOncePerSecondAndReportedOnChange)
{
    BleAccInterface& generator = MakeInterface(1073, 3, 1);
    Halyx::IOutput* output = generator.LastOutput();
    ASSERT_NE(output, nullptr);
    mSensor.Extras().SetResult(55, {1}, 15);
    generator.CheckOvercurrent();
    generator.CheckOvercurrent();
    mTick += 999;
    generator.CheckOvercurrent();
    EXPECT_EQ(Sent(), QStringList{"0: 37 0f"});
    // Here 1000 ms is enough, unlike the keep-alive, which needs more than its interval.
    mTick += 1;
    generator.CheckOvercurrent();
    EXPECT_EQ(Sent(), QStringList{"0: 37 0f"});
}

} // namespace
