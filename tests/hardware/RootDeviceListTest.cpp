/*
 * Runs the hardware root against fake scanners, ports and USB drivers to check which devices it
 * offers for an interface, how it reconnects a wireless cart and how it releases ports and
 * sensors. The RootDeviceListTest cases hand their fakes to the root through AddServices and steer
 * them by setting their fields. Results are read from return values or from the journal, whose
 * lines show the order in which the root acted. The stress-strain test stands apart: it sets the
 * services and creates the root itself, and undoes both at its end.
 */
#include "hardware/BookkeepingFakes.h"
#include "hardware/DeviceRootFixture.h"
#include "hardware/interfaces/stressstrain/StressStrainInterface.h"

#include <QDomDocument>

namespace {

class PortNames : public ISerialportManagerList
{
public:
    QStringList GetPortNames() const override { return {QStringLiteral("COM1"), QStringLiteral("COM3")}; }
};

// Offers two names the root recognises and one, headset, that it must leave out. The last flag is
// true for Breezor 12 and false for TavikLink 2, which the test reads back as isLinked.
class PairedScanner : public IBTScanner
{
public:
    void GetDevices(QVector<BTDeviceEntry>& devices) override
    {
        devices.append({QStringLiteral("Breezor 12"), 0, true, true});
        devices.append({QStringLiteral("headset"), 0, true, true});
        devices.append({QStringLiteral("TavikLink 2"), 0, true, false});
    }
};

class ScannedDevice : public IBLEDevice
{
public:
    bool Connect(int timeoutMs) override
    {
        mTimeout = timeoutMs;
        return true;
    }
    int mTimeout = 0;
};

// Knows one cart by name; lists nothing.
class CartScanner : public BLEDScanner
{
public:
    // The result points into this scanner, so it is valid only while the scanner lives and must
    // not be deleted. An unknown name such as cart-9 gives null.
    IBLEDevice* FindDevice(const QString& name) override
    {
        return name == QLatin1String("cart-7") ? &mDevice : nullptr;
    }
    ScannedDevice mDevice;
};

class Cart : public DeviceInterface
{
public:
    Cart(QStringList& journal, int32_t subtype, int32_t accessory) : DeviceInterface(journal, 1029, subtype)
    {
        mAccessory = accessory;
    }
    int32_t GetAccessoryType() const override { return mAccessory; }
    int32_t mAccessory;
};

// Counts calls to ApplySavedSensors in an int owned by the test, which must outlive the apparatus.
class Apparatus : public StressStrainInterface
{
public:
    explicit Apparatus(int& binds) : mBinds(binds) {}
    QString GetName() const override { return QStringLiteral("apparatus"); }
    bool ApplySavedSensors() override
    {
        ++mBinds;
        return true;
    }
    int& mBinds;
};

class ApparatusFactory : public IInterfaceFactory
{
public:
    explicit ApparatusFactory(int& binds) : mBinds(binds) {}
    // Builds an apparatus for type 30 alone; another type gives null.
    Halyx::IInterface* NewInterface(int32_t type, int32_t, ISensorChannelIDAcquirer*) override
    {
        return type == 30 ? new Apparatus(mBinds) : nullptr;
    }
    int& mBinds;
};

class RootDeviceListTest : public DeviceRootTest
{
protected:
    void AddServices(KorvoHardwareServices& services) override
    {
        services.serialPortManagers = std::make_unique<PortNames>();
        services.classicScanner = std::make_unique<PairedScanner>();
        auto relay = std::make_unique<CartScanner>();
        // Taken before the move, which leaves relay null.
        mScanner = relay.get();
        services.relayScanner = std::move(relay);
    }
    CartScanner* mScanner = nullptr; // owned by the root
};

} // namespace

TEST_F(RootDeviceListTest, ABalanceIsOfferedThePortsAnyOtherInterfaceItsUnclaimedDeviceThenPairedDevices)
{
    FakeUsbDriver held(0x0945, 12);
    FakeUsbDriver other(0x0945, 5);
    // Same ids as held, so only the claim by holder tells the two apart.
    FakeUsbDriver free(0x0945, 12);
    auto* holder = new DeviceInterface(mJournal, 13, 0);
    holder->SetUsbDriver(&held);
    mAccess->AddInterface(holder);
    mDrivers->mAllOpen = {&held, &other, &free};
    // TavikLink 2 is also named here, and it is the paired device expected to be connected.
    mDrivers->mDongleDevices = QStringList{QStringLiteral("TavikLink 2")};

    // Type 18 gets the two serial ports and no paired device.
    DeviceInterface balance(mJournal, 18, 0);
    QVector<Halyx::AvailableDevice> ports;
    mRoot->EnumerateAvailableDevices(&balance, ports);
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].name, QStringLiteral("COM1"));
    EXPECT_EQ(ports[1].name, QStringLiteral("COM3"));
    EXPECT_EQ(ports[1].interfaceType, 18);
    EXPECT_FALSE(ports[1].isLinked);

    DeviceInterface kx900(mJournal, 13, 0);
    QVector<Halyx::AvailableDevice> devices;
    mRoot->EnumerateAvailableDevices(&kx900, devices);
    // One unclaimed matching USB driver plus two recognised paired devices; held, other and
    // headset add nothing.
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].name, mRoot->GetLibraryTextC());
    EXPECT_EQ(devices[0].interfaceType, 13);
    EXPECT_EQ(devices[1].name, QStringLiteral("Breezor 12"));
    EXPECT_EQ(devices[1].interfaceType, 17);
    EXPECT_TRUE(devices[1].isLinked);
    EXPECT_FALSE(devices[1].isConnected);
    EXPECT_EQ(devices[2].interfaceType, 16);
    EXPECT_FALSE(devices[2].isLinked);
    EXPECT_TRUE(devices[2].isConnected);

    // The only device of the kind is held by an interface: nothing is offered for it.
    mDrivers->mAllOpen = {&held, &other};
    // other is unclaimed, but its second id is 5 instead of 12, so it is no candidate for a type
    // 13 interface and the list shrinks from three to two.
    EXPECT_EQ(mRoot->GetUnclaimedUsbDrivers(), QVector<UsbDriver*>{&other});
    devices.clear();
    mRoot->EnumerateAvailableDevices(&kx900, devices);
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].name, QStringLiteral("Breezor 12"));
}

