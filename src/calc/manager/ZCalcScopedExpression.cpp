/*
 * Holds one expression as a line of a scope container: it answers questions about the expression's
 * status, renders it as text or MathML, evaluates it, and reads and writes it as XML. The queries
 * work on the status and tree of the owned expression and fall back to a neutral answer when there
 * is none, because a line can outlive its expression. Analysis runs from RevalidateWithMode
 * through Analyse and AnalyseCollecting into the expression. Replacing, removing or re-marking the
 * expression is announced through events, while a changed input or validity is reported to the
 * container. Rendered texts are cached in the line and stay until ClearCachedTexts runs.
 */
#include "calc/manager/ZCalcScopedExpression.h"

#include "calc/ICalcManagerServices.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcExpressionLoadContext.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcResultFormat.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "core/format/ZNumberFormatter.h"
#include "core/xml/XmlAttributes.h"

#include <QDomElement>

namespace {

// These ids are compared with mFunctionId of the symbol a call node refers to, so a call is
// recognised without looking at the function's name.
constexpr int kSmoothFunctionId = 49;
constexpr int kIntegralFunctionId = 40;
constexpr int kDerivativeFunctionId = 41;
// GetText compares the low four bits of its flags with these two values; a request with another
// combination in those bits is rendered each time and not cached.
constexpr std::uint32_t kHtmlCacheFlags = 0x1 | 0x4 | 0x8;
constexpr std::uint32_t kPlainCacheFlags = 0x8;

// A mask with several bits matches when at least one of them is set: 0x30000 is met by 0x10000
// alone. A missing expression has no flags.
bool HasFlag(const ZCalcExpression* expression, std::uint32_t bit)
{
    return expression != nullptr && (expression->GetStatus().mFlags & bit) != 0;
}

// Accepts the malformed assignment as well, since it still names a target symbol; callers that
// need a proper assignment test for kNodeAssignment themselves.
bool IsAssignmentKind(const ZCalcNode* root)
{
    return root != nullptr && (root->mKind == kNodeAssignment || root->mKind == kNodeBadAssignment);
}

// Without manager services the answer is false, so Open then treats the current mode as not using
// a decimal comma.
bool CurrentDecimalComma()
{
    const ICalcManagerServices* manager = CalcManagerServices();
    return manager != nullptr && manager->ManagerUsesDecimalComma();
}

} // namespace

// The line takes over the expression, which its destructor deletes; the container is only referred
// to and has to stay alive as long as the line uses it.
ZCalcScopedExpression::ZCalcScopedExpression(ZCalcScopeContainer* container, ZCalcExpression* expression)
    : mContainer(container), mExpression(expression)
{
}

ZCalcScopedExpression::~ZCalcScopedExpression()
{
    delete mExpression;
}

// The container's parser has priority, and the current parser is the fallback, so a line without a
// container can still be rendered.
const ZCalcParser* ZCalcScopedExpression::Parser() const
{
    if (mContainer != nullptr && mContainer->GetParser() != nullptr)
        return mContainer->GetParser();
    return ZCalcParser::Current();
}

void ZCalcScopedExpression::RaiseChanged(int reason, bool valueChanged, bool eventFlag)
{
    // With no listener the event arguments are not even built, so calling this for each change
    // costs little.
    if (!ExpressionChanged.HasHandlers())
        return;
    ZExpressionChangedEventArgs args(reason, valueChanged, eventFlag);
    ExpressionChanged.Raise(*this, args);
}

void ZCalcScopedExpression::MarkLineChanged()
{
    int kind = 0;
    // The index is -1 both without a container and when the container does not list this line, so
    // the check below also guards the use of mContainer.
    const int index = GetScopeIndex(kind);
    if (index >= 0)
        mContainer->MarkChanged(index, true);
}

// ---- The face of the data sources computed from the line ----

bool ZCalcScopedExpression::IsValid(bool) const
{
    // Validity 0 and 1 both count as valid; 2 and above do not. ReplaceExpression and
    // RemoveExpression use the same limit when they decide whether the target symbol has a body to
    // clear.
    return mExpression != nullptr && mExpression->GetStatus().mValidity < 2;
}

bool ZCalcScopedExpression::IsPlainReference() const
{
    return HasFlag(mExpression, 0x4);
}

// True means the expression is constant, not that a value is at hand: if the root holds no cached
// value (mState other than 1), value comes back cleared. When the result is false, value is left
// as it was.
bool ZCalcScopedExpression::GetConstantValue(bool& usable, ZStoredValue& value) const
{
    if (mExpression == nullptr || !mExpression->IsConstant(usable))
        return false;
    const ZCalcNode* root = mExpression->GetTree();
    if (root->mState == 1)
        value = ZStoredValue(root->mCachedValue);
    else
        value.Clear();
    return true;
}

bool ZCalcScopedExpression::GetRangeInfo(bool& continuous, bool& infiniteBound) const
{
    // Both results are reset first, so a caller that ignores a false return still reads defined
    // values.
    continuous = false;
    infiniteBound = false;
    if (mExpression == nullptr || !mExpression->HasTree() || !HasFlag(mExpression, 0x2))
        return false;
    continuous = HasFlag(mExpression, 0x10);
    infiniteBound = HasFlag(mExpression, 0x20);
    return true;
}

