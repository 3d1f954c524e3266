#pragma once

#include "support/devices/SimulatedDongle.h"

#include <QByteArray>
#include <QVector>

#include <condition_variable>
#include <mutex>
#include <thread>

// A chest strap of the standard heart-rate profile within reach of the simulated dongle: it advertises
// its name, serves the heart-rate service, and while it runs its own thread notifies a Heart Rate
// Measurement at the strap's pace, whatever period the program samples at. The rate, the width of the
// rate field and the contact and RR fields are its state.
class SimulatedHeartRateMonitor
{
public:
    // UUIDs least significant byte first, as the dongle reports them.
    static const QByteArray kServiceUuid;
    static const QByteArray kMeasurementUuid;

    SimulatedHeartRateMonitor(SimulatedDongle& dongle, const QByteArray& name,
                              const QByteArray& address = QByteArray::fromHex("c0ffee0000a1"));
    ~SimulatedHeartRateMonitor();
    SimulatedHeartRateMonitor(const SimulatedHeartRateMonitor&) = delete;
    SimulatedHeartRateMonitor& operator=(const SimulatedHeartRateMonitor&) = delete;

    // One Heart Rate Measurement: flags, the rate (8 bits, or 16 bits little-endian when wide), then
    // the RR intervals in 1/1024 s when there are any.
    static QByteArray Measurement(int bpm, bool wide, bool contact = true, const QVector<uint16_t>& rr = {});

    bool Advertise();
    void SetHeartRate(int bpm);
    void SetWideFormat(bool wide);
    void SetRRIntervals(const QVector<uint16_t>& rr);
    // Notifies the current measurement every intervalMs from the strap's own thread until Stop.
    void Start(int intervalMs);
    void Stop();
    // One measurement now, or exactly these bytes; false while the link is down or not subscribed.
    bool NotifyNow();
    bool NotifyRaw(const QByteArray& bytes);
    // The link drops with that reason, as when the strap goes out of range.
    bool DropLink(uint16_t reason = 0x0208);
    // Measurements that reached the dongle's link.
    int Delivered() const;

private:
    void Run(int intervalMs);

    SimulatedDongle& mDongle;
    int mIndex = -1;
    mutable std::mutex mLock;
    std::condition_variable mWake;
    int mBpm = 60;
    bool mWide = false;
    QVector<uint16_t> mRR;
    bool mStop = false;
    int mDelivered = 0;
    std::thread mThread;
};
