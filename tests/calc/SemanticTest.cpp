/*
 * Builds small formula trees from text, runs the semantic checker over them and compares its
 * validity code, result type, flags, node marks and collected lists. CheckedNames gives the
 * symbols their kinds, Build turns a text into a tree over those symbols, and Analyse walks the
 * tree; the getters and GetStatus then report on the latest Analyse. Analyse also writes to what
 * it walks, marking nodes and changing the kind of an assignment's target, so the table-driven
 * tests over named trees make new names for each row. Options such as mRequiredType have to be set
 * on the checker before Analyse.
 */
#include "calc/CalcTreeText.h"
#include "calc/language/ZCalcAnalysisServices.h"
#include "calc/language/ZCalcExpressionStatus.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/evaluation/ZCalcTransformBinding.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {
// Trees over a fixed set of names: x sensor data, t time, k calculation, c constant 3, r run parameter,
// p trial parameter, u not defined yet, d being deleted, f a user function of two parameters.
class CheckedNames
{
public:
    CheckedNames()
        : mTrees({{"sin", 11},
                  {"arcsin", 14},
                  {"min", 34},
                  {"max", 35},
                  {"avg", 36},
                  {"derivative", 41},
                  {"previous", 43},
                  {"smooth", 49},
                  {"random", 53},
                  {"outputvoltage", 61},
                  {"finalValue", 65}})
    {
        // Names missing from this table get no kind here. The assignment target a is one of them:
        // it stays kSymbolVariable until an analysis marks it, and the tests on target kinds rely
        // on that.
        const std::map<std::string, std::uint32_t> kinds = {{"x", kSymbolSensorMeasurement},
                                                            {"t", kSymbolTimeMeasurement},
                                                            {"k", kSymbolCalculationMeasurement},
                                                            {"c", kSymbolConstant},
                                                            {"r", kSymbolRunParameter},
                                                            {"p", kSymbolTrialParameter},
                                                            {"u", kSymbolUndefined},
                                                            {"d", kSymbolBeingDeleted},
                                                            {"f", kSymbolUserFunction}};
        for (const auto& [name, kind] : kinds)
            mTrees.Symbol(name)->mKind = kind;
        // The value matters where a range bound is computed: Range(0,Div(c,2)) becomes 0 to 1.5,
        // so a model value of Neg(-1), which is 1, lies inside it.
        mTrees.Symbol("c")->mValue = 3;
        // The parameter list is a chain of cells ending in null. Its two cells are why
        // UCall:f(Args(1,2)) passes and UCall:f(1) gives 7.
        mTrees.Symbol("f")->mReferences =
            MakeParameterCell(mTrees.Symbol("q1"), MakeParameterCell(mTrees.Symbol("q2"), nullptr));
    }
    // Names in the text resolve to the same symbols that Symbol returns. A test can therefore
    // change a symbol's kind after building the tree and the next Analyse sees it.
    Tree Build(const std::string& text) { return Tree(mTrees.Build(text)); }
    ZCalcSymbol* Symbol(const std::string& name) { return mTrees.Symbol(name); }

private:
    CalcTreeText mTrees;
};

// Text and value are set independently. The checker judges how a literal is written by its text,
// so a malformed text can be paired with any value.
ZCalcNode* NumberNode(const char* text, double value)
{
    ZCalcNode* node = CreateNode(kNodeNumber);
    node->mNumber = value;
    node->mText = std::string(text);
    return node;
}

// One row: the tree's text, the code Analyse must return and the result type GetStatus must
// report. A non-zero validity does not imply type 0: Add(x,u) gives 1 because of u, yet still has
// type 2 from x.
struct TreeCase
{
    const char* mTree;
    std::int32_t mValidity;
    std::int32_t mResultType;
};

