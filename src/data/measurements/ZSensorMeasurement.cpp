/*
 * Ties a data source to one hardware measurement and keeps its names, units, number format and
 * channel labels. Attaching copies the hardware's description into the source's own fields and
 * subscribes to its colour and digit changes; later questions go through Hardware(), which can be
 * null, so the methods here check it and have an answer without it. Two flags remember that the
 * user chose the format, and once either is set the hardware's digit changes are ignored. The type
 * and unit setters act only for the user-defined sensor and pass the change on to its calibration.
 * A non-null real sensor ID marks a copy, which keeps its own names.
 */
#include "data/measurements/ZSensorMeasurement.h"

#include "core/ids/SharedEnums.h"
#include "core/strings/LabelFormats.h"
#include "core/values/UnitTable.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IRepositoryInternals.h"
#include "data/sources/ClassMakers.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <algorithm>
#include <any>
#include <cmath>

namespace {

// Save writes these attribute names and Open looks them up, so a renamed one would make existing
// experiments read as if the setting were absent.
const QString kChannelIDNameAttribute = QStringLiteral("ChannelIDName");
const QString kShowChannelIDNameAttribute = QStringLiteral("ShowChannelIDName");
const QString kUserChangedOutputFormatModeAttribute = QStringLiteral("UserChangedOutputFormatMode");
const QString kUserChangedDigitsCountAttribute = QStringLiteral("UserChangedDigitsCount");
const QString kRealSensorMeasurementIDAttribute = QStringLiteral("RealSensorMeasurementID");
const QString kTrueText = QStringLiteral("TRUE");

constexpr int32_t kUserDefinedSensorID = 20165;
constexpr int32_t kUserDefinedMeasurementID = 5;
constexpr int32_t kNamesPreferringSensorID = 21000;
// The wireless interface whose channels 0 and 1 are ports rather than devices.
constexpr int32_t kPortInterfaceType = 1057;
// Bits of GetName's flags argument: 9, for example, asks for both the channel label and the
// symbol.
constexpr uint32_t kWithChannelLabelFlag = 1;
constexpr uint32_t kWithSymbolFlag = 8;
constexpr int32_t kSymbolKind = 3;
constexpr double kResolutionWithoutHardware = 1e-8;
// The hardware's base unit of a measurement without units.
constexpr UnitType kNoBaseUnit = 0;

// The hardware's digit count as a whole number; the formatter clamps it into its mode's range.
int DigitCountOf(const Halyx::IMeasurement& measurement)
{
    const double digits = measurement.GetPrecision();
    // NaN would pass through the clamp and give lround nothing usable, so it and the infinities
    // count as 0 digits.
    if (!std::isfinite(digits)) {
        return 0;
    }
    // Clamping first keeps the rounded value well inside int: 2.5 becomes 3 and 5000 becomes 1000.
    return static_cast<int>(std::lround(std::clamp(digits, -1000.0, 1000.0)));
}

} // namespace

// With a null realId this is an original, which takes missing names from the hardware on
// attaching; otherwise it is a copy and its names are left alone.
ZSensorMeasurement::ZSensorMeasurement(const QUuid& euid, const QUuid& realId)
    : ZDataMeasurementBinding(euid), mRealSensorMeasurementID(realId)
{
    mDataGroup = kRunDataGroup;
}

ZSensorMeasurement::ZSensorMeasurement(const QUuid& euid) : ZSensorMeasurement(euid, QUuid()) {}

// Used for loading: the ID is null and, unlike in the other constructors, the data group is not
// set here.
ZSensorMeasurement::ZSensorMeasurement() : ZDataMeasurementBinding(QUuid()) {}

