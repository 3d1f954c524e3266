/*
 * Supplies the default millisecond tick from the steady clock, so that ages do not jump when the
 * wall clock is set.
 */
#include "drivers/ble/common/BLETickSource.h"

#include <chrono>

namespace {

class SteadyBLETickSource : public IBLETickSource
{
public:
    uint64_t NowMs() const override
    {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

} // namespace

const IBLETickSource& SystemBLETickSource()
{
    // Built on first use, which C++ makes thread-safe.
    static const SteadyBLETickSource source;
    return source;
}
