/*
 * Fills a measurement from its datasheet element and builds its macro with the calibration
 * records. ReadDatasheet goes through names, units, flags, macro, limits and display settings in
 * that order, and later steps rely on earlier ones: creating the macro needs the zero-offset flag,
 * and the factory copy needs the macro. An absent attribute gives a default or leaves the member
 * as it was, depending on how it is read. ReadValueList and ReadRangeDigits split the packed list
 * attributes into parallel lists.
 */
#include "hardware/sensors/KorvoMeasurement.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/macros/KorvoMacroFactory.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/LinearCalibration.h"
#include "hardware/macros/PolynomialCalibrationSet.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoMeasurementAttributes.h"
#include "platform/keyboard/IKeyboardState.h"

#include <QDebug>

namespace {

// A localised string that the lookup could not find: empty, or the lookup's "?" mark.
bool IsMissingString(const QString& text)
{
    return text.isEmpty() || text.startsWith(QLatin1Char('?'));
}

// The localised measurement string of the tag; the element's own attribute when the lookup has
// none and the sensor gives a text of that attribute.
QString LocalisedOrOwn(const QDomElement& element, const QDomElement& sensor, const QString& tag,
                       const QString& attribute)
{
    const QString text = ZHWResourceInfo::GetInstance()->GetMeasurementString(tag);
    if (IsMissingString(text) && !sensor.attribute(attribute).isEmpty()) {
        return element.attribute(attribute);
    }
    return text;
}

} // namespace

