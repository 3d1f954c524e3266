/*
 * Checks the parser calls that write a whole line into a scope without being given formula text,
 * and the one that cuts the argument out of a function call. A line call returns the index of its
 * line, or -1 with nothing stored; the tests then read the line back through the scope container
 * and compare its tree as printed text. The calls depend on state set up first: a scope registry,
 * a container of the wanted kind and symbols bound to the source ids.
 */
#include "CalcTreeText.h"

#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The ids must match the catalogue: below, avg is removed by name and id together, which succeeds
// if the two belong to each other.
constexpr int kSin = 11;
constexpr int kAvg = 36;
constexpr int kNeg = 63;
constexpr int kPow = 19;

// A front end with the built-in names, a scope of kind 2 and two measurements: a temperature and
// the calculation that will hold its average.
class ParserLinesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetCalcTraceEnabled(false);
        mParser = std::make_unique<ZCalcParser>(&mCatalogue);
        mParser->RegisterBuiltInFunctions();
        mParser->CreateScopeRegistry();
        mScope = mParser->GetScopeRegistry()->GetOrCreateContainer(2, true);
        ASSERT_TRUE(mParser->BindDataSourceSymbol("Temperature", mTemperature));
        ASSERT_TRUE(mParser->BindDataSourceSymbol("Air average", mAverage));
    }

    void TearDown() override { SetCalcTraceEnabled(true); }

    ZCalcSymbol* SourceSymbol(const QUuid& id) const
    {
        return mParser->GetScopeRegistry()->FindDataSourceSymbolById(id);
    }

    const ZCalcExpression* LineExpression(int line) const
    {
        const ZCalcScopedExpression* scoped = mScope->GetLine(line);
        return scoped != nullptr ? scoped->PeekExpression() : nullptr;
    }

    std::string LineTree(int line) const
    {
        const ZCalcExpression* expression = LineExpression(line);
        return expression != nullptr ? CalcTreeText::Print(expression->GetTree()) : "<none>";
    }

    // A line whose expression has no tree, as a calculator leaves after an erased formula.
    int AddEmptyLine()
    {
        // Position -1 appends, and the index comes back through the last argument. The container
        // takes over the new expression.
        int line = -1;
        EXPECT_EQ(mScope->SetExpression(-1, new ZCalcExpression, false, QUuid(), nullptr, &line), 0);
        return line;
    }

    ZCalcFunctionTable mCatalogue;
    std::unique_ptr<ZCalcParser> mParser;
    ZCalcScopeContainer* mScope = nullptr;
    const QUuid mTemperature = QUuid::createUuid();
    const QUuid mAverage = QUuid::createUuid();
};

TEST_F(ParserLinesTest, ExtractionNeedsAOneArgumentFunctionAndATree)
{
    QString formula = "kept";
    QString definition = "kept";
    // The function is judged before the tree: pow takes two arguments and gives 0 although nothing
    // has been parsed. avg passes that check and then gives 1, since there is no tree. None of
    // these calls writes its outputs.
    EXPECT_EQ(mParser->ExtractFunctionArgument(kPow, "p", formula, definition), 0);
    EXPECT_EQ(mParser->ExtractFunctionArgument(27, "p", formula, definition), 0);
    EXPECT_EQ(mParser->ExtractFunctionArgument(-1, "p", formula, definition), 0);
    EXPECT_EQ(mParser->ExtractFunctionArgument(kAvg, "p", formula, definition), 1);
    EXPECT_EQ(formula, "kept");
    EXPECT_EQ(definition, "kept");
}

TEST_F(ParserLinesTest, DataSourceLineNamesTheSourceAsABadAssignment)
{
    const int first = mParser->AddDataSourceLine(mTemperature, 2, false);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(LineTree(0), "BadAssign:[Temperature](Str)#4");
    const ZCalcExpression* expression = LineExpression(0);
    ASSERT_NE(expression, nullptr);
    // The right side is an empty string, so the line names its source without giving it a formula.
    // The string's integer is one more than the length of the printed target: 13 characters give
    // 14.
    EXPECT_EQ(expression->GetTree()->mRight->mInteger, 14);
    EXPECT_EQ(expression->GetTree()->mRight->mText, std::string());
    EXPECT_EQ(expression->GetStatus().mFlags, 0x81u);
    EXPECT_EQ(expression->GetStatus().mValidity, 21);
    EXPECT_EQ(expression->GetDataSourceId(), mTemperature);
    EXPECT_EQ(SourceSymbol(mTemperature)->mLink, nullptr);

    // The next one goes after it; an empty line in the middle is filled first.
    EXPECT_EQ(mParser->AddDataSourceLine(mAverage, 2, false), 1);
    const int empty = AddEmptyLine();
    AddEmptyLine();
    EXPECT_EQ(mParser->AddDataSourceLine(mTemperature, 2, false), empty);
    EXPECT_EQ(mScope->GetExpressionCount(), 4);
}

