/*
 * Checks the evaluation of formula trees: the value, its state and the status reported with it.
 * Trees come either from the real parser or from a short tree text, are bound to data inputs where
 * needed, and are evaluated once, at a point, or with a fallback value or parameter table. The
 * fixture owns the trees, expressions and inputs until it is destroyed, so tests can evaluate a
 * tree repeatedly and watch what its nodes cache. Later tests cover user functions, depth limits,
 * errors from other threads, data-set transforms and the random generator kept per thread.
 */
#include "calc/CalcParserSetup.h"
#include "calc/CalcTreeText.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// Handed to the evaluator by address, so a test can change the mode between two evaluations of the
// same tree.
const std::uint8_t kRadians = 0;
const std::uint8_t kDegrees = 1;

// Columns of values by number; a column it does not have fails the read.
class FakeReader : public ICalcInputReader
{
public:
    std::map<std::int32_t, std::vector<ZStoredValue>> mColumns;
    // Counts failed reads too, so a test can prove that the reader was not touched at all.
    int mReads = 0;

    // Zero means success; on failure the caller's value is left as it was. The failure code 1
    // reappears as a status in the selector test.
    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        ++mReads;
        const auto it = mColumns.find(column);
        if (it == mColumns.end() || pointIndex >= it->second.size())
            return 1;
        value = it->second[pointIndex];
        return 0;
    }
    std::uint32_t GetPointCount() const override
    {
        // The lowest-numbered column decides the count, so a test should give its columns equal
        // lengths if the count matters.
        return mColumns.empty() ? 0u : static_cast<std::uint32_t>(mColumns.begin()->second.size());
    }
};

// What a test expects of a value: its state and its double (NaN matches NaN).
struct Expected
{
    std::uint32_t mState;
    double mValue;
};

Expected Empty()
{
    // The number is a filler; Matches does not compare the value of an empty result.
    return {ZStoredValue::StateEmpty, 0.0};
}
Expected Valid(double v)
{
    return {ZStoredValue::StateValid, v};
}
Expected Imaginary(double v)
{
    return {ZStoredValue::StateImaginary, v};
}

::testing::AssertionResult Matches(const ZStoredValue& actual, const Expected& expected)
{
    // Numbers are compared exactly, without tolerance, so expected values must be written as the
    // evaluator computes them. NaN needs its own branch because it never equals itself.
    const bool sameValue =
        expected.mState == ZStoredValue::StateEmpty ||
        (std::isnan(expected.mValue) ? std::isnan(actual.GetValue()) : actual.GetValue() == expected.mValue);
    if (actual.GetState() == expected.mState && sameValue)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "state " << actual.GetState() << " value " << actual.GetValue() << ", expected state "
           << expected.mState << " value " << expected.mValue;
}

// A parser set up as the calculation manager sets it up; trees are parsed with it or built by hand.
class EvaluatorTest : public ::testing::Test
{
protected:
    // The names listed here are those the tree texts may call, and "mean" is the name for the Avg
    // function. The parser receives the address of the catalogue, which is declared before it and
    // therefore is constructed earlier and destroyed later.
    EvaluatorTest()
        : mParser(&mCatalogue), mText({{"sin", CalcFunctionId::Sin},
                                       {"factorial", CalcFunctionId::Factorial},
                                       {"and", CalcFunctionId::And},
                                       {"max", CalcFunctionId::Max},
                                       {"min", CalcFunctionId::Min},
                                       {"stddev", CalcFunctionId::StdDev},
                                       {"count", CalcFunctionId::Count},
                                       {"tenpower", CalcFunctionId::TenPower},
                                       {"sum", CalcFunctionId::Sum},
                                       {"random", CalcFunctionId::Random},
                                       {"outputstate", CalcFunctionId::OutputState},
                                       {"outputvoltage", CalcFunctionId::OutputVoltage},
                                       {"mean", CalcFunctionId::Avg},
                                       {"sqrt", CalcFunctionId::Sqrt}})
    {
        SetCalcTraceEnabled(false);
        PrepareCalcParser(mParser);
    }
    ~EvaluatorTest() override
    {
        // Runs while the members still exist, so the symbols held by mText are there when the
        // nodes that use them are freed. Parsed trees are not in this list; they go with their
        // expressions.
        for (ZCalcNode* tree : mTrees)
            FreeTree(tree);
        qDeleteAll(mInputs);
        SetCalcTraceEnabled(true);
    }

    // The tree of a parsed formula, owned by the test.
    ZCalcNode* Parse(const std::string& formula)
    {
        mParser.ParseUtf8(formula, false);
        std::unique_ptr<ZCalcExpression> expression(mParser.TakeExpression());
        EXPECT_NE(expression, nullptr) << formula;
        // An EXPECT does not stop the test, so the null case must leave before the expression is
        // used.
        if (!expression)
            return nullptr;
        EXPECT_LT(mParser.GetValidity(), 2) << formula;
        // Keeping the expression keeps its tree alive. The tree pointer stays good when the vector
        // grows, because only the owning pointers move.
        mExpressions.push_back(std::move(expression));
        return mExpressions.back()->GetTree();
    }
    ZCalcNode* Build(const std::string& text)
    {
        // The tree is freed by the fixture, so a test must not free it or hand it to code that
        // does. MakeXform consumes its argument, which is why its callers build through mText
        // directly.
        ZCalcNode* tree = mText.Build(text);
        mTrees.push_back(tree);
        return tree;
    }
    // A measurement reference that reads data input index per point.
    ZCalcSymbol* Measurement(const std::string& name)
    {
        ZCalcSymbol* symbol = mText.Symbol(name);
        symbol->mKind = kSymbolMeasurement;
        return symbol;
    }
    void AddInput(std::int32_t column)
    {
        // The position in the list is the index that trees refer to. The column selects the
        // source: -2 is a value supplied by the caller, -1 is no column, and a number from 0 on is
        // a column of the reader.
        auto* input = new ZCalcDataInput;
        input->mColumn = column;
        mInputs.append(input);
    }
    // The tree at one point whose input 0 holds value (through the caller's value vector).
    ZCalcEvaluationResult AtValue(ZCalcNode* tree, const ZStoredValue& value, std::uint32_t point = 0)
    {
        // No reader is passed, so just inputs with column -2 can deliver a value. The -1 asks for
        // the point number as x.
        mValues.assign(1, value);
        return EvaluateTreeAtPoint(&mAngle, tree, QUuid(), point, -1, &mInputs, nullptr, &mValues);
    }

