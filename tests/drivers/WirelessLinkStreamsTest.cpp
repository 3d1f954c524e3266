#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/ble/BLEDeviceLookup.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "drivers/bled/BLEDScanner.h"
#include "platform/serial/SimulatedSerialPorts.h"

#include "support/WaitFor.h"
#include "support/devices/BLERelayTestPeer.h"
#include "support/devices/SimulatedCabledSensor.h"
#include "support/devices/SimulatedDeviceBridge.h"
#include "support/devices/SimulatedDongle.h"
#include "support/devices/SimulatedDongleBridge.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/RelayedWirelessSensor.h"
#include "support/devices/UsbArrivalRecorder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kLinkSensorName = QStringLiteral("Temperature 480-271");
const QString kLinkSensorAdvertised = QStringLiteral("Temperature 480-271>6");

// The command, response, sample and acknowledgement characteristics of the link service and the first
// channel.
QVector<uint32_t> LinkSensorIds()
{
    QVector<uint32_t> ids;
    for (uint8_t service = 0; service <= 1; ++service) {
        for (uint8_t role = 1; role <= 5; ++role) {
            ids.append(KorvoBLEDriver::CharacteristicId(service, role));
        }
    }
    return ids;
}

// One way from the wireless sensor to the driver, set up as the program finds the device on it.
class SensorLink
{
public:
    virtual ~SensorLink() = default;
    virtual bool Bind(KorvoBLEDriver& driver) = 0;
};

class DirectLink : public SensorLink
{
public:
    explicit DirectLink(SimulatedWirelessSensor& sensor) : mSensor(sensor) {}
    bool Bind(KorvoBLEDriver& driver) override
    {
        mSensor.Connect(5000);
        driver.AttachDevice(&mSensor);
        return driver.GetDevice() == &mSensor;
    }

private:
    SimulatedWirelessSensor& mSensor;
};

// The sensor on its USB cable, found by the USB scan; the driver binds the cable's packets.
class CableLink : public SensorLink
{
public:
    explicit CableLink(SimulatedWirelessSensor& sensor)
        : mBridge(sensor, LinkSensorIds(), [this](uint32_t id, const QByteArray& bytes) {
              mCable->Send(QByteArray(1, char((id >> 8) & 0xFF)) + char(id & 0xFF) + bytes);
          })
    {
        mCable->SetWriteHandler([this](uint32_t id, const QByteArray& data) { mBridge.Write(id, data); });
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
        mBus->Plug(QStringLiteral("1-5"), mCable);
    }
    ~CableLink() override
    {
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
        mCable->SetWriteHandler({});
    }
    bool Bind(KorvoBLEDriver& driver) override
    {
        UsbArrivalRecorder arrivals;
        UsbDriverMgrList::Scan(&arrivals);
        if (arrivals.arrived.size() != 1) {
            return false;
        }
        driver.SetUsbDriver(arrivals.arrived.front(), false);
        return driver.GetDevice() != nullptr;
    }
    // The driver lets the cable go before the bus does.
    void Unbind(KorvoBLEDriver& driver) { driver.SetUsbDriver(nullptr, false); }

private:
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedCabledSensor> mCable = std::make_shared<SimulatedCabledSensor>();
    SimulatedDeviceBridge mBridge;
};

// The sensor in reach of a USB dongle on a serial port; the dongle scanner finds it and the driver
// connects it by name.
class DongleLink : public SensorLink
{
public:
    explicit DongleLink(SimulatedWirelessSensor& sensor) : mDongle(mFolder.path(), QStringLiteral("ttyACM0"))
    {
        QVector<QByteArray> uuids;
        for (uint32_t id : LinkSensorIds()) {
            uuids.append(SimulatedDongleBridge::SensorUuid(uint8_t(id >> 8), uint8_t(id)));
        }
        mBridge = std::make_unique<SimulatedDongleBridge>(
            mDongle, sensor, QByteArray::fromHex("0a0b0c0d0e01"), SimulatedDongleBridge::SensorUuid(0, 0),
            uuids, kLinkSensorAdvertised);
        mPorts.Plug(QStringLiteral("ttyACM0"), QStringLiteral("USB\\VID_2458&PID_0001"));
        mScanner = std::make_unique<BLEDScanner>(mPorts);
        BLEDeviceLookup::SetScanners(nullptr, mScanner.get());
    }
    ~DongleLink() override
    {
        BLEDeviceLookup::SetScanners(nullptr, nullptr);
        mScanner.reset();
    }
    bool Bind(KorvoBLEDriver& driver) override
    {
        if (!mScanner->StartScan() || !WaitFor([&] { return mDongle.Discovering(); }) ||
            !mBridge->Advertise()) {
            return false;
        }
        const bool found = WaitFor([&] {
            QVector<BLEScanRecord> records;
            mScanner->GetDevices(records);
            return !records.isEmpty() && records.first().name == kLinkSensorName;
        });
        mScanner->StopScan();
        return found && driver.Connect(kLinkSensorName);
    }

private:
    QTemporaryDir mFolder;
    SimulatedDongle mDongle;
    SimulatedSerialPorts mPorts{mFolder.path()};
    std::unique_ptr<SimulatedDongleBridge> mBridge;
    std::unique_ptr<BLEDScanner> mScanner;
};

