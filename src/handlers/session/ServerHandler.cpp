#include "handlers/session/ServerHandler.h"

#include "core/requests/RequestParams.h"
#include "files/FileManager.h"

#include <cstdio>

namespace {

// Empty when the documents folder is unknown: then there is no file to read or write.
std::string SettingsPath()
{
    FileManager::GetInstance();
    const std::string documents = FileManager::getDocumentsPath("system");
    return documents.empty() ? std::string() : documents + "/.server.json";
}

void AnswerTrue(RequestContext& c)
{
    c.response.result = true;
}

const RequestMethodEntry kMethods[] = {
    {"getServerJsonString",
     [](RequestContext& c) { c.response.result = ServerHandler::GetInstance()->getServerJsonString(); }},
    {"writeServerJsonString",
     [](RequestContext& c) {
         const std::string text = RequestParams::Text(c.params, "jsonString");
         c.response.result = ServerHandler::GetInstance()->writeServerJsonString(text);
     }},
    {"startWebServerIfEnabled", AnswerTrue},
    {"startWebServer", AnswerTrue},
    {"stopWebServer", AnswerTrue},
    {"logout", AnswerTrue},
    {"overridePreviousSession", AnswerTrue},
};

} // namespace

ServerHandler* ServerHandler::GetInstance()
{
    static ServerHandler instance;
    return &instance;
}

const RequestMethodTable& ServerHandler::Methods()
{
    static const RequestMethodTable table{"ServerHandler", kMethods, std::size(kMethods),
                                          nullptr,         false,    false};
    return table;
}

void ServerHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    GetInstance();
    RunRequestFrame(Methods(), request, std::move(completion));
}

void ServerHandler::onLog(const std::string& text)
{
    std::printf("[WebSocketServer] %s", text.c_str());
    std::fflush(stdout);
}

std::string ServerHandler::getServerJsonString()
{
    const std::string path = SettingsPath();
    if (path.empty() || !FileManager::exists(path)) {
        return kDefaultSettings;
    }
    return FileManager::readTextFile(path);
}

bool ServerHandler::writeServerJsonString(const std::string& text)
{
    const std::string path = SettingsPath();
    return !path.empty() && FileManager::write(path, text);
}
