/*
 * Covers two walks over formula trees. MatchTextLayout compares a tree with the text typed for it
 * and notes the typed blanks in the gap bytes of the nodes, while ApplyNumberFormat derives a
 * number format from the literals and constants in a tree. Trees are built from a short notation
 * by CalcTreeText, and each test releases its own with FreeTree. The format tests run in a fixture
 * that swaps the shared number texts and the decimal point and puts them back afterwards.
 */
#include "calc/CalcTreeText.h"
#include "calc/language/ZCalcResultFormat.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTextLayout.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/ZLocaleSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
// The four layout bytes of every node, node before children, "." for a node whose bytes are all 0.
std::string Gaps(const ZCalcNode* root)
{
    std::string out;
    // A lambda cannot call itself by name, so it is held in a std::function that it captures by
    // reference. Absent children return at once and leave no entry.
    std::function<void(const ZCalcNode*)> walk = [&](const ZCalcNode* node) {
        if (!node)
            return;
        if (!out.empty())
            out += ' ';
        // Small values are blank counts and print as digits; from 32 up the byte is a typed
        // character. The bytes 1, 0, 0 and ';' therefore print as "100;".
        if (node->mGap[0] | node->mGap[1] | node->mGap[2] | node->mGap[3]) {
            for (int i = 0; i < 4; ++i)
                out += node->mGap[i] >= 32 ? std::string(1, static_cast<char>(node->mGap[i]))
                                           : std::to_string(node->mGap[i]);
        } else {
            out += '.';
        }
        walk(WalkLeft(node));
        walk(WalkRight(node));
    };
    walk(root);
    return out;
}

// When matched is false, gaps still lists the nodes and expects zero bytes throughout, even for "x
// => 2", which has blanks in it.
struct LayoutCase
{
    const char* tree;
    const char* text;
    bool matched;
    const char* gaps;
};

TEST(CalcTextLayout, MatchesTheTypedSpacing)
{
    // The first byte counts the blanks before a node's own sign or name: "x  + 1" gives Add a 2
    // and the literal a 1. Parentheses use the second byte for the blanks before the closing one,
    // and argument lists keep the typed separator in the fourth.
    const LayoutCase cases[] = {
        {"Add(x,1)", "x  + 1", true, "2000 . 1000"},
        {"Imp(2,x)", "2x", true, ". . ."},
        {"Neg(Par(Sub(a,b)))", "- ( a-b )", true, ". 1100 . 1000 ."},
        {"Call:max(Args(a,b))", "max ( a ;b)", true, "0100 100; 1000 ."},
        {"Call:max(Args(a,Empty))", "max(a,)", true, ". 000, . ."},
        {"Le(x,2)", "x <= 2", true, "1000 . 1000"},
        {"Le(x,2)", "x \xE2\x89\xA4 2", true, "1000 . 1000"},
        {"Ge(x,2)", "x => 2", false, ". . ."},
        {"Sup(x,2)", "x\xC2\xB2", true, ". . ."},
        {"Assign:v(Mul(2,t))", " v = 2 * t", true, "1100 1000 1000 1000"},
        {"Model(Range(0,10),5)", "{0 .. 10; 5}", true, ". . . . 1000"},
        {"IfElse(Gt(x,0),ThenElse(1,2))", "if x>0 then 1; else 2;", true, ". . 1000 . 1010 1000 1000"},
        {"Add(x,Inf)", "x+ \xE2\x88\x9E", true, ". . 1000"},
        {"Add(x,y)", "x+z", false, ". . ."},
    };
    for (const LayoutCase& c : cases) {
        CalcTreeText trees;
        ZCalcNode* tree = trees.Build(c.tree);
        // Plain expectations let a failing row go on to FreeTree and to the rows after it.
        EXPECT_EQ(MatchTextLayout(tree, c.text), c.matched) << c.tree << " / " << c.text;
        EXPECT_EQ(Gaps(tree), c.gaps) << c.tree << " / " << c.text;
        FreeTree(tree);
    }
}

