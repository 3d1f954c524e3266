/*
 * Lets one function call inside a larger formula be computed as a calculation of its own. The
 * constructor analyses the call's subtree and stores the resulting flag words and maxima, and Bind
 * then creates a hidden data source that computes through this object. Questions about the shape
 * of the call are answered from the stored words, while validity, value and status text come from
 * the parent's status. Point evaluation and the editing of inputs go to the base class under the
 * parent's mutex, because both expressions work on nodes of one tree.
 */
#include "calc/manager/ZCalcInternalExpression.h"

#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "data/api/IDataSource.h"

// Without a parent the lock stays as the base class set it, and the call is still analysed.
ZCalcInternalExpression::ZCalcInternalExpression(ZCalcExpression* parent, ZCalcNode* call) : mParent(parent)
{
    // The parent owns this expression and outlives it.
    if (parent != nullptr) {
        // Evaluating the parent and evaluating this call can touch the same nodes, so both must
        // wait on one mutex; separate locks would let them run at the same time.
        mEvaluationLock = &parent->mEvaluationMutex;
    }
    mTree = call;
    ZCalcSemanticChecker checker;
    PrepareChecker(checker);
    // The switch must be set before Analyse, since the words and maxima read below come out of
    // that pass.
    checker.mBoundTransformsAreData = true;
    checker.Analyse(call);
    mFlags = checker.GetFlags();
    mTypeFlags = checker.GetTypeFlags();
    ZCalcExpressionStatus status;
    checker.GetStatus(status);
    // The status is a local, so the maxima are copied out: mMaxA later answers GetSmoothingWidth,
    // mMaxB and mMaxC answer GetNeighbourhood.
    mMaxA = status.mMaxA;
    mMaxB = status.mMaxB;
    mMaxC = status.mMaxC;
    if (call != nullptr && call->mBinding != nullptr)
        call->mBinding->SetDataTypeWord(mTypeFlags);
}

ZCalcInternalExpression::~ZCalcInternalExpression()
{
    ZCalcRepositoryAccess::ReleaseDataSource(mDataSourceId, false);
}

// The order matters: inputs and angle cell must be in place before the source is attached, because
// attaching starts computing and a point evaluated without the cell returns 4.
void ZCalcInternalExpression::Bind(const QString& name, int parameterKind, const ZCalcNodeList& inputs)
{
    ZData::IDataSource* source =
        ZCalcRepositoryAccess::CreateCalculationDataSource(name, parameterKind, mTree, 0, true, false);
    // Nothing has been collected or attached yet, so the expression simply stays unbound.
    if (source == nullptr)
        return;
    // Hidden before registration, so the repository never takes it in as a visible source.
    source->SetVisible(false);
    source->SetHidden(true);
    {
        // Collecting marks the call's nodes, which other evaluations of the parent's tree read.
        const std::lock_guard<std::mutex> lock(*mEvaluationLock);
        ZCalcRepositoryAccess::CollectDataInputs(inputs, mDataInputs);
        // Creates the cell only if there is none; later changes of unit are written into it by
        // ApplyParentSettings. Without a parent it starts at 0, not degrees.
        EnsureAngleModeCell(mParent != nullptr && mParent->GetSettings().mUsesDegrees);
    }
    // Attaching starts the hidden measurement's computing, which takes the lock itself.
    ZCalcRepositoryAccess::AttachExpression(source, this);
    mDataSourceId = ZCalcRepositoryAccess::RegisterCalculationDataSource(source, mTree);
    if (mDataSourceId.isNull()) {
        // The repository did not take the source: it is still ours, and nothing else refers to it.
        ZCalcRepositoryAccess::AttachExpression(source, nullptr);
        // Detached first, so the source no longer refers to this expression while it is destroyed.
        delete source;
        return;
    }
    // Set only once registration has succeeded, so the pointer goes together with a valid id.
    mDataSource = source;
}

// The lock covers only the write to the cell and is dropped before the event is raised. A handler
// that evaluates a point here takes the same mutex, which is not recursive, and would otherwise
// block itself.
void ZCalcInternalExpression::ApplyParentSettings(bool usesDegrees, bool angleChanged, bool eventFlag)
{
    {
        const std::lock_guard<std::mutex> lock(*mEvaluationLock);
        // Before Bind has made the cell there is nothing to update, and Bind reads the parent's
        // unit itself.
        if (mAngleModeCell)
            *mAngleModeCell = usesDegrees ? 1 : 0;
    }
    if (!ExpressionChanged.HasHandlers())
        return;
    ZExpressionChangedEventArgs args(ZExpressionChangedEventArgs::SettingsApplied, angleChanged, eventFlag);
    ExpressionChanged.Raise(*this, args);
}

