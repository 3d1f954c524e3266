/*
 * Works out the sample period a channel will get for a requested one, and encodes a sensor's rate
 * command. SupportedPeriod chooses by channel kind: sensor-bus and digital periods are raised to a
 * minimum and then rounded, while clocked analog channels go through the scan list and
 * KX900AnalogClock::Compute. The number of scan pairs, or on the small model the channels
 * themselves, limits how fast the analog clock can go. The last analog request is kept between
 * calls, since it decides the rounding direction.
 */
#include "hardware/interfaces/kx900/KX900SampleClock.h"

#include "hardware/interfaces/kx900/KX900ScanList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kKX900NsPerSecond = 1000000000;

// Burst periods in units of 0.1 µs.
constexpr int64_t kKX900BurstPeriods[] = {10,    20,    25,     40,     50,     100,    200,    250,    400,
                                          500,   1000,  2000,   2500,   4000,   5000,   10000,  20000,  25000,
                                          40000, 50000, 100000, 200000, 250000, 400000, 500000, 1000000};

// Takes whole samples a second; slower rates get larger dividers, which keeps the divided count
// small. A rate of 0 means a period above one second and takes divider 1.
int64_t KX900LargeDivider(int64_t r)
{
    if (r > 100000 || r == 0) {
        return 1;
    }
    if (r > 10000) {
        return 10;
    }
    if (r > 1000) {
        return 20;
    }
    if (r > 100) {
        return 200;
    }
    if (r > 10) {
        return 2000;
    }
    return 20000;
}

int64_t KX900SmallDivider(int64_t r)
{
    if (r > 10000 || r == 0) {
        return 1;
    }
    if (r > 1000) {
        // 4000, 400 and 40 get half the usual divider so that the period comes out exactly. At
        // 4000 a second, 250000 ns / 5 is 50000, a multiple of 2000; dividing by 10 would leave
        // 25000, which is not.
        return r == 4000 ? 5 : 10;
    }
    if (r > 100) {
        return r == 400 ? 50 : 100;
    }
    if (r > 10) {
        return r == 40 ? 500 : 1000;
    }
    return 10000;
}

} // namespace

KX900AnalogClock KX900AnalogClock::Compute(bool largeModel, double period, int32_t pairs, bool roundUp,
                                           const std::vector<uint8_t>& scanList)
{
    KX900AnalogClock clock;
    // A NaN, infinite or negative-infinite period would make the nanosecond count undefined.
    if (period == 0 || !std::isfinite(period)) {
        return clock;
    }
    const double clamped = std::min(period, 1e9);
    // The cap of 1e9 s keeps the count at 1e18 or less, which fits 64 bits; 100 ns is the shortest
    // period considered.
    int64_t n = std::max<int64_t>(100, int64_t(clamped * 1e9 + 0.5));

    if (largeModel) {
        // Three pairs are spaced as if there were four.
        int64_t k = pairs == 3 ? 4 : pairs;
        // Only a caller without scan pairs gets here with k < 1; it must not divide by zero.
        k = std::max<int64_t>(1, k);
        if (k >= 2 && kKX900NsPerSecond / n > 1000000) {
            n = 1000;
        }
        // For 1 ms and two pairs, the rate is 1000, d is 200 and t is 5000. The spacing s is then
        // 2500, and 200 * 2500 * 2 gives back 1000000 ns. Rounding s down to a multiple of 50 can
        // make the result shorter than the request.
        const int64_t d = KX900LargeDivider(kKX900NsPerSecond / n);
        const int64_t t = n / d;
        int64_t s = 10000;
        if (kKX900NsPerSecond / t >= 100000) {
            s = std::max<int64_t>(50, ((t / k) / 50) * 50);
        } else if (kKX900NsPerSecond / t >= 1000) {
            s = 500;
        }
        clock.divider = int32_t(d);
        clock.pairSpacingNs = s;
        clock.periodSeconds = double(d * s * (t / s)) * 1e-9;
        return clock;
    }

    const int64_t d = KX900SmallDivider(kKX900NsPerSecond / n);
    int64_t t = n / d;
    clock.divider = int32_t(d);
    // The shortest count is 2000, or 1000 for a single channel or for two channels of which one is
    // even and one odd.
    int64_t f = 2000;
    if (scanList.size() == 1) {
        if (t < 1000) {
            clock.periodSeconds = double(d * 500) * 1e-9;
            return clock;
        }
        f = 1000;
    } else if (scanList.size() == 2 && (scanList[0] % 2) != (scanList[1] % 2)) {
        f = 1000;
    }
    if (t >= 2000) {
        // Counts move in steps of 2000: 7 µs becomes 6 µs, or 8 µs when rounding up. 24000 and
        // 26000 are replaced by 20000 and 40000, so 25 µs ends as 20 or 40 µs.
        const int64_t down = (t / 2000) * 2000;
        t = roundUp && down != t ? down + 2000 : down;
        f = t == 24000 ? 20000 : t == 26000 ? 40000 : t;
    }
    clock.periodSeconds = double(d * f) * 1e-9;
    return clock;
}

