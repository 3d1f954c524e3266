// The heart-rate interface over a chest strap that the root finds through its dongle scan: the rate it
// follows, the samples its own thread takes, a run recorded into the repository and a lost link.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "hardware/DeviceRootFixture.h"
#include "hardware/HardwareErrorLog.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/standard/StandardBLEInterface.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/DataSetPairs.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedHeartRateMonitor.h"

#include <QDomDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>

namespace {

const QString kHeartRateStrapName = QStringLiteral("Polar H7 4A2B1C");

// The root on the services the engine start builds, with the shipped datasheets, a dongle on a serial
// port and a heart-rate strap in its reach. The relay's scanner is a plain one: no companion starts.
class HeartRateRootTest : public DeviceRootTest
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void SetUp() override
    {
        ASSERT_TRUE(mDongle.IsValid());
        DeviceRootTest::SetUp();
    }
    void AddServices(KorvoHardwareServices& services) override
    {
        auto ports = std::make_unique<SimulatedSerialPorts>(mFolder.path());
        ports->Plug(QStringLiteral("ttyACM0"), QStringLiteral("USB\\VID_2458&PID_0001"));
        HardwareBackends backends;
        backends.serialPorts = std::move(ports);
        KorvoHardwareServices built = BuildHardwareServices(std::move(backends));
        built.relayScanner = RelayScannerService(std::make_unique<ZBLEScanner>());
        built.tickCount = [this] { return mTicks.load(); };
        built.firmwareDevices = services.firmwareDevices;
        services = std::move(built);
        mFactory = nullptr;
        mDrivers = nullptr;
    }

    bool Lists(const QString& name, Halyx::AvailableDevice& found)
    {
        QVector<Halyx::AvailableDevice> devices;
        mRoot->EnumerateAvailableDevices(nullptr, devices);
        for (const Halyx::AvailableDevice& device : devices) {
            if (device.name == name) {
                found = device;
                return true;
            }
        }
        return false;
    }

    // Scans until the strap is listed, then connects it as the page's connect request does.
    StandardBLEInterface* ConnectStrap()
    {
        EXPECT_TRUE(mRoot->StartWirelessScan());
        EXPECT_TRUE(WaitFor([&] { return mDongle.Discovering(); }));
        EXPECT_TRUE(mStrap.Advertise());
        Halyx::AvailableDevice found;
        EXPECT_TRUE(WaitFor([&] { return Lists(kHeartRateStrapName, found); }));
        EXPECT_EQ(found.interfaceType, 24);
        Halyx::IInterface* interface =
            mRoot->ConnectWirelessDevice(found.interfaceType, found.interfaceSubType, found.name, false, 0);
        auto* strap = dynamic_cast<StandardBLEInterface*>(interface);
        if (strap == nullptr || !strap->ConnectTo(found.name)) {
            ADD_FAILURE() << "the strap did not connect";
            return nullptr;
        }
        return strap;
    }

    QTemporaryDir mFolder;
    SimulatedDongle mDongle{mFolder.path(), QStringLiteral("ttyACM0")};
    SimulatedHeartRateMonitor mStrap{mDongle, kHeartRateStrapName.toUtf8()};
    std::atomic<uint32_t> mTicks{1000};
};

// The standard measurement in both rate widths becomes the rate; a zero rate and short notifications
// change nothing, fields after the rate are not read, and the characteristic is not examined.
TEST(HeartRateDecoding, TheRateFollowsTheStandardMeasurementWhateverItsWidth)
{
    StandardBLEInterface strap;
    const struct Case
    {
        QByteArray notification;
        double rate;
    } cases[] = {
        {QByteArray::fromHex("0048"), 72},
        {QByteArray::fromHex("014801"), 328},
        {QByteArray::fromHex("0000"), 328},
        {QByteArray::fromHex("00"), 328},
        {QByteArray::fromHex("0150"), 328},
        {QByteArray(), 328},
        {SimulatedHeartRateMonitor::Measurement(61, false, true, {800, 812}), 61},
        {SimulatedHeartRateMonitor::Measurement(190, true, false), 190},
        {SimulatedHeartRateMonitor::Measurement(0, true, true, {700}), 190},
    };
    uint32_t charId = StandardBLEInterface::kHeartRateMeasurementId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notification.toHex().toStdString());
        strap.OnData(charId++, reinterpret_cast<const uint8_t*>(c.notification.constData()),
                     c.notification.size());
        EXPECT_EQ(strap.GetHeartRate(), c.rate);
    }
}

