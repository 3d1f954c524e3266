#pragma once

#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"

#include <QDomElement>
#include <QString>

#include <cstdint>
#include <vector>

class IDataStorage;

// Small pieces that several storages share: conversions between value and text cells, the read
// window of block reads, the doubles a strided block really holds, and checked XML numbers.
namespace StorageValues {

// Not imaginary, and the double equals its own truncation (NaN and infinities are not).
bool IsWholeNumber(const ZStoredValue& value);

// The n of a block read from first over count values: at most what lies there, never negative.
int ClampReadCount(uint32_t first, int n, uint64_t count);

// GetText and GetTexts of a storage whose texts are its values converted one by one.
uint32_t ReadText(const IDataStorage& storage, uint32_t index, ZStoredString& out);
uint32_t ReadTexts(const IDataStorage& storage, uint32_t first, int& n, std::vector<ZStoredString>& out);

void ValuesToTexts(const std::vector<ZStoredValue>& values, std::vector<ZStoredString>& texts);
std::vector<ZStoredValue> TextsToValues(const std::vector<ZStoredString>& texts);

// The doubles a block [first, end) with that stride holds, at most n; false (with a log line naming
// the storage) for a stride below 1 or a reversed block.
bool CountStridedDoubles(const char* storage, const double* first, const double* end, uint32_t n, int stride,
                         uint32_t& taken);

// An attribute read as a double: fallback when it is missing; fallback and a log line when it is not
// a number or fails the finite test asked for.
double ReadDouble(const QDomElement& element, const QString& name, double fallback, bool mustBeFinite,
                  const char* storage);
// The same for a count of values, which is cut to the most a storage holds with a log line.
uint32_t ReadCount(const QDomElement& element, const QString& name, uint32_t fallback, const char* storage);
// An epsilon: finite and not negative.
double ReadEpsilon(const QDomElement& element, const QString& name, double fallback, const char* storage);

} // namespace StorageValues
