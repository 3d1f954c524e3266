/*
 * Checks the tree of a formula and works out what kind of value it gives, a validity code and
 * flags about its inputs. Analyse resets the results, then AnalyseNode goes down the tree and
 * returns a class and a mark for each part, while SetValidity keeps the code to report. References
 * and bound transforms met on the way are collected, and SummariseInputs reads them at the end if
 * the formula is still usable. GetStatus and PrintDiagnostic report the last analysis. A required
 * type must be set before Analyse, which does not reset it.
 */
#include "calc/language/ZCalcSemanticChecker.h"

#include "calc/language/ZCalcAnalysisServices.h"
#include "calc/language/ZCalcExpressionStatus.h"
#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolGraph.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <limits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
// A literal window size as an integer; typed text can hold any number, so out-of-range values saturate.
std::int32_t LiteralToInt(double value)
{
    // NaN fails both comparisons below, and converting it to an integer is undefined in C++, so it
    // is dealt with first.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    // The fraction is cut off, so 2.9 gives 2.
    return static_cast<std::int32_t>(value);
}
} // namespace

namespace {
// The catalogue's entries are the same for every table, so analysis keeps its own.
const ZCalcFunctionTable& Catalogue()
{
    // Built on the first call and then shared; C++ makes the initialisation of a local static
    // thread-safe.
    static const ZCalcFunctionTable table;
    return table;
}

// A variable counts as undefined because Analyse gives that kind to a target whose formula has no
// usable class. Formulas that refer to such a target then report an undefined name.
bool IsUndefinedKind(std::uint32_t kind)
{
    return kind == kSymbolUndefined || kind == kSymbolVariable;
}

// Run and trial parameters count as data here, but IsMeasurementSymbolKind alone decides for an
// argument that must be a measurement reference.
bool IsDataSymbolKind(std::uint32_t kind)
{
    return IsMeasurementSymbolKind(kind) || kind == kSymbolRunParameter || kind == kSymbolTrialParameter;
}

bool IsSeparator(char c)
{
    return c == '.' || c == ',';
}

// The strongest class wins, in the order data, run parameter, trial parameter, single value. A run
// parameter times a measurement is data. An invalid operand does not hide data beside it, but it
// makes a combination with a single value invalid; the error itself is kept in the validity code.
std::int32_t CombineClasses(std::int32_t a, std::int32_t b)
{
    if (a == CalcValueClass::Data || b == CalcValueClass::Data)
        return CalcValueClass::Data;
    if (a == CalcValueClass::RunParameterData || b == CalcValueClass::RunParameterData)
        return CalcValueClass::RunParameterData;
    if (a == CalcValueClass::TrialParameterData || b == CalcValueClass::TrialParameterData)
        return CalcValueClass::TrialParameterData;
    if (a != CalcValueClass::Invalid && b != CalcValueClass::Invalid)
        return CalcValueClass::Single;
    return CalcValueClass::Invalid;
}

// The literal below parentheses and signs; negative tells whether the signs make it negative.
const ZCalcNode* UnwrapLiteral(const ZCalcNode* node, bool& negative)
{
    // Each minus flips the flag: "-(3)" is negative and "-(-3)" is not. The result can be null or
    // something other than a literal, so callers test its kind.
    negative = false;
    // Each step goes one level down, so the tree's own depth bounds the loop.
    while (node && (node->mKind == kNodeParentheses || node->mKind == kNodeUnaryPlus ||
                    node->mKind == kNodeUnaryMinus)) {
        if (node->mKind == kNodeUnaryMinus)
            negative = !negative;
        node = node->mLeft;
    }
    return node;
}

const ZCalcNode* UnwrapParentheses(const ZCalcNode* node)
{
    while (node && node->mKind == kNodeParentheses)
        node = node->mLeft;
    return node;
}

// A call with one argument holds it directly in mRight; only longer ones are wrapped in argument
// lists.
const ZCalcNode* FirstArgument(const ZCalcNode* call)
{
    const ZCalcNode* arguments = call ? call->mRight : nullptr;
    if (arguments && arguments->mKind == kNodeArgumentList)
        return arguments->mLeft;
    return arguments;
}

// The lists are nested to the right, so f(a; b; c) is list(a, list(b, c)): the count starts at 1
// and each list adds one, which gives 3. A list without a right side still counts its empty place.
int CountArgumentEntries(const ZCalcNode* arguments)
{
    if (!arguments)
        return 0;
    int count = 1;
    for (; arguments && arguments->mKind == kNodeArgumentList; arguments = arguments->mRight)
        ++count;
    return count;
}

// The data set a reference names, through its unit-and-run part.
bool NamesDataSet(const ZCalcNode* reference)
{
    const ZCalcNode* selector = WalkRight(reference);
    return selector && selector->mKind == kNodeRunSelector && selector->mRight;
}

// Follows the link one step, so a linked symbol is judged by the one it points to; without a link
// the symbol itself is used.
const ZCalcSymbol* InputSymbol(const ZCalcNode* reference)
{
    const ZCalcSymbol* symbol = reference ? reference->GetSymbol() : nullptr;
    return symbol && symbol->mLink ? symbol->mLink : symbol;
}

// The single functions come first because their flags replace those of their family. The lookup
// and single-value families set none of the bits that DependsOnData tests, while the other
// families and the functions named here do.
std::uint32_t FamilyFlags(std::uint32_t id, std::uint32_t family)
{
    if (id == CalcFunctionId::Integral)
        return 0x3400;
    if (id == CalcFunctionId::Previous || id == CalcFunctionId::Diff)
        return 0x19400;
    switch (family) {
    case CalcFunctionKind::Aggregate:
        return 0x2000200;
    case CalcFunctionKind::Running:
        return 0x1400;
    case CalcFunctionKind::Lookup:
        return 0x40000;
    case CalcFunctionKind::Change:
        return 0x40200;
    case CalcFunctionKind::Window:
        return 0x41400;
    case CalcFunctionKind::Smoothing:
        return 0x800;
    case CalcFunctionKind::SingleValue:
        return 0x80000;
    default:
        return 0;
    }
}

// Relies on the order of the enumeration: a data-set family must lie between these two kinds.
// IsSingleValueAggregate depends on the order of the function ids in the same way.
bool IsDataSetFamily(std::uint32_t family)
{
    return family >= CalcFunctionKind::DataPointWise && family <= CalcFunctionKind::SingleValue;
}

bool IsSingleValueAggregate(std::uint32_t id)
{
    return id >= CalcFunctionId::FinalValue && id <= CalcFunctionId::SingleSum;
}

// The symbol of the first argument of a bound transform that refers to a symbol: the data it runs over.
const ZCalcSymbol* DataSymbolOf(const ZCalcTransformBinding* binding)
{
    const ZCalcNode* cursor = binding ? CalcTransformBindings().BoundDataArgument(*binding) : nullptr;
    while (cursor) {
        const bool list = cursor->mKind == kNodeArgumentList;
        const ZCalcNode* entry = UnwrapParentheses(list ? cursor->mLeft : cursor);
        if (entry && entry->mKind == kNodeReference && entry->GetSymbol())
            return InputSymbol(entry);
        cursor = list ? cursor->mRight : nullptr;
    }
    return nullptr;
}

// Visits every node of a tree of any depth, parents before children.
template <typename Visit> void ForEachNode(ZCalcNode* root, Visit visit)
{
    // The pending nodes are kept on the heap, so a deep tree costs no call stack.
    std::vector<ZCalcNode*> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        ZCalcNode* node = pending.back();
        pending.pop_back();
        // The children are read after the visit, so a visitor may change the node, as
        // RevertTransformNodes does, but must not delete it.
        visit(node);
        for (ZCalcNode* child : {WalkLeft(node), WalkRight(node)}) {
            if (child)
                pending.push_back(child);
        }
    }
}
} // namespace

