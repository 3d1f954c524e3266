/*
 * Flattens a formula tree into a list of instructions and runs them over blocks of up to 512
 * points, each instruction filling one row of numbers and attribute words. Compile builds the list
 * or returns null, in which case the caller walks the tree instead. Settle must then fix the
 * values that hold for the whole run before RunSettled or RunSettledInTurn computes blocks; Run
 * does both steps. Rows of ordinary numbers take tight loops, other rows go element by element
 * through the stored-value rules. Rows, read buffers and row states belong to the program and are
 * overwritten by each block, so one program serves one run at a time.
 */
#include "calc/evaluation/ZCalcCompiledProgram.h"

#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcOperations.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "data/api/ZCalcDataInput.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace CalcEvaluationRules;
using namespace CalcOperations;

namespace {

// Points per block: the operand rows of a formula stay in the first-level cache.
constexpr std::uint32_t kBlock = 512;
// Deeper trees are left to the walk, which caps its depth on its own.
constexpr int kMaxCompiledDepth = 256;
// Whole attribute words are compared with this one, so a single additional flag is enough to send
// a row through the general rules.
constexpr std::uint32_t kPlain = ZStoredValue::StateValid;

// References to these kinds take their value from the symbol and not from a data column, so the
// builder folds them.
bool IsSymbolValueKind(std::uint32_t kind)
{
    return kind == kSymbolConstant || kind == kSymbolFitVariable || kind == kSymbolFitParameter;
}

#if defined(__SSE2__)
// Lanes with every bit set where one of the four doubles from values is NaN. The compiler leaves a
// loop of NaN tests scalar, so the tests below take four points a step through these.
__m128d NaNLanes(const double* values)
{
    const __m128d v0 = _mm_loadu_pd(values);
    const __m128d v1 = _mm_loadu_pd(values + 2);
    return _mm_or_pd(_mm_cmpunord_pd(v0, v0), _mm_cmpunord_pd(v1, v1));
}
#endif

// A block whose operands are all valid numbers without flags and without NaN runs the plain loops.
bool AllPlain(const double* values, const std::uint32_t* attributes, std::uint32_t n)
{
    // Differences are gathered in one variable without leaving the loop early, which keeps the
    // loop free of branches.
    std::uint32_t i = 0;
    std::uint32_t unusual = 0;
#if defined(__SSE2__)
    const __m128i plain = _mm_set1_epi32(static_cast<int>(kPlain));
    __m128i words = _mm_setzero_si128();
    __m128d nan = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        // XOR leaves zero only where a word equals kPlain, and OR keeps any difference. With
        // kPlain as 1, a word 0x401 leaves 0x400 behind.
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(attributes + i));
        words = _mm_or_si128(words, _mm_xor_si128(w, plain));
        nan = _mm_or_pd(nan, NaNLanes(values + i));
    }
    // The byte mask is 0xFFFF only when all four gathered words are zero; the second part is set
    // when a NaN lane was seen.
    unusual =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(words, _mm_setzero_si128())) != 0xFFFF) |
        static_cast<std::uint32_t>(_mm_movemask_pd(nan) != 0);
#endif
    // Takes what the four-wide loop left over: for n = 10 that is elements 8 and 9. Without SSE2
    // it takes them all.
    for (; i < n; ++i)
        unusual |= static_cast<std::uint32_t>(attributes[i] != kPlain) |
                   static_cast<std::uint32_t>(values[i] != values[i]);
    return unusual == 0;
}

// Splits a record into the separate number and attribute arrays; Load puts the two together again.
void Store(const ZStoredValue& v, double& value, std::uint32_t& attribute)
{
    value = v.GetValue();
    attribute = v.GetAttribute();
}

ZStoredValue Load(const double* values, const std::uint32_t* attributes, std::uint32_t i)
{
    return ZStoredValue::FromRaw(attributes[i], values[i]);
}

// Enough for rows written by the plain loops: their words count as kPlain, so only a NaN can make
// them unusual.
bool AnyNaN(const double* values, std::uint32_t n)
{
    std::uint32_t i = 0;
    std::uint32_t nan = 0;
#if defined(__SSE2__)
    __m128d lanes = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4)
        lanes = _mm_or_pd(lanes, NaNLanes(values + i));
    nan = static_cast<std::uint32_t>(_mm_movemask_pd(lanes) != 0);
#endif
    for (; i < n; ++i)
        nan |= static_cast<std::uint32_t>(values[i] != values[i]);
    return nan != 0;
}

