/*
 * Compares two ways of evaluating a formula tree: walking it point by point, and running a program
 * compiled from it over blocks of points. The walk is the reference, and status, x and y of the
 * compiled run must match it bit for bit. The fixture supplies columns that mix plain numbers with
 * unusual values and failing reads, and binds the names in a formula to those columns. Further
 * tests cover trees for which Compile returns null, and inputs that have no column or no reader.
 */
#include "calc/CalcBindingFixture.h"
#include "calc/CalcTreeText.h"
#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/StoredValues.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Columns by number; a read past a column's end, or of a missing point, fails.
class ColumnReader : public ICalcInputReader
{
public:
    std::map<std::int32_t, std::vector<ZStoredValue>> mColumns;
    // Points whose reads fail in every column.
    std::vector<bool> mMissing;

    // Returns 0 on success; on failure the status is nonzero and value stays untouched. A column
    // that does not exist and an index past the end both give 1.
    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        const auto it = mColumns.find(column);
        if (it == mColumns.end() || pointIndex >= it->second.size())
            return 1;
        // Only column 2 takes part in this. Formulas never use it as an input, so these failures
        // touch x alone, and only when x is read from a column.
        if (pointIndex < mMissing.size() && mMissing[pointIndex] && column == 2)
            return 3;
        value = it->second[pointIndex];
        return 0;
    }
    // Column 0 sets the count, so the shorter column 3 does not reduce it. at() throws if column 0
    // has not been filled.
    std::uint32_t GetPointCount() const override { return static_cast<std::uint32_t>(mColumns.at(0).size()); }
};

// For failure messages only. std::to_string prints six decimals, so two values that differ in
// their last bits can look alike here.
std::string Describe(const ZStoredValue& v)
{
    return "attribute " + std::to_string(v.GetAttribute()) + " value " + std::to_string(v.GetValue());
}

// Whole blocks of plain numbers (they take the plain loops) alternate with blocks where about one value
// in twelve is empty, imaginary, NaN, infinite, flagged, text or zero.
std::vector<ZStoredValue> MakeColumn(std::uint32_t points, std::uint32_t seed, double low, double high)
{
    const ZStoredValue unusual[] = {
        ZStoredValue(),
        ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0),
        ZStoredValue::FromRaw(ZStoredValue::StateImaginary, -0.5),
        ZStoredValue(kNaN),
        ZStoredValue(kInf),
        ZStoredValue(-kInf),
        ZStoredValue::FromRaw(0x10000001u, 2.5),
        ZStoredValue::FromRaw(0x401u, 1.5),
        ZStoredValue::FromRaw(0x801u, 4.0),
        ZStoredValue::FromRaw(ZStoredValue::StateText, 7.0),
        ZStoredValue(0.0),
        ZStoredValue(-0.0),
        ZStoredValue(171.0),
    };
    // A fixed seed gives the same column on every run, so a reported point number can be looked up
    // again.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> number(low, high);
    // Both bounds are included: with 13 unusual values the range is 0 to 143, so 13 of 144 draws,
    // about 9 percent, select one.
    std::uniform_int_distribution<int> pick(0, 11 * static_cast<int>(std::size(unusual)));
    std::vector<ZStoredValue> column;
    column.reserve(points);
    for (std::uint32_t i = 0; i < points; ++i) {
        const int choice = pick(random);
        // Blocks are 700 points long and every third is plain: 0 to 699 is plain, 700 to 2099 is
        // mixed, 2100 to 2799 is plain again.
        const bool plainBlock = (i / 700) % 3 == 0;
        if (!plainBlock && choice < static_cast<int>(std::size(unusual)))
            column.push_back(unusual[choice]);
        else
            column.push_back(ZStoredValue(number(random)));
    }
    return column;
}

// Formulas over the measurements a, b (columns 0 and 1) and w (column 3, shorter, so its reads fail
// at the end and take the symbol's own value).
class CompiledEvaluationTest : public CalcBindingFixture
{
protected:
    static constexpr std::uint32_t kPoints = 40000;

