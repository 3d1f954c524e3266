#pragma once

#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/ValueVisitor.h"

#include <cstdint>
#include <vector>

class ZDataSet;

namespace ZData {
class IDataInfo;
}

// How a data-set adapter reads its data set. Kind 0 reads as the data set answers (replay limit
// included), kind 1 only the completed part of a framed run, kind 2 every stored value whatever a replay
// shows. Without a data set every read answers as an unconnected adapter: 8, counts 0, index -1.
class ZDataSetReadAccess
{
public:
    static constexpr int32_t kPlain = 0;
    static constexpr int32_t kCompletedBuffer = 1;
    static constexpr int32_t kFullReplay = 2;

    explicit ZDataSetReadAccess(ZDataSet* dataSet) : mDataSet(dataSet) {}
    virtual ~ZDataSetReadAccess() = default;
    ZDataSetReadAccess(const ZDataSetReadAccess&) = delete;
    ZDataSetReadAccess& operator=(const ZDataSetReadAccess&) = delete;

    virtual ZData::IDataInfo* GetDataInfo();
    virtual uint32_t GetCount() const;
    virtual uint32_t GetRecordedCount() const;
    virtual void GetCounts(uint32_t& count, uint32_t& recorded) const;
    virtual uint32_t GetText(uint32_t index, ZStoredString& out) const;
    virtual uint32_t GetValue(uint32_t index, ZStoredValue& out) const;
    virtual uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const;
    virtual uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    // What GetValues gives, run by run: in place from the data set for the plain kind, in blocks of
    // GetValues for the others.
    virtual uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const;
    virtual uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const;
    virtual uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const;
    virtual uint32_t GetLastText(ZStoredString& out) const;
    virtual uint32_t GetLastValue(ZStoredValue& out) const;
    virtual uint32_t GetLatestText(ZStoredString& out) const;
    virtual uint32_t GetLatestValue(ZStoredValue& out) const;
    virtual uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const;
    virtual uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const;
    virtual uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    virtual int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const;
    virtual int FindIndexOfIndependentValue(const ZStoredValue& x) const;
    virtual uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const;
    virtual int32_t GetAccessKind() const { return kPlain; }

    // The data set is being destroyed: from now on every read answers as unconnected.
    void ForgetDataSet() { mDataSet = nullptr; }

protected:
    ZDataSet* mDataSet; // not owned; may be null
};

// Reads only below the end of the data set's current segment, so that a scratch segment recorded after
// it (a frame in progress) stays out of sight.
class ZCompletedBufferAccess : public ZDataSetReadAccess
{
public:
    using ZDataSetReadAccess::ZDataSetReadAccess;
    uint32_t GetCount() const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int32_t GetAccessKind() const override { return kCompletedBuffer; }
};

// Reads every stored value, the limit of a running replay ignored.
class ZFullReplayDataAccess : public ZDataSetReadAccess
{
public:
    using ZDataSetReadAccess::ZDataSetReadAccess;
    uint32_t GetCount() const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    int32_t GetAccessKind() const override { return kFullReplay; }
};
