#pragma once

#include <QWebEngineUrlRequestInterceptor>

// Blocks every request that a redirect caused; all others pass unchanged.
class RedirectInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};
