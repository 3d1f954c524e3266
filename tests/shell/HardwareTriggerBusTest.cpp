// The hardware trigger on a sensor-bus link found by the root's own scan: a trigger manager that
// monitors a trigger probe's measurement has the link arm the trigger it describes, and stopping takes
// it off again.
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundlenD.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "experimentcontrol/ZTriggerInTheBox.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/FakeSensorMeasurement.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <gtest/gtest.h>

#include <memory>

namespace HardwareTriggerBusTest {

// The repository and the experiment control of the test on page 1, the root on the services the engine
// start builds over a simulated USB bus with a two-port link: the trigger probe on port 0, a plain
// voltage probe on port 1, both sampling every millisecond.
class HardwareTriggerBusTest : public BundleTest
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundlenD::RegisterBundleClass();
        HardwareBackends backends;
        backends.usbHost = mBus;
        KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        mDevice->PlugSensor(0, 4110);
        mDevice->PlugSensor(1, 4102);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        mRoot->PollConnections();
        ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
        mProbe = mRoot->GetInterfaces().first()->GetChannels().value(0)->GetSensor();
        ASSERT_NE(mProbe, nullptr);

        mControl = ZExperimentControl::GetInstance();
        mControl->CreateSettings(1, false);
        mControl->SetActiveSettings(1);
        // The page's rate is a millisecond, which monitoring gives its sensors.
        mControl->GetActiveSettings()->SetCommonRate(SamplingRate(0.001, UnitCode::Seconds));
    }
    void TearDown() override
    {
        mControl->Shutdown();
        KorvoHardware::DestroyInstance();
        // The test's own sampling start copied the stopped control's hold flag into the class-wide copy
        // every later measurement reads; without a root the copy is cleared again.
        KorvoMeasurement().PrepareForSampling();
        KorvoHardware::SetServices({});
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
    }

    KorvoTriggerState& Trigger() { return *dynamic_cast<KorvoTriggerState*>(mRoot->GetTriggerState()); }
    // A display of the repository's sensor measurement on the probe's voltage, on inputs 0 and 1.
    ZData::IDataBundle* DisplayOfProbeVoltage()
    {
        auto* measurement = new FakeSensorMeasurement(QUuid::createUuid());
        measurement->mHardware = mProbe->GetMeasurementByID(4);
        mRepository->AddDataSource(measurement);
        ZData::IDataBundle* bundle = mRepository->CreateDataBundleND(&mOwner);
        mBundles.push_back(bundle);
        const ZDataToken token(measurement->GetEUID(), QUuid(), measurement->GetDataSourceType(),
                               UnitCode::None);
        bundle->AddInput(token);
        bundle->AddInput(token);
        return bundle;
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    KorvoHardware* mRoot = nullptr;
    Halyx::ISensor* mProbe = nullptr;
    ZExperimentControl* mControl = nullptr; // the process's control, deleted by its Shutdown
};

