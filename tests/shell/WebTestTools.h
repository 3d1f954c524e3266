#pragma once

#include "shell/IJavascriptBridgeTarget.h"
#include "shell/TavikWebPage.h"
#include "shell/WebView.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Stands in for the main window behind the bridge and records what the page asked of it.
class RecordingBridgeTarget : public IJavascriptBridgeTarget
{
public:
    QStringList calls;
    QString arguments = QStringLiteral("p|a|b");

    QString getCommandLineArguments() override
    {
        calls << QStringLiteral("getCommandLineArguments");
        return arguments;
    }
    void sendMessage(const QString& value) override { calls << QStringLiteral("sendMessage:") + value; }
    void closeApp() override { calls << QStringLiteral("closeApp"); }
    void showGetFlashSite() override { calls << QStringLiteral("showGetFlashSite"); }
    void printPage(const QString& html) override { calls << QStringLiteral("printPage:") + html; }
    void connectWebSocket(const QString&, int, bool, const QString&) override {}
    void closeWebSocket() override {}
    void sendWebSocketMessage(const QString&) override {}
};

// A page with the bridge bound and the page-side functions the program calls.
inline QString BridgePageHtml(const QString& extraScript = QString())
{
    return QStringLiteral(
               "<html><head><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
               "window.received = []; window.events = []; window.seq = []; window.pauses = 0; window.resumes "
               "= 0;"
               "var nativeBridge = { receive: function (r) { window.received.push(r); } };"
               "function EventManager() {}"
               "EventManager.prototype.Raise = function (s, e, p) { window.events.push([s, e, p]); };"
               "var app = { onPause: function () { window.pauses++; }, onResume: function () { "
               "window.resumes++; } };"
               "new QWebChannel(qt.webChannelTransport, function (c) {"
               "  window.bridge = c.objects.javascriptBridge; window.bridgeReady = true; });") +
           extraScript + QStringLiteral("</script></head><body>page</body></html>");
}

// Loads the page from a file and waits until the bridge is bound.
inline bool LoadBridgePage(WebView& view, QTemporaryDir& dir, const QString& html = BridgePageHtml())
{
    const QString path = dir.filePath(QStringLiteral("index.html"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(html.toUtf8());
    file.close();
    bool loaded = false;
    // The connection ends with this call: a later load must not write to its finished frame.
    QObject scope;
    QObject::connect(view.Page(), &QWebEnginePage::loadFinished, &scope, [&loaded](bool) { loaded = true; });
    view.Page()->load(QUrl::fromLocalFile(path));
    if (!WaitFor([&] { return loaded; }, 20000)) {
        return false;
    }
    return WaitFor([&] { return view.eval(QStringLiteral("window.bridgeReady === true")).toBool(); }, 20000);
}
