/*
 * Follows an equation text through its stages: splitting into tokens, building the operation tree,
 * binding references to macros, and evaluating at a sample time. The early tests compare tokens
 * and tree shapes as text, the middle ones compare values, times and error messages, and the last
 * ones look at properties derived from the tree and at parsing again. A calc without a sensor can
 * be parsed and inspected; to be evaluated, its references must be bound, either by the harness or
 * by BindInputs. A failed parse or bind leaves the calc empty but still usable.
 */
#include "hardware/macros/EquationFakes.h"

#include "hardware/macros/KorvoMacroEquation.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/operations/KorvoMacroOpStream.h"
#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs the tokenizer alone, without building a tree, so a text such as "a;b" can be checked here
// although it is no valid equation.
QStringList TokensOf(const QString& text)
{
    InfixExpression expression(text);
    expression.Tokenize();
    QStringList tokens;
    for (const auto& token : expression.GetTokens()) {
        tokens << token->mText;
    }
    return tokens;
}

// The hard case is the minus sign. It belongs to a number when a digit follows and no operand
// stands before it, so "[1]*-3" holds the number -3. After a number, a reference or a closing
// bracket it is an operator, as in "[1]-3" and "(1)-2". In "[1]--3" the first is the operator and
// the second the sign. Before a reference it stays a token of its own, which the tree builder
// later refuses.
TEST(MacroEquationTest, TokensSplitAtSeparatorsSpacesAndTheEndOfNumbers)
{
    struct Case
    {
        const char* text;
        QStringList tokens;
    } cases[] = {
        {"[1]*2+[2]", {"[1]", "*", "2", "+", "[2]"}},
        {"  sqrt( [12] )", {"sqrt", "(", "[12]", ")"}},
        {"1.5e-3*[1]", {"1.5e-3", "*", "[1]"}},
        {"2E+4-1", {"2E+4", "-", "1"}},
        {"-3+[1]", {"-3", "+", "[1]"}},
        {"[1]-3", {"[1]", "-", "3"}},
        {"[1]*-3", {"[1]", "*", "-3"}},
        {"limit([1],-1,-2)", {"limit", "(", "[1]", ",", "-1", ",", "-2", ")"}},
        {"(1)-2", {"(", "1", ")", "-", "2"}},
        {"(-3)*[1]", {"(", "-3", ")", "*", "[1]"}},
        {"[1]--3", {"[1]", "-", "-3"}},
        {"2^-1", {"2", "^", "-1"}},
        {"-[1]", {"-", "[1]"}},
        {"5abc", {"5", "abc"}},
        {"y = [1]", {"y", "=", "[1]"}},
        {"a;b", {"a", ";", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TokensOf(QString::fromLatin1(c.text)), c.tokens) << c.text;
    }
}

// Operators of equal precedence group to the right, unlike usual arithmetic: "8-4-2" is 8 - (4 -
// 2). The table also fixes the lenient cases: an assignment prefix such as "y =" is dropped,
// function names ignore case, "[12abc]" reads its leading digits, "[]" becomes input 0 and the
// malformed number "1.2.3" becomes 0. Stored equations that rely on any of these would change
// their meaning if the parser became stricter.
TEST(MacroEquationTest, TextsBecomeTreesByPrecedenceAndGroupToTheRight)
{
    struct Case
    {
        const char* text;
        const char* tree;
    } cases[] = {
        {"[1]*2+[2]", "Add(Multiply(Input 1, Const 2), Input 2)"},
        {"[1]*(2+[2])", "Multiply(Input 1, Add(Const 2, Input 2))"},
        {"8-4-2", "Subtract(Const 8, Subtract(Const 4, Const 2))"},
        {"[1]+[2]*[3]^2", "Add(Input 1, Multiply(Input 2, Power(Input 3, Const 2)))"},
        {"-3+[1]", "Add(Const -3, Input 1)"},
        {"[1]-3", "Subtract(Input 1, Const 3)"},
        {"[1]*-3", "Multiply(Input 1, Const -3)"},
        {"(-3)*[1]", "Multiply(Const -3, Input 1)"},
        {"[1]--3", "Subtract(Input 1, Const -3)"},
        {"1.5e-3*[1]", "Multiply(Const 0.0015, Input 1)"},
        {".5*[1]", "Multiply(Const 0.5, Input 1)"},
        {"SQRT([1])", "SquareRoot(Input 1)"},
        {"sqrt([1])", "SquareRoot(Input 1)"},
        {"y = [1]*2", "Multiply(Input 1, Const 2)"},
        {"y = -3*[1]", "Multiply(Const -3, Input 1)"},
        {"limit([1], 0, 10)", "Limit(Input 1, Const 0, Const 10)"},
        {"GMINTERVALCOUNT([4])", "GMIntervalCount(Input 4)"},
        {"diff([1],[2],1)", "Diff(Input 1, Input 2, Const 1)"},
        {"[12abc]", "Input 12"},
        {"[]", "Input 0"},
        {"1.2.3", "Const 0"},
        {"sqrt(sqrt(((16))))", "SquareRoot(SquareRoot(Const 16))"},
    };
    for (const Case& c : cases) {
        KorvoMacroCalc calc(nullptr);
        ASSERT_TRUE(calc.Parse(QString::fromLatin1(c.text))) << c.text;
        EXPECT_EQ(DescribeTree(calc.GetRoot()), QString::fromLatin1(c.tree)) << c.text;
    }
}

// Several values follow from grouping to the right: 8/4/2 is 8 / (4 / 2) = 4, 12/2*3 is 12 / (2 *
// 3) = 2, and 7%4*2 is 7 % 8 = 7. In -2^2 the sign is part of the number, so the result is 4 and
// not -4. The remainder takes the sign of its left operand, hence -7%4 = -3. Numbers beyond the
// range of a double become 0 or infinity instead of failing the parse.
TEST(MacroEquationTest, ConstantEquationsEvaluateAtTheSampleTime)
{
    struct Case
    {
        const char* text;
        double value;
    } cases[] = {
        {"8-4-2", 6},
        {"8/4/2", 4},
        {"2^3^2", 512},
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"2*3^2", 18},
        {"10%4", 2},
        {"-7%4", -3},
        {"sqrt(16)", 4},
        {"log(1000)", 3},
        {"ln(1)", 0},
        {"atan2(1,1)", M_PI / 4},
        {"sin(0)+cos(0)", 1},
        {"tan(0)", 0},
        {"asin(1)", M_PI / 2},
        {"acos(1)", 0},
        {"atan(1)", M_PI / 4},
        {"-2^2", 4},
        {"2^-1", 0.5},
        {"7%4*2", 7},
        {"12/2*3", 2},
        {"1e3+1", 1001},
        {"1e-400", 0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"1e308*10", std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        EquationHarness harness(QString::fromLatin1(c.text));
        ASSERT_TRUE(harness.Parsed()) << c.text;
        const Sample result = harness.Step(5.0);
        ASSERT_TRUE(result.has_value()) << c.text;
        // Constants bring no time of their own, so the result keeps the time passed to the step.
        EXPECT_DOUBLE_EQ(result->first, 5.0) << c.text;
        // Infinity minus infinity is NaN, so EXPECT_NEAR would fail even when both sides are
        // infinite; equality is needed here.
        if (std::isinf(c.value)) {
            EXPECT_EQ(result->second, c.value) << c.text;
        } else {
            EXPECT_NEAR(result->second, c.value, 1e-12) << c.text;
        }
    }
}

// Division by zero follows the floating-point rules: its infinity or NaN is the value.
TEST(MacroEquationTest, DivisionByZeroPassesItsInfinityOn)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* text;
        double value; // NaN: the result is NaN
    } cases[] = {{"1/0", infinity},
                 {"[1]/[2]", infinity},
                 {"(0-[1])/[2]", -infinity},
                 {"[2]/[2]", std::numeric_limits<double>::quiet_NaN()},
                 {"5%0", std::numeric_limits<double>::quiet_NaN()},
                 {"sqrt(1/(2-2))", infinity}};
    for (const auto& c : cases) {
        EquationHarness harness(QString::fromLatin1(c.text));
        ASSERT_TRUE(harness.Parsed()) << c.text;
        // Input 1 is 3 and input 2 is 0 in every case. The result must still count as a value:
        // dropping it would leave a gap in the data instead of an infinity or NaN.
        const Sample result = harness.Step(1.0, {3.0, 0.0});
        ASSERT_TRUE(result.has_value()) << c.text;
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(result->second)) << c.text;
        } else {
            EXPECT_EQ(result->second, c.value) << c.text;
        }
    }
    EquationHarness harness(QStringLiteral("[1]/[2]"));
    EXPECT_EQ(harness.Step(1.0, {3.0, 2.0}), Sample(std::make_pair(1.0, 1.5)));
}

