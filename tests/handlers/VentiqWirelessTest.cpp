#include "HandlerCall.h"

#include "handlers/outputs/RovanAccessoryHandler.h"
#include "handlers/outputs/VentiqHandler.h"
#include "hardware/interfaces/BLEAccessoriesFixture.h"

namespace {

// The fan requests reach a wireless cart the root holds, whose fan the device reported, and the
// cart's driver sends the accessory bytes to the simulated device.
class VentiqWirelessTest : public BleAccTest
{
protected:
    void SetUp() override
    {
        BleAccTest::SetUp();
        RovanAccessoryHandler::Instance().ResetStates();
    }
    void TearDown() override
    {
        RovanAccessoryHandler::Instance().ResetStates();
        BleAccTest::TearDown();
    }
    // A cart with its fan reported, handed to the root, which owns it from now on.
    KorvoOutput* RootCartWithFan()
    {
        BleAccInterface& cart = MakeInterface(1029, 3);
        cart.SetPortActive(true);
        PlugAccessory(1);
        cart.RunAccessoryStep();
        KorvoHardware::GetInstance()->AddInterface(mInterface.release(), {});
        return cart.LastOutput();
    }
    QString LastSent()
    {
        const QStringList sent = Sent();
        return sent.isEmpty() ? QString() : sent.last();
    }

    HandlerCall mCall{&VentiqHandler::HandleRequest, "VentiqHandler"};
};

TEST_F(VentiqWirelessTest, FanRequestsDriveTheWirelessFan)
{
    KorvoOutput* fan = RootCartWithFan();
    ASSERT_NE(fan, nullptr);
    const std::string id = fan->GetEUID().toString().toStdString();
    Sent();

    const JsonValue on = {
        {"deviceID", id}, {"deviceType", 7}, {"amplitude", 40}, {"fanEnabled", true}, {"autoEnabled", false}};
    EXPECT_EQ(mCall.Result("setVNSettings", on), true);
    EXPECT_EQ(LastSent(), QStringLiteral("0: 2a a6 28"));
    EXPECT_TRUE(fan->IsEnabled());

    EXPECT_EQ(mCall.Result("setVNAmplitude", {{"deviceID", id}, {"deviceType", 7}, {"amplitude", -130}}),
              true);
    EXPECT_EQ(LastSent(), QStringLiteral("0: 2a a6 9c"));

    const JsonValue off = {
        {"deviceID", id}, {"deviceType", 7}, {"fanEnabled", false}, {"autoEnabled", false}};
    EXPECT_EQ(mCall.Result("setVNState", off), true);
    EXPECT_EQ(LastSent(), QStringLiteral("0: 2a a6 00"));
    EXPECT_FALSE(fan->IsEnabled());
}

} // namespace
