/*
 * Holds one sensor measurement's identity, units, limits and colour, and answers questions about
 * its values by combining those fields with its sensor and its macro. Plain properties come
 * straight from fields, while live values, periodicity, averaging and the zero offset go to the
 * macro, and sample periods and one-off readings go to the sensor. Either pointer can be null, so
 * the methods that follow one fall back to a neutral answer such as 0.0, false or an empty string.
 * Changes to the name, colour or display digits are stored first and then announced, so handlers
 * already see the new state.
 */
#include "hardware/sensors/KorvoMeasurement.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IHalyx.h"
#include "hardware/sensors/IDigitalAdapters.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/SensorMacroOwners.h"

#include <algorithm>

KorvoMeasurement::KorvoMeasurement() : mEUID(ZExperimentUIDManager::GetInstance()->CreateUID())
{
    // Runs for each measurement constructed, so the call has to tolerate repetition.
    InstallSensorMacroOwners();
}

KorvoMeasurement::~KorvoMeasurement()
{
    // The macro goes with the measurement; the sensor is not owned and is left alone.
    delete mMacro;
}

QString KorvoMeasurement::GetName() const
{
    return mName;
}

QString KorvoMeasurement::GetShortName() const
{
    return mShortName;
}

QString KorvoMeasurement::GetSymbol() const
{
    return mSymbol;
}

QString KorvoMeasurement::GetChannelLabel() const
{
    return mSensor != nullptr ? mSensor->GetMeasurementChannelLabel(this) : QString();
}

QString KorvoMeasurement::GetDescription() const
{
    return mDescription;
}

QString KorvoMeasurement::GetDisplayName() const
{
    // A custom name wins over the datasheet name, so SetName has no effect on the displayed name
    // while a custom name is set.
    return mCustomName.isEmpty() ? mName : mCustomName;
}

bool KorvoMeasurement::GetChannelFlag() const
{
    return mSensor != nullptr && mSensor->IsChannelQualifierLabel(this);
}

int32_t KorvoMeasurement::GetID() const
{
    return mID;
}

int32_t KorvoMeasurement::GetMeasurementType() const
{
    return mMeasurementType;
}

QString KorvoMeasurement::GetMeasurementTypeName() const
{
    // Type 1000 carries its own text from SetMeasurementType; other types are looked up by number
    // in the resource table.
    if (mMeasurementType == 1000) {
        return mCustomTypeName;
    }
    return ZHWResourceInfo::GetInstance()->GetGenericMeasurementName(mMeasurementType);
}

QUuid KorvoMeasurement::GetEUID() const
{
    return mEUID;
}

Halyx::IDataStreamProvider* KorvoMeasurement::GetDataStreamProvider()
{
    return this;
}

void KorvoMeasurement::SetName(const QString& name)
{
    // Setting the same name again raises no event, which also ends a loop when a handler writes
    // the name back.
    if (name == mName) {
        return;
    }
    mName = name;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // The event belongs to the root, not to this object; without a root the name still changes,
    // silently.
    if (root != nullptr && root->MeasurementNameChanged.HasHandlers()) {
        Halyx::MeasurementEventArgs args(this);
        root->MeasurementNameChanged.Raise(*root, args);
    }
}

Halyx::ISensor* KorvoMeasurement::GetSensor() const
{
    return mSensor;
}

int32_t KorvoMeasurement::GetUnitType() const
{
    return mUnitType;
}

int32_t KorvoMeasurement::GetIndependentUnitType() const
{
    return mIndependentUnitType;
}

int32_t KorvoMeasurement::GetDefaultUnit() const
{
    return mDefaultUnit;
}

bool KorvoMeasurement::GetUnitChoices(std::vector<int32_t>& units) const
{
    // Overwrites whatever the caller's vector held, and the answer is true even when the list is
    // empty.
    units = mUnitChoices;
    return true;
}

bool KorvoMeasurement::IsVisible() const
{
    return mVisible;
}

bool KorvoMeasurement::IsAvailable() const
{
    return mAvailable;
}

