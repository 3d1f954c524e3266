/*
 * Turns function-call nodes of a parsed formula into bound transform nodes and hands out the
 * transform that computes each one. BindTransforms builds a binding per call; its constructor
 * flattens the arguments, picks the function id and lets two factories create a prototype from the
 * constant parameters. The data and reference arguments are kept both as node pointers and as
 * positions, so that Clone can find them again in a copied tree. At evaluation a stateful
 * prototype is cloned once per data set, while a stateless one serves them all.
 */
#include "calc/evaluation/ZCalcTransformBinding.h"

#include "calc/evaluation/ZCalcAggregateTransforms.h"
#include "calc/evaluation/ZCalcHistoryTransforms.h"
#include "calc/evaluation/ZCalcPointTransforms.h"
#include "calc/evaluation/ZCalcSmoothTransform.h"
#include "calc/evaluation/ZCalcTransform.h"
#include "calc/language/ICalcParserServices.h"
#include "calc/language/ICalcTransformBindingAccess.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {
using Arguments = std::vector<ZCalcNode*>;

// What the factory makes of one call: the transform and where its data and reference arguments stand.
struct BuiltTransform
{
    // Owned by whoever receives the struct until SetPrototype takes it over; null when the id has
    // no case or a parameter could not be read.
    ZCalcFunctionBaseTransform* mTransform = nullptr;
    // Both positions count in the flattened argument list, from 0; -1 means the call has no such
    // argument.
    std::int32_t mData = 0;
    std::int32_t mReference = -1;
};

// The numbers of the parameter arguments at these positions, in order; false when one is unreadable.
bool ReadNumbers(const Arguments& arguments, std::initializer_list<std::size_t> positions, double* numbers)
{
    // Numbers read before a failing position stay written, so the array is meaningful only after
    // true. It must have room for one number per position.
    for (const std::size_t position : positions) {
        if (position >= arguments.size() ||
            !ZCalcTransformBinding::GetNumericArgument(arguments[position], *numbers))
            return false;
        ++numbers;
    }
    return true;
}

bool ReadInteger(const Arguments& arguments, std::size_t position, std::int32_t& number)
{
    return position < arguments.size() &&
           ZCalcTransformBinding::GetIntegerArgument(arguments[position], number);
}

// Running statistics, first, peakamp, chgfilter and the point transforms.
BuiltTransform MakeAggregateOrPointTransform(std::uint32_t id, const Arguments& arguments)
{
    // A null mTransform sends Build on to MakeWindowTransform. That one has no case for the ids
    // handled here, so a call whose parameter is unreadable ends up with no transform at all.
    BuiltTransform built;
    double p[2] = {0.0, 0.0};
    switch (id) {
    case CalcFunctionId::Min:
    case CalcFunctionId::SingleMin:
        // The plain and the single-value id share one class; the flag alone tells them apart.
        built.mTransform = new ZCalcMinimumTransform(id == CalcFunctionId::SingleMin);
        break;
    case CalcFunctionId::Max:
    case CalcFunctionId::SingleMax:
        built.mTransform = new ZCalcMaximumTransform(id == CalcFunctionId::SingleMax);
        break;
    case CalcFunctionId::Avg:
    case CalcFunctionId::SingleAvg:
        built.mTransform = new ZCalcAverageTransform(id == CalcFunctionId::SingleAvg);
        break;
    case CalcFunctionId::StdDev:
    case CalcFunctionId::SingleStddev:
        built.mTransform = new ZCalcStandardDeviationTransform(id == CalcFunctionId::SingleStddev);
        break;
    case CalcFunctionId::Count:
    case CalcFunctionId::SingleCount:
        built.mTransform = new ZCalcCountTransform(id == CalcFunctionId::SingleCount);
        break;
    case CalcFunctionId::Sum:
    case CalcFunctionId::SingleSum:
        built.mTransform = new ZCalcSumTransform(id == CalcFunctionId::SingleSum);
        break;
    case CalcFunctionId::First:
        built.mTransform = new ZCalcFirstTransform();
        break;
    case CalcFunctionId::PeakAmp:
        if (ReadNumbers(arguments, {0}, p))
            built.mTransform = new ZCalcPeakAmpTransform(p[0]);
        // Parameters come before the data here: argument 0 is the number and argument 1 the data.
        built.mData = 1;
        break;
    case CalcFunctionId::Limit:
    case CalcFunctionId::Filter:
        if (ReadNumbers(arguments, {0, 1}, p))
            built.mTransform = new ZCalcFilterTransform(id, p[0], p[1], id == CalcFunctionId::Filter);
        built.mData = 2;
        break;
    case CalcFunctionId::ChgFilter:
        if (ReadNumbers(arguments, {0}, p))
            built.mTransform = new ZCalcChangeFilterTransform(p[0]);
        built.mData = 1;
        break;
    case CalcFunctionId::TimeFilter:
        if (ReadNumbers(arguments, {0}, p))
            built.mTransform = new ZCalcTimeFilterTransform(p[0]);
        built.mData = 1;
        break;
    case CalcFunctionId::InRange:
        if (ReadNumbers(arguments, {0, 1}, p))
            built.mTransform = new ZCalcInRangeTransform(p[0], p[1]);
        built.mData = 2;
        break;
    case CalcFunctionId::TimeOf:
        built.mTransform = new ZCalcTimeofTransform();
        break;
    case CalcFunctionId::ValueAt:
    case CalcFunctionId::TimeAt:
        if (ReadNumbers(arguments, {0}, p))
            built.mTransform = new ZCalcIndexedTransform(id == CalcFunctionId::ValueAt, p[0]);
        built.mData = 1;
        break;
    case CalcFunctionId::TimeAtValue:
        // The order is reversed for this one: the parameter is argument 1 and the data stays at
        // the default position 0.
        if (ReadNumbers(arguments, {1}, p))
            built.mTransform = new ZCalcTimeAtValueTransform(p[0]);
        break;
    case CalcFunctionId::FinalValue:
        built.mTransform = new ZCalcFinalValueTransform();
        break;
    default:
        break;
    }
    return built;
}

