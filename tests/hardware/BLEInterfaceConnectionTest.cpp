#include "hardware/BLEInterfaceRootFixture.h"

#include "drivers/api/IFirmwareUpgradeDevices.h"

#include <QMutex>
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/InterfaceEventArgs.h"

#include "support/LogCapture.h"

namespace {

// The root's error events and the wireless query, kept in lists the tests read.
struct BLEConnErrorLog : ZEventHandlerHost
{
    void OnError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args) { codes.append(args.mErrorCode); }
    void OnQuery(Halyx::IHalyx&, Halyx::InterfaceQueryEventArgs& args)
    {
        ++queries;
        args.mUnused = !keep;
    }
    QVector<int32_t> codes;
    int queries = 0;
    bool keep = false;
};

class BLEConnectionTest : public BLEInterfaceRootTest
{
protected:
    void SetUp() override
    {
        BLEInterfaceRootTest::SetUp();
        mRoot->HardwareError.AddHandler(MakeDelegate(&mErrors, &BLEConnErrorLog::OnError));
        mRoot->WirelessInterfaceQuery.AddHandler(MakeDelegate(&mErrors, &BLEConnErrorLog::OnQuery));
    }
    BLEConnErrorLog mErrors;
};

// The root's connection poll finds the linked device, makes its interface from the datasheet and
// connects it; the next poll confirms the link and puts the datasheet's sensor on the channel.
TEST_F(BLEConnectionTest, TheRootsScanConnectsTheDeviceAndPlacesItsSensor)
{
    Record();
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    device->Extras().SetName(0, {'T', 'e', 'm', 'p', ' ', '1', '1', '1', '-', '2', '2', '2'});

    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->GetType(), 1040);
    EXPECT_TRUE(interface->IsConnected());
    EXPECT_EQ(interface->GetDeviceLabel(), QStringLiteral("Temp 11"));
    EXPECT_FALSE(interface->IsVirtualDevice());
    EXPECT_TRUE(interface->SupportsLogging());
    EXPECT_TRUE(WaitForChannelSensor(*interface, 0, 4101));
    const QStringList events = Take();
    EXPECT_EQ(events.count(QStringLiteral("InterfaceConnected ") + interface->GetName()), 1)
        << events.join('\n').toStdString();
    EXPECT_TRUE(
        events.contains(QStringLiteral("SensorConnected ") + interface->GetSensors().value(0)->GetName()))
        << events.join('\n').toStdString();
}

// When the link goes, the next poll reports the error, lets the driver go, announces the interface
// disconnected and, as nothing uses it, the root takes it out of its list and deletes it later.
TEST_F(BLEConnectionTest, ALostLinkDisconnectsAndRemovesTheInterfaceOnce)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    const QString name = interface->GetName();
    Record();

    device->DropLink(19);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        return !mRoot->GetInterfaces().contains(interface);
    }));
    const QStringList events = Take();
    EXPECT_EQ(events.count(QStringLiteral("InterfaceDisconnected ") + name), 1)
        << events.join('\n').toStdString();
    EXPECT_EQ(events.count(QStringLiteral("InterfaceRemoved while running ") + name), 1)
        << events.join('\n').toStdString();
    EXPECT_EQ(mErrors.codes, QVector<int32_t>{1});
    EXPECT_EQ(mErrors.queries, 1);
    // Later polls (and the deferred deletion they let run) find nothing more to do.
    for (int i = 0; i < 3; ++i) {
        mRoot->PollConnections();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(Take().filter(name).isEmpty());
}

// A handler that clears the wireless query keeps the interface, driverless, in the root's list.
TEST_F(BLEConnectionTest, AHandlerThatClearsTheQueryKeepsTheInterface)
{
    mErrors.keep = true;
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    device->DropLink(19);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        return interface->GetBLEDriver() == nullptr;
    }));
    EXPECT_TRUE(mRoot->GetInterfaces().contains(interface));
    EXPECT_FALSE(interface->IsConnected());
    EXPECT_TRUE(interface->IsInUse());
}

