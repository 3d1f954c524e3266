/*
 * Pins down how formula text becomes a tree: which nodes the grammar builds, where it refuses
 * input and how deep a formula may nest. GrammarRun drives scanner and parser against a
 * FakeCalcHost that records statements, numbers, names and reported errors, and Summary folds the
 * trees and the error location into one string. ExpectCases compares that string over a table of
 * formulas and checks that no reference stays alive, while Chain and Repeat generate long or deep
 * input. Tests that need more than the summary read the host's records or the raw trace. The last
 * test goes through ZCalcParser instead, with a function table and a data source manager.
 */
#include "calc/CalcParserSetup.h"
#include "calc/FakeCalcHost.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcGrammar.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcScanner.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcScopeRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs scanner and grammar over text as the front end does (with a line feed appended unless asked
// not to); the error trace is kept instead of printed.
struct GrammarRun
{
    explicit GrammarRun(const std::string& text, bool decimalComma = false, bool appendLineFeed = true)
    {
        // Set before the scanner exists, so the whole run sees one decimal sign.
        host.mDecimalComma = decimalComma;
        // Scanner and parser are locals, gone when the constructor returns. What the tests inspect
        // afterwards, including the count of live references, is therefore what the host still
        // holds once both are destroyed.
        ZCalcScanner scanner(appendLineFeed ? text + "\n" : text);
        yy::CalculationParser parser(host, scanner);
        // Googletest allows one stderr capture at a time, so it is opened just before Parse and
        // closed right after it.
        testing::internal::CaptureStderr();
        result = parser.Parse();
        trace = testing::internal::GetCapturedStderr();
    }

    // The completed statements' trees, then "error <location>" from the trace; "none" for neither.
    std::string Summary() const
    {
        // Statements completed before an error stay in the summary: "a\n[b]" gives "a | error
        // 2.1-3".
        std::vector<std::string> parts = host.mStatements;
        if (result != 0) {
            const std::string prefix = "error at stdin:";
            const std::size_t end = trace.find(": syntax error");
            // Searching backwards from position 0 makes this a starts-with test. From "error at
            // stdin:1.2-5: syntax error" the prefix takes 15 characters and the suffix starts at
            // 20, which leaves "1.2-5". A trace of another shape is returned whole, so the failed
            // comparison shows it.
            if (trace.rfind(prefix, 0) != 0 || end == std::string::npos)
                return "bad trace: " + trace;
            parts.push_back("error " + trace.substr(prefix.size(), end - prefix.size()));
        }
        if (parts.empty())
            return "none";
        std::string text = parts.front();
        for (std::size_t i = 1; i < parts.size(); ++i)
            text += " | " + parts[i];
        return text;
    }

    FakeCalcHost host;
    // Stays nonzero until Parse has returned, so a run that never parsed cannot pass for a
    // success.
    int result = -1;
    std::string trace;
};

// The formula is written without its final line feed, which GrammarRun appends; the expected text
// has the form Summary returns.
struct Case
{
    std::string formula;
    std::string expected;
};

void ExpectCases(const std::vector<Case>& cases, bool decimalComma = false)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        // A new run per case gives each formula its own host, so names declared by one cannot
        // change how the next is read.
        GrammarRun run(c.formula, decimalComma);
        EXPECT_EQ(run.Summary(), c.expected);
        // Checked for refused formulas too: a parse that stops halfway must still release what its
        // tokens and partial trees held.
        EXPECT_EQ(run.host.LiveReferences(), 0u);
    }
}

// "a", then count - 1 times separator and "a".
std::string Chain(const std::string& separator, int count)
{
    // The count is of operands, not separators: Chain("^2 ", 3) is "a^2 a^2 a". A count of 1 or
    // less gives "a".
    std::string text = "a";
    for (int i = 1; i < count; ++i)
        text += separator + "a";
    return text;
}

std::string Repeat(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

} // namespace

