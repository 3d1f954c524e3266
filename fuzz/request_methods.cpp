// Sends arbitrary params to every method of every collected request object through the real
// dispatcher. The first byte picks the object, the second its method (or a name of its own), the rest
// is the params text; a text that does not read as JSON goes as a string. Path-like params and the
// session id are mapped into a scratch folder that also holds the home and application folders, so
// nothing outside it changes. Transfers answer at once without the network, and the host's name is a
// fixed one. Each request gets exactly one reply.
#include "DispatchedRequests.h"
#include "ScratchHome.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "handlers/transfer/FileTransferManager.h"
#include "handlers/transfer/IHttpTransport.h"
#include "platform/network/IHostNames.h"
#include "shell/RequestObjects.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Methods that reach past the program: dialogs, the browser, the printer, mail, content addresses,
// and the test counter that keeps its worker for minutes.
const std::set<std::string> kSkipped = {"openFileChooser",
                                        "openUrl",
                                        "printDocument",
                                        "emailAttachment",
                                        "copyContentURIToFilePath",
                                        "copyFilePathToContentURI",
                                        "startBackgroundCounter"};

// Answers every exchange at once: a short body whose status and declared length follow from the
// address, so downloads succeed, fail and lie about their length in turn.
class InstantHttpTransport : public IHttpTransport
{
public:
    bool Exchange(const HttpExchange& exchange, const HttpAnswerSink& sink, std::string& error) override
    {
        const QByteArray address = exchange.url.toEncoded();
        const QByteArray body = exchange.method == "POST" ? QByteArray("stored") : address.left(48);
        HttpAnswerHead head;
        head.status = address.size() % 5 == 0 ? 404 : 200;
        head.hasLength = address.size() % 7 != 0;
        head.length = body.size() + (address.size() % 3 == 0 ? 1 : 0);
        if (!sink.onHead(head) || !sink.onData(body)) {
            error = "refused";
            return false;
        }
        return true;
    }
};

class FixedHostNames : public IHostNames
{
public:
    bool HostName(std::string& name) override
    {
        name = "fuzz-host";
        return true;
    }
    bool FirstIPv4Address(const std::string&, std::array<std::uint8_t, 4>& address) override
    {
        address = {127, 0, 0, 1};
        return true;
    }
};

struct Harness
{
    std::string files;
    // Stands in for the data-engine worker, so the objects routed there are reached too (without a
    // started engine: the sensor requests refuse, the workbook requests work on the scratch folder).
    _ThreadWithMessageQueueQT engine;
    InstantHttpTransport transport;
    FixedHostNames hostNames;
    DispatchedRequests requests;
};

Harness* sHarness = nullptr;

_ThreadWithMessageQueueQT* EngineWorker()
{
    return &sHarness->engine;
}

// A plain relative name from any text: no "..", no empty or "." parts, bounded.
std::string ScratchPath(const std::string& text)
{
    std::string out = sHarness->files;
    std::string part;
    auto flush = [&out, &part] {
        if (!part.empty() && part != "." && part != "..") {
            out += "/" + part;
        }
        part.clear();
    };
    for (char c : text.substr(0, 64)) {
        if (c == '/' || c == '\\') {
            flush();
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-') {
            part += c;
        }
    }
    flush();
    return out;
}

bool IsPathKey(const std::string& key)
{
    for (const char* mark : {"Path", "path", "URI", "Uri", "Url", "username"}) {
        if (key.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sHarness = new Harness;
    sHarness->files = (root + "/files").toStdString();
    DispatchedRequests::Check(QDir().mkpath(QString::fromStdString(sHarness->files)));
    InstallHttpTransport(&sHarness->transport);
    FileTransferManager::SetHostNames(&sHarness->hostNames);
    sHarness->engine.Start();
    sHarness->requests.Start(&EngineWorker);
    for (const RequestObject& object : CollectedRequestObjects()) {
        sHarness->requests.Route(QString::fromLatin1(object.object), object.function);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::vector<RequestObject>& objects = CollectedRequestObjects();
    const RequestObject& object = objects[data[0] % objects.size()];
    const RequestMethodTable& table = object.methods();
    std::string method = "noSuchMethod";
    if (table.count > 0 && data[1] < 250) {
        method = table.methods[data[1] % table.count].name;
    } else if (data[1] >= 250) {
        method = "Ping";
    }
    if (kSkipped.count(method) != 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    JsonValue params;
    if (ReadJson(text, params).Failed()) {
        params = text;
    }
    if (params.is_object()) {
        for (auto& [key, value] : params.items()) {
            if (value.is_string() && IsPathKey(key)) {
                value = ScratchPath(value.get<std::string>());
            }
        }
    }
    JsonValue envelope = {{"requestId", "fz"},
                          {"object", object.object},
                          {"method", method},
                          {"sessionId", ScratchPath(text.substr(0, 8)).substr(sHarness->files.size())},
                          {"params", params}};
    if (text.empty()) {
        envelope.erase("params");
    }
    sHarness->requests.Send(envelope);
    return 0;
}
