#pragma once

#include <cstdint>

// The hardware trigger of a sensor-bus sensor on a universal interface: the 10-byte block written after
// the command byte 0x0A, and the read-back of the captured samples once the trigger has fired.
struct KX900SensorBusTrigger
{
    static constexpr uint8_t kArmCommand = 0x0A;
    static constexpr uint8_t kPositionCommand = 0x0B;
    static constexpr uint8_t kCaptureCommand = 0x0C;
    static constexpr int kBlockBytes = 10;
    static constexpr int kPositionAnswerBytes = 12;
    static constexpr int kMaxSamples = 512;
    // The trigger read buffer; a capture never reads past it.
    static constexpr int kCaptureBufferBytes = 4096;

    static void SwitchedOff(uint8_t out[kBlockBytes]);
    // slope and intercept map a measured value to the raw sensor value; rawIndex is the trigger
    // measurement's raw-measurement index; mode is the trigger mode 1, 2 or 3 before the slope swap.
    static void Armed(double level, double slope, double intercept, double preTrigger, double postTrigger,
                      double period, int32_t rawIndex, int32_t mode, uint8_t out[kBlockBytes]);

    struct Capture
    {
        int32_t triggerIndex = 0; // h, the sample index of the trigger in the sensor's buffer
        double triggerTime = 0;
        int64_t sampleIndex = 0; // the sensor's mSampleIndex
        int32_t count = 0;       // bytes to read back, at most kCaptureBufferBytes
        uint8_t command[5] = {}; // 0x0C, then -count and count as 16-bit words
    };
    // From the answer to 0x0B (answerLength bytes); false when the answer is too short or the period is
    // not positive.
    static bool PlanCapture(const uint8_t* answer, int answerLength, double period, double preTrigger,
                            double postTrigger, int32_t sampleSize, Capture& out);
};