void ZCalcSemanticChecker::SetValidity(std::int32_t code)
{
    // The first unusable code stays; a usable one only gets worse.
    if (!IsUsable())
        return;
    // Code 1 replaces only a 0, while a code of 2 or more replaces any usable one. The order of
    // the checks therefore decides which error is reported.
    if (code >= 2 || code > mValidity)
        mValidity = code;
}

// With marking switched off the analysis leaves the node states alone. The marks set in this class
// are 0 for no finding, 2 for an undefined name and 4 for an error.
void ZCalcSemanticChecker::Mark(ZCalcNode* node, std::int32_t mark) const
{
    if (node && mMarkNodes)
        node->mState = mark;
}

// The node is marked even when an earlier error keeps its code, so several nodes can carry mark 4
// while one code is reported.
ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::Fail(ZCalcNode* node, std::int32_t code)
{
    SetValidity(code);
    Mark(node, 4);
    return {CalcValueClass::Invalid, 4};
}

// The own list is filled even when the caller wants none, because SummariseInputs works from it.
void ZCalcSemanticChecker::AddReference(ZCalcNode* node)
{
    mFoundReferences.AppendUnique(node);
    if (mReferences)
        mReferences->AppendUnique(node);
}

void ZCalcSemanticChecker::AddUndefined(ZCalcSymbol* symbol)
{
    if (mUndefinedNames && symbol)
        mUndefinedNames->AppendUnique(symbol);
}

std::int32_t ZCalcSemanticChecker::Analyse(ZCalcNode* root, ZCalcNodeList* references,
                                           ZCalcNodeList* dataSetCalls, ZCalcNodeList* boundTransforms,
                                           ZCalcSymbolList* undefinedNames)
{
    // Only results are reset. The options, such as the required type and whether nodes are marked,
    // keep what was set before the call.
    mResultType = 0;
    mValidity = 0;
    mFlags = 0;
    mTypeFlags = 0;
    mFailingArgument = -1;
    mWindowA = mWindowB = mWindowC = 0;
    mFailingCall = nullptr;
    mFailingFunctionId = -1;
    mTarget = nullptr;
    mExpectedType = 0;
    mFoundReferences.Clear();
    mFoundTransforms.Clear();
    // Returns before the caller's lists are cleared, so they keep their old contents for a missing
    // tree.
    if (!root) {
        mValidity = 4;
        return mValidity;
    }
    mReferences = references;
    mDataSetCalls = dataSetCalls;
    mBoundTransforms = boundTransforms;
    mUndefinedNames = undefinedNames;
    for (ZCalcNodeList* list : {references, dataSetCalls, boundTransforms}) {
        if (list)
            list->Clear();
    }
    if (undefinedNames)
        undefinedNames->Clear();

    const bool assignment = root->mKind == kNodeAssignment;
    ZCalcNode* value = root;
    if (assignment) {
        mTarget = root->GetSymbol();
        value = root->mRight;
        // These targets may not be assigned to. The value is then not analysed at all, and the
        // result type stays 0.
        const bool refused =
            mTarget && (mTarget->mScopeKind == 2 ||
                        (mServices && mServices->IsExperimentalConstant(mTarget->mSourceId)));
        if (refused) {
            Fail(root, 19);
        } else {
            // The assignment node is level 0, so its value starts at level 1. An assignment that
            // AnalyseNode meets is therefore a nested one and fails with 18.
            const Outcome outcome = AnalyseNode(value, 1);
            std::uint32_t kind = kSymbolVariable;
            switch (outcome.mClass) {
            case CalcValueClass::Single:
                mResultType = 4;
                kind = kSymbolConstant;
                break;
            case CalcValueClass::Data:
                mResultType = 5;
                kind = kSymbolOtherMeasurement;
                break;
            case CalcValueClass::Range:
                mResultType = 6;
                kind = kSymbolModelRangeMeasurement;
                break;
            case CalcValueClass::RunParameterData:
                mResultType = 9;
                kind = kSymbolRunParameter;
                break;
            case CalcValueClass::TrialParameterData:
                // A trial parameter result is accepted where a run parameter is required: with
                // mRequiredType 9 it gives 9 and the matching symbol kind, otherwise 10.
                mResultType = mRequiredType == 9 ? 9 : 10;
                kind = mResultType == 9 ? kSymbolRunParameter : kSymbolTrialParameter;
                break;
            default:
                mResultType = 0;
                break;
            }
            // Other formulas judge the target by this kind, so it changes only in an analysis that
            // may mark. SummariseInputs can refine the kind for a measurement afterwards.
            if (mMarkNodes && mTarget)
                mTarget->mKind = kind;
        }
    } else {
        // Without an assignment the result type is the class value itself and does not pass
        // through the mapping above.
        mResultType = AnalyseNode(root, 0).mClass;
    }

    // Tested only while the formula is usable, so a mismatch that follows from an earlier error
    // does not hide it.
    if (mRequiredType != 0 && IsUsable() && mResultType != mRequiredType)
        SetValidity(mRequiredType == 9 ? 48 : (mRequiredType == 10 ? 49 : 47));

    // An unusable formula gets no summary, but one that referred to data still sets the lowest
    // bit, so UsesData stays true for it.
    if (IsUsable())
        SummariseInputs(value, assignment);
    else if (!mFoundReferences.IsEmpty())
        mTypeFlags |= 0x01;
    // Repeats the low byte in bits 16 to 23, where UsesDataCopy reads it: 0x21 becomes 0x210021.
    mTypeFlags |= (mTypeFlags & 0xFF) << 16;
    return mValidity;
}

