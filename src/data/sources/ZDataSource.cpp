/*
 * Holds what data sources have in common: names, units, generic type, accuracy, display range,
 * colour, number format and links to other sources. The setters store a value and tell listeners
 * through an event, often only when it differs from the old one. Save writes the state as
 * attributes of one element and Open reads them back, partly through the same setters, so loading
 * can raise events too. Links follow the related source: an undoable deletion moves an entry to a
 * suspended list, an undeletion moves it back. The repository is looked up at each use and may be
 * null.
 */
#include "data/sources/ZDataSource.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/strings/LabelFormats.h"
#include "core/xml/XmlAttributes.h"
#include "core/xml/XmlNumberFormatter.h"
#include "data/api/IRepository.h"
#include "data/api/IRepositoryInternals.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDomDocument>

#include <atomic>

namespace {

// With this accuracy type the MinAccuracy and MaxAccuracy attributes hold the ids of sources; with
// any other type they hold numbers.
constexpr int kSourceTokenAccuracy = 3;
// One bit of the flags GetName takes; the other bits are ignored there.
constexpr uint32_t kWithSymbolFlag = 8;
// An older generic type code that was merged into another.
constexpr int kRetiredGenericType = 71;
// Open turns a stored 71 into 34, and Save writes the type held, so an element saved again carries
// 34.
constexpr int kReplacingGenericType = 34;

const QString kNumberFormatterElement = QStringLiteral("DataSourceNumberFormatter");
const QString kRelationshipElement = QStringLiteral("DataSourceRelationship");

// The integer of the attribute, or fallback when it is missing or not a number.
int IntAttribute(const QDomElement& element, const QString& name, int fallback)
{
    int value = fallback;
    return ReadIntAttribute(element, name, value) ? value : fallback;
}

// A missing or unreadable attribute gives 0.0. Open therefore tests for DefaultAccuracy before it
// reads it, so that an absent one does not overwrite the current accuracy with 0.
double DoubleAttribute(const QDomElement& element, const QString& name)
{
    double value = 0.0;
    return ReadDoubleAttribute(element, name, value) ? value : 0.0;
}

// A NaN differs from everything, itself included.
bool Differs(double a, double b)
{
    // Setting NaN over NaN therefore counts as a change and raises the event again, while 0.0 and
    // -0.0 count as equal.
    return !(a == b);
}

std::atomic<uint64_t> gEuidChanges{0};

} // namespace

// Counts over all sources how often an EUID was replaced by another one. A caller that keeps an
// earlier result can compare the two to learn whether ids it remembers may be out of date.
uint64_t ZDataSource::EuidChangeCount()
{
    return gEuidChanges.load(std::memory_order_acquire);
}

ZDataSource::ZDataSource()
{
    mNumberFormatter.SetDefaultDigitCounts();
}

// Takes this object's handlers off the sources it is linked to, since a delegate left behind would
// call into a destroyed object. Without a repository the sources cannot be looked up, and only the
// lists are cleared.
ZDataSource::~ZDataSource()
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository != nullptr) {
        // Suspended entries are included because their sources are deleted but may still come back
        // and raise an event.
        const QList<DataSourceRelationship> all = mRelationships + mSuspendedRelationships;
        for (const DataSourceRelationship& entry : all) {
            ZData::IDataSource* related = repository->GetDataSource(entry.RelationshipDataSourceID);
            if (related == nullptr) {
                // The source of a suspended entry is no longer among the live ones, so the deleted
                // ones are searched as well.
                related = repository->GetDeletedDataSource(entry.RelationshipDataSourceID);
            }
            if (related != nullptr) {
                related->DataSourceDeleted.RemoveHandler(
                    MakeDelegate(this, &ZDataSource::OnRelatedSourceDeleted));
                related->DataSourceUndeleted.RemoveHandler(
                    MakeDelegate(this, &ZDataSource::OnRelatedSourceUndeleted));
            }
        }
    }
    mRelationships.clear();
    mSuspendedRelationships.clear();
}

ZDataToken ZDataSource::GetDataToken() const
{
    return ZDataToken(mEUID, QUuid(), static_cast<uint32_t>(GetDataSourceType()), GetUnit());
}

void ZDataSource::SetVisible(bool visible)
{
    if (visible == mVisible) {
        return;
    }
    // Built before the field changes, as it carries the old value along with the new one.
    ZData::ZVisibilityChangedEventArgs args(mVisible, visible);
    mVisible = visible;
    RaiseVisibilityChanged(args);
}

