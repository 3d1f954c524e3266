/*
 * Answers a run number with the last value or text that one data source holds for that run. The
 * source is found through the repository on each read, so no data pointer is kept between calls.
 * Numbers and texts share one lookup and differ only in the final read; trial reads are refused
 * with a cleared result.
 */
#include "data/storage/ZRunReferenceCache.h"

#include "data/api/IDataRead.h"
#include "data/api/IRepositoryInternals.h"

ZRunReferenceCache::ZRunReferenceCache(const QUuid& sourceId) : mEUID(sourceId) {}

ZRunReferenceCache::ZRunReferenceCache() : ZBaseReferenceCache(ForOpen{}) {}

bool ZRunReferenceCache::Save(QDomElement& element)
{
    const bool saved = ZStorageCacheBase::Save(element);
    SaveId(element, mEUID);
    return saved;
}

bool ZRunReferenceCache::Open(const QDomElement& element)
{
    const bool opened = ZStorageCacheBase::Open(element);
    // Read even when the base class reports failure; the result tells only how the base class
    // fared.
    mEUID = OpenId(element);
    return opened;
}

// Separates an unknown source from a known one without data: a refused lookup gives
// UndefinedResult, a lookup that succeeds but leaves data null gives kNoRunData. Otherwise the
// code of read is returned, and out is cleared in front of all three.
template <typename Out, typename Read>
uint32_t ZRunReferenceCache::ReadRun(uint32_t number, Out& out, Read read) const
{
    out.Clear();
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZData::IDataRead* data = nullptr;
    if (repository == nullptr || !repository->GetRunDataRead(mEUID, number, data)) {
        return DataErrorCode::UndefinedResult;
    }
    if (data == nullptr) {
        return kNoRunData;
    }
    return read(*data, out);
}

uint32_t ZRunReferenceCache::ResolveRunValue(uint32_t number, ZStoredValue& out) const
{
    return ReadRun(number, out,
                   [](const ZData::IDataRead& data, ZStoredValue& v) { return data.GetLastValue(v); });
}

uint32_t ZRunReferenceCache::ResolveRunText(uint32_t number, ZStoredString& out) const
{
    return ReadRun(number, out,
                   [](const ZData::IDataRead& data, ZStoredString& t) { return data.GetLastText(t); });
}

uint32_t ZRunReferenceCache::ResolveTrialValue(uint32_t, ZStoredValue& out) const
{
    out.Clear();
    return kNotForThisReference;
}

uint32_t ZRunReferenceCache::ResolveTrialText(uint32_t, ZStoredString& out) const
{
    out.Clear();
    return kNotForThisReference;
}