// Returns the class and the mark of a subtree to its parent. A missing node is code 3, and nothing
// can be marked for it.
ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseNode(ZCalcNode* node, int depth)
{
    if (!node) {
        SetValidity(3);
        return {CalcValueClass::Invalid, 4};
    }
    // Deeper trees are refused rather than walked, so the walk never exhausts the stack.
    if (depth > kMaxCalcTreeDepth)
        return Fail(node, 3);

    Outcome outcome;
    switch (node->mKind) {
    case kNodeNumber:
    case kNodeDegreeNumber: {
        const std::int32_t code = CheckNumberText(node);
        if (code != 0)
            return Fail(node, code);
        outcome.mClass = CalcValueClass::Single;
        break;
    }
    case kNodeReference:
        return AnalyseReference(node);
    case kNodeAdd:
    case kNodeSubtract:
    case kNodeMultiply:
    case kNodeDivide:
    case kNodeImpliedMultiply:
    case kNodePower:
    case kNodeSuperscriptPower:
    case kNodeGreater:
    case kNodeLess:
    case kNodeNotEqual:
    case kNodeEqual:
    case kNodeGreaterEqual:
    case kNodeLessEqual: {
        const Outcome left = AnalyseNode(node->mLeft, depth + 1);
        Outcome right;
        // Once the left side has made the formula unusable, the right side is not visited and its
        // nodes keep their states.
        if (IsUsable())
            right = AnalyseNode(node->mRight, depth + 1);
        outcome.mClass = CombineClasses(left.mClass, right.mClass);
        // The higher mark goes up, so an error (4) outweighs an undefined name (2).
        outcome.mMark = std::max(left.mMark, right.mMark);
        break;
    }
    case kNodeAbsoluteValue:
    case kNodeUnaryPlus:
    case kNodeUnaryMinus:
    case kNodeParentheses:
        outcome = AnalyseNode(node->mLeft, depth + 1);
        break;
    case kNodeFunctionCall: {
        const ZCalcSymbol* symbol = node->GetSymbol();
        const std::uint32_t id = symbol ? static_cast<std::uint32_t>(symbol->mFunctionId)
                                        : static_cast<std::uint32_t>(CalcFunctionId::NoFunction);
        // A call whose node has no symbol is checked as NoFunction.
        return AnalyseCall(node, id, depth);
    }
    case kNodeXform:
        return AnalyseBoundTransform(node, depth);
    case kNodeUserFunctionCall:
        return AnalyseUserCall(node);
    case kNodeFunctionDefinition:
        // Only the body on the right is checked.
        outcome = AnalyseNode(node->mRight, depth + 1);
        break;
    case kNodeAssignment:
        return Fail(node, 18);
    case kNodeModelRange:
    case kNodeValueRange:
        return AnalyseRange(node, depth);
    case kNodeExpressionString:
        return Fail(node, 3);
    case kNodeBadAssignment:
        return Fail(node, 21);
    default:
        break;
    }
    Mark(node, outcome.mMark);
    return outcome;
}

ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseReference(ZCalcNode* node)
{
    ZCalcSymbol* symbol = node->GetSymbol();
    if (!symbol || symbol->mKind == kSymbolBeingDeleted)
        return Fail(node, 33);
    // Depending on the option, the search for a circle starts from the symbol the target is linked
    // to instead of the target itself.
    const ZCalcSymbol* target = mCheckLinkedTarget && mTarget ? mTarget->mLink : mTarget;
    // Catches the direct case such as x = x + 1, also when the name is only linked to the target.
    // DependsOn below covers circles through other symbols.
    if (target && (symbol == target || symbol->mLink == target))
        return Fail(node, 20);

    const ZCalcSymbol* linked = symbol->mLink;
    const bool undefinedSelf = IsUndefinedKind(symbol->mKind);
    const bool undefinedLink = linked && IsUndefinedKind(linked->mKind);
    if (undefinedSelf || undefinedLink) {
        // An undefined name gives code 1 and mark 2, not an error. The circle test still runs, so
        // a name that leads back to the target is failed with 20 instead.
        SetValidity(1);
        // The list receives the symbol only when it is undefined itself, not when just its link
        // is.
        if (undefinedSelf)
            AddUndefined(symbol);
        if (target && DependsOn(undefinedSelf ? symbol : linked, target, false))
            return Fail(node, 20);
        Mark(node, 2);
        return {CalcValueClass::Invalid, 2};
    }
    if (target && DependsOn(symbol, target, false))
        return Fail(node, 20);

    Outcome outcome;
    // Relies on the order of the symbol kinds; EvaluateConstant uses the same range for values it
    // may read.
    if (symbol->mKind >= kSymbolConstant && symbol->mKind <= kSymbolFitParameter) {
        outcome.mClass = CalcValueClass::Single;
    } else if (IsDataSymbolKind(symbol->mKind)) {
        if (!mAllowMeasurementReferences)
            return Fail(node, 43);
        if (symbol->mKind == kSymbolRunParameter)
            outcome.mClass = CalcValueClass::RunParameterData;
        else if (symbol->mKind == kSymbolTrialParameter)
            outcome.mClass = CalcValueClass::TrialParameterData;
        else
            outcome.mClass = CalcValueClass::Data;
        // Only data symbols reach the reference lists; constants and fit parameters are left out.
        AddReference(node);
        const ZCalcNode* selector = node->mRight;
        if (selector && selector->mKind == kNodeRunSelector) {
            // An mInteger of -1 sets no flag. Flag 0x200000 notes that at least one reference has
            // a right part in its selector; SummariseInputs later tests whether all of them do.
            if (selector->mInteger != -1)
                mFlags |= 0x100000;
            if (selector->mRight)
                mFlags |= 0x200000;
        }
    }
    Mark(node, 0);
    return outcome;
}

ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseBoundTransform(ZCalcNode* node, int depth)
{
    const ZCalcTransformBinding* binding = node->mBinding;
    const std::uint32_t id =
        binding ? static_cast<std::uint32_t>(CalcTransformBindings().BoundFunctionId(*binding))
                : static_cast<std::uint32_t>(CalcFunctionId::NoFunction);
    // Without a binding, without a data source, or when bound transforms are not to count as data,
    // the node is checked like an ordinary call with its arguments.
    if (!mBoundTransformsAreData || !binding || CalcTransformBindings().BoundDataSourceId(*binding).isNull())
        return AnalyseCall(node, id, depth);

    // From here on the transform is taken as finished data: its arguments are not walked, so
    // references inside it do not appear in the reference lists.
    Outcome outcome{CalcValueClass::Data, 0};
    // An aggregate gives one value per group, so its class depends on the data it runs over. A
    // measurement or run parameter gives run parameter data, a trial parameter gives trial
    // parameter data, and other or missing data makes it invalid.
    if (IsSingleValueAggregate(id)) {
        const ZCalcSymbol* data = DataSymbolOf(binding);
        outcome.mClass = CalcValueClass::RunParameterData;
        if (data && data->mKind == kSymbolTrialParameter)
            outcome.mClass = CalcValueClass::TrialParameterData;
        else if (!data || (!IsMeasurementSymbolKind(data->mKind) && data->mKind != kSymbolRunParameter))
            outcome.mClass = CalcValueClass::Invalid;
    }
    mFoundTransforms.AppendUnique(node);
    if (mBoundTransforms)
        mBoundTransforms->AppendUnique(node);
    Mark(node, 0);
    return outcome;
}

