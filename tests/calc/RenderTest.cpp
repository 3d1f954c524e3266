/*
 * Pins the exact characters that ZCalcRenderer writes for formula trees as plain text, HTML and
 * MathML. Trees come from a compact prefix notation such as Add(x,Mul(a,y)), or are put together
 * node by node when a test needs fields that the notation does not set. The fixture helpers build
 * a new renderer for each call and hand it the shared mContext, so a change to the context shows
 * in the next call and stays until the test ends. Expected strings are pieced together from the
 * span, style and mark constants below, which must match the output byte for byte.
 */
#include "calc/CalcTreeText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcSymbol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {
// Normally wraps a whole HTML result. The label inside a bracketed measurement opens the same span
// a second time, so those expectations hold kBlack and kEnd twice, while a root that did not parse
// has kRed in its place.
const std::string kBlack = "<span style=\"color:#000000;\">";
const std::string kRed = "<span style=\"color:#ff0000;\">";
const std::string kEnd = "</span>";
// MathBody cuts off exactly this opening and kMathClose. The table row and namespaced options
// produce other wrappers, so tests of those compare the full result of MathML instead.
const std::string kMathOpen = "<math><mstyle color=\"white\">";
const std::string kMathClose = "</mstyle></math>";
const std::string kRound = "<mfenced open=\"(\" close=\")\" separators=\"\">";
// Both direction marks are invisible when printed. They are written as escapes so that an
// expectation shows where one belongs, and two strings that look equal in a failure message may
// differ only by such a mark.
const std::string kLtr = "\u200E";
const std::string kRtl = "\u200F";

// Inserts the name unchanged, so a caller expecting escaped output must pass it escaped, as in
// W("a&amp;b"). Inside a node marked as an error the renderer leaves out the colour and W does not
// apply.
std::string W(const std::string& name)
{
    return "<mi color=\"white\">" + name + "</mi>";
}

// The fence is opened with empty separators, which means the commas or semicolons between
// arguments have to be part of the inner text as <mo> elements of their own.
std::string Fenced(const std::string& inner)
{
    return kRound + inner + "</mfenced>";
}

class CalcRender : public ::testing::Test
{
protected:
    // Holds the five function names that the trees here write after Call:, each with its number.
    // The name f after UCall: or Def: is a user function and is not in this table.
    CalcTreeText mBuilder{{{"max", 35}, {"sqrt", 25}, {"smooth", 49}, {"derivative", 41}, {"integral", 40}}};
    ZCalcFunctionTable mCatalogue;
    // Keeps a pointer to mCatalogue, which is declared before it and so is destroyed after it.
    // Through the pointer, a localized name set in the middle of a test reaches the next renderer
    // without a new SetUp.
    ZCalcRenderContext mContext;

    // Runs on a new fixture object for each test, so decimal comma, text direction or callbacks
    // set by one test do not leak into another. Both texts are made up and return verbatim in the
    // expectations.
    void SetUp() override
    {
        mContext.mCatalogue = &mCatalogue;
        mContext.mCurrentRunLabel = "Current run";
        mContext.mNotANumberText = "no value";
    }

    // Takes ownership of the raw root at once. Where a built tree becomes the child of another
    // node, the caller has to release() it, or the node would be freed twice.
    Tree Build(const std::string& text) { return Tree(mBuilder.Build(text)); }

    // The fixed false between runLabels and suppressUnits is the switch for machine references,
    // and the test of those builds its own renderer to turn it on. A failed rendering is reported
    // here but does not stop the test, so the comparison in the caller still runs.
    std::string Text(const ZCalcNode* root, bool html = false, bool omitTarget = false,
                     bool runLabels = false, bool suppressUnits = false)
    {
        QString out;
        ZCalcRenderer renderer(mContext, root, html, omitTarget, runLabels, false, suppressUnits);
        EXPECT_TRUE(renderer.RenderText(out));
        return out.toStdString();
    }

    std::string MathML(const ZCalcNode* root, std::uint32_t options = 0)
    {
        QString out;
        ZCalcRenderer renderer(mContext, root, false, false, false, false, false);
        EXPECT_TRUE(renderer.RenderMathML(out, QUuid(), options));
        return out.toStdString();
    }

