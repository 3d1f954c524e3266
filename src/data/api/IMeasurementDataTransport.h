#pragma once

#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataMeasurement;

// One range of one measurement's run data set as base64 text, on its way to or from the page.
// Transports are deleted through their class, never through this interface.
class IMeasurementDataTransport
{
public:
    // 1: dependent values only (the data set is uniformly sampled); 2: independent and dependent.
    virtual int32_t GetLayout() const = 0;
    virtual IDataMeasurement* GetMeasurement() const = 0;
    virtual int32_t GetStartIndex() const = 0;
    virtual int32_t GetCount() const = 0;
    virtual double GetTimeOffset() const = 0;
    // The encoded text of an outgoing transport (never null); null for a received one.
    virtual const char* GetData() const = 0;
    // Writes a received transport into its data set; a DataErrorCode.
    virtual uint32_t Apply() = 0;

protected:
    ~IMeasurementDataTransport() = default;
};

// The transports of one exchange; it owns them.
class IMultiMeasurementDataTransport
{
public:
    virtual ~IMultiMeasurementDataTransport() = default;
    virtual int32_t HasData() const = 0;
    virtual int32_t GetTransportCount() const = 0;
    // Null when the index is outside 0..count-1.
    virtual IMeasurementDataTransport* GetTransport(int32_t index) const = 0;
    // The text must stay alive until the transport is applied.
    virtual void AddEncodedTransport(const QUuid& measurementID, const QUuid& dataSetID, int32_t start,
                                     int32_t count, int32_t layout, const char* text, double timeOffset) = 0;
};

} // namespace ZData