// The strap found by the root's scan brings its sensor on the first connection poll, announces itself
// connected, and the rate it sends is sampled at the sensor's period into a run of the repository.
TEST_F(HeartRateRootTest, TheStrapFoundByTheScanIsRecordedIntoARun)
{
    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    ASSERT_TRUE(QDir(staging.path()).mkdir(QStringLiteral("data")));
    const QDir oldStaging = GetExperimentStagingPath();
    SetExperimentStagingPath(QDir(staging.path()));
    SourceClassKeeper keeper;
    RegisterRecordingClasses(keeper);
    ZDataRepository::CreateInstance();
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ASSERT_NE(repository, nullptr);

    StandardBLEInterface* strap = ConnectStrap();
    ASSERT_NE(strap, nullptr);
    EXPECT_TRUE(mRoot->HasStandardBLEInterface());
    Record();
    mRoot->PollConnections();
    const QVector<Halyx::ISensor*> sensors = strap->GetSensors();
    ASSERT_EQ(sensors.size(), 1);
    Halyx::ISensor* sensor = sensors.first();
    EXPECT_EQ(sensor->GetSensorID(), 4120);
    const QStringList events = Take();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceConnected ") + strap->GetName()))
        << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("SensorConnected ") + sensor->GetName()))
        << events.join('|').toStdString();
    EXPECT_EQ(strap->GetConnectionName(), kHeartRateStrapName);

    // The strap notifies far faster than the sensor samples.
    mStrap.SetHeartRate(72);
    mStrap.Start(20);
    ASSERT_TRUE(WaitFor([&] { return strap->GetHeartRate() == 72; }));
    ASSERT_EQ(sensor->SetSamplePeriod(1.0), 0);
    Halyx::IMeasurement* rate = sensor->GetMeasurements(false).value(0);
    ASSERT_NE(rate, nullptr);

    repository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid run = ZDataParameterManager::GetInstance()->GetRunId(1);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    Pairs recorded;
    const auto stored = [&] {
        mRoot->PollSampling();
        ZDataMeasurement* source =
            ZDataRepository::ToDataMeasurementObject(repository->GetSensorMeasurement(rate->GetEUID()));
        const ZDataSet* set = source != nullptr ? source->GetDataSet(run) : nullptr;
        recorded = set != nullptr ? PairsOf(*set) : Pairs();
        return recorded.size() >= 2;
    };
    EXPECT_TRUE(WaitFor(stored, 10000)) << recorded.size();
    // The newest sample waits for a newer one.
    EXPECT_GE(strap->QueuedSampleCount(), 1);
    mRoot->StopSampling(true, false);
    repository->EndCollection();
    mStrap.Stop();

    ASSERT_GE(recorded.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(recorded[i].first, double(i), 1e-9);
        EXPECT_DOUBLE_EQ(recorded[i].second, 72.0);
    }
    ZDataRepository::DestroyInstance();
    SetExperimentStagingPath(oldStaging);
}

