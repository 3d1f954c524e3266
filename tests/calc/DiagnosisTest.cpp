/*
 * Checks how a formula's faults are turned into a code and a marked span. Hand-written formulas
 * become token lists through Lex, scanned ones through ListingHost, and both go to DiagnoseTokens,
 * whose columns are drawn as carets and compared with the expected picture. Further tests feed the
 * joiner that rebuilds a UTF-8 character from separately reported bytes, and the last one runs the
 * real parser to see that the same codes and spans reach its status and error location. Columns
 * are byte positions throughout, so a two-byte character takes two carets.
 */
#include "calc/CalcParserSetup.h"
#include "calc/language/ZCalcDiagnosis.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcScanner.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ZCalcScopeRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Token codes of the words of a test formula.
std::int32_t CodeOfWord(const std::string& word)
{
    // Looked up before the pattern tests below, so a lone bracket or a known function never falls
    // through to the name rules. "]" and "$" share one code, so only the token text tells them
    // apart.
    static const std::map<std::string, std::int32_t> codes = {
        {"(", kTokenLParen},
        {")", kTokenRParen},
        {"{", kTokenLBrace},
        {"}", kTokenRBrace},
        {"[", 269},
        {"]", kTokenListed},
        {"$", kTokenListed},
        {"=", kTokenAssign},
        {"+", kTokenPlus},
        {"-", kTokenMinus},
        {"*", kTokenTimes},
        {"/", kTokenDivide},
        {"^", kTokenPower},
        {"<", kTokenCompare},
        {"<=", kTokenCompare},
        {",", kTokenComma},
        {";", kTokenSemicolon},
        {"..", kTokenDots},
        {"\xC2\xB2", kTokenSuperscript},
        {"\xE2\x88\x9E", kTokenInfinity},
        {"\xE2\x84\x9D", kTokenReals},
        {"sin", kTokenFunctionName},
        {"max", kTokenFunctionName},
        {"uf", kTokenUserFunctionName},
    };
    const auto it = codes.find(word);
    if (it != codes.end())
        return it->second;
    // "[a]" passes with three characters; the size check keeps a word of two brackets with nothing
    // between them from counting as a name.
    if (word.size() > 2 && word.front() == '[' && word.back() == ']')
        return kTokenBracketName;
    // Reading word[0] relies on Lex never producing an empty word. The degree sign is the two
    // bytes C2 B0, and the size check leaves room for a digit before it: "0.5" plus the sign is
    // five bytes long.
    if (word[0] >= '0' && word[0] <= '9')
        return word.size() > 2 && word.compare(word.size() - 2, 2, "\xC2\xB0") == 0 ? kTokenDegreeNumber
                                                                                    : kTokenNumber;
    return kTokenName;
}

// The tokens of a formula whose tokens are separated by blanks; offsets are byte positions in it.
std::vector<ZCalcToken> Lex(const std::string& formula)
{
    std::vector<ZCalcToken> tokens;
    std::size_t pos = 0;
    // Runs of blanks are skipped, and an empty formula ends the loop at once with no tokens. "a +
    // b" gives offsets 0, 2 and 4.
    while ((pos = formula.find_first_not_of(' ', pos)) != std::string::npos) {
        std::size_t end = formula.find(' ', pos);
        if (end == std::string::npos)
            end = formula.size();
        const std::string word = formula.substr(pos, end - pos);
        tokens.push_back({CodeOfWord(word), word, static_cast<std::int32_t>(pos)});
        pos = end;
    }
    return tokens;
}

// The marked columns as carets under the formula.
std::string Marks(const ZCalcTokenDiagnosis& result)
{
    if (result.mValidity == kValidityNone)
        return "";
    // The end column is exclusive: begin 4 and end 7 draw four blanks and three carets. An end
    // before the begin would turn into a huge unsigned length.
    return std::string(static_cast<std::size_t>(result.mBeginColumn), ' ') +
           std::string(static_cast<std::size_t>(result.mEndColumn - result.mBeginColumn), '^');
}

