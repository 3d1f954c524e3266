/*
 * Checks that a compiled formula run over blocks of rows gives the same statuses and bit-identical
 * values as walking the formula tree one row at a time. The fixture builds a repository in a
 * temporary staging folder, fills two series and joins them in a bundle. For each alignment mode
 * the test reconnects the bundle, waits for alignment to finish, and only then takes the reader
 * that both evaluation paths share. Selected rows are also compared with the formula worked out in
 * plain C++, so that an error common to both paths would show.
 */
#include "calc/CalcBindingFixture.h"
#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IDataBundlenD.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"

#include "support/WaitFor.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kTimeType = 1;

// Formulas over two measurements aligned by a real nD bundle, read through its calculation reader
// the way the calculation thread reads them.
class BundleEvaluationTest : public CalcBindingFixture
{
protected:
    // Larger than the 2544 rows that one pass over the run lengths in the test covers, so the list
    // wraps around. The sampled row 1234 also has to stay below it.
    static constexpr uint32_t kPoints = 3000;

    void SetUp() override
    {
        ASSERT_TRUE(mStaging.isValid());
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("data")));
        mOldStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mStaging.path()));
        ZDataBundlenD::RegisterBundleClass();
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
        mBundle = dynamic_cast<ZData::IDataBundlenD*>(mRepository->CreateDataBundleND(nullptr));
        ASSERT_NE(mBundle, nullptr);
        // a at whole seconds, b a quarter of a second off the half seconds: every b is interpolated.
        std::vector<double> aTimes;
        std::vector<double> aValues;
        std::vector<double> bTimes;
        std::vector<double> bValues;
        for (uint32_t i = 0; i < kPoints; ++i) {
            aTimes.push_back(i);
            aValues.push_back(std::sin(0.37 * i) * 10.0);
        }
        // The b times go from -0.25 to 3000.25, so each a time from 0 to 2999 has a b sample on
        // both sides and no row needs a value beyond the ends of b.
        for (uint32_t i = 0; i < 2 * kPoints + 2; ++i) {
            bTimes.push_back(0.5 * i - 0.25);
            bValues.push_back(std::cos(0.11 * i) * 2.0);
        }
        mA = AddSeries(aTimes, aValues);
        mB = AddSeries(bTimes, bValues);
        for (int32_t column : {0, 1}) {
            mInputStore.emplace_back();
            mInputStore.back().mColumn = column;
        }
        // Addresses are taken in a second loop because growing the vector may move its elements
        // and leave earlier pointers dangling. Nothing may be added to mInputStore after this.
        for (ZCalcDataInput& input : mInputStore) {
            mInputs.append(&input);
        }
    }
    void TearDown() override
    {
        // The bundle goes back while its repository still exists. The empty maker then replaces
        // the bundle class registered in SetUp, and the staging path is restored before mStaging
        // removes its folder on destruction.
        ZDataRepository::ReleaseDataBundle(mBundle);
        ZDataRepository::DestroyInstance();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
        SetExperimentStagingPath(mOldStaging);
    }

    ZDataSet* AddSeries(const std::vector<double>& times, const std::vector<double>& values)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, kTimeType, kTimeType);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), kTimeType, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        std::vector<ZStoredValue> x(times.begin(), times.end());
        std::vector<ZStoredValue> y(values.begin(), values.end());
        // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
        EXPECT_EQ(dataSet->AppendData(x, y), 0u);
        return dataSet;
    }

    // Feeds both series to the bundle under the given mode. The order a, then b must match columns
    // 0 and 1 in mInputStore and the indexes used in the test. Reading has to wait until this
    // returns, since alignment is still running after EndInputChanges.
    void Connect(int32_t mode)
    {
        mBundle->PrepareForCalculation(mode);
        for (ZDataSet* dataSet : {mA, mB}) {
            mBundle->AddInput(ZDataToken(dataSet->GetDataMeasurement()->GetEUID(), dataSet->GetDataSetID(),
                                         1013, UnitCode::None));
        }
        mBundle->SetIndependentInput(0, mA->GetDataSetID());
        mBundle->EndInputChanges(false);
        // Alignment runs in timed steps on the event loop.
        ASSERT_TRUE(WaitFor([&] { return mBundle->IsAlignmentIdle(); }));
    }

    QTemporaryDir mStaging;
    QDir mOldStaging;
    ZDataRepository* mRepository = nullptr;
    ZData::IDataBundlenD* mBundle = nullptr;
    ZDataSet* mA = nullptr;
    ZDataSet* mB = nullptr;
    std::vector<ZCalcDataInput> mInputStore;
    QList<ZCalcDataInput*> mInputs;
};

