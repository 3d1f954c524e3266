// The sample stream of a universal interface: arbitrary bytes, cut into FIFO writes anywhere, through the
// block decoder into a sink that checks what it is handed. Input: one byte of set-up (bit 0 the large
// model, bit 1 the test gain, bits 2-3 the FIFO overflow and read-error flags once the bytes run out),
// eight bytes of channels holding sensors (bit c = channel c), then pieces, each a length byte and that
// many stream bytes. Whatever the bytes, deliveries name existing channels and stay inside the block.
#include "FuzzBytes.h"
#include "drivers/serial/ByteFifo.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"
#include "hardware/interfaces/kx900/KX900ScanList.h"

#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class FifoSource : public IKX900ByteSource
{
public:
    FifoSource() : fifo(70000) {}
    int BytesAvailable() override { return fifo.Count(); }
    int Take(uint8_t* buffer, int length) override
    {
        int read = 0;
        fifo.Read(buffer, length, &read);
        return read;
    }
    bool Overflowed() override { return overflow; }
    bool ReadFailed() override { return readError; }

    ByteFifo fifo;
    bool overflow = false;
    bool readError = false;
};

class CheckingSink : public IKX900BlockSink
{
public:
    CheckingSink(const KX900ChannelMap& map, uint64_t sensors) : mMap(map), mSensors(sensors) {}

    bool HasSensor(int32_t channel) override { return Valid(channel) && (mSensors >> channel & 1) != 0; }
    bool IsSameSensor(int32_t a, int32_t b) override
    {
        return HasSensor(a) && HasSensor(b) && (a | 1) == (b | 1);
    }
    bool IsRotarySensor(int32_t channel) override { return HasSensor(channel) && channel % 3 == 0; }
    double FirstSampleTime(int32_t channel) override { return channel % 5 == 0 ? 1e30 : channel * 1e-4; }

    void DeliverValues(int32_t channel, const double* values, int32_t count) override
    {
        Check(HasSensor(channel) && mMap.IsAnalog(channel));
        Check(count >= 0 && count <= KX900BlockDecoder::kPayloadBytes / 2);
        for (int32_t i = 0; i < count; ++i) {
            Check(!std::isnan(values[i]));
        }
    }
    void DeliverBytes(int32_t channel, const uint8_t*, int32_t length) override
    {
        Check(HasSensor(channel));
        Check(length == 2 || length == 4 || length == 8);
    }
    void DeliverSensorBusData(int32_t port, const uint8_t*, int32_t length) override
    {
        Check(HasSensor(port) && mMap.IsSensorBusPort(port));
        Check(length >= 0 && length <= 65535);
    }
    void OnDigitalEdge(double time, int32_t channel, int32_t state) override
    {
        Check(mMap.IsDigital(channel) && (state == 1 || state == 2) && time >= 0);
    }
    void OnTriggerPosition(uint32_t) override {}
    void OnTriggerOccurred() override {}
    void OnStreamError(KX900StreamError::Enum) override { ++errors; }

    int errors = 0;

private:
    bool Valid(int32_t channel) const { return channel >= 0 && channel < mMap.channelCount; }

    KX900ChannelMap mMap;
    uint64_t mSensors;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(Quiet);
    Bytes in(data, size);
    const uint8_t setup = in.Next();
    const bool large = (setup & 1) != 0;
    uint64_t sensors = 0;
    for (int i = 0; i < 8; ++i) {
        sensors |= uint64_t(in.Next()) << (8 * i);
    }
    const KX900ChannelMap map = KX900ChannelMap::For(large);
    std::vector<uint8_t> scanList;
    KX900ScanList::Build(map, sensors, scanList);
    KX900AnalogSettings settings;
    settings.testGain = (setup & 2) != 0;
    settings.gain[0] = 10;
    settings.gain[3] = 1000;
    settings.pairSpacing = 200e-9;
    settings.analogPeriod = (setup & 16) != 0 ? 0 : 10e-6;

    KX900BlockDecoder decoder(large);
    int64_t now = 0;
    decoder.SetClock([&now] { return now += 7; });
    decoder.Prepare(scanList, settings);
    FifoSource source;
    CheckingSink sink(map, sensors);

    bool running = true;
    while (running && in.More()) {
        const int length = in.Next();
        for (int i = 0; i < length && in.More(); ++i) {
            source.fifo.Put(in.Next());
        }
        running = decoder.Poll(source, sink);
        Check(running == (sink.errors == 0));
    }
    source.overflow = (setup & 4) != 0;
    source.readError = (setup & 8) != 0;
    // Drain: every poll either makes progress, ends the stream, or waits for bytes that never come.
    for (int round = 0; running && round < 4096; ++round) {
        const int before = source.fifo.Count();
        running = decoder.Poll(source, sink);
        if (running && source.fifo.Count() == before) {
            break;
        }
    }
    Check(decoder.PendingHeader() == 0 || (decoder.PendingHeader() & 0xFF) == KX900BlockDecoder::kMarker);
    return 0;
}
