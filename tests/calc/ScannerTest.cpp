/*
 * Feeds short calculator texts to a ZCalcScanner and compares what comes out with expected
 * strings. A FakeCalcHost stands between test and scanner: it supplies the decimal comma setting,
 * and after a scan it holds the errors, token locations, parenthesis data and listed tokens that
 * the tests inspect. Most tests drain the scanner through ScanAll, which returns the tokens as
 * text; two call NextToken directly to look at a single result. Host settings must be in place
 * before scanning starts, and the host's records mean something only once the scan has run.
 */
#include "calc/FakeCalcHost.h"
#include "calc/language/ZCalcScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table below. A token is written as its kind, followed by a colon and its text or
// value where it carries one, so "-5" becomes "U-" and "NUMBER:5".
struct Case
{
    const char* name;
    std::string input;
    bool decimalComma;
    std::vector<std::string> tokens;
    // Each entry reads code:text@start-end, with positions as line:column counted from 1 and the
    // end column exclusive. In "1.5" with the decimal comma on, the refused point is the second
    // byte, hence 1:2-1:3. When several errors occur before the next token, the start stays put
    // and only the end moves: "[]" gives 1:1-1:2, then 1:1-1:3.
    std::vector<std::string> errors;
};

} // namespace

TEST(ScannerTest, ScansTokensWithValues)
{
    // Some inputs are split into adjacent literals because a hex escape takes in every hex digit
    // that follows: without the split, the "c" after \x97 would become part of the escape. The
    // minus rows trace the operand flag: in "3--5" the binary minus makes the next one unary,
    // whereas in "--5" the unary minus clears the flag and the second is binary. A function name
    // leaves the flag as it was, so "sin-1" has a unary minus but "x sin-1" a binary one.
    const Case cases[] = {
        // Operators; "-" is unary where an operand is expected, "+" only in a range step.
        {"operators",
         "a*b\xC3\x97"
         "c/d\xC3\xB7"
         "e^g",
         false,
         {"NAME:a", "*", "NAME:b", "*", "NAME:c", "/", "NAME:d", "/", "NAME:e", "^", "NAME:g"},
         {}},
        {"leading minus", "-5", false, {"U-", "NUMBER:5"}, {}},
        {"binary minus", "3-5", false, {"NUMBER:3", "-", "NUMBER:5"}, {}},
        {"minus minus", "3--5", false, {"NUMBER:3", "-", "U-", "NUMBER:5"}, {}},
        {"leading minus minus", "--5", false, {"U-", "-", "NUMBER:5"}, {}},
        {"unicode minus",
         "3\xE2\x88\x92"
         "5",
         false,
         {"NUMBER:3", "-", "NUMBER:5"},
         {}},
        {"plus after times", "2*+3", false, {"NUMBER:2", "*", "+", "NUMBER:3"}, {}},
        {"range step sign",
         "{0 .. 10;+2}",
         false,
         {"{", "NUMBER:0", "..", "NUMBER:10", ";", "U+", "NUMBER:2", "}"},
         {}},
        {"function keeps flag", "sin-1", false, {"FUNC:sin", "U-", "NUMBER:1"}, {}},
        {"function after name", "x sin-1", false, {"NAME:x", "FUNC:sin", "-", "NUMBER:1"}, {}},
        {"parentheses", "(a)-(-b)", false, {"(", "NAME:a", ")", "-", "(", "U-", "NAME:b", ")"}, {}},
        {"assign", "a=b", false, {"NAME:a", "=", "NAME:b"}, {}},
        // Numbers and the decimal comma.
        {"comma off", "1,5", false, {"NUMBER:1", ",", "NUMBER:5"}, {}},
        {"comma on", "1,5", true, {"NUMBER:1,5"}, {}},
        {"point refused", "1.5", true, {"NUMBER:1", "NUMBER:5"}, {"32:.@1:2-1:3"}},
        {"dots with comma", "1 .. 5", true, {"NUMBER:1", "..", "NUMBER:5"}, {}},
        {"call with comma", "max(1,5)", true, {"FUNC:max", "(", "NUMBER:1,5", ")"}, {}},
        {"comma skipped", "f(a,b)", true, {"UFUNC:f", "(", "NAME:a", "NAME:b", ")"}, {}},
        {"number then name", "2x", false, {"NUMBER:2", "NAME:x"}, {}},
        {"exponent then name", "2e5x", false, {"NUMBER:2e5", "NAME:x"}, {}},
        {"no exponent", "2ex", false, {"NUMBER:2", "NAME:ex"}, {}},
        {"signed exponent", "2.5E-3", false, {"NUMBER:2.5E-3"}, {}},
        {"unchecked separators", "1.2.3", false, {"NUMBER:1.2.3"}, {}},
        {"points join", "0..10", false, {"NUMBER:0..10"}, {}},
        {"points split with comma", "0..10", true, {"NUMBER:0", "..", "NUMBER:10"}, {}},
        {"arabic digit", "\xD9\xA3", false, {"NUMBER:\xD9\xA3"}, {}},
        {"full-width digits", "\xEF\xBC\x91\xEF\xBC\x92", false, {"NUMBER:\xEF\xBC\x91\xEF\xBC\x92"}, {}},
        {"degree", "30\xC2\xB0", false, {"DEGREE:30\xC2\xB0"}, {}},
        {"degree with comma", "2,5\xC2\xB0", true, {"DEGREE:2,5\xC2\xB0"}, {}},
        {"superscript", "x\xC2\xB2", false, {"NAME:x", "SUPER:2"}, {}},
        {"signed superscript", "x\xE2\x81\xBB\xC2\xB9\xE2\x81\xB0", false, {"NAME:x", "SUPER:-10"}, {}},
        {"infinity", "\xE2\x88\x9E..5", false, {"INF:\xE2\x88\x9E", "NUMBER:..5"}, {}},
        {"signed infinity", "2+\xE2\x88\x9E", false, {"NUMBER:2", "INF:+\xE2\x88\x9E"}, {}},
        // Names.
        {"dotted name", "run1.x_2", false, {"NAME:run1.x_2"}, {}},
        {"arabic digit name",
         "\xD9\xA3"
         "abc",
         false,
         {"NAME:\xD9\xA3"
          "abc"},
         {}},
        {"degree sign in name", "x\xC2\xB0", false, {"NAME:x\xC2\xB0"}, {}},
        {"quoted name", "\"my var\"+1", false, {"NAME:\"my var\"", "+", "NUMBER:1"}, {}},
        {"reals", "\xE2\x84\x9D", false, {"R"}, {}},
        {"reals prefix", "\xE2\x84\x9Dx", false, {"NAME:\xE2\x84\x9Dx"}, {}},
        // Bracketed measurement references.
        {"bracket", "[Position]*2", false, {"BRACKET:[Position]", "*", "NUMBER:2"}, {}},
        {"bracket over lines", "[Pos\nition]", false, {"BRACKET:[Pos\nition]"}, {}},
        {"unterminated bracket", "[Position\n1", false, {"NL", "NUMBER:1"}, {"31:[Position@1:1-1:10"}},
        {"brackets in a row", "[[a] [b\n", false, {"BRACKET:[[a]", "NL"}, {"31:[b@1:6-1:8"}},
        {"empty bracket", "[]", false, {}, {"32:[@1:1-1:2", "32:]@1:1-1:3"}},
        {"bracket at end", "[abc", false, {"NAME:abc"}, {"32:[@1:1-1:2"}},
        // Comparisons.
        {"comparisons",
         "< > <> \xE2\x89\xA0 == \xE2\x89\xA1 >= \xE2\x89\xA5 <= \xE2\x89\xA4",
         false,
         {"CMP:16", "CMP:15", "CMP:17", "CMP:17", "CMP:18", "CMP:18", "CMP:19", "CMP:19", "CMP:20", "CMP:20"},
         {}},
        // Line feeds, comments and continuations.
        {"lines", "1\n2\n", false, {"NUMBER:1", "NL", "NUMBER:2", "NL"}, {}},
        {"comment", "1 // note\n2", false, {"NUMBER:1", "NL", "NUMBER:2"}, {}},
        {"continuation", "1\\\n+2", false, {"NUMBER:1", "+", "NUMBER:2"}, {}},
        // Lexical errors do not stop scanning.
        {"carriage return", "1\r\n", false, {"NUMBER:1", "NL"}, {"32:\r@1:2-1:3"}},
        {"unterminated quote", "\"abc\n", false, {"NL"}, {"30:\"abc@1:1-1:5"}},
        {"unknown byte", "a#b", false, {"NAME:a", "NAME:b"}, {"32:#@1:2-1:3"}},
        // Text ends at a NUL byte and at a cut-off UTF-8 sequence.
        {"nul ends text", std::string("1\0+2", 4), false, {"NUMBER:1"}, {}},
        {"overlong letter", "x\xC1\x81", false, {"NAME:x"}, {"32:\xC1@1:2-1:3", "32:\x81@1:2-1:4"}},
        {"surrogate",
         "x\xED\xA0\x80",
         false,
         {"NAME:x"},
         {"32:\xED@1:2-1:3", "32:\xA0@1:2-1:4", "32:\x80@1:2-1:5"}},
        {"cut-off character", "1\xE2\x88", false, {"NUMBER:1"}, {"32:\xE2@1:2-1:3", "32:\x88@1:2-1:4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each row keeps the errors and context of one input from reaching the
        // next.
        FakeCalcHost host;
        host.mDecimalComma = c.decimalComma;
        ZCalcScanner scanner(c.input);
        EXPECT_EQ(host.ScanAll(scanner), c.tokens);
        // Must follow the ScanAll check, since that scan is what fills mErrors.
        EXPECT_EQ(host.mErrors, c.errors);
    }
}

TEST(ScannerTest, LocationsCountBytesAndLines)
{
    FakeCalcHost host;
    ZCalcScanner scanner("ab + 12\n \xC3\xA9-[r]// c\n");
    EXPECT_EQ(host.ScanAll(scanner, true),
              (std::vector<std::string>{"NAME:ab@1:1-1:3", "+@1:4-1:5", "NUMBER:12@1:6-1:8", "NL@1:8-2:1",
                                        "NAME:\xC3\xA9@2:2-2:4", "-@2:4-2:5", "BRACKET:[r]@2:5-2:8",
                                        "NL@2:8-3:1"}));
    // Names and bracketed names hand their location to the front end.
    EXPECT_EQ(host.mTokenLocations, (std::vector<std::string>{"1:1-1:3", "2:2-2:4", "2:5-2:8"}));
}

TEST(ScannerTest, LongRunOfOpenBracketsReportsEachOne)
{
    FakeCalcHost host;
    ZCalcScanner scanner(std::string(50000, '[') + "x");
    ZCalcTokenValue value;
    ZCalcTokenLocation location;
    // A single call has to get past all 50000 unmatched brackets, reporting each, before it can
    // return the name.
    EXPECT_EQ(scanner.NextToken(value, location, host), kTokenName);
    EXPECT_EQ(host.mErrors.size(), 50000u);
    // The text is 50001 bytes long and the end column is exclusive and counted from 1, which gives
    // 50002.
    EXPECT_EQ(location.mEndColumn, 50002);
}

TEST(ScannerTest, EndOfInputRepeats)
{
    FakeCalcHost host;
    ZCalcScanner scanner("x");
    ZCalcTokenValue value;
    ZCalcTokenLocation location;
    EXPECT_EQ(scanner.NextToken(value, location, host), kTokenName);
    EXPECT_EQ(scanner.NextToken(value, location, host), kTokenEnd);
    EXPECT_EQ(scanner.NextToken(value, location, host), kTokenEnd);
    // The same value object received the name earlier, so this also shows that nothing of that
    // name remains after the end token.
    EXPECT_EQ(value.mTag, ZCalcTokenValue::Tag::None);
}

TEST(ScannerTest, ParenthesesAndLineCounter)
{
    FakeCalcHost host;
    // The counter is read through the class, not through a scanner, so the test relies only on the
    // difference across its own scan: two line feeds, hence 2.
    const std::int64_t before = ZCalcScanner::LineCounter();
    ZCalcScanner scanner("((1)\n)\n");
    host.ScanAll(scanner);
    EXPECT_EQ(host.mDepth, 0);
    EXPECT_EQ(host.mCloseLines, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(ZCalcScanner::LineCounter() - before, 2);
}

TEST(ScannerTest, RangeTrackerFollowsRangeTokens)
{
    struct Step
    {
        std::int32_t code;
        std::int32_t state;
    };
    // The rows build on each other, as the context is not reset between them. The state goes from
    // 0 to 1 at "{", to 2 at "..", to 3 at ";" and back to 0 at "}". A token out of turn changes
    // nothing: ";" in state 1 stays at 1, and "}" in state 2 stays at 2.
    const Step steps[] = {{kTokenDots, 0},   {kTokenLBrace, 1}, {kTokenSemicolon, 1}, {kTokenLBrace, 1},
                          {kTokenDots, 2},   {kTokenRBrace, 2}, {kTokenDots, 2},      {kTokenSemicolon, 3},
                          {kTokenLBrace, 3}, {kTokenNumber, 3}, {kTokenRBrace, 0}};
    ZCalcScannerContext context;
    context.Reset();
    for (const Step& step : steps) {
        // The first argument becomes the operand flag, which the checks after the loop read back;
        // the second moves the range state.
        context.NoteToken(true, step.code);
        EXPECT_EQ(context.RangeState(), step.state) << step.code;
    }
    EXPECT_TRUE(context.IsOperandExpected());
    context.NoteToken(false, kTokenNumber);
    EXPECT_FALSE(context.IsOperandExpected());

    // Through the scanner: a step sign only counts once the range has its "..".
    FakeCalcHost host;
    // In the first braces ";" comes without a preceding "..", so the state never reaches 3 and "+"
    // is an ordinary operator. In the second it does, and the sign becomes "U+".
    ZCalcScanner scanner("{1;+2} {1 .. 2;+3}");
    EXPECT_EQ(host.ScanAll(scanner),
              (std::vector<std::string>{"{", "NUMBER:1", ";", "+", "NUMBER:2", "}", "{", "NUMBER:1", "..",
                                        "NUMBER:2", ";", "U+", "NUMBER:3", "}"}));
    EXPECT_EQ(host.mContext.RangeState(), 0);
}

TEST(ScannerTest, TokenListModeRecordsTokens)
{
    FakeCalcHost host;
    host.mDecimalComma = true;
    // The first "@@@" switches listing on and the second switches it off. In between, signs are
    // recorded without a unary form, and the lone comma is recorded although normal mode skips it
    // when the decimal comma is on.
    ZCalcScanner scanner("@@@-x+1,5 ,\n[a] sin f <= \xE2\x84\x9D (#@@@-y");
    const std::vector<std::string> tokens = host.ScanAll(scanner);
    // Every recorded token returns the listed code; after the closing "@@@" normal mode resumes with the
    // context untouched, so the "-" is still unary.
    std::vector<std::string> expected(11, "LISTED");
    expected.push_back("U-");
    expected.push_back("NAME:y");
    EXPECT_EQ(tokens, expected);
    EXPECT_EQ(host.mListed,
              (std::vector<std::string>{"-:-", "NAME:x", "+:+", "NUMBER:1,5", ",:,", "BRACKET:[a]",
                                        "FUNC:sin", "UFUNC:f", "CMP:<=", "R:\xE2\x84\x9D", "(:("}));
    EXPECT_EQ(host.mErrors, (std::vector<std::string>{"listed 32:#@1:31-1:32"}));
    // Listing leaves parentheses, flag and range tracker to normal mode.
    EXPECT_EQ(host.mDepth, 0);
    EXPECT_FALSE(scanner.IsTokenListMode());
}

TEST(ScannerTest, CommentsContinuationsAndListedLineFeedsAreEchoedOnStandardOutput)
{
    const struct
    {
        const char* input;
        const char* output;
    } cases[] = {
        {"1 // note\n2", "Found comment\n"},
        {"1\\\n+2", "c> "},
        {"@@@a\nb@@@", "\n"},
        {"1+2\n", ""},
    };
    for (const auto& c : cases) {
        FakeCalcHost host;
        ZCalcScanner scanner(c.input);
        // Capturing has to begin before the scan, as the echo is written while tokens are being
        // read.
        testing::internal::CaptureStdout();
        host.ScanAll(scanner);
        // Fetching the output also ends the capture, which must happen before the next pass starts
        // another one.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.input;
    }
}