// A requested disconnection is carried out by the next connection poll.
TEST_F(BLEConnectionTest, ARequestedDisconnectionHappensAtTheNextPoll)
{
    AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    mErrors.keep = true;
    EXPECT_TRUE(interface->RequestDisconnect());
    EXPECT_TRUE(interface->IsConnected());
    interface->PollForConnections();
    EXPECT_FALSE(interface->IsConnected());
    EXPECT_TRUE(mErrors.codes.isEmpty());
}

// Which reported errors reset the link in which poll, and with what kind in the root's error event.
TEST_F(BLEConnectionTest, ErrorKindsAndWhichPollKeepsTheLink)
{
    struct Case
    {
        const char* what;
        bool linkError;
        uint8_t code;
        bool dataPoll;
        int32_t kind;
        bool kept;
    };
    const Case cases[] = {
        {"link error 1", true, 1, false, 1, false},
        {"link error 5", true, 5, false, 2, false},
        {"device error 3", false, 3, false, 3, true},
        {"device error 4", false, 4, false, 2, false},
        {"device error 4, data poll", false, 4, true, 2, true},
        {"device error 3, data poll", false, 3, true, 3, true},
        {"link error 1, data poll", true, 1, true, 1, false},
    };
    mErrors.keep = true;
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Temp 111-%1").arg(++serial, 3, 10, QLatin1Char('0'));
        SimulatedWirelessSensor* device = AddLinkedSensor(name, 1040, {4101});
        BLEInterface* interface = ConnectThroughRoot(name);
        ASSERT_NE(interface, nullptr);
        mErrors.codes.clear();
        if (c.linkError) {
            device->RaiseLinkError(c.code);
        } else {
            device->SendEvent(0, QByteArray::fromHex("83") + QByteArray(1, char(c.code)));
        }
        ASSERT_TRUE(device->WaitIdle());
        if (c.dataPoll) {
            interface->PollForData();
        } else {
            interface->PollForConnections();
        }
        EXPECT_EQ(mErrors.codes, QVector<int32_t>{c.kind});
        EXPECT_EQ(interface->GetBLEDriver() != nullptr, c.kept);
        EXPECT_EQ(interface->GetLastError(), c.kind);
        // The error is handled once: the next poll of the other kind finds nothing new.
        mErrors.codes.clear();
        interface->PollForConnections();
        EXPECT_TRUE(mErrors.codes.isEmpty());
        mRoot->RemoveInterface(interface, true, false);
    }
}

// A new interface stays until its first link; one that never connected is no longer kept after a
// disconnection and goes when no handler keeps it.
TEST_F(BLEConnectionTest, InUseFollowsTheKeepFlagAndTheQuery)
{
    BLEInterface interface(1040, 0);
    EXPECT_TRUE(interface.IsInUse());
    EXPECT_EQ(mErrors.queries, 0);
    EXPECT_FALSE(interface.ConnectTo(QString()));
    EXPECT_FALSE(interface.IsInUse());
    EXPECT_EQ(mErrors.queries, 1);
    mErrors.keep = true;
    EXPECT_TRUE(interface.IsInUse());
    interface.OnRestored();
    EXPECT_TRUE(interface.IsInUse());
    EXPECT_EQ(mErrors.queries, 2);
}

// A device the scanners do not know leaves no driver behind.
TEST_F(BLEConnectionTest, AFailedConnectLeavesNoDriver)
{
    BLEInterface interface(1040, 0);
    EXPECT_FALSE(interface.ConnectTo(QStringLiteral("Nobody 000-000")));
    EXPECT_EQ(interface.GetBLEDriver(), nullptr);
    EXPECT_FALSE(interface.IsConnected());
    EXPECT_FALSE(interface.IsInUse());
}

TEST_F(BLEConnectionTest, VirtualDevicesAreThoseWhoseLabelStartsWithX)
{
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"x", true}, {"xDemo12", true}, {"Temp 11", false}};
    BLEInterface interface(1040, 0);
    for (const auto& [label, isVirtual] : cases) {
        interface.SetDeviceLabel(QString::fromLatin1(label));
        EXPECT_EQ(interface.IsVirtualDevice(), isVirtual) << label;
        EXPECT_EQ(interface.GetDeviceLabel(), QString::fromLatin1(label));
    }
}

} // namespace

