/*
 * Writes a calculation tree back out, either as formula text, plain or HTML, or as MathML.
 * RenderText and RenderMathML each clear mOutput, reject a tree that is too deep, walk the nodes
 * recursively and copy the result to the caller. In both walks a node method handles the error
 * colour and a body method writes the kind, going back to the node method for the children.
 * Everything is appended to mOutput, so the order of calls is the order of the output. mBare and
 * mInsideError steer colours in the MathML walk and are set by RenderMathML before it starts.
 */
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcTexts.h"

#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {
// Start tag for the namespaced form; with it mBare is set and the white styles are left out.
const char* const kMathStartNamespaced =
    "<math xmlns:mml=\"http://www.w3.org/1998/Math/MathML\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">";
const char* const kStyleWhite = "<mstyle color=\"white\">";
const char* const kStyleRed = "<mstyle color=\"red\">";
const char* const kStyleEnd = "</mstyle>";
const char* const kSpanBlack = "<span style=\"color:#000000;\">";
const char* const kSpanRed = "<span style=\"color:#ff0000;\">";
const char* const kSpanEnd = "</span>";
const char* const kAmpersand = "&amp;";
const char* const kFencedRound = "<mfenced open=\"(\" close=\")\" separators=\"\">";
const char* const kFencedEnd = "</mfenced>";
// UTF-8 bytes of the infinity sign U+221E, the double-struck R U+211D and the direction marks
// U+200F and U+200E.
const char* const kInfinity = "\xE2\x88\x9E";
const char* const kReals = "\xE2\x84\x9D";
const char* const kRtlMark = "\xE2\x80\x8F";
const char* const kLtrMark = "\xE2\x80\x8E";

// Subscript digits U+2080 to U+2089 are E2 82 80 to E2 82 89 in UTF-8.
bool IsSubscriptDigitAt(const std::string& text, std::size_t pos)
{
    // The casts are needed because plain char may be signed; 0xE2 would then be negative and the
    // comparison would fail.
    return pos + 2 < text.size() && static_cast<unsigned char>(text[pos]) == 0xE2 &&
           static_cast<unsigned char>(text[pos + 1]) == 0x82 &&
           static_cast<unsigned char>(text[pos + 2]) >= 0x80 &&
           static_cast<unsigned char>(text[pos + 2]) <= 0x89;
}

bool EndsWithSubscriptDigit(const std::string& text)
{
    // A subscript digit takes three bytes, so the last one starts at size - 3.
    return text.size() >= 3 && IsSubscriptDigitAt(text, text.size() - 3);
}

bool HasSubscriptDigit(const std::string& text)
{
    // Steps byte by byte. In valid UTF-8 this cannot match inside another character, because 0xE2
    // occurs only as a first byte.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsSubscriptDigitAt(text, i))
            return true;
    }
    return false;
}

// Markup-significant characters as entities.
std::string Escaped(const std::string& text)
{
    // One pass over the input, so the "&" of an entity just written is not escaped again.
    // Quotation marks stay as they are, which fits element content but not attribute values.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += kAmpersand;
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ToUtf8(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool IsBracketed(const std::string& name)
{
    // The length test keeps a lone "[" from counting as both the opening and the closing bracket.
    return name.size() >= 2 && name.front() == '[' && name.back() == ']';
}

std::string WithoutBrackets(const std::string& name)
{
    return IsBracketed(name) ? name.substr(1, name.size() - 2) : name;
}

// "name (unit)", or the name alone without a unit.
std::string ComposeLabel(const std::string& name, const std::optional<std::string>& unit)
{
    return unit && !unit->empty() ? name + ZCalcTexts::kUnitOpen + *unit + ZCalcTexts::kUnitClose : name;
}

bool IsCallKind(std::uint32_t kind)
{
    return kind == kNodeFunctionCall || kind == kNodeUserFunctionCall || kind == kNodeXform;
}

// Operand kinds written after a sign without parentheses.
bool SignOperandNeedsNoParentheses(std::uint32_t kind)
{
    // An operand outside this list is fenced in MathML, while in text it is left to the precedence
    // test of TextOperand.
    return IsLeafKind(kind) || IsProductOrPowerKind(kind) || kind == kNodeParentheses ||
           kind == kNodeFunctionCall;
}

// The arguments of a call: the entries of its ArgumentList chain.
std::vector<const ZCalcNode*> CallArguments(const ZCalcNode* call)
{
    // The chain leans to the right: f(a; b; c) is List(a, List(b, c)). The loop collects a and b,
    // and c is the remaining node that is no list. A null entry is kept so that the positions of
    // the others hold.
    std::vector<const ZCalcNode*> arguments;
    const ZCalcNode* rest = call->mRight;
    while (rest && rest->mKind == kNodeArgumentList) {
        arguments.push_back(rest->mLeft);
        rest = rest->mRight;
    }
    if (rest)
        arguments.push_back(rest);
    return arguments;
}

// An unset member means that nothing was selected or that no lookup function is available, which
// differs from an empty name.
struct UnitAndDataSet
{
    std::optional<std::string> mUnit;
    std::optional<std::string> mDataSet;
};

// Translates the codes of a run selector into names: the unit code is in its mInteger, with -1 for
// none, and the data set hangs at its right child. Another node kind or a missing symbol gives an
// empty result.
UnitAndDataSet LookUpRunSelector(const ZCalcRenderContext& context, const ZCalcSymbol* symbol,
                                 const ZCalcNode* runSelector)
{
    UnitAndDataSet found;
    if (!runSelector || runSelector->mKind != kNodeRunSelector || !symbol)
        return found;
    // The name functions in the context are optional, so each is tested before it is called.
    if (runSelector->mInteger != -1 && context.mUnitName)
        found.mUnit = context.mUnitName(symbol, runSelector->mInteger);
    const ZCalcNode* dataSet = runSelector->mRight;
    if (dataSet && dataSet->mKind == kNodeDataSetId && context.mDataSetName)
        found.mDataSet = context.mDataSetName(symbol, dataSet->mInteger, dataSet->mInteger2);
    return found;
}
} // namespace

// The argument separator depends on the decimal sign: with a decimal comma, f(1,5;2) keeps its two
// arguments apart, which a comma as separator would not.
ZCalcRenderer::ZCalcRenderer(const ZCalcRenderContext& context, const ZCalcNode* root, bool html,
                             bool omitTarget, bool currentRunLabels, bool machineReferences,
                             bool suppressUnits)
    : mContext(context), mRoot(root), mHtml(html), mOmitTarget(omitTarget),
      mCurrentRunLabels(currentRunLabels), mMachineReferences(machineReferences),
      mSuppressUnits(suppressUnits), mSeparator(context.mDecimalComma ? ";" : ",")
{
}

// Checks the depth with a stack of its own and not by recursion, so that a very deep tree cannot
// exhaust the call stack before it is rejected. The root counts as 1, and a depth equal to
// kMaxCalcTreeDepth is still accepted.
bool ZCalcRenderer::TooDeep() const
{
    std::vector<std::pair<const ZCalcNode*, int>> stack;
    if (mRoot)
        stack.emplace_back(mRoot, 1);
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxCalcTreeDepth)
            return true;
        if (const ZCalcNode* left = WalkLeft(node))
            stack.emplace_back(left, depth + 1);
        if (const ZCalcNode* right = WalkRight(node))
            stack.emplace_back(right, depth + 1);
    }
    return false;
}