// History-window and smoothing transforms: integral, derivative, previous and diff, period and
// amplitude, avgfilter, smooth. Integer parameters are read with ReadInteger.
BuiltTransform MakeWindowTransform(std::uint32_t id, const Arguments& arguments)
{
    BuiltTransform built;
    std::int32_t n = 0;
    // Counts below 0 are refused by the checker for typed formulas; the transforms take them as 0.
    const auto count = [&n] { return static_cast<std::uint32_t>(std::max(n, 0)); };
    double p[3] = {0.0, 0.0, 0.0};
    switch (id) {
    case CalcFunctionId::Integral:
        // There is no parameter to read, so this is built unconditionally, with the data first and
        // the reference second.
        built = {new ZCalcIntegralTransform(), 0, 1};
        break;
    case CalcFunctionId::Derivative:
        // Set ahead of the read so that Build still learns the reference when the count is
        // unreadable. On success the whole struct is replaced, which is why the 2 appears again
        // below.
        built.mReference = 2;
        if (ReadInteger(arguments, 0, n))
            built = {new ZCalcDerivativeTransform(count()), 1, 2};
        break;
    case CalcFunctionId::Previous:
    case CalcFunctionId::Diff:
        if (ReadInteger(arguments, 0, n))
            built = {new ZCalcPreviousTransform(count(), id == CalcFunctionId::Diff), 1, -1};
        break;
    case CalcFunctionId::Period:
    case CalcFunctionId::Amplitude:
        // Three numbers precede the data, which puts it at position 3; all three must be readable
        // or nothing is built.
        if (ReadNumbers(arguments, {0, 1, 2}, p))
            built = {new ZCalcWaveTransform(id, p[0], p[1], p[2]), 3, -1};
        break;
    case CalcFunctionId::AvgFilter:
        if (ReadInteger(arguments, 0, n))
            built = {new ZCalcAverageFilterTransform(count()), 1, -1};
        break;
    case CalcFunctionId::Smooth:
        if (ReadInteger(arguments, 0, n))
            built = {new ZCalcSmoothTransform(count()), 1, -1};
        break;
    default:
        break;
    }
    return built;
}

const ZCalcFunctionTable& Catalogue()
{
    // Built on first use and shared by all later calls.
    static const ZCalcFunctionTable table;
    return table;
}