    // Each column has its own seed, so unusual values in a and b meet plain ones as well as each
    // other. Column 3 ends at 37,000 points, and every 97th point is marked missing.
    CompiledEvaluationTest()
    {
        mReader.mColumns[0] = MakeColumn(kPoints, 1, -10.0, 10.0);
        mReader.mColumns[1] = MakeColumn(kPoints, 2, -2.0, 2.0);
        mReader.mColumns[2] = MakeColumn(kPoints, 3, 0.0, 100.0);
        mReader.mColumns[3] = MakeColumn(kPoints - 3000, 4, 0.0, 1.0);
        mReader.mMissing.resize(kPoints);
        for (std::uint32_t i = 0; i < kPoints; i += 97)
            mReader.mMissing[i] = true;
        // The position in this list is the input's number, the column is where it reads: input 2,
        // the name w, reads column 3. Column 2 is left out because it serves as x.
        for (std::int32_t column : {0, 1, 3}) {
            mInputStore.emplace_back();
            mInputStore.back().mColumn = column;
        }
        // Pointers are taken in a second loop because growing the vector can move its elements.
        // For the same reason nothing may be added to mInputStore later.
        for (ZCalcDataInput& input : mInputStore)
            mInputs.append(&input);
    }

    ZCalcNode* Formula(const std::string& text)
    {
        ZCalcNode* tree = Bound(text);
        EXPECT_NE(tree, nullptr) << text;
        if (tree == nullptr)
            return nullptr;
        const char* names[] = {"a", "b", "w"};
        for (std::int32_t i = 0; i < 3; ++i) {
            // A formula need not contain all three names, so one without a symbol is passed over.
            // The symbol values are 0.25 for a, 0.5 for b and 0.75 for w; past its end, w * 2 + a
            // therefore becomes 1.5 + a.
            if (ZCalcSymbol* symbol = BindNameToInput(tree, names[i], i)) {
                symbol->mKind = kSymbolMeasurement;
                symbol->mValue = 0.25 * (i + 1);
            }
        }
        return tree;
    }

    // The reference results: a separate tree evaluation for each point, with no state carried over
    // by this method itself.
    std::vector<ZCalcEvaluationResult> Walk(ZCalcNode* tree, std::uint8_t angle, std::int32_t independent)
    {
        std::vector<ZCalcEvaluationResult> results(kPoints);
        for (std::uint32_t i = 0; i < kPoints; ++i)
            results[i] =
                EvaluateTreeAtPoint(&angle, tree, QUuid(), i, independent, &mInputs, &mReader, nullptr);
        return results;
    }

    // Compiled over uneven runs of points, so blocks begin and end anywhere.
    std::vector<ZCalcEvaluationResult> Compiled(ZCalcCompiledProgram& program, std::uint8_t angle,
                                                std::int32_t independent)
    {
        ZCalcPointInputs inputs;
        inputs.mIndependentColumn = independent;
        inputs.mDataInputs = &mInputs;
        inputs.mReader = &mReader;
        std::vector<ZStoredValue> x(kPoints);
        std::vector<ZStoredValue> y(kPoints);
        std::vector<std::uint32_t> statuses(kPoints);
        // The lengths lie on and around 512 and repeat in this order. The first runs start at
        // points 0, 1, 512, 1024 and 1537; std::min cuts the last one to what is left.
        const std::uint32_t runs[] = {1, 511, 512, 513, 1000, 7, 2048};
        std::uint32_t first = 0;
        for (std::size_t r = 0; first < kPoints; ++r) {
            const std::uint32_t count = std::min(runs[r % std::size(runs)], kPoints - first);
            // Run fills its outputs from index 0 of the run, so passing the address of element
            // first joins the runs into arrays indexed by point.
            program.Run(&angle, inputs, first, count, &y[first], &statuses[first], &x[first]);
            first += count;
        }
        std::vector<ZCalcEvaluationResult> results(kPoints);
        for (std::uint32_t i = 0; i < kPoints; ++i)
            results[i] = {statuses[i], x[i], y[i]};
        return results;
    }

