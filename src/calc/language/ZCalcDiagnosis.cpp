/*
 * Finds what is wrong with a formula from its tokens alone and reports one validity code with the
 * columns to mark. A single walk checks a token against the class of the one before it and then
 * counts it, so a check sees the bracket state left by the earlier tokens. A later finding
 * overwrites an earlier one, and the checks after the walk overwrite those made in it; a literal
 * model range right of the first assignment ends the walk at once. Separately, a joiner collects
 * single bytes into one UTF-8 character and keeps it as text.
 */
#include "ZCalcDiagnosis.h"

#include "ZCalcScanner.h"

namespace {

// Token classes of the walk.
enum TokenClass
{
    // Only the walk's initial value: ClassOf never returns it, so a check can tell that no token
    // came before.
    kClassStart = 0,
    kClassOther = 1,
    kClassOperand = 2,
    kClassAssign = 3,
    kClassOperator = 4,
    kClassSign = 5,
    kClassFunction = 6,
};

TokenClass ClassOf(const ZCalcToken& token)
{
    switch (token.mCode) {
    case kTokenNumber:
    case kTokenDegreeNumber:
    case kTokenName:
    case kTokenBracketName:
    case kTokenInfinity:
        return kClassOperand;
    case kTokenFunctionName:
    case kTokenUserFunctionName:
        return kClassFunction;
    case kTokenCompare:
    case kTokenTimes:
    case kTokenDivide:
    case kTokenPower:
        return kClassOperator;
    case kTokenAssign:
        return kClassAssign;
    case kTokenPlus:
    case kTokenMinus:
    case kTokenUnaryPlus:
    case kTokenUnaryMinus:
        return kClassSign;
    // Brackets, separators and superscripts land here together; OpensGroup and EndsOperand tell
    // them apart where it matters.
    default:
        return kClassOther;
    }
}

// Square brackets never form tokens of their own: a lone one is listed as a lexical error.
bool IsOpenSquare(const ZCalcToken& token)
{
    return token.mCode != kTokenBracketName && token.mText == "[";
}

bool IsCloseSquare(const ZCalcToken& token)
{
    return token.mCode != kTokenBracketName && token.mText == "]";
}

// An operand may follow an operator, so an opening bracket there is no misplaced operator.
bool OpensGroup(const ZCalcToken& token)
{
    return token.mCode == kTokenLParen || token.mCode == kTokenLBrace || IsOpenSquare(token);
}

// These end an operand, so an operator after them is in its place.
bool EndsOperand(const ZCalcToken& token)
{
    return token.mCode == kTokenRParen || token.mCode == kTokenRBrace || token.mCode == kTokenSuperscript ||
           token.mCode == kTokenReals || IsCloseSquare(token);
}

// Takes an optional sign and a number and moves pos past them. After a failure pos may already
// stand behind the sign, so the caller has to give up then.
bool IsRangeNumber(const std::vector<ZCalcToken>& tokens, std::size_t& pos)
{
    if (pos < tokens.size() && ClassOf(tokens[pos]) == kClassSign)
        ++pos;
    if (pos >= tokens.size())
        return false;
    const std::int32_t code = tokens[pos].mCode;
    if (code != kTokenNumber && code != kTokenDegreeNumber)
        return false;
    ++pos;
    return true;
}

bool IsToken(const std::vector<ZCalcToken>& tokens, std::size_t& pos, std::int32_t code)
{
    if (pos >= tokens.size() || tokens[pos].mCode != code)
        return false;
    ++pos;
    return true;
}

// The index of the "}" of a literal model range "{ a .. b ; c }" that starts at start, or -1.
std::int64_t LiteralRangeEnd(const std::vector<ZCalcToken>& tokens, std::size_t start)
{
    // The && chain stops at the first mismatch, and each step moves pos past what it matched. For
    // "{1..5;1}" starting at 0 the seven tokens leave pos at 7, so the closing brace is at 6.
    std::size_t pos = start;
    const bool range = IsToken(tokens, pos, kTokenLBrace) && IsRangeNumber(tokens, pos) &&
                       IsToken(tokens, pos, kTokenDots) && IsRangeNumber(tokens, pos) &&
                       IsToken(tokens, pos, kTokenSemicolon) && IsRangeNumber(tokens, pos) &&
                       IsToken(tokens, pos, kTokenRBrace);
    return range ? static_cast<std::int64_t>(pos - 1) : -1;
}

// The column just past the token, counted in bytes of its text: "sin" at offset 4 ends at 7.
std::int32_t TokenEnd(const ZCalcToken& token)
{
    return token.mOffset + static_cast<std::int32_t>(token.mText.size());
}

// Counts one kind of bracket and remembers the tokens to mark when the counts differ.
struct BracketCount
{
    std::int32_t mDepth = 0;
    std::int32_t mOpened = 0;
    std::int32_t mClosed = 0;
    // The last opening token met at the outermost level, and the last closing one without partner.
    std::size_t mLastOuterOpen = 0;
    std::size_t mLastUnmatchedClose = 0;

