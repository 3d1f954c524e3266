/*
 * Moves calibration data and related settings between the sensor objects in mChannels and the
 * device, using numbered records in non-volatile storage and direct SPI transfers to the sensor.
 * Longer records pass through burst RAM, so the order of calls matters: a save fills burst RAM and
 * then transfers it to a record, while a load transfers the record first and then reads burst RAM.
 * SaveCalibrationInfo and RestoreStoredCalibrations are counterparts that must agree on record
 * numbers and layout for user calibration, selected ranges and the ISE choice.
 * RestoreStoredConstant handles a separate eight-byte record. Methods that need the driver return
 * false when mDriver is null.
 */
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/ble/BLEChannelSensors.h"

#include "datasheets/ZHWResourceInfo.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/ble/BLECalibrationRecords.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Bounds the save and restore loops. Eight channels fill user records 12 to 19 and range records
// 20 to 27, just below the constant at 28 and the ISE ID at 29. With a ninth channel, user record
// 12 + 8 would land on record 20, the ranges of channel 0.
constexpr int kStoredChannels = 8;
constexpr int kFactoryRecord = 2;
constexpr int kUserRecordBase = 12;
constexpr int kRangeRecordBase = 20;
constexpr int kConstantRecord = 28;
constexpr int kISERecord = 29;
constexpr uint8_t kRecordStorage = 3;
// Bit mask tested against GetCalibrationCapabilities; sharing a single bit with it is enough for a
// measurement's two points to be saved.
constexpr int32_t kUserCalibrationKinds = 0x387;

bool IsISEType(int32_t type)
{
    return type == 1026 || type == 1069;
}

// Gives -1 when the measurement has no macro or the macro has no inputs; saving then writes no
// input record.
int32_t FirstInputId(const KorvoMeasurement& measurement)
{
    const KorvoMeasurementMacro* macro = measurement.GetMacro();
    return macro != nullptr && !macro->GetInputIds().empty() ? macro->GetInputIds().front() : -1;
}

// The first ISE measurement of the sensor that is in use (neither internal nor disabled); -1 when none.
int32_t ActiveISEMeasurementId(const KorvoSensor* sensor)
{
    if (sensor == nullptr) {
        return -1;
    }
    for (Halyx::IMeasurement* measurement : sensor->GetISEMeasurements()) {
        if (measurement != nullptr && !measurement->IsInternal() && measurement->IsEnabled()) {
            return measurement->GetID();
        }
    }
    return -1;
}

} // namespace

// An ID that matches no channel is returned unchanged, so callers may pass an index instead. A
// match wins over that reading: if the channel at index 0 has ID 1, passing 1 gives 0. The result
// can therefore lie outside mChannels, and callers that build a record number from it must check
// the bounds.
int32_t BLEInterface::ChannelIndexForID(int32_t channelID) const
{
    for (int i = 0; i < mChannels.size(); ++i) {
        if (mChannels[i] != nullptr && mChannels[i]->GetChannelID() == channelID) {
            return i;
        }
    }
    return channelID;
}

// Having no active ISE measurement counts as success and leaves the stored record as it was; false
// means a wrong device type, a null driver or a failed write.
bool BLEInterface::StoreISEMeasurementID()
{
    if (mDriver == nullptr || !IsISEType(GetType())) {
        return false;
    }
    const int32_t id = ActiveISEMeasurementId(BLEChannelSensor(mChannels, 0));
    if (id < 0) {
        return true;
    }
    // The record is a single byte, so only IDs from 0 to 255 survive the round trip through
    // RestoreStoredCalibrations.
    const uint8_t stored = static_cast<uint8_t>(id);
    if (!mDriver->WriteNvr(kISERecord, &stored, 1)) {
        qDebug("Failed to write the ISE meas ID to the non-volatile storage");
        return false;
    }
    return true;
}