namespace {

// The root's events that pending device notifications become.
struct BLEPendingLog : ZEventHandlerHost
{
    void OnActivity(Halyx::IHalyx&, Halyx::InterfaceEventArgs&) { lines << QStringLiteral("activity"); }
    void OnState(Halyx::IHalyx&, Halyx::InterfaceStateChangedEventArgs& args)
    {
        lines << QStringLiteral("state %1").arg(args.mState);
    }
    void OnStatus(Halyx::IHalyx&, Halyx::KorvocodeStatusChangedEventArgs& args)
    {
        lines << QStringLiteral("program %1").arg(args.mStatus);
    }
    void OnBattery(Halyx::IHalyx&, Halyx::BatteryStatusChangedEventArgs& args)
    {
        lines << QStringLiteral("battery low %1").arg(args.mLow);
    }
    QStringList lines;
};

// Device notifications wait for the worker: the next connection poll raises each once, on the
// worker, and the battery state with every poll of a confirmed link.
TEST_F(BLEConnectionTest, DeviceNotificationsBecomeRootEventsAtTheNextPoll)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    BLEPendingLog log;
    mRoot->InterfaceActivity.AddHandler(MakeDelegate(&log, &BLEPendingLog::OnActivity));
    mRoot->InterfaceStateChanged.AddHandler(MakeDelegate(&log, &BLEPendingLog::OnState));
    mRoot->KorvocodeStatusChanged.AddHandler(MakeDelegate(&log, &BLEPendingLog::OnStatus));
    mRoot->BatteryStatusChanged.AddHandler(MakeDelegate(&log, &BLEPendingLog::OnBattery));

    const std::pair<const char*, QStringList> cases[] = {
        {"8c00", {"activity"}},    {"8c01", {"state 1"}},     {"8c02", {"state 0"}}, {"8c05", {}},
        {"8a0300", {"program 5"}}, {"8a0400", {"program 6"}}, {"8a0900", {}},        {"85e40c3c0002", {}},
    };
    for (const auto& [packet, expected] : cases) {
        SCOPED_TRACE(packet);
        device->SendEvent(0, QByteArray::fromHex(packet));
        ASSERT_TRUE(device->WaitIdle());
        log.lines.clear();
        interface->PollForConnections();
        const QString battery = log.lines.takeLast();
        EXPECT_EQ(log.lines, expected);
        EXPECT_EQ(battery, QStringLiteral("battery low %1").arg(QLatin1String(packet) == "85e40c3c0002"));
        log.lines.clear();
        interface->PollForConnections();
        EXPECT_EQ(log.lines.size(), 1) << log.lines.join(',').toStdString();
    }
    EXPECT_EQ(interface->GetBatteryPercent(), 60);
    EXPECT_TRUE(interface->IsBatteryLow());
}

// The device's battery reports reach the root's interface with the percent and the low flag that the
// page shows. The firmware defines no charging or full state: those flags of a report are not kept, an
// asked-for flag is left as the caller set it and the log says it is undefined.
TEST_F(BLEConnectionTest, TheRootsInterfaceKeepsThePercentAndLowFlagAndLeavesChargingAndFullUnset)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    device->Extras().SetBattery(4100, 80, 0x01);
    ASSERT_NE(ConnectThroughRoot(QStringLiteral("Temp 111-222")), nullptr);
    const QString chargingLine = QStringLiteral("Charging has not been defined in the firmware yet.");
    const QString fullLine = QStringLiteral("Full has not been defined in the firmware yet.");
    struct Case
    {
        const char* name;
        uint16_t percent;
        uint8_t flags;
        bool low;
    } cases[] = {
        {"charging, answered to the connection's request", 80, 0x01, false},
        {"full", 100, 0x04, false},
        {"low while charging", 9, 0x03, true},
        {"on its battery", 55, 0x00, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            device->Extras().SetBattery(3700, c.percent, c.flags);
            device->Extras().ReportBattery();
        }
        first = false;
        BLEInterface* interface = FindInterface(QStringLiteral("Temp 111-222"));
        ASSERT_NE(interface, nullptr);
        ASSERT_TRUE(device->WaitIdle());
        EXPECT_EQ(interface->IsBatteryLow(), c.low);
        for (const bool set : {false, true}) {
            LogCapture log;
            bool charging = set;
            bool full = set;
            EXPECT_EQ(interface->GetBatteryLevel(&charging, &full), c.percent);
            EXPECT_EQ(charging, set);
            EXPECT_EQ(full, set);
            EXPECT_EQ(log.Count(chargingLine), 1);
            EXPECT_EQ(log.Count(fullLine), 1);
        }
        // The page's percent asks for no flag and logs nothing.
        LogCapture quiet;
        EXPECT_EQ(interface->GetBatteryPercent(), c.percent);
        EXPECT_EQ(interface->GetBatteryLevel(nullptr, nullptr), c.percent);
        EXPECT_FALSE(quiet.Contains(chargingLine));
        EXPECT_FALSE(quiet.Contains(fullLine));
    }
}

} // namespace