    void Open(std::size_t index)
    {
        // Deeper brackets leave the index alone, so in "((a)" the first one stays remembered.
        if (mDepth == 0)
            mLastOuterOpen = index;
        ++mDepth;
        ++mOpened;
    }
    void Close(std::size_t index)
    {
        // A closing bracket without partner leaves the depth at 0, so the next opening one counts
        // as outermost again.
        if (mDepth == 0)
            mLastUnmatchedClose = index;
        else
            --mDepth;
        ++mClosed;
    }
};

// Serves one run over one token list: the counts and the result gather in members and are not
// reset. The list is held by reference and must outlive the object.
class Diagnoser
{
public:
    explicit Diagnoser(const std::vector<ZCalcToken>& tokens) : mTokens(tokens) {}

    ZCalcTokenDiagnosis Run()
    {
        TokenClass previous = kClassStart;
        std::int32_t assignments = 0;
        std::size_t secondAssignment = 0;
        for (std::size_t i = 0; i < mTokens.size(); ++i) {
            const ZCalcToken& token = mTokens[i];
            const TokenClass tokenClass = ClassOf(token);
            if (token.mCode == kTokenAssign) {
                // In "a=b=c=d" the first branch takes index 1 and the second takes index 3; the
                // third sign only raises the count.
                if (mResult.mFirstAssignment < 0)
                    mResult.mFirstAssignment = static_cast<std::int32_t>(i);
                else if (assignments == 1)
                    secondAssignment = i;
                ++assignments;
            }
            // The index was set just above if this is the first assignment. In "sin = 3" the
            // missing parenthesis is therefore recorded as a flag and not as an error, and
            // CheckToken is skipped.
            const bool functionNameOfAssignment = previous == kClassFunction && token.mCode != kTokenLParen &&
                                                  mResult.mFirstAssignment == static_cast<std::int32_t>(i);
            if (functionNameOfAssignment)
                mResult.mFunctionNameBeforeAssignment = true;
            else if (CheckToken(i, tokenClass, previous))
                return mResult;
            // Has to follow CheckToken, which closes the innermost parenthesis entry that an
            // earlier Count pushed.
            Count(i);
            previous = tokenClass;
        }

        // Without tokens there is no last index: the subtraction below would wrap around.
        if (mTokens.empty())
            return mResult;
        const std::size_t last = mTokens.size() - 1;
        // The last token has no successor to expose it, so what it leaves open is checked here: "a
        // +" marks the "+".
        if (previous == kClassOperator || previous == kClassSign)
            Set(kValidityMisplacedOperator, last);
        else if (previous == kClassFunction)
            Set(kValidityFunctionWithoutParentheses, last);
        else if (previous == kClassAssign)
            Set(kValidityAssignmentAtEdge, last);
        if (assignments > 1)
            Set(kValidityManyAssignments, secondAssignment);
        // The order sets the priority, since a later mark replaces an earlier one: braces win over
        // square brackets, and those over parentheses.
        SetFromCounts(mParentheses, kValidityUnclosedParenthesis, kValidityUnopenedParenthesis);
        SetFromCounts(mSquares, kValidityUnclosedBracket, kValidityUnopenedBracket);
        SetFromCounts(mBraces, kValidityUnclosedBrace, kValidityUnopenedBrace);
        return mResult;
    }

private:
    // An opening parenthesis: the index of its token, the brace depth inside it and whether a
    // separator stood directly inside it.
    struct OpenParenthesis
    {
        std::size_t mIndex = 0;
        std::int32_t mBraceDepth = 0;
        bool mHasSeparator = false;
    };