// The operation is a template argument, so each lambda gets a loop of its own into which the
// compiler can inline it.
template <class F> void PlainUnary(F f, const double* x, double* out, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = f(x[i]);
}

template <class F> void PlainBinary(F f, const double* a, const double* b, double* out, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = f(a[i], b[i]);
}

// Records of n numbers into out: each with its attribute word masked, or with word where attributes
// is null. Four records go as three 16-byte stores; apart, the two fields of each are two stores, and
// the number of every fifth or so lies across two lines.
void PackRecords(const double* values, const std::uint32_t* attributes, std::uint32_t word,
                 std::uint32_t mask, std::uint32_t n, ZStoredValue* out)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(ZStoredValue) == 12, "a record is its attribute word and then its number");
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    const __m128i fixed = _mm_set1_epi32(static_cast<int>(word));
    const __m128i masks = _mm_set1_epi32(static_cast<int>(mask));
    // These masks mark the 32-bit lanes that hold attribute words: lanes 0 and 3 of the first
    // store, lane 2 of the second and lane 1 of the third.
    const __m128i lanes0 = _mm_setr_epi32(-1, 0, 0, -1);
    const __m128i lanes1 = _mm_setr_epi32(0, 0, -1, 0);
    const __m128i lanes2 = _mm_setr_epi32(0, -1, 0, 0);
    for (; i + 4 <= n; i += 4, bytes += 48) {
        // Numbers d0..d3 as 32-bit halves; the records are a0 d0 a1 | d1 a2 d2 | d2 a3 d3.
        const __m128i d01 = _mm_castpd_si128(_mm_loadu_pd(values + i));
        const __m128i d23 = _mm_castpd_si128(_mm_loadu_pd(values + i + 2));
        __m128i w0 = fixed;
        __m128i w1 = fixed;
        __m128i w2 = fixed;
        if (attributes != nullptr) {
            const __m128i w =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(attributes + i)), masks);
            // Puts a0 in lane 0 and a1 in lane 3 for the first store; the two lanes between are
            // masked away below. The next two lines spread a2 and a3 the same way.
            w0 = _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 0, 0));
            w1 = _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 2, 2));
            w2 = _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 3, 3));
        }
        // Shifting by four bytes gives 0, d0 low, d0 high, d1 low; the mask then clears lanes 0
        // and 3 to make room for a0 and a1.
        const __m128i c0 =
            _mm_or_si128(_mm_andnot_si128(lanes0, _mm_slli_si128(d01, 4)), _mm_and_si128(w0, lanes0));
        // The high half of d01 gives d1 in lanes 0 and 1, and the low word of d2 lands in lane 3,
        // which leaves lane 2 free for a2.
        const __m128i c1 = _mm_or_si128(_mm_or_si128(_mm_srli_si128(d01, 8), _mm_slli_si128(d23, 12)),
                                        _mm_and_si128(w1, lanes1));
        // The shuffle gives d2 high, d2 high, d3 low, d3 high; the doubled lane 1 is cleared and
        // takes a3.
        const __m128i c2 =
            _mm_or_si128(_mm_andnot_si128(lanes2, _mm_shuffle_epi32(d23, _MM_SHUFFLE(3, 2, 1, 1))),
                         _mm_and_si128(w2, lanes2));
        // Unaligned stores are needed because a 12-byte record need not start on a 16-byte
        // boundary.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), c0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16), c1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 32), c2);
    }
#endif
    // The mask applies to given attributes only; the fixed word is written as it is.
    for (; i < n; ++i)
        out[i] = ZStoredValue::FromRaw(attributes != nullptr ? attributes[i] & mask : word, values[i]);
}

// Searches with a list of pending nodes instead of recursion, so tree depth costs no call stack.
// Null children are pushed as well and skipped when taken out.
bool ReadsSymbol(const ZCalcNode* root, const ZCalcSymbol* symbol)
{
    std::vector<const ZCalcNode*> pending{root};
    while (!pending.empty()) {
        const ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
            continue;
        if (node->mKind == kNodeReference && node->GetSymbol() == symbol)
            return true;
        pending.push_back(WalkLeft(node));
        pending.push_back(WalkRight(node));
    }
    return false;
}

} // namespace

// What is known of a row of operands in the block being evaluated. The plain loops leave the
// attribute words, all 1, unwritten; whether a row is plain is found out when an operation asks.
struct ZCalcCompiledProgram::RowState
{
    // False means the numbers are current while the attribute words are left from earlier;
    // attributesOf must fill them before they are read.
    bool mWritten = true;
    // 0 not looked at yet, 1 plain, 2 not plain.
    std::uint8_t mPlain = 0;
};