TEST_F(ParserLinesTest, PrivateDataSourceLineUsesTheScopeSymbolLinkedBothWays)
{
    EXPECT_EQ(mParser->AddDataSourceLine(mAverage, 2, true), 0);
    // The scope gets a symbol of its own, printed without brackets. The blank in the name gives it
    // a non-zero quote class, and the two symbols link to each other, so either can be reached
    // from its partner.
    ZCalcSymbol* scoped = mScope->FindLocalSymbol("Air average");
    ASSERT_NE(scoped, nullptr);
    EXPECT_EQ(scoped->mQuoteClass, ClassifyName("Air average"));
    EXPECT_NE(scoped->mQuoteClass, 0u);
    EXPECT_EQ(scoped->mLink, SourceSymbol(mAverage));
    EXPECT_EQ(SourceSymbol(mAverage)->mLink, scoped);
    EXPECT_EQ(LineTree(0), "BadAssign:Air average(Str)#4");
    EXPECT_EQ(LineExpression(0)->GetTree()->mRight->mInteger, 12);
}

TEST_F(ParserLinesTest, DataSourceLineNeedsASourceSymbolAndAScope)
{
    // An unknown id, a null id and scope kinds without a container (1 and 4; the fixture makes 2)
    // are refused, and no line or symbol may be left in the scope.
    EXPECT_EQ(mParser->AddDataSourceLine(QUuid::createUuid(), 2, false), -1);
    EXPECT_EQ(mParser->AddDataSourceLine(QUuid(), 2, true), -1);
    EXPECT_EQ(mParser->AddDataSourceLine(mTemperature, 1, false), -1);
    EXPECT_EQ(mParser->AddDataSourceLine(mTemperature, 4, true), -1);
    EXPECT_EQ(mScope->GetExpressionCount(), 0);
    EXPECT_EQ(mScope->FindLocalSymbol("Temperature"), nullptr);

    // Without a registry there is no scope to look up, and both calls must return -1 instead of
    // using a null registry.
    ZCalcParser withoutScopes(&mCatalogue);
    EXPECT_EQ(withoutScopes.AddDataSourceLine(mTemperature, 2, false), -1);
    EXPECT_EQ(withoutScopes.AddFunctionOfDataSource(mAverage, mTemperature, -1, kAvg, 2, false), -1);
}

TEST_F(ParserLinesTest, FunctionOfDataSourceAssignsTheCallToTheTarget)
{
    mParser->AddDataSourceLine(mTemperature, 2, false);
    const int empty = AddEmptyLine();
    AddEmptyLine();

    EXPECT_EQ(mParser->AddFunctionOfDataSource(mAverage, mTemperature, 3, kAvg, 2, false), empty);
    EXPECT_EQ(LineTree(empty), "Assign:[Air average](Xform:avg(Ref(RunSel)#3))");
    const ZCalcExpression* expression = LineExpression(empty);
    ASSERT_NE(expression, nullptr);
    const ZCalcNode* reference = expression->GetTree()->mRight->mRight;
    EXPECT_EQ(reference->GetSymbol(), SourceSymbol(mTemperature));
    EXPECT_EQ(reference->mRight->mInteger, 3);
    EXPECT_EQ(expression->GetStatus().mFlags & 0x81u, 0x81u);
    EXPECT_LT(expression->GetStatus().mValidity, 2);
    // The line took the source given for it, so its reference reads the source's input.
    // The container owns the expression; the front end has let go of it.
    EXPECT_EQ(mParser->GetExpression(), nullptr);
    EXPECT_EQ(mScope->GetExpressionCount(), 3);

    // Without a unit the reference has no selector; without an empty line the line is appended.
    const QUuid pressure = QUuid::createUuid();
    const QUuid volume = QUuid::createUuid();
    ASSERT_TRUE(mParser->BindDataSourceSymbol("Pressure", pressure));
    ASSERT_TRUE(mParser->BindDataSourceSymbol("Volume", volume));
    EXPECT_EQ(mParser->AddFunctionOfDataSource(pressure, mTemperature, -1, kAvg, 2, false), empty + 1);
    EXPECT_EQ(mParser->AddFunctionOfDataSource(volume, mTemperature, -1, kAvg, 2, false), empty + 2);
    EXPECT_EQ(LineTree(empty + 2), "Assign:[Volume](Xform:avg([Temperature]#3))");
}

TEST_F(ParserLinesTest, PrivateFunctionOfDataSourceTargetsTheScopeSymbol)
{
    ZCalcScopeContainer* inner = mParser->GetScopeRegistry()->GetOrCreateContainer(1, true);
    // The target is the symbol of the inner scope, while the argument still names the source
    // itself. Scope 2 must stay untouched.
    EXPECT_EQ(mParser->AddFunctionOfDataSource(mAverage, mTemperature, -1, kAvg, 1, true), 0);
    ZCalcSymbol* scoped = inner->FindLocalSymbol("Air average");
    ASSERT_NE(scoped, nullptr);
    EXPECT_EQ(scoped->mSourceId, mAverage);
    EXPECT_EQ(scoped->mLink, SourceSymbol(mAverage));
    EXPECT_EQ(SourceSymbol(mAverage)->mLink, scoped);
    ASSERT_NE(inner->GetLine(0), nullptr);
    const ZCalcExpression* expression = inner->GetLine(0)->PeekExpression();
    EXPECT_EQ(CalcTreeText::Print(expression->GetTree()), "Assign:Air average(Xform:avg([Temperature]#3))");
    EXPECT_LT(expression->GetStatus().mValidity, 2);
    EXPECT_EQ(mScope->GetExpressionCount(), 0);
}