// The sensor in reach of the system's radio, which the relay program serves over its two loopback
// links; the relay scanner finds it and the driver connects it by name.
class RelayLink : public SensorLink
{
public:
    explicit RelayLink(SimulatedWirelessSensor& sensor)
        : mRelayed(sensor, kLinkSensorAdvertised, 1),
          mScanner(std::make_unique<BLESocketScanner>(
              mRelayed.ScannerSettings(QStringLiteral(LUMORA_IDLE_CHILD), QDir(mDir.path()))))
    {
        BLEDeviceLookup::SetScanners(mScanner.get(), nullptr);
    }
    ~RelayLink() override
    {
        BLEDeviceLookup::SetScanners(nullptr, nullptr);
        mScanner.reset();
    }
    bool Bind(KorvoBLEDriver& driver) override
    {
        if (!mScanner->StartScan()) {
            return false;
        }
        const bool found = WaitFor([&] {
            QVector<BLEScanRecord> records;
            mScanner->GetDevices(records);
            return !records.isEmpty();
        });
        return found && driver.Connect(kLinkSensorName);
    }

private:
    QTemporaryDir mDir;
    RelayedWirelessSensor mRelayed;
    std::unique_ptr<BLESocketScanner> mScanner;
};

QByteArray LinkIndexes(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i) {
        out.append(char(i));
    }
    return out;
}

} // namespace

// The same role-4 stream, with packets lost and resent, read through the real driver over each link
// the program knows, each found the way the program finds it, yields the same samples.
TEST(WirelessLinkStreams, EveryLinkYieldsTheSameSamples)
{
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<SensorLink>(SimulatedWirelessSensor&)> make;
    } links[] = {
        {"direct", [](SimulatedWirelessSensor& s) { return std::make_unique<DirectLink>(s); }},
        {"cable", [](SimulatedWirelessSensor& s) { return std::make_unique<CableLink>(s); }},
        {"dongle", [](SimulatedWirelessSensor& s) { return std::make_unique<DongleLink>(s); }},
        {"relay", [](SimulatedWirelessSensor& s) { return std::make_unique<RelayLink>(s); }},
    };
    const QSet<int> lost{3, 12, 21, 30};
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        SimulatedWirelessSensor sensor(kLinkSensorName, 1040);
        sensor.SetSensorIds({2041});
        std::unique_ptr<SensorLink> way = link.make(sensor);
        auto driver = std::make_unique<KorvoBLEDriver>();
        ASSERT_TRUE(way->Bind(*driver));
        const uint16_t start = 0xFFFE;
        ASSERT_TRUE(driver->StartSampling(&start, 1));
        // The start is written without a reply: the stream begins once the sensor has it.
        ASSERT_TRUE(WaitFor([&] { return !sensor.Commands(KorvoBLEDriver::START_SAMPLING).isEmpty(); }));

        QByteArray received;
        auto readUpTo = [&](int last) {
            return WaitFor([&] {
                uint8_t out[256];
                int length = 0;
                driver->ReadSamples(0, out, sizeof out, 1, length);
                received.append(reinterpret_cast<const char*>(out), length);
                return received.size() >= last + 1;
            });
        };
        for (int i = 0; i < 40; ++i) {
            sensor.SendSamplePacket(0, QByteArray(1, char(i)), lost.contains(i));
            // The window holds 32 packets: let each eighth be acknowledged before going on.
            if (i % 8 == 7) {
                ASSERT_TRUE(readUpTo(i)) << "received " << received.toHex().constData();
            }
        }
        EXPECT_EQ(received, LinkIndexes(0, 39));
        // The losses were asked for again over the same link.
        const auto acks = sensor.ChannelState(0).acks;
        EXPECT_TRUE(std::any_of(acks.begin(), acks.end(), [](const auto& ack) { return ack.first != 0; }));

        if (auto* cable = dynamic_cast<CableLink*>(way.get())) {
            cable->Unbind(*driver);
        }
        driver.reset();
        ASSERT_TRUE(sensor.WaitIdle());
        way.reset();
    }
}
