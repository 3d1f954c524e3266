/*
 * Saves experiment settings to XML elements, with the values in attributes, and reads them back.
 * The experiment's Save and Open handle the whole element and pass parts on to the start and stop
 * conditions and to the sensor collection, which calls Save and Open of each sensor's settings.
 * Reading goes value by value: a missing or unreadable rate, flag or playback speed leaves what
 * the object held, and the rest still loads. Sensor settings are read near the end, then given
 * owner, id and handlers, before the active sensor is chosen.
 */
#include "experimentcontrol/ExperimentXmlItems.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"

#include "core/values/UnitType.h"
#include "core/xml/XmlAttributes.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QDomDocument>

#include <cmath>

using ExperimentXml::ForEachChild;

namespace {

// These names are the file format. Save and Open share them, so changing one makes Open pass over
// that value in files saved with the former name.
const QString kValue = QStringLiteral("Value");
const QString kUnits = QStringLiteral("Units");
const QString kRecordingMode = QStringLiteral("RecordingMode");
const QString kUseCommonSamplingRate = QStringLiteral("UseCommonSamplingRate");
const QString kCommonSamplingRate = QStringLiteral("CommonSamplingRate");
const QString kTargetSensor = QStringLiteral("TargetSensor");
const QString kPlaybackRuns = QStringLiteral("PlaybackRuns");
const QString kPlaybackRun = QStringLiteral("PlaybackRun");
const QString kId = QStringLiteral("Id");
const QString kPosition = QStringLiteral("Position");
const QString kPlaybackSpeed = QStringLiteral("PlaybackSpeed");
const QString kPlaybackRepeat = QStringLiteral("PlaybackRepeat");
const QString kToolMode = QStringLiteral("ToolMode");
const QString kActiveSensorSettings = QStringLiteral("ActiveSensorSettings");
const QString kSensorUid = QStringLiteral("SensorUid");
const QString kStartStopConditions = QStringLiteral("StartStopConditions");
const QString kStartCondition = QStringLiteral("StartCondition");
const QString kStopCondition = QStringLiteral("StopCondition");
const QString kSensorSettingsCollection = QStringLiteral("SensorSettingsCollection");
const QString kSensorSettings = QStringLiteral("SensorSettings");
const QString kSamplingRate = QStringLiteral("SamplingRate");
const QString kTrueSamplingRate = QStringLiteral("TrueSamplingRate");
const QString kTrueUnits = QStringLiteral("TrueUnits");
const QString kRunNamespace = QStringLiteral("Run");

// Sensors whose settings are never restored: the root's special sensor and the digital events sensor.
constexpr int32_t kSpecialSensorId = 33002;
constexpr int32_t kEventsSensorId = 21000;

// QDomElement is a handle to a shared node, so callers can go on filling the returned child after
// it has been appended. The element has to be created by the parent's own document.
QDomElement AddChild(QDomElement& parent, const QString& name)
{
    QDomElement child = parent.ownerDocument().createElement(name);
    parent.appendChild(child);
    return child;
}

// Returns the child so that more can be nested in it, as Save does with the stored positions under
// PlaybackRuns.
QDomElement AddValueChild(QDomElement& parent, const QString& name, const QString& value)
{
    QDomElement child = AddChild(parent, name);
    child.setAttribute(kValue, value);
    return child;
}

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

void WriteRate(QDomElement& element, const QString& valueName, const QString& unitName,
               const SamplingRate& rate)
{
    // An imaginary value has no number of its own: it is written as NaN.
    element.setAttribute(valueName, DoubleToXmlText(rate.GetValue().GetRealOrNaN()));
    element.setAttribute(unitName, QString::number(rate.GetUnitType()));
}

// The number and unit code (seconds when the unit is left out); false when either is unreadable.
bool ReadRate(const QDomElement& element, const QString& valueName, const QString& unitName,
              SamplingRate& out)
{
    double value = 0.0;
    if (!ReadDoubleAttribute(element, valueName, value)) {
        return false;
    }
    // A missing unit means seconds, so "0.5" alone is 0.5 s. A unit that is present but unreadable
    // or out of range refuses the whole rate, and out keeps its value.
    int32_t unit = UnitCode::Seconds;
    const QString unitText = element.attribute(unitName);
    if (!unitText.isEmpty() && (!XmlTextToInt(unitText, unit) || !IsUnitCodeInRange(unit))) {
        return false;
    }
    out = SamplingRate(value, unit);
    return true;
}

// A rate to sample at: a finite period above 0 in a time or frequency unit.
bool ReadUsableRate(const QDomElement& element, const QString& valueName, const QString& unitName,
                    SamplingRate& out)
{
    // Read into a local first, so a refused rate leaves out untouched and callers can pass a
    // member directly. For example 10 Hz has a period of 0.1 s and passes, while 0 s is refused.
    SamplingRate rate;
    if (!ReadRate(element, valueName, unitName, rate)) {
        return false;
    }
    const double period = ZExperimentSettings::PeriodOf(rate);
    if (!std::isfinite(period) || period <= 0.0) {
        qDebug().noquote() << QStringLiteral("Refused the sampling rate %1 %2 of the experiment file")
                                  .arg(element.attribute(valueName), element.attribute(unitName));
        return false;
    }
    out = rate;
    return true;
}

// An integer "Value" of the child of that name; false when the child or the number is missing.
bool ReadIntValue(const QDomElement& element, const QString& name, int32_t& out)
{
    // A missing child gives a null element, whose attributes read as empty, so it fails like a
    // missing number and needs no test of its own.
    return ReadIntAttribute(element.firstChildElement(name), kValue, out);
}

// Number 0 stands for "no run" and maps to the null id.
ZNumberedObjectID RunIdOf(uint32_t number)
{
    return number == 0 ? GetNullNumberedObjectID()
                       : ZNumberedObjectID(kRunNamespace, static_cast<int32_t>(number));
}

} // namespace

