#include "shell/TavikWebPage.h"

#include <QDebug>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

namespace {
constexpr int kMaxConsoleMessageLength = 200;
// Scripts held for a page that does not load are bounded: the oldest give way.
constexpr int kMaxHeldScripts = 10000;
} // namespace

TavikWebPage::TavikWebPage() : QWebEnginePage(static_cast<QObject*>(nullptr))
{
    SetJavascriptSink(this);
    connect(this, &TavikWebPage::evaluateJS, this, &TavikWebPage::onEvaluateJS, Qt::AutoConnection);
    connect(this, &QWebEnginePage::loadStarted, this, &TavikWebPage::OnLoadStarted);
    connect(this, &QWebEnginePage::loadFinished, this, &TavikWebPage::OnLoadFinished);
}

TavikWebPage::~TavikWebPage()
{
    ClearJavascriptSink(this);
}

void TavikWebPage::EvaluateJavascript(const QString& script)
{
    emit evaluateJS(script);
}

void TavikWebPage::onEvaluateJS(const QString& script)
{
    RunWhenLoaded(script);
}

void TavikWebPage::RunWhenLoaded(const QString& script)
{
    if (mLoaded) {
        runJavaScript(script);
        return;
    }
    if (mHeldScripts.size() == kMaxHeldScripts) {
        if (!mDroppedHeldScripts) {
            qWarning() << "The page has not loaded; the oldest scripts held for it are dropped";
        }
        mDroppedHeldScripts = true;
        mHeldScripts.removeFirst();
    }
    mHeldScripts.append(script);
}

void TavikWebPage::OnLoadStarted()
{
    // Scripts run before the page's own would find none of its functions.
    mLoaded = false;
}

void TavikWebPage::OnLoadFinished(bool ok)
{
    if (!ok) {
        // A load that failed or gave way to another: the scripts wait for a page that loads.
        qDebug() << "Page load failed;" << mHeldScripts.size() << "scripts for the page wait";
        return;
    }
    mLoaded = true;
    mDroppedHeldScripts = false;
    const QStringList held = mHeldScripts;
    mHeldScripts.clear();
    for (const QString& script : held) {
        runJavaScript(script);
    }
}

QString TavikWebPage::FormatConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                           int lineNumber, const QString& sourceId)
{
    if (message.size() > kMaxConsoleMessageLength) {
        return QString();
    }
    const QString file = sourceId.mid(sourceId.lastIndexOf(QLatin1Char('/')) + 1);
    switch (level) {
    case WarningMessageLevel:
        return QStringLiteral("Warn:  (%1:%2) %3").arg(file, QString::number(lineNumber), message);
    case ErrorMessageLevel:
        return QStringLiteral("Error: (%1:%2) %3").arg(file, QString::number(lineNumber), message);
    default:
        return QString();
    }
}

void TavikWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                            int lineNumber, const QString& sourceId)
{
    const QString text = FormatConsoleMessage(level, message, lineNumber, sourceId);
    if (!text.isEmpty()) {
        qDebug().noquote() << text;
    }
}

bool TavikWebPage::certificateError(const QWebEngineCertificateError& error)
{
    // A page with a broken certificate is not shown: the error stops the load.
    qWarning().noquote() << "Tavik Web Page received certificate error" << error.url().toString()
                         << error.errorDescription();
    return false;
}

QWebEnginePage* TavikWebPage::createWindow(WebWindowType)
{
    auto* view = new QWebEngineView;
    auto* page = new QWebEnginePage(view);
    view->setWindowFlags(Qt::WindowStaysOnTopHint);
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Such windows do not keep the program running once the main window has closed.
    view->setAttribute(Qt::WA_QuitOnClose, false);
    view->setPage(page);
    view->show();
    return page;
}

bool TavikWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeRedirect) {
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