// One step of the program. Its position in the list is also its row number, and operands are
// emitted first, so mA and mB point to lower rows that are already computed.
struct ZCalcCompiledProgram::Instruction
{
    enum Kind : std::uint8_t
    {
        // A data input read at each point.
        Input,
        // A sub-tree that does not depend on the point: evaluated once per run by the walk.
        Folded,
        // Parentheses and unary plus.
        Pass,
        Negate,
        Absolute,
        Operator,
        OneArgument,
        TwoArgument,
        Factorial,
    };
    Kind mKind;
    std::uint32_t mId = 0;
    // The node stays part of the tree, which has to outlive the program: Settle evaluates folded
    // nodes and reads symbols and input indexes through it.
    ZCalcNode* mNode = nullptr;
    // Operand rows.
    int mA = -1;
    int mB = -1;
    // Input: read this column in this run, or -1 when every point takes mValue (no column is -1).
    std::int32_t mColumn = -1;
    // The settled value of a folded node, or for an input the value used when there is no column
    // to read or a read fails.
    ZStoredValue mValue;
};

// Builds the program in post-order, operands before their operation. After a false return the list
// may hold leftover instructions, so the whole program must be thrown away.
class ZCalcCompiledProgram::Builder
{
public:
    explicit Builder(std::vector<Instruction>& program) : mProgram(program) {}

    // Appends node's operations; its row and whether it depends on the point. False when the walk
    // must evaluate the tree.
    bool Emit(ZCalcNode* node, int depth, int& row, bool& dependent)
    {
        if (node == nullptr || depth > kMaxCompiledDepth)
            return false;
        const std::size_t start = mProgram.size();
        // Kept as a local until the operands are in, because their push_back calls can move the
        // elements of mProgram while mA and mB are being filled by reference.
        Instruction instruction{};
        instruction.mNode = node;
        dependent = false;
        // A node in state 1 is folded as it stands, without a look at its children.
        if (node->mState == 1) {
            instruction.mKind = Instruction::Folded;
        } else if (!EmitKind(node, depth, instruction, dependent)) {
            return false;
        }
        // Operands that do not depend on the point make the node one folded value.
        if (!dependent && instruction.mKind != Instruction::Folded) {
            // Drops the operands' rows again. In x + 2 * 3, x takes row 0, 2 and 3 take rows 1 and
            // 2 for a moment, then the product is folded into row 1 and the sum gets row 2.
            mProgram.resize(start);
            // A fresh instruction also clears mA and mB, which would otherwise name rows that have
            // just been removed.
            instruction = Instruction{};
            instruction.mNode = node;
            instruction.mKind = Instruction::Folded;
        }
        row = static_cast<int>(mProgram.size());
        mProgram.push_back(instruction);
        return true;
    }

private:
    bool EmitChild(ZCalcNode* child, int depth, int& row, bool& dependent)
    {
        bool childDependent = false;
        if (!Emit(child, depth + 1, row, childDependent))
            return false;
        // Dependence is only ever added, so a constant right operand cannot hide a left one that
        // changes from point to point.
        dependent = dependent || childDependent;
        return true;
    }

    bool EmitKind(ZCalcNode* node, int depth, Instruction& instruction, bool& dependent)
    {
        const std::uint32_t kind = node->mKind;
        if (IsBinaryOperatorKind(kind)) {
            instruction.mKind = Instruction::Operator;
            instruction.mId = static_cast<std::uint32_t>(OperatorFunctionId(kind));
            return EmitChild(node->mLeft, depth, instruction.mA, dependent) &&
                   EmitChild(node->mRight, depth, instruction.mB, dependent);
        }
        switch (kind) {
        case kNodeNumber:
        case kNodeDegreeNumber:
        case kNodeInfinity:
            instruction.mKind = Instruction::Folded;
            return true;
        case kNodeReference: {
            const ZCalcSymbol* symbol = node->GetSymbol();
            // Only a reference in state 3 to a symbol outside the value kinds is read at each
            // point. Other references, including those without a symbol, are evaluated once as
            // folded values.
            dependent = symbol != nullptr && !IsSymbolValueKind(symbol->mKind) && node->mState == 3;
            instruction.mKind = dependent ? Instruction::Input : Instruction::Folded;
            return true;
        }
        case kNodeParentheses:
        case kNodeUnaryPlus:
            instruction.mKind = Instruction::Pass;
            return EmitChild(node->mLeft, depth, instruction.mA, dependent);
        case kNodeUnaryMinus:
            instruction.mKind = Instruction::Negate;
            return EmitChild(node->mLeft, depth, instruction.mA, dependent);
        case kNodeAbsoluteValue:
            instruction.mKind = Instruction::Absolute;
            return EmitChild(node->mLeft, depth, instruction.mA, dependent);
        case kNodeFunctionCall:
            return EmitCall(node, depth, instruction, dependent);
        default:
            return false;
        }
    }