int32_t KorvoMeasurement::GetIndependentKind() const
{
    return mIndependentType == 91 ? 6 : 1;
}

bool KorvoMeasurement::IsPeriodic() const
{
    return mMacro != nullptr && mMacro->IsPeriodic();
}

double KorvoMeasurement::GetSamplePeriod() const
{
    if (mSensor == nullptr || mMacro == nullptr) {
        return 0.0;
    }
    // The photogate-timer model's first measurement takes its period from its first constant.
    if (mSensor->GetSensorID() == 23008 && mID == 0) {
        // This case comes before the periodic test: with a first constant of 0.5 the period is 0.5
        // even when the macro is not periodic. Without a usable constant the general rule below
        // applies.
        const QList<Halyx::IMeasurement*> constants = mSensor->GetConstants();
        if (!constants.isEmpty() && constants.first() != nullptr) {
            return constants.first()->GetConstantValue();
        }
    }
    return mMacro->IsPeriodic() ? mSensor->GetSamplePeriod(true) : 0.0;
}

bool KorvoMeasurement::IsZeroable() const
{
    // Zeroing is refused once the sensor reports a first sample time other than 0.0.
    if (mSensor != nullptr && mSensor->GetFirstSampleTime() != 0.0) {
        return false;
    }
    if (mMacro == nullptr) {
        return true;
    }
    // A running average in effect blocks zeroing, even when the macro itself would allow it.
    return mMacro->GetRunningAverage() == 0 && mMacro->IsZeroable();
}

double KorvoMeasurement::GetPeriodHundredth() const
{
    // A sensor period of 0.5 gives 0.005. Unlike GetSamplePeriod, this does not ask whether the
    // macro is periodic.
    return mSensor != nullptr ? mSensor->GetSamplePeriod(true) / 100.0 : 0.0;
}

double KorvoMeasurement::GetMinimum() const
{
    return mMinimum;
}

double KorvoMeasurement::GetMaximum() const
{
    return mMaximum;
}

double KorvoMeasurement::GetTypicalMinimum() const
{
    return mTypicalMinimum;
}

double KorvoMeasurement::GetTypicalMaximum() const
{
    return mTypicalMaximum;
}

double KorvoMeasurement::GetResolution() const
{
    return mResolution;
}

double KorvoMeasurement::GetPrecision() const
{
    return mPrecision;
}

double KorvoMeasurement::GetAccuracy() const
{
    return mAccuracy;
}

int32_t KorvoMeasurement::GetOutputFormatMode() const
{
    return mOutputFormatMode;
}

int32_t KorvoMeasurement::GetConstantType() const
{
    return mConstType;
}

bool KorvoMeasurement::GetValueLabels(QStringList& labels, std::vector<double>& values, bool& custom) const
{
    labels = mValueLabels;
    values = mValues;
    custom = mHasCustom;
    // The three outputs are filled in either case; false only says that the value list is empty.
    return !mValues.empty();
}

bool KorvoMeasurement::IsRange() const
{
    return mIsRange;
}

bool KorvoMeasurement::IsSupportedOnChannel() const
{
    // Only a photogate spacing measurement is restricted; for others the adapter lookup is
    // skipped.
    return !mPhotogateSpacing || !IsOnPhotogateTimingAdapter();
}

bool KorvoMeasurement::SetAveraging(int32_t count)
{
    if (mMacro == nullptr) {
        return false;
    }
    mMacro->SetRunningAverage(count);
    return true;
}

void KorvoMeasurement::SetDisabled(bool disabled)
{
    mDisabled = disabled;
}

bool KorvoMeasurement::IsEnabled() const
{
    return !mDisabled;
}

bool KorvoMeasurement::IsInternal() const
{
    return mInternal;
}

bool KorvoMeasurement::IsISE() const
{
    return mIsISE;
}

bool KorvoMeasurement::IsDefaultMeasurement() const
{
    return mIsDefault;
}

bool KorvoMeasurement::IsPreferredMeasurement() const
{
    return mIsPreferred;
}

