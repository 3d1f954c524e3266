#include "data/analysis/ZDataStats.h"

#include "core/events/ZDelegate.h"
#include "data/api/IDataRead.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t kBlock = 10000;

} // namespace

ZDataStats::~ZDataStats()
{
    Detach();
}

bool ZDataStats::Save(QDomElement&)
{
    return true;
}

bool ZDataStats::Open(const QDomElement&)
{
    mComplete = true;
    mPercent = 100;
    return true;
}

void ZDataStats::Attach(ZData::IDataRead* reader, int32_t inputIndex, ZData::IDataRead* partner)
{
    Detach();
    mReader = reader;
    mPartner = partner;
    mInputIndex = inputIndex;
    if (mReader != nullptr) {
        mReader->mDataChangedEvent.AddHandler(MakeDelegate(this, &ZDataStats::OnReaderDataChanged));
    }
}

void ZDataStats::Detach()
{
    if (mReader != nullptr && HasJoined(&mReader->mDataChangedEvent)) {
        mReader->mDataChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataStats::OnReaderDataChanged));
    }
    mReader = nullptr;
}

void ZDataStats::SetSuspended(bool suspended)
{
    mSuspended = suspended;
    if (suspended) {
        Stop();
    }
}

void ZDataStats::Start(int32_t, const QString& name)
{
    if (mSuspended) {
        return;
    }
    mName = name;
    mStarted = true;
    mHeld = false;
    Calculate();
}

void ZDataStats::Stop()
{
    mStarted = false;
    mPending = false;
}

void ZDataStats::RequestCalculation()
{
    if (!mStarted || mSuspended) {
        return;
    }
    mHeld = false;
    Calculate();
}

void ZDataStats::HoldCalculation()
{
    if (mComplete) {
        mHeld = true;
    }
}

void ZDataStats::CopyResult(ZDataStatsResult& result) const
{
    result.mStatistics = mResult.mStatistics;
    result.mComplete = mComplete;
    result.mPercent = mPercent;
}

void ZDataStats::OnReaderDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs&)
{
    // The data moved on: what was held no longer describes it.
    mHeld = false;
    mComplete = false;
}

void ZDataStats::Calculate()
{
    if (mCalculating) {
        // Asked again while telling a result: run once more when this one is told.
        mPending = true;
        return;
    }
    mCalculating = true;
    do {
        mPending = false;
        ZDataStatsResult result;
        if (mReader != nullptr) {
            double minimum = std::numeric_limits<double>::infinity();
            double maximum = -std::numeric_limits<double>::infinity();
            const uint32_t count = mReader->GetCount();
            std::vector<ZStoredValue> values;
            for (uint32_t first = 0; first < count; first += kBlock) {
                uint32_t n = std::min(kBlock, count - first);
                if (mReader->GetValues(first, n, values) != 0) {
                    break;
                }
                for (uint32_t i = 0; i < n && i < values.size(); ++i) {
                    if (values[i].IsEmpty() || values[i].IsImaginary()) {
                        continue;
                    }
                    minimum = std::min(minimum, values[i].GetValue());
                    maximum = std::max(maximum, values[i].GetValue());
                }
            }
            if (minimum <= maximum) {
                result.mStatistics[0] = ZPhysicalQuantity(minimum, UnitCode::Unitless);
                result.mStatistics[1] = ZPhysicalQuantity(maximum, UnitCode::Unitless);
            }
        }
        mResult = result;
        mComplete = true;
        mPercent = 100;
        ++mCalculations;
        if (mReader != nullptr && mReader->mStatsChangedEvent.HasHandlers()) {
            ZData::ZDataStatsEventArgs args;
            CopyResult(args.mResult);
            args.mResult.mInputIndex = mInputIndex;
            mReader->mStatsChangedEvent.Raise(*mReader, args);
        }
    } while (mPending && mStarted);
    mCalculating = false;
}
