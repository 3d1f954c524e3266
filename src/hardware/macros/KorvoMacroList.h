#pragma once

#include <cstdint>
#include <vector>

class KorvoMeasurement;
class KorvoMeasurementMacro;
struct KorvoDigitalEvent;

// The macros of one sensor's measurements, ordered so that each runs after the macros it reads.
// The measurements own the macros; the list evaluates them over raw blocks and digital events.
class KorvoMacroList
{
public:
    // Rebuilds the list from the sensor's measurements; false when an input names no measurement
    // or the inputs form a cycle (the macros that cannot be ordered are left out).
    bool Resolve(const std::vector<KorvoMeasurement*>& measurements);
    void ProcessBlock(const uint8_t* bytes, int32_t length, double period, double startTime, bool singleRead);
    void ProcessTimerEvent(const KorvoDigitalEvent& event);
    // Runs the derivative macros until none yields a further value, then flushes every buffer.
    void SettleDerivatives();
    KorvoMeasurementMacro* FindByMeasurementId(int32_t id) const;
    // Marks the macros of the raw fields set in mask, and the macros reading them, as without value.
    bool MarkUnavailable(uint32_t mask, std::vector<KorvoMeasurement*>& unavailable);
    // Raw bytes per sample: the sum of the macros' widths.
    int32_t GetSampleSize() const;
    void ResetAll();
    void SetParameter(double number);
    void SetHoldOutput(bool hold);
    bool IsHoldOutput() const { return mHoldOutput; }
    void SetImmediate(bool on);
    bool ClearOffsets();
    bool TareCurrentValues();
    void SetRotaryZeroOnReset(bool on);
    bool GetRotaryZeroOnReset() const;

    const std::vector<KorvoMeasurementMacro*>& GetMacros() const { return mMacros; }
    bool IsEmpty() const { return mMacros.empty(); }

private:
    void FlushAll();

    std::vector<KorvoMeasurementMacro*> mMacros; // not owned: the measurements own them
    bool mHoldOutput = false;
};
