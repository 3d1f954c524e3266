/*
 * Decodes one field of a raw sample per macro and turns it into a number. Each Compute hands its
 * field width and a decoding lambda to ReadRaw, which works on the shared MacroSampleContext: it
 * checks the bytes left, copies the field, advances the read position and sets time and value. Its
 * return value becomes mValid. Since each read starts where the last one ended, the macros of a
 * sample must compute in the order in which their fields lie in the block.
 */
#include "hardware/macros/KorvoMacroRawValue.h"

#include "hardware/macros/MacroSampleContext.h"

#include <cstring>

namespace {

// The divisor that turns a raw analog count in units of 10 V / 2^30 into volts.
constexpr double kAnalogDivisor = 107374182.4;

// Works from the highest byte down, so the result does not depend on the host's byte order: bytes
// 34 12 give 0x12, then 0x1234. The width must not exceed 4, or the top bytes would be shifted
// out.
uint32_t LittleEndian(const uint8_t* bytes, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Reads the little-endian field of width bytes at the read position, moves past it and stamps the
// value with the sample time. A field cut off by the end of the block yields nothing.
template <class Decode> bool ReadRaw(int width, double& x, double& value, Decode decode)
{
    MacroSampleContext& context = MacroSampleContext::Get();
    if (context.Remaining() < width) {
        // Jumping to the end makes later non-empty fields of the block fail too, instead of
        // decoding the leftover bytes. The caller's x and value keep what they held.
        context.mReadPos = context.mEnd;
        return false;
    }
    // Eight bytes fit the widest field read here; a wider one would need a larger array. Decoding
    // from this copy also puts no alignment demand on the block.
    uint8_t field[8] = {};
    if (width > 0) {
        std::memcpy(field, context.mReadPos, static_cast<size_t>(width));
        context.mReadPos += width;
    }
    x = context.mSampleTime;
    value = decode(field);
    return true;
}

} // namespace

KorvoMacroRawDigital0::KorvoMacroRawDigital0(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 0)
{
}

void KorvoMacroRawDigital0::Compute()
{
    // Width 0 passes the length check even with no bytes left, so this still gives a valid,
    // time-stamped 0.
    mValid = ReadRaw(0, mX, mValue, [](const uint8_t*) { return 0.0; });
}

KorvoMacroRawDigital1::KorvoMacroRawDigital1(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 1)
{
}

void KorvoMacroRawDigital1::Compute()
{
    mValid = ReadRaw(1, mX, mValue, [](const uint8_t* field) { return static_cast<double>(field[0]); });
}

KorvoMacroRawDigital2::KorvoMacroRawDigital2(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 2)
{
}

void KorvoMacroRawDigital2::Compute()
{
    mValid = ReadRaw(2, mX, mValue,
                     [](const uint8_t* field) { return static_cast<double>(LittleEndian(field, 2)); });
}

KorvoMacroRaw2sComp2::KorvoMacroRaw2sComp2(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 2)
{
}

void KorvoMacroRaw2sComp2::Compute()
{
    mValid = ReadRaw(2, mX, mValue, [](const uint8_t* field) {
        // The narrowing cast brings back the sign before widening: bytes FE FF read as 65534 and
        // become -2.
        return static_cast<double>(static_cast<int16_t>(LittleEndian(field, 2)));
    });
}

KorvoMacroRawDigital4::KorvoMacroRawDigital4(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 4)
{
}

void KorvoMacroRawDigital4::Compute()
{
    mValid = ReadRaw(4, mX, mValue, [](const uint8_t* field) {
        return static_cast<double>(static_cast<int32_t>(LittleEndian(field, 4)));
    });
}

KorvoMacroRawFloat4::KorvoMacroRawFloat4(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 4)
{
}

void KorvoMacroRawFloat4::Compute()
{
    mValid = ReadRaw(4, mX, mValue, [](const uint8_t* field) {
        const uint32_t bits = LittleEndian(field, 4);
        float number = 0.0F;
        // Copying the bits reinterprets them without breaking the aliasing rules, as a pointer
        // cast would.
        std::memcpy(&number, &bits, sizeof number);
        return static_cast<double>(number);
    });
}

KorvoMacroRawFloat8::KorvoMacroRawFloat8(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawDigital, 8)
{
}

void KorvoMacroRawFloat8::Compute()
{
    mValid = ReadRaw(8, mX, mValue, [](const uint8_t* field) {
        // The low half lies first in the block. The high half is widened before the shift, because
        // shifting a 32-bit value by 32 is undefined.
        const uint64_t bits =
            (static_cast<uint64_t>(LittleEndian(field + 4, 4)) << 32) | LittleEndian(field, 4);
        double number = 0.0;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    });
}

KorvoMacroRawAnalog1::KorvoMacroRawAnalog1(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawAnalog, 1)
{
}

void KorvoMacroRawAnalog1::Compute()
{
    mValid = ReadRaw(1, mX, mValue, [](const uint8_t* field) {
        // The shift brings the byte to the scale of kAnalogDivisor: 128 becomes 2^28, which
        // divides to 2.5 V.
        const int32_t scaled = static_cast<int32_t>(field[0]) << 21;
        return scaled / kAnalogDivisor;
    });
}

KorvoMacroRawAnalog2::KorvoMacroRawAnalog2(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawAnalog, 2)
{
}

void KorvoMacroRawAnalog2::Compute()
{
    mValid = ReadRaw(2, mX, mValue, [](const uint8_t* field) {
        // The largest count, 65535, shifts to 2147450880 and just fits int32_t; one more bit would
        // not. A count of 16384 gives 5 V.
        const int32_t scaled = static_cast<int32_t>(LittleEndian(field, 2)) << 15;
        return scaled / kAnalogDivisor;
    });
}

KorvoMacroRawAnalog4::KorvoMacroRawAnalog4(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindRawAnalog, 4)
{
}

void KorvoMacroRawAnalog4::Compute()
{
    mValid = ReadRaw(4, mX, mValue, [](const uint8_t* field) {
        // The field is already on the divisor's scale, so only the sign is restored: 0xC0000000 is
        // -2^30 and gives -10 V.
        return static_cast<int32_t>(LittleEndian(field, 4)) / kAnalogDivisor;
    });
}

KorvoMacroDirect4::KorvoMacroDirect4(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDirect, 4)
{
}

void KorvoMacroDirect4::Compute()
{
    mValid = ReadRaw(4, mX, mValue, [](const uint8_t* field) {
        // Sixteen fraction bits: 0x00018000 is 98304 and gives 1.5.
        return static_cast<int32_t>(LittleEndian(field, 4)) / 65536.0;
    });
}
