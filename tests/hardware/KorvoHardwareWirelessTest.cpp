/*
 * Checks how the root pairs wireless devices with interfaces: reusing an interface for a cart or a
 * connect request, creating a new one, attaching advertised devices, listing devices and matching
 * a cabled device. Scanner fakes supply fixed records, and an interface fake counts as attached as
 * soon as it holds a device name. In the poll test a record's name travels from the scanner
 * through the root into ConnectTo and is read back with GetConnectionName. The fixture passes
 * scanners to the root and keeps plain pointers to them, which are valid only while that root
 * lives.
 */
#include "hardware/KorvoHardware.h"

#include "hardware/RootFakes.h"
#include "hardware/SettingsFakes.h"

#include <gtest/gtest.h>

namespace {

// A wireless interface that is attached once it has connected to a named device.
class WirelessInterface : public Halyx::IInterface
{
public:
    WirelessInterface(QString label, int32_t type, int32_t subtype, QString device = QString())
        : mLabel(std::move(label)), mType(type), mSubType(subtype), mDevice(std::move(device))
    {
    }
    QString GetName() const override { return mLabel; }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    QString GetConnectionName() const override { return mDevice; }
    // Derived from the name, so the two cannot disagree: an interface built without a device is
    // unattached until ConnectTo gives it a name.
    bool IsConnected() const override { return !mDevice.isEmpty(); }
    bool ConnectTo(const QString& name) override
    {
        mDevice = name;
        return true;
    }
    int32_t GetAccessoryType() const override { return mAccessoryType; }
    QVector<Halyx::IHardwareAccessory*> GetAccessories(int32_t type) const override
    {
        // The single entry is null, so a caller may look at how many entries there are but must
        // not dereference one.
        return type == mEntriesFor ? QVector<Halyx::IHardwareAccessory*>{nullptr}
                                   : QVector<Halyx::IHardwareAccessory*>{};
    }

    int32_t mAccessoryType = 0;
    // Matches none of the accessory types that the tests ask for, so by default the list is empty.
    int32_t mEntriesFor = -1;

private:
    QString mLabel;
    int32_t mType;
    int32_t mSubType;
    QString mDevice;
};

class RecordScanner : public BLEDScanner
{
public:
    explicit RecordScanner(QVector<BLEScanRecord> records) : mRecords(std::move(records)) {}
    void GetDevices(QVector<BLEScanRecord>& records) override
    {
        // Appends to what the caller passes in and then sorts the whole list, so two scanners can
        // fill one list and it still ends up in order.
        records += mRecords;
        SortRecords(records);
    }
    // Devices that an interface took have an owner from then on.
    void MarkOwned(const QVector<Halyx::IInterface*>& interfaces)
    {
        for (BLEScanRecord& record : mRecords) {
            for (const Halyx::IInterface* interface : interfaces) {
                // The flag is only ever set, never cleared: the record "owned" stays in use
                // although no interface carries its name.
                record.inUse = record.inUse || interface->GetConnectionName() == record.name;
            }
        }
    }

    QVector<BLEScanRecord> mRecords;
};

BLEScanRecord Record(const char* name, int32_t type, bool connected, bool inUse = false)
{
    BLEScanRecord record;
    record.name = QLatin1String(name);
    record.interfaceType = type;
    record.connected = connected;
    record.inUse = inUse;
    // Fixed values for all records; the device list test reads the same -60 and 1.5 back.
    record.rssi = -60;
    record.distance = 1.5;
    return record;
}

class KorvoHardwareWirelessTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    // Without arguments both scanners exist but report nothing, so only the interfaces that a test
    // adds play a part.
    KorvoHardware& MakeRoot(QVector<BLEScanRecord> relay = {}, QVector<BLEScanRecord> dongle = {})
    {
        KorvoHardwareServices services;
        auto relayScanner = std::make_unique<RecordScanner>(std::move(relay));
        auto dongleScanner = std::make_unique<RecordScanner>(std::move(dongle));
        // Taken before the moves below, which leave the local pointers empty.
        mRelay = relayScanner.get();
        mDongle = dongleScanner.get();
        services.relayScanner = std::move(relayScanner);
        services.dongleScanner = std::move(dongleScanner);
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        return *KorvoHardware::GetInstance();
    }

    // The root takes ownership and deletes the interface at shutdown, so it must come from new.
    // The pointer is returned for further setup and comparison.
    WirelessInterface* Add(KorvoHardware& root, WirelessInterface* interface)
    {
        KorvoHardwareTestAccess(root).AddInterface(interface);
        return interface;
    }

    RecordScanner* mRelay = nullptr;  // owned by the root
    RecordScanner* mDongle = nullptr; // owned by the root
    // Interfaces report their deletion here at the root's shutdown in TearDown, so it outlives them.
    QStringList mJournal;
};