double KX900SampleClock::TruncatedPeriod(double period)
{
    if (!std::isfinite(period)) {
        return period;
    }
    if (period >= 1) {
        // The small addition keeps a value just under a whole step, through binary rounding, from
        // losing that step; 1.2345 s becomes 1.234 s.
        return std::trunc((period + 1e-6) * 1e3) / 1e3;
    }
    return std::trunc((period + 1e-9) * 1e6) / 1e6;
}

// 30 µs is 300 units, and the first entry not below it is 400, so the result is 40 µs.
double KX900SampleClock::BurstPeriod(double period)
{
    const double units = std::trunc(period * 1e7 + 0.001);
    for (int64_t entry : kKX900BurstPeriods) {
        if (double(entry) >= units) {
            return double(entry) * 1e-7;
        }
    }
    return 0.1;
}

bool KX900SampleClock::UsesBurstMode(bool burstFlag, double requested, bool supportsTrigger)
{
    return burstFlag && requested <= 0.001 && supportsTrigger;
}

double KX900SampleClock::SupportedPeriod(const KX900ChannelMap& map, uint64_t sensorChannels,
                                         const KX900PeriodQuery& query, std::vector<uint8_t>& scanList)
{
    const int32_t channel = query.channel;
    if (channel < 0 || channel >= map.channelCount) {
        return 0;
    }
    const double request = query.requested;
    if (!map.IsClockedAnalog(channel)) {
        if (map.IsSensorBusPort(channel)) {
            const bool burst = UsesBurstMode(query.burstFlag, request, query.supportsTrigger);
            const double m = std::max(query.minimumPeriod[burst ? 1 : 0], request);
            return burst ? BurstPeriod(m) : TruncatedPeriod(m);
        }
        if (map.IsDigital(channel)) {
            return TruncatedPeriod(std::max(query.minimumPeriod[query.burstFlag ? 1 : 0], request));
        }
        return request;
    }

    KX900ScanList::Build(map, sensorChannels, scanList);
    // Must be worked out before the request is remembered below, or the comparison with the
    // previous request would be lost.
    const bool roundUp =
        request > mLastRequestedPeriod || (request == mLastRequestedPeriod && request > query.currentPeriod);
    if (request > 1e-6 && request < 10 && request != query.currentPeriod) {
        mLastRequestedPeriod = request;
    }
    // No analog channel is sampled (a sensor sits on the fixed group outside the scan list): there is no
    // pair to divide the clock by, so the request stands.
    if (scanList.empty()) {
        return request;
    }
    return KX900AnalogClock::Compute(map.IsLargeModel(), request, int32_t(scanList.size() / 2), roundUp,
                                     scanList)
        .periodSeconds;
}

// The integer goes out low byte first: 0.001 s is 1000 a second, sent as 'A', E8, 03, 00, 00. A
// period of 0 gives an infinite rate and is refused with out untouched.
bool KX900SampleClock::RateCommand(double period, uint8_t out[5])
{
    const double rate = std::trunc(1.0 / period);
    // Slower than one sample a second is a rate of 0, which the sensor is told as well.
    if (!std::isfinite(rate) || rate < 0 || rate > double(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    const int32_t value = int32_t(rate);
    out[0] = 'A';
    for (int i = 0; i < 4; ++i) {
        out[1 + i] = uint8_t(uint32_t(value) >> (8 * i));
    }
    return true;
}
