#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "data/api/BundleEventArgs.h"

namespace ZData {
class IDataBundle;
} // namespace ZData

// A bundle's search for the aligned point nearest to a position; reports what it found through
// NearestPointFound, raised on the thread that asked. It lives as long as its bundle, which stops it
// before deleting it.
class ZNearestDataPoint : public ZEventHandlerHost
{
public:
    ZNearestDataPoint() = default;
    virtual ~ZNearestDataPoint();
    ZNearestDataPoint(const ZNearestDataPoint&) = delete;
    ZNearestDataPoint& operator=(const ZNearestDataPoint&) = delete;

    // No search runs yet, so no found point can arrive after this returns.
    virtual void Stop();
    bool IsStopped() const { return mStopped; }

    ZEvent<ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs&> NearestPointFound;

private:
    bool mStopped = false;
};
