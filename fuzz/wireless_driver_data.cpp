// Characteristic data come from any wireless sensor in range. Whatever the bytes and on whatever
// characteristic, the driver's dispatch reads only inside them, never hands out part of a sample and
// never holds more samples than the stream could carry.
#include "FuzzBytes.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "support/devices/InstantAnswerWirelessDevice.h"

#include <QtGlobal>

#include <vector>

namespace {

class FuzzWirelessEvents : public IKorvoBLEDriverEvents
{
public:
    void OnSensorID(int channel, uint16_t) override { Check(channel >= 0 && channel < 80); }
    void OnBurstBegin(int channel, uint32_t) override { Check(channel >= 0 && channel < 4); }
    void OnBurstEnd(int channel) override { Check(channel >= 0 && channel < 4); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The driver logs every refused packet; the run would spend its time printing.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    InstantAnswerWirelessDevice device;
    FuzzWirelessEvents events;
    KorvoBLEDriver driver;
    driver.AttachDevice(&device);
    driver.SetEventHandler(&events);
    const uint8_t mode = in.Next();
    if ((mode & 1) != 0) {
        Check(driver.SetCompression(mode >> 1 & 3, true, mode >> 3 & 3));
    }
    long fed = 0;
    while (in.More()) {
        const uint8_t step = in.Next();
        const uint8_t service = step & 7;
        const uint8_t role = (step >> 3) & 7;
        // Up to 159 bytes: a sensor-identity packet then names at most 79 channels.
        const size_t length = in.Next() % 160;
        const std::string bytes = in.Text(length);
        fed += static_cast<long>(bytes.size());
        // A copy of exactly the bytes present, so a read past them is caught.
        std::vector<uint8_t> packet(bytes.begin(), bytes.end());
        const uint32_t id = (step & 0xC0) == 0xC0 ? 0x4B000000u | service << 8 | role
                                                  : KorvoBLEDriver::CharacteristicId(service, role);
        driver.OnData(id, packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
        if ((step & 0x40) != 0) {
            const int c = step & 3;
            const int sampleSize = 1 + (step >> 2 & 3);
            uint8_t out[64];
            int taken = -1;
            driver.ReadSamples(c, out, sizeof out, sampleSize, taken);
            Check(taken >= 0 && taken <= static_cast<int>(sizeof out) && taken % sampleSize == 0);
        }
    }
    // A compressed byte yields at most two samples (four bytes); a run-length header at most 15.
    for (int c = 0; c < 4; ++c) {
        Check(driver.GetAvailableBytes(c) <= 30 * fed);
    }
    driver.SetEventHandler(nullptr);
    return 0;
}
