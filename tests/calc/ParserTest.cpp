/*
 * Runs ZCalcParser from single names up to whole formulas: lookup, bracketed sources, numbers,
 * assignment targets, error reports, rendering and storing into scopes. Text given to ParseUtf8
 * becomes the parser's current expression, which the tests read as a printed tree through Tree and
 * as a validity through Status. Storing or taking the expression hands it on, after which a reset
 * of the parser must not touch it; nodes and records that were never handed on go with the reset.
 * Options such as the decimal comma are parser state and last until set again.
 */
#include "calc/CalcTestRuns.h"
#include "calc/CalcTestUnits.h"
#include "calc/CalcTreeText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcMeasurementReference.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/language/ZCalcTreeView.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "data/repository/RepositoryFixture.h"
#include "support/FakeSensorMeasurement.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The truncated id in the table of encoded names below is the beginning of this one, so that row
// fails for its length alone; change both together.
const QUuid kTemperatureId("{6f1c1c2e-5d7a-4b4e-9a43-1b2c3d4e5f60}");
const QUuid kGravityId("{0e4b6a9c-3f21-4c8d-8e7a-2a1b3c4d5e6f}");
const QUuid kRunOneId("{11111111-2222-4333-8444-555555555555}");
const QUuid kRunTwoId("{21111111-2222-4333-8444-555555555555}");

constexpr UnitType kCelsius = CalcTestUnits::kCelsius;
constexpr UnitType kKelvin = CalcTestUnits::kKelvin;

// A parser set up as the calculation manager sets it up, formulas going into scope 1, and a few named data
// sources: [Temperature] of the repository (in "C", also readable in "K", runs "Run 1" and "Run 2") and
// the constant [g].
class ParserTest : public RepositoryTest
{
protected:
    // The order matters: containers come out of the registry, so it is created first. The parser
    // gets the address of the catalogue, which is declared before it and so is built earlier and
    // destroyed later. neg is disabled here; a test that needs it must switch it on.
    ParserTest() : mParser(&mCatalogue)
    {
        SetCalcTraceEnabled(false);
        mParser.RegisterBuiltInFunctions();
        mParser.SetFunctionDisabled(CalcFunctionId::Neg, true);
        mParser.CreateScopeRegistry();
        mParser.GetScopeRegistry()->GetOrCreateContainer(2, true);
        mScope = mParser.GetScopeRegistry()->GetOrCreateContainer(1, true);
        mParser.SetScopeKind(1);
    }
    // The base class comes first, as the repository is used right after it. The source is still
    // used once it has been added, so the pointer must stay valid.
    void SetUp() override
    {
        RepositoryTest::SetUp();
        auto* temperature = new FakeSensorMeasurement(kTemperatureId);
        temperature->SetLongName(QStringLiteral("Temperature"));
        temperature->SetUnit(kCelsius);
        mRepository->AddDataSource(temperature);
        const QUuid runs[] = {kRunOneId, kRunTwoId};
        for (int number = 1; number <= 2; ++number) {
            QUuid id = runs[number - 1];
            ASSERT_NE(temperature->GetOrCreateDataSet(1, number, id), nullptr);
        }
        ZCalcDataSourceManager* sources = mParser.GetDataSourceManager();
        sources->BindDataSourceSymbol("Temperature", kTemperatureId, kSymbolSensorMeasurement);
        sources->BindDataSourceSymbol("g", kGravityId, kSymbolConstant);
    }
    ~ParserTest() override { SetCalcTraceEnabled(true); }

    std::string Tree() const
    {
        const ZCalcExpression* expression = mParser.GetExpression();
        return expression != nullptr ? CalcTreeText::Print(expression->GetTree()) : "no expression";
    }
    // A validity below 2 counts as usable in these tests: 0 for sin = 5, 1 for x >= 3 with x
    // undefined. In the refused cases whose trees are checked, a string stands in place of the
    // formula.
    ZCalcExpressionStatus Status() const
    {
        ZCalcExpressionStatus status;
        mParser.GetExpressionStatus(status);
        return status;
    }

    CalcTestUnits mUnits;
    CalcTestRuns mRuns{{QStringLiteral("Run 1"), QStringLiteral("Run 2")}};
    ZCalcFunctionTable mCatalogue;
    ZCalcParser mParser;
    ZCalcScopeContainer* mScope = nullptr;
};

