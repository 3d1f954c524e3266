#pragma once

#include <QDateTime>
#include <QUuid>
#include <QVariant>

#include <cstdint>

// What the sets of camera runs (video file sets and snapshot sets) read of their run and share about
// their sync offset.

// The run's value of the parameter; invalid when there is no manager or no such value.
QVariant ReadRunParameter(uint32_t runNumber, const QUuid& parameter);
// Run times are kept as date-times, or as seconds since the epoch when read from numbers.
QDateTime RunParameterTime(uint32_t runNumber, const QUuid& parameter);
// A sync offset beyond 1e12 seconds cannot be real; it is logged on save and dropped on open.
bool IsSuspiciousSyncOffset(double offset);