// Gives null for -1 and for positions past the end, so Build and Clone can pass an unset position
// without testing it first.
ZCalcNode* ArgumentAt(const Arguments& arguments, std::int32_t position)
{
    return position >= 0 && static_cast<std::size_t>(position) < arguments.size() ? arguments[position]
                                                                                  : nullptr;
}
// The tree reaches the bindings it holds through these answers.
class BindingAccess final : public ICalcTransformBindingAccess
{
public:
    ZCalcTransformBinding* CloneBinding(const ZCalcTransformBinding& binding,
                                        const ZCalcNode* copiedCall) const override
    {
        return binding.Clone(copiedCall);
    }
    // Runs the binding's destructor, so its prototype and its per-data-set clones go with it.
    void DeleteBinding(ZCalcTransformBinding* binding) const override { delete binding; }
    ZCalcSymbol* BoundFunctionSymbol(const ZCalcTransformBinding& binding) const override
    {
        return binding.GetFunctionSymbol();
    }
    std::string BoundFunctionName(const ZCalcTransformBinding& binding) const override
    {
        return binding.GetFunctionName();
    }
    std::int32_t BoundFunctionId(const ZCalcTransformBinding& binding) const override
    {
        return binding.GetFunctionId();
    }
    QUuid BoundDataSourceId(const ZCalcTransformBinding& binding) const override
    {
        return binding.GetDataSourceId();
    }
    ZCalcNode* BoundDataArgument(const ZCalcTransformBinding& binding) const override
    {
        return binding.GetArgument();
    }
    bool BindingKeepsPoints(const ZCalcTransformBinding& binding) const override
    {
        return binding.PreservesPoints();
    }
};

// Installed while the program starts, so before any binding exists, and never destroyed: trees freed
// while the program ends still reach it.
[[maybe_unused]] const bool gBindingAccessInstalled =
    (InstallCalcTransformBindingAccess(new BindingAccess), true);
} // namespace

ZCalcTransformBinding::ZCalcTransformBinding(const ZCalcNode* callNode, int resultType)
    : mResultType(resultType)
{
    // Clone passes a null call on purpose, to get an empty binding that it then fills in itself.
    if (!callNode || callNode->mKind != kNodeFunctionCall)
        return;
    const Arguments arguments = FlattenArguments(callNode->mRight);
    if (arguments.empty())
        return;
    mFunctionSymbol = callNode->GetSymbol();
    // The symbol is stored before this test, so a binding whose function has a negative id can
    // still report its name and id.
    if (!mFunctionSymbol || mFunctionSymbol->mFunctionId < 0)
        return;
    const auto id = static_cast<std::uint32_t>(mFunctionSymbol->mFunctionId);
    // The transform is built for the id the mapping returns, which depends on the result type,
    // while GetFunctionId keeps answering with the symbol's own id.
    Build(ZCalcFunctionTable::MapToSingleValueFunction(callNode, id, resultType), arguments);
}

ZCalcTransformBinding::~ZCalcTransformBinding()
{
    // The binding owns the prototype and the clones made from it. The argument nodes and the
    // symbol are only pointed to and are left alone.
    delete mPrototype;
    qDeleteAll(mInstances);
}

void ZCalcTransformBinding::Build(std::uint32_t functionId, const Arguments& arguments)
{
    // The factories pick arguments by fixed position, so a call with a different number of
    // arguments is left without a prototype.
    if (arguments.size() != Catalogue().GetArgCountById(functionId))
        return;
    // Relies on Min and SingleSum being the lowest and highest ids that have a transform; an id
    // added outside that range would never reach the factories.
    if (functionId < CalcFunctionId::Min || functionId > CalcFunctionId::SingleSum)
        return;
    BuiltTransform built = MakeAggregateOrPointTransform(functionId, arguments);
    if (!built.mTransform)
        built = MakeWindowTransform(functionId, arguments);
    // The reference argument stays known even when a parameter could not be read.
    if (ZCalcNode* reference = ArgumentAt(arguments, built.mReference)) {
        mReferenceArgument = reference;
        mReferencePosition = built.mReference;
    }
    if (!built.mTransform)
        return;
    SetPrototype(built.mTransform);
    mArgument = ArgumentAt(arguments, built.mData);
    // The position is kept only together with a real node, so Clone does not look for an argument
    // this binding never had.
    mArgumentPosition = mArgument ? built.mData : -1;
}

