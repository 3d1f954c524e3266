#pragma once

#include "data/analysis/ZCurveFit.h"
#include "data/bundles/ZDataBundle2D.h"

#include "support/WaitFor.h"

#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

// A two-axis source that hands out fixed points, as a graph's bundle hands its pairs to a fit: the
// collection reads it block by block through the bundle interface. Offsets, y errors, a selection and
// failing or short reads are set by the test.
class ArraySource : public ZDataBundle2D
{
public:
    ArraySource() : ZDataBundle2D(nullptr) {}

    void SetPoints(const std::vector<double>& x, const std::vector<double>& y)
    {
        mXs.clear();
        mYs.clear();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            mXs.emplace_back(x[i]);
            mYs.emplace_back(y[i]);
        }
    }

    uint32_t GetPointCount() const override
    {
        return static_cast<uint32_t>(std::min(mXs.size(), mYs.size()));
    }
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override
    {
        ++mReads;
        const uint32_t total = GetPointCount();
        if (first >= total || first >= mFailFrom) {
            return 2;
        }
        count = std::min(count, total - first);
        xs.assign(mXs.begin() + first, mXs.begin() + first + count);
        ys.assign(mYs.begin() + first, mYs.begin() + first + count);
        if (mShortY && !ys.empty()) {
            ys.pop_back();
        }
        return 0;
    }
    bool HasActiveSelection() override { return mSelection; }
    bool HasInputOffset(uint32_t input) const override { return input < 2 && mOffset[input] != 0.0; }
    double GetInputOffset(uint32_t input) const override { return input < 2 ? mOffset[input] : 0.0; }
    double GetInputErrorAt(uint32_t input, uint32_t index, int32_t) const override
    {
        return input == 1 && index < mErrors.size() ? mErrors[index] : 0.0;
    }

    std::vector<ZStoredValue> mXs;
    std::vector<ZStoredValue> mYs;
    std::vector<double> mErrors;
    bool mSelection = false;
    double mOffset[2] = {0.0, 0.0};
    uint32_t mFailFrom = UINT_MAX; // a read from here on fails
    bool mShortY = false;          // each read hands one y fewer than x
    mutable std::atomic<int> mReads{0};
};

// Starts a fit on the worker's thread and waits until it has ended, its thread included.
inline bool FitAndWait(ZCurveFit& fit)
{
    fit.StartFit(true);
    return WaitFor([&] { return !fit.IsFitRunning() && !fit.isRunning(); }, 30000);
}
