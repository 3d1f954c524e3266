/*
 * Keeps one set of strings behind a mutex that each operation holds for its whole length; adding a
 * key twice leaves a single entry.
 */
#include "hardware/interfaces/RestoredSensorKeys.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

QMutex gMutex;
QSet<QString> gKeys;

} // namespace

namespace RestoredSensorKeys {

void Add(const QString& key)
{
    QMutexLocker lock(&gMutex);
    gKeys.insert(key);
}

bool Contains(const QString& key)
{
    QMutexLocker lock(&gMutex);
    return gKeys.contains(key);
}

void Clear()
{
    QMutexLocker lock(&gMutex);
    gKeys.clear();
}

} // namespace RestoredSensorKeys
