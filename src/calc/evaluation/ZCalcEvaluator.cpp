/*
 * Evaluates a formula's syntax tree by recursive descent, for one data point, one given x, or once
 * without either. The entry points fill a context and hand it to RunEntryPoint, which takes a root
 * transform's answer computed ahead if there is one and otherwise walks the tree with RecEvaluate.
 * The context carries x and the status through the walk, while y travels back as the return value.
 * A node in state 1 answers from its cached value until ClearConstantCaches resets it. Nesting
 * depth is counted per thread, and user-function calls run under one shared lock because arguments
 * are written into the function's own symbols.
 */
#include "calc/evaluation/ZCalcEvaluator.h"

#include "calc/evaluation/ZCalcEvaluationRules.h"
#include "calc/evaluation/ZCalcOperations.h"
#include "calc/evaluation/ZCalcTransform.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "data/api/ZCalcDataInput.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

using namespace CalcEvaluationRules;

namespace {

// Nesting of RecEvaluate on this thread, user-function bodies included, and whether it went too deep
// during the current entry point's evaluation.
thread_local int tDepth = 0;
// RecEvaluate only raises this flag; RunEntryPoint lowers it before and after the walk. One branch
// that hits the limit therefore empties the whole y, not just its own part.
thread_local bool tTooDeep = false;

// Holds one nesting level for as long as it is in scope, so every return path of RecEvaluate gives
// its level back. Copying is deleted because a copy would take off a level it never added.
class DepthGuard
{
public:
    DepthGuard() { ++tDepth; }
    ~DepthGuard() { --tDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// A present zero, as opposed to the empty value a default-built ZStoredValue holds. It is the
// answer wherever a node has nothing to compute from, so the functions above it still get a
// number.
const ZStoredValue kValidZero(0.0);

// A constant of a data source read in another unit than the source's base unit. Stays unconverted when
// the source or a conversion between the two units is not known.
double ConvertConstant(const ZCalcSymbol* symbol, std::int32_t unitCode, double value)
{
    // A negative unit code asks for no conversion.
    if (unitCode < 0)
        return value;
    // The conversion works on a copy, so a failed one returns the original number whatever the
    // call left in the copy.
    double converted = value;
    return ZCalcRepositoryAccess::ConvertFromBaseUnit(symbol->mSourceId, unitCode, converted) ? converted
                                                                                              : value;
}

ZStoredValue EvaluateReference(ZCalcNode* node, ZCalcEvaluationContext& context)
{
    ZCalcSymbol* symbol = node->GetSymbol();
    if (symbol == nullptr)
        return kValidZero;
    switch (symbol->mKind) {
    case kSymbolConstant: {
        // The unit conversion comes before MakeConstant, so the value handed on for keeping is
        // already in the qualifier's unit.
        double value = symbol->LoadValue();
        const ZCalcNode* qualifier = node->mRight;
        if (qualifier != nullptr && qualifier->mKind == kNodeRunSelector)
            value = ConvertConstant(symbol, qualifier->mInteger, value);
        const ZStoredValue result(value);
        MakeConstant(node, result, context);
        return result;
    }
    // EvaluateUserFunctionCall turns parameters into this kind for the length of a call, so a body
    // reads its arguments here. No constant mark is made, since the next call brings other values.
    case kSymbolFitVariable:
        return ZStoredValue(symbol->mValue);
    case kSymbolFitParameter: {
        const ZCalcParameterTable* table = context.mParameterTable;
        const std::int64_t index = symbol->mParameterIndex;
        // The sign is tested before the cast to unsigned, which would turn -1 into a huge index.
        // With three entries, indexes 0 to 2 are read and 3 gives the valid zero below.
        if (table != nullptr && index >= 0 && static_cast<std::uint64_t>(index) < table->size())
            return ZStoredValue((*table)[static_cast<std::size_t>(index)].mValue);
        return kValidZero;
    }
    default:
        break;
    }
    // Only a reference in state 3 goes to the data. Its sources are tried in order: the data
    // input, the fallback value, then the number stored in the symbol. A failed read is not put
    // into the context's status, so it leads to the next source instead of ending the evaluation.
    if (node->mState != 3)
        return kValidZero;
    ZStoredValue value;
    if (ReadDataInput(context, node->mInputIndex, value) == kEvalValue)
        return value;
    if (context.mFallbackValue != nullptr)
        return *context.mFallbackValue;
    return ZStoredValue(symbol->LoadValue());
}

// Whether every argument of a call, after its evaluation, holds a constant (an empty one counts).
bool ArgumentsAreConstant(ZCalcNode* arguments)
{
    // Relies on the marks that evaluating the arguments left on the leaves, so it must run after
    // the call. A call without any leaves counts as constant.
    for (const ZCalcNode* leaf : ZCalcTransformBinding::FlattenArguments(arguments)) {
        if (!IsConstant(leaf) && leaf->mKind != kNodeEmptyParam)
            return false;
    }
    return true;
}

// A transform's answer: its status, and with a value its x, into the context; its y returned.
ZStoredValue TransformResult(ZCalcEvaluationContext& context, std::uint32_t status,
                             const ZCalcValuePair& output)
{
    context.mStatus = status;
    // Without a value the context keeps the x it had; only an answer that carries a value replaces
    // it.
    if (status != kEvalValue && status != kEvalWholeDataSet)
        return kValidZero;
    context.mX = WithKeptBits(output.x);
    return CopyByFields(output.y);
}

ZStoredValue EvaluateXform(const std::uint8_t* angleMode, ZCalcNode* node, ZCalcEvaluationContext& context,
                           bool isRoot)
{
    ZCalcTransformBinding* binding = node->mBinding;
    if (binding == nullptr) {
        context.mStatus = kEvalNoTransform;
        return kValidZero;
    }
    // Computed apart as an internal calculation: its values arrive as a data input.
    if (!isRoot && !binding->GetDataSourceId().isNull()) {
        ZStoredValue value;
        return ReadDataInput(context, node->mInputIndex, value) == kEvalValue ? value : kValidZero;
    }
    ZCalcValuePair input;
    ZStoredValue scratch;
    // x is taken before the argument is evaluated, because a transform inside the argument may
    // replace context.mX. The reference passed to EvaluateWithReference further down is the
    // context's x as it stands after the argument.
    if (ZCalcNode* reference = binding->GetReferenceArgument())
        input.x = RecEvaluate(angleMode, scratch, reference, context, false);
    else
        input.x = CopyByFields(context.mX);
    ZCalcValuePair output;
    std::uint32_t status = kEvalNoValue;
    // A point a whole-data transform computed ahead needs no evaluation of its own argument.
    const bool answered = binding->UsesWholeData() &&
                          binding->AnswerComputedAhead(context.mDataSetId, angleMode, context,
                                                       kMaxCalcTreeDepth - tDepth, input, output, status);
    if (!answered) {
        input.y = RecEvaluate(angleMode, scratch, binding->GetArgument(), context, false);
        if (binding->UsesWholeData())
            status = binding->EvaluateWithData(context.mDataSetId, angleMode, context, input, output);
        else if (binding->UsesReferenceInput())
            status = binding->EvaluateWithReference(context.mDataSetId, context.mPointIndex, context.mX,
                                                    input, output);
        else
            status = binding->Evaluate(context.mDataSetId, context.mPointIndex, input, output);
    }
    return TransformResult(context, status, output);
}

// A root whole-data transform whose point was computed ahead answers without the walk, as RecEvaluate
// would from its first level; false when the walk must run.
bool AnswerRootAhead(const std::uint8_t* angleMode, ZCalcNode* root, ZCalcEvaluationContext& context,
                     ZStoredValue& value)
{
    // These are the checks RecEvaluate makes before it reaches a transform. No DepthGuard is held
    // here, so the level it would take is added by hand: at tDepth 0 the walk would stand at 1,
    // and both routes pass on the same remaining room.
    if (root == nullptr || root->mKind != kNodeXform || root->mState == 1 || !IsRunning(context) ||
        tDepth + 1 > kMaxCalcTreeDepth)
        return false;
    ZCalcTransformBinding* binding = root->mBinding;
    // A reference argument has to be evaluated to give the input's x, and that takes the walk.
    if (binding == nullptr || !binding->UsesWholeData() || binding->GetReferenceArgument() != nullptr)
        return false;
    ZCalcValuePair input;
    input.x = CopyByFields(context.mX);
    ZCalcValuePair output;
    std::uint32_t status = kEvalNoValue;
    // TransformResult runs only after a successful answer, so a refusal does not put this local
    // status or output into the context before the walk.
    if (!binding->AnswerComputedAhead(context.mDataSetId, angleMode, context,
                                      kMaxCalcTreeDepth - (tDepth + 1), input, output, status))
        return false;
    value = WithKeptBits(TransformResult(context, status, output));
    return true;
}

// The unary nodes are constant exactly when their child is.
void UnaryConstantRule(ZCalcNode* node, const ZStoredValue& result, const ZCalcEvaluationContext& context)
{
    // Call this only after the child has been evaluated, since that evaluation is what may have
    // made the child constant.
    if (IsConstant(node->mLeft))
        MakeConstant(node, result, context);
}

void ReportBadNode(std::uint32_t kind)
{
    // The text needs at most 38 bytes: 25 of wording, 11 for the longest int, the newline and the
    // terminator.
    char message[64];
    std::snprintf(message, sizeof message, "internal error: bad node %d\n", static_cast<int>(kind));
    ReportEvaluationError(message);
}

// Value into result and returned, both written by fields from the same registers: a copy read back
// from result would wait for both of its stores to land.
ZStoredValue SetResult(ZStoredValue& result, const ZStoredValue& value)
{
    const std::uint32_t attribute = value.GetAttribute();
    const double number = value.GetValue();
    result = ZStoredValue::FromRaw(attribute, number);
    return ZStoredValue::FromRaw(attribute, number);
}

// The result of a node, into result and returned, both written by fields.
ZStoredValue KeepResultBits(ZStoredValue& result, const ZStoredValue& value)
{
    return SetResult(result, WithKeptBits(value));
}

// Evaluates the tree and fills the result; y is empty when the evaluation went too deep.
ZCalcEvaluationResult RunEntryPoint(const std::uint8_t* angleMode, ZCalcNode* root,
                                    ZCalcEvaluationContext& context)
{
    // Cleared here because the flag lives as long as the thread, not the evaluation.
    tTooDeep = false;
    // An answer given ahead stays in registers on its way to the result; only the walk's goes by memory.
    ZStoredValue answered;
    ZStoredValue walked;
    const bool ahead = AnswerRootAhead(angleMode, root, context, answered);
    if (!ahead)
        RecEvaluate(angleMode, walked, root, context, true);
    ZCalcEvaluationResult result;
    // The status alone: read together with x's attribute word, it would wait on both their stores.
    result.mStatus = context.mStatus;
    // The flag decides, not the value: nodes above the cut-off may have worked its empty value
    // into an ordinary number.
    const ZStoredValue y = tTooDeep ? ZStoredValue() : CopyByFields(ahead ? answered : walked);
    tTooDeep = false;
    context.mY = y;
    // A transform may have set x by a whole copy.
    result.mX = ZStoredValue::FromRaw(context.mX.GetAttribute(), NumberByHalves(context.mX));
    result.mY = y;
    return result;
}

} // namespace

// Gives the value twice, in result and as the return value, so callers that need only the latter
// pass a scratch. The recursive calls below pass false for isRoot, which makes a nested transform
// with a data source of its own read its input instead of being computed.
ZStoredValue RecEvaluate(const std::uint8_t* angleMode, ZStoredValue& result, ZCalcNode* node,
                         ZCalcEvaluationContext& context, bool isRoot)
{
    if (node == nullptr) {
        ReportEvaluationError("internal error: null RecEvaluate");
        return SetResult(result, kValidZero);
    }
    // Cached constants answer ahead of the status and depth checks, so they cost no level and
    // still give their value once the evaluation has stopped.
    if (node->mState == 1) {
        return SetResult(result, ZStoredValue(node->mCachedValue));
    }
    // Once the context is no longer running, the remaining uncached nodes give zero without being
    // walked.
    if (!IsRunning(context)) {
        return SetResult(result, kValidZero);
    }
    const DepthGuard guard;
    // Deep trees and functions that call themselves end here with an empty value, not on the stack's end.
    if (tDepth > kMaxCalcTreeDepth) {
        // Several branches of one tree can reach the limit; the message goes out for the first
        // only.
        if (!tTooDeep)
            ReportEvaluationError("evaluation error: formula nested too deeply");
        tTooDeep = true;
        context.mStatus = kEvalNoValue;
        return SetResult(result, ZStoredValue());
    }

    const bool degrees = angleMode != nullptr && *angleMode != 0;
    ZStoredValue value = kValidZero;
    ZStoredValue scratch;
    // Operators share the built-in functions' path, with the function id derived from the node
    // kind.
    if (IsBinaryOperatorKind(node->mKind)) {
        EvaluateBuiltInFunction(angleMode, value, OperatorFunctionId(node->mKind), node, context);
        return SetResult(result, WithKeptBits(value));
    }
    switch (node->mKind) {
    case kNodeNumber:
        value = ZStoredValue(node->mNumber);
        MakeConstant(node, value, context);
        break;
    // A literal 90 stays 90 in degrees mode and becomes 90 * kDegree otherwise. The result depends
    // on the mode, and ClearConstantCaches does not exempt this kind, so clearing lets it be
    // worked out again for another mode.
    case kNodeDegreeNumber:
        value = ZStoredValue(degrees ? node->mNumber : node->mNumber * kDegree);
        MakeConstant(node, value, context);
        break;
    case kNodeReference:
        // A value read from an input keeps its flags: the function above it judges whether it is usable.
        return SetResult(result, EvaluateReference(node, context));
    case kNodeAbsoluteValue: {
        value = CalcOperations::AbsoluteValueOf(RecEvaluate(angleMode, scratch, node->mLeft, context, false));
        UnaryConstantRule(node, value, context);
        break;
    }
    case kNodeUnaryPlus:
    case kNodeParentheses:
        value = RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        UnaryConstantRule(node, value, context);
        break;
    case kNodeUnaryMinus:
        value = ZStoredValue::Negate(RecEvaluate(angleMode, scratch, node->mLeft, context, false));
        UnaryConstantRule(node, value, context);
        break;
    case kNodeFunctionCall: {
        const ZCalcSymbol* function = node->GetSymbol();
        const std::int32_t id = function != nullptr ? function->mFunctionId
                                                    : static_cast<std::int32_t>(CalcFunctionId::NoFunction);
        EvaluateBuiltInFunction(angleMode, value, id, node, context);
        break;
    }
    case kNodeUserFunctionCall:
        EvaluateUserFunctionCall(angleMode, value, node->GetSymbol(), node->mRight, context);
        // A call over per-point arguments gives each point its own value; only a call over constants
        // stands for the whole calculation.
        if (ArgumentsAreConstant(node->mRight))
            MakeConstant(node, value, context);
        break;
    // These give the valid zero. A definition's body runs only through a call, and an infinity in
    // state 1 has already answered from its cached value above.
    case kNodeFunctionDefinition:
    case kNodeInfinity:
    case kNodeEmptyParam:
        break;
    case kNodeXform:
        return KeepResultBits(result, EvaluateXform(angleMode, node, context, isRoot));
    case kNodeArgumentList:
        RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        value = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    // The left side must run first, since its assignments may store values the right side reads.
    // The last statement present gives the result.
    case kNodeStatementList:
        value = RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        if (node->mRight != nullptr)
            value = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    case kNodeAssignment: {
        value = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        if (ZCalcSymbol* target = node->GetSymbol())
            target->StoreValue(value.IsEmpty() ? 0.0 : NumberOf(value));
        // From now on the assignment answers from its cache and no longer stores, so the symbol
        // has to keep the value written here until the caches are cleared.
        if (IsConstant(node->mRight)) {
            node->mState = 1;
            node->mCachedValue = node->mRight->mCachedValue;
        }
        break;
    }
    // Both range kinds yield the valid zero; their ends are evaluated only for what that leaves
    // behind, such as stored symbols and constant marks.
    case kNodeModelRange:
        RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        if (node->mRight != nullptr)
            RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    case kNodeValueRange:
        RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    case kNodeBranchIfThen: {
        value = RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        // A false condition is itself the result: condition 0 gives 0, while condition 1 with a
        // branch worth 7 gives 7.
        if (NumberOf(value) != 0.0)
            value = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    }
    case kNodeBranchIfThEl: {
        const ZCalcNode* branches = node->mRight;
        if (branches == nullptr || branches->mKind != kNodeBranchThenElse)
            break;
        const ZStoredValue condition = RecEvaluate(angleMode, scratch, node->mLeft, context, false);
        // Only the chosen branch is evaluated, so assignments in the other one do not take place.
        ZCalcNode* chosen = NumberOf(condition) != 0.0 ? branches->mLeft : branches->mRight;
        value = RecEvaluate(angleMode, scratch, chosen, context, false);
        break;
    }
    default:
        ReportBadNode(node->mKind);
        break;
    }
    return KeepResultBits(result, value);
}

ZCalcEvaluationResult EvaluateTreeAtPoint(const std::uint8_t* angleMode, ZCalcNode* root,
                                          const QUuid& dataSetId, std::uint32_t pointIndex,
                                          std::int32_t independentColumn,
                                          const QList<ZCalcDataInput*>* dataInputs, ICalcInputReader* reader,
                                          const std::vector<ZStoredValue>* inputValues)
{
    ZCalcEvaluationContext context;
    context.mDataSetId = dataSetId;
    context.mPointIndex = pointIndex;
    context.mInputReader = reader;
    context.mInputValues = inputValues;
    context.mDataInputs = dataInputs;
    // Column -1 means there is no x column, and x is the point's number counted from 1: index 0
    // gives 1, index 41 gives 42. Otherwise any failed read ends here with kEvalInputMissing,
    // whatever code the reader returned, and the tree is not walked.
    if (independentColumn == -1) {
        context.mX = ZStoredValue(static_cast<double>(pointIndex) + 1.0);
    } else if (reader == nullptr || dataInputs == nullptr ||
               reader->ReadValue(independentColumn, pointIndex, context.mX) != 0) {
        ZCalcEvaluationResult result;
        result.mStatus = kEvalInputMissing;
        result.mX = context.mX;
        return result;
    }
    return RunEntryPoint(angleMode, root, context);
}

ZCalcEvaluationResult EvaluateTreeAt(const std::uint8_t* angleMode, ZCalcNode* root, const ZStoredValue& x)
{
    return EvaluateTreeAtWithTable(angleMode, root, x, nullptr);
}

ZCalcEvaluationResult EvaluateTreeAtWithTable(const std::uint8_t* angleMode, ZCalcNode* root,
                                              const ZStoredValue& x, const ZCalcParameterTable* table)
{
    ZCalcEvaluationContext context;
    context.mX = x;
    // Borrows the caller's x for the length of this call. With no data inputs in the context every
    // input read fails, so references in state 3 that are neither constants nor fit symbols take
    // this x.
    context.mFallbackValue = &x;
    context.mParameterTable = table;
    return RunEntryPoint(angleMode, root, context);
}

ZCalcEvaluationResult EvaluateTreeOnce(const std::uint8_t* angleMode, ZCalcNode* root)
{
    ZCalcEvaluationContext context;
    ZCalcEvaluationResult result = RunEntryPoint(angleMode, root, context);
    // There is no point to skip here, so an empty y under a successful status is reported as no
    // value.
    if ((result.mStatus == kEvalValue || result.mStatus == kEvalWholeDataSet) && result.mY.IsEmpty())
        result.mStatus = kEvalNoValue;
    return result;
}

void EvaluateUserFunctionCall(const std::uint8_t* angleMode, ZStoredValue& result, ZCalcSymbol* function,
                              ZCalcNode* arguments, ZCalcEvaluationContext& context)
{
    const std::vector<ZCalcNode*> leaves = ZCalcTransformBinding::FlattenArguments(arguments);
    std::vector<double> values;
    values.reserve(leaves.size());
    ZStoredValue scratch;
    // All arguments are evaluated before any parameter is overwritten, because an argument may use
    // the same function or its parameters. With f(x) = x + 1, f(f(2)) first gets 3 from the inner
    // call, then sets x to 3 and gives 4.
    for (ZCalcNode* leaf : leaves)
        values.push_back(NumberOf(RecEvaluate(angleMode, scratch, leaf, context, false)));

    if (function == nullptr) {
        result = kValidZero;
        return;
    }
    // The parameters are the function's own symbols and its body's constant marks are shared by every
    // formula that calls it, on whichever measurement's thread: one call at a time, nested ones included.
    static std::recursive_mutex calls;
    const std::lock_guard<std::recursive_mutex> callLock(calls);
    struct Saved
    {
        ZCalcSymbol* mSymbol;
        std::uint32_t mKind;
        double mValue;
    };
    std::vector<Saved> saved;
    saved.reserve(values.size());
    const ZCalcReferenceCell* cell = function->mReferences;
    // Arguments and reference cells are paired in order until either runs out: with three
    // arguments and two cells the third is evaluated but unused. A cell without a symbol still
    // uses up its argument.
    for (std::size_t i = 0; i < values.size() && cell != nullptr; ++i, cell = cell->mNext) {
        ZCalcSymbol* parameter = cell->mSymbol;
        if (parameter == nullptr)
            continue;
        saved.push_back({parameter, parameter->mKind, parameter->mValue});
        parameter->mKind = kSymbolFitVariable;
        parameter->mValue = values[i];
    }
    ZCalcNode* body = function->mBody;
    if (body != nullptr && body->mKind == kNodeFunctionDefinition)
        body = body->mRight;
    if (body != nullptr)
        RecEvaluate(angleMode, result, body, context, false);
    else
        result = kValidZero;
    // A function that calls itself shares these symbols with its outer call, which still needs
    // them: when f(3) calls f(2), the parameter must be 3 again afterwards.
    for (const Saved& entry : saved) {
        entry.mSymbol->mKind = entry.mKind;
        entry.mSymbol->mValue = entry.mValue;
    }
}

int CalcEvaluationDepthRoom()
{
    return kMaxCalcTreeDepth - tDepth;
}

void ClearConstantCaches(ZCalcNode* node)
{
    // An explicit stack instead of recursion, so a very deep tree cannot exhaust the thread's
    // stack.
    std::vector<ZCalcNode*> pending;
    if (node != nullptr)
        pending.push_back(node);
    while (!pending.empty()) {
        ZCalcNode* current = pending.back();
        pending.pop_back();
        const std::uint32_t kind = current->mKind;
        // Only state 1 goes back to 0; other states, such as the 3 that lets a reference read
        // data, are left alone. Children are visited even below a node that keeps its state.
        if (current->mState == 1 && kind != kNodeNumber && kind != kNodeReference && kind != kNodeInfinity)
            current->mState = 0;
        if (ZCalcNode* left = WalkLeft(current))
            pending.push_back(left);
        if (ZCalcNode* right = WalkRight(current))
            pending.push_back(right);
    }
}

std::uint32_t ReadDataInput(ZCalcEvaluationContext& context, std::int32_t inputIndex, ZStoredValue& value)
{
    const QList<ZCalcDataInput*>* inputs = context.mDataInputs;
    if (inputs == nullptr || inputIndex < 0 || inputIndex >= inputs->size())
        return kEvalInputMissing;
    const ZCalcDataInput* input = inputs->at(inputIndex);
    if (input == nullptr || input->mColumn == -1)
        return kEvalInputMissing;
    // Column -2 takes the value from the context's list, at the input's own index and not the
    // point's. Other columns are read through the reader at the current point.
    if (input->mColumn == -2) {
        const std::vector<ZStoredValue>* values = context.mInputValues;
        if (values == nullptr || static_cast<std::size_t>(inputIndex) >= values->size())
            return kEvalNotEnoughData;
        value = (*values)[static_cast<std::size_t>(inputIndex)];
        return kEvalValue;
    }
    if (context.mInputReader == nullptr)
        return kEvalNoTransform;
    // The reader's code is passed on as the status, which works because its success code 0 equals
    // kEvalValue.
    return static_cast<std::uint32_t>(
        context.mInputReader->ReadValue(input->mColumn, context.mPointIndex, value));
}
