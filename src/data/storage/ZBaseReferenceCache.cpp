#include "data/storage/ZBaseReferenceCache.h"

#include <QDebug>
#include <QDomElement>

namespace {

const QString kIdAttribute = QStringLiteral("EUID");

} // namespace

ZBaseReferenceCache::ZBaseReferenceCache() : ZRecordCache(false)
{
    Reserve(0);
    SetEpsilon(kReferenceEpsilon);
}

ZBaseReferenceCache::ZBaseReferenceCache(ForOpen)
{
    SetEpsilon(kReferenceEpsilon);
}

void ZBaseReferenceCache::SaveId(QDomElement& element, const QUuid& id)
{
    if (!element.isNull()) {
        element.setAttribute(kIdAttribute, id.toString(QUuid::WithBraces));
    }
}

QUuid ZBaseReferenceCache::OpenId(const QDomElement& element)
{
    const QString text = element.attribute(kIdAttribute);
    const QUuid id(text);
    if (id.isNull() && !text.isEmpty()) {
        qDebug().noquote() << QStringLiteral("ZBaseReferenceCache::Open: refused the id \"%1\"").arg(text);
    }
    return id;
}

uint32_t ZBaseReferenceCache::ResolveValue(const ZStoredValue& record, ZStoredValue& out) const
{
    const uint32_t number = ReferenceNumber(record);
    return IsTrial(record) ? ResolveTrialValue(number, out) : ResolveRunValue(number, out);
}

uint32_t ZBaseReferenceCache::ResolveText(const ZStoredValue& record, ZStoredString& out) const
{
    const uint32_t number = ReferenceNumber(record);
    return IsTrial(record) ? ResolveTrialText(number, out) : ResolveRunText(number, out);
}

uint32_t ZBaseReferenceCache::WriteText(const ZStoredValue& record, const ZStoredString& text)
{
    const uint32_t number = ReferenceNumber(record);
    return IsTrial(record) ? WriteTrialText(number, text) : WriteRunText(number, text);
}

uint32_t ZBaseReferenceCache::GetValue(uint32_t index, ZStoredValue& out) const
{
    ZStoredValue record;
    const uint32_t code = GetRecord(index, record);
    out.Clear();
    if (code != DataErrorCode::NoError) {
        return code;
    }
    if (ReadsStoredValues()) {
        out = record;
        return DataErrorCode::NoError;
    }
    if (!IsReference(record)) {
        return DataErrorCode::UndefinedResult;
    }
    const uint32_t resolved = ResolveValue(record, out);
    // A value that is no number shows as an empty one.
    if (resolved == DataErrorCode::InvalidValue) {
        out.Clear();
        return DataErrorCode::NoError;
    }
    return resolved;
}

uint32_t ZBaseReferenceCache::GetText(uint32_t index, ZStoredString& out) const
{
    ZStoredValue record;
    const uint32_t code = GetRecord(index, record);
    out.Clear();
    if (code != DataErrorCode::NoError) {
        return code;
    }
    if (!IsReference(record)) {
        return DataErrorCode::UndefinedResult;
    }
    return ResolveText(record, out);
}

uint32_t ZBaseReferenceCache::GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const
{
    uint32_t code = ReadRecords(first, n, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    for (ZStoredValue& element : out) {
        if (!IsReference(element)) {
            return DataErrorCode::ValueNotFound;
        }
        ZStoredValue value;
        if (IsTrial(element)) {
            code = ResolveTrialValue(ReferenceNumber(element), value);
        } else {
            code = ResolveRunValue(ReferenceNumber(element), value);
            if (code == DataErrorCode::InvalidValue) {
                value.Clear();
                code = DataErrorCode::NoError;
            } else if (code != DataErrorCode::NoError) {
                element = value;
                return code;
            }
        }
        element = value;
    }
    return code;
}

uint32_t ZBaseReferenceCache::GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const
{
    std::vector<ZStoredValue> records;
    uint32_t code = ReadRecords(first, n, records);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    out.assign(records.size(), ZStoredString());
    for (size_t i = 0; i < records.size(); ++i) {
        if (!IsReference(records[i])) {
            return DataErrorCode::ValueNotFound;
        }
        code = ResolveText(records[i], out[i]);
        if (code != DataErrorCode::NoError && !IsTrial(records[i])) {
            return code;
        }
    }
    return code;
}

uint32_t ZBaseReferenceCache::ReplaceValue(uint32_t index, const ZStoredValue& value)
{
    if (IsTextStorage()) {
        return WriteRecord(index, value);
    }
    ZStoredValue record;
    if (const uint32_t code = GetRecord(index, record)) {
        return code;
    }
    if (!IsReference(record)) {
        return DataErrorCode::UndefinedResult;
    }
    const uint32_t number = ReferenceNumber(record);
    return IsTrial(record) ? WriteTrialValue(number, value) : WriteRunValue(number, value);
}

uint32_t ZBaseReferenceCache::ReplaceText(uint32_t index, const ZStoredString& text)
{
    ZStoredValue record;
    if (const uint32_t code = GetRecord(index, record)) {
        return code;
    }
    if (!IsReference(record)) {
        return DataErrorCode::UndefinedResult;
    }
    return WriteText(record, text);
}

uint32_t ZBaseReferenceCache::ReplaceTexts(uint32_t first, const std::vector<ZStoredString>& texts)
{
    uint32_t result = DataErrorCode::InvalidOperation;
    size_t next = 0;
    for (uint32_t i = first; i < mCount && next < texts.size(); ++i) {
        ZStoredValue record;
        GetRecord(i, record);
        // A plain record keeps its place and leaves the text for the next reference.
        if (!IsReference(record)) {
            result = DataErrorCode::UndefinedResult;
            continue;
        }
        result = WriteText(record, texts[next++]);
    }
    return result;
}
