/*
 * Holds one formula as a tree of nodes, with its analysis status, its link to a data source and
 * the hidden measurements that compute transforms inside it. A checker analyses the tree, the
 * transform calls it reports are bound, references are bound to data inputs, and the data source
 * is then attached so that calculation threads can evaluate the formula. The evaluation lock
 * guards what those threads read; it is a plain, non-recursive mutex, so no method may take it
 * while its caller holds it. Assignments keep their dependencies on the target symbol, other
 * formulas keep them in the expression. The closing part offers these operations to the parser
 * through an interface.
 */
#include "calc/manager/ZCalcExpression.h"

#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/evaluation/ZCalcRepositoryAnalysisServices.h"
#include "calc/language/ICalcParserServices.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcInternalExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IDataSource.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Data-source types of parameter measurements and their calculations.
constexpr std::int32_t kRunParameterTypes[] = {DataMeasSourceType::RunParameter,
                                               DataMeasSourceType::RunParameterCalculation};
constexpr std::int32_t kTrialParameterTypes[] = {DataMeasSourceType::TrialParameter,
                                                 DataMeasSourceType::TrialParameterCalculation};

// Immediate calculations, model ranges and the calculated measurements of every kind.
bool IsComputedFromFormula(const ZData::IDataSource* source)
{
    using Kind = DataMeasSourceType;
    static const std::int32_t kinds[] = {Kind::ImmediateCalculation, Kind::ModelRange, Kind::Calculation,
                                         Kind::RunParameterCalculation, Kind::TrialParameterCalculation};
    // A null source answers false, so a lookup that found nothing can be passed in directly, as
    // the destructor does.
    return source != nullptr &&
           std::find(std::begin(kinds), std::end(kinds), source->GetDataSourceType()) != std::end(kinds);
}

// A line that failed as an assignment has the kind kNodeBadAssignment and answers false here;
// callers that want its target as well go through GetAssignedSymbol.
bool IsAssignmentRoot(const ZCalcNode* root)
{
    return root != nullptr && root->mKind == kNodeAssignment;
}

// The low byte of the type flags is zero for a formula that reads no data; such a formula has one
// value, which can be kept in the status.
bool UsesData(std::uint32_t typeFlags)
{
    return (typeFlags & 0xffu) != 0;
}

// A NaN on either side counts as a difference.
bool ValuesDiffer(double a, double b)
{
    // Without the isnan tests the result would be the same, since NaN != NaN holds in C++, but
    // with them the rule does not hang on that. A value that was NaN and is NaN again is therefore
    // reported as changed.
    return std::isnan(a) || std::isnan(b) || a != b;
}

// The references of the tree bound to a data input (marked 3).
std::vector<ZCalcNode*> BoundDataNodes(ZCalcNode* root)
{
    std::vector<ZCalcNode*> bound;
    // An explicit stack replaces recursion, so a deeply nested formula does not use up the call
    // stack. The right child is pushed last and so visited first; the result is not in reading
    // order.
    std::vector<ZCalcNode*> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node->mKind == kNodeReference && node->mState == 3)
            bound.push_back(node);
        if (node->mLeft != nullptr)
            pending.push_back(node->mLeft);
        if (node->mRight != nullptr)
            pending.push_back(node->mRight);
    }
    return bound;
}

} // namespace

// Sorts a status into a category number. The tests overlap, so their order decides: type flags
// 0x80009 have low byte 9 and the value 1 in bits 19 and 20, which gives 3, yet with flag 0x2 set
// the earlier test answers 7. Type flags 0x840001 give 2, but 10 once flag 0x400000 is set,
// because 0x40000 lies inside the mask 0xe0000.
int SourceCategoryOf(const ZCalcExpressionStatus* status)
{
    if (status == nullptr)
        return 10;
    const std::uint32_t flags = status->mFlags;
    const std::uint32_t types = status->mTypeFlags;
    if ((types & 0xffu) == 0)
        return 4;
    if ((flags & 0x2u) != 0)
        return 7;
    if ((types & 0xffu) == 9 && ((types >> 19) & 0x3u) == 1)
        return 3;
    if ((flags & 0x40u) != 0)
        return 1;
    if ((types & 0x800000u) == 0)
        return (types & 0x40000u) != 0 ? 7 : 10;
    if ((flags & 0x400000u) != 0 && (types & 0xe0000u) != 0)
        return 10;
    return 2;
}

// The bytes are decoded as UTF-8 before the first character is taken, so an "é" stored as C3 A9
// comes back as one character. A null status or an empty text gives the null QChar.
QChar UnknownCharacterOf(const ZCalcExpressionStatus* status)
{
    if (status == nullptr || status->mText.empty())
        return QChar();
    return QString::fromStdString(status->mText).at(0);
}

// Answers only for a validity from 5 to 15 and leaves code untouched otherwise. It reports the
// first byte, not the decoded character: for "é" that is 0xC3, or 195. The cast to unsigned char
// keeps bytes above 127 from turning negative, and an empty text gives 0.
bool UnknownCharacterCodeOf(const ZCalcExpressionStatus* status, int& code)
{
    if (status == nullptr || status->mValidity < 5 || status->mValidity > 15)
        return false;
    code = status->mText.empty() ? 0 : static_cast<unsigned char>(status->mText.front());
    return true;
}

// Run on a checker before its first Analyse; Reanalyse and RecheckWithInternalExpressions do so
// for the checkers they make, and the parser reaches it through ReadyChecker.
void PrepareChecker(ZCalcSemanticChecker& checker)
{
    checker.SetServices(&RepositoryAnalysisServices());
}

namespace {

// Text flags of a line: bit 0 HTML, 1 omit target, 2 current-run labels, 4 machine references, 5 no
// units; with mathML the MathML of the tree with flags as its options.
QString Render(const ZCalcNode* root, const ZCalcExpressionStatus& status, const ZCalcParser* parser,
               int flags, bool mathML, const QUuid& dataSourceId)
{
    QString text;
    if (root == nullptr)
        return text;
    // Without a parser the context keeps its default state; a null root has already returned an
    // empty string, which GetName relies on for an expression without a tree.
    ZCalcRenderContext context;
    if (parser != nullptr)
        parser->FillRenderContext(context, status);
    // In MathML mode the same integer is a set of MathML options, so its bits must not reach the
    // renderer's text switches. In text mode the value 8 (bit 3) is not looked at.
    const int textFlags = mathML ? 0 : flags;
    ZCalcRenderer renderer(context, root, (textFlags & 1) != 0, (textFlags & 2) != 0, (textFlags & 4) != 0,
                           (textFlags & 16) != 0, (textFlags & 32) != 0);
    if (mathML)
        renderer.RenderMathML(text, dataSourceId, static_cast<std::uint32_t>(flags));
    else
        renderer.RenderText(text);
    return text;
}

} // namespace

QString RenderFormula(const ZCalcNode* root, const ZCalcExpressionStatus& status, const ZCalcParser* parser,
                      int flags)
{
    return Render(root, status, parser, flags, false, QUuid());
}

QString RenderFormulaMathML(const ZCalcNode* root, const ZCalcExpressionStatus& status,
                            const ZCalcParser* parser, int flags, const QUuid& dataSourceId)
{
    return Render(root, status, parser, flags, true, dataSourceId);
}

// ---- Construction ----

