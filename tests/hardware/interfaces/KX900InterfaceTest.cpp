#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/interfaces/kx900/KX900DriverByteSource.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "hardware/interfaces/KX900RootFixture.h"
#include "support/WaitFor.h"
#include "hardware/api/ISensor.h"
#include "support/devices/SimulatedKX900.h"

#include <gtest/gtest.h>

namespace {

class KX900InterfaceTest : public KX900RootTest
{
};

TEST_F(KX900InterfaceTest, TheScanBuildsEitherModelAndLeavesTheDeviceIdle)
{
    const struct
    {
        uint16_t product;
        int32_t type;
        bool large;
    } cases[] = {{SimulatedKX900::kKX900ProductId, 13, true}, {SimulatedKX900::kKX700ProductId, 22, false}};
    for (const auto& c : cases) {
        auto device = std::make_shared<SimulatedKX900>(c.product);
        device->SetPlugWord(0x0001);
        KX900Interface* universal = PlugUniversal(device);
        ASSERT_NE(universal, nullptr) << c.type;
        EXPECT_EQ(universal->GetType(), c.type);
        EXPECT_EQ(universal->IsLargeModel(), c.large);
        ASSERT_NE(universal->GetUsbDriver(), nullptr);
        EXPECT_EQ(universal->GetUsbDriver()->GetProductId(), c.product);
        EXPECT_EQ(device->RequestCount(0xF2), 1);
        // The attach stops the stream, and so does the root when the interface arrives.
        EXPECT_EQ(device->RequestCount(0x83), 2);
        EXPECT_EQ(device->RequestCount(0x60), 1);
        EXPECT_EQ(universal->Driver().ReadRegister(2, 0), 0x0001u);

        mBus->Unplug(QStringLiteral("1-4"));
        mRoot->PollConnections();
        for (Halyx::IInterface* left : mRoot->GetInterfaces()) {
            EXPECT_EQ(left->GetUsbDriver(), nullptr) << c.type;
        }
        Restart();
    }
}

TEST_F(KX900InterfaceTest, TheDecoderSourceTakesTheStreamOfTheScannedDevice)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    KX900DriverByteSource source(universal->Driver());

    const QByteArray stream("\x10\x20\x30\x40\x50", 5);
    device->QueueStream(stream);
    universal->Driver().StartSampling(0);
    ASSERT_TRUE(WaitFor([&] { return source.BytesAvailable() == stream.size(); }));
    uint8_t taken[8] = {};
    EXPECT_EQ(source.Take(taken, 3), 3);
    EXPECT_EQ(source.Take(taken + 3, 8), 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(taken), 5), stream);
    EXPECT_FALSE(source.Overflowed());
    EXPECT_FALSE(source.ReadFailed());

    mBus->Unplug(QStringLiteral("1-4"));
    EXPECT_TRUE(WaitFor([&] { return source.ReadFailed(); }));
}

TEST_F(KX900InterfaceTest, APortSensorIsFoundByItsIdAndRemovedWhenItsBitClears)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    ASSERT_GT(universal->GetChannels().size(), 1);

    device->SetSensorRecord(1, QByteArray("\x0b\x10", 2)); // 4107
    device->SetPlugWord(0x0002);
    mRoot->PollConnections();
    Halyx::ISensor* sensor = universal->GetChannels().value(1)->GetSensor();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 4107);
    EXPECT_EQ(universal->GetChannels().value(0)->GetSensor(), nullptr);

    device->SetPlugWord(0x0000);
    mRoot->PollConnections();
    EXPECT_EQ(universal->GetChannels().value(1)->GetSensor(), nullptr);
}

} // namespace
