#include "calc/CalcSourceFakes.h"
#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/StoredValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Columns 0 (A) and 1 (B) of mixed values; every 53rd read of B fails.
class MixedReader : public ICalcInputReader
{
public:
    explicit MixedReader(std::uint32_t points)
    {
        const ZStoredValue unusual[] = {ZStoredValue(),
                                        ZStoredValue(std::numeric_limits<double>::quiet_NaN()),
                                        ZStoredValue(std::numeric_limits<double>::infinity()),
                                        ZStoredValue(0.0),
                                        ZStoredValue(-0.0),
                                        ZStoredValue::FromRaw(0x401u, 1.5),
                                        ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0)};
        std::mt19937 random(7);
        std::uniform_real_distribution<double> number(-5.0, 5.0);
        for (std::uint32_t i = 0; i < points; ++i) {
            // Long plain stretches, so that blocks take the plain loops, between mixed ones.
            const bool mixed = (i / 900) % 2 == 1 && i % 11 == 0;
            mColumns[0].push_back(mixed ? unusual[i % std::size(unusual)] : ZStoredValue(number(random)));
            mColumns[1].push_back(ZStoredValue(number(random)));
        }
    }
    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        if (column < 0 || column > 1 || pointIndex >= mColumns[column].size())
            return 1;
        if (column == 1 && pointIndex % 53 == 0)
            return 3;
        value = mColumns[column][pointIndex];
        return 0;
    }
    std::uint32_t GetPointCount() const override { return static_cast<std::uint32_t>(mColumns[0].size()); }

    std::vector<ZStoredValue> mColumns[2];
};

struct Evaluated
{
    std::vector<int> statuses;
    std::vector<ZStoredValue> x;
    std::vector<ZStoredValue> y;
};

class CalculationBlockEvaluationTest : public CalcExpressionFixture
{
protected:
    static constexpr std::uint32_t kPoints = 12000;

    void SetUp() override
    {
        CalcExpressionFixture::SetUp();
        mOther = AddSensor(QStringLiteral("B"), 2);
        mParser.GetDataSourceManager()->BindDataSourceSymbol(QStringLiteral("B"), mOther->GetEUID(),
                                                             kSymbolSensorMeasurement);
    }

    // The formula with A read from column 0 and B from column 1.
    std::unique_ptr<ZCalcExpression> Bound(const std::string& text)
    {
        std::unique_ptr<ZCalcExpression> expression = Analysed(text);
        // Binds the references to data inputs, as a formula of a calculated column has them.
        expression->CreateDataSource(true);
        std::vector<ZCalcDataInput> columns(static_cast<std::size_t>(expression->GetDataInputCount()));
        QList<ZCalcDataInput*> inputs;
        for (int i = 0; i < expression->GetDataInputCount(); ++i) {
            expression->GetDataInput(i, columns[i]);
            columns[i].mColumn = columns[i].mSourceId == mOther->GetEUID() ? 1 : 0;
            inputs.append(&columns[i]);
        }
        expression->CopyDataInputColumns(inputs);
        return expression;
    }

    // What the calculation thread did before blocks: one point at a time, up to the first failure.
    Evaluated PerPoint(ZCalcExpression& expression, std::uint32_t first, std::uint32_t count, bool ignore)
    {
        Evaluated out;
        for (std::uint32_t i = first; i < first + count; ++i) {
            ZCalcValuePair pair;
            const int status = expression.EvaluatePoint(QUuid(), i, &mReader, nullptr, ignore, pair);
            out.statuses.push_back(status);
            out.x.push_back(status == 0 || status == 2 ? pair.x : ZStoredValue());
            out.y.push_back(status == 0 || status == 2 ? pair.y : ZStoredValue());
            if (status > 2)
                break;
        }
        return out;
    }