// Unlike GetRangeInfo, this looks at the type of the result and not at flag 0x2, so no tree is
// asked for.
bool ZCalcScopedExpression::GetReferencedRangeInfo(bool& continuous, bool& infiniteBound) const
{
    continuous = false;
    infiniteBound = false;
    if (mExpression == nullptr)
        return false;
    const std::uint32_t types = mExpression->GetStatus().mTypeFlags;
    // The low byte has to be 9 and the two-bit field at bits 19 and 20 has to be 1. So 0x80009
    // passes, while 0x180009 fails because its field reads 3.
    if ((types & 0xffu) != 9 || ((types >> 19) & 0x3u) != 1)
        return false;
    continuous = HasFlag(mExpression, 0x10);
    infiniteBound = HasFlag(mExpression, 0x20);
    return true;
}

// Result types 1 and 4 need a data source only if the expression depends on something, and any
// other non-zero type needs one in any case. Type 0 needs one only at validity 1 with
// dependencies.
bool ZCalcScopedExpression::NeedsDataSource() const
{
    if (mExpression == nullptr)
        return false;
    const ZCalcExpressionStatus& status = mExpression->GetStatus();
    if (status.mResultType == 1 || status.mResultType == 4)
        return mExpression->HasDependencies();
    if (status.mResultType != 0)
        return true;
    return status.mValidity == 1 && mExpression->HasDependencies();
}

bool ZCalcScopedExpression::IsDefined() const
{
    return mExpression != nullptr && mExpression->IsDefined();
}

// A width of 0 in the status means there is no smoothing; the function then returns false and
// leaves width untouched.
bool ZCalcScopedExpression::GetSmoothingWidth(int& width) const
{
    if (mExpression == nullptr || mExpression->GetStatus().mMaxA == 0)
        return false;
    width = mExpression->GetStatus().mMaxA;
    return true;
}

bool ZCalcScopedExpression::HasDataSetSpecificReference() const
{
    return HasFlag(mExpression, 0x200000);
}

bool ZCalcScopedExpression::HasOnlyDataSetSpecificReferences() const
{
    return HasFlag(mExpression, 0x400000);
}

bool ZCalcScopedExpression::ReferencesSensorMeasurement() const
{
    return mExpression != nullptr && (mExpression->GetStatus().mTypeFlags & 0x20000u) != 0;
}

bool ZCalcScopedExpression::GetNeighbourhood(bool& wholeRun, int& before, int& after) const
{
    if (mExpression == nullptr)
        return false;
    // Both counts are filled in before the flags are tested, so they change even when the result
    // is false; wholeRun is written only when it is true.
    before = mExpression->GetStatus().mMaxB;
    after = mExpression->GetStatus().mMaxC;
    // The whole-run flags are tested before the window flags. With 0x40000 and 0x10000 both set,
    // the answer is therefore the whole run.
    if (HasFlag(mExpression, 0x40000) || HasFlag(mExpression, 0x80000)) {
        wholeRun = true;
        return true;
    }
    if (!HasFlag(mExpression, 0x30000) && !HasFlag(mExpression, 0x2000))
        return false;
    wholeRun = false;
    return true;
}

bool ZCalcScopedExpression::IsSingleValue() const
{
    return HasFlag(mExpression, 0x80000);
}

bool ZCalcScopedExpression::GetCumulativeInfo(bool& a, bool& b) const
{
    if (mExpression == nullptr)
        return false;
    const std::uint32_t flags = mExpression->GetStatus().mFlags;
    a = (flags & 0x4000u) != 0;
    b = (flags & 0x2000u) != 0;
    // True if 0x40000 is set, or if 0x1000 is set while 0x8000 is clear. Flags 0x1000 give true
    // and 0x9000 give false, unless 0x40000 is there too. The results a and b are filled in either
    // way.
    return (flags & 0x40000u) != 0 || (flags & 0x9000u) == 0x1000u;
}

bool ZCalcScopedExpression::NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                                         std::uint32_t& restartIndex)
{
    // Of the four bits in the mask only 0x2000000 may be set. Flags 0x2000000 go on to the
    // expression, but 0x2010000 stop here, and restartIndex is then not written.
    if (mExpression == nullptr || (mExpression->GetStatus().mFlags & 0x2070000u) != 0x2000000u)
        return false;
    return mExpression->NeedsRestart(dataSetId, changedIndex, restartIndex);
}

bool ZCalcScopedExpression::GetUsesTM() const
{
    return mExpression != nullptr && mExpression->GetSettings().mUsesTM;
}

// Tells a range given by a step from one given by a count, judging by how its right part is
// written: a leading sign or a negative number means a step. A part of +0.5 or -0.5 is a step, a
// plain 50 is a count. If GetRangeInfo finds no range, none of the results is written.
bool ZCalcScopedExpression::GetModelRange(bool& byStep, double& begin, double& end, double& step,
                                          int& count) const
{
    bool continuous = false;
    bool infinite = false;
    if (!GetRangeInfo(continuous, infinite))
        return false;
    const ZCalcNode* range = mExpression->GetTree();
    // For an assigned range the range node is the right side of the assignment, so that is
    // unwrapped first.
    if (range->mKind == kNodeAssignment)
        range = range->mRight;
    const ZCalcNode* part = range != nullptr && range->mKind == kNodeModelRange ? range->mRight : nullptr;
    // A negative value can appear as one number node or as a unary minus above a number, so both
    // shapes are tested. A plus sign survives only as a unary node.
    const bool stepPart =
        part != nullptr && ((part->mKind == kNodeNumber && part->mNumber < 0) ||
                            part->mKind == kNodeUnaryPlus || part->mKind == kNodeUnaryMinus);
    double partValue = 0.0;
    // The type of the last argument selects the overload: a double asks for the step, the int
    // further down for the count. If the step cannot be read, the code goes on to try the count.
    if (stepPart && GetModelRangeBounds(range, begin, end, partValue)) {
        byStep = true;
        count = 0;
        step = partValue;
        return true;
    }
    byStep = false;
    step = 0.0;
    // The result stays true when the bounds cannot be read; count 0 with byStep false is how the
    // caller notices.
    if (!GetModelRangeBounds(range, begin, end, count))
        count = 0;
    return true;
}

