/*
 * Works out how many digits a calculation's result should show from the literals, referenced
 * sources and ranges in its syntax tree. ApplyNumberFormat starts the walk in InferNumberFormat,
 * which passes literal texts and range steps to AnalyseLiteral and notes operations that may yield
 * endless decimals. The caller's formatter is the shared state: digit counts are only ever raised,
 * so its initial settings act as a minimum.
 */
#include "calc/language/ZCalcResultFormat.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "core/format/ZNumberFormatter.h"

#include <cmath>
#include <vector>

namespace {
// Once a literal has switched the formatter to scientific mode, later plain literals no longer
// change the fixed decimals, so visiting order matters.
void AnalyseLiteral(const QString& text, ZNumberFormatter& formatter)
{
    bool error = false;
    int decimals = 0;
    bool scientific = false;
    int scientificDigits = 0;
    ZNumberFormatter::StringToDouble(text, &error, &decimals, nullptr, &scientific, &scientificDigits);
    if (scientific) {
        if (formatter.GetOutputFormatMode() == ZNumberFormatter::kFixedDecimals)
            formatter.SetOutputFormatMode(ZNumberFormatter::kScientific);
        if (formatter.GetRadedudoroNotation() < scientificDigits)
            formatter.SetRadedudoroNotation(scientificDigits);
    } else if (formatter.GetOutputFormatMode() == ZNumberFormatter::kFixedDecimals &&
               formatter.GetFixedDecimals() < decimals) {
        formatter.SetFixedDecimals(decimals);
    }
}

bool IsWholeConstantAtLeastOne(const ZCalcNode* exponent)
{
    return exponent && exponent->mState == 1 && exponent->mCachedValue >= 1;
}

// The step of a model range written as a literal would be.
void AnalyseRangeStep(const ZCalcNode* range, ZNumberFormatter& formatter)
{
    // Bounds 0 and 1 with count 4 give the text "0.25", so the step counts as a literal with two
    // decimals. A zero count leaves before the division.
    double from = 0, to = 0;
    int count = 0;
    if (!GetModelRangeBounds(range, from, to, count) || count == 0)
        return;
    AnalyseLiteral(QString::number((to - from) / count, 'g', 6), formatter);
}
} // namespace

// Returns true once a literal text, a symbol in the accepted range or a model range was met; on
// false the formatter is unchanged. The flag inexact is only ever set here, so the caller must
// initialise it.
bool InferNumberFormat(const ZCalcNode* node, ZNumberFormatter& formatter, bool& inexact,
                       const CalcSourceFormatLookup& sourceFormat)
{
    bool handled = false;
    // A frame with step set stands for the range step, taken after the range's bounds as in source order.
    struct Frame
    {
        const ZCalcNode* node;
        bool step;
    };
    std::vector<Frame> stack;
    if (node)
        stack.push_back({node, false});
    // The right child goes on first because the stack pops in reverse, which makes the left
    // operand come out first.
    auto pushChildren = [&stack](const ZCalcNode* n) {
        if (ZCalcNode* right = WalkRight(n))
            stack.push_back({right, false});
        if (ZCalcNode* left = WalkLeft(n))
            stack.push_back({left, false});
    };
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        const ZCalcNode* n = frame.node;
        if (frame.step) {
            AnalyseRangeStep(n, formatter);
            continue;
        }
        switch (n->mKind) {
        case kNodeNumber:
        case kNodeDegreeNumber:
        case kNodeInfinity:
            if (n->mText) {
                AnalyseLiteral(QString::fromStdString(*n->mText), formatter);
                handled = true;
            }
            break;
        case kNodeReference: {
            const ZCalcSymbol* symbol = n->GetSymbol();
            // The range test depends on the declaration order of the symbol kinds. Such a
            // reference counts as handled even without a source format, and its children are not
            // visited.
            if (symbol && symbol->mKind >= kSymbolConstant && symbol->mKind <= kSymbolFitParameter) {
                const ZNumberFormatter* format = sourceFormat ? sourceFormat(symbol->mSourceId) : nullptr;
                if (format && format->GetFixedDecimals() > formatter.GetFixedDecimals())
                    formatter.SetFixedDecimals(format->GetFixedDecimals());
                handled = true;
            } else {
                pushChildren(n);
            }
            break;
        }
        case kNodeModelRange: {
            // A signed right operand is walked like any expression. Any other one is a count whose
            // own digits say nothing about the result, so the derived step is analysed instead.
            const ZCalcNode* count = n->mRight;
            handled = true;
            if (count && (count->mKind == kNodeUnaryPlus || count->mKind == kNodeUnaryMinus))
                stack.push_back({count, false});
            else if (count && n->mLeft)
                stack.push_back({n, true});
            if (n->mLeft)
                stack.push_back({n->mLeft, false});
            break;
        }
        case kNodeDivide:
        case kNodeFunctionCall:
            inexact = true;
            pushChildren(n);
            break;
        case kNodePower:
        case kNodeSuperscriptPower:
            if (!IsWholeConstantAtLeastOne(n->mRight))
                inexact = true;
            pushChildren(n);
            break;
        default:
            pushChildren(n);
            break;
        }
    }
    return handled;
}

bool ApplyNumberFormat(const ZCalcNode* root, ZNumberFormatter& formatter,
                       const CalcSourceFormatLookup& sourceFormat)
{
    bool inexact = false;
    if (!InferNumberFormat(root, formatter, inexact, sourceFormat))
        return false;
    // The cached value is read only in state 1. Thus 6/2 gives 3 and gains no decimals, while 1/4
    // gives 0.25 and is raised to at least three.
    const bool wholeConstant =
        root && root->mState == 1 &&
        std::fabs(root->mCachedValue - std::round(root->mCachedValue)) <= 2.220446049250313e-16;
    if (inexact && !wholeConstant && formatter.GetFixedDecimals() < 3)
        formatter.SetFixedDecimals(3);
    return true;
}
