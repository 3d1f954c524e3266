#pragma once

#include <QObject>
#include <QString>

class WebView;

// The one native object the page calls, registered on the web channel as "javascriptBridge". Every
// slot but log forwards to the main window's slot of the same name; the bridge holds no state.
class JavascriptBridge : public QObject
{
    Q_OBJECT
public:
    explicit JavascriptBridge(WebView* view);

signals:
    void onSendMessage(const QString& value);

public slots:
    QString getCommandLineArguments();
    void sendMessage(const QString& value);
    void closeApp();
    void showGetFlashSite();
    void printPage(const QString& journalHtml);
    void connectWebSocket(const QString& address, int port, bool isSSL, const QString& protocol);
    void closeWebSocket();
    void sendWebSocketMessage(const QString& message);
    void log(const QString& message);

private:
    WebView* mView; // Qt parent
};