    // Accepts functions that can be computed element by element from their operands. Any other id
    // makes the whole Compile fail, even if its arguments are constant, unless the call node is
    // already in state 1.
    bool EmitCall(ZCalcNode* node, int depth, Instruction& instruction, bool& dependent)
    {
        const ZCalcSymbol* function = node->GetSymbol();
        if (function == nullptr || function->mFunctionId < 0)
            return false;
        const std::uint32_t id = static_cast<std::uint32_t>(function->mFunctionId);
        instruction.mId = id;
        ZCalcNode* argument = node->mRight;
        const bool isList = argument != nullptr && argument->mKind == kNodeArgumentList;
        if (IsOneArgumentId(id) || id == Id::Factorial) {
            // A one-argument function with a missing argument or with a list is left to the walk,
            // which has its own handling for both.
            if (argument == nullptr || isList)
                return false;
            instruction.mKind = id == Id::Factorial ? Instruction::Factorial : Instruction::OneArgument;
            return EmitChild(argument, depth, instruction.mA, dependent);
        }
        if (id == Id::Pow || id == Id::Mod || IsLogicId(id)) {
            if (!isList || argument->mLeft == nullptr || argument->mRight == nullptr)
                return false;
            instruction.mKind = Instruction::TwoArgument;
            // The argument list gets no row but is a level of the tree, so its depth is added here
            // and EmitChild adds the operand's own.
            return EmitChild(argument->mLeft, depth + 1, instruction.mA, dependent) &&
                   EmitChild(argument->mRight, depth + 1, instruction.mB, dependent);
        }
        return false;
    }

    std::vector<Instruction>& mProgram;
};

ZCalcCompiledProgram::~ZCalcCompiledProgram() = default;

// Returns null for a tree the builder refuses, for a formula that is the same at every point, and
// for an assignment already in state 1. Callers must have the walk ready as a fallback.
std::unique_ptr<ZCalcCompiledProgram> ZCalcCompiledProgram::Compile(ZCalcNode* root)
{
    if (root == nullptr)
        return nullptr;
    std::unique_ptr<ZCalcCompiledProgram> program(new ZCalcCompiledProgram);
    ZCalcNode* formula = root;
    if (root->mKind == kNodeAssignment) {
        // Only the right side is compiled. The target is remembered, and RunBlocks stores into it
        // after the points are computed.
        program->mAssignTarget = root->GetSymbol();
        formula = root->mRight;
        if (formula == nullptr || root->mState == 1)
            return nullptr;
    }
    Builder builder(program->mProgram);
    int row = -1;
    bool dependent = false;
    if (!builder.Emit(formula, 1, row, dependent) || !dependent)
        return nullptr;
    // A formula that reads the symbol it assigns sees the previous point's value in the walk.
    if (program->mAssignTarget != nullptr && ReadsSymbol(formula, program->mAssignTarget))
        return nullptr;
    const std::size_t rows = program->mProgram.size();
    // Each row owns kBlock consecutive entries, so row r starts at r * 512: three rows take 1536
    // numbers and as many attribute words.
    program->mValues.resize(rows * kBlock);
    program->mAttributes.resize(rows * kBlock);
    program->mReadValues.resize(kBlock);
    program->mReadAttributes.resize(kBlock);
    program->mReadCodes.resize(kBlock);
    program->mRowState.resize(rows);
    return program;
}

void ZCalcCompiledProgram::Run(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                               std::uint32_t first, std::uint32_t count, ZStoredValue* y,
                               std::uint32_t* statuses, ZStoredValue* x)
{
    // Without points there is nothing to settle either: Settle would evaluate folded nodes at an
    // index outside the requested range.
    if (count == 0)
        return;
    Settle(angleMode, inputs, first);
    RunSettled(angleMode, inputs, first, count, y, statuses, x);
}

