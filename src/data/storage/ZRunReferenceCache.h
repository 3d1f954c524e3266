#pragma once

#include "data/storage/ZBaseReferenceCache.h"

// References to runs that read the last value a data source recorded in each run. Trials and writes
// are not available (17). Saved without the parameter attributes, which is how opening tells it from a
// parameter reference cache.
class ZRunReferenceCache final : public ZBaseReferenceCache
{
public:
    explicit ZRunReferenceCache(const QUuid& sourceId);
    // Empty with a null id, for Open.
    ZRunReferenceCache();

    // The cache's attributes and "EUID".
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    ZStorageCacheBase* CreateEmpty() const override { return new ZRunReferenceCache(mEUID); }

    QUuid GetEUID() const override { return mEUID; }
    bool ReadsStoredValues() const override { return false; }
    bool IsRunReference() const override { return true; }
    // 11 when the repository has no such source, 15 when the source has no data for the run.
    uint32_t ResolveRunValue(uint32_t number, ZStoredValue& out) const override;
    uint32_t ResolveRunText(uint32_t number, ZStoredString& out) const override;
    uint32_t ResolveTrialValue(uint32_t, ZStoredValue& out) const override;
    uint32_t ResolveTrialText(uint32_t, ZStoredString& out) const override;
    uint32_t WriteRunValue(uint32_t, const ZStoredValue&) override { return kNotForThisReference; }
    uint32_t WriteRunText(uint32_t, const ZStoredString&) override { return kNotForThisReference; }
    uint32_t WriteTrialValue(uint32_t, const ZStoredValue&) override { return kNotForThisReference; }
    uint32_t WriteTrialText(uint32_t, const ZStoredString&) override { return kNotForThisReference; }

private:
    template <typename Out, typename Read> uint32_t ReadRun(uint32_t number, Out& out, Read read) const;

    QUuid mEUID;
};