TEST_F(ParserLinesTest, UnregisteredFunctionGivesADataSourceLine)
{
    // A function can be unavailable in two ways here: neg is disabled, avg has lost its name. With
    // the ids 27 and -5 the outcome is the same: the target gets a plain data source line and the
    // argument is dropped.
    mParser->SetFunctionDisabled(kNeg, true);
    EXPECT_TRUE(mParser->RemoveFunctionName("avg", kAvg));
    const struct
    {
        int functionId;
        int line;
    } cases[] = {{kNeg, 0}, {kAvg, 1}, {27, 2}, {-5, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(mParser->AddFunctionOfDataSource(mAverage, mTemperature, -1, c.functionId, 2, false),
                  c.line)
            << c.functionId;
        EXPECT_EQ(LineTree(c.line), "BadAssign:[Air average](Str)#4") << c.functionId;
    }

    ZCalcParser withoutNames(&mCatalogue);
    withoutNames.CreateScopeRegistry();
    withoutNames.GetScopeRegistry()->GetOrCreateContainer(2, true);
    ASSERT_TRUE(withoutNames.BindDataSourceSymbol("Temperature", mTemperature));
    EXPECT_EQ(withoutNames.AddFunctionOfDataSource(mTemperature, mTemperature, -1, kAvg, 2, false), 0);
    EXPECT_EQ(CalcTreeText::Print(withoutNames.GetScopeContainer(2)->GetLine(0)->PeekExpression()->GetTree()),
              "BadAssign:[Temperature](Str)#4");
}

TEST_F(ParserLinesTest, FunctionOfDataSourceStoresNothingWithoutItsSources)
{
    // The three refusals are an unknown argument, an unknown target and a scope without a
    // container. No half-built expression may stay in the parser afterwards.
    EXPECT_EQ(mParser->AddFunctionOfDataSource(mAverage, QUuid::createUuid(), -1, kAvg, 2, false), -1);
    EXPECT_EQ(mParser->AddFunctionOfDataSource(QUuid::createUuid(), mTemperature, -1, kAvg, 2, true), -1);
    EXPECT_EQ(mParser->AddFunctionOfDataSource(mAverage, mTemperature, -1, kAvg, 1, false), -1);
    EXPECT_EQ(mScope->GetExpressionCount(), 0);
    EXPECT_EQ(mParser->GetExpression(), nullptr);
}

} // namespace

TEST_F(ParserLinesTest, ExtractionTakesTheArgumentOfTheOneCall)
{
    mParser->GetScopeRegistry()->GetOrCreateContainer(1, true);
    mParser->SetScopeKind(1);
    // The result tells where the call stands: 5 when it is the whole formula, 4 when it is the
    // whole right side of an assignment, 6 when it sits inside a larger formula; 3 means more than
    // one call, 2 none, 0 a function that does not take one argument. For 6 the call is replaced
    // and its argument defined apart: 3*sin(x)+1 becomes 3*arg+1 with arg=x. For 4 and 5 the one
    // formula is enough and the definition is not written.
    const struct
    {
        const char* text;
        int functionId;
        int result;
        const char* formula;
        const char* definition;
    } cases[] = {
        {"sin(2*x)", kSin, 5, "arg=2*x", "-"},
        {"y = sin(x + 1)", kSin, 4, "y=x + 1", "-"},
        {"3*sin(x)+1", kSin, 6, "3*arg+1", "arg=x"},
        {"2 * avg([Temperature])", kAvg, 6, "2 * arg", "arg=[Temperature]"},
        // The assignment is written with its direction marks and the name as the parse trimmed it.
        {"y = 3*sin(x)", kSin, 6, "\xE2\x80\x8Ey\xE2\x80\x8E= 3*arg", "arg=x"},
        {"sin(x)+sin(y)", kSin, 3, "-", "-"},
        {"sin(sin(x))", kSin, 3, "-", "-"},
        {"cos(x)", kSin, 2, "-", "-"},
        {"sin(", kSin, 2, "-", "-"},
        {"pow(x, 2)", kPow, 0, "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        mParser->Reset();
        mParser->ParseUtf8(c.text, false);
        ASSERT_NE(mParser->GetExpression(), nullptr);
        // Extraction writes text with the call replaced, but the parser's own tree must come out
        // unchanged.
        const std::string before = CalcTreeText::Print(mParser->GetExpression()->GetTree());
        // Outputs that are not written keep what they held.
        QString formula = "-";
        QString definition = "-";
        EXPECT_EQ(mParser->ExtractFunctionArgument(c.functionId, "arg", formula, definition), c.result);
        EXPECT_EQ(formula.toStdString(), c.formula);
        EXPECT_EQ(definition.toStdString(), c.definition);
        EXPECT_EQ(CalcTreeText::Print(mParser->GetExpression()->GetTree()), before);
    }
}