ZCalcExpression::ZCalcExpression()
{
    // Validity 4 stands for an expression that has no tree; the other constructors fall back to it
    // as well when they are given none.
    mStatus.mValidity = 4;
}

// Takes over the tree, which DestroyTree frees later, so the caller must not free it. Without a
// tree the validity passed in the status is overridden with 4.
ZCalcExpression::ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree,
                                 ZCalcExpressionStatus status)
    : mStatus(std::move(status)), mSettings(settings)
{
    mTree = tree;
    if (mTree == nullptr)
        mStatus.mValidity = 4;
}

// Used for a line whose data source is already known by id. The source is only looked up, neither
// created nor restored, and may be null. The angle-mode cell is made at once because
// UpdateConstantValue and EvaluateForInputValue do nothing without it.
ZCalcExpression::ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree,
                                 ZCalcExpressionStatus status, const QUuid& dataSourceId)
    : ZCalcExpression(settings, tree, std::move(status))
{
    mDataSourceId = dataSourceId;
    mDataSource = ZCalcRepositoryAccess::FindDataSource(dataSourceId);
    EnsureAngleModeCell(mSettings.mUsesDegrees);
}

// Null settings leave the defaults in place. The status starts out empty, and the given validity
// counts only if there is a tree.
ZCalcExpression::ZCalcExpression(const ZCalcExpressionSettings* settings, ZCalcNode* tree,
                                 std::int32_t validity)
{
    if (settings != nullptr)
        mSettings = *settings;
    mTree = tree;
    ResetStatus(tree != nullptr ? validity : 4);
}

// The order matters: the computed source is released first, then the hidden measurements go, and
// only then the tree whose nodes they read. The source is found again by its id, so clearing the
// pointer first loses nothing.
ZCalcExpression::~ZCalcExpression()
{
    mDataSource = nullptr;
    // Only a source computed from the formula is the expression's to let go; a line that names a
    // measurement must not delete it.
    if (IsComputedFromFormula(ZCalcRepositoryAccess::FindDataSource(mDataSourceId)))
        ZCalcRepositoryAccess::ReleaseDataSource(mDataSourceId, true);
    // The hidden measurements of the internal expressions compute nodes of the tree on their own
    // threads: they let go of their formulas, which ends those threads, before the tree is freed.
    DeleteInternalExpressions();
    DestroyTree();
    mDependencies.reset();
}

// Empties the status and sets the given validity. Tree, settings and data source are not touched,
// so a caller that drops the tree must do that itself, as Clear does.
void ZCalcExpression::ResetStatus(std::int32_t validity)
{
    mStatus.mFlags = 0;
    mStatus.mTypeFlags = 0;
    mStatus.mMaxA = 0;
    mStatus.mValidity = validity;
    mStatus.mResultType = 0;
    mStatus.mValue = 0.0;
    mStatus.mText.clear();
}

// Deletes the hidden expressions through their interface type. The list is emptied afterwards, so
// a second call, as when Clear is followed by the destructor, finds nothing left to delete.
void ZCalcExpression::DeleteInternalExpressions()
{
    for (ZCalcInternalExpression* internal : mInternalExpressions)
        delete static_cast<ZCalculationSupport::ICalculationExpression*>(internal);
    mInternalExpressions.clear();
}

// An index outside the list, negative ones included, gives null instead of reading past the end.
ZCalcInternalExpression* ZCalcExpression::GetInternalExpression(int index) const
{
    return index >= 0 && index < GetInternalExpressionCount() ? mInternalExpressions[index] : nullptr;
}

// ---- Evaluation ----

int ZCalcExpression::EvaluateAtIndexed(ZStoredValue x, const ZCalcParameterTable* table, ZStoredValue& out)
{
    return ZCalcBaseExpression::EvaluateAtIndexed(x, table, out);
}

int ZCalcExpression::EvaluateAt(ZStoredValue x, ZStoredValue& out)
{
    return ZCalcBaseExpression::EvaluateAt(x, out);
}

// Computes the formula for one value put in place of its first measurement, and writes the result
// back into value. For y = 2*x, with x a measurement whose reference is not bound to a data input,
// a value of 3 becomes 6. CollectDependencies must have run, as it fills both lists searched here.
// If there is no measurement or no angle-mode cell, value stays as it was.
void ZCalcExpression::EvaluateForInputValue(ZStoredValue& value)
{
    ZCalcSymbol* input = nullptr;
    const auto isMeasurement = [](const ZCalcSymbol* symbol) {
        return symbol != nullptr && symbol->mKind >= kSymbolMeasurement &&
               symbol->mKind <= kSymbolOtherMeasurement;
    };
    // An assignment keeps its references on the target symbol, other formulas keep them in
    // mDependencies, so the search has to follow the kind of the root. Both loops stop at the
    // first measurement found.
    if (IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr) {
        for (ZCalcReferenceCell* cell = mTree->GetSymbol()->mReferences; cell != nullptr && input == nullptr;
             cell = cell->mNext) {
            if (isMeasurement(cell->mSymbol))
                input = cell->mSymbol;
        }
    } else if (mDependencies) {
        for (int i = 0; i < mDependencies->Count() && input == nullptr; ++i) {
            if (isMeasurement(mDependencies->At(i)))
                input = mDependencies->At(i);
        }
    }
    if (input == nullptr || !mAngleModeCell)
        return;
    // The evaluation picks the number up from the symbol. The symbol keeps it afterwards; its
    // earlier value is not put back.
    input->mValue = value.GetRealOrNaN();
    const ZCalcEvaluationResult result = EvaluateTreeOnce(mAngleModeCell.get(), mTree);
    value = ZStoredValue(result.mY.GetRealOrNaN());
}

// Null when no single transform is selected, and also when the selected call carries no binding,
// so callers test the result.
ZCalcTransformBinding* ZCalcExpression::GetBoundTransform() const
{
    return mSingleTransform != nullptr ? mSingleTransform->mBinding : nullptr;
}

// Computes the value again after something it depends on has changed. Nothing is written if the
// value is the same as before; an expression without a cell or a tree is left alone.
void ZCalcExpression::UpdateConstantValue()
{
    // The evaluation writes the tree's constant caches, which the calculation threads read.
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    if (!mAngleModeCell || mTree == nullptr)
        return;
    const double value = EvaluateTreeOnce(mAngleModeCell.get(), mTree).mY.GetRealOrNaN();
    if (!ValuesDiffer(value, mStatus.mValue))
        return;
    mStatus.mValue = value;
    // The target symbol holds a copy of the value, which evaluations of other formulas read.
    // Status and symbol must change together, or those formulas would go on with the old number.
    if (IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr)
        mTree->GetSymbol()->mValue = value;
}

// Unlike UpdateConstantValue this makes the angle-mode cell itself and stores the result without
// comparing. It runs only for validity 0 and for formulas that read no data, since a formula over
// data has no single value.
void ZCalcExpression::EvaluateStoredValue()
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    if (mTree == nullptr || mStatus.mValidity != 0 || UsesData(mStatus.mTypeFlags))
        return;
    EnsureAngleModeCell(mSettings.mUsesDegrees);
    const double value = EvaluateTreeOnce(mAngleModeCell.get(), mTree).mY.GetRealOrNaN();
    mStatus.mValue = value;
    if (IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr)
        mTree->GetSymbol()->mValue = value;
}

// ---- Analysis ----

