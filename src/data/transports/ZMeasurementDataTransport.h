#pragma once

#include "data/api/IMeasurementDataTransport.h"

#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataMeasurement;
class ZDataSet;
class ZMultiMeasurementDataTransport;

class ZMeasurementDataTransport final : public ZData::IMeasurementDataTransport
{
public:
    // The most values a received transport may carry.
    static constexpr int32_t kMaxReceivedCount = 1 << 22;

    ~ZMeasurementDataTransport();
    ZMeasurementDataTransport(const ZMeasurementDataTransport&) = delete;
    ZMeasurementDataTransport& operator=(const ZMeasurementDataTransport&) = delete;

    int32_t GetLayout() const override { return mLayout; }
    ZData::IDataMeasurement* GetMeasurement() const override;
    int32_t GetStartIndex() const override { return mStartIndex; }
    int32_t GetCount() const override { return mCount; }
    double GetTimeOffset() const override { return mTimeOffset; }
    const char* GetData() const override;
    uint32_t Apply() override;

    void Encode();

private:
    friend class ZMultiMeasurementDataTransport;
    ZMeasurementDataTransport() = default;

    // The repository's data set of the transport; null when the measurement or the set is gone.
    ZDataSet* FindDataSet() const;
    uint32_t Refuse(uint32_t code, const QString& why) const;

    int32_t mLayout = 2;
    QUuid mMeasurementID;
    QUuid mDataSetID;
    int32_t mStartIndex = 0;
    int32_t mTailLimit = 0;
    int32_t mCount = 0;
    double mTimeOffset = 0.0;
    char* mEncodedText = nullptr;
    const char* mReceivedText = nullptr;
    bool mReceived = false;
};

class ZMultiMeasurementDataTransport final : public ZData::IMultiMeasurementDataTransport
{
public:
    static constexpr int32_t kValueLimit = 512;

    // Unlimited: outgoing transports carry every value from their start.
    explicit ZMultiMeasurementDataTransport(bool unlimited);
    ~ZMultiMeasurementDataTransport() override;
    ZMultiMeasurementDataTransport(const ZMultiMeasurementDataTransport&) = delete;
    ZMultiMeasurementDataTransport& operator=(const ZMultiMeasurementDataTransport&) = delete;

    int32_t HasData() const override { return mHasData; }
    int32_t GetTransportCount() const override { return static_cast<int32_t>(mTransports.size()); }
    ZMeasurementDataTransport* GetTransport(int32_t index) const override;
    void AddEncodedTransport(const QUuid& measurementID, const QUuid& dataSetID, int32_t start, int32_t count,
                             int32_t layout, const char* text, double timeOffset) override;

    // Adds an outgoing transport, encoded at once.
    void AddDataSetRange(const ZDataMeasurement& measurement, const ZDataSet& dataSet, int32_t start,
                         int32_t tailLimit);

private:
    int32_t mHasData = 0;
    int32_t mValueLimit = kValueLimit;
    std::vector<ZMeasurementDataTransport*> mTransports;
};
