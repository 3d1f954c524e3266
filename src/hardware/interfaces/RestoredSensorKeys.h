#pragma once

#include <QString>

// The process-wide keys of the sensors that interfaces restored from a saved experiment. Any thread.
namespace RestoredSensorKeys {
void Add(const QString& key);
bool Contains(const QString& key);
void Clear();
} // namespace RestoredSensorKeys