bool ZCalcExpression::Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, bool evaluate)
{
    return AnalyseCollecting(checker, undefined, nullptr, evaluate);
}

// Second half of an analysis: binds the transform calls and, for validity 0, computes the value.
// True means that a value or a whole data set came out. It takes no lock itself: AnalyseCollecting
// and BindPendingTransforms already hold the evaluation lock, and Reanalyse has stopped the
// threads beforehand. Taking it here would deadlock the first two.
bool ZCalcExpression::BindAnalysed(const ZCalcNodeList& calls, bool evaluate)
{
    if (mStatus.mValidity >= 2)
        return false;
    // A formula over data is evaluated point by point later, also when it is not evaluated now.
    EnsureAngleModeCell(mSettings.mUsesDegrees);
    if (!evaluate)
        return false;
    // The transforms are bound before the evaluation below, which works through their bindings. A
    // formula with validity 1 gets its transforms bound too but is not evaluated.
    mTransformCount = BindTransforms(calls, mStatus.mResultType);
    bool evaluated = false;
    if (mStatus.mValidity == 0 && mTree != nullptr) {
        const ZCalcEvaluationResult result = EvaluateTreeOnce(mAngleModeCell.get(), mTree);
        mStatus.mValue = result.mY.GetRealOrNaN();
        evaluated = result.mStatus == kEvalValue || result.mStatus == kEvalWholeDataSet;
    }
    // The call is remembered only if there is exactly one transform; then GetBoundTransform and
    // NeedsRestart can speak for the whole formula. Other kinds of call in the list are skipped.
    if (mTransformCount == 1) {
        for (int i = 0; i < calls.Count() && mSingleTransform == nullptr; ++i) {
            if (calls.At(i)->mKind == kNodeXform)
                mSingleTransform = calls.At(i);
        }
    }
    return evaluated;
}

// Analyses the tree again while keeping the references that were bound to data inputs. The symbols
// referred to are added to found if it is given. With evaluate false the transform calls are put
// aside instead of bound, and the result is false.
bool ZCalcExpression::AnalyseCollecting(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined,
                                        ZCalcSymbolList* found, bool evaluate)
{
    // The checker turns transform nodes back into calls and frees their bindings, which a running
    // calculation thread evaluates: it waits until that thread's block is done.
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    // These lists and the single transform point into the tree as the last analysis left it, so
    // they are emptied before the checker changes the nodes.
    mReferences.Clear();
    mUnboundCalls.Clear();
    mSingleTransform = nullptr;
    if (mTree != nullptr)
        mTree->mState = 0;
    // The checker marks every reference afresh; a reference bound to a data input before (a value it
    // uses changed, not the formula) goes on reading that input, not the symbol's value.
    const std::vector<ZCalcNode*> bound = BoundDataNodes(mTree);
    ZCalcNodeList calls;
    checker.Analyse(mTree, &mReferences, &calls, nullptr, undefined);
    checker.GetStatus(mStatus);
    // The mark 3 is put back only where the checker left 0, so a mark it set for another reason
    // survives. The input index must also still lie inside the list: with two inputs, a reference
    // holding index 2 is not bound again.
    for (ZCalcNode* node : bound) {
        if (node->mState == 0 && node->mInputIndex >= 0 && node->mInputIndex < mDataInputs.size())
            node->mState = 3;
    }
    if (found != nullptr) {
        for (int i = 0; i < mReferences.Count(); ++i) {
            if (ZCalcSymbol* symbol = mReferences.At(i)->GetSymbol())
                found->AppendUnique(symbol);
        }
    }
    // Kept for BindPendingTransforms, which finishes the work when data nodes or a data source are
    // needed. A formula that failed the analysis has no calls to bind later.
    if (!evaluate && mStatus.mValidity < 2)
        mUnboundCalls = calls;
    return BindAnalysed(calls, evaluate);
}

// Rebuilds everything derived from the tree. AnalyseCollecting keeps the data marks; here inputs,
// hidden measurements and transform bindings are dropped and made anew. The steps run from what
// depends on the tree back to the tree itself, then forward again through analysis, binding,
// dependencies and attaching.
void ZCalcExpression::Reanalyse(ZCalculationSupport::ICalculationExpression* face)
{
    // The calculation threads read the inputs, node marks and internal expressions freed below (the
    // measurement stops those of its hidden inputs too); attaching the formula again restarts them.
    ZCalcRepositoryAccess::StopCalculationThreads(mDataSourceId);
    mStatus.mValidity = 1;
    mStatus.mResultType = 0;
    mSingleTransform = nullptr;
    mUnboundCalls.Clear();
    // The hidden expressions compute nodes of this tree, so they go before the data inputs are
    // deleted and the transform nodes are turned back into calls.
    DeleteInternalExpressions();
    mIndependentColumn = -1;
    DeleteDataInputs();
    ZCalcSemanticChecker::RevertTransformNodes(mTree);
    mReferences.Clear();
    if (mTree != nullptr)
        mTree->mState = 0;
    ZCalcSemanticChecker checker;
    PrepareChecker(checker);
    ZCalcNodeList calls;
    checker.Analyse(mTree, &mReferences, &calls, nullptr, nullptr);
    checker.GetStatus(mStatus);
    // The transforms are bound and the value is computed at once, so nothing is left pending when
    // BindDataNodes runs. BindDataNodes takes the evaluation lock itself, which is why it must not
    // be held here.
    BindAnalysed(calls, true);
    if (mTree != nullptr)
        BindDataNodes();
    CollectDependencies();
    // Attaching comes last because it starts the calculation threads again: inputs and
    // dependencies have to be complete by then. A formula of validity 2 or more is not attached.
    if (mTree != nullptr && mStatus.mValidity < 2)
        ZCalcRepositoryAccess::AttachExpression(mDataSource, face);
}

// ---- Data nodes and internal expressions ----

void ZCalcExpression::SelectDataNodes(ZCalcNodeList& nodes)
{
    // Callers hold the evaluation lock, since mSingleTransform is read by others under it. A
    // remembered call is dropped unless the formula has exactly one transform.
    if (mTransformCount != 1)
        mSingleTransform = nullptr;
    ZCalcNodeList outside;
    // With no transform, or one that has every reference inside it, the references of the analysis
    // are the data nodes. With several transforms, or one beside a plain reference as in f(a) + b,
    // the nodes are collected from the tree anew, so that transform calls can appear among them.
    if (mTransformCount > 1 ||
        (mTransformCount == 1 && CollectNodesOfKind(mTree, kNodeReference, kNodeXform, outside)))
        CollectDataReferences(mTree, nodes);
    else
        nodes = mReferences;
}

// Turns data nodes into the inputs this expression reads. Plain references pass through, while a
// transform that cannot be computed here gets a hidden measurement and becomes an input itself.
// For f(g(a)), collected as the single node f with nested true, f stays with this expression and
// only g gets a hidden measurement. The evaluation lock must not be held, as the steps below take
// it.
void ZCalcExpression::ExtractInternalExpressions(bool nested, const ZCalcNodeList& nodes,
                                                 ZCalcNodeList& inputs)
{
    if (nodes.IsEmpty())
        return;
    if (nodes.CountOfKind(kNodeXform) == 0) {
        inputs = nodes;
        return;
    }
    if (nodes.Count() == 1) {
        ZCalcNode* call = nodes.At(0);
        SetSingleTransform(call);
        if (nested) {
            ZCalcNodeList arguments;
            CollectDataReferences(call->mRight, arguments);
            ExtractInternalExpressions(false, arguments, inputs);
            // Set a second time because the recursion points mSingleTransform at an inner call
            // when it finds exactly one. Without this the expression would take the inner
            // transform for its own.
            SetSingleTransform(call);
        } else if (MakeInternalExpression(call))
            inputs.Append(call);
        return;
    }
    for (int i = 0; i < nodes.Count(); ++i) {
        ZCalcNode* node = nodes.At(i);
        // A transform for which no hidden measurement could be made has no data among its
        // arguments, so it adds no input.
        if (node->mKind != kNodeXform || MakeInternalExpression(node))
            inputs.Append(node);
    }
}

