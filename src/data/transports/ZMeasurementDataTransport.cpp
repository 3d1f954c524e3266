#include "data/transports/ZMeasurementDataTransport.h"

#include "core/ids/Base64.h"
#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/sets/ZDataSet.h"

#include <QByteArray>
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

ZDataSet* FindRepositoryDataSet(const QUuid& measurementID, const QUuid& dataSetID)
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const ZDataMeasurement* measurement =
        repository != nullptr ? repository->FindDataMeasurement(measurementID) : nullptr;
    return measurement != nullptr ? measurement->GetDataSet(dataSetID) : nullptr;
}

} // namespace

ZMeasurementDataTransport::~ZMeasurementDataTransport()
{
    delete[] mEncodedText;
}

ZData::IDataMeasurement* ZMeasurementDataTransport::GetMeasurement() const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    return repository != nullptr ? repository->GetDataMeasurement(mMeasurementID) : nullptr;
}

const char* ZMeasurementDataTransport::GetData() const
{
    if (mReceived) {
        return nullptr;
    }
    return mEncodedText != nullptr ? mEncodedText : "";
}

ZDataSet* ZMeasurementDataTransport::FindDataSet() const
{
    return FindRepositoryDataSet(mMeasurementID, mDataSetID);
}

void ZMeasurementDataTransport::Encode()
{
    delete[] mEncodedText;
    mEncodedText = nullptr;
    const int32_t limit = mCount;
    mCount = 0;
    const ZDataSet* dataSet = FindDataSet();
    if (dataSet == nullptr || mStartIndex < 0) {
        return;
    }
    const bool withIndependent = mLayout == 2;
    const uint32_t start = static_cast<uint32_t>(mStartIndex);
    const uint32_t n = dataSet->GetCount();
    uint32_t first = start;
    uint32_t settledPart = 0;
    uint32_t tailPart = 0;
    if (mTailLimit <= 0) {
        if (start >= n) {
            return;
        }
        settledPart = n - start;
        if (limit > 0) {
            settledPart = std::min(settledPart, static_cast<uint32_t>(limit));
        }
    } else {
        const uint32_t settled = std::min(dataSet->GetRecordedCount(), n);
        settledPart = settled > start ? settled - start : 0;
        tailPart = std::min(n - settled, static_cast<uint32_t>(mTailLimit));
        if (settledPart == 0) {
            first = n - tailPart;
            settledPart = tailPart;
            tailPart = 0;
        }
    }
    if (settledPart + tailPart == 0) {
        return;
    }
    char* text = nullptr;
    if (dataSet->GetBase64Block(first, settledPart, tailPart, withIndependent, &text) !=
        DataErrorCode::NoError) {
        delete[] text;
        return;
    }
    mEncodedText = text;
    mCount = mEncodedText != nullptr ? static_cast<int32_t>(settledPart + tailPart) : 0;
}

uint32_t ZMeasurementDataTransport::Refuse(uint32_t code, const QString& why) const
{
    qWarning().noquote() << QStringLiteral("Measurement data transport of %1 refused: %2")
                                .arg(mMeasurementID.toString(QUuid::WithoutBraces), why);
    return code;
}

