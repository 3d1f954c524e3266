/*
 * Replays a parsed tree against its formula text and stores in its nodes how many bytes lie before
 * their tokens. One byte cursor, mPos, is shared by the methods: Match guards against null and
 * depth, MatchKind takes a node's tokens and children in text order, and FindText or FindSymbol
 * moves the cursor past the token found. FindText takes the next occurrence and skips what lies
 * before it, so success means that the tokens occur in this order. MatchComparison alone moves the
 * cursor back, to try a second spelling.
 */
#include "calc/language/ZCalcTextLayout.h"
#include "calc/language/ZCalcTexts.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <algorithm>
#include <cctype>

namespace {
const char* const kNotEqualSign = "\xE2\x89\xA0";
const char* const kEqualSign = "\xE2\x89\xA1";
const char* const kGreaterEqualSign = "\xE2\x89\xA5";
const char* const kLessEqualSign = "\xE2\x89\xA4";
const char* const kInfinitySign = "\xE2\x88\x9E";

// The exponent's text in superscript characters: a leading minus and the digits; others are dropped.
std::string Superscript(const std::string& text)
{
    // The strings differ in byte length (two bytes for 1 to 3, three for the others), hence a
    // table and not an offset from a base character. "-12" becomes superscript minus, one, two;
    // "2.5" loses its point and becomes superscript 25.
    static const char* const digits[10] = {"\xE2\x81\xB0", "\xC2\xB9",     "\xC2\xB2",     "\xC2\xB3",
                                           "\xE2\x81\xB4", "\xE2\x81\xB5", "\xE2\x81\xB6", "\xE2\x81\xB7",
                                           "\xE2\x81\xB8", "\xE2\x81\xB9"};
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 && text[i] == '-')
            result += "\xE2\x81\xBB";
        else if (text[i] >= '0' && text[i] <= '9')
            result += digits[text[i] - '0'];
    }
    return result;
}

class LayoutMatcher
{
public:
    LayoutMatcher(const std::string& text, const CalcTypedSpellings& spellings)
        : mText(text), mSpellings(spellings)
    {
    }

    bool Match(ZCalcNode* node, int depth);

private:
    // Held at 255 so that it fits a layout byte: a distance of 300 is stored as 255 and does not
    // wrap to 44.
    static std::uint8_t Gap(std::size_t distance)
    {
        return static_cast<std::uint8_t>(std::min<std::size_t>(distance, 255));
    }

    bool FindText(const std::string& wanted, std::uint8_t* gap, bool bracketMode = false);
    bool FindSymbol(const ZCalcSymbol* symbol, std::uint8_t* gap);
    bool MatchKind(ZCalcNode* node, int depth);
    bool MatchComparison(ZCalcNode* node, int depth, const char* twoCharacters, const char* sign);
    bool MatchStatements(ZCalcNode* node, int depth, bool braced);

    // Both are references, so the text and the spellings must outlive the matcher.
    const std::string& mText;
    const CalcTypedSpellings& mSpellings;
    std::size_t mPos = 0;
};

bool LayoutMatcher::FindText(const std::string& wanted, std::uint8_t* gap, bool bracketMode)
{
    // An empty string would be found at once at the cursor; refusing it makes a node without a
    // name or exponent fail.
    if (wanted.empty())
        return false;
    if (bracketMode && wanted.size() >= 2 && wanted.front() == '[' && wanted.back() == ']') {
        // The bracketed name may carry a run or data-set part before its closing bracket.
        const std::string open = wanted.substr(0, wanted.size() - 1);
        // For "[T]" the search is for "[T", then for the next "]" behind it, so "[T:1]" matches as
        // a whole. Starting behind the name keeps a bracket inside the name from ending it early.
        const std::size_t at = mText.find(open, mPos);
        if (at == std::string::npos)
            return false;
        const std::size_t close = mText.find(']', at + open.size());
        if (close == std::string::npos)
            return false;
        if (gap)
            *gap = Gap(at - mPos);
        mPos = close + 1;
        return true;
    }
    const std::size_t at = mText.find(wanted, mPos);
    if (at == std::string::npos)
        return false;
    std::size_t distance = at - mPos;
    mPos = at + wanted.size();
    // A quoted name: the quotes belong to it.
    if (at > 0 && mText[at - 1] == '"' && mPos < mText.size() && mText[mPos] == '"') {
        // With two blanks before the opening quote the distance is 3 and becomes 2, as the quote
        // is no spacing. A distance of 0 means the quote lies before the cursor, and the unsigned
        // value must not wrap.
        distance = distance > 0 ? distance - 1 : 0;
        ++mPos;
    }
    if (gap)
        *gap = Gap(distance);
    return true;
}