// Null without a parent; the callers then supply their own defaults.
const ZCalcExpressionStatus* ZCalcInternalExpression::ParentStatus() const
{
    return mParent != nullptr ? &mParent->GetStatus() : nullptr;
}

ZCalcTransformBinding* ZCalcInternalExpression::GetBoundTransform() const
{
    // The binding may still be null for a node of the right kind, so callers test the result.
    return mTree != nullptr && mTree->mKind == kNodeXform ? mTree->mBinding : nullptr;
}

// ---- The face the hidden measurement computes through ----

bool ZCalcInternalExpression::IsValid(bool) const
{
    const ZCalcExpressionStatus* status = ParentStatus();
    // Values below 2 count as valid: 0 and 1 pass, and the 3 used without a parent fails.
    return (status != nullptr ? status->mValidity : 3) < 2;
}

bool ZCalcInternalExpression::IsPlainReference() const
{
    return (mFlags & 0x4u) != 0;
}

bool ZCalcInternalExpression::GetConstantValue(bool&, ZStoredValue&) const
{
    return false;
}

bool ZCalcInternalExpression::GetRangeInfo(bool&, bool&) const
{
    return false;
}

bool ZCalcInternalExpression::GetReferencedRangeInfo(bool&, bool&) const
{
    return false;
}

bool ZCalcInternalExpression::NeedsDataSource() const
{
    return false;
}

bool ZCalcInternalExpression::IsDefined() const
{
    return false;
}

bool ZCalcInternalExpression::GetSmoothingWidth(int& width) const
{
    // Zero stands for no width at all, and the caller's variable is then left as it was.
    if (mMaxA == 0)
        return false;
    width = mMaxA;
    return true;
}

bool ZCalcInternalExpression::HasDataSetSpecificReference() const
{
    return (mFlags & 0x200000u) != 0;
}

bool ZCalcInternalExpression::HasOnlyDataSetSpecificReferences() const
{
    return (mFlags & 0x400000u) != 0;
}

bool ZCalcInternalExpression::ReferencesSensorMeasurement() const
{
    return (mTypeFlags & 0x20000u) != 0;
}

bool ZCalcInternalExpression::GetNeighbourhood(bool& wholeRun, int& before, int& after) const
{
    before = mMaxB;
    after = mMaxC;
    // Tested first, so the whole run wins when narrower bits are set too: 0x50000 gives wholeRun
    // true.
    if ((mFlags & 0x40000u) != 0) {
        wholeRun = true;
        return true;
    }
    // The mask joins 0x10000, 0x20000 and 0x80000. The last is the bit IsSingleValue reports, so
    // such a call also has a neighbourhood, with wholeRun false.
    if ((mFlags & 0xb0000u) != 0) {
        wholeRun = false;
        return true;
    }
    return false;
}

bool ZCalcInternalExpression::IsSingleValue() const
{
    return (mFlags & 0x80000u) != 0;
}

bool ZCalcInternalExpression::GetCumulativeInfo(bool& a, bool& b) const
{
    a = (mFlags & 0x4000u) != 0;
    b = (mFlags & 0x2000u) != 0;
    // The result rests on other bits than a and b: a word of 0x4000 sets a but returns false,
    // while 0x1000 returns true with both false.
    return (mFlags & 0x41000u) != 0;
}

bool ZCalcInternalExpression::NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                                           std::uint32_t& restartIndex)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    ZCalcTransformBinding* binding = GetBoundTransform();
    // Bit 0x2000000 must be set and 0x10000, 0x20000 and 0x40000 clear: 0x2000000 passes,
    // 0x2010000 does not. Only then is the binding asked, otherwise restartIndex is not touched.
    return (mFlags & 0x2070000u) == 0x2000000u && binding != nullptr &&
           binding->NeedsRestart(dataSetId, changedIndex, restartIndex);
}

bool ZCalcInternalExpression::GetUsesTM() const
{
    return mParent != nullptr && mParent->GetSettings().mUsesTM;
}

bool ZCalcInternalExpression::GetModelRange(bool&, double&, double&, double&, int&) const
{
    return false;
}

bool ZCalcInternalExpression::GetRangeNumberFormat(ZNumberFormatter&) const
{
    return false;
}

int ZCalcInternalExpression::GetSourceCategory() const
{
    return SourceCategoryOf(ParentStatus());
}

bool ZCalcInternalExpression::HasTypeFlags(int mask) const
{
    // Asks about the parent's whole formula; mTypeFlags covers this call alone.
    return mParent != nullptr && mParent->HasTypeFlags(mask);
}

void ZCalcInternalExpression::GetDataInputs(QList<ZCalcDataInput*>& inputs) const
{
    // The class name is needed: an unqualified call would come back to this override without end.
    // The forwarders below are written the same way.
    ZCalcBaseExpression::GetDataInputs(inputs);
}

