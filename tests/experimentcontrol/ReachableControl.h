#pragma once

#include "experimentcontrol/ZExperimentControl.h"

#include <cstdint>

// The control with transitions into recording, playback and monitoring that succeed while asked to, so
// that every row of the mode table can be reached; otherwise the program's own transitions run.
class ReachableControl : public ZExperimentControl
{
public:
    // Enters the mode through the table, as the later transitions will.
    void Reach(int32_t mode)
    {
        mSucceed = true;
        mWait = mode == ExperimentControls::kModeWaiting;
        if (mode != ExperimentControls::kModeIdle) {
            SetMode(mode == ExperimentControls::kModeWaiting ? ExperimentControls::kModeRecording : mode);
        }
        mSucceed = false;
    }

protected:
    int32_t EnterRecording(int32_t& newMode) override
    {
        return mSucceed ? Enter(newMode,
                                mWait ? ExperimentControls::kModeWaiting : ExperimentControls::kModeRecording)
                        : ZExperimentControl::EnterRecording(newMode);
    }
    int32_t EnterPlayback(int32_t& newMode) override
    {
        return mSucceed ? Enter(newMode, ExperimentControls::kModePlayback)
                        : ZExperimentControl::EnterPlayback(newMode);
    }
    int32_t EnterMonitoring(int32_t& newMode) override
    {
        return mSucceed ? Enter(newMode, ExperimentControls::kModeMonitoring)
                        : ZExperimentControl::EnterMonitoring(newMode);
    }
    int32_t StartRecordingAfterCondition(int32_t& newMode) override
    {
        return mSucceed ? Enter(newMode, ExperimentControls::kModeRecording)
                        : ZExperimentControl::StartRecordingAfterCondition(newMode);
    }

private:
    static int32_t Enter(int32_t& newMode, int32_t mode)
    {
        newMode = mode;
        return ExperimentControls::kEcOk;
    }
    bool mSucceed = false;
    bool mWait = false;
};
