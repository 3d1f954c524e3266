/*
 * Converts raw calibration and datasheet bytes into numbers, with the length checked before
 * anything is read. The functions keep no state. The two model parsers reset their output first,
 * so a refused block leaves defaults behind. ParseSmallModel checks only the block's form, and
 * IsPlausible is the separate test of its values.
 */
#include "hardware/interfaces/kx900/KX900Calibration.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kBlockMagic = 0xC0EDBABE;
constexpr double kCodeScale = 1.0 / 16384;
// The single double of the photogate adapter: its gate spacing.
constexpr int32_t kDoubleCalibrationSensor = 266;
constexpr double kSmallModelLimit = 0.1;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

double LeDouble(const uint8_t* p)
{
    const uint64_t bits = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

namespace KX900Calibration {

// Each offset is the voltage that the stored calibration code converts to. A first word of 8192000
// is code 8192, which at the normal gain gives 10 - 0.5 * 20 = 0 V.
bool ComputeLargeModel(const uint8_t* record, int length, uint16_t reference, LargeModel& out)
{
    out = LargeModel();
    if (record == nullptr || length < 8) {
        return false;
    }
    const double codes[2] = {double(int32_t(Le32(record))) / 1000, double(int32_t(Le32(record + 4))) / 1000};
    // Pass 1 at the test gain, pass 2 at the normal gain; the first is kept when its reference fits.
    const double fullScale[2] = {10.417, 10};
    const double span[2] = {20.833, 20};
    for (int pass = 0; pass < 2; ++pass) {
        const double w = fullScale[pass];
        const double s = span[pass];
        out.testGain = pass == 0;
        out.adcOffset[0] = w - codes[0] * kCodeScale * s;
        out.adcOffset[1] = w - codes[1] * kCodeScale * s;
        out.vref[pass] = (w - reference * kCodeScale * s) - out.adcOffset[0];
        // Stopping here keeps the test-gain offsets and flag. Otherwise the second pass overwrites
        // them, while vref[0] keeps the rejected reading.
        if (pass == 0 && out.vref[0] > 4.066 && out.vref[0] < 4.126) {
            break;
        }
    }
    return true;
}

// The length must match exactly; the last double ends at byte 48.
bool ParseSmallModel(const uint8_t* block, int length, SmallModel& out)
{
    out = SmallModel();
    if (block == nullptr || length != kSmallBlockBytes || Le32(block) != kBlockMagic ||
        Le32(block + 4) != uint32_t(kSmallBlockBytes)) {
        return false;
    }
    out.mux0 = LeDouble(block + 16);
    out.mux1 = LeDouble(block + 24);
    out.vout = LeDouble(block + 32);
    out.iout = LeDouble(block + 40);
    return true;
}

bool IsPlausible(const SmallModel& values)
{
    for (double v : {values.mux0, values.mux1, values.vout, values.iout}) {
        // A NaN passes a plain magnitude test and would spoil every value converted with it.
        if (!std::isfinite(v) || std::fabs(v) > kSmallModelLimit) {
            return false;
        }
    }
    return true;
}

int DatasheetSize(const uint8_t* header, int length)
{
    if (header == nullptr || length < kDatasheetHeaderBytes) {
        return 0;
    }
    // The two 16-bit sizes are added as int, so the sum cannot wrap: 100 and 200 give 300, and
    // 65535 twice is refused as too large.
    const int size = int(Le16(header + 4)) + int(Le16(header + 6));
    return size >= kMinDatasheetBytes && size <= kMaxDatasheetBytes ? size : 0;
}

// Values are appended, so what the caller already holds stays. For word-based sensors, empty input
// succeeds and adds nothing.
bool DecodeFactoryValues(int32_t sensorId, const uint8_t* bytes, int length, QVector<double>& values)
{
    if (bytes == nullptr || length < 0) {
        return false;
    }
    if (sensorId == kDoubleCalibrationSensor) {
        if (length < 8) {
            return false;
        }
        values.append(LeDouble(bytes));
        return true;
    }
    for (int at = 0; at + 4 <= length; at += 4) {
        // Signed 16.16 fixed point: 98304 / 65536 = 1.5.
        values.append(double(int32_t(Le32(bytes + at))) / 65536.0);
    }
    return true;
}

} // namespace KX900Calibration