// Must run before RunSettled, and again whenever the inputs or the angle mode change, because the
// values found here are reused for all blocks.
void ZCalcCompiledProgram::Settle(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                                  std::uint32_t first)
{
    ZCalcEvaluationContext context;
    context.mDataSetId = inputs.mDataSetId;
    // Folded nodes do not depend on the point, so the run's first index serves for all of them.
    context.mPointIndex = first;
    context.mInputReader = inputs.mReader;
    context.mInputValues = inputs.mInputValues;
    context.mDataInputs = inputs.mDataInputs;
    // What does not change from point to point is settled once: folded values and unreadable inputs.
    for (std::size_t r = 0; r < mProgram.size(); ++r) {
        Instruction& instruction = mProgram[r];
        if (instruction.mKind == Instruction::Folded) {
            ZStoredValue scratch;
            instruction.mValue = RecEvaluate(angleMode, scratch, instruction.mNode, context, false);
        } else if (instruction.mKind == Instruction::Input) {
            const ZCalcSymbol* symbol = instruction.mNode->GetSymbol();
            // The symbol's own value is the fallback. The column is reset too, since a program may
            // be settled again with other inputs.
            instruction.mValue = ZStoredValue(symbol->LoadValue());
            instruction.mColumn = -1;
            const QList<ZCalcDataInput*>* list = inputs.mDataInputs;
            const std::int32_t index = instruction.mNode->mInputIndex;
            // An absent list or an index outside it gives a null input, and the row then keeps the
            // symbol's value.
            const ZCalcDataInput* input =
                list != nullptr && index >= 0 && index < list->size() ? list->at(index) : nullptr;
            // An input with column -2 is read once and its value used for every point. When the
            // read does not give kEvalValue, the symbol's value remains.
            if (input != nullptr && input->mColumn == -2) {
                ZStoredValue value;
                if (ReadDataInput(context, index, value) == kEvalValue)
                    instruction.mValue = value;
            } else if (input != nullptr && input->mColumn != -1 && inputs.mReader != nullptr) {
                instruction.mColumn = input->mColumn;
            }
        } else {
            continue;
        }
        if (instruction.mColumn == -1) {
            // The test v == v fails for NaN alone, so a settled NaN marks its row as not plain.
            const double v = instruction.mValue.GetValue();
            mRowState[r] = {true,
                            std::uint8_t(instruction.mValue.GetAttribute() == kPlain && v == v ? 1 : 2)};
            // The full kBlock is filled whatever the length of the run, because RunBlock never
            // writes these rows and reads them again for each block.
            std::fill_n(mValues.begin() + static_cast<std::ptrdiff_t>(r * kBlock), kBlock,
                        instruction.mValue.GetValue());
            std::fill_n(mAttributes.begin() + static_cast<std::ptrdiff_t>(r * kBlock), kBlock,
                        instruction.mValue.GetAttribute());
        }
    }
}

// Computes all count points, whatever their statuses are; the returned number would equal count
// and is dropped.
void ZCalcCompiledProgram::RunSettled(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                                      std::uint32_t first, std::uint32_t count, ZStoredValue* y,
                                      std::uint32_t* statuses, ZStoredValue* x)
{
    RunBlocks(angleMode, inputs, first, count, y, statuses, x, false);
}

// Stops after the first point whose status lies above kEvalWholeDataSet and returns how many
// points count, that one included. Entries behind it in the same block have already been written,
// so the caller must go by the returned number.
std::uint32_t ZCalcCompiledProgram::RunSettledInTurn(const std::uint8_t* angleMode,
                                                     const ZCalcPointInputs& inputs, std::uint32_t first,
                                                     std::uint32_t count, ZStoredValue* y,
                                                     std::uint32_t* statuses, ZStoredValue* x)
{
    return RunBlocks(angleMode, inputs, first, count, y, statuses, x, true);
}

std::uint32_t ZCalcCompiledProgram::RunBlocks(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                                              std::uint32_t first, std::uint32_t count, ZStoredValue* y,
                                              std::uint32_t* statuses, ZStoredValue* x, bool inTurn)
{
    std::uint32_t evaluated = 0;
    while (evaluated < count) {
        // The last block may be shorter: 1200 points run as 512, 512 and 176.
        const std::uint32_t n = std::min(kBlock, count - evaluated);
        std::uint32_t* blockStatuses = statuses + evaluated;
        const bool allValues = RunBlock(angleMode, inputs, first + evaluated, n, y + evaluated, blockStatuses,
                                        x != nullptr ? x + evaluated : nullptr);
        // The statuses are searched only when the block reported a failed point, so a clean block
        // costs no second pass.
        if (inTurn && !allValues) {
            const std::uint32_t* stop =
                std::find_if(blockStatuses, blockStatuses + n,
                             [](std::uint32_t status) { return status > kEvalWholeDataSet; });
            if (stop != blockStatuses + n) {
                // The stopping point is counted as well: a stop at index 3 of the second block
                // gives 512 + 3 + 1 = 516.
                evaluated += static_cast<std::uint32_t>(stop - blockStatuses) + 1;
                break;
            }
        }
        evaluated += n;
    }
    if (mAssignTarget == nullptr)
        return evaluated;
    // The walk in turn assigns no point after the one it stops at.
    for (std::uint32_t i = evaluated; i-- > 0;) {
        // Going backwards finds the last point with a value, whose assignment would have
        // overwritten the earlier ones. If no point has a value, the symbol keeps what it held.
        if (statuses[i] == kEvalValue) {
            mAssignTarget->StoreValue(y[i].IsEmpty() ? 0.0 : NumberOf(y[i]));
            break;
        }
    }
    return evaluated;
}