bool ZCalcScopedExpression::GetRangeNumberFormat(ZNumberFormatter& formatter) const
{
    bool usable = false;
    if (mExpression == nullptr || !mExpression->HasTree() ||
        (!mExpression->IsRange() && !mExpression->IsConstant(usable)))
        return false;
    // The format is built in a local formatter, so the caller's one keeps its old state if the
    // tree offers no number format.
    ZNumberFormatter offered(0.0, ZNumberFormatter::kFixedDecimals, 0);
    if (!ApplyNumberFormat(mExpression->GetTree(), offered))
        return false;
    formatter = offered;
    return true;
}

QUuid ZCalcScopedExpression::GetDataSourceId() const
{
    return mExpression != nullptr ? mExpression->GetDataSourceId() : QUuid();
}

int ZCalcScopedExpression::GetSourceCategory() const
{
    // Category 10 is the answer for a line without an expression.
    return mExpression != nullptr ? mExpression->GetSourceCategory() : 10;
}

bool ZCalcScopedExpression::HasTypeFlags(int mask) const
{
    return mExpression != nullptr && mExpression->HasTypeFlags(mask);
}

void ZCalcScopedExpression::GetDataInputs(QList<ZCalcDataInput*>& inputs) const
{
    // The list owns its entries: the old ones are deleted here, so they must be heap objects that
    // nothing else deletes. The list ends up empty if there is no expression.
    qDeleteAll(inputs);
    inputs.clear();
    if (mExpression != nullptr)
        mExpression->GetDataInputs(inputs);
}

void ZCalcScopedExpression::GetSymbolDependents(QList<QUuid>& ids) const
{
    int kind = 0;
    const int index = GetScopeIndex(kind);
    const ZCalcSymbol* target = GetAssignedSymbol();
    if (index < 0 || target == nullptr)
        return;
    // A target can have a link to a second symbol with its own source id; data sources that depend
    // on that id are collected as well.
    mContainer->CollectDependentDataSourceIds(target->mSourceId, index, ids);
    if (target->mLink != nullptr)
        mContainer->CollectDependentDataSourceIds(target->mLink->mSourceId, index, ids);
}

void ZCalcScopedExpression::AddDataInput(int index, const QUuid& sourceId, int column)
{
    if (mExpression != nullptr)
        mExpression->AddDataInput(index, sourceId, column);
}

void ZCalcScopedExpression::RemoveDataInput(int index, const QUuid& sourceId, int column)
{
    if (mExpression != nullptr)
        mExpression->RemoveDataInput(index, sourceId, column);
}

void ZCalcScopedExpression::ReplaceDataInputDataSet(int index, const QUuid& sourceId,
                                                    const QUuid& oldDataSetId, const QUuid& newDataSetId)
{
    if (mExpression != nullptr)
        mExpression->ReplaceDataInputDataSet(index, sourceId, oldDataSetId, newDataSetId);
}

void ZCalcScopedExpression::CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs)
{
    if (mExpression != nullptr)
        mExpression->CopyDataInputColumns(inputs);
}

// Calls come in pairs for one source id: first with begin true, then with begin false. Ending the
// watch precedes NotifyIfChanged, so the notification runs when this id is no longer watched.
void ZCalcScopedExpression::ReleaseDataSourceId(const QUuid& sourceId, bool begin)
{
    if (mContainer == nullptr)
        return;
    if (begin) {
        mContainer->BeginDependencyWatch(sourceId);
        return;
    }
    mContainer->EndDependencyWatch(sourceId);
    mContainer->NotifyIfChanged();
}

// Acts only if the input at index still belongs to sourceId and still has oldUnit, so a stale
// request changes nothing. With oldUnit 3 and newUnit 5 the input gets 5; a recalculation follows
// if currentUnit is 5, but not if it is still 3.
void ZCalcScopedExpression::ChangeDataInputColumn(int index, const QUuid& sourceId, int currentUnit,
                                                  int oldUnit, int newUnit)
{
    ZCalcDataInput input;
    if (mExpression == nullptr || !mExpression->GetDataInput(index, input) || input.mSourceId != sourceId ||
        input.mUnit != oldUnit)
        return;
    // The caller passes units: the column selector of the evaluator stays as it is.
    input.mUnit = newUnit;
    if (mExpression->SetDataInput(index, input))
        MarkLineChanged();
    if (currentUnit == oldUnit)
        return;
    const QUuid id = mExpression->GetDataSourceId();
    // If the container accepts the mark for this data source, nothing is recalculated here; if it
    // refuses, or there is no container, the recalculation is requested at once.
    if (mContainer == nullptr || !mContainer->MarkWatched(id, true))
        ZCalcRepositoryAccess::RecalculateDataSource(id);
}

bool ZCalcScopedExpression::Revalidate(bool)
{
    if (mExpression == nullptr)
        return false;
    const int before = GetValidity();
    // Only a different validity number counts as a change. Going from 0 to 3 marks the line and
    // returns true; an analysis that ends at the same number returns false even if other parts of
    // the status moved.
    const bool changed = RevalidateWithMode(0) != before;
    if (changed)
        MarkLineChanged();
    return changed;
}

int ZCalcScopedExpression::EvaluateAt(ZStoredValue x, ZStoredValue& out)
{
    return mExpression != nullptr ? mExpression->EvaluateAt(x, out)
                                  : ZCalculationSupport::EvaluationStatus::NotAtValue;
}