// Names and typed text go through here to be escaped in HTML. Markup written by the renderer is
// appended to mOutput directly, or its own brackets would be escaped as well.
void ZCalcRenderer::AppendUserText(const std::string& text)
{
    mOutput += mHtml ? Escaped(text) : text;
}

// Writes the blanks stored in one of the node's gap slots 0 to 3. Other indexes write nothing, and
// TextStatement passes -1 for that purpose.
void ZCalcRenderer::AppendGap(const ZCalcNode* node, int index)
{
    if (!node || index < 0 || index > 3)
        return;
    // HTML collapses a run of ordinary spaces into one, so no-break spaces keep the count.
    for (int i = 0; i < node->mGap[index]; ++i)
        mOutput += mHtml ? "&nbsp;" : " ";
}

// The gap comes before the token, and the token is written without escaping.
void ZCalcRenderer::AppendToken(const ZCalcNode* node, int gapIndex, const std::string& token)
{
    AppendGap(node, gapIndex);
    mOutput += token;
}

// Writes a mark for either direction, whereas AppendRtlMark adds one only to right-to-left text.
void ZCalcRenderer::AppendDirectionMark()
{
    mOutput += mContext.mRightToLeft ? kRtlMark : kLtrMark;
}

void ZCalcRenderer::AppendRtlMark()
{
    if (mContext.mRightToLeft)
        mOutput += kRtlMark;
}

// Four significant digits: 3.14159 becomes "3.142", or "3,142" with a decimal comma, and 123456
// becomes "1.235e+05".
std::string ZCalcRenderer::FormatNumber(double value) const
{
    std::string text = QString::number(value, 'g', 4).toStdString();
    if (mContext.mDecimalComma) {
        for (char& c : text) {
            if (c == '.')
                c = ',';
        }
    }
    return text;
}

std::string ZCalcRenderer::NumberText(const ZCalcNode* node) const
{
    // The stored spelling is preferred, so a number typed with more than four digits is not
    // rounded.
    if (node->mText)
        return *node->mText;
    // The sign of mInteger selects "-", "+" or no sign in front of the infinity symbol.
    if (node->mKind == kNodeInfinity)
        return std::string(node->mInteger < 0 ? "-" : (node->mInteger > 0 ? "+" : "")) + kInfinity;
    std::string text = FormatNumber(node->mNumber);
    if (node->mKind == kNodeDegreeNumber)
        text += "\xC2\xB0";
    return text;
}

// Kinds with a fixed spelling are answered first; the others take their name from the catalogue
// through the operator's function id. The result is empty without a catalogue or without such an
// id.
std::string ZCalcRenderer::OperatorSpelling(std::uint32_t kind) const
{
    switch (kind) {
    case kNodeImpliedMultiply:
        return " ";
    case kNodeUnaryPlus:
        return "+";
    case kNodeUnaryMinus:
        return "-";
    case kNodeArgumentList:
        return mSeparator;
    default:
        break;
    }
    const std::int32_t id = OperatorFunctionId(kind);
    if (mContext.mCatalogue && id != CalcFunctionId::NoFunction)
        return ToUtf8(mContext.mCatalogue->GetNameById(static_cast<std::uint32_t>(id)));
    return std::string();
}

// Gives -1 where no catalogue function stands behind the node, as for a user function or an
// unbound transform. Callers test id >= 0 before they ask the catalogue.
std::int32_t ZCalcRenderer::FunctionIdOf(const ZCalcNode* node) const
{
    if (node->mKind == kNodeXform)
        return node->mBinding ? CalcTransformBindings().BoundFunctionId(*node->mBinding) : -1;
    const ZCalcSymbol* symbol = node->GetSymbol();
    if (node->mKind == kNodeFunctionCall && symbol && symbol->mKind == kSymbolBuiltInFunction)
        return symbol->mFunctionId;
    return -1;
}

// The name shown in text: a built-in function's localised name when one is set.
std::string ZCalcRenderer::FunctionName(const ZCalcNode* node) const
{
    // Tries the localised catalogue name, then the bound name of a transform, then the name of the
    // symbol. An unbound transform gives an empty string.
    const std::int32_t id = FunctionIdOf(node);
    if (id >= 0 && mContext.mCatalogue) {
        const QByteArray localized = mContext.mCatalogue->GetLocalizedNameUtf8(id);
        if (!localized.isNull())
            return ToUtf8(localized);
    }
    if (node->mKind == kNodeXform)
        return node->mBinding ? CalcTransformBindings().BoundFunctionName(*node->mBinding) : std::string();
    const ZCalcSymbol* symbol = node->GetSymbol();
    return symbol ? symbol->mName : std::string();
}

namespace {
// Whether a reference's text would read as the exponent or degree sign of a number written before it.
bool ContinuesNumber(const ZCalcNode* reference)
{
    const ZCalcSymbol* symbol = reference->GetSymbol();
    // An unresolved reference has no symbol, so its typed text is examined instead.
    const std::string name = symbol ? symbol->mName : reference->mText.value_or(std::string());
    return !name.empty() && (name[0] == 'e' || name[0] == 'E' || name.compare(0, 2, "\xC2\xB0") == 0);
}
} // namespace

