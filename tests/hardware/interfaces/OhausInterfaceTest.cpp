#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "hardware/DeviceFakes.h"
#include "hardware/HardwareIdleThread.h"
#include "hardware/HardwareServicesBuilder.h"
#include "drivers/balance/OhausBalanceDriver.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/balance/OhausInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedBalance.h"
#include "support/devices/SimulatedBleBalance.h"
#include "support/devices/SimulatedDongleBridge.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <functional>
#include <memory>

namespace {

const QString kBalanceFtdi = QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6015");
const QString kBalanceCh340 = QStringLiteral("USB\\VID_1A86&PID_7523");

// The engine's root and repository over the services the engine start builds, with the computer's
// serial ports simulated in a folder where balances sit at the far end of pseudo terminals. The
// root's clock is the test's.
class OhausInterfaceTest : public RepositoryTest, public ZEventHandlerHost
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }

    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        RegisterRecordingClasses(mKeeper);
        HardwareBackends backends;
        auto ports = std::make_unique<SimulatedSerialPorts>(mFolder.path());
        mPorts = ports.get();
        backends.serialPorts = std::move(ports);
        KorvoHardwareServices services = BuildHardwareServices(std::move(backends));
        services.tickCount = [this] { return mTicks.load(); };
        // An empty relay: listing devices never starts the companion program here.
        services.relayScanner = RelayScannerService(std::make_unique<ZBLEScanner>());
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        RepositoryTest::SetUp();
        mRecorder = std::make_unique<DeviceEventRecorder>(*mRoot, mJournal);
        mRoot->HardwareError.AddHandler(MakeDelegate(this, &OhausInterfaceTest::OnHardwareError));
    }
    void TearDown() override
    {
        mRecorder.reset();
        RepositoryTest::TearDown();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
        mBalance.reset();
    }

    // A balance on an adapter of that hardware id, found by the next connection poll.
    OhausInterface* PlugBalance(const QString& hardwareId, const QString& display)
    {
        mBalance = std::make_unique<SimulatedBalance>(mFolder.path(), QStringLiteral("ttyUSB0"));
        EXPECT_TRUE(mBalance->IsValid());
        mBalance->SetDisplay(display);
        mPorts->Plug(QStringLiteral("ttyUSB0"), hardwareId);
        mRoot->PollConnections();
        return mRoot->GetInterfaces().isEmpty()
                   ? nullptr
                   : dynamic_cast<OhausInterface*>(mRoot->GetInterfaces().first());
    }
    void PollSamples() { static_cast<IIdlePolledRoot*>(mRoot)->PollSampling(); }
    // The balance's mass, showing 12.5 g, read once and then recorded into run 1 until the run holds
    // that first reading and one taken after `showNext` changed the display: the run's pairs.
    void ReadThenRecordTwo(OhausInterface& balance, KorvoSensor& sensor,
                           const std::function<void()>& showNext, Pairs& values)
    {
        KorvoMeasurement* mass = sensor.FindMeasurement(0);
        ASSERT_NE(mass, nullptr);
        auto* run =
            ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(mass->GetEUID()));
        ASSERT_NE(run, nullptr) << "the balance's mass got no sensor measurement";

        // A single read asks the balance to print.
        ASSERT_TRUE(balance.ReadSingleValue(mass));
        EXPECT_DOUBLE_EQ(mass->GetCurrentValue(), 12.5);

        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        // The first reading is taken at once; later ones each second.
        ASSERT_TRUE(WaitFor([&] {
            PollSamples();
            ZDataSet* set = run->GetDataSet(runID);
            return set != nullptr && set->GetCount() >= 1;
        }));
        showNext();
        ASSERT_TRUE(WaitFor([&] {
            PollSamples();
            return run->GetDataSet(runID)->GetCount() >= 2;
        }));
        mRoot->StopSampling(false, false);
        mRepository->EndCollection();
        values = PairsOf(*run->GetDataSet(runID));
    }
    QStringList Take()
    {
        QStringList lines = mJournal;
        mJournal.clear();
        return lines;
    }
    void OnHardwareError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args)
    {
        mJournal.append(QStringLiteral("HardwareError %1").arg(args.mErrorCode));
    }

    QTemporaryDir mFolder;
    SourceClassKeeper mKeeper;
    SimulatedSerialPorts* mPorts = nullptr; // owned by the root's port list
    std::atomic<uint32_t> mTicks{1000};
    KorvoHardware* mRoot = nullptr;
    std::unique_ptr<SimulatedBalance> mBalance;
    QStringList mJournal;
    std::unique_ptr<DeviceEventRecorder> mRecorder;
};

