// Sends arbitrary params to every method of "ViewModelHandler", or loads an arbitrary "ViewModels"
// section and saves it again. The first byte picks the method (or the section), the rest is the params
// text (a text that does not read as JSON goes as a string) or the XML. A small view model stands for
// the displays under a few type numbers, so requests are routed into a model too; the scope (2), the
// graph (10), the bar graph (11), the multimeter (12) and the sensor tool (16) are the real ones, their
// bundles on a repository without an engine. Each request gets exactly one reply.
#include "core/json/Json.h"
#include "core/requests/HandlerArgs.h"
#include "core/threads/ZCallbacks.h"
#include "core/xml/OutsideXml.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/repository/ZDataRepository.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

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

// Reads its function and a number the way the displays do, and keeps one text in its section.
class FuzzViewModel : public ViewModelBase
{
public:
    using ViewModelBase::ViewModelBase;
    static ViewModelBase* Make(const QUuid& id, int32_t type) { return new FuzzViewModel(id, type); }

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override
    {
        const int32_t function = ViewModelInt(params, "Function");
        if (function == 1) {
            response.result = {{"Value", MakeJsonSafeDouble(params.value("Value", 0.0))}};
        } else {
            SetConnectError(response, function, 2000);
        }
    }
    void SaveToXml(QDomElement& element) override { element.setAttribute("State", mState); }
    void LoadFromXml(const QDomElement& element) override { mState = element.attribute("State").left(256); }

private:
    QString mState;
};

struct Replies
{
    void Take(HandlerArgs args) { texts.push_back(std::move(args.replyText)); }
    std::vector<std::string> texts;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(Quiet);
    ZDataRepository::CreateInstance();
    ZDataBundle2D::RegisterBundleClass();
    for (int32_t type : {7, 9}) {
        Check(ViewModelHandler::SetViewModelMaker(type, &FuzzViewModel::Make));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const RequestMethodTable& table = ViewModelHandler::Methods();
    const std::size_t pick = data[0] % (table.count + 2);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (pick == table.count + 1) {
        QDomDocument document;
        if (ReadOutsideXml(QByteArray::fromStdString(text), document)) {
            ViewModelHandler::GetOrCreateInstance()->LoadViewModels(document.documentElement());
            QDomDocument saved;
            QDomElement section = saved.createElement("ViewModels");
            saved.appendChild(section);
            ViewModelHandler::GetInstance()->SaveViewModels(section);
        }
    } else {
        JSONRPCRequest request;
        request.jsonrpc = "2.0";
        request.requestId = "f";
        request.object = "ViewModelHandler";
        request.method = pick < table.count ? table.methods[pick].name : "NoSuchMethod";
        if (ReadJson(text, request.params).Failed()) {
            request.params = text;
        }
        Replies replies;
        ViewModelHandler::HandleRequest(
            request, ZCallbackOut1<HandlerArgs>(
                         new ZCallbackWithOutput1<Replies, Replies, HandlerArgs>(&replies, &Replies::Take)));
        Check(replies.texts.size() == 1);
    }
    // Bounded memory across runs; also drives the teardown.
    if (ViewModelHandler::GetInstance() != nullptr &&
        ViewModelHandler::GetInstance()->GetViewModels().size() > 64) {
        ViewModelHandler::Destroy();
    }
    return 0;
}