    // The checks of one token against the class of the one before it; true when the walk ends.
    bool CheckToken(std::size_t i, TokenClass tokenClass, TokenClass previous)
    {
        const ZCalcToken& token = mTokens[i];
        // The function class implies a token before this one, so i - 1 is valid; the same holds
        // for the operator checks below.
        if (previous == kClassFunction && token.mCode != kTokenLParen)
            Set(kValidityFunctionWithoutParentheses, i - 1);

        const bool afterOperator = previous == kClassOperator || previous == kClassSign;
        // In "a * / b" the first operator is marked, in "a = * b" the operator itself for its
        // missing operand. Signs have their own class, so "a * -b" passes.
        if (tokenClass == kClassOperator) {
            if (afterOperator)
                Set(kValidityMisplacedOperator, i - 1);
            else if (previous == kClassStart || previous == kClassAssign ||
                     (previous == kClassOther && !EndsOperand(mTokens[i - 1])))
                Set(kValidityMissingOperand, i);
        }
        if (tokenClass == kClassAssign && i == 0)
            Set(kValidityAssignmentAtEdge, i);
        if (tokenClass == kClassOther && afterOperator && !OpensGroup(token))
            Set(kValidityMisplacedOperator, i - 1);

        // A name directly before a parenthesised list, or before empty parentheses, is used as a function.
        if (token.mCode == kTokenRParen && !mOpenParentheses.empty()) {
            // Copied because the entry is popped before it is used.
            const OpenParenthesis open = mOpenParentheses.back();
            mOpenParentheses.pop_back();
            // "foo()" and "foo(a, b)" qualify, while "foo(a)" does not, having neither empty
            // parentheses nor a separator.
            if (open.mIndex > 0 && mTokens[open.mIndex - 1].mCode == kTokenName &&
                (open.mIndex + 1 == i || open.mHasSeparator))
                SetUnknownFunction(open.mIndex - 1);
        }

        if (token.mCode == kTokenLBrace && mResult.mFirstAssignment >= 0 &&
            static_cast<std::int32_t>(i) > mResult.mFirstAssignment) {
            const std::int64_t end = LiteralRangeEnd(mTokens, i);
            if (end >= 0) {
                SetMisplacedRange(i, static_cast<std::size_t>(end));
                return true;
            }
        }
        return false;
    }

    // Updates the bracket counts after the token's checks. A separator belongs to the innermost
    // open parenthesis only at the brace depth where that one opened, so the semicolons in
    // "foo({1..5;1})" do not make it a list.
    void Count(std::size_t i)
    {
        const ZCalcToken& token = mTokens[i];
        if (token.mCode == kTokenLParen) {
            mParentheses.Open(i);
            mOpenParentheses.push_back({i, mBraces.mDepth, false});
        } else if (token.mCode == kTokenRParen)
            mParentheses.Close(i);
        else if (token.mCode == kTokenLBrace)
            mBraces.Open(i);
        else if (token.mCode == kTokenRBrace)
            mBraces.Close(i);
        else if (IsOpenSquare(token))
            mSquares.Open(i);
        else if (IsCloseSquare(token))
            mSquares.Close(i);
        else if ((token.mCode == kTokenComma || token.mCode == kTokenSemicolon) &&
                 !mOpenParentheses.empty() && mOpenParentheses.back().mBraceDepth == mBraces.mDepth)
            mOpenParentheses.back().mHasSeparator = true;
    }

    void Set(std::int32_t validity, std::size_t index)
    {
        SetSpan(validity, mTokens[index].mOffset, TokenEnd(mTokens[index]));
    }

    // Replaces whatever was found before; only the list of unknown functions keeps earlier
    // findings.
    void SetSpan(std::int32_t validity, std::int32_t begin, std::int32_t end)
    {
        mResult.mValidity = validity;
        mResult.mBeginColumn = begin;
        mResult.mEndColumn = end;
    }

    void SetUnknownFunction(std::size_t nameIndex)
    {
        Set(kValidityUnknownFunction, nameIndex);
        // Every such name is collected, though the marked columns show just the latest finding.
        mResult.mUnknownFunctions.push_back(mTokens[nameIndex].mText);
    }