// Trees are written in prefix form. Juxtaposed operands give Imp and a star gives Mul, but an
// operand after a power also gives Mul, with all that follows as its right side. Parentheses keep
// a node of their own, Par, which is why "-(5)" is Neg(Par(5)) while "-5" is a single number.
TEST(GrammarTest, BuildsTheTreesOfExpressions)
{
    // A leading minus merges into a nonzero number, so "-2x" is Imp(-2,x), unless that number is
    // the base of a power: "-2^2" is Neg(Pow(2,2)). Before a name it covers the whole product, as
    // in "-a*b". After a slash it binds tighter than the power: "a/-2^2" is Div(a,Pow(-2,2)),
    // whereas "a*-x^2" negates the power.
    ExpectCases({
        // Sums and comparisons share one precedence and combine from the left.
        {"a+b*c", "Add(a,Mul(b,c))"},
        {"a*b+c", "Add(Mul(a,b),c)"},
        {"a-b-c", "Sub(Sub(a,b),c)"},
        {"a - b + c", "Add(Sub(a,b),c)"},
        {"a < b + c", "Add(Lt(a,b),c)"},
        {"a<b<c", "Lt(Lt(a,b),c)"},
        {"a == b \xE2\x89\xA5 c", "Ge(Eq(a,b),c)"},
        // Juxtaposition takes the rest of the term.
        {"2x+1", "Add(Imp(2,x),1)"},
        {"2x^2", "Imp(2,Pow(x,2))"},
        {"2x*3", "Imp(2,Mul(x,3))"},
        {"x y z", "Imp(x,Imp(y,z))"},
        {"(a+b)(c+d)", "Imp(Par(Add(a,b)),Par(Add(c,d)))"},
        {"2sin(x)", "Imp(2,Call:sin(x))"},
        // Products nest to the right; a quotient is closed before what follows it.
        {"a*b*c", "Mul(a,Mul(b,c))"},
        {"a*b/c", "Mul(a,Div(b,c))"},
        {"a/b/c", "Div(Div(a,b),c)"},
        {"a/b*c", "Mul(Div(a,b),c)"},
        {"a/b c", "Mul(Div(a,b),c)"},
        {"a/b c/d", "Mul(Div(a,b),Div(c,d))"},
        {"a/2x", "Mul(Div(a,2),x)"},
        // A power followed by an operand multiplies the whole rest of the expression.
        {"x^2 y", "Mul(Pow(x,2),y)"},
        {"x^2 y + 1", "Mul(Pow(x,2),Add(y,1))"},
        {"x^2 y < 3", "Mul(Pow(x,2),Lt(y,3))"},
        {"a b^2 c", "Imp(a,Mul(Pow(b,2),c))"},
        {"a^-b c", "Mul(Pow(a,Neg(b)),c)"},
        // A superscript after a primary belongs to it; after parentheses it is a power part.
        {"x\xC2\xB2y+1", "Add(Imp(Sup(x,2),y),1)"},
        {"x\xC2\xB2 y + 1", "Add(Imp(Sup(x,2),y),1)"},
        {"(x+1)\xC2\xB2 y + 1", "Mul(Sup(Par(Add(x,1)),2),Add(y,1))"},
        {"sin(x)\xC2\xB2", "Sup(Call:sin(x),2)"},
        {"2\xC2\xB2", "Sup(2,2)"},
        {"x\xE2\x81\xBB\xC2\xB9", "Sup(x,-1)"},
        {"[Position]\xC2\xB2", "Sup(?[Position],2)"},
        {"30\xC2\xB0\xC2\xB2", "Sup(Deg,2)"},
        {"x\xC2\xB2^3", "Pow(Sup(x,2),3)"},
        // The negation rule.
        {"-2^2", "Neg(Pow(2,2))"},
        {"2^-2", "Pow(2,-2)"},
        {"-0", "Neg(0)"},
        {"-5", "-5"},
        {"-(5)", "Neg(Par(5))"},
        {"-2x", "Imp(-2,x)"},
        {"-2*3", "Mul(-2,3)"},
        {"-a*b", "Neg(Mul(a,b))"},
        {"-a b", "Neg(Imp(a,b))"},
        {"-x^2", "Neg(Pow(x,2))"},
        {"-a+b", "Add(Neg(a),b)"},
        {"2--3", "Sub(2,-3)"},
        {"a/-x^2", "Div(a,Pow(Neg(x),2))"},
        {"a*-x^2", "Mul(a,Neg(Pow(x,2)))"},
        {"a/-2^2", "Div(a,Pow(-2,2))"},
        // Calls and argument lists.
        {"f()", "UCall:f"},
        {"sin()", "Call:sin"},
        {"max(1;2)", "Call:max(Args(1,2))"},
        {"f(a,b,c)", "UCall:f(Args(a,Args(b,c)))"},
        {"f(a,)", "UCall:f(Args(a,Empty))"},
        {"f(,)", "UCall:f(Args(Empty,Empty))"},
        {"f(,a;)", "UCall:f(Args(Empty,Args(a,Empty)))"},
        {"f(a,,b)", "UCall:f(Args(a,Args(Empty,b)))"},
        {"g(x)", "Imp(g,Par(x))"},
        {"a // note", "a"},
    });
}

