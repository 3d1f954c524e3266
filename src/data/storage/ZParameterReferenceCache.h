#pragma once

#include "data/storage/ZBaseReferenceCache.h"

class QVariant;

// References to runs and trials that read and write the value of one run or trial parameter kept by
// the parameter manager. The cache type says whether the rows are texts that may be overwritten (0),
// resolved values whose edits go to the parameter (1) or stored values whose edits go to the
// parameter (2).
class ZParameterReferenceCache final : public ZBaseReferenceCache
{
public:
    enum CacheType : int32_t
    {
        TextRows = 0,
        ResolvedRows = 1,
        StoredRows = 2
    };

    ZParameterReferenceCache(const QUuid& parameterId, int32_t dataSourceType, int32_t cacheType);
    // Empty with a null id and cache type 0, for Open.
    ZParameterReferenceCache();

    // The cache's attributes, "EUID", "DataMeasSourceType" and "DataParamCacheType".
    bool Save(QDomElement& element) override;
    // A missing "DataParamCacheType" gives type 0, the aggregate's; an unknown one is refused with a
    // log line and gives type 0 too.
    bool Open(const QDomElement& element) override;
    bool IsTextStorage() const override { return mDataParamCacheType == TextRows; }
    ZStorageCacheBase* CreateEmpty() const override;

    QUuid GetEUID() const override { return mEUID; }
    bool ReadsStoredValues() const override { return mDataParamCacheType == StoredRows; }
    bool IsRunReference() const override { return false; }
    uint32_t ResolveRunValue(uint32_t number, ZStoredValue& out) const override;
    uint32_t ResolveRunText(uint32_t number, ZStoredString& out) const override;
    uint32_t ResolveTrialValue(uint32_t number, ZStoredValue& out) const override;
    uint32_t ResolveTrialText(uint32_t number, ZStoredString& out) const override;
    uint32_t WriteRunValue(uint32_t number, const ZStoredValue& value) override;
    uint32_t WriteRunText(uint32_t number, const ZStoredString& text) override;
    uint32_t WriteTrialValue(uint32_t number, const ZStoredValue& value) override;
    uint32_t WriteTrialText(uint32_t number, const ZStoredString& text) override;

    int32_t GetDataMeasSourceType() const { return mDataMeasSourceType; }
    int32_t GetDataParamCacheType() const { return mDataParamCacheType; }

private:
    // The parameter value of run or trial number n; 11 when the manager has none to give.
    uint32_t RunVariant(uint32_t number, QVariant& value) const;
    uint32_t TrialVariant(uint32_t number, QVariant& value) const;
    uint32_t WriteTrial(uint32_t number, const QVariant& value);

    QUuid mEUID;
    // Kept for the owner; the cache does not use it.
    int32_t mDataMeasSourceType = 0;
    int32_t mDataParamCacheType = TextRows;
};