TEST_F(KorvoHardwareWirelessTest, CartsAreReusedByAccessoryThenSubtypeAndTheFirstOfEqualScoresWins)
{
    KorvoHardware& root = MakeRoot();
    Add(root, new WirelessInterface(QStringLiteral("attached"), 1029, 1, QStringLiteral("CART 1")));
    auto* sameAccessory = Add(root, new WirelessInterface(QStringLiteral("same accessory"), 1029, 2));
    sameAccessory->mAccessoryType = 3;
    auto* sameBoth = Add(root, new WirelessInterface(QStringLiteral("same both"), 1029, 1));
    sameBoth->mAccessoryType = 3;
    auto* sameBothLater = Add(root, new WirelessInterface(QStringLiteral("same both later"), 1029, 1));
    sameBothLater->mAccessoryType = 3;
    auto* entries = Add(root, new WirelessInterface(QStringLiteral("entries"), 1029, 1));
    entries->mAccessoryType = 2;
    entries->mEntriesFor = 4;

    // Two interfaces match both accessory 3 and subtype 1, and the one added first is chosen. The
    // one with subtype 2 was added before them but matches the accessory alone, so it scores
    // lower.
    EXPECT_EQ(root.FindReusableRovan(1, QString(), 3), sameBoth);
    // A name that an interface already carries wins at once, attached or not.
    EXPECT_EQ(root.FindReusableRovan(1, QStringLiteral("CART 1"), 3)->GetName(), QStringLiteral("attached"));
    // This interface reports accessory type 2 but has an entry for 4, and that counts as a match.
    // It beats the earlier ones that share only subtype 1.
    EXPECT_EQ(root.FindReusableRovan(1, QString(), 4), entries);
    // Subtype alone still scores; nothing at all never wins.
    EXPECT_EQ(root.FindReusableRovan(2, QString(), 9), sameAccessory);
    // No interface has subtype 7 or accessory 9, so all score zero and none is reused.
    EXPECT_EQ(root.FindReusableRovan(7, QString(), 9), nullptr);
}

TEST_F(KorvoHardwareWirelessTest, AConnectRequestReusesTheInterfaceThatCarriesTheNameOrWaits)
{
    KorvoHardware& root = MakeRoot();
    auto* attached =
        Add(root, new WirelessInterface(QStringLiteral("attached"), 1033, 0, QStringLiteral("GDX-TMP 1")));
    auto* otherSubtype = Add(root, new WirelessInterface(QStringLiteral("other subtype"), 1033, 4));
    Add(root, new WirelessInterface(QStringLiteral("other type"), 1031, 0));

    // Being attached is no obstacle when the name is the same: the interface that already serves
    // the device is returned.
    EXPECT_EQ(root.ConnectWirelessDevice(1033, 0, QStringLiteral("GDX-TMP 1"), false, 0), attached);
    // An unattached interface of another subtype is taken when nothing fits better.
    EXPECT_EQ(root.ConnectWirelessDevice(1033, 0, QStringLiteral("GDX-TMP 2"), false, 0), otherSubtype);
    // An empty name never reuses an interface.
    EXPECT_EQ(root.ConnectWirelessDevice(1033, 4, QString(), false, 0), nullptr);
    // Still the two added above. The requests added nothing, and the one without a match gave null
    // because no factory is installed.
    EXPECT_EQ(root.GetInterfacesOfType(1033, false).size(), 2);
    // With true, the interface that already holds a device is left out.
    EXPECT_EQ(root.GetInterfacesOfType(1033, true), QVector<Halyx::IInterface*>{otherSubtype});
}

TEST_F(KorvoHardwareWirelessTest, ANewWirelessInterfaceWithoutADeviceNameIsVirtual)
{
    KorvoHardwareServices services;
    // Set up by hand because MakeRoot installs scanners only, and without a factory no new
    // interface could be built.
    services.interfaceFactory = std::make_unique<SavedInterfaceFactory>(mJournal);
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    KorvoHardware& root = *KorvoHardware::GetInstance();

    Halyx::IInterface* unnamed = root.ConnectWirelessDevice(1033, 0, QString(), false, 0);
    Halyx::IInterface* named = root.ConnectWirelessDevice(1034, 0, QStringLiteral("GDX-FOR 1"), false, 0);
    Halyx::IInterface* wired = root.ConnectWirelessDevice(7, 0, QString(), false, 0);
    // The checks below dereference all three, so the test stops here if one was not built.
    ASSERT_NE(unnamed, nullptr);
    ASSERT_NE(named, nullptr);
    ASSERT_NE(wired, nullptr);
    // Type 1033 without a name gets a label and becomes virtual. Type 1034 has a name and type 7
    // is not wireless, so both keep an empty label.
    EXPECT_EQ(unnamed->GetDeviceLabel(), QStringLiteral("xxx-001"));
    EXPECT_TRUE(unnamed->IsVirtualDevice());
    EXPECT_TRUE(named->GetDeviceLabel().isEmpty());
    EXPECT_TRUE(wired->GetDeviceLabel().isEmpty());
    // New interfaces are appended in the order of the requests.
    EXPECT_EQ(root.GetInterfaces(), QVector<Halyx::IInterface*>({unnamed, named, wired}));
    // A type the factory does not build gives nothing.
    EXPECT_EQ(root.ConnectWirelessDevice(99, 0, QString(), false, 0), nullptr);
}