int ZCalcScopedExpression::EvaluateAtIndexed(ZStoredValue x, const std::vector<ZCalcParameterEntry>* table,
                                             ZStoredValue& out)
{
    return mExpression != nullptr ? mExpression->EvaluateAtIndexed(x, table, out)
                                  : ZCalculationSupport::EvaluationStatus::NotAtValue;
}

int ZCalcScopedExpression::EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex,
                                         ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                         bool ignoreIndependentColumn, ZCalcValuePair& out)
{
    if (mExpression == nullptr)
        return ZCalculationSupport::EvaluationStatus::NotAtValue;
    return mExpression->EvaluatePoint(dataSetId, pointIndex, reader, values, ignoreIndependentColumn, out);
}

// The result is the number of points handled. A count of 0 returns before any array is touched;
// without an expression one status is written and 1 returned, so statuses needs room for at least
// one entry.
std::uint32_t ZCalcScopedExpression::EvaluatePoints(const QUuid& dataSetId, std::uint32_t first,
                                                    std::uint32_t count, ICalcInputReader* reader,
                                                    const std::vector<ZStoredValue>* values,
                                                    bool ignoreIndependentColumn, ZStoredValue* x,
                                                    ZStoredValue* y, int* statuses)
{
    if (count == 0)
        return 0;
    if (mExpression == nullptr) {
        statuses[0] = ZCalculationSupport::EvaluationStatus::NotAtValue;
        return 1;
    }
    return mExpression->EvaluatePoints(dataSetId, first, count, reader, values, ignoreIndependentColumn, x, y,
                                       statuses);
}

// ---- The face of the calculation library and the requests ----

int ZCalcScopedExpression::GetScopeIndex(int& scopeKind) const
{
    if (mContainer == nullptr) {
        scopeKind = -1;
        return -1;
    }
    // The kind is set before the search, so a caller gets the container's kind even when the line
    // is not found and the result is -1. Lines are matched by address, not by content.
    scopeKind = mContainer->GetScopeKind();
    for (int i = 0; i < mContainer->GetExpressionCount(); ++i) {
        if (mContainer->GetLine(i) == this)
            return i;
    }
    return -1;
}

QString ZCalcScopedExpression::GetSymbolName(bool quoted)
{
    const ZCalcNode* root = GetTree();
    if (root == nullptr)
        return QString();
    // A line that assigns nothing has no symbol name, so its full text serves instead; flags 0 are
    // outside the cached combinations, so it is rendered anew on each call.
    if (!IsAssignmentKind(root))
        return GetText(0);
    const ZCalcSymbol* target = root->GetSymbol();
    if (target == nullptr)
        return QString();
    const QString name = QString::fromStdString(target->mName);
    // Quotes are added only if the caller wants them and the symbol's quote class is not 0.
    return quoted && target->mQuoteClass != 0 ? QLatin1Char('"') + name + QLatin1Char('"') : name;
}

QString ZCalcScopedExpression::GetText(int flags)
{
    // GetTree gives null without an expression, so a non-null root also proves that mExpression
    // can be used below.
    const ZCalcNode* root = GetTree();
    if (root == nullptr)
        return QString();
    const auto bits = static_cast<std::uint32_t>(flags);
    const int extra = flags & 0x30;
    // Bit 0x8 selects the cache and is left out of the flags given to the renderer. For flags 0x1d
    // the low bits are 0xd and extra is 0x10, so the formula is rendered with 0x15.
    if ((bits & 0xfu) == kHtmlCacheFlags) {
        if (mHtmlTextCache.isEmpty())
            mHtmlTextCache = RenderFormula(root, mExpression->GetStatus(), Parser(), 0x1 | 0x4 | extra);
        return mHtmlTextCache;
    }
    if ((bits & 0xfu) == kPlainCacheFlags) {
        if (mTextCache.isEmpty())
            mTextCache = RenderFormula(root, mExpression->GetStatus(), Parser(), extra);
        return mTextCache;
    }
    return RenderFormula(root, mExpression->GetStatus(), Parser(), flags);
}

QString ZCalcScopedExpression::GetTextWith(bool a, bool b, bool c, bool d)
{
    return GetText(ZCalcParserLib::TextFlagsOf(a, b, c, d));
}

QString ZCalcScopedExpression::GetMathML(int flags)
{
    const ZCalcNode* root = GetTree();
    if (root == nullptr)
        return QString();
    // Bit 0x4000 asks for a rendering that neither reads nor fills the cache.
    if ((flags & 0x4000) != 0)
        return RenderFormulaMathML(root, mExpression->GetStatus(), Parser(), flags, GetDataSourceId());
    if (mMathMLCache.isEmpty())
        mMathMLCache =
            RenderFormulaMathML(root, mExpression->GetStatus(), Parser(), flags, GetDataSourceId());
    return mMathMLCache;
}

QString ZCalcScopedExpression::GetMathMLWith(bool a, bool b, bool c)
{
    return GetMathML(ZCalcParserLib::MathMLFlagsOf(a, b, c));
}

// Leaves all cached texts alone, which is what lets it be const. Bit 0x8 is passed on to the
// renderer here, whereas GetText strips it for its cached forms.
QString ZCalcScopedExpression::RenderTextUncached(int flags) const
{
    const ZCalcNode* root = GetTree();
    return root != nullptr ? RenderFormula(root, mExpression->GetStatus(), Parser(), flags | 0x8) : QString();
}

// Also gives the symbol of a malformed assignment; GetTargetSymbol does so only on request.
ZCalcSymbol* ZCalcScopedExpression::GetAssignedSymbol() const
{
    const ZCalcNode* root = GetTree();
    return IsAssignmentKind(root) ? root->GetSymbol() : nullptr;
}

