#include "platform/bluetooth/IBleRadio.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// The program's own radio: on a computer without an adapter (as in CI) it says so once and every
// operation fails at once instead of waiting.
TEST(BLERelaySystemRadio, WithoutAnAdapterEveryOperationFailsAtOnce)
{
    LogCapture log;
    std::unique_ptr<IBleRadio> radio = CreateSystemBleRadio();
    if (radio->IsAvailable()) {
        GTEST_SKIP() << "this computer has a Bluetooth adapter";
    }
    EXPECT_EQ(log.Count(QStringLiteral("Bluetooth LE is not available")), 1);
    EXPECT_FALSE(radio->StartWatching([](const BleAdvertisement&) {}));
    radio->StopWatching();
    BlePeerInfo info;
    EXPECT_FALSE(radio->LookUpPeer(0xA0B1C2D3E4F5ull, 60000, info));
    EXPECT_EQ(radio->OpenLink(0xA0B1C2D3E4F5ull), nullptr);
}

} // namespace
