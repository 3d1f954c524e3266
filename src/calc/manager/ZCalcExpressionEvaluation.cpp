// The evaluation core every formula shares: one point, a block of points, a single value, and the
// data inputs it reads, all under the evaluation lock.
#include "calc/manager/ZCalcExpression.h"

#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"
#include "data/api/ICalculationExpression.h"

#include <algorithm>
#include <vector>

namespace {

// All that compiling reads of a tree, node by node: where the node lies, its kind, state, children
// and input, and its symbol with the symbol's kind and function. A tree that reads the same
// compiles to the same program.
void ReadShape(const ZCalcNode* root, std::vector<std::uintptr_t>& shape)
{
    shape.clear();
    std::vector<const ZCalcNode*> pending{root};
    while (!pending.empty()) {
        const ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr) {
            shape.push_back(0);
            continue;
        }
        const ZCalcSymbol* symbol = node->GetSymbol();
        shape.insert(shape.end(),
                     {reinterpret_cast<std::uintptr_t>(node), node->mKind,
                      std::uintptr_t(std::uint32_t(node->mState)),
                      std::uintptr_t(std::uint32_t(node->mInputIndex)),
                      reinterpret_cast<std::uintptr_t>(symbol), symbol != nullptr ? symbol->mKind : 0u,
                      symbol != nullptr ? std::uintptr_t(std::uint32_t(symbol->mFunctionId)) : 0u});
        pending.push_back(WalkRight(node));
        pending.push_back(WalkLeft(node));
    }
}

} // namespace

ZCalcBaseExpression::ZCalcBaseExpression() = default;

ZCalcBaseExpression::~ZCalcBaseExpression()
{
    DeleteDataInputs();
}

int ZCalcBaseExpression::EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex,
                                       ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                       bool ignoreIndependentColumn, ZCalcValuePair& out)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    return EvaluatePointHeld(dataSetId, pointIndex, reader, values, ignoreIndependentColumn, out);
}

int ZCalcBaseExpression::EvaluatePointHeld(const QUuid& dataSetId, std::uint32_t pointIndex,
                                           ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                           bool ignoreIndependentColumn, ZCalcValuePair& out)
{
    if (!mAngleModeCell)
        return 4;
    const bool fromReader = reader != nullptr && pointIndex < reader->GetPointCount();
    const bool fromValues = pointIndex == 0 && values != nullptr && !values->empty();
    if (!fromReader && !fromValues)
        return 5;
    const ZCalcEvaluationResult result =
        EvaluateTreeAtPoint(mAngleModeCell.get(), mTree, dataSetId, pointIndex,
                            ignoreIndependentColumn ? -1 : mIndependentColumn, &mDataInputs, reader, values);
    if (result.mStatus == kEvalValue || result.mStatus == kEvalWholeDataSet) {
        out.x = result.mX;
        out.y = result.mY;
    }
    return static_cast<int>(result.mStatus);
}

std::uint32_t ZCalcBaseExpression::EvaluatePoints(const QUuid& dataSetId, std::uint32_t first,
                                                  std::uint32_t count, ICalcInputReader* reader,
                                                  const std::vector<ZStoredValue>* values,
                                                  bool ignoreIndependentColumn, ZStoredValue* x,
                                                  ZStoredValue* y, int* statuses)
{
    // Below this many points the walk is as quick as compiling the tree.
    constexpr std::uint32_t kBlockPathMinimum = 32;
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    std::uint32_t held = 0;
    if (mAngleModeCell && mTree != nullptr && reader != nullptr) {
        const std::uint32_t available = reader->GetPointCount();
        if (first < available)
            held = std::min(count, available - first);
    }
    std::uint32_t done = 0;
    ZCalcCompiledProgram* program = held >= kBlockPathMinimum ? CompiledProgram() : nullptr;
    if (program != nullptr) {
        // Settled once per call and run straight into the caller's lists; a point without a value
        // leaves whatever the program wrote there, which the caller does not read. The statuses are
        // written as the unsigned codes of the program (the same object seen through its unsigned type).
        const ZCalcPointInputs inputs{dataSetId, ignoreIndependentColumn ? -1 : mIndependentColumn,
                                      &mDataInputs, reader, values};
        program->Settle(mAngleModeCell.get(), inputs, first);
        done = program->RunSettledInTurn(mAngleModeCell.get(), inputs, first, held, y,
                                         reinterpret_cast<std::uint32_t*>(statuses), x);
        if (done != 0 && statuses[done - 1] > static_cast<int>(kEvalWholeDataSet))
            return done;
    }
    // The walk stops where the per-point path stops, so stateful transforms see the same points.
    return done +
           ZCalculationSupport::EvaluatePointsInTurn(
               count - done, x + done, y + done, statuses + done, [&](std::uint32_t i, ZCalcValuePair& pair) {
                   return EvaluatePointHeld(dataSetId, first + done + i, reader, values,
                                            ignoreIndependentColumn, pair);
               });
}