    // The block entry over uneven pieces, so that blocks begin and end anywhere.
    Evaluated InBlocks(ZCalcExpression& expression, std::uint32_t first, std::uint32_t count, bool ignore)
    {
        const std::uint32_t pieces[] = {1, 31, 32, 33, 4096, 7, 700, 513};
        Evaluated out;
        std::uint32_t done = 0;
        for (std::size_t p = 0; done < count; ++p) {
            const std::uint32_t n = std::min(pieces[p % std::size(pieces)], count - done);
            std::vector<ZStoredValue> x(n);
            std::vector<ZStoredValue> y(n);
            std::vector<int> statuses(n, -1);
            const std::uint32_t evaluated = expression.EvaluatePoints(
                QUuid(), first + done, n, &mReader, nullptr, ignore, x.data(), y.data(), statuses.data());
            EXPECT_GE(evaluated, 1u);
            EXPECT_LE(evaluated, n);
            for (std::uint32_t i = 0; i < evaluated; ++i) {
                out.statuses.push_back(statuses[i]);
                out.x.push_back(statuses[i] == 0 || statuses[i] == 2 ? x[i] : ZStoredValue());
                out.y.push_back(statuses[i] == 0 || statuses[i] == 2 ? y[i] : ZStoredValue());
            }
            if (evaluated == 0 || statuses[evaluated - 1] > 2)
                break;
            done += evaluated;
        }
        return out;
    }

    void ExpectSame(const Evaluated& block, const Evaluated& single)
    {
        ASSERT_EQ(block.statuses.size(), single.statuses.size());
        int differences = 0;
        for (std::size_t i = 0; i < single.statuses.size() && differences < 5; ++i) {
            if (block.statuses[i] != single.statuses[i] || !SameBits(block.x[i], single.x[i]) ||
                !SameBits(block.y[i], single.y[i])) {
                ++differences;
                ADD_FAILURE() << "point " << i << ": block status " << block.statuses[i] << " y "
                              << block.y[i].GetValue() << ", per point status " << single.statuses[i] << " y "
                              << single.y[i].GetValue();
            }
        }
    }

    FakeSensorMeasurement* mOther = nullptr;
    MixedReader mReader{kPoints};
};

} // namespace

// Whether a formula compiles or is walked, the block entry gives what point-by-point evaluation
// gives, bit for bit, and stops where it stops; with x the point's number or read from column B,
// whose failed reads end the walk. An assignment's symbol is left as the walk leaves it.
TEST_F(CalculationBlockEvaluationTest, BlocksEqualThePerPointPath)
{
    struct Case
    {
        const char* formula;
        bool compiles;
    } cases[] = {
        {"2 * A + 1", true},     {"3 * sin(B) + 0.5", true}, {"A * sin(B) + 2", true},
        {"sqrt(A) - B", true},   {"ln(A) / B", true},        {"A^2 + B", true},
        {"T = 2 * A + 1", true}, {"T = A * sin(B)", true},   {"random() * 0 + A", false},
        {"sum(A)", false},
    };
    struct Range
    {
        std::uint32_t first;
        std::uint32_t count;
    } ranges[] = {{0, kPoints}, {1, kPoints}, {5, 40}, {54, 4000}, {kPoints - 40, 100}, {kPoints + 3, 10}};
    for (const Case& c : cases) {
        for (const std::int32_t independent : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << c.formula << ", x column " << independent);
            std::unique_ptr<ZCalcExpression> expression = Bound(c.formula);
            ASSERT_NE(expression->GetAngleModeCell(), nullptr);
            if (independent >= 0)
                expression->AddDataInput(0, QUuid(), independent);
            ASSERT_EQ(expression->GetIndependentColumn(), independent);
            EXPECT_EQ(ZCalcCompiledProgram::Compile(expression->GetTree()) != nullptr, c.compiles);
            ZCalcNode* root = expression->GetTree();
            ZCalcSymbol* target = root->mKind == kNodeAssignment ? root->GetSymbol() : nullptr;
            EXPECT_EQ(target != nullptr, std::string(c.formula).rfind("T =", 0) == 0);
            for (const Range& range : ranges) {
                for (const bool ignore : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "from " << range.first << " count " << range.count
                                                    << (ignore ? ", x ignored" : ""));
                    if (target != nullptr)
                        target->StoreValue(-7.0);
                    const Evaluated block = InBlocks(*expression, range.first, range.count, ignore);
                    const double blockTarget = target != nullptr ? target->LoadValue() : 0.0;
                    if (target != nullptr)
                        target->StoreValue(-7.0);
                    ExpectSame(block, PerPoint(*expression, range.first, range.count, ignore));
                    if (target != nullptr) {
                        const double walkTarget = target->LoadValue();
                        EXPECT_EQ(std::memcmp(&blockTarget, &walkTarget, sizeof(double)), 0)
                            << "block " << blockTarget << ", per point " << walkTarget;
                    }
                }
            }
        }
    }
}

