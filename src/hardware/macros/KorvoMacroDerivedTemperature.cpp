/*
 * Turns thermistor voltages into degrees Celsius: each Compute forms a ratio from the reading,
 * takes its logarithm and puts that into a cubic fit whose reciprocal is the temperature in
 * kelvin. The first class chooses among four fits by thresholds its constructor derives from the
 * supply; the second chooses between two by p0 and the reading's sign. A step without a usable
 * reading leaves mValid false and the previous value in place.
 */
#include "hardware/macros/KorvoMacroDerivedTemperature.h"

#include "hardware/macros/KorvoMacroDerived.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// w x numerator / denominator with the product wrapped to 32 bits and divided unsigned.
int32_t Threshold(int32_t w, uint32_t numerator, uint32_t denominator)
{
    // A supply of 5000 gives the thresholds 3830, 1324 and 319. Each denominator passed in is its
    // numerator plus 10000, so a threshold is the reading at which v / rest equals numerator /
    // 10000, about 3.274 for the first.
    const uint32_t product = static_cast<uint32_t>(w) * numerator;
    return static_cast<int32_t>(product / denominator);
}

struct SteinhartHart
{
    double a;
    double b;
    double c;
    double d;

    double Kelvin(double l) const { return 1.0 / (a + b * l + c * l * l + d * l * l * l); }
};

constexpr double kZeroCelsius = 273.15;

} // namespace

KorvoMacroTemperature::KorvoMacroTemperature(KorvoMeasurement* measurement, double supplyVolts)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
    const double millivolts = std::trunc(supplyVolts * 1000.0);
    // The supply comes from a datasheet: one that no 32-bit count holds leaves the macro silent.
    if (std::isfinite(millivolts) && millivolts >= std::numeric_limits<int32_t>::min() &&
        millivolts <= std::numeric_limits<int32_t>::max()) {
        mSupply = static_cast<int32_t>(millivolts);
    } else {
        qDebug().noquote() << QStringLiteral("Temperature: supply %1 V ignored").arg(supplyVolts);
    }
    // A rejected supply leaves mSupply at 0: v / rest is then -1 for a reading other than 0, so
    // Compute gives no value.
    mThreshold1 = Threshold(mSupply, 32740u, 42740u);
    mThreshold2 = Threshold(mSupply, 3604u, 13604u);
    mThreshold3 = Threshold(mSupply, 683u, 10683u);
}

int32_t KorvoMacroTemperature::GetThreshold(int index) const
{
    switch (index) {
    case 1:
        return mThreshold1;
    case 2:
        return mThreshold2;
    case 3:
        return mThreshold3;
    default:
        return 0;
    }
}

void KorvoMacroTemperature::Compute()
{
    static constexpr SteinhartHart kBelow3{0.003336862, 0.00024057263, -2.6687093e-6, -4.0719355e-7};
    static constexpr SteinhartHart kBelow2{0.0033539264, 0.00025609446, 1.9621987e-6, 4.604593e-8};
    static constexpr SteinhartHart kBelow1{0.0033540154, 0.00025627725, 2.082921e-6, 7.3003206e-8};
    static constexpr SteinhartHart kAbove{0.0033538646, 0.0002565409, 1.9243889e-6, 1.0960244e-7};

    mValid = false;
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    if (input == nullptr) {
        return;
    }
    const double v = input->GetValue();
    const double rest = mSupply - v;
    // A reading at or beyond the supply, or at or below zero, has no resistance ratio.
    if (rest == 0.0 || !(v / rest > 0.0)) {
        return;
    }
    // Tested from the lowest threshold up. At a supply of 5000, a reading of 2500 lies between
    // 1324 and 3830 and uses kBelow1; its logarithm is 0, so the result is 1 / 0.0033540154 -
    // 273.15, about 25 degrees.
    const SteinhartHart& curve = v < mThreshold3   ? kBelow3
                                 : v < mThreshold2 ? kBelow2
                                 : v < mThreshold1 ? kBelow1
                                                   : kAbove;
    const double kelvin = curve.Kelvin(std::log(v / rest));
    if (!std::isfinite(kelvin)) {
        return;
    }
    mX = input->GetX();
    mValue = kelvin - kZeroCelsius;
    mValid = true;
}

KorvoMacroQZTemperature::KorvoMacroQZTemperature(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
}

void KorvoMacroQZTemperature::Compute()
{
    mValid = false;
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    if (input == nullptr || !std::isfinite(input->GetValue())) {
        return;
    }
    const double v = input->GetValue();
    const bool absolute = mParams[0] != 0.0 && v >= 0.0;
    double ratio = 36000.0 * v;
    if (!absolute) {
        // A reading of exactly the reference voltage divides by zero.
        const double divisor = mParams[0] == 0.0 ? 10.0 - v : v + 10.0;
        if (divisor == 0.0) {
            return;
        }
        // The two forms mirror each other: 5 with p0 = 0 and -5 with p0 not 0 both give 6.5 / 5 =
        // 1.3.
        ratio = (mParams[0] == 0.0 ? 1.3 * v : -1.3 * v) / divisor;
    }
    // The clamp keeps the logarithm finite: a ratio of zero or below, as from a reading above 10
    // with p0 = 0, is raised to 0.0001.
    const double l = std::log(std::clamp(ratio, 0.0001, 360000.0));
    const double kelvin = absolute ? 1.0 / (8.253e-4 + 2.045e-4 * l + 1.144e-7 * l * l * l)
                                   : SteinhartHart{0.003354, 2.564e-4, 2.388e-6, 8.377e-8}.Kelvin(l);
    mX = input->GetX();
    mValue = kelvin - kZeroCelsius;
    mValid = true;
}
