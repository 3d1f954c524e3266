/*
 * Keeps names in a list rather than a set, so registration order survives and each lookup is a
 * linear scan under the mutex.
 */
#include "hardware/interfaces/SensorNameRegistry.h"

#include <QMutexLocker>

SensorNameRegistry& SensorNameRegistry::GetInstance()
{
    // Never destroyed: interfaces may register while static objects are being torn down.
    static SensorNameRegistry* instance = new SensorNameRegistry();
    return *instance;
}

void SensorNameRegistry::RegisterName(const QString& name)
{
    QMutexLocker lock(&mMutex);
    // Check and append share one lock, so two threads cannot both add the same name.
    if (!mUsedNames.contains(name, Qt::CaseSensitive)) {
        mUsedNames.append(name);
    }
}

bool SensorNameRegistry::IsNameUsed(const QString& name) const
{
    QMutexLocker lock(&mMutex);
    return mUsedNames.contains(name, Qt::CaseSensitive);
}

QStringList SensorNameRegistry::GetNames() const
{
    QMutexLocker lock(&mMutex);
    return mUsedNames;
}
