#pragma once

#include "data/api/IDataParameterReferenceMeasurementAccess.h"
#include "data/api/ITrialMeasurement.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/parameters/ParameterMeasurements.h"
#include "data/measurements/parameters/ZParameterInfoMaps.h"

#include <utility>

namespace ZData {
class IDataParameterControl;
class ZDataParameterRowChangedEventArgs;
class ZDataParameterValueChangedEventArgs;
class ZRunMovedToTrialEventArgs;
} // namespace ZData

// A calculated measurement whose formula gives one value per run (type 1016) or per trial (type 1017):
// the first value of each computed data set becomes that run's or trial's value of the parameter
// whose id is the measurement's EUID, and the measurement shows it as a run or trial parameter does.
class ZDataParameterCalculationMeasurement : public ZCalculationMeasurement,
                                             public ZData::ITrialMeasurement,
                                             public ZData::IDataParameterReferenceMeasurementAccess,
                                             public ParameterDataSets::AggregateOwner
{
public:
    // Storage modes of the reference storages of the parameter data sets, shown and hidden.
    static constexpr int32_t kShownReferences = 1;
    static constexpr int32_t kHiddenReferences = 2;
    // Data-set filter flag of the trial data sets.
    static constexpr int32_t kTrialDataSets = 0x10000;

    ZDataParameterCalculationMeasurement(const QUuid& euid, int32_t type);
    // For opening: type 1016 until Open reads the element.
    ZDataParameterCalculationMeasurement();
    ~ZDataParameterCalculationMeasurement() override;

    // Registers the loading and creating forms of types 1016 and 1017 with the repository.
    static void RegisterSourceClass();

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return mDataSourceType; }
    bool IsRunParameter() const override { return true; }
    int32_t GetIndependentVariableType() const override;
    int32_t GetIndependentSource(QUuid& sourceId) const override;
    int32_t GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const override;
    ZData::IAggregateDataSetOwner* GetParameterMeasurementObject() override { return this; }
    void SetLongName(const QString& name) override;
    bool SetHidden(bool hidden) override;

    // ---- Data sets ----
    // Runs (1016) or trials (1017) read through their infos; else the data set's reader.
    ZData::IDataRead* GetDataRead(const QUuid& id) const override;
    ZData::IDataRead* GetLatestDataRead(int32_t groupKind) const override;
    ZData::IDataInfo* GetDataInfo(const QUuid& id) const override;
    // The same answers through IDataMeasurement, whose binding would call the base's.
    ZData::IDataRead* GetDataRead(const QUuid& id) override { return std::as_const(*this).GetDataRead(id); }
    ZData::IDataRead* GetLatestDataRead(int32_t groupKind) override
    {
        return std::as_const(*this).GetLatestDataRead(groupKind);
    }
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override { return std::as_const(*this).GetDataInfo(id); }
    // A held data set's ordinary adapter, else a run (1016) or trial (1017) adapter for the id.
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id) override;
    // Ids under flag 0x1: the trial infos (1017), the run infos (1016 shown) or the computed runs
    // (1016 hidden). Data sets under flag 0x1: only the computed ones, which the run planning reads.
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const override;
    void GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const override;
    // The interface's lists: flag 0x10000 the trial data sets, flag 0x1 the run (1016) or trial
    // (1017) infos; FindDataSet looks among the run infos first.
    void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const override;
    ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const override;
    int32_t GetDataSetCount(int32_t flags) const override;
    QUuid GetLatestDataSetID(int32_t groupKind) const override;
    QUuid GetDefaultLatestDataSetID() const override { return GetLatestDataSetID(mDataGroup); }
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    void RefreshDataSet(const QUuid&) override { CreateTrialDataSets(); }
    // The calculated measurement's deletion; a deleted all-runs or all-trials data set is forgotten.
    void DeleteDataSet(const QUuid& id, bool undoable) override;
    // Brings a run's info back, the one kept at its deletion when there is one.
    void UndeleteDataSet(const QUuid& id) override;
    ZDataSet* GetAllRunsDataSet() const { return mAllRunsDataSet; }
    ZDataSet* GetAllTrialsDataSet() const { return mAllTrialsDataSet; }

    // ---- Experiment XML ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- ITrialMeasurement, IDataParameterReferenceMeasurementAccess, IAggregateDataSetOwner ----
    // ---- Trials of a trial-parameter input: the calculated measurement's handling, then the tables ----
    void OnAssociationTrialEvent1(ZDataAssociation& association, ZData::TrialEventArgs& args) override;
    void OnAssociationTrialEvent3(ZDataAssociation& association, ZData::TrialEventArgs& args) override;
    void OnAssociationTrialEvent4(ZDataAssociation& association, ZData::TrialEventArgs& args) override;

    ZData::IDataMeasurement* GetDataMeasurement() override { return GetDataMeasurementInterface(); }
    QUuid GetEUID() const override { return ZCalculationMeasurement::GetEUID(); }
    ZDataToken GetDataToken() const override { return ZCalculationMeasurement::GetDataToken(); }
    ZData::IDataInfo* FindRunDataInfo(int32_t runNumber) override;
    ZData::IDataInfo* FindTrialDataInfo(int32_t trialNumber) override;
    ZData::ITrialInfo* GetTrialDataInfo(const QUuid& trialId) override;
    void GetTrialDataInfos(QList<ZData::ITrialInfo*>& infos) override;
    int32_t GetRunValueText(int32_t runNumber, QString& text) override;
    int32_t GetRunValue(int32_t runNumber, ZStoredValue& value) override;
    int32_t GetTrialValueText(int32_t trialNumber, QString& text) override;
    int32_t GetTrialValue(int32_t trialNumber, ZStoredValue& value) override;
    void CreateAggregateDataSet(ZDataToken& token, const QUuid& id, bool flag) override;
    int32_t DeleteAggregateDataSet(const QUuid& id) override;