namespace {
// Whether the text ends with a superscript digit or minus sign.
bool EndsWithSuperscript(const std::string& text)
{
    const std::size_t size = text.size();
    // The superscripts 1, 2 and 3 are two-byte characters, C2 B9, C2 B2 and C2 B3. The other
    // digits and the minus sign are three bytes starting with E2 81, hence the two separate tests.
    if (size >= 2 && text[size - 2] == '\xC2') {
        const char last = text[size - 1];
        if (last == '\xB9' || last == '\xB2' || last == '\xB3')
            return true;
    }
    if (size >= 3 && text[size - 3] == '\xE2' && text[size - 2] == '\x81') {
        const auto last = static_cast<unsigned char>(text[size - 1]);
        return last == 0xB0 || (last >= 0xB4 && last <= 0xB9) || last == 0xBB;
    }
    return false;
}
} // namespace

// Whether the two operands of a product would run together in text ("2x" stays joined, "x y" does not).
bool ZCalcRenderer::NeedsVisibleSeparation(const ZCalcNode* node) const
{
    // True asks for a gap or a multiplication sign between the factors. The implied product in
    // text uses the answer, and so do both kinds of product in MathML.
    const ZCalcNode* left = node->mLeft;
    const ZCalcNode* right = node->mRight;
    if (!left || !right)
        return true;
    // A quotient followed by an operand that binds more tightly than precedence 2 is written
    // without a separator.
    if (left->mKind == kNodeDivide && OperatorPrecedence(right->mKind) > 2)
        return false;
    if (IsNumberLiteralKind(left->mKind)) {
        // Native digits are name characters too: a name written after them would join the number.
        const std::string digits = left->mText.value_or(std::string());
        if (!digits.empty() && static_cast<unsigned char>(digits.front()) >= 0x80)
            return true;
        const ZCalcNode* reference = right;
        // The right side may be a product or power whose first factor comes next in the text, so
        // in "2x²" it is the x that is examined. For x the result is false and the two stay
        // joined.
        if (IsProductOrPowerKind(right->mKind) && right->mLeft)
            reference = right->mLeft;
        // A name that would read as part of the number ("2" "e5" is 2e5, "7" "°7" is 7°) keeps its gap.
        if (reference->mKind == kNodeReference)
            return ContinuesNumber(reference);
    }
    return true;
}

// Writes the tree as text. A missing root succeeds with empty output, while a tree that is too
// deep returns false with the output empty too.
bool ZCalcRenderer::RenderText(QString& output)
{
    mOutput.clear();
    output.clear();
    if (!mRoot)
        return true;
    if (TooDeep())
        return false;
    // In HTML a root that holds a plain expression string is shown red as a whole; other roots
    // start in a black span.
    if (mHtml && mRoot->mKind == kNodeExpressionString) {
        mOutput += kSpanRed;
        AppendUserText(mRoot->mText.value_or(std::string()));
        mOutput += kSpanEnd;
    } else {
        if (mHtml)
            mOutput += kSpanBlack;
        TextNode(mRoot, 1);
        if (mHtml)
            mOutput += kSpanEnd;
    }
    output = QString::fromStdString(mOutput);
    return true;
}

// Puts the red error span around a node in HTML, for state 4 or a bad assignment. Outside HTML the
// same walk writes no spans.
void ZCalcRenderer::TextNode(const ZCalcNode* node, int depth)
{
    if (!node || depth > kMaxCalcTreeDepth)
        return;
    const bool red = mHtml && (node->mState == 4 || node->mKind == kNodeBadAssignment);
    // A call's error span covers only its name.
    if (red && IsCallKind(node->mKind)) {
        TextCall(node, depth);
        return;
    }
    if (red)
        mOutput += kSpanRed;
    TextNodeBody(node, depth);
    if (red)
        mOutput += kSpanEnd;
}

// Parentheses are added when the operand binds less tightly than its operator: precedence 2 under
// 3 gets them, 3 under 3 does not.
void ZCalcRenderer::TextOperand(const ZCalcNode* operand, int precedence, int depth)
{
    const bool parenthesised = operand && OperatorPrecedence(operand->mKind) < precedence;
    if (parenthesised)
        mOutput += "(";
    TextNode(operand, depth);
    if (parenthesised)
        mOutput += ")";
}

// Writes name and argument list. The error span ends before the opening parenthesis, so that
// arguments keep their own colours. Gaps 0 and 1 surround the name, and gap 2 comes before the
// closing parenthesis.
void ZCalcRenderer::TextCall(const ZCalcNode* node, int depth)
{
    const bool red = mHtml && node->mState == 4;
    if (red)
        mOutput += kSpanRed;
    AppendGap(node, 0);
    AppendUserText(FunctionName(node));
    AppendGap(node, 1);
    if (red)
        mOutput += kSpanEnd;
    AppendRtlMark();
    mOutput += "(";
    TextNode(node->mRight, depth + 1);
    AppendGap(node, 2);
    AppendRtlMark();
    mOutput += ")";
}

// Writes a statement or a list of them. A two-entry list gives "{a;b;}": the braces belong to the
// first list node, and the rest is written with braces off, so one pair encloses the whole chain.
void ZCalcRenderer::TextStatement(const ZCalcNode* node, bool braces, int closingGap, int depth)
{
    if (!node || depth > kMaxCalcTreeDepth)
        return;
    if (node->mKind == kNodeStatementList) {
        if (braces) {
            AppendToken(node, 0, "{");
        }
        TextNode(node->mLeft, depth + 1);
        AppendToken(node, 1, ";");
        TextStatement(node->mRight, false, -1, depth + 1);
        if (braces) {
            AppendToken(node, 2, "}");
        }
        return;
    }
    TextNode(node, depth);
    // Branches end with the closing of their own statements, so a further semicolon is not
    // written.
    if (node->mKind == kNodeBranchIfThen || node->mKind == kNodeBranchIfThEl)
        return;
    AppendToken(node, closingGap, ";");
}

