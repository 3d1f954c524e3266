#include "core/requests/RequestFrame.h"

#include "core/requests/RequestParams.h"

#include <QDebug>

#include <cstdio>
#include <string>

namespace {

void LogRefusal(const std::string& object, const std::string& method, const std::string& key,
                const char* what)
{
    qWarning().noquote() << QString::fromStdString(object + ":" + method + ": parameter \"" + key +
                                                   "\" refused (" + what + ")");
}

} // namespace

void RunRequestFrame(const RequestMethodTable& table, const JSONRPCRequest& request,
                     ZCallbackOut1<HandlerArgs> completion)
{
    const std::string object = request.object;
    const std::string method = request.method;
    JSONRPCResponse response = JSONRPCResponse::ReplyTo(request.requestId);
    static const JsonValue kNoParams = JsonValue::object();
    const bool isObject = request.params.is_object();
    if (!isObject && table.paramsMustBeObject) {
        LogRefusal(object, method, "params", "not an object");
        JSONRPCResponse::SendResponse(response, completion);
        return;
    }
    RequestContext context{request, isObject ? request.params : kNoParams, response, completion};
    try {
        if (table.preamble != nullptr && !table.preamble(context)) {
            JSONRPCResponse::SendResponse(response, completion);
            return;
        }
        const RequestMethodEntry* found = nullptr;
        for (std::size_t i = 0; i < table.count && found == nullptr; ++i) {
            if (method == table.methods[i].name) {
                found = &table.methods[i];
            }
        }
        if (found != nullptr) {
            found->method(context);
        } else if (table.traceUnsupported) {
            std::printf("!!!!!!!!!!!!! Unsupported %s Function: %s:%s\n", table.unsupportedLabel,
                        object.c_str(), method.c_str());
            std::fflush(stdout);
        }
    } catch (const RequestParamError& error) {
        LogRefusal(object, method, error.Key(), error.what());
        response.result = JsonValue();
    }
    JSONRPCResponse::SendResponse(response, completion);
}