// Announces, on this object's own event, that another source is about to change its type: the
// token in the arguments is that of sourceId, not of this object. Answers false and raises nothing
// when there is no repository or it does not know the id.
bool ZDataSource::RaiseTypeChangingOf(const QUuid& sourceId, int32_t newType)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSource(sourceId) : nullptr;
    if (source == nullptr) {
        return false;
    }
    ZData::ZDataSourceTypeChangingArgs args(source->GetDataToken(), newType);
    RaiseDataSourceTypeChanging(args);
    return true;
}

// Writes both flags directly, so no visibility event goes out, unlike with SetVisible. The result
// is the new visibility: SetHidden(true) answers false.
bool ZDataSource::SetHidden(bool hidden)
{
    mHidden = hidden;
    mVisible = !hidden;
    return mVisible;
}

bool ZDataSource::SetCustomGenMeasTypeString(const QString& text)
{
    mCustomGenMeasTypeString = text;
    // Only with the custom generic type does this text serve as the type's name. Listeners then
    // hear of it through a unit event whose old and new unit are equal; with other types the text
    // is just stored.
    if (mGenericType == kCustomGenericType) {
        ZData::ZUnitChangedEventArgs args(mUnit, mUnit, false);
        RaiseUnitChanged(args);
    }
    return true;
}

// Kinds 1, 2 and 3 are the numbers that the name events carry for the short, long and symbol name,
// so the two have to stay in step. Any kind outside 1 to 4 gives the name of the generic type.
QString ZDataSource::GetNameByKind(int kind) const
{
    switch (kind) {
    case 1:
        return GetShortName();
    case 2:
        return GetLongName();
    case 3:
        return GetSymbolName();
    case 4:
        return GetMeasurementName();
    default:
        return GetGenericTypeName();
    }
}

QString ZDataSource::GetName(int32_t kind, uint32_t flags) const
{
    const QString name = GetNameByKind(kind);
    // The symbol is added only when asked for and not empty, and never to kind 3, which would show
    // it twice. With kind 1 and flags 8 the label is composed of the short name and the symbol;
    // with flags 0 it is the short name alone.
    if ((flags & kWithSymbolFlag) == 0 || kind == 3 || mSymbolName.isEmpty()) {
        return name;
    }
    return ComposeLabel(name, mSymbolName, false);
}

QString ZDataSource::GetGenericTypeName() const
{
    if (mGenericType == kCustomGenericType) {
        return mCustomGenMeasTypeString;
    }
    return ZHWResourceInfo::GetInstance()->GetGenericMeasurementName(mGenericType);
}

void ZDataSource::SetLongName(const QString& name)
{
    if (name == mLongName) {
        return;
    }
    ZData::ZNameChangedEventArgs args(mLongName, name, 2);
    mLongName = name;
    // The repository adjusts its qualifiers before the event, so listeners run when that is done.
    // The names come from the arguments because mLongName already holds the new one.
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        repository->UpdateNameQualifiersOnRename(GetDataSourceInterface(), args.mOldName, args.mNewName);
    }
    RaiseNameChanged(args);
}

void ZDataSource::SetShortName(const QString& name)
{
    if (name == mShortName) {
        return;
    }
    ZData::ZNameChangedEventArgs args(mShortName, name, 1);
    mShortName = name;
    RaiseNameChanged(args);
}

void ZDataSource::SetSymbolName(const QString& name)
{
    if (name == mSymbolName) {
        return;
    }
    ZData::ZNameChangedEventArgs args(mSymbolName, name, 3);
    mSymbolName = name;
    RaiseNameChanged(args);
    // Runs after the event, unlike in SetLongName, so a listener is called before the symbol
    // qualifiers are brought up to date.
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        repository->UpdateSymbolQualifiers();
    }
}

void ZDataSource::SetShowMeasurementSymbol(bool show)
{
    if (show == mShowMeasurementSymbol) {
        return;
    }
    mShowMeasurementSymbol = show;
    ZData::ZShowMeasurementSymbolArgs args(show);
    RaiseShowMeasurementSymbolChanged(args);
}

void ZDataSource::SetNamingConvention(int32_t convention)
{
    if (convention == mNamingConvention) {
        return;
    }
    ZData::ZNamingConventionEventArgs args(convention, mNamingConvention);
    mNamingConvention = convention;
    RaiseNamingConventionChanged(args);
}

void ZDataSource::SetShowUnits(bool show)
{
    if (show == mShowUnits) {
        return;
    }
    mShowUnits = show;
    ZData::ZMeasurementShowUnitsArgs args(show);
    RaiseShowUnitsChanged(args);
}

void ZDataSource::SetDefaultAccuracy(double accuracy)
{
    const bool changed = Differs(accuracy, mDefaultAccuracy);
    mDefaultAccuracy = accuracy;
    if (changed) {
        OnAccuracyChanged();
    }
}