// Writes a reference or an assignment target. The possible forms are tried in turn: unresolved
// text, quoted name, bracketed name with unit or data set, bracketed name alone, plain name. A
// target is passed with a null node.
void ZCalcRenderer::TextReference(const ZCalcNode* node, const ZCalcSymbol* symbol, bool target)
{
    if (!symbol) {
        const std::string text = node ? node->mText.value_or(std::string()) : std::string();
        // Only the part inside the brackets is marked red, and the brackets keep the surrounding
        // colour.
        if (mHtml && IsBracketed(text)) {
            mOutput += "[";
            mOutput += kSpanRed;
            AppendUserText(WithoutBrackets(text));
            mOutput += kSpanEnd;
            mOutput += "]";
        } else {
            AppendUserText(text);
        }
        return;
    }
    std::string name = symbol->mName;
    // Machine references replace the name by the source id between control bytes, a form that
    // ZCalcParser::ResolveBracketName reads. The id of the link stands in when the symbol has none
    // of its own.
    if (mMachineReferences && symbol->mLink) {
        const QUuid& id = symbol->mSourceId.isNull() ? symbol->mLink->mSourceId : symbol->mSourceId;
        name = "[\x1A" + id.toString(QUuid::WithBraces).toStdString() + "\x1A]";
    }
    // An assignment target is quoted only for quote class 2, a reference for each class other than
    // 0.
    const bool quoted = target ? symbol->mQuoteClass == 2 : symbol->mQuoteClass != 0;
    if (quoted) {
        AppendDirectionMark();
        mOutput += "\"";
        AppendUserText(name);
        AppendDirectionMark();
        mOutput += "\"";
        return;
    }
    // Targets have no run selector, and a right child of another kind is ignored.
    const ZCalcNode* runSelector = (!target && node) ? node->mRight : nullptr;
    if (runSelector && runSelector->mKind != kNodeRunSelector)
        runSelector = nullptr;
    UnitAndDataSet found = LookUpRunSelector(mContext, symbol, runSelector);
    const bool bracketed = IsBracketed(name);
    const bool measurement = IsMeasurementSymbolKind(symbol->mKind);
    // A reference that names a data set never shows the current run, even when that data set is gone.
    const bool namesDataSet =
        runSelector && runSelector->mRight && runSelector->mRight->mKind == kNodeDataSetId;
    // The current run is shown for bracketed measurements that are read, not assigned. HTML shows
    // it for each of them; plain text only when labels are asked for and the reference has a run
    // selector.
    const bool runLabel =
        bracketed && measurement && !target && !namesDataSet && (mHtml || (mCurrentRunLabels && runSelector));
    // With a run selector the label takes the place of the data set, so the branch below writes it
    // together with the unit. Without one the later branch appends it to the name.
    if (runSelector && runLabel)
        found.mDataSet = mContext.mCurrentRunLabel;
    if (bracketed && ((found.mUnit && !mSuppressUnits) || found.mDataSet)) {
        mOutput += "[";
        // The black span overrides a red span that may surround the reference.
        if (mHtml)
            mOutput += kSpanBlack;
        // "[Dose]" with unit "mg" and data set "Run 1" is written "[Dose (mg), Run 1]", the form
        // that SplitRunName takes apart again.
        std::string inside = ComposeLabel(WithoutBrackets(name), found.mUnit);
        if (found.mDataSet)
            inside += ", " + *found.mDataSet;
        AppendUserText(inside);
        if (mHtml)
            mOutput += kSpanEnd;
        AppendDirectionMark();
        mOutput += "]";
        return;
    }
    if (bracketed && (runLabel || mHtml)) {
        mOutput += "[";
        if (mHtml)
            mOutput += kSpanBlack;
        std::string inside = WithoutBrackets(name);
        if (runLabel)
            inside += ", " + mContext.mCurrentRunLabel;
        AppendUserText(inside);
        if (mHtml)
            mOutput += kSpanEnd;
        mOutput += "]";
        return;
    }
    AppendUserText(name);
}