// Takes ownership and caches the prototype's fixed traits; a null prototype makes all three false.
// A prototype already held is not freed, so this is meant to run once per binding, as Build and
// Clone do.
void ZCalcTransformBinding::SetPrototype(ZCalcFunctionBaseTransform* prototype)
{
    mPrototype = prototype;
    mPrototypeStateful = prototype && prototype->IsStateful();
    mUsesWholeData = prototype && prototype->UsesWholeData();
    mUsesReferenceInput = prototype && prototype->UsesReferenceInput();
}

ZCalcTransformBinding* ZCalcTransformBinding::Clone(const ZCalcNode* copiedCall) const
{
    auto* copy = new ZCalcTransformBinding(nullptr, mResultType);
    copy->mFunctionSymbol = mFunctionSymbol;
    // Only the prototype is cloned. The per-data-set instances stay behind, and the copy makes its
    // own on demand, starting from its own prototype.
    copy->SetPrototype(mPrototype ? mPrototype->Clone() : nullptr);
    copy->mDataSourceId = mDataSourceId;
    copy->mDataTypeWord = mDataTypeWord;
    copy->mArgumentPosition = mArgumentPosition;
    copy->mReferencePosition = mReferencePosition;
    if (copiedCall) {
        const Arguments arguments = FlattenArguments(copiedCall->mRight);
        // The node pointers must lead into the copied tree, not the original, so they are looked
        // up again by position. For smooth(5, y) position 1 gives the copy's y. This needs the
        // copied call to flatten to the same order.
        copy->mArgument = ArgumentAt(arguments, mArgumentPosition);
        copy->mReferenceArgument = ArgumentAt(arguments, mReferencePosition);
    }
    return copy;
}

std::vector<ZCalcNode*> ZCalcTransformBinding::FlattenArguments(ZCalcNode* argumentSlot)
{
    Arguments arguments;
    // An explicit stack replaces recursion, so a long argument list does not deepen the call
    // stack.
    std::vector<ZCalcNode*> pending;
    if (argumentSlot)
        pending.push_back(argumentSlot);
    while (!pending.empty()) {
        ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node->mKind != kNodeArgumentList) {
            arguments.push_back(node);
            continue;
        }
        // The right side is pushed first so that the left is popped first, which keeps source
        // order. A list node holding (a, b) on its left and c on its right comes out as a, b, c.
        if (node->mRight)
            pending.push_back(node->mRight);
        if (node->mLeft)
            pending.push_back(node->mLeft);
    }
    return arguments;
}

bool ZCalcTransformBinding::GetNumericArgument(const ZCalcNode* node, double& number)
{
    bool negate = false;
    // Signs and parentheses are peeled off down their left child until a number or a named value
    // remains; any other kind of node is refused and number stays untouched.
    while (node && (node->mKind == kNodeUnaryPlus || node->mKind == kNodeUnaryMinus ||
                    node->mKind == kNodeParentheses)) {
        // Each minus flips the sign, so -(-5) reads as 5 and -(+3) as -3.
        negate = negate != (node->mKind == kNodeUnaryMinus);
        node = node->mLeft;
    }
    if (!node)
        return false;
    double value = 0.0;
    if (IsNumberKind(node->mKind)) {
        value = node->mNumber;
    } else if (node->mKind == kNodeReference && node->GetSymbol()) {
        // The symbol's value is read now. A transform built from it keeps that number even if the
        // symbol changes later.
        value = node->GetSymbol()->mValue;
    } else {
        return false;
    }
    number = negate ? -value : value;
    return true;
}

bool ZCalcTransformBinding::GetIntegerArgument(const ZCalcNode* node, std::int32_t& number)
{
    double value = 0.0;
    // NaN has to be refused here: it fails both range comparisons below and would reach the
    // integer cast.
    if (!GetNumericArgument(node, value) || std::isnan(value))
        return false;
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    value = std::trunc(value);
    // Casting a double outside the target range is undefined, so the limits are tested first and
    // such values clamp. 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647.
    number = value <= kLowest    ? std::numeric_limits<std::int32_t>::min()
             : value >= kHighest ? std::numeric_limits<std::int32_t>::max()
                                 : static_cast<std::int32_t>(value);
    return true;
}

std::string ZCalcTransformBinding::GetFunctionName() const
{
    return mFunctionSymbol ? mFunctionSymbol->mName : std::string();
}

std::int32_t ZCalcTransformBinding::GetFunctionId() const
{
    // -2 stands for a binding without a symbol; the constructor builds transforms only for ids
    // from 0 up.
    return mFunctionSymbol ? mFunctionSymbol->mFunctionId : -2;
}

