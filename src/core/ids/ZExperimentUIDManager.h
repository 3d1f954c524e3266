#pragma once

#include "core/xml/ISavable.h"

#include <QUuid>

// The process-wide issuer of experiment identifiers (EUIDs). It keeps nothing to save, so its persistence
// operations write and read nothing.
class ZExperimentUIDManager : public ISavable
{
public:
    // Created on first use; lives until the process ends.
    static ZExperimentUIDManager* GetInstance();

    // A new random (version 4) identifier.
    QUuid CreateUID() const;

    bool Save(QDomElement& element) override { return true; }
    bool Open(const QDomElement& element) override { return true; }

private:
    ZExperimentUIDManager() = default;
};

// An identifier made once per run, the same on every read within the run.
const QUuid& GetStartupUID();
