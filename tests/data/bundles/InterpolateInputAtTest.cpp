/*
 * Checks linear interpolation of a data input at a single position, and the answers the
 * interpolation controller gives before its request call returns. The base fixture records four
 * points and opens an input on them. The parameterised suites ask that input, or one whose points
 * carry flag words, and compare code, value and attribute word. The controller fixture collects
 * results through an event handler and reads them straight after each request, so its tests suit
 * just those requests that need no waiting.
 */
#include "AlignTestBundle.h"

#include "data/api/IDataInfo.h"
#include "data/bundles/ZInterpolationController.h"

#include <cmath>
#include <limits>

namespace InterpolateInputAtTest {

using namespace AlignTestBundle;

class InterpolateInputAt : public AlignBundleTest
{
protected:
    // Points (0, 0), (1, 10), (2, 20), (4, 40) read through an input of no owner.
    void SetUp() override
    {
        // The base fixture comes first, because the series below is added through it.
        AlignBundleTest::SetUp();
        ZDataSet* set = AddSeries({0, 1, 2, 4}, {0, 10, 20, 40});
        mInput = std::make_unique<ZDataInput>(nullptr);
        mInput->SetDataSource(SourceOf(set), set->GetDataSetID());
    }
    void TearDown() override
    {
        // The input goes before the base teardown, so that it does not outlive the fixture whose
        // data set it reads.
        mInput.reset();
        AlignBundleTest::TearDown();
    }
    std::unique_ptr<ZDataInput> mInput;
};

struct PositionCase
{
    const char* name;
    std::vector<double> positions; // asked in this order; the last one is checked
    uint32_t code;
    // Compared when code is 0; on an error the answer must be empty instead.
    double value;
    // Whether the answer carries the interpolated bit: true between points and before the first
    // one, false on a stored position.
    bool interpolated;
    // The input's source index after the last question, which is the lower neighbour: 0 for
    // position 0.5, 2 for position 3, and -1 before the first point.
    int32_t hint;
};

class Positions : public InterpolateInputAt, public ::testing::WithParamInterface<PositionCase>
{
};

TEST_P(Positions, AnswerTheLinearValueBetweenNeighbours)
{
    const PositionCase& c = GetParam();
    ASSERT_TRUE(mInput->IsReadCacheEnabled());
    ZStoredValue out;
    uint32_t code = 0;
    // One input serves the whole list, so what an answer leaves in it is there for the next
    // question. With {3, 0.5} the index stands at 2 after the first position and must be back at 0
    // after the second.
    for (double position : c.positions) {
        code = ZInterpolationController::InterpolateInputAt(out, *mInput, ZStoredValue(position));
    }
    ASSERT_EQ(code, c.code);
    if (c.code != 0) {
        // A failed question must leave no value behind, and the remaining fields of the case are
        // not compared.
        EXPECT_TRUE(out.IsEmpty());
        return;
    }
    EXPECT_FALSE(std::isnan(out.GetValue()));
    EXPECT_DOUBLE_EQ(out.GetValue(), c.value);
    EXPECT_EQ((out.GetAttribute() & ZDataInput::kInterpolatedBit) != 0, c.interpolated);
    EXPECT_EQ(mInput->GetCurrentSourceIndex(), c.hint);
}

// Position 3 lies halfway between (2, 20) and (4, 40) and gives 30. Position -1 continues the
// slope of the first segment backwards to -10, whereas position 5 past the end is an error:
// extrapolation works on the lower side alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Positions,
    ::testing::Values(PositionCase{"BetweenFirstPoints", {0.5}, 0, 5, true, 0},
                      PositionCase{"AcrossAWiderGap", {3}, 0, 30, true, 2},
                      PositionCase{"AStoredPositionAnswersItsValue", {2}, 0, 20, false, 2},
                      PositionCase{"TheFirstStoredPosition", {0}, 0, 0, false, 0},
                      PositionCase{"BeforeTheFirstExtrapolates", {-1}, 0, -10, true, -1},
                      PositionCase{"RisingPositionsMoveTheHintOn", {0.5, 1.5, 3}, 0, 30, true, 2},
                      PositionCase{"AFallingPositionStillFindsItsNeighbours", {3, 0.5}, 0, 5, true, 0},
                      PositionCase{
                          "PastTheLastPointIsAnError", {5}, DataErrorCode::InvalidIndex, 0, false, 0}),
    [](const auto& info) { return info.param.name; });