ZSensorMeasurement::~ZSensorMeasurement()
{
    // Deletions are announced at once, not queued behind a flush that never comes.
    mDeferringEvents = false;
    // The data sets go before the source itself is announced as deleted. Both steps run in the
    // destructor's body, where virtual calls still reach this class.
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

// ---- Hardware links ----

Halyx::ISensor* ZSensorMeasurement::SensorOf() const
{
    // Looked up on each call instead of being stored, so the answer follows attaching and
    // detaching.
    return Hardware() != nullptr ? Hardware()->GetSensor() : nullptr;
}

Halyx::IInterface* ZSensorMeasurement::InterfaceOf() const
{
    const Halyx::ISensor* sensor = SensorOf();
    return sensor != nullptr ? sensor->GetInterface() : nullptr;
}

Halyx::ICalibration* ZSensorMeasurement::CalibrationOf() const
{
    return Hardware() != nullptr ? Hardware()->GetCalibration() : nullptr;
}

bool ZSensorMeasurement::IsReadyToRecord()
{
    const Halyx::ISensor* sensor = SensorOf();
    // A non-null sensor was reached through Hardware(), so the two Hardware() calls that follow
    // need no null check of their own.
    return sensor != nullptr && sensor->IsConnected() && sensor->IsTurnedOn() && Hardware()->IsAvailable() &&
           Hardware()->IsEnabled();
}

bool ZSensorMeasurement::IsIonSelective()
{
    return Hardware() != nullptr && Hardware()->IsISE();
}

// Gates the type and unit setters and the calibration part of Open. Both the sensor's ID and the
// measurement's ID must match; without hardware the answer is false, so those setters then do
// nothing.
bool ZSensorMeasurement::AllowsUserDefinedType() const
{
    const Halyx::ISensor* sensor = SensorOf();
    return sensor != nullptr && sensor->GetSensorID() == kUserDefinedSensorID &&
           Hardware()->GetID() == kUserDefinedMeasurementID;
}

// Gives two separate answers: the result tells whether the sensor is a photogate timer, and
// preferStored whether it has the one sensor ID that prefers stored names. preferStored is written
// on every path, so a caller may read it even after false.
bool ZSensorMeasurement::GetStoredNamesPreference(bool& preferStored) const
{
    preferStored = false;
    const Halyx::ISensor* sensor = SensorOf();
    if (sensor == nullptr) {
        return false;
    }
    preferStored = sensor->GetSensorID() == kNamesPreferringSensorID;
    return sensor->IsPhotogateTimer();
}

double ZSensorMeasurement::GetResolution() const
{
    return Hardware() != nullptr ? Hardware()->GetResolution() : kResolutionWithoutHardware;
}

void ZSensorMeasurement::HardwareWatch::Watch(Halyx::IMeasurement* measurement)
{
    // Dropping the earlier subscription first means that at most one measurement is watched at a
    // time.
    Stop();
    mMeasurement = measurement;
    mEvent = &measurement->NumFmtDigitsCountChanged;
    measurement->NumFmtDigitsCountChanged.AddHandler(
        MakeDelegate(this, &HardwareWatch::OnDigitsCountChanged));
}

// Takes the handler off only while the measurement is alive, because the stored pointer must not
// be followed afterwards; the pointers are cleared either way. It may be called with nothing
// watched, as Watch does the first time.
void ZSensorMeasurement::HardwareWatch::Stop()
{
    if (IsAlive()) {
        mMeasurement->NumFmtDigitsCountChanged.RemoveHandler(
            MakeDelegate(this, &HardwareWatch::OnDigitsCountChanged));
    }
    mMeasurement = nullptr;
    mEvent = nullptr;
}

// Refuses a null measurement, and a second one while the first is still attached, without changing
// anything. To switch hardware, call DetachHardwareMeasurement first.
bool ZSensorMeasurement::AttachHardwareMeasurement(Halyx::IMeasurement* measurement)
{
    if (measurement == nullptr || Hardware() != nullptr) {
        return false;
    }
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    // Without a repository the value is -1, which matches neither unit system below, so the
    // hardware's own default unit stays.
    const int32_t unitSystem = repository != nullptr ? repository->GetUnitSystem() : -1;
    mHardwareMeasurement = measurement;
    mHardwareWatch.Watch(measurement);

    mBaseUnit = measurement->GetUnitType();
    if (mBaseUnit == kNoBaseUnit) {
        SetShowUnits(false);
    }
    UnitType unit = measurement->GetDefaultUnit();
    if (const Halyx::ISensor* sensor = measurement->GetSensor()) {
        if (unitSystem == 0) {
            unit = GetDefaultUnit(sensor->GetSensorID(), measurement->GetID(), unit);
        } else if (unitSystem == 1) {
            unit = GetUSDefaultUnit(sensor->GetSensorID(), measurement->GetID(), unit);
        }
    }
    mUnit = unit;
    mGenericType = measurement->GetMeasurementType();

    // An original fills only the names that are still empty, so names set or loaded before
    // attaching survive. Its visibility and channel label, by contrast, are replaced on every
    // attach.
    if (mRealSensorMeasurementID.isNull()) {
        if (mLongName.isEmpty()) {
            mMeasurementName = measurement->GetName();
            mLongName = mMeasurementName;
        }
        if (mShortName.isEmpty()) {
            mShortName = measurement->GetShortName();
        }
        if (mSymbolName.isEmpty()) {
            mSymbolName = measurement->GetSymbol();
        }
        mVisible = measurement->IsVisible();
        mChannelIDName = measurement->GetChannelLabel();
    } else {
        // A copy keeps the names it was given and shows no channel of its own.
        mVisible = true;
        mChannelIDName.clear();
    }

    SetDefaultMinimumDisplayValue(measurement->GetTypicalMinimum());
    SetDefaultMaximumDisplayValue(measurement->GetTypicalMaximum());
    mUsePreferredColor = measurement->HasPreferredColor();
    mPreferredColor = measurement->GetPreferredColor();
    // Reads the accuracy, range and number format through Hardware(), so mHardwareMeasurement must
    // already be set at this point.
    ResetDisplayRangeAndAccuracy();

    // Subscribing comes after the fields are filled, so neither handler can work on half-copied
    // values.
    measurement->PreferredColorChanged.AddHandler(
        MakeDelegate(this, &ZSensorMeasurement::OnPreferredColorChanged));
    measurement->NumFmtDigitsCountChanged.AddHandler(
        MakeDelegate(this, &ZSensorMeasurement::OnDigitsCountChanged));
    // Worked out once per attach; WithChannelLabel reads the stored answer instead of searching
    // the channels for each label.
    mLabelWithInterfaceName = LabelsWithInterfaceName();
    return true;
}

// Undoes the subscriptions only: names, units and format copied on attaching stay. The handlers
// must come off before the pointer is cleared, since Hardware() is needed to reach them.
void ZSensorMeasurement::DetachHardwareMeasurement()
{
    // A measurement that is gone took these subscriptions with it.
    if (Halyx::IMeasurement* hardware = Hardware()) {
        hardware->PreferredColorChanged.RemoveHandler(
            MakeDelegate(this, &ZSensorMeasurement::OnPreferredColorChanged));
        hardware->NumFmtDigitsCountChanged.RemoveHandler(
            MakeDelegate(this, &ZSensorMeasurement::OnDigitsCountChanged));
    }
    mHardwareWatch.Stop();
    mHardwareMeasurement = nullptr;
}

void ZSensorMeasurement::RaiseSensorStateEvent()
{
    const Halyx::ISensor* sensor = SensorOf();
    ZData::ZSensorMeasurementEventArgs args(this);
    // Picks one of the two events by reference. A missing sensor counts as disconnected, just like
    // one that is present but not connected.
    auto& event = sensor != nullptr && sensor->IsConnected() ? SensorConnected : SensorDisconnected;
    if (event.HasHandlers()) {
        event.Raise(*this, args);
    }
}

void ZSensorMeasurement::OnPreferredColorChanged(Halyx::IMeasurement&,
                                                 Halyx::MeasurementPreferredColorChangedEventArgs& args)
{
    // A colour the measurement already follows is its own; the hardware's change does not replace it.
    if (args.mMeasurement != Hardware() || GetUsePreferredColor()) {
        return;
    }
    // Once this sets the flag to true, the check above turns away later colours from the hardware.
    SetUsePreferredColor(args.mNewUsePreferredColor);
    SetPreferredColor(args.mNewColor);
}

void ZSensorMeasurement::OnDigitsCountChanged(Halyx::IMeasurement&,
                                              Halyx::MeasurementNumFmtDigitsCountChangedEventArgs& args)
{
    // Once the user chose the format, the hardware's digits no longer apply.
    if (mUserChangedOutputFormatMode || mUserChangedDigitsCount) {
        return;
    }
    mNumberFormatter.SetDigitCount(args.mDigitsCount);
}

// ---- Type, units and format ----

bool ZSensorMeasurement::SetCustomGenMeasTypeString(const QString& text)
{
    if (!AllowsUserDefinedType()) {
        return false;
    }
    // The source keeps the text even when there is no calibration to take it. The result reports
    // only the calibration's answer, so false does not mean that nothing changed.
    ZDataSource::SetCustomGenMeasTypeString(text);
    Halyx::ICalibration* calibration = CalibrationOf();
    return calibration != nullptr && calibration->SetMeasurementType(kCustomGenericType, text);
}

void ZSensorMeasurement::SetCustomUnitString(const QString& text, bool flag)
{
    if (!AllowsUserDefinedType()) {
        return;
    }
    ZDataSource::SetCustomUnitString(text, flag);
    // Without a calibration only the source's own unit text changes.
    if (Halyx::ICalibration* calibration = CalibrationOf()) {
        calibration->SetCustomUnit(text);
    }
}

void ZSensorMeasurement::SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit,
                                                   bool flag)
{
    if (!AllowsUserDefinedType()) {
        return;
    }
    // Here the calibration learns the type and unit before the base class does, the reverse of the
    // other three setters in this group. The base class is called even when there is no
    // calibration.
    if (Halyx::ICalibration* calibration = CalibrationOf()) {
        calibration->SetMeasurementType(genericType, QString());
        calibration->SetUnit(baseUnit);
    }
    ZDataSource::SetGenericTypeAndBaseUnit(genericType, baseUnit, setUnit, flag);
}