// A strap that goes out of range is reported disconnected, then once as a hardware error at the next
// sample poll; when it advertises again, the next connection poll after two seconds takes it back.
TEST_F(HeartRateRootTest, ALostStrapIsReportedAndTakenBackWhenItIsFoundAgain)
{
    StandardBLEInterface* strap = ConnectStrap();
    ASSERT_NE(strap, nullptr);
    mRoot->PollConnections();
    Record();
    HardwareErrorLog errors(*mRoot);

    ASSERT_TRUE(mStrap.DropLink());
    // The link loss arrives on the dongle's thread; the connection poll reports it.
    QStringList events;
    EXPECT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        events += Take();
        return events.contains(QStringLiteral("InterfaceDisconnected ") + strap->GetName());
    })) << events.join('|').toStdString();
    EXPECT_FALSE(strap->IsConnected());
    ASSERT_EQ(strap->GetSensors().size(), 1);
    EXPECT_TRUE(
        events.contains(QStringLiteral("SensorDisconnected ") + strap->GetSensors().first()->GetName()));
    strap->PollForData();
    strap->PollForData();
    EXPECT_EQ(errors.mCodes, QVector<int32_t>{2});

    ASSERT_TRUE(mRoot->StartWirelessScan());
    ASSERT_TRUE(WaitFor([&] { return mDongle.Discovering(); }));
    ASSERT_TRUE(mStrap.Advertise());
    Halyx::AvailableDevice found;
    ASSERT_TRUE(WaitFor([&] { return Lists(kHeartRateStrapName, found); }));
    mTicks += 2001;
    mRoot->PollConnections();
    EXPECT_TRUE(strap->IsConnected());
    events = Take();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceConnected ") + strap->GetName()))
        << events.join('|').toStdString();

    // Disconnecting on request stops the reconnection.
    EXPECT_FALSE(strap->ConnectTo(QString()));
    mTicks += 2001;
    mRoot->PollConnections();
    EXPECT_FALSE(strap->IsConnected());
}

// The root saves the heart-rate interface with its sensor and builds it again from the settings; the
// first connection poll then keeps that sensor rather than making a second one.
TEST_F(HeartRateRootTest, TheRootsSettingsBringTheInterfaceAndItsSensorBack)
{
    StandardBLEInterface* strap = ConnectStrap();
    ASSERT_NE(strap, nullptr);
    mRoot->PollConnections();
    ASSERT_EQ(strap->GetSensors().size(), 1);
    const QUuid sensor = strap->GetSensors().first()->GetEUID();
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    document.appendChild(section);
    ASSERT_EQ(mRoot->SaveSettings(section), 0);

    ASSERT_EQ(mRoot->LoadSettings(section), 0);
    StandardBLEInterface* loaded = nullptr;
    for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
        loaded = loaded != nullptr ? loaded : dynamic_cast<StandardBLEInterface*>(interface);
    }
    ASSERT_NE(loaded, nullptr);
    loaded->PollForConnections();
    ASSERT_EQ(loaded->GetSensors().size(), 1);
    EXPECT_EQ(loaded->GetSensors().first()->GetEUID(), sensor);
    EXPECT_EQ(loaded->GetSensors().first()->GetSensorID(), 4120);
}

// The sensor's period is kept to whole microseconds and at least a second; a sensor of any other
// interface gets no period. The sensor comes with the first connection poll, with or without a device.
TEST_F(HeartRateRootTest, PeriodsAreWholeMicrosecondsOfAtLeastASecond)
{
    StandardBLEInterface strap;
    StandardBLEInterface other;
    EXPECT_FALSE(strap.IsConnected());
    strap.PollForConnections();
    other.PollForConnections();
    ASSERT_EQ(strap.GetSensors().size(), 1);
    ASSERT_EQ(other.GetSensors().size(), 1);
    const Halyx::ISensor* own = strap.GetSensors().first();
    const struct Case
    {
        double asked;
        double given;
    } cases[] = {{0.25, 1.0}, {2.0000004, 2.0}, {1.5, 1.5}, {60.0, 60.0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(strap.GetSupportedSamplePeriod(own, c.asked, false), c.given) << c.asked;
    }
    EXPECT_EQ(strap.GetSupportedSamplePeriod(other.GetSensors().first(), 1.5, false), 0.0);
    // Without a device nothing samples.
    EXPECT_FALSE(strap.PrepareSampling());
    EXPECT_FALSE(strap.StartSampling(0xFFFE));
}

// A reset only says so: the strap stays with its scanner and its sensor on its channel.
TEST_F(HeartRateRootTest, AResetKeepsTheStrapAndItsSensor)
{
    StandardBLEInterface* strap = ConnectStrap();
    ASSERT_NE(strap, nullptr);
    mRoot->PollConnections();
    ASSERT_EQ(strap->GetSensors().size(), 1);
    strap->ResetInterface();
    EXPECT_EQ(strap->GetSensors().size(), 1);
    EXPECT_EQ(strap->GetChannels().size(), 1);
    EXPECT_TRUE(strap->IsConnected());
}

} // namespace
