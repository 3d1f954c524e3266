/*
 * Checks quantities that pair a stored value with a unit code, from the code arithmetic up to the
 * displayed text. The first tests fix how codes form groups and when a quantity is valid. Two
 * tables then run sampling rates and durations through ConvertTo, which changes the object in
 * place and reports whether it knew the conversion. The rest covers the predefined rates, the
 * start state of a statistics record and the unit picked for showing a rate; that last part runs
 * on the FormattingTest fixture.
 */
#include "core/constants/ProcessConstants.h"
#include "core/format/FormattingState.h"
#include "core/values/IUnitInfoSource.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/values/SamplingRate.h"
#include "core/values/ZDuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(UnitCodes, IdentifiersGroupsAndConvertibility)
{
    EXPECT_EQ(UnitTypeToString(7936), QStringLiteral("Hertz"));
    EXPECT_EQ(UnitTypeToString(1288), QStringLiteral("nm"));
    // 1285 lies in the same group as 1288 but has no name, so a code inside a known group can
    // still be a bad value.
    EXPECT_EQ(UnitTypeToString(1285), QStringLiteral("***Bad value***"));
    EXPECT_EQ(UnitTypeToString(-1), QStringLiteral("None"));
    EXPECT_EQ(UnitTypeToString(0), QStringLiteral("Unitless"));

    EXPECT_TRUE(IsSpecialUnitType(0x8000));
    EXPECT_TRUE(IsSpecialUnitType(0x80FF));
    // -32768 has the same low 16 bits as 0x8000, so a code that went through a signed 16-bit
    // number is still recognized as special. The special range ends at 0x80FF.
    EXPECT_TRUE(IsSpecialUnitType(-32768));
    EXPECT_FALSE(IsSpecialUnitType(0x8100));
    EXPECT_FALSE(IsSpecialUnitType(-1));
    EXPECT_EQ(GetUnitGroup(0x8000), -1);
    // A group is the code with its low byte cleared: 1283 is 5 * 256 + 3, so its group is 1280.
    // Special codes have no group and answer -1.
    EXPECT_EQ(GetUnitGroup(1283), 1280);

    struct Case
    {
        UnitType a, b;
        bool same, convertible;
    };
    // Groups 256 and 7936 hold times and frequencies, which convert into each other in both orders
    // without being the same group. Special codes and -1 match nothing, not even themselves, so
    // equal codes alone do not make units convertible.
    const Case cases[] = {
        {256, 7937, false, true},       {7939, 261, false, true},
        {1280, 1536, false, false},     {1280, 1288, true, true},
        {0x8000, 0x8000, false, false}, {0x8000, 256, false, false},
        {-1, -1, false, false},         {0, 1, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AreUnitsInSameGroup(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(AreUnitsConvertible(c.a, c.b), c.convertible) << c.a << " " << c.b;
    }
}

TEST(PhysicalQuantity, ConstructionValidityAndTexts)
{
    EXPECT_TRUE(ZPhysicalQuantity(20.0, 7936).IsValid());
    EXPECT_EQ(ZPhysicalQuantity(3, 256).GetValue().GetValue(), 3.0);
    EXPECT_FALSE(ZPhysicalQuantity().IsValid()); // empty value
    // State 3 marks an imaginary number, which does not count as a valid quantity although it
    // holds 2.0.
    EXPECT_FALSE(ZPhysicalQuantity(ZStoredValue::FromRaw(3, 2.0), 256).IsValid());
    ZPhysicalQuantity flagOff(1.0, 256);
    // The flag is kept apart from the value: a real number with a good unit becomes invalid
    // through it alone.
    flagOff.SetValidFlag(false);
    EXPECT_FALSE(flagOff.IsValid());
    EXPECT_FALSE(ZPhysicalQuantity(flagOff).IsValid()) << "the copy keeps the flag";

    EXPECT_EQ(ZPhysicalQuantity(20.0, 7936).ToText(), QStringLiteral("20.000000 Hertz"));
    // An imaginary value has no real number to print, hence nan, and the unnamed unit prints its
    // own error text; neither stops the other.
    EXPECT_EQ(ZPhysicalQuantity(ZStoredValue::FromRaw(3, 2.0), 1285).ToText(),
              QStringLiteral("nan ***Bad value***"));
    // The debug text has six significant digits, where ToText writes six decimals.
    EXPECT_EQ(ZPhysicalQuantity(2.718281828, 256).ToDebugString(),
              QStringLiteral("{Value: 2.71828, Units: 256}"));
    EXPECT_EQ(SamplingRate(0.05, 256).ToDebugString(), QStringLiteral("{Value: 0.05, UnitType: 256}"));
    EXPECT_EQ(SamplingRate().ToDebugString(), QStringLiteral("{Value: 0, UnitType: 0}"));
}

// One row for both conversion tables. When converts is false, expected repeats the input, since a
// refused conversion must leave the number alone.
struct ConversionCase
{
    double value;
    UnitType from;
    UnitType to;
    bool converts;
    double expected;
};

TEST(SamplingRate, ConversionTable)
{
    // Time and frequency convert through the reciprocal: 1000 microseconds are 0.001 s, hence 1000
    // Hz, and 0.5 s is 2 Hz, hence 2e-9 GHz. Not every pair is known: minutes to hertz and hertz
    // to milliseconds are refused. Converting a unit to itself succeeds, even for None.
    const ConversionCase cases[] = {
        {20.0, UnitCode::Hertz, UnitCode::Seconds, true, 0.05},
        {1000.0, UnitCode::Microseconds, UnitCode::Hertz, true, 1000.0},
        {2.0, UnitCode::KiloHertz, UnitCode::Seconds, true, 0.0005},
        {120.0, UnitCode::Seconds, UnitCode::Minutes, true, 2.0},
        {7200.0, UnitCode::Seconds, UnitCode::Hours, true, 2.0},
        {48.0, UnitCode::Hours, UnitCode::Days, true, 2.0},
        {2.0, UnitCode::Days, UnitCode::Seconds, true, 172800.0},
        {0.5, UnitCode::Seconds, UnitCode::GigaHertz, true, 2e-9},
        {4.0, UnitCode::MegaHertz, UnitCode::Hertz, true, 4e6},
        {250.0, UnitCode::Milliseconds, UnitCode::Hertz, true, 4.0},
        {2.0, UnitCode::Minutes, UnitCode::Hertz, false, 2.0},
        {2.0, UnitCode::Hertz, UnitCode::Milliseconds, false, 2.0},
        {2.0, UnitCode::Minutes, UnitCode::Minutes, true, 2.0},
        {2.0, UnitCode::None, UnitCode::None, true, 2.0},
        {2.0, UnitCode::None, UnitCode::Hertz, false, 2.0},
    };
    for (const ConversionCase& c : cases) {
        SamplingRate rate(c.value, c.from);
        EXPECT_EQ(rate.ConvertTo(c.to), c.converts) << c.value << " " << c.from << " -> " << c.to;
        EXPECT_DOUBLE_EQ(rate.GetValue().GetValue(), c.expected) << c.from << " -> " << c.to;
        // The unit must change together with the number; a refused call keeps both.
        EXPECT_EQ(rate.GetUnitType(), c.converts ? c.to : c.from);
    }
}

TEST(SamplingRate, ConversionGivesAFreshValidValue)
{
    // An empty period converted to hertz is 1 / 0.0: conversion does not keep emptiness.
    SamplingRate empty(ZStoredValue(), UnitCode::Seconds);
    ASSERT_TRUE(empty.ConvertTo(UnitCode::Hertz));
    EXPECT_TRUE(std::isinf(empty.GetValue().GetValue()));
    EXPECT_EQ(empty.GetValue().GetAttribute(), 1u);

    // 0x401 is state 1 plus the flag 0x400. Converting builds a new value with the bare state 1
    // and sets the valid flag again, so a caller that needs either must save it first.
    SamplingRate flagged(ZStoredValue::FromRaw(0x401, 10.0), UnitCode::Hertz);
    flagged.SetValidFlag(false);
    ASSERT_TRUE(flagged.ConvertTo(UnitCode::Seconds));
    EXPECT_EQ(flagged.GetValue().GetAttribute(), 1u) << "flags dropped";
    EXPECT_TRUE(flagged.IsValid());

    SamplingRate imaginary(ZStoredValue::FromRaw(3, 10.0), UnitCode::Hertz);
    imaginary.ConvertTo(UnitCode::Seconds);
    // The imaginary value reads as NaN, and its reciprocal stays NaN.
    EXPECT_TRUE(std::isnan(imaginary.GetValue().GetValue()));

    const SamplingRate period(0.001, UnitCode::Seconds);
    EXPECT_DOUBLE_EQ(period.ToHertz().GetValue().GetValue(), 1000.0);
    EXPECT_EQ(period.ToHertz().GetUnitType(), UnitCode::Hertz);
    EXPECT_EQ(period.GetUnitType(), UnitCode::Seconds) << "the original is untouched";
    EXPECT_DOUBLE_EQ(SamplingRate(50.0, UnitCode::Hertz).ToSeconds().GetValue().GetValue(), 0.02);
}

TEST(Duration, ConversionTable)
{
    // This table differs from the one for sampling rates: seconds to seconds succeeds, but minutes
    // to minutes is refused, so false does not always mean that the units differ. 90 minutes give
    // 90 * 60 = 5400 seconds.
    const ConversionCase cases[] = {
        {90.0, UnitCode::Minutes, UnitCode::Seconds, true, 5400.0},
        {2.0, UnitCode::Hours, UnitCode::Seconds, true, 7200.0},
        {1.5, UnitCode::Seconds, UnitCode::Milliseconds, true, 1500.0},
        {3.0, UnitCode::Seconds, UnitCode::Microseconds, true, 3e6},
        {250.0, UnitCode::Milliseconds, UnitCode::Seconds, true, 0.25},
        {5.0, UnitCode::Seconds, UnitCode::Seconds, true, 5.0},
        {90.0, UnitCode::Minutes, UnitCode::Hours, false, 90.0},
        {2.0, UnitCode::Minutes, UnitCode::Minutes, false, 2.0},
        {2.0, UnitCode::Days, UnitCode::Seconds, false, 2.0},
    };
    for (const ConversionCase& c : cases) {
        ZDuration d(c.value, c.from);
        EXPECT_EQ(d.ConvertTo(c.to), c.converts) << c.value << " " << c.from << " -> " << c.to;
        EXPECT_DOUBLE_EQ(d.GetValue().GetValue(), c.expected) << c.from << " -> " << c.to;
    }
}

TEST(SamplingRate, ProcessConstants)
{
    // The highest rate is the largest finite double, not infinity, so it must be compared as a
    // number.
    EXPECT_EQ(GetHighestSamplingRate().GetValue().GetValue(), std::numeric_limits<double>::max());
    EXPECT_EQ(GetHighestSamplingRate().GetUnitType(), UnitCode::Hertz);
    EXPECT_EQ(GetNoSamplingRate().GetUnitType(), UnitCode::None);
    EXPECT_EQ(GetLongestSamplingPeriod().GetUnitType(), UnitCode::Seconds);
    EXPECT_EQ(GetDefaultSamplingRate().GetValue().GetValue(), 20.0);
}

TEST(StatsResult, NewRecordHasNineInvalidStatistics)
{
    const ZDataStatsResult r;
    ASSERT_EQ(r.mStatistics.size(), 9);
    for (const ZPhysicalQuantity& q : r.mStatistics) {
        EXPECT_FALSE(q.IsValid());
        EXPECT_EQ(q.GetUnitType(), UnitCode::Unitless);
    }
    // The invalid entries still hold start values. The largest double at index 0 and its negative
    // at index 1 suit a running minimum and maximum, which the first ordinary sample then
    // replaces.
    EXPECT_EQ(r.mStatistics[0].GetValue().GetValue(), std::numeric_limits<double>::max());
    EXPECT_EQ(r.mStatistics[1].GetValue().GetValue(), -std::numeric_limits<double>::max());
    EXPECT_EQ(r.mStatistics[8].GetValue().GetValue(), 0.0);
    EXPECT_TRUE(r.mDataSetID.isNull());
    EXPECT_FALSE(r.mComplete || r.mCollecting || r.mStreaming || r.mHasSelection);
    EXPECT_EQ(r.mPercent, 0);
    EXPECT_TRUE(r.mValues.empty());
}

} // namespace

namespace {

using RateDisplayText = FormattingTest;

TEST_F(RateDisplayText, UnitChosenFromThePeriod)
{
    struct Case
    {
        double value;
        UnitType unit;
        const char* number;
        UnitType shownUnit;
    };
    // The period in seconds picks the unit, whichever unit the rate came in. Up to 1 s a frequency
    // is shown, so 0.0001 hours, or 0.36 s, reads 2.778 Hz. Longer periods are shown as times, and
    // exactly 60 s still stays in seconds.
    const Case cases[] = {
        {0.02, UnitCode::Seconds, "50.000", UnitCode::Hertz},
        {0.0005, UnitCode::Seconds, "2.000", UnitCode::KiloHertz},
        {120.0, UnitCode::Seconds, "2.000", UnitCode::Minutes},
        {90000.0, UnitCode::Seconds, "1.042", UnitCode::Days},
        {1.0, UnitCode::Seconds, "1.000", UnitCode::Hertz},
        {60.0, UnitCode::Seconds, "60.000", UnitCode::Seconds},
        {5000.0, UnitCode::Seconds, "1.389", UnitCode::Hours},
        {4e-9, UnitCode::Seconds, "250.000", UnitCode::MegaHertz},
        {2e6, UnitCode::Hertz, "2.000", UnitCode::MegaHertz},
        // No frequency-to-minutes entry: the period in seconds is converted instead of showing 0.01 minutes.
        {0.01, UnitCode::Hertz, "1.667", UnitCode::Minutes},
        {0.0001, UnitCode::Hours, "2.778", UnitCode::Hertz},
    };
    for (const Case& c : cases) {
        // The expected unit name comes from the same lookup as the display, so the test checks the
        // choice of unit and not its wording.
        const QString expected =
            QLatin1String(c.number) + QLatin1Char(' ') + GetLocalizedUnitName(c.shownUnit);
        EXPECT_EQ(SamplingRate(c.value, c.unit).ToDisplayText(ZNumberFormatter::kFixedDecimals, 3), expected)
            << c.value << " in " << c.unit;
    }
    EXPECT_EQ(
        SamplingRate(ZStoredValue::FromRaw(3, 2.0), UnitCode::Seconds).ToDisplayText(1, 1).section(' ', 1),
        GetLocalizedUnitName(UnitCode::Seconds))
        << "an imaginary rate has no period: seconds";
}

} // namespace