    ZCalcFunctionTable mCatalogue;
    ZCalcParser mParser;
    CalcTreeText mText;
    std::vector<std::unique_ptr<ZCalcExpression>> mExpressions;
    std::vector<ZCalcNode*> mTrees;
    QList<ZCalcDataInput*> mInputs;
    std::vector<ZStoredValue> mValues;
    std::uint8_t mAngle = kRadians;
};

TEST_F(EvaluatorTest, ParsedFormulasFollowTheFunctionRules)
{
    struct Case
    {
        const char* formula;
        std::uint8_t angle;
        Expected expected;
    };
    // Comparisons have a tolerance: a difference of 1e-10 counts as equal, and so "<" is false
    // there, while 1e-8 does not. Factorial rounds first, so 4.4 gives 4! = 24 and 4.5 gives 5! =
    // 120, and negative numbers give 1. 170 is the last argument whose factorial fits a double. A
    // real and an imaginary operand cannot be added, but the product of two imaginary twos is the
    // real -4.
    const Case cases[] = {
        {"sin(30\xC2\xB0)", kDegrees, Valid(0.49999999999999994)},
        {"sin(30\xC2\xB0)", kRadians, Valid(0.49999999999999994)},
        {"sin(30)", kDegrees, Valid(0.49999999999999994)},
        {"sin(30)", kRadians, Valid(std::sin(30.0))},
        {"arcsin(1)", kDegrees, Valid(90.0)},
        {"arcsin(1)", kRadians, Valid(1.5707963267948966)},
        {"cos(60\xC2\xB0)", kRadians, Valid(std::cos(60.0 * 0.017453292519943295))},
        {"1 == (1 + 1e-10)", kRadians, Valid(1.0)},
        {"1 < (1 + 1e-10)", kRadians, Valid(0.0)},
        {"1 <= (1 + 1e-10)", kRadians, Valid(1.0)},
        {"2 > 1", kRadians, Valid(1.0)},
        {"1 >= (1 + 1e-8)", kRadians, Valid(0.0)},
        {"sqrt(-4)", kRadians, Imaginary(2.0)},
        {"sqrt(-4) + 1", kRadians, Empty()},
        {"sqrt(-4) * sqrt(-4)", kRadians, Valid(-4.0)},
        {"sqrt(9)", kRadians, Valid(3.0)},
        {"factorial(4.4)", kRadians, Valid(24.0)},
        {"factorial(4.5)", kRadians, Valid(120.0)},
        {"factorial(-3)", kRadians, Valid(1.0)},
        {"factorial(170)", kRadians, Valid(7.257415615307994e306)},
        {"factorial(171)", kRadians, Valid(kInf)},
        {"factorial(1e300)", kRadians, Valid(kInf)},
        {"factorial(-1e300)", kRadians, Valid(1.0)},
        {"factorial(sqrt(-4))", kRadians, Imaginary(2.0)},
        {"1 / 0", kRadians, Valid(kInf)},
        {"0 / 0", kRadians, Valid(kNaN)},
        {"ln(-1)", kRadians, Valid(kNaN)},
        {"log(1000)", kRadians, Valid(3.0)},
        {"exp(0)", kRadians, Valid(1.0)},
        {"2^10", kRadians, Valid(1024.0)},
        {"pow(2, 3)", kRadians, Valid(8.0)},
        {"mod(7, 3)", kRadians, Valid(1.0)},
        {"mod(-7, 3)", kRadians, Valid(-1.0)},
        {"and(1, 0)", kRadians, Valid(0.0)},
        {"or(1, 0)", kRadians, Valid(1.0)},
        {"xor(1, 1)", kRadians, Valid(0.0)},
        {"nand(1, 1)", kRadians, Valid(0.0)},
        {"nor(0, 0)", kRadians, Valid(1.0)},
        {"not(0)", kRadians, Valid(1.0)},
        {"not(sqrt(-1))", kRadians, Empty()},
        {"abs(-2.5)", kRadians, Valid(2.5)},
        {"-(2)", kRadians, Valid(-2.0)},
        {"-sqrt(-4)", kRadians, Empty()},
        {"x = 2 * 3", kRadians, Valid(6.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcNode* tree = Parse(c.formula);
        // Set after parsing and before evaluating: a degree number is converted during evaluation,
        // so sin(30°) comes out the same in both modes while sin(30) does not.
        mAngle = c.angle;
        SCOPED_TRACE(CalcTreeText::Print(tree));
        const ZCalcEvaluationResult result = EvaluateTreeOnce(&mAngle, tree);
        EXPECT_TRUE(Matches(result.mY, c.expected));
        // Constant parts answer from their caches the second time, with the same value and state.
        EXPECT_TRUE(Matches(EvaluateTreeOnce(&mAngle, tree).mY, c.expected));
    }
}

TEST_F(EvaluatorTest, AnAssignmentStoresItsValueInTheTarget)
{
    ZCalcNode* tree = Parse("y = sqrt(-9)");
    ZCalcSymbol* target = tree->GetSymbol();
    ASSERT_NE(target, nullptr);
    EvaluateTreeOnce(&mAngle, tree);
    // The target holds a plain double with no state, so an imaginary result is stored as NaN
    // rather than as a misleading 3.
    EXPECT_TRUE(std::isnan(target->mValue));
    tree = Parse("z = 4 * 2");
    EvaluateTreeOnce(&mAngle, tree);
    EXPECT_EQ(tree->GetSymbol()->mValue, 8.0);
    // State 1 marks a node whose value is cached; an assignment of constants is cached as well.
    EXPECT_EQ(tree->mState, 1);
}

// Values read from an input with the empty, imaginary, NaN and flagged states.
TEST_F(EvaluatorTest, InputStatesPassThroughOperatorsAndFunctionsAsTheRulesSay)
{
    Measurement("a");
    AddInput(-2);
    const ZStoredValue empty;
    // The raw state carries a bit inside 0xF0000000, the mask tested at the end of the loop.
    const ZStoredValue flagged = ZStoredValue::FromRaw(0x10000001u, 2.0);
    const ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 3.0);
    const ZStoredValue nan(kNaN);
    const ZStoredValue zero(0.0);
    struct Case
    {
        const char* tree;
        ZStoredValue input;
        Expected expected;
    };
    // Addition, multiplication and division compute with a flagged value, while comparison, power,
    // sine and the logical functions give empty for it. As a condition, NaN and imaginary count as
    // true, just zero is false, and empty makes the whole If empty. Abs differs from the other
    // operators in turning empty into 0. Subtracting an imaginary value from itself stays
    // imaginary: 3 - 3 = 0.
    const Case cases[] = {
        {"Lt(a,1)", empty, Empty()},
        {"Eq(a,a)", empty, Empty()},
        {"Add(a,1)", empty, Empty()},
        {"Add(a,1)", flagged, Valid(3.0)},
        {"Mul(a,2)", flagged, Valid(4.0)},
        {"Div(a,2)", flagged, Valid(1.0)},
        {"Sub(a,a)", imaginary, Imaginary(0.0)},
        {"Add(a,1)", imaginary, Empty()},
        {"Add(a,1)", nan, Valid(kNaN)},
        {"Gt(a,1)", flagged, Empty()},
        {"Pow(a,2)", flagged, Empty()},
        {"Call:sin(a)", flagged, Empty()},
        {"Call:sin(a)", nan, Empty()},
        {"Call:sin(a)", imaginary, Empty()},
        {"Call:and(Args(a,1))", flagged, Empty()},
        {"Call:and(Args(1,a))", nan, Empty()},
        {"Call:factorial(a)", nan, Valid(kNaN)},
        {"Call:factorial(a)", flagged, Valid(2.0)},
        {"Call:factorial(a)", empty, Empty()},
        {"Call:outputvoltage(a)", flagged, Valid(2.0)},
        {"If(a,5)", zero, Valid(0.0)},
        {"If(a,5)", empty, Empty()},
        {"If(a,5)", imaginary, Valid(5.0)},
        {"If(a,5)", nan, Valid(5.0)},
        {"IfElse(a,ThenElse(5,6))", zero, Valid(6.0)},
        {"IfElse(a,ThenElse(5,6))", ZStoredValue(1.0), Valid(5.0)},
        {"IfElse(a,ThenElse(5,6))", imaginary, Valid(5.0)},
        {"Abs(a)", empty, Valid(0.0)},
        {"Abs(a)", imaginary, Valid(kNaN)},
        {"Abs(a)", ZStoredValue(-3.0), Valid(3.0)},
        {"Neg(a)", empty, Empty()},
        {"Neg(a)", imaginary, Empty()},
        {"Neg(a)", ZStoredValue(3.0), Valid(-3.0)},
        {"Call:outputstate(Args(1,a))", ZStoredValue(3.0), Valid(1.0)},
        {"Call:outputstate(Args(1,a))", zero, Valid(0.0)},
        {"Call:outputstate(a)", ZStoredValue(3.0), Empty()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        ZCalcNode* tree = Build(c.tree);
        // The binding marks nodes of this one tree, so it has to be repeated for each tree built;
        // an unmarked reference would read as a valid 0.
        BindNameToInput(tree, "a", 0);
        const ZCalcEvaluationResult result = AtValue(tree, c.input);
        // Evaluation at a point reports kEvalValue even when y is empty, unlike EvaluateTreeOnce,
        // which reports kEvalNoValue for an empty result.
        EXPECT_EQ(result.mStatus, kEvalValue);
        EXPECT_TRUE(Matches(result.mY, c.expected));
        // A computed result keeps no unusable flag.
        if (tree->mKind != kNodeReference) {
            EXPECT_EQ(result.mY.GetAttribute() & 0xF0000000u, 0u);
        }
    }
}

// A data-set function left without its transform has no value, not a made-up number.
TEST_F(EvaluatorTest, UnboundAggregatesGiveNoValue)
{
    // These are plain call nodes with no binding; MakeXform further down shows how a call gets its
    // transform.
    for (const char* call :
         {"Call:min(5)", "Call:max(5)", "Call:mean(5)", "Call:stddev(5)", "Call:count(5)", "Call:sum(5)"}) {
        SCOPED_TRACE(call);
        const ZCalcEvaluationResult result = EvaluateTreeOnce(&mAngle, Build(call));
        EXPECT_TRUE(Matches(result.mY, Empty()));
        EXPECT_EQ(result.mStatus, kEvalNoValue);
    }
}

TEST_F(EvaluatorTest, TenToThePower)
{
    // Exact comparison works for 10 to the -3 because the expected side is computed with pow as
    // well. An imaginary exponent has no result and gives empty.
    EXPECT_TRUE(Matches(EvaluateTreeOnce(&mAngle, Build("Call:tenpower(2)")).mY, Valid(100.0)));
    EXPECT_TRUE(
        Matches(EvaluateTreeOnce(&mAngle, Build("Call:tenpower(-3)")).mY, Valid(std::pow(10.0, -3.0))));
    EXPECT_TRUE(Matches(EvaluateTreeOnce(&mAngle, Build("Call:tenpower(0)")).mY, Valid(1.0)));
    EXPECT_TRUE(Matches(EvaluateTreeOnce(&mAngle, Build("Call:tenpower(Call:sqrt(-1))")).mY, Empty()));
}

TEST_F(EvaluatorTest, DataInputsAreReadBySelector)
{
    FakeReader reader;
    // The two points differ so that the read shows which one was used: the context below asks for
    // point 1 and must get 11. Column 7 is deliberately left out of the reader.
    reader.mColumns[4] = {ZStoredValue(10.0), ZStoredValue(11.0)};
    AddInput(-2);
    AddInput(-1);
    AddInput(4);
    AddInput(7);
    const std::vector<ZStoredValue> values = {ZStoredValue(1.5)};
    struct Case
    {
        const char* name;
        bool withList;
        bool withReader;
        bool withValues;
        std::int32_t index;
        std::uint32_t status;
        double value;
    };
    // When a reader is present but lacks the column, its own return code 1 is passed on as the
    // status. The other failures have statuses of their own: a missing reader is kEvalNoTransform,
    // and a caller's value that was not supplied is kEvalNotEnoughData.
    const Case cases[] = {
        {"caller's value", true, true, true, 0, kEvalValue, 1.5},
        {"caller's value missing", true, true, false, 0, kEvalNotEnoughData, 0.0},
        {"no column", true, true, true, 1, kEvalInputMissing, 0.0},
        {"reader column", true, true, true, 2, kEvalValue, 11.0},
        {"reader column without reader", true, false, true, 2, kEvalNoTransform, 0.0},
        {"column the reader lacks", true, true, true, 3, 1u, 0.0},
        {"index past the list", true, true, true, 4, kEvalInputMissing, 0.0},
        {"negative index", true, true, true, -1, kEvalInputMissing, 0.0},
        {"no list", false, true, true, 0, kEvalInputMissing, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZCalcEvaluationContext context;
        // The caller's list has a single entry and is still read at point 1, so the point number
        // does not select from it.
        context.mPointIndex = 1;
        context.mDataInputs = c.withList ? &mInputs : nullptr;
        context.mInputReader = c.withReader ? &reader : nullptr;
        context.mInputValues = c.withValues ? &values : nullptr;
        ZStoredValue value;
        EXPECT_EQ(ReadDataInput(context, c.index, value), c.status);
        if (c.status == kEvalValue) {
            EXPECT_EQ(value.GetValue(), c.value);
        }
    }
}

TEST_F(EvaluatorTest, TheIndependentValueIsThePointNumberOrReadFromItsColumn)
{
    FakeReader reader;
    reader.mColumns[0] = {ZStoredValue(0.5), ZStoredValue(0.75)};
    reader.mColumns[1] = {ZStoredValue(3.0), ZStoredValue(4.0)};
    Measurement("b");
    AddInput(1);
    ZCalcNode* tree = Build("Mul(b,10)");
    BindNameToInput(tree, "b", 0);

    // With x column -1, x is the point index plus one, so index 1 gives 2. The dependent value is
    // still read at index 1: 4 * 10 = 40.
    ZCalcEvaluationResult result =
        EvaluateTreeAtPoint(&mAngle, tree, QUuid(), 1, -1, &mInputs, &reader, nullptr);
    EXPECT_EQ(result.mStatus, kEvalValue);
    EXPECT_EQ(result.mX.GetValue(), 2.0);
    EXPECT_EQ(result.mY.GetValue(), 40.0);

    // Now x comes from column 0 at the same index, 0.75, and y must not change.
    result = EvaluateTreeAtPoint(&mAngle, tree, QUuid(), 1, 0, &mInputs, &reader, nullptr);
    EXPECT_EQ(result.mStatus, kEvalValue);
    EXPECT_EQ(result.mX.GetValue(), 0.75);
    EXPECT_EQ(result.mY.GetValue(), 40.0);

    // Without reader, without inputs or with an unreadable column the tree is not evaluated.
    ZCalcNode* assignment = Parse("w = 5");
    ZCalcSymbol* target = assignment->GetSymbol();
    // A marker that a run of "w = 5" would overwrite; it is still -1 at the end, which proves that
    // the tree was never evaluated.
    target->mValue = -1.0;
    reader.mReads = 0;
    EXPECT_EQ(EvaluateTreeAtPoint(&mAngle, assignment, QUuid(), 0, 0, &mInputs, nullptr, nullptr).mStatus,
              kEvalInputMissing);
    EXPECT_EQ(EvaluateTreeAtPoint(&mAngle, assignment, QUuid(), 0, 0, nullptr, &reader, nullptr).mStatus,
              kEvalInputMissing);
    // The second call did pass the reader, so the zero shows that missing inputs are noticed
    // before anything is read.
    EXPECT_EQ(reader.mReads, 0);
    // Column 9 does not exist in the reader. Its failure code is not passed on here, as it is by
    // ReadDataInput, but becomes kEvalInputMissing.
    EXPECT_EQ(EvaluateTreeAtPoint(&mAngle, assignment, QUuid(), 0, 9, &mInputs, &reader, nullptr).mStatus,
              kEvalInputMissing);
    EXPECT_EQ(target->mValue, -1.0);
}

TEST_F(EvaluatorTest, AnUnreadableReferenceTakesTheFallbackOrItsSymbolValue)
{
    ZCalcSymbol* c = Measurement("c");
    c->mValue = 7.0;
    ZCalcNode* tree = Build("Add(c,1)");
    BindNameToInput(tree, "c", 0);
    // The reference is bound, but no inputs are given, so it cannot be read. With a fallback the
    // result is 3 + 1 = 4; without one the symbol's own 7 is used and gives 8.
    EXPECT_EQ(EvaluateTreeAt(&mAngle, tree, ZStoredValue(3.0)).mY.GetValue(), 4.0);
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, tree).mY.GetValue(), 8.0);
    // A reference not marked as reading an input is a valid 0.
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, Build("Add(c,1)")).mY.GetValue(), 1.0);
}