// Points (0, 0), (1, 10), (2, 20), (4, 40) whose records carry attribute words of their own.
struct WordCase
{
    const char* name;
    // One word per point, in the order of the times 0, 1, 2, 4; the test indexes both lists by
    // those times, so each needs four entries.
    std::vector<uint32_t> xWords;
    std::vector<uint32_t> yWords;
    double position;
    uint32_t positionWord;
    double value;
    uint32_t word; // of the answer
};

class Words : public InterpolateInputAt, public ::testing::WithParamInterface<WordCase>
{
};

TEST_P(Words, KeepTheFlagsTheArithmeticGives)
{
    const WordCase& c = GetParam();
    const std::vector<double> times{0, 1, 2, 4};
    std::vector<ZStoredValue> x;
    std::vector<ZStoredValue> y;
    for (size_t i = 0; i < times.size(); ++i) {
        x.push_back(ZStoredValue::FromRaw(c.xWords[i], times[i]));
        y.push_back(ZStoredValue::FromRaw(c.yWords[i], times[i] * 10));
    }
    // The run starts empty, so that the points can be appended as raw values with their words.
    ZDataSet* set = AddRun(AddMeasurement(), 1, {}, {});
    ASSERT_EQ(set->AppendData(x, y), 0u);
    // A separate input is needed, since mInput reads the plain series from SetUp.
    ZDataInput input(nullptr);
    input.SetDataSource(SourceOf(set), set->GetDataSetID());
    ZStoredValue out;
    ASSERT_EQ(ZInterpolationController::InterpolateInputAt(out, input,
                                                           ZStoredValue::FromRaw(c.positionWord, c.position)),
              0u);
    EXPECT_EQ(out.GetValue(), c.value);
    // For position 3 the neighbours are the points at 2 and 4: x word 0x401 and y word 0x20001
    // join with 0x100 to 0x20501. A position word of 0x1801 passes on 0x800 but not 0x1000, which
    // gives 0x901. An empty neighbour leaves 0x100 alone.
    EXPECT_EQ(out.GetAttribute(), c.word);
}

// 0x100 marks an interpolated answer; of the flags, 0x400, 0x800 and 0x20000 are kept, 0x1000 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Words,
    ::testing::Values(WordCase{"PlainPoints", {1, 1, 1, 1}, {1, 1, 1, 1}, 0.5, 1, 5, 0x101},
                      WordCase{"TheLowerValuesFlag", {1, 0x1001, 1, 1}, {0x801, 1, 1, 1}, 0.5, 1, 5, 0x901},
                      WordCase{"TheUpperValuesFlag", {1, 1, 0x401, 1}, {1, 1, 1, 0x20001}, 3, 1, 30, 0x20501},
                      WordCase{"ThePositionsFlags", {1, 0x1001, 1, 1}, {1, 1, 1, 1}, 1.5, 0x1801, 15, 0x901},
                      WordCase{"AnEmptyNeighbourGivesNoValue", {1, 1, 1, 1}, {1, 1, 1, 0}, 3, 1, 0, 0x100},
                      WordCase{"BeforeTheFirstPoint", {0x401, 1, 1, 1}, {1, 0x801, 1, 1}, -1, 1, -10, 0xD01}),
    [](const auto& info) { return info.param.name; });

TEST_F(InterpolateInputAt, AnInputWithoutDataAnswersItsReadError)
{
    ZDataInput empty(nullptr);
    // Starts with a value, so that finding it empty afterwards proves the call cleared it.
    ZStoredValue out(1.0);
    EXPECT_NE(ZInterpolationController::InterpolateInputAt(out, empty, ZStoredValue(1.0)), 0u);
    EXPECT_TRUE(out.IsEmpty());
}

