/*
 * Declares the one object through which runs, trials and their parameters are read and written by
 * number, row id or parameter id. The values sit in two ZParameterGroup tables, and the manager is
 * also their owner interface, so a group reports a stored change back to it through
 * OnParameterValueChanged. A read by run number first becomes a read by run id and then gains
 * display text. The int results are ZData::ParameterResult codes, and output arguments may be left
 * untouched when the code is not Done.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZTimer.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataParameterControl.h"
#include "data/parameters/ZParameterGroup.h"

#include <QList>
#include <QMap>
#include <QVector>

#include <deque>
#include <memory>

// The process-wide owner of the run and trial parameters: the run group (a row per run), the trial group
// (a row per trial), the runs of each trial and the order in which parameters are shown and stored. Lives
// on the data-engine worker; no lock. Deferred value changes are raised from a 0 ms timer of that thread.
class ZDataParameterManager : public ZData::IDataParameterControl,
                              public IGroupParameterOwner,
                              public ISavable,
                              public ZEventHandlerHost
{
public:
    // The monitor run, kept by other parts as the live run.
    static const QUuid kMonitorRunId;
    // This is 0xFFFFFFFE, which fits uint32_t but becomes -2 when narrowed to int32_t, the type
    // GetRunNumbers and mTrialRuns use for runs.
    static constexpr uint32_t kMonitorRunNumber = 4294967294u;

    static void CreateInstance();
    static ZDataParameterManager* GetInstance();
    static void DestroyInstance();

    // IDataParameterControl
    void SetBuiltInParameterName(const QUuid& id, const QString& name) override;
    QString GetBuiltInParameterName(const QUuid& id) const override;
    int RenameParameter(const QUuid& id, const QString& name) override;
    int GetParameterName(const QUuid& id, QString& name) const override;
    int GetParameterInfo(const QUuid& id, int32_t& kind, QString& name, uint32_t& attributes) const override;
    int GetParameterAttributes(const QUuid& id, uint32_t& attributes) const override;
    int GetParameterIds(int32_t kind, QList<QUuid>& ids) const override;
    int GetParameterValueByNumber(const QUuid& id, uint32_t number, QVariant& value) const override;
    int SetParameterValueByNumber(uint32_t number, const QUuid& id, const QVariant& value) override;
    int SetParameterPreset(const QUuid& id, const QUuid& presetKey, const QVariant& value) override;
    int GetParameterPreset(const QUuid& id, const QUuid& presetKey, QVariant& value) const override;
    int AddRunParameter(const QUuid& id, const QString& name, uint32_t attributes) override;
    int SetRunParameterValueByNumber(uint32_t runNumber, const QUuid& id, const QVariant& value) override;
    // The argument value is read as well as written: the text NoFormat on entry asks for the
    // stored value instead of display text. Set or clear it before each call, since a result left
    // from an earlier call would be taken as the request.
    int GetRunParameterValueByNumber(QVariant& value, uint32_t runNumber, const QUuid& id) const override;
    QUuid GetRunId(uint32_t runNumber) const override;
    uint32_t GetRunNumber(const QUuid& runId) const override;
    int32_t GetRunCount() const override;
    bool HasRunNumber(uint32_t runNumber) const override;
    QVector<int32_t> GetRunNumbers() const override;
    QList<uint32_t> FindRunNumbers(const ZData::ParameterCriteria& criteria) const override;
    int AddTrialParameter(const QUuid& id, const QString& name, uint32_t attributes) override;
    int SetTrialParameterValueByNumber(uint32_t trialNumber, const QUuid& id, const QVariant& value) override;
    int GetTrialParameterValueByNumber(QVariant& value, uint32_t trialNumber, const QUuid& id) const override;
    QUuid GetTrialId(uint32_t trialNumber) const override;
    // VisitValues reads 0 from here as no numbered trial and then skips its run count test, so
    // such a preset is visited.
    uint32_t GetTrialNumber(const QUuid& trialId) const override;
    uint32_t GetNextTrialNumber() const override;
    QVector<int32_t> GetTrialNumbers() const override;
    int RemoveParameter(const QUuid& id, bool keepForUndo) override;
    int RestoreParameter(const QUuid& id) override;
    uint32_t GetTrialOfRun(int32_t runNumber) const override;
    QVector<int32_t> GetRunsOfTrial(uint32_t trialNumber) const override;
    int32_t GetRunCountOfTrial(uint32_t trialNumber) const override;
    // This format and the mode names are kept in statics of the source file rather than in the
    // object, so they survive DestroyInstance.
    void SetRateLineFormat(const QString& format) override;
    void SetModeName(int32_t mode, const QString& name) override;
    ~ZDataParameterManager() override;

    virtual uint32_t GetLastTrialNumber() const;

    // IGroupParameterOwner
    void OnParameterValueChanged(ZData::ZDataParameterValueChangedEventArgs args, bool deferred) override;
    // By the time this runs the definition exists and the live rows have an entry for it, so the
    // group can be read or written from here.
    void OnParameterAdded(ZData::ZDataGroupParameterEventArgs args) override;

    // The "RunParameters" element of the experiment.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    void Reset();
    void AddRun(const QUuid& runId);
    void AddTrial(const QUuid& trialId);
    void RemoveRun(const QUuid& runId, bool keepForUndo);
    void RemoveTrial(const QUuid& trialId, bool keepForUndo);
    void RestoreRun(const QUuid& runId);
    void RestoreTrial(const QUuid& trialId);
    bool HasRun(const QUuid& runId) const;
    int GetRunParameterValue(QVariant& value, const QUuid& runId, const QUuid& id) const;
    int GetTrialParameterValue(QVariant& value, const QUuid& trialId, const QUuid& id) const;
    int SetRunParameterValue(const QUuid& runId, const QUuid& id, const QVariant& value, bool force,
                             bool deferred);
    int SetTrialParameterValue(const QUuid& trialId, const QUuid& id, const QVariant& value, bool force,
                               bool deferred);
    int SetParameterValue(const QUuid& rowKey, const QUuid& id, const QVariant& value);
    int SetParameterValueByNumberDeferred(uint32_t number, const QUuid& id, const QVariant& value);
    int SetParameterPresetDeferred(const QUuid& id, const QUuid& presetKey, const QVariant& value);
    void CopyRunParameters(uint32_t toRunNumber, uint32_t fromRunNumber);
    void CopyTrialParameters(uint32_t toTrialNumber, uint32_t fromTrialNumber);
    void ApplyTrialPresets(uint32_t runNumber, int32_t previousRunNumber, const QUuid& trialId);
    bool GetPreviousRunOfTrial(int32_t runNumber, const QUuid& trialId, int32_t& previous) const;
    int AssignRunToTrial(uint32_t runNumber, uint32_t trialNumber, int32_t& oldTrial);
    void RebuildTrialRuns();
    int SetParameterAttributeBits(const QUuid& id, uint32_t bits);
    int ClearParameterAttributeBits(const QUuid& id, uint32_t bits);
    bool IsParameterDefined(const QUuid& id) const;

    // Numeric checks and the diagnostic dump.
    int FindNonNumericValue(const QUuid& id, int32_t& number) const;
    int32_t GetParameterDecimalPlaces(const QUuid& id) const;
    void DumpParameters() const;
    void DumpRunParameters(uint32_t runNumber) const;

    // The manager keeps ownership, and the pointer can be null, which is why readers such as
    // DumpRunParameters test the group first.
    ZParameterGroup* GetRunGroup() const { return mRunGroup.get(); }
    ZParameterGroup* GetTrialGroup() const { return mTrialGroup.get(); }

private:
    ZDataParameterManager();

    void DeleteGroups();
    void CreateRunGroup();
    void CreateTrialGroup();
    std::unique_ptr<ZParameterGroup> MakeGroup(int32_t kind);
    int AddParameterTo(ZParameterGroup* group, const QUuid& id, const QString& name, uint32_t attributes);
    int SetValueByNumber(uint32_t number, const QUuid& id, const QVariant& value, bool deferred);
    int SetPreset(const QUuid& id, const QUuid& presetKey, const QVariant& value, bool deferred);
    void ResetParameterOrder();
    // Each id is listed once, however often a file names it.
    void AppendToParameterOrder(const QUuid& id);
    void CopyUserParameters(ZParameterGroup* group, const QUuid& to, const QUuid& from);
    void OnEventTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // The group that defines the parameter, the trial group first; null when neither does.
    ZParameterGroup* GroupOf(const QUuid& id) const;
    uint32_t NumberOfRow(const ZParameterGroup* group, const QUuid& numberId, const QUuid& rowKey) const;
    void AddToTrialRuns(uint32_t trialNumber, int32_t runNumber);
    // Uses group without a null test, so the caller makes sure that it exists.
    void DumpRow(const ZParameterGroup* group, const QUuid& numberId, uint32_t number) const;
    // The body stands in ZDataParameterManagerTexts.cpp, so calls have to be made from that file;
    // elsewhere the template could not be instantiated and linking would fail.
    template <typename Visit> void VisitValues(const QUuid& id, Visit visit) const;

    // Members are destroyed in reverse order of declaration: the timer goes first, then the queued
    // events, and the two groups last.
    std::unique_ptr<ZParameterGroup> mRunGroup;
    std::unique_ptr<ZParameterGroup> mTrialGroup;
    QMap<QUuid, QString> mBuiltInNames;
    QMap<uint32_t, QVector<int32_t>> mTrialRuns;
    QList<QUuid> mParameterOrder;
    int32_t mBuiltInCount = 0;
    // Events are held by value because the group passes each one as a temporary that ends with the
    // notifying call.
    std::deque<ZData::ZDataParameterValueChangedEventArgs> mDeferredEvents;
    ZTimer mEventTimer{1};
};
