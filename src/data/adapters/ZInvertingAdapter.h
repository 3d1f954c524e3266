#pragma once

#include "data/adapters/ZDataAdapter.h"

// An adapter that shows each value changed by a function of that value alone. The value edits it passes
// upstream carry the inverse, so a value typed at the consumer reads back as typed. Text edits pass as
// they are.
class ZInvertingAdapter : public ZDataAdapter
{
public:
    using ZDataAdapter::ZDataAdapter;

    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t SetDataAtIndependentValue(const ZStoredValue& independent,
                                       const ZStoredValue& dependent) override;
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent) override;
    uint32_t AppendData(const std::vector<ZStoredValue>& independent,
                        const std::vector<ZStoredValue>& dependent) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent) override;
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredValue>& dependent) override;
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent) override;

protected:
    // Turns a value as shown into the value as the upstream holds it.
    virtual void ToStored(ZStoredValue& value) const = 0;
    ZStoredValue Stored(const ZStoredValue& value) const;

private:
    std::vector<ZStoredValue> Stored(const std::vector<ZStoredValue>& values) const;
};