bool BLEInterface::SetRange(int32_t channel, int32_t measurementIndex, int32_t range)
{
    if (range < 0 || mDriver == nullptr || mChannels.isEmpty()) {
        return false;
    }
    KorvoSensor* sensor = BLEChannelSensor(mChannels, channel);
    if (sensor == nullptr || !sensor->SupportsRange()) {
        return false;
    }
    // The result only decides whether the calibration flags are refreshed. The range is sent to
    // the driver below in either case.
    if (sensor->SelectMacroInput(range, measurementIndex)) {
        sensor->RefreshCalibrationFlags();
    }
    const bool coded = GetType() == 1032 || GetType() == 1035;
    // Types 1032 and 1035 know two codes: range 0 becomes 3 and any higher range becomes 4. Other
    // types count from one, so range 0 becomes 1 and range 2 becomes 3.
    const int32_t code = coded ? (range != 0 ? 4 : 3) : range + 1;
    return mDriver->SetRange(channel, static_cast<uint8_t>(measurementIndex), static_cast<uint8_t>(code));
}

// Appends to parameters without clearing it, and only after the whole read and decode succeeded,
// so a false return leaves the vector as the caller passed it. Type 1024 reads from the sensor
// over SPI, other types from a factory record through burst RAM.
bool BLEInterface::ReadFactoryCalibration(int32_t channel, int32_t count, QVector<double>& parameters)
{
    if (mDriver == nullptr || count < 0) {
        return false;
    }
    std::vector<double> values;
    if (GetType() == 1024) {
        const int length = 16 * count;
        const uint8_t command[4] = {0xCB, 0x01, static_cast<uint8_t>(length & 0xFF), 0x00};
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        if (!mDriver->XferModulonSpiData(channel, command, 4, bytes.data(), length)) {
            qDebug("Failed to read factory calibration data from the sensor\n");
            return false;
        }
        const KorvoSensor* sensor = BLEChannelSensor(mChannels, channel);
        // Sensor 266 holds its value as a double, so at most the first 8 bytes are decoded, even
        // though the full length was read.
        if (sensor != nullptr && sensor->GetSensorID() == 266) {
            values = BLECalibration::DecodeDoubles(bytes.data(), std::min(length, 8));
        } else {
            values = BLECalibration::DecodeFixedPoint(bytes.data(), length);
        }
        for (double value : values) {
            parameters.append(value);
        }
        return true;
    }

    // Type 1048 has one 16-byte record for the whole device and ignores both channel and count
    // here. Other types have one record per channel: channel 3 with count 2 reads 32 bytes from
    // record 2 + 3 = 5.
    const bool pair = GetType() == 1048;
    const int record = pair ? kFactoryRecord : kFactoryRecord + channel;
    const int length = pair ? 16 : 16 * count;
    // Allows a count of 1 to 64 for per-channel records, since 64 * 16 = 1024. A count of 0 fails
    // here, but not in the type 1024 branch above.
    if (length <= 0 || length > 1024) {
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!mDriver->TransferBurstRam(true, kRecordStorage, static_cast<uint32_t>(record),
                                   static_cast<uint16_t>(length), nullptr)) {
        qDebug("Failed to transfer calibration data from non-volatile storage to burst RAM");
        return false;
    }
    if (!mDriver->BurstRead(bytes.data(), length)) {
        qDebug("Failed to read cal data from the burst RAM");
        return false;
    }
    if (pair) {
        values = BLECalibration::DecodeDoubles(bytes.data(), length);
    } else {
        float bad[4] = {};
        if (!BLECalibration::DecodeFactoryPoints(bytes.data(), length, values, bad)) {
            qDebug("Invalid calibration values: %f->%f, %f->%f", bad[0], bad[1], bad[2], bad[3]);
            return false;
        }
    }
    for (double value : values) {
        parameters.append(value);
    }
    // The label key is built from everything in parameters, including values that were there
    // before the call, so the caller should start with an empty vector. The label goes to
    // measurement 100 of channel 0, whichever channel was read.
    if (GetType() == 1031 && parameters.size() >= 8) {
        KorvoSensor* first = BLEChannelSensor(mChannels, 0);
        KorvoMeasurement* measurement = first != nullptr ? first->FindMeasurement(100) : nullptr;
        const std::vector<double> all(parameters.begin(), parameters.end());
        if (measurement != nullptr) {
            const QString key = QString::fromStdString(BLECalibration::VoltageRangeKey(all));
            measurement->SetValueLabel(1, ZHWResourceInfo::GetInstance()->GetMeasurementString(key));
        }
    }
    return true;
}

