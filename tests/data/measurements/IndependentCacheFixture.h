/*
 * Builds axis data sets whose independent and dependent series hold the same numbers, and checks
 * that both still agree after a change. MakeAxis fills two storages and hands them to a new
 * ZDataSet. ExpectAxis reads both series back in full and compares them with one expected list.
 */
#pragma once

#include "data/measurements/independent/DataSetCache.h"
#include "data/measurements/independent/IndependentMerge.h"
#include "data/sets/DataSetFixture.h"

#include <memory>
#include <vector>

// Data sets of an independent axis (the same value in both series) for the write-back cache and the merge.
class IndependentCacheTest : public DataSetTest
{
protected:
    static constexpr int kNoGroup = ZDataSet::kNoGroup;

    // A read-only axis data set holding the given values.
    std::unique_ptr<ZDataSet> MakeAxis(const std::vector<double>& values, int dataGroup = kNoGroup)
    {
        // Two separate storages, so a change that reaches just one series shows up in ExpectAxis.
        auto independent = NewCache(static_cast<uint32_t>(values.size()) + 1000);
        auto dependent = NewCache(static_cast<uint32_t>(values.size()) + 1000);
        for (double v : values) {
            EXPECT_EQ(independent->AppendValue(ZStoredValue(v)), 0u);
            EXPECT_EQ(dependent->AppendValue(ZStoredValue(v)), 0u);
        }
        // After the release nothing here owns the storages any more; they belong to the data set.
        return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, dataGroup, true, 1, independent.release(),
                                          dependent.release(), &mOwner);
    }

    // An axis of n values 0, 1, …, n - 1.
    std::unique_ptr<ZDataSet> MakeCountingAxis(int n) { return MakeAxis(Counting(n)); }

    static std::vector<double> Counting(int n)
    {
        std::vector<double> values(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            values[static_cast<size_t>(i)] = i;
        }
        return values;
    }

    static std::vector<ZStoredValue> Stored(const std::vector<double>& values)
    {
        return std::vector<ZStoredValue>(values.begin(), values.end());
    }

    // Both series of the data set agree and hold the expected values.
    static void ExpectAxis(const ZDataSet& set, const std::vector<double>& expected)
    {
        ASSERT_EQ(set.GetFullCount(), expected.size());
        uint32_t n = set.GetFullCount();
        std::vector<ZStoredValue> independent;
        std::vector<ZStoredValue> values;
        ASSERT_EQ(set.ReadIndependentValues(0, n, independent, true), 0u);
        // The read takes the count by reference and may change it, so it is set anew before the
        // second read.
        n = set.GetFullCount();
        ASSERT_EQ(set.ReadValues(0, n, values, true), 0u);
        ASSERT_EQ(independent.size(), expected.size());
        ASSERT_EQ(values.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // The comparison is exact: a stored 2 replaced by 2 + 5e-10 would fail here. The first
            // mismatch ends the check, which keeps a shifted series from reporting thousands of
            // failures.
            if (independent[i].GetValue() != expected[i] || values[i].GetValue() != expected[i]) {
                ADD_FAILURE() << "at " << i << ": " << independent[i].GetValue() << ", "
                              << values[i].GetValue() << " instead of " << expected[i];
                return;
            }
        }
    }
};
