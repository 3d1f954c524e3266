/*
 * Turns events of the experiment control, the run parameters and the repository into named view
 * model events with a short text payload. Three control events (errors, runs created, runs
 * deleted) are linked through one shared helper so that they can be linked again on their own; the
 * other handlers are added once and removed once. The highest run number known here,
 * mLastRunNumber, ties the handlers together: opening a file and creating a run set it, and the
 * rename handler uses it to drop renames of runs not yet announced. Handlers that change sensor
 * settings do so before they announce new sampling options.
 */
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZRunEventArgs.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/experimentcontrol/ExperimentControlEventLinks.h"

#include <QDebug>

#include <algorithm>

using ExperimentControls::IExperimentControl;
using ExperimentControls::ZExperimentControlErrorEventArgs;
using ExperimentControls::ZRunEventArgs;

namespace {

using Self = ExperimentControlViewModel;

// Hardware errors that reach the page through the root's own error event.
bool IsRootReportedHardwareError(int32_t code)
{
    // Both ends are included: 7 and 10 are held back here, 6 and 11 are not.
    return code >= 7 && code <= 10;
}

QString RunNameText(uint32_t runNumber, const QString& name)
{
    // The name sits between double quotes in the payload, so it has to be escaped. Run 3 named
    // Test gives RunNumber: 3,RunName: "Test". Both values go into one arg call, so a "%1" or "%2"
    // typed into a run name is not taken for a placeholder.
    return QStringLiteral("RunNumber: %1,RunName: \"%2\"").arg(QString::number(runNumber), JsEscape(name));
}

// The sensor behind a sensor measurement of the repository; null for any other source.
Halyx::ISensor* SensorOfMeasurement(ZData::IRepository& repository, const QUuid& id)
{
    ZData::ISensorMeasurement* measurement = repository.GetSensorMeasurement(id);
    if (measurement == nullptr) {
        return nullptr;
    }
    // The measurement's own sensor wins; the hardware measurement is asked only when there is
    // none.
    if (Halyx::ISensor* sensor = measurement->GetSensor()) {
        return sensor;
    }
    Halyx::IMeasurement* hardware = measurement->GetHardwareMeasurement();
    return hardware != nullptr ? hardware->GetSensor() : nullptr;
}

} // namespace

void ExperimentControlViewModel::SubscribeControlEvents()
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    if (control != nullptr) {
        // GetInstance has run by now, so the FindInstance lookup inside this helper has a control
        // to find.
        LinkResettableControlEvents(true);
        control->FileOpenStarted.AddHandler(MakeDelegate(this, &Self::OnExperimentControlFileOpenStarted));
        control->FileOpenCompleted.AddHandler(MakeDelegate(this, &Self::OnExperimentControlFileOpenComplete));
        control->ResetStarting.AddHandler(MakeDelegate(this, &Self::OnExperimentControlReset));
    }
    if (ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl()) {
        parameters->RunParameterValueChanged.AddHandler(MakeDelegate(this, &Self::OnRunRenamed));
    }
}

// Mirrors SubscribeControlEvents: a handler added there needs its removal here, or the event would
// keep a delegate to a view model that may be gone. The delegates are built anew, so each must
// name the same object and method as when it was added.
void ExperimentControlViewModel::UnsubscribeControlEvents()
{
    // Looked up, never made: at shutdown the control may already be gone.
    if (ZExperimentControl* control = ZExperimentControl::FindInstance()) {
        LinkResettableControlEvents(false);
        control->FileOpenStarted.RemoveHandler(MakeDelegate(this, &Self::OnExperimentControlFileOpenStarted));
        control->FileOpenCompleted.RemoveHandler(
            MakeDelegate(this, &Self::OnExperimentControlFileOpenComplete));
        control->ResetStarting.RemoveHandler(MakeDelegate(this, &Self::OnExperimentControlReset));
    }
    if (ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl()) {
        parameters->RunParameterValueChanged.RemoveHandler(MakeDelegate(this, &Self::OnRunRenamed));
    }
}

// Links just the three events of the helper again. The file open, reset and rename handlers stay
// as SubscribeControlEvents left them, so adding them here would make them run twice.
void ExperimentControlViewModel::ResubscribeControlEvents()
{
    LinkResettableControlEvents(true);
}

// One list serves both directions, so linking and unlinking cannot drift apart. An event added
// here is also linked again by ResubscribeControlEvents. Without a control there is nothing to do.
void ExperimentControlViewModel::LinkResettableControlEvents(bool subscribe)
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    if (control == nullptr) {
        return;
    }
    LinkEngineEvent(subscribe, control->ErrorOccurred, MakeDelegate(this, &Self::OnExperimentControlError));
    LinkEngineEvent(subscribe, control->RunCreated, MakeDelegate(this, &Self::OnRunCreated));
    LinkEngineEvent(subscribe, control->RunDeleted, MakeDelegate(this, &Self::OnRunDeleted));
}

void ExperimentControlViewModel::OnExperimentControlError(IExperimentControl&,
                                                          const ZExperimentControlErrorEventArgs& args)
{
    const bool hardware = args.mErrorCode == ExperimentControls::kEcHardwareError;
    // The hardware code counts only when the main code says hardware error. A hardware error with
    // code 8 ends here, while another kind of error that happens to carry 8 is still raised.
    if (hardware && IsRootReportedHardwareError(args.mHardwareErrorCode)) {
        return;
    }
    QString text = QStringLiteral("ErrorCode: %1").arg(args.mErrorCode);
    if (hardware) {
        text += QStringLiteral(", HWErrorCode: %1").arg(args.mHardwareErrorCode);
    }
    RaiseViewModelEvent(QStringLiteral("HardwareError"), text);
}