const ZCalcExpressionSettings* ZCalcScopedExpression::GetSettings() const
{
    return GetSettingsRecord();
}

int ZCalcScopedExpression::GetResultType() const
{
    return mExpression != nullptr ? mExpression->GetStatus().mResultType : 0;
}

int ZCalcScopedExpression::GetValidity() const
{
    // Without an expression the validity reads 3, which is outside the valid range, so such a line
    // agrees with IsValid.
    return mExpression != nullptr ? mExpression->GetStatus().mValidity : 3;
}

double ZCalcScopedExpression::GetValue() const
{
    // 0.0 can be a real result or mean that there is no expression; the caller has to check the
    // validity to tell them apart.
    return mExpression != nullptr ? mExpression->GetStatus().mValue : 0.0;
}

QChar ZCalcScopedExpression::GetUnknownCharacter() const
{
    return UnknownCharacterOf(GetStatus());
}

QString ZCalcScopedExpression::GetStatusText() const
{
    return mExpression != nullptr ? QString::fromStdString(mExpression->GetStatus().mText) : QString();
}

bool ZCalcScopedExpression::GetUnknownCharacterCode(int& code) const
{
    return UnknownCharacterCodeOf(GetStatus(), code);
}

// Brings widths written as plain numbers to an odd value from 5 to 999999: 4 becomes 5, 10 becomes
// 11, 1000000 becomes 999999. Something like 7.9 is left as it is, because its whole part 7 is
// already allowed.
bool ZCalcScopedExpression::NormalizeSmoothWidths()
{
    ZCalcNodeList calls;
    if (mExpression == nullptr || !CollectNodesOfKind(GetTree(), kNodeFunctionCall, kNodeInvalid, calls))
        return false;
    bool changed = false;
    for (int i = 0; i < calls.Count(); ++i) {
        ZCalcNode* call = calls.At(i);
        const ZCalcSymbol* function = call->GetSymbol();
        ZCalcNode* arguments = call->mRight;
        // Only a number that stands as the first of several arguments is adjusted; a width that is
        // computed or refers to a symbol is skipped.
        if (function == nullptr || function->mFunctionId != kSmoothFunctionId || arguments == nullptr ||
            arguments->mKind != kNodeArgumentList || arguments->mLeft == nullptr ||
            arguments->mLeft->mKind != kNodeNumber)
            continue;
        ZCalcNode* number = arguments->mLeft;
        // Truncated toward zero; widths beyond the int range count as too wide or too narrow.
        const double value = number->mNumber;
        // Converting a double outside the target range to an integer is undefined, so large and
        // negative values are caught before the cast. NaN fails both range tests and is caught by
        // comparing the value with itself; it ends up as 0 and then as width 5.
        const long long written = value >= 1e9                     ? 1000000000LL
                                  : value <= 0.0 || value != value ? 0LL
                                                                   : static_cast<long long>(value);
        long long width = written;
        if (width <= 4)
            width = 5;
        else if (width >= 1000000)
            width = 999999;
        else if (width % 2 == 0)
            ++width;
        if (width != written) {
            number->mNumber = static_cast<double>(width);
            changed = true;
        }
        if (changed && number->mText.has_value())
            number->mText = std::to_string(width);
    }
    return changed;
}

// Completes derivative and integral calls that are exactly one argument short by appending a new
// reference, named after the one in their last argument. The two lists grow in step: entry i of
// newNames was made from entry i of oldNames in this call.
bool ZCalcScopedExpression::AddMissingReferenceArguments(QStringList& oldNames, QStringList& newNames)
{
    const ICalcManagerServices* manager = CalcManagerServices();
    const ZCalcFunctionTable* managerCatalogue = manager != nullptr ? manager->CatalogueOfManager() : nullptr;
    ZCalcNodeList calls;
    if (mExpression == nullptr || managerCatalogue == nullptr || mContainer == nullptr ||
        !CollectNodesOfKind(GetTree(), kNodeFunctionCall, kNodeInvalid, calls))
        return false;
    const ZCalcFunctionTable& catalogue = *managerCatalogue;
    const int derivativeArguments = static_cast<int>(catalogue.GetArgCountById(kDerivativeFunctionId));
    const int integralArguments = static_cast<int>(catalogue.GetArgCountById(kIntegralFunctionId));
    bool handled = false;
    for (int i = 0; i < calls.Count(); ++i) {
        ZCalcNode* call = calls.At(i);
        const ZCalcSymbol* function = call->GetSymbol();
        if (function == nullptr)
            continue;
        // The full argument count comes from the manager's catalogue; 0 marks a function this does
        // not concern and makes the test below skip it.
        const int wanted = function->mFunctionId == kDerivativeFunctionId ? derivativeArguments
                           : function->mFunctionId == kIntegralFunctionId ? integralArguments
                                                                          : 0;
        if (wanted <= 0 || CountArguments(call) != wanted - 1)
            continue;
        // The slot that holds the last argument: the call's own, or the right side of its last list.
        ZCalcNode** slot = &call->mRight;
        // Lists are chained through their right side: three arguments a, b, c are list(a, list(b,
        // c)), and the walk stops at c. Keeping the address of the pointer allows the same
        // replacement whether the parent is the call or a list.
        while (*slot != nullptr && (*slot)->mKind == kNodeArgumentList)
            slot = &(*slot)->mRight;
        ZCalcNode* last = *slot;
        ZCalcSymbol* source = nullptr;
        // The last argument is either a reference itself or a larger term, in which case the first
        // reference collected from it is taken. A call without such a reference is left unchanged.
        if (last != nullptr && last->mKind == kNodeReference)
            source = last->GetSymbol();
        else if (last != nullptr) {
            ZCalcNodeList references;
            if (CollectNodesOfKind(last, kNodeReference, kNodeInvalid, references))
                source = references.At(0)->GetSymbol();
        }
        if (last == nullptr || source == nullptr)
            continue;
        std::string name;
        // Numbering starts at 2 and takes the first name not yet used in this container: for t it
        // is t2, or t3 if t2 exists.
        for (int n = 2;; ++n) {
            name = source->mName + std::to_string(n);
            if (mContainer->FindLocalSymbol(name.c_str()) == nullptr)
                break;
        }
        ZCalcSymbol* reference = mContainer->FindOrCreateSymbol(name.c_str());
        if (reference == nullptr)
            continue;
        // The former last argument becomes the left side of the new list, and the list takes its
        // place in the slot. With arguments a, t the tree goes from list(a, t) to list(a, list(t,
        // t2)).
        ZCalcNode* list = CreateNode(kNodeArgumentList);
        list->mLeft = last;
        list->mRight = MakeSymbolNode(reference, nullptr);
        *slot = list;
        oldNames.append(QString::fromStdString(source->mName));
        newNames.append(QString::fromStdString(reference->mName));
        handled = true;
    }
    // The tree now holds references that neither the cached texts nor the dependency list know
    // about, so both are renewed once after all calls are done.
    if (handled) {
        ClearCachedTexts();
        mExpression->CollectDependencies();
    }
    return handled;
}