protected:
    ZDataMeasurement& GetAggregateMeasurement() override { return *this; }

    // ---- Hooks of the calculated measurement ----
    void DeleteAllDataSetsHook() override;
    void ExpressionDetached() override;
    bool HasParameterRuns() const override;
    bool UsesParameterSource(ZDataMeasurement* source) const override;
    int32_t DataSetRole(ZDataMeasurement* source) const override;
    void AfterComputationStarted(ZData::IDataBundlenD* bundle, const QUuid& dataSetId) override;
    void OnDataSetEventDelivered(int32_t kind) override;

private:
    bool IsTrialKind() const { return mDataSourceType == DataMeasSourceType::TrialParameterCalculation; }
    int32_t ReferenceMode() const { return IsHidden() ? kHiddenReferences : kShownReferences; }
    void CreateParameterDataSets();
    // The computed data sets: those held under the id of a run (1016) or trial (1017) of the
    // parameter manager, in its order.
    QList<ZDataSet*> ComputedRowDataSets() const;
    // The value of the parameter for a run (1016) or trial (1017) number; 8 when the manager has none.
    int32_t ReadParameterValue(int32_t number, bool trial, QVariant& value) const;
    // Replaces the point at index number - 1 with (number, value), or appends it there.
    static void WritePoint(ZDataSet& dataSet, uint32_t number, const ZStoredValue& value);
    void StoreFirstValue(const QUuid& dataSetId);
    void RefillAllDataSets();
    void UpdateTrialDataSet(const QUuid& trialId, uint32_t trialNumber);
    void CreateTrialDataSets();
    void UpdateCurrentTrialDataSet(bool announce);
    void RaiseTrialEvent(ZEvent<ZData::ITrialMeasurement&, ZData::TrialEventArgs&>& event,
                         const QUuid& trialId, int32_t trialNumber, ZData::ITrialInfo* info, bool undoable);

    // ---- Reactions to the parameter manager and the trials ----
    void SubscribeToParameterEvents();
    void UnsubscribeFromParameterEvents();
    template <class Measurement>
    friend void ParameterMeasurements::LinkEvents(Measurement&, bool&, bool, bool);
    void OnRunRowsChanged(ZData::IDataParameterControl& manager,
                          ZData::ZDataParameterRowChangedEventArgs& args);
    void OnParameterValueChanged(ZData::IDataParameterControl& manager,
                                 ZData::ZDataParameterValueChangedEventArgs& args);
    void OnRunRowDeleted(ZData::IDataParameterControl& manager,
                         ZData::ZDataParameterRowChangedEventArgs& args);
    void OnRunRowRestored(ZData::IDataParameterControl& manager,
                          ZData::ZDataParameterRowChangedEventArgs& args);
    void OnTrialCreated(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnTrialDeleting(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnTrialDeleted(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnTrialRestored(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnRunMovedToTrial(ZData::IRepository& repository, ZData::ZRunMovedToTrialEventArgs& args);

    int32_t mDataSourceType = DataMeasSourceType::RunParameterCalculation;
    int32_t mAggregateCounter = 0;
    ZDataParameterMeasurementRunToDataInfoMap mRunInfoMap;
    ZDataParameterMeasurementTrialNumberToInfoMap mTrialInfoMap;
    ZDataSet* mAllRunsDataSet = nullptr;   // also in mDataSets
    ZDataSet* mAllTrialsDataSet = nullptr; // also in mDataSets; trial kind only
    bool mSubscribed = false;
};