// The length travels low byte first in the last two command bytes: 300 is 0x012C and is sent as
// 0x2C, 0x01. That is why it is capped at 0xFFFF. The array is resized before the transfer, so
// after a failure its size says nothing about valid data.
bool BLEInterface::ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes)
{
    if (mDriver == nullptr || length < 0 || length > 0xFFFF) {
        return false;
    }
    const uint8_t command[4] = {0xCB, 0xC5, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    bytes.resize(length);
    if (!mDriver->XferModulonSpiData(ChannelIndexForID(channelID), command, 4,
                                     reinterpret_cast<uint8_t*>(bytes.data()), length)) {
        qDebug("Failed to read user calibration data from the sensor\n");
        return false;
    }
    return true;
}

bool BLEInterface::WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    if (mDriver == nullptr) {
        return false;
    }
    const int32_t channel = ChannelIndexForID(channelID);
    if (GetType() != 1024) {
        // The device keeps the calibration the measurements hold, whatever bytes came.
        return SaveUserCalibration(channel);
    }
    if (length < 0 || length > 0xFFFF || (length > 0 && bytes == nullptr)) {
        return false;
    }
    const uint8_t command[4] = {0xC3, 0xC5, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    // The command and its payload are two separate transfers. The payload must directly follow an
    // accepted command, so a failure here ends the write before any data is sent.
    if (!mDriver->XferModulonSpiData(channel, command, 4, nullptr, 0)) {
        return false;
    }
    if (!mDriver->XferModulonSpiData(channel, bytes, length, nullptr, 0)) {
        qDebug("Failed to write user calibration data to the sensor\n");
        return false;
    }
    return true;
}

// Takes the pointer before the length and forwards, so both argument orders share the same checks
// and device type handling.
bool BLEInterface::WriteUserCalibration(int32_t channelID, const uint8_t* bytes, int32_t length)
{
    return WriteUserCalibration(channelID, length, bytes);
}

bool BLEInterface::DeleteUserCalibration(int32_t channelID)
{
    const int32_t channel = ChannelIndexForID(channelID);
    // Needed because ChannelIndexForID hands back unknown IDs. With two channels, an unmatched ID
    // of 10 would otherwise delete record 12 + 10 = 22, which belongs to the range records.
    if (mDriver == nullptr || channel < 0 || channel >= mChannels.size()) {
        return false;
    }
    return mDriver->DeleteNvr(kUserRecordBase + channel);
}

// The channel goes to the driver as given, without the ChannelIndexForID lookup used for user
// calibration; the same holds for WriteSensorPort and ReadChannel. The buffer must have room for
// length bytes.
bool BLEInterface::ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes)
{
    return mDriver != nullptr && mDriver->XferModulonSpiData(channelID, nullptr, 0, bytes, length);
}

bool BLEInterface::WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    return mDriver != nullptr && mDriver->XferModulonSpiData(channelID, bytes, length, nullptr, 0);
}

bool BLEInterface::ReadChannel(int32_t channelID, int32_t length, uint8_t* bytes)
{
    const uint8_t command = 0x21;
    return mDriver != nullptr && mDriver->XferModulonSpiData(channelID, &command, 1, bytes, length);
}

// The buffer must hold 8 bytes. It is filled only if the transfer into burst RAM succeeded,
// because the second call is skipped otherwise.
bool BLEInterface::ReadStoredConstant(uint8_t* eightBytes)
{
    if (mDriver == nullptr || eightBytes == nullptr) {
        return false;
    }
    return mDriver->TransferBurstRam(true, kRecordStorage, kConstantRecord, 8, nullptr) &&
           mDriver->BurstRead(eightBytes, 8);
}

bool BLEInterface::WriteStoredConstant(double value)
{
    if (mDriver == nullptr) {
        return false;
    }
    uint8_t bytes[8];
    // Stores the double in the host's own byte layout; RestoreStoredConstant copies it back the
    // same way, so the two must change together.
    std::memcpy(bytes, &value, sizeof bytes);
    return mDriver->BurstWrite(bytes, 8) &&
           mDriver->TransferBurstRam(false, kRecordStorage, kConstantRecord, 8, nullptr);
}

