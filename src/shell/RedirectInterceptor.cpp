#include "shell/RedirectInterceptor.h"

void RedirectInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeRedirect) {
        info.block(true);
    }
}