// Writes the fields directly and raises no event for the accuracy or the number format; a caller
// that needs listeners to know has to tell them.
void ZDataSource::ResetDisplayRangeAndAccuracy()
{
    mDefaultMinimumDisplayValue = 0.0;
    mDefaultMaximumDisplayValue = 10.0;
    mDefaultAccuracy = 1e-6;
    mNumberFormatter.SetDefaultDigitCounts();
    ClearTypedAccuracies();
}

void ZDataSource::ClearTypedAccuracies()
{
    mMinAccuracyType1 = 0.0;
    mMaxAccuracyType1 = 0.0;
    mMinAccuracyType2 = 0.0;
    mMaxAccuracyType2 = 0.0;
    mMinAccuracySourceToken = ZDataToken();
    mMaxAccuracySourceToken = ZDataToken();
    // Type 0 makes GetMinAccuracy answer from mDefaultAccuracy, which is 1e-6 after
    // ResetDisplayRangeAndAccuracy.
    mAccuracyType = 0;
}

void ZDataSource::SetAccuracyType(int32_t type)
{
    const bool changed = type != mAccuracyType;
    mAccuracyType = type;
    if (changed) {
        OnAccuracyChanged();
    }
}

// Types 1 and 2 have fields of their own and type 0 uses the default accuracy. Any other type gets
// mMinAccuracy, the value set last for whatever type.
double ZDataSource::GetMinAccuracy(int32_t accuracyType) const
{
    switch (accuracyType) {
    case 0:
        return mDefaultAccuracy;
    case 1:
        return mMinAccuracyType1;
    case 2:
        return mMinAccuracyType2;
    default:
        return mMinAccuracy;
    }
}

double ZDataSource::GetMaxAccuracy(int32_t accuracyType) const
{
    switch (accuracyType) {
    case 1:
        return mMaxAccuracyType1;
    case 2:
        return mMaxAccuracyType2;
    default:
        return mMaxAccuracy;
    }
}

// Common part of the minimum and maximum setters, each of which passes its own three fields. With
// 0.5 stored for type 1, setting 0.2 for type 1 takes 0.5 as previous, writes 0.2 to typeOneField
// and lastField, and reports a change. With type 3 only lastField is written, and 0.2 is compared
// with 0.
void ZDataSource::ApplyAccuracy(double accuracy, int accuracyType, double& typeOneField, double& typeTwoField,
                                double& lastField)
{
    // Types without a stored pair compare with 0.
    double previous = 0.0;
    if (accuracyType == 1) {
        previous = typeOneField;
        typeOneField = accuracy;
    } else if (accuracyType == 2) {
        previous = typeTwoField;
        typeTwoField = accuracy;
    }
    lastField = accuracy;
    if (Differs(accuracy, previous)) {
        OnAccuracyChanged();
    }
}

void ZDataSource::SetMinAccuracy(double accuracy, int32_t accuracyType)
{
    ApplyAccuracy(accuracy, accuracyType, mMinAccuracyType1, mMinAccuracyType2, mMinAccuracy);
}

void ZDataSource::SetMaxAccuracy(double accuracy, int32_t accuracyType)
{
    ApplyAccuracy(accuracy, accuracyType, mMaxAccuracyType1, mMaxAccuracyType2, mMaxAccuracy);
}

void ZDataSource::ApplyAccuracyToken(ZDataToken& field, const ZDataToken& token)
{
    // The token's equality leaves the data-source type out.
    const bool changed = !(field == token);
    // Stored even when the two compare equal, so a token that differs only in its source type
    // still replaces the old one, without an event.
    field = token;
    if (changed) {
        OnAccuracyChanged();
    }
}

void ZDataSource::SetMinAccuracySourceToken(const ZDataToken& token)
{
    ApplyAccuracyToken(mMinAccuracySourceToken, token);
}

void ZDataSource::SetMaxAccuracySourceToken(const ZDataToken& token)
{
    ApplyAccuracyToken(mMaxAccuracySourceToken, token);
}

// The accuracy setters report here, so the exception for experimental constants, which raise
// nothing, is kept in one place.
void ZDataSource::OnAccuracyChanged()
{
    if (GetDataSourceType() == DataMeasSourceType::ExperimentalConstant) {
        return;
    }
    ZData::ZErrorChangedEventArgs args;
    RaiseErrorChanged(args);
}

