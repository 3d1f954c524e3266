/*
 * Converts calibration records between structs and little-endian bytes, whatever the host's byte
 * order. Writing goes through UserBlockBuilder, which sums RecordSize over a measurement's records
 * before AppendRecord writes them; ParseUserBlock steps through a block by the same sizes. A new
 * record type therefore needs matching cases in RecordSize, AppendRecord and ParseUserBlock. The
 * remaining decoders keep no state and read nothing from a null buffer.
 */
#include "hardware/interfaces/ble/BLECalibrationRecords.h"

#include <cstring>

namespace BLECalibration {

namespace {

void PutFloat(std::vector<uint8_t>& out, float value)
{
    // Copying the bits with memcpy avoids the undefined behaviour of reading a float through an
    // integer pointer. The low byte goes out first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

float GetFloat(const uint8_t* p)
{
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

int RecordSize(uint8_t type)
{
    switch (type) {
    case kTwoPoint:
        return 18;
    case kZeroOffset:
        return 6;
    case kInputId:
        return 3;
    default:
        return 0;
    }
}

// A type without a case would still leave its two header bytes in the output, so AddMeasurement
// filters by RecordSize before calling this.
void AppendRecord(const UserRecord& record, std::vector<uint8_t>& out)
{
    out.push_back(record.type);
    out.push_back(record.measurementId);
    switch (record.type) {
    case kTwoPoint:
        for (float value : {record.raw1, record.actual1, record.raw2, record.actual2})
            PutFloat(out, value);
        break;
    case kZeroOffset:
        PutFloat(out, record.offset);
        break;
    case kInputId:
        out.push_back(record.inputId);
        break;
    default:
        break;
    }
}

bool UserBlockBuilder::AddMeasurement(const std::vector<UserRecord>& records)
{
    size_t size = 0;
    for (const UserRecord& record : records)
        size += static_cast<size_t>(RecordSize(record.type));
    // Tested before anything is written, so a refusal leaves the block as it was. With 216 bytes
    // held, an 18-byte record lands exactly on 234 and fits; with 217 it is refused.
    if (mBytes.size() + size > static_cast<size_t>(kMaxUserBlock))
        return false;
    for (const UserRecord& record : records)
        if (RecordSize(record.type) > 0)
            AppendRecord(record, mBytes);
    return true;
}

ParseResult ParseUserBlock(const uint8_t* bytes, int length, std::vector<UserRecord>& records, int* failedAt)
{
    for (int at = 0; bytes && at < length;) {
        // Written at the start of each record, so it means something only when the result is not
        // Ok.
        if (failedAt)
            *failedAt = at;
        const int size = RecordSize(bytes[at]);
        if (size == 0)
            return ParseResult::UnknownType;
        // Must come before the fields are read, as GetFloat checks no bounds. In a block of 20
        // bytes, a two-point record takes 18; a zero offset starting at 18 needs 6 but has 2,
        // which gives Truncated.
        if (size > length - at)
            return ParseResult::Truncated;
        const uint8_t* p = bytes + at;
        UserRecord record;
        record.type = p[0];
        record.measurementId = p[1];
        if (record.type == kTwoPoint) {
            record.raw1 = GetFloat(p + 2);
            record.actual1 = GetFloat(p + 6);
            record.raw2 = GetFloat(p + 10);
            record.actual2 = GetFloat(p + 14);
        } else if (record.type == kZeroOffset) {
            record.offset = GetFloat(p + 2);
        } else {
            record.inputId = p[2];
        }
        records.push_back(record);
        at += size;
    }
    return ParseResult::Ok;
}

bool DecodeFactoryPoints(const uint8_t* bytes, int length, std::vector<double>& values, float badGroup[4])
{
    // One to three trailing bytes are ignored.
    const int count = bytes && length > 0 ? length / 4 : 0;
    std::vector<float> floats;
    for (int i = 0; i < count; ++i)
        floats.push_back(GetFloat(bytes + 4 * i));
    for (size_t g = 0; g + 4 <= floats.size(); g += 4) {
        if (floats[g] != floats[g + 2] && floats[g + 1] != floats[g + 3])
            continue;
        if (badGroup)
            for (int k = 0; k < 4; ++k)
                badGroup[k] = floats[g + static_cast<size_t>(k)];
        return false;
    }
    // Appended only once every full group has passed, so a failing record leaves values untouched.
    values.insert(values.end(), floats.begin(), floats.end());
    return true;
}

std::vector<double> DecodeFixedPoint(const uint8_t* bytes, int length)
{
    std::vector<double> values;
    for (int i = 0; bytes && i + 4 <= length; i += 4) {
        const uint32_t raw = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                             uint32_t(bytes[i + 3]) << 24;
        // The signed cast keeps negative values: 0xFFFF8000 is -32768 and gives -0.5, while
        // 0x00018000 gives 1.5.
        values.push_back(static_cast<int32_t>(raw) / 65536.0);
    }
    return values;
}

std::vector<double> DecodeDoubles(const uint8_t* bytes, int length)
{
    std::vector<double> values;
    for (int i = 0; bytes && i + 8 <= length; i += 8) {
        uint64_t raw = 0;
        for (int k = 7; k >= 0; --k)
            raw = raw << 8 | bytes[i + k];
        double value = 0;
        std::memcpy(&value, &raw, sizeof value);
        values.push_back(value);
    }
    return values;
}

std::string VoltageRangeKey(const std::vector<double>& values)
{
    if (values.size() < 8)
        return std::string();
    // Equal raws would divide by zero, so they fall back to the default range. Raws 0 and 60000
    // with values -30 and 30 give 60 / 60000 = 0.001, hence "pm30v".
    const float run = static_cast<float>(values[6]) - static_cast<float>(values[4]);
    if (run == 0.0f)
        return "pm15v";
    const float slope = (static_cast<float>(values[7]) - static_cast<float>(values[5])) / run;
    return slope > 0.00074f && slope < 0.00114f ? "pm30v" : "pm15v";
}

} // namespace BLECalibration