TEST_F(OhausInterfaceTest, AFoundBalanceMakesItsSensorAndItsReadingsBecomeARun)
{
    OhausInterface* balance = PlugBalance(kBalanceFtdi, QStringLiteral("  12.50 g"));
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(balance->GetType(), 18);
    EXPECT_EQ(balance->GetName(), QStringLiteral("Ohaus Balance"));
    EXPECT_EQ(balance->GetConnectionName(), QStringLiteral("Ohaus Balance"));
    auto* sensor = dynamic_cast<KorvoSensor*>(balance->GetChannels().value(0)->GetSensor());
    ASSERT_NE(sensor, nullptr) << "the connection poll put no balance sensor on the channel";
    EXPECT_EQ(sensor->GetSensorID(), 3002);
    EXPECT_EQ(sensor->GetSampleSize(), 8);
    EXPECT_TRUE(Take().contains(QStringLiteral("SensorConnected Balance")));
    Pairs values;
    ASSERT_NO_FATAL_FAILURE(ReadThenRecordTwo(
        *balance, *sensor, [&] { mBalance->SetDisplay(QStringLiteral("-0.5 LB")); }, values));
    ASSERT_GE(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values[0].second, 12.5);
    EXPECT_DOUBLE_EQ(values.back().second, -226.79615);
    EXPECT_DOUBLE_EQ(values[1].first - values[0].first, 1.0);
    const QStringList commands = mBalance->Commands();
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.first(), QStringLiteral("0P"));
    // The single read and one request per reading; a poll in flight when sampling stopped may add one.
    EXPECT_GE(commands.count(QStringLiteral("P")), int(values.size()) + 1);

    // Pulled out: the root hears of it through the next scan.
    Take();
    mBalance->Unplug();
    mPorts->Unplug(QStringLiteral("ttyUSB0"));
    mRoot->PollConnections();
    EXPECT_FALSE(balance->IsConnected());
    const QStringList events = Take();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceDisconnected Ohaus Balance")))
        << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("SensorDisconnected Balance")))
        << events.join('|').toStdString();
}

// A balance that stops answering gives no reading: the single read fails and keeps the last value,
// and the run gets no point for the poll it missed, never a zero.
TEST_F(OhausInterfaceTest, ABalanceThatGoesSilentGivesNoReadingAndTheRunNoPointForTheMissedPoll)
{
    OhausInterface* balance = PlugBalance(kBalanceFtdi, QStringLiteral("  12.50 g"));
    ASSERT_NE(balance, nullptr);
    auto* sensor = dynamic_cast<KorvoSensor*>(balance->GetChannels().value(0)->GetSensor());
    ASSERT_NE(sensor, nullptr);
    KorvoMeasurement* mass = sensor->FindMeasurement(0);
    ASSERT_NE(mass, nullptr);
    auto* run = ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(mass->GetEUID()));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(balance->ReadSingleValue(mass));
    EXPECT_DOUBLE_EQ(mass->GetCurrentValue(), 12.5);
    mBalance->SetSilent(true);
    EXPECT_FALSE(balance->ReadSingleValue(mass));
    EXPECT_DOUBLE_EQ(mass->GetCurrentValue(), 12.5);
    mBalance->SetSilent(false);

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    auto count = [&] {
        PollSamples();
        ZDataSet* set = run->GetDataSet(runID);
        return set != nullptr ? set->GetCount() : 0;
    };
    ASSERT_TRUE(WaitFor([&] { return count() >= 1; }));
    // A request that reaches the silent balance goes unanswered: that poll misses its reading.
    mBalance->SetSilent(true);
    const int asked = mBalance->Commands().count(QStringLiteral("P"));
    ASSERT_TRUE(WaitFor([&] { return mBalance->Commands().count(QStringLiteral("P")) > asked; }));
    mBalance->SetSilent(false);
    mBalance->SetDisplay(QStringLiteral("14 g"));
    ASSERT_TRUE(WaitFor(
        [&] {
            PollSamples();
            const Pairs values = PairsOf(*run->GetDataSet(runID));
            return !values.empty() && values.back().second == 14.0;
        },
        15000));
    mRoot->StopSampling(false, false);
    mRepository->EndCollection();
    for (const auto& point : PairsOf(*run->GetDataSet(runID))) {
        EXPECT_TRUE(point.second == 12.5 || point.second == 14.0) << point.first << " " << point.second;
    }
}