// Gives one transform call a hidden measurement of its own. The arguments are worked off first, so
// measurements for inner transforms are made before the one for the call around them and stand
// earlier in the list. False means the arguments hold no data input, and nothing is created for
// this call.
bool ZCalcExpression::MakeInternalExpression(ZCalcNode* call)
{
    ZCalcNodeList arguments;
    CollectDataReferences(call->mRight, arguments);
    ZCalcNodeList inputs;
    ExtractInternalExpressions(false, arguments, inputs);
    if (inputs.IsEmpty())
        return false;
    ZCalcInternalExpression* internal = nullptr;
    {
        // Its analysis marks the call's nodes, which the evaluations of this tree read.
        const std::lock_guard<std::mutex> lock(*mEvaluationLock);
        // The new expression shares the call's nodes with this tree, so it has to be deleted
        // before the tree is freed; DeleteInternalExpressions sees to that.
        internal = new ZCalcInternalExpression(this, call);
    }
    ZCalcTransformBinding* binding = call->mBinding;
    const QString parentName = IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr
                                   ? QString::fromStdString(mTree->GetSymbol()->mName)
                                   : QString();
    // The low 32 bits of the object's address, in hex, tell apart hidden measurements for the same
    // function: an address of 0x7f12a0b4c8d0 gives a0b4c8d0.
    const QString tag =
        QString::number(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(internal)), 16);
    // For a target y and a function f the name is internal_y_f_a0b4c8d0; a formula without a
    // target leaves that part empty, as in internal__f_a0b4c8d0. The arguments go into one arg
    // call, so a percent sign inside a name is not taken for a placeholder.
    const QString name = binding != nullptr && binding->GetFunctionSymbol() != nullptr
                             ? QStringLiteral("internal_%1_%2_%3")
                                   .arg(parentName, QString::fromStdString(binding->GetFunctionName()), tag)
                             : QStringLiteral("internal_%1_%2").arg(parentName, tag);
    // Binding makes, attaches and registers the hidden measurement: not under the evaluation lock.
    internal->Bind(name, binding != nullptr ? binding->GetResultType() : 0, inputs);
    mInternalExpressions.push_back(internal);
    if (binding != nullptr) {
        // From here on an evaluation of this tree reads the call's values from the hidden measurement.
        const std::lock_guard<std::mutex> lock(*mEvaluationLock);
        // Done only after Bind, because the id belongs to the measurement that Bind makes.
        binding->SetDataSourceId(internal->mDataSourceId);
    }
    return true;
}

// Takes the lock for this single assignment. It must not be called with the lock held, which is
// why BindDataNodes lets go of it before ExtractInternalExpressions.
void ZCalcExpression::SetSingleTransform(ZCalcNode* call)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    mSingleTransform = call;
}

// A second analysis for formulas with hidden measurements, in which bound transforms count as
// data; the status is replaced by its outcome. It takes no lock, since BindDataNodes already holds
// it.
void ZCalcExpression::RecheckWithInternalExpressions()
{
    if (mTransformCount < 1 || mInternalExpressions.empty())
        return;
    ZCalcSemanticChecker checker;
    PrepareChecker(checker);
    // Marking is switched off so that this pass leaves the marks of the first analysis and of the
    // input binding in place.
    checker.mMarkNodes = false;
    checker.mBoundTransformsAreData = true;
    checker.Analyse(mTree);
    checker.GetStatus(mStatus);
}

// Finishes an analysis that was run with evaluate false. A second call finds the list empty and
// returns, so callers may use it whenever they need the bindings.
void ZCalcExpression::BindPendingTransforms()
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    if (mUnboundCalls.IsEmpty())
        return;
    // The calls are copied before the member is emptied, because BindAnalysed takes its list by
    // reference and would otherwise walk an empty one.
    const ZCalcNodeList calls = mUnboundCalls;
    mUnboundCalls.Clear();
    BindAnalysed(calls, true);
}

void ZCalcExpression::BindDataNodes()
{
    // Calculation threads may be evaluating this tree (and the internal expressions' calls in it)
    // meanwhile. Every change they read is made under the evaluation lock; making, attaching and
    // registering a hidden measurement is not, since that road joins calculation threads waiting for
    // the lock and takes it again on this thread (a formula's inputs, a transform's restart point).
    BindPendingTransforms();
    ZCalcNodeList nodes;
    {
        // The lock is held for the selection alone and released at the end of this block, since
        // ExtractInternalExpressions takes it again for its own short steps.
        const std::lock_guard<std::mutex> lock(*mEvaluationLock);
        SelectDataNodes(nodes);
    }
    ZCalcNodeList inputs;
    ExtractInternalExpressions(true, nodes, inputs);
    // Input list and status change under one hold of the lock, so no evaluation that takes it sees
    // new inputs with the old status.
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    ZCalcRepositoryAccess::CollectDataInputs(inputs, mDataInputs);
    RecheckWithInternalExpressions();
}

// ---- Data sources ----

void ZCalcExpression::SetDataSource(const QUuid& id, bool restore)
{
    // The id is kept even if no source is found for it, so a later lookup by id can still succeed.
    // A source is restored only on request and only if the plain lookup failed.
    const auto take = [&] {
        mDataSourceId = id;
        mDataSource = ZCalcRepositoryAccess::FindDataSource(id);
        if (mDataSource == nullptr && restore)
            mDataSource = ZCalcRepositoryAccess::RestoreDataSource(id);
    };
    // A formula that passed the analysis gets its data nodes bound to inputs as well. Without a
    // tree nothing is taken over, not even the id.
    if (mStatus.mValidity < 2) {
        if (mTree == nullptr)
            return;
        take();
        BindDataNodes();
        // References to this symbol are matched to data inputs by its source id, as in
        // AssignDataInputIndices, so the id has to follow the new source.
        if (IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr)
            mTree->GetSymbol()->mSourceId = id;
        return;
    }
    // A failed formula only takes the source and binds no nodes. A bad assignment still names its
    // target, so that symbol gets the id too.
    take();
    if (mTree != nullptr && mTree->mKind == kNodeBadAssignment && mTree->GetSymbol() != nullptr)
        mTree->GetSymbol()->mSourceId = id;
}

// True only for a source that was made but not registered, which RegisterDataSource then has to
// take up. With registerSource set the answer is false even if the source was created.
bool ZCalcExpression::CreateDataSource(bool registerSource)
{
    if (mTree == nullptr)
        return false;
    // The pending calls are bound before the source is created, because the creation is handed the
    // tree and the status flags.
    BindPendingTransforms();
    mDataSource = ZCalcRepositoryAccess::CreateCalculationDataSource(
        GetName(), 0, mTree, mStatus.mFlags, UsesData(mStatus.mTypeFlags), registerSource);
    BindDataNodes();
    return !registerSource && mDataSource != nullptr;
}