void ZDataSource::CopyAccuracySettingsTo(ZDataSource& target) const
{
    // Has to be worked out before the assignments below make the two sides equal. A new accuracy
    // setting must be added to both the comparison and the copy, or a change in it goes
    // unreported.
    const bool differs =
        Differs(mDefaultAccuracy, target.mDefaultAccuracy) || Differs(mMinAccuracy, target.mMinAccuracy) ||
        Differs(mMaxAccuracy, target.mMaxAccuracy) || Differs(mMinAccuracyType2, target.mMinAccuracyType2) ||
        Differs(mMaxAccuracyType2, target.mMaxAccuracyType2) ||
        Differs(mMinAccuracyType1, target.mMinAccuracyType1) ||
        Differs(mMaxAccuracyType1, target.mMaxAccuracyType1) || mAccuracyType != target.mAccuracyType ||
        Differs(mDefaultMinimumDisplayValue, target.mDefaultMinimumDisplayValue) ||
        Differs(mDefaultMaximumDisplayValue, target.mDefaultMaximumDisplayValue) ||
        !(mMinAccuracySourceToken == target.mMinAccuracySourceToken) ||
        !(mMaxAccuracySourceToken == target.mMaxAccuracySourceToken);
    target.mDefaultAccuracy = mDefaultAccuracy;
    target.mMinAccuracy = mMinAccuracy;
    target.mMaxAccuracy = mMaxAccuracy;
    target.mMinAccuracyType2 = mMinAccuracyType2;
    target.mMaxAccuracyType2 = mMaxAccuracyType2;
    target.mMinAccuracyType1 = mMinAccuracyType1;
    target.mMaxAccuracyType1 = mMaxAccuracyType1;
    target.mAccuracyType = mAccuracyType;
    target.mDefaultMinimumDisplayValue = mDefaultMinimumDisplayValue;
    target.mDefaultMaximumDisplayValue = mDefaultMaximumDisplayValue;
    target.mMinAccuracySourceToken = mMinAccuracySourceToken;
    target.mMaxAccuracySourceToken = mMaxAccuracySourceToken;
    // One event for the whole copy, however many settings differ. It is raised on the target,
    // whose values changed, and does not pass through OnAccuracyChanged.
    if (differs) {
        ZData::ZErrorChangedEventArgs args;
        target.RaiseErrorChanged(args);
    }
}

QString ZDataSource::GetUnitName() const
{
    // The pointer, not the text, says whether there is a custom unit: an empty text is still
    // returned as the name.
    if (mCustomUnitString != nullptr) {
        return *mCustomUnitString;
    }
    return ZHWResourceInfo::GetInstance()->GetUnitName(mUnit);
}

void ZDataSource::GetAvailableUnits(QList<UnitChoice>& units) const
{
    units.clear();
    // A custom unit is offered as the only choice, with its text as the name; other units bring
    // the whole group they belong to.
    if (mUnit == kCustomUnit && mCustomUnitString != nullptr) {
        units.append(UnitChoice{kCustomUnit, *mCustomUnitString});
        return;
    }
    GetUnitsInGroup(mUnit, units);
}

// Changes the unit and, when the base unit was the custom one, the base unit with it. From custom
// to unit 5, the custom text is dropped, the base unit becomes 5 and its event goes out, then the
// unit becomes 5 and its event follows. With an ordinary base unit only the unit changes.
void ZDataSource::SetUnit(UnitType unit)
{
    if (unit == mUnit) {
        return;
    }
    ZData::ZUnitChangedEventArgs args(mUnit, unit, false);
    if (mUnit == kCustomUnit) {
        mCustomUnitString.reset();
    }
    // The custom text is gone once the unit changes, so a custom base unit cannot stay behind.
    // mUnit still holds the old unit while the base event runs.
    if (mBaseUnit == kCustomUnit) {
        mBaseUnit = unit;
        RaiseBaseUnitChanged(args);
    }
    mUnit = unit;
    RaiseUnitChanged(args);
}

void ZDataSource::ApplyCustomUnitString(const QString& text, bool raise, bool flag)
{
    if (mCustomUnitString != nullptr && *mCustomUnitString == text) {
        return;
    }
    // Kept for the events, because the first custom text overwrites the base unit just below.
    const int oldBaseUnit = mBaseUnit;
    // The first text switches both units to the custom one. When a text is already there, the
    // units stay as they are and only the text is replaced.
    if (mCustomUnitString == nullptr) {
        mCustomUnitString.reset(new QString);
        mBaseUnit = kCustomUnit;
        mUnit = kCustomUnit;
    }
    *mCustomUnitString = text;
    if (raise) {
        ZData::ZUnitChangedEventArgs args(oldBaseUnit, mUnit, flag);
        RaiseBaseUnitChanged(args);
        RaiseUnitChanged(args);
    }
}

// A source that does not accept custom units ignores the call: nothing changes and nothing is
// raised.
void ZDataSource::SetCustomUnitString(const QString& text, bool flag)
{
    if (AcceptsCustomUnit()) {
        ApplyCustomUnitString(text, true, flag);
    }
}