TEST_F(KorvoHardwareWirelessTest, APollConnectsAtMostTwoAdvertisedDevicesThatNobodyOwns)
{
    KorvoHardware& root =
        MakeRoot({Record("owned", 1030, true, true), Record("A", 1030, true), Record("quiet", 1030, false)},
                 {Record("B", 1030, true), Record("C", 1030, true)});
    // Three interfaces wait for three free devices, so only the limit of the poll can leave one of
    // them empty.
    for (int i = 0; i < 3; ++i) {
        Add(root, new WirelessInterface(QStringLiteral("waiting %1").arg(i), 1030, 0));
    }

    root.ConnectAdvertisedDevices();
    QStringList devices;
    for (const Halyx::IInterface* interface : root.GetInterfaces()) {
        devices.append(interface->GetConnectionName());
    }
    // Of the five records, "owned" is in use and "quiet" is not connected. That leaves A, B and C,
    // and the poll stops after two, so the last interface keeps an empty name.
    EXPECT_EQ(devices, QStringList({QStringLiteral("A"), QStringLiteral("B"), QString()}));

    // The records are fixed, so the fake has to be told who took A and B; otherwise the next poll
    // would be offered them again.
    mRelay->MarkOwned(root.GetInterfaces());
    mDongle->MarkOwned(root.GetInterfaces());
    root.ConnectAdvertisedDevices();
    EXPECT_EQ(root.GetInterfaces().last()->GetConnectionName(), QStringLiteral("C"));
}

TEST_F(KorvoHardwareWirelessTest, TheDeviceListHoldsBothScannersDevicesSortedByNameButNoneForABalance)
{
    BLEScanRecord logged = Record("D", 1031, true);
    // This flag on the record is what comes out as hasLoggedData in the list.
    logged.nameFlagA = true;
    KorvoHardware& root = MakeRoot({Record("R", 1030, false)}, {logged});

    QVector<Halyx::AvailableDevice> devices;
    root.EnumerateAvailableDevices(nullptr, devices);
    ASSERT_EQ(devices.size(), 2);
    // D comes from the dongle and R from the relay, so the order follows the names and not the
    // scanners.
    EXPECT_EQ(devices[0].name, QStringLiteral("D"));
    EXPECT_TRUE(devices[0].isConnected);
    EXPECT_TRUE(devices[0].hasLoggedData);
    EXPECT_EQ(devices[1].name, QStringLiteral("R"));
    EXPECT_EQ(devices[1].interfaceType, 1030);
    EXPECT_EQ(devices[1].rssi, -60);
    EXPECT_DOUBLE_EQ(devices[1].distance, 1.5);
    // A listed device is linked even when it is not connected.
    EXPECT_TRUE(devices[1].isLinked);
    EXPECT_FALSE(devices[1].isConnected);
    EXPECT_FALSE(devices[1].hasLoggedData);
    EXPECT_EQ(devices[1].interface, nullptr);

    // Never added to the root, so it can live on the stack. Both scanners still have their
    // records, so the empty result comes from the type of the asking interface.
    WirelessInterface balance(QStringLiteral("balance"), 18, 0);
    QVector<Halyx::AvailableDevice> forBalance;
    root.EnumerateAvailableDevices(&balance, forBalance);
    EXPECT_TRUE(forBalance.isEmpty());
}

TEST_F(KorvoHardwareWirelessTest, ACabledDeviceFindsTheInterfaceThatWaitsForItOrReportsAnError)
{
    KorvoHardware& root = MakeRoot();
    auto* waiting = Add(root, new WirelessInterface(QStringLiteral("waiting"), 1030, 2));
    // Starts as the opposite of what is expected, so the check for false proves that the call
    // writes it also on success.
    bool error = true;
    EXPECT_EQ(root.MatchUsbWirelessDevice(1030, 2, QStringLiteral("GDX-ACC 1"), 0, nullptr, error), waiting);
    EXPECT_FALSE(error);

    // The one interface present has type 1030, so nothing can wait for a 1031 device.
    EXPECT_EQ(root.MatchUsbWirelessDevice(1031, 0, QStringLiteral("GDX-FOR 1"), 0, nullptr, error), nullptr);
    EXPECT_TRUE(error);

    // The only unattached cart without an accessory is taken without asking the matcher.
    Add(root, new WirelessInterface(QStringLiteral("attached cart"), 1029, 1, QStringLiteral("CART 1")));
    auto* cart = Add(root, new WirelessInterface(QStringLiteral("cart"), 1029, 3));
    // Neither subtype 3 nor accessory 0 fits the request for 1 and 5. It is taken because the
    // other cart is attached, which leaves no second candidate.
    EXPECT_EQ(root.MatchUsbWirelessDevice(1029, 1, QStringLiteral("CART 2"), 5, nullptr, error), cart);
    EXPECT_FALSE(error);
}

} // namespace
