// The KX300's packet stream: arbitrary bytes, cut into reads anywhere, through the interface's decoder
// with sensors on its channels. Input: one byte choosing the sensors (bit 0 the dual-input sensor on
// channel 0, bit 1 the built-in sensor on channel 3, bit 2 a rotary sensor on channels 5-6, bit 3 an
// echo sensor on channels 7-8), then pieces, each a length byte and that many stream bytes. Whatever
// the bytes, the decoder keeps at most one unfinished packet and sample indices never go back.
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/ISerialPort.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/kx300/KX300Interface.h"
#include "hardware/sensors/DatasheetSensorFactory.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// A line on which every command block is accepted.
class AcceptingLine : public ISerialPort
{
public:
    bool IsOpen() const override { return true; }
    bool WriteData(const char*, unsigned) override { return true; }
    bool ReadData(char* buffer, unsigned size, int* count, int) override
    {
        std::fill(buffer, buffer + size, '\0');
        if (count != nullptr) {
            *count = int(std::min(size, 1u));
        }
        return true;
    }
};

struct Layout
{
    KX300Interface* interface = nullptr;
    std::vector<Halyx::ISensor*> sensors;
};

// The interface with the chosen sensors, its run prepared; made once per choice.
Layout& LayoutFor(int choice)
{
    static std::array<Layout, 16> layouts;
    static const bool root = [] {
        SetCommonResourcePath(QStringLiteral(LUMORA_SOURCE_DIR "/resources"));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        KorvoHardwareServices services;
        services.sensorFactory = std::make_unique<DatasheetSensorFactory>();
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        return true;
    }();
    (void)root;
    Layout& layout = layouts[size_t(choice)];
    if (layout.interface != nullptr) {
        return layout;
    }
    layout.interface = new KX300Interface();
    KX300Interface& kx = *layout.interface;
    const auto add = [&](int channel, int32_t id) {
        Halyx::ISensor* sensor = kx.AddSensor({kx.GetChannels().value(channel)}, id, 0, 0);
        Check(sensor != nullptr);
        layout.sensors.push_back(sensor);
    };
    if ((choice & 1) != 0) {
        add(0, 20129);
    }
    if ((choice & 2) != 0) {
        add(3, 20302);
    }
    if ((choice & 4) != 0) {
        add(5, 21131);
    }
    if ((choice & 8) != 0) {
        add(7, 21130);
    }
    AcceptingLine line;
    kx.SetSerialPort(&line);
    Check(kx.PrepareSampling());
    kx.SetSerialPort(nullptr); // decoding needs no device
    return layout;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        qInstallMessageHandler(Quiet);
        return true;
    }();
    (void)ready;
    if (size < 1) {
        return 0;
    }
    Layout& layout = LayoutFor(data[0] & 0x0F);
    KX300Interface& kx = *layout.interface;
    kx.StartSampling(0); // no device: only the decoder's state starts afresh
    std::vector<int64_t> before;
    for (Halyx::ISensor* sensor : layout.sensors) {
        before.push_back(sensor->GetSampleIndex());
    }
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        kx.DecodeReceived(data + at + 1, int(length));
        at += 1 + length;
    }
    for (size_t i = 0; i < layout.sensors.size(); ++i) {
        Check(layout.sensors[i]->GetSampleIndex() >= before[i]);
    }
    return 0;
}