bool KorvoMeasurement::HasPreferredColor() const
{
    return mUsePreferredColor;
}

ZColor KorvoMeasurement::GetPreferredColor() const
{
    return mPreferredColor;
}

double KorvoMeasurement::GetZeroOffset() const
{
    return mOffsetZero && mMacro != nullptr ? mMacro->GetOffset() : 0.0;
}

bool KorvoMeasurement::SetZeroOffset(double offset)
{
    // The offset is stored for a zeroable measurement, yet the answer is always false.
    if (mOffsetZero && mMacro != nullptr && mMacro->GetLinearCal() != nullptr) {
        mMacro->SetOffset(offset);
    }
    return false;
}

int32_t KorvoMeasurement::GetMacroType() const
{
    return mMacro != nullptr ? mMacro->GetKind() : -1;
}

double KorvoMeasurement::GetCurrentValue() const
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    // While sampling, the macro already holds the latest value. Otherwise, or without a root, the
    // sensor is asked for a one-off reading.
    if (root != nullptr && root->IsSampling()) {
        return mMacro != nullptr ? mMacro->GetValue() : 0.0;
    }
    return ReadValueFromSensor();
}

Halyx::ICalibrationInfo* KorvoMeasurement::GetCalibrationInfo()
{
    return this;
}

Halyx::IMeasurement* KorvoMeasurement::GetFirstInput() const
{
    // Null when there is no macro, no first input, or when that input belongs to no measurement.
    const KorvoMeasurementMacro* input = mMacro != nullptr ? mMacro->GetInput(0) : nullptr;
    return input != nullptr ? input->GetMeasurement() : nullptr;
}

bool KorvoMeasurement::CanUseHardwareTrigger(bool& fast) const
{
    // Cleared first so that the caller gets a defined value on the early return too.
    fast = false;
    ISensorHost* interface = mSensor != nullptr ? mSensor->GetKorvoInterface() : nullptr;
    if (!mSupportsTrigger || interface == nullptr) {
        return false;
    }
    return interface->CanUseHardwareTrigger(this, fast);
}

bool KorvoMeasurement::SupportsTrigger() const
{
    return mSupportsTrigger;
}

Halyx::ICalibration* KorvoMeasurement::GetCalibration()
{
    return this;
}

bool KorvoMeasurement::SetMeasurementType(int32_t type, const QString& name)
{
    mMeasurementType = type;
    // For other types the old custom text stays stored but unused, since GetMeasurementTypeName
    // reads it only for type 1000.
    if (type == 1000) {
        mCustomTypeName = name;
    }
    return true;
}

void KorvoMeasurement::SetUnit(int32_t unit)
{
    // A calibration gives its values in this unit.
    mUnitType = unit;
    // Default and native units move along with the current one, whereas SetCurrentUnit changes the
    // current unit alone.
    mDefaultUnit = unit;
    mNativeUnit = unit;
}

void KorvoMeasurement::SetCustomUnit(const QString& text)
{
    // 0x8000 in a unit field marks a custom unit, whose name is the stored text.
    mUnitType = 0x8000;
    mDefaultUnit = 0x8000;
    mNativeUnit = 0x8000;
    mCustomUnitName = text;
}

bool KorvoMeasurement::SetValueLabel(int index, const QString& text)
{
    if (index < 0 || index >= mValueLabels.size()) {
        return false;
    }
    mValueLabels[index] = text;
    return true;
}

bool KorvoMeasurement::IsHidden() const
{
    return mHidden;
}

int KorvoMeasurement::GetRangeIndex() const
{
    // A range measurement also gives -1 when its constant value matches no list entry.
    return mIsRange ? IndexOfValue(GetConstantValue()) : -1;
}

int KorvoMeasurement::IndexOfValue(double value) const
{
    // Exact comparison: in the list 1.0, 5.0, 10.0 the value 5.0 gives 1, but 5.001 gives -1. The
    // first of equal entries wins.
    const auto found = std::find(mValues.cbegin(), mValues.cend(), value);
    return found != mValues.cend() ? static_cast<int>(found - mValues.cbegin()) : -1;
}