void ZDataSource::SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit, bool flag)
{
    // Either check can refuse, and then the source stays as it was. ApplyGenericTypeAndBaseUnit
    // makes no checks itself, so a direct caller has to know that the change is allowed.
    if (!AcceptsGenericTypeChange(genericType, baseUnit, setUnit) || !AcceptsBaseUnitChange()) {
        return;
    }
    ApplyGenericTypeAndBaseUnit(genericType, baseUnit, setUnit, true, flag);
}

void ZDataSource::ApplyGenericTypeAndBaseUnit(int genericType, int baseUnit, bool setUnit,
                                              bool raiseUnitEvents, bool flag)
{
    mCustomUnitString.reset();
    // Built before the fields change, because it carries the old generic type and the old base
    // unit.
    ZData::ZDataSourceGenericTypeUnitChangedArgs genericArgs(GetDataSourceInterface(), mGenericType,
                                                             mBaseUnit);
    mGenericType = genericType;
    // With the same base unit the whole block is skipped, so setUnit has no effect then and no
    // unit event goes out.
    if (baseUnit != mBaseUnit) {
        const int oldBaseUnit = mBaseUnit;
        const int oldUnit = mUnit;
        mBaseUnit = baseUnit;
        // With base unit 5 and unit 7, a call for base unit 9 with setUnit gives 9 for both and
        // raises two events. Without setUnit the unit stays 7 and only the base event is raised.
        const bool unitChanged = setUnit && baseUnit != mUnit;
        if (unitChanged) {
            mUnit = baseUnit;
        }
        // Both units are in place before the first event, so a listener of the base event already
        // finds the new unit.
        if (raiseUnitEvents) {
            ZData::ZUnitChangedEventArgs baseArgs(oldBaseUnit, baseUnit, flag);
            RaiseBaseUnitChanged(baseArgs);
            if (unitChanged) {
                ZData::ZUnitChangedEventArgs unitArgs(oldUnit, baseUnit, flag);
                RaiseUnitChanged(unitArgs);
            }
        }
    }
    ZData::IRepository* repository = ZData::GetRepository();
    // Independent of raiseUnitEvents and of whether anything differed, so listeners at the
    // repository hear of each call that gets this far.
    if (repository != nullptr && repository->DataSourceGenericTypeUnitChanged.HasHandlers()) {
        repository->DataSourceGenericTypeUnitChanged.Raise(*repository, genericArgs);
    }
}

void ZDataSource::SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag)
{
    // The base unit is passed as it stands, since the check wants one although the unit is about
    // to become the custom one.
    if (!AcceptsGenericTypeChange(genericType, mBaseUnit, false) || !AcceptsCustomUnit()) {
        return;
    }
    ApplyGenericTypeAndCustomUnit(genericType, text, true, flag);
}

void ZDataSource::ApplyGenericTypeAndCustomUnit(int genericType, const QString& text, bool raise, bool flag)
{
    // Set before the custom text, so listeners of the unit events already find the new generic
    // type.
    mGenericType = genericType;
    ApplyCustomUnitString(text, raise, flag);
}

void ZDataSource::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    if (!(formatter != mNumberFormatter)) {
        return;
    }
    ZData::ZNumberFormatterChangedEventArgs args(mNumberFormatter, formatter);
    mNumberFormatter = formatter;
    RaiseNumberFormatterChanged(args);
}

int32_t ZDataSource::IncrementUsageCount()
{
    return ++mUsageCount;
}

int32_t ZDataSource::DecrementUsageCount()
{
    // An unmatched decrement stops at 0, so the next increment gives 1 and not 0.
    mUsageCount = mUsageCount > 0 ? mUsageCount - 1 : 0;
    return mUsageCount;
}

// Decides whether Open takes the names from the element or leaves those the object has. The global
// setting overrules the rest; after it, time sources refuse and types not listed accept.
bool ZDataSource::UsesStoredNames()
{
    if (ZLocaleSettings::GetInstance().GetUseStoredNames()) {
        return true;
    }
    switch (GetDataSourceType()) {
    case DataMeasSourceType::SensorMeasurement:
    case DataMeasSourceType::ExperimentalConstant: {
        ZData::IDataSource* source = GetDataSourceInterface();
        bool prefer = false;
        // Sensor measurements and constants use the stored names only when the source has an
        // interface, answers the question and answers it with yes; each other outcome means no.
        return source != nullptr && source->GetStoredNamesPreference(prefer) && prefer;
    }
    case DataMeasSourceType::Time:
        return false;
    default:
        return true;
    }
}

