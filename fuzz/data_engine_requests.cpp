// Sends arbitrary params to every data-engine method through the real dispatcher, on a started
// engine without hardware. An input is a method name, a line feed and the params text (a text that
// does not read as JSON goes as a string); a name that is not a method picks one by its bytes. A string "@n"
// in the params stands for the n-th id that an earlier reply carried, so requests reach the measurements and
// calculations that others made. Each request gets exactly one reply.
#include "core/json/Json.h"
#include "ScratchHome.h"
#include "StartedEngine.h"
#include "core/threads/ZCallbacks.h"
#include "handlers/engine/DataEngineHandler.h"
#include "shell/ThreadDispatcher.h"

#include "shell/EngineTestTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct Replies
{
    void Take(std::string text) { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

struct Harness
{
    _ThreadWithMessageQueueQT gui;
    Replies replies;
    ThreadDispatcher* dispatcher = nullptr;
    std::vector<std::string> ids;
};

Harness* sHarness = nullptr;

void RememberIds(const JsonValue& value)
{
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() == 38 && !QUuid(QString::fromStdString(text)).isNull() && sHarness->ids.size() < 64) {
            sHarness->ids.push_back(text);
        }
    } else if (value.is_structured()) {
        for (const JsonValue& item : value) {
            RememberIds(item);
        }
    }
}

void UseIds(JsonValue& value)
{
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() == 2 && text[0] == '@' && !sHarness->ids.empty()) {
            value = sHarness->ids[static_cast<unsigned char>(text[1]) % sHarness->ids.size()];
        }
    } else if (value.is_structured()) {
        for (JsonValue& item : value) {
            UseIds(item);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sHarness = new Harness;
    sHarness->gui.AttachToThread(QThread::currentThread());

    // No hardware: the engine's requests are what is fuzzed here.
    StartEngineWithoutHardware(root);

    ThreadDispatcher::SetEngineWorkerSource(&DataEngineController::GetWorker);
    ThreadDispatcher::CreateInstance();
    sHarness->dispatcher = ThreadDispatcher::GetInstance();
    sHarness->dispatcher->SetOutputCallback(ZCallbackOut1<std::string>(
        new ZCallbackWithOutput1<Replies, Replies, std::string>(&sHarness->replies, &Replies::Take)));
    Check(sHarness->dispatcher->SetRequestFunction(QStringLiteral("DataEngineHandler"),
                                                   &DataEngineHandler::HandleRequest));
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
    UseIds(params);
    JsonValue envelope = {{"requestId", "fz"}, {"object", "DataEngineHandler"}, {"method", method}};
    if (!text.empty()) {
        envelope["params"] = params;
    }
    std::string request;
    if (!WriteJson(envelope, request)) {
        return 0; // nested too deep to send
    }
    const std::size_t before = sHarness->replies.texts.size();
    ThreadDispatcher* dispatcher = sHarness->dispatcher;
    if (dispatcher->DispatchRequest(request) != ThreadDispatcher::kPosted) {
        return 0;
    }
    Check(WaitFor([&] { return dispatcher->InFlightCount() == 0 && dispatcher->BusyWorkerCount() == 0; },
                  30000));
    Check(sHarness->replies.texts.size() - before == 1);
    JsonValue reply;
    Check(!ReadJson(sHarness->replies.texts.back(), reply).Failed());
    Check(reply.at("responseId") == "fz" && reply.at("jsonrpc") == "2.0");
    RememberIds(reply.at("result"));
    sHarness->replies.texts.clear();
    return 0;
}