void KorvoMeasurement::ApplyRangeDigits(const KorvoMeasurement* range, int index)
{
    // A negative range id means this measurement follows no range. The index test also rejects the
    // -1 that GetRangeIndex returns, and must precede the cast to size_t below.
    if (range == nullptr || mRangeMeasurementID < 0 || mRangeMeasurementID != range->GetID() || index < 0 ||
        index >= static_cast<int>(mRangeDigitCounts.size())) {
        return;
    }
    // With digit counts 3, 2, 1, index 1 sets the precision to 2.
    mPrecision = mRangeDigitCounts[static_cast<size_t>(index)];
    if (NumFmtDigitsCountChanged.HasHandlers()) {
        Halyx::MeasurementNumFmtDigitsCountChangedEventArgs args(this, mOutputFormatMode, mPrecision);
        NumFmtDigitsCountChanged.Raise(*this, args);
    }
}

void KorvoMeasurement::UsePreferredColor(bool use)
{
    const bool oldUse = mUsePreferredColor;
    mUsePreferredColor = use;
    // Only the flag changed, so the current colour is passed as the old one too.
    RaisePreferredColorChanged(oldUse, mPreferredColor);
}

void KorvoMeasurement::SetPreferredColor(ZColor colour)
{
    const ZColor oldColour = mPreferredColor;
    mPreferredColor = colour;
    RaisePreferredColorChanged(mUsePreferredColor, oldColour);
}

void KorvoMeasurement::SetPreferredColor(bool use, ZColor colour)
{
    // Both old values are taken before either field is written, and one event covers both changes.
    const bool oldUse = mUsePreferredColor;
    const ZColor oldColour = mPreferredColor;
    mUsePreferredColor = use;
    mPreferredColor = colour;
    RaisePreferredColorChanged(oldUse, oldColour);
}

void KorvoMeasurement::RaisePreferredColorChanged(bool oldUse, ZColor oldColour)
{
    // Raised even when old and new are equal; a handler that cares compares them itself.
    if (PreferredColorChanged.HasHandlers()) {
        Halyx::MeasurementPreferredColorChangedEventArgs args(this, oldUse, mUsePreferredColor, oldColour,
                                                              mPreferredColor);
        PreferredColorChanged.Raise(*this, args);
    }
}

void KorvoMeasurement::SetPeriodic(bool periodic)
{
    if (mMacro != nullptr) {
        mMacro->SetPeriodic(periodic);
    }
}

KorvoMeasurementMacro* KorvoMeasurement::GetMacro() const
{
    return mMacro;
}

void KorvoMeasurement::SetMacro(KorvoMeasurementMacro* macro)
{
    // Passing the macro already held must do nothing, or it would be deleted and then kept as a
    // dangling pointer.
    if (macro != mMacro) {
        delete mMacro;
        mMacro = macro;
    }
}

double KorvoMeasurement::ReadValueFromSensor() const
{
    // The sensor reads through its interface and stores into the macro: not a change of this object.
    return mSensor != nullptr ? mSensor->ReadMeasurementValue(const_cast<KorvoMeasurement*>(this)) : 0.0;
}

bool KorvoMeasurement::IsOnPhotogateTimingAdapter() const
{
    // Only the first channel is examined; a sensor without channels counts as not on an adapter.
    const QVector<Halyx::IInterfaceChannel*> channels =
        mSensor != nullptr ? mSensor->GetChannels() : QVector<Halyx::IInterfaceChannel*>();
    ISensorRoot* root = ISensorRoot::GetInstance();
    if (channels.isEmpty() || root == nullptr) {
        return false;
    }
    IDigitalAdapters* digital = root->GetDigitalAdapters(true);
    const Halyx::ISensor* adapterSensor =
        digital != nullptr ? digital->FindAdapterSensorOfChannel(channels.first()) : nullptr;
    return adapterSensor != nullptr &&
           (adapterSensor->GetSensorID() == 266 || adapterSensor->GetSensorID() == 2055);
}