namespace {

// Connecting an interface that has a link first ends that link; the interface stays the root's and
// comes back connected instead of being removed as unused in between.
TEST_F(BLEConnectionTest, ReconnectingEndsTheOldLinkAndKeepsTheInterface)
{
    Record();
    AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    Take();

    ASSERT_TRUE(interface->ConnectTo(QStringLiteral("Temp 111-222")));
    EXPECT_NE(interface->GetBLEDriver(), nullptr);
    EXPECT_FALSE(interface->IsLinkConfirmed());
    EXPECT_TRUE(mRoot->GetInterfaces().contains(interface));
    const QStringList events = Take();
    EXPECT_EQ(events.count(QStringLiteral("InterfaceDisconnected ") + interface->GetName()), 1);
    EXPECT_TRUE(events.filter(QStringLiteral("InterfaceRemoved")).isEmpty())
        << events.join('\n').toStdString();
    EXPECT_EQ(ConnectThroughRoot(QStringLiteral("Temp 111-222")), interface);
}

} // namespace

namespace {

// The cart learns its variant from record 10 when it connects: 1 is the first variant, any other
// value but 0 the second; 0 or a missing record keeps what the advertisement said.
TEST_F(BLEConnectionTest, TheCartTakesItsVariantFromRecord10)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> record;
        int32_t subtype;
    };
    const Case cases[] = {{"no record", {}, 0}, {"1", {1}, 1}, {"7", {7}, 2}, {"0", {0}, 0}};
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Cart 100-%1").arg(++serial, 3, 10, QLatin1Char('0'));
        SimulatedWirelessSensor* device = AddLinkedSensor(name, 1029, {0});
        if (!c.record.empty()) {
            device->Extras().SetRecord(10, c.record);
        }
        BLEInterface cart(1029, 0);
        ASSERT_TRUE(cart.ConnectTo(name));
        EXPECT_EQ(cart.GetSubType(), c.subtype);
        cart.ConnectTo(QString());
    }
}

} // namespace

namespace {

// A device that holds a logged run asks the root whether to connect; refused, the interface lets the
// device go without announcing a connection, and accepted, it connects as usual.
TEST_F(BLEConnectionTest, ADeviceWithLoggedDataAsksBeforeConnecting)
{
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        TearDown();
        SetUp();
        Record();
        mRecorder->mConnectAnswer = accept;
        SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
        device->Extras().SetRecord(0x1F, {1});
        device->Extras().SetLogStatus({0, 0x40, 0x00, 0x00, 0x80, 0x00});
        BLEInterface* interface = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            mRoot->PollConnections();
            interface = FindInterface(QStringLiteral("Temp 111-222"));
            return Take().filter(QStringLiteral("ConnectAndHarvestDataQuery")).size() == 1;
        }));
        EXPECT_EQ(interface != nullptr && interface->IsConnected(), accept);
        const QString connected = QStringLiteral("InterfaceConnected");
        EXPECT_EQ(mJournal.filter(connected).size(), accept ? 1 : 0) << mJournal.join('\n').toStdString();
    }
}

} // namespace