std::uint16_t ZCalcTransformBinding::GetFunctionLanguageId() const
{
    return mFunctionSymbol ? mFunctionSymbol->mLanguageId : 0;
}

ZCalcSymbol* ZCalcTransformBinding::GetDataSourceSymbol() const
{
    if (mDataSourceId.isNull())
        return nullptr;
    // Looked up afresh on each call through the current parser, so the answer is null while there
    // is no parser or it has no data source manager.
    const ZCalcParser* parser = ZCalcParser::Current();
    const ZCalcDataSourceManager* sources = parser ? parser->GetDataSourceManager() : nullptr;
    return sources ? CalcParserServices().NamedSourceOfId(*sources, mDataSourceId) : nullptr;
}

ZCalcFunctionBaseTransform* ZCalcTransformBinding::FindOrMakeTransform(const QUuid& dataSetId)
{
    if (!mPrototype)
        return nullptr;
    // A stateless transform can serve every data set, so the prototype itself is returned. A
    // stateful one would mix the running state of different sets and needs an instance for each; a
    // null id names no set and also gets the prototype.
    if (!mPrototypeStateful || dataSetId.isNull())
        return mPrototype;
    ZCalcFunctionBaseTransform* instance = mInstances.value(dataSetId, nullptr);
    if (!instance) {
        instance = mPrototype->Clone();
        if (!instance)
            return nullptr;
        // The map owns the clone from here on, and callers must not delete what they are given.
        mInstances.insert(dataSetId, instance);
    }
    // Only a per-data-set instance is remembered as the last one; the paths that return the
    // prototype leave these fields alone.
    mLastDataSetId = dataSetId;
    mLastInstance = instance;
    return instance;
}

// Like FindOrMakeTransform but without creating anything: a stateful function gives null for a
// data set it has not been evaluated on.
ZCalcFunctionBaseTransform* ZCalcTransformBinding::FindInstance(const QUuid& dataSetId) const
{
    if (!mPrototype)
        return nullptr;
    if (!mPrototypeStateful || dataSetId.isNull())
        return mPrototype;
    return mInstances.value(dataSetId, nullptr);
}

std::uint32_t ZCalcTransformBinding::EvaluateWithData(const QUuid& dataSetId, const std::uint8_t* angleMode,
                                                      ZCalcEvaluationContext& context,
                                                      const ZCalcValuePair& input, ZCalcValuePair& output)
{
    ZCalcFunctionBaseTransform* transform = GetTransformFor(dataSetId);
    // The argument is passed as a node, not as a value, because such a transform evaluates it at
    // other points too.
    return transform ? transform->EvaluateWithData(angleMode, mArgument, context, input, output)
                     : kEvalNoTransform;
}

bool ZCalcTransformBinding::NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                                         std::uint32_t& restartIndex)
{
    // Uses the lookup that does not create, so a data set without an instance has no state to redo
    // and answers false.
    ZCalcFunctionBaseTransform* transform = FindInstance(dataSetId);
    return transform && transform->NeedsRestart(changedIndex, restartIndex);
}

bool ZCalcTransformBinding::PreservesPoints() const
{
    // Without a prototype there is no transform to ask, and the answer is true.
    return mPrototype ? mPrototype->PreservesPoints() : true;
}

int BindTransforms(const ZCalcNodeList& list, int resultType)
{
    int changed = 0;
    for (int i = 0; i < list.Count(); ++i) {
        ZCalcNode* node = list.At(i);
        // Nodes bound by an earlier pass have kind kNodeXform and are skipped here, so binding the
        // same list again does not replace their bindings.
        if (!node || node->mKind != kNodeFunctionCall)
            continue;
        // Must be built while the node is still a function call, since the constructor refuses
        // other kinds.
        auto* binding = new ZCalcTransformBinding(node, resultType);
        if (binding->HasPrototype() && binding->GetArgument()) {
            // Kind and binding change together, and the node now holds the binding, which in turn
            // points at argument nodes below it. The arguments stay in place in the tree.
            node->mKind = kNodeXform;
            node->mBinding = binding;
            ++changed;
        } else {
            // A call that did not yield both a transform and a data argument stays an ordinary
            // function call and is not counted.
            delete binding;
        }
    }
    return changed;
}