TEST(CalcTextLayout, QuotedBracketedAndGreekNames)
{
    CalcTreeText trees;
    ZCalcNode* quoted = trees.Build("Add(1,Ref)");
    ZCalcSymbol* spaced = trees.Symbol("my v");
    // The symbol carries the bare name, without the quotes that the text below has around it.
    quoted->mRight->SetSymbol(spaced);
    EXPECT_TRUE(MatchTextLayout(quoted, "1 + \"my v\""));
    EXPECT_EQ(quoted->mRight->mGap[0], 1) << "the quotes belong to the name";
    FreeTree(quoted);

    // A bracketed measurement name also matches with a run part before its closing bracket.
    ZCalcNode* bracketed = trees.Build("Mul(2,Ref)");
    bracketed->mRight->SetSymbol(trees.Symbol("[Temp]"));
    EXPECT_TRUE(MatchTextLayout(bracketed, "2*  [Temp|Run 1]"));
    EXPECT_EQ(bracketed->mRight->mGap[0], 2);
    FreeTree(bracketed);

    ZCalcNode* greek = trees.Build("Add(x,Ref)");
    ZCalcSymbol* pi = trees.Symbol("\xCF\x80");
    greek->mRight->SetSymbol(pi);
    CalcTypedSpellings spellings;
    // The tree holds the Greek letter while the text says "pi"; this entry tells the matcher which
    // spelling to look for with that symbol.
    spellings.insert(pi, "pi");
    EXPECT_TRUE(MatchTextLayout(greek, "x +   pi", spellings));
    EXPECT_EQ(greek->mRight->mGap[0], 3) << "only the blanks before the typed name";
    FreeTree(greek);
}

TEST(CalcTextLayout, RefusesTreesNestedTooDeep)
{
    CalcTreeText trees;
    ZCalcNode* root = trees.Build("x");
    std::string text = "x";
    for (int i = 0; i < 2000; ++i) {
        // Tree and text gain one pair per round and so still agree; it is the depth of 2000 that
        // makes the match fail.
        root = MakeParentheses(root, nullptr);
        text = "(" + text + ")";
    }
    EXPECT_FALSE(MatchTextLayout(root, text));
    FreeTree(root);
}

// Number texts written with a decimal point and "E" exponents, as the engine start installs them.
class CalcResultFormat : public testing::Test
{
protected:
    void SetUp() override
    {
        // The first formatter installs the shared texts of the current language: let it go first.
        ZNumberFormatter first;
        // Must be read before the assignments below, which write straight into the shared object
        // through a reference.
        mSaved = ZNumberFormatter::SharedTexts();
        mSavedPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
        NumberFormatTexts& texts = ZNumberFormatter::SharedTexts();
        texts.mExponentLetter = QStringLiteral("E");
        texts.mPositiveSign = QStringLiteral("+");
        texts.mNegativeSign = QStringLiteral("-");
    }
    void TearDown() override
    {
        // Both settings outlive the test, so later tests would otherwise format with these texts.
        ZNumberFormatter::SharedTexts() = mSaved;
        ZLocaleSettings::GetInstance().SetDecimalPoint(mSavedPoint);
    }

private:
    NumberFormatTexts mSaved;
    QString mSavedPoint;
};

// Both digit counts are checked whatever the mode is, so a row also pins the count its mode does
// not use.
struct FormatCase
{
    const char* tree;
    int mode;
    int fixed;
    int scientific;
};

