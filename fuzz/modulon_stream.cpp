// The sample stream of a wired sensor-bus interface: arbitrary bytes, cut into bulk reads anywhere,
// through the receive loop's record parser into the channel FIFOs and out through ReadChannelData.
// Input: one byte of set-up (channel count 1-8 in bits 0-2, sample size 1-8 in bits 3-5), then pieces,
// each a length byte (the read's size, 0 an empty read) and that many stream bytes. Whatever the bytes,
// the channels hand out exactly what reads of the largest size give, and the stream ends the same way.
// Each channel's bytes then go to the decoder of a sensor-bus adapter (266, 1128, 1129, 2055 by channel)
// with a photogate, a drop counter and an empty input on it: the adapters keep their records and inputs.
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/DatasheetSensorFactory.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// A device that accepts every request and answers each stream read with the next piece.
class PieceDevice : public UsbDriver
{
public:
    bool VendorRequestIn(uint8_t, uint16_t, uint16_t, uint8_t*, int, int* actual) override
    {
        if (actual != nullptr) {
            *actual = 0;
        }
        return true;
    }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override { return true; }
    bool ResetPipe(uint8_t) override { return true; }
    bool BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual) override
    {
        Check(endpoint == ModulonDriver::kStreamPipe && length == ModulonDriver::kStreamReadBytes);
        if (mNext >= mPieces.size()) {
            return false;
        }
        const QByteArray& piece = mPieces[mNext++];
        Check(piece.size() <= length);
        std::memcpy(buffer, piece.constData(), size_t(piece.size()));
        *actual = int(piece.size());
        return true;
    }

    std::vector<QByteArray> mPieces;
    size_t mNext = 0;
};

// Everything each channel's FIFO hands out, in whole samples.
std::vector<QByteArray> Delivered(ModulonDriver& driver, int channels, int sampleSize)
{
    std::vector<QByteArray> out(static_cast<size_t>(channels));
    uint8_t buffer[ModulonDriver::kStreamReadBytes];
    for (int c = 0; c < channels; ++c) {
        int count = 0;
        while (driver.ReadChannelData(c, buffer, sizeof buffer, sampleSize, &count) && count > 0) {
            Check(count % sampleSize == 0 && count <= int(sizeof buffer));
            out[size_t(c)].append(reinterpret_cast<const char*>(buffer), count);
        }
    }
    return out;
}

// Runs the stream through a driver; what the channels deliver.
std::vector<QByteArray> RunStream(const std::vector<QByteArray>& pieces, int channels, int sampleSize,
                                  int* error)
{
    PieceDevice device;
    device.mPieces = pieces;
    ModulonDriver driver(false);
    driver.SetUsbDriver(&device);
    driver.SetChannelCount(channels);
    Check(driver.StartStreaming(std::vector<uint16_t>(size_t(channels), 0)));
    std::vector<QByteArray> delivered(static_cast<size_t>(channels));
    while (driver.IsStreaming()) {
        driver.RunStreamRound();
        const std::vector<QByteArray> some = Delivered(driver, channels, sampleSize);
        for (int c = 0; c < channels; ++c) {
            delivered[size_t(c)] += some[size_t(c)];
        }
    }
    *error = driver.GetStreamError();
    const std::vector<QByteArray> rest = Delivered(driver, channels, sampleSize);
    for (int c = 0; c < channels; ++c) {
        delivered[size_t(c)] += rest[size_t(c)];
    }
    return delivered;
}

// The root's adapter interface with one adapter of each kind, a photogate on input 0 and a drop counter
// on input 1 of each; made once.
ModulonDigitalInterface& Adapters(std::vector<Halyx::ISensor*>& adapters)
{
    static std::vector<Halyx::ISensor*> made;
    static ModulonDigitalInterface* digital = [] {
        SetCommonResourcePath(QStringLiteral(LUMORA_SOURCE_DIR "/resources"));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        KorvoHardwareServices services;
        services.sensorFactory = std::make_unique<DatasheetSensorFactory>();
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        KorvoHardware* root = KorvoHardware::GetInstance();
        ModulonDigitalInterface* interface = root->GetModulonDigitalInterface(true);
        for (int32_t id : {266, 1128, 1129, 2055}) {
            Halyx::ISensor* adapter = root->CreateSensorById(id);
            Check(adapter != nullptr);
            made.push_back(adapter);
            const QVector<Halyx::IInterfaceChannel*> inputs = interface->GetAdapterChannels(adapter);
            Check(inputs.size() >= 2);
            Check(interface->AddSensor({inputs[0]}, 1132, 0, 0) != nullptr);
            Check(interface->AddSensor({inputs[1]}, 1133, 0, 0) != nullptr);
        }
        return interface;
    }();
    adapters = made;
    return *digital;
}

// Every channel's bytes through one adapter's decoder, a run prepared first.
void Decode(const std::vector<QByteArray>& delivered)
{
    std::vector<Halyx::ISensor*> adapters;
    ModulonDigitalInterface& digital = Adapters(adapters);
    const int channels = int(digital.GetChannels().size());
    Check(digital.PrepareSampling());
    for (size_t c = 0; c < delivered.size(); ++c) {
        const QByteArray& bytes = delivered[c];
        Check(digital.DecodeAdapterData(adapters[c % adapters.size()],
                                        reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        int(bytes.size()), c >= adapters.size()));
    }
    Check(int(digital.GetChannels().size()) == channels);
    Check(digital.CountAttachedAdapters() == int(adapters.size()));
    for (const ModulonDigitalInterface::Adapter& adapter : digital.GetAdapters()) {
        Check(adapter.mLastState >= -1 && adapter.mLastState <= 0xFF);
        Check(std::isfinite(adapter.mTimeBase));
    }
    digital.StopSampling();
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
    const int channels = (data[0] & 0x07) + 1;
    const int sampleSize = ((data[0] >> 3) & 0x07) + 1;
    std::vector<QByteArray> pieces;
    QByteArray whole;
    for (size_t at = 1; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        pieces.emplace_back(reinterpret_cast<const char*>(data + at + 1), int(length));
        whole += pieces.back();
        at += 1 + length;
    }
    int splitError = 0;
    const std::vector<QByteArray> split = RunStream(pieces, channels, sampleSize, &splitError);

    // The same bytes in reads of the largest size the loop asks for.
    std::vector<QByteArray> joined;
    for (int at = 0; at < whole.size(); at += ModulonDriver::kStreamReadBytes) {
        joined.push_back(whole.mid(at, ModulonDriver::kStreamReadBytes));
    }
    int joinedError = 0;
    const std::vector<QByteArray> reference = RunStream(joined, channels, sampleSize, &joinedError);
    Check(splitError == joinedError);
    // A stream that ends without a fault ends by a failed read: the loop always stops.
    Check(splitError != ModulonStreamError::None);
    Check(split == reference);
    Decode(split);
    return 0;
}