TEST(GrammarTest, RefusesWhatTheGrammarDoesNotAccept)
{
    // The location is the span of the token that could not be accepted, with columns counted from
    // 1 in bytes and the last one included. In "x = \xE2\x84\x9D" the three-byte sign covers 5 to
    // 7. When the appended line feed is the refused token, the span runs to column 0 of the next
    // line: "a+" gives 1.3-2.0.
    ExpectCases({
        {"sin x", "error 1.5"},
        {"sin-1", "error 1.4"},
        {"a^b^c", "error 1.4"},
        {"a/b^c^d", "error 1.6"},
        {"(x)\xC2\xB2^2", "error 1.6"},
        {"--2", "error 1.2"},
        {"a+", "error 1.3-2.0"},
        {"(a", "error 1.3-2.0"},
        {"*a", "error 1.1"},
        {"2*+3", "error 1.3"},
        {"a,b", "error 1.2"},
        {"f(a b", "error 1.6-2.0"},
        // Infinity only as a range bound, the reals sign only as a range step.
        {"2+\xE2\x88\x9E", "error 1.2-5"},
        {"\xE2\x88\x9E", "error 1.1-3"},
        {"\xE2\x84\x9D", "error 1.1-3"},
        {"x = \xE2\x84\x9D", "error 1.5-7"},
    });
}

TEST(GrammarTest, DecimalCommaSeparatesArgumentsWithSemicolons)
{
    // Args(1,5,2) holds two arguments, the number 1,5 and the number 2. Lists nest in pairs, so
    // three arguments would print as Args(1,Args(5,2)).
    ExpectCases({{"f(a;b)", "UCall:f(Args(a,b))"},
                 {"max(1,5;2)", "Call:max(Args(1,5,2))"},
                 // The comma is skipped between names, so the two are multiplied.
                 {"f(a,b)", "UCall:f(Imp(a,b))"}},
                true);
}

TEST(GrammarTest, BuildsRanges)
{
    // A reals step leaves Model with the Range as its only child. An infinity and its sign form
    // one token, so a space between them is refused, and so are dots written without spaces around
    // them. After the closing brace only the end of the line may follow.
    ExpectCases({
        {"{0 .. 10; 0.5}", "Model(Range(0,10),0.5)"},
        {"{-\xE2\x88\x9E .. 5; \xE2\x84\x9D}", "Model(Range(Inf,5))"},
        {"{0 .. 10; +2}", "Model(Range(0,10),Pos(2))"},
        {"{-1 .. 1; -0.5}", "Model(Range(-1,1),-0.5)"},
        {"{30\xC2\xB0 .. -90\xC2\xB0; 5\xC2\xB0}", "Model(Range(Deg,Deg),Deg)"},
        // Quantities: a name, a number and a name, either divided by a number.
        {"{0 .. 2 m/3; 0.5}", "Model(Range(0,Div(Imp(2,m),3)),0.5)"},
        {"{-2 m .. 5; -1}", "Model(Range(Imp(-2,m),5),-1)"},
        {"{m/2 .. 3 s; \xE2\x84\x9D}", "Model(Range(Div(m,2),Imp(3,s)))"},
        {"{-m .. m; -m/2}", "Model(Range(Neg(m),m),Neg(Div(m,2)))"},
        {"{0 .. 1; +2 s}", "Model(Range(0,1),Pos(Imp(2,s)))"},
        {"v = {0 .. 10; 1}", "Assign:v(Model(Range(0,10),1))"},
        // Anything else in a range is refused.
        {"{0 .. 10/2; 1}", "error 1.9"},
        {"{0 .. x+1; 1}", "error 1.8"},
        {"{0 .. m/s; 1}", "error 1.9"},
        {"{0..10; 5}", "error 1.7"},
        {"{0 .. 1}", "error 1.8"},
        {"{0 .. 1; 2", "error 1.11-2.0"},
        {"{0 .. 1; 2}x", "error 1.12"},
        {"{0 .. 1; 2} + 1", "error 1.13"},
        {"{0 .. sin; 1}", "error 1.7-9"},
        {"{- \xE2\x88\x9E .. 1; 1}", "error 1.4-6"},
        {"{0 .. 1; \xE2\x88\x9E}", "error 1.10-12"},
        {"{0 .. \xE2\x84\x9D; 1}", "error 1.7-9"},
        {"{(0) .. 1; 1}", "error 1.2"},
    });

    // The sign of an infinity bound comes from its text.
    GrammarRun run("{-\xE2\x88\x9E .. +\xE2\x88\x9E; \xE2\x84\x9D}");
    // Must stop the test on a mismatch, because the lines below follow child pointers that exist
    // only in a tree of this shape. Inf prints without its sign, so the sign has to be read from
    // the nodes.
    ASSERT_EQ(run.Summary(), "Model(Range(Inf,Inf))");
    // The root is the Model node and its left child the Range. The nodes are reached through
    // run.host, so run must stay in scope while they are read.
    const ZCalcNode* range = run.host.mLastRoot->mLeft;
    EXPECT_EQ(range->mLeft->mInteger, -1);
    EXPECT_EQ(range->mRight->mInteger, 1);
    GrammarRun unsignedBound("{\xE2\x88\x9E .. 1; 1}");
    ASSERT_EQ(unsignedBound.Summary(), "Model(Range(Inf,1),1)");
    // From Model to Range to lower bound; 0 stands for an infinity written without a sign, next to
    // -1 and 1 for the signed ones.
    EXPECT_EQ(unsignedBound.host.mLastRoot->mLeft->mLeft->mInteger, 0);
}