// Compares the number of arguments with the length of the function's reference list and fails with
// 7 when they differ. A matching call counts as a single value.
ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseUserCall(ZCalcNode* node)
{
    const ZCalcSymbol* function = node->GetSymbol();
    const int parameters = function ? ReferenceListLength(function->mReferences) : 0;
    if (CountArgumentEntries(node->mRight) != parameters)
        return Fail(node, 7);
    Mark(node, 0);
    return {CalcValueClass::Single, 0};
}

// Arguments are checked first and the class of the call follows from theirs. A call written
// without arguments takes its class from the catalogue's result type instead.
ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseCall(ZCalcNode* node, std::uint32_t functionId,
                                                                int depth)
{
    const ZCalcFunctionTable& catalogue = Catalogue();
    // Mapped on the call's own argument slot, as the transform binding maps it: what is checked is what
    // gets built.
    const std::uint32_t id = ZCalcFunctionTable::MapToSingleValueFunction(node, functionId, mRequiredType);
    if (id == CalcFunctionId::OutputSwitch)
        return Fail(node, 44);
    if (id == CalcFunctionId::OutputVoltage)
        return Fail(node, 45);
    if (id == CalcFunctionId::OutputState)
        return Fail(node, 46);

    const std::uint32_t index = catalogue.FindIndex(id);
    const std::uint32_t family = catalogue.GetKind(index);
    const int argCount = static_cast<int>(catalogue.GetArgCount(index));
    // Added before the arguments are looked at, so a call that fails has set its family flags too.
    mFlags |= FamilyFlags(id, family);

    bool failed = false;
    Outcome outcome;
    ZCalcNode* arguments = node->mRight;
    if (arguments) {
        // Too few and too many arguments are both refused here, before a single one is judged.
        if (CountArgumentEntries(arguments) != argCount) {
            SetValidity(7);
            failed = true;
        }
        // accepted counts the arguments that passed and selects the type expected next; position
        // counts all visited ones and is used to report the failing one.
        int accepted = 0;
        int position = 0;
        double lastLiteral = 0.0;
        std::int32_t argumentClass = CalcValueClass::Invalid;
        std::int32_t argumentMark = 0;
        // The chain of argument lists is followed in a loop: long argument lists cost no stack.
        ZCalcNode* cursor = arguments;
        bool first = true;
        // After an error the walk goes on only when the caller collects undefined names, so that
        // the remaining arguments are still visited for them.
        while (cursor && (IsUsable() || mUndefinedNames)) {
            ZCalcNode* argument = cursor->mKind == kNodeArgumentList ? cursor->mLeft : cursor;
            const Outcome one =
                AnalyseArgument(argument, index, position, accepted, lastLiteral, depth, failed);
            // The first class is taken as it is. Combined with the initial invalid class, a single
            // value would turn invalid.
            argumentClass = first ? one.mClass : CombineClasses(argumentClass, one.mClass);
            argumentMark = std::max(argumentMark, one.mMark);
            first = false;
            ++position;
            if (cursor->mKind != kNodeArgumentList)
                break;
            Mark(cursor, 0);
            if (!cursor->mRight) {
                SetValidity(3);
                failed = true;
                break;
            }
            cursor = cursor->mRight;
        }
        // With a matching count this happens only when the loop stopped early because the formula
        // became unusable. The call then fails too, while SetValidity keeps the earlier code.
        if (!failed && accepted < argCount) {
            SetValidity(7);
            failed = true;
        }
        if (!failed) {
            if (IsDataSetFamily(family)) {
                if (id == CalcFunctionId::Derivative) {
                    // lastLiteral is the last literal number AnalyseArgument read for this call,
                    // with its sign applied.
                    const int points = LiteralToInt(lastLiteral);
                    if (points == 2) {
                        mFlags |= 0x2000;
                    } else {
                        // The points on either side of the middle one: 7 points give (7 - 1) / 2 =
                        // 3 and 6 points give (6 - 2) / 2 = 2. Odd and even counts set different
                        // flags.
                        const int half = points % 2 != 0 ? (points - 1) / 2 : (points - 2) / 2;
                        mFlags |= points % 2 != 0 ? 0x30000 : 0x32000;
                        // The maximum keeps the widest window over all calls of the formula: with
                        // derivatives over 7 and 5 points both sides stay at 3.
                        mWindowB = std::max(mWindowB, half);
                        mWindowC = std::max(mWindowC, half);
                    }
                } else if (id == CalcFunctionId::Previous) {
                    mWindowB = std::max(mWindowB, LiteralToInt(lastLiteral));
                } else if (id == CalcFunctionId::Smooth) {
                    mWindowA = std::max(mWindowA, LiteralToInt(lastLiteral));
                }
                // A transform node is left out, so this list holds the calls that are not
                // transform nodes yet.
                if (node->mKind != kNodeXform && mDataSetCalls)
                    mDataSetCalls->AppendUnique(node);
                if (IsSingleValueAggregate(id)) {
                    mFlags |= 0x80000;
                    // The aggregate reduces its data by one step towards the required type:
                    // measurement data becomes run parameter data for 9, and run parameter data
                    // becomes trial parameter data for 10.
                    if (argumentClass == CalcValueClass::Data && mRequiredType == 9)
                        argumentClass = CalcValueClass::RunParameterData;
                    else if (argumentClass == CalcValueClass::RunParameterData && mRequiredType == 10)
                        argumentClass = CalcValueClass::TrialParameterData;
                }
                mFlags |= 0x100;
            } else if (id >= CalcFunctionId::ArcSin && id <= CalcFunctionId::ArcTan) {
                mFlags |= 0x8;
            } else if (id >= CalcFunctionId::Sin && id <= CalcFunctionId::Tan) {
                // A literal degree number states its own unit, so sin(30°) and sin(-30°) do not
                // set the flag, while sin(30) and sin(x) do.
                bool negative = false;
                const ZCalcNode* literal = UnwrapLiteral(FirstArgument(node), negative);
                if (!literal || literal->mKind != kNodeDegreeNumber)
                    mFlags |= 0x8;
            }
            outcome.mClass = argumentClass;
        }
        // Only the undefined mark is passed on. It tells an enclosing call not to judge the class
        // of this argument.
        outcome.mMark = argumentMark == 2 ? 2 : 0;
    } else if (argCount > 0) {
        SetValidity(7);
        failed = true;
    } else {
        const std::uint32_t result = catalogue.GetResultType(index);
        if (result == 1)
            outcome.mClass = CalcValueClass::Single;
        else if (result == 2 || result == 3 || result == 8)
            outcome.mClass = CalcValueClass::Data;
    }
    if (failed) {
        // Keeps the first call that fails. Arguments are analysed before their call is judged, so
        // for nested calls this is the inner one.
        if (!mFailingCall) {
            mFailingCall = node;
            mFailingFunctionId = static_cast<std::int32_t>(id);
        }
        Mark(node, 4);
        return {CalcValueClass::Invalid, 4};
    }
    Mark(node, 0);
    return outcome;
}

ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseArgument(ZCalcNode* argument, std::uint32_t index,
                                                                    int position, int& accepted,
                                                                    double& lastLiteral, int depth,
                                                                    bool& failed)
{
    const ZCalcFunctionTable& catalogue = Catalogue();
    const int argCount = static_cast<int>(catalogue.GetArgCount(index));
    // The catalogue is asked for at most four argument types. Further arguments expect NoParameter
    // and run into the default branch below.
    const std::uint32_t type = accepted < 4
                                   ? catalogue.GetArgType(index, static_cast<std::uint32_t>(accepted))
                                   : CalcArgType::NoParameter;
    Outcome outcome;
    std::int32_t code = 0;
    switch (type) {
    case CalcArgType::Number:
    case CalcArgType::Measurement:
    case CalcArgType::NumberOrMeasurement: {
        outcome = AnalyseNode(argument, depth + 1);
        // The class of something undefined is not known yet, so it is accepted whatever type is
        // expected.
        if (outcome.mMark == 2)
            break;
        // Run parameter data passes as a measurement, but trial parameter data does not and gives
        // code 10.
        if (type == CalcArgType::Number && outcome.mClass != CalcValueClass::Single)
            code = 9;
        else if (type == CalcArgType::Measurement && outcome.mClass != CalcValueClass::Data &&
                 outcome.mClass != CalcValueClass::RunParameterData)
            code = 10;
        else if (type == CalcArgType::NumberOrMeasurement && outcome.mClass == CalcValueClass::Invalid)
            code = 8;
        break;
    }
    case CalcArgType::NumberLiteral: {
        bool negative = false;
        const ZCalcNode* literal = UnwrapLiteral(argument, negative);
        // Signs and parentheses around the literal are allowed. Infinity is accepted too, but it
        // leaves lastLiteral unchanged.
        if (literal && IsNumberKind(literal->mKind)) {
            code = CheckNumberText(literal);
            lastLiteral = negative ? -literal->mNumber : literal->mNumber;
        } else if (!literal || literal->mKind != kNodeInfinity) {
            code = 11;
        }
        outcome.mClass = CalcValueClass::Single;
        break;
    }
    case CalcArgType::IntegerAtLeast1:
    case CalcArgType::IntegerAtLeast2:
    case CalcArgType::OddIntegerAtLeast5: {
        // Each integer type has its own error code, used both for a wrong form and for a value out
        // of range.
        const std::int32_t own =
            type == CalcArgType::IntegerAtLeast1 ? 12 : (type == CalcArgType::IntegerAtLeast2 ? 13 : 14);
        bool negative = false;
        const ZCalcNode* literal = UnwrapLiteral(argument, negative);
        if (!literal || literal->mKind != kNodeNumber) {
            code = own;
        } else {
            code = CheckIntegerText(literal, own);
            const double value = negative ? -literal->mNumber : literal->mNumber;
            lastLiteral = value;
            if (code == 0) {
                const bool whole = std::floor(value) == value;
                // For the odd type 7 passes, 3 is too small, and 6 leaves no remainder when
                // divided by 2; the last two give code 14.
                if (type == CalcArgType::IntegerAtLeast1 && value < 1)
                    code = own;
                else if (type == CalcArgType::IntegerAtLeast2 && value < 2)
                    code = own;
                else if (type == CalcArgType::OddIntegerAtLeast5 &&
                         (value < 5 || !whole || std::fmod(value, 2.0) == 0.0))
                    code = own;
            }
        }
        outcome.mClass = CalcValueClass::Single;
        break;
    }
    case CalcArgType::MeasurementReference: {
        // The cast only restores what UnwrapParentheses added: argument came in as a non-const
        // pointer, so the node may be changed.
        ZCalcNode* reference = const_cast<ZCalcNode*>(UnwrapParentheses(argument));
        ZCalcSymbol* symbol =
            reference && reference->mKind == kNodeReference ? reference->GetSymbol() : nullptr;
        if (symbol && IsMeasurementSymbolKind(symbol->mKind)) {
            AddReference(reference);
            Mark(reference, 0);
            outcome.mClass = CalcValueClass::Data;
        } else if (symbol && IsUndefinedKind(symbol->mKind)) {
            SetValidity(1);
            Mark(reference, 2);
            AddUndefined(symbol);
            // Assumes data for the undefined name, so the call keeps a class and the name is
            // reported as undefined rather than as a wrong argument.
            outcome = {CalcValueClass::Data, 2};
        } else {
            code = 15;
        }
        break;
    }
    default:
        code = 8;
        break;
    }
    if (code == 0) {
        ++accepted;
        return outcome;
    }
    failed = true;
    if (IsUsable()) {
        // An argument beyond the expected number is reported as a wrong count, not as a wrong
        // type. Position and expected type are stored only while the formula is usable, so they
        // describe the first failure; the position starts at 0.
        SetValidity(accepted >= argCount ? 7 : code);
        mFailingArgument = position;
        mExpectedType = static_cast<std::int32_t>(type);
    }
    Mark(argument, 4);
    return {CalcValueClass::Invalid, 4};
}

