/*
 * Turns a set of polynomial calibrations into a fixed byte image and back. Each slot has its
 * record at a fixed offset, so a record refused in either direction does not shift its neighbours.
 * The writer starts from a zeroed buffer and leaves unset or refused slots untouched, and the
 * reader takes a coefficient count of zero as an unset slot; that is how the two directions agree
 * on what empty means.
 */
#include "hardware/sensors/KorvoCalibrationBlock.h"

#include <QDebug>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// Offsets inside a record, after three 16-bit words for the two units and the count. Eight doubles
// from 8 end at 8 + 64 = 72, the time fills 72 to 79, and sixteen 16-bit name units from 80 end at
// 112, the record size.
constexpr int32_t kCoefficientsAt = 8;
constexpr int32_t kTimeAt = 72;
constexpr int32_t kNameAt = 80;

uint16_t ReadU16(const char* at)
{
    return qFromLittleEndian<uint16_t>(at);
}

double ReadDouble(const char* at)
{
    // The bytes are put in host order as an integer first; memcpy then moves the bits into a
    // double without breaking the aliasing rules.
    const uint64_t bits = qFromLittleEndian<uint64_t>(at);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void WriteU16(char* at, uint16_t value)
{
    qToLittleEndian<uint16_t>(value, at);
}

void WriteDouble(char* at, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian<uint64_t>(bits, at);
}

// One slot record; empty when the slot is unset or its record cannot be used.
std::optional<PolynomialCalibrationEntry> ReadRecord(const char* record, int32_t slot)
{
    // The count is checked first because it drives the coefficient loop: a count above eight would
    // read on into the time at 72.
    const uint16_t count = ReadU16(record + 4);
    if (count == 0) {
        return std::nullopt;
    }
    if (count > PolynomialCalibrationSet::kMaxCoefficients) {
        qDebug() << "Stored calibration slot" << slot << "skipped: coefficient count" << count;
        return std::nullopt;
    }
    PolynomialCalibrationEntry entry;
    entry.mIndependentUnit = ReadU16(record);
    entry.mDependentUnit = ReadU16(record + 2);
    for (uint16_t i = 0; i < count; ++i) {
        entry.mCoefficients.push_back(ReadDouble(record + kCoefficientsAt + 8 * i));
    }
    if (!AreFiniteCoefficients(entry.mCoefficients)) {
        qDebug() << "Stored calibration slot" << slot << "skipped: a coefficient is not a finite number";
        return std::nullopt;
    }
    entry.mDateTime = QDateTime::fromMSecsSinceEpoch(qFromLittleEndian<qint64>(record + kTimeAt), Qt::UTC);
    QString name;
    // A short name ends at a zero unit. A name of 16 units has no terminator, so the loop bound
    // ends it.
    for (int32_t i = 0; i < KorvoCalibrationBlock::kNameUnits; ++i) {
        const uint16_t unit = ReadU16(record + kNameAt + 2 * i);
        if (unit == 0) {
            break;
        }
        name.append(QChar(unit));
    }
    entry.mName = name;
    return entry;
}

// Expects the record's bytes to be zero already. Both refusals return before the first write, so
// the count stays 0 and ReadRecord later gives an empty slot.
void WriteRecord(char* record, const PolynomialCalibrationEntry& entry, int32_t slot)
{
    const size_t count = entry.mCoefficients.size();
    if (count > static_cast<size_t>(PolynomialCalibrationSet::kMaxCoefficients)) {
        qDebug() << "Calibration slot" << slot << "stored empty: it has" << count << "coefficients";
        return;
    }
    if (!AreFiniteCoefficients(entry.mCoefficients)) {
        qDebug() << "Calibration slot" << slot << "stored empty: a coefficient is not a finite number";
        return;
    }
    WriteU16(record, static_cast<uint16_t>(entry.mIndependentUnit));
    WriteU16(record + 2, static_cast<uint16_t>(entry.mDependentUnit));
    WriteU16(record + 4, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        WriteDouble(record + kCoefficientsAt + 8 * i, entry.mCoefficients[i]);
    }
    // An invalid date is stored as 0, which reads back as the start of 1970 in UTC.
    const qint64 time = entry.mDateTime.isValid() ? entry.mDateTime.toMSecsSinceEpoch() : 0;
    qToLittleEndian<qint64>(time, record + kTimeAt);
    const int32_t units = std::min<int32_t>(entry.mName.size(), KorvoCalibrationBlock::kNameUnits);
    for (int32_t i = 0; i < units; ++i) {
        WriteU16(record + kNameAt + 2 * i, entry.mName.at(i).unicode());
    }
}

} // namespace

CalibrationBlockRead ReadCalibrationBlock(const QByteArray& bytes, KorvoCalibrationBlock& block)
{
    // Longer input is accepted and its tail ignored. Both refusals return before block is touched.
    if (bytes.size() < KorvoCalibrationBlock::kSize) {
        qDebug() << "Stored calibration block refused:" << bytes.size() << "bytes of"
                 << KorvoCalibrationBlock::kSize;
        return CalibrationBlockRead::Short;
    }
    const char* data = bytes.constData();
    if (ReadU16(data) != KorvoCalibrationBlock::kMagic) {
        return CalibrationBlockRead::ForeignMagic;
    }
    for (int32_t slot = 0; slot < PolynomialCalibrationSet::kSlotCount; ++slot) {
        // Records are 112 bytes apart from 8 on: slot 3 starts at 344 and ends at 456, where the
        // two-point values begin.
        const char* record =
            data + KorvoCalibrationBlock::kRecordOffset + KorvoCalibrationBlock::kRecordSize * slot;
        block.mSlots[slot] = ReadRecord(record, slot);
    }
    std::array<double, 4> points{};
    bool finite = true;
    for (int32_t i = 0; i < 4; ++i) {
        points[i] = ReadDouble(data + KorvoCalibrationBlock::kPointsOffset + 8 * i);
        finite = finite && std::isfinite(points[i]);
    }
    // The four values are taken together or not at all: one NaN or infinity drops them all.
    if (finite) {
        block.mPoints = points;
    } else {
        qDebug() << "Stored calibration points skipped: a value is not a finite number";
        block.mPoints.reset();
    }
    return CalibrationBlockRead::Read;
}

QByteArray WriteCalibrationBlock(const PolynomialCalibrationSet& set, const std::array<double, 4>* points)
{
    QByteArray bytes(KorvoCalibrationBlock::kSize, '\0');
    char* data = bytes.data();
    WriteU16(data, KorvoCalibrationBlock::kMagic);
    WriteU16(data + 2, static_cast<uint16_t>(KorvoCalibrationBlock::kSize));
    for (int32_t slot = 0; slot < PolynomialCalibrationSet::kSlotCount; ++slot) {
        if (const PolynomialCalibrationEntry* entry = set.Find(slot)) {
            WriteRecord(data + KorvoCalibrationBlock::kRecordOffset +
                            KorvoCalibrationBlock::kRecordSize * slot,
                        *entry, slot);
        }
    }
    if (points != nullptr) {
        for (int32_t i = 0; i < 4; ++i) {
            WriteDouble(data + KorvoCalibrationBlock::kPointsOffset + 8 * i, (*points)[i]);
        }
    }
    return bytes;
}
