#include "drivers/serial/KX100SerialDriver.h"
#include "hardware/interfaces/kx100/KX100Interface.h"
#include "hardware/interfaces/kx100/KX100Packets.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedKX100.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The root on the services the engine start builds, with the KX100 behind the bridge chip on the bus.
class KX100InterfaceTest : public BuiltServicesRootTest
{
protected:
    KX100Interface* FindKX100() const
    {
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (auto* kx100 = dynamic_cast<KX100Interface*>(interface)) {
                return kx100;
            }
        }
        return nullptr;
    }

    std::shared_ptr<FakeKX100BridgeDevice> mDevice = std::make_shared<FakeKX100BridgeDevice>();
};

TEST_F(KX100InterfaceTest, TheScanFindsARunningKX100AndSamplingCommandsReachIt)
{
    mDevice->Device().StartInMain(125000);
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();

    KX100Interface* kx100 = FindKX100();
    ASSERT_NE(kx100, nullptr);
    EXPECT_EQ(kx100->GetType(), 10);
    EXPECT_EQ(kx100->GetName(), QStringLiteral("KX100"));
    EXPECT_EQ(kx100->GetChannels().size(), 5);
    ASSERT_NE(kx100->GetSerialPort(), nullptr);

    // Without sensors the configuration asks for nothing, and it reaches the device.
    ASSERT_TRUE(kx100->PrepareSampling());
    ASSERT_TRUE(kx100->StartSampling(0));
    EXPECT_TRUE(mDevice->Device().IsStreaming());
    const QVector<QByteArray> commands = mDevice->Device().Commands();
    const QVector<QByteArray> expected = {QByteArray::fromHex("1300000000"), QByteArray::fromHex("110000"),
                                          QByteArray::fromHex("120000000000000000000000"),
                                          QByteArray::fromHex("1400"), QByteArray::fromHex("21")};
    EXPECT_EQ(commands, expected);

    // The device's overflow record stops the run and is reported.
    int errors = 0;
    struct ErrorCounter : ZEventHandlerHost
    {
        int* count;
        void On(Halyx::IHalyx&, Halyx::ErrorEventArgs& args)
        {
            EXPECT_EQ(args.mErrorCode, 3);
            ++*count;
        }
    } counter;
    counter.count = &errors;
    mRoot->HardwareError.AddHandler(MakeDelegate(&counter, &ErrorCounter::On));
    LogCapture log;
    mDevice->SendOnLine(QByteArray::fromHex("f011223344") + QByteArray::fromHex("62") +
                        QByteArray::fromHex("1000"));
    ASSERT_TRUE(WaitFor([&] {
        kx100->PollForData();
        return errors > 0;
    }));
    EXPECT_TRUE(log.Contains("KX100 hardware overflow error"));
    EXPECT_FALSE(mDevice->Device().IsStreaming());
}

TEST_F(KX100InterfaceTest, AConfigurationTheDeviceDidNotGetIsReportedAsFailed)
{
    mDevice->Device().StartInMain(125000);
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();
    KX100Interface* kx100 = FindKX100();
    ASSERT_NE(kx100, nullptr);
    ASSERT_TRUE(kx100->PrepareSampling());

    const int before = mDevice->Device().Commands().size();
    mBus->Unplug(QStringLiteral("1-4"));
    EXPECT_FALSE(kx100->PrepareSampling());
    EXPECT_FALSE(kx100->StartSampling(0));
    EXPECT_EQ(mDevice->Device().Commands().size(), before);
}

TEST_F(KX100InterfaceTest, AKX100WithoutItsFirmwareIsNotTakenWhenNoImagesShip)
{
    LogCapture log;
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    mRoot->PollConnections();
    EXPECT_EQ(FindKX100(), nullptr);
    EXPECT_TRUE(log.Contains("Failed to download KX100 patch code")) << log.Lines().join('\n').toStdString();
    EXPECT_EQ(mDevice->Device().GetStage(), SimulatedKX100::Stage::Rom);
}

TEST(KX100Packets, DecodesWholePacketsAndKeepsAPartialOne)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        int entries;
        int consumed;
        QString kinds;
    } cases[] = {
        {"sample of two entries", QByteArray::fromHex("1000017fff"), 2, 5, "S"},
        {"partial sample kept", QByteArray::fromHex("10000100"), 2, 0, ""},
        {"edges, count, other", QByteArray::fromHex("2301000000055000070000000065f0000000001f"), 0, 20,
         "EOCOOS"},
        {"partial count kept", QByteArray::fromHex("61500007"), 0, 1, "O"},
        {"overflow stops", QByteArray::fromHex("6210"), 0, 1, "V"},
        {"no entries: the tag alone", QByteArray::fromHex("1010"), 0, 2, "SS"},
    };
    for (const Case& c : cases) {
        QString kinds;
        const int used = DecodeKX100Packets(reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                                            c.bytes.size(), c.entries, [&kinds](const KX100Packet& packet) {
                                                const char letters[] = {'S', 'E', 'C', 'V', 'O'};
                                                kinds += QLatin1Char(letters[int(packet.kind)]);
                                                return packet.kind != KX100Packet::Kind::Overflow;
                                            });
        EXPECT_EQ(used, c.consumed) << c.what;
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
}

} // namespace
