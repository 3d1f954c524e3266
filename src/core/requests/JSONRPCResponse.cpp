#include "core/requests/JSONRPCResponse.h"

#include <QDebug>

JSONRPCResponse JSONRPCResponse::ReplyTo(const std::string& requestId)
{
    JSONRPCResponse response;
    response.responseId = requestId;
    response.jsonrpc = "2.0";
    return response;
}

bool JSONRPCResponse::Write(std::string& out) const
{
    const std::size_t before = out.size();
    out += "{\"responseId\":";
    WriteJsonString(responseId, out);
    out += ",\"result\":";
    if (!WriteJson(result, out)) {
        out.resize(before);
        return false;
    }
    out += ",\"jsonrpc\":";
    WriteJsonString(jsonrpc, out);
    out += '}';
    return true;
}

void JSONRPCResponse::SendResponse(const JSONRPCResponse& response, ZCallbackOut1<HandlerArgs> completion)
{
    if (completion.IsEmpty()) {
        return;
    }
    HandlerArgs reply;
    if (!response.Write(reply.replyText)) {
        qWarning().noquote() << "JSONRPCResponse::SendResponse: Failed to write json reponse";
        return;
    }
    reply.responseId = response.responseId;
    completion.Invoke(std::move(reply));
}