    // A literal model range inside a larger right side: mark what stands beside it.
    void SetMisplacedRange(std::size_t open, std::size_t close)
    {
        const ZCalcToken& assign = mTokens[static_cast<std::size_t>(mResult.mFirstAssignment)];
        const std::size_t last = mTokens.size() - 1;
        // Text before the range comes first: with offsets from 0, "f = 2*{1..5;1}" marks columns 3
        // to 7, from behind the "=" through the brace. A range alone is marked whole; otherwise
        // the mark covers what follows it.
        if (static_cast<std::int32_t>(open) != mResult.mFirstAssignment + 1)
            SetSpan(kValidityMisplacedModelRange, TokenEnd(assign), TokenEnd(mTokens[open]));
        else if (close == last)
            SetSpan(kValidityMisplacedModelRange, mTokens[open].mOffset, TokenEnd(mTokens[close]));
        else
            SetSpan(kValidityMisplacedModelRange, mTokens[close + 1].mOffset, TokenEnd(mTokens[last]));
    }

    // Unequal counts mark one bracket: the outermost unclosed opening one, or the last unopened closing one.
    void SetFromCounts(const BracketCount& count, std::int32_t unclosed, std::int32_t unopened)
    {
        // More opened than closed means some bracket opened at depth 0, and the reverse means one
        // closed there, so the remembered index is a real one in both branches.
        if (count.mOpened > count.mClosed) {
            const ZCalcToken& token = mTokens[count.mLastOuterOpen];
            SetSpan(unclosed, token.mOffset, token.mOffset + 1);
        } else if (count.mClosed > count.mOpened) {
            const ZCalcToken& token = mTokens[count.mLastUnmatchedClose];
            SetSpan(unopened, token.mOffset, token.mOffset + 1);
        }
    }

    const std::vector<ZCalcToken>& mTokens;
    ZCalcTokenDiagnosis mResult;
    BracketCount mParentheses;
    BracketCount mSquares;
    BracketCount mBraces;
    std::vector<OpenParenthesis> mOpenParentheses;
};

// Length of a UTF-8 sequence from its lead byte; 1 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead)
{
    // The bytes 0xC0, 0xC1 and those above 0xF4 never occur in valid UTF-8 and count as single.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

bool IsContinuation(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

// Byte length of the first character of text: its whole sequence when present, else its first byte.
std::size_t FirstCharacterLength(const std::string& text)
{
    // Needs a non-empty text. C3 A9 gives 2, while C3 41 gives 1 because the second byte continues
    // nothing.
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[0]));
    if (text.size() < length)
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(static_cast<unsigned char>(text[i])))
            return 1;
    }
    return length;
}

} // namespace

ZCalcTokenDiagnosis DiagnoseTokens(const std::vector<ZCalcToken>& tokens)
{
    return Diagnoser(tokens).Run();
}

// Returns true when a character is complete. Bytes arriving one by one are held until the sequence
// is full: E2, 82, AC at spans 5, 6, 7 return false, false, true.
bool ZCalcUnknownCharJoiner::Feed(const std::string& text, std::int32_t span)
{
    if (!mPending.empty()) {
        // A byte continues the sequence only if it also lies directly behind the bytes held, which
        // the span shows; otherwise the held bytes are given out as they are.
        const bool continues = text.size() == 1 && IsContinuation(static_cast<unsigned char>(text[0])) &&
                               span == mLeadSpan + static_cast<std::int32_t>(mPending.size());
        if (!continues)
            return Complete(std::move(mPending));
        mPending += text;
        return mPending.size() == mExpected ? Complete(std::move(mPending)) : false;
    }
    if (text.empty())
        return false;
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[0]));
    // A lone lead byte has to wait for the rest; longer texts and single-byte characters complete
    // at once.
    if (text.size() == 1 && length > 1) {
        mPending = text;
        mExpected = length;
        mLeadSpan = span;
        return false;
    }
    return Complete(text.substr(0, FirstCharacterLength(text)));
}

// Gives out an unfinished sequence when no more bytes will come; false when nothing is held.
bool ZCalcUnknownCharJoiner::Flush()
{
    if (mPending.empty())
        return false;
    return Complete(std::move(mPending));
}

void ZCalcUnknownCharJoiner::Clear()
{
    mPending.clear();
    mExpected = 0;
    mLeadSpan = 0;
    // Unlike Complete, this also drops the finished character.
    mText.clear();
}

// Takes the text by value, so bytes moved out of mPending survive the clearing below. Always
// returns true, which lets the callers return its result directly.
bool ZCalcUnknownCharJoiner::Complete(std::string text)
{
    mText = std::move(text);
    mPending.clear();
    mExpected = 0;
    mLeadSpan = 0;
    return true;
}