// Tries the typed spelling first, but only directly after white space; unlike FindText it does not
// look further ahead for it. Otherwise the symbol's own name is searched, with bracket handling.
bool LayoutMatcher::FindSymbol(const ZCalcSymbol* symbol, std::uint8_t* gap)
{
    if (!symbol)
        return false;
    auto spelling = mSpellings.constFind(symbol);
    if (spelling != mSpellings.constEnd() && !spelling->empty()) {
        std::size_t start = mPos;
        while (start < mText.size() && std::isspace(static_cast<unsigned char>(mText[start])))
            ++start;
        // start is at most the text's size, so compare cannot throw; at the very end it compares
        // with an empty rest and fails.
        if (mText.compare(start, spelling->size(), *spelling) == 0) {
            if (gap)
                *gap = Gap(start - mPos);
            mPos = start + spelling->size();
            return true;
        }
    }
    return FindText(symbol->mName, gap, true);
}

bool LayoutMatcher::Match(ZCalcNode* node, int depth)
{
    // The recursion runs through here, so this test bounds the call stack. A null child counts as
    // a mismatch; callers test optional children themselves first.
    if (!node || depth > kMaxCalcTreeDepth)
        return false;
    return MatchKind(node, depth);
}

bool LayoutMatcher::MatchComparison(ZCalcNode* node, int depth, const char* twoCharacters, const char* sign)
{
    const std::size_t start = mPos;
    if (Match(node->mLeft, depth + 1) && FindText(twoCharacters, &node->mGap[0]) &&
        Match(node->mRight, depth + 1))
        return true;
    // The failed attempt may have moved the cursor past the left operand, so the left side is
    // matched again from the start and its gaps are written anew.
    mPos = start;
    return Match(node->mLeft, depth + 1) && FindText(sign, &node->mGap[0]) && Match(node->mRight, depth + 1);
}

// Slots: 0 for the opening brace, 1 for the semicolon, 2 for the closing brace. A null right side
// ends the list. Further statements hang on the right, one depth level each, so a long list also
// counts toward the depth limit.
bool LayoutMatcher::MatchStatements(ZCalcNode* node, int depth, bool braced)
{
    if (braced && !FindText("{", &node->mGap[0]))
        return false;
    if (!Match(node->mLeft, depth + 1) || !FindText(";", &node->mGap[1]))
        return false;
    if (node->mRight && !Match(node->mRight, depth + 1))
        return false;
    return !braced || FindText("}", &node->mGap[2]);
}

