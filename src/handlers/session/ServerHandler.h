#pragma once

#include "core/requests/RequestFrame.h"

#include <string>

// Receives the log lines of the page's local web server.
class WebSocketServerDelegate
{
public:
    virtual ~WebSocketServerDelegate() = default;
    virtual void onLog(const std::string& text) {}
};

// The request object "ServerHandler": keeps the page's web-server settings text in ".server.json" in
// the user's documents folder, unread by the engine, and answers the server commands with true.
class ServerHandler : public WebSocketServerDelegate
{
public:
    // The text a missing settings file stands for.
    static constexpr const char* kDefaultSettings =
        R"({"name":"Lumora Server","port":3001,"isEnabled":true})";

    static ServerHandler* GetInstance();
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    void onLog(const std::string& text) override;
    // The file's bytes, or the default text when there is no file.
    std::string getServerJsonString();
    // Replaces the file with the text as it is; false when it could not be written.
    bool writeServerJsonString(const std::string& text);

private:
    ServerHandler() = default;
};
