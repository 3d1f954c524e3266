/*
 * Splits the text of a calculation into tokens by longest match. At a position NextToken asks the
 * matcher for a byte length per rule, keeps the longest, and turns the winning rule into a code, a
 * value and a location. Names, bracketed names, parentheses and errors go out through the host,
 * whose answers decide the code of a name. Whether a sign is unary depends on the tokens before
 * it, which NoteToken records in the host's context, so tokens must be drawn in text order. In
 * token-list mode tokens are handed to the host and the caller sees just a placeholder code.
 */
#include "ZCalcScanner.h"

#include "ZCalcSymbol.h"
#include "ZCalcTexts.h"
#include "ZCalcTrace.h"

#include <atomic>

namespace {

// Shared by the scanners of the process, and atomic so that scanners on different threads lose no
// count. Only a line feed returned as a newline token adds to it; one inside a continuation or in
// token-list mode does not.
std::atomic<std::int64_t> gLineCounter{0};

// Rules in priority order: among rules matching the same length, the earlier one wins.
enum Rule
{
    // Starting value of a search. kRuleUnknown offers one byte at every position, so a search does
    // not end on it.
    kRuleNone,
    kRulePlus,
    kRuleMinus,
    kRuleTimes,
    kRuleDivide,
    kRulePower,
    kRuleLParen,
    kRuleRParen,
    kRuleLBrace,
    kRuleRBrace,
    kRuleAssign,
    kRuleComma,
    kRuleSemicolon,
    kRuleDots,
    kRuleCompare,
    kRuleReals,
    kRuleInfinity,
    kRulePointNumber,
    kRuleCommaNumber,
    kRulePointDegree,
    kRuleCommaDegree,
    kRuleSuperscript,
    kRuleLineFeed,
    kRuleComment,
    kRuleBlank,
    kRuleContinuation,
    kRuleListedLineFeed,
    kRuleBracket,
    kRuleName,
    kRuleQuotedName,
    kRuleOpenBracket,
    kRuleOpenQuote,
    kRuleUnknown,
    kRuleSwitch,
};

// The matching methods return the byte length of their match at pos and 0 for no match, so
// NextToken can compare them directly. They keep no state between calls and do not move a
// position.
class Matcher
{
public:
    explicit Matcher(const std::string& text) : mText(text) {}

    // Byte length of the UTF-8 character at pos (0 when malformed or at the end); cp receives it.
    std::size_t Decode(std::size_t pos, std::uint32_t& cp) const
    {
        // cp may hold a partial value when 0 is returned, so callers must test the length before
        // they read cp.
        const std::size_t size = mText.size();
        if (pos >= size)
            return 0;
        const auto lead = static_cast<unsigned char>(mText[pos]);
        std::size_t length = 0;
        if (lead < 0x80) {
            cp = lead;
            return 1;
        }
        // The lead byte gives the length and the top bits, and each following byte adds six more.
        // "×" is C3 97: 0xC3 & 0x1F is 3, and (3 << 6) | 0x17 is 0xD7.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else
            return 0;
        // Written as a subtraction because pos is below size here, so nothing can wrap around. A
        // character cut off by the end of the text counts as malformed.
        if (size - pos < length)
            return 0;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(mText[pos + i]);
            if ((next & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (next & 0x3F);
        }
        // An overlong form never stands for a character, so it cannot smuggle ASCII into a name.
        const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Surrogates and values past U+10FFFF are no characters either.
        const bool character = cp >= least && (cp < 0xD800 || cp > 0xDFFF) && cp <= 0x10FFFF;
        return character ? length : 0;
    }

    // Length of the character at pos when it is one of the given code points, else 0.
    template <typename Pred> std::size_t CharIf(std::size_t pos, Pred pred) const
    {
        std::uint32_t cp = 0;
        const std::size_t length = Decode(pos, cp);
        return length != 0 && pred(cp) ? length : 0;
    }

    // compare throws when pos is past the end, hence the test first; pos equal to the size is
    // allowed and just fails to match. A literal longer than the remaining text does not match
    // either.
    bool At(std::size_t pos, const char* literal) const
    {
        return pos <= mText.size() &&
               mText.compare(pos, std::char_traits<char>::length(literal), literal) == 0;
    }

    // Takes ASCII, Arabic-Indic, extended Arabic-Indic and fullwidth digits. The Arabic decimal
    // separator U+066B is counted as a digit too, so it stays inside a number whichever separator
    // the setting uses.
    static bool IsDigit(std::uint32_t cp)
    {
        return (cp >= '0' && cp <= '9') || (cp >= 0x0660 && cp <= 0x0669) || (cp >= 0x06F0 && cp <= 0x06F9) ||
               (cp >= 0xFF10 && cp <= 0xFF19) || cp == 0x066B;
    }

    // ASCII letters and characters from U+0080 to U+FFFF can start a name unless they are excluded
    // below. The exclusions keep operators out of names: without them "a×b" would scan as one
    // name, because the name rule would match the longest piece.
    static bool IsNameStart(std::uint32_t cp)
    {
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))
            return true;
        // ASCII digits, "_" and "." are refused here and accepted by IsNameContinuation, so "x_1"
        // is one name while "_1" does not start one.
        if (cp < 0x80 || cp > 0xFFFF)
            return false;
        switch (cp) {
        case 0x00A0:
        case 0x00AC:
        case 0x00B2:
        case 0x00B3:
        case 0x00B9:
        case 0x00D7:
        case 0x00F7:
        case 0x02D6:
        case 0x02D7:
            return false;
        default:
            break;
        }
        // These blocks hold characters other rules read, such as the superscripts from U+2074, the
        // minus U+2212, the infinity sign U+221E and the multiplication signs U+2715 and U+2716.
        return !((cp >= 0x2000 && cp <= 0x2070) || (cp >= 0x2074 && cp <= 0x207B) ||
                 (cp >= 0x2200 && cp <= 0x22FF) || (cp >= 0x2700 && cp <= 0x27FF));
    }