TEST_F(EvaluatorTest, ParametersComeFromTheTableByIndex)
{
    ZCalcSymbol* p = mText.Symbol("p");
    p->mKind = kSymbolFitParameter;
    ZCalcNode* tree = Build("Mul(p,2)");
    // Index 1 selects the second row, 2.5, and doubles it to 5. An index outside the table on
    // either side, or no table at all, counts as 0 instead of failing.
    const ZCalcParameterTable table = {{1.5}, {2.5}};
    struct Case
    {
        std::int64_t index;
        const ZCalcParameterTable* table;
        double expected;
    };
    const Case cases[] = {
        {1, &table, 5.0}, {0, &table, 3.0}, {2, &table, 0.0}, {-1, &table, 0.0}, {1, nullptr, 0.0}};
    for (const Case& c : cases) {
        // The same tree is evaluated for all rows, so this also shows that a result over a
        // parameter is not kept from one evaluation to the next.
        p->mParameterIndex = c.index;
        EXPECT_EQ(EvaluateTreeAtWithTable(&mAngle, tree, ZStoredValue(0.0), c.table).mY.GetValue(),
                  c.expected)
            << c.index;
    }
    // Fit variables are read every time, never cached.
    ZCalcSymbol* v = mText.Symbol("v");
    v->mKind = kSymbolFitVariable;
    ZCalcNode* variable = Build("Mul(v,2)");
    v->mValue = 1.0;
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, variable).mY.GetValue(), 2.0);
    v->mValue = 4.0;
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, variable).mY.GetValue(), 8.0);
}

