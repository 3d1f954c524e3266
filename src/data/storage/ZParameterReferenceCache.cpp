/*
 * Turns a run or trial number into the value of one parameter, and edits back into it, with the
 * parameter manager as the place where values live. A read fetches a QVariant from the manager and
 * then converts it to a number or a text; a write converts the cell to a QVariant first and hands
 * that over. The manager is asked for anew on each access and may be null, which gives the same
 * code as a nonzero answer from it. The id and two integers held here travel through the element's
 * attributes in Save and Open.
 */
#include "data/storage/ZParameterReferenceCache.h"

#include "core/format/ZNumberFormatter.h"
#include "core/locale/ZLocaleSettings.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QDebug>
#include <QDomElement>
#include <QVariant>

namespace {

const QString kSourceTypeAttribute = QStringLiteral("DataMeasSourceType");
const QString kCacheTypeAttribute = QStringLiteral("DataParamCacheType");

// A looked-up parameter value as a number: empty for no value, the number of a double, else its text
// parsed; 12 when the text is no number.
uint32_t AsValue(uint32_t lookup, const QVariant& variant, ZStoredValue& out)
{
    out.Clear();
    // The lookup's code passes through unchanged with out already cleared, so a failed read never
    // leaves the previous row's value behind.
    if (lookup != DataErrorCode::NoError) {
        return lookup;
    }
    if (!variant.isValid() || variant.isNull()) {
        return DataErrorCode::NoError;
    }
    // Only a double skips the text route. An integer variant such as 7 is written out as "7" and
    // parsed back, which gives 7.0.
    if (variant.userType() == QMetaType::Double) {
        out = variant.toDouble();
        return DataErrorCode::NoError;
    }
    // The language's decimal point, also before any formatter has read the shared conventions.
    bool error = false;
    const double number = ZNumberFormatter::StringToDouble(
        variant.toString(), ZLocaleSettings::GetInstance().GetDecimalPoint(), &error);
    if (error) {
        return DataErrorCode::InvalidValue;
    }
    out = number;
    return DataErrorCode::NoError;
}

// Unlike AsValue this adds no error of its own: a missing value is an empty text with NoError, and
// a failed lookup is an empty text with the lookup's code.
uint32_t AsText(uint32_t lookup, const QVariant& variant, ZStoredString& out)
{
    out.Clear();
    if (lookup == DataErrorCode::NoError && variant.isValid() && !variant.isNull()) {
        out = variant.toString();
    }
    return lookup;
}

QVariant FromValue(const ZStoredValue& value)
{
    // An emptied cell clears the parameter rather than writing the 0 an empty record holds.
    return value.IsEmpty() ? QVariant() : QVariant(value.GetValue());
}

// Empty text becomes an invalid variant, the same form FromValue uses, so clearing a cell means
// the same to the manager for texts and numbers. AsText and AsValue read such a variant back as
// empty.
QVariant FromText(const ZStoredString& text)
{
    return text.GetText().isEmpty() ? QVariant() : QVariant(text.GetText());
}

} // namespace

ZParameterReferenceCache::ZParameterReferenceCache(const QUuid& parameterId, int32_t dataSourceType,
                                                   int32_t cacheType)
    : mEUID(parameterId), mDataMeasSourceType(dataSourceType), mDataParamCacheType(cacheType)
{
}

ZParameterReferenceCache::ZParameterReferenceCache() : ZBaseReferenceCache(ForOpen{}) {}

bool ZParameterReferenceCache::Save(QDomElement& element)
{
    const bool saved = ZStorageCacheBase::Save(element);
    SaveId(element, mEUID);
    // The element can still be null after the base class has saved, and then there is nothing to
    // carry the attributes. The result stays that of the base class either way.
    if (!element.isNull()) {
        element.setAttribute(kSourceTypeAttribute, mDataMeasSourceType);
        element.setAttribute(kCacheTypeAttribute, mDataParamCacheType);
    }
    return saved;
}

bool ZParameterReferenceCache::Open(const QDomElement& element)
{
    const bool opened = ZStorageCacheBase::Open(element);
    mEUID = OpenId(element);
    // A missing or unreadable attribute gives 0, since toInt returns 0 for text it cannot parse,
    // and no log line is written for it.
    mDataMeasSourceType = element.attribute(kSourceTypeAttribute).toInt();
    // Set before the attribute is looked at, so that an object opened a second time does not keep
    // its earlier type when the attribute is missing or refused.
    mDataParamCacheType = TextRows;
    if (element.hasAttribute(kCacheTypeAttribute)) {
        bool ok = false;
        const int type = element.attribute(kCacheTypeAttribute).toInt(&ok);
        // Both tests are needed: toInt gives 0 for "abc", which would pass the range check as
        // TextRows without a log line, while "3" parses well but lies above StoredRows. A refused
        // type does not make Open fail.
        if (ok && type >= TextRows && type <= StoredRows) {
            mDataParamCacheType = type;
        } else {
            qDebug().noquote() << QStringLiteral("ZParameterReferenceCache::Open: refused the cache type "
                                                 "\"%1\"")
                                      .arg(element.attribute(kCacheTypeAttribute));
        }
    }
    return opened;
}

