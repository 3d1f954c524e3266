#pragma once

#include <QString>

// What the page's bridge object reaches: the main window's slots of the same names.
class IJavascriptBridgeTarget
{
public:
    virtual ~IJavascriptBridgeTarget() = default;
    virtual QString getCommandLineArguments() = 0;
    virtual void sendMessage(const QString& value) = 0;
    virtual void closeApp() = 0;
    virtual void showGetFlashSite() = 0;
    virtual void printPage(const QString& journalHtml) = 0;
    virtual void connectWebSocket(const QString& address, int port, bool isSSL, const QString& protocol) = 0;
    virtual void closeWebSocket() = 0;
    virtual void sendWebSocketMessage(const QString& message) = 0;
};
