#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The process-wide list of sensor names in use, in the order they were registered, each once. Names
// enter when an interface restores its sensors from a saved experiment and never leave; the root's name
// query reads it. Any thread.
class SensorNameRegistry
{
public:
    // Created on first use and kept for the whole process.
    static SensorNameRegistry& GetInstance();

    // Appends the name unless an equal one (exact, case-sensitive) is listed.
    void RegisterName(const QString& name);
    bool IsNameUsed(const QString& name) const;
    QStringList GetNames() const;

private:
    SensorNameRegistry() = default;

    mutable QMutex mMutex;
    QStringList mUsedNames;
};
