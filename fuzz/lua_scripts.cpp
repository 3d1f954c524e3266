// Arbitrary script text through the block-script runner, broken off at a moment the first byte chooses:
// at once, once the script's own code runs, or after a number of polls of the runner (no sleeping,
// so the moment lands anywhere in set-up, script or clean-up). Every run ends with a status, the
// runner keeps working and nothing leaks or crashes.
#include "FuzzBytes.h"
#include "coding/LuaThread.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr std::size_t kMemoryLimit = std::size_t{32} * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (qInstallMessageHandler(Quiet), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    static LuaThread* const runner = [] {
        auto* made = new LuaThread(kMemoryLimit);
        made->Start();
        return made;
    }();
    const std::int64_t before = runner->GetFinishedRuns();
    runner->Run(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    // Bit 0: first wait until the script's own code runs; bits 1-7: polls before the break, growing
    // quadratically from none to about a millisecond's worth.
    const auto ended = [&] { return runner->GetFinishedRuns() != before; };
    if ((data[0] & 1) != 0) {
        while (!runner->IsExecuting() && !ended()) {
        }
    }
    const int polls = (data[0] >> 1) * (data[0] >> 1) * 16;
    for (int poll = 0; poll < polls && !ended(); ++poll) {
        (void)runner->IsExecuting();
    }
    runner->Break();
    Check(runner->GetFinishedRuns() == before + 1);
    Check(!runner->IsRunning());
    // A break ends a run with its reason: the runner's own break, or a bridge call that found no
    // hardware for it (the reasons up to the script-error status).
    const std::int32_t status = runner->GetStatus();
    Check(status >= LuaThread::kStatusOk && status <= LuaThread::kStatusScriptError);
    return 0;
}
