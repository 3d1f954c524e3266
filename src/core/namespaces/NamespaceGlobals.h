#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>

namespace Namespaces {
class ZNamespaceFactory;
}

// The numbered-object registry and the namespace factory's singleton holder, kept together so that
// at process end the registry is emptied before the factory is deleted.
struct NamespaceGlobals
{
    ~NamespaceGlobals();

    QMutex lock; // guards the two maps
    QMap<QString, QList<int32_t>> inUse;
    QMap<QString, QList<int32_t>> released;
    std::unique_ptr<Namespaces::ZNamespaceFactory> factory;
};

NamespaceGlobals& GetNamespaceGlobals();