void ExperimentControlViewModel::OnExperimentControlFileOpenStarted(IExperimentControl&, const ZEventArgs&)
{
    qDebug() << "";
    qDebug() << "";
    qDebug() << "";
    qDebug() << "ExperimentControlViewModel::OnExperimentControlFileOpenStarted";
}

void ExperimentControlViewModel::OnExperimentControlFileOpenComplete(IExperimentControl&, const ZEventArgs&)
{
    qDebug() << "ExperimentControlViewModel::OnExperimentControlFileOpenComplete";
    qDebug() << "";
    qDebug() << "";
    qDebug() << "";
    // Without active settings the sensor part is skipped, but the sampling options are still
    // announced and the last run number is still worked out again.
    if (ZExperimentSettings* settings = ActiveSettings()) {
        // Held as a local value, so the setter calls below cannot alter the collection that the
        // loop walks. The entries are still pointers to the live settings.
        const ExperimentControls::SensorSettingsCollection sensors = settings->GetSensorSettings();
        // A file with a single sensor opens with that sensor's own rate in use. The common rate goes
        // first: turning it off clears the target.
        if (sensors.size() == 1 && settings->GetTargetSensor().isNull()) {
            const QUuid only = sensors.firstKey();
            settings->SetUseCommonRate(false);
            settings->SetTargetSensor(only);
            settings->SetActiveSensorByUid(only, false);
        }
        for (const ZSensorSettings* entry : sensors) {
            const Halyx::ISensor* sensor = entry != nullptr ? entry->GetSensor() : nullptr;
            qDebug() << "Sensors after file open:";
            qDebug().noquote() << (sensor != nullptr ? sensor->GetName() : QString());
            qDebug() << "------";
        }
    }
    // Raised after the target and rate changes above, so listeners that read the settings now see
    // the final state.
    RaiseSamplingOptionsUpdated();
    // Zero stands for a file without runs: a rename of run 1 is then ignored until that run is
    // created. Otherwise the highest number is taken, whatever the order of the list: runs 1, 4, 2
    // give 4. The empty check is needed because max_element would return the end iterator, which
    // must not be dereferenced.
    mLastRunNumber = 0;
    if (ZExperimentControl* control = ZExperimentControl::FindInstance()) {
        const QList<int32_t> runs = control->GetRunNumbers();
        if (!runs.isEmpty()) {
            mLastRunNumber = *std::max_element(runs.cbegin(), runs.cend());
        }
    }
}

void ExperimentControlViewModel::OnExperimentControlReset(IExperimentControl&, const ZEventArgs&)
{
    RaiseViewModelEvent(QStringLiteral("Reset"), QString());
}

void ExperimentControlViewModel::OnRunCreated(IExperimentControl&, const ZRunEventArgs& args)
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    const QString name = control != nullptr ? control->GetRunNameByNumber(args.mRunNumber) : QString();
    // Set before the event is raised, so a rename that follows from handling RunCreated already
    // passes the number test in OnRunRenamed.
    mLastRunNumber = args.mRunNumber;
    RaiseViewModelEvent(QStringLiteral("RunCreated"),
                        RunNameText(static_cast<uint32_t>(args.mRunNumber), name));
}

void ExperimentControlViewModel::OnRunDeleted(IExperimentControl&, const ZRunEventArgs& args)
{
    RaiseViewModelEvent(QStringLiteral("RunDeleted"), QStringLiteral("RunNumber: %1").arg(args.mRunNumber));
}

void ExperimentControlViewModel::OnRunRenamed(ZData::IDataParameterControl&,
                                              ZData::ZDataParameterValueChangedEventArgs& args)
{
    // Runs the panel has not been told of yet are announced with their name when created.
    if (args.mGroupKind != ZData::ParameterGroupKind::Run ||
        args.mParameterId != FixedIds::kRunNameParameterID ||
        args.mNumber > static_cast<uint32_t>(mLastRunNumber)) {
        return;
    }
    RaiseViewModelEvent(QStringLiteral("RunRenamed"), RunNameText(args.mNumber, args.mNewValue.toString()));
}

// Hands the sampling rate of the replaced sensor to its replacement, then lets the base class
// handle the change and tells the page. The rate moves only if both sources lead to a sensor and
// both sensors have settings; the base call and the event happen in either case.
void ExperimentControlViewModel::OnDataSourceReplaced(ZData::IRepository& repository,
                                                      ZData::ZDataSourceReplacedEventArgs& args)
{
    Halyx::ISensor* replaced = SensorOfMeasurement(repository, args.mReplacedID);
    Halyx::ISensor* replacement = SensorOfMeasurement(repository, args.mReplacementID);
    ZExperimentSettings* settings = ActiveSettings();
    if (replaced != nullptr && replacement != nullptr && settings != nullptr) {
        const ExperimentControls::SensorSettingsCollection& sensors = settings->GetSensorSettings();
        // A sensor without an entry yields null here, which the check below relies on.
        ZSensorSettings* from = sensors.value(replaced->GetEUID());
        ZSensorSettings* to = sensors.value(replacement->GetEUID());
        if (from != nullptr && to != nullptr) {
            to->SetSamplingRate(from->GetSamplingRate());
            RaiseSamplingOptionsUpdated();
        }
    }
    ViewModelBase::OnDataSourceReplaced(repository, args);
    // The values stand in single quotes, so each is escaped. They are filled in by one arg call,
    // which keeps a percent sign in the measurement name from being read as a placeholder.
    RaiseViewModelEvent(QStringLiteral("MeasurementReplaced"),
                        QStringLiteral("FromDataSourceID:'%1',ToDataSourceID:'%2',ToMeasurementName:'%3'")
                            .arg(JsEscape(args.mReplacedID.toString()),
                                 JsEscape(args.mReplacementID.toString()), JsEscape(args.mName)));
}
