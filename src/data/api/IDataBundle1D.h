#pragma once

#include "core/events/ZEvent.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataBundle.h"
#include "data/api/ValueVisitor.h"

#include <cstdint>
#include <vector>

namespace ZData {

// The bundle of exactly one input (index 0): meters, conditions and the histogram read its values,
// its last value and its statistics. It neither gains nor loses inputs and has no selections.
class IDataBundle1D : public virtual IDataBundle
{
public:
    ZEvent<IDataBundle&, ZFindNearestPointEventArgs&> NearestPointFoundEvent;

    ~IDataBundle1D() override = default;

    // The input's value count; 0 without an input.
    virtual uint32_t GetCount() const = 0;
    // 2 (InvalidIndex) when first is not below the count, out and count unchanged; a count reaching past
    // the end is shortened.
    virtual uint32_t GetValues(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& out) const = 0;
    // The values GetValues gives, handed to visit run by run, in place where the input stores them;
    // visit must not call back into the bundle or its input.
    virtual uint32_t VisitValues(uint32_t first, uint32_t& count, const ValueVisitor& visit) const
    {
        return VisitValuesInBlocks(first, count, visit,
                                   [this](uint32_t from, uint32_t& got, std::vector<ZStoredValue>& out) {
                                       return GetValues(from, got, out);
                                   });
    }
    // 8 (NoDataConnection) without an input.
    virtual uint32_t GetLastValueText(ZStoredString& out) const = 0;
    virtual uint32_t GetLastValue(ZStoredValue& out) const = 0;
    // Puts an offset link on the input's chain (one only) and sets its offset; no realignment.
    virtual void SetInputAdapterOffset(uint32_t input, double offset) = 0;
    // Kept for the callers of the interface; does nothing.
    virtual void Reserved() = 0;
    // Asks the nearest-point searcher to stop (made on first use); does not wait.
    virtual void StopNearestPointSearch() = 0;
};

} // namespace ZData