    // The MathML of the root alone, without the document's opening and closing.
    std::string MathBody(const ZCalcNode* root)
    {
        const std::string full = MathML(root);
        // The size check has to hold before the tail is compared and cut: the sizes are unsigned,
        // so a result shorter than both wrappers would make the subtractions wrap around. A
        // mismatch returns the whole output with a prefix, which makes the caller's comparison
        // fail and shows what was written.
        if (full.rfind(kMathOpen, 0) != 0 || full.size() < kMathOpen.size() + kMathClose.size() ||
            full.compare(full.size() - kMathClose.size(), kMathClose.size(), kMathClose) != 0)
            return "unwrapped: " + full;
        return full.substr(kMathOpen.size(), full.size() - kMathOpen.size() - kMathClose.size());
    }

    // Passes the name straight to the symbol, without going through the tree notation, so it may
    // contain brackets, blanks or markup characters. The kind is set before the node is made.
    Tree Reference(const std::string& name, std::uint32_t kind = kSymbolVariable)
    {
        ZCalcSymbol* symbol = mBuilder.Symbol(name);
        symbol->mKind = kind;
        return Tree(MakeSymbolNode(symbol, nullptr));
    }
};

TEST_F(CalcRender, TreesAsTextHtmlAndMathML)
{
    struct Case
    {
        const char* tree;
        std::string text;
        // Holds just the inner part, since the loop adds the outer span. It departs from the plain
        // text where a blank between factors or a comparison sign occurs: "x y" becomes x&nbsp;y
        // and a<>b becomes a&lt;&gt;b.
        std::string html;
        // The body without the document wrapper. It can differ in content from the text:
        // derivative(5,y,t) turns into dy over dt without the 5, Imp(x,y) gets a visible * where
        // the text has a blank, and Sup(x,-12) writes ordinary digits in an msup where the text
        // uses superscript characters.
        std::string mathml;
    };
    const Case cases[] = {
        {"Add(x,Mul(a,y))", "x+a*y", "x+a*y", W("x") + "<mo>+</mo>" + W("a") + "<mo>*</mo>" + W("y")},
        {"Mul(Add(a,b),c)", "(a+b)*c", "(a+b)*c",
         Fenced(W("a") + "<mo>+</mo>" + W("b")) + "<mo>*</mo>" + W("c")},
        {"Sub(Div(a,b),c)", "a/b-c", "a/b-c",
         "<mfrac><mrow>" + W("a") + "</mrow><mrow>" + W("b") + "</mrow></mfrac><mo>-</mo>" + W("c")},
        // Juxtaposed products stay joined only where the text stays unambiguous.
        {"Imp(2,x)", "2x", "2x", "<mn>2</mn>" + W("x")},
        {"Imp(2,Pow(x,2))", "2x^2", "2x^2",
         "<mn>2</mn><msup><mrow>" + W("x") + "</mrow><mrow><mn>2</mn></mrow></msup>"},
        {"Imp(x,y)", "x y", "x&nbsp;y", W("x") + "<mo>*</mo>" + W("y")},
        {"Imp(2,Par(Add(x,1)))", "2 (x+1)", "2&nbsp;(x+1)",
         "<mn>2</mn><mo>*</mo>" + Fenced(W("x") + "<mo>+</mo><mn>1</mn>")},
        {"Pow(Add(x,1),2)", "(x+1)^2", "(x+1)^2",
         "<msup><mrow>" + Fenced(W("x") + "<mo>+</mo><mn>1</mn>") + "</mrow><mrow><mn>2</mn></mrow></msup>"},
        {"Sup(x,-12)", "x\u207B\u00B9\u00B2", "x\u207B\u00B9\u00B2",
         "<msup><mrow>" + W("x") + "</mrow><mrow><mn>-12</mn></mrow></msup>"},
        {"Neg(Add(a,b))", "-(a+b)", "-(a+b)", "<mo>-</mo>" + Fenced(W("a") + "<mo>+</mo>" + W("b"))},
        {"Pos(Mul(a,b))", "+a*b", "+a*b", "<mo>+</mo>" + W("a") + "<mo>*</mo>" + W("b")},
        {"Abs(Sub(a,b))", "|a-b|", "|a-b|", "<mo>|</mo>" + W("a") + "<mo>-</mo>" + W("b") + "<mo>|</mo>"},
        {"Gt(x,0)", "x>0", "x&gt;0", W("x") + "<mo>&gt;</mo><mn>0</mn>"},
        {"Le(x,Lt(a,b))", "x<=a<b", "x&lt;=a&lt;b",
         W("x") + "<mo>&le;</mo>" + W("a") + "<mo>&lt;</mo>" + W("b")},
        {"Ne(a,b)", "a<>b", "a&lt;&gt;b", W("a") + "<mo>&NotEqual;</mo>" + W("b")},
        {"Call:max(Args(a,b))", "max(a,b)", "max(a,b)",
         "<mo>max</mo>" + Fenced(W("a") + "<mo>,</mo>" + W("b"))},
        {"Call:sqrt(x)", "sqrt(x)", "sqrt(x)", "<msqrt>" + W("x") + "</msqrt>"},
        {"Call:derivative(Args(5,Args(y,t)))", "derivative(5,y,t)", "derivative(5,y,t)",
         "<mfrac><mrow><mi>d</mi>" + W("y") + "</mrow><mrow><mi>d</mi>" + W("t") + "</mrow></mfrac>"},
        {"Call:integral(Args(v,t))", "integral(v,t)", "integral(v,t)",
         "<mo>&int;</mo>" + W("v") + "<mi>d</mi>" + W("t")},
        {"UCall:f(Args(x,2))", "f(x,2)", "f(x,2)", "<mo>f</mo>" + Fenced(W("x") + "<mo>,</mo><mn>2</mn>")},
        {"Assign:y(Add(x,1))", kLtr + "y" + kLtr + "=x+1", kLtr + "y" + kLtr + "=x+1",
         "<mi>y</mi><mo>=</mo>" + W("x") + "<mo>+</mo><mn>1</mn>"},
        {"Model(Range(0,10),5)", "{0 .. 10;5}", "{0 .. 10;5}",
         "<mfenced open=\"{\" close=\"}\" separators=\"\"><mn>0</mn> .. <mn>10</mn>;<mn>5</mn></mfenced>"},
        {"Model(Range(0,1.5))", "{0 .. 1.5;\u211D}", "{0 .. 1.5;\u211D}",
         "<mfenced open=\"{\" close=\"}\" separators=\"\"><mn>0</mn> .. <mn>1.5</mn>;\u211D</mfenced>"},
        {"?z", "z", "z", "<mi>\"z\"</mi>"},
        {"a_b_c", "a_b_c", "a_b_c", "<msub><mi>a</mi><msub><mi>b</mi><mi>c</mi></msub></msub>"},
        {"v__\u2082", "v__\u2082", "v__\u2082", "<mrow><msub><mi>v</mi><mn>2</mn></msub></mrow>"},
        {"x\u2081\u2082y", "x\u2081\u2082y", "x\u2081\u2082y",
         "<mrow><msub><mi>x</mi><mn>12</mn></msub><mi>y</mi></mrow>"},
        {"u#2", "u", "u", "<mstyle color=\"white\"><mi>u</mi></mstyle>"},
    };
    for (const Case& c : cases) {
        // Adds the tree's notation to any failure below. The checks are non-fatal, so one wrong
        // row does not hide the rows after it.
        SCOPED_TRACE(c.tree);
        Tree tree = Build(c.tree);
        EXPECT_EQ(Text(tree.get()), c.text);
        EXPECT_EQ(Text(tree.get(), true), kBlack + c.html + kEnd);
        EXPECT_EQ(MathBody(tree.get()), c.mathml);
    }
}