// Computes n points, at most kBlock, into the rows and then writes y, the statuses and, if wanted,
// x. Returns true only when no point lacks its independent value; failed reads of formula inputs
// do not count, as those have a fallback.
bool ZCalcCompiledProgram::RunBlock(const std::uint8_t* angleMode, const ZCalcPointInputs& inputs,
                                    std::uint32_t first, std::uint32_t n, ZStoredValue* y,
                                    std::uint32_t* statuses, ZStoredValue* x)
{
    const bool degrees = angleMode != nullptr && *angleMode != 0;
    // One buffer of codes serves all reads, so each read's codes must be used up before the next
    // read.
    int* codes = mReadCodes.data();
    auto values = [&](int row) { return mValues.data() + std::size_t(row) * kBlock; };
    auto attributes = [&](int row) { return mAttributes.data() + std::size_t(row) * kBlock; };
    // Whether a row holds plain numbers only, looked at once per block.
    auto isPlain = [&](int row) {
        RowState& state = mRowState[std::size_t(row)];
        if (state.mPlain == 0) {
            // A row with unwritten words is tested for NaN only; looking at its words would
            // compare leftovers of an earlier block.
            const bool plain =
                state.mWritten ? AllPlain(values(row), attributes(row), n) : !AnyNaN(values(row), n);
            state.mPlain = plain ? 1 : 2;
        }
        return state.mPlain == 1;
    };
    // The rules per element need the attribute words the plain loops left out.
    auto attributesOf = [&](int row) {
        std::uint32_t* words = attributes(row);
        RowState& state = mRowState[std::size_t(row)];
        if (!state.mWritten) {
            std::fill_n(words, n, kPlain);
            state.mWritten = true;
        }
        return words;
    };

    // Once this block's inputs are read, the next block's are asked for, to come in while this one
    // is computed.
    bool asked = false;
    const auto askForNext = [&] {
        asked = true;
        if (inputs.mReader == nullptr)
            return;
        for (const Instruction& instruction : mProgram) {
            if (instruction.mKind == Instruction::Input && instruction.mColumn != -1)
                inputs.mReader->PrefetchValues(instruction.mColumn, first + n, kBlock);
        }
        if (inputs.mIndependentColumn != -1)
            inputs.mReader->PrefetchValues(inputs.mIndependentColumn, first + n, kBlock);
    };
    for (std::size_t r = 0; r < mProgram.size(); ++r) {
        const Instruction& instruction = mProgram[r];
        const int row = static_cast<int>(r);
        // The first computing instruction sends the request for every input column at once,
        // including inputs that come later in the program.
        if (!asked && instruction.mKind != Instruction::Input && instruction.mKind != Instruction::Folded)
            askForNext();
        double* out = values(row);
        const int ra = instruction.mA;
        const int rb = instruction.mB;
        const double* a = ra >= 0 ? values(ra) : nullptr;
        const double* b = rb >= 0 ? values(rb) : nullptr;
        // Folded and input instructions have no operand rows, so this is false for them and no row
        // is looked at.
        const bool plain = ra >= 0 && isPlain(ra) && (rb < 0 || isPlain(rb));
        const std::uint32_t id = instruction.mId;
        RowState& state = mRowState[r];

        // One element at a time through the stored-value rules, as the walk gives it.
        auto general = [&](auto&& apply) {
            std::uint32_t* outAttributes = attributes(row);
            for (std::uint32_t i = 0; i < n; ++i)
                Store(WithKeptBits(apply(i)), out[i], outAttributes[i]);
            // The general rules may give flagged or empty values, so whether the row is plain is
            // open again.
            state = {true, 0};
        };
        auto unary = [&](auto&& f) {
            PlainUnary(f, a, out, n);
            // The attribute words are not written here, and the row still has to be tested for
            // NaN, as even ordinary operands can produce one.
            state = {false, 0};
        };
        auto binary = [&](auto&& f) {
            PlainBinary(f, a, b, out, n);
            state = {false, 0};
        };
        auto loadA = [&]() {
            // Missing words are filled in once, before the loop; the returned function then only
            // reads element i.
            const std::uint32_t* words = attributesOf(ra);
            return [=](std::uint32_t i) { return Load(a, words, i); };
        };
        auto loadB = [&]() {
            const std::uint32_t* words = attributesOf(rb);
            return [=](std::uint32_t i) { return Load(b, words, i); };
        };
        switch (instruction.mKind) {
        case Instruction::Folded:
            break;
        case Instruction::Input: {
            // Settle has already filled this row, and its state stays valid from block to block.
            if (instruction.mColumn == -1)
                break;
            std::uint32_t* outAttributes = attributes(row);
            inputs.mReader->ReadValues(instruction.mColumn, first, n, out, outAttributes, codes);
            int failed = 0;
            // A code of 0 is a successful read, so the OR stays 0 when the whole block was read
            // and the repair loop is skipped.
            for (std::uint32_t i = 0; i < n; ++i)
                failed |= codes[i];
            // A failed read takes the symbol's own value.
            if (failed != 0) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    if (codes[i] != 0)
                        Store(instruction.mValue, out[i], outAttributes[i]);
                }
            }
            state = {true, 0};
            break;
        }
        // Parentheses are copied into a row of their own instead of sharing the operand's, because
        // the general path passes each value through WithKeptBits.
        case Instruction::Pass:
            if (plain) {
                unary([](double x) { return x; });
            } else {
                const auto x = loadA();
                general([&](std::uint32_t i) { return x(i); });
            }
            break;
        case Instruction::Negate:
            if (plain) {
                unary([](double x) { return -x; });
            } else {
                const auto x = loadA();
                general([&](std::uint32_t i) { return ZStoredValue::Negate(x(i)); });
            }
            break;
        case Instruction::Absolute:
            if (plain) {
                unary([](double x) { return std::fabs(x); });
            } else {
                const auto x = loadA();
                general([&](std::uint32_t i) { return AbsoluteValueOf(x(i)); });
            }
            break;
        case Instruction::Operator:
            // The five operators with a plain loop are tested one by one outside the loops; any
            // other id, or an operand row that is not plain, takes the general path.
            if (plain && id == Id::Add) {
                binary([](double x, double y) { return x + y; });
            } else if (plain && id == Id::Subtract) {
                binary([](double x, double y) { return x - y; });
            } else if (plain && id == Id::Multiply) {
                binary([](double x, double y) { return x * y; });
            } else if (plain && id == Id::Divide) {
                // 1 / 0 gives infinity, which still counts as plain. 0 / 0 gives NaN, so an
                // operation that uses this row goes through the stored-value rules.
                binary([](double x, double y) { return x / y; });
            } else if (plain && id == Id::Power) {
                binary([](double x, double y) { return std::pow(x, y); });
            } else {
                // These two are element loaders and hide the method's output pointers of the same
                // names.
                const auto x = loadA();
                const auto y = loadB();
                general([&](std::uint32_t i) { return Operator(id, x(i), y(i)); });
            }
            break;
        case Instruction::OneArgument:
            // The direct sine and cosine work in radians; in degree mode the call falls through to
            // OneArgumentFunction, which is told the mode.
            if (plain && id == Id::Sin && !degrees) {
                unary([](double x) { return std::sin(x); });
            } else if (plain && id == Id::Cos && !degrees) {
                unary([](double x) { return std::cos(x); });
            } else if (plain && id == Id::Exp) {
                unary([](double x) { return std::exp(x); });
            } else if (plain && id == Id::Ln) {
                unary([](double x) { return std::log(x); });
            } else if (plain && id == Id::Square) {
                unary([](double x) { return x * x; });
            } else {
                const auto x = loadA();
                general([&](std::uint32_t i) { return OneArgumentFunction(id, degrees, x(i)); });
            }
            break;
        // Has no plain loop, so missing attribute words of both operands are filled in before the
        // elements are computed.
        case Instruction::TwoArgument: {
            const auto x = loadA();
            const auto y = loadB();
            general([&](std::uint32_t i) { return TwoArgumentFunction(id, x(i), y(i)); });
            break;
        }
        case Instruction::Factorial: {
            const auto x = loadA();
            general([&](std::uint32_t i) { return FactorialOf(x(i)); });
            break;
        }
        }
    }

    // The root is emitted after all its operands, so the last row holds the formula's result.
    const int last = static_cast<int>(mProgram.size()) - 1;
    const double* yValues = values(last);
    // An assignment passes on only the state byte and bit 0x400, like every node but a reference.
    const std::uint32_t keptMask = mAssignTarget != nullptr ? kKeptResultBits : 0xFFFFFFFFu;
    // The plain loops left the words of the last row unwritten: every one is kPlain.
    const bool yPlain = !mRowState[std::size_t(last)].mWritten;
    const std::uint32_t* yAttributes = attributes(last);
    const auto yAt = [&](std::uint32_t i) {
        return ZStoredValue::FromRaw(yPlain ? kPlain : yAttributes[i] & keptMask, yValues[i]);
    };
    // Without an independent column x is the point number counted from 1: index 512 gets x = 513,
    // and every point has a value.
    if (inputs.mIndependentColumn == -1) {
        std::fill_n(statuses, n, kEvalValue);
        if (x != nullptr) {
            // The point numbers go through the room of the independent reads, then both lists are
            // packed whole records at a time.
            double* numbers = mReadValues.data();
            for (std::uint32_t i = 0; i < n; ++i)
                numbers[i] = static_cast<double>(first + i) + 1.0;
            PackRecords(yValues, yPlain ? nullptr : yAttributes, kPlain, keptMask, n, y);
            PackRecords(numbers, nullptr, kPlain, 0xFFFFFFFFu, n, x);
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                y[i] = yAt(i);
        }
        return true;
    }
    // Unless there are both a reader and a list of inputs, no x can be read; all points then get
    // kEvalInputMissing and an empty y.
    const bool canRead = inputs.mReader != nullptr && inputs.mDataInputs != nullptr;
    double* xValues = mReadValues.data();
    std::uint32_t* xAttributes = mReadAttributes.data();
    if (canRead) {
        inputs.mReader->ReadValues(inputs.mIndependentColumn, first, n, xValues, xAttributes, codes);
    } else {
        std::fill_n(xValues, n, 0.0);
        std::fill_n(xAttributes, n, 0u);
    }
    // Starts at 1 when nothing can be read, so the block is reported as incomplete without any
    // codes to look at.
    int failed = canRead ? 0 : 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (x != nullptr)
            x[i] = ZStoredValue::FromRaw(xAttributes[i], xValues[i]);
        // Without its x the point is not evaluated.
        statuses[i] = canRead && codes[i] == 0 ? kEvalValue : kEvalInputMissing;
        y[i] = statuses[i] == kEvalValue ? yAt(i) : ZStoredValue();
        // Gathers the codes so that the caller searches the statuses only when a point failed.
        failed |= canRead ? codes[i] : 0;
    }
    return failed == 0;
}

