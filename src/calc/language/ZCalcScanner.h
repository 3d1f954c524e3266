#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ZCalcSymbol;
struct ZCalcMeasurementReference;

// Token codes the grammar reads. The front end inspects recorded codes by number, so they never change.
enum CalcTokenCode : std::int32_t
{
    kTokenEnd = 0,
    kTokenListed = 258,
    kTokenNumber = 259,
    kTokenDegreeNumber = 260,
    kTokenSuperscript = 261,
    kTokenInfinity = 262,
    kTokenName = 263,
    kTokenFunctionName = 264,
    kTokenUserFunctionName = 265,
    kTokenBracketName = 266,
    kTokenLParen = 267,
    kTokenRParen = 268,
    kTokenLBrace = 271,
    kTokenRBrace = 272,
    kTokenNewline = 273,
    kTokenCompare = 279,
    kTokenAssign = 280,
    kTokenPlus = 281,
    kTokenMinus = 282,
    kTokenTimes = 284,
    kTokenDivide = 285,
    kTokenUnaryPlus = 286,
    kTokenUnaryMinus = 287,
    kTokenPower = 288,
    kTokenComma = 289,
    kTokenSemicolon = 290,
    kTokenDots = 291,
    kTokenReals = 292,
};

// Lexical error codes the scanner reports to the front end.
enum CalcLexicalError : std::int32_t
{
    kLexicalUnterminatedQuote = 30,
    kLexicalUnterminatedBracket = 31,
    kLexicalUnknownCharacter = 32,
};

// The value of one token: owned text (numbers, superscripts, infinity), a symbol (names), a measurement
// reference (bracketed names) or a small integer (comparison kind).
struct ZCalcTokenValue
{
    enum class Tag
    {
        None,
        Text,
        Symbol,
        Reference,
        Integer
    };

    Tag mTag = Tag::None;
    std::string mText;
    ZCalcSymbol* mSymbol = nullptr;
    ZCalcMeasurementReference* mReference = nullptr;
    std::int32_t mInteger = 0;

    void Clear() { *this = ZCalcTokenValue(); }
};

// Begin and end of a token; lines and columns start at 1, columns count bytes of the UTF-8 text.
struct ZCalcTokenLocation
{
    std::int32_t mBeginLine = 1;
    std::int32_t mBeginColumn = 1;
    std::int32_t mEndLine = 1;
    std::int32_t mEndColumn = 1;
};

// Look-behind state that decides how "+" and "-" are read. The front end owns it and resets it before
// every parse.
class ZCalcScannerContext
{
public:
    void Reset()
    {
        mOperandExpected = true;
        mRangeState = 0;
    }
    bool IsOperandExpected() const { return mOperandExpected; }
    // Inside the step part of a range ("{", "..", ";") where an operand must follow.
    bool IsRangeStepSign() const { return mOperandExpected && mRangeState == 3; }
    std::int32_t RangeState() const { return mRangeState; }
    // Sets the flag and moves the range tracker for a returned token.
    void NoteToken(bool operandExpected, std::int32_t code);

private:
    bool mOperandExpected = true;
    std::int32_t mRangeState = 0;
};

// What the scanner needs from the parser front end: settings, name lookup, error reports and the token
// list of token-list mode.
class ZCalcScannerHost
{
public:
    virtual ~ZCalcScannerHost() = default;

    virtual bool IsDecimalComma() const = 0;
    virtual ZCalcScannerContext& ScannerContext() = 0;
    virtual std::int32_t CurrentScopeKind() const = 0;
    virtual void SetTokenLocation(const ZCalcTokenLocation& location) = 0;
    // A known symbol, or null.
    virtual ZCalcSymbol* LookUpName(const std::string& text) = 0;
    // A new undefined symbol for a name the lookup did not find.
    virtual ZCalcSymbol* DeclareName(const std::string& text, std::int32_t scopeKind, bool undefined) = 0;
    // The reference record for a bracketed name, brackets included in the text.
    virtual ZCalcMeasurementReference* ResolveBracketName(const std::string& text) = 0;
    virtual void OpenParenthesis() = 0;
    virtual void CloseParenthesis(std::int32_t beginLine) = 0;
    virtual void ReportLexicalError(std::int32_t code, const std::string& text,
                                    const ZCalcTokenLocation& location) = 0;
    virtual void ReportListedLexicalError(std::int32_t code, const std::string& text,
                                          const ZCalcTokenLocation& location) = 0;
    virtual void RecordListedToken(std::int32_t code, const std::string& text) = 0;

    // Whether a known name is a user function (its token differs from a built-in function's).
    static bool IsUserFunctionSymbol(const ZCalcSymbol* symbol);
};

// Whether the whole text scans as one name, so it can be written without quotes.
bool IsPlainCalcName(const std::string& text);

// Turns the UTF-8 text of one calculation into tokens for the grammar. The scanner keeps its own copy of
// the text; "@@@" toggles between normal and token-list mode.
class ZCalcScanner
{
public:
    // The text ends at its first NUL byte, if any.
    explicit ZCalcScanner(std::string text);

    // The next token code; fills value and moves location (its begin is set to its previous end first).
    std::int32_t NextToken(ZCalcTokenValue& value, ZCalcTokenLocation& location, ZCalcScannerHost& host);

    bool IsTokenListMode() const { return mTokenListMode; }

    // Line feeds scanned by every scanner of the process; used only to number lines in error traces.
    static std::int64_t LineCounter();

private:
    std::string mText;
    std::size_t mPos = 0;
    // The first "]" and line feed at or after an earlier position (npos: none left).
    std::size_t mNextClose = 0;
    std::size_t mNextFeed = 0;
    bool mTokenListMode = false;
};