TEST_F(CalculationBlockEvaluationTest, PointsBeyondTheInputsEndTheBlock)
{
    std::unique_ptr<ZCalcExpression> expression = Bound("2 * A + 1");
    std::vector<ZStoredValue> x(100);
    std::vector<ZStoredValue> y(100);
    std::vector<int> statuses(100, -1);
    EXPECT_EQ(expression->EvaluatePoints(QUuid(), kPoints - 60, 100, &mReader, nullptr, true, x.data(),
                                         y.data(), statuses.data()),
              61u);
    EXPECT_EQ(statuses[59], 0);
    EXPECT_EQ(statuses[60], ZCalculationSupport::EvaluationStatus::BeyondData);
    EXPECT_EQ(expression->EvaluatePoints(QUuid(), 0, 0, &mReader, nullptr, true, x.data(), y.data(),
                                         statuses.data()),
              0u);
}

// The block entry keeps its compiled program from one call to the next; whatever changes in the
// formula between calls, in place or not, its blocks still give what the walk gives.
TEST_F(CalculationBlockEvaluationTest, AKeptProgramFollowsEachChangeOfTheFormula)
{
    std::unique_ptr<ZCalcExpression> expression = Bound("A * sin(B) + 2");
    std::unique_ptr<ZCalcExpression> other = Bound("A / B - 1");
    ASSERT_EQ(InputSources(*expression), InputSources(*other));
    const auto swapInputs = [](ZCalcExpression& e) {
        std::vector<ZCalcDataInput> columns(static_cast<std::size_t>(e.GetDataInputCount()));
        QList<ZCalcDataInput*> inputs;
        for (int i = 0; i < e.GetDataInputCount(); ++i) {
            e.GetDataInput(i, columns[i]);
            columns[i].mColumn = 1 - columns[i].mColumn;
            inputs.append(&columns[i]);
        }
        e.CopyDataInputColumns(inputs);
    };
    const auto swapTrees = [&](ZCalcExpression& e) {
        ZCalcNode* mine = e.GetTree();
        e.ReplaceTree(other->GetTree());
        other->ReplaceTree(mine);
    };
    struct Change
    {
        const char* what;
        std::function<void(ZCalcExpression&)> apply;
    } changes[] = {
        {"nothing", [](ZCalcExpression&) {}},
        {"the root's operator, in place", [](ZCalcExpression& e) { e.GetTree()->mKind = kNodeSubtract; }},
        {"the input columns", swapInputs},
        {"x read from a column", [](ZCalcExpression& e) { e.AddDataInput(0, QUuid(), 1); }},
        {"another tree", swapTrees},
        {"the first tree again", swapTrees},
        {"the root's operator back", [](ZCalcExpression& e) { e.GetTree()->mKind = kNodeAdd; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(*expression);
        for (const bool ignore : {true, false})
            ExpectSame(InBlocks(*expression, 0, kPoints, ignore), PerPoint(*expression, 0, kPoints, ignore));
    }
}