TEST_F(CalcResultFormat, LiteralsSetTheResultFormat)
{
    // Literals lend their decimals: 1.25 gives 2 and 1.2345 gives 4, whereas a division by the
    // whole number 2 gives 3. An exponent in the literal switches the mode, and there 1.5E3 stays
    // at 3 digits while 1.2345E3 raises them to 5.
    const FormatCase cases[] = {
        {"Add(x,1.25)", ZNumberFormatter::kFixedDecimals, 2, 3},
        {"Mul(x,1.2345)", ZNumberFormatter::kFixedDecimals, 4, 3},
        {"Div(x,2)", ZNumberFormatter::kFixedDecimals, 3, 3},
        {"Call:sqrt(2)", ZNumberFormatter::kFixedDecimals, 3, 3},
        {"Pow(x,2#1)", ZNumberFormatter::kFixedDecimals, 0, 3},
        {"Pow(x,0.5#1)", ZNumberFormatter::kFixedDecimals, 3, 3},
        {"Add(x,1.5E3)", ZNumberFormatter::kScientific, 0, 3},
        {"Add(x,1.2345E3)", ZNumberFormatter::kScientific, 0, 5},
        {"Model(Range(0,1),4)", ZNumberFormatter::kFixedDecimals, 2, 3},
        {"Model(Range(0,1),Neg(4))", ZNumberFormatter::kFixedDecimals, 0, 3},
    };
    for (const FormatCase& c : cases) {
        CalcTreeText trees;
        ZCalcNode* tree = trees.Build(c.tree);
        // Nothing evaluates the tree here, so a right operand in state 1 is given its own number
        // as cached value by hand.
        if (tree->mRight && tree->mRight->mState == 1)
            tree->mRight->mCachedValue = tree->mRight->mNumber;
        // Starts with no decimals, so a higher count in a row can come just from the call under
        // test.
        ZNumberFormatter formatter(0.0, ZNumberFormatter::kFixedDecimals, 0);
        EXPECT_TRUE(ApplyNumberFormat(tree, formatter)) << c.tree;
        EXPECT_EQ(formatter.GetOutputFormatMode(), c.mode) << c.tree;
        EXPECT_EQ(formatter.GetFixedDecimals(), c.fixed) << c.tree;
        EXPECT_EQ(formatter.GetRadedudoroNotation(), c.scientific) << c.tree;
        FreeTree(tree);
    }
}

TEST_F(CalcResultFormat, NothingToGoByAndWholeConstants)
{
    CalcTreeText trees;
    ZNumberFormatter formatter(0.0, ZNumberFormatter::kFixedDecimals, 0);
    ZCalcNode* plain = trees.Build("Div(x,y)");
    EXPECT_FALSE(ApplyNumberFormat(plain, formatter)) << "no literal and no constant";
    // A refused call leaves the formatter as it was.
    EXPECT_EQ(formatter.GetFixedDecimals(), 0);
    FreeTree(plain);

    ZCalcNode* whole = trees.Build("Div(6,3)#1");
    // Stands in for the evaluation of 6/3.
    whole->mCachedValue = 2;
    EXPECT_TRUE(ApplyNumberFormat(whole, formatter));
    EXPECT_EQ(formatter.GetFixedDecimals(), 0) << "a whole constant result needs no decimals";
    FreeTree(whole);

    // A constant symbol takes the decimals of its data source.
    ZCalcSymbol* g = trees.Symbol("g");
    g->mKind = kSymbolConstant;
    g->mSourceId = QUuid::createUuid();
    // The source has 4 decimals and the result starts with 1, so the 4 expected below must have
    // come through the lookup by id.
    ZNumberFormatter sourceFormat(0.0, ZNumberFormatter::kFixedDecimals, 4);
    ZCalcNode* reference = trees.Build("Mul(g,x)");
    ZNumberFormatter result(0.0, ZNumberFormatter::kFixedDecimals, 1);
    EXPECT_TRUE(ApplyNumberFormat(
        reference, result, [&](const QUuid& id) { return id == g->mSourceId ? &sourceFormat : nullptr; }));
    EXPECT_EQ(result.GetFixedDecimals(), 4);
    FreeTree(reference);
}

TEST_F(CalcResultFormat, DeepTreesAreWalkedWithoutRecursion)
{
    CalcTreeText trees;
    ZCalcNode* root = trees.Build("1.5");
    // Each round hangs the old tree on the left, which leaves the literal 1.5 at the very bottom.
    // The one decimal expected below is found just by a walk that gets through all 100000 levels.
    for (int i = 0; i < 100000; ++i)
        root = MakeNode(kNodeAdd, root, trees.Build("x"), nullptr);
    ZNumberFormatter formatter(0.0, ZNumberFormatter::kFixedDecimals, 0);
    EXPECT_TRUE(ApplyNumberFormat(root, formatter));
    EXPECT_EQ(formatter.GetFixedDecimals(), 1);
    FreeTree(root);
}
} // namespace