TEST(GrammarTest, BuildsAssignments)
{
    // The left side must be a bare variable name. With a function name, a number or parentheses
    // there, the equals sign is the refused token, and so is a second one in the same line.
    ExpectCases({
        {"v = 2t", "Assign:v(Imp(2,t))"},
        {"v = -x", "Assign:v(Neg(x))"},
        {"v = a < b", "Assign:v(Lt(a,b))"},
        {"v = ", "error 1.5-2.0"},
        {"a = b = c", "error 1.7"},
        {"sin = 5", "error 1.5"},
        {"2 = x", "error 1.3"},
        {"(v) = 1", "error 1.5"},
    });
}

TEST(GrammarTest, RefusesUserFunctionDefinitionsAfterReadingThem)
{
    GrammarRun run("{f(x)} = x^2;");
    // The definition is accepted as syntax, so Parse succeeds; the refusal shows only in the
    // statement and in the reported error.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.host.mStatements, std::vector<std::string>{"BadAssign:f(Str)"});
    // The refusal is recorded at line 0, and the parameter became a variable.
    EXPECT_EQ(run.host.mReportedErrors, std::vector<std::string>{"0.0-0.1"});
    EXPECT_EQ(run.host.Declared("x")->mKind, kSymbolVariable);

    // A body ends at a semicolon or is a braced block, which may nest or be empty. Empty parameter
    // slots are accepted, but a number, a bracketed name or two names without a separator are not.
    ExpectCases({
        {"{g(x, ,y)} = {x; {y;} {}}", "BadAssign:g(Str)"},
        {"{f()} = 1;", "BadAssign:f(Str)"},
        {"{f(;)} = 1;", "BadAssign:f(Str)"},
        {"{f(x y)} = 1;", "error 1.6"},
        {"{f(2)} = 1;", "error 1.4"},
        {"{f(x)} = x^2", "error 1.13-2.0"},
        {"{f(x)} = {x;", "error 1.13-2.0"},
        {"{f(x)} = x; y", "error 1.13"},
        {"{sin(x)} = 1;", "error 1.2-4"},
    });
}

TEST(GrammarTest, LinesEndAtTheirLineFeed)
{
    ExpectCases({
        {"", "none"},
        {"   ", "none"},
        {"\n", "error 2.1-3.0"},
    });

    // The first line is complete before the second is read.
    GrammarRun twoLines("a\nb");
    EXPECT_EQ(twoLines.result, 1);
    EXPECT_EQ(twoLines.host.mStatements, std::vector<std::string>{"a"});
    // Only "a" had been read when its statement completed. A parser that looked one token past the
    // line feed would have read "b" as well and counted 2.
    EXPECT_EQ(twoLines.host.mNamesReadAtStatement, 1u);
    EXPECT_EQ(twoLines.trace, "error at stdin:2.1: syntax error\n");
    EXPECT_EQ(twoLines.host.mReportedErrors, std::vector<std::string>{"2.1-2.2"});

    // End of input at once.
    GrammarRun empty("", false, false);
    EXPECT_EQ(empty.result, 0);
    EXPECT_TRUE(empty.host.mStatements.empty());

    // A token listing ("@@@" around the formula, no line feed) ends in an error at the end of input.
    GrammarRun listing("@@@a+1@@@", false, false);
    // The span 7-9 is that of the closing "@@@".
    EXPECT_EQ(listing.Summary(), "error 1.7-9");
    EXPECT_EQ(listing.host.mListed, (std::vector<std::string>{"NAME:a", "+:+", "NUMBER:1"}));
    GrammarRun listedLine("@@@a+1@@@");
    // With the line feed appended, the same listing parses without an error and still completes no
    // statement.
    EXPECT_EQ(listedLine.Summary(), "none");
}