void ZSensorMeasurement::SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag)
{
    if (!AllowsUserDefinedType()) {
        return;
    }
    ZDataSource::SetGenericTypeWithCustomUnit(genericType, text, flag);
    if (Halyx::ICalibration* calibration = CalibrationOf()) {
        calibration->SetMeasurementType(genericType, QString());
        calibration->SetCustomUnit(text);
    }
}

// Treats any differing format as the user's choice, whoever the caller is. Going from 2 fixed
// decimals to scientific with 3 digits sets only the mode flag, going from 2 to 3 fixed decimals
// sets only the digits flag, and an equal format sets neither. One flag is enough to stop
// OnDigitsCountChanged.
void ZSensorMeasurement::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    if (formatter.GetOutputFormatMode() != mNumberFormatter.GetOutputFormatMode()) {
        mUserChangedOutputFormatMode = true;
    } else if (formatter.GetDigitCount() != mNumberFormatter.GetDigitCount()) {
        mUserChangedDigitsCount = true;
    }
    // Must follow the comparison, which needs the old formatter still in place.
    ZDataSource::SetNumberFormatter(formatter);
}

void ZSensorMeasurement::ResetDisplayRangeAndAccuracy()
{
    if (Hardware() == nullptr) {
        ZDataSource::ResetDisplayRangeAndAccuracy();
        return;
    }
    mDefaultAccuracy = Hardware()->GetAccuracy();
    mDefaultMinimumDisplayValue = Hardware()->GetTypicalMinimum();
    mDefaultMaximumDisplayValue = Hardware()->GetTypicalMaximum();
    const int mode = Hardware()->GetOutputFormatMode();
    // A mode outside these three falls back to fixed decimals.
    const bool known = mode == ZNumberFormatter::kScientific ||
                       mode == ZNumberFormatter::kSignificantFigures ||
                       mode == ZNumberFormatter::kEngineering;
    // The mode is set before the digits because the digit count is clamped into the range of the
    // current mode. Writing to the member directly leaves the user's-choice flags unset.
    mNumberFormatter.SetOutputFormatMode(known ? mode : ZNumberFormatter::kFixedDecimals);
    mNumberFormatter.SetDigitCount(DigitCountOf(*Hardware()));
    ClearTypedAccuracies();
}