TEST_F(CalcRender, LayoutBytesAndNumbersWithoutText)
{
    Tree sum = Build("Add(Imp(2,x),1)");
    // A gap byte is a number of blanks. The operator's own gap[0] goes before its sign and the
    // right operand's gap[0] before that operand, so 1 and 2 give "2x", one blank, "+", two
    // blanks, "1". In HTML each blank becomes one &nbsp;.
    sum->mGap[0] = 1;
    sum->mRight->mGap[0] = 2;
    EXPECT_EQ(Text(sum.get()), "2x +  1");
    EXPECT_EQ(Text(sum.get(), true), kBlack + "2x&nbsp;+&nbsp;&nbsp;1" + kEnd);

    Tree product = Build("Imp(x,y)");
    // For a product without a sign the stored gap takes the place of the single blank that would
    // separate x and y: the result has three blanks, not four.
    product->mGap[0] = 3;
    EXPECT_EQ(Text(product.get()), "x   y");

    Tree number(CreateNode(kNodeNumber));
    // The node has no text of its own, so the digits come from the value and 3.14159 is shortened
    // to 3.142.
    number->mNumber = 3.14159;
    EXPECT_EQ(Text(number.get()), "3.142");
    Tree degrees(CreateNode(kNodeDegreeNumber));
    degrees->mNumber = 90;
    EXPECT_EQ(Text(degrees.get()), "90\u00B0");
    Tree infinity(CreateNode(kNodeInfinity));
    // Just the sign matters to these expectations: a negative integer puts a minus before the
    // infinity sign.
    infinity->mInteger = -1;
    EXPECT_EQ(Text(infinity.get()), "-\u221E");
    EXPECT_EQ(MathBody(infinity.get()), "<mn>-\u221E</mn>");

    // With a decimal comma the argument separator has to change too, or max(1,5) could mean one
    // argument or two. The text and the MathML both switch to a semicolon.
    mContext.mDecimalComma = true;
    EXPECT_EQ(Text(number.get()), "3,142");
    Tree call = Build("Call:max(Args(a,b))");
    EXPECT_EQ(Text(call.get()), "max(a;b)");
    EXPECT_EQ(MathBody(call.get()), "<mo>max</mo>" + Fenced(W("a") + "<mo>;</mo>" + W("b")));
}

