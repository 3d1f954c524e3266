#include "data/adapters/ZAxisDataSetAdapter.h"

#include "core/ids/SharedEnums.h"

ZAxisDataSetAdapter::ZAxisDataSetAdapter(ZData::IDataRead* measurement, bool blockReads)
    : ZReadOnlyDataSetAdapter(blockReads), mMeasurementRead(measurement), mBlockReads(blockReads)
{
}

ZAxisDataSetAdapter::~ZAxisDataSetAdapter()
{
    mMeasurementRead = nullptr;
}

ZData::IDataInfo* ZAxisDataSetAdapter::GetDataInfo()
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetDataInfo() : ZDataSetAdapter::GetDataInfo();
}

uint32_t ZAxisDataSetAdapter::GetCount() const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetCount() : ZDataSetAdapter::GetCount();
}

uint32_t ZAxisDataSetAdapter::GetRecordedCount() const
{
    return mMeasurementRead != nullptr && mBlockReads ? mMeasurementRead->GetRecordedCount()
                                                      : ZDataSetAdapter::GetRecordedCount();
}

uint32_t ZAxisDataSetAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetText(index, out)
                                       : ZDataSetAdapter::GetText(index, out);
}

uint32_t ZAxisDataSetAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetValue(index, out)
                                       : ZDataSetAdapter::GetValue(index, out);
}

uint32_t ZAxisDataSetAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return mMeasurementRead != nullptr && mBlockReads ? mMeasurementRead->GetValues(first, n, out)
                                                      : ZDataSetAdapter::GetValues(first, n, out);
}

uint32_t ZAxisDataSetAdapter::GetTextAtIndependent(const ZStoredValue& x, int& index,
                                                   ZStoredString& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetTextAtIndependent(x, index, out)
                                       : ZDataSetAdapter::GetTextAtIndependent(x, index, out);
}

uint32_t ZAxisDataSetAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                    ZStoredValue& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetValueAtIndependent(x, index, out)
                                       : ZDataSetAdapter::GetValueAtIndependent(x, index, out);
}

uint32_t ZAxisDataSetAdapter::GetLastText(ZStoredString& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetLastText(out)
                                       : ZDataSetAdapter::GetLastText(out);
}

uint32_t ZAxisDataSetAdapter::GetLastValue(ZStoredValue& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->GetLastValue(out)
                                       : ZDataSetAdapter::GetLastValue(out);
}

uint32_t ZAxisDataSetAdapter::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    return mMeasurementRead != nullptr ? mMeasurementRead->EvaluateAt(input, out)
                                       : ZDataSetAdapter::EvaluateAt(input, out);
}

int ZAxisDataSetAdapter::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    return mMeasurementRead != nullptr && mBlockReads ? mMeasurementRead->FindIndex(x, roundUp, mustExist)
                                                      : ZDataSetAdapter::FindIndex(x, roundUp, mustExist);
}