// ---- Channel labels ----

bool ZSensorMeasurement::LabelsWithInterfaceName() const
{
    const Halyx::ISensor* sensor = SensorOf();
    const Halyx::IInterface* owner = InterfaceOf();
    if (owner == nullptr) {
        return false;
    }
    const int32_t type = owner->GetType();
    // An interface that is not wireless never labels by its own name, and a wireless one of
    // another type than kPortInterfaceType does so for every sensor.
    if (!IsBLEInterfaceType(type)) {
        return false;
    }
    if (type != kPortInterfaceType) {
        return true;
    }
    for (const Halyx::IInterfaceChannel* channel : owner->GetChannels()) {
        if (channel != nullptr && channel->GetSensor() == sensor) {
            // On the port interface the channel decides: 0 and 1 give false, 2 and above give
            // true. A sensor found on none of the channels also ends as false.
            return channel->GetChannelID() > 1;
        }
    }
    return false;
}

bool ZSensorMeasurement::UsesPortLabel() const
{
    const Halyx::ISensor* sensor = SensorOf();
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (sensor == nullptr || root == nullptr) {
        return false;
    }
    // Only the first channel listed for the sensor counts; a sensor with no channel has no port
    // label.
    const QVector<Halyx::IInterfaceChannel*> channels = root->GetChannelsOfSensor(sensor);
    if (channels.isEmpty() || channels.first() == nullptr) {
        return false;
    }
    const Halyx::IInterfaceChannel& first = *channels.first();
    const Halyx::IInterface* owner = first.GetInterface();
    return owner != nullptr && owner->GetType() == kPortInterfaceType &&
           (first.GetChannelID() == 0 || first.GetChannelID() == 1);
}