TEST_F(CalcRender, CatalogueNamesGreekLettersAndUserFunctions)
{
    mCatalogue.SetLocalizedName(CalcFunctionId::Max, QString::fromUtf8("größte"));
    // Operators are looked up in the catalogue as functions are, and a localized one is inserted
    // without blanks around it, hence "plus1" at the end of the expected text.
    mCatalogue.SetLocalizedName(CalcFunctionId::Add, QStringLiteral("plus"));
    Tree call = Build("Add(Call:max(Args(a,b)),1)");
    EXPECT_EQ(Text(call.get()), "größte(a,b)plus1");
    // MathML keeps the catalogue's own spellings.
    EXPECT_EQ(MathBody(call.get()),
              "<mo>max</mo>" + Fenced(W("a") + "<mo>,</mo>" + W("b")) + "<mo>+</mo><mn>1</mn>");

    const std::string alpha = ZCalcFunctionTable::FindGreekLetter("alpha").toStdString();
    ASSERT_EQ(alpha, "\u03B1");
    Tree greek = Reference(alpha);
    EXPECT_EQ(Text(greek.get()), alpha);
    EXPECT_EQ(MathBody(greek.get()), W(alpha));

    ZCalcSymbol* f = mBuilder.Symbol("f");
    f->mKind = kSymbolUserFunction;
    // The parameter list of a definition is read from this chain and not from the body. The chain
    // runs x, then k, which gives f(x,k) although the body Mul(k,x) names k first.
    f->mReferences =
        MakeParameterCell(mBuilder.Symbol("x"), MakeParameterCell(mBuilder.Symbol("k"), nullptr));
    Tree definition = Build("Def:f(Mul(k,x))");
    EXPECT_EQ(Text(definition.get()), "{f(x,k)}=k*x;");
    EXPECT_EQ(MathBody(definition.get()), "{<mo>f</mo>" + Fenced("<mi>x</mi><mo>,</mo><mi>k</mi>") +
                                              "}<mo>=</mo>" + W("k") + "<mo>*</mo>" + W("x") + ";");

    Tree branch = Build("IfElse(Gt(x,0),ThenElse(1,2))");
    EXPECT_EQ(Text(branch.get()), "if x>0 then 1; else 2;");
    // An if node has no MathML form: the body stays empty, RenderMathML still reports success, and
    // a message goes to standard output. Output is captured around this one rendering, so the
    // comparison would also notice a second message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(MathBody(branch.get()), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad 34\n");
}