    static bool IsNameContinuation(std::uint32_t cp)
    {
        return IsNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '_' || cp == '.';
    }

    // The superscripts 1, 2 and 3 have code points of their own outside the block from U+2070,
    // which is why SuperscriptToAscii treats them one by one.
    static bool IsSuperscriptDigit(std::uint32_t cp)
    {
        return cp == 0x2070 || cp == 0x00B9 || cp == 0x00B2 || cp == 0x00B3 || (cp >= 0x2074 && cp <= 0x2079);
    }

    // The four arithmetic matchers accept Unicode forms next to the ASCII sign. The forms differ
    // in byte length, for example 1 for "-" and 3 for U+2212, but end in the same token code.
    std::size_t Plus(std::size_t pos) const
    {
        return CharIf(pos, [](std::uint32_t cp) { return cp == '+' || cp == 0x02D6; });
    }
    std::size_t Minus(std::size_t pos) const
    {
        return CharIf(pos, [](std::uint32_t cp) { return cp == '-' || cp == 0x02D7 || cp == 0x2212; });
    }
    std::size_t Times(std::size_t pos) const
    {
        return CharIf(
            pos, [](std::uint32_t cp) { return cp == '*' || cp == 0x00D7 || cp == 0x2715 || cp == 0x2716; });
    }
    std::size_t Divide(std::size_t pos) const
    {
        return CharIf(
            pos, [](std::uint32_t cp) { return cp == '/' || cp == 0x00F7 || cp == 0x2044 || cp == 0x2215; });
    }

    // Longest comparison operator at pos; kind receives its comparison kind.
    std::size_t Compare(std::size_t pos, std::int32_t& kind) const
    {
        static const struct
        {
            const char* text;
            std::int32_t kind;
        } operators[] = {{"<>", 17},
                         {"==", 18},
                         {">=", 19},
                         {"<=", 20},
                         {"\xE2\x89\xA0", 17},
                         {"\xE2\x89\xA1", 18},
                         {"\xE2\x89\xA5", 19},
                         {"\xE2\x89\xA4", 20},
                         {">", 15},
                         {"<", 16}};
        // Keeps the longest operator, so the order of the table does not matter: for ">=" both ">"
        // and ">=" match and the two-byte entry gives kind 19. Without a match kind is left
        // untouched.
        std::size_t best = 0;
        for (const auto& op : operators) {
            const std::size_t length = std::char_traits<char>::length(op.text);
            if (length > best && At(pos, op.text)) {
                best = length;
                kind = op.kind;
            }
        }
        return best;
    }

