#pragma once

#include "core/events/ZEvent.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/ValueVisitor.h"

#include <cstdint>
#include <vector>

namespace ZData {

class IDataInfo;

// The values of a data set by index. Reads answer DataErrorCode values and write results through
// out-parameters; block reads take the requested count in n and leave the delivered count in it.
// While a replay runs, counts and reads stop at the replay count.
class IDataRead
{
public:
    virtual ~IDataRead() = default;
    virtual IDataInfo* GetDataInfo() = 0;
    virtual uint32_t GetCount() const = 0;
    // The values without the preview mark.
    virtual uint32_t GetRecordedCount() const = 0;
    virtual void GetCounts(uint32_t& count, uint32_t& recorded) const = 0;
    virtual uint32_t GetText(uint32_t index, ZStoredString& out) const = 0;
    virtual uint32_t GetValue(uint32_t index, ZStoredValue& out) const = 0;
    virtual uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const = 0;
    virtual uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const = 0;
    // The values GetValues gives, handed to visit run by run; n as in GetValues. A reader that stores
    // records hands them in place under its read lock: visit must not call back into this reader.
    virtual uint32_t VisitValues(uint32_t first, uint32_t& n, const ValueVisitor& visit) const
    {
        return VisitValuesInBlocks(first, n, visit,
                                   [this](uint32_t from, uint32_t& got, std::vector<ZStoredValue>& out) {
                                       return GetValues(from, got, out);
                                   });
    }
    // Values [first, first + n) will be read soon: a reader that holds their records asks for them.
    virtual void PrefetchValues(uint32_t /*first*/, uint32_t /*n*/) const {}
    virtual uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const = 0;
    virtual uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const = 0;
    virtual uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const = 0;
    virtual uint32_t GetLastText(ZStoredString& out) const = 0;
    virtual uint32_t GetLastValue(ZStoredValue& out) const = 0;
    virtual uint32_t GetLatestText(ZStoredString& out) const = 0;
    virtual uint32_t GetLatestValue(ZStoredValue& out) const = 0;
    virtual uint32_t GetLiveValue(ZStoredValue& out) const = 0;
    virtual uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const = 0;
    virtual uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const = 0;
    virtual uint32_t GetIndependentValues(uint32_t first, uint32_t& n,
                                          std::vector<ZStoredValue>& out) const = 0;
    virtual int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const = 0;
    virtual int FindIndexOfIndependentValue(const ZStoredValue& x) const = 0;
    // Each adapter of a read chain converts the value in place; the data set leaves it.
    virtual void TransformValue(ZStoredValue& value) const = 0;
    // The independent value less the data set's independent offset; time runs only.
    virtual uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const = 0;

    ZEvent<IDataRead&, ZDataChangedEventArgs&> mDataChangedEvent;
    ZEvent<IDataRead&, ZDataStartTimeChangedEventArgs&> mStartTimeChangedEvent;
    ZEvent<IDataRead&> mFrameStartedEvent;
    ZEvent<IDataRead&> mFrameCompletedEvent;
    ZEvent<IDataRead&, ZDataStatsEventArgs&> mStatsChangedEvent;
};

} // namespace ZData
