#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class KorvoMeasurement;
struct KorvoDigitalEvent;

namespace Halyx {
class IInterfaceChannel;
}

// A sequence matcher over digital events: once every expected event has been seen in order, it
// yields one result (elapsed time, a time, a count or a state) stamped with a chosen time.
class KorvoMacroTimerTest
{
public:
    // One expected event. Kind 1 and 2 are the two transitions, 3 a count event, -1 either transition.
    struct Test
    {
        int32_t mKind = 0;
        // An index into the sensor's channels until a channel is bound, then that channel's id.
        int32_t mChannelNumber = 0;
        // Null matches any channel; not owned.
        Halyx::IInterfaceChannel* mChannel = nullptr;
        bool mActive = true;
    };

    // Null for a custom timer, whose tests are bound by the user.
    explicit KorvoMacroTimerTest(KorvoMeasurement* measurement = nullptr);

    // Reads the option text: letter and digit pairs. Never fails; unknown letters are logged.
    bool SetTests(const QString& text);
    // True when the event completed a sequence (or carried a count) whose result is to be reported.
    bool Evaluate(const KorvoDigitalEvent& event);
    double GetResultTime() const;
    double GetResult() const { return mResult; }
    // Clears the matching state before a run.
    void Restart();
    // Gives tests their channels from the sensor's channel list; force rebinds bound tests too.
    void BindChannels(bool force);

    // Operations of the custom timer that edits the sequence.
    void AppendTest(Halyx::IInterfaceChannel* channel, int32_t kind);
    // Empties the sequence and puts every option, counter and time back to its default.
    void ClearTests();
    void SetTestChannel(int32_t channelNumber, Halyx::IInterfaceChannel* channel);
    const std::vector<Test>& GetTests() const { return mTests; }
    KorvoMeasurement* GetMeasurement() const { return mMeasurement; }

private:
    bool EvaluateOnce(const KorvoDigitalEvent& event, bool repeated);
    void StartOver();
    void ForgetLearnedChannels();
    bool HasTestOnChannel(const Halyx::IInterfaceChannel* channel) const;

    KorvoMeasurement* mMeasurement; // owning measurement, not owned
    std::vector<Test> mTests;
    int32_t mStep = 0;
    double mStartTime = 0.0;
    double mEndTime = 0.0;
    double mElapsed = 0.0;
    bool mRepeat = false;
    bool mLearnChannels = false;
    int32_t mSignMode = 0;
    int32_t mLearnedCount = 0;
    int32_t mStopAfter = 0;
    int32_t mAutoResetAfter = 0;
    int32_t mResultCount = 0;
    int32_t mResultKind = 0;
    int32_t mTimeKind = 0;
    int32_t mParity = 0;
    double mResult = 0.0;
};