ZCalcCompiledProgram* ZCalcBaseExpression::CompiledProgram()
{
    // A new text, a bound input, a unit or a redefined name all rebuild or rebind nodes, which the
    // shape sees; the values of constants and inputs are read anew by every Settle.
    ReadShape(mTree, mShapeNow);
    if (mProgramShape.empty() || mShapeNow != mProgramShape) {
        mProgram = ZCalcCompiledProgram::Compile(mTree);
        mProgramShape.swap(mShapeNow);
    }
    return mProgram.get();
}

namespace {

int TakeResult(const ZCalcEvaluationResult& result, ZStoredValue& out)
{
    if (result.mStatus == kEvalValue || result.mStatus == kEvalWholeDataSet)
        out = ZStoredValue(result.mY.GetRealOrNaN());
    return static_cast<int>(result.mStatus);
}

} // namespace

int ZCalcBaseExpression::EvaluateAtIndexed(ZStoredValue x, const ZCalcParameterTable* table,
                                           ZStoredValue& out)
{
    if (!mAngleModeCell)
        return 4;
    return TakeResult(EvaluateTreeAtWithTable(mAngleModeCell.get(), mTree, x, table), out);
}

int ZCalcBaseExpression::EvaluateAt(ZStoredValue x, ZStoredValue& out)
{
    if (!mAngleModeCell)
        return 4;
    return TakeResult(EvaluateTreeAt(mAngleModeCell.get(), mTree, x), out);
}

void ZCalcBaseExpression::EvaluateForInputValue(ZStoredValue&) {}

ZCalcTransformBinding* ZCalcBaseExpression::GetBoundTransform() const
{
    return nullptr;
}

void ZCalcBaseExpression::EnsureAngleModeCell(bool degrees)
{
    if (!mAngleModeCell)
        mAngleModeCell = std::make_unique<std::uint8_t>(degrees ? 1 : 0);
}

void ZCalcBaseExpression::DeleteDataInputs()
{
    qDeleteAll(mDataInputs);
    mDataInputs.clear();
}

void ZCalcBaseExpression::GetDataInputs(QList<ZCalcDataInput*>& inputs) const
{
    qDeleteAll(inputs);
    inputs.clear();
    for (const ZCalcDataInput* input : mDataInputs)
        inputs.append(new ZCalcDataInput(*input));
}

bool ZCalcBaseExpression::GetDataInput(int index, ZCalcDataInput& input) const
{
    if (index < 0 || index >= mDataInputs.size())
        return false;
    input = *mDataInputs.at(index);
    return true;
}

void ZCalcBaseExpression::AddDataInput(int index, const QUuid& sourceId, int column)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    mIndependentColumn = column;
    if (index < mDataInputs.size())
        return;
    auto* input = new ZCalcDataInput;
    input->mSourceId = sourceId;
    input->mColumn = column;
    input->mExplicit = true;
    mDataInputs.append(input);
}

void ZCalcBaseExpression::RemoveDataInput(int index, const QUuid& sourceId, int column)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    if (index < 0 || index >= mDataInputs.size() || column != mIndependentColumn ||
        mDataInputs.at(index)->mSourceId != sourceId)
        return;
    mIndependentColumn = -1;
    delete mDataInputs.takeAt(index);
}

void ZCalcBaseExpression::ReplaceDataInputDataSet(int index, const QUuid& sourceId, const QUuid& oldDataSetId,
                                                  const QUuid& newDataSetId)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    if (index < 0 || index >= mDataInputs.size())
        return;
    ZCalcDataInput* input = mDataInputs[index];
    if (input->mSourceId == sourceId && input->mDataSetId == oldDataSetId)
        input->mDataSetId = newDataSetId;
}

void ZCalcBaseExpression::CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs)
{
    const std::lock_guard<std::mutex> lock(*mEvaluationLock);
    const int count = std::min(inputs.size(), mDataInputs.size());
    for (int i = 0; i < count; ++i) {
        if (inputs.at(i) != nullptr)
            mDataInputs[i]->mColumn = inputs.at(i)->mColumn;
    }
}

void ZCalcBaseExpression::AddDataInputsTo(QList<ZCalcDataInput*>& inputs) const
{
    for (const ZCalcDataInput* input : mDataInputs) {
        if (!input->mDataSetId.isNull())
            inputs.append(new ZCalcDataInput(*input));
    }
}
