/*
 * Turns the settings gathered for a converted experiment into XML. The constructor can claim the
 * numbers of the imported runs, the setters fill in the common rate and the timed stop, and the
 * writer then emits the same settings once per settings id. Sensor rates are not part of the
 * record: they come from the process-wide period table at the time of writing, so the sensors have
 * to be added to their interfaces before that. The timed stop uses the master-time EUID shared
 * with the fixed-element writer, which ties both to one measurement while that id is left
 * unchanged.
 */
#include "experimentfile/import/ImportExperimentSettings.h"

#include "core/namespaces/ZNumberedObjectID.h"
#include "core/values/ZPhysicalQuantity.h"
#include "core/xml/XmlAttributes.h"
#include "experimentcontrol/ExperimentXmlItems.h"
#include "experimentcontrol/ZCondition.h"
#include "experimentfile/import/ImportFixedElements.h"
#include "experimentfile/import/ImportHardware.h"
#include "experimentfile/import/ImportRuns.h"

#include <QDebug>
#include <QDomDocument>

#include <algorithm>
#include <cmath>
#include <set>

namespace ImportHelper {

namespace {

const QString kRunNamespace = QStringLiteral("Run");
constexpr int32_t kLargestRunNumber = 1000000;
constexpr int32_t kIsAbove = 4;
constexpr int32_t kHertz = 7936;

QDomElement AddValueChild(QDomElement& parent, const QString& name, const QString& value)
{
    QDomElement child = CreateChildElement(parent, name);
    child.setAttribute(QStringLiteral("Value"), value);
    return child;
}

// Claims every number up to the largest counted one and then gives back the gaps. For counted runs
// 5, 2 and 2 on an emptied namespace, 1 to 5 are created and 1, 3 and 4 removed again, which
// leaves 2 and 5 in use.
void ReserveRunNumbers(const RunParameters& runs)
{
    std::set<int32_t> counted;
    for (const RunInfo& run : runs.mRuns) {
        if (!run.mCounted) {
            continue;
        }
        // The upper bound also limits the work below, since both loops run up to the largest
        // number accepted here.
        if (run.mNumber < 1 || run.mNumber > kLargestRunNumber) {
            qWarning() << "Import: run number" << run.mNumber << "is not reserved";
            continue;
        }
        counted.insert(run.mNumber);
    }
    if (counted.empty()) {
        return;
    }
    // The largest, not the last: runs listed out of order keep every number.
    const int32_t last = *counted.rbegin();
    while (ZNumberedObjectID::NextNumber(kRunNamespace) <= last) {
        ZNumberedObjectID::Create(kRunNamespace);
    }
    // Stops short of the largest number, which is in the set by definition and has to stay in use.
    for (int32_t number = 1; number < last; ++number) {
        if (counted.count(number) == 0) {
            ZNumberedObjectID::RemoveInUse(kRunNamespace, number);
        }
    }
}

// The sensors that get settings, in uuid order: a period of 0, below 0 or not finite has no rate to
// sample at, so that sensor keeps the defaults of the connected one.
QList<QPair<QUuid, double>> SensorRates()
{
    QList<QPair<QUuid, double>> rates;
    const QMap<QUuid, double> periods = GetSensorPeriods();
    for (auto it = periods.constBegin(); it != periods.constEnd(); ++it) {
        const double rate = 1.0 / it.value();
        // The negated comparison also catches a period that is not a number. The rate is tested as
        // well because a tiny period can pass the first two tests and still overflow: 1 / 1e-310
        // is infinite. A period of 0.05 gives a rate of 20.
        if (!(it.value() > 0.0) || !std::isfinite(it.value()) || !std::isfinite(rate)) {
            qWarning() << "Import: sensor" << it.key().toString() << "with the sample period" << it.value()
                       << "gets no sensor settings";
            continue;
        }
        rates.append({it.key(), rate});
    }
    return rates;
}

// Takes the pointer by reference so that a default condition made here stays in the settings. With
// three settings to write, the first pass creates it and the other two save the same object.
void SaveCondition(std::unique_ptr<Conditions::ZCondition>& condition, QDomElement& element)
{
    if (!condition) {
        condition = std::make_unique<Conditions::ZCondition>(QUuid());
    }
    condition->Save(element);
}

} // namespace

ExperimentSettings::ExperimentSettings(RunParameters* runs, int32_t settingsCount, bool reserveRunNumbers)
    : mSettingsCount(std::max(1, settingsCount)), mRuns(runs)
{
    // Without a run list the namespace is left untouched, even when reserving is asked for.
    if (reserveRunNumbers && runs != nullptr) {
        ReserveRunNumbers(*runs);
    }
}

// Defined here because the header only forward-declares ZCondition, and the unique_ptr members
// need the complete type to delete it.
ExperimentSettings::~ExperimentSettings() = default;

void ExperimentSettings::SetCommonSamplingRate(bool use, double value, int32_t units)
{
    // Value and units are stored even when use is false; the writer then leaves out the
    // CommonSamplingRate element and writes only the flag as 0.
    mUseCommonSamplingRate = use;
    mCommonSamplingRate = value;
    mCommonRateUnits = units;
}

void ExperimentSettings::SetTimeStopCondition(double seconds)
{
    // Fixes the id now, so that a MasterTimeMeasurement written later finds it and reuses it. A
    // master-time EUID set after this call does not reach the condition.
    SetTimeStopCondition(seconds, EnsureMasterTimeEUID());
}

void ExperimentSettings::SetTimeStopCondition(double seconds, const QUuid& timeSource)
{
    // A time that is no number would never be passed: no timed stop rather than one that never fires.
    if (!std::isfinite(seconds)) {
        qWarning() << "Import: the stop time" << seconds << "is not used";
        // Leaves a stop condition from an earlier call in place.
        return;
    }
    mStopCondition = std::make_unique<Conditions::ZCondition>(timeSource);
    mStopCondition->SetActive(true);
    mStopCondition->SetBehavior(kIsAbove);
    mStopCondition->SetThreshold(ZPhysicalQuantity(seconds, 0));
}

void WriteExperimentSettings(ExperimentSettings& settings, QDomElement& experimentControl)
{
    QDomElement collection =
        CreateChildElement(experimentControl, QStringLiteral("ExperimentSettingsCollection"));
    // Ids count from 1 and the constructor keeps the count at 1 or more, so the active id names an
    // element that exists.
    collection.setAttribute(QStringLiteral("ActiveSettingsId"), 1);
    // Read once, before the loop, so that all settings list the same sensors in the same order.
    const QList<QPair<QUuid, double>> rates = SensorRates();
    for (int32_t id = 1; id <= settings.mSettingsCount; ++id) {
        QDomElement element = CreateChildElement(collection, QStringLiteral("ExperimentSettings"));
        element.setAttribute(QStringLiteral("SettingsId"), id);
        AddValueChild(element, QStringLiteral("RecordingMode"),
                      ExperimentXml::RecordingModeName(settings.mRecordingMode));
        if (settings.mUseCommonSamplingRate) {
            QDomElement common = AddValueChild(element, QStringLiteral("CommonSamplingRate"),
                                               DoubleToXmlText(settings.mCommonSamplingRate));
            common.setAttribute(QStringLiteral("Units"), settings.mCommonRateUnits);
        }
        AddValueChild(element, QStringLiteral("UseCommonSamplingRate"),
                      settings.mUseCommonSamplingRate ? QStringLiteral("1") : QStringLiteral("0"));
        AddValueChild(element, QStringLiteral("ToolMode"), QStringLiteral("Record"));
        QDomElement conditions = CreateChildElement(element, QStringLiteral("StartStopConditions"));
        QDomElement start = CreateChildElement(conditions, QStringLiteral("StartCondition"));
        SaveCondition(settings.mStartCondition, start);
        QDomElement stop = CreateChildElement(conditions, QStringLiteral("StopCondition"));
        SaveCondition(settings.mStopCondition, stop);
        QDomElement sensors = CreateChildElement(element, QStringLiteral("SensorSettingsCollection"));
        for (const auto& rate : rates) {
            QDomElement sensor = CreateChildElement(sensors, QStringLiteral("SensorSettings"));
            WriteDoubleAttribute(sensor, QStringLiteral("SamplingRate"), rate.second);
            sensor.setAttribute(QStringLiteral("Units"), kHertz);
            WriteDoubleAttribute(sensor, QStringLiteral("TrueSamplingRate"), rate.second);
            sensor.setAttribute(QStringLiteral("TrueUnits"), kHertz);
            sensor.setAttribute(QStringLiteral("SensorUid"), rate.first.toString());
        }
        QDomElement active = CreateChildElement(element, QStringLiteral("ActiveSensorSettings"));
        // The first sensor with a usable rate is the active one. The empty list has to be tested
        // first, because it has no first entry to read; it gives the null uuid.
        active.setAttribute(QStringLiteral("SensorUid"),
                            (rates.isEmpty() ? QUuid() : rates.first().first).toString());
    }
}

} // namespace ImportHelper