// ---- Line operations ----

void ZCalcScopedExpression::ClearCachedTexts()
{
    // An empty string means not yet rendered, so clearing makes the next request render from the
    // current tree and status.
    mTextCache.clear();
    mHtmlTextCache.clear();
    mMathMLCache.clear();
}

ZCalcNode* ZCalcScopedExpression::GetTree() const
{
    return mExpression != nullptr ? mExpression->GetTree() : nullptr;
}

const ZCalcExpressionStatus* ZCalcScopedExpression::GetStatus() const
{
    return mExpression != nullptr ? &mExpression->GetStatus() : nullptr;
}

ZCalcExpressionSettings* ZCalcScopedExpression::GetSettingsRecord() const
{
    return mExpression != nullptr ? &mExpression->GetSettingsRecord() : nullptr;
}

ZCalcSymbol* ZCalcScopedExpression::GetTargetSymbol(bool includeBadAssignment) const
{
    const ZCalcNode* root = GetTree();
    if (root == nullptr)
        return nullptr;
    if (root->mKind == kNodeAssignment || (includeBadAssignment && root->mKind == kNodeBadAssignment))
        return root->GetSymbol();
    // Reached for a line that is no assignment, and for a malformed one when the caller did not
    // ask for those.
    return nullptr;
}

const ZCalcSymbolList* ZCalcScopedExpression::GetSymbolList() const
{
    return mExpression != nullptr ? mExpression->GetDependencyList() : nullptr;
}

bool ZCalcScopedExpression::IsBadAssignmentOf(const ZCalcSymbol* symbol) const
{
    const ZCalcNode* root = GetTree();
    return root != nullptr && root->mKind == kNodeBadAssignment && root->GetSymbol() == symbol;
}

bool ZCalcScopedExpression::IsDataLine() const
{
    const ZCalcNode* root = GetTree();
    // Only the proper assignment is excluded, so a malformed assignment with a dependency list
    // counts as a data line.
    return root != nullptr && root->mKind != kNodeAssignment && mExpression->GetDependencyList() != nullptr;
}

void ZCalcScopedExpression::CollectUsedSymbols(ZCalcSymbolList& symbols) const
{
    if (mExpression != nullptr)
        mExpression->GetDependencies(symbols);
}

bool ZCalcScopedExpression::CollectReferencedSymbols(QVector<ZCalcSymbol*>& symbols) const
{
    const ZCalcNode* root = GetTree();
    if (root == nullptr)
        return false;
    // The free function of the same name fills a separate list, which is then merged: what the
    // caller already had stays, and no symbol is added twice. The result is true for a line with a
    // tree even if it refers to nothing.
    QVector<ZCalcSymbol*> found;
    ::CollectReferencedSymbols(root, found);
    for (ZCalcSymbol* symbol : qAsConst(found)) {
        if (!symbols.contains(symbol))
            symbols.append(symbol);
    }
    return true;
}

// Takes over the new expression and deletes the old one. The return value is the symbol whose body
// was cleared, or null if the old line was no valid assignment, so the caller can deal with a
// symbol that has lost its definition.
ZCalcSymbol* ZCalcScopedExpression::ReplaceExpression(ZCalcExpression* expression, bool eventFlag)
{
    ZCalcSymbol* released = nullptr;
    const ZCalcNode* root = GetTree();
    if (root != nullptr && root->mKind == kNodeAssignment && mExpression->GetStatus().mValidity < 2 &&
        root->GetSymbol() != nullptr) {
        released = root->GetSymbol();
        released->mBody = nullptr;
    }
    ZCalcExpression* old = mExpression;
    mExpression = expression;
    // The old expression is deleted only after the event, so pointers into it still hold while
    // listeners run. The comparison that follows keeps an expression passed in a second time from
    // being deleted while in use.
    RaiseChanged(ZExpressionChangedEventArgs::Replaced, false, eventFlag);
    if (old != expression)
        delete old;
    ClearCachedTexts();
    return released;
}

