#pragma once

#include "support/devices/FakeUsbBus.h"

#include <QVector>

#include <cstdint>
#include <map>

// The USB function generator behind the fake USB backend. Each setting arrives as a vendor request
// without data whose 32-bit value is split over value (low half) and index (high half); the device
// keeps the last value of each request and answers its overcurrent flag (0x60) and RMS reading in
// thousandths (0x61) as 4 little-endian bytes.
class SimulatedFunctionGenerator : public FakeUsbDevice
{
public:
    static constexpr uint16_t kProductId = 0x000A;

    struct Request
    {
        uint8_t request;
        uint16_t value;
        uint16_t index;
        bool operator==(const Request& other) const
        {
            return request == other.request && value == other.value && index == other.index;
        }
    };

    SimulatedFunctionGenerator();

    // Setting requests the host made, oldest first.
    QVector<Request> Requests() const;
    void ClearRequests();
    // The 32-bit value the request last carried; false when it never came.
    bool Setting(uint8_t request, int32_t& value) const;
    // The output is on after request 0x41 with 0.
    bool OutputOn() const;
    void SetOvercurrent(bool overcurrent);
    void SetRms(int32_t thousandths);
    // Every request of this code stalls while refused.
    void RefuseRequest(uint8_t request, bool refuse);
    // Readings answer with fewer than their 4 bytes.
    void AnswerShort(bool shortReplies);
    int ReadCount(uint8_t request) const;

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;

private:
    QVector<Request> mRequests;
    std::map<uint8_t, int32_t> mSettings;
    std::map<uint8_t, bool> mRefused;
    std::map<uint8_t, int> mReads;
    bool mOvercurrent = false;
    int32_t mRms = 0;
    bool mShortReplies = false;
};
