// Runs a STAPL program made of the input's bytes against a simulated logic device's JTAG port, in the
// clock mode and with the action the first byte picks. Whatever the bytes, the run ends with a status
// of the player's table, clocks no more than its statement budget allows, stays under its memory cap
// and hands back every block it took.
#include "FuzzBytes.h"
#include "platform/stapl/CJAM.h"
#include "support/devices/SimulatedJtagTap.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr long kBudget = 2000;
constexpr size_t kCap = 1 << 20;

class FuzzPlayer : public CJAM
{
public:
    int SendJtagBit(int tms, int tdi, bool) override { return mTap.Clock(tms, tdi); }
    void SendJtagBits(int count, const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo) override
    {
        Check(count > 0);
        for (int i = 0; i < count; ++i) {
            const int out = mTap.Clock((tms[i / 8] >> (i % 8)) & 1, (tdi[i / 8] >> (i % 8)) & 1);
            if (tdo) {
                tdo[i / 8] = static_cast<uint8_t>((tdo[i / 8] & ~(1 << (i % 8))) | (out << (i % 8)));
            }
        }
    }
    void* JamAllocate(size_t size) override
    {
        mLive += size;
        Check(mLive <= kCap);
        auto* block = static_cast<size_t*>(std::malloc(size + sizeof(size_t)));
        *block = size;
        return block + 1;
    }
    void JamFree(void* block) override
    {
        if (block) {
            size_t* start = static_cast<size_t*>(block) - 1;
            mLive -= *start;
            std::free(start);
        }
    }

    SimulatedJtagTap mTap{0x0A1B2C3D};
    size_t mLive = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const char* const actions[] = {"PROGRAM", "VERIFY", "RUN", "READ_ID"};
    FuzzPlayer player;
    player.SetRunMode((data[0] & 4) != 0);
    player.SetStatementBudget(kBudget);
    player.SetMemoryCap(kCap);
    player.SetProgram(data + 1, static_cast<long>(size - 1));
    uint16_t expected = 0;
    uint16_t actual = 0;
    const int crc = player.CheckCrc(&expected, &actual);
    Check(crc >= 0 && crc <= CJAM::ActionNotFound);
    const CJAM::Outcome outcome = player.Execute(actions[data[0] & 3]);
    Check(outcome.status >= 0 && outcome.status <= CJAM::ActionNotFound);
    Check(CJAM::StatusText(outcome.status) != nullptr);
    Check(outcome.errorLine >= 0 && outcome.errorLine <= static_cast<long>(size) + 1);
    // Every statement and every 4096 clocks spend a unit; a statement clocks less than that for free,
    // plus its paths.
    Check(player.mTap.clocks() <= (kBudget + 1) * (2 * 4096 + 64));
    Check(player.mLive == 0);
    return 0;
}