// Judges the text of a number, because the scanner accepts repeated separators. "1.5" gives 0,
// "1.2.3" gives 17, ".e5" has no digit before the exponent and gives 16, and "1e2.5" gives 17. A
// node without text passes.
std::int32_t ZCalcSemanticChecker::CheckNumberText(const ZCalcNode* node)
{
    if (!node || !node->mText)
        return 0;
    const std::string& text = *node->mText;
    const std::size_t exponent = text.find_first_of("eE");
    const std::size_t end = exponent == std::string::npos ? text.size() : exponent;
    const auto separators = std::count_if(text.begin(), text.begin() + end, IsSeparator);
    if (exponent == std::string::npos)
        return separators >= 2 ? 17 : 0;
    if (separators > 1)
        return 17;
    if (std::all_of(text.begin(), text.begin() + end, IsSeparator))
        return 16;
    // The exponent letter is at index end, so end + 1 is at most the text's size, and a trailing
    // "e" just leaves an empty part to search.
    if (std::any_of(text.begin() + end + 1, text.end(), IsSeparator))
        return 17;
    return 0;
}

// Goes by the written form, not the value: "5.0" is refused with the caller's code although it is
// whole. A separator in the exponent is code 17.
std::int32_t ZCalcSemanticChecker::CheckIntegerText(const ZCalcNode* node, std::int32_t code)
{
    if (!node || !node->mText)
        return 0;
    const std::string& text = *node->mText;
    const std::size_t exponent = text.find_first_of("eE");
    const std::size_t end = exponent == std::string::npos ? text.size() : exponent;
    if (std::any_of(text.begin(), text.begin() + end, IsSeparator))
        return code;
    if (exponent != std::string::npos && std::any_of(text.begin() + end + 1, text.end(), IsSeparator))
        return 17;
    return 0;
}

