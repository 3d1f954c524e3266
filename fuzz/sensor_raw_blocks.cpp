// A sensor whose datasheet comes from arbitrary raw datasheet bytes, placed on an interface port and fed
// arbitrary raw blocks. Input: a two-byte little-endian length, that many datasheet bytes, then blocks,
// each a length byte and its bytes; a length byte with the top bit set marks a single read. Whatever the
// bytes say, the sensor answers, and every block it delivers holds whole (time, value) pairs.
#include "core/events/ZEventHandlerHost.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/SensorEndToEndFakes.h"

#include <QByteArray>
#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Reads every delivered block through, so a block that claims more pairs than it holds is caught.
class BlockReader : public ZEventHandlerHost
{
public:
    void Watch(KorvoMeasurement& measurement)
    {
        measurement.NewDataEvent.AddHandler(MakeDelegate(this, &BlockReader::OnNewData));
    }
    void OnNewData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        Check(args.mCount >= 0);
        Check(args.mCount == 0 || args.mPairs != nullptr);
        for (int32_t i = 0; i < 2 * args.mCount; ++i) {
            mSum += args.mPairs[i];
        }
    }
    volatile double mSum = 0.0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        qInstallMessageHandler(Quiet);
        KorvoHardware::CreateInstance(true);
        return true;
    }();
    (void)ready;
    if (size < 2) {
        return 0;
    }
    const size_t sheetSize = std::min<size_t>(data[0] | (static_cast<size_t>(data[1]) << 8), size - 2);
    const QByteArray sheet(reinterpret_cast<const char*>(data + 2), static_cast<int>(sheetSize));
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    document.appendChild(element);
    if (!ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(QStringLiteral("fuzz.sds"), sheet, element)) {
        return 0;
    }

    RawBlockInterface interface;
    auto sensor = std::make_unique<KorvoSensor>();
    Check(sensor->ParseDatasheet(element));
    interface.Place(sensor.get());
    BlockReader reader;
    for (KorvoMeasurement* measurement : sensor->GetKorvoMeasurements()) {
        reader.Watch(*measurement);
    }
    sensor->PrepareForSampling();
    size_t at = 2 + sheetSize;
    while (at < size) {
        const bool single = (data[at] & 0x80) != 0;
        const size_t length = std::min<size_t>(data[at] & 0x7F, size - at - 1);
        ++at;
        Check(sensor->ProcessRawData(data + at, static_cast<int32_t>(length), single) ==
              (sensor->GetSampleSize() > 0));
        at += length;
    }
    sensor->SettleDerivatives();
    for (KorvoMeasurement* measurement : sensor->GetKorvoMeasurements()) {
        (void)measurement->GetCurrentValue();
    }
    interface.mChannel.SetSensor(nullptr);
    return 0;
}