// Registers a source made by CreateDataSource(false) and takes over the id the repository gives
// it. On refusal the source is detached and deleted, and the expression is left with a null
// pointer and a null id.
bool ZCalcExpression::RegisterDataSource()
{
    if (mDataSource == nullptr || mTree == nullptr)
        return false;
    mDataSourceId = ZCalcRepositoryAccess::RegisterCalculationDataSource(mDataSource, mTree);
    if (mDataSourceId.isNull()) {
        // The repository refused the source (its id is taken): it is still ours and nobody else's.
        ZCalcRepositoryAccess::AttachExpression(mDataSource, nullptr);
        delete mDataSource;
        mDataSource = nullptr;
        return false;
    }
    return true;
}

// Pointer and id are forgotten whether or not the repository reports a release, so the expression
// cannot use the source afterwards. The result passes on the repository's answer.
bool ZCalcExpression::ReleaseDataSource(bool restorable)
{
    const bool released = ZCalcRepositoryAccess::ReleaseDataSource(mDataSourceId, restorable);
    ForgetDataSource();
    return released;
}

void ZCalcExpression::ForgetDataSource()
{
    mDataSource = nullptr;
    mDataSourceId = QUuid();
}

// Kinds 2 and 3 release the old source so that it can be restored, kind 1 releases it for good,
// and other kinds leave it alone. A null id means there was no old source.
void ZCalcExpression::ReleaseOldDataSource(const QUuid& oldId, int transactionKind)
{
    if (oldId.isNull())
        return;
    if (transactionKind == 2 || transactionKind == 3)
        ZCalcRepositoryAccess::ReleaseDataSource(oldId, true);
    else if (transactionKind == 1)
        ZCalcRepositoryAccess::ReleaseDataSource(oldId, false);
}

// Passes the old source's role on to the current one and can then release it. The name is empty
// unless the root is a valid assignment with a symbol.
void ZCalcExpression::HandOverOldDataSource(const QUuid& oldId, int transactionKind, bool release,
                                            bool keepName)
{
    if (oldId.isNull())
        return;
    const QString name = IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr
                             ? QString::fromStdString(mTree->GetSymbol()->mName)
                             : QString();
    ZCalcRepositoryAccess::HandOverDataSource(oldId, mDataSourceId, name, transactionKind == 3, keepName);
    // The release follows the hand-over, which still needs the old source. Kinds 2 and 3 keep it
    // restorable and kind 1 does not, as in ReleaseOldDataSource.
    if (release && transactionKind >= 1 && transactionKind <= 3)
        ZCalcRepositoryAccess::ReleaseDataSource(oldId, transactionKind == 2 || transactionKind == 3);
}

void ZCalcExpression::RenameDataSource()
{
    if (mTree != nullptr)
        ZCalcRepositoryAccess::SetDataSourceLongName(mDataSourceId, GetName());
}

bool ZCalcExpression::CopyTypeAndUnitFrom(const QUuid& id)
{
    return ZCalcRepositoryAccess::CopyTypeAndUnit(id, mDataSource);
}

void ZCalcExpression::AttachToDataSource(ZCalculationSupport::ICalculationExpression* face)
{
    ZCalcRepositoryAccess::AttachExpression(mDataSource, face);
}

bool ZCalcExpression::CompleteBindings(ZCalcSemanticChecker* checker, bool evaluate,
                                       ZCalculationSupport::ICalculationExpression* face)
{
    // Without a checker the results of the last analysis stay in force and only the binding is
    // completed.
    if (checker != nullptr)
        AnalyseCollecting(*checker, nullptr, nullptr, evaluate);
    if (mTree != nullptr && !mDataSourceId.isNull()) {
        // Inputs and dependencies are set up before the source is attached, because attaching can
        // start calculations that read them.
        BindDataNodes();
        CollectDependencies();
        mDataSource = ZCalcRepositoryAccess::AttachExpressionById(mDataSourceId, face, evaluate);
    } else {
        // With no source to attach to, the collected nodes are not used any further; the selection
        // is made for its effect on mSingleTransform, which it clears unless there is exactly one
        // transform.
        ZCalcNodeList nodes;
        {
            const std::lock_guard<std::mutex> lock(*mEvaluationLock);
            SelectDataNodes(nodes);
        }
        CollectDependencies();
    }
    return mDataSource != nullptr;
}

// ---- Changes of status, text, symbols and settings ----

void ZCalcExpression::ApplyStatusChange(const ZCalcExpressionStatus& before)
{
    // Binds the source again in two cases: validity went from 1 to 0, or the validity stayed the
    // same while the result type changed and the formula began or ceased to read data. A change
    // from result type 4 to 5 with data read both before and after binds nothing.
    const bool becameClean = before.mValidity == 1 && mStatus.mValidity == 0;
    const bool resultChanged = before.mValidity == mStatus.mValidity &&
                               before.mResultType != mStatus.mResultType &&
                               UsesData(before.mTypeFlags) != UsesData(mStatus.mTypeFlags);
    if (becameClean || resultChanged)
        SetDataSource(mDataSourceId, false);
}

// Turns a valid assignment into a bad one that keeps its right side as plain text, so the line
// still shows its formula. Other roots are left as they are.
void ZCalcExpression::ConvertToText(bool keepParameterType)
{
    if (!IsAssignmentRoot(mTree))
        return;
    // Rendered before anything is changed, since the text comes from the very nodes that are
    // replaced below. If the text still holds an equals sign, only what follows the first one is
    // kept: "y = 2*x" leaves " 2*x".
    QString text = RenderFormula(mTree, mStatus, ZCalcParser::Current(), 2);
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals >= 0)
        text = text.mid(equals + 1);
    const std::string bytes = text.toStdString();
    ZCalcNode* node = CreateNode(kNodeExpressionString);
    node->mText = bytes;
    node->mInteger = 0;
    node->mGap[3] = static_cast<std::uint8_t>(bytes.size());
    // The symbol no longer has a definition: it must not keep pointing at a root that changes kind.
    ZCalcSymbol* target = mTree->GetSymbol();
    if (target != nullptr && target->mBody == mTree) {
        target->mBody = nullptr;
        FreeReferenceList(target->mReferences);
        target->mReferences = nullptr;
    }
    // The old right side is held back and freed at the very end, after the lists and the single
    // transform that point into it have been cleared.
    ZCalcNode* oldRight = mTree->mRight;
    mTree->mKind = kNodeBadAssignment;
    mTree->mRight = node;
    mReferences.Clear();
    mUnboundCalls.Clear();
    mSingleTransform = nullptr;
    mTransformCount = 0;
    // Validities 48 and 49 are kept on request and get result types 9 and 10, the numbers
    // GetResultTypeFor gives for named run and trial parameters. Otherwise the validity becomes 21
    // and the result type stays as it was.
    if (keepParameterType && mStatus.mValidity == 48)
        mStatus.mResultType = 9;
    else if (keepParameterType && mStatus.mValidity == 49)
        mStatus.mResultType = 10;
    else
        mStatus.mValidity = 21;
    FreeTree(oldRight);
}