bool BLEInterface::DeleteStoredConstant()
{
    return mDriver != nullptr && mDriver->DeleteNvr(kConstantRecord);
}

// Collects up to three records per measurement, namely input ID, two points and zero offset, and
// writes them as one block to the channel's user record. RestoreUserCalibration reads the same
// block back.
bool BLEInterface::SaveUserCalibration(int32_t channel)
{
    KorvoSensor* sensor = BLEChannelSensor(mChannels, channel);
    if (mDriver == nullptr || sensor == nullptr) {
        return false;
    }
    BLECalibration::UserBlockBuilder block;
    for (KorvoMeasurement* measurement : sensor->GetKorvoMeasurements()) {
        if (measurement == nullptr) {
            continue;
        }
        const auto id = static_cast<uint8_t>(measurement->GetID());
        std::vector<BLECalibration::UserRecord> records;
        double raw1 = 0, actual1 = 0, raw2 = 0, actual2 = 0;
        // Both points must be available, or neither is saved; a zero offset is handled separately
        // and can be stored on its own.
        if ((measurement->GetCalibrationCapabilities() & kUserCalibrationKinds) != 0 &&
            measurement->GetCalibrationPoint1(raw1, actual1) &&
            measurement->GetCalibrationPoint2(raw2, actual2)) {
            const int32_t input = FirstInputId(*measurement);
            // Records which input the points were made on. RestoreUserCalibration looks for this
            // entry and puts a validating measurement back to factory calibration when it is
            // absent or names another input.
            if (measurement->ValidatesCalibrationInput() && input >= 0) {
                BLECalibration::UserRecord record;
                record.type = BLECalibration::kInputId;
                record.measurementId = id;
                record.inputId = static_cast<uint8_t>(input);
                records.push_back(record);
            }
            BLECalibration::UserRecord points;
            points.type = BLECalibration::kTwoPoint;
            points.measurementId = id;
            // Values are narrowed from double to float, so restored points keep only about seven
            // significant digits.
            points.raw1 = static_cast<float>(raw1);
            points.actual1 = static_cast<float>(actual1);
            points.raw2 = static_cast<float>(raw2);
            points.actual2 = static_cast<float>(actual2);
            records.push_back(points);
        }
        if (measurement->HasOffsetZero()) {
            BLECalibration::UserRecord offset;
            offset.type = BLECalibration::kZeroOffset;
            offset.measurementId = id;
            offset.offset = static_cast<float>(measurement->GetZeroOffset());
            records.push_back(offset);
        }
        block.AddMeasurement(records);
    }
    const std::vector<uint8_t>& bytes = block.Bytes();
    // Nothing to store is not an error. The driver is not called, so a record saved earlier stays
    // until DeleteUserCalibration removes it.
    if (bytes.empty()) {
        return true;
    }
    const int length = static_cast<int>(bytes.size());
    if (!mDriver->BurstWrite(bytes.data(), length)) {
        qDebug("Failed to write user cal data to the burst RAM");
        return false;
    }
    if (!mDriver->TransferBurstRam(false, kRecordStorage, static_cast<uint32_t>(kUserRecordBase + channel),
                                   static_cast<uint16_t>(length), nullptr)) {
        qDebug("Failed to transfer user calibration data to the non-volatile storage");
        return false;
    }
    return true;
}

bool BLEInterface::SaveCalibrationInfo()
{
    if (mDriver == nullptr) {
        return false;
    }
    for (int c = 0; c < mChannels.size() && c < kStoredChannels; ++c) {
        // The result is deliberately not acted on: a channel without a sensor returns false, and
        // the remaining channels must still be saved. A failed range write below, by contrast,
        // ends the whole save.
        SaveUserCalibration(c);
        KorvoSensor* sensor = BLEChannelSensor(mChannels, c);
        const int32_t ranges = sensor != nullptr ? sensor->CountRangeMeasurements() : 0;
        // Keeps the index within the four-byte buffer. Channels with no range measurements, or
        // more than four, get no range record written.
        if (ranges < 1 || ranges > 4) {
            continue;
        }
        uint8_t indexes[4] = {};
        for (int32_t i = 0; i < ranges; ++i) {
            indexes[i] = static_cast<uint8_t>(GetRangeIndex(c, i));
        }
        if (!mDriver->WriteNvr(kRangeRecordBase + c, indexes, ranges)) {
            qDebug("Failed to write the current range to the non-volatile storage");
            return false;
        }
    }
    if (IsISEType(GetType())) {
        return StoreISEMeasurementID();
    }
    return true;
}