// Works out the limits and the step of a range. Anything but literals, signs, parentheses,
// constant symbols, division and implied multiplication returns false, and the caller chooses the
// error. out has a meaning only after true.
bool ZCalcSemanticChecker::EvaluateConstant(const ZCalcNode* node, Constant& out, int depth)
{
    if (!node || depth > kMaxCalcTreeDepth)
        return false;
    switch (node->mKind) {
    case kNodeNumber:
    case kNodeDegreeNumber: {
        const std::int32_t code = CheckNumberText(node);
        if (code != 0) {
            SetValidity(code);
            return false;
        }
        out = {node->mNumber, node->mKind == kNodeDegreeNumber, false};
        return true;
    }
    case kNodeInfinity:
        // The sign of infinity is held in mInteger.
        out = {node->mInteger < 0 ? -HUGE_VAL : HUGE_VAL, false, true};
        return true;
    case kNodeParentheses:
        return EvaluateConstant(node->mLeft, out, depth + 1);
    case kNodeUnaryPlus:
    case kNodeUnaryMinus:
        if (!EvaluateConstant(node->mLeft, out, depth + 1))
            return false;
        // Only the value changes, so "-90°" is still in degrees and minus infinity is still
        // infinite.
        if (node->mKind == kNodeUnaryMinus)
            out.mValue = -out.mValue;
        return true;
    case kNodeReference: {
        const ZCalcSymbol* symbol = node->GetSymbol();
        if (!symbol || symbol->mKind < kSymbolConstant || symbol->mKind > kSymbolFitParameter)
            return false;
        out = {symbol->mValue, false, false};
        return true;
    }
    case kNodeDivide:
    case kNodeImpliedMultiply: {
        Constant left;
        Constant right;
        if (!EvaluateConstant(node->mLeft, left, depth + 1) ||
            !EvaluateConstant(node->mRight, right, depth + 1))
            return false;
        // A division by zero gives infinity or NaN in floating-point arithmetic. Infinity is then
        // recorded from the result, so 1/0 is treated like a typed infinite limit.
        out.mValue = node->mKind == kNodeDivide ? left.mValue / right.mValue : left.mValue * right.mValue;
        out.mDegree = left.mDegree || right.mDegree;
        out.mInfinite = std::isinf(out.mValue);
        return true;
    }
    default:
        return false;
    }
}

