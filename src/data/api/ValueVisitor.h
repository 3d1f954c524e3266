#pragma once

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredValue.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace ZData {

// Receives a run of count records in place; the records are valid only during the call.
using ValueVisitor = std::function<void(const ZStoredValue* records, uint32_t count)>;

// Hands [first, first + n) to visit in blocks that read(first, n, out) copies out, for readers that
// keep no records of their own. A refused first read is answered as it is, n unchanged; a later one
// ends the visit. n is left at the count visited.
template <class Read>
uint32_t VisitValuesInBlocks(uint32_t first, uint32_t& n, const ValueVisitor& visit, Read read)
{
    constexpr uint32_t kBlock = 2048;
    std::vector<ZStoredValue> block;
    const uint32_t wanted = n;
    uint32_t done = 0;
    // The first read is made even for no values, so that its answer is the one a plain read gives.
    do {
        uint32_t got = std::min(kBlock, wanted - done);
        const uint32_t code = read(first + done, got, block);
        if (code != DataErrorCode::NoError && done == 0) {
            return code;
        }
        if (code != DataErrorCode::NoError) {
            break;
        }
        got = std::min<uint32_t>(got, static_cast<uint32_t>(block.size()));
        if (got == 0) {
            break;
        }
        visit(block.data(), got);
        done += got;
    } while (done < wanted);
    n = done;
    return DataErrorCode::NoError;
}

// A visitor that hands visit each run converted by convert(value), a block at a time, so that a
// converting reader copies no more than a block of what it visits.
template <class Convert> ValueVisitor ConvertingVisitor(const ValueVisitor& visit, Convert convert)
{
    return [&visit, convert, block = std::vector<ZStoredValue>()](const ZStoredValue* records,
                                                                  uint32_t count) mutable {
        constexpr uint32_t kBlock = 2048;
        for (uint32_t done = 0; done < count;) {
            const uint32_t part = std::min(kBlock, count - done);
            block.assign(records + done, records + done + part);
            for (ZStoredValue& value : block) {
                convert(value);
            }
            visit(block.data(), part);
            done += part;
        }
    };
}

} // namespace ZData