// Copies the settings but none of the records. Nothing here keeps the pointer, so the caller has
// to take over the new object.
ZStorageCacheBase* ZParameterReferenceCache::CreateEmpty() const
{
    return new ZParameterReferenceCache(mEUID, mDataMeasSourceType, mDataParamCacheType);
}

// Folds a null manager and any nonzero answer into UndefinedResult. Success says only that the
// lookup worked; value may still be invalid, which AsValue and AsText read as empty.
uint32_t ZParameterReferenceCache::RunVariant(uint32_t number, QVariant& value) const
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    if (manager == nullptr || manager->GetParameterValueByNumber(mEUID, number, value) != 0) {
        return DataErrorCode::UndefinedResult;
    }
    return DataErrorCode::NoError;
}

uint32_t ZParameterReferenceCache::ResolveRunValue(uint32_t number, ZStoredValue& out) const
{
    QVariant value;
    const uint32_t lookup = RunVariant(number, value);
    return AsValue(lookup, value, out);
}

uint32_t ZParameterReferenceCache::ResolveRunText(uint32_t number, ZStoredString& out) const
{
    QVariant value;
    const uint32_t lookup = RunVariant(number, value);
    return AsText(lookup, value, out);
}

// Goes from the trial number to the trial's id and then asks for the parameter under that id. A
// parameter that the trial group does not have is read as a run parameter with the same trial id,
// so one column can show either kind.
uint32_t ZParameterReferenceCache::TrialVariant(uint32_t number, QVariant& value) const
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    if (manager == nullptr) {
        return DataErrorCode::UndefinedResult;
    }
    const QUuid trial = manager->GetTrialId(number);
    // A trial without a value for the parameter answers 0 with no value, read as empty.
    const int result = manager->GetTrialGroup() != nullptr && manager->GetTrialGroup()->HasParameter(mEUID)
                           ? manager->GetTrialParameterValue(value, trial, mEUID)
                           : manager->GetRunParameterValue(value, trial, mEUID);
    return result == 0 ? DataErrorCode::NoError : DataErrorCode::UndefinedResult;
}

uint32_t ZParameterReferenceCache::ResolveTrialValue(uint32_t number, ZStoredValue& out) const
{
    QVariant value;
    const uint32_t lookup = TrialVariant(number, value);
    return AsValue(lookup, value, out);
}

uint32_t ZParameterReferenceCache::ResolveTrialText(uint32_t number, ZStoredString& out) const
{
    QVariant value;
    const uint32_t lookup = TrialVariant(number, value);
    return AsText(lookup, value, out);
}

// Hands the number to the manager before the parameter id, whereas the read in RunVariant passes
// the id first.
uint32_t ZParameterReferenceCache::WriteRunValue(uint32_t number, const ZStoredValue& value)
{
    ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    if (manager == nullptr || manager->SetParameterValueByNumber(number, mEUID, FromValue(value)) != 0) {
        return DataErrorCode::UndefinedResult;
    }
    return DataErrorCode::NoError;
}

uint32_t ZParameterReferenceCache::WriteRunText(uint32_t number, const ZStoredString& text)
{
    ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    if (manager == nullptr || manager->SetParameterValueByNumber(number, mEUID, FromText(text)) != 0) {
        return DataErrorCode::UndefinedResult;
    }
    return DataErrorCode::NoError;
}

// Shared by numbers and texts once they are variants. Unlike TrialVariant it does not choose
// between trial and run parameters; the manager gets the trial's id and the parameter's id in a
// single call.
uint32_t ZParameterReferenceCache::WriteTrial(uint32_t number, const QVariant& value)
{
    ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    // The null test must stay in front, because GetTrialId is called on the manager while the
    // arguments are built.
    if (manager == nullptr || manager->SetParameterValue(manager->GetTrialId(number), mEUID, value) != 0) {
        return DataErrorCode::UndefinedResult;
    }
    return DataErrorCode::NoError;
}

uint32_t ZParameterReferenceCache::WriteTrialValue(uint32_t number, const ZStoredValue& value)
{
    return WriteTrial(number, FromValue(value));
}

uint32_t ZParameterReferenceCache::WriteTrialText(uint32_t number, const ZStoredString& text)
{
    return WriteTrial(number, FromText(text));
}
