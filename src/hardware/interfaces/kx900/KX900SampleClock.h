#pragma once

#include "hardware/interfaces/kx900/KX900ChannelMap.h"

#include <cstdint>
#include <vector>

// The universal interfaces' analog sample clock: the divider, pair spacing and achievable period for a
// requested analog period.
struct KX900AnalogClock
{
    double periodSeconds = 0;  // the period the device really samples at
    int32_t divider = 1;       // parameters 11 and 12
    int64_t pairSpacingNs = 0; // large model: time between successive scan pairs

    static KX900AnalogClock Compute(bool largeModel, double period, int32_t pairs, bool roundUp,
                                    const std::vector<uint8_t>& scanList);
};

// What GetSupportedSamplePeriod needs to know of the sensor.
struct KX900PeriodQuery
{
    int32_t channel = -1; // the sensor's channel ordinal; -1 when it is not on this interface
    double requested = 0;
    bool burstFlag = false;
    bool supportsTrigger = false;
    // GetMinimumPeriod(false, false) and GetMinimumPeriod(false, true).
    double minimumPeriod[2] = {0, 0};
    double currentPeriod = 0; // the sensor's present sample period
};

// Answers which period a sensor on a universal interface will really get, remembering the last analog
// request so that repeated requests round towards the direction of change.
class KX900SampleClock
{
public:
    // Rebuilds scanList from sensorChannels (see KX900ScanList) for analog channels.
    double SupportedPeriod(const KX900ChannelMap& map, uint64_t sensorChannels, const KX900PeriodQuery& query,
                           std::vector<uint8_t>& scanList);

    double LastRequestedPeriod() const { return mLastRequestedPeriod; }

    // Sensor-bus and digital channels: m truncated to whole ms from 1 s up, else to whole µs.
    static double TruncatedPeriod(double period);
    // The first burst period not below period; 0.1 s when none is.
    static double BurstPeriod(double period);
    static bool UsesBurstMode(bool burstFlag, double requested, bool supportsTrigger);
    // The sensor's sample-rate command ('A' and the whole samples a second as a 32-bit integer, 0 for a
    // period above a second); false when the rate is negative, not finite or out of range, and the
    // command is then to be skipped.
    static bool RateCommand(double period, uint8_t out[5]);

private:
    double mLastRequestedPeriod = 0;
};
