/*
 * Checks which advertisers a WinBLEScanner offers, under what name and type, and how long it keeps
 * them. The tests register peripherals with a simulated radio, start a scan and read the list
 * back, moving time by hand through the tick source so that ageing needs no real waiting. Starting
 * a scan hears the advertising peripherals at once, while a quiet one is heard only through an
 * explicit Advertise on the radio.
 */
#include "blerelay/BLERelaySupport.h"
#include "blerelay/WinBLEDevice.h"
#include "blerelay/WinBLEScanner.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

class BLERelayScanner : public ::testing::Test
{
protected:
    QVector<BLEScanRecord> Records()
    {
        QVector<BLEScanRecord> records;
        scanner.GetDevices(records);
        return records;
    }
    // Keeps the order GetDevices gives, which the tests expect to be sorted by name.
    QStringList Names()
    {
        QStringList names;
        for (const BLEScanRecord& record : Records()) {
            names << record.name;
        }
        return names;
    }

    SimulatedBleRadio radio;
    ManualBLETickSource ticks;
    // Built from the radio and the ticks, so it is declared after them and destroyed before them.
    WinBLEScanner scanner{radio, &ticks};
};

TEST_F(BLERelayScanner, ClassifiesAdvertisersByName)
{
    struct Case
    {
        SimulatedBlePeripheral peripheral;
        QString name; // empty: not offered
        int32_t type;
        int32_t subType;
    };
    SimulatedBlePeripheral heldSensor = BLERelaySensor(0x31, QStringLiteral("Pressure 100-200>6"));
    // Its name has the same form as an accepted sensor's, so being held elsewhere is what keeps it
    // off the list.
    heldSensor.heldElsewhere = true;
    // Both the advertised and the system name are empty, and no company identifier is set.
    SimulatedBlePeripheral nameless = BLERelaySensor(0x32, QString());
    SimulatedBlePeripheral mouse = BLERelaySensor(0x33, QStringLiteral("Mouse"));
    // The part from '>' on decides the type but is cut from the offered name: "Temperature
    // 480-271>50" is listed as "Temperature 480-271".
    const Case scannerCases[] = {
        // The belt is classified by its made-up name, then named as the system names it.
        {BLERelayBelt(), QStringLiteral("Polar H10 C2D3E4F5"), 24, 0},
        {BLERelaySensor(0x34, QStringLiteral("Temperature 480-271>50")),
         QStringLiteral("Temperature 480-271"), 1029, 1},
        {BLERelaySensor(0x35, QStringLiteral("Lab Spectrometer")), QStringLiteral("Lab Spectrometer"), 20, 0},
        {heldSensor, QString(), 0, 0},
        {nameless, QString(), 0, 0},
        {mouse, QString(), 0, 0},
    };
    QStringList expected;
    for (const Case& c : scannerCases) {
        radio.AddPeripheral(c.peripheral);
        if (!c.name.isEmpty()) {
            expected << c.name;
        }
    }
    EXPECT_TRUE(scanner.StartScan());
    const QVector<BLEScanRecord> records = Records();
    QStringList names;
    for (const BLEScanRecord& record : records) {
        names << record.name;
        for (const Case& c : scannerCases) {
            if (c.name == record.name) {
                EXPECT_EQ(record.interfaceType, c.type) << c.name.toStdString();
                EXPECT_EQ(record.interfaceSubType, c.subType) << c.name.toStdString();
            }
        }
    }
    // The cases are in table order and the scanner lists by name, so the expected order is Lab,
    // Polar, Temperature.
    expected.sort();
    // The loop above skips a record that matches no case; this comparison catches one, and also a
    // missing device.
    EXPECT_EQ(names, expected);
}

