/*
 * Lets code written against the general data-read interface read a run or trial parameter. The
 * object keeps only two borrowed pointers, a number and the choice between run and trial, so the
 * measurement and the info must outlive it. The variants for last, latest and live values all lead
 * to row 0, the only row there is.
 */
#pragma once

#include "data/api/IDataRead.h"

#include <cstdint>

namespace ZData {
class IDataParameterReferenceMeasurementAccess;
}

// One row: the parameter's value in one run or trial, read through the measurement that shows it.
class ZDataParameterMeasurementAdapter : public ZData::IDataRead
{
public:
    ZDataParameterMeasurementAdapter(ZData::IDataParameterReferenceMeasurementAccess* owner,
                                     ZData::IDataInfo* info, uint32_t number, bool perTrial);

    ZData::IDataInfo* GetDataInfo() override { return mInfo; }
    // Fixed at 1 even when the run or trial has no readable value; that shows only in the error
    // code of the read.
    uint32_t GetCount() const override { return 1; }
    uint32_t GetRecordedCount() const override { return 1; }
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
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
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    // Leaves the value as it is, so callers get what the measurement delivered.
    void TransformValue(ZStoredValue&) const override {}
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override;

private:
    ZData::IDataParameterReferenceMeasurementAccess* mOwner; // not owned
    ZData::IDataInfo* mInfo;                                 // not owned: the info that embeds this
    // A trial number when mPerTrial is set, otherwise a run number. It is cast to int32_t for the
    // owner's calls.
    uint32_t mNumber;
    bool mPerTrial;
};