TEST(SemanticChecker, ValidityAndResultTypeOfTrees)
{
    // In the tree texts a colon joins a node to its symbol, and a third argument nests, as in
    // Args(3,Args(x,t)). Neighbouring rows mark the edges of a rule. The window of smooth may be
    // 5, also in parentheses, but not 4 or 6. The window of derivative may be 1e1, a whole number
    // written with an exponent, but not 1.5. Bounds in falling order give 24 and equal bounds 25,
    // while a value outside a proper range gives 23.
    const TreeCase cases[] = {
        // Single values, data and parameter data.
        {"Add(c,1)", 0, 1},
        {"Call:sin(x)", 0, 2},
        {"Add(x,1)", 0, 2},
        {"Add(r,1)", 0, 7},
        {"Mul(p,2)", 0, 8},
        {"Add(r,x)", 0, 2},
        {"Call:random", 0, 1},
        {"Call:max(x)", 0, 2},
        // CheckedNames not defined yet, and symbols that are missing or being deleted.
        {"Call:sin(u)", 1, 0},
        {"Add(x,u)", 1, 2},
        {"?zz", 33, 0},
        {"Add(d,1)", 33, 0},
        // Argument counts.
        {"Call:max(Args(x,x))", 7, 0},
        {"Call:derivative(x)", 7, 0},
        {"Call:sin", 7, 0},
        {"UCall:f(Args(1,2))", 0, 1},
        {"UCall:f(1)", 7, 0},
        // Argument types and integer literals.
        {"Call:avg(2)", 10, 0},
        {"Call:smooth(Args(4,x))", 14, 0},
        {"Call:smooth(Args(6,x))", 14, 0},
        {"Call:smooth(Args(5,x))", 0, 2},
        {"Call:smooth(Args(Par(5),x))", 0, 2},
        {"Call:smooth(Args(x,x))", 14, 0},
        // Window sizes past the integer range saturate instead of overflowing.
        {"Call:smooth(Args(30000000001,x))", 0, 2},
        {"Call:derivative(Args(30000000001,Args(x,t)))", 0, 2},
        {"Call:derivative(Args(1.5,Args(x,t)))", 13, 0},
        {"Call:derivative(Args(1e1,Args(x,t)))", 0, 2},
        {"Call:derivative(Args(3,Args(x,2)))", 15, 0},
        {"Call:derivative(Args(3,Args(x,u)))", 1, 2},
        {"Call:previous(Args(0,x))", 12, 0},
        {"Call:outputvoltage(2)", 45, 0},
        {"1.2.3", 17, 0},
        // Ranges.
        {"Model(Range(0,10),5)", 0, 3},
        {"Model(Range(0,10),2.5)", 22, 3},
        {"Model(Range(0,10),-1)", 23, 3},
        {"Model(Range(10,0),Pos(1))", 24, 3},
        {"Model(Range(3,3),Pos(1))", 25, 3},
        {"Model(Range(0,Deg),1)", 28, 3},
        {"Model(Range(0,Inf),5)", 23, 3},
        {"Model(Range(0,Div(c,2)),Neg(-1))", 0, 3},
        {"Model(Range(0,x),5)", 26, 3},
        {"Model(Range(0,Inf))", 0, 3},
        // Assignments.
        {"Assign:a(Add(c,1))", 0, 4},
        {"Assign:a(x)", 0, 5},
        {"Assign:a(Model(Range(0,10),5))", 0, 6},
        {"Assign:a(r)", 0, 9},
        {"Assign:a(p)", 0, 10},
        {"Assign:v(Add(v,1))", 20, 0},
        {"Add(Assign:a(1),2)", 18, 0},
        {"Assign:a(Add(u,1))", 1, 0},
        // Text-only formulas, and kinds that are not checked.
        {"Str", 3, 0},
        {"BadAssign:a(Str)", 21, 0},
        {"If(1,2)", 0, 0},
    };
    // Names, tree and checker are new for each row. With shared names, the kind given to a by one
    // assignment row would still be there in the next.
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.mTree);
        CheckedNames names;
        Tree tree = names.Build(c.mTree);
        ZCalcSemanticChecker checker;
        EXPECT_EQ(checker.Analyse(tree.get()), c.mValidity);
        ZCalcExpressionStatus status;
        // GetStatus has to follow Analyse, as it reports that run. Its validity must agree with
        // the value Analyse returned.
        checker.GetStatus(status);
        EXPECT_EQ(status.mValidity, c.mValidity);
        EXPECT_EQ(status.mResultType, c.mResultType);
    }
}

