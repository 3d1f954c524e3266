// Arbitrary script text through the block-script runner, broken off at once, after a short while or
// never: every run ends with a status, the runner keeps working and nothing leaks or crashes.
#include "FuzzBytes.h"
#include "coding/LuaThread.h"

#include <QDeadlineTimer>
#include <QThread>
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
    if ((data[0] & 1) == 0) {
        // Let it run for a while first; an endless script is broken off below either way.
        QDeadlineTimer deadline(data[0] & 0x3e);
        while (runner->GetFinishedRuns() == before && !deadline.hasExpired()) {
            QThread::yieldCurrentThread();
        }
    }
    runner->Break();
    Check(runner->GetFinishedRuns() == before + 1);
    Check(!runner->IsRunning());
    const std::int32_t status = runner->GetStatus();
    Check(status == LuaThread::kStatusOk || status == LuaThread::kStatusScriptError);
    return 0;
}