TEST_F(BLERelayScanner, AFurtherAdvertisementRefreshesTheKnownDevice)
{
    const SimulatedBlePeripheral sensor = BLERelaySensor();
    radio.AddPeripheral(sensor);
    scanner.StartScan();
    ticks.Advance(10000);
    EXPECT_TRUE(radio.Advertise(sensor.address, -70));
    EXPECT_EQ(scanner.DeviceCount(), 1);
    IBLEDevice* device = scanner.FindDevice(QStringLiteral("Temperature 480-271"));
    ASSERT_NE(device, nullptr);
    // The second advertisement at 10000 ms renews the time the device was last heard.
    EXPECT_EQ(device->mLastSeenMs.load(), ticks.NowMs());
    // The -60 comes from the scan start, the -70 from the advertisement above.
    EXPECT_EQ(device->RssiSamples(), (QVector<int32_t>{-60, -70}));
    EXPECT_EQ(device->mStaleAfterMs.load(), 15000u);
}

TEST_F(BLERelayScanner, UnheardDevicesGoAfterFifteenSecondsButConnectedOnesStay)
{
    radio.AddPeripheral(BLERelaySensor(0x41, QStringLiteral("Force 111-222>6")));
    radio.AddPeripheral(BLERelaySensor(0x42, QStringLiteral("Light 333-444>6")));
    scanner.StartScan();
    ASSERT_TRUE(scanner.FindDevice(QStringLiteral("Force 111-222"))->Connect(5000));
    // One millisecond past the 15000 ms limit: the unconnected Light sensor goes, the connected
    // Force sensor stays.
    ticks.Advance(15001);
    EXPECT_EQ(Names(), QStringList{"Force 111-222"});
}

TEST_F(BLERelayScanner, StartScanForgetsUnconnectedDevicesAndHearsThemAgain)
{
    SimulatedBlePeripheral quiet = BLERelaySensor(0x51, QStringLiteral("Force 111-222>6"));
    // The scan start does not hear this one, so it is listed only after the explicit Advertise.
    quiet.advertising = false;
    radio.AddPeripheral(quiet);
    radio.AddPeripheral(BLERelaySensor(0x52, QStringLiteral("Light 333-444>6")));
    radio.AddPeripheral(BLERelaySensor(0x53, QStringLiteral("Sound 555-666>6")));
    EXPECT_TRUE(scanner.StartScan());
    EXPECT_TRUE(radio.Advertise(quiet.address, -50));
    ASSERT_TRUE(scanner.FindDevice(QStringLiteral("Sound 555-666"))->Connect(5000));
    EXPECT_EQ(Names(), (QStringList{"Force 111-222", "Light 333-444", "Sound 555-666"}));

    // StopScan answers false because the result tells whether scanning is on, not whether the call
    // worked.
    EXPECT_FALSE(scanner.StopScan());
    EXPECT_FALSE(radio.IsWatching());
    // Nobody is watching, so the advertisement reaches no one.
    EXPECT_FALSE(radio.Advertise(quiet.address, -50));
    EXPECT_TRUE(scanner.StartScan());
    // The restart drops Force and Light. Light advertises and is heard again, Sound was kept by
    // its connection, and Force stays silent.
    EXPECT_EQ(Names(), (QStringList{"Light 333-444", "Sound 555-666"}));
    EXPECT_TRUE(scanner.Advertise(QStringLiteral("anything")));
}

TEST_F(BLERelayScanner, WithoutARadioScanningAnswersFalseAndSaysSoOnce)
{
    // The argument false makes a radio without an adapter.
    SimulatedBleRadio none(false);
    WinBLEScanner lonely(none, &ticks);
    LogCapture log;
    EXPECT_FALSE(lonely.StartScan());
    EXPECT_FALSE(lonely.StartScan());
    EXPECT_FALSE(lonely.IsScanning());
    // Two failed starts, one message: the scanner remembers that it has already said so.
    EXPECT_EQ(log.Count(QStringLiteral("Bluetooth LE scanning is not available")), 1);
    QVector<BLEScanRecord> records;
    lonely.GetDevices(records);
    EXPECT_TRUE(records.isEmpty());
}

} // namespace
