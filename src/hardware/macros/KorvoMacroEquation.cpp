/*
 * Parses the text of an equation and turns it into a tree of operations. Tokenize cuts the text
 * into nodes and classifies them, Build links the nodes into a tree by brackets and precedence,
 * and CreateOperations makes an operation for each node of that tree; they must run in this order.
 * The nodes belong to mTokens, while mRoot and the child lists are plain pointers to them, so a
 * new Tokenize discards the old tree. A parse failure logs a debug message and ends in a null
 * result.
 */
#include "hardware/macros/KorvoMacroEquation.h"

#include "hardware/macros/operations/KorvoMacroOpArithmetic.h"
#include "hardware/macros/operations/KorvoMacroOpBloodPressure.h"
#include "hardware/macros/operations/KorvoMacroOpSensor.h"
#include "hardware/macros/operations/KorvoMacroOpSmooth.h"
#include "hardware/macros/operations/KorvoMacroOpStream.h"
#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

// Each of these ends the token before it and becomes a token itself. Square brackets are not among
// them, so "[12]" stays one token.
const QString kSeparators = QStringLiteral("(),;=+-*/^%");

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsPunctuation(const InfixNode* node, const char* text)
{
    return node->mKind == InfixNode::kPunctuation && node->mText == QLatin1String(text);
}

// A number token in the C locale's form; an overflowing one is an infinity, anything else that does
// not read as a number is 0.
double NumberOfToken(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok || std::isinf(value)) {
        return value;
    }
    return 0.0;
}

using Creator = std::unique_ptr<KorvoMacroOperation> (*)();

template <class T> std::unique_ptr<KorvoMacroOperation> Create()
{
    return std::make_unique<T>();
}

struct OperationName
{
    const char* mName;
    bool mOperator; // matched exactly; function names match in any case
    size_t mMinOperands;
    size_t mMaxOperands;
    Creator mCreate;
};

constexpr size_t kAny = std::numeric_limits<size_t>::max();

// In the order the names are tried.
const OperationName kOperations[] = {
    {"+", true, 2, 2, &Create<KorvoMacroOpAdd>},
    {"-", true, 2, 2, &Create<KorvoMacroOpSubtract>},
    {"*", true, 2, 2, &Create<KorvoMacroOpMultiply>},
    {"/", true, 2, 2, &Create<KorvoMacroOpDivide>},
    {"^", true, 2, 2, &Create<KorvoMacroOpPower>},
    {"%", true, 2, 2, &Create<KorvoMacroOpMod>},
    {"sqrt", false, 1, 1, &Create<KorvoMacroOpSquareRoot>},
    {"log", false, 1, 1, &Create<KorvoMacroOpLog>},
    {"ln", false, 1, 1, &Create<KorvoMacroOpLn>},
    {"sin", false, 1, 1, &Create<KorvoMacroOpSin>},
    {"cos", false, 1, 1, &Create<KorvoMacroOpCos>},
    {"tan", false, 1, 1, &Create<KorvoMacroOpTan>},
    {"asin", false, 1, 1, &Create<KorvoMacroOpASin>},
    {"acos", false, 1, 1, &Create<KorvoMacroOpACos>},
    {"atan", false, 1, 1, &Create<KorvoMacroOpATan>},
    {"atan2", false, 2, 2, &Create<KorvoMacroOpATan2>},
    {"deriv", false, 1, 1, &Create<KorvoMacroOpDerivative>},
    {"combine", false, 1, kAny, &Create<KorvoMacroOpCombine>},
    {"chgfilter", false, 2, 2, &Create<KorvoMacroOpChgFilter>},
    {"filter", false, 3, 3, &Create<KorvoMacroOpFilter>},
    {"sum", false, 1, 1, &Create<KorvoMacroOpSum>},
    {"last", false, 2, 2, &Create<KorvoMacroOpLast>},
    {"cache", false, 1, 1, &Create<KorvoMacroOpCache>},
    {"limit", false, 3, 3, &Create<KorvoMacroOpLimit>},
    {"smooth", false, 2, 2, &Create<KorvoMacroOpSmooth>},
    {"diff", false, 2, 3, &Create<KorvoMacroOpDiff>},
    {"count", false, 2, 2, &Create<KorvoMacroOpCount>},
    {"dewpoint", false, 2, 2, &Create<KorvoMacroOpDewPoint>},
    {"windchill", false, 2, 2, &Create<KorvoMacroOpWindChill>},
    {"heatindex", false, 2, 2, &Create<KorvoMacroOpHeatIndex>},
    {"bloodpressure", false, 1, 1, &Create<KorvoMacroOpBloodPressure>},
    {"bpmap", false, 1, 1, &Create<KorvoMacroOpBPMAP>},
    {"systolic", false, 1, 1, &Create<KorvoMacroOpSystolic>},
    {"diastolic", false, 1, 1, &Create<KorvoMacroOpDiastolic>},
    {"bppulse", false, 1, 1, &Create<KorvoMacroOpBPPulse>},
    {"bppeak", false, 1, 1, &Create<KorvoMacroOpBPPeak>},
    {"usound", false, 2, 2, &Create<KorvoMacroOpUSound>},
    {"brixelpos", false, 3, 3, &Create<KorvoMacroOpBrixelPos>},
    {"integral", false, 1, 1, &Create<KorvoMacroOpIntegral>},
    {"max", false, 1, 1, &Create<KorvoMacroOpMax>},
    {"table", false, 1, kAny, &Create<KorvoMacroOpTable>},
    {"timestamp", false, 2, 2, &Create<KorvoMacroOpTimestamp>},
    {"ekgbeat", false, 2, 2, &Create<KorvoMacroOpEKGBeat>},
    {"perbreathvolume", false, 3, 3, &Create<KorvoMacroOpPerBreathVolume>},
    {"gmIntervalCount", false, 1, 1, &Create<KorvoMacroOpGMIntervalCount>},
};