    // Compiles the tree once and uses that program for all four combinations of angle mode and x
    // source, so a program must also stand being run repeatedly with changed settings.
    void ExpectSameAsWalk(ZCalcNode* tree)
    {
        ASSERT_NE(tree, nullptr);
        // "c" is declared by no line: a constant the walk caches after its first point.
        std::unique_ptr<ZCalcCompiledProgram> program = ZCalcCompiledProgram::Compile(tree);
        ASSERT_NE(program, nullptr);
        ZCalcSymbol* target = tree->mKind == kNodeAssignment ? tree->GetSymbol() : nullptr;
        for (const std::uint8_t angle : {std::uint8_t(0), std::uint8_t(1)}) {
            // With -1, x is the point's number; with 2, it is read from column 2, whose reads fail
            // at the missing points.
            for (const std::int32_t independent : {-1, 2}) {
                // Compiled first, on a tree without cached constants, then walked.
                const std::vector<ZCalcEvaluationResult> compiled = Compiled(*program, angle, independent);
                // Copied before the walk, which assigns to the same symbol and would overwrite
                // what the compiled run left there. Comparing bytes lets a NaN equal itself and
                // tells 0.0 from -0.0.
                const double compiledTarget = target != nullptr ? target->mValue : 0.0;
                const std::vector<ZCalcEvaluationResult> walked = Walk(tree, angle, independent);
                if (target != nullptr) {
                    EXPECT_EQ(std::memcmp(&compiledTarget, &target->mValue, sizeof(double)), 0);
                }
                int differences = 0;
                // Stops after five differences per combination; otherwise a single wrong operation
                // could report tens of thousands of points.
                for (std::uint32_t i = 0; i < kPoints && differences < 5; ++i) {
                    const bool same = compiled[i].mStatus == walked[i].mStatus &&
                                      SameBits(compiled[i].mX, walked[i].mX) &&
                                      SameBits(compiled[i].mY, walked[i].mY);
                    if (!same) {
                        ++differences;
                        ADD_FAILURE()
                            << "point " << i << " angle " << int(angle) << " x column " << independent
                            << ": compiled status " << compiled[i].mStatus << " y "
                            << Describe(compiled[i].mY) << ", walked status " << walked[i].mStatus << " y "
                            << Describe(walked[i].mY) << " (a " << Describe(mReader.mColumns[0][i]) << ", b "
                            << Describe(mReader.mColumns[1][i]) << ")";
                    }
                }
            }
        }
    }

    ColumnReader mReader;
    std::vector<ZCalcDataInput> mInputStore;
    QList<ZCalcDataInput*> mInputs;
};

// Every formula is evaluated over 40,000 points in both angle modes, with x the point's number and
// with x read from a column that fails now and then: about 3.2 million values in all.
TEST_F(CompiledEvaluationTest, CompiledResultsEqualTheWalkBitForBit)
{
    const char* formulas[] = {
        "a*sin(b)+0.5",
        "a*sin(b)+c",
        "(a - b) / (a + b) * -a",
        "a^2 + b\xC2\xB3 - 2^0.5",
        "pow(a, b) + mod(a, 3) - pow(2, 10)",
        "(a < b) + (a > b) + (a <= b) + (a >= b) + (a == b) + (a \xE2\x89\xA0 b)",
        "and(a, b) + or(a, 0) + xor(a, b) + nand(a, b) + nor(a, b) + not(a)",
        "a - -b + abs(b)",
        "factorial(a) + exp(b) - ln(a) + log(b)",
        "arcsin(b) + arccos(b) + arctan(a) + cos(b) + tan(a) + sin(30\xC2\xB0)",
        "sqrt(a) * sqrt(b) + sqrt(-4) * a",
        "sqrt(b)",
        "a",
        "(b)",
        "w * 2 + a",
        "t = a * b + w",
        "t2 = b",
    };
    for (const char* text : formulas) {
        SCOPED_TRACE(text);
        ExpectSameAsWalk(Formula(text));
    }
    // Operators and functions the language's text has no name for.
    CalcTreeText built({{"square", CalcFunctionId::Square},
                        {"reciprocal", CalcFunctionId::Reciprocal},
                        {"tenpower", CalcFunctionId::TenPower},
                        {"outputswitch", CalcFunctionId::OutputSwitch}});
    for (const char* text : {"Sub(Abs(a),Pos(b))", "Add(Call:square(a),Call:reciprocal(b))",
                             "Add(Call:tenpower(a),Call:outputswitch(b))"}) {
        SCOPED_TRACE(text);
        ZCalcNode* tree = built.Build(text);
        // Both names occur in all three trees. No fallback value is set, as columns 0 and 1 cover
        // every point.
        for (const char* name : {"a", "b"})
            built.Symbol(name)->mKind = kSymbolMeasurement;
        BindNameToInput(tree, "a", 0);
        BindNameToInput(tree, "b", 1);
        ExpectSameAsWalk(tree);
        // The program is a local of ExpectSameAsWalk, so it is already gone when the tree it was
        // compiled from is freed.
        FreeTree(tree);
    }
}