// ---- sensor settings ----

bool ZSensorSettings::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    WriteRate(element, kSamplingRate, kUnits, mSamplingRate);
    WriteRate(element, kTrueSamplingRate, kTrueUnits, mTrueSamplingRate);
    // Without a sensor the null uid is written. The collection's Open skips such an element, so
    // these settings do not come back.
    element.setAttribute(kSensorUid, (mSensor != nullptr ? mSensor->GetEUID() : QUuid()).toString());
    return true;
}

bool ZSensorSettings::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    mChannelsAccepted = AreSensorChannelsAccepted();
    // Stored as it is: settings being read have no links yet, and their rate list does not depend on it.
    ReadUsableRate(element, kSamplingRate, kUnits, mSamplingRate);
    // The true rate is only kept and written back; "none yet" is a zero without a unit.
    SamplingRate trueRate;
    if (ReadRate(element, kTrueSamplingRate, kTrueUnits, trueRate) &&
        std::isfinite(trueRate.GetValue().GetValue()) && trueRate.GetValue().GetValue() >= 0.0) {
        mTrueSamplingRate = trueRate;
    }
    return true;
}

namespace ExperimentControls {

// Null settings still leave an empty element. It has no uid, so Open skips it when reading.
bool SensorSettingsCollection::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    for (ZSensorSettings* settings : *this) {
        QDomElement child = AddChild(element, kSensorSettings);
        if (settings != nullptr) {
            settings->Save(child);
        }
    }
    return true;
}

bool SensorSettingsCollection::Open(const QDomElement& element)
{
    // Cleared before the null test, so a file without the collection leaves it empty instead of
    // keeping the former sensors.
    Clear();
    if (element.isNull()) {
        return false;
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    ForEachChild(element, kSensorSettings, [&](const QDomElement& child) {
        const QUuid uid(child.attribute(kSensorUid));
        Halyx::ISensor* sensor = root != nullptr && !uid.isNull() ? root->FindSensorByUuid(uid) : nullptr;
        // Settings come back only for sensors connected at the time of reading; those of an absent
        // sensor are dropped, not kept for later.
        if (sensor == nullptr || !sensor->IsConnected() || sensor->GetSensorID() == kSpecialSensorId ||
            sensor->GetSensorID() == kEventsSensorId) {
            return;
        }
        // The id 0 is a placeholder: ZExperimentSettings::Open sets the real id and the owner once
        // the whole collection is read.
        auto* settings = new ZSensorSettings(0, sensor);
        // A uid that occurs twice keeps its last element.
        delete value(uid, nullptr);
        insert(uid, settings);
        // The result is not needed: if the sampling rate is missing or refused, the new settings
        // stay in the collection with the rate they were created with.
        settings->Open(child);
    });
    return true;
}

} // namespace ExperimentControls

// ---- experiment settings ----

bool ZExperimentSettings::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    AddValueChild(element, kRecordingMode, ExperimentXml::RecordingModeName(mRecordingMode));
    // The flag comes from HasNoActiveSensor() and not from mUseCommonRate. Open relies on it to
    // decide whether the uid in ActiveSensorSettings is read at all.
    AddValueChild(element, kUseCommonSamplingRate, Flag(HasNoActiveSensor()));
    QDomElement common = AddChild(element, kCommonSamplingRate);
    WriteRate(common, kValue, kUnits, mCommonRate);
    AddValueChild(element, kTargetSensor, mTargetSensor.toString());
    // One element does two jobs: its Value is the number of the current playback run, and its
    // children hold a position per run.
    QDomElement runs = AddValueChild(element, kPlaybackRuns, QString::number(mPlaybackRun.GetNumber()));
    for (auto it = mStoredPositions.cbegin(); it != mStoredPositions.cend(); ++it) {
        QDomElement run = AddChild(runs, kPlaybackRun);
        run.setAttribute(kId, QString::number(it.key()));
        run.setAttribute(kPosition, DoubleToXmlText(it.value()));
    }
    AddValueChild(element, kPlaybackSpeed, QString::number(mPlaybackSpeed));
    AddValueChild(element, kPlaybackRepeat, Flag(mPlaybackRepeat));
    AddValueChild(element, kToolMode, ExperimentXml::ToolModeName(mPlaybackState));
    AddChild(element, kActiveSensorSettings).setAttribute(kSensorUid, mActiveSensor.toString());
    QDomElement conditions = AddChild(element, kStartStopConditions);
    QDomElement start = AddChild(conditions, kStartCondition);
    mStartCondition.Save(start);
    QDomElement stop = AddChild(conditions, kStopCondition);
    mStopCondition.Save(stop);
    QDomElement sensors = AddChild(element, kSensorSettingsCollection);
    mSensorSettings.Save(sensors);
    return true;
}