// Writes one node by its kind. Kinds with a layout of their own return from the switch; binary
// operators share the code after it. Children are written at depth + 1, which keeps the limit in
// TextNode effective.
void ZCalcRenderer::TextNodeBody(const ZCalcNode* node, int depth)
{
    const std::uint32_t kind = node->mKind;
    switch (kind) {
    case kNodeNumber:
    case kNodeDegreeNumber:
    case kNodeInfinity:
        AppendGap(node, 0);
        AppendUserText(NumberText(node));
        return;
    case kNodeReference:
        AppendGap(node, 0);
        TextReference(node, node->GetSymbol(), false);
        return;
    case kNodeAbsoluteValue:
        mOutput += "|";
        TextNode(node->mLeft, depth + 1);
        mOutput += "|";
        return;
    case kNodeUnaryPlus:
    case kNodeUnaryMinus: {
        AppendGap(node, 0);
        mOutput += OperatorSpelling(kind);
        const ZCalcNode* operand = node->mLeft;
        // Simple operands follow the sign directly. Others pass through TextOperand with
        // precedence 4, which puts parentheses around those that bind less tightly.
        if (operand && SignOperandNeedsNoParentheses(operand->mKind))
            TextNode(operand, depth + 1);
        else
            TextOperand(operand, 4, depth + 1);
        return;
    }
    case kNodeSuperscriptPower: {
        TextOperand(node->mLeft, 3, depth + 1);
        const ZCalcNode* exponent = node->mRight;
        // Only a number with stored text can be written in superscript; for another exponent just
        // the base is written.
        if (!exponent || exponent->mKind != kNodeNumber || !exponent->mText)
            return;
        AppendGap(exponent, 0);
        // Two superscripts in a row would read back as one exponent ("x² ²" is not x²²).
        if (EndsWithSuperscript(mOutput))
            mOutput += ' ';
        static const char* const kSuperscripts[10] = {
            "\xE2\x81\xB0", "\xC2\xB9",     "\xC2\xB2",     "\xC2\xB3",     "\xE2\x81\xB4",
            "\xE2\x81\xB5", "\xE2\x81\xB6", "\xE2\x81\xB7", "\xE2\x81\xB8", "\xE2\x81\xB9"};
        const std::string& text = *exponent->mText;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // "-12" becomes a superscript minus followed by superscript 1 and 2. Characters other
            // than digits and a leading minus are left out.
            if (i == 0 && text[i] == '-')
                mOutput += "\xE2\x81\xBB";
            else if (text[i] >= '0' && text[i] <= '9')
                mOutput += kSuperscripts[text[i] - '0'];
        }
        return;
    }
    case kNodeFunctionCall:
    case kNodeUserFunctionCall:
    case kNodeXform:
        TextCall(node, depth);
        return;
    // Writes "{f(a,b)}=" and then the body as a statement. The parameter names come from the
    // linked list of the symbol, not from the tree.
    case kNodeFunctionDefinition: {
        const ZCalcSymbol* symbol = node->GetSymbol();
        mOutput += "{";
        AppendGap(node, 0);
        if (symbol)
            AppendUserText(symbol->mName);
        AppendRtlMark();
        mOutput += "(";
        for (const ZCalcReferenceCell* cell = symbol ? symbol->mReferences : nullptr; cell;
             cell = cell->mNext) {
            // The first cell gets no separator before it.
            if (cell != symbol->mReferences)
                mOutput += mSeparator;
            if (cell->mSymbol)
                AppendUserText(cell->mSymbol->mName);
        }
        AppendRtlMark();
        mOutput += ")";
        AppendToken(node, 1, "}");
        AppendToken(node, 2, "=");
        TextStatement(node->mRight, true, 3, depth + 1);
        return;
    }
    case kNodeBranchIfThen:
        AppendToken(node, 0, "if ");
        TextNode(node->mLeft, depth + 1);
        AppendToken(node, 1, "then ");
        TextStatement(node->mRight, true, 2, depth + 1);
        return;
    case kNodeBranchIfThEl: {
        AppendToken(node, 0, "if ");
        TextNode(node->mLeft, depth + 1);
        mOutput += " ";
        const ZCalcNode* branches = node->mRight;
        if (!branches)
            return;
        AppendToken(branches, 0, "then ");
        // The branches node lies between the condition and the two statements, hence depth + 2.
        // Its gap slots hold the blanks for "then", "else" and the ends of both statements.
        TextStatement(branches->mLeft, true, 1, depth + 2);
        mOutput += " ";
        AppendToken(branches, 2, "else ");
        TextStatement(branches->mRight, true, 3, depth + 2);
        return;
    }
    case kNodeArgumentList: {
        TextNode(node->mLeft, depth + 1);
        AppendGap(node, 0);
        // A missing argument has no text that could be coloured, so the separator next to it is
        // shown in red instead.
        const bool empty = (node->mLeft && node->mLeft->mKind == kNodeEmptyParam) ||
                           (node->mRight && node->mRight->mKind == kNodeEmptyParam);
        const bool red = mHtml && empty;
        if (red)
            mOutput += kSpanRed;
        AppendRtlMark();
        mOutput += mSeparator;
        if (red)
            mOutput += kSpanEnd;
        TextNode(node->mRight, depth + 1);
        return;
    }
    case kNodeAssignment:
    case kNodeBadAssignment:
        // Without the target the text begins at the equals sign, preceded by gap 1 and the
        // direction mark.
        if (!mOmitTarget) {
            AppendGap(node, 0);
            AppendDirectionMark();
            TextReference(nullptr, node->GetSymbol(), true);
        }
        AppendGap(node, 1);
        AppendDirectionMark();
        mOutput += "=";
        TextNode(node->mRight, depth + 1);
        return;
    case kNodeParentheses:
        AppendToken(node, 0, "(");
        TextNode(node->mLeft, depth + 1);
        AppendToken(node, 1, ")");
        return;
    case kNodeExpressionString:
        AppendGap(node, 0);
        AppendUserText(node->mText.value_or(std::string()));
        return;
    case kNodeModelRange:
        AppendToken(node, 0, "{");
        TextNode(node->mLeft, depth + 1);
        AppendToken(node, 1, ";");
        // A model range without a second part is written with the sign for the real numbers.
        if (node->mRight)
            TextNode(node->mRight, depth + 1);
        else
            mOutput += kReals;
        AppendToken(node, 2, "}");
        return;
    case kNodeValueRange:
        TextNode(node->mLeft, depth + 1);
        mOutput += ZCalcTexts::kRangeDots;
        TextNode(node->mRight, depth + 1);
        return;
    default:
        break;
    }
    // A kind that has no case above and is no binary operator writes nothing.
    if (!IsBinaryOperatorKind(kind))
        return;
    const int precedence = OperatorPrecedence(kind);
    TextOperand(node->mLeft, precedence, depth + 1);
    if (kind == kNodeImpliedMultiply) {
        // When the factors would run together at least one blank is written, even if the stored
        // gap is 0: "x y" must not become "xy". Otherwise only the stored gap is used and "2x"
        // stays joined.
        if (NeedsVisibleSeparation(node)) {
            AppendRtlMark();
            if (node->mGap[0] == 0)
                mOutput += mHtml ? "&nbsp;" : " ";
            else
                AppendGap(node, 0);
        } else {
            AppendGap(node, 0);
        }
    } else {
        AppendGap(node, 0);
        AppendRtlMark();
        AppendUserText(OperatorSpelling(kind));
    }
    TextOperand(node->mRight, precedence, depth + 1);
}

// Writes the tree as MathML. Return values are those of RenderText: true with empty output for a
// missing root, false for a tree that is too deep.
bool ZCalcRenderer::RenderMathML(QString& output, const QUuid& dataSourceId, std::uint32_t options)
{
    mOutput.clear();
    output.clear();
    if (!mRoot)
        return true;
    if (TooDeep())
        return false;
    const bool namespaced = (options & kMathMLNamespaced) != 0;
    const bool tableRow = (options & kMathMLTableRow) != 0;
    mBare = namespaced;
    // Reset here because the flag is a member and has to start clear for each rendering.
    mInsideError = false;
    if (namespaced)
        mOutput += kMathStartNamespaced;
    else
        mOutput += tableRow ? "<mtr><mtd columnalign='left'>" : "<math>";
    // White is the default colour of the whole formula; MathNode opens red styles inside it for
    // nodes in error. The namespaced form carries no default colour.
    if (!namespaced)
        mOutput += kStyleWhite;
    MathNode(mRoot, 1);
    if (options & kMathMLAppendValue)
        MathValue(dataSourceId);
    if (!namespaced)
        mOutput += kStyleEnd;
    mOutput += tableRow ? "</mtd></mtr>" : "</math>";
    output = QString::fromStdString(mOutput);
    return true;
}