TEST_F(CompiledEvaluationTest, FormulasTheProgramCannotTakeAreWalked)
{
    // The list holds a random call, a sum, two statements in one text, formulas without any
    // measurement, and one that reads the symbol it assigns. Compile must answer each with null
    // instead of a program.
    const char* walked[] = {
        "random() * a", "sum(a)", "a + 1; b", "3 * 4", "u = 2", "v = v + a",
    };
    for (const char* text : walked) {
        SCOPED_TRACE(text);
        ZCalcNode* tree = Formula(text);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(ZCalcCompiledProgram::Compile(tree), nullptr);
    }

    // The walk stands in for the program: a branch over the same points gives the walk's results.
    CalcTreeText text;
    ZCalcNode* tree = text.Build("IfElse(Gt(a,0),ThenElse(a,b))");
    for (const char* name : {"a", "b"})
        text.Symbol(name)->mKind = kSymbolMeasurement;
    BindNameToInput(tree, "a", 0);
    BindNameToInput(tree, "b", 1);
    EXPECT_EQ(ZCalcCompiledProgram::Compile(tree), nullptr);
    ZCalcPointInputs inputs;
    inputs.mDataInputs = &mInputs;
    inputs.mReader = &mReader;
    std::vector<ZCalcEvaluationResult> results(100);
    // The arguments are first point and count, so results[i] belongs to point 50 + i. Points 50 to
    // 149 lie in the first plain block, where a and b are ordinary numbers.
    EvaluateTreeOverPoints(nullptr, tree, inputs, 50, 100, results.data());
    for (std::uint32_t i = 0; i < 100; ++i) {
        const ZCalcEvaluationResult expected =
            EvaluateTreeAtPoint(nullptr, tree, QUuid(), 50 + i, -1, &mInputs, &mReader, nullptr);
        EXPECT_TRUE(SameBits(results[i].mY, expected.mY)) << i;
    }
    FreeTree(tree);
}

TEST_F(CompiledEvaluationTest, InputsWithoutAColumnOrReaderTakeTheSymbolsValue)
{
    ZCalcNode* tree = Formula("a * 2 + b");
    std::unique_ptr<ZCalcCompiledProgram> program = ZCalcCompiledProgram::Compile(tree);
    ASSERT_NE(program, nullptr);
    // Changing the columns after Compile works because the program was built from the tree alone
    // and meets the inputs only in Run. googletest makes a new fixture for each test, so the
    // change stays here.
    mInputStore[0].mColumn = -1;
    const std::vector<ZStoredValue> given{ZStoredValue(0.0), ZStoredValue(10.0)};
    mInputStore[1].mColumn = -2;
    ZCalcPointInputs inputs;
    inputs.mDataInputs = &mInputs;
    inputs.mInputValues = &given;
    // No input has a column to read, so the result must be the same with and without a reader. The
    // casts give both list elements one type, which the braces need for deduction.
    for (ICalcInputReader* reader :
         {static_cast<ICalcInputReader*>(&mReader), static_cast<ICalcInputReader*>(nullptr)}) {
        inputs.mReader = reader;
        ZStoredValue y[3];
        std::uint32_t statuses[3];
        program->Run(nullptr, inputs, 0, 3, y, statuses);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const ZCalcEvaluationResult expected =
                EvaluateTreeAtPoint(nullptr, tree, QUuid(), i, -1, &mInputs, reader, &given);
            EXPECT_TRUE(SameBits(y[i], expected.mY)) << i;
            // The formula gives 0.25 * 2 + 10 = 10.5, which a double holds exactly. If b took its
            // symbol's 0.5 instead, the result would be 1.0.
            EXPECT_EQ(statuses[i], expected.mStatus);
            // a reads its symbol's 0.25, b the given 10.
            EXPECT_EQ(y[i].GetValue(), 10.5);
        }
    }
}

} // namespace