// The node's value is 1 in every row, so the text alone decides. A second point gives 17, whether
// in the mantissa or, as in 1e2.5, in the exponent; .e5 has a point without digits and gives 16; a
// comma as in 1,5 is accepted.
TEST(SemanticChecker, NumberLiteralTexts)
{
    const struct
    {
        const char* mText;
        std::int32_t mValidity;
    } cases[] = {{"1.5", 0},     {"1.2.3", 17}, {".e5", 16}, {"1.5e3", 0},
                 {"1..5e3", 17}, {"1e2.5", 17}, {"1,5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mText);
        Tree tree(NumberNode(c.mText, 1));
        ZCalcSemanticChecker checker;
        EXPECT_EQ(checker.Analyse(tree.get()), c.mValidity);
        // The refused literal is itself the root here, so the failure mark 4 is expected on it; an
        // accepted literal stays at 0.
        EXPECT_EQ(tree->mState, c.mValidity == 0 ? 0 : 4);
    }
}

// With mixed operands one kind wins: Add(k,x) makes the target a calculation although x is sensor
// data. The last row fails because u is undefined, so its target stays a plain variable, but flag
// 0x1 is still set.
TEST(SemanticChecker, AssignmentsGiveTheTargetItsKind)
{
    const struct
    {
        const char* mTree;
        std::uint32_t mKind;
    } cases[] = {{"Assign:a(Add(c,1))", kSymbolConstant},
                 {"Assign:a(Call:sin(x))", kSymbolSensorMeasurement},
                 {"Assign:a(Mul(t,2))", kSymbolTimeMeasurement},
                 {"Assign:a(Add(k,x))", kSymbolCalculationMeasurement},
                 {"Assign:a(Model(Range(0,10),5))", kSymbolModelRangeMeasurement},
                 {"Assign:a(r)", kSymbolRunParameter},
                 {"Assign:a(p)", kSymbolTrialParameter},
                 {"Assign:a(Add(u,1))", kSymbolVariable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mTree);
        CheckedNames names;
        Tree tree = names.Build(c.mTree);
        ZCalcSemanticChecker checker;
        // The return value is not compared because the last row is meant to be invalid; the
        // target's kind and the flag are what count here.
        checker.Analyse(tree.get());
        EXPECT_EQ(names.Symbol("a")->mKind, c.mKind);
        EXPECT_TRUE(checker.GetFlags() & 0x1);
    }

    // Without marking the target keeps its kind.
    CheckedNames names;
    Tree tree = names.Build("Assign:a(x)");
    ZCalcSemanticChecker checker;
    // Turning marking off must not change the verdict: the same assignment still returns 0, and
    // only the write to the target's kind is left out.
    checker.mMarkNodes = false;
    EXPECT_EQ(checker.Analyse(tree.get()), 0);
    EXPECT_EQ(names.Symbol("a")->mKind, kSymbolVariable);
}

TEST(SemanticChecker, MarksAndCollectsUndefinedNamesAndCircularReferences)
{
    CheckedNames names;
    Tree tree = names.Build("Call:sin(u)");
    ZCalcSymbolList undefined;
    ZCalcSemanticChecker checker;
    EXPECT_EQ(checker.Analyse(tree.get(), nullptr, nullptr, nullptr, &undefined), 1);
    // State 2 goes on the reference to the undefined name, not on the call around it, which stays
    // at 0.
    EXPECT_EQ(tree->mRight->mState, 2);
    EXPECT_EQ(tree->mState, 0);
    ASSERT_EQ(undefined.Count(), 1);
    EXPECT_EQ(undefined.At(0), names.Symbol("u"));

    // After a failed argument the later ones are still visited for the names not defined yet.
    Tree failing = names.Build("Call:derivative(Args(2,Args(Div(1.2.3,x),u)))");
    // The malformed literal comes before u in the argument order, and its code 17 is returned
    // rather than the 1 for an undefined name. The list passed in is the one already used above,
    // so a count of 1 also means u is not entered twice.
    EXPECT_EQ(checker.Analyse(failing.get(), nullptr, nullptr, nullptr, &undefined), 17);
    EXPECT_EQ(undefined.Count(), 1);
    EXPECT_EQ(failing->mState, 4);

    // v = w + 1 where w is defined through v.
    Tree circular = names.Build("Assign:v(Add(w,1))");
    ZCalcSymbol* w = names.Symbol("w");
    w->mKind = kSymbolConstant;
    // The reference list of w names v, so assigning w + 1 to v closes the loop v, w, v. The code
    // is the same 20 that the direct case Assign:v(Add(v,1)) gives.
    w->mReferences = MakeParameterCell(names.Symbol("v"), nullptr);
    EXPECT_EQ(checker.Analyse(circular.get()), 20);
    // The mark lands on the node for w, the reference through which the loop closes.
    EXPECT_EQ(circular->mRight->mLeft->mState, 4);
}

TEST(SemanticChecker, FailingCallIsReportedForTheUserMessage)
{
    CheckedNames names;
    Tree tree = names.Build("Call:smooth(Args(4,x))");
    ZCalcSemanticChecker checker;
    EXPECT_EQ(checker.Analyse(tree.get()), 14);
    // Arguments count from 0, so this is the window size 4 and not x.
    EXPECT_EQ(checker.GetFailingArgument(), 0);
    EXPECT_EQ(checker.GetExpectedType(), 7);
    EXPECT_EQ(checker.GetFailingCall(), tree.get());
    EXPECT_EQ(tree->mState, 4);
    // The right child of the call is the argument cell and its left child the first argument. Both
    // the call and the argument at fault carry the mark.
    EXPECT_EQ(tree->mRight->mLeft->mState, 4);
    ZCalcExpressionStatus status;
    checker.GetStatus(status);
    // Character 49 is the digit 1 in ASCII, so the text is "1" although the failing index is 0.
    EXPECT_EQ(status.mText, std::string(1, char(49)));

    Tree extra = names.Build("Call:max(Args(x,x))");
    EXPECT_EQ(checker.Analyse(extra.get()), 7);
    // Capturing has to start before PrintDiagnostic writes. The message belongs to the latest
    // Analyse, the wrong argument count, and not to the earlier failure of smooth on the same
    // checker.
    testing::internal::CaptureStdout();
    checker.PrintDiagnostic();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong number of parameters\n");
}

TEST(SemanticChecker, DataSetCallsSetFlagsWindowsAndLists)
{
    CheckedNames names;
    Tree tree = names.Build("Add(Call:derivative(Args(1e1,Args(x,t))),Call:smooth(Args(7,x)))");
    ZCalcNodeList references;
    ZCalcNodeList calls;
    ZCalcSemanticChecker checker;
    ASSERT_EQ(checker.Analyse(tree.get(), &references, &calls), 0);
    ZCalcExpressionStatus status;
    checker.GetStatus(status);
    EXPECT_EQ(status.mFlags & 0x32000u, 0x32000u);
    EXPECT_TRUE(status.mFlags & 0x100);
    EXPECT_TRUE(status.mFlags & 0x800);
    // This is the window of smooth; the larger 1e1, or 10, of derivative does not raise it.
    EXPECT_EQ(status.mMaxA, 7);
    EXPECT_EQ(status.mMaxB, 4);
    EXPECT_EQ(status.mMaxC, 4);
    EXPECT_EQ(calls.Count(), 2);
    // References are listed per occurrence: x and t inside derivative and x again inside smooth
    // make three, although only two names are used.
    EXPECT_EQ(references.Count(), 3);
    // Sensor and time data, several different inputs, copied into bits 16-23.
    EXPECT_EQ(status.mTypeFlags & 0xFF, 0x17u);
    // Shifting without a mask also checks that bits 24 to 31 are clear.
    EXPECT_EQ(status.mTypeFlags >> 16, 0x17u);
    EXPECT_TRUE(ZCalcSemanticChecker::UsesDataCopy(status.mTypeFlags));
    EXPECT_TRUE(ZCalcSemanticChecker::DependsOnData(status.mFlags, status.mTypeFlags));

    // Angles: a trigonometric function of a plain number uses the angle unit, of a degree number not.
    Tree plain = names.Build("Call:sin(1)");
    // Both angle trees go through the same checker, so the second check also needs flag 0x8 from
    // the first run to be gone.
    checker.Analyse(plain.get());
    EXPECT_TRUE(checker.GetFlags() & 0x8);
    Tree degrees = names.Build("Call:sin(Deg)");
    checker.Analyse(degrees.get());
    EXPECT_FALSE(checker.GetFlags() & 0x8);
}

TEST(SemanticChecker, OptionsAndRequiredTypes)
{
    CheckedNames names;
    Tree reference = names.Build("Add(x,1)");
    ZCalcSemanticChecker refusing;
    refusing.mAllowMeasurementReferences = false;
    EXPECT_EQ(refusing.Analyse(reference.get()), 43);

    // A required type can turn one single-value type into the other: Assign:a(p) has type 10 by
    // itself but 9 when 9 is required. It does not convert a constant, which keeps type 4 and is
    // refused with 48 or 49.
    const struct
    {
        const char* mTree;
        std::int32_t mRequired;
        std::int32_t mValidity;
        std::int32_t mResultType;
    } cases[] = {{"Assign:a(Add(c,1))", 9, 48, 4},
                 {"Assign:a(Add(c,1))", 10, 49, 4},
                 {"Assign:a(r)", 9, 0, 9},
                 {"Assign:a(p)", 9, 0, 9},
                 {"Assign:a(Call:finalValue(x))", 9, 0, 9},
                 {"Assign:a(Call:min(r))", 10, 0, 10},
                 // Only a bare reference makes the single-value twin, as the transform is built.
                 {"Assign:a(Call:min(Par(r)))", 10, 49, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mTree);
        CheckedNames local;
        Tree tree = local.Build(c.mTree);
        ZCalcSemanticChecker checker;
        checker.mRequiredType = c.mRequired;
        EXPECT_EQ(checker.Analyse(tree.get()), c.mValidity);
        EXPECT_EQ(checker.GetResultType(), c.mResultType);
    }

    ZCalcSymbol* target = names.Symbol("a");
    target->mKind = kSymbolTrialParameter;
    ZCalcSemanticChecker checker;
    // The target's kind alone is not enough. While mBound is false the required type stays 0, and
    // once it is true a trial parameter asks for type 10.
    checker.SetRequiredTypeFromTarget(target);
    EXPECT_EQ(checker.mRequiredType, 0);
    target->mBound = true;
    checker.SetRequiredTypeFromTarget(target);
    EXPECT_EQ(checker.mRequiredType, 10);
}

// Answers the checker's repository questions from two fields. A test can change them between two
// Analyse calls without building a new tree or checker.
class FakeServices : public ZCalcAnalysisServices
{
public:
    bool IsExperimentalConstant(const QUuid& id) const override { return id == mConstant; }
    // The id is ignored and the measurement is always reported as found, so all measurements share
    // one run count.
    bool LookupMeasurement(const QUuid&, int& dataSetCount, bool& sourceFlag) const override
    {
        dataSetCount = mDataSets;
        sourceFlag = false;
        return true;
    }
    std::uint32_t GetModelRangeFlags(const ZCalcSymbol*) const override { return 0; }

    QUuid mConstant = QUuid::createUuid();
    int mDataSets = 1;
};

TEST(SemanticChecker, RepositoryAnswersDecideTargetsAndInputs)
{
    FakeServices services;
    CheckedNames names;
    // The symbol's source id is what ties it to the repository constant; with it, even the
    // harmless-looking assignment of 1 is refused with 19.
    names.Symbol("a")->mSourceId = services.mConstant;
    Tree constant = names.Build("Assign:a(1)");
    ZCalcSemanticChecker checker;
    checker.SetServices(&services);
    EXPECT_EQ(checker.Analyse(constant.get()), 19);
    EXPECT_EQ(constant->mState, 4);

    // Two data references with several runs each and none chosen cannot be paired.
    names.Symbol("m")->mKind = kSymbolOtherMeasurement;
    names.Symbol("n")->mKind = kSymbolOtherMeasurement;
    Tree inputs = names.Build("Add(m,n)");
    EXPECT_EQ(checker.Analyse(inputs.get()), 0);
    // The tree and checker stay the same and only the answer changes, so the checker has to ask
    // again on each Analyse instead of keeping the earlier count.
    services.mDataSets = 2;
    EXPECT_EQ(checker.Analyse(inputs.get()), 42);

    // A live sensor input beside one data measurement of several runs cannot be paired either.
    names.Symbol("s")->mKind = kSymbolSensorMeasurement;
    Tree live = names.Build("Add(s,m)");
    // The run count is still 2 from the step above; setting it to 1 afterwards is what makes this
    // same tree valid.
    EXPECT_EQ(checker.Analyse(live.get()), 42);
    services.mDataSets = 1;
    EXPECT_EQ(checker.Analyse(live.get()), 0);
    EXPECT_EQ(checker.GetFlags() & 0x40u, 0x40u);
}

TEST(SemanticChecker, BoundTransformsCountAsDataOrAreCheckedAsCalls)
{
    CheckedNames names;
    Tree tree = names.Build("Add(Call:finalValue(x),1)");
    ZCalcNode* call = tree->mLeft;
    // The bound state is set up by hand: the call node gets a binding with a data source id and
    // its kind becomes kNodeXform, while its symbol and argument stay in place.
    call->mBinding = new ZCalcTransformBinding(call, 1);
    call->mBinding->SetDataSourceId(QUuid::createUuid());
    call->mKind = kNodeXform;

    ZCalcNodeList calls;
    ZCalcNodeList bound;
    // By default the bound node is checked like the call it came from, giving type 2 for the whole
    // sum and leaving both lists empty.
    ZCalcSemanticChecker asCall;
    EXPECT_EQ(asCall.Analyse(tree.get(), nullptr, &calls, &bound), 0);
    EXPECT_EQ(asCall.GetResultType(), 2);
    EXPECT_TRUE(calls.IsEmpty());
    EXPECT_TRUE(bound.IsEmpty());

    ZCalcSemanticChecker asData;
    // Now the node counts as data and enters the bound list. The result type follows its argument:
    // 7 while x is sensor data, 8 once x is a trial parameter.
    asData.mBoundTransformsAreData = true;
    EXPECT_EQ(asData.Analyse(tree.get(), nullptr, &calls, &bound), 0);
    EXPECT_EQ(asData.GetResultType(), 7);
    EXPECT_EQ(bound.Count(), 1);
    EXPECT_EQ(asData.GetTypeFlags() & 0x21u, 0x21u);
    names.Symbol("x")->mKind = kSymbolTrialParameter;
    asData.Analyse(tree.get());
    EXPECT_EQ(asData.GetResultType(), 8);

    // Reverting works in place on the nodes of the tree, so the call pointer taken earlier remains
    // usable and shows the restored kind and the cleared binding.
    ZCalcSemanticChecker::RevertTransformNodes(tree.get());
    EXPECT_EQ(call->mKind, kNodeFunctionCall);
    EXPECT_EQ(call->mBinding, nullptr);
    EXPECT_EQ(call->GetSymbol(), names.Symbol("finalValue"));
}

// A chain of nodes depth deep: unary minus around a sine call around ... around a number.
Tree DeepTree(CheckedNames& names, int depth)
{
    // Built from the inside out in a loop, so that making a very deep tree needs no recursion. The
    // wrappers alternate as sine, addition of 2 and parentheses: a depth of 4 gives
    // sin((sin(1)+2)).
    ZCalcNode* node = NumberNode("1", 1);
    for (int i = 0; i < depth; ++i) {
        ZCalcNode* outer = nullptr;
        if (i % 3 == 0) {
            outer = CreateNode(kNodeFunctionCall);
            outer->SetSymbol(names.Symbol("sin"));
            outer->mRight = node;
        } else if (i % 3 == 1) {
            outer = CreateNode(kNodeAdd);
            outer->mLeft = node;
            outer->mRight = NumberNode("2", 2);
        } else {
            outer = MakeParentheses(node, nullptr);
        }
        node = outer;
    }
    return Tree(node);
}

TEST(SemanticChecker, DeepTreesAreRefusedNotOverflowed)
{
    CheckedNames names;
    // The depth limit lies somewhere between the two sizes: 400 levels must still be analysed
    // normally, while 200000 must come back as code 3 with type 0.
    Tree shallow = DeepTree(names, 400);
    ZCalcSemanticChecker checker;
    EXPECT_EQ(checker.Analyse(shallow.get()), 0);
    EXPECT_EQ(checker.GetResultType(), 1);

    Tree deep = DeepTree(names, 200000);
    EXPECT_EQ(checker.Analyse(deep.get()), 3);
    EXPECT_EQ(checker.GetResultType(), 0);
    // These two walks have no result to compare; returning at all from a tree this deep is the
    // check.
    checker.ClearNodeStates(deep.get(), false);
    ZCalcSemanticChecker::RevertTransformNodes(deep.get());

    // Here the depth sits only in the upper bound of a range, which is evaluated for its value. A
    // bound nested too deeply gives 26, the same code as the non-constant bound in Range(0,x).
    Tree deepRange = names.Build("Model(Range(0,10),5)");
    ZCalcNode* bound = deepRange->mLeft->mRight;
    for (int i = 0; i < 200000; ++i)
        bound = MakeParentheses(bound, nullptr);
    // The loop wraps the bound outside the tree, so the outermost parentheses must be hooked back
    // in; otherwise the range would still point at the bare 10.
    deepRange->mLeft->mRight = bound;
    EXPECT_EQ(checker.Analyse(deepRange.get()), 26);
}

TEST(SemanticChecker, ClearNodeStatesKeepsLiteralsAndUnresolvedReferences)
{
    CheckedNames names;
    // A suffix such as #4 sets the state of the node before it, and Print leaves the suffix out
    // for state 0. The 4 is cleared from x and from both inner additions but kept on the literal
    // 1, and the marks 2 on u and 3 on ?zz survive.
    Tree tree = names.Build("Add(Add(1#4,x#4)#4,Add(u#2,?zz#3)#4)");
    ZCalcSemanticChecker checker;
    checker.ClearNodeStates(tree.get(), true);
    EXPECT_EQ(CalcTreeText::Print(tree.get()), "Add(Add(1#4,x),Add(u#2,?zz#3))");
}
} // namespace
