/*
 * Tests the parts of the BLE device model that need no radio: the ring of signal strengths and the
 * distance drawn from it, staleness, the base class's answers to transport calls, and the
 * functions that turn UUIDs and advertised names into IDs and types. Devices are built directly,
 * and a hand-set tick source stands in for the clock where time matters, so the results do not
 * depend on how long a test runs. Most tests run a table of cases, with the case's text or input
 * as the trace shown on failure.
 */
#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "support/devices/ManualBLETickSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Gives the samples in slot order, not in order of age: once the ring has wrapped, the newest
// value can stand before older ones.
std::vector<int32_t> BleSlots(const IBLEDevice& device)
{
    const QVector<int32_t> samples = device.RssiSamples();
    return std::vector<int32_t>(samples.begin(), samples.end());
}

struct BleRssiCase
{
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> samples; // {rssi, txPower}
    std::vector<int32_t> expectedSlots;
    int32_t average;
    RssiStatistics stats;
    // Expected as 10 to the power of (average transmit power - average RSSI) / 20. For the samples
    // -60 and -61 with powers -10 and -11, both averages are cut towards zero to -60 and -10,
    // which gives 10^(50 / 20), about 316.
    double distance;
};

TEST(BLEDeviceModel, RssiRingKeepsTheLastFiveAndAveragesTowardsZero)
{
    // The empty ring answers -64 for average, minimum and maximum with a count of 0, so the count
    // is what tells it from real readings. Its distance exponent of 63 fits a transmit power of
    // -1. A sample of 127 is dropped together with its power: in the last case the 20 is ignored
    // and -4 and -8 average to -6, hence 60 - 6 = 54.
    const BleRssiCase cases[] = {
        {"empty", {}, {}, -64, {0, -64, -64, -64}, std::pow(10.0, 63 / 20.0)},
        {"127 means no reading",
         {{127, 0}, {127, -4}},
         {},
         -64,
         {0, -64, -64, -64},
         std::pow(10.0, 63 / 20.0)},
        {"truncates",
         {{-60, -10}, {-61, -11}},
         {-60, -61},
         -60,
         {2, -60, -61, -60},
         std::pow(10.0, 50 / 20.0)},
        {"sixth overwrites the oldest",
         {{-50, 0}, {-60, 0}, {-70, 0}, {-80, 0}, {-90, 0}, {-40, 0}},
         {-40, -60, -70, -80, -90},
         -68,
         {5, -68, -90, -40},
         std::pow(10.0, 68 / 20.0)},
        {"127 between keeps the slot",
         {{-50, -4}, {127, 20}, {-70, -8}},
         {-50, -70},
         -60,
         {2, -60, -70, -50},
         std::pow(10.0, 54 / 20.0)},
    };
    for (const BleRssiCase& c : cases) {
        SCOPED_TRACE(c.what);
        IBLEDevice device;
        for (const auto& [rssi, tx] : c.samples) {
            device.AddRssiSample(rssi, tx);
        }
        EXPECT_EQ(BleSlots(device), c.expectedSlots);
        EXPECT_EQ(device.GetAverageRssi(), c.average);
        RssiStatistics stats;
        const RssiStatistics& returned = device.GetRssiStatistics(stats);
        // The returned reference is the caller's own object, so the result may be used in place
        // without a copy.
        EXPECT_EQ(&returned, &stats);
        EXPECT_EQ(stats.count, c.stats.count);
        EXPECT_EQ(stats.average, c.stats.average);
        EXPECT_EQ(stats.minimum, c.stats.minimum);
        EXPECT_EQ(stats.maximum, c.stats.maximum);
        EXPECT_DOUBLE_EQ(device.GetDistance(), c.distance);
    }
}