TEST(GrammarTest, ErrorTraceNamesTheTokenSpan)
{
    GrammarRun run("2+\xE2\x88\x9E");
    EXPECT_EQ(run.result, 1);
    // The plus sign in column 2 and the three bytes after it are one token, hence 2-5. The host
    // gets the same span with an exclusive end, 1.6, while the trace prints the last column
    // included.
    EXPECT_EQ(run.trace, "error at stdin:1.2-5: syntax error\n");
    EXPECT_EQ(run.host.mReportedErrors, std::vector<std::string>{"1.2-1.6"});
    EXPECT_TRUE(run.host.mStatements.empty());
}

TEST(GrammarTest, NumbersNamesAndRecordsReachTheHost)
{
    GrammarRun run("x\xC2\xB2 + 30\xC2\xB0 + 1.5 + y*x");
    // Numbers reach the host as text in reading order, the superscript first, with a suffix where
    // one was recorded. The name x occurs twice in the formula but is listed once.
    EXPECT_EQ(run.host.mNumbers, (std::vector<std::string>{"2/keep", "30\xC2\xB0/deg", "1.5"}));
    EXPECT_EQ(run.host.mUndefinedNames, (std::vector<std::string>{"x", "y"}));

    // Every bracketed-name record is released, also when the token holding it is never used.
    ExpectCases({
        {"[a]^[b] [c]", "Mul(Pow(?[a],?[b]),?[c])"},
        {"{0 .. [b]; 1}", "error 1.7-9"},
        {"a\n[b]", "a | error 2.1-3"},
        {"sin [b]", "error 1.5-7"},
        {"[a]^[b]^[c]", "error 1.8"},
        {"{f([b])} = 1;", "error 1.4-6"},
    });
}

TEST(GrammarTest, ErrorsReportedWhileScanningDoNotTouchFreedNodes)
{
    // The host frees the nodes built so far on each report; the parse goes on without reading them.
    for (const char* formula : {"-2x #", "-(2 y) #", "1 + 2 # * -3", "-2x)", "v = -2x # + 1"}) {
        SCOPED_TRACE(formula);
        GrammarRun run(formula);
        // Shows that the formula did cause a report, without which no nodes would have been freed
        // during the parse. The resulting trees are not compared.
        EXPECT_FALSE(run.host.mReportedErrors.empty());
        EXPECT_EQ(run.host.LiveReferences(), 0u);
    }
}

TEST(GrammarTest, NestingIsCappedAtTheTreeDepthLimit)
{
    // The limit counts levels, leaf included. With a limit of 3, "a*a*a" just fits as
    // Mul(a,Mul(a,a)). A call or an assignment adds a level above its chain, and a power adds one
    // below the last product: "a^2 a^2 a" is four levels deep. Those cases therefore use one
    // operand less.
    const int limit = kMaxCalcTreeDepth;
    struct DepthCase
    {
        const char* name;
        std::string atLimit;
        std::string overLimit;
    };
    const DepthCase cases[] = {
        {"parentheses", Repeat("(", limit - 1) + "x" + Repeat(")", limit - 1),
         Repeat("(", limit) + "x" + Repeat(")", limit)},
        {"products", Chain("*", limit), Chain("*", limit + 1)},
        {"juxtaposition", Chain(" ", limit), Chain(" ", limit + 1)},
        {"sums", Chain("+", limit), Chain("+", limit + 1)},
        {"quotients", Chain("/", limit), Chain("/", limit + 1)},
        {"powers then products", Chain("^2 ", limit - 1), Chain("^2 ", limit)},
        {"arguments", "f(" + Chain(",", limit - 1) + ")", "f(" + Chain(",", limit) + ")"},
        {"assigned value", "v = " + Chain("+", limit - 1), "v = " + Chain("+", limit)},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        GrammarRun atLimit(c.atLimit);
        EXPECT_EQ(atLimit.result, 0);
        // One level more must yield no statement at all, not a shortened tree.
        EXPECT_EQ(atLimit.host.mStatements.size(), 1u);
        GrammarRun overLimit(c.overLimit);
        EXPECT_EQ(overLimit.result, 1);
        EXPECT_TRUE(overLimit.host.mStatements.empty());
    }
}