TEST_F(BundleEvaluationTest, BlocksAndPointsReadTheSameAlignedRows)
{
    ZCalcNode* tree = Bound("a*sin(b)+0.5");
    ASSERT_NE(tree, nullptr);
    BindNameToInput(tree, "a", 0);
    BindNameToInput(tree, "b", 1);
    // Compiled once and reused for both modes; only the reader passed in through the inputs
    // changes.
    std::unique_ptr<ZCalcCompiledProgram> program = ZCalcCompiledProgram::Compile(tree);
    ASSERT_NE(program, nullptr);
    const uint8_t angle = 0;
    for (const int32_t mode : {TimeBaseKind::Index, TimeBaseKind::Time_Interpolated}) {
        SCOPED_TRACE(mode);
        Connect(mode);
        ICalcInputReader* reader = mBundle->GetCalcInputReader();
        const uint32_t rows = reader->GetPointCount();
        ASSERT_EQ(rows, kPoints);
        ZCalcPointInputs inputs;
        inputs.mDataInputs = &mInputs;
        inputs.mReader = reader;
        std::vector<ZStoredValue> y(rows);
        std::vector<uint32_t> statuses(rows);
        // Uneven runs, so that blocks begin and end anywhere.
        const uint32_t runs[] = {1, 511, 512, 513, 7, 1000};
        uint32_t first = 0;
        for (size_t r = 0; first < rows; ++r) {
            // Clips the last run to the rows left. After 2544 rows the list restarts with 1, and
            // the following 511 is cut to 455 to end at 3000.
            const uint32_t count = std::min(runs[r % std::size(runs)], rows - first);
            program->Run(&angle, inputs, first, count, &y[first], &statuses[first]);
            first += count;
        }
        int differences = 0;
        // Stops after five mismatches so that a general failure does not flood the log.
        for (uint32_t i = 0; i < rows && differences < 5; ++i) {
            const ZCalcEvaluationResult walked =
                EvaluateTreeAtPoint(&angle, tree, QUuid(), i, -1, &mInputs, reader, nullptr);
            const double a = walked.mY.GetValue();
            const double b = y[i].GetValue();
            // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs
            // with the same bits count as equal.
            if (walked.mStatus != statuses[i] || std::memcmp(&a, &b, sizeof a) != 0) {
                ++differences;
                ADD_FAILURE() << "row " << i << ": walked " << a << ", block " << b;
            }
        }
        // The rows are the formula over the aligned values: in time alignment b is interpolated.
        for (const uint32_t row : {0u, 1u, 1234u, kPoints - 1}) {
            ZStoredValue a;
            ZStoredValue b;
            ASSERT_EQ(mBundle->GetInputValue(0, row, a), 0u);
            ASSERT_EQ(mBundle->GetInputValue(1, row, b), 0u);
            // std::sin takes radians, so this holds only if the angle setting 0 makes the program
            // do the same. A few units in the last place are tolerated here, unlike in the bitwise
            // check above.
            EXPECT_DOUBLE_EQ(y[row].GetValue(), a.GetValue() * std::sin(b.GetValue()) + 0.5);
        }
        ZStoredValue b;
        mBundle->GetInputValue(1, 10, b);
        // By index, row 10 is b sample 10. By time, row 10 is at 10 s, midway between b samples 20
        // (9.75 s) and 21 (10.25 s); averaging two cosines of amplitude 2 leaves a factor of 1.0.
        const double expected = mode == TimeBaseKind::Index
                                    ? std::cos(0.11 * 10) * 2.0
                                    : (std::cos(0.11 * 20) + std::cos(0.11 * 21)) * 1.0;
        EXPECT_NEAR(b.GetValue(), expected, 1e-12);
    }
}

} // namespace