bool KorvoMeasurement::ReadDatasheet(const QDomElement& element)
{
    using namespace MeasurementAttributes;
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    const QDomElement sensor = element.parentNode().toElement();

    const QString symbolTag = element.attribute(QStringLiteral("SymbolTag"));
    const QString shortNameTag = element.attribute(QStringLiteral("ShortNameTag"));
    const QString nameTag = element.attribute(QStringLiteral("NameTag"));
    mID = Int(element, QStringLiteral("ID"));

    mName = LocalisedOrOwn(element, sensor, nameTag, QStringLiteral("Name"));
    mShortName = LocalisedOrOwn(element, sensor, shortNameTag, QStringLiteral("ShortName"));
    // This follows both lookups, so an empty short name takes the long one, with its "%1" still to
    // be replaced further down.
    if (mShortName.isEmpty()) {
        mShortName = mName;
    }
    if (!symbolTag.isEmpty()) {
        mSymbol = strings->GetSymbolString(symbolTag);
    }
    mDescription = strings->GetDescriptionString(element.attribute(QStringLiteral("Description")));

    const QString measurementType = element.attribute(QStringLiteral("MeasType"));
    const QString independentType = element.attribute(QStringLiteral("IndMeasType"));
    const QString unitTag = element.attribute(QStringLiteral("UnitType"));
    // An element without IndUnitType is looked up as "s"; an attribute that is present but empty
    // is looked up as it stands.
    mIndependentUnitType =
        database->FindUnitByTag(element.attribute(QStringLiteral("IndUnitType"), QStringLiteral("s")));
    mUnitType = database->FindUnitByTag(unitTag);
    mNativeUnit = mUnitType;

    // These three keep their earlier value when the attribute is absent, whereas the members
    // assigned from Flag below become false.
    ReadFlagIfPresent(element, QStringLiteral("IsISE"), mIsISE);
    ReadFlagIfPresent(element, QStringLiteral("IsDefaultMeas"), mIsDefault);
    ReadFlagIfPresent(element, QStringLiteral("IsPreferredMeas"), mIsPreferred);
    mInternal = Flag(element, QStringLiteral("Internal")) || Flag(element, QStringLiteral("InternalUnit"));
    mVisible = Flag(element, QStringLiteral("Visible"));
    // Holding Shift and Ctrl while a sensor is read offers every one of its measurements.
    if (GetKeyboardState().AreShiftAndControlHeld()) {
        mInternal = false;
        mVisible = true;
    }
    mHidden = Flag(element, QStringLiteral("Hidden"));
    mPhotogateSpacing = Flag(element, QStringLiteral("IsPhotogateSpacing"));
    mStoreValueOnSensor = Flag(element, QStringLiteral("StoreValueOnSensor"));
    mOffsetZero = Flag(element, QStringLiteral("OffsetZero"));
    mValidateCalInput = Flag(element, QStringLiteral("ValidateCalInput"));
    mOrdinal = Int(element, QStringLiteral("Ordinal"));

    // The macro comes after mOffsetZero, which AttachCalibrationRecords tests, and before
    // CopyFactoryCalibration, which works on the macro's parameters.
    CreateMacroFromDatasheet(element);

    const QString ordinal = QString::number(mOrdinal);
    // With ordinal 2, "Voltage %1" becomes "Voltage 2"; a text without the mark is left as it is.
    mName.replace(QLatin1String("%1"), ordinal);
    mShortName.replace(QLatin1String("%1"), ordinal);
    mSymbol.replace(QLatin1String("%1"), ordinal);

    // An internal measurement gets no unit choices unless it is an ISE one, because Open can later
    // make an ISE measurement shown again from its saved state.
    if (!mInternal || mIsISE) {
        QList<int32_t> codes;
        int32_t defaultUnit = -1;
        if (database->GetMeasurementUnits(unitTag, element.attribute(QStringLiteral("UnitGroup")), codes,
                                          defaultUnit)) {
            mUnitChoices.assign(codes.cbegin(), codes.cend());
            mDefaultUnit = defaultUnit;
        }
    }
    // This comes after the unit group's default so that a default named by the element itself
    // wins.
    if (element.hasAttribute(QStringLiteral("DefaultUnit"))) {
        mDefaultUnit = database->FindUnitByTag(element.attribute(QStringLiteral("DefaultUnit")));
    }

    // One limit is enough to switch on the check in NewData. The absent one becomes -1e50 or 1e50,
    // far beyond ordinary readings.
    mHasWarningLimits = element.hasAttribute(QStringLiteral("WarningLimitMin")) ||
                        element.hasAttribute(QStringLiteral("WarningLimitMax"));
    mWarningLimitMin = Double(element, QStringLiteral("WarningLimitMin"), -1e50);
    mWarningLimitMax = Double(element, QStringLiteral("WarningLimitMax"), 1e50);

    CopyFactoryCalibration();

    // Two absent limits give 0 and 0, an empty span that SetConstantValue takes as no limit. Both
    // are read before the typical values, which fall back on them.
    mMinimum = Double(element, QStringLiteral("Minimum"), 0.0);
    mMaximum = Double(element, QStringLiteral("Maximum"), 0.0);
    mTypicalMinimum = Double(element, QStringLiteral("TypicalMin"), mMinimum);
    mTypicalMaximum = Double(element, QStringLiteral("TypicalMax"), mMaximum);
    ReadValueList(element.attribute(QStringLiteral("Values")));
    ReadRangeDigits(element.attribute(QStringLiteral("RangeSettingsDigitsCounts")));

    mHasCustom = Flag(element, QStringLiteral("HasCustom"));
    if (mHasCustom && element.hasAttribute(QStringLiteral("CustomNameTag"))) {
        mCustomName = strings->GetMeasurementString(element.attribute(QStringLiteral("CustomNameTag")));
    }
    mIsRange = Flag(element, QStringLiteral("IsRange"));
    mConstType = ConstantKind(element.attribute(QStringLiteral("ConstType")));
    mCalibrationID = Int(element, QStringLiteral("CalibrationID"));
    if (!element.attribute(QStringLiteral("OutputFormatMode")).isEmpty()) {
        mOutputFormatMode = Int(element, QStringLiteral("OutputFormatMode"));
    }
    // An empty or missing text leaves mPrecision alone, and so does a count outside the permitted
    // range, since the current value is passed as the fallback.
    if (!element.attribute(QStringLiteral("Precision")).isEmpty()) {
        mPrecision = DigitCount(element.attribute(QStringLiteral("Precision")), mPrecision);
    }
    mAccuracy = Double(element, QStringLiteral("Accuracy"), 0.0);

    if (!measurementType.isEmpty()) {
        mMeasurementType = database->GetGenericMeasurementId(measurementType);
    }
    if (!independentType.isEmpty()) {
        mIndependentType = database->GetGenericMeasurementId(independentType);
    }

    if (element.hasAttribute(QStringLiteral("PreferredColor"))) {
        mUsePreferredColor = true;
        uint32_t colour = 0;
        mPreferredColor =
            Unsigned(element.attribute(QStringLiteral("PreferredColor")), colour) ? ZColor(colour) : ZColor();
    }
    if (element.hasAttribute(QStringLiteral("SupportsTrigger"))) {
        uint32_t supports = 0;
        // Once the attribute is present, an unreadable text or a 0 gives false; when it is absent,
        // the earlier value stays.
        mSupportsTrigger =
            Unsigned(element.attribute(QStringLiteral("SupportsTrigger")), supports) && supports != 0;
    }
    return true;
}

