#include "data/measurements/independent/DataSetCache.h"

#include "core/ids/SharedEnums.h"
#include "data/sets/ZDataSet.h"

DataSetCache::DataSetCache(ZDataSet* dataSet) : mDataSet(dataSet) {}

DataSetCache::~DataSetCache() = default;

uint32_t DataSetCache::LoadWindow(int32_t)
{
    return DataErrorCode::NoError;
}

uint32_t DataSetCache::GetDataAtIndex(int32_t, ZStoredValue& out)
{
    out.Clear();
    return DataErrorCode::InvalidIndex;
}

uint32_t DataSetCache::AppendValues(const std::vector<ZStoredValue>&, const std::vector<ZStoredValue>&)
{
    return DataErrorCode::NoError;
}

uint32_t DataSetCache::InsertValueAt(int32_t, const ZStoredValue&, const ZStoredValue&)
{
    return DataErrorCode::NoError;
}

uint32_t DataSetCache::Flush()
{
    return DataErrorCode::NoError;
}

void DataSetCache::FindWindow(const ZStoredValue&, int32_t& first, int32_t& last)
{
    first = -1;
    last = -1;
}

void DataSetCache::Reload() {}

void DataSetCache::Clear() {}

void DataSetCache::ReplaceInWindow(int32_t, const ZStoredValue&) {}