TEST_F(EvaluatorTest, ClearingCachesConvertsDegreeNumbersAgainAfterTheAngleModeChanges)
{
    ZCalcNode* tree = Parse("2 * 30\xC2\xB0");
    mAngle = kRadians;
    EXPECT_DOUBLE_EQ(EvaluateTreeOnce(&mAngle, tree).mY.GetValue(), 2 * 0.5235987755982988);
    // The product was cached in radians, so changing the mode alone has no effect; the stale value
    // remains until the caches are cleared. After that the degree number stays 30 and the result
    // is 60.
    mAngle = kDegrees;
    EXPECT_DOUBLE_EQ(EvaluateTreeOnce(&mAngle, tree).mY.GetValue(), 2 * 0.5235987755982988);
    ClearConstantCaches(tree);
    // Clearing resets the product but not the plain number 2, whose value does not depend on the
    // angle mode.
    EXPECT_EQ(tree->mState, 0);
    EXPECT_EQ(tree->mLeft->mState, 1) << "numbers keep their caches";
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, tree).mY.GetValue(), 60.0);
}

class UserFunctionTest : public EvaluatorTest
{
protected:
    // A user function with these parameters and body (a tree text).
    ZCalcSymbol* Function(const std::string& name, const std::vector<std::string>& parameters,
                          const std::string& body)
    {
        ZCalcSymbol* function = mText.Symbol(name);
        function->mKind = kSymbolUserFunction;
        // Built from the last parameter to the first, because each new cell is put in front of the
        // list so far; the finished list is then in declaration order.
        ZCalcReferenceCell* list = nullptr;
        for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
            list = MakeParameterCell(mText.Symbol(*it), list);
        // Defining a function again under the same name must first release its earlier parameter
        // list.
        FreeReferenceList(function->mReferences);
        function->mReferences = list;
        // The body is registered with the fixture's trees, so the symbol merely refers to it and
        // must not be taken as its owner.
        function->mBody = Build(body);
        return function;
    }
    ~UserFunctionTest() override
    {
        // Runs before the fixture frees its trees, so the symbols let go of their bodies first.
        // Only these three names are handled; a function defined under another name would need to
        // be added here.
        for (const char* name : {"f", "g", "h"}) {
            if (ZCalcSymbol* s = mText.Table().Find(name)) {
                FreeReferenceList(s->mReferences);
                s->mReferences = nullptr;
                s->mBody = nullptr;
            }
        }
    }
};