// Writes the state as attributes that Open looks up under the same names, so a name changed here
// has to change there too. False only for a null element, which is left untouched.
bool ZDataSource::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(QStringLiteral("MeasurementName"), GetMeasurementName());
    element.setAttribute(QStringLiteral("LongName"), GetLongName());
    element.setAttribute(QStringLiteral("ShortName"), GetShortName());
    element.setAttribute(QStringLiteral("SymbolName"), GetSymbolName());
    WriteBoolAttribute(element, QStringLiteral("ShowMeasurementSymbol"), GetShowMeasurementSymbol());
    WriteIntAttribute(element, QStringLiteral("BaseUnit"), GetBaseUnit());
    WriteIntAttribute(element, QStringLiteral("DefaultUnit"), GetUnit());
    WriteIntAttribute(element, QStringLiteral("NamingConvention"), GetNamingConvention());
    element.setAttribute(QStringLiteral("EUID"), GetEUID().toString());
    WriteIntAttribute(element, QStringLiteral("GenericType"), GetGenericType());
    if (GetGenericType() == kCustomGenericType) {
        element.setAttribute(QStringLiteral("CustomGenMeasTypeString"), GetCustomGenMeasTypeString());
    }
    WriteBoolAttribute(element, QStringLiteral("Visible"), IsVisible());
    // Open takes a missing attribute as having no custom unit, so it is written only when there is
    // one, even if the text is empty.
    if (mCustomUnitString != nullptr) {
        element.setAttribute(QStringLiteral("CustomUnitString"), *mCustomUnitString);
    }
    WriteBoolAttribute(element, QStringLiteral("ShowUnits"), GetShowUnits());
    WriteDoubleAttribute(element, QStringLiteral("DefaultMinimumDisplayValue"),
                         GetDefaultMinimumDisplayValue());
    WriteDoubleAttribute(element, QStringLiteral("DefaultMaximumDisplayValue"),
                         GetDefaultMaximumDisplayValue());
    WriteDoubleAttribute(element, QStringLiteral("DefaultAccuracy"), GetDefaultAccuracy());
    WriteBoolAttribute(element, QStringLiteral("UsePreferredColor"), GetUsePreferredColor());
    // Written as a plain decimal number, which Open turns back with XmlTextToUInt.
    element.setAttribute(QStringLiteral("PreferredColor"), QString::number(GetPreferredColor().GetValue()));
    const int accuracyType = GetAccuracyType();
    WriteIntAttribute(element, QStringLiteral("AccuracyType"), accuracyType);
    if (accuracyType == kSourceTokenAccuracy) {
        element.setAttribute(QStringLiteral("MinAccuracy"),
                             GetMinAccuracySourceToken().GetDataSourceID().toString());
        element.setAttribute(QStringLiteral("MaxAccuracy"),
                             GetMaxAccuracySourceToken().GetDataSourceID().toString());
    } else {
        // Only the pair of the current accuracy type is written; values held for the other types
        // are not saved.
        WriteDoubleAttribute(element, QStringLiteral("MinAccuracy"), GetMinAccuracy(accuracyType));
        WriteDoubleAttribute(element, QStringLiteral("MaxAccuracy"), GetMaxAccuracy(accuracyType));
    }
    WriteNumberFormatter(element, kNumberFormatterElement, GetNumberFormatter());
    // Suspended entries are left out: their sources are deleted, so the element names only links
    // that are active now.
    for (const DataSourceRelationship& entry : mRelationships) {
        QDomElement child = CreateChildElement(element, kRelationshipElement);
        WriteIntAttribute(child, QStringLiteral("RelationshipType"), entry.RelationshipType);
        WriteIntAttribute(child, QStringLiteral("RelationshipDataSourceType"),
                          entry.RelationshipDataSourceType);
        child.setAttribute(QStringLiteral("RelationshipDataSourceID"),
                           entry.RelationshipDataSourceID.toString());
    }
    return true;
}