TEST_F(ParserTest, BuiltInNamesAliasesAndDisabledFunctions)
{
    const ZCalcSymbol* sin = mParser.LookUpName("sin");
    ASSERT_NE(sin, nullptr);
    EXPECT_EQ(sin->mKind, kSymbolBuiltInFunction);
    EXPECT_EQ(sin->mFunctionId, CalcFunctionId::Sin);
    // Mixed-case catalogue names get a lower-case alias; any other case is copied on first use.
    ASSERT_NE(mParser.GetFunctionSymbols().Find("singlemin"), nullptr);
    EXPECT_EQ(mParser.GetFunctionSymbols().Find("singlemin")->mFunctionId, CalcFunctionId::SingleMin);
    const ZCalcSymbol* upper = mParser.LookUpName("SIN");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->mName, "SIN");
    EXPECT_EQ(upper->mFunctionId, CalcFunctionId::Sin);

    // A disabled function is hidden in either spelling, and enabling it again brings the name back
    // without registering it anew.
    EXPECT_EQ(mParser.LookUpName("neg"), nullptr);
    EXPECT_EQ(mParser.LookUpName("NEG"), nullptr);
    mParser.SetFunctionDisabled(CalcFunctionId::Neg, false);
    EXPECT_NE(mParser.LookUpName("neg"), nullptr);

    // An alias needs a known function and a name not yet taken, so the second of two equal calls
    // fails.
    EXPECT_TRUE(mParser.RegisterFunctionAliases("sin", 7, "sinus"));
    EXPECT_FALSE(mParser.RegisterFunctionAliases("sin", 7, "sinus"));
    EXPECT_FALSE(mParser.RegisterFunctionAliases("nosuchfunction", 7, "alias"));
    ASSERT_NE(mParser.LookUpName("sinus"), nullptr);
    EXPECT_EQ(mParser.LookUpName("sinus")->mLanguageId, 7);
    // The list also holds sin itself, but that is the function's own name and no alias, so it
    // survives.
    mParser.RemoveFunctionAliases("sin", QStringList{"sinus", "sin"});
    EXPECT_EQ(mParser.LookUpName("sinus"), nullptr);
    EXPECT_NE(mParser.LookUpName("sin"), nullptr);

    EXPECT_FALSE(mParser.RemoveFunctionName("sqrt", CalcFunctionId::Sin));
    EXPECT_TRUE(mParser.RemoveFunctionName("sqrt", CalcFunctionId::Sqrt));
    EXPECT_EQ(mParser.LookUpName("sqrt"), nullptr);
}

TEST_F(ParserTest, ScopedNamesAreFunctionsOnlyWhenUserFunctions)
{
    mScope->FindOrCreateSymbol("f")->mKind = kSymbolUserFunction;
    mScope->FindOrCreateSymbol("v")->mKind = kSymbolVariable;
    ASSERT_NE(mParser.LookUpName("f"), nullptr);
    EXPECT_EQ(mParser.LookUpName("v"), nullptr);
    // Such names need quotes as assignment targets.
    EXPECT_TRUE(mParser.IsKnownFunctionName("f"));
    EXPECT_TRUE(mParser.IsKnownFunctionName("SIN"));
    EXPECT_FALSE(mParser.IsKnownFunctionName("v"));
    EXPECT_FALSE(mParser.IsKnownFunctionName("neg"));
}

TEST_F(ParserTest, DeclaredNames)
{
    struct Case
    {
        std::string typed;
        bool create;
        std::string name;
        std::uint32_t kind;
        std::int32_t scopeKind;
        std::uint32_t quoteClass;
    };
    // Names are normalised before they are declared: alpha turns into the Greek letter, the digits
    // of x_12 into subscripts, and quotes are dropped. For a measurement the flag decides: with
    // true, Temperature gives the source's symbol of scope kind 4, with false an undefined name in
    // scope 2. The constant g is found even with false.
    const Case cases[] = {
        {"x", true, "x", kSymbolUndefined, 2, 0},
        {"alpha", true, "\xCE\xB1", kSymbolUndefined, 2, 0},
        {"x_12", true, "x\xE2\x82\x81\xE2\x82\x82", kSymbolUndefined, 2, 0},
        {"\"a b\"", true, "a b", kSymbolUndefined, 2, 1},
        {"g", false, "[g]", kSymbolConstant, 4, 0},
        {"Temperature", true, "[Temperature]", kSymbolSensorMeasurement, 4, 0},
        {"Temperature", false, "Temperature", kSymbolUndefined, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const ZCalcSymbol* symbol = mParser.DeclareName(c.typed, 2, c.create);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->mName, c.name);
        EXPECT_EQ(symbol->mKind, c.kind);
        EXPECT_EQ(symbol->mScopeKind, c.scopeKind);
        EXPECT_EQ(symbol->mQuoteClass, c.quoteClass);
    }
    // No container of kind 3: nothing is declared there.
    EXPECT_EQ(mParser.DeclareName("y", 3, true), nullptr);
    ZCalcParser bare(&mCatalogue);
    EXPECT_EQ(bare.DeclareName("x", 2, true), nullptr);
}