TEST(MacroEquationTest, ValuesCarryTheTimeOfTheirLastTimedOperand)
{
    EquationHarness harness(QStringLiteral("[1]*2+[2]"));
    // Steps once without input values; the test then sets the inputs by hand to give each its own
    // time, which one step at a single time could not do.
    harness.Step(0.0);
    harness.Input(2)->SetValid(true);
    // Operands are all evaluated; the last that passes time stamps the result.
    harness.Input(1)->SetValid(true);
    harness.Input(1)->SetX(1.0);
    harness.Input(1)->SetValue(3.0);
    harness.Input(2)->SetX(2.0);
    harness.Input(2)->SetValue(1.0);
    // Starts at a time that neither input has, so the 2.0 below can only come from input 2. The
    // value is 3 * 2 + 1 = 7.
    double x = 9.0;
    double value = 0.0;
    ASSERT_TRUE(harness.Calc().Evaluate(x, value));
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(value, 7.0);
    // A missing operand value leaves the whole equation without one.
    harness.Input(1)->SetValid(false);
    EXPECT_FALSE(harness.Calc().Evaluate(x, value));
}

// Each text must fail with a message that names its cause. There is no unary minus for anything
// but a number, so "-[1]" lacks an operand. Operand counts are checked per function. The three
// long texts guard the recursion depth: plain brackets and function brackets both count towards
// the limit of 64, and a long chain of additions is refused as well, because grouping to the right
// makes it as deep as it is long.
TEST(MacroEquationTest, UnparsableTextsAreRefusedWithTheirReason)
{
    struct Case
    {
        QString text;
        const char* log;
    } cases[] = {
        {"", "Failed to build tree:2"},
        {"   ", "Failed to build tree:2"},
        {"-[1]", "Failed to build tree from infix"},
        {"2*-[1]", "Failed to build tree from infix"},
        {"(-[1])", "Failed to build tree from infix"},
        {"[1] [2]", "Failed to build tree from infix"},
        {"[1]+", "Failed to build tree from infix"},
        {"*[1]", "Failed to build tree from infix"},
        {"pi*[1]", "Variable 'pi' does not start with '['"},
        {"[1];[2]", "Failed to build tree from infix"},
        {"y = =", "Variable '=' does not start with '['"},
        {"foo([1])", "Unrecognized operator/function 'foo'"},
        {"[1] ! [2]", "Unrecognized operator/function '!'"},
        {"[1](2)", "Unrecognized operator/function '[1]'"},
        {"sqrt()", "Failed to build tree:1"},
        {"sqrt([1]", "Failed to build tree: missing ')'"},
        {"(([1])", "Failed to build tree: missing ')'"},
        {"[1])+[2]", "Failed to build tree: ')' out of place"},
        {"[1],[2]", "Failed to build tree: ',' out of place"},
        {"([1],[2])", "Failed to build tree: ',' out of place"},
        {"sqrt([1],[2])", "'sqrt' given 2 operands"},
        {"limit([1],2)", "'limit' given 2 operands"},
        {"diff([1],[2],[3],[4])", "'diff' given 4 operands"},
        {"[99999999999]", "Measurement id of '[99999999999]' is out of range"},
        {QString(200, QLatin1Char('(')) + "[1]" + QString(200, QLatin1Char(')')),
         "Failed to build tree: brackets nested deeper than 64"},
        {QStringLiteral("sqrt(").repeated(100) + "1" + QString(100, QLatin1Char(')')),
         "Failed to build tree: brackets nested deeper than 64"},
        {QStringLiteral("1+").repeated(5000) + "1", "Equation nested deeper than 64 operations"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        KorvoMacroCalc calc(nullptr);
        EXPECT_FALSE(calc.Parse(c.text)) << qPrintable(c.text.left(40));
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << qPrintable(c.text.left(40)) << "\n"
                                                              << qPrintable(log.Lines().join('\n'));
        // After a refusal the calc must hold neither a tree nor input operations, and calling it
        // must stay harmless: Evaluate returns false without touching the value, and Reset and
        // IsPeriodic cope with the missing root.
        EXPECT_EQ(calc.GetRoot(), nullptr);
        EXPECT_TRUE(calc.GetInputOps().empty());
        double x = 1.0;
        double value = 2.0;
        EXPECT_FALSE(calc.Evaluate(x, value));
        EXPECT_EQ(value, 2.0);
        calc.Reset();
        EXPECT_FALSE(calc.IsPeriodic());
    }
}

TEST(MacroEquationTest, NestingUpToTheBoundStillParses)
{
    KorvoMacroCalc brackets(nullptr);
    EXPECT_TRUE(brackets.Parse(QString(63, QLatin1Char('(')) + "[1]" + QString(63, QLatin1Char(')'))));
    KorvoMacroCalc chain(nullptr);
    // 60 additions nest 60 deep, just under the limit of 64, and their references are collected as
    // 60 separate inputs even though all name measurement 1.
    EXPECT_TRUE(chain.Parse(QStringLiteral("[1]+").repeated(60) + "1"));
    EXPECT_EQ(chain.GetInputOps().size(), 60u);
}

TEST(MacroEquationTest, NumbersReadTheSameUnderADecimalComma)
{
    CommaDecimalLocale comma;
    // Without an active comma locale the test would pass without proving anything, so it stops
    // here instead.
    ASSERT_TRUE(comma.IsActive()) << qPrintable(comma.Error());
    EquationHarness harness(QStringLiteral("1.5e1*[1]+.25"));
    ASSERT_TRUE(harness.Parsed());
    // 15 * 2 + 0.25 = 30.25. A parser that followed the locale would stop at the decimal points.
    EXPECT_EQ(harness.Step(1.0, {2.0}), Sample(std::make_pair(1.0, 30.25)));
    // The comma stays an argument separator, never a decimal sign.
    LogCapture log;
    KorvoMacroCalc calc(nullptr);
    EXPECT_FALSE(calc.Parse(QStringLiteral("1,5*[1]")));
}

TEST(MacroEquationTest, ReferencesWithoutAMeasurementDropTheTree)
{
    LogCapture log;
    KorvoMacroCalc calc(nullptr);
    ASSERT_TRUE(calc.Parse(QStringLiteral("[1]+[7]")));
    // The ids are known from parsing alone, before any measurement has been looked up.
    EXPECT_EQ(calc.GetInputIds(), (std::vector<int32_t>{1, 7}));
    // With no sensor, the first reference already fails. The whole tree goes with it, and the list
    // of input operations must be emptied too, so that none is left for a caller to bind or read.
    EXPECT_FALSE(calc.BindInputs());
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to find measurement id 1")));
    EXPECT_EQ(calc.GetRoot(), nullptr);
    EXPECT_TRUE(calc.GetInputOps().empty());
    double x = 0.0;
    double value = 0.0;
    EXPECT_FALSE(calc.Evaluate(x, value));
}

TEST(MacroEquationTest, ReferencesBindToTheMacrosOfTheSensorsMeasurements)
{
    EquationSensor sensor;
    KorvoMeasurementMacro* first = sensor.Add(1, std::make_unique<KorvoMeasurementMacro>());
    KorvoMeasurementMacro* constant = sensor.Add(3, std::make_unique<KorvoMacroConstant>(nullptr));
    // Measurement 4 exists but has no macro; it serves the second missing case below.
    sensor.Add(4, nullptr);
    KorvoMacroCalc calc(&sensor);
    ASSERT_TRUE(calc.Parse(QStringLiteral("[1]*[3]")));
    ASSERT_TRUE(calc.BindInputs());
    EXPECT_EQ(calc.GetInputOps()[0]->GetMacro(), first);
    EXPECT_EQ(calc.GetInputOps()[1]->GetMacro(), constant);
    // Binding decides whether an input passes its time on: a constant macro does not, an ordinary
    // one does.
    EXPECT_TRUE(calc.GetInputOps()[0]->mPassesTime);
    EXPECT_FALSE(calc.GetInputOps()[1]->mPassesTime);
    first->SetValid(true);
    first->SetX(4.0);
    first->SetValue(2.0);
    constant->SetValid(true);
    // A time far from the others, so that it would show in the result if the constant's time were
    // used.
    constant->SetX(99.0);
    constant->SetValue(5.0);
    double x = 3.0;
    double value = 0.0;
    ASSERT_TRUE(calc.Evaluate(x, value));
    // The constant's time does not count: the value carries its other operand's.
    EXPECT_EQ(x, 4.0);
    EXPECT_EQ(value, 10.0);

    // A measurement without a macro cannot be read either.
    const std::pair<const char*, const char*> missingCases[] = {
        {"[1]+[7]", "Failed to find measurement id 7"}, {"[4]", "Failed to find measurement id 4"}};
    for (const auto& [text, line] : missingCases) {
        LogCapture log;
        KorvoMacroCalc missing(&sensor);
        ASSERT_TRUE(missing.Parse(QString::fromLatin1(text)));
        EXPECT_FALSE(missing.BindInputs()) << text;
        EXPECT_TRUE(log.Contains(QString::fromLatin1(line))) << text;
        EXPECT_EQ(missing.GetRoot(), nullptr);
        EXPECT_FALSE(missing.Evaluate(x, value));
    }
}

// Both properties come from the parsed tree; nothing is bound or evaluated. An operation below the
// root counts as well: the beat inside "sqrt(ekgbeat([1],0))" makes the whole equation neither
// periodic nor zeroable. The two are independent, as "filter" is zeroable but not periodic and
// "deriv" the reverse. A new operation needs its own answer to both questions.
TEST(MacroEquationTest, PeriodicAndZeroableFollowTheOperations)
{
    struct Case
    {
        const char* text;
        bool periodic;
        bool zeroable;
    } cases[] = {
        {"[1]*2", true, true},
        {"filter([1],0,1)", false, true},
        {"deriv([1])", true, false},
        {"sqrt(ekgbeat([1],0))", false, false},
        {"usound([1],[2])", true, true},
        {"timestamp([1],1)+1", false, false},
        {"brixelpos([1],1,1)", false, false},
        {"chgfilter(1,[1])", false, true},
        {"systolic([1])", false, true},
        {"diastolic([1])", false, true},
        {"bpmap([1])", false, true},
        {"bppulse([1])", false, true},
        {"bppeak([1])", false, true},
        {"integral(max([1]))", true, true},
        {"perbreathvolume([1],[2],3)", false, false},
    };
    for (const Case& c : cases) {
        KorvoMacroCalc calc(nullptr);
        ASSERT_TRUE(calc.Parse(QString::fromLatin1(c.text))) << c.text;
        EXPECT_EQ(calc.IsPeriodic(), c.periodic) << c.text;
        EXPECT_EQ(calc.IsZeroable(), c.zeroable) << c.text;
    }
}

TEST(MacroEquationTest, TheParameterReachesOnlyTheRoot)
{
    KorvoMacroCalc root(nullptr);
    ASSERT_TRUE(root.Parse(QStringLiteral("gmIntervalCount([1])")));
    root.SetParameter(2.5);
    root.Reset();
    // The cast is unchecked and relies on the text above: the function must be the root here and
    // the second operand of the product below.
    EXPECT_EQ(static_cast<KorvoMacroOpGMIntervalCount*>(root.GetRoot())->GetInterval(), 2.5);

    KorvoMacroCalc inner(nullptr);
    ASSERT_TRUE(inner.Parse(QStringLiteral("2*gmIntervalCount([1])")));
    inner.SetParameter(2.5);
    // The root is the multiplication, so the interval count beneath it keeps its interval of 0.
    EXPECT_EQ(static_cast<KorvoMacroOpGMIntervalCount*>(inner.GetRoot()->Child(1))->GetInterval(), 0.0);
}

TEST(MacroEquationTest, ParsingAgainReplacesTheTree)
{
    KorvoMacroCalc calc(nullptr);
    ASSERT_TRUE(calc.Parse(QStringLiteral("[1]+[2]")));
    ASSERT_TRUE(calc.Parse(QStringLiteral("[3]*2")));
    EXPECT_EQ(calc.GetText(), QStringLiteral("[3]*2"));
    EXPECT_EQ(calc.GetInputIds(), (std::vector<int32_t>{3}));
    LogCapture log;
    // A failed parse does not keep the previous equation: the ids are empty afterwards, not those
    // of "[3]*2".
    EXPECT_FALSE(calc.Parse(QStringLiteral("[3]*")));
    EXPECT_TRUE(calc.GetInputIds().empty());
}

} // namespace