namespace {

// A firmware registry that keeps the wireless drivers it was given; the transport thread may remove.
class LockedFirmwareRegistry : public IFirmwareUpgradeDevices
{
public:
    bool IsInBootMode(UsbDriver*) override { return false; }
    bool AddDevice(UsbDriver*, KorvoBLEDriver* driver) override
    {
        QMutexLocker lock(&mMutex);
        mDrivers.append(driver);
        return true;
    }
    void RemoveDevice(UsbDriver*, KorvoBLEDriver* driver) override
    {
        QMutexLocker lock(&mMutex);
        mDrivers.removeAll(driver);
    }
    void Poll(UsbDriverEventHandler&) override {}
    IFirmwareDeviceEntry* FindDeviceByUsbDriver(const UsbDriver*) const override { return nullptr; }
    IFirmwareDeviceEntry* FindDeviceByBleDriver(const KorvoBLEDriver*) const override { return nullptr; }
    QString ReadVersionText(UsbDriver*, KorvoBLEDriver*) override { return QString(); }
    bool Holds(KorvoBLEDriver* driver) const
    {
        QMutexLocker lock(&mMutex);
        return mDrivers.contains(driver);
    }

private:
    mutable QMutex mMutex;
    QVector<KorvoBLEDriver*> mDrivers;
};

class BLEFirmwareRegistryTest : public BLEInterfaceRootTest
{
protected:
    void SetUp() override
    {
        mFirmwareDevices = &mRegistry;
        BLEInterfaceRootTest::SetUp();
    }
    LockedFirmwareRegistry mRegistry;
};

// A link the device ends, even without an error, takes its driver out of the firmware registry at
// once: no firmware check may go to a driver whose device is gone.
TEST_F(BLEFirmwareRegistryTest, ALinkThatEndsLeavesTheFirmwareRegistry)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    KorvoBLEDriver* driver = interface->GetBLEDriver();
    ASSERT_TRUE(mRegistry.Holds(driver)) << "registered when it connected";

    device->DropLink(0);
    EXPECT_TRUE(WaitFor([&] { return !mRegistry.Holds(driver); }));
    EXPECT_EQ(interface->GetBLEDriver(), driver) << "a link that ends without an error keeps its driver";
}

} // namespace

namespace {

struct SensorChangeCounter : ZEventHandlerHost
{
    void OnChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { sensors.append(args.mSensor); }
    QVector<Halyx::ISensor*> sensors;
};

// A cart that learns another variant from record 10 has the qualifiers renumbered for a changed tag,
// which leaves a lone lettered interface as it is; only the connection's own settings change then
// clears that interface's qualifier, once.
TEST_F(BLEConnectionTest, ACartsNewVariantLeavesTheOtherInterfacesQualifierAsItIs)
{
    struct Case
    {
        std::vector<uint8_t> record;
        int32_t subtype;
    } cases[] = {{{}, 0}, {{1}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        TearDown();
        SetUp();
        AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
        BLEInterface* temperature = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
        ASSERT_NE(temperature, nullptr);
        ASSERT_TRUE(WaitForChannelSensor(*temperature, 0, 4101));
        Halyx::ISensor* sensor = temperature->GetSensors().value(0);

        SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Cart 100-001"), 1029, {0});
        if (!c.record.empty()) {
            device->Extras().SetRecord(10, c.record);
        }
        SensorChangeCounter counter;
        mRoot->SensorChanged.AddHandler(MakeDelegate(&counter, &SensorChangeCounter::OnChanged));
        BLEInterface* cart = ConnectThroughRoot(QStringLiteral("Cart 100-001"));
        ASSERT_NE(cart, nullptr);
        EXPECT_EQ(cart->GetSubType(), c.subtype);
        EXPECT_EQ(counter.sensors.count(sensor), 1);
    }
}

} // namespace

namespace {

// The confirming poll gives a link that went quiet since the connection its chance to come back; a
// device that stays out of reach fails the confirmation and the driver goes.
TEST_F(BLEConnectionTest, TheConfirmingPollReconnectsALinkThatWentQuiet)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface interface(1040, 0);
    ASSERT_TRUE(interface.ConnectTo(QStringLiteral("Temp 111-222")));
    device->LoseLinkQuietly();
    interface.PollForConnections();
    EXPECT_TRUE(interface.IsLinkConfirmed());
    EXPECT_TRUE(device->IsConnected());
    EXPECT_NE(interface.GetBLEDriver(), nullptr);
    interface.ConnectTo(QString());
}

} // namespace