// Both limits must be constant (26 otherwise) and agree on degrees: 0 to 90° gives 28. The callers
// then add 26, but the code set first stays, also a 16 or 17 from a badly written number.
bool ZCalcSemanticChecker::CheckValueRange(ZCalcNode* node, Constant& from, Constant& to, int depth)
{
    if (!node || !node->mLeft || !node->mRight || !EvaluateConstant(node->mLeft, from, depth + 1) ||
        !EvaluateConstant(node->mRight, to, depth + 1)) {
        SetValidity(26);
        return false;
    }
    if (from.mDegree != to.mDegree) {
        SetValidity(28);
        return false;
    }
    return true;
}

// A model range holds the value range on its left and the step on its right. The step is optional;
// a value range alone needs only its limits checked.
ZCalcSemanticChecker::Outcome ZCalcSemanticChecker::AnalyseRange(ZCalcNode* node, int depth)
{
    Constant from;
    Constant to;
    if (node->mKind == kNodeValueRange) {
        if (!CheckValueRange(node, from, to, depth))
            return Fail(node, 26);
        Mark(node, 0);
        return {CalcValueClass::Range, 0};
    }

    mFlags |= 0x2;
    std::int32_t code = 0;
    const ZCalcNode* step = node->mRight;
    if (!node->mLeft || node->mLeft->mKind != kNodeValueRange) {
        code = 25;
    } else if (!CheckValueRange(node->mLeft, from, to, depth + 1)) {
        code = 26;
    } else if (!step) {
        // Without a step an infinite limit is allowed and only noted in a flag.
        mFlags |= 0x10;
        if (from.mInfinite || to.mInfinite)
            mFlags |= 0x20;
    } else if (from.mInfinite) {
        // Steps need a finite start to count from.
        code = 25;
    } else {
        // The sign decides what the step means: "+0.5" is an increment, while "10" is a number of
        // points. This is why the scanner keeps a unary plus in a range step.
        const bool signedStep = (step->mKind == kNodeNumber && step->mNumber < 0) ||
                                step->mKind == kNodeUnaryPlus || step->mKind == kNodeUnaryMinus;
        Constant value;
        if (!EvaluateConstant(step, value, depth + 1)) {
            code = 27;
        } else if (!signedStep) {
            // A plain step is the number of points.
            if (value.mDegree)
                code = 27;
            else if (to.mInfinite)
                code = to.mValue > 0 ? 23 : 24;
            else if (value.mValue < 1 || std::floor(value.mValue) != value.mValue)
                code = 22;
        } else if (from.mValue < to.mValue && !(value.mValue > 0)) {
            code = 23;
        } else if (from.mValue > to.mValue && !(value.mValue < 0)) {
            code = 24;
        } else if (from.mValue == to.mValue) {
            code = 25;
        } else if (to.mInfinite) {
            mFlags |= 0x20;
        } else if (value.mDegree != from.mDegree) {
            code = 27;
        }
    }
    if (code != 0) {
        SetValidity(code);
        Mark(node, 4);
        // After a range error the class is still a range, so the caller can tell a faulty range
        // from a formula that failed for another reason.
        const bool rangeError = IsUsable() || IsRangeValidity(mValidity);
        return {rangeError ? CalcValueClass::Range : CalcValueClass::Invalid, 4};
    }
    Mark(node, 0);
    return {CalcValueClass::Range, 0};
}

// Runs after the tree walk on the collected references and transforms, and completes the flags.
// For an assignment it also settles the target's measurement kind.
void ZCalcSemanticChecker::SummariseInputs(const ZCalcNode* value, bool assignment)
{
    std::vector<const ZCalcSymbol*> measurements;
    for (int i = 0; i < mFoundReferences.Count(); ++i) {
        const ZCalcSymbol* symbol = mFoundReferences.At(i)->GetSymbol();
        // Two references to the same symbol count as one measurement, so x + x does not set the
        // flag for several inputs.
        if (std::find(measurements.begin(), measurements.end(), symbol) == measurements.end())
            measurements.push_back(symbol);
    }
    const int transforms = mFoundTransforms.Count();
    if (transforms >= 2 || (transforms == 1 && !mFoundReferences.IsEmpty()) || measurements.size() >= 2)
        mTypeFlags |= 0x10;
    if (value && value->mKind == kNodeReference)
        mFlags |= 0x4;

    int counted = 0;
    int countedOther = 0;
    // Stays true only while each reference names a data set, including those whose symbol is
    // skipped below.
    bool everyNamesDataSet = true;
    for (int i = 0; i < mFoundReferences.Count(); ++i) {
        const ZCalcNode* reference = mFoundReferences.At(i);
        const ZCalcSymbol* symbol = InputSymbol(reference);
        const bool namesDataSet = NamesDataSet(reference);
        everyNamesDataSet = everyNamesDataSet && namesDataSet;
        if (!symbol)
            continue;
        int dataSets = 0;
        bool sourceFlag = false;
        const auto lookup = [&] {
            if (mServices)
                mServices->LookupMeasurement(symbol->mSourceId, dataSets, sourceFlag);
        };
        switch (symbol->mKind) {
        case kSymbolModelRangeMeasurement:
            // Each measurement kind sets the common bit 0x01 and a bit of its own, here 0x08; the
            // other-measurement kind has just the common bit. The end of this method chooses the
            // target's kind from these bits.
            mTypeFlags |= 0x09;
            if (mServices)
                mFlags |= mServices->GetModelRangeFlags(symbol) & 0x30;
            break;
        case kSymbolSensorMeasurement:
            mTypeFlags |= 0x03;
            // Naming a data set fixes the input, so flag 0x40 is set only when none is named.
            if (!namesDataSet)
                mFlags |= 0x40;
            break;
        case kSymbolTimeMeasurement:
            mTypeFlags |= 0x05;
            break;
        case kSymbolCalculationMeasurement:
            mTypeFlags |= 0x21;
            lookup();
            if (sourceFlag && !namesDataSet)
                mFlags |= 0x40;
            break;
        case kSymbolUserDataMeasurement:
        case kSymbolOtherMeasurement:
            mTypeFlags |= symbol->mKind == kSymbolUserDataMeasurement ? 0x81 : 0x01;
            lookup();
            if (sourceFlag) {
                // counted takes in measurements with at least two data sets of which none is
                // named. countedOther is the part of them that has the other-measurement kind.
                mFlags |= 0x40;
            } else if (!namesDataSet && dataSets >= 2) {
                ++counted;
                if (symbol->mKind == kSymbolOtherMeasurement)
                    ++countedOther;
            }
            break;
        default:
            break;
        }
    }
    // A live input of any kind cannot be paired with a measurement of several runs.
    if (countedOther >= 1 && ((mFlags & 0x40) || counted >= 2))
        SetValidity(42);
    // Flag 0x200000 is set only along with a collected reference, so an empty list cannot pass as
    // all of them naming a data set.
    if ((mFlags & 0x200000) && everyNamesDataSet)
        mFlags |= 0x400000;

    for (int i = 0; i < transforms; ++i) {
        const ZCalcTransformBinding* binding = mFoundTransforms.At(i)->mBinding;
        if (!DataSymbolOf(binding))
            continue;
        // A bound transform counts as a calculated input, with the same bits as a calculation
        // measurement.
        mTypeFlags |= 0x21;
        int dataSets = 0;
        bool sourceFlag = false;
        if (mServices &&
            mServices->LookupMeasurement(CalcTransformBindings().BoundDataSourceId(*binding), dataSets,
                                         sourceFlag) &&
            sourceFlag)
            mFlags |= 0x40;
    }

    if (!assignment)
        return;
    mFlags |= 0x1;
    // Analyse gave the target the general kind for data, and this narrows it by the inputs. The
    // first match wins: a sensor and a time input give 0x03 | 0x05 = 0x07, so the target becomes a
    // sensor measurement. When every reference names a data set the general kind stays.
    if (mMarkNodes && mTarget && mTarget->mKind == kSymbolOtherMeasurement && !(mFlags & 0x400000)) {
        if (mTypeFlags & 0x20)
            mTarget->mKind = kSymbolCalculationMeasurement;
        else if (mTypeFlags & 0x02)
            mTarget->mKind = kSymbolSensorMeasurement;
        else if (mTypeFlags & 0x04)
            mTarget->mKind = kSymbolTimeMeasurement;
        else if (mTypeFlags & 0x08)
            mTarget->mKind = kSymbolModelRangeMeasurement;
        else if (mTypeFlags & 0x80)
            mTarget->mKind = kSymbolUserDataMeasurement;
    }
}

