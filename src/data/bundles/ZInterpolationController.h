#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/values/ZStoredValue.h"
#include "data/api/BundleEventArgs.h"

#include <cstdint>
#include <memory>

class ZDataInput;

// One interpolation request: the type, the input whose values are returned, the input compared with
// the position, and the position.
struct InterpolationParameters
{
    int32_t Type = 0;
    ZDataInput* YInput = nullptr; // not owned
    ZDataInput* XInput = nullptr; // not owned
    ZStoredValue Position;
};

// Answers a bundle's interpolation requests; every answer leaves through ResultsReady, and IdleTimeout
// tells the owner that it may delete the controller.
class ZInterpolationController : public ZEventHandlerHost
{
public:
    ZInterpolationController() = default;
    ~ZInterpolationController() override = default;
    ZInterpolationController(const ZInterpolationController&) = delete;
    ZInterpolationController& operator=(const ZInterpolationController&) = delete;

    void RequestInterpolation(int32_t type, ZDataInput* yInput, ZDataInput* xInput,
                              const ZStoredValue& position);
    void CancelInterpolation() { mPendingRequest.reset(); }
    // Copies the pending request when there is one; otherwise leaves out unchanged.
    void GetPendingRequest(InterpolationParameters& out) const
    {
        if (mPendingRequest != nullptr) {
            out = *mPendingRequest;
        }
    }

    ZEvent<ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs&> ResultsReady;
    ZEvent<ZInterpolationController&> IdleTimeout;

private:
    std::unique_ptr<InterpolationParameters> mPendingRequest;
};