// Records are applied as they are walked, before the parse result is examined. A false return can
// therefore leave some measurements already changed.
bool BLEInterface::RestoreUserCalibration(int32_t channel)
{
    KorvoSensor* sensor = BLEChannelSensor(mChannels, channel);
    if (mDriver == nullptr || sensor == nullptr) {
        return false;
    }
    uint16_t length = 0;
    // Asks for the largest readable size and gets the actual length back. An empty or oversized
    // block is rejected before the buffer is allocated.
    if (!mDriver->TransferBurstRam(true, kRecordStorage, static_cast<uint32_t>(kUserRecordBase + channel),
                                   BLECalibration::kMaxRecordRead, &length) ||
        length < 1 || length > BLECalibration::kMaxUserBlock) {
        qDebug("Failed to Read burst RAM");
        return false;
    }
    std::vector<uint8_t> bytes(length);
    if (!mDriver->BurstRead(bytes.data(), length)) {
        qDebug("Failed to read user cal data from the burst RAM");
        return false;
    }

    std::vector<BLECalibration::UserRecord> records;
    int failedAt = 0;
    const BLECalibration::ParseResult parsed =
        BLECalibration::ParseUserBlock(bytes.data(), length, records, &failedAt);
    std::vector<KorvoMeasurement*> pointsRestored;
    std::vector<std::pair<int32_t, int32_t>> inputs;
    for (const BLECalibration::UserRecord& record : records) {
        KorvoMeasurement* measurement = sensor->FindMeasurement(record.measurementId);
        if (measurement == nullptr) {
            qDebug("Warning: Unexpected user cal measurement restore ID: chan=%d, id=%d", channel,
                   record.measurementId);
            return false;
        }
        switch (record.type) {
        case BLECalibration::kTwoPoint:
            measurement->SetCalibrationPoint1(record.raw1, record.actual1);
            measurement->SetCalibrationPoint2(record.raw2, record.actual2);
            // The input check is put off until the loop has ended, because it needs the complete
            // list of input records, wherever they stand in the block.
            if (measurement->ValidatesCalibrationInput()) {
                pointsRestored.push_back(measurement);
            }
            break;
        case BLECalibration::kZeroOffset:
            measurement->SetZeroOffset(record.offset);
            break;
        // Whatever is neither two points nor a zero offset is taken as an input ID, so a new
        // record kind needs its own case here.
        default:
            inputs.emplace_back(record.measurementId, record.inputId);
            break;
        }
    }
    if (parsed == BLECalibration::ParseResult::UnknownType) {
        qDebug("Warning: Unexpected user cal data restore: chan=%d, type=0x%02x", channel, bytes[failedAt]);
        return false;
    }
    if (parsed == BLECalibration::ParseResult::Truncated) {
        qDebug("Warning: User cal record crosses the end of its block: chan=%d, offset=%d", channel,
               failedAt);
        return false;
    }
    // Points made on another input than the present one no longer hold.
    for (KorvoMeasurement* measurement : pointsRestored) {
        const std::pair<int32_t, int32_t> current(measurement->GetID(), FirstInputId(*measurement));
        // For example, if the block holds the pair (5, 1) and measurement 5 now uses input 2, the
        // search for (5, 2) fails and the points just set are replaced by the factory calibration.
        if (std::find(inputs.begin(), inputs.end(), current) == inputs.end()) {
            measurement->RestoreFactoryCalibration();
        }
    }
    return true;
}

