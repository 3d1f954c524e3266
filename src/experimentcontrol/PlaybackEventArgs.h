#pragma once

#include "core/events/ZEventArgs.h"

#include <cstdint>

namespace ExperimentControls {

// The replay's state for the page: 0 playing, 1 paused or stopped, 2 the replay time moved; the position
// in seconds of run time, the speed as a power of two and the replay clock at its last tick.
class PlaybackEventArgs : public ZEventArgs
{
public:
    PlaybackEventArgs(int32_t state, double position, int32_t speedExponent, double clock)
        : mState(state), mPosition(position), mSpeedExponent(speedExponent), mClock(clock)
    {
    }

    int32_t mState;
    double mPosition;
    int32_t mSpeedExponent;
    double mClock;
};

} // namespace ExperimentControls