TEST(BLEDeviceModel, ResetRestartsTheHistoryFromTheLatestSample)
{
    struct Case
    {
        int samples;
        // At most the newest sample survives. With 7 samples the ring has wrapped and -7 sits in
        // the middle of it, so the reset has to find it by age and not by position.
        std::vector<int32_t> left;
    };
    // -1, -2, ... so the latest sample is -samples.
    const Case cases[] = {{0, {}}, {3, {-3}}, {5, {-5}}, {7, {-7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        IBLEDevice device;
        for (int i = 1; i <= c.samples; ++i) {
            device.AddRssiSample(-i, 0);
        }
        device.ResetRssiSamples();
        EXPECT_EQ(BleSlots(device), c.left);
        // The ring restarts at slot 1: four more fill it, the fifth overwrites the kept sample.
        for (int i = 0; i < 5; ++i) {
            device.AddRssiSample(-100 - i, 0);
        }
        // With a kept sample, -100 to -103 fill the four free slots and -104 takes the place of
        // the kept one. With no sample before the reset, the five new ones simply fill the ring.
        // Both end with five samples, -104 among them.
        EXPECT_EQ(device.RssiSamples().size(), 5);
        EXPECT_EQ(device.RssiSamples().contains(-104), true);
    }
}

TEST(BLEDeviceModel, StalenessNeedsAnAgeStrictlyAboveTheLimitAndNoConnection)
{
    ManualBLETickSource ticks(50000);
    struct Case
    {
        const char* what;
        // Added to the 50000 at which the device was built. A stale device has an age above 2000
        // and no connection; 2000 itself is still fresh. With -1 the unsigned difference 49999 -
        // 50000 wraps round to a huge number, so a clock that steps back makes an unconnected
        // device stale.
        int64_t age;
        bool connected;
        bool stale;
    };
    const Case cases[] = {
        {"fresh", 0, false, false},
        {"at the limit", 2000, false, false},
        {"past the limit", 2001, false, true},
        {"connected and old", 1000000, true, false},
        {"tick before last seen wraps to a huge age", -1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IBLEDevice device(&ticks);
        // A new device counts as seen at the moment it is built, which gives it the full limit
        // before it can go stale.
        EXPECT_EQ(device.mLastSeenMs.load(), 50000u);
        device.mConnected = c.connected;
        EXPECT_EQ(device.IsStale(uint64_t(int64_t(50000) + c.age)), c.stale);
    }
}

TEST(BLEDeviceModel, BaseDisconnectForgetsTheLinkAndEveryTransportCallAnswersFalse)
{
    ManualBLETickSource ticks(10);
    IBLEDevice device(&ticks);
    device.mConnected = true;
    device.mDiscovered = true;
    device.mClaimed = true;
    ticks.Set(900);
    // The base class has no link to close and answers false, yet it still clears its three flags
    // and takes the current tick as last seen. The age of the device therefore counts from the
    // disconnect, not from the last advertisement.
    EXPECT_FALSE(device.Disconnect());
    EXPECT_FALSE(device.mConnected);
    EXPECT_FALSE(device.mDiscovered);
    EXPECT_FALSE(device.mClaimed);
    EXPECT_EQ(device.mLastSeenMs.load(), 900u);

    const uint8_t byte = 1;
    // These are the answers a device type inherits for each call it does not override.
    EXPECT_FALSE(device.Connect(100));
    EXPECT_FALSE(device.IsConnected());
    EXPECT_FALSE(device.EnableNotifications(1, 1));
    EXPECT_FALSE(device.SendData(1, &byte, 1));
    EXPECT_FALSE(device.RecvDataReq(1, 1));
    EXPECT_FALSE(device.DeliverData(1, &byte, 1));
}

TEST(BLEDeviceModel, CharacteristicIdsFromUuidBytes)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> uuid;
        uint32_t id;
    };
    // Standard UUIDs give their two short bytes with the second one high, so 2A 37 becomes 0x372A
    // (14122) in both forms. Those starting with 4A take their low bytes from bytes 3 and 5, so
    // five bytes are too few and give 0. Other 16-byte UUIDs give the complement of the sum of
    // their four little-endian words: for 0 to 15 the sum is 0x24201C18 and its complement
    // 0xDBDFE3E7. With all FF the sum wraps to 0xFFFFFFFC, leaving 3.
    const Case cases[] = {
        {"standard, long form",
         {0x00, 0x00, 0x2A, 0x37, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB},
         0x372A},
        {"standard, 16-bit", {0x2A, 0x37}, 14122},
        {"maker's channel characteristic",
         {0x4A, 0x00, 0x00, 0x02, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x4A000205},
        {"maker's, too short", {0x4A, 0x00, 0x01, 0x02, 0x03}, 0},
        {"custom 128-bit", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0xDBDFE3E7},
        {"custom sum wraps", std::vector<uint8_t>(16, 0xFF), 3},
        {"one byte", {0x2A}, 0x2A},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CharacteristicIdFromUuid(c.uuid.data(), int(c.uuid.size())), c.id);
    }
    // The pointer is tested as well as the length, so a null with a length of 16 is not read.
    EXPECT_EQ(CharacteristicIdFromUuid(nullptr, 16), 0u);
}

TEST(BLEDeviceModel, NameCodesCoverSixtyFourCharacters)
{
    // The letters do not follow the alphabet: K to Z come first with 10 to 25, then A to J with 26
    // to 35. The table checks both ends of each run, where a slip in the ranges would show.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'K', 10}, {'Z', 25}, {'A', 26}, {'J', 35},
                                          {'a', 36}, {'z', 61}, {'*', 62}, {'#', 63}, {'-', -1}, {' ', -1}};
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(DecodeNameCode(QLatin1Char(c)), value) << c;
    }
    EXPECT_EQ(DecodeNameCode(QChar(0x00C4)), -1);
}