TEST_F(ParserTest, SplitRunNames)
{
    struct Case
    {
        std::string text;
        bool split;
        std::string base, unit, dataSet;
    };
    // The unit is the last pair of parentheses, matched with nesting, so m/(s) stays whole. In [A
    // (B), C (D)] the text after the comma ends in a unit, so it is not taken as a run and the
    // comma stays in the base. The last row has no brackets and is still split: its base is just
    // the closing bracket that the split puts back.
    const Case cases[] = {
        {"[Speed (m/s)]", true, "[Speed]", "m/s", ""},
        {"[Speed (m/s), Run 1]", true, "[Speed]", "m/s", "Run 1"},
        {"[Speed (m/(s))]", true, "[Speed]", "m/(s)", ""},
        {"[Temperature, Run 2]", true, "[Temperature]", "", "Run 2"},
        {"[A (B), C (D)]", true, "[A (B), C]", "D", ""},
        {"[Plain]", false, "", "", ""},
        {"[Open (m]", false, "", "", ""},
        {"[,]", false, "", "", ""},
        {"(", false, "", "", ""},
        {", ", true, "]", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string base, unit, dataSet;
        EXPECT_EQ(mParser.SplitRunName(c.text, base, unit, dataSet), c.split);
        if (!c.split)
            continue;
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(dataSet, c.dataSet);
    }
}

// Builds the encoded form of a name: the id in braces between two 0x1A marks inside the brackets.
// Optional fields follow the id, each led by its own mark: 0x1B a unit code, 0x1C a unit by name,
// 0x1D a data set id.
std::string Encoded(const std::string& fields)
{
    return std::string("[\x1A") + kTemperatureId.toString().toStdString() + fields + "\x1A]";
}

TEST_F(ParserTest, BracketNamesResolveToReferenceRecords)
{
    struct Case
    {
        std::string text;
        bool resolved;
        std::int32_t unitCode;
        QUuid dataSet;
    };
    const std::string run = kRunOneId.toString().toStdString();
    // Resolving is lenient about the unit and strict about the form: with (mK) the source is still
    // found and keeps its own unit, while a broken encoding yields no symbol, unit code -1 and the
    // text as it was. Literals are split after a mark where the next character would be read as
    // part of the hex escape, as the 6 in 6x would be.
    const Case cases[] = {
        {"[Temperature]", true, kCelsius, QUuid()},
        {"[Temperature (K)]", true, kKelvin, QUuid()},
        {"[Temperature, Run 2]", true, kCelsius, kRunTwoId},
        {"[Temperature (K), Run 1]", true, kKelvin, kRunOneId},
        {"[Temperature (mK)]", true, kCelsius, QUuid()},
        {"[Pressure]", false, -1, QUuid()},
        {Encoded(""), true, kCelsius, QUuid()},
        {Encoded("\x1B" + std::to_string(kKelvin)), true, kKelvin, QUuid()},
        {Encoded("\x1C"
                 "K"),
         true, kKelvin, QUuid()},
        {Encoded("\x1D" + run), true, kCelsius, kRunOneId},
        {Encoded("\x1B" + std::to_string(kKelvin) + "\x1D" + run), true, kKelvin, kRunOneId},
        // A unit of another group cannot be read in: the source's own unit stands.
        {Encoded("\x1B" + std::to_string(kKelvin + 256)), true, kCelsius, QUuid()},
        // Malformed encodings are kept as text, and nothing past the text is read.
        {Encoded("\x1B"), false, -1, QUuid()},
        {Encoded("\x1B"
                 "6x"),
         false, -1, QUuid()},
        {Encoded("\x1D{1111"), false, -1, QUuid()},
        {Encoded("!"), false, -1, QUuid()},
        {"[\x1A{6f1c1c2e-5d7a\x1A]", false, -1, QUuid()},
        {"[\x1A\x1A]", false, -1, QUuid()},
        {"\x1A\x1A", false, -1, QUuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZCalcMeasurementReference* record = mParser.ResolveBracketName(c.text);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->mSymbol != nullptr, c.resolved);
        EXPECT_EQ(record->mUnitCode, c.unitCode);
        EXPECT_EQ(record->mDataSetId, c.dataSet);
        EXPECT_EQ(record->mText, c.resolved ? std::string() : c.text);
    }
    EXPECT_EQ(mParser.ResolveBracketName(""), nullptr);
    // The records above were never taken by a node: the next reset frees them.
    mParser.Reset();
}

TEST_F(ParserTest, ReferenceNodesFromRecords)
{
    // The selector holds the unit, and a named run adds a data set node below it, with the 1 and 2
    // under which the fixture created Run 2. The node count checked at the end is the sum of the
    // four calls: two for the plain reference, three for the one with a run, one for the unknown
    // name and one for the missing record make 7.
    ZCalcNode* plain = mParser.MakeReference(mParser.ResolveBracketName("[Temperature]"));
    EXPECT_EQ(CalcTreeText::Print(plain), "Ref(RunSel)");
    EXPECT_EQ(plain->mRight->mInteger, kCelsius);
    ZCalcNode* run = mParser.MakeReference(mParser.ResolveBracketName("[Temperature (K), Run 2]"));
    EXPECT_EQ(CalcTreeText::Print(run), "Ref(RunSel(DataSet))");
    EXPECT_EQ(run->mRight->mInteger, kKelvin);
    EXPECT_EQ(run->mRight->mRight->mInteger, 1);
    EXPECT_EQ(run->mRight->mRight->mInteger2, 2);
    ZCalcNode* unknown = mParser.MakeReference(mParser.ResolveBracketName("[Pressure]"));
    EXPECT_EQ(CalcTreeText::Print(unknown), "?[Pressure]");
    EXPECT_EQ(CalcTreeText::Print(mParser.MakeReference(nullptr)), "Invalid");
    // Nodes of a statement that never completed go with the reset.
    EXPECT_EQ(mParser.Nodes()->Count(), 7);
    mParser.Reset();
    EXPECT_EQ(mParser.Nodes()->Count(), 0);
}

TEST_F(ParserTest, NumbersIgnoreTheProcessLocale)
{
    struct Case
    {
        std::string text;
        bool decimalComma;
        double value;
    };
    // Reading stops at the first character that does not fit: 1,5 gives 1 unless the comma is the
    // decimal sign, and the degree sign after 90 is ignored. Arabic, Persian and full-width digits
    // count as digits. Too large a number gives HUGE_VAL, and text that does not start as a number
    // gives 0.
    const Case cases[] = {
        {"1.5", false, 1.5},
        {"1,5", true, 1.5},
        {"1,5", false, 1.0},
        {"1e3", false, 1000.0},
        {"-2.5E-1", false, -0.25},
        {"+4", false, 4.0},
        {"90\xC2\xB0", false, 90.0},
        {"\xD9\xA1\xD9\xAB\xD9\xA5", false, 1.5},
        {"\xD9\xA1\xD9\xA2\xD9\xA3", false, 123.0},
        {"\xDB\xB1\xDB\xB2", false, 12.0},
        {"\xEF\xBC\x91\xEF\xBC\x92", false, 12.0},
        {"1e999", false, HUGE_VAL},
        {"", false, 0.0},
        {"-", false, 0.0},
        {"--1", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mParser.SetDecimalComma(c.decimalComma);
        EXPECT_EQ(mParser.ParseNumber(c.text), c.value);
    }
}

TEST_F(ParserTest, SplitAssignments)
{
    struct Case
    {
        QString text;
        bool plain;
        QString textAfter;
        QString name;
        std::uint32_t quoteClass;
    };
    // The target is cut out and the text rewritten around it: leading blanks and those before the
    // sign go, the ones after it stay, so "  x = 5" becomes "x= 5". A name that has a blank or
    // belongs to a function gets quotes and class 1; one already quoted is left as typed. A
    // bracketed target is split off too, but the result is false. Comparisons and a sign without a
    // name are no assignments.
    const Case cases[] = {
        {"x=5", true, "x=5", "x", 0},
        {"  x = 5", true, "x= 5", "x", 0},
        {"a b = 5", true, "\"a b\"= 5", "\"a b\"", 1},
        {"sin=5", true, "\"sin\"=5", "\"sin\"", 1},
        {"x\r\n= 5", true, "x= 5", "x", 0},
        {"[A]=5", false, "[A]=5", "[A]", 0},
        {"\"x_1\"=5", true, "\"x_1\"=5", "\"x_1\"", 0},
        {"1+2", true, "1+2", "", 7},
        {"x >= 2", true, "x >= 2", "", 7},
        {"x<=2", true, "x<=2", "", 7},
        {"=2", true, "=2", "", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString text = c.text;
        QString name;
        // 7 is a marker: it must survive when there is no assignment, which shows that the class
        // is left alone in that case.
        std::uint32_t quoteClass = 7;
        EXPECT_EQ(mParser.SplitAssignment(text, name, quoteClass), c.plain);
        EXPECT_EQ(text, c.textAfter);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(quoteClass, c.quoteClass);
    }
}

TEST_F(ParserTest, OptionsReachNewExpressions)
{
    mParser.SetAngleInDegrees(true);
    mParser.SetTMOption(true);
    ZCalcExpressionSettings settings;
    EXPECT_TRUE(mParser.GetOptions(settings));
    EXPECT_TRUE(settings.mUsesDegrees);
    EXPECT_FALSE(settings.mUsesDecimalComma);
    mParser.ParseUtf8("", false);
    ASSERT_NE(mParser.GetExpression(), nullptr);
    EXPECT_TRUE(mParser.GetExpression()->GetSettings().mUsesTM);
}

TEST_F(ParserTest, DataAssignmentLines)
{
    ASSERT_TRUE(mParser.MakeDataAssignment("speed", true));
    EXPECT_EQ(Tree(), "BadAssign:speed(Str)#2");
    EXPECT_EQ(Status().mValidity, 2);
    EXPECT_EQ(Status().mFlags & ZCalcParser::kFlagDataAssignment, ZCalcParser::kFlagDataAssignment);
    EXPECT_EQ(mParser.StoreExpression(1, -1, false, QUuid(), nullptr), 0);
    EXPECT_FALSE(mParser.OwnsExpression());
    EXPECT_EQ(mScope->FindLineUsingSymbol(mScope->FindLocalSymbol("speed"), false), 0);
    mParser.Reset();
    EXPECT_EQ(mParser.StoreExpression(7, 0, false, QUuid(), nullptr), -1);
    ZCalcParser bare(&mCatalogue);
    EXPECT_FALSE(bare.MakeDataAssignment("speed", false));
}

TEST_F(ParserTest, EmptyTextGivesAnExpressionWithoutTree)
{
    // Empty text leaves no tree at all, with root kind 0 and validity 4. Three blanks, tested
    // next, do leave a string node, with validity 3.
    mParser.ParseUtf8("", false);
    ASSERT_NE(mParser.GetExpression(), nullptr);
    EXPECT_FALSE(mParser.GetExpression()->HasTree());
    EXPECT_EQ(Status().mValidity, 4);
    EXPECT_EQ(mParser.GetRootKind(), 0u);
    QString text;
    EXPECT_EQ(mParser.RenderInfix(text), 0);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(ParserTest, EdgeCasesOfTheDriver)
{
    struct Case
    {
        std::string text;
        std::string tree;
        std::int32_t validity;
    };
    // sin = 5 assigns a symbol of the scope, not the built-in function, as the check after the
    // loop confirms. An x = without a right side gives the same form of tree and the same validity
    // as MakeDataAssignment.
    const Case cases[] = {
        {"   ", "Str#4", 3},
        {"sin = 5", "Assign:sin(5)", 0},
        {"a b = 5", "Assign:a b(5)", 0},
        // A tab does not make the name quoted at once: the second parse quotes both words.
        {"a\tb = 5", "Assign:a\tb(5)", 0},
        {"x =", "BadAssign:x(Str)#2", 2},
        {"x >= 3", "Ge(x#2,3)#2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mParser.ParseUtf8(c.text, false);
        EXPECT_EQ(Tree(), c.tree);
        EXPECT_EQ(Status().mValidity, c.validity);
    }
    const ZCalcSymbol* sin = mScope->FindLocalSymbol("sin");
    ASSERT_NE(sin, nullptr);
    EXPECT_NE(sin->mKind, kSymbolBuiltInFunction);
}

TEST_F(ParserTest, NativeDigitsAndDecimalCommaInFormulas)
{
    mParser.ParseUtf8("x = \xD9\xA1\xD9\xAB\xD9\xA5", false);
    ASSERT_EQ(mParser.GetRootKind(), kNodeAssignment);
    EXPECT_EQ(mParser.GetExpression()->GetTree()->mRight->mNumber, 1.5);
    mParser.SetDecimalComma(true);
    mParser.ParseUtf8("x = 1,5", false);
    ASSERT_EQ(mParser.GetRootKind(), kNodeAssignment);
    EXPECT_EQ(mParser.GetExpression()->GetTree()->mRight->mNumber, 1.5);
}

TEST_F(ParserTest, RefusedFormulasKeepTheirTextWithCodeAndSpan)
{
    struct Case
    {
        std::string text;
        std::string tree;
        std::int32_t validity;
        std::string statusText;
        std::int32_t begin, end;
    };
    // A failed right side can leave the target standing, as in BadAssign:y with the string below
    // it; otherwise the string is the root. Spans count bytes, so the two-byte sign in the fourth
    // row covers 2 to 4. In the last row the blank before = has been dropped by then, which puts
    // the parenthesis at 5 and not 6. A begin of -1 means that the span is not checked.
    const Case cases[] = {
        {"(1+2", "Str#4", 34, "", 0, 1},
        {"1+", "Str#4", 41, "", 1, 2},
        {"foo(1,2)", "Str#4", 6, "foo", 0, 3},
        {"1 \xC2\xAC 2", "Str#4", 32, "\xC2\xAC", 2, 4},
        {"y = 2 = 3", "BadAssign:y(Str)#4", 18, "", -1, -1},
        {"x = \"abc", "BadAssign:x(Str)#4", 30, "", -1, -1},
        {"2*[abc", "Str#4", 31, "", -1, -1},
        {"Temperature = 2 \xC2\xAC", "BadAssign:Temperature(Str)#4", 32, "\xC2\xAC", -1, -1},
        // The second parse with the quoted name fails too: the first one's findings stand.
        {"a\tb = (", "Str#4", 34, "", 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mParser.ParseUtf8(c.text, false);
        EXPECT_EQ(Tree(), c.tree);
        const ZCalcExpressionStatus status = Status();
        EXPECT_EQ(status.mValidity, c.validity);
        EXPECT_EQ(status.mText, c.statusText);
        if (c.begin < 0)
            continue;
        EXPECT_EQ(mParser.GetErrorLocation()[1], c.begin);
        EXPECT_EQ(mParser.GetErrorLocation()[3], c.end);
    }
}

TEST_F(ParserTest, FormulasEndToEnd)
{
    struct Case
    {
        std::string text;
        std::string tree;
        bool usable;
    };
    const Case cases[] = {
        {"1+2*3", "Add(1,Mul(2,3))", true},
        {"sin(x)", "Call:sin(x#2)", true},
        {"2*[Temperature]", "Mul(2,Ref(RunSel))", true},
        {"y = -2*g", "Assign:y(Mul(-2,[g]))", true},
        {"{0 .. 10; 5}", "Model(Range(0,10),5)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mParser.ParseUtf8(c.text, false);
        EXPECT_EQ(Tree(), c.tree);
        EXPECT_EQ(Status().mValidity < 2, c.usable) << Status().mValidity;
    }
}

// What the renderer writes must read back as the same formula; the page sends it back when a line is
// edited.
TEST_F(ParserTest, RenderedFormulasParseBackToTheSameTree)
{
    // Careless output would change what such formulas mean: a-(b-c) without its parentheses would
    // read as (a-b)-c, and "f(x)" without its quotes as a call.
    const char* const formulas[] = {
        "(x+1)\xC2\xB2 y + 1",
        "a-(b-c)",
        "a/-x^2*-x^2",
        "v = 2t",
        "\"a~b\" = 5",
        "\"f(x)\"+1",
        "x + \"q=r\"",
        "\"\xE2\x84\x9D\"*2",
        "2*[Temperature (K), Run 1]",
        "[Temperature, Run 2]-[Temperature]",
        "x >= 3",
        "sin(x)\xC2\xB2+cos(2x)",
        "\"my var\" = -5",
        "\" padded \" = 1",
        "eta_ < eta",
        "\"eta\" = eta",
        // Blanks that the layout does not keep (a continuation) must not join a number and a name.
        "a/7\xC2\xB3 7\\\n\xC2\xB0"
        "7",
        "a/7\xC2\xB3 2\\\ne5",
        "a/7\xC2\xB3 x\xC2\xB2\\\n\xC2\xB2",
        "a/7\xC2\xB3 \xDB\xB3\xDB\xB1\\\nx",
    };
    for (const char* formula : formulas) {
        SCOPED_TRACE(formula);
        mParser.ParseUtf8(formula, false);
        ASSERT_LT(Status().mValidity, 2);
        QString rendered;
        mParser.RenderInfix(rendered);
        // Taking the expression keeps the first tree alive across the reset; it is now owned here.
        // The direction marks, U+200E, that the renderer writes around an assigned name are
        // removed before the second parse.
        std::unique_ptr<ZCalcExpression> first(mParser.TakeExpression());
        rendered.remove(QChar(0x200E));
        mParser.Reset(true);
        mParser.ParseText(rendered, false);
        ASSERT_NE(mParser.GetExpression(), nullptr);
        EXPECT_TRUE(TreesEqualWithoutParentheses(first->GetTree(), mParser.GetExpression()->GetTree()))
            << rendered.toStdString() << "\n"
            << CalcTreeText::Print(first->GetTree()) << "\n"
            << Tree();
    }
}

TEST_F(ParserTest, DeepNestingIsRefusedNotOverflowed)
{
    // The parentheses balance, so the text is refused for its depth alone, and a string node
    // stands in place of the formula.
    const std::string deep = std::string(600, '(') + "1" + std::string(600, ')');
    mParser.ParseUtf8(deep, false);
    EXPECT_GE(Status().mValidity, 2);
    EXPECT_EQ(mParser.GetRootKind(), kNodeExpressionString);
}

TEST_F(ParserTest, PrivateTargetsAreCopiesUntilCommitted)
{
    mParser.ParseUtf8("y = 2", true);
    // With true as the second argument of the parse, the tree points at a copy of y; false returns
    // that copy and true the symbol of the scope. Committing makes the tree use the scope's
    // symbol, so false then returns it as well.
    ZCalcSymbol* copy = mParser.GetAssignedSymbol(false);
    ZCalcSymbol* original = mParser.GetAssignedSymbol(true);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(original, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_EQ(original, mScope->FindLocalSymbol("y"));
    EXPECT_EQ(copy->mLink, original);
    mParser.CommitPrivateTarget(true);
    EXPECT_EQ(mParser.GetAssignedSymbol(false), original);
    // The copy goes with the next reset.
    mParser.Reset();
}

TEST_F(ParserTest, ExpressionsGoIntoTheirScopes)
{
    EXPECT_EQ(mParser.ParseAndStoreExpression("y = 2", 1, -1, false, QUuid(), nullptr), 0);
    EXPECT_FALSE(mParser.OwnsExpression());
    const ZCalcSymbol* y = mScope->FindLocalSymbol("y");
    ASSERT_NE(y, nullptr);
    // The symbol's body is the tree in the line, not a copy, so the line must keep that tree
    // alive; the reset that follows must not free it.
    EXPECT_EQ(y->mBody, mScope->GetLine(0)->GetTree());
    mParser.Reset();
    EXPECT_TRUE(mScope->GetLine(0)->HasTree());

    mParser.ParseUtf8("1 + 2", false);
    QString text;
    EXPECT_EQ(mParser.RenderInfix(text), 0);
    EXPECT_EQ(text, "1 + 2");
    ASSERT_TRUE(mParser.RetargetAssignment("z", 1));
    EXPECT_EQ(Tree(), "Assign:z(Add(1,2))");
    EXPECT_EQ(mParser.AppendExpression(1), 1);
    EXPECT_EQ(mParser.AppendExpression(7), -1);

    // Undefined names without a data-assignment line of their own.
    ASSERT_TRUE(mParser.MakeDataAssignment("u", false));
    EXPECT_EQ(mParser.StoreExpression(1, -1, false, QUuid(), nullptr), 2);
    // u has its data line in scope 1 and is left out there; 3 has no container, and two names are
    // listed.
    mParser.ParseUtf8("u + w", false);
    QStringList names;
    EXPECT_TRUE(mParser.ListUndefinedSymbols(names, 1));
    EXPECT_EQ(names, QStringList{"w"});
    EXPECT_TRUE(mParser.ListUndefinedSymbols(names, 3));
    EXPECT_EQ(names.size(), 2);
}

TEST_F(ParserTest, RewritesAndRetargetsTheCurrentTree)
{
    // The fixture disabled neg, so its name has to be brought back before the text can parse as a
    // call of it.
    mParser.SetFunctionDisabled(CalcFunctionId::Neg, false);
    mParser.ParseUtf8("2*neg(3)", false);
    EXPECT_EQ(Tree(), "Mul(2,Call:neg(3))");
    EXPECT_TRUE(mParser.RewriteNegCalls());
    EXPECT_EQ(Tree().find("neg"), std::string::npos);
    EXPECT_FALSE(mParser.RewriteNegCalls());

    // A measurement's name as target: the line assigns the scope's own symbol of that name.
    mParser.ParseUtf8("Temperature = 2", false);
    EXPECT_EQ(Tree(), "Assign:Temperature(2)");
    EXPECT_EQ(mParser.GetAssignedSymbol(false), mScope->FindLocalSymbol("Temperature"));
}

// Collects the labels of a shown tree. AddItem returns the sink itself as a non-null item and
// ignores its other arguments, so the labels form one flat list.
class CountingSink : public ICalcTreeSink
{
public:
    void* AddItem(int, int, const QString& label, void*) override
    {
        mLabels.append(label);
        return this;
    }
    void SetItemMark(void*, int) override {}
    QStringList mLabels;
};

TEST_F(ParserTest, TesterShowsTheCurrentTreeAndScopeLines)
{
    CountingSink sink;
    EXPECT_FALSE(mParser.ShowExpressionTree(&sink, 1, -1));
    mParser.ParseAndStoreExpression("y = 1 + 2", 1, -1, false, QUuid(), nullptr);
    EXPECT_TRUE(mParser.ShowExpressionTree(&sink, 1, -1));
    EXPECT_TRUE(mParser.ShowExpressionTree(&sink, 1, 0));
    EXPECT_FALSE(mParser.ShowExpressionTree(&sink, 1, 1));
    // Each successful call adds four items, for the assignment, the sum, 1 and 2; two calls make
    // 8, and the refused ones add none.
    EXPECT_EQ(sink.mLabels.size(), 8);
    EXPECT_TRUE(mParser.DumpScope(1));
    EXPECT_FALSE(mParser.DumpScope(3));
}

TEST_F(ParserTest, OddInputGivesAnErrorExpression)
{
    // What matters is that each text yields an expression and none yields a usable one. They run
    // through one parser without an explicit reset between them, so leftovers of one failure must
    // not spoil the next. The text with a null byte is built with its length, 3, since a plain
    // literal would end at the null.
    const std::string texts[] = {
        "1\n2",
        "a = 1\nb",
        "\x1A",
        "[\x1A",
        "[\x1A\x1A]",
        "((((",
        "))))",
        "{",
        "}",
        "=",
        "==",
        "\"",
        "@@@",
        "@@@x@@@",
        "\xFF\xFE",
        "\xE2\x82",
        "1,,2",
        ";",
        "x = {0 .. 1; ",
        "{f(x)} = x^2;",
        std::string("1\0"
                    "2",
                    3),
        "x = = ",
        "\xC2\xAC\xC2\xAC",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        mParser.ParseUtf8(text, false);
        ASSERT_NE(mParser.GetExpression(), nullptr);
        EXPECT_GE(Status().mValidity, 2);
    }
}

} // namespace

// An evaluation error is reported to the front end of the running parse; with none there is no one to
// tell and nothing is written.
TEST(EvaluationErrorReport, GoesToTheCurrentFrontEndOnly)
{
    // This needs the parsers of earlier tests to be gone: constructing one is enough to make it
    // the current front end, as the second half relies on.
    ASSERT_EQ(ZCalcParser::Current(), nullptr);
    testing::internal::CaptureStderr();
    ReportEvaluationError("division by zero\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ZCalcFunctionTable catalogue;
    ZCalcParser parser(&catalogue);
    testing::internal::CaptureStderr();
    ReportEvaluationError("division by zero\n");
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("division by zero\n"), std::string::npos) << trace;
    // Nothing has been parsed yet, so the location reads 1,1 to 1,1; the report alone brings the
    // validity to 3.
    EXPECT_NE(trace.find("error: Detected error between 1,1 and 1,1"), std::string::npos) << trace;
    EXPECT_EQ(parser.GetValidity(), 3);
}
