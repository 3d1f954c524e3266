#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Byte layouts of the calibration data a wireless sensor keeps: the user calibration block of a
// channel, the factory calibration records and the wired sensor's fixed-point values. Parsing needs no
// device, so that damaged records can be checked on their own.
namespace BLECalibration {

// Largest user calibration block the device stores, and the most a read may ask for.
constexpr int kMaxUserBlock = 234;
constexpr int kMaxRecordRead = 254;

enum RecordType : uint8_t
{
    kTwoPoint = 1,   // 18 bytes: type, measurement, raw 1, actual 1, raw 2, actual 2 (float32)
    kZeroOffset = 2, // 6 bytes: type, measurement, offset (float32)
    kInputId = 3,    // 3 bytes: type, measurement, the first macro input's id at calibration
};

struct UserRecord
{
    uint8_t type = 0;
    uint8_t measurementId = 0;
    float raw1 = 0, actual1 = 0, raw2 = 0, actual2 = 0;
    float offset = 0;
    uint8_t inputId = 0;
};

// Bytes a record of the type takes; 0 for an unknown type.
int RecordSize(uint8_t type);
// Appends the record's bytes.
void AppendRecord(const UserRecord& record, std::vector<uint8_t>& out);

// Builds a block measurement by measurement: a measurement's records go in whole or not at all, so
// that the block never passes kMaxUserBlock.
class UserBlockBuilder
{
public:
    bool AddMeasurement(const std::vector<UserRecord>& records);
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

enum class ParseResult
{
    Ok,
    UnknownType, // the failing record's type is not one of the three
    Truncated,   // the failing record crosses the end of the block
};

// Reads the records in order; the records before a failing one are kept in records, and failedAt
// receives the failing record's offset.
ParseResult ParseUserBlock(const uint8_t* bytes, int length, std::vector<UserRecord>& records,
                           int* failedAt = nullptr);

// A factory record of groups of four float32 (raw 1, value 1, raw 2, value 2). A group whose raws or
// whose values are equal fails the whole record: badGroup receives its four values.
bool DecodeFactoryPoints(const uint8_t* bytes, int length, std::vector<double>& values,
                         float badGroup[4] = nullptr);
// int32 values in 16.16 fixed point.
std::vector<double> DecodeFixedPoint(const uint8_t* bytes, int length);
// Little-endian float64 values.
std::vector<double> DecodeDoubles(const uint8_t* bytes, int length);
// The range key of a type-1031 sensor from its factory values 4 to 7: "pm30v" when the slope
// (computed in single precision) lies between 0.00074 and 0.00114, else "pm15v"; empty with fewer than
// eight values.
std::string VoltageRangeKey(const std::vector<double>& values);

} // namespace BLECalibration