bool BLEInterface::RestoreStoredCalibrations()
{
    if (mDriver == nullptr) {
        return false;
    }
    for (int c = 0; c < mChannels.size() && c < kStoredChannels; ++c) {
        KorvoSensor* sensor = BLEChannelSensor(mChannels, c);
        if (sensor != nullptr && sensor->SupportsRange()) {
            uint8_t ranges[4] = {};
            int length = 0;
            if (mDriver->ReadNvr(kRangeRecordBase + c, ranges, 4, length)) {
                for (int k = 0; k < length; ++k) {
                    // The record holds range indexes, not device codes, so SetRange can do the
                    // type-specific translation again. The position in the record is the
                    // measurement index.
                    SetRange(c, k, ranges[k]);
                }
            } else {
                qDebug("Warning: Failed to read the current range from the non-volatile storage");
            }
        }
        // Must come after the ranges: SetRange selects macro inputs, and the input check in this
        // call compares the saved input IDs with those now in use. A failure does not stop the
        // other channels.
        RestoreUserCalibration(c);
    }

    KorvoSensor* first = BLEChannelSensor(mChannels, 0);
    if (!IsISEType(GetType()) || first == nullptr) {
        return true;
    }
    int32_t stored = -1;
    if (!mDriver->ReadNvr(kISERecord, stored)) {
        // A failed read leaves -1, which is treated as no stored choice by the check on stored
        // below.
        stored = -1;
    }
    const QList<Halyx::IMeasurement*> ise = first->GetISEMeasurements();
    Halyx::IHalyx* root = Halyx::GetHalyx();
    bool matched = false;
    for (Halyx::IMeasurement* measurement : ise) {
        if (measurement == nullptr) {
            continue;
        }
        Halyx::MeasurementQueryEventArgs query(measurement, true);
        if (root != nullptr) {
            root->MeasurementQuery.Raise(*root, query);
        }
        // Listeners answer through the query whether the measurement could be removed. One that
        // may not be removed counts as in use, which keeps the third argument of
        // SetMeasurementState true even when it is not the stored choice.
        const bool inUse = !query.mMayRemove;
        const bool match = measurement->GetID() == stored;
        matched = matched || match;
        // The target is that the stored measurement is enabled and not internal, and the others
        // are disabled and internal. Measurements already in that state are skipped.
        if (measurement->IsEnabled() != match || measurement->IsInternal() == match) {
            first->SetMeasurementState(measurement->GetID(), match, match || inUse, false, 0);
        }
    }
    // Defaults are touched only when the stored choice is not the first in the list. The visible
    // measurement with the stored ID then becomes the default, and the flag is cleared on the
    // other ones.
    if (matched && stored >= 0 && !ise.isEmpty() && ise.front()->GetID() != stored) {
        for (Halyx::IMeasurement* visible : first->GetVisibleMeasurements()) {
            if (auto* korvo = dynamic_cast<KorvoMeasurement*>(visible)) {
                korvo->SetDefaultMeasurement(korvo->GetID() == stored);
            }
        }
    }
    // Without a match the loop above has worked towards disabling every entry, so the first one is
    // switched on as a fallback.
    if (!matched && !ise.isEmpty() && ise.front() != nullptr &&
        (!ise.front()->IsEnabled() || ise.front()->IsInternal())) {
        first->SetMeasurementState(ise.front()->GetID(), true, true, false, 0);
    }
    return true;
}

// The device has a single constant record, so only the first channel with sensor 2033 or 2090 and
// a suitable measurement receives it. True means the driver was present, not that a value was
// restored.
bool BLEInterface::RestoreStoredConstant()
{
    if (mDriver == nullptr) {
        return false;
    }
    for (int c = 0; c < mChannels.size() && c < kStoredChannels; ++c) {
        KorvoSensor* sensor = BLEChannelSensor(mChannels, c);
        if (sensor == nullptr || (sensor->GetSensorID() != 2033 && sensor->GetSensorID() != 2090)) {
            continue;
        }
        KorvoMeasurement* measurement = sensor->FindMeasurementByConstType(5);
        if (measurement == nullptr) {
            continue;
        }
        uint8_t bytes[8];
        KorvoMeasurementMacro* macro = measurement->GetMacro();
        // The macro is tested first, so the device is not read when there is nowhere to put the
        // value. On a failed read the macro keeps its present value.
        if (macro != nullptr && ReadStoredConstant(bytes)) {
            double value = 0;
            std::memcpy(&value, bytes, sizeof value);
            macro->SetValue(value);
        }
        break;
    }
    return true;
}
