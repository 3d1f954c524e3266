#pragma once

#include <cstdint>

class ModulonDriver;

// The sensor commands a wired interface sends through its driver while it prepares and runs sampling:
// the channel's period in the device's units, the sample-rate command, the status read, the trigger
// block and the capture of a fired trigger. Numbers that come from settings and datasheets are checked
// here, so that no non-finite or out-of-range double reaches the device as an integer.
namespace ModulonSensorCommands {

constexpr uint16_t kDataCommand = 0;
constexpr uint16_t kTriggerBlockCommand = 10;
constexpr uint16_t kTriggerPositionCommand = 11;
constexpr uint16_t kRewindCommand = 12;
constexpr uint16_t kTareCommand = 14;
constexpr uint16_t kStatusCommand = 64;
constexpr uint16_t kSampleRateCommand = 65;
constexpr int kMaxTriggerSamples = 512;

// A period as the channel configuration carries it.
struct ChannelPeriod
{
    uint16_t count = 0;
    bool milliseconds = true;
    // Keep every n-th sample (periods of 60 s and more run at 10 s); 0 keeps all.
    int decimation = 0;
};

// False for a period that is not a finite positive number of seconds.
bool ToChannelPeriod(double seconds, ChannelPeriod* period);
// Command 65 with int(1 / period) samples per second (0 for a period above a second); a period whose
// rate is negative or not finite sends nothing and succeeds.
bool WriteSampleRate(ModulonDriver& driver, int channel, double seconds);
// Command 64 of size bytes; the status is the first four (fewer are zero-filled). -1 on failure.
int64_t ReadStatusWord(ModulonDriver& driver, int channel, int size);

struct TriggerCounts
{
    uint16_t pre = 0;
    uint16_t post = 0;
};
// Samples before and after the trigger for the times around it, 512 at most together.
TriggerCounts ToTriggerCounts(double preSeconds, double postSeconds, double periodSeconds);
// The level in raw units (slope × level + intercept), its low 16 bits; false when it is not finite.
bool ToRawTriggerLevel(double slope, double intercept, double level, int16_t* raw);
// Command 10: level, counts, 0xFFFF, flags. The disarmed block is all zero but the 0xFFFF.
bool WriteTriggerBlock(ModulonDriver& driver, int channel, int16_t level, TriggerCounts counts,
                       uint16_t flags);

struct TriggerCapture
{
    uint32_t lastSample = 0; // the index of the last sample the sensor took
    int samples = 0;         // the samples the sensor's buffer was rewound by
    int bytes = 0;           // captured bytes, whole samples
};
// After a trigger has fired: reads the sensor's position, rewinds its buffer by the samples around the
// trigger and reads them into the buffer. The capture is cut to whole samples that fit the buffer and the
// 16-bit byte count of the rewind.
bool CaptureTrigger(ModulonDriver& driver, int channel, int sampleSize, TriggerCounts counts, uint8_t* buffer,
                    int capacity, TriggerCapture* capture);

} // namespace ModulonSensorCommands