void ZCalcScopedExpression::RemoveExpression(bool unbind, int eventFlag)
{
    if (mExpression == nullptr)
        return;
    // The id is kept now because the event needs it after the expression has been detached from
    // the line.
    const QUuid id = mExpression->GetDataSourceId();
    if (unbind) {
        // The data source is detached from the line before the expression forgets it; in the other
        // order GetDataSource could no longer be relied on to name it.
        ZCalcRepositoryAccess::AttachExpression(mExpression->GetDataSource(), nullptr);
        mExpression->ForgetDataSource();
    }
    const ZCalcNode* root = mExpression->GetTree();
    if (root != nullptr && root->mKind == kNodeAssignment && mExpression->GetStatus().mValidity < 2 &&
        root->GetSymbol() != nullptr)
        root->GetSymbol()->mBody = nullptr;
    ZCalcExpression* old = mExpression;
    // The pointer is cleared before the event, so listeners that query the line find it empty,
    // while the expression itself is deleted only afterwards.
    mExpression = nullptr;
    if (ExpressionRemoved.HasHandlers()) {
        ZExpressionRemovedEventArgs args(id, mContainer != nullptr ? mContainer->GetScopeKind() : -1,
                                         eventFlag);
        ExpressionRemoved.Raise(*this, args);
    }
    delete old;
    ClearCachedTexts();
}

// The expression object stays in the line and only its state is cleared, unlike in
// RemoveExpression; any non-zero argument also makes it forget its data source.
void ZCalcScopedExpression::ReleaseComputedState(int forgetDataSource)
{
    if (mExpression != nullptr)
        mExpression->Clear(forgetDataSource != 0);
    ClearCachedTexts();
}

void ZCalcScopedExpression::OnSymbolChanged(ZCalcSymbol* symbol, bool keepReferences, bool eventFlag,
                                            bool analyse)
{
    if (mExpression == nullptr)
        return;
    // The symbol is marked first and the optional analysis comes before the event, so listeners
    // see the new validity. With analyse false they see the status as the marking left it.
    mExpression->MarkSymbolUnresolved(symbol, keepReferences);
    ClearCachedTexts();
    if (analyse)
        RevalidateWithMode(0);
    RaiseChanged(ZExpressionChangedEventArgs::UsedSymbolChanged, false, eventFlag);
}

void ZCalcScopedExpression::OnSymbolRepointed()
{
    ClearCachedTexts();
    RaiseChanged(ZExpressionChangedEventArgs::SymbolRepointed, false, false);
}

void ZCalcScopedExpression::RaiseRestored(bool eventFlag)
{
    RaiseChanged(ZExpressionChangedEventArgs::Restored, false, eventFlag);
}

void ZCalcScopedExpression::RaiseExpressionMorphed(const QUuid& oldId, int kind)
{
    if (!ExpressionMorphed.HasHandlers())
        return;
    // The new id is read from the expression at this point, so the call belongs after the
    // expression has received it; the previous id has to come from the caller.
    ZExpressionMorphedEventArgs args(oldId, GetDataSourceId(), kind == 3);
    ExpressionMorphed.Raise(*this, args);
}

bool ZCalcScopedExpression::ApplySettings(const ZCalcExpressionSettings& settings, bool eventFlag,
                                          bool& valueChanged)
{
    if (mExpression == nullptr)
        return false;
    bool angleChanged = false;
    // If the expression reports false, no event is raised and the caller gets false too.
    if (!mExpression->ApplySettings(settings, eventFlag, angleChanged, valueChanged))
        return false;
    RaiseChanged(ZExpressionChangedEventArgs::SettingsApplied, angleChanged, eventFlag);
    return true;
}

void ZCalcScopedExpression::ApplyStatusChange(const ZCalcExpressionStatus& before)
{
    if (mExpression == nullptr)
        return;
    mExpression->ApplyStatusChange(before);
    ClearCachedTexts();
    // The data source is fetched after the status change has been applied, so this line is
    // attached to the one the expression holds from then on.
    ZCalcRepositoryAccess::AttachExpression(mExpression->GetDataSource(), this);
}

bool ZCalcScopedExpression::UpdateValue(bool isMeasurementKind)
{
    if (mExpression == nullptr)
        return false;
    // A measurement-kind line is updated through its data source: result types 3 and 6 refresh a
    // model range, others are recalculated. Without a source id nothing happens. Other lines
    // compute their constant directly.
    if (isMeasurementKind) {
        const QUuid id = mExpression->GetDataSourceId();
        const int resultType = mExpression->GetStatus().mResultType;
        if (id.isNull())
            return false;
        if (resultType == 3 || resultType == 6)
            ZCalcRepositoryAccess::UpdateModelRange(id);
        else
            ZCalcRepositoryAccess::RecalculateDataSource(id);
        return false;
    }
    // The old value is copied before the update overwrites it in the status. The event is raised
    // without comparing the two, so listeners also hear of updates that leave the value the same.
    const ZStoredValue before(mExpression->GetStatus().mValue);
    mExpression->UpdateConstantValue();
    const ZStoredValue now(mExpression->GetStatus().mValue);
    if (ImmediateCalculationValueChanged.HasHandlers()) {
        ZImmediateCalculationValueChangedEventArgs args(before, now);
        ImmediateCalculationValueChanged.Raise(*this, args);
    }
    return false;
}

int ZCalcScopedExpression::RevalidateWithMode(std::uint8_t mode)
{
    if (mExpression == nullptr)
        return GetValidity();
    // Each run gets its own checker, so nothing collected by an earlier analysis carries over.
    ZCalcSemanticChecker checker;
    PrepareChecker(checker);
    Analyse(checker, nullptr, mode);
    return GetValidity();
}

bool ZCalcScopedExpression::SetValidity(int validity)
{
    if (mExpression == nullptr)
        return false;
    // Writes just the number: there is no analysis, no event and no mark in the container, so the
    // caller has to take care of those.
    mExpression->GetStatus().mValidity = validity;
    return true;
}