// Appends "= value" after the formula, but only for validity 0 and a result type of 1 or 4.
void ZCalcRenderer::MathValue(const QUuid& dataSourceId)
{
    if (mContext.mValidity != 0 || (mContext.mResultType != 1 && mContext.mResultType != 4))
        return;
    // A value that is written as a literal already shows itself.
    const bool assignment = mRoot->mKind == kNodeAssignment;
    // For an assignment the right side decides: "x = 5" already shows its value, so nothing is
    // added.
    const ZCalcNode* shown = assignment ? mRoot->mRight : mRoot;
    if (!shown || IsNumberKind(shown->mKind))
        return;
    const double value = mContext.mValue;
    std::string text;
    if (std::isnan(value)) {
        text = mContext.mNotANumberText;
    } else if (std::isinf(value)) {
        text = std::string(value < 0 ? "-" : "") + kInfinity;
    } else {
        std::optional<std::string> formatted;
        // The format function is optional and may return nothing. In both cases the value is
        // written with six significant digits and the decimal sign of the context.
        if (mContext.mFormatValue)
            formatted = mContext.mFormatValue(dataSourceId, value);
        if (formatted) {
            text = *formatted;
        } else {
            text = QString::number(value, 'g', 6).toStdString();
            if (mContext.mDecimalComma) {
                for (char& c : text) {
                    if (c == '.')
                        c = ',';
                }
            }
        }
    }
    // The padding sets the equals sign of the result apart from the formula.
    mOutput += "<mpadded width=\"+2em\"/>=";
    mOutput += Escaped(text);
}

// Opens the colour of a node, writes its body and closes the colour again. State 4 is red; state 2
// is white, but not inside an error or in bare output, where it would undo the red or add unwanted
// colour.
void ZCalcRenderer::MathNode(const ZCalcNode* node, int depth)
{
    if (!node || depth > kMaxCalcTreeDepth)
        return;
    const bool outerInsideError = mInsideError;
    bool styleOpen = false;
    if (node->mState == 4) {
        mOutput += kStyleRed;
        mInsideError = true;
        styleOpen = true;
    } else if (node->mState == 2 && !mInsideError && !mBare) {
        mOutput += kStyleWhite;
        styleOpen = true;
    }
    // styleOpen goes in twice: by value to tell the body that a style was opened, and by reference
    // so that MathCall can close it early.
    MathNodeBody(node, styleOpen, styleOpen, outerInsideError, depth);
    if (styleOpen)
        mOutput += kStyleEnd;
    // Restored after the children are written, so that an error in one operand does not affect the
    // next.
    mInsideError = outerInsideError;
}

// Uses the precedence test of TextOperand, with a fence element in place of written parentheses.
void ZCalcRenderer::MathOperand(const ZCalcNode* operand, int precedence, int depth)
{
    if (operand && OperatorPrecedence(operand->mKind) < precedence) {
        mOutput += kFencedRound;
        MathNode(operand, depth);
        mOutput += kFencedEnd;
    } else {
        MathNode(operand, depth);
    }
}

void ZCalcRenderer::MathFenced(const ZCalcNode* inner, int depth)
{
    mOutput += kFencedRound;
    MathNode(inner, depth);
    mOutput += kFencedEnd;
}

// Draws a call, with special layouts for square root, integral and derivative as long as the
// validity is below 2. Other calls are drawn as a name followed by the fenced argument list.
void ZCalcRenderer::MathCall(const ZCalcNode* node, bool& styleOpen, bool outerInsideError, int depth)
{
    const std::int32_t id = FunctionIdOf(node);
    const bool special = mContext.mValidity < 2;
    const std::vector<const ZCalcNode*> arguments = CallArguments(node);
    // A missing argument gives null, which MathNode skips, so a call with too few arguments still
    // produces balanced markup.
    auto argument = [&arguments](std::size_t i) { return i < arguments.size() ? arguments[i] : nullptr; };
    // Ends the error colour after the function name. Clearing styleOpen keeps MathNode from
    // writing a second end tag, and restoring mInsideError lets the arguments choose their own
    // colours.
    auto closeStyle = [&]() {
        if (styleOpen) {
            mOutput += kStyleEnd;
            styleOpen = false;
            mInsideError = outerInsideError;
        }
    };
    if (special && id == CalcFunctionId::Sqrt) {
        mOutput += "<msqrt>";
        MathNode(argument(0), depth + 1);
        mOutput += "</msqrt>";
        return;
    }
    // Integral(y; x) is drawn as the integral sign, y, "d" and x.
    if (special && id == CalcFunctionId::Integral) {
        mOutput += "<mo>&int;</mo>";
        closeStyle();
        MathNode(argument(0), depth + 1);
        mOutput += "<mi>d</mi>";
        MathNode(argument(1), depth + 1);
        return;
    }
    // The fraction is built from the arguments at index 1 and 2: Derivative(a; y; x) shows dy over
    // dx.
    if (special && id == CalcFunctionId::Derivative) {
        mOutput += "<mfrac><mrow><mi>d</mi>";
        MathNode(argument(1), depth + 1);
        mOutput += "</mrow><mrow><mi>d</mi>";
        MathNode(argument(2), depth + 1);
        mOutput += "</mrow></mfrac>";
        return;
    }
    mOutput += "<mo>";
    if (id >= 0 && mContext.mCatalogue)
        mOutput += ToUtf8(mContext.mCatalogue->GetMathMLName(static_cast<std::uint32_t>(id)));
    else
        mOutput += Escaped(FunctionName(node));
    mOutput += "</mo>";
    closeStyle();
    MathFenced(node->mRight, depth + 1);
}

// Writes a statement list as "{a;b;}" and a single statement as "a;" without braces.
void ZCalcRenderer::MathStatements(const ZCalcNode* node, int depth)
{
    if (!node || depth > kMaxCalcTreeDepth)
        return;
    if (node->mKind == kNodeStatementList) {
        mOutput += "{";
        // Follows the right-leaning chain in a loop, with depth growing by one per link so that
        // the depth limit still holds.
        for (const ZCalcNode* rest = node; rest && depth <= kMaxCalcTreeDepth; ++depth) {
            // The last entry of the chain is no list node; it is written and ends the loop.
            if (rest->mKind != kNodeStatementList) {
                MathNode(rest, depth);
                mOutput += ";";
                break;
            }
            MathNode(rest->mLeft, depth + 1);
            mOutput += ";";
            rest = rest->mRight;
        }
        mOutput += "}";
        return;
    }
    MathNode(node, depth);
    mOutput += ";";
}