TEST_F(UserFunctionTest, ArgumentsBindParametersWhichAreRestoredAfterwards)
{
    ZCalcSymbol* q = mText.Symbol("q");
    q->mValue = 42.0;
    // The weights 100, 10 and 1 make the order of the arguments readable in the result: 1, 2, 3
    // must give 123. The two calls nest their Args to the right and to the left, and both must
    // flatten to the same order.
    Function("h", {"p", "q", "r"}, "Add(Add(Mul(p,100),Mul(q,10)),r)");
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, Build("UCall:h(Args(1,Args(2,3)))")).mY.GetValue(), 123.0);
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, Build("UCall:h(Args(Args(4,5),6))")).mY.GetValue(), 456.0);
    // The call turns q into a parameter while it runs, so both its kind and its earlier value have
    // to come back.
    EXPECT_EQ(q->mKind, kSymbolVariable);
    EXPECT_EQ(q->mValue, 42.0);
    // An imaginary argument is a NaN number inside the body.
    Function("f", {"x"}, "x");
    EXPECT_TRUE(std::isnan(EvaluateTreeOnce(&mAngle, Build("UCall:f(Call:sqrt(-1))")).mY.GetValue()));
}

// A call over a per-point argument gives each point its own value; a call over constants is cached.
TEST_F(UserFunctionTest, ACallFollowsItsPerPointArgumentAndIsCachedOnlyOverConstants)
{
    Function("f", {"x"}, "Add(Mul(x,2),1)");
    Measurement("a");
    AddInput(3);
    // One call depends on the point and one does not, within the same tree, so the caching of each
    // can be checked separately. For a column value of 5 the sum is (2 * 5 + 1) + 9 = 20.
    ZCalcNode* perPoint = Build("Add(UCall:f(a),UCall:f(4))");
    BindNameToInput(perPoint, "a", 0);
    FakeReader reader;
    const std::vector<double> column = {1.0, 5.0, -2.5, 0.25};
    for (double v : column)
        reader.mColumns[3].push_back(ZStoredValue(v));
    for (std::uint32_t i = 0; i < column.size(); ++i) {
        SCOPED_TRACE(i);
        const ZCalcEvaluationResult result =
            EvaluateTreeAtPoint(&mAngle, perPoint, QUuid(), i, -1, &mInputs, &reader, nullptr);
        EXPECT_EQ(result.mStatus, kEvalValue);
        EXPECT_EQ(result.mY.GetValue(), (2.0 * column[i] + 1.0) + 9.0);
    }
    // Caching this call would give later points the value of the first one.
    EXPECT_NE(perPoint->mLeft->mState, 1);
    EXPECT_EQ(perPoint->mRight->mState, 1) << "the call over a constant stands for the whole calculation";
    EXPECT_EQ(perPoint->mRight->mCachedValue, 9.0);

    ZCalcNode* constant = Build("UCall:f(Mul(3,2))");
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, constant).mY.GetValue(), 13.0);
    EXPECT_EQ(constant->mState, 1);
    // Restoring applies after cached and uncached calls alike.
    EXPECT_EQ(mText.Symbol("x")->mKind, kSymbolVariable);
}