bool ZCalcScopedExpression::SetValidityAndUnknownCharacter(int validity, QChar character)
{
    if (mExpression == nullptr)
        return false;
    mExpression->GetStatus().mValidity = validity;
    // The character is stored in the status text, replacing what was there, so GetStatusText
    // returns it too.
    mExpression->GetStatus().mText = QString(character).toStdString();
    return true;
}

bool ZCalcScopedExpression::Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined,
                                    std::uint8_t mode)
{
    return AnalyseCollecting(checker, undefined, nullptr, mode);
}

bool ZCalcScopedExpression::AnalyseCollecting(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined,
                                              ZCalcSymbolList* found, std::uint8_t mode)
{
    // Mode 0 only checks; any other mode also binds and evaluates.
    return mExpression != nullptr && mExpression->AnalyseCollecting(checker, undefined, found, mode != 0);
}

bool ZCalcScopedExpression::CompleteBindings(ZCalcSemanticChecker* checker, bool evaluate)
{
    return mExpression != nullptr && mExpression->CompleteBindings(checker, evaluate, this);
}

bool ZCalcScopedExpression::PassTesterValue(double value)
{
    return mExpression != nullptr && mExpression->PassTesterValue(value);
}

// ---- Experiment files ----

bool ZCalcScopedExpression::Save(QDomElement& element)
{
    // The load context comes from the container. Without it or an expression the function returns
    // before anything is written to the element.
    ZCalcExpressionLoadContext* context = mContainer != nullptr ? mContainer->GetLoadContext() : nullptr;
    if (mExpression == nullptr || context == nullptr)
        return false;
    const ZCalcExpressionSettings& settings = mExpression->GetSettings();
    WriteBoolAttribute(element, QStringLiteral("UsesDeg"), settings.mUsesDegrees);
    WriteBoolAttribute(element, QStringLiteral("UsesDC"), settings.mUsesDecimalComma);
    WriteBoolAttribute(element, QStringLiteral("UsesTM"), settings.mUsesTM);
    // A null id is left out of the element; Open then keeps its default null id.
    if (!GetDataSourceId().isNull())
        element.setAttribute(QStringLiteral("EUID"), GetDataSourceId().toString());
    const ZCalcNode* root = GetTree();
    // The validity is saved only for malformed assignments, and the character only at validity 32,
    // the same condition under which Open reads it back.
    if (root != nullptr && root->mKind == kNodeBadAssignment) {
        WriteIntAttribute(element, QStringLiteral("ExpValidity"), GetValidity());
        if (GetValidity() == 32)
            element.setAttribute(QStringLiteral("UnknownChar"), QString(GetUnknownCharacter()));
    }
    if (root != nullptr)
        context->WriteTree(element, root);
    return true;
}

bool ZCalcScopedExpression::Open(const QDomElement& element)
{
    ZCalcExpressionLoadContext* context = mContainer != nullptr ? mContainer->GetLoadContext() : nullptr;
    if (context == nullptr)
        return false;
    ZCalcExpressionSettings settings;
    ReadBoolAttribute(element, QStringLiteral("UsesDeg"), settings.mUsesDegrees);
    ReadBoolAttribute(element, QStringLiteral("UsesDC"), settings.mUsesDecimalComma);
    ReadBoolAttribute(element, QStringLiteral("UsesTM"), settings.mUsesTM);
    QUuid id;
    QString text;
    if (ZCalcExpressionLoadContext::ReadStringAttribute(element, QStringLiteral("EUID"), text))
        id = QUuid(text);
    if (element.hasAttribute(QStringLiteral("ExpValidity"))) {
        const int validity =
            ZCalcExpressionLoadContext::ReadIntAttribute(element, QStringLiteral("ExpValidity"), 0);
        // The saved validity and character are handed to the context under this line; the
        // expression created below is not given them here.
        context->SetSavedValidity(this, validity);
        QString character;
        if (validity == 32 &&
            ZCalcExpressionLoadContext::ReadStringAttribute(element, QStringLiteral("UnknownChar"),
                                                            character) &&
            !character.isEmpty())
            context->SetSavedUnknownCharacter(this, character.at(0).unicode());
    }
    const bool decimalComma = CurrentDecimalComma();
    // The context has to know the saved and the current decimal mode before the tree is read.
    // Further down the settings switch to the current mode, so the saved one does not live on in
    // the expression.
    context->SetDecimalMode(settings.mUsesDecimalComma, decimalComma);
    ZCalcNode* root = context->ReadTree(element);
    ZCalcSymbol* target = root != nullptr && root->mKind == kNodeAssignment ? root->GetSymbol() : nullptr;
    if (target != nullptr && !id.isNull()) {
        // A symbol without an id takes the one from the element, and equal ids need nothing. For
        // two different ids the repository decides: 1 gives the symbol the saved id, 2 gives the
        // expression the symbol's id, and any other answer leaves both as they are.
        if (target->mSourceId.isNull())
            target->mSourceId = id;
        else if (target->mSourceId != id) {
            const int choice = ZCalcRepositoryAccess::ChooseDataSourceId(id, target);
            if (choice == 1)
                target->mSourceId = id;
            else if (choice == 2)
                id = target->mSourceId;
        }
    }
    settings.mUsesDecimalComma = decimalComma;
    // A line opened twice keeps only the expression read last.
    delete mExpression;
    mExpression = new ZCalcExpression(&settings, root, 3);
    // The id is set only now, because the choice above may have replaced the one read from the
    // element.
    if (!id.isNull())
        mExpression->SetDataSource(id, false);
    ClearCachedTexts();
    return true;
}
