// A photogate-spacing measurement is not offered on a channel of a digital timing adapter; what a
// digital adapter says also decides whether its timing sensor may be removed.
#include "SensorOpsFakes.h"

#include "hardware/KorvoHardware.h"
#include "hardware/RootFakes.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace SensorOpsFakes;

namespace {

// Digital adapters by the channel they hold, and the channels each timing sensor holds.
class Adapters : public ModulonDigitalInterface
{
public:
    Adapter* FindAdapterOfChannel(Halyx::IInterfaceChannel* channel) override
    {
        mAsked.append(channel);
        return mAdapters.contains(channel) ? &mAdapters[channel] : nullptr;
    }
    QVector<Halyx::IInterfaceChannel*> GetAdapterChannels(const Halyx::ISensor* sensor) const override
    {
        return mInputs.value(sensor);
    }
    QHash<Halyx::IInterfaceChannel*, Adapter> mAdapters;
    QHash<const Halyx::ISensor*, QVector<Halyx::IInterfaceChannel*>> mInputs;
    QVector<Halyx::IInterfaceChannel*> mAsked;
};

class MeasurementChannelSupportTest : public ::testing::Test
{
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
    void Start()
    {
        KorvoHardware::CreateInstance(true);
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*KorvoHardware::GetInstance());
    }
    void Stop()
    {
        mAccess.reset();
        KorvoHardware::DestroyInstance();
    }
    // The root deletes it.
    Adapters* InstallAdapters()
    {
        auto* adapters = new Adapters;
        mAccess->SetModulonDigitalInterface(adapters);
        return adapters;
    }

    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
};

const QString kSpacing = QStringLiteral(R"(
    <Measurement ID="1" Type="Constant" Value="0.05" IsPhotogateSpacing="1" Visible="1"/>
    <Measurement ID="2" Type="Constant" Value="0" Visible="1"/>)");

} // namespace

TEST_F(MeasurementChannelSupportTest, SpacingIsNotOfferedOnTheChannelOfATimingAdapter)
{
    struct Case
    {
        const char* name;
        int32_t adapterSensorID; // 0: the adapter has no sensor; -1: no adapter holds the channel
        bool onSecondChannel;    // the adapter holds the sensor's second channel, not its first
        bool spacingSupported;
    } cases[] = {
        {"timing adapter 266", 266, false, false},
        {"timing adapter 2055", 2055, false, false},
        {"other adapter sensor", 1128, false, true},
        {"adapter without sensor", 0, false, true},
        {"no adapter", -1, false, true},
        {"adapter on the second channel", 266, true, true},
    };
    for (const Case& c : cases) {
        Stop();
        Start();
        Adapters* adapters = InstallAdapters();
        Interface interface;
        Channel* first = interface.AddChannel(1);
        Channel* second = interface.AddChannel(2);
        Sensor sensor;
        sensor.Build(kSpacing);
        sensor.mChannels = {first, second};
        Sensor adapterSensor(c.adapterSensorID);
        if (c.adapterSensorID >= 0) {
            adapters->mAdapters[c.onSecondChannel ? second : first].mSensor =
                c.adapterSensorID > 0 ? &adapterSensor : nullptr;
        }
        EXPECT_EQ(sensor.FindMeasurement(1)->IsSupportedOnChannel(), c.spacingSupported) << c.name;
        EXPECT_EQ(adapters->mAsked, QVector<Halyx::IInterfaceChannel*>{first}) << c.name;
        // Other measurements are offered everywhere.
        EXPECT_TRUE(sensor.FindMeasurement(2)->IsSupportedOnChannel()) << c.name;
    }
}

TEST_F(MeasurementChannelSupportTest, SpacingWithoutChannelsOrRootIsOffered)
{
    Sensor sensor;
    sensor.Build(kSpacing);
    EXPECT_TRUE(sensor.FindMeasurement(1)->IsSupportedOnChannel());

    // Asked on a channel, a root without adapters makes its digital interface and finds no adapter.
    Interface interface;
    sensor.mChannels = {interface.AddChannel(1)};
    EXPECT_TRUE(sensor.FindMeasurement(1)->IsSupportedOnChannel());
    EXPECT_TRUE(KorvoHardware::GetInstance()->HasModulonDigitalInterface());

    Stop();
    EXPECT_TRUE(sensor.FindMeasurement(1)->IsSupportedOnChannel());
}

TEST_F(MeasurementChannelSupportTest, ATimingSensorStaysWhileItsAdapterHoldsASensorOrProbe)
{
    Adapters* adapters = InstallAdapters();
    Interface interface;
    Channel* input = interface.AddChannel(1);
    Sensor timer(266);
    Sensor gate;
    adapters->mInputs[&timer] = {input};
    EXPECT_TRUE(timer.CanRemove());
    input->SetProbeType(5);
    EXPECT_FALSE(timer.CanRemove());
    input->SetProbeType(0);
    input->SetSensor(&gate);
    EXPECT_FALSE(timer.CanRemove());
    // Only digital timing sensors ask their adapter.
    adapters->mInputs[&gate] = {input};
    EXPECT_TRUE(gate.CanRemove());
    input->SetSensor(nullptr);
}