TEST_F(UserFunctionTest, FunctionsCallingThemselvesEndWithAnEmptyValueAndAStatus)
{
    // f calls itself directly, while g and h call each other. The third text below adds 4 to a
    // failing call, which must not turn the empty value into a number.
    Function("f", {"x"}, "Add(UCall:f(x),1)");
    Function("g", {"y"}, "UCall:h(y)");
    Function("h", {"z"}, "Mul(UCall:g(z),2)");
    ZCalcSymbol* x = mText.Symbol("x");
    for (const char* text : {"UCall:f(1)", "UCall:g(1)", "Add(UCall:h(3),4)"}) {
        SCOPED_TRACE(text);
        ZCalcNode* tree = Build(text);
        const ZCalcEvaluationResult result = EvaluateTreeOnce(&mAngle, tree);
        EXPECT_NE(result.mStatus, kEvalValue);
        EXPECT_TRUE(result.mY.IsEmpty());
        EXPECT_NE(tree->mState, 1) << "a failed call is not cached";
        EXPECT_EQ(x->mKind, kSymbolVariable);
    }
}

// Two formulas on two threads call one function: each call sees its own argument and the parameter is
// restored afterwards.
TEST_F(UserFunctionTest, CallsOfOneFunctionFromTwoThreadsSeeTheirOwnArguments)
{
    Function("f", {"x"}, "Add(Mul(x,2),1)");
    // Each thread has its own tree and so its own node caches. What the two calls share is the
    // function symbol, its parameter x and its body.
    ZCalcNode* trees[2] = {Build("UCall:f(3)"), Build("UCall:f(5)")};
    const double expected[2] = {7.0, 11.0};
    // Each thread counts only in its own element, and the counts are read after the join, so they
    // need no lock.
    int wrong[2] = {0, 0};
    std::atomic<int> ready{0};
    const auto calls = [&](int k) {
        // Both sides wait here until the other has arrived; otherwise one loop could be finished
        // before the other thread had started.
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 20000; ++i) {
            // Without this the constant call would answer from its cache after the first pass, and
            // the function would no longer be entered.
            ClearConstantCaches(trees[k]);
            if (EvaluateTreeOnce(&mAngle, trees[k]).mY.GetValue() != expected[k])
                ++wrong[k];
        }
    };
    std::thread other(calls, 1);
    calls(0);
    other.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    EXPECT_EQ(mText.Symbol("x")->mKind, kSymbolVariable);
}

// A chain of n unary minus nodes over a number.
ZCalcNode* NegationChain(int n)
{
    // The chain has n + 1 levels, counting the number at its end. It is built in a loop, so its
    // length is not limited by the stack.
    ZCalcNode* node = CreateNode(kNodeNumber);
    node->mNumber = 1.0;
    for (int i = 0; i < n; ++i)
        node = MakeNode(kNodeUnaryMinus, node, nullptr, nullptr);
    return node;
}

TEST_F(EvaluatorTest, EvaluationDepthIsCapped)
{
    struct Case
    {
        int depth;
        bool evaluates;
    };
    // The largest depth minus one leaves room for the number itself, so that chain just fits and
    // one more minus sign does not. The longest chain is far beyond the limit and must end with a
    // status instead of exhausting the stack.
    for (const Case c :
         {Case{kMaxCalcTreeDepth - 1, true}, Case{kMaxCalcTreeDepth, false}, Case{200000, false}}) {
        SCOPED_TRACE(c.depth);
        ZCalcNode* tree = NegationChain(c.depth);
        mTrees.push_back(tree);
        const ZCalcEvaluationResult result = EvaluateTreeOnce(&mAngle, tree);
        if (c.evaluates) {
            EXPECT_EQ(result.mStatus, kEvalValue);
            // An even count of minus signs cancels out and leaves 1.
            EXPECT_EQ(result.mY.GetValue(), c.depth % 2 == 0 ? 1.0 : -1.0);
        } else {
            EXPECT_EQ(result.mStatus, kEvalNoValue);
            EXPECT_TRUE(result.mY.IsEmpty());
            // The next evaluation meets the same limit again; nothing was cached on the way.
            EXPECT_TRUE(EvaluateTreeOnce(&mAngle, tree).mY.IsEmpty());
        }
    }
}

TEST_F(EvaluatorTest, EvaluatingOnceReportsAnEmptyResult)
{
    const ZCalcEvaluationResult result = EvaluateTreeOnce(&mAngle, Parse("sqrt(-4) + 1"));
    // An empty y becomes a status of its own here, so a caller need not look at the state of the
    // value.
    EXPECT_EQ(result.mStatus, kEvalNoValue);
    EXPECT_TRUE(result.mY.IsEmpty());
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, Parse("1 + 1")).mStatus, kEvalValue);
}

