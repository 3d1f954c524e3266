#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZTimer.h"
#include "core/values/ZStoredValue.h"
#include "data/api/BundleEventArgs.h"

#include <cstdint>
#include <memory>

class ZDataInput;

// One request for the y values at an x position.
struct InterpolationParameters
{
    int32_t Type = 0;
    ZDataInput* YInput = nullptr; // not owned
    ZDataInput* XInput = nullptr; // not owned
    ZStoredValue Position;
};

// Answers a bundle's requests for the y values of one input at an x position of another, and
// interpolates one input at a time for the aligner. Ordered x data are answered at once; an x input
// that is not known to ascend gets ValueNotFound until the scanning worker exists.
class ZInterpolationController : public ZEventHandlerHost
{
public:
    // Interpolation types: 1 linear, 2 the later point, 3 the earlier point, 4 the nearer point.
    static constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;
    static constexpr uint32_t kIdleMs = 15000;

    ZInterpolationController();
    ~ZInterpolationController() override;
    ZInterpolationController(const ZInterpolationController&) = delete;
    ZInterpolationController& operator=(const ZInterpolationController&) = delete;

    ZEvent<ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs&> ResultsReady;
    ZEvent<ZInterpolationController&> IdleTimeout;

    void RequestInterpolation(int32_t type, ZDataInput* yInput, ZDataInput* xInput,
                              const ZStoredValue& position);
    void CancelInterpolation();
    // Copies the pending request into out when there is one.
    void GetPendingRequest(InterpolationParameters& out) const;
    uint32_t GetIdleDeadline() const { return mIdleDeadline; }

    // The input's value at an independent position, linear between its neighbours (extrapolated from
    // the first two points before the first one), marked interpolated; a stored position answers its
    // stored value. The input's current source index is left at the lower neighbour.
    static uint32_t InterpolateInputAt(ZStoredValue& out, ZDataInput& input, const ZStoredValue& position);

    // The idle check of each tick; public so that its owner's tests can run it.
    void CheckIdle();

private:
    void OnIdleTick(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void StartIdleDeadline();
    // The ordered search over ascending x data.
    void SearchOrdered(const InterpolationParameters& request, ZData::ZInterpolatedValuesResultArgs& result);

    std::unique_ptr<InterpolationParameters> mPendingRequest;
    ZTimer mIdleTimer;
    uint32_t mIdleDeadline = kNoDeadline;
};