TEST_F(OhausInterfaceTest, ASelfSendingBalanceSilentForThreeSecondsIsDisconnectedOnce)
{
    OhausInterface* balance = PlugBalance(kBalanceCh340, QStringLiteral("5.0 N"));
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(balance->GetType(), 29);
    EXPECT_EQ(balance->GetConnectionName(), QStringLiteral("ADAM Balance"));
    Halyx::ISensor* sensor = balance->GetChannels().value(0)->GetSensor();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 3004);
    Take();

    // Its own lines arrive; the single read takes the last one as sent.
    ASSERT_TRUE(mBalance->SendDisplayLine());
    auto* mass = dynamic_cast<KorvoSensor*>(sensor)->FindMeasurement(0);
    ASSERT_TRUE(WaitFor([&] {
        balance->ReadSingleValue(mass);
        return mass->GetCurrentValue() != 0.0;
    }));
    EXPECT_NEAR(mass->GetCurrentValue(), 509.858106489, 1e-6);

    // 3000 ms of silence is still a link; 3001 ms is not.
    mTicks += 3000;
    mRoot->PollConnections();
    EXPECT_TRUE(balance->IsConnected());
    EXPECT_TRUE(Take().filter(QStringLiteral("HardwareError")).isEmpty());
    mTicks += 1;
    mRoot->PollConnections();
    EXPECT_FALSE(balance->IsConnected());
    const QStringList events = Take();
    EXPECT_EQ(events.count(QStringLiteral("HardwareError 2")), 1) << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceDisconnected ADAM Balance")))
        << events.join('|').toStdString();
    // Disconnected, it gets no new sensor in the same poll; the next scan offers the port again.
    EXPECT_EQ(balance->GetChannels().value(0)->GetSensor(), nullptr);
    EXPECT_TRUE(events.filter(QStringLiteral("SensorConnected")).isEmpty()) << events.join('|').toStdString();
    mRoot->PollConnections();
    EXPECT_TRUE(balance->IsConnected());
    EXPECT_NE(balance->GetChannels().value(0)->GetSensor(), nullptr);
}

TEST_F(OhausInterfaceTest, APortThatDoesNotOpenIsRetriedOnTheSameInterface)
{
    // Listed by the system but not openable (no device behind the name, as without access rights).
    mPorts->Plug(QStringLiteral("ttyUSB3"), kBalanceFtdi);
    for (int scan = 0; scan < 3; ++scan) {
        mRoot->PollConnections();
        ASSERT_EQ(mRoot->GetInterfaces().size(), 1) << "scan " << scan;
        EXPECT_FALSE(mRoot->GetInterfaces().first()->IsConnected()) << "scan " << scan;
    }
    // Once it opens, the same interface takes it.
    SimulatedBalance late(mFolder.path(), QStringLiteral("ttyUSB3"));
    ASSERT_TRUE(late.IsValid());
    late.SetDisplay(QStringLiteral("1 g"));
    mRoot->PollConnections();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_TRUE(mRoot->GetInterfaces().first()->IsConnected());
}

// A serial probe pass (another maker's serial bridge arrived) asks every interface on a port to
// connect to it again: the balance connects over the port it holds and keeps it and its sensor.
TEST_F(OhausInterfaceTest, ASerialProbePassKeepsTheBalanceOnItsPort)
{
    OhausInterface* balance = PlugBalance(kBalanceFtdi, QStringLiteral("  12.50 g"));
    ASSERT_NE(balance, nullptr);
    ISerialPort* port = balance->GetSerialPort();
    ASSERT_NE(port, nullptr);
    Halyx::ISensor* sensor = balance->GetChannels().value(0)->GetSensor();
    ASSERT_NE(sensor, nullptr);
    Take();

    LogCapture log;
    mRoot->ProbeSerialPorts();
    EXPECT_FALSE(log.Contains(QStringLiteral("Interface not responding to connection request")));
    EXPECT_EQ(balance->GetSerialPort(), port);
    EXPECT_TRUE(balance->IsConnected());
    EXPECT_TRUE(Take().filter(QStringLiteral("InterfaceDisconnected")).isEmpty());
    EXPECT_EQ(balance->GetChannels().value(0)->GetSensor(), sensor);
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    ASSERT_NE(korvo, nullptr);
    KorvoMeasurement* mass = korvo->FindMeasurement(0);
    ASSERT_NE(mass, nullptr);
    EXPECT_TRUE(balance->ReadSingleValue(mass));
    EXPECT_DOUBLE_EQ(mass->GetCurrentValue(), 12.5);
}

TEST_F(OhausInterfaceTest, AnFtdiBalanceIsNeverDroppedForSilence)
{
    OhausInterface* balance = PlugBalance(kBalanceFtdi, QStringLiteral("1 g"));
    ASSERT_NE(balance, nullptr);
    Take();
    mTicks += 60000;
    mRoot->PollConnections();
    EXPECT_TRUE(balance->IsConnected());
    EXPECT_TRUE(Take().filter(QStringLiteral("HardwareError")).isEmpty());
}