TEST(GrammarTest, VeryDeepInputIsASyntaxErrorNotAStackOverflow)
{
    // Far above the depth limit. Several inputs would be refused anyway for their syntax; what
    // counts is that the parser returns with an error instead of recursing until the stack runs
    // out.
    const int count = 100000;
    const std::string inputs[] = {
        Repeat("(", count),
        Repeat("-(", count) + "x",
        Repeat("-", count) + "x",
        Chain("*", count),
        Chain(" ", count),
        Chain("+", count),
        Chain("/", count),
        Chain("^2 ", count),
        "f(" + Repeat(",", count) + ")",
        Repeat("sin(", count),
        "{f(x)} = " + Repeat("{", count),
        "a/" + Repeat("(-", count),
    };
    for (const std::string& input : inputs) {
        // Shortened so that a failure message does not carry the whole input.
        SCOPED_TRACE(input.substr(0, 12));
        GrammarRun run(input);
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(run.host.mStatements.empty());
    }

    // Deep parentheses fail at the first one that opens a level past the limit.
    GrammarRun parentheses(Repeat("(", count));
    // Each parenthesis takes one column, so the column equals the nesting level reached. An error
    // there, not at the line feed, shows that the parser stops at the limit without reading the
    // rest.
    EXPECT_EQ(parentheses.trace,
              "error at stdin:1." + std::to_string(kMaxCalcTreeDepth + 1) + ": syntax error\n");
}

TEST(GrammarTest, ParsesThroughTheFrontEnd)
{
    // The switch outlives this test, so the last line turns tracing on again. The checks in
    // between are EXPECT, which do not return early and skip that.
    SetCalcTraceEnabled(false);
    // Declared before the parser that receives its address, so it is destroyed after it.
    ZCalcFunctionTable catalogue;
    ZCalcParser parser(&catalogue);
    PrepareCalcParser(parser);
    // Bound once, ahead of the loop: the case with "2*[Temperature]^2" runs after several resets
    // and still has to come out usable.
    parser.GetDataSourceManager()->BindDataSourceSymbol("Temperature", QUuid::createUuid(),
                                                        kSymbolSensorMeasurement);
    struct FrontEndCase
    {
        std::string text;
        std::uint32_t rootKind;
        bool usable;
    };
    // The first two cases differ only in how the square is written, yet their roots differ: after
    // "^2" the product takes in "y + 1", while the superscript belongs to x and leaves the sum on
    // top. A refused formula still gets a root, a bad assignment in the cases that start with "v
    // =" and an expression string in the others. The last case is one level too deep because the
    // assignment sits above a chain that fills the limit.
    const FrontEndCase cases[] = {
        {"x^2 y + 1", kNodeMultiply, true},
        {"x\xC2\xB2 y + 1", kNodeAdd, true},
        {"v = {-1 .. 10; 5}", kNodeAssignment, true},
        {"2*[Temperature]^2", kNodeMultiply, true},
        // Refused by the grammar, kept as text.
        {"sin [Temperature]", kNodeExpressionString, false},
        {"a\nb", kNodeExpressionString, false},
        {"{f(x)} = x^2;", kNodeExpressionString, false},
        // A lexical error frees the nodes built so far while the grammar goes on.
        {"-2x \xC2\xAC", kNodeExpressionString, false},
        {"-2[Temperature] \xC2\xAC + 1", kNodeExpressionString, false},
        {"v = -2x \xC2\xAC + 1", kNodeBadAssignment, false},
        {Repeat("(", 100000), kNodeExpressionString, false},
        {Chain(" ", 100000), kNodeExpressionString, false},
        {"v = " + Chain("*", kMaxCalcTreeDepth), kNodeBadAssignment, false},
    };
    for (const FrontEndCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24));
        // One parser serves all the cases, so each starts by clearing the result of the one
        // before.
        parser.Reset();
        parser.ParseUtf8(c.text, false);
        EXPECT_EQ(parser.GetRootKind(), c.rootKind);
        ZCalcExpressionStatus status;
        parser.GetExpressionStatus(status);
        // A validity below 2 counts as usable; the value itself is printed on failure.
        EXPECT_EQ(status.mValidity < 2, c.usable) << status.mValidity;
    }
    parser.Reset();
    SetCalcTraceEnabled(true);
}