// The order of the operands in each && chain is the order of the tokens in the text: a token
// searched too early would carry the cursor past those before it. The slot number given to each
// token is the layout format of that node kind.
bool LayoutMatcher::MatchKind(ZCalcNode* node, int depth)
{
    const int next = depth + 1;
    std::uint8_t* gap = node->mGap;
    switch (node->mKind) {
    case kNodeNumber:
    case kNodeDegreeNumber:
        return node->mText && FindText(*node->mText, &gap[0]);
    case kNodeReference:
        return FindSymbol(node->GetSymbol(), &gap[0]);
    case kNodeAdd:
    case kNodeSubtract:
    case kNodeMultiply:
    case kNodeDivide:
    case kNodePower:
    case kNodeGreater:
    case kNodeLess: {
        const char* op = node->mKind == kNodeAdd        ? "+"
                         : node->mKind == kNodeSubtract ? "-"
                         : node->mKind == kNodeMultiply ? "*"
                         : node->mKind == kNodeDivide   ? "/"
                         : node->mKind == kNodePower    ? "^"
                         : node->mKind == kNodeGreater  ? ">"
                                                        : "<";
        return Match(node->mLeft, next) && FindText(op, &gap[0]) && Match(node->mRight, next);
    }
    case kNodeImpliedMultiply:
        // There is no operator token, so blanks between the factors go to the first token of the
        // right one.
        return Match(node->mLeft, next) && Match(node->mRight, next);
    case kNodeUnaryPlus:
    case kNodeUnaryMinus:
        return FindText(node->mKind == kNodeUnaryPlus ? "+" : "-", &gap[0]) && Match(node->mLeft, next);
    case kNodeSuperscriptPower: {
        ZCalcNode* exponent = node->mRight;
        if (!Match(node->mLeft, next) || !exponent || exponent->mKind != kNodeNumber || !exponent->mText)
            return false;
        // The exponent is not sent through Match because the text holds its superscript form, not
        // its digits. The gap goes to the exponent node, not to this one.
        return FindText(Superscript(*exponent->mText), &exponent->mGap[0]);
    }
    case kNodeNotEqual:
        return MatchComparison(node, depth, ZCalcTexts::kNotEqual, kNotEqualSign);
    case kNodeEqual:
        return MatchComparison(node, depth, ZCalcTexts::kEqual, kEqualSign);
    case kNodeGreaterEqual:
        return MatchComparison(node, depth, ZCalcTexts::kGreaterEqual, kGreaterEqualSign);
    case kNodeLessEqual:
        return MatchComparison(node, depth, ZCalcTexts::kLessEqual, kLessEqualSign);
    case kNodeFunctionCall:
    case kNodeUserFunctionCall:
    case kNodeXform: {
        // A missing binding or symbol gives an empty name, which FindText refuses. A call without
        // arguments has no right child and goes straight to the closing parenthesis.
        const std::string name =
            node->mKind == kNodeXform
                ? (node->mBinding ? CalcTransformBindings().BoundFunctionName(*node->mBinding)
                                  : std::string())
                : (node->GetSymbol() ? node->GetSymbol()->mName : std::string());
        if (!FindText(name, &gap[0]) || !FindText("(", &gap[1]))
            return false;
        if (node->mRight && !Match(node->mRight, next))
            return false;
        return FindText(")", &gap[2]);
    }
    case kNodeArgumentList: {
        if (!Match(node->mLeft, next))
            return false;
        const std::size_t comma = mText.find(',', mPos);
        const std::size_t semicolon = mText.find(';', mPos);
        // npos is the largest value, so min picks the separator that occurs first and gives npos
        // only when both are absent.
        const std::size_t at = std::min(comma, semicolon);
        if (at == std::string::npos)
            return false;
        gap[0] = Gap(at - mPos);
        // Slot 3 holds the separator character itself, not a distance.
        gap[3] = static_cast<std::uint8_t>(mText[at]);
        mPos = at + 1;
        return Match(node->mRight, next);
    }
    case kNodeFunctionDefinition: {
        const ZCalcSymbol* function = node->GetSymbol();
        // The search jumps from the name to the closing parenthesis, so the spacing of the
        // parameters is not recorded. The opening brace and that parenthesis have no slot; the
        // four slots go to the name, the closing brace, the equal sign and the final semicolon.
        if (!function || !FindText("{", nullptr) || !FindText(function->mName, &gap[0]) ||
            !FindText(")", nullptr) || !FindText("}", &gap[1]) || !FindText("=", &gap[2]))
            return false;
        ZCalcNode* body = node->mRight;
        // A statement list as body keeps the gaps of its braces in its own node.
        if (body && body->mKind == kNodeStatementList)
            return MatchStatements(body, next, true);
        return Match(body, next) && FindText(";", &gap[3]);
    }
    case kNodeStatementList:
        return MatchStatements(node, depth, false);
    case kNodeAssignment:
    case kNodeBadAssignment:
        return FindSymbol(node->GetSymbol(), &gap[0]) && FindText("=", &gap[1]) && Match(node->mRight, next);
    case kNodeParentheses:
        return FindText("(", &gap[0]) && Match(node->mLeft, next) && FindText(")", &gap[1]);
    case kNodeExpressionString:
        // The last byte keeps the length of the text span.
        return node->mText && FindText(*node->mText, &gap[0]);
    case kNodeModelRange:
        if (!FindText("{", &gap[0]) || !Match(node->mLeft, next) || !FindText(";", &gap[1]))
            return false;
        if (node->mRight && !Match(node->mRight, next))
            return false;
        return FindText("}", &gap[2]);
    case kNodeValueRange:
        // The searched text includes a blank on each side of the dots, so "0 .. 5" stores gap 0
        // and a second blank before the dots stores 1.
        return Match(node->mLeft, next) && FindText(ZCalcTexts::kRangeDots, &gap[0]) &&
               Match(node->mRight, next);
    case kNodeBranchIfThen:
        return FindText(ZCalcTexts::kIf, &gap[0]) && Match(node->mLeft, next) &&
               FindText(ZCalcTexts::kThen, &gap[1]) && Match(node->mRight, next) && FindText(";", &gap[2]);
    case kNodeBranchIfThEl:
        // The right child is expected to bring "then" and "else" itself, so the gaps of one
        // if-then-else are split between two nodes.
        return FindText(ZCalcTexts::kIf, &gap[0]) && Match(node->mLeft, next) && Match(node->mRight, next);
    case kNodeBranchThenElse:
        return FindText(ZCalcTexts::kThen, &gap[0]) && Match(node->mLeft, next) && FindText(";", &gap[1]) &&
               FindText(ZCalcTexts::kElse, &gap[2]) && Match(node->mRight, next) && FindText(";", &gap[3]);
    case kNodeInfinity:
        return FindText(kInfinitySign, &gap[0]);
    case kNodeEmptyParam:
        // Takes no text; blanks here count for the next token.
        return true;
    default:
        return false;
    }
}
} // namespace

bool MatchTextLayout(ZCalcNode* root, const std::string& text, const CalcTypedSpellings& spellings)
{
    LayoutMatcher matcher(text, spellings);
    // Text left over after the last token does not change the result.
    return matcher.Match(root, 0);
}
