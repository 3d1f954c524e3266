// The spectrometers' replies from arbitrary bytes. Input: one byte choosing the model (and bit 7 a
// tunnelled driver), then the bytes that every reply parser reads whole; the same bytes also feed a
// device whose driver answers each transfer with the next piece (a count byte, 0xFF for a failed
// transfer, then the bytes), claiming counts beyond what was asked for. Whatever the bytes, nothing reads
// past a reply, accepted frames and spectra fit what came, and a refused spectrum leaves the values alone.
#include "FuzzBytes.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/spectrometer/SpectrometerDevice.h"

#include <QtGlobal>

#include <array>
#include <cmath>
#include <cstring>

using namespace SpectrometerWire;

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr std::array<uint16_t, 9> kProducts = {0x1014, 0x1002, 0x1012, 0x101E, 0x1022,
                                               0x1030, 0x0020, 0x8866, 0x1000};

// A driver whose every answer comes from the input.
class FuzzedDriver : public UsbDriver
{
public:
    FuzzedDriver(Bytes& input, uint16_t product, bool tunnelled)
        : mInput(input), mProduct(product), mTunnelled(tunnelled)
    {
    }
    uint16_t GetProductId() const override { return mProduct; }
    int GetConnectionType() const override { return mTunnelled ? 2 : 1; }
    bool VendorRequestIn(uint8_t, uint16_t, uint16_t, uint8_t* buffer, int length, int* actual) override
    {
        return Answer(buffer, length, actual);
    }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override
    {
        return !mInput.Flag();
    }
    bool BulkRead(uint8_t, uint8_t* buffer, int length, int* actual) override
    {
        return Answer(buffer, length, actual);
    }
    bool BulkWrite(uint8_t, const uint8_t*, int length, int* actual) override
    {
        *actual = length;
        return true;
    }
    bool SetPipeTimeout(uint8_t, int) override { return true; }

private:
    bool Answer(uint8_t* buffer, int length, int* actual)
    {
        const uint8_t piece = mInput.Next();
        if (piece == 0xFF) {
            return false;
        }
        // Counts run up to past a spectrum; the claim may exceed the request, the bytes never do.
        const int claimed = piece * 64 + mInput.Next();
        const std::string bytes = mInput.Text(static_cast<size_t>(std::min(claimed, length)));
        std::memcpy(buffer, bytes.data(), bytes.size());
        if (actual != nullptr) {
            *actual = claimed;
        }
        return true;
    }

    Bytes& mInput;
    uint16_t mProduct;
    bool mTunnelled;
};

void ParseWhole(uint16_t product, const QByteArray& bytes)
{
    SpectrometerStatus status;
    ParseStatus(product, bytes, status);
    QString text;
    if (ParseInformation(bytes, text)) {
        Check(text.size() <= 16);
    }
    Check(ParseFramedInformation(bytes).size() <= 127);
    Check(ParseSerialNumber(bytes, 0).size() <= 63);
    Check(ParseSerialNumber(bytes, 1).size() <= 62);
    Check(ParseFramedSerialNumber(bytes).size() <= 60);
    QByteArray payload;
    if (ParseFrame(bytes, payload)) {
        Check(payload.size() + 8 <= bytes.size());
    }
    const SpectrometerModel* model = FindModel(product);
    QVector<double> values{-1.0};
    if (model != nullptr && ConvertSpectrum(product, model->pixelCount, bytes, values)) {
        Check(!values.isEmpty() && values.size() <= model->pixelCount && values.size() == bytes.size() / 2);
        for (double value : values) {
            Check(std::isfinite(value) && value >= 0.0);
        }
    } else {
        Check(values == QVector<double>{-1.0});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(Quiet), true);
    (void)quiet;
    Bytes input(data, size);
    const uint8_t choice = input.Next();
    const uint16_t product = kProducts[(choice & 0x7F) % kProducts.size()];
    ParseWhole(product, QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));

    FuzzedDriver driver(input, product, (choice & 0x80) != 0);
    SpectrometerDevice device;
    if (!device.Attach(&driver)) {
        return 0;
    }
    QString text;
    device.QueryInformation(input.Next(), text);
    device.GetSerialNumber();
    SpectrometerStatus status;
    device.QueryStatus(status);
    device.ReadControl21();
    device.ReadIndexedControl25(input.Next());
    std::array<uint8_t, 256> record{};
    int received = -1;
    if (device.ReadCalibrationRecord(record.data(), static_cast<int>(record.size()), &received)) {
        Check(received >= 0 && received <= static_cast<int>(record.size()));
    }
    while (input.More()) {
        QVector<double> values{-1.0};
        if (device.ReadSpectrum(values)) {
            Check(!values.isEmpty() && values.size() <= device.GetPixelCount());
        } else {
            Check(values == QVector<double>{-1.0});
        }
    }
    return 0;
}
