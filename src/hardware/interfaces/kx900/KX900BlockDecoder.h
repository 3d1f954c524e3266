#pragma once

#include "hardware/interfaces/kx900/KX900ChannelMap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The receive FIFO of the universal interface's driver, seen by the block decoder.
class IKX900ByteSource
{
public:
    virtual ~IKX900ByteSource() = default;
    virtual int BytesAvailable() = 0;
    // Takes up to length bytes; returns how many were taken.
    virtual int Take(uint8_t* buffer, int length) = 0;
    virtual bool Overflowed() = 0;
    virtual bool ReadFailed() = 0;
};

// Why the decoder ended the stream; the interface stops sampling and raises an error with the code.
struct KX900StreamError
{
    enum Enum
    {
        InvalidHeader,     // code 3
        FifoOverflow,      // code 3
        ReadError,         // code 2
        DeviceOverflow,    // code 3 (block type 8)
        SensorDisconnected // code 2 (block type 12)
    };
    // The hardware error code raised with ErrorEventArgs.
    static int32_t Code(Enum error) { return error == ReadError || error == SensorDisconnected ? 2 : 3; }
};

// What the decoder asks of and hands to the interface (KX900Interface implements it).
class IKX900BlockSink
{
public:
    virtual ~IKX900BlockSink() = default;
    virtual bool HasSensor(int32_t channel) = 0;
    // Both channels hold the same sensor (a two-channel sensor).
    virtual bool IsSameSensor(int32_t channelA, int32_t channelB) = 0;
    virtual bool IsRotarySensor(int32_t channel) = 0;
    // The sensor's mFirstSampleTime in seconds.
    virtual double FirstSampleTime(int32_t channel) = 0;

    // Decoded analog values of one channel (voltage and current alternating for the large model's 11).
    virtual void DeliverValues(int32_t channel, const double* values, int32_t count) = 0;
    // Raw bytes for the sensor of a channel (digital counts, echo times, 8-byte doubles).
    virtual void DeliverBytes(int32_t channel, const uint8_t* bytes, int32_t length) = 0;
    // A sensor-bus data block for the port's sensor; the interface hunts the hardware trigger in it.
    virtual void DeliverSensorBusData(int32_t port, const uint8_t* bytes, int32_t length) = 0;
    // newState 2 for an edge of kind 0, 1 for kind 1.
    virtual void OnDigitalEdge(double time, int32_t channel, int32_t newState) = 0;
    virtual void OnTriggerPosition(uint32_t sampleIndex) = 0;
    virtual void OnTriggerOccurred() = 0;
    virtual void OnStreamError(KX900StreamError::Enum error) = 0;
};

// Conversion constants of the analog channels, set when sampling is prepared.
struct KX900AnalogSettings
{
    double adcOffset[2] = {0, 0};
    double gain[4] = {1, 1, 1, 1}; // per gain input, first gain channel upwards
    double ioutOffset = 0;         // small model, channel 5
    bool testGain = false;         // large model's alternative ADC gain
    double pairSpacing = 0;        // seconds
    double analogPeriod = 0;       // seconds
};

// Cuts the universal interface's sample stream into blocks and decodes them. The payload buffer and the
// value vector are kept between blocks, so decoding allocates nothing once they have grown.
class KX900BlockDecoder
{
public:
    static constexpr uint8_t kMarker = 0xC3;
    static constexpr int kPayloadBytes = 65536;
    // One poll stops decoding after this much time; the backlog waits for the next poll.
    static constexpr int64_t kPollBudgetMs = 100;

    explicit KX900BlockDecoder(bool largeModel);

    // Tick source in milliseconds (tests and benchmarks inject theirs).
    void SetClock(std::function<int64_t()> ticks) { mTicks = std::move(ticks); }

    // Sampling preparation: new scan list and conversion constants; the next analog block seeds the
    // time alignment and the digital epochs start again.
    void Prepare(const std::vector<uint8_t>& scanList, const KX900AnalogSettings& settings);
    KX900AnalogSettings& Settings() { return mSettings; }
    // Sampling start: forget a pending header.
    void Reset() { mHeader = 0; }

    // Decodes what the FIFO holds, for at most the poll budget. False when the stream was ended by an
    // error (already reported to the sink).
    bool Poll(IKX900ByteSource& source, IKX900BlockSink& sink);

    // Decodes one block whose header word and padded payload are given (the fuzz and bench road).
    // False when the block ends the stream.
    bool DecodeBlock(uint32_t header, const uint8_t* payload, int length, IKX900BlockSink& sink);

    uint32_t PendingHeader() const { return mHeader; }
    int32_t DigitalEpochs() const { return mDigitalEpochs; }
    const KX900ChannelMap& Map() const { return mMap; }

    // Volts of ADC code r summed over divisor conversions, before the ADC offset.
    double CodeToVolts(double code, double divisor) const;
    // The channel's scaling of offset-corrected volts.
    double ScaleChannel(int32_t channel, double volts) const;

private:
    void DecodeAnalog(const uint8_t* payload, int length, bool summed, IKX900BlockSink& sink);
    void DecodeDigital(const uint8_t* payload, int length, IKX900BlockSink& sink);
    void DecodeTimed(const uint8_t* payload, int length, IKX900BlockSink& sink);
    void DecodeDifferences(const uint8_t* payload, int length, IKX900BlockSink& sink);
    void DeliverDouble(int32_t channel, double value, IKX900BlockSink& sink);

    bool mLargeModel;
    KX900ChannelMap mMap;
    KX900AnalogSettings mSettings;
    std::vector<uint8_t> mScanList;
    std::unique_ptr<uint8_t[]> mPayload;
    std::vector<double> mSampleValues;
    std::vector<double> mPreviousValue;
    uint32_t mHeader = 0;
    int32_t mDigitalEpochs = 0;
    uint32_t mPendingRotaryCount = 0;
    bool mFirstBlock = true;
    std::function<int64_t()> mTicks;
};