// Gives one result per point, from the compiled program if there is one and otherwise from the
// walk. Both ways fill results[0] for the point at first.
void EvaluateTreeOverPoints(const std::uint8_t* angleMode, ZCalcNode* root, const ZCalcPointInputs& inputs,
                            std::uint32_t first, std::uint32_t count, ZCalcEvaluationResult* results)
{
    if (std::unique_ptr<ZCalcCompiledProgram> program = ZCalcCompiledProgram::Compile(root)) {
        // One block of room on the stack is enough, as the loop below asks for at most kBlock
        // points at a time.
        ZStoredValue x[kBlock];
        ZStoredValue y[kBlock];
        std::uint32_t statuses[kBlock];
        if (count != 0)
            program->Settle(angleMode, inputs, first);
        for (std::uint32_t done = 0; done < count; done += kBlock) {
            const std::uint32_t n = std::min(kBlock, count - done);
            // An assigned symbol is stored after each block, so it ends with the last value of the
            // last block that has one.
            program->RunSettled(angleMode, inputs, first + done, n, y, statuses, x);
            for (std::uint32_t i = 0; i < n; ++i)
                results[done + i] = {statuses[i], x[i], y[i]};
        }
        return;
    }
    // The points must go in ascending order: a formula that reads the symbol it assigns takes the
    // value left by the point before.
    for (std::uint32_t i = 0; i < count; ++i)
        results[i] =
            EvaluateTreeAtPoint(angleMode, root, inputs.mDataSetId, first + i, inputs.mIndependentColumn,
                                inputs.mDataInputs, inputs.mReader, inputs.mInputValues);
}
