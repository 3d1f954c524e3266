#pragma once

#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/BLETickSource.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

struct RssiStatistics
{
    int32_t count = 0;
    int32_t average = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
};

// One Bluetooth LE device, whatever transport carries its traffic; delivers what it receives to one
// event sink. Its scanner owns it. Transports override the operations that need a link.
class IBLEDevice
{
public:
    // lastSeenMs starts at the source's current tick; null uses the system clock.
    explicit IBLEDevice(const IBLETickSource* ticks = nullptr);
    virtual ~IBLEDevice();
    IBLEDevice(const IBLEDevice&) = delete;
    IBLEDevice& operator=(const IBLEDevice&) = delete;

    virtual bool Connect(int timeoutMs);
    // Base: forgets the link (lastSeenMs now; discovered, connected, claimed cleared), answers false.
    virtual bool Disconnect();
    virtual bool IsConnected();
    // Never stale while connected; else when the age strictly exceeds staleAfterMs.
    virtual bool IsStale(uint64_t nowMs);
    virtual bool EnableNotifications(uint32_t charId, int enable);
    // -64 with no sample.
    virtual int32_t GetAverageRssi();
    // Free-space path-loss estimate in metres.
    virtual double GetDistance();
    // An RSSI of 127 (no reading) is ignored.
    virtual void AddRssiSample(int32_t rssi, int32_t txPower);
    virtual RssiStatistics& GetRssiStatistics(RssiStatistics& out);
    // Restarts the history from the latest sample.
    virtual void ResetRssiSamples();
    virtual bool SendData(uint32_t charId, const uint8_t* bytes, int size);
    virtual bool RecvDataReq(uint32_t charId, int size);
    // For transports whose data arrive outside the device object: hand them to the sink.
    virtual bool DeliverData(uint32_t charId, const uint8_t* bytes, int size);
    virtual void DeliverLinkError(int code);
    virtual void DeliverError(uint32_t charId, int code);

    // Replaces the sink; null detaches. The sink is not owned. Waits until no event is being handed to
    // the old sink on another thread, so it may be deleted once this returns; an event on the calling
    // thread (a sink letting its device go from inside an event) is not waited for.
    void SetEventSink(IBLEDeviceEvents* sink);
    // Waits until no device hands an event to this sink on another thread: for a sink that let its
    // device go from inside an event, before it is deleted.
    static void AwaitDeliveries(const IBLEDeviceEvents* sink);
    IBLEDeviceEvents* EventSink() const { return mSink.load(); }
    // Takes name, types and flags from a parsed advertised name.
    void ApplyAdvertisedName(const AdvertisedName& parsed);
    uint64_t NowMs() const { return mTicks->NowMs(); }
    const IBLETickSource& Ticks() const { return *mTicks; }
    // The samples in slot order (for tests and diagnostics).
    QVector<int32_t> RssiSamples() const;

    // Written once by the transport that makes the device, before the scanner lists it.
    QString mName;
    int32_t mInterfaceType = 0;
    int32_t mInterfaceSubType = 0;
    // Plain flags written by the transport, read by the scanner: atomic so the two threads agree.
    std::atomic<uint64_t> mLastSeenMs{0};
    std::atomic<uint64_t> mStaleAfterMs{2000};
    std::atomic<bool> mDiscovered{false};
    std::atomic<bool> mConnected{false};
    // Looked up by a client; never swept.
    std::atomic<bool> mClaimed{false};
    bool mNameFlagA = false;
    bool mNameFlagB = false;

    static constexpr int kRssiSlots = 5;
    static constexpr int32_t kNoRssi = 127;
    static constexpr int32_t kDefaultRssi = -64;

protected:
    // Hands one event to the current sink as call(sink); false without a sink. Transports deliver
    // every event through here, so that letting the device go waits for the event.
    template <typename Call> bool DeliverToSink(Call&& call)
    {
        IBLEDeviceEvents* sink = BeginDelivery();
        if (sink == nullptr) {
            return false;
        }
        struct End
        {
            IBLEDeviceEvents* sink;
            ~End() { EndDelivery(sink); }
        } end{sink};
        call(*sink);
        return true;
    }

private:
    // The sink, registered as receiving an event on this thread; null without a sink.
    IBLEDeviceEvents* BeginDelivery();
    static void EndDelivery(IBLEDeviceEvents* sink);

    struct RssiSample
    {
        int32_t rssi;
        int32_t txPower;
    };
    void AddRssiSampleLocked(int32_t rssi, int32_t txPower);

    const IBLETickSource* mTicks;                  // not owned; outlives the device
    std::atomic<IBLEDeviceEvents*> mSink{nullptr}; // not owned
    mutable QMutex mRssiMutex;
    int32_t mRingIndex = 0;
    QVector<RssiSample> mRssiRing;
};
