#include "data/storage/StorageValues.h"

#include "core/xml/XmlAttributes.h"
#include "data/api/IDataStorage.h"
#include "data/storage/StorageLimits.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace StorageValues {

namespace {

void LogRefused(const char* storage, const QString& name, const QString& text)
{
    qDebug().noquote() << QStringLiteral("%1::Open: refused the attribute %2=\"%3\"")
                              .arg(QLatin1String(storage), name, text.left(64));
}

} // namespace

bool IsWholeNumber(const ZStoredValue& value)
{
    if (value.IsImaginary()) {
        return false;
    }
    const double x = value.GetValue();
    return std::isfinite(x) && x == std::trunc(x);
}

int ClampReadCount(uint32_t first, int n, uint64_t count)
{
    const int64_t available = static_cast<int64_t>(count) - first;
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(std::max(n, 0), available)));
}

uint32_t ReadText(const IDataStorage& storage, uint32_t index, ZStoredString& out)
{
    ZStoredValue value;
    const uint32_t code = storage.GetValue(index, value);
    out = value;
    return code;
}

uint32_t ReadTexts(const IDataStorage& storage, uint32_t first, int& n, std::vector<ZStoredString>& out)
{
    std::vector<ZStoredValue> values;
    const uint32_t code = storage.GetValues(first, n, values);
    if (code == DataErrorCode::NoError) {
        ValuesToTexts(values, out);
    }
    return code;
}

void ValuesToTexts(const std::vector<ZStoredValue>& values, std::vector<ZStoredString>& texts)
{
    texts.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        texts[i] = values[i];
    }
}

std::vector<ZStoredValue> TextsToValues(const std::vector<ZStoredString>& texts)
{
    std::vector<ZStoredValue> values;
    values.reserve(texts.size());
    for (const ZStoredString& text : texts) {
        values.emplace_back(text);
    }
    return values;
}

bool CountStridedDoubles(const char* storage, const double* first, const double* end, uint32_t n, int stride,
                         uint32_t& taken)
{
    taken = 0;
    if (stride <= 0 || first == nullptr || end < first) {
        qDebug().noquote() << QStringLiteral("%1::AppendDoubles: refused a block with stride %2")
                                  .arg(QLatin1String(storage))
                                  .arg(stride);
        return false;
    }
    const uint64_t available = (static_cast<uint64_t>(end - first) + stride - 1) / stride;
    taken = static_cast<uint32_t>(std::min<uint64_t>(n, available));
    return true;
}

double ReadDouble(const QDomElement& element, const QString& name, double fallback, bool mustBeFinite,
                  const char* storage)
{
    if (!element.hasAttribute(name)) {
        return fallback;
    }
    const QString text = element.attribute(name);
    double value = 0.0;
    if (!XmlTextToDouble(text, value) || (mustBeFinite && !std::isfinite(value))) {
        LogRefused(storage, name, text);
        return fallback;
    }
    return value;
}

uint32_t ReadCount(const QDomElement& element, const QString& name, uint32_t fallback, const char* storage)
{
    if (!element.hasAttribute(name)) {
        return fallback;
    }
    const QString text = element.attribute(name);
    uint32_t value = 0;
    if (!XmlTextToUInt(text.trimmed(), value)) {
        LogRefused(storage, name, text);
        return fallback;
    }
    // Nothing backs a computed count: a few digits must not make a series of billions of values.
    if (value > kMaxStorageValues) {
        qDebug().noquote() << QStringLiteral("%1::Open: the count %2 is cut to %3")
                                  .arg(QLatin1String(storage))
                                  .arg(value)
                                  .arg(kMaxStorageValues);
        return kMaxStorageValues;
    }
    return value;
}

double ReadEpsilon(const QDomElement& element, const QString& name, double fallback, const char* storage)
{
    const double epsilon = ReadDouble(element, name, fallback, true, storage);
    if (epsilon < 0.0) {
        LogRefused(storage, name, element.attribute(name));
        return fallback;
    }
    return epsilon;
}

} // namespace StorageValues