TEST_F(CalcRender, MarksColourHtmlSpansAndMathMLStyles)
{
    // The suffix #4 marks a node as an error. Here the call and its first argument carry it, so
    // the name smooth and the 4 turn red one by one, while the parentheses, the comma and x keep
    // the normal colour.
    Tree call = Build("Call:smooth(Args(4#4,x))#4");
    EXPECT_EQ(Text(call.get(), true),
              kBlack + kRed + "smooth" + kEnd + "(" + kRed + "4" + kEnd + ",x)" + kEnd);
    EXPECT_EQ(MathBody(call.get()),
              "<mstyle color=\"red\"><mo>smooth</mo></mstyle>" +
                  Fenced("<mstyle color=\"red\"><mn>4</mn></mstyle><mo>,</mo>" + W("x")));

    // Inside an error no white styles or white identifiers are written.
    Tree nested = Build("Add(x,u#2)#4");
    // The red style of the marked root covers its whole content. The mark on u, which gives a
    // white style when u stands alone, adds nothing here.
    EXPECT_EQ(MathBody(nested.get()), "<mstyle color=\"red\"><mi>x</mi><mo>+</mo><mi>u</mi></mstyle>");

    // An empty argument has no characters to colour, so the comma before it is shown in red
    // instead.
    Tree empty = Build("Call:max(Args(a,Empty))");
    EXPECT_EQ(Text(empty.get(), true), kBlack + "max(a" + kRed + "," + kEnd + ")" + kEnd);

    Tree text(CreateNode(kNodeExpressionString));
    text->mText = "2+*x";
    // Index, counted from 0, of the character where parsing failed. In 2+*x that is the star,
    // which MathML leaves outside the white styles; the HTML colours the whole text red and
    // ignores the position.
    text->mInteger = 2;
    text->mGap[3] = 1;
    EXPECT_EQ(Text(text.get(), true), kRed + "2+*x" + kEnd);
    EXPECT_EQ(MathBody(text.get()), "<mstyle color=\"white\">2+</mstyle>*<mstyle color=\"white\">x</mstyle>");
    // A position past the end of the four characters falls back to the last one, so x is the part
    // left unstyled.
    text->mInteger = 40;
    EXPECT_EQ(MathBody(text.get()), "<mstyle color=\"white\">2+*</mstyle>x");
}

TEST_F(CalcRender, BracketedMeasurementsWithUnitsDataSetsAndRunLabels)
{
    // An empty optional means that there is no unit to show. Code 3 is the one with a name here,
    // which ties the °C below to the selector's mInteger.
    mContext.mUnitName = [](const ZCalcSymbol*, std::int32_t code) -> std::optional<std::string> {
        return code == 3 ? std::optional<std::string>("\u00B0C") : std::nullopt;
    };
    mContext.mDataSetName = [](const ZCalcSymbol*, std::int32_t,
                               std::int32_t number) -> std::optional<std::string> {
        return number == 2 ? std::optional<std::string>("Run 2") : std::nullopt;
    };
    Tree plain = Reference("[Temp]", kSymbolSensorMeasurement);
    EXPECT_EQ(Text(plain.get()), "[Temp]");
    // HTML adds the run label to a sensor measurement without being asked, while the plain text in
    // the line above needs runLabels for it.
    EXPECT_EQ(Text(plain.get(), true), kBlack + "[" + kBlack + "Temp, Current run" + kEnd + "]" + kEnd);
    EXPECT_EQ(MathBody(plain.get()),
              "<mfenced open=\"[\" close=\"]\" separators=\"\">" + W("Temp") + "</mfenced>");

    Tree withUnit = Reference("[Temp]", kSymbolSensorMeasurement);
    ZCalcNode* selector = CreateNode(kNodeRunSelector);
    // The run selector hangs to the right of the reference and its mInteger is the code handed to
    // mUnitName. The pointer is kept because a data set is attached to the same node further down.
    selector->mInteger = 3;
    withUnit->mRight = selector;
    EXPECT_EQ(Text(withUnit.get()), "[Temp (\u00B0C)" + kLtr + "]");
    EXPECT_EQ(Text(withUnit.get(), false, false, true), "[Temp (\u00B0C), Current run" + kLtr + "]");
    EXPECT_EQ(Text(withUnit.get(), false, false, false, true), "[Temp]");
    EXPECT_EQ(MathBody(withUnit.get()),
              "<mfenced open=\"[\" close=\"]\" separators=\"\">" + W("Temp (\u00B0C)") + "</mfenced>");

    ZCalcNode* dataSet = CreateNode(kNodeDataSetId);
    // mInteger2 arrives as the number parameter of mDataSetName, so 2 yields "Run 2" and the 5
    // used later yields no label at all.
    dataSet->mInteger2 = 2;
    selector->mRight = dataSet;
    // suppressUnits is set here as well, yet the unit stays. The call that did drop it asked for
    // no run labels and had no data set chosen.
    EXPECT_EQ(Text(withUnit.get(), false, false, true, true), "[Temp (\u00B0C), Run 2" + kLtr + "]");
    EXPECT_EQ(MathBody(withUnit.get()),
              "<mfenced open=\"[\" close=\"]\" separators=\"\">" + W("Temp (\u00B0C), Run 2") + "</mfenced>");
    // A data set that the repository no longer names is not the current run.
    dataSet->mInteger2 = 5;
    EXPECT_EQ(Text(withUnit.get(), false, false, true), "[Temp (\u00B0C)" + kLtr + "]");
    EXPECT_EQ(Text(withUnit.get(), true),
              kBlack + "[" + kBlack + "Temp (\u00B0C)" + kEnd + kLtr + "]" + kEnd);

    // An assignment target never carries the run label; omitting the target leaves "=" and the value.
    Tree assignment(MakeNode(kNodeAssignment, nullptr, mBuilder.Build("Mul(a,2)"), nullptr));
    assignment->SetSymbol(mBuilder.Symbol("[Temp]"));
    EXPECT_EQ(Text(assignment.get(), false, false, true), kLtr + "[Temp]" + kLtr + "=a*2");
    EXPECT_EQ(Text(assignment.get(), false, true), kLtr + "=a*2");
}