TEST_F(RootDeviceListTest, EachConnectionPollLetsTheFirmwareManagerPoll)
{
    mRoot->PollConnections();
    mRoot->PollConnections();
    EXPECT_EQ(mFirmware.mPolls, 2);
}

TEST_F(RootDeviceListTest, ReleasingEveryDeviceStopsABridgePortBeforeDeletingIt)
{
    FakeUsbDriver driver(0x0945, 0x0100);
    mAccess->AddUsbSerialPort(new FakeSerialPort(QStringLiteral("bridge"), &driver, &mJournal));
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    Take();
    // An empty section is enough to make the root release the port it held.
    ASSERT_EQ(mRoot->LoadSettings(section), 0);
    const QStringList lines = Take();
    const int stop = lines.indexOf(QStringLiteral("stop port bridge"));
    // indexOf gives -1 for a missing line, so this check must pass before the order is compared.
    ASSERT_GE(stop, 0);
    EXPECT_GT(lines.indexOf(QStringLiteral("delete port bridge")), stop);
    EXPECT_EQ(mAccess->UsbSerialPortCount(), 0u);
}

TEST_F(RootDeviceListTest, ACartIsReusedByTheAccessoryItReportsWhenAsked)
{
    auto* plain = new Cart(mJournal, 1, 0);
    auto* withAccessory = new Cart(mJournal, 2, 4);
    mAccess->AddInterface(plain);
    mAccess->AddInterface(withAccessory);

    mDrivers->mScannedAccessoryType = 4;
    // The scanned accessory type 4 wins over the 1 passed here, which is the subtype of plain.
    EXPECT_EQ(mRoot->ConnectWirelessDevice(1029, 1, QStringLiteral("cart-7"), false, 0), withAccessory);
    EXPECT_EQ(mScanner->mDevice.mTimeout, 5000);

    // A cart that refuses the command, or one the scanners do not know, goes the usual way.
    mDrivers->mScannedAccessoryType = -1;
    EXPECT_EQ(mRoot->ConnectWirelessDevice(1029, 1, QStringLiteral("cart-7"), false, 0), plain);
    mDrivers->mScannedAccessoryType = 4;
    EXPECT_EQ(mRoot->ConnectWirelessDevice(1029, 1, QStringLiteral("cart-9"), false, 0), plain);
}

TEST_F(RootDeviceListTest, ASensorLeavesTheDigitalAdapterOnlyWhenItHoldsADigitalChannel)
{
    auto* digital = new BookDigitalInterface(mJournal);
    mAccess->SetModulonDigitalInterface(digital);
    mAccess->AddInterface(digital);
    BookSensor gate(mJournal, QStringLiteral("gate"), 1128);
    Take();

    // No channel index is recorded for gate yet, so nothing is removed. Once index 2 is recorded,
    // the same call removes it.
    EXPECT_FALSE(mRoot->DetachSensorFromDigitalInterfaces(&gate));
    digital->mIndexes.insert(&gate, 2);
    EXPECT_TRUE(mRoot->DetachSensorFromDigitalInterfaces(&gate));
    EXPECT_EQ(Take(), QStringList{QStringLiteral("adapter remove gate")});
    EXPECT_FALSE(mRoot->DetachSensorFromDigitalInterfaces(nullptr));
}

TEST_F(RootDeviceListTest, PhotogateSpacingStaysUnsetWithoutTwoGatesOnAPhotogateAdapter)
{
    // A starting value the calls must leave alone: both return true without writing a spacing.
    double spacing = 0.5;
    EXPECT_TRUE(mRoot->GetPhotogateSpacing({}, 1129, 1, spacing));
    EXPECT_TRUE(mRoot->GetPhotogateSpacing({nullptr, nullptr}, 1129, 1, spacing));
    EXPECT_DOUBLE_EQ(spacing, 0.5);
}

TEST(RootStressStrainTest, EachLoadedStressStrainApparatusBindsItsSensorsAfterTheLoad)
{
    int binds = 0;
    KorvoHardwareServices services;
    // The factory keeps a reference to binds, so the root and the services are both dropped before
    // the test returns.
    services.interfaceFactory = std::make_unique<ApparatusFactory>(binds);
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    for (int i = 0; i < 2; ++i) {
        QDomElement element = document.createElement(QStringLiteral("Interface"));
        element.setAttribute(QStringLiteral("Type"), 30);
        section.appendChild(element);
    }
    EXPECT_EQ(KorvoHardware::GetInstance()->LoadSettings(section), 0);
    // Each one loaded binds, once.
    EXPECT_EQ(binds, 2);
    KorvoHardware::DestroyInstance();
    KorvoHardware::SetServices({});
}