// Labels stand at even positions and numbers at odd ones: "a:1:b:10" looks up "a" and "b" and
// stores 1 and 10. An unreadable number is stored as 0 rather than dropped, which keeps labels and
// values in step. The lists are appended to, not cleared.
void KorvoMeasurement::ReadValueList(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    for (int i = 0; i < parts.size(); ++i) {
        if (i % 2 == 0) {
            mValueLabels.append(strings->GetMeasurementString(parts[i]));
        } else {
            mValues.push_back(MeasurementAttributes::Number(parts[i], 0.0));
        }
    }
}

// "7|2:3:1" gives measurement ID 7 and the digit counts 2, 3 and 1. A count outside the permitted
// range is replaced by the current mPrecision, so the counts after it keep their positions. A text
// without exactly one "|" stores nothing.
void KorvoMeasurement::ReadRangeDigits(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    const QStringList parts = text.split(QLatin1Char('|'));
    if (parts.size() != 2) {
        qDebug() << "KorvoMeasurement: range digit counts" << text << "ignored, measurement" << mID;
        return;
    }
    mRangeMeasurementID = MeasurementAttributes::Integer(parts[0]);
    const QStringList counts = parts[1].split(QLatin1Char(':'));
    for (const QString& count : counts) {
        mRangeDigitCounts.push_back(MeasurementAttributes::DigitCount(count, mPrecision));
    }
}

void KorvoMeasurement::CreateMacroFromDatasheet(const QDomElement& element)
{
    // The release gives up the smart pointer's ownership, so from here on the macro is reached
    // through mMacro. A null macro ends the set-up early, before the calibration type is read.
    SetMacro(CreateMeasurementMacro(element, this).release());
    if (mMacro == nullptr) {
        return;
    }
    MacroSampleBuffer* buffer = mMacro->GetSampleBuffer();
    buffer->SetMeasurement(this);
    ISensorRoot* root = ISensorRoot::GetInstance();
    // The cast gives null when the root's trigger state is of another type, and the buffer then
    // gets the same null as when there is no root.
    buffer->SetTriggerState(root != nullptr ? dynamic_cast<KorvoTriggerState*>(root->GetTriggerState())
                                            : nullptr);
    mMacro->SetCanChangeSign(MeasurementAttributes::Flag(element, QStringLiteral("CanChangeSign")));

    const QStringList calibration =
        element.attribute(QStringLiteral("UserCalType")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // "Ysi" sets mYsiCalibration and "Constant" sets mConstantCalibration, while "Polynomial"
    // without a second part sets both to false. "Polynomial:7" skips this block and leaves the two
    // flags untouched.
    if (calibration.size() < 2 || calibration[0] != QLatin1String("Polynomial")) {
        mYsiCalibration = !calibration.isEmpty() && calibration[0] == QLatin1String("Ysi");
        mConstantCalibration =
            !mYsiCalibration && !calibration.isEmpty() && calibration[0] == QLatin1String("Constant");
    }
    AttachCalibrationRecords(calibration);
}

// Needs a macro: CreateMacroFromDatasheet returns before this call when there is none. The linear
// record and the polynomial set depend on separate attributes, so a macro can get both.
void KorvoMeasurement::AttachCalibrationRecords(const QStringList& userCalType)
{
    if (mOffsetZero) {
        mMacro->SetLinearCal(MakeMacroPart<LinearCalibration>());
    }
    if (userCalType.size() >= 2 && userCalType[0] == QLatin1String("Polynomial")) {
        auto polynomial = MakeMacroPart<PolynomialCalibrationSet>();
        polynomial->mIndependentMeasurementID = MeasurementAttributes::Integer(userCalType[1]);
        // The back pointer is set before the move below, which leaves the local pointer empty.
        polynomial->mOwnerMacro = mMacro;
        mMacro->SetPolynomialCal(std::move(polynomial));
    }
}

void KorvoMeasurement::CopyFactoryCalibration()
{
    // The cast gives null both for a missing macro and for one of another kind, so nothing is
    // copied in those cases.
    auto* userCal = dynamic_cast<KorvoMacroSimpleCal*>(mMacro);
    if (userCal == nullptr) {
        return;
    }
    // p4 to p7 keep the datasheet's points for RestoreFactoryCalibration.
    for (int i = 0; i < 4; ++i) {
        userCal->SetParam(4 + i, userCal->GetParam(i));
    }
}