void ZCalcInternalExpression::GetSymbolDependents(QList<QUuid>&) const {}

void ZCalcInternalExpression::AddDataInput(int index, const QUuid& sourceId, int column)
{
    // The column becomes the independent one in any case, but an input is appended only when index
    // is not below the count: with two inputs, index 1 changes just the column and index 5 appends
    // a third.
    ZCalcBaseExpression::AddDataInput(index, sourceId, column);
}

void ZCalcInternalExpression::RemoveDataInput(int index, const QUuid& sourceId, int column)
{
    // Takes effect only if the source id matches and the column is the current independent one,
    // which is then reset to -1.
    ZCalcBaseExpression::RemoveDataInput(index, sourceId, column);
}

void ZCalcInternalExpression::ReplaceDataInputDataSet(int index, const QUuid& sourceId,
                                                      const QUuid& oldDataSetId, const QUuid& newDataSetId)
{
    ZCalcBaseExpression::ReplaceDataInputDataSet(index, sourceId, oldDataSetId, newDataSetId);
}

void ZCalcInternalExpression::CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs)
{
    // Pairs the inputs by position up to the end of the shorter list and skips null entries.
    ZCalcBaseExpression::CopyDataInputColumns(inputs);
}

void ZCalcInternalExpression::ReleaseDataSourceId(const QUuid&, bool) {}

void ZCalcInternalExpression::ChangeDataInputColumn(int, const QUuid&, int, int, int) {}

bool ZCalcInternalExpression::Revalidate(bool)
{
    // No new analysis is made, so the words found by the constructor stay in force.
    return false;
}

int ZCalcInternalExpression::EvaluateAt(ZStoredValue x, ZStoredValue& out)
{
    return ZCalcBaseExpression::EvaluateAt(x, out);
}

int ZCalcInternalExpression::EvaluateAtIndexed(ZStoredValue x, const ZCalcParameterTable* table,
                                               ZStoredValue& out)
{
    return ZCalcBaseExpression::EvaluateAtIndexed(x, table, out);
}

int ZCalcInternalExpression::EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex,
                                           ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                           bool ignoreIndependentColumn, ZCalcValuePair& out)
{
    // Gives 5 when the reader does not hold the point, unless the index is 0 and values has an
    // entry.
    return ZCalcBaseExpression::EvaluatePoint(dataSetId, pointIndex, reader, values, ignoreIndependentColumn,
                                              out);
}

std::uint32_t ZCalcInternalExpression::EvaluatePoints(const QUuid& dataSetId, std::uint32_t first,
                                                      std::uint32_t count, ICalcInputReader* reader,
                                                      const std::vector<ZStoredValue>* values,
                                                      bool ignoreIndependentColumn, ZStoredValue* x,
                                                      ZStoredValue* y, int* statuses)
{
    // The lock is held for the whole block, and the run can end early at a point whose status
    // stops it, so the result may be less than count.
    return ZCalcBaseExpression::EvaluatePoints(dataSetId, first, count, reader, values,
                                               ignoreIndependentColumn, x, y, statuses);
}

// ---- The access face: answers of the parent's analysis ----

int ZCalcInternalExpression::GetScopeIndex(int& scopeKind) const
{
    scopeKind = -1;
    return -1;
}

QString ZCalcInternalExpression::GetSymbolName(bool)
{
    return QString();
}

QString ZCalcInternalExpression::GetText(int)
{
    return QString();
}

QString ZCalcInternalExpression::GetTextWith(bool, bool, bool, bool)
{
    return QString();
}

QString ZCalcInternalExpression::GetMathML(int)
{
    return QString();
}

QString ZCalcInternalExpression::GetMathMLWith(bool, bool, bool)
{
    return QString();
}

int ZCalcInternalExpression::GetResultType() const
{
    const ZCalcExpressionStatus* status = ParentStatus();
    return status != nullptr ? status->mResultType : 0;
}

int ZCalcInternalExpression::GetValidity() const
{
    const ZCalcExpressionStatus* status = ParentStatus();
    // The same fallback as in IsValid, so both agree that an expression without a parent is not
    // valid.
    return status != nullptr ? status->mValidity : 3;
}

double ZCalcInternalExpression::GetValue() const
{
    const ZCalcExpressionStatus* status = ParentStatus();
    return status != nullptr ? status->mValue : 0.0;
}

QChar ZCalcInternalExpression::GetUnknownCharacter() const
{
    return UnknownCharacterOf(ParentStatus());
}

QString ZCalcInternalExpression::GetStatusText() const
{
    const ZCalcExpressionStatus* status = ParentStatus();
    return status != nullptr ? QString::fromStdString(status->mText) : QString();
}

bool ZCalcInternalExpression::GetUnknownCharacterCode(int& code) const
{
    return UnknownCharacterCodeOf(ParentStatus(), code);
}
