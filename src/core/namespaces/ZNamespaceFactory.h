#pragma once

#include "core/namespaces/IMajorSubsystem.h"
#include "core/namespaces/ZNumberedObjectID.h"

#include <QMap>
#include <QString>

#include <functional>

namespace Namespaces {

// Names of numbered objects: default names from per-namespace formats, and the names of no, missing
// and live ("monitor") objects.
class INamespaceFactory : public IMajorSubsystem
{
public:
    virtual QString GetNullIdName(const QString& nameSpace) = 0;
    virtual QString GetDefaultName(const ZNumberedObjectID& id) = 0;
    virtual QString GetMissingName(const QString& nameSpace) = 0;
    virtual QString GetMonitorName(const QString& nameSpace) = 0;
    // Stores the format (new or replacing); without create, only a namespace that has one already.
    virtual bool SetNameFormat(const QString& nameSpace, const QString& format, bool create) = 0;
};

// The plain factory: no formats of its own. One factory is installed for the whole process.
class ZNamespaceFactory : public INamespaceFactory
{
public:
    ZNamespaceFactory() = default;
    ~ZNamespaceFactory() override = default;

    void Start() override {}
    void Reset() override;
    void Shutdown() override {}
    QString GetNullIdName(const QString& nameSpace) override;
    QString GetDefaultName(const ZNumberedObjectID& id) override;
    QString GetMissingName(const QString& nameSpace) override;
    QString GetMonitorName(const QString& nameSpace) override;
    bool SetNameFormat(const QString& nameSpace, const QString& format, bool create) override;
    virtual bool IsNameAvailable(const QString& name);

    // The installed factory; installs a plain one when there is none.
    static ZNamespaceFactory* GetInstance();
    // Deletes the installed factory; the next GetInstance or program factory installs one again.
    static void Uninstall();

protected:
    // Installs the factory that make creates, unless one is installed already (make is then not
    // called). Returns the installed factory.
    static ZNamespaceFactory* InstallIfNone(ZNamespaceFactory* (*make)());

    QMap<QString, QString> mFormats; // default-name format per namespace
};

// Whether a data source of the repository answers to a name (the repository registers it when it
// exists); kind as the repository's name test takes it.
using NameInUseQuery = std::function<bool(const QString& name, int kind)>;
void SetNameInUseQuery(NameInUseQuery query);
// The registered query's answer; false while none is registered.
bool IsNameInUse(const QString& name, int kind);

} // namespace Namespaces