// Takes a symbol out of the formula and sends the status back to an unfinished state with result
// type 0. A symbol of scope kind 4 gives validity 33 and the mark 4, other symbols give validity 1
// and the mark 2. The keepRunSelectors choice counts only for scope kind 4. A null symbol resets
// the status alone.
void ZCalcExpression::MarkSymbolUnresolved(ZCalcSymbol* symbol, bool keepRunSelectors)
{
    // The references' marks and symbols are read by the calculation threads.
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    mStatus.mValidity = 1;
    mStatus.mResultType = 0;
    if (symbol == nullptr)
        return;
    if (symbol->mScopeKind == 4) {
        mStatus.mValidity = 33;
        if (mTree != nullptr)
            UnbindSymbol(mTree, symbol, 4, !keepRunSelectors);
    } else if (mTree != nullptr)
        UnbindSymbol(mTree, symbol, 2, false);
}

// Takes over new settings and returns whether this expression is affected. valueChanged is reset
// at the start, but angleChanged is only ever set to true in this method, so the caller must set
// it beforehand.
bool ZCalcExpression::ApplySettings(const ZCalcExpressionSettings& settings, bool eventFlag,
                                    bool& angleChanged, bool& valueChanged)
{
    valueChanged = false;
    bool changed = false;
    if (settings.mUsesDegrees != mSettings.mUsesDegrees) {
        mSettings.mUsesDegrees = settings.mUsesDegrees;
        // Only formulas carrying flag 0x8 respond to the angle unit; others take the setting over
        // and report no change.
        if ((mStatus.mFlags & 0x8u) != 0) {
            angleChanged = true;
            changed = true;
            // The caches and the cell are read by the calculation threads.
            const std::lock_guard<std::mutex> lock(*mEvaluationLock);
            if (mAngleModeCell) {
                // Caches and cell change under one hold of the lock. A cached sin(30) is 0.5 in
                // degrees but about -0.988 in radians, so a cache left from the other unit would
                // give a wrong result.
                ClearConstantCaches(mTree);
                *mAngleModeCell = settings.mUsesDegrees ? 1 : 0;
            }
            // The same conditions as in IsConstant: no data, and neither of the flags 0x2 and
            // 0x100. Only then is there a single value to compute again.
            if (mTree != nullptr && !UsesData(mStatus.mTypeFlags) && (mStatus.mFlags & 0x102u) == 0 &&
                mAngleModeCell) {
                const double value = EvaluateTreeOnce(mAngleModeCell.get(), mTree).mY.GetRealOrNaN();
                if (ValuesDiffer(value, mStatus.mValue)) {
                    mStatus.mValue = value;
                    valueChanged = true;
                }
            }
        }
    }
    if (settings.mUsesTM != mSettings.mUsesTM) {
        mSettings.mUsesTM = settings.mUsesTM;
        changed = true;
    }
    // The hidden expressions are told in each case, even if nothing changed here. By now the lock
    // taken above has been released, and eventFlag serves only to be passed on to them.
    for (ZCalcInternalExpression* internal : mInternalExpressions)
        internal->ApplyParentSettings(settings.mUsesDegrees, angleChanged, eventFlag);
    return changed;
}

// ---- Clearing ----

void ZCalcExpression::Clear(bool forgetDataSource)
{
    // As in the destructor: the threads that compute nodes of the tree end before it is freed.
    DeleteInternalExpressions();
    // What remains is an empty expression with validity 3, which keeps a cleared line apart from
    // one built without a tree (4). With forgetDataSource the link is dropped, but the source
    // itself is not released.
    DestroyTree();
    mDependencies.reset();
    DeleteAngleModeCell();
    mSingleTransform = nullptr;
    ResetStatus(3);
    if (forgetDataSource)
        ForgetDataSource();
}

// Unlinks the defined symbol, frees the tree and clears what pointed into it. Hidden expressions
// must be gone by then; both callers in this code see to that.
void ZCalcExpression::DestroyTree()
{
    if (mTree != nullptr) {
        ZCalcSymbol* symbol = mTree->GetSymbol();
        // The symbol is changed only if its body is still this tree. If another line has defined
        // the symbol since, that definition and its references stay untouched.
        if (mTree->mKind == kNodeAssignment && symbol != nullptr && symbol->mBody == mTree) {
            symbol->mBody = nullptr;
            FreeReferenceList(symbol->mReferences);
            // A function's body is the right side of the definition, not the root, so that is the
            // pointer to compare.
            symbol->mReferences = nullptr;
        } else if (mTree->mKind == kNodeFunctionDefinition && symbol != nullptr &&
                   symbol->mBody == mTree->mRight)
            symbol->mBody = nullptr;
        FreeTree(mTree);
        mTree = nullptr;
    }
    mReferences.Clear();
    mUnboundCalls.Clear();
    mTransformCount = 0;
    mSingleTransform = nullptr;
}

// ---- Dependencies and queries ----

bool ZCalcExpression::CollectDependencies()
{
    // Rebuilds the list of symbols the formula refers to. An assignment stores it on its target
    // and returns false; other formulas store it in mDependencies and return true if it is not
    // empty. False therefore does not mean that there are no dependencies; HasDependencies answers
    // that.
    mDependencies.reset();
    if (mTree == nullptr)
        return false;
    ZCalcSymbolList symbols;
    CollectReferencedSymbols(mTree, symbols);
    if (IsAssignmentRoot(mTree)) {
        ZCalcSymbol* target = mTree->GetSymbol();
        if (target != nullptr) {
            // Makes this tree the symbol's definition; DestroyTree and ConvertToText test this
            // pointer before they take the definition back.
            target->mBody = mTree;
            // An unchanged list is left in place. Otherwise the new list is installed before the
            // old one is freed, so the symbol does not point at freed cells.
            if (!symbols.EqualsReferenceList(target->mReferences)) {
                ZCalcReferenceCell* old = target->mReferences;
                target->mReferences = symbols.ToReferenceList();
                FreeReferenceList(old);
            }
        }
        return false;
    }
    if (symbols.IsEmpty())
        return false;
    mDependencies = std::make_unique<ZCalcSymbolList>(symbols);
    return true;
}

// Clears the given list first, then fills it from mDependencies or, for an assignment, from the
// target's references, each symbol once.
void ZCalcExpression::GetDependencies(ZCalcSymbolList& symbols) const
{
    symbols.Clear();
    if (mDependencies) {
        symbols.CopyFrom(*mDependencies);
        return;
    }
    if (IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr) {
        for (ZCalcReferenceCell* cell = mTree->GetSymbol()->mReferences; cell != nullptr; cell = cell->mNext)
            symbols.AppendUnique(cell->mSymbol);
    }
}

bool ZCalcExpression::HasDependencies() const
{
    if (mDependencies && !mDependencies->IsEmpty())
        return true;
    return IsAssignmentRoot(mTree) && mTree->GetSymbol() != nullptr &&
           mTree->GetSymbol()->mReferences != nullptr;
}

// Accepts bad assignments too, so a line whose formula failed still has a target and a name.
ZCalcSymbol* ZCalcExpression::GetAssignedSymbol() const
{
    if (mTree == nullptr || (mTree->mKind != kNodeAssignment && mTree->mKind != kNodeBadAssignment))
        return nullptr;
    return mTree->GetSymbol();
}

QString ZCalcExpression::GetName() const
{
    if (const ZCalcSymbol* target = GetAssignedSymbol())
        return QString::fromStdString(target->mName);
    // A formula without a target is named by its own text, rendered with no flags; without a tree
    // that is the empty string.
    return RenderFormula(mTree, mStatus, ZCalcParser::Current(), 0);
}

