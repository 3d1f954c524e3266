#include "core/namespaces/ZNamespaceFactory.h"

#include "core/namespaces/NamespaceGlobals.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace Namespaces {

void ZNamespaceFactory::Reset()
{
    ZNumberedObjectID::ClearAll();
}

QString ZNamespaceFactory::GetNullIdName(const QString&)
{
    return QStringLiteral("Bad namespace type");
}

QString ZNamespaceFactory::GetDefaultName(const ZNumberedObjectID& id)
{
    const auto it = mFormats.constFind(id.GetNamespace());
    if (it == mFormats.constEnd()) {
        return QString();
    }
    // A format without a place marker ("Calc%") is the name of every number; QString::arg would
    // return it too, but with a warning in the log each time.
    static const QRegularExpression marker(QStringLiteral("%L?[1-9]"));
    if (!it.value().contains(marker)) {
        return it.value();
    }
    return it.value().arg(id.GetNumber());
}

QString ZNamespaceFactory::GetMissingName(const QString&)
{
    return QStringLiteral("*");
}

QString ZNamespaceFactory::GetMonitorName(const QString&)
{
    return QStringLiteral("*");
}

bool ZNamespaceFactory::SetNameFormat(const QString& nameSpace, const QString& format, bool create)
{
    if (!create && !mFormats.contains(nameSpace)) {
        return false;
    }
    mFormats.insert(nameSpace, format);
    return true;
}

bool ZNamespaceFactory::IsNameAvailable(const QString&)
{
    return true;
}

ZNamespaceFactory* ZNamespaceFactory::InstallIfNone(ZNamespaceFactory* (*make)())
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    if (!g.factory) {
        g.factory.reset(make());
    }
    return g.factory.get();
}

ZNamespaceFactory* ZNamespaceFactory::GetInstance()
{
    return InstallIfNone([]() -> ZNamespaceFactory* { return new ZNamespaceFactory(); });
}

void ZNamespaceFactory::Uninstall()
{
    std::unique_ptr<ZNamespaceFactory> installed;
    {
        NamespaceGlobals& g = GetNamespaceGlobals();
        QMutexLocker locker(&g.lock);
        installed = std::move(g.factory);
    }
}

namespace {

struct QueryHolder
{
    QMutex lock;
    NameInUseQuery query;
};

QueryHolder& Query()
{
    static QueryHolder holder;
    return holder;
}

} // namespace

void SetNameInUseQuery(NameInUseQuery query)
{
    QMutexLocker locker(&Query().lock);
    Query().query = std::move(query);
}

bool IsNameInUse(const QString& name, int kind)
{
    NameInUseQuery query;
    {
        QMutexLocker locker(&Query().lock);
        query = Query().query;
    }
    return query && query(name, kind);
}

} // namespace Namespaces
