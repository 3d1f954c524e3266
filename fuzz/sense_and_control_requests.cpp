// Sends arbitrary params with every "Function" number to a block-coding view model through the real
// dispatcher, on a started engine without hardware. An input is the function number as decimal text, a
// line feed and the params text (a text that does not read as JSON goes as a string, which the frame
// refuses); a first line that is no number picks a function from -1 to 70 by its bytes. A string "@n" in
// the params stands for the n-th id that an earlier reply or the repository carried, so requests reach
// the variables that others made. Each request gets exactly one reply.
#include "ScratchHome.h"
#include "StartedEngine.h"
#include "core/json/Json.h"
#include "core/threads/ZCallbacks.h"
#include "data/api/IRepository.h"
#include "shell/ThreadDispatcher.h"
#include "viewmodels/ViewModelHandler.h"

#include "shell/EngineTestTools.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSenseAndControlType = 15;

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
    std::string viewModel;
    std::vector<std::string> ids;
};

Harness* sHarness = nullptr;

void Remember(const std::string& text)
{
    if (text.size() == 38 && !QUuid(QString::fromStdString(text)).isNull() && sHarness->ids.size() < 64) {
        sHarness->ids.push_back(text);
    }
}

void RememberIds(const JsonValue& value)
{
    if (value.is_string()) {
        Remember(value.get_ref<const std::string&>());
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

// One request through the dispatcher; its result. Aborts unless exactly one well-formed reply came.
JsonValue Send(const std::string& object, const std::string& method, const JsonValue* params)
{
    JsonValue envelope = {{"requestId", "fz"}, {"object", object}, {"method", method}};
    if (params != nullptr) {
        envelope["params"] = *params;
    }
    std::string request;
    if (!WriteJson(envelope, request)) {
        return JsonValue(); // nested too deep to send
    }
    const std::size_t before = sHarness->replies.texts.size();
    ThreadDispatcher* dispatcher = sHarness->dispatcher;
    if (dispatcher->DispatchRequest(request) != ThreadDispatcher::kPosted) {
        return JsonValue();
    }
    Check(WaitFor([&] { return dispatcher->InFlightCount() == 0 && dispatcher->BusyWorkerCount() == 0; },
                  30000));
    Check(sHarness->replies.texts.size() - before == 1);
    JsonValue reply;
    Check(!ReadJson(sHarness->replies.texts.back(), reply).Failed());
    Check(reply.at("responseId") == "fz" && reply.at("jsonrpc") == "2.0");
    sHarness->replies.texts.clear();
    return reply.at("result");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sHarness = new Harness;
    sHarness->gui.AttachToThread(QThread::currentThread());

    StartEngineWithoutHardware(root);

    ThreadDispatcher::SetEngineWorkerSource(&DataEngineController::GetWorker);
    ThreadDispatcher::CreateInstance();
    sHarness->dispatcher = ThreadDispatcher::GetInstance();
    sHarness->dispatcher->SetOutputCallback(ZCallbackOut1<std::string>(
        new ZCallbackWithOutput1<Replies, Replies, std::string>(&sHarness->replies, &Replies::Take)));
    Check(sHarness->dispatcher->SetRequestFunction(QStringLiteral("ViewModelHandler"),
                                                   &ViewModelHandler::HandleRequest));
    const JsonValue create = {{"Type", kSenseAndControlType}};
    const JsonValue made = Send("ViewModelHandler", "CreateViewModel", &create);
    Check(made.is_object() && made.contains("ViewModelID") && made.at("ViewModelID").is_string());
    sHarness->viewModel = made.at("ViewModelID").get<std::string>();
    // The engine's own time measurement, for the requests that name one.
    Check(RunOn(DataEngineController::GetWorker(), [] {
        Remember(ZData::GetRepository()->GetMasterTimeToken().GetDataSourceID().toString().toStdString());
    }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t feed = input.find('\n');
    const QByteArray line = QByteArray::fromStdString(input.substr(0, feed));
    const std::string text = feed == std::string::npos ? std::string() : input.substr(feed + 1);
    bool isNumber = false;
    double function = line.toDouble(&isNumber);
    if (!isNumber) {
        std::size_t pick = 0;
        for (const char c : line) {
            pick = pick * 31 + static_cast<unsigned char>(c);
        }
        function = static_cast<double>(pick % 72) - 1.0;
    }
    JsonValue params;
    if (ReadJson(text, params).Failed()) {
        params = text;
    }
    UseIds(params);
    if (params.is_object()) {
        params["ViewModelID"] = sHarness->viewModel;
        if (!params.contains("Function")) {
            params["Function"] = function;
        }
    }
    RememberIds(Send("ViewModelHandler", "ViewModelRequest", &params));
    return 0;
}
