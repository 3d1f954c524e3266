#pragma once

#include "core/page/IJavascriptSink.h"

#include <QStringList>
#include <QWebEnginePage>

// The page that shows the web content: logs its console warnings and errors, lets certificate
// errors stop a load, opens pages asked for by window.open in windows of their own, and runs the
// scripts that any thread hands it on the GUI thread, once the page has loaded.
class TavikWebPage : public QWebEnginePage, public IJavascriptSink
{
    Q_OBJECT
public:
    TavikWebPage();
    ~TavikWebPage() override;

    // From any thread: queued to the GUI thread, in the order handed over; no result.
    void EvaluateJavascript(const QString& script) override;
    // GUI thread: runs the script now when the page has loaded, else holds it until the page has; held
    // scripts run in the order they were handed over. No result.
    void RunWhenLoaded(const QString& script);
    bool IsLoaded() const { return mLoaded; }

    // "Warn:  (file:line) message" or "Error: (file:line) message"; empty for what is not logged.
    static QString FormatConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                        int lineNumber, const QString& sourceId);

signals:
    void evaluateJS(const QString& script);

public slots:
    void onEvaluateJS(const QString& script);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;
    bool certificateError(const QWebEngineCertificateError& error) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // The interceptor does not see redirects of navigations as such; they are refused here.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void OnLoadStarted();
    void OnLoadFinished(bool ok);

    bool mLoaded = false;
    bool mDroppedHeldScripts = false;
    QStringList mHeldScripts;
};
