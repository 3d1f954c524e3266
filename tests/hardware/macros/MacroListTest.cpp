/*
 * Measurements and their macros are put on a MacroBench, the macro list is resolved, and the
 * checks then look at run order, availability, resets, inverse maps and delivered pairs. The order
 * of calls matters: macros are added first, Resolve links inputs and sorts the list, and blocks or
 * list-wide calls come after it. Resolve works on the measurements the sensor holds at that
 * moment, so a macro added later needs another Resolve. Measurements sit on the sensor in the
 * order they were added, and several expected orders rest on that.
 */
#include "hardware/macros/KorvoMacroCalc.h"
#include "hardware/macros/KorvoMacroDerivedPosition.h"
#include "hardware/macros/KorvoMacroDerivedSignal.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"
#include "hardware/macros/operations/KorvoMacroOpStream.h"

#include "MacroFakes.h"

#include <gtest/gtest.h>

namespace {

// Turns the list's run order into measurement IDs, so that one EXPECT_EQ compares the whole order
// and prints both sides when it fails.
std::vector<int32_t> Order(const KorvoMacroList& list)
{
    std::vector<int32_t> ids;
    for (const KorvoMeasurementMacro* macro : list.GetMacros()) {
        ids.push_back(macro->GetMeasurement()->GetID());
    }
    return ids;
}

// Does the same for the measurements that MarkUnavailable hands back.
std::vector<int32_t> Ids(const std::vector<KorvoMeasurement*>& measurements)
{
    std::vector<int32_t> ids;
    for (const KorvoMeasurement* measurement : measurements) {
        ids.push_back(measurement->GetID());
    }
    return ids;
}

// Measurement 3 reads 2, while 2 and 4 both read 1, and the readers are added before what they
// read. The expected order 1, 4, 2, 3 also fixes the tie: 4 and 2 are ready at the same time and
// keep the order in which they were added, and 3 has to wait for 2.
TEST(MacroList, EveryMacroRunsAfterTheMacrosItReads)
{
    MacroBench bench;
    bench.Add(3, std::make_unique<KorvoMacroLinearConv>(nullptr), {2});
    bench.Add(4, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    bench.Add(2, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_EQ(Order(bench.mList), (std::vector<int32_t>{1, 4, 2, 3}));
    // Resolve has turned input ID 1 into a pointer to the very macro in the list.
    EXPECT_EQ(bench.mList.FindByMeasurementId(2)->GetInput(0), bench.mList.FindByMeasurementId(1));
    EXPECT_EQ(bench.mList.FindByMeasurementId(9), nullptr);
}

// No measurement has ID 7, so Resolve reports failure. Both macros still stay in the list, in the
// order they were added (2, then 1).
TEST(MacroList, AnInputThatNamesNoMeasurementFailsAndKeepsMeasurementOrder)
{
    MacroBench bench;
    bench.Add(2, std::make_unique<KorvoMacroLinearConv>(nullptr), {7});
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    EXPECT_FALSE(bench.Resolve());
    EXPECT_EQ(Order(bench.mList), (std::vector<int32_t>{2, 1}));
}

// 2 and 3 wait for each other, so neither can be placed. 1 and 4 do not depend on the pair and
// keep their places, although Resolve returns false.
TEST(MacroList, MacrosThatReadEachOtherAreLeftOut)
{
    MacroBench bench;
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    bench.Add(2, std::make_unique<KorvoMacroLinearConv>(nullptr), {3});
    bench.Add(3, std::make_unique<KorvoMacroLinearConv>(nullptr), {2});
    bench.Add(4, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    EXPECT_FALSE(bench.Resolve());
    EXPECT_EQ(Order(bench.mList), (std::vector<int32_t>{1, 4}));

    // The macros left in still run.
    bench.Block({5});
    // One byte is one sample, so measurement 4 gets exactly one pair through measurement 1.
    EXPECT_EQ(bench.Delivered(4).size(), 1U);
    EXPECT_TRUE(bench.Delivered(2).empty());
}

// Each bit of the mask stands for one raw field: here bit 0 belongs to measurement 1 and bit 1 to
// measurement 2. The inputs form two chains, 2 to 3 to 5 and 1 to 4.
TEST(MacroList, MissingRawFieldsMarkTheirMacrosAndThoseReadingThem)
{
    MacroBench bench;
    bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    bench.Add(2, std::make_unique<KorvoMacroRawDigital2>(nullptr));
    bench.Add(3, std::make_unique<KorvoMacroLinearConv>(nullptr), {2});
    bench.Add(4, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    bench.Add(5, std::make_unique<KorvoMacroLinearConv>(nullptr), {3});
    ASSERT_TRUE(bench.Resolve());

    std::vector<KorvoMeasurement*> unavailable;
    // Measurement 5 reads only 3, so its mark shows that the loss travels along the whole chain
    // and not just one step.
    EXPECT_TRUE(bench.mList.MarkUnavailable(0x2, unavailable));
    EXPECT_EQ(Ids(unavailable), (std::vector<int32_t>{2, 3, 5}));
    // The same vector is passed again and ends up with 1 and 4 only, so the call replaces the
    // earlier content instead of appending to it.
    EXPECT_TRUE(bench.mList.MarkUnavailable(0x1, unavailable));
    EXPECT_EQ(Ids(unavailable), (std::vector<int32_t>{1, 4}));
    // All bits but the lowest two are set. No macro here reads such a field, and the call still
    // returns true with an empty result.
    EXPECT_TRUE(bench.mList.MarkUnavailable(0xFFFFFFFC, unavailable));
    EXPECT_TRUE(unavailable.empty());
}

TEST(MacroList, ResetAllClearsTheAverageCountsAndOffsetsStayUntilCleared)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.Add(1, std::make_unique<KorvoMacroRawDigital1>(nullptr));
    ASSERT_TRUE(bench.Resolve());
    macro->SetRunningAverage(2);
    macro->SetOffset(1.0);
    bench.Block({4, 6, 8});
    // The count goes on past the averaging width of 2: three samples make 3.
    EXPECT_EQ(macro->GetAverageCount(), 3);
    // ResetAll drops the averaging state but leaves the offset of 1.0, which only goes away with
    // ClearOffsets below.
    bench.mList.ResetAll();
    EXPECT_EQ(macro->GetAverageCount(), 0);
    EXPECT_EQ(macro->GetOffset(), 1.0);
    EXPECT_TRUE(bench.mList.ClearOffsets());
    EXPECT_EQ(macro->GetOffset(), 0.0);
}

// The map leads from a measurement's value back to the raw one: raw = slope * value + intercept.
// Measurement 2 is 2 * raw + 1, so its inverse has slope 0.5 and intercept -0.5.
TEST(MacroList, RawLinearMapInvertsTheLinearStagesDownToTheRawMeasurement)
{
    MacroBench bench;
    KorvoMeasurementMacro* raw = bench.Add(1, std::make_unique<KorvoMacroRawDigital2>(nullptr));
    KorvoMeasurementMacro* conv = bench.Add(2, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    conv->SetParam(0, 2.0);
    conv->SetParam(1, 1.0);
    KorvoMeasurementMacro* cal = bench.Add(3, std::make_unique<KorvoMacroSimpleCal>(nullptr, false), {2});
    // The parameters are the points (1, 10) and (3, 30), a line of slope 10. Its inverse 0.1 *
    // value goes into the map of measurement 2: 0.5 * 0.1 = 0.05, with the intercept still -0.5.
    for (int i : {0, 1, 2, 3}) {
        cal->SetParam(i, std::vector<double>{1.0, 10.0, 3.0, 30.0}[size_t(i)]);
    }
    auto* select = bench.Add(4, std::make_unique<KorvoMacroSelect>(nullptr, 0), {3, 1});
    bench.Add(5, std::make_unique<KorvoMacroAbsorbance>(nullptr), {1});
    KorvoMeasurementMacro* flat = bench.Add(6, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    // Two calibration points with one measured value have no inverse either.
    KorvoMeasurementMacro* vertical =
        bench.Add(8, std::make_unique<KorvoMacroSimpleCal>(nullptr, false), {1});
    vertical->SetParam(0, 2.0);
    vertical->SetParam(1, 10.0);
    vertical->SetParam(2, 2.0);
    vertical->SetParam(3, 30.0);
    ASSERT_TRUE(bench.Resolve());

    struct Case
    {
        int32_t id;
        // When no map is expected, slope and intercept are not compared.
        bool found;
        double slope;
        double intercept;
    };
    // Input 0 is measurement 3, so measurement 4 must report the map of 3. Input 1 would give the
    // raw map with slope 1.
    select->SelectInput(0);
    for (const Case& c :
         {Case{1, true, 1.0, 0.0}, Case{2, true, 0.5, -0.5}, Case{3, true, 0.05, -0.5},
          Case{4, true, 0.05, -0.5}, Case{5, false, 0, 0}, Case{6, false, 0, 0}, Case{8, false, 0, 0}}) {
        double slope = 0.0;
        double intercept = 0.0;
        KorvoMeasurement* found = bench.mList.FindByMeasurementId(c.id)->GetRawLinearMap(slope, intercept);
        EXPECT_EQ(found != nullptr, c.found) << "measurement " << c.id;
        if (c.found) {
            EXPECT_EQ(found, raw->GetMeasurement()) << "measurement " << c.id;
            EXPECT_DOUBLE_EQ(slope, c.slope) << "measurement " << c.id;
            EXPECT_DOUBLE_EQ(intercept, c.intercept) << "measurement " << c.id;
        }
    }
    // Shows why measurement 6 has no map: its slope parameter was not set and is 0, which cannot
    // be inverted.
    EXPECT_EQ(flat->GetParam(0), 0.0);

    // A selector without a choice maps nowhere.
    auto* fresh = bench.Add(7, std::make_unique<KorvoMacroSelect>(nullptr, 0), {1});
    // The new selector is not linked until the list is resolved again.
    ASSERT_TRUE(bench.Resolve());
    double slope = 0.0;
    double intercept = 0.0;
    EXPECT_EQ(fresh->GetRawLinearMap(slope, intercept), nullptr);
}

TEST(MacroList, SettlingDerivativesEndsAndFlushesHeldOutput)
{
    MacroBench bench;
    KorvoMeasurementMacro* raw = bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='Derivative' Inputs='1'"));
    ASSERT_TRUE(bench.Resolve());
    raw->SetupSampleBuffer(64, false);
    bench.mList.ResetAll();
    bench.mList.SetHoldOutput(true);
    bench.Block({0, 2, 4, 6, 8, 10});
    EXPECT_EQ(bench.Calls(1), 0);
    // Taken while output is held, so the check below can tell which derivatives came from
    // settling.
    const size_t before = bench.Delivered(2).size();

    bench.mList.SettleDerivatives();
    // Settling also hands out the six raw samples that were held back until now.
    EXPECT_EQ(bench.Delivered(1).size(), 6U);
    // The tail of the run gets its derivatives too.
    const MacroPairs slopes = bench.Delivered(2);
    EXPECT_GT(slopes.size(), before);
    for (const auto& pair : slopes) {
        // The input rises by 2 for each period of 1, so every slope is 2, at the ends of the run
        // as well.
        EXPECT_DOUBLE_EQ(pair.second, 2.0) << "at " << pair.first;
    }
    bench.mList.SetHoldOutput(false);
}

TEST(MacroList, ResetGivesTheUltrasoundPositionTheDistanceConstant)
{
    MacroBench bench;
    KorvoMeasurementMacro* position =
        bench.AddFromDatasheet(1, QStringLiteral("Type='USoundPos' Params='1'"));
    bench.AddFromDatasheet(100, QStringLiteral("Type='Constant' Value='343.2'"));
    ASSERT_TRUE(bench.Resolve());
    bench.mList.ResetAll();
    // The Constant under ID 100 supplies the parameter, replacing the 1 from the attributes.
    EXPECT_EQ(position->GetParam(0), 343.2);

    // Another kind under ID 1 is left alone.
    MacroBench other;
    KorvoMeasurementMacro* conv = other.AddFromDatasheet(1, QStringLiteral("Type='LinearConv' Params='1'"));
    other.AddFromDatasheet(100, QStringLiteral("Type='Constant' Value='343.2'"));
    ASSERT_TRUE(other.Resolve());
    other.mList.ResetAll();
    // LinearConv keeps the 1 from its own attributes, although the same Constant is present.
    EXPECT_EQ(conv->GetParam(0), 1.0);
}

// Measurement 3 has no Equation attribute and sits between the two that do, so the call has to get
// past it to reach measurement 4.
TEST(MacroList, TheParameterReachesTheEquationOfEveryMacro)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    KorvoMeasurementMacro* first =
        bench.AddFromDatasheet(2, QStringLiteral("Equation='gmIntervalCount([1])'"));
    bench.AddFromDatasheet(3, QStringLiteral("Type='LinearConv' Inputs='1'"));
    KorvoMeasurementMacro* second =
        bench.AddFromDatasheet(4, QStringLiteral("Equation='gmIntervalCount([1])'"));
    ASSERT_TRUE(bench.Resolve());
    bench.mList.SetParameter(2.5);
    for (const KorvoMeasurementMacro* macro : {first, second}) {
        ASSERT_NE(macro->GetEquation(), nullptr);
        // The cast works because gmIntervalCount is the outermost operation of the equation.
        // Inside a larger expression it would not be the root.
        const auto* count = dynamic_cast<const KorvoMacroOpGMIntervalCount*>(macro->GetEquation()->GetRoot());
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->GetInterval(), 2.5);
    }
}

TEST(MacroList, RotaryZeroOnResetIsSetOnEveryRotaryMacro)
{
    MacroBench bench;
    // A list without rotary macros answers false. Once two are resolved it answers true, with no
    // set call in between.
    EXPECT_FALSE(bench.mList.GetRotaryZeroOnReset());
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    auto* first = dynamic_cast<KorvoMacroRotaryPos*>(
        bench.AddFromDatasheet(2, QStringLiteral("Type='RotaryPos' Inputs='1'")));
    auto* second = dynamic_cast<KorvoMacroRotaryPos*>(
        bench.AddFromDatasheet(3, QStringLiteral("Type='RotaryPos' Inputs='1'")));
    // Both pointers come from casts and are used below, so the test stops here if either is null.
    ASSERT_TRUE(first != nullptr && second != nullptr);
    ASSERT_TRUE(bench.Resolve());
    EXPECT_TRUE(bench.mList.GetRotaryZeroOnReset());
    bench.mList.SetRotaryZeroOnReset(false);
    EXPECT_FALSE(first->GetZeroOnReset());
    EXPECT_FALSE(second->GetZeroOnReset());
    EXPECT_FALSE(bench.mList.GetRotaryZeroOnReset());
}

} // namespace