// Chooses between the channel label, the device label and both. Without a device label only the
// channel label is added. With one, the device label stands alone if the channel label is empty or
// the interface name was chosen on attaching; otherwise the channel label comes first and the
// device label may follow.
QString ZSensorMeasurement::WithChannelLabel(const QString& name, bool plain) const
{
    const bool port = UsesPortLabel();
    const Halyx::IInterface* owner = InterfaceOf();
    if (owner == nullptr || !owner->HasDeviceLabel()) {
        return ComposeChannelLabel(name, mChannelIDName, plain, port);
    }
    const QString device = owner->GetDeviceLabel();
    if (mChannelIDName.isEmpty() || mLabelWithInterfaceName) {
        return ComposeChannelLabel(name, device, true, port);
    }
    const QString first = ComposeChannelLabel(name, mChannelIDName, false, port);
    // A port names the place well enough unless sensors of this kind sit on several devices.
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    // SensorOf() cannot be null here, since owner was reached through it.
    const bool split = root != nullptr && root->ArePairedSensorsSplit(SensorOf()->GetSensorID());
    // For channel label CH1 and device label Box, a port whose sensor kind is not split gets CH1
    // only; with a split, or away from a port, Box is added as well.
    if (port && !split) {
        return first;
    }
    return ComposeChannelLabel(first, device, true, port);
}

// The flags alone decide what is added, not the show-label switches that the GetDisplay methods
// obey; with flags 0 the bare name comes back.
QString ZSensorMeasurement::GetName(int32_t kind, uint32_t flags) const
{
    QString name = GetNameByKind(kind);
    if ((flags & kWithChannelLabelFlag) != 0) {
        const bool plain = kind == kSymbolKind || (Hardware() != nullptr && Hardware()->GetChannelFlag());
        name = WithChannelLabel(name, plain);
    }
    // The symbol is added after the channel label, so it applies to the labelled name. A symbol
    // name is not given its own symbol a second time.
    if ((flags & kWithSymbolFlag) != 0 && kind != kSymbolKind && !mSymbolName.isEmpty()) {
        name = ComposeLabel(name, mSymbolName, false);
    }
    return name;
}