// The result type of the analysis wins if there is one. Otherwise, if allowed, the type is read
// off the data source, with a higher number for a line that has a target: a run parameter gives 9
// with a target and 7 without.
int ZCalcExpression::GetResultTypeFor(bool useDataSource) const
{
    if (mStatus.mResultType != 0 || !useDataSource || mDataSource == nullptr)
        return mStatus.mResultType;
    const bool assignment = IsAssignmentRoot(mTree);
    // For parameters a failed assignment still counts as having a target, so it gets 9 or 10; the
    // other cases ask for a valid assignment.
    const bool named = assignment || (mTree != nullptr && mTree->mKind == kNodeBadAssignment);
    bool isModelRange = false;
    // If the question cannot be answered for this source, the result is 4 for an assignment and 1
    // otherwise, and the source's type is not looked at.
    if (!ZCalcRepositoryAccess::IsModelRangeDataMeasurement(mDataSource, isModelRange))
        return assignment ? 4 : 1;
    if (isModelRange)
        return assignment ? 6 : 3;
    const std::int32_t type = mDataSource->GetDataSourceType();
    if (std::find(std::begin(kRunParameterTypes), std::end(kRunParameterTypes), type) !=
        std::end(kRunParameterTypes))
        return named ? 9 : 7;
    if (std::find(std::begin(kTrialParameterTypes), std::end(kTrialParameterTypes), type) !=
        std::end(kTrialParameterTypes))
        return named ? 10 : 8;
    return assignment ? 5 : 2;
}

// Asks for each bit of the mask, not just one of them: a mask of 0x3 fails if only 0x1 is set. A
// mask of 0 is met by any status.
bool ZCalcExpression::HasTypeFlags(int mask) const
{
    const auto bits = static_cast<std::uint32_t>(mask);
    return (mStatus.mTypeFlags & bits) == bits;
}

// Bits are only added here; they are cleared by ResetStatus or replaced by the status of a new
// analysis.
void ZCalcExpression::AddFlags(std::uint32_t flags, std::uint32_t typeFlags)
{
    mStatus.mFlags |= flags;
    mStatus.mTypeFlags |= typeFlags;
}

bool ZCalcExpression::IsRange() const
{
    return mTree != nullptr && (mStatus.mFlags & 0x2u) != 0;
}

// usable is written only when the answer is true, so the caller must not read it after false. The
// mask 0x102 joins the flags 0x2, which IsRange tests, and 0x100.
bool ZCalcExpression::IsConstant(bool& usable) const
{
    if (mTree == nullptr || UsesData(mStatus.mTypeFlags) || (mStatus.mFlags & 0x102u) != 0)
        return false;
    usable = mStatus.mValidity < 2;
    return true;
}

bool ZCalcExpression::NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                                   std::uint32_t& restartIndex)
{
    // The transform's instances are those the calculation threads fill.
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    ZCalcTransformBinding* binding = GetBoundTransform();
    // Without a single bound transform the answer is false and restartIndex is not written.
    return binding != nullptr && binding->NeedsRestart(dataSetId, changedIndex, restartIndex);
}

bool ZCalcExpression::PassTesterValue(double value)
{
    ZCalcRepositoryAccess::PassTesterValue(value, mDataSourceId);
    return true;
}

// ---- Data inputs ----

bool ZCalcExpression::SetDataInput(int index, const ZCalcDataInput& input)
{
    // Replaces one data input and moves the run selectors that pointed at the old one. If the old
    // unit was 2 and the new one is 5, selectors of 2 on symbols with the same source become 5;
    // other selectors stay. An index outside the list changes nothing and gives false.
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    if (index < 0 || index >= mDataInputs.size())
        return false;
    // This is a reference to the stored input, not a copy, so the input may be overwritten only
    // after the loop has compared the selectors with its old source and unit.
    const ZCalcDataInput& old = *mDataInputs.at(index);
    for (int i = 0; i < mReferences.Count(); ++i) {
        ZCalcNode* node = mReferences.At(i);
        ZCalcNode* selector = node != nullptr ? node->mRight : nullptr;
        if (node == nullptr || node->mKind != kNodeReference || node->GetSymbol() == nullptr ||
            node->GetSymbol()->mSourceId != old.mSourceId || selector == nullptr ||
            selector->mKind != kNodeRunSelector || selector->mInteger != old.mUnit)
            continue;
        selector->mInteger = input.mUnit;
    }
    *mDataInputs[index] = input;
    return true;
}

// Binds each reference to the first data input with the same source id, which is what the mark 3
// together with mInputIndex means. It stops with false at the first reference that has no match;
// references handled before that keep their new marks.
bool ZCalcExpression::AssignDataInputIndices()
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    for (int i = 0; i < mReferences.Count(); ++i) {
        ZCalcNode* node = mReferences.At(i);
        const ZCalcSymbol* symbol = node != nullptr ? node->GetSymbol() : nullptr;
        int found = -1;
        for (int k = 0; k < mDataInputs.size() && found < 0 && symbol != nullptr; ++k) {
            if (mDataInputs.at(k)->mSourceId == symbol->mSourceId)
                found = k;
        }
        // A null node or one without a symbol also ends up here, so the node can be used below
        // without a further test.
        if (found < 0)
            return false;
        node->mState = 3;
        node->mInputIndex = found;
    }
    return true;
}

namespace {

// The parser front end reaches the expressions, scopes and data-source names of this layer through
// these answers.
class ParserServices final : public ICalcParserServices
{
public:
    ZCalcExpression* NewParsedExpression(const ZCalcExpressionSettings& settings, ZCalcNode* root,
                                         const ZCalcExpressionStatus& status) const override
    {
        // The new expression takes over the root and frees it with itself, so the parser must not
        // free that tree.
        return new ZCalcExpression(settings, root, status);
    }
    ZCalcExpression* NewSourceLineExpression(const ZCalcExpressionSettings& settings, ZCalcNode* root,
                                             const ZCalcExpressionStatus& status,
                                             const QUuid& dataSourceId) const override
    {
        return new ZCalcExpression(settings, root, status, dataSourceId);
    }
    // Deleting the expression also frees its tree and its hidden expressions and may release a
    // computed data source, as the destructor describes.
    void DeleteParsedExpression(ZCalcExpression* expression) const override { delete expression; }
    ZCalcNode* TreeOfExpression(const ZCalcExpression& expression) const override
    {
        return expression.GetTree();
    }
    void SwapTreeOfExpression(ZCalcExpression& expression, ZCalcNode* root) const override
    {
        expression.ReplaceTree(root);
    }
    const ZCalcExpressionStatus& StatusOfExpression(const ZCalcExpression& expression) const override
    {
        return expression.GetStatus();
    }
    void AddStatusFlags(ZCalcExpression& expression, std::uint32_t flags,
                        std::uint32_t typeFlags) const override
    {
        expression.AddFlags(flags, typeFlags);
    }
    bool AnalyseParsedExpression(ZCalcExpression& expression, ZCalcSemanticChecker& checker,
                                 ZCalcSymbolList* undefined, bool evaluate) const override
    {
        return expression.Analyse(checker, undefined, evaluate);
    }
    void ReadyChecker(ZCalcSemanticChecker& checker) const override { PrepareChecker(checker); }