// Fills the object from an element that Save wrote. Attributes are optional, but their absence
// does not always mean the same: some then keep the current value, others become 0, false or
// empty. The order matters where a setter compares with what was read before it. Always answers
// true, also for an element without any attributes.
bool ZDataSource::Open(const QDomElement& element)
{
    bool isVirtual = false;
    if (GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
        ReadBoolAttribute(element, QStringLiteral("MeasurementIsVirtual"), isVirtual);
    }
    // A virtual sensor measurement takes its stored names whatever UsesStoredNames says. When
    // neither applies, the names the object already has stay.
    if (isVirtual || UsesStoredNames()) {
        SetLongName(element.attribute(QStringLiteral("LongName")));
        SetShortName(element.attribute(QStringLiteral("ShortName")));
        SetSymbolName(element.attribute(QStringLiteral("SymbolName")));
        mMeasurementName = element.attribute(QStringLiteral("MeasurementName"));
    }

    const int genericType = IntAttribute(element, QStringLiteral("GenericType"), 0);
    mGenericType = genericType == kRetiredGenericType ? kReplacingGenericType : genericType;
    if (genericType == kCustomGenericType &&
        element.hasAttribute(QStringLiteral("CustomGenMeasTypeString"))) {
        mCustomGenMeasTypeString = element.attribute(QStringLiteral("CustomGenMeasTypeString"));
    }
    // A source read from a file gets its first EUID here: only a change of one it had is counted.
    const QUuid stored(element.attribute(QStringLiteral("EUID")));
    if (stored != mEUID) {
        const bool had = !mEUID.isNull();
        mEUID = stored;
        // The id is stored before the count goes up, and the release here pairs with the acquire
        // in EuidChangeCount.
        if (had) {
            gEuidChanges.fetch_add(1, std::memory_order_release);
        }
    }

    // Done before SetUnit below, whose events may lead a listener to ask for the unit's name. A
    // text left from before is dropped when the element has none.
    if (element.hasAttribute(QStringLiteral("CustomUnitString"))) {
        mCustomUnitString.reset(new QString(element.attribute(QStringLiteral("CustomUnitString"))));
    } else {
        mCustomUnitString.reset();
    }

    // A missing attribute means false here and overrides the current setting, unlike "Visible" and
    // "ShowUnits".
    bool showSymbol = false;
    ReadBoolAttribute(element, QStringLiteral("ShowMeasurementSymbol"), showSymbol);
    SetShowMeasurementSymbol(showSymbol);
    bool visible = true;
    if (ReadBoolAttribute(element, QStringLiteral("Visible"), visible)) {
        SetVisible(visible);
    }
    // Written without an event and ahead of SetUnit, which looks at the base unit and replaces it
    // when it is the custom one.
    if (element.hasAttribute(QStringLiteral("BaseUnit"))) {
        mBaseUnit = IntAttribute(element, QStringLiteral("BaseUnit"), 0);
    }
    SetUnit(IntAttribute(element, QStringLiteral("DefaultUnit"), 0));
    SetNamingConvention(IntAttribute(element, QStringLiteral("NamingConvention"), 0));
    // Files always carry it; a file without it keeps the current setting, as "Visible" does.
    bool showUnits = mShowUnits;
    if (ReadBoolAttribute(element, QStringLiteral("ShowUnits"), showUnits)) {
        SetShowUnits(showUnits);
    }
    SetDefaultMinimumDisplayValue(DoubleAttribute(element, QStringLiteral("DefaultMinimumDisplayValue")));
    SetDefaultMaximumDisplayValue(DoubleAttribute(element, QStringLiteral("DefaultMaximumDisplayValue")));
    if (element.hasAttribute(QStringLiteral("DefaultAccuracy"))) {
        SetDefaultAccuracy(DoubleAttribute(element, QStringLiteral("DefaultAccuracy")));
    }

    if (element.hasAttribute(QStringLiteral("AccuracyType"))) {
        // The type goes in first because it decides whether the two accuracy attributes are read
        // as ids or as numbers, and which fields take them.
        SetAccuracyType(IntAttribute(element, QStringLiteral("AccuracyType"), 0));
        const int accuracyType = GetAccuracyType();
        if (accuracyType == kSourceTokenAccuracy) {
            // The element holds only the id, so the rest of the token is filled with a null id, 0
            // and -1.
            SetMaxAccuracySourceToken(
                ZDataToken(QUuid(element.attribute(QStringLiteral("MaxAccuracy"))), QUuid(), 0, -1));
            SetMinAccuracySourceToken(
                ZDataToken(QUuid(element.attribute(QStringLiteral("MinAccuracy"))), QUuid(), 0, -1));
        } else {
            SetMaxAccuracy(DoubleAttribute(element, QStringLiteral("MaxAccuracy")), accuracyType);
            SetMinAccuracy(DoubleAttribute(element, QStringLiteral("MinAccuracy")), accuracyType);
        }
    }

    // Read into a fresh formatter, so settings absent from the element do not linger from the
    // current one, and a single call to the setter raises at most one event.
    ZNumberFormatter formatter;
    ReadNumberFormatter(element, kNumberFormatterElement, formatter);
    SetNumberFormatter(formatter);

    // Reset first, so an element without colour attributes leaves no colour from before.
    mUsePreferredColor = false;
    mPreferredColor = ZColor();
    ReadBoolAttribute(element, QStringLiteral("UsePreferredColor"), mUsePreferredColor);
    uint32_t colour = 0;
    if (XmlTextToUInt(element.attribute(QStringLiteral("PreferredColor")), colour)) {
        mPreferredColor = ZColor(colour);
    }

    for (QDomElement child = element.firstChildElement(kRelationshipElement); !child.isNull();
         child = child.nextSiblingElement(kRelationshipElement)) {
        // An entry without an id points to no source and is skipped. A missing type does not drop
        // the entry but is kept as -1.
        if (!child.hasAttribute(QStringLiteral("RelationshipDataSourceID"))) {
            continue;
        }
        DataSourceRelationship entry;
        entry.RelationshipType = IntAttribute(child, QStringLiteral("RelationshipType"), -1);
        entry.RelationshipDataSourceType =
            IntAttribute(child, QStringLiteral("RelationshipDataSourceType"), -1);
        entry.RelationshipDataSourceID = QUuid(child.attribute(QStringLiteral("RelationshipDataSourceID")));
        mRelationships.append(entry);
    }
    return true;
}