QString ZSensorMeasurement::GetDisplayLongName() const
{
    if (!mShowChannelIDName) {
        return GetLongName();
    }
    return WithChannelLabel(GetLongName(), Hardware() != nullptr && Hardware()->GetChannelFlag());
}

// Uses the channel label alone: unlike the long name, it never carries the device label or the
// port form.
QString ZSensorMeasurement::GetDisplayShortName() const
{
    return mShowChannelIDName ? ComposeChannelLabel(GetShortName(), mChannelIDName, false, false)
                              : GetShortName();
}

// Follows its own switch, so the symbol can go without a label while the long and short names show
// theirs.
QString ZSensorMeasurement::GetDisplaySymbolName() const
{
    return mShowSymbolChannelIDName ? ComposeChannelLabel(GetSymbolName(), mChannelIDName, true, false)
                                    : GetSymbolName();
}

// An unchanged label returns early, so listeners are not notified for nothing.
void ZSensorMeasurement::SetChannelLabel(const QString& text)
{
    if (text == mChannelIDName) {
        return;
    }
    mChannelIDName = text;
    RaiseDataSourceChanged();
}

// Unlike SetChannelLabel, this announces a change even when the value stays the same.
void ZSensorMeasurement::SetShowChannelLabel(bool show)
{
    mShowChannelIDName = show;
    RaiseDataSourceChanged();
}

void ZSensorMeasurement::SetShowChannelLabelInSymbol(bool show)
{
    if (show == mShowSymbolChannelIDName) {
        return;
    }
    // The old text has to be taken before the switch flips, because GetDisplaySymbolName reads
    // that switch.
    const QString before = GetDisplaySymbolName();
    mShowSymbolChannelIDName = show;
    ZData::ZNameChangedEventArgs args(before, GetDisplaySymbolName(), kSymbolKind);
    RaiseNameChanged(args);
}

// The bare name matches at any time, the labelled one only while channel labels are shown.
bool ZSensorMeasurement::MatchesLongName(const QString& name) const
{
    return (mShowChannelIDName && name == GetDisplayLongName()) || name == mLongName;
}

bool ZSensorMeasurement::MatchesShortName(const QString& name) const
{
    return (mShowChannelIDName && name == GetDisplayShortName()) || name == mShortName;
}

bool ZSensorMeasurement::MatchesSymbolName(const QString& name) const
{
    return (mShowChannelIDName && name == GetDisplaySymbolName()) || name == mSymbolName;
}

// ---- Experiment XML ----

bool ZSensorMeasurement::Save(QDomElement& element)
{
    const bool saved = ZDataMeasurement::Save(element);
    element.setAttribute(kChannelIDNameAttribute, GetChannelLabel());
    WriteBoolAttribute(element, kShowChannelIDNameAttribute, mShowChannelIDName);
    WriteBoolAttribute(element, kUserChangedOutputFormatModeAttribute, mUserChangedOutputFormatMode);
    WriteBoolAttribute(element, kUserChangedDigitsCountAttribute, mUserChangedDigitsCount);
    // Only differences are written; nothing reads them back.
    if (Hardware() != nullptr) {
        if (mLongName != Hardware()->GetName()) {
            element.setAttribute(QStringLiteral("LongNameDiffers"), kTrueText);
        }
        if (mShortName != Hardware()->GetShortName()) {
            element.setAttribute(QStringLiteral("ShortNameDiffers"), kTrueText);
        }
        if (mSymbolName != Hardware()->GetSymbol()) {
            element.setAttribute(QStringLiteral("SymbolNameDiffers"), kTrueText);
        }
    }
    // Only a copy carries this attribute, and Open leaves the ID it already holds when the
    // attribute is absent.
    if (!mRealSensorMeasurementID.isNull()) {
        element.setAttribute(kRealSensorMeasurementIDAttribute, mRealSensorMeasurementID.toString());
    }
    return saved;
}