// The controller's immediate answers: positions that cannot be asked, inputs without data, and ordered
// x data searched at once.
class Controller : public InterpolateInputAt
{
protected:
    void SetUp() override
    {
        InterpolateInputAt::SetUp();
        // Connected before the first request, since the answers arrive while the request call is
        // still running.
        mController.ResultsReady.AddHandler(MakeDelegate(&mResults, &Results::On));
    }
    struct Results : public ZEventHandlerHost
    {
        void On(ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs& args)
        {
            // Keeps a copy, so that a result can be examined after the event has returned.
            mAll.push_back(args);
        }
        std::vector<ZData::ZInterpolatedValuesResultArgs> mAll;
    };
    // Neither waits nor pumps a queue: the result must have arrived by the time the request call
    // returns.
    ZData::ZInterpolatedValuesResultArgs Ask(int32_t type, ZDataInput* y, ZDataInput* x,
                                             const ZStoredValue& at)
    {
        mController.RequestInterpolation(type, y, x, at);
        EXPECT_FALSE(mResults.mAll.empty());
        return mResults.mAll.empty() ? ZData::ZInterpolatedValuesResultArgs() : mResults.mAll.back();
    }
    // Declared before the controller and therefore destroyed after it, so the handler's target
    // outlives the event that calls it.
    Results mResults;
    ZInterpolationController mController;
};

TEST_F(Controller, PositionsThatCannotBeAskedAreInvalid)
{
    // Carries an ordinary 1.0, so it is the state and not the number that gets it refused.
    const ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
    for (const auto& [type, position] : std::vector<std::pair<int32_t, ZStoredValue>>{
             {0, ZStoredValue(1.0)},
             {1, ZStoredValue()},
             {1, ZStoredValue(std::numeric_limits<double>::quiet_NaN())},
             {1, imaginary}}) {
        const auto result = Ask(type, mInput.get(), mInput.get(), position);
        EXPECT_EQ(result.mResult, DataErrorCode::InvalidValue);
        EXPECT_TRUE(result.mValues.empty());
    }
    EXPECT_EQ(Ask(1, nullptr, mInput.get(), ZStoredValue(1.0)).mResult, DataErrorCode::NoDataConnection);
    // Answers given at once set the idle deadline too.
    EXPECT_NE(mController.GetIdleDeadline(), ZInterpolationController::kNoDeadline);
}

TEST_F(Controller, OrderedXDataAreAnsweredAtOnce)
{
    // x values as a time axis holds them: each value is its own time.
    ZDataSet* axis = AddSeries({0, 1, 2, 4}, {0, 1, 2, 4});
    ZDataInput x(nullptr);
    x.SetDataSource(SourceOf(axis), axis->GetDataSetID());
    // Ascending x data are what makes the controller answer at once; other x data go to its
    // worker, and Ask would find no result.
    ASSERT_TRUE(x.GetDataInfo()->IsDependentIncreasing());
    struct
    {
        // 1 interpolates linearly, 2 takes the later point, 3 the earlier and 4 the nearer.
        int32_t type;
        double at;
        uint32_t code;
        double value;
        // Whether the x data hold a value below the position, and in the next field one above it.
        // Neither is compared for a failed request.
        bool smaller;
        bool larger;
    } cases[] = {
        {1, 0, 0, 0, false, true},            // a stored x at index 0
        {1, 4, 0, 40, true, false},           // a stored x at the last index
        {1, 3, 0, 30, true, true},            // linear between 20 and 40
        {2, 3, 0, 40, true, true},            // the later point
        {3, 3, 0, 20, true, true},            // the earlier point
        {4, 3, 0, 20, true, true},            // the exact midpoint takes the earlier point
        {4, 3.5, 0, 40, true, true},          // nearer the later point
        {1, 1.0000000001, 0, 10, true, true}, // within 1e-9 of a stored x
        {1, 5, DataErrorCode::ValueNotFound, 0, true, false},
    };
    for (const auto& c : cases) {
        const auto result = Ask(c.type, mInput.get(), &x, ZStoredValue(c.at));
        ASSERT_EQ(result.mResult, c.code) << c.type << " at " << c.at;
        EXPECT_FALSE(result.mAllCrossings);
        if (c.code != 0) {
            EXPECT_TRUE(result.mValues.empty());
            continue;
        }
        ASSERT_EQ(result.mValues.size(), 1u);
        // For 1.0000000001 plain interpolation would give 10.000000001, which this comparison
        // rejects; the stored value 10 has to be taken.
        EXPECT_DOUBLE_EQ(result.mValues[0].GetValue(), c.value) << c.type << " at " << c.at;
        EXPECT_EQ(result.mHasSmaller, c.smaller) << c.type << " at " << c.at;
        EXPECT_EQ(result.mHasLarger, c.larger) << c.type << " at " << c.at;
    }
}

} // namespace InterpolateInputAtTest
