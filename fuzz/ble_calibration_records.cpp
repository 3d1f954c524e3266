// Calibration records of a wireless sensor from arbitrary bytes. A user calibration block is read
// record by record: the records read write back to exactly the bytes before the failing one, a block
// built from them never passes its limit, and the factory decoders read only whole values.
#include "hardware/interfaces/ble/BLECalibrationRecords.h"

#include "FuzzBytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    const int length = static_cast<int>(bytes.size());

    std::vector<BLECalibration::UserRecord> records;
    int failedAt = -1;
    const BLECalibration::ParseResult result =
        BLECalibration::ParseUserBlock(bytes.data(), length, records, &failedAt);
    const int read = result == BLECalibration::ParseResult::Ok ? length : failedAt;
    Check(read >= 0 && read <= length);
    std::vector<uint8_t> written;
    for (const BLECalibration::UserRecord& record : records) {
        BLECalibration::AppendRecord(record, written);
    }
    Check(written == std::vector<uint8_t>(bytes.begin(), bytes.begin() + read));
    if (result == BLECalibration::ParseResult::Truncated) {
        Check(BLECalibration::RecordSize(bytes[static_cast<size_t>(failedAt)]) > length - failedAt);
    }

    BLECalibration::UserBlockBuilder builder;
    for (const BLECalibration::UserRecord& record : records) {
        builder.AddMeasurement({record});
        Check(builder.Bytes().size() <= static_cast<size_t>(BLECalibration::kMaxUserBlock));
    }

    std::vector<double> points;
    if (BLECalibration::DecodeFactoryPoints(bytes.data(), length, points)) {
        Check(points.size() == static_cast<size_t>(length / 4));
    } else {
        Check(points.empty());
    }
    Check(BLECalibration::DecodeFixedPoint(bytes.data(), length).size() == static_cast<size_t>(length / 4));
    Check(BLECalibration::DecodeDoubles(bytes.data(), length).size() == static_cast<size_t>(length / 8));
    const std::string key = BLECalibration::VoltageRangeKey(points);
    Check(points.size() < 8 ? key.empty() : (key == "pm30v" || key == "pm15v"));
    return 0;
}