void ZDataSource::AddRelationship(int relationshipType, int dataSourceType, const QUuid& id)
{
    DataSourceRelationship entry;
    entry.RelationshipType = relationshipType;
    entry.RelationshipDataSourceType = dataSourceType;
    entry.RelationshipDataSourceID = id;
    // A repeated entry ends here, before a handler is attached for it a second time.
    if (mRelationships.contains(entry)) {
        return;
    }
    mRelationships.append(entry);
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* related = repository != nullptr ? repository->GetDataSource(id) : nullptr;
    // The entry is kept even when the source cannot be found; only the handler for its deletion is
    // left out then.
    if (related != nullptr) {
        related->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZDataSource::OnRelatedSourceDeleted));
    }
}

namespace {

// Gives the position of the first entry with the id, or -1, which both handlers below take as not
// linked.
int IndexOfSource(const QList<DataSourceRelationship>& list, const QUuid& id)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].RelationshipDataSourceID == id) {
            return i;
        }
    }
    return -1;
}

} // namespace

// Moves or drops the link when its source is deleted. An undoable deletion suspends an active
// entry; a final one removes it for good. The handler for deletions stays attached in the first
// case, so that a final deletion of the same source can arrive here later.
void ZDataSource::OnRelatedSourceDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args)
{
    const QUuid id = sender.GetEUID();
    const int active = IndexOfSource(mRelationships, id);
    if (active >= 0) {
        const DataSourceRelationship entry = mRelationships.takeAt(active);
        if (args.mUndoable) {
            mSuspendedRelationships.append(entry);
            sender.DataSourceUndeleted.AddHandler(MakeDelegate(this, &ZDataSource::OnRelatedSourceUndeleted));
        }
        return;
    }
    // Reached when no active entry has the id. If an undoable deletion suspended the entry and the
    // source is now deleted for good, it cannot come back, so the suspended entry goes too.
    const int suspended = IndexOfSource(mSuspendedRelationships, id);
    if (!args.mUndoable && suspended >= 0) {
        mSuspendedRelationships.removeAt(suspended);
    }
}

void ZDataSource::OnRelatedSourceUndeleted(ZData::IDataSource& sender, ZData::ZDataSourceUndeletedEventArgs&)
{
    const int suspended = IndexOfSource(mSuspendedRelationships, sender.GetEUID());
    if (suspended < 0) {
        return;
    }
    // The entry returns at the end of the list, so the order of the links can change after an
    // undo: A, B becomes B, A when A was deleted and restored.
    mRelationships.append(mSuspendedRelationships.takeAt(suspended));
    // Attached again by the next undoable deletion; left in place, handlers would pile up with
    // each round of deleting and undoing.
    sender.DataSourceUndeleted.RemoveHandler(MakeDelegate(this, &ZDataSource::OnRelatedSourceUndeleted));
}

// Takes active entries only, in list order, and both types have to match.
QList<QUuid> ZDataSource::GetRelatedSourceIDs(int relationshipType, int dataSourceType) const
{
    QList<QUuid> ids;
    for (const DataSourceRelationship& entry : mRelationships) {
        if (entry.RelationshipType == relationshipType &&
            entry.RelationshipDataSourceType == dataSourceType) {
            ids.append(entry.RelationshipDataSourceID);
        }
    }
    return ids;
}

QList<QUuid> ZDataSource::GetRelatedSourceIDsByType(int relationshipType, bool suspended) const
{
    QList<QUuid> ids;
    // Searches one list or the other, never both; a caller that wants all links has to ask twice.
    for (const DataSourceRelationship& entry : suspended ? mSuspendedRelationships : mRelationships) {
        if (entry.RelationshipType == relationshipType) {
            ids.append(entry.RelationshipDataSourceID);
        }
    }
    return ids;
}

// Counts active entries only, so the answer turns false while the last related source of this type
// is deleted, even if it can still be restored.
bool ZDataSource::HasRelationship(int relationshipType) const
{
    for (const DataSourceRelationship& entry : mRelationships) {
        if (entry.RelationshipType == relationshipType) {
            return true;
        }
    }
    return false;
}

bool ZDataSource::HasRelationship(int relationshipType, int dataSourceType) const
{
    return !GetRelatedSourceIDs(relationshipType, dataSourceType).isEmpty();
}
