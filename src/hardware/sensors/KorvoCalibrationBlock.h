#pragma once

#include "hardware/macros/PolynomialCalibrationSet.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

// The 488-byte user calibration block a sensor stores: four polynomial calibration slots and, for one
// model, the four two-point values of a second measurement. Little-endian throughout.
struct KorvoCalibrationBlock
{
    static constexpr int32_t kSize = 488;
    static constexpr uint16_t kMagic = 0x74C5;
    static constexpr int32_t kRecordOffset = 8;
    static constexpr int32_t kRecordSize = 112;
    static constexpr int32_t kNameUnits = 16;
    static constexpr int32_t kPointsOffset = 456;

    // A slot left empty keeps what the set held.
    std::array<std::optional<PolynomialCalibrationEntry>, PolynomialCalibrationSet::kSlotCount> mSlots;
    // Measured and standard values of the two points; empty when not stored or not usable.
    std::optional<std::array<double, 4>> mPoints;
};

enum class CalibrationBlockRead
{
    // The slots and points that could be used are filled.
    Read,
    // Not a calibration block: nothing to take from it.
    ForeignMagic,
    // Fewer bytes than a block holds: refused.
    Short
};

// Decodes a block read from a sensor. Records with an impossible count or a coefficient that is not a
// finite number are skipped with a log line; so are non-finite two-point values.
CalibrationBlockRead ReadCalibrationBlock(const QByteArray& bytes, KorvoCalibrationBlock& block);

// The block for the set's slots 0 to 3 and, when given, the four two-point values. A slot with more
// than eight coefficients, or with one that is not a finite number, is written empty.
QByteArray WriteCalibrationBlock(const PolynomialCalibrationSet& set, const std::array<double, 4>* points);