// Copies the results of the last Analyse. mText is written only after a failed call and then holds
// the function id as one character; otherwise the status keeps the text it had.
void ZCalcSemanticChecker::GetStatus(ZCalcExpressionStatus& status) const
{
    status.mFlags = mFlags;
    status.mTypeFlags = mTypeFlags;
    status.mMaxA = mWindowA;
    status.mMaxB = mWindowB;
    status.mMaxC = mWindowC;
    status.mValidity = mValidity;
    status.mResultType = mResultType;
    if (mFailingCall)
        status.mText = std::string(1, static_cast<char>(mFailingFunctionId));
}

// Call it before Analyse, which compares its result with the required type. A null or unbound
// target, or one of another kind, leaves an earlier setting in place.
void ZCalcSemanticChecker::SetRequiredTypeFromTarget(const ZCalcSymbol* target)
{
    if (!target || !target->mBound)
        return;
    if (target->mKind == kSymbolRunParameter)
        mRequiredType = 9;
    else if (target->mKind == kSymbolTrialParameter)
        mRequiredType = 10;
}

// Prints for codes 7, 8, 18 and 20 and stays silent for the others. The argument number printed
// for code 8 starts at 0.
void ZCalcSemanticChecker::PrintDiagnostic() const
{
    switch (mValidity) {
    case 7:
        std::printf("Wrong number of parameters\n");
        break;
    case 18:
        std::printf("Illegal assignment\n");
        break;
    case 20:
        std::printf("Symbol has a circular reference!\n");
        break;
    case 8:
        std::printf("Bad function call for argument %d: expected ", mFailingArgument);
        if (mExpectedType == CalcArgType::NoParameter)
            std::printf("no parameter\n");
        else if (mExpectedType == CalcArgType::NumberOrMeasurement)
            std::printf(" both allowed\n");
        else
            std::printf("\n");
        break;
    default:
        break;
    }
}

// Clears the marks of an earlier analysis. Number literals keep theirs, as do references without a
// symbol, to an undefined name or to the target, and on request the nodes in state 3.
void ZCalcSemanticChecker::ClearNodeStates(ZCalcNode* root, bool keepWarnings) const
{
    ForEachNode(root, [&](ZCalcNode* node) {
        bool keep = IsNumberLiteralKind(node->mKind) || (keepWarnings && node->mState == 3);
        if (node->mKind == kNodeReference) {
            const ZCalcSymbol* symbol = node->GetSymbol();
            keep = keep || !symbol || IsUndefinedKind(symbol->mKind) || symbol == mTarget;
        }
        if (!keep)
            node->mState = 0;
    });
}

void ZCalcSemanticChecker::RevertTransformNodes(ZCalcNode* root)
{
    ForEachNode(root, [](ZCalcNode* node) {
        if (node->mKind != kNodeXform)
            return;
        // The binding is taken off the node before it is deleted, so the tree does not keep a
        // pointer to it. Its function symbol has to be read first, because the call needs it
        // again. A transform without a binding just becomes a function call.
        ZCalcTransformBinding* binding = node->mBinding;
        node->mBinding = nullptr;
        node->mKind = kNodeFunctionCall;
        if (binding) {
            node->SetSymbol(CalcTransformBindings().BoundFunctionSymbol(*binding));
            CalcTransformBindings().DeleteBinding(binding);
        }
    });
}

bool ZCalcSemanticChecker::UsesData(std::uint32_t typeFlags)
{
    return (typeFlags & 0xFF) != 0;
}

// An assignment counts as depending on data through flag 0x1, even when it refers to no
// measurement.
bool ZCalcSemanticChecker::DependsOnData(std::uint32_t flags, std::uint32_t typeFlags)
{
    return (flags & (0xE00 | 0x1000 | 0x1)) != 0 || (typeFlags & 0x10) != 0 || (typeFlags & 0xFF) != 0;
}

// Reads the copy in bits 16 to 23 that Analyse makes, so it can still answer when the low byte has
// been changed since.
bool ZCalcSemanticChecker::UsesDataCopy(std::uint32_t typeFlags)
{
    return (typeFlags & 0xFF0000) != 0;
}