uint32_t ZMeasurementDataTransport::Apply()
{
    if (!mReceived) {
        return Refuse(DataErrorCode::InvalidOperation, QStringLiteral("it was not received"));
    }
    ZDataSet* dataSet = FindDataSet();
    if (dataSet == nullptr) {
        return Refuse(DataErrorCode::NoDataConnection, QStringLiteral("no such measurement or data set"));
    }
    if (mLayout != 1 && mLayout != 2) {
        return Refuse(DataErrorCode::InvalidValue, QStringLiteral("layout %1").arg(mLayout));
    }
    // Values without their own independent records only fit a uniformly sampled set, and back.
    if ((mLayout == 1) != dataSet->HasFixedIndependentInterval()) {
        return Refuse(DataErrorCode::InvalidOperation,
                      QStringLiteral("layout %1 does not fit the data set").arg(mLayout));
    }
    const uint32_t n = dataSet->GetCount();
    if (mStartIndex < 0 || static_cast<uint32_t>(mStartIndex) > n) {
        return Refuse(DataErrorCode::InvalidIndex,
                      QStringLiteral("start %1 of %2 values").arg(mStartIndex).arg(n));
    }
    if (mCount < 0 || mCount > kMaxReceivedCount) {
        return Refuse(DataErrorCode::InputValueOutOfRange, QStringLiteral("count %1").arg(mCount));
    }
    if (mCount == 0) {
        return DataErrorCode::NoError;
    }
    if (mReceivedText == nullptr) {
        return Refuse(DataErrorCode::InvalidValue, QStringLiteral("no text"));
    }
    // The text is exactly the records' base64, 12 bytes a value and series.
    const uint32_t series = mLayout == 2 ? 2 : 1;
    const uint32_t bytes = static_cast<uint32_t>(mCount) * ZStoredValue::kPackedSize * series;
    const size_t length = std::strlen(mReceivedText);
    if (length != Base64EncodedLength(bytes)) {
        return Refuse(DataErrorCode::InvalidValue,
                      QStringLiteral("%1 characters for %2 values").arg(length).arg(mCount));
    }
    const QByteArray text = QByteArray::fromRawData(mReceivedText, static_cast<int>(length));
    if (QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors).size() !=
        static_cast<int>(bytes)) {
        return Refuse(DataErrorCode::InvalidValue, QStringLiteral("the text is not the values' base64"));
    }
    // Only a uniformly sampled run carried from its start has a first time to restore.
    const bool offset = mLayout == 1 && mStartIndex == 0 && mTimeOffset != 0.0 && std::isfinite(mTimeOffset);
    const uint32_t code = dataSet->WriteEncodedBlock(static_cast<uint32_t>(mStartIndex),
                                                     static_cast<uint32_t>(mCount), mLayout == 2, text);
    if (code != DataErrorCode::NoError) {
        return Refuse(code, QStringLiteral("the data set did not take the block"));
    }
    if (offset) {
        ZStoredValue dependent;
        dataSet->GetValue(0, dependent);
        dataSet->ModifyDataAtIndex(0, ZStoredValue(mTimeOffset), dependent, true);
    }
    return DataErrorCode::NoError;
}

ZMultiMeasurementDataTransport::ZMultiMeasurementDataTransport(bool unlimited)
    : mValueLimit(unlimited ? 0 : kValueLimit)
{
}

ZMultiMeasurementDataTransport::~ZMultiMeasurementDataTransport()
{
    for (ZMeasurementDataTransport* transport : mTransports) {
        delete transport;
    }
}

ZMeasurementDataTransport* ZMultiMeasurementDataTransport::GetTransport(int32_t index) const
{
    if (index < 0 || index >= GetTransportCount()) {
        return nullptr;
    }
    return mTransports[static_cast<size_t>(index)];
}

void ZMultiMeasurementDataTransport::AddEncodedTransport(const QUuid& measurementID, const QUuid& dataSetID,
                                                         int32_t start, int32_t count, int32_t layout,
                                                         const char* text, double timeOffset)
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr || repository->GetDataMeasurement(measurementID) == nullptr) {
        return;
    }
    auto* transport = new ZMeasurementDataTransport();
    transport->mReceived = true;
    transport->mLayout = layout;
    transport->mMeasurementID = measurementID;
    transport->mDataSetID = dataSetID;
    transport->mStartIndex = start;
    transport->mCount = count;
    transport->mReceivedText = text;
    transport->mTimeOffset = timeOffset;
    mTransports.push_back(transport);
}

void ZMultiMeasurementDataTransport::AddDataSetRange(const ZDataMeasurement& measurement,
                                                     const ZDataSet& dataSet, int32_t start,
                                                     int32_t tailLimit)
{
    auto* transport = new ZMeasurementDataTransport();
    transport->mLayout = dataSet.HasFixedIndependentInterval() ? 1 : 2;
    transport->mMeasurementID = measurement.GetEUID();
    transport->mDataSetID = dataSet.GetDataSetID();
    transport->mStartIndex = start;
    transport->mTailLimit = tailLimit;
    transport->mCount = mValueLimit;
    transport->Encode();
    if (start == 0 && transport->mLayout == 1) {
        const ZDataSet* found = FindRepositoryDataSet(transport->mMeasurementID, transport->mDataSetID);
        ZStoredValue first;
        if (found != nullptr && found->HasFixedIndependentInterval() &&
            found->GetIndependentValue(0, first) == DataErrorCode::NoError) {
            transport->mTimeOffset = first.GetRealOrNaN();
        }
    }
    mTransports.push_back(transport);
    if (transport->mCount != 0) {
        mHasData = 1;
    }
}
