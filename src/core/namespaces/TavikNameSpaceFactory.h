#pragma once

#include "core/namespaces/ZNamespaceFactory.h"

// The program's namespace factory: default-name formats for runs, trials, pages and the other
// numbered kinds, and the names of no run, a missing run and the live run.
class TavikNameSpaceFactory : public Namespaces::ZNamespaceFactory
{
public:
    TavikNameSpaceFactory();

    QString GetNullIdName(const QString& nameSpace) override;
    QString GetMissingName(const QString& nameSpace) override;
    QString GetMonitorName(const QString& nameSpace) override;
    // True when no data source of the repository answers to the name.
    bool IsNameAvailable(const QString& name) override;

    // Installs the program's factory unless a factory is installed already.
    static void CreateInstance();
};