TEST_F(CalcRender, MachineReferencesAndUnresolvedBracketedNames)
{
    ZCalcSymbol* partner = mBuilder.Symbol("y");
    ZCalcSymbol* source = mBuilder.Symbol("[Force]");
    source->mKind = kSymbolCalculationMeasurement;
    source->mSourceId = QUuid("{6a3c1f7e-0b2d-4e59-8a61-3f0c2b7d9e14}");
    source->mLink = partner;
    Tree tree(MakeSymbolNode(source, nullptr));
    QString out;
    ZCalcRenderer machine(mContext, tree.get(), false, false, false, true, false);
    ASSERT_TRUE(machine.RenderText(out));
    // In machine form the id in braces replaces the name, with a U+001A on either side, and the
    // square brackets remain. Each hexadecimal escape ends by itself, because neither a brace nor
    // a bracket is a hexadecimal digit.
    EXPECT_EQ(out.toStdString(), "[\x1A{6a3c1f7e-0b2d-4e59-8a61-3f0c2b7d9e14}\x1A]");
    EXPECT_EQ(Text(tree.get()), "[Force]");
    source->mLink = nullptr;

    Tree unresolved(CreateNode(kNodeReference));
    // The node has text but no symbol. In brackets such a name turns red in HTML and appears in
    // MathML without quotes; the unbracketed <i> in the escaping test is treated the other way
    // round on both counts.
    unresolved->mText = "[Gone]";
    EXPECT_EQ(Text(unresolved.get()), "[Gone]");
    EXPECT_EQ(Text(unresolved.get(), true), kBlack + "[" + kRed + "Gone" + kEnd + "]" + kEnd);
    EXPECT_EQ(MathBody(unresolved.get()), "<mi>[Gone]</mi>");
}

TEST_F(CalcRender, RightToLeftMarks)
{
    mContext.mRightToLeft = true;
    Tree tree = Build("Assign:y(Add(Neg(x),Call:max(Args(a,Par(b)))))");
    // A mark goes on both sides of the assigned name and before the binary plus, the call's
    // opening parenthesis, the comma and the closing parenthesis. The unary minus and the
    // parentheses of the Par node get none.
    EXPECT_EQ(Text(tree.get()),
              kRtl + "y" + kRtl + "=-x" + kRtl + "+max" + kRtl + "(a" + kRtl + ",(b)" + kRtl + ")");
}