struct Case
{
    const char* formula;
    std::int32_t validity;
    const char* marks;
};

// Takes finished tokens, so the formulas split by Lex and those listed by the scanner share one
// check; the formula itself is used only in failure messages.
void ExpectDiagnosis(const Case& c, const std::vector<ZCalcToken>& tokens)
{
    const ZCalcTokenDiagnosis result = DiagnoseTokens(tokens);
    EXPECT_EQ(result.mValidity, c.validity) << '"' << c.formula << '"';
    EXPECT_EQ(Marks(result), c.marks) << '"' << c.formula << '"';
}

TEST(DiagnosisTest, FindsCodeAndSpanFromTokens)
{
    // For code 29 the span covers what surrounds the range. In "x = 2 * { 1 .. 5 ; 1 }" it runs
    // from column 3, just after the "=", to column 9, just past the brace; when the surplus
    // follows the range, only the surplus is marked. The range with a degree number has nothing
    // around it and is marked whole, from 4 to 24. The row ending in three open parentheses shows
    // that 29 outweighs the bracket count.
    const Case cases[] = {
        // Bracket counts mark one bracket: the outermost unclosed opening one or the last lone closing one.
        {"( a + b", 34, "^"},
        {"( ( a )", 34, "^"},
        {"( a ) + ( b", 34, "        ^"},
        {"a + b )", 35, "      ^"},
        {"a ) + ( b ) )", 35, "            ^"},
        {"( a ) ) ( b", 0, ""},
        {"[ a + b", 36, "^"},
        {"a ] + b", 37, "  ^"},
        {"[a] ]", 37, "    ^"},
        {"{ a", 38, "^"},
        {"a }", 39, "  ^"},
        // An unclosed parenthesis outweighs an earlier operator code.
        {"a * ( b + c", 34, "    ^"},
        // Operators where an operand must come first.
        {"* a", 40, "^"},
        {"( * a )", 40, "  ^"},
        {"a , * b", 40, "    ^"},
        {"x = * 2", 40, "    ^"},
        {"[ ^ 2", 36, "^"},
        // Two operators in a row, an operator before a closing bracket or separator, an operator at the end.
        {"a * * b", 41, "  ^"},
        {"a - * b", 41, "  ^"},
        {"( a * )", 41, "    ^"},
        {"sin ( a , - , b )", 41, "          ^"},
        {"a + b +", 41, "      ^"},
        {"a <= b <=", 41, "       ^^"},
        {"a + \xC2\xB2", 41, "  ^"},
        {"$ + $", 41, "  ^"},
        // An operator after what ends an operand, or a bracket after an operator, is in its place.
        {"( a + b ) * c d", 0, ""},
        {"a * ( b + c ) d", 0, ""},
        {"a \xC2\xB2 * b c", 0, ""},
        {"x + \xE2\x88\x9E", 0, ""},
        // Function names.
        {"sin 5", 5, "^^^"},
        {"a + sin", 5, "    ^^^"},
        {"uf * 2", 5, "^^"},
        {"sin ( a ) b", 0, ""},
        // Names used as functions: with empty parentheses or a list directly inside.
        {"a ( 1 , 2 )", 6, "^"},
        {"b + abc ( )", 6, "    ^^^"},
        {"a ( 1 ; 2 )", 6, "^"},
        {"a ( 1 )", 0, ""},
        {"a ( max ( 1 , 2 ) )", 0, ""},
        {"a ( { 1 .. 2 ; 3 } )", 0, ""},
        {"[m] ( 1 , 2 )", 0, ""},
        // Assignments.
        {"x = 1 = 2", 18, "      ^"},
        {"= =", 18, "  ^"},
        {"= a", 21, "^"},
        {"x =", 21, "  ^"},
        {"a b = 5", 0, ""},
        // A literal model range that is not the whole right side.
        {"x = 2 * { 1 .. 5 ; 1 }", 29, "   ^^^^^^"},
        {"x = { 1 .. 5 ; 1 } + 2", 29, "                   ^^^"},
        {"x = { - 1 .. 5 ; 0.5\xC2\xB0 }", 29, "    ^^^^^^^^^^^^^^^^^^^^"},
        {"x = { 1 .. + 5 ; - 2 } ( ( (", 29, "                       ^^^^^"},
        {"x = { 1 .. a ; 1 } + 2", 0, ""},
        {"{ 1 .. 2 ; 1 } + 1", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        ExpectDiagnosis(c, Lex(c.formula));
}

TEST(DiagnosisTest, ReportsFirstAssignmentAndFunctionNameBeforeIt)
{
    // The first assignment is a token index, not a byte offset: in "a b = 5" it is 2 although the
    // sign stands at byte 4, and -1 means there is none. The flag is set when the bare function
    // name is the target; "sin ( x ) = 2" leaves it false, and so does a function name after the
    // first assignment.
    const struct
    {
        const char* formula;
        std::int32_t firstAssignment;
        bool functionName;
        std::int32_t validity;
    } cases[] = {
        {"sin = 5", 1, true, 0},       {"uf = 5", 1, true, 0},         {"a b = 5", 2, false, 0},
        {"x = sin = 2", 1, false, 18}, {"sin ( x ) = 2", 4, false, 0}, {"a + b", -1, false, 0},
        {"= 1 = 2", 0, false, 18},
    };
    for (const auto& c : cases) {
        const ZCalcTokenDiagnosis result = DiagnoseTokens(Lex(c.formula));
        EXPECT_EQ(result.mFirstAssignment, c.firstAssignment) << c.formula;
        EXPECT_EQ(result.mFunctionNameBeforeAssignment, c.functionName) << c.formula;
        EXPECT_EQ(result.mValidity, c.validity) << c.formula;
    }
}

TEST(DiagnosisTest, NamesEveryUnknownFunctionAndKeepsThemWhenLaterCodesWin)
{
    // Both names are collected in order, but the single span marks the last one, "cd" at column
    // 15.
    ZCalcTokenDiagnosis result = DiagnoseTokens(Lex("ab ( 1 , 2 ) + cd ( )"));
    EXPECT_EQ(result.mValidity, 6);
    EXPECT_EQ(result.mUnknownFunctions, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(Marks(result), "               ^^");

    result = DiagnoseTokens(Lex("( ab ( 1 , 2 )"));
    EXPECT_EQ(result.mValidity, 34);
    EXPECT_EQ(result.mUnknownFunctions, std::vector<std::string>{"ab"});
}

// A front end's share of token-list mode: it lists the tokens the scanner records and joins the bytes
// of the unknown character it reports.
class ListingHost : public ZCalcScannerHost
{
public:
    ListingHost()
    {
        // Only "sin" resolves to a symbol, so "abc" in the scanned formulas stays an unknown name
        // and can be diagnosed with code 6.
        mSine.mName = "sin";
        mSine.mKind = kSymbolBuiltInFunction;
        mContext.Reset();
    }

    bool IsDecimalComma() const override { return false; }
    ZCalcScannerContext& ScannerContext() override { return mContext; }
    std::int32_t CurrentScopeKind() const override { return 2; }
    void SetTokenLocation(const ZCalcTokenLocation&) override {}
    ZCalcSymbol* LookUpName(const std::string& text) override { return text == "sin" ? &mSine : nullptr; }
    ZCalcSymbol* DeclareName(const std::string&, std::int32_t, bool) override { return nullptr; }
    ZCalcMeasurementReference* ResolveBracketName(const std::string&) override { return nullptr; }
    void OpenParenthesis() override {}
    void CloseParenthesis(std::int32_t) override {}
    void ReportLexicalError(std::int32_t code, const std::string& text,
                            const ZCalcTokenLocation& location) override
    {
        // Feeding stops once a character is complete, so in "a $ \xC2\xAC" the joiner keeps "$"
        // and the later character cannot replace it.
        if (code == kLexicalUnknownCharacter && !mCharacterComplete)
            mCharacterComplete = mJoiner.Feed(text, location.mEndColumn - location.mBeginColumn);
    }
    void ReportListedLexicalError(std::int32_t code, const std::string& text,
                                  const ZCalcTokenLocation& location) override
    {
        ReportLexicalError(code, text, location);
        // An opening bracket gets the same number here as in CodeOfWord, which lets "a*[b" be
        // diagnosed like its hand-split counterpart.
        RecordListedToken(code == kLexicalUnknownCharacter && text == "[" ? 269 : kTokenListed, text);
    }
    void RecordListedToken(std::int32_t code, const std::string& text) override
    {
        // The search resumes from the previous token, so a repeated sign is found at its later
        // place: in "x=1=2" the second "=" is sought from the "1" on and lands at column 3. The 3
        // subtracted is the length of the "@@@" that List puts in front.
        mScanOffset = mScanText.find(text, mScanOffset);
        mTokens.push_back({code, text, static_cast<std::int32_t>(mScanOffset) - 3});
    }

    std::vector<ZCalcToken> List(const std::string& formula)
    {
        // The text and the offset must be set before scanning, because RecordListedToken searches
        // them during the scan. Clearing the tokens lets one host serve many formulas.
        mScanText = "@@@" + formula + "@@@";
        mScanOffset = 0;
        mTokens.clear();
        Scan(mScanText);
        return mTokens;
    }

    void Scan(const std::string& text)
    {
        ZCalcScanner scanner(text);
        ZCalcTokenLocation location;
        ZCalcTokenValue value;
        // The loop body is empty because the results arrive through the host's callbacks while
        // NextToken runs.
        while (scanner.NextToken(value, location, *this) != kTokenEnd) {
        }
    }

    ZCalcUnknownCharJoiner mJoiner;
    bool mCharacterComplete = false;

private:
    ZCalcSymbol mSine;
    ZCalcScannerContext mContext;
    std::string mScanText;
    std::size_t mScanOffset = 0;
    std::vector<ZCalcToken> mTokens;
};

TEST(DiagnosisTest, DiagnosesScannedFormulas)
{
    const Case cases[] = {
        {"(a+b", 34, "^"},
        {"a+b)", 35, "   ^"},
        {"x=1=2", 18, "   ^"},
        {"a+b+", 41, "   ^"},
        {"a-b-", 41, "   ^"},
        {"x=-", 41, "  ^"},
        {"abc(1,2)", 6, "^^^"},
        {"sin 2", 5, "^^^"},
        {"a*[b", 36, "  ^"},
        {"a]*2", 37, " ^"},
        {"x = {1 .. 5;1} + 2", 29, "               ^^^"},
        {"x = {-1 .. 5;+1}*2", 29, "                ^^"},
        {"(x\xC3\x97\xC3\x97y)", 41, "  ^^"},
    };
    ListingHost host;
    for (const Case& c : cases)
        ExpectDiagnosis(c, host.List(c.formula));
}

TEST(DiagnosisTest, JoinsAnUnknownCharacterReportedByteByByte)
{
    const struct
    {
        const char* text;
        const char* character;
    } cases[] = {
        {"a \xC2\xAC b", "\xC2\xAC"},
        {"\xE2\x88\x80", "\xE2\x88\x80"},
        {"1+\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a $ \xC2\xAC", "$"},
        {"a\xC2 b", "\xC2"},
        {"\xE2\x82$", "\xE2\x82"},
    };
    for (const auto& c : cases) {
        // A new host for each row, since neither List nor Scan resets the joiner or the completion
        // flag.
        ListingHost host;
        host.Scan(std::string(c.text) + "\n");
        // A character cut short by the end of the text has no further byte to complete it, so
        // Flush must close it and report that something was pending.
        if (!host.mCharacterComplete) {
            EXPECT_TRUE(host.mJoiner.Flush()) << c.text;
        }
        EXPECT_EQ(host.mJoiner.Text(), c.character) << c.text;
        EXPECT_EQ(host.mJoiner.Length(), static_cast<std::int32_t>(std::string(c.character).size()))
            << c.text;
    }
}

TEST(DiagnosisTest, JoinerTakesWholeTextsAndStartsAfreshWhenCleared)
{
    ZCalcUnknownCharJoiner joiner;
    // Feed returns true once a character is finished. The number passed with the second byte
    // decides whether it joins: with 2 the result is both bytes, with 1, as below, the lead byte
    // is closed alone.
    EXPECT_FALSE(joiner.Feed("\xC3", 1));
    EXPECT_TRUE(joiner.Feed("\xA9", 2));
    EXPECT_EQ(joiner.Text(), "\xC3\xA9");
    EXPECT_EQ(joiner.Length(), 2);

    // A continuation byte that does not sit next to the lead byte belongs to another report.
    joiner.Clear();
    EXPECT_FALSE(joiner.Feed("\xC3", 1));
    EXPECT_TRUE(joiner.Feed("\xA9", 1));
    EXPECT_EQ(joiner.Text(), "\xC3");

    joiner.Clear();
    // Only the first character of a longer text is kept, three of the twelve bytes. After a
    // finished character the next Feed starts anew without Clear, and a text that breaks off
    // inside its character yields just the lead byte. An empty text leaves nothing pending.
    EXPECT_TRUE(joiner.Feed("\xE2\x82\xAC and more", 12));
    EXPECT_EQ(joiner.Text(), "\xE2\x82\xAC");
    EXPECT_TRUE(joiner.Feed("\xE2\x82", 2));
    EXPECT_EQ(joiner.Text(), "\xE2");
    EXPECT_FALSE(joiner.Feed("", 0));
    EXPECT_FALSE(joiner.Flush());

    joiner.Clear();
    EXPECT_EQ(joiner.Length(), 0);
    // Clear must also drop a lead byte that is still waiting, so Flush finds nothing.
    EXPECT_FALSE(joiner.Feed("\xE2", 1));
    joiner.Clear();
    EXPECT_FALSE(joiner.Flush());
}

TEST(DiagnosisTest, RefusedFormulasGetTheirCodeAndSpanFromTheFrontEnd)
{
    SetCalcTraceEnabled(false);
    ZCalcFunctionTable catalogue;
    ZCalcParser parser(&catalogue);
    PrepareCalcParser(parser);
    const struct
    {
        const char* text;
        std::int32_t validity;
        const char* marks;
        const char* statusText;
    } cases[] = {
        {"a+b)*2", 35, "   ^", ""},
        {"sin 2", 5, "^^^", ""},
        {"*2", 40, "^", ""},
        {"x= {1 .. 5; 1} + 2", 29, "               ^^^", ""},
        {"{1 .. 2; 3", 38, "^", ""},
        {"abc() + 1", 6, "^^^", "abc"},
        // A token whose text also stands inside the token before it is found after that token.
        {"ab b(1,2)", 6, "   ^", "b"},
        {"x= 1 \xC2\xAC", 32, "     ^^", "\xC2\xAC"},
        {"x= 1 \xE2\x88\x80 2", 32, "     ^^^", "\xE2\x88\x80"},
        {"x= 1 \xF0\x9F\x98\x80", 32, "     ^^^^", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One parser serves all rows, so the validity and location of the previous formula must be
        // gone before the next parse.
        parser.Reset();
        parser.ParseUtf8(c.text, false);
        ZCalcExpressionStatus status;
        parser.GetExpressionStatus(status);
        EXPECT_EQ(status.mValidity, c.validity);
        EXPECT_EQ(status.mText, c.statusText);
        // Elements 1 and 3 are the begin and end columns, again with an exclusive end.
        const std::int32_t* location = parser.GetErrorLocation();
        EXPECT_EQ(std::string(static_cast<std::size_t>(location[1]), ' ') +
                      std::string(static_cast<std::size_t>(location[3] - location[1]), '^'),
                  c.marks);
    }
    SetCalcTraceEnabled(true);
}

} // namespace