    // The sign belongs to the match: "+∞" is 1 + 3 = 4 bytes and so beats the one-byte plus rule.
    std::size_t Infinity(std::size_t pos) const
    {
        std::size_t sign = (pos < mText.size() && (mText[pos] == '+' || mText[pos] == '-')) ? 1 : 0;
        return At(pos + sign, "\xE2\x88\x9E") ? sign + 3 : 0;
    }

    // Characters from {digit, separator}, one or more.
    std::size_t Mantissa(std::size_t pos, char separator) const
    {
        std::size_t end = pos;
        for (;;) {
            const std::size_t length = CharIf(
                end, [separator](std::uint32_t cp) { return IsDigit(cp) || cp == std::uint32_t(separator); });
            if (length == 0)
                return end - pos;
            end += length;
        }
    }

    // Finds the extent of a number and does not judge its form: "1.2.3" is taken whole, and
    // separators are accepted in the exponent as well.
    std::size_t Number(std::size_t pos, char separator) const
    {
        const std::size_t mantissa = Mantissa(pos, separator);
        if (mantissa == 0)
            return 0;
        std::size_t end = pos + mantissa;
        // The exponent counts only when digits or separators follow it. "2e+5" is 4 bytes, but in
        // "2e+" the match stops after "2" and the "e" is left to the name rule.
        if (end < mText.size() && (mText[end] == 'e' || mText[end] == 'E')) {
            std::size_t exponent = end + 1;
            if (exponent < mText.size() && (mText[exponent] == '+' || mText[exponent] == '-'))
                ++exponent;
            const std::size_t digits = Mantissa(exponent, separator);
            if (digits != 0)
                end = exponent + digits;
        }
        return end - pos;
    }

    // The degree sign takes two bytes, so "30°" gives 2 + 2 = 4 and wins over the plain number
    // rule with its 2.
    std::size_t DegreeNumber(std::size_t pos, char separator) const
    {
        const std::size_t number = Number(pos, separator);
        return number != 0 && At(pos + number, "\xC2\xB0") ? number + 2 : 0;
    }

    // An optional raised sign, then at least one raised digit. start marks the place after the
    // sign, so a sign alone gives 0, while "⁻²" gives 3 + 2 = 5 bytes.
    std::size_t Superscript(std::size_t pos) const
    {
        std::size_t end = pos + CharIf(pos, [](std::uint32_t cp) { return cp == 0x207A || cp == 0x207B; });
        const std::size_t start = end;
        while (const std::size_t length = CharIf(end, IsSuperscriptDigit))
            end += length;
        return end == start ? 0 : end - pos;
    }

    // Stops before the line feed, so the end of a commented line still produces its newline token.
    std::size_t Comment(std::size_t pos) const
    {
        if (!At(pos, "//"))
            return 0;
        const std::size_t feed = mText.find('\n', pos + 2);
        return (feed == std::string::npos ? mText.size() : feed) - pos;
    }

    std::size_t Blank(std::size_t pos) const
    {
        return CharIf(pos, [](std::uint32_t cp) { return cp == '\t' || cp == ' ' || cp == 0x00A0; });
    }

    // "[" one or more characters other than "]", then "]"; close is the first "]" after the "[" (or npos).
    std::size_t Bracket(std::size_t pos, std::size_t close) const
    {
        // "[]" is refused here and also by UnterminatedBracket, so its "[" ends up as an unknown
        // character.
        if (!At(pos, "[") || close == std::string::npos || close == pos + 1)
            return 0;
        return close + 1 - pos;
    }

    // "[" then characters other than "]" up to a line feed (included); close and feed are the first "]" and
    // line feed after the "[" (or npos).
    std::size_t UnterminatedBracket(std::size_t pos, std::size_t close, std::size_t feed) const
    {
        // When the "]" comes after the line feed both bracket rules match, and the closed one wins
        // because it is longer. In "[a", line feed, "b]" that is 5 bytes against 3. Without a line
        // feed behind it an open "[" matches neither.
        if (!At(pos, "[") || feed == std::string::npos || close < feed)
            return 0;
        return feed + 1 - pos;
    }

