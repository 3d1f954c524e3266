#pragma once

#include <QByteArray>
#include <QVector>

#include <cstdint>

// The analog calibration the universal interfaces keep in their own memory, and the calibration and
// datasheet bytes that sensors on their sensor-bus ports carry: parsed from device bytes, never trusted
// for a length or a value before it is checked.
namespace KX900Calibration {

constexpr int kLargeRecordBytes = 104;
constexpr int kSmallBlockBytes = 48;
constexpr int kDatasheetHeaderBytes = 8;
constexpr int kMinDatasheetBytes = 10;
constexpr int kMaxDatasheetBytes = 8192;
// One factory calibration on the sensor takes four 16.16 words.
constexpr int kFactoryRecordBytes = 16;

// ADC offsets of the large model and the gain they were measured at.
struct LargeModel
{
    double adcOffset[2] = {0, 0};
    bool testGain = false;
    // The reference voltage measured in each pass (the second stays 0 when the first was kept).
    double vref[2] = {0, 0};
};

// The large model's record (its first two words: ADC calibration codes in thousandths) and the
// reference channel's reading give the offsets; the test-gain constants are kept when the reference
// reads plausibly at them. False for a record shorter than its two words.
bool ComputeLargeModel(const uint8_t* record, int length, uint16_t reference, LargeModel& out);

// The small model's block: ADC offsets and the output offsets, in volts.
struct SmallModel
{
    double mux0 = 0;
    double mux1 = 0;
    double vout = 0;
    double iout = 0;
};

// False for a block of the wrong size, magic or length field.
bool ParseSmallModel(const uint8_t* block, int length, SmallModel& out);
// Every value finite and within 0.1 V.
bool IsPlausible(const SmallModel& values);

// The datasheet size a sensor's header gives; 0 when it is outside what a sensor can carry.
int DatasheetSize(const uint8_t* header, int length);

// Factory calibration bytes as values: one double for a sensor that stores one, else 16.16 words.
bool DecodeFactoryValues(int32_t sensorId, const uint8_t* bytes, int length, QVector<double>& values);

} // namespace KX900Calibration
