#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class ZCalcNode;
struct ZCalcSymbol;

// Where the points of a data set come from: the inputs of EvaluateTreeAtPoint but the point index.
struct ZCalcPointInputs
{
    QUuid mDataSetId;
    // -1: x is the point's number counted from 1.
    std::int32_t mIndependentColumn = -1;
    const QList<ZCalcDataInput*>* mDataInputs = nullptr;
    ICalcInputReader* mReader = nullptr;
    const std::vector<ZStoredValue>* mInputValues = nullptr;
};

// A syntax tree flattened for evaluation over many points: its operations in post-order, each run over
// a block of points at a time, with the sub-trees that do not depend on the point folded to one value
// per run. Where every operand of a block is a plain number it runs plain double loops; elsewhere it
// applies the stored-value rules per element. The results are those of the point-by-point walk, bit
// for bit. The program borrows the tree: compile again whenever the tree changes.
class ZCalcCompiledProgram
{
public:
    // Null when the tree needs the walk: transforms, random, user functions, branches, assignments
    // below the root, statement lists, a formula that does not depend on the point, or a tree deeper
    // than the program takes.
    static std::unique_ptr<ZCalcCompiledProgram> Compile(ZCalcNode* root);

    // Points [first, first + count) as EvaluateTreeAtPoint gives them: y and the status of each, and
    // its x where x is not null (a compiled formula leaves x as the inputs give it).
    void Run(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs, std::uint32_t first,
             std::uint32_t count, ZStoredValue* y, std::uint32_t* statuses, ZStoredValue* x = nullptr);
    // Run in two steps for a caller that takes its points in pieces: Settle once with the first
    // point, then RunSettled for each piece, as long as no symbol value changes in between.
    void Settle(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs, std::uint32_t first);
    void RunSettled(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs, std::uint32_t first,
                    std::uint32_t count, ZStoredValue* y, std::uint32_t* statuses, ZStoredValue* x = nullptr);
    // RunSettled as a walk in turn takes the points: it ends after the first point whose status is
    // above kEvalWholeDataSet and answers how many points it evaluated; the assignment sees only those.
    std::uint32_t RunSettledInTurn(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                                   std::uint32_t first, std::uint32_t count, ZStoredValue* y,
                                   std::uint32_t* statuses, ZStoredValue* x);

    ~ZCalcCompiledProgram();

private:
    struct Instruction;
    struct RowState;
    class Builder;

    ZCalcCompiledProgram() = default;
    std::uint32_t RunBlocks(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                            std::uint32_t first, std::uint32_t count, ZStoredValue* y,
                            std::uint32_t* statuses, ZStoredValue* x, bool inTurn);
    // One block of at most kBlock points; true when every status is kEvalValue.
    bool RunBlock(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs, std::uint32_t first,
                  std::uint32_t count, ZStoredValue* y, std::uint32_t* statuses, ZStoredValue* x);

    std::vector<Instruction> mProgram;
    // The symbol a formula "name = …" assigns to; it keeps the value of the last point, as in the walk.
    ZCalcSymbol* mAssignTarget = nullptr;
    // Operands of the block being evaluated: one row of values and attribute words per instruction.
    std::vector<double> mValues;
    std::vector<std::uint32_t> mAttributes;
    std::vector<double> mReadValues;
    std::vector<std::uint32_t> mReadAttributes;
    std::vector<int> mReadCodes;
    // What is known of each row in this block.
    std::vector<RowState> mRowState;
};

// The results of points [first, first + count): through a compiled program where the tree allows one,
// else point by point.
void EvaluateTreeOverPoints(const std::uint8_t* angleMode, ZCalcNode* root, const ZCalcPointInputs& inputs,
                            std::uint32_t first, std::uint32_t count, ZCalcEvaluationResult* results);
