#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Codes the front end gives a formula the grammar refused, found from its token list.
enum CalcSyntaxValidity : std::int32_t
{
    kValidityNone = 0,
    kValiditySyntaxError = 3,
    kValidityFunctionWithoutParentheses = 5,
    kValidityUnknownFunction = 6,
    kValidityManyAssignments = 18,
    kValidityAssignmentAtEdge = 21,
    kValidityMisplacedModelRange = 29,
    kValidityUnclosedParenthesis = 34,
    kValidityUnopenedParenthesis = 35,
    kValidityUnclosedBracket = 36,
    kValidityUnopenedBracket = 37,
    kValidityUnclosedBrace = 38,
    kValidityUnopenedBrace = 39,
    kValidityMissingOperand = 40,
    kValidityMisplacedOperator = 41,
};

// One token of a token-list scan: its code (a lexical error is listed as kTokenListed, or as 269 for a
// lone "["), its text and its byte offset in the formula text.
struct ZCalcToken
{
    std::int32_t mCode = 0;
    std::string mText;
    std::int32_t mOffset = 0;
};

// What the token list tells about a refused formula. Columns are 0-based bytes on line 0.
struct ZCalcTokenDiagnosis
{
    // The most precise code found, kValidityNone when the tokens show nothing.
    std::int32_t mValidity = kValidityNone;
    // The text to mark; set whenever mValidity is not kValidityNone.
    std::int32_t mBeginColumn = 0;
    std::int32_t mEndColumn = 0;
    // Index of the first "=" token, -1 without one.
    std::int32_t mFirstAssignment = -1;
    // A function name stands right before the first "=".
    bool mFunctionNameBeforeAssignment = false;
    // Every name used as an unknown function, in order; the last is the one to show.
    std::vector<std::string> mUnknownFunctions;
};

// Derives a validity code and the span to mark from the tokens of a formula the grammar refused.
ZCalcTokenDiagnosis DiagnoseTokens(const std::vector<ZCalcToken>& tokens);

// Joins the bytes of an unknown UTF-8 character that the scanner reports one byte at a time. Each
// report gives the bytes and how many columns it spans; the span grows by one for each byte of the
// same character.
class ZCalcUnknownCharJoiner
{
public:
    // True when a character is complete: Text() and Length() give it. A report that does not continue
    // a pending sequence ends it, and the pending bytes stand as the character.
    bool Feed(const std::string& text, std::int32_t span);
    // Gives up a pending sequence as a character of its own; false when nothing is pending.
    bool Flush();
    void Clear();

    const std::string& Text() const { return mText; }
    std::int32_t Length() const { return static_cast<std::int32_t>(mText.size()); }

private:
    bool Complete(std::string text);

    std::string mPending;
    std::size_t mExpected = 0;
    std::int32_t mLeadSpan = 0;
    std::string mText;
};