// Subscripts of a cleaned name: "_" nests the rest under the base, subscript digits follow a base.
void ZCalcRenderer::MathSubscripted(const std::string& name)
{
    // The split is at the first underscore, and both parts are handled again: "a_b_c" becomes a
    // with the subscript b, which itself has the subscript c.
    const std::size_t underscore = name.find('_');
    if (underscore != std::string::npos) {
        mOutput += "<msub>";
        MathSubscripted(name.substr(0, underscore));
        MathSubscripted(name.substr(underscore + 1));
        mOutput += "</msub>";
        return;
    }
    if (!HasSubscriptDigit(name)) {
        mOutput += "<mi>" + Escaped(name) + "</mi>";
        return;
    }
    mOutput += "<mrow>";
    std::size_t pos = 0;
    // Each round takes a base and the subscript digits after it. "x₁₂y" gives x with the subscript
    // 12, then y without one. The round consumes a base, digits or both, so pos advances.
    while (pos < name.size()) {
        std::size_t baseEnd = pos;
        while (baseEnd < name.size() && !IsSubscriptDigitAt(name, baseEnd))
            ++baseEnd;
        std::string digits;
        std::size_t digitsEnd = baseEnd;
        while (IsSubscriptDigitAt(name, digitsEnd)) {
            // The third byte of the character holds the digit: 0x83 - 0x80 is 3, written as "3".
            digits += static_cast<char>('0' + (static_cast<unsigned char>(name[digitsEnd + 2]) - 0x80));
            digitsEnd += 3;
        }
        const std::string base = Escaped(name.substr(pos, baseEnd - pos));
        if (digits.empty())
            mOutput += "<mi>" + base + "</mi>";
        else
            mOutput += "<msub><mi>" + base + "</mi><mn>" + digits + "</mn></msub>";
        pos = digitsEnd;
    }
    mOutput += "</mrow>";
}

// Writes an identifier. With full set it may have its own colour, and a bracketed name becomes a
// fence with unit and data set. Without full the brackets stay part of the plain name.
void ZCalcRenderer::MathName(const std::string& name, bool full, bool quoted, const ZCalcSymbol* symbol,
                             const ZCalcNode* runSelector)
{
    // White is set on the identifier only outside errors and bare output, so that it does not
    // cover the red of an enclosing error.
    const std::string identifier = full && !mInsideError && !mBare ? "<mi color=\"white\">" : "<mi>";
    if (quoted) {
        mOutput += identifier + "\"" + Escaped(name) + "\"</mi>";
        return;
    }
    if (!name.empty() && name.front() == '"') {
        // The first and last characters are dropped as quotation marks; a name of just one
        // character becomes empty.
        const std::string inner = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();
        mOutput += identifier + Escaped(inner) + "</mi>";
        return;
    }
    std::string cleaned;
    // Tidies underscores before the subscripts are built. A run shrinks to one, so "a__b" becomes
    // "a_b", and one directly before a subscript digit disappears, so "x_₂" becomes "x₂".
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '_') {
            cleaned += name[i];
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && name[end] == '_')
            ++end;
        // Between two subscript digits the underscore stays: "x₁_₂" would otherwise turn into x
        // with the subscript 12.
        const bool dropped = IsSubscriptDigitAt(name, end) && !EndsWithSubscriptDigit(name.substr(0, i));
        if (!dropped)
            cleaned += '_';
        // The loop adds one itself, so the next round starts at the first character after the
        // underscores.
        i = end - 1;
    }
    const bool fenced = full && !cleaned.empty() && cleaned.front() == '[';
    std::string suffix;
    if (fenced) {
        cleaned.erase(0, 1);
        if (!cleaned.empty() && cleaned.back() == ']')
            cleaned.pop_back();
        const UnitAndDataSet found = LookUpRunSelector(mContext, symbol, runSelector);
        if (found.mUnit)
            suffix += ZCalcTexts::kUnitOpen + *found.mUnit + ZCalcTexts::kUnitClose;
        if (found.mDataSet)
            suffix += ", " + *found.mDataSet;
        // The suffix is escaped on its own because it is later appended to text that has already
        // been escaped.
        suffix = Escaped(suffix);
        mOutput += "<mfenced open=\"[\" close=\"]\" separators=\"\">";
    }
    const bool subscripted = cleaned.find('_') != std::string::npos || HasSubscriptDigit(cleaned);
    if (!subscripted) {
        mOutput += identifier + Escaped(cleaned) + suffix + "</mi>";
    } else if (fenced) {
        // An uncoloured style is opened where white is not wanted, so that the end tag below has a
        // partner in both cases.
        mOutput += mInsideError || mBare ? "<mstyle>" : kStyleWhite;
        MathSubscripted(cleaned);
        mOutput += suffix;
        mOutput += kStyleEnd;
    } else {
        MathSubscripted(cleaned);
    }
    if (fenced)
        mOutput += kFencedEnd;
}

