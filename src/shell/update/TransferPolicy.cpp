#include "shell/update/TransferPolicy.h"

#include <QHostAddress>

bool IsLoopbackHttpUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool IsAllowedTransferUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 || IsLoopbackHttpUrl(url);
}
