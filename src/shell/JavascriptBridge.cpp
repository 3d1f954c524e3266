#include "shell/JavascriptBridge.h"

#include "shell/IJavascriptBridgeTarget.h"
#include "shell/WebView.h"

#include <QDebug>

JavascriptBridge::JavascriptBridge(WebView* view) : QObject(view), mView(view) {}

QString JavascriptBridge::getCommandLineArguments()
{
    return mView->Window()->getCommandLineArguments();
}

void JavascriptBridge::sendMessage(const QString& value)
{
    mView->Window()->sendMessage(value);
}

void JavascriptBridge::closeApp()
{
    mView->Window()->closeApp();
}

void JavascriptBridge::showGetFlashSite()
{
    mView->Window()->showGetFlashSite();
}

void JavascriptBridge::printPage(const QString& journalHtml)
{
    mView->Window()->printPage(journalHtml);
}

void JavascriptBridge::connectWebSocket(const QString& address, int port, bool isSSL, const QString& protocol)
{
    mView->Window()->connectWebSocket(address, port, isSSL, protocol);
}

void JavascriptBridge::closeWebSocket()
{
    mView->Window()->closeWebSocket();
}

void JavascriptBridge::sendWebSocketMessage(const QString& message)
{
    mView->Window()->sendWebSocketMessage(message);
}

void JavascriptBridge::log(const QString& message)
{
    qDebug() << "JS: " << message;
}