// Writes the elements for one node by its kind, as TextNodeBody does for text. The stored gaps are
// not written, since fractions, powers and fences carry the layout here.
void ZCalcRenderer::MathNodeBody(const ZCalcNode* node, bool wrapped, bool& styleOpen, bool outerInsideError,
                                 int depth)
{
    const std::uint32_t kind = node->mKind;
    switch (kind) {
    case kNodeNumber:
    case kNodeDegreeNumber:
    case kNodeInfinity:
        mOutput += "<mn>" + Escaped(NumberText(node)) + "</mn>";
        return;
    case kNodeReference: {
        const ZCalcSymbol* symbol = node->GetSymbol();
        if (!symbol) {
            const std::string text = node->mText.value_or(std::string());
            // Unresolved text is put in quotation marks unless it already begins with a bracket or
            // a quotation mark; empty text is shown as an empty pair.
            const bool quote = text.empty() || (text.front() != '[' && text.front() != '"');
            MathName(text, false, quote, nullptr, nullptr);
            return;
        }
        // A reference that MathNode has already wrapped in a style is written without full, so it
        // gets no colour of its own and shows its brackets as plain text without unit or data set.
        MathName(symbol->mName, !wrapped, symbol->mQuoteClass != 0, symbol, node->mRight);
        return;
    }
    case kNodeAbsoluteValue:
        mOutput += "<mo>|</mo>";
        MathNode(node->mLeft, depth + 1);
        mOutput += "<mo>|</mo>";
        return;
    case kNodeDivide:
        mOutput += "<mfrac><mrow>";
        MathNode(node->mLeft, depth + 1);
        mOutput += "</mrow><mrow>";
        MathNode(node->mRight, depth + 1);
        mOutput += "</mrow></mfrac>";
        return;
    case kNodePower:
    case kNodeSuperscriptPower: {
        mOutput += "<msup><mrow>";
        const ZCalcNode* base = node->mLeft;
        // A leaf or a base already in parentheses stands as it is. Other bases are fenced, so that
        // the exponent is seen to apply to the whole base.
        if (base && (IsLeafKind(base->mKind) || base->mKind == kNodeParentheses))
            MathNode(base, depth + 1);
        else
            MathFenced(base, depth + 1);
        mOutput += "</mrow><mrow>";
        MathNode(node->mRight, depth + 1);
        mOutput += "</mrow></msup>";
        return;
    }
    case kNodeUnaryPlus:
    case kNodeUnaryMinus: {
        mOutput += "<mo>" + OperatorSpelling(kind) + "</mo>";
        const ZCalcNode* operand = node->mLeft;
        if (operand && SignOperandNeedsNoParentheses(operand->mKind))
            MathNode(operand, depth + 1);
        else
            MathFenced(operand, depth + 1);
        return;
    }
    case kNodeParentheses:
        MathFenced(node->mLeft, depth + 1);
        return;
    case kNodeFunctionCall:
    case kNodeUserFunctionCall:
    case kNodeXform:
        MathCall(node, styleOpen, outerInsideError, depth);
        return;
    case kNodeArgumentList: {
        MathNode(node->mLeft, depth + 1);
        // As in text, the separator turns red when the argument on either side of it is empty.
        const bool empty = (node->mLeft && node->mLeft->mKind == kNodeEmptyParam) ||
                           (node->mRight && node->mRight->mKind == kNodeEmptyParam);
        if (empty)
            mOutput += kStyleRed;
        mOutput += "<mo>" + mSeparator + "</mo>";
        if (empty)
            mOutput += kStyleEnd;
        MathNode(node->mRight, depth + 1);
        return;
    }
    case kNodeAssignment:
    case kNodeBadAssignment: {
        const ZCalcSymbol* target = node->GetSymbol();
        // The target is written without full, which leaves out unit and data set. Quotation marks
        // appear only for quote class 2.
        if (target)
            MathName(target->mName, false, target->mQuoteClass == 2, target, nullptr);
        mOutput += "<mo>=</mo>";
        MathNode(node->mRight, depth + 1);
        return;
    }
    case kNodeModelRange:
        mOutput += "<mfenced open=\"{\" close=\"}\" separators=\"\">";
        MathNode(node->mLeft, depth + 1);
        mOutput += ";";
        if (node->mRight)
            MathNode(node->mRight, depth + 1);
        else
            mOutput += kReals;
        mOutput += kFencedEnd;
        return;
    case kNodeValueRange:
        MathNode(node->mLeft, depth + 1);
        mOutput += ZCalcTexts::kRangeDots;
        MathNode(node->mRight, depth + 1);
        return;
    case kNodeFunctionDefinition: {
        const ZCalcSymbol* symbol = node->GetSymbol();
        mOutput += "{<mo>" + Escaped(symbol ? symbol->mName : std::string()) + "</mo>" + kFencedRound;
        for (const ZCalcReferenceCell* cell = symbol ? symbol->mReferences : nullptr; cell;
             cell = cell->mNext) {
            if (cell != symbol->mReferences)
                mOutput += "<mo>" + mSeparator + "</mo>";
            // Parameters are written with neither full nor quoted, so they get no colour and no
            // quotation marks.
            if (cell->mSymbol)
                MathName(cell->mSymbol->mName, false, false, cell->mSymbol, nullptr);
        }
        mOutput += kFencedEnd;
        mOutput += "}<mo>=</mo>";
        MathStatements(node->mRight, depth + 1);
        return;
    }
    // Shows unparsed text with one part set off from the rest: mInteger is where the part starts
    // and mGap[3] its length. For "2+*3" with start 2 and length 1, "2+" and "3" are wrapped in
    // white and "*" keeps the surrounding colour.
    case kNodeExpressionString: {
        const std::string text = node->mText.value_or(std::string());
        if (text.empty())
            return;
        std::size_t begin = node->mInteger < 0 ? 0 : static_cast<std::size_t>(node->mInteger);
        // A start beyond the text marks the last byte, and the length is at least 1, so the marked
        // part is not empty.
        if (begin >= text.size())
            begin = text.size() - 1;
        const std::size_t length = std::max<std::size_t>(1, node->mGap[3]);
        const std::size_t end = std::min(text.size(), begin + length);
        const char* const open = mBare ? "" : kStyleWhite;
        const char* const close = mBare ? "" : kStyleEnd;
        mOutput += open + Escaped(text.substr(0, begin)) + close;
        mOutput += Escaped(text.substr(begin, end - begin));
        if (end < text.size())
            mOutput += open + Escaped(text.substr(end)) + close;
        return;
    }
    default:
        break;
    }
    // A kind with no layout is reported on standard output and adds nothing to the formula.
    if (!IsBinaryOperatorKind(kind)) {
        std::printf("bad %d\n", static_cast<int>(kind));
        return;
    }
    const int precedence = OperatorPrecedence(kind);
    MathOperand(node->mLeft, precedence, depth + 1);
    const bool product = kind == kNodeMultiply || kind == kNodeImpliedMultiply;
    // A product shows its sign only where the factors would run together, so an explicit 2*x is
    // drawn as 2x too. Other operators show their sign in each case.
    if (!product || NeedsVisibleSeparation(node)) {
        const std::int32_t id = OperatorFunctionId(kind);
        mOutput += "<mo>";
        if (mContext.mCatalogue)
            mOutput += ToUtf8(mContext.mCatalogue->GetMathMLName(static_cast<std::uint32_t>(id)));
        mOutput += "</mo>";
    }
    MathOperand(node->mRight, precedence, depth + 1);
}
