#pragma once

#include "data/adapters/ZReadOnlyDataSetAdapter.h"

#include "data/api/IDataParameterReferenceMeasurementAccess.h"

#include <cstdint>

// One run's or one trial's value of a parameter, read through the parameter measurement's access
// interface and shown as a data set of one point: every index reads that value. It has no independent
// values of its own (their reads answer 8, searches -1). Without an access interface every value read
// answers 8 (NoDataConnection). The upstream end of a chain: value edits
// and exclusions answer 10, the other edits 8.
class ZDataParameterBaseAdapter : public ZReadOnlyDataSetAdapter
{
public:
    ZDataParameterBaseAdapter() : ZReadOnlyDataSetAdapter(true) {}
    ZDataParameterBaseAdapter(ZData::IDataParameterReferenceMeasurementAccess* access, int32_t number);

    // Binds an adapter made without arguments, as the run and trial infos do.
    void SetParameterSource(ZData::IDataParameterReferenceMeasurementAccess* access, int32_t number);
    int32_t GetNumber() const { return mNumber; }

    ZData::IDataInfo* GetDataInfo() override;
    uint32_t GetCount() const override { return 1; }
    uint32_t GetRecordedCount() const override { return 1; }
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    // The value once for each point asked for; n stays as asked.
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override { return GetText(0, out); }
    uint32_t GetLastValue(ZStoredValue& out) const override { return GetValue(0, out); }
    uint32_t GetLatestText(ZStoredString& out) const override { return GetText(0, out); }
    uint32_t GetLatestValue(ZStoredValue& out) const override { return GetValue(0, out); }
    uint32_t GetLiveValue(ZStoredValue& out) const override { return GetValue(0, out); }
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    void TransformValue(ZStoredValue&) const override {}

protected:
    using Access = ZData::IDataParameterReferenceMeasurementAccess;
    // The access operations that read a run's or a trial's info, text and value; used by itself the
    // base has none.
    struct Reader
    {
        ZData::IDataInfo* (Access::*mFindInfo)(int32_t) = nullptr;
        int32_t (Access::*mReadText)(int32_t, QString&) = nullptr;
        int32_t (Access::*mReadValue)(int32_t, ZStoredValue&) = nullptr;
    };
    ZDataParameterBaseAdapter(const Reader& reader, Access* access, int32_t number);

    Reader mReader;
    Access* mParameterAccess = nullptr; // not owned; may be null
    int32_t mNumber = 0;
};