TEST_F(HardwareTriggerBusTest, MonitoringWithATriggerManagerArmsTheLinksTrigger)
{
    ZTriggerManager* manager = new ZTriggerManager(kTriggerManagerTriggering);
    ASSERT_EQ(manager->SetDataBundle(DisplayOfProbeVoltage(), 1), 0);
    manager->SetActive(true);
    manager->SetBehavior(Conditions::kBehaviorPositiveEdge);
    manager->SetOneShot(true);
    manager->SetThreshold(ZPhysicalQuantity(2.5, 0));
    manager->SetBuffers({ZDuration(300.0, UnitCode::Milliseconds), ZDuration(0.3, UnitCode::Seconds)});

    ASSERT_TRUE(mControl->StartMonitoring());
    ASSERT_TRUE(manager->UsesHardwareTrigger());
    // Monitoring samples, and the hardware trigger's reconfiguration starts it again; the link arms its
    // trigger: the level in raw units, 300 + 300 samples held at 512, the voltage's raw field, rising.
    ASSERT_TRUE(mRoot->IsSampling());
    EXPECT_TRUE(Trigger().IsHardwareTriggerArmed());
    EXPECT_TRUE(Trigger().IsSingleShot());
    EXPECT_EQ(mDevice->PortState(0).memory.value(10), QByteArray::fromHex("19002c01d400ffff3000"));
    EXPECT_EQ(mDevice->PortState(0).configuration, QByteArray::fromHex("0100010000010100"));

    // Stopping detaches the manager: the trigger state is off and the next run streams plainly.
    mControl->Stop();
    EXPECT_EQ(ZTriggerManager::GetHardwareTrigger(), nullptr);
    EXPECT_EQ(Trigger().GetTriggerMode(), 0);
    EXPECT_EQ(Trigger().GetTriggerMeasurement(), nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_FALSE(Trigger().IsHardwareTriggerArmed());
    EXPECT_EQ(mDevice->PortState(0).configuration, QByteArray::fromHex("01000c0000000100"));
    mRoot->StopSampling(true, false);
}

// A recording whose start condition the link watches itself: the trigger state is taken for the hardware
// trigger, with the level kind of a start condition, the probe's voltage, the level, the edge and the
// pre- and post-trigger times (no pre-trigger time when no pre-data is kept), and the link arms it. A
// later recording that does not use it takes it off the trigger state, so the link streams plainly.
TEST_F(HardwareTriggerBusTest, ARecordingsHardwareStartIsArmedByTheLinkAndNotLeftToTheNextRecording)
{
    const QUuid voltage = DisplayOfProbeVoltage()->GetInputDataToken(0).GetDataSourceID();
    ZStartCondition* start = mControl->GetActiveSettings()->GetStartCondition();
    ASSERT_EQ(start->SetDataSourceId(voltage), 0);
    start->SetBehavior(Conditions::kBehaviorPositiveEdge);
    start->SetThreshold(ZPhysicalQuantity(2.5, 0));
    start->SetBuffers({ZDuration(300.0, UnitCode::Milliseconds), ZDuration(0.0, UnitCode::Seconds)});
    start->SetUseHardwareTriggering(true);
    start->SetActive(true);
    struct Case
    {
        bool keepPreData;
        double pre;
    } const cases[] = {{true, 0.3}, {false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepPreData);
        start->SetKeepPreData(c.keepPreData);
        ZNumberedObjectID run;
        ASSERT_TRUE(mControl->StartRecording(run));
        EXPECT_TRUE(Trigger().IsHardwareTriggerEnabled());
        EXPECT_EQ(Trigger().GetTriggerOption(), 1);
        EXPECT_EQ(Trigger().GetTriggerMeasurement(), mProbe->GetMeasurementByID(4));
        EXPECT_EQ(Trigger().GetTriggerLevel(), 2.5);
        EXPECT_EQ(Trigger().GetTriggerMode(), Conditions::kBehaviorPositiveEdge);
        EXPECT_DOUBLE_EQ(Trigger().GetPreTriggerTime(), c.pre);
        EXPECT_EQ(Trigger().GetPostTriggerTime(), 10000.0);
        EXPECT_TRUE(Trigger().IsHardwareTriggerArmed());
        EXPECT_EQ(mDevice->PortState(0).configuration, QByteArray::fromHex("0100010000010100"));
        mControl->Stop();
    }

    start->SetUseHardwareTriggering(false);
    start->SetActive(false);
    ZNumberedObjectID run;
    ASSERT_TRUE(mControl->StartRecording(run));
    ASSERT_TRUE(mRoot->IsSampling());
    EXPECT_EQ(Trigger().GetTriggerMode(), 0);
    EXPECT_EQ(Trigger().GetTriggerMeasurement(), nullptr);
    EXPECT_FALSE(Trigger().IsHardwareTriggerArmed());
    EXPECT_EQ(mDevice->PortState(0).configuration, QByteArray::fromHex("01000c0000000100"));
    mControl->Stop();
}

} // namespace HardwareTriggerBusTest
