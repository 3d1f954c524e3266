// Sends arbitrary params to every data-engine method through the real dispatcher, on a started
// engine without hardware. An input is a method name, a line feed and the params text (a text that
// does not read as JSON goes as a string); a name that is not a method picks one by its bytes. A string "@n"
// in the params stands for the n-th id that an earlier reply carried, so requests reach the measurements and
// calculations that others made. Each request gets exactly one reply.
#include "DispatchedRequests.h"
#include "ScratchHome.h"
#include "StartedEngine.h"
#include "handlers/engine/DataEngineHandler.h"

#include "shell/EngineTestTools.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

DispatchedRequests* sRequests = nullptr;
RememberedIds* sIds = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sRequests = new DispatchedRequests;
    sIds = new RememberedIds;

    // No hardware: the engine's requests are what is fuzzed here.
    StartEngineWithoutHardware(root);

    sRequests->Start(&DataEngineController::GetWorker);
    sRequests->Route(QStringLiteral("DataEngineHandler"), &DataEngineHandler::HandleRequest);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t feed = input.find('\n');
    std::string method = input.substr(0, feed);
    const std::string text = feed == std::string::npos ? std::string() : input.substr(feed + 1);
    const RequestMethodTable& table = DataEngineHandler::Methods();
    bool known = false;
    for (std::size_t i = 0; i < table.count; ++i) {
        known = known || method == table.methods[i].name;
    }
    if (!known && !method.empty()) {
        std::size_t pick = 0;
        for (unsigned char c : method) {
            pick = pick * 31 + c;
        }
        method = pick % 16 == 0 ? "NoSuchMethod" : table.methods[pick % table.count].name;
    }
    // Starting another engine or polls is not what is fuzzed here.
    if (method == "StartDataEngine" || method == "StartPolling") {
        return 0;
    }
    JsonValue params;
    if (ReadJson(text, params).Failed()) {
        params = text;
    }
    sIds->Use(params);
    JsonValue envelope = {{"requestId", "fz"}, {"object", "DataEngineHandler"}, {"method", method}};
    if (!text.empty()) {
        envelope["params"] = params;
    }
    sIds->RememberAll(sRequests->Send(envelope));
    return 0;
}
