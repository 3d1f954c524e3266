#pragma once

#include "data/storage/ZRecordCache.h"

#include <QUuid>

// A cache of records that name a run or a trial by number and read as a value belonging to it; the
// subclasses say where that value lives. Records without the reference bit are plain values. Storage
// kind 8.
class ZBaseReferenceCache : public ZRecordCache
{
public:
    static constexpr double kReferenceEpsilon = 1e-9;
    // Marks a trial reference; without it a reference names a run.
    static constexpr uint32_t kTrialBit = 0x1000u;
    // No data set for the referenced run.
    static constexpr uint32_t kNoRunData = 15;
    // The operation is not available for this kind of reference.
    static constexpr uint32_t kNotForThisReference = 17;

    int GetStorageType() const override { return StorageKind::ParameterReference; }
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    uint32_t ReplaceValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t ReplaceText(uint32_t index, const ZStoredString& text) override;
    uint32_t ReplaceTexts(uint32_t first, const std::vector<ZStoredString>& texts) override;

    virtual QUuid GetEUID() const = 0;
    // GetValue returns the records as stored.
    virtual bool ReadsStoredValues() const = 0;
    // Resolves the runs of a data source rather than parameter values.
    virtual bool IsRunReference() const = 0;
    virtual uint32_t ResolveRunValue(uint32_t number, ZStoredValue& out) const = 0;
    virtual uint32_t ResolveRunText(uint32_t number, ZStoredString& out) const = 0;
    virtual uint32_t ResolveTrialValue(uint32_t number, ZStoredValue& out) const = 0;
    virtual uint32_t ResolveTrialText(uint32_t number, ZStoredString& out) const = 0;
    virtual uint32_t WriteRunValue(uint32_t number, const ZStoredValue& value) = 0;
    virtual uint32_t WriteRunText(uint32_t number, const ZStoredString& text) = 0;
    virtual uint32_t WriteTrialValue(uint32_t number, const ZStoredValue& value) = 0;
    virtual uint32_t WriteTrialText(uint32_t number, const ZStoredString& text) = 0;

protected:
    // Room for the minimum of values and the reference tolerance.
    ZBaseReferenceCache();
    // Empty, for Open.
    struct ForOpen
    {
    };
    explicit ZBaseReferenceCache(ForOpen);

    static bool IsTrial(const ZStoredValue& record) { return (record.GetAttribute() & kTrialBit) != 0; }
    uint32_t ResolveValue(const ZStoredValue& record, ZStoredValue& out) const;
    uint32_t ResolveText(const ZStoredValue& record, ZStoredString& out) const;
    uint32_t WriteText(const ZStoredValue& record, const ZStoredString& text);
    // "EUID" after the cache's own attributes; null when the id cannot be read.
    static void SaveId(QDomElement& element, const QUuid& id);
    static QUuid OpenId(const QDomElement& element);
};
