#pragma once

#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataInput.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundleHistogram.h"

#include <QThread>
#include <QVector>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

// Histograms made by the repository's factory, with the class registered as at engine start, over runs
// of measurements recorded into the test's repository.
class HistogramTest : public BundleTest
{
public:
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    static std::vector<ZStoredValue> Plain(const std::vector<double>& values)
    {
        return std::vector<ZStoredValue>(values.begin(), values.end());
    }
    static ZStoredValue Imaginary(double value)
    {
        return ZStoredValue::FromRaw(ZStoredValue::StateImaginary, value);
    }

protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundleHistogram::RegisterBundleClass();
        // As on the data-engine worker: results of the nearest-bar worker come back through this
        // thread's queue.
        mQueue.AttachToThread(QThread::currentThread());
    }
    void TearDown() override
    {
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleHistogram, BundleClassMaker{});
    }

    ZDataBundleHistogram* MakeHistogram()
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundleHistogram(&mOwner);
        auto* histogram = dynamic_cast<ZDataBundleHistogram*>(made);
        EXPECT_NE(histogram, nullptr);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        return histogram;
    }

    _ThreadWithMessageQueueQT mQueue;
    // A run of a new measurement holding the values, one a second; raw records keep their state.
    ZDataSet* RecordRun(const std::vector<ZStoredValue>& values)
    {
        ZDataSet* run = AddRun(AddMeasurement(), 1, {}, {});
        for (size_t i = 0; run != nullptr && i < values.size(); ++i) {
            EXPECT_EQ(run->AppendValue(ZStoredValue(static_cast<double>(i)), values[i]), 0u);
        }
        return run;
    }
    // A histogram of the run's measurement with that bin width, counted as the program does: the width
    // first, then the measurement through SetInputSource.
    ZDataBundleHistogram* HistogramOf(ZDataSet* run, double width = 1.0)
    {
        ZDataBundleHistogram* histogram = MakeHistogram();
        if (histogram != nullptr && run != nullptr) {
            histogram->SetBinWidth(width);
            histogram->SetInputSource(0, TokenOf(run));
        }
        return histogram;
    }
    ZDataBundleHistogram* HistogramOf(const std::vector<double>& values, double width = 1.0)
    {
        return HistogramOf(RecordRun(Plain(values)), width);
    }
    // Appends to a run and lets the source bundle take the values in (its data change recounts).
    void Append(ZDataBundleHistogram& histogram, ZDataSet* run, const std::vector<double>& values)
    {
        uint32_t next = run->GetCount();
        for (double value : values) {
            ASSERT_EQ(run->AppendValue(ZStoredValue(static_cast<double>(next++)), ZStoredValue(value)), 0u);
        }
        ASSERT_TRUE(Pump(*histogram.GetSourceBundle()));
    }
    // The run's usable values counted into the histogram's bins by a plain loop: value v falls into bin
    // (v - lowest edge) / width, truncated.
    static std::vector<double> PlainCounts(const ZDataSet& run, const ZDataBundleHistogram& histogram)
    {
        std::vector<double> counts(histogram.GetPointCount(), 0.0);
        std::vector<ZStoredValue> values;
        uint32_t n = run.GetCount();
        if (n != 0) {
            EXPECT_EQ(run.GetValues(0, n, values), 0u);
        }
        for (const ZStoredValue& value : values) {
            if (!IsValidDataValue(value) || !std::isfinite(value.GetValue())) {
                continue;
            }
            const auto bin = static_cast<size_t>((value.GetValue() - histogram.GetMinimumBinValue()) /
                                                 histogram.GetBinWidth());
            if (bin < counts.size()) {
                ++counts[bin];
            }
        }
        return counts;
    }
    // The values of one of the histogram's own inputs (0 lower edges, 1 counts).
    static std::vector<double> Column(const ZDataBundleHistogram& histogram, uint32_t input)
    {
        uint32_t n = histogram.GetInputAt(input)->GetCount();
        std::vector<ZStoredValue> read;
        if (n > 0) {
            EXPECT_EQ(histogram.GetInputAt(input)->GetValues(0, n, read), 0u);
        }
        return Doubles(read);
    }
    template <typename List> static std::vector<double> Doubles(const List& values)
    {
        std::vector<double> out;
        for (const ZStoredValue& value : values) {
            out.push_back(value.GetRealOrNaN());
        }
        return out;
    }
    // Element-wise to 1e-9; NaN matches NaN.
    static void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                           const char* what)
    {
        bool same = actual.size() == expected.size();
        for (size_t i = 0; same && i < actual.size(); ++i) {
            same = (std::isnan(actual[i]) && std::isnan(expected[i])) ||
                   std::fabs(actual[i] - expected[i]) < 1e-9;
        }
        EXPECT_TRUE(same) << what << ": got " << ::testing::PrintToString(actual) << ", wanted "
                          << ::testing::PrintToString(expected);
    }
    static double Slot(const ZDataStatsResult& result, int slot)
    {
        return result.mStatistics[slot].GetValue().GetValue();
    }
    static bool Valid(const ZDataStatsResult& result, int slot) { return result.mStatistics[slot].IsValid(); }
};