    ZCalcScopeRegistry* NewScopeRegistry(ZCalcParser* parser) const override
    {
        return new ZCalcScopeRegistry(parser);
    }
    void DeleteScopeRegistry(ZCalcScopeRegistry* registry) const override { delete registry; }
    ZCalcDataSourceManager* SourceNamesOf(const ZCalcScopeRegistry& registry) const override
    {
        return registry.GetDataSourceManager();
    }
    ZCalcScopeContainer* ScopeOfKind(const ZCalcScopeRegistry& registry, int scopeKind) const override
    {
        return registry.GetContainer(scopeKind);
    }
    void AddScope(ZCalcScopeRegistry& registry, ZCalcScopeContainer* container) const override
    {
        registry.RegisterContainer(container);
    }
    void RemoveScopeOfKind(ZCalcScopeRegistry& registry, int scopeKind) const override
    {
        registry.UnregisterContainer(scopeKind);
    }
    ZCalcSymbol* SymbolInScopeChain(const ZCalcScopeRegistry& registry, const std::string& name,
                                    int scopeKind) const override
    {
        return registry.FindSymbolInScopes(name, scopeKind);
    }
    ZCalcSymbol* SymbolInScopeOrNew(ZCalcScopeRegistry& registry, const std::string& name,
                                    int scopeKind) const override
    {
        return registry.FindOrCreateSymbol(name, scopeKind);
    }
    bool BindSourceName(ZCalcScopeRegistry& registry, const QString& displayName,
                        const QUuid& sourceId) const override
    {
        return registry.BindDataSourceSymbol(displayName, sourceId);
    }
    ZCalcSymbol* SourceSymbolOfPlainName(const ZCalcScopeRegistry& registry,
                                         const std::string& name) const override
    {
        return registry.FindDataSourceSymbolByName(name);
    }
    ZCalcSymbol* SourceSymbolOfId(const ZCalcScopeRegistry& registry, const QUuid& sourceId) const override
    {
        return registry.FindDataSourceSymbolById(sourceId);
    }
    ZCalcSymbol* SourceSymbolOfBracketedName(const ZCalcScopeRegistry& registry,
                                             const std::string& bracketedName) const override
    {
        return registry.FindDataSourceSymbol(bracketedName);
    }
    ZCalcSymbol* ConstantOfName(const ZCalcScopeRegistry& registry, const std::string& name) const override
    {
        return registry.FindConstant(name);
    }
    std::int32_t UnitOfSourceSymbol(const ZCalcScopeRegistry& registry,
                                    const ZCalcSymbol* symbol) const override
    {
        return registry.GetSourceUnit(symbol);
    }
    QUuid DataSetOfRunName(const ZCalcScopeRegistry& registry, const ZCalcSymbol* symbol,
                           const std::string& runName) const override
    {
        return registry.FindDataSetIdByName(symbol, runName);
    }
    std::int32_t UnitOfUnitName(const ZCalcScopeRegistry& registry, const ZCalcSymbol* symbol,
                                const std::string& unitName) const override
    {
        return registry.FindUnitByName(symbol, unitName);
    }

    ZCalcSymbol* LocalSymbolOfScope(const ZCalcScopeContainer& container, const char* name) const override
    {
        return container.FindLocalSymbol(name);
    }
    ZCalcSymbol* SymbolOfScopeOrNew(ZCalcScopeContainer& container, const char* name) const override
    {
        return container.FindOrCreateSymbol(name);
    }
    bool SymbolNamesOfScope(const ZCalcScopeContainer& container, QStringList& names) const override
    {
        return container.GetSymbolNames(names);
    }
    int FirstEmptyLineOfScope(const ZCalcScopeContainer& container) const override
    {
        return container.FindFirstEmptyLine();
    }
    int LineUsingSymbolInScope(const ZCalcScopeContainer& container, const ZCalcSymbol* symbol,
                               bool anyKind) const override
    {
        return container.FindLineUsingSymbol(symbol, anyKind);
    }
    const ZCalcNode* TreeOfScopeLine(const ZCalcScopeContainer& container, int line) const override
    {
        // A line that does not exist and a line without a tree both give null, so the parser
        // cannot tell them apart from this answer.
        const ZCalcScopedExpression* scoped = container.GetLine(line);
        return scoped != nullptr ? scoped->GetTree() : nullptr;
    }
    int SetScopeLine(ZCalcScopeContainer& container, int index, ZCalcExpression* expression,
                     bool allowDuplicate, const QUuid& dataSourceId,
                     ZCalcParserLib::ICalculationTransactionInfo* transaction, int* lineIndex) const override
    {
        return container.SetExpression(index, expression, allowDuplicate, dataSourceId, transaction,
                                       lineIndex);
    }
    int InsertScopeLine(ZCalcScopeContainer& container, int index, ZCalcExpression* expression,
                        bool allowDuplicate, const QUuid& dataSourceId,
                        ZCalcParserLib::ICalculationTransactionInfo* transaction,
                        int* lineIndex) const override
    {
        return container.InsertExpression(index, expression, allowDuplicate, dataSourceId, transaction,
                                          lineIndex);
    }
    int AppendScopeLine(ZCalcScopeContainer& container, ZCalcExpression* expression,
                        int* lineIndex) const override
    {
        return container.AppendExpression(expression, lineIndex);
    }
    int AddSourceLineToScope(ZCalcScopeContainer& container, ZCalcExpression* expression,
                             int* lineIndex) const override
    {
        return container.AddDataAssignment(expression, lineIndex);
    }

    ZCalcSymbol* NamedSourceOfId(const ZCalcDataSourceManager& sources, const QUuid& sourceId) const override
    {
        return sources.FindBySourceId(sourceId);
    }
    ZCalcSymbol* NamedSourceOfName(const ZCalcDataSourceManager& sources,
                                   const std::string& bracketedName) const override
    {
        return sources.FindByName(bracketedName);
    }
    bool LinkToNamedSource(ZCalcDataSourceManager& sources, ZCalcSymbol* symbol) const override
    {
        return sources.LinkSymbol(symbol);
    }
    std::optional<std::string> UnitNameOfSource(const ZCalcDataSourceManager& sources,
                                                const ZCalcSymbol* symbol,
                                                std::int32_t unitCode) const override
    {
        return sources.FindUnitName(symbol, unitCode);
    }
    std::optional<std::string> DataSetNameOfSource(const ZCalcDataSourceManager& sources,
                                                   const ZCalcSymbol* symbol, std::int32_t group,
                                                   std::int32_t number) const override
    {
        return sources.FindDataSetName(symbol, group, number);
    }
    bool DataSetGroupOfSource(const ZCalcDataSourceManager&, bool askProviders, const QUuid& sourceId,
                              const QUuid& dataSetId, std::int32_t& group,
                              std::int32_t& number) const override
    {
        // A static function that needs no names object, which is why that parameter is left
        // unnamed.
        return ZCalcDataSourceManager::GetDataSetGroup(askProviders, sourceId, dataSetId, group, number);
    }
    void PrintSourceNames(const ZCalcDataSourceManager& sources, bool detailed) const override
    {
        sources.DumpSymbols(detailed);
    }
};

// Installed while the program starts, before any parse, and never destroyed: a parser torn down while
// the program ends still reaches it.
[[maybe_unused]] const bool gParserServicesInstalled = (InstallCalcParserServices(new ParserServices), true);

} // namespace