// Names are tried in table order and must match whole, so "atan" does not catch "atan2". The
// result points into the static table and needs no freeing; null means unknown.
const OperationName* FindOperation(const QString& text)
{
    for (const OperationName& entry : kOperations) {
        const QLatin1String name(entry.mName);
        if (entry.mOperator ? text == name : text.compare(name, Qt::CaseInsensitive) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// The measurement ID of a reference "[n...": its leading digits, 0 without any; false beyond int32.
bool ReferenceId(const QString& text, int32_t& id)
{
    // Testing after each digit also keeps the 64-bit value from overflowing, however many digits
    // follow: it cannot pass ten times the 32-bit maximum plus 9. "[12]" gives 12.
    int64_t value = 0;
    for (int i = 1; i < text.size() && IsAsciiDigit(text.at(i)); ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    id = static_cast<int32_t>(value);
    return true;
}

} // namespace

InfixExpression::InfixExpression(const QString& text) : mText(text) {}

// Walks the text once, collecting characters in current until a space or separator flushes them. A
// token that begins with a digit is collected as a number, which lets it keep a sign after its
// exponent: "2e-3*[1]" becomes "2e-3", "*" and "[1]".
void InfixExpression::Tokenize()
{
    mTokens.clear();
    mTarget.clear();
    mRoot = nullptr;
    QString current;
    bool inNumber = false;
    const auto flush = [&]() {
        if (!current.isEmpty()) {
            AddToken(current);
            current.clear();
        }
        inNumber = false;
    };
    for (const QChar c : mText) {
        if (inNumber) {
            // current cannot be empty here: inNumber is set just before a digit is appended, and
            // flush clears both.
            const QChar last = current.at(current.size() - 1);
            const bool afterExponent = last == QLatin1Char('e') || last == QLatin1Char('E');
            if (IsAsciiDigit(c) || c == QLatin1Char('.') || c == QLatin1Char('e') || c == QLatin1Char('E') ||
                (afterExponent && (c == QLatin1Char('+') || c == QLatin1Char('-')))) {
                current.append(c);
                continue;
            }
        }
        if (c == QLatin1Char(' ')) {
            flush();
        } else if (kSeparators.contains(c)) {
            flush();
            AddToken(QString(c));
        } else if (inNumber) {
            flush();
            current.append(c);
        } else {
            // Digits inside a longer token, as in "atan2" or "[12]", do not start a number because
            // current is already filled.
            inNumber = current.isEmpty() && IsAsciiDigit(c);
            current.append(c);
        }
    }
    flush();
    // "target = expression": the target is kept aside and not used.
    mPosition = 0;
    // Build reads on from mPosition and does not rewind it, so each Build needs a Tokenize before
    // it. For "y = 2" it starts at index 2, the "2".
    if (mTokens.size() >= 2 && mTokens[1]->mText == QLatin1String("=")) {
        mTarget = mTokens[0]->mText;
        mPosition = 2;
    }
}

void InfixExpression::AddToken(const QString& text)
{
    auto node = std::make_unique<InfixNode>();
    node->mText = text;
    InfixNode* previous = mTokens.empty() ? nullptr : mTokens.back().get();
    const QChar first = text.at(0);
    if (text == QLatin1String("+") || text == QLatin1String("-")) {
        node->mKind = InfixNode::kOperator;
        node->mPrecedence = 1;
    } else if (text == QLatin1String("*") || text == QLatin1String("/") || text == QLatin1String("%")) {
        node->mKind = InfixNode::kOperator;
        node->mPrecedence = 2;
    } else if (text == QLatin1String("^")) {
        node->mKind = InfixNode::kOperator;
        node->mPrecedence = 3;
    } else if (text == QLatin1String("!")) {
        node->mKind = InfixNode::kOperator;
        node->mPrecedence = 4;
    } else if (text == QLatin1String("(")) {
        node->mKind = InfixNode::kPunctuation;
        // A name counts as a function only once its bracket follows, so the node already stored is
        // changed afterwards.
        if (previous && previous->mKind == InfixNode::kName) {
            previous->mKind = InfixNode::kFunction;
        }
    } else if (text == QLatin1String(")") || text == QLatin1String(",")) {
        node->mKind = InfixNode::kPunctuation;
    } else if (first == QLatin1Char('.') || IsAsciiDigit(first)) {
        node->mKind = InfixNode::kNumber;
        // A "-" that cannot be a binary operator (at the start, after an operator, "(", "," or "=")
        // belongs to the number.
        if (previous && previous->mKind == InfixNode::kOperator && previous->mText == QLatin1String("-")) {
            // The last token is the "-", so the one before it decides: in "5-2" that is a number
            // and the minus stays an operator, in "3*-2" it is "*" and the number becomes "-2".
            const InfixNode* before = mTokens.size() >= 2 ? mTokens[mTokens.size() - 2].get() : nullptr;
            const bool binary =
                before && ((before->mKind == InfixNode::kName && before->mText != QLatin1String("=")) ||
                           before->mKind == InfixNode::kNumber || IsPunctuation(before, ")"));
            if (!binary) {
                // This destroys the node that previous points to, so previous must not be used
                // from here on.
                mTokens.pop_back();
                node->mText.prepend(QLatin1Char('-'));
            }
        }
    } else {
        node->mKind = InfixNode::kName;
    }
    mTokens.push_back(std::move(node));
}

bool InfixExpression::Build()
{
    mDepth = 0;
    mRoot = nullptr;
    // Children left by an earlier Build would make ConvertPending take operators for finished
    // operands.
    for (const auto& token : mTokens) {
        token->mChildren.clear();
    }
    InfixNode* root = nullptr;
    if (!BuildSubtree(nullptr, root)) {
        return false;
    }
    mRoot = root;
    return true;
}

// Reads tokens from mPosition up to the bracket that closes this level, or to the end at the
// outermost one, and calls itself for each opening bracket. With a function, every comma-separated
// part becomes one of its children and result is left untouched; without one, the single part is
// returned in result. A failure returns without lowering mDepth, which Build sets back to 0 on its
// next call.
bool InfixExpression::BuildSubtree(InfixNode* function, InfixNode*& result)
{
    if (mDepth >= kMaxEquationDepth) {
        qDebug("Failed to build tree: brackets nested deeper than %d", kMaxEquationDepth);
        return false;
    }
    ++mDepth;
    const bool nested = mDepth > 1;
    std::vector<InfixNode*> pending;
    while (mPosition < mTokens.size()) {
        InfixNode* token = mTokens[mPosition++].get();
        if (IsPunctuation(token, "(")) {
            InfixNode* inner = nullptr;
            // A bracket right after a function holds its arguments, and the function itself is
            // already pending. Any other bracket is a group, whose subtree joins pending as one
            // operand.
            const bool arguments = !pending.empty() && pending.back()->mKind == InfixNode::kFunction;
            if (!BuildSubtree(arguments ? pending.back() : nullptr, inner)) {
                qDebug("Failed to build tree");
                return false;
            }
            if (!arguments) {
                pending.push_back(inner);
            }
            continue;
        }
        const bool comma = IsPunctuation(token, ",");
        if (!comma && !IsPunctuation(token, ")")) {
            pending.push_back(token);
            continue;
        }
        // A stray ")" or "," would silently drop the rest of the text.
        if (!nested || (comma && !function)) {
            qDebug("Failed to build tree: '%s' out of place", qPrintable(token->mText));
            return false;
        }
        InfixNode* node = nullptr;
        // An empty part fails here, so "max()" and "max(1,)" are rejected.
        if (!ConvertPending(pending, node)) {
            qDebug("Failed to build tree:1");
            return false;
        }
        if (function) {
            function->mChildren.push_back(node);
        } else {
            result = node;
        }
        if (comma) {
            pending.clear();
            continue;
        }
        --mDepth;
        return true;
    }
    if (nested) {
        qDebug("Failed to build tree: missing ')'");
        return false;
    }
    if (!ConvertPending(pending, result)) {
        qDebug("Failed to build tree:2");
        return false;
    }
    --mDepth;
    return true;
}

// Orders a flat list of operands and operators with two stacks: an operator waits on its stack
// until one of lower precedence or the end of the list arrives, then takes the top two operands as
// its children. In "1+2*3" the "*" is reduced first and becomes the right child of "+".
bool InfixExpression::ConvertPending(const std::vector<InfixNode*>& pending, InfixNode*& result)
{
    std::vector<InfixNode*> operands;
    std::vector<InfixNode*> operators;
    bool ok = true;
    const auto reduce = [&]() {
        InfixNode* op = operators.back();
        operators.pop_back();
        // The operator is already popped, so the loops that call this still end; ok carries the
        // failure to the final test.
        if (operands.size() < 2) {
            ok = false;
            return;
        }
        InfixNode* right = operands.back();
        operands.pop_back();
        InfixNode* left = operands.back();
        operands.pop_back();
        op->mChildren = {left, right};
        operands.push_back(op);
    };
    for (InfixNode* item : pending) {
        // An operator that already has children is a finished group from inner brackets: in
        // "(1+2)*3" the "+" is an operand of "*".
        if (item->mKind != InfixNode::kOperator || !item->mChildren.empty()) {
            operands.push_back(item);
            continue;
        }
        // Only strictly higher precedence is reduced first, so equal operators group to the right.
        while (!operators.empty() && operators.back()->mPrecedence > item->mPrecedence) {
            reduce();
        }
        operators.push_back(item);
    }
    while (!operators.empty()) {
        reduce();
    }
    // No operands, as with empty text, and leftovers, as in "1 2", both fail here.
    if (!ok || operands.size() != 1) {
        qDebug("Failed to build tree from infix");
        return false;
    }
    result = operands.front();
    return true;
}

std::unique_ptr<KorvoMacroOperation>
InfixExpression::CreateOperations(std::vector<KorvoMacroOpInput*>& inputs) const
{
    if (!mRoot) {
        return nullptr;
    }
    // Pointers are gathered aside first, because a failed Convert destroys the operations they
    // point to; the caller's list grows only on success. They do not own anything: the returned
    // tree must outlive their use.
    std::vector<KorvoMacroOpInput*> found;
    std::unique_ptr<KorvoMacroOperation> root = Convert(mRoot, 1, found);
    if (root) {
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return root;
}

std::unique_ptr<KorvoMacroOperation> InfixExpression::Convert(const InfixNode* node, int depth,
                                                              std::vector<KorvoMacroOpInput*>& inputs) const
{
    // Evaluation, reset and destruction recurse over the tree: a long chain of operators is bounded too.
    if (depth > kMaxEquationDepth) {
        qDebug("Equation nested deeper than %d operations", kMaxEquationDepth);
        return nullptr;
    }
    if (node->mKind == InfixNode::kNumber) {
        return std::make_unique<KorvoMacroOpConst>(NumberOfToken(node->mText));
    }
    if (node->mKind == InfixNode::kName || node->mKind == InfixNode::kPunctuation) {
        // A function name without its bracket is still a plain name and is refused here too.
        if (!node->mText.startsWith(QLatin1Char('['))) {
            qDebug("Variable '%s' does not start with '['", qPrintable(node->mText));
            return nullptr;
        }
        int32_t id = 0;
        if (!ReferenceId(node->mText, id)) {
            qDebug("Measurement id of '%s' is out of range", qPrintable(node->mText));
            return nullptr;
        }
        auto input = std::make_unique<KorvoMacroOpInput>(id);
        // The pointer is noted before ownership passes to the parent; inputs are listed in the
        // order they stand in the equation.
        inputs.push_back(input.get());
        return input;
    }
    const OperationName* entry = FindOperation(node->mText);
    if (!entry) {
        qDebug("Unrecognized operator/function '%s'", qPrintable(node->mText));
        return nullptr;
    }
    // A node reads its operands by position: fewer would leave it without a value for good, more
    // would be ignored without a word.
    const size_t count = node->mChildren.size();
    if (count < entry->mMinOperands || count > entry->mMaxOperands) {
        qDebug("'%s' given %d operands", qPrintable(node->mText), static_cast<int>(count));
        return nullptr;
    }
    std::unique_ptr<KorvoMacroOperation> operation = entry->mCreate();
    // A child that fails makes this level return null as well, which releases the half-built
    // operation and passes the failure up to the root.
    for (const InfixNode* child : node->mChildren) {
        std::unique_ptr<KorvoMacroOperation> converted = Convert(child, depth + 1, inputs);
        if (!converted) {
            return nullptr;
        }
        operation->AddChild(std::move(converted));
    }
    return operation;
}

std::unique_ptr<KorvoMacroOperation> ParseEquation(const QString& text,
                                                   std::vector<KorvoMacroOpInput*>& inputs)
{
    // The expression and its nodes die on return; the operations were given only numbers and
    // measurement IDs from them. For "y = 2*[3]+1" the result is an addition of a product and 1,
    // and inputs gains one entry, for ID 3. On failure the result is null and inputs is unchanged.
    InfixExpression expression(text);
    expression.Tokenize();
    if (!expression.Build()) {
        return nullptr;
    }
    return expression.CreateOperations(inputs);
}
