#pragma once

#include "core/threads/ZTimer.h"
#include "core/values/ZStoredValue.h"
#include "data/measurements/ZDataMeasurement.h"

#include <QUuid>

#include <cstdint>
#include <functional>

class QDomElement;

// The base of the measurements whose values come from the passing of time (the clock-timer
// measurement and the data timer): a periodic timer extends the recording data set, an interval
// data set, to start, start + period, ... up to the time that has elapsed on a monotonic clock.
class ZClockTimerBase : public ZDataMeasurement
{
public:
    // Milliseconds on a clock that never jumps; tests inject their own.
    using Clock = std::function<int64_t()>;
    // The shortest timer interval in milliseconds.
    static constexpr int kMinimumIntervalMs = 50;
    // Times closer than this compare equal.
    static constexpr double kTimeTolerance = 1e-9;

    explicit ZClockTimerBase(const QUuid& euid);
    ~ZClockTimerBase() override;

    // The process's monotonic clock in milliseconds.
    static int64_t MonotonicMilliseconds();
    // The timer interval of a period: milliseconds rounded half away from zero, at least 50.
    static int TimerIntervalFor(double period);
    // Whole periods in a span of time, counted in double with the time tolerance.
    static double WholePeriods(double span, double period);

    virtual bool KeepsRecordingDataSet() const { return mKeepsRecordingDataSet; }
    // Clears the recording data set and counts again from now; returns the new baseline.
    virtual int64_t RestartClock();
    // False, and nothing changed, for a period that is not finite or not above zero.
    virtual bool SetPeriod(double seconds);
    virtual double GetPeriod() const { return mPeriod; }
    virtual void GetStartValue(ZStoredValue& out) const;
    // Before a value becomes the end of the axis: may change it; says whether it did.
    virtual bool LimitNextValue(ZStoredValue&) { return false; }
    // After the end of the axis moved to the value.
    virtual void OnValueAdded(const ZStoredValue&) {}

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const override;
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    void SetRecordingDataSet(const QUuid& id, int32_t mode) override;
    void EndRecording(double endLimit) override;
    void AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control) override;
    void DetachReplayControl() override;
    void OnReplayTimeUpdated(const ZStoredValue& time) override;

    // The handler of mTimer: one tick at the clock's current time.
    void OnTimerElapsed(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // One tick at the given time of the clock.
    void Tick(int64_t nowMs);
    void Tick() { Tick(Now()); }
    // Moves the end of the time axis to the value; truncate cuts values after it.
    void MoveClockTo(const ZStoredValue& value, bool truncate);

    void SetClock(Clock clock);
    int64_t Now() const;
    bool IsClockRunning() const { return mClockRunning; }
    int64_t GetBaseline() const { return mBaselineMs; }
    double GetRate() const { return mRate; }
    double GetClockStartValue() const { return mClockStart; }
    bool UsesTimer() const { return mUsesTimer; }
    const ZTimer& GetTimer() const { return mTimer; }

protected:
    // Reads "PeriodIsDouble" and "Period"; a missing or unusable period keeps the current one.
    void OpenPeriod(const QDomElement& element);
    void SavePeriod(QDomElement& element) const;
    // The tick's start of the clock: interval, clock start and baseline, then the timer.
    void StartClock();

    bool mKeepsRecordingDataSet = false;
    bool mClockRunning = false;
    ZStoredValue mStartValue;
    double mPeriod = 1.0;
    double mClockStart = 0.0;
    int64_t mBaselineMs = 0;
    double mRate = 1.0;
    ZTimer mTimer;
    bool mUsesTimer = true;

private:
    Clock mClock;
};
