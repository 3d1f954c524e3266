#pragma once

#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"

#include <cstdint>
#include <vector>

namespace ZData {

// The reads of IDataRead without the replay limit: every stored value, also while a replay runs.
class IFullReplayDataReadAccess
{
public:
    virtual ~IFullReplayDataReadAccess() = default;
    virtual uint32_t GetFullCount() const = 0;
    // 17: there is no text read without the replay limit.
    virtual uint32_t GetText(uint32_t index, ZStoredString& out) const = 0;
    virtual uint32_t GetValue(uint32_t index, ZStoredValue& out) const = 0;
    virtual uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const = 0;
    virtual uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const = 0;
    virtual uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const = 0;
    virtual uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const = 0;
    virtual uint32_t GetIndependentValues(uint32_t first, uint32_t& n,
                                          std::vector<ZStoredValue>& out) const = 0;
};

} // namespace ZData