bool ZExperimentSettings::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    const QString modeText = element.firstChildElement(kRecordingMode).attribute(kValue);
    // An absent or empty mode is not converted, so the current recording mode stays.
    if (!modeText.isEmpty()) {
        mRecordingMode = ExperimentXml::RecordingModeFromText(modeText);
    }
    // Shared by several reads below; its content counts only right after a read that returned
    // true.
    int32_t number = 0;
    if (ReadIntValue(element, kUseCommonSamplingRate, number)) {
        mUseCommonRate = number != 0;
    }
    ReadUsableRate(element.firstChildElement(kCommonSamplingRate), kValue, kUnits, mCommonRate);
    // Unlike the values around it, this one is set without a test: a missing element gives a null
    // uid and so clears the target.
    mTargetSensor = QUuid(element.firstChildElement(kTargetSensor).attribute(kValue));
    // A speed outside the timer's limits is ignored, not moved to the nearest limit.
    if (ReadIntValue(element, kPlaybackSpeed, number) && number >= ZDataTimer::kMinSpeedExponent &&
        number <= ZDataTimer::kHighestMaxSpeedExponent) {
        mPlaybackSpeed = number;
    }
    if (ReadIntValue(element, kPlaybackRepeat, number)) {
        mPlaybackRepeat = number != 0;
    }

    const QDomElement runs = element.firstChildElement(kPlaybackRuns);
    uint32_t run = 0;
    if (!ExperimentXml::ReadNumber(runs.attribute(kValue), run)) {
        run = 0;
    }
    mPlaybackRun = RunIdOf(run);
    const QList<int32_t> live = ZExperimentControl::GetInstance()->GetRunNumbers();
    // Without a stored run the last live one is chosen: with live runs 1, 2 and 5, a stored 0
    // becomes run 5. With no live runs the null id stays. A stored number other than 0 is taken
    // without comparing it with the live runs.
    if (run == 0 && !live.isEmpty()) {
        mPlaybackRun = RunIdOf(static_cast<uint32_t>(live.last()));
    }
    ForEachChild(runs, kPlaybackRun, [this](const QDomElement& stored) {
        uint32_t id = 0;
        double position = 0.0;
        // +infinity stands for "no position"; a NaN one could not be sought to.
        if (ExperimentXml::ReadNumber(stored.attribute(kId), id) &&
            ReadDoubleAttribute(stored, kPosition, position) && !std::isnan(position)) {
            mStoredPositions.insert(id, position);
        }
    });

    mPlaybackState = ExperimentXml::ToolModeFromText(element.firstChildElement(kToolMode).attribute(kValue));

    const QDomElement conditions = element.firstChildElement(kStartStopConditions);
    // Conditions are opened only where their element exists, so a file without one leaves that
    // condition as it was.
    if (!conditions.isNull()) {
        const QDomElement start = conditions.firstChildElement(kStartCondition);
        if (!start.isNull()) {
            mStartCondition.Open(start);
        }
        const QDomElement stop = conditions.firstChildElement(kStopCondition);
        if (!stop.isNull()) {
            mStopCondition.Open(stop);
        }
    }

    // Goes ahead of the collection's Open because it also removes this object's handlers from the
    // former settings and empties mRateGroup.
    ClearSensorSettings();
    RebuildGroupRates();
    mSensorSettings.Open(element.firstChildElement(kSensorSettingsCollection));
    for (ZSensorSettings* settings : mSensorSettings) {
        // Owner and id are set before the handlers are joined, so a change raised from then on
        // comes from settings that already belong to this experiment.
        settings->SetOwner(this);
        settings->SetSettingsId(static_cast<int32_t>(mId));
        JoinSensorSettings(settings);
        // JoinSensorSettings attaches only the changed events; requests for a new rate are
        // connected here, so that OnSensorRateRequest can defer them during a run.
        settings->RateRequested.AddHandler(MakeDelegate(this, &ZExperimentSettings::OnSensorRateRequest));
        UpdateCommonRate(SensorRemovedOrBack, settings->GetSensor());
    }

    // The common rate and an active sensor exclude each other, so the stored uid is dropped when
    // the common rate is on. Otherwise it is taken without looking for it in mSensorSettings;
    // GetActiveSensorSettings gives null if that sensor was not restored.
    if (mUseCommonRate) {
        mActiveSensor = QUuid();
    } else {
        const QDomElement active = element.firstChildElement(kActiveSensorSettings);
        if (!active.isNull()) {
            mActiveSensor = QUuid(active.attribute(kSensorUid));
        }
    }
    return true;
}