TEST_F(EvaluatorTest, MissingNodesAndOperandsGiveZeroOrEmptyWithoutCrashing)
{
    // A null tree counts as a valid 0, not as an empty value.
    EXPECT_TRUE(Matches(EvaluateTreeOnce(&mAngle, nullptr).mY, Valid(0.0)));
    struct Case
    {
        const char* tree;
        Expected expected;
    };
    // Operators and functions that lack an operand give empty, whereas nodes with no value of
    // their own give a valid 0. A statement list gives the value of its last statement.
    const Case cases[] = {
        {"Add(1)", Empty()},         {"Lt(1)", Empty()},
        {"Call:sin", Empty()},       {"Call:and(1)", Empty()},
        {"Call:factorial", Empty()}, {"Par", Valid(0.0)},
        {"DataSet", Valid(0.0)},     {"ThenElse(1,2)", Valid(0.0)},
        {"IfElse(1,2)", Valid(0.0)}, {"Stmts(1,2)", Valid(2.0)},
        {"Range(1,2)", Valid(0.0)},  {"Inf", Valid(0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        EXPECT_TRUE(Matches(EvaluateTreeAt(&mAngle, Build(c.tree), ZStoredValue(1.0)).mY, c.expected));
    }
}

TEST_F(EvaluatorTest, InternalErrorsMarkTheParserOnlyOnItsOwnThread)
{
    // A node the evaluator has no value for: it reports an internal error and yields 0.
    ZCalcNode* badNode = Build("RunSel");
    // Brings the parser to an accepted state, so that a later change of its validity can only come
    // from the evaluations below.
    Parse("1 + 1");
    ASSERT_LT(mParser.GetValidity(), 2);

    ZCalcEvaluationResult elsewhere;
    // The thread writes its result through a reference, so the join must come before the result is
    // read.
    std::thread thread([&] { elsewhere = EvaluateTreeOnce(&mAngle, badNode); });
    thread.join();
    EXPECT_TRUE(Matches(elsewhere.mY, Valid(0.0)));
    EXPECT_LT(mParser.GetValidity(), 2) << "a calculation thread only logs";

    // Nodes of a statement being analysed stay alive while an evaluation reports an error.
    ZCalcNode* pending = CreateNode(kNodeNumber, mParser.Nodes());
    pending->mNumber = 4.0;
    const ZCalcEvaluationResult here = EvaluateTreeOnce(&mAngle, badNode);
    // The error must not clear the parser's list, or the statement being analysed would lose nodes
    // it still points to.
    EXPECT_EQ(mParser.Nodes()->Count(), 1);
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, pending).mY.GetValue(), 4.0);
    mParser.Nodes()->ClearAndDeleteNodes();
    EXPECT_TRUE(Matches(here.mY, Valid(0.0)));
    EXPECT_EQ(mParser.GetValidity(), 3);
    // An evaluation error belongs to no place in the text, so all four location numbers are 0.
    const std::int32_t* location = mParser.GetErrorLocation();
    EXPECT_EQ(location[0], 0);
    EXPECT_EQ(location[1], 0);
    EXPECT_EQ(location[2], 0);
    EXPECT_EQ(location[3], 0);
}

TEST_F(EvaluatorTest, ATransformWithoutPrototypeStopsTheEvaluation)
{
    ZCalcNode* tree = Build("Add(1,Xform:max(5))");
    ZCalcNode* xform = tree->mRight;
    ASSERT_EQ(xform->mKind, kNodeXform);
    // The binding is made from the Xform node itself and ends up without a prototype, so nothing
    // can compute the value. That stops the evaluation both at the root and below an addition.
    xform->mBinding = new ZCalcTransformBinding(xform, 0);
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, xform).mStatus, kEvalNoTransform);
    EXPECT_EQ(EvaluateTreeOnce(&mAngle, tree).mStatus, kEvalNoTransform);

    // Below the root, a transform computed apart is read as a data input.
    xform->mBinding->SetDataSourceId(QUuid("{11111111-2222-4333-8444-555555555555}"));
    AddInput(-2);
    // With a data source set, this index leads to input 0, whose column -2 takes the caller's 9,
    // and the tree gives 1 + 9 = 10. The missing prototype no longer matters.
    xform->mInputIndex = 0;
    mValues.assign(1, ZStoredValue(9.0));
    const ZCalcEvaluationResult result =
        EvaluateTreeAtPoint(&mAngle, tree, QUuid(), 0, -1, &mInputs, nullptr, &mValues);
    EXPECT_EQ(result.mStatus, kEvalValue);
    EXPECT_EQ(result.mY.GetValue(), 10.0);
}

// A data-set function call as analysis leaves it: an Xform node whose binding holds the transform.
ZCalcNode* MakeXform(ZCalcNode* call)
{
    ZCalcNode* xform = CreateNode(kNodeXform);
    xform->SetSymbol(call->GetSymbol());
    // The binding has to be created while the call still holds its arguments. They then move to
    // the new node, and the call lets go of them before it is freed, so they have one owner. The
    // pointer passed in is dead afterwards.
    xform->mBinding = new ZCalcTransformBinding(call, 0);
    xform->mRight = call->mRight;
    call->mRight = nullptr;
    FreeNode(call);
    return xform;
}

TEST_F(EvaluatorTest, TransformsTakeThePointAndTheirStatusStopsTheTree)
{
    // These two names are not in the fixture's function table, so they are set up by hand before a
    // text that uses them is built.
    mText.Symbol("filter")->mKind = kSymbolBuiltInFunction;
    mText.Symbol("filter")->mFunctionId = CalcFunctionId::Filter;
    mText.Symbol("timeof")->mKind = kSymbolBuiltInFunction;
    mText.Symbol("timeof")->mFunctionId = CalcFunctionId::TimeOf;
    Measurement("a");
    AddInput(-2);
    ZCalcNode* filtered = CreateNode(kNodeAdd);
    filtered->mLeft = MakeXform(mText.Build("Call:filter(Args(0,Args(10,a)))"));
    filtered->mRight = mText.Build("1");
    mTrees.push_back(filtered);
    ZCalcNode* summed = MakeXform(mText.Build("Call:sum(a)"));
    mTrees.push_back(summed);
    ZCalcNode* timed = CreateNode(kNodeMultiply);
    timed->mLeft = MakeXform(mText.Build("Call:timeof(a)"));
    timed->mRight = mText.Build("10");
    mTrees.push_back(timed);
    // Bound once the trees are complete, because the references to "a" now sit below the Xform
    // nodes.
    for (ZCalcNode* tree : {filtered, summed, timed})
        BindNameToInput(tree, "a", 0);
    // Without a prototype the evaluations below would end in kEvalNoTransform and say nothing
    // about the transforms themselves.
    ASSERT_TRUE(filtered->mLeft->mBinding->HasPrototype());
    ASSERT_TRUE(summed->mBinding->HasPrototype());
    ASSERT_TRUE(timed->mLeft->mBinding->HasPrototype());

    // The filter lets 5 through its limits 0 and 10, and adding 1 gives 6. The value 20 lies
    // outside, and the transform's status then ends the whole tree, so the addition gives no
    // result.
    ZCalcEvaluationResult result = AtValue(filtered, ZStoredValue(5.0));
    EXPECT_EQ(result.mStatus, kEvalValue);
    EXPECT_EQ(result.mY.GetValue(), 6.0);
    result = AtValue(filtered, ZStoredValue(20.0));
    EXPECT_EQ(result.mStatus, kEvalNoValue);

    // A running sum keeps its state per data set and refuses a point out of sequence.
    const QUuid run("{31111111-2222-4333-8444-555555555555}");
    const double inputs[] = {1.0, 2.0, 3.0};
    const double sums[] = {1.0, 3.0, 6.0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        mValues.assign(1, ZStoredValue(inputs[i]));
        result = EvaluateTreeAtPoint(&mAngle, summed, run, i, -1, &mInputs, nullptr, &mValues);
        EXPECT_EQ(result.mStatus, kEvalValue);
        EXPECT_EQ(result.mY.GetValue(), sums[i]);
    }
    result = EvaluateTreeAtPoint(&mAngle, summed, run, 7, -1, &mInputs, nullptr, &mValues);
    EXPECT_EQ(result.mStatus, kEvalOutOfSequence);

    // The transform's x is the point's own.
    result = AtValue(timed, ZStoredValue(0.0), 3);
    EXPECT_EQ(result.mStatus, kEvalValue);
    EXPECT_EQ(result.mX.GetValue(), 4.0);
    EXPECT_EQ(result.mY.GetValue(), 40.0);
}

