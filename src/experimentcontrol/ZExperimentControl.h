#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"
#include "core/namespaces/IMajorSubsystem.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "data/api/IDataParameterControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZRunEventArgs.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <map>
#include <memory>

// The experiment control as far as the engine's start, reset and teardown need it: its life cycle
// and the settings of the experiment pages. Runs, modes and sampling come with experiment control.
// Used on the data-engine worker only.
class ZExperimentControl : public IMajorSubsystem
{
public:
    // The process-wide control, made on first use; never deleted.
    static ZExperimentControl* GetInstance();

    void Start() override;
    void Reset() override;
    void Shutdown() override;
    bool IsStarted() const { return mStarted; }

    // New settings for a page id; null (and error 16 logged) when the id has settings already.
    ZExperimentSettings* CreateSettings(int id, bool flag);
    // Makes the id's settings active and raises the change; error 17 logged for an unknown id.
    void SetActiveSettings(int id);
    ZExperimentSettings* GetActiveSettings() const { return mActive; }
    int GetSettingsCount() const { return static_cast<int>(mSettings.size()); }
    // With exactly one sensor on, the settings follow it.
    void SetAutoSelectSensor(bool on) { mAutoSelectSensor = on; }
    bool IsAutoSelectSensor() const { return mAutoSelectSensor; }

    ZEvent<ZExperimentControl&, ZEventArgs&> ActiveSettingsChanging;
    ZEvent<ZExperimentControl&, ZEventArgs&> ActiveSettingsChanged;
    ZEvent<ZExperimentControl&, ZEventArgs&> ExperimentReset;

    // Runs and manual sampling targets
    // The live runs: numbers of the "Run" namespace in use and not released, ascending.
    QList<int32_t> GetRunNumbers() const;
    QMap<int32_t, ZNumberedObjectID> GetRunIds() const;
    // The calibration run while calibrating, else the current run; the null id when there is none.
    ZNumberedObjectID GetCurrentRunId() const;
    // Switches even while sampling (error 10 is only logged); raises CurrentRunChanged on a change.
    void SetCurrentRun(ZNumberedObjectID id);
    // A new run in the repository under the next number and default name, made current.
    int32_t CreateRun();
    QString GetRunNameByNumber(int32_t number) const;
    QString GetRunName(ZNumberedObjectID id) const;
    QUuid GetRunRowUuid(ZNumberedObjectID id) const;
    // Restorable deletions raise RunRemoved and may come back through RestoreRun; others RunDeleted.
    void DeleteRunByUuid(const QUuid& runUuid, bool restorable, int32_t reason, const QUuid& undoId);
    void DeleteRun(ZNumberedObjectID id, bool restorable, int32_t reason, const QUuid& undoId);
    void DeleteAllRuns(bool restorable, int32_t reason);
    void DeleteLastRun(bool restorable, int32_t reason);
    void RestoreRun(int32_t number, const QUuid& runUuid, const QUuid& undoId);
    // A new run number for recording or harvesting; a manual run starts with the default target.
    ZNumberedObjectID AllocateRunId();
    // Releases the live runs whose data left the repository (noting their row uuids in runUuids) or
    // takes back the released runs whose data is there again.
    void ReconcileRuns(bool restore, QMap<int32_t, QUuid>* runUuids);
    void SetCalibrating(bool on);
    // One sample at the experiment time into every active target; error 6 outside manual recording.
    int32_t RecordManualSample();
    void SetDefaultManualTarget(const ZDataToken& target);
    void SetActiveManualTarget(const ZDataToken& target);
    void SetActiveManualTargets(const QVector<ZDataToken>& targets);
    QVector<ZDataToken> GetActiveManualTargets() const { return mActiveManualTargets; }

    ZEvent<ZExperimentControl&, const ExperimentControls::ZActiveManualTargetsEventArgs&>
        ActiveManualTargetsChanged;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> RunCreated;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> RunResumed;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> RunDeleted;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> RunRemoved;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> RunRestored;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> ReservedRunEvent;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> RunParametersChanged;
    ZEvent<ZExperimentControl&, const ExperimentControls::ZRunEventArgs&> CurrentRunChanged;

private:
    ZExperimentControl() = default;
    void ReportError(int code, int line) const;

    bool mStarted = false;
    bool mAutoSelectSensor = false;
    std::map<int, std::unique_ptr<ZExperimentSettings>> mSettings;
    ZExperimentSettings* mActive = nullptr; // one of mSettings

    // Runs and manual sampling targets
    // What a deletion took from the pages that were playing the run back, for its restore.
    struct DeletedRunRecord
    {
        bool wasPlayingBack = false;
        QList<ZExperimentSettings*> settings; // not owned
        QMap<ZExperimentSettings*, bool> wasPlaying;
    };
    static ZDataToken AllMeasurementsTarget();
    using RunEvent = decltype(RunCreated);
    void RaiseRunEvent(RunEvent& event, int32_t number);
    bool IsCalibrating() const;
    // Follows the monitor run's name and tells the run parameters' changes on.
    void OnRunParameterChanged(ZData::IDataParameterControl& sender,
                               ZData::ZDataParameterValueChangedEventArgs& args);

    QMap<QUuid, DeletedRunRecord> mDeletedRunRecords;
    int32_t mMode = 0;
    ZDataToken mDefaultManualTarget = AllMeasurementsTarget();
    QVector<ZDataToken> mActiveManualTargets;
    ZNumberedObjectID mCurrentRunId;
    ZNumberedObjectID mCurrentCalibrationRunId;
    int32_t mExperimentKind = 1;
    QString mMonitorRunName;
};