    std::size_t Name(std::size_t pos) const
    {
        std::size_t end = pos + CharIf(pos, IsNameStart);
        if (end == pos)
            return 0;
        while (const std::size_t length = CharIf(end, IsNameContinuation))
            end += length;
        return end - pos;
    }

    // An opening character, then characters other than the closing one and a line feed, then the closing one.
    std::size_t Delimited(std::size_t pos, char open, char close, bool atLeastOne) const
    {
        if (pos >= mText.size() || mText[pos] != open)
            return 0;
        // Stops at the first closing character or line feed, so a quoted name cannot run over the
        // end of its line.
        std::size_t end = pos + 1;
        while (end < mText.size() && mText[end] != close && mText[end] != '\n')
            ++end;
        if (end >= mText.size() || mText[end] != close || (atLeastOne && end == pos + 1))
            return 0;
        return end + 1 - pos;
    }

    // An opening character, then characters other than the closing one up to a line feed (included).
    std::size_t Unterminated(std::size_t pos, char open, char close) const
    {
        if (pos >= mText.size() || mText[pos] != open)
            return 0;
        std::size_t end = pos + 1;
        while (end < mText.size() && mText[end] != close && mText[end] != '\n')
            ++end;
        return end < mText.size() && mText[end] == '\n' ? end + 1 - pos : 0;
    }

private:
    // A reference and not a copy, so the text must outlive the matcher and stay unchanged while it
    // is used.
    const std::string& mText;
};

// Expects text that Superscript matched. The last branch relies on it: what reaches it is U+2070
// or U+2074 to U+2079, so U+2074 gives '0' + 4 = '4'. "⁻²" becomes "-2".
std::string SuperscriptToAscii(const std::string& text)
{
    const Matcher matcher(text);
    std::string ascii;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t length = matcher.Decode(pos, cp);
        if (length == 0)
            break;
        pos += length;
        if (cp == 0x207A)
            ascii += '+';
        else if (cp == 0x207B)
            ascii += '-';
        else if (cp == 0x00B9)
            ascii += '1';
        else if (cp == 0x00B2)
            ascii += '2';
        else if (cp == 0x00B3)
            ascii += '3';
        else
            ascii += char('0' + (cp - 0x2070));
    }
    return ascii;
}

// The first c at or after pos; cache holds the answer for an earlier pos and is reused while still ahead.
std::size_t NextAtOrAfter(const std::string& text, char c, std::size_t pos, std::size_t& cache)
{
    // An answer at or after pos is still the first one, because the search from the earlier
    // position found nothing in between. npos is larger than any position, so a failed search is
    // not repeated. This holds only while pos does not go backwards for the same text and
    // character.
    if (cache < pos)
        cache = text.find(c, pos);
    return cache;
}

} // namespace

// The name rule must cover the whole text and must also win against the rules tried before it in
// NextToken. The Arabic digit "٣" is both a name and a number of 2 bytes, so the number wins and
// the result is false; "٣x" is a longer name and passes.
bool IsPlainCalcName(const std::string& text)
{
    const Matcher matcher(text);
    const std::size_t size = text.size();
    if (size == 0 || matcher.Name(0) != size)
        return false;
    // A rule before the name rule that matches as much wins the tie ("ℝ" is the reals, not a name).
    std::int32_t compareKind = 0;
    // Numbers are tried with both separators, so the answer does not depend on the decimal
    // setting.
    const std::size_t earlier[] = {
        matcher.Plus(0),
        matcher.Minus(0),
        matcher.Times(0),
        matcher.Divide(0),
        matcher.Compare(0, compareKind),
        matcher.At(0, "\xE2\x84\x9D") ? std::size_t{3} : 0,
        matcher.Infinity(0),
        matcher.Number(0, '.'),
        matcher.Number(0, ','),
        matcher.DegreeNumber(0, '.'),
        matcher.DegreeNumber(0, ','),
        matcher.Superscript(0),
        matcher.Comment(0),
        matcher.Blank(0),
    };
    for (const std::size_t length : earlier) {
        if (length >= size)
            return false;
    }
    return true;
}