TEST_F(CalcRender, UserTextIsEscapedInHtmlAndMathML)
{
    Tree name = Reference("<b>x&y");
    EXPECT_EQ(Text(name.get()), "<b>x&y");
    EXPECT_EQ(Text(name.get(), true), kBlack + "&lt;b&gt;x&amp;y" + kEnd);
    EXPECT_EQ(MathBody(name.get()), W("&lt;b&gt;x&amp;y"));

    ZCalcSymbol* quoted = mBuilder.Symbol("a</mi><script>");
    // Puts the name in quotes. HTML has a direction mark before each quote, MathML has the quotes
    // alone, and the name is escaped in both.
    quoted->mQuoteClass = 1;
    Tree quotedName(MakeSymbolNode(quoted, nullptr));
    EXPECT_EQ(Text(quotedName.get(), true),
              kBlack + kLtr + "\"a&lt;/mi&gt;&lt;script&gt;" + kLtr + "\"" + kEnd);
    EXPECT_EQ(MathBody(quotedName.get()), W("\"a&lt;/mi&gt;&lt;script&gt;\""));

    Tree unresolved(CreateNode(kNodeReference));
    unresolved->mText = "<i>";
    EXPECT_EQ(Text(unresolved.get(), true), kBlack + "&lt;i&gt;" + kEnd);
    EXPECT_EQ(MathBody(unresolved.get()), "<mi>\"&lt;i&gt;\"</mi>");

    // Unit names come from outside the renderer just as symbol names do, so the callback returns
    // markup to show that its answer is escaped as well.
    mContext.mUnitName = [](const ZCalcSymbol*, std::int32_t) -> std::optional<std::string> {
        return std::string("<u>");
    };
    Tree withUnit = Reference("[a&b]", kSymbolSensorMeasurement);
    ZCalcNode* selector = CreateNode(kNodeRunSelector);
    selector->mInteger = 1;
    withUnit->mRight = selector;
    EXPECT_EQ(Text(withUnit.get(), true),
              kBlack + "[" + kBlack + "a&amp;b (&lt;u&gt;), Current run" + kEnd + kLtr + "]" + kEnd);
    EXPECT_EQ(MathBody(withUnit.get()),
              "<mfenced open=\"[\" close=\"]\" separators=\"\">" + W("a&amp;b (&lt;u&gt;)") + "</mfenced>");

    mCatalogue.SetLocalizedName(CalcFunctionId::Max, QStringLiteral("<img>"));
    Tree call = Build("Call:max(x)");
    EXPECT_EQ(Text(call.get(), true), kBlack + "&lt;img&gt;(x)" + kEnd);

    // Text that did not parse is shown as typed, but never as markup.
    Tree text(CreateNode(kNodeExpressionString));
    text->mText = "<script>&";
    EXPECT_EQ(Text(text.get(), true), kRed + "&lt;script&gt;&amp;" + kEnd);
    // The error position was not set, and the first character is the one left unstyled, with an
    // empty white style before it. That single < comes out as the four characters &lt;, so the
    // position counts characters before escaping.
    EXPECT_EQ(MathBody(text.get()),
              "<mstyle color=\"white\"></mstyle>&lt;<mstyle color=\"white\">script&gt;&amp;</mstyle>");
}