TEST_F(OhausInterfaceTest, PeriodsAreWholeSecondsAndOnlyTheBalanceSensorIsListed)
{
    OhausInterface balance(18);
    const struct
    {
        double asked;
        double given;
    } cases[] = {{0.5, 0.0}, {2.9999, 3.0}, {1.0, 1.0}, {10.4, 10.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(balance.GetSupportedSamplePeriod(nullptr, c.asked, false), c.given) << c.asked;
    }
    QVector<QPair<QString, int32_t>> sensors;
    ASSERT_TRUE(balance.ListChannelSensors(0, sensors, false));
    ASSERT_EQ(sensors.size(), 1);
    EXPECT_EQ(sensors[0].second, 3002);
    // Without a device nothing samples and an empty name only disconnects.
    EXPECT_FALSE(balance.PrepareSampling());
    EXPECT_FALSE(balance.StartSampling(0));
    EXPECT_FALSE(balance.ConnectTo(QString()));
    EXPECT_FALSE(balance.ConnectTo(QStringLiteral("NoSuchBalance")));
    EXPECT_FALSE(balance.IsConnected());
}

// A balance adapter advertising "OHBT_..." is found by the root's dongle scan, listed as a balance,
// connected by name as the page's connect request does, and its readings become a run; a lost link
// drops it once.
TEST_F(OhausInterfaceTest, ABluetoothBalanceFoundThroughTheDongleBecomesARunAndItsLossIsReported)
{
    const QString name = QStringLiteral("OHBT_4711");
    SimulatedDongle dongle(mFolder.path(), QStringLiteral("ttyACM0"));
    ASSERT_TRUE(dongle.IsValid());
    SimulatedBleBalance device(name, SimulatedBleBalance::kCommandId);
    device.Balance().SetDisplay(QStringLiteral("  12.50 g"));
    SimulatedDongleBridge bridge(
        dongle, device, QByteArray::fromHex("0102030405a6"), SimulatedDongleBridge::UuidOfId(0x70C399CD),
        {SimulatedDongleBridge::UuidOfId(OhausBalanceDriver::kCommandCharacteristic)});
    mPorts->Plug(QStringLiteral("ttyACM0"), QStringLiteral("USB\\VID_2458&PID_0001"));
    ASSERT_TRUE(mRoot->StartWirelessScan());
    ASSERT_TRUE(WaitFor([&] { return dongle.Discovering(); }));
    ASSERT_TRUE(bridge.Advertise());
    Halyx::AvailableDevice listed;
    ASSERT_TRUE(WaitFor([&] {
        QVector<Halyx::AvailableDevice> devices;
        mRoot->EnumerateAvailableDevices(nullptr, devices);
        for (const Halyx::AvailableDevice& entry : devices) {
            if (entry.name == name) {
                listed = entry;
                return true;
            }
        }
        return false;
    }));
    mRoot->StopWirelessScan();
    EXPECT_EQ(listed.interfaceType, 18);

    Halyx::IInterface* found =
        mRoot->ConnectWirelessDevice(listed.interfaceType, listed.interfaceSubType, listed.name, false, 0);
    auto* balance = dynamic_cast<OhausInterface*>(found);
    ASSERT_NE(balance, nullptr);
    ASSERT_TRUE(balance->ConnectTo(name));
    EXPECT_TRUE(balance->IsConnected());
    EXPECT_TRUE(balance->IsBluetoothConnection());
    EXPECT_EQ(balance->GetSerialPort(), nullptr);
    EXPECT_EQ(balance->GetConnectionName(), name);
    mRoot->PollConnections();
    auto* sensor = dynamic_cast<KorvoSensor*>(balance->GetChannels().value(0)->GetSensor());
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 3002);
    Pairs values;
    ASSERT_NO_FATAL_FAILURE(ReadThenRecordTwo(
        *balance, *sensor, [&] { device.Balance().SetDisplay(QStringLiteral("1.5 oz")); }, values));
    ASSERT_GE(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values[0].second, 12.5);
    EXPECT_DOUBLE_EQ(values.back().second, 1.5 * 28.3495);
    const QStringList commands = device.Balance().Commands();
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.first(), QStringLiteral("0P"));
    EXPECT_FALSE(device.Balance().Terminators().contains("\r\r"));

    // The adapter goes out of range: the next poll reports it once and lets it go.
    Take();
    ASSERT_TRUE(dongle.DropLink(bridge.Index(), 0x0208));
    ASSERT_TRUE(WaitFor([&] { return !balance->IsBluetoothConnection(); }));
    mRoot->PollConnections();
    mRoot->PollConnections();
    EXPECT_FALSE(balance->IsConnected());
    const QStringList events = Take();
    EXPECT_EQ(events.count(QStringLiteral("HardwareError 2")), 1) << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceDisconnected Ohaus Balance")))
        << events.join('|').toStdString();
}

} // namespace