// Follows "{", "..", ";" and "}" through the states 1, 2, 3 and back to 0; a code that does not
// fit the current state leaves it as it is. In "{0 .. 5; +1}" the state is 3 when "+" arrives and
// an operand is expected, so that sign is read as unary.
void ZCalcScannerContext::NoteToken(bool operandExpected, std::int32_t code)
{
    mOperandExpected = operandExpected;
    if (mRangeState == 0 && code == kTokenLBrace)
        mRangeState = 1;
    else if (mRangeState == 1 && code == kTokenDots)
        mRangeState = 2;
    else if (mRangeState == 2 && code == kTokenSemicolon)
        mRangeState = 3;
    else if (mRangeState == 3 && code == kTokenRBrace)
        mRangeState = 0;
}

ZCalcScanner::ZCalcScanner(std::string text) : mText(std::move(text))
{
    const std::size_t nul = mText.find('\0');
    if (nul != std::string::npos)
        mText.resize(nul);
}

bool ZCalcScannerHost::IsUserFunctionSymbol(const ZCalcSymbol* symbol)
{
    return symbol != nullptr && symbol->mKind == kSymbolUserFunction;
}

std::int64_t ZCalcScanner::LineCounter()
{
    return gLineCounter.load();
}

// Loops until a piece of text gives a token; blanks, comments, continuations, mode switches and
// lexical errors do not return. At the end of the text it returns kTokenEnd, and does so again on
// further calls. In token-list mode the caller gets kTokenListed with an empty value, and the real
// code goes to the host.
std::int32_t ZCalcScanner::NextToken(ZCalcTokenValue& value, ZCalcTokenLocation& location,
                                     ZCalcScannerHost& host)
{
    value.Clear();
    location.mBeginLine = location.mEndLine;
    location.mBeginColumn = location.mEndColumn;
    const Matcher matcher(mText);
    const bool decimalComma = host.IsDecimalComma();
    ZCalcScannerContext& context = host.ScannerContext();

    while (mPos < mText.size()) {
        // Longest match; the earlier rule wins a tie.
        Rule rule = kRuleNone;
        std::size_t length = 0;
        std::int32_t compareKind = 0;
        // The strict comparison lets the rule considered first win a tie, so the order of the
        // calls below is the real priority. An isolated ".." is 2 bytes for both the dots and the
        // point number, and the dots win because they come first.
        const auto consider = [&](Rule candidate, std::size_t candidateLength) {
            if (candidateLength > length) {
                rule = candidate;
                length = candidateLength;
            }
        };
        const std::size_t pos = mPos;
        if (mTokenListMode)
            consider(kRuleSwitch, matcher.At(pos, ZCalcTexts::kTokenListMarker) ? 3 : 0);
        consider(kRulePlus, matcher.Plus(pos));
        consider(kRuleMinus, matcher.Minus(pos));
        consider(kRuleTimes, matcher.Times(pos));
        consider(kRuleDivide, matcher.Divide(pos));
        const char c = mText[pos];
        consider(kRulePower, c == '^' ? 1 : 0);
        consider(kRuleLParen, c == '(' ? 1 : 0);
        consider(kRuleRParen, c == ')' ? 1 : 0);
        consider(kRuleLBrace, c == '{' ? 1 : 0);
        consider(kRuleRBrace, c == '}' ? 1 : 0);
        consider(kRuleAssign, c == '=' ? 1 : 0);
        consider(kRuleComma, c == ',' ? 1 : 0);
        consider(kRuleSemicolon, c == ';' ? 1 : 0);
        consider(kRuleDots, matcher.At(pos, "..") ? 2 : 0);
        consider(kRuleCompare, matcher.Compare(pos, compareKind));
        consider(kRuleReals, matcher.At(pos, "\xE2\x84\x9D") ? 3 : 0);
        consider(kRuleInfinity, matcher.Infinity(pos));
        // The number rules refuse the separator the setting does not use.
        consider(kRulePointNumber, decimalComma ? 0 : matcher.Number(pos, '.'));
        consider(kRuleCommaNumber, decimalComma ? matcher.Number(pos, ',') : 0);
        consider(kRulePointDegree, decimalComma ? 0 : matcher.DegreeNumber(pos, '.'));
        consider(kRuleCommaDegree, decimalComma ? matcher.DegreeNumber(pos, ',') : 0);
        consider(kRuleSuperscript, matcher.Superscript(pos));
        // In token-list mode these rules are off, so "//" is listed as two division signs instead
        // of starting a comment.
        if (!mTokenListMode) {
            consider(kRuleLineFeed, c == '\n' ? 1 : 0);
            consider(kRuleComment, matcher.Comment(pos));
        }
        consider(kRuleBlank, matcher.Blank(pos));
        if (!mTokenListMode)
            consider(kRuleContinuation, matcher.At(pos, "\\\n") ? 2 : 0);
        // The next "]" and line feed are searched once for all "[" before them, so a run of "[" stays linear.
        const std::size_t close = NextAtOrAfter(mText, ']', pos + 1, mNextClose);
        const std::size_t feed = NextAtOrAfter(mText, '\n', pos + 1, mNextFeed);
        consider(kRuleBracket, matcher.Bracket(pos, close));
        consider(kRuleName, matcher.Name(pos));
        consider(kRuleQuotedName, matcher.Delimited(pos, '"', '"', false));
        consider(kRuleOpenBracket, matcher.UnterminatedBracket(pos, close, feed));
        consider(kRuleOpenQuote, matcher.Unterminated(pos, '"', '"'));
        if (mTokenListMode && c == '\n')
            consider(kRuleListedLineFeed, 1);
        // Takes a single byte, so malformed UTF-8 is passed one byte at a time and the loop still
        // moves forward.
        consider(kRuleUnknown, 1);
        if (!mTokenListMode)
            consider(kRuleSwitch, matcher.At(pos, ZCalcTexts::kTokenListMarker) ? 3 : 0);

        // An unterminated bracket or quote gives its line feed back to the input.
        if (rule == kRuleOpenBracket || rule == kRuleOpenQuote)
            --length;
        // length is at least 1 here, since the two rules above match at least an opening character
        // and a line feed. mPos therefore advances in every round.
        std::string text = mText.substr(pos, length);
        mPos += length;
        location.mEndColumn += static_cast<std::int32_t>(length);

        std::int32_t code = kTokenEnd;
        bool operandExpected = false;
        switch (rule) {
        case kRuleSwitch:
            mTokenListMode = !mTokenListMode;
            continue;
        case kRuleBlank:
            // Moves the begin up to the end, so the next token does not include the blanks before
            // it.
            location.mBeginLine = location.mEndLine;
            location.mBeginColumn = location.mEndColumn;
            continue;
        case kRuleComment:
            WriteCalcOutput("Found comment\n");
            continue;
        // Joins two lines for the grammar: no newline token is produced, the line number stays and
        // the columns count on.
        case kRuleContinuation:
            WriteCalcOutput("c> ");
            continue;
        case kRuleListedLineFeed:
            WriteCalcOutput("\n");
            location.mBeginLine = location.mEndLine;
            location.mBeginColumn = location.mEndColumn;
            continue;
        case kRuleLineFeed:
            // The end moves to column 1 of the next line, which becomes the begin of the token
            // after this one.
            ++location.mEndLine;
            location.mEndColumn = 1;
            ++gLineCounter;
            code = kTokenNewline;
            break;
        case kRulePlus:
            // A plus is unary only in the step of a range, where AnalyseRange takes a signed step
            // as an increment and a plain one as a number of points. Elsewhere it stays the binary
            // plus.
            code = !mTokenListMode && context.IsRangeStepSign() ? kTokenUnaryPlus : kTokenPlus;
            operandExpected = code == kTokenPlus;
            break;
        case kRuleMinus:
            // In "2*-3" the "*" has set the expectation, so the minus is unary; in "2-3" the
            // number has cleared it. A unary sign clears it as well, so a second minus right
            // behind it is read as binary.
            code = !mTokenListMode && context.IsOperandExpected() ? kTokenUnaryMinus : kTokenMinus;
            operandExpected = code == kTokenMinus;
            break;
        case kRuleTimes:
            code = kTokenTimes;
            operandExpected = true;
            break;
        case kRuleDivide:
            code = kTokenDivide;
            operandExpected = true;
            break;
        case kRulePower:
            code = kTokenPower;
            operandExpected = true;
            break;
        case kRuleLParen:
            code = kTokenLParen;
            operandExpected = true;
            if (!mTokenListMode)
                host.OpenParenthesis();
            break;
        case kRuleRParen:
            code = kTokenRParen;
            if (!mTokenListMode)
                host.CloseParenthesis(location.mBeginLine);
            break;
        case kRuleLBrace:
            code = kTokenLBrace;
            operandExpected = true;
            break;
        case kRuleRBrace:
            code = kTokenRBrace;
            break;
        case kRuleAssign:
            code = kTokenAssign;
            operandExpected = true;
            break;
        case kRuleComma:
            // With a decimal comma, "1,5" has already matched as a number, so what arrives here is
            // a lone comma. It is dropped without a token, and arguments have to be separated by
            // ";".
            if (decimalComma && !mTokenListMode)
                continue;
            code = kTokenComma;
            operandExpected = true;
            break;
        case kRuleSemicolon:
            code = kTokenSemicolon;
            operandExpected = true;
            break;
        case kRuleDots:
            code = kTokenDots;
            operandExpected = true;
            break;
        case kRuleCompare:
            code = kTokenCompare;
            operandExpected = true;
            value.mTag = ZCalcTokenValue::Tag::Integer;
            value.mInteger = compareKind;
            break;
        case kRuleReals:
            code = kTokenReals;
            break;
        case kRuleInfinity:
        case kRulePointNumber:
        case kRuleCommaNumber:
        case kRulePointDegree:
        case kRuleCommaDegree:
            code = rule == kRuleInfinity                                    ? kTokenInfinity
                   : (rule == kRulePointDegree || rule == kRuleCommaDegree) ? kTokenDegreeNumber
                                                                            : kTokenNumber;
            // The text goes out as typed, with its own digits, separator and sign; nothing is
            // converted to a number here.
            value.mTag = ZCalcTokenValue::Tag::Text;
            value.mText = text;
            break;
        case kRuleSuperscript:
            code = kTokenSuperscript;
            value.mTag = ZCalcTokenValue::Tag::Text;
            value.mText = SuperscriptToAscii(text);
            break;
        case kRuleBracket:
            code = kTokenBracketName;
            if (!mTokenListMode) {
                // ResolveBracketName receives only the text, so the host must be told the location
                // before the call.
                host.SetTokenLocation(location);
                value.mTag = ZCalcTokenValue::Tag::Reference;
                value.mReference = host.ResolveBracketName(text);
            }
            break;
        case kRuleName:
        case kRuleQuotedName: {
            if (!mTokenListMode)
                host.SetTokenLocation(location);
            // A name the host finds becomes one of the two function tokens; a name it does not
            // find is declared as undefined and becomes kTokenName. Both calls also happen in
            // token-list mode, and a quoted name is passed with its quotes.
            ZCalcSymbol* symbol = host.LookUpName(text);
            if (symbol != nullptr)
                code = ZCalcScannerHost::IsUserFunctionSymbol(symbol) ? kTokenUserFunctionName
                                                                      : kTokenFunctionName;
            else {
                symbol = host.DeclareName(text, host.CurrentScopeKind(), true);
                code = kTokenName;
            }
            if (!mTokenListMode) {
                value.mTag = ZCalcTokenValue::Tag::Symbol;
                value.mSymbol = symbol;
            }
            break;
        }
        case kRuleOpenBracket:
        case kRuleOpenQuote:
        case kRuleUnknown: {
            const std::int32_t error = rule == kRuleOpenBracket ? kLexicalUnterminatedBracket
                                       : rule == kRuleOpenQuote ? kLexicalUnterminatedQuote
                                                                : kLexicalUnknownCharacter;
            // Scanning goes on after the report, so one call can report several errors before it
            // returns the next token.
            if (mTokenListMode)
                host.ReportListedLexicalError(error, text, location);
            else
                host.ReportLexicalError(error, text, location);
            continue;
        }
        case kRuleNone:
            continue;
        }

        if (mTokenListMode) {
            // Drops what the switch has stored, so listed tokens carry no value. The context is
            // not updated either, and normal mode resumes with the state it had before the switch.
            value.Clear();
            host.RecordListedToken(code, text);
            return kTokenListed;
        }
        // A function name leaves the context as it was; the "(" behind it sets the expectation of
        // an operand itself.
        if (code != kTokenFunctionName && code != kTokenUserFunctionName)
            context.NoteToken(operandExpected, code);
        return code;
    }
    return kTokenEnd;
}