bool ZSensorMeasurement::Open(const QDomElement& element)
{
    // Kept because the base class's Open may overwrite both: the generic type is put back further
    // down for an original, and the old base unit tells whether a change must be announced.
    const UnitType baseUnit = mBaseUnit;
    const int genericType = mGenericType;
    // The formatter read from the file passes through SetNumberFormatter: a file without the flags
    // below thus keeps a format of its own that differs from the current one as the user's.
    const bool opened = ZDataMeasurement::Open(element);

    // A demonstration device names its channels itself.
    const Halyx::IInterface* owner = InterfaceOf();
    // A source without an interface also takes its label from the file; a missing attribute then
    // leaves the label empty.
    if (owner == nullptr || !owner->IsVirtualDevice()) {
        SetChannelLabel(element.attribute(kChannelIDNameAttribute));
    }
    ReadBoolAttribute(element, kShowChannelIDNameAttribute, mShowChannelIDName);
    // Files without the flags count a format that differs from the hardware's as the user's.
    if (!ReadBoolAttribute(element, kUserChangedOutputFormatModeAttribute, mUserChangedOutputFormatMode) &&
        Hardware() != nullptr && Hardware()->GetOutputFormatMode() != ZNumberFormatter::kFixedDecimals) {
        mUserChangedOutputFormatMode = true;
    }
    // The base class has loaded the formatter by now, so without the flag a hardware count of 2
    // against a loaded 3 marks the digits as the user's. This needs the hardware to be attached
    // before Open; with none, the comparison is skipped.
    if (!ReadBoolAttribute(element, kUserChangedDigitsCountAttribute, mUserChangedDigitsCount) &&
        Hardware() != nullptr && DigitCountOf(*Hardware()) != mNumberFormatter.GetDigitCount()) {
        mUserChangedDigitsCount = true;
    }
    if (element.hasAttribute(kRealSensorMeasurementIDAttribute)) {
        mRealSensorMeasurementID = QUuid(element.attribute(kRealSensorMeasurementIDAttribute));
    }

    const bool userDefined = AllowsUserDefinedType();
    // A real sensor measurement keeps the hardware's generic type.
    if (mGenericType != genericType && mRealSensorMeasurementID.isNull() && !userDefined) {
        // Copies and user-defined sensors keep the type read from the file instead. An original
        // opened before its hardware gets its type on attaching.
        mGenericType = genericType;
    }
    // What follows brings the calibration in line with the file, which concerns the user-defined
    // sensor only.
    if (!userDefined) {
        return opened;
    }
    if (mBaseUnit != baseUnit) {
        ZData::ZUnitChangedEventArgs args(baseUnit, mBaseUnit, false);
        RaiseBaseUnitChanged(args);
    }
    if (Halyx::ICalibration* calibration = CalibrationOf()) {
        calibration->SetMeasurementType(mGenericType, mCustomGenMeasTypeString);
        // A custom unit exists only as text, so the text is sent instead of the unit value; if
        // there is no text, the unit value goes out as for any other unit.
        if (mBaseUnit == kCustomUnit && mCustomUnitString != nullptr) {
            calibration->SetCustomUnit(*mCustomUnitString);
        } else {
            calibration->SetUnit(mBaseUnit);
        }
    }
    return opened;
}

// ---- Registration ----

void ZSensorMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    // Loading starts from an empty object that Open fills, while mCreate below starts from the
    // given IDs.
    maker.mLoad = [] { return new ZSensorMeasurement; };
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // No source ID means an original, which is returned with no hardware attached.
        if (args.mSourceID.isNull()) {
            return new ZSensorMeasurement(args.mID);
        }
        // A copy is bound at once to the hardware measurement of the one it mirrors.
        auto* copy = new ZSensorMeasurement(args.mID, args.mSourceID);
        if (!args.mMore.empty()) {
            // The pointer form of any_cast gives null instead of throwing when the value has
            // another type. The copy is then returned unattached, as it is when no extra argument
            // was passed.
            if (const auto* hardware = std::any_cast<Halyx::IMeasurement*>(&args.mMore.front())) {
                copy->AttachHardwareMeasurement(*hardware);
            }
        }
        return copy;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::SensorMeasurement, std::move(maker));
}