TEST(BLEDeviceModel, AdvertisedNamesClassifyDevices)
{
    struct Case
    {
        const char* advertised;
        bool ok;
        const char* name;
        int32_t type;
        int32_t subType;
        bool flagA;
        bool flagB;
    };
    // After the > the first code is added to 1024, so 6 gives 1030 and an invalid code (-1) gives
    // 1023. In the second code, bit 0 sets flag A, bit 1 sets flag B, and bits 4 and 5 are added
    // times 4: A is 26 = 16 + 8 + 2, so >5A gives 1029 + 64 = 1093 and flag B. Type 1029 also gets
    // a subtype, 1 for the second codes 0 and 1, and 2 for 4 or for no second code.
    const Case cases[] = {
        {"Polar H10 5A3F0B2C", true, "Polar H10 5A3F0B2C", 24, 0, false, false},
        {"Polar power meter", false, "", 0, 0, false, false},
        {"polar H10", false, "", 0, 0, false, false},
        {"Mini Spectrometer 7", true, "Mini Spectrometer 7", 20, 0, false, false},
        {"KX700 Interface 12", true, "KX700 Interface 12", 22, 0, false, false},
        {"OHBT_scout", true, "OHBT_scout", 18, 0, false, false},
        {"Temperature 480-271>6", true, "Temperature 480-271", 1030, 0, false, false},
        {"Temperature 480-271>5A", true, "Temperature 480-271", 1093, 0, false, true},
        {"Temperature 480-271>50", true, "Temperature 480-271", 1029, 1, false, false},
        {"Temperature 480-271>5", true, "Temperature 480-271", 1029, 2, false, false},
        {"Temperature 480-271>54", true, "Temperature 480-271", 1029, 2, false, false},
        {"Cart 123-456>51", true, "Cart 123-456", 1029, 1, true, false},
        {"Force 100-200>6b", true, "Force 100-200", 1030 + 0x20 * 4, 0, true, false},
        {"X-12>9", false, "", 0, 0, false, false},
        {"Temperature 480-271", false, "", 0, 0, false, false},
        {"Temperature 480-271>", false, "", 0, 0, false, false},
        {"Temperature x80-271>6", false, "", 0, 0, false, false},
        {"Temperature 480-27x>6", false, "", 0, 0, false, false},
        {"abc-12>", false, "", 0, 0, false, false},
        {">6rt 123-456", false, "", 0, 0, false, false},
        {"Light 480-271>-", true, "Light 480-271", 1023, 0, false, false},
        {"", false, "", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.advertised);
        AdvertisedName parsed;
        ASSERT_EQ(ParseAdvertisedName(QString::fromUtf8(c.advertised), parsed), c.ok);
        // A refused name has no result worth comparing, so the rest is left out for it.
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(parsed.name, QString::fromUtf8(c.name));
        EXPECT_EQ(parsed.interfaceType, c.type);
        EXPECT_EQ(parsed.interfaceSubType, c.subType);
        EXPECT_EQ(parsed.nameFlagA, c.flagA);
        EXPECT_EQ(parsed.nameFlagB, c.flagB);

        IBLEDevice device;
        device.ApplyAdvertisedName(parsed);
        EXPECT_EQ(device.mName, parsed.name);
        EXPECT_EQ(device.mInterfaceType, c.type);
        EXPECT_EQ(device.mNameFlagA, c.flagA);
    }
}

// Does nothing with events; the test below only compares its address.
class BleModelSink : public IBLEDeviceEvents
{
public:
    void OnData(uint32_t, const uint8_t*, int) override {}
    void OnLinkError(int) override {}
    void OnError(uint32_t, int) override {}
    void OnConnected() override {}
    void OnDisconnected(int) override {}
};

TEST(BLEDeviceModel, OneSinkReplacedOrDetached)
{
    IBLEDevice device;
    BleModelSink first;
    BleModelSink second;
    EXPECT_EQ(device.EventSink(), nullptr);
    device.SetEventSink(&first);
    device.SetEventSink(&second);
    // A device holds one sink and not a list, so the second call replaces the first without a
    // detach in between.
    EXPECT_EQ(device.EventSink(), &second);
    device.SetEventSink(nullptr);
    EXPECT_EQ(device.EventSink(), nullptr);
}

} // namespace