// The values of random at points 0..count-1 on the calling thread, and whether the clock's second
// stayed the same meanwhile (the generator is seeded from it at point 0).
bool RandomSequence(ZCalcNode* tree, int count, std::vector<double>& values, const std::uint8_t* angle)
{
    // Taken before the first draw, because the seed is read at point 0. A false result means that
    // the seed may differ from that of another run, so the values should not be compared with it.
    const std::time_t start = std::time(nullptr);
    values.clear();
    for (int i = 0; i < count; ++i)
        values.push_back(EvaluateTreeAtPoint(angle, tree, QUuid(), static_cast<std::uint32_t>(i), -1, nullptr,
                                             nullptr, nullptr)
                             .mY.GetValue());
    return std::time(nullptr) == start;
}

TEST_F(EvaluatorTest, RandomIsReseededAtPointZeroAndDiffersBetweenLaterPoints)
{
    ZCalcNode* tree = Build("Call:random");
    std::vector<double> first;
    std::vector<double> second;
    bool sameSecond = false;
    // Two runs can be equal only when they are seeded from the same second, so the pair is drawn
    // again, up to five times, if the clock moved during a run.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt)
        sameSecond = RandomSequence(tree, 8, first, &mAngle) && RandomSequence(tree, 8, second, &mAngle);
    for (double v : first) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
    std::vector<double> atFive;
    // Point 5 does not seed the generator again, so repeated evaluation goes on drawing. Three
    // values are compared because a single chance repeat should not fail the test.
    for (int i = 0; i < 3; ++i)
        atFive.push_back(
            EvaluateTreeAtPoint(&mAngle, tree, QUuid(), 5, -1, nullptr, nullptr, nullptr).mY.GetValue());
    EXPECT_FALSE(atFive[0] == atFive[1] && atFive[1] == atFive[2]);
    // When no attempt stayed within its second, the comparison is left out rather than failed.
    if (sameSecond) {
        EXPECT_EQ(first, second);
    }
}

// Each thread draws from its own generator: another thread's draws in between leave its sequence as
// it would have been alone.
TEST_F(EvaluatorTest, EachThreadHasItsOwnRandomSequence)
{
    // Separate trees keep the two threads from sharing nodes, so the generator is the only thing
    // that could connect their sequences.
    ZCalcNode* treeA = Build("Call:random");
    ZCalcNode* treeB = Build("Call:random");
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
        std::mutex mutex;
        std::condition_variable changed;
        // Hands the turn back and forth: 1 means that the worker has drawn its first four values,
        // 2 that the main thread has drawn its hundred.
        int stage = 0;
        std::vector<double> interrupted;
        std::vector<double> alone;
        // Taken before the worker starts, so the check at the end of the attempt covers both
        // seedings, the worker's and that of the later run alone.
        const std::time_t start = std::time(nullptr);
        std::thread worker([&] {
            for (std::uint32_t i = 0; i < 4; ++i)
                interrupted.push_back(
                    EvaluateTreeAtPoint(&mAngle, treeA, QUuid(), i, -1, nullptr, nullptr, nullptr)
                        .mY.GetValue());
            std::unique_lock<std::mutex> lock(mutex);
            stage = 1;
            changed.notify_all();
            // Waiting releases the lock, which lets the main thread see stage 1. The condition
            // catches a notification that came early, and the time limit keeps a failure from
            // hanging the test.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return stage == 2; });
            lock.unlock();
            // The points go on from 4, so the worker does not seed again; these four values depend
            // on the state its generator was left in.
            for (std::uint32_t i = 4; i < 8; ++i)
                interrupted.push_back(
                    EvaluateTreeAtPoint(&mAngle, treeA, QUuid(), i, -1, nullptr, nullptr, nullptr)
                        .mY.GetValue());
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return stage == 1; });
        }
        // This thread re-seeds and draws many values while the worker waits.
        std::vector<double> drawn;
        // Starts at point 0 and so seeds this thread's generator. With one generator for both
        // threads, the worker's remaining values would follow these hundred draws instead of its
        // own first four.
        RandomSequence(treeB, 100, drawn, &mAngle);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stage = 2;
        }
        changed.notify_all();
        // The worker's values may be read only after this.
        worker.join();
        // Draws the same eight points without interruption as the reference, and accepts the
        // attempt only if the second has not changed since its start.
        const bool sameSecond = RandomSequence(treeA, 8, alone, &mAngle) && std::time(nullptr) == start;
        if (sameSecond) {
            EXPECT_EQ(interrupted, alone);
            checked = true;
        }
    }
    // Unlike the test before, this one fails if no comparison could be made, so it cannot pass
    // without having checked anything.
    EXPECT_TRUE(checked) << "the clock's second changed in every attempt";
}

} // namespace
