#pragma once

#include "support/devices/FakeUsbBus.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <map>

// A USB spectrometer behind the fake USB backend, speaking the protocol its product id implies: vendor
// requests (the maker's 0x0020), one-byte bulk commands (the other maker's models) or framed packets with
// a CRC (0x8866). It keeps integration time, trigger mode, outputs, controls, texts and the calibration
// record, and answers spectra from a smooth peak whose height grows with the integration time.
class SimulatedSpectrometer : public FakeUsbDevice
{
public:
    enum class FrameFault
    {
        None,
        BadCrc,
        BadTerminator,
        Short,      // a reply of 5 bytes
        LongLength, // a length field larger than the bytes sent
        NoReply,
    };

    struct VendorRequest
    {
        bool in;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        int length;
    };

    explicit SimulatedSpectrometer(uint16_t productId, bool highSpeed = true);

    int PixelCount() const { return mPixelCount; }
    // The counts of a reading that mean 100 % for this model.
    int FullScale() const;
    // Raw counts of a pixel at the current integration time.
    int Counts(int pixel) const;

    void SetInformation(int slot, const QByteArray& text);
    void SetSerialNumber(const QByteArray& serial);
    void SetCalibrationRecord(const QByteArray& record);
    QByteArray CalibrationRecord() const;
    // The framed serial request's whole reply text, in place of the one made from the serial number.
    void SetFramedSerialReply(const QByteArray& reply);

    int IntegrationTime() const; // microseconds
    int TriggerMode() const;
    bool Output(int index) const;
    bool Initialized() const;
    // The last value written with a control request (0x20..0x25) at that index; -1 when never.
    int Control(uint8_t request, uint16_t index = 0) const;
    void SetControl(uint8_t request, uint16_t index, int value);

    QVector<VendorRequest> VendorRequests() const;
    // Bulk commands and whole request frames, oldest first.
    QVector<QByteArray> Commands() const;
    void ClearLog();

    // Faults: each vendor IN transfer moves at most this many bytes (-1: no limit); the next count framed
    // replies carry the fault; requests with this code stall (vendor) or fail their reply read (bulk).
    void LimitVendorIn(int bytes);
    void DamageFrames(FrameFault fault, int count);
    void Stall(uint8_t request, bool stall);
    // Status replies cut to this many bytes (-1: whole).
    void ShortenStatus(int bytes);
    // While held, replies on the command endpoint wait; releasing sends them in order.
    void HoldReplies(bool hold);

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;
    void OnWrite(uint8_t endpoint, const QByteArray& bytes) override;
    UsbTransferStatus OnReadStart(uint8_t endpoint) override;

private:
    QByteArray StatusLocked() const;
    QByteArray InformationLocked(uint8_t command, int slot) const;
    // Pixel words as the model puts them on the wire.
    QByteArray SpectrumLocked() const;
    int CountsLocked(int pixel) const;
    void OnBulkCommand(const QByteArray& bytes);
    void OnFrame(const QByteArray& frame);
    void QueueFrameReply(uint8_t command, const QByteArray& payload);
    void QueueReplyLocked(const QByteArray& reply);

    const uint16_t mModelProductId;
    const int mPixelCount;
    uint8_t mCommandIn = 0;
    uint8_t mSpectrumIn = 0;
    uint8_t mSecondSpectrumIn = 0;

    int mIntegrationTime = 100000;
    int mTriggerMode = 0;
    uint8_t mOutputs = 0;
    bool mInitialized = false;
    std::map<int, QByteArray> mInformation;
    QByteArray mSerial = "SIM0001";
    QByteArray mFramedSerialReply;
    QByteArray mCalibration;
    std::map<uint32_t, int> mControls; // request << 16 | index
    QVector<VendorRequest> mVendorRequests;
    QVector<QByteArray> mCommands;
    int mVendorInLimit = -1;
    FrameFault mFrameFault = FrameFault::None;
    int mDamagedFrames = 0;
    std::map<uint8_t, bool> mStalled;
    bool mFailNextRead = false;
    int mStatusLength = -1;
    bool mHoldReplies = false;
    QByteArray mHeldReplies;
};