TEST_F(CalcRender, WholeDocumentsAndTheCurrentValue)
{
    Tree tree = Build("Assign:y(Add(x,1))");
    EXPECT_EQ(MathML(tree.get(), ZCalcRenderer::kMathMLTableRow),
              "<mtr><mtd columnalign='left'><mstyle color=\"white\"><mi>y</mi><mo>=</mo>" + W("x") +
                  "<mo>+</mo><mn>1</mn></mstyle></mtd></mtr>");
    // The namespaced form drops the white colours completely, from the wrapper as well as from the
    // identifiers, so W cannot be used here.
    EXPECT_EQ(MathML(tree.get(), ZCalcRenderer::kMathMLNamespaced),
              "<math xmlns:mml=\"http://www.w3.org/1998/Math/MathML\" "
              "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><mi>y</mi><mo>=</"
              "mo><mi>x</mi>"
              "<mo>+</mo><mn>1</mn></math>");

    mContext.mResultType = 1;
    mContext.mValue = 2.5;
    const std::string withValue = MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue);
    const std::string valueEnd = "<mn>1</mn><mpadded width=\"+2em\"/>=2.5" + kMathClose;
    // Fatal on purpose: with a shorter result the unsigned subtraction in the next line would wrap
    // around and substr would throw.
    ASSERT_GE(withValue.size(), valueEnd.size());
    EXPECT_EQ(withValue.substr(withValue.size() - valueEnd.size()), valueEnd);
    mContext.mDecimalComma = true;
    EXPECT_NE(MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue).find("=2,5</mstyle>"), std::string::npos);
    // The context's own text stands in for a value that is not a number, and infinity below is
    // written as a sign, so neither depends on how the C library spells them.
    mContext.mValue = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue).find("=no value</mstyle>"),
              std::string::npos);
    mContext.mValue = -std::numeric_limits<double>::infinity();
    EXPECT_NE(MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue).find("=-\u221E</mstyle>"),
              std::string::npos);
    // What the callback returns is used as it is: "-inf" is not turned into the infinity sign, and
    // the plain 7 set below does not appear.
    mContext.mFormatValue = [](const QUuid&, double) -> std::optional<std::string> {
        return std::string("-inf");
    };
    mContext.mValue = 7;
    EXPECT_NE(MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue).find("=-inf</mstyle>"),
              std::string::npos);

    // A literal value, an unusable result and a data set show no value.
    Tree literal = Build("Assign:y(3)");
    EXPECT_EQ(MathML(literal.get(), ZCalcRenderer::kMathMLAppendValue).find("mpadded"), std::string::npos);
    mContext.mResultType = 2;
    EXPECT_EQ(MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue).find("mpadded"), std::string::npos);
    // Goes back to the result type that did show a value, so that the validity alone is the reason
    // for its absence in the next check.
    mContext.mResultType = 1;
    mContext.mValidity = 1;
    EXPECT_EQ(MathML(tree.get(), ZCalcRenderer::kMathMLAppendValue).find("mpadded"), std::string::npos);

    // Without a usable validity calls keep their general form.
    mContext.mValidity = 2;
    Tree root = Build("Call:sqrt(x)");
    EXPECT_EQ(MathBody(root.get()), "<mo>&Sqrt;</mo>" + Fenced(W("x")));

    // Filled beforehand to show that a renderer without a root clears the output and reports
    // success, rather than leaving the old text in place.
    QString out = "stale";
    ZCalcRenderer empty(mContext, nullptr, true, false, false, false, false);
    EXPECT_TRUE(empty.RenderText(out));
    EXPECT_TRUE(out.isEmpty());
    out = "stale";
    EXPECT_TRUE(empty.RenderMathML(out, QUuid(), 0));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(CalcRender, DeepTreesAreRefusedWithoutOverflowingTheStack)
{
    // A chain at the depth limit renders in full.
    Tree atLimit = Reference("x");
    // Starts at 1 because the reference itself is the first level: the loop adds kMaxCalcTreeDepth
    // - 1 minus signs, which brings the tree exactly to the limit.
    for (int i = 1; i < kMaxCalcTreeDepth; ++i)
        atLimit.reset(MakeNode(kNodeUnaryMinus, atLimit.release(), nullptr, nullptr));
    EXPECT_EQ(Text(atLimit.get()), std::string(kMaxCalcTreeDepth - 1, '-') + "x");

    Tree deep = Reference("x");
    // Wraps the tree in parentheses and additions by turns, so the depth is reached through
    // different node kinds. release() empties the pointer before reset() stores the new root, so
    // the growing tree is never freed on the way.
    for (int i = 0; i < 200000; ++i)
        deep.reset(MakeNode(i % 2 ? kNodeAdd : kNodeParentheses, deep.release(),
                            i % 2 ? Build("1").release() : nullptr, nullptr));
    for (bool html : {false, true}) {
        QString out = "stale";
        ZCalcRenderer renderer(mContext, deep.get(), html, false, false, false, false);
        EXPECT_FALSE(renderer.RenderText(out));
        // A refusal clears the output as well, so no half-written formula or old text is left for
        // a caller that overlooks the return value.
        EXPECT_TRUE(out.isEmpty());
        EXPECT_FALSE(renderer.RenderMathML(out, QUuid(), 0));
        EXPECT_TRUE(out.isEmpty());
    }
}
} // namespace
