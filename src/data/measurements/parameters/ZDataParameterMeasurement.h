#pragma once

#include "core/ids/SharedEnums.h"
#include "data/api/IDataParameterReferenceMeasurementAccess.h"
#include "data/api/ITrialMeasurement.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/parameters/ParameterMeasurements.h"
#include "data/measurements/parameters/ZParameterInfoMaps.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>

namespace ZData {
class IDataParameterControl;
class IRepository;
class ZDataParameterRowChangedEventArgs;
class ZDataParameterValueChangedEventArgs;
class ZRunMovedToTrialEventArgs;
} // namespace ZData

// One run parameter (type 1014) or trial parameter (type 1015) of the parameter manager shown as a
// measurement: the values stay in the manager, the measurement keeps reference data sets over its runs
// and trials and one info per run or trial, and follows runs, trials and typed-in values.
class ZDataParameterMeasurement : public ZDataMeasurementBinding<ZData::IDataMeasurement>,
                                  public ZData::ITrialMeasurement,
                                  public ZData::IDataParameterReferenceMeasurementAccess,
                                  public ParameterDataSets::AggregateOwner
{
    using Binding = ZDataMeasurementBinding<ZData::IDataMeasurement>;

public:
    // Data-set filter flag of the trials.
    static constexpr int32_t kTrialDataSets = 0x10000;
    // Storage mode of the reference storages.
    static constexpr int32_t kReferenceMode = 0;
    // Value types of DataTypeChanged.
    static constexpr int32_t kNotEvaluated = 0;
    static constexpr int32_t kNumbers = 1;
    static constexpr int32_t kText = 2;
    // mTextValueNumber before the first evaluation, and while every value is a number.
    static constexpr int32_t kUnevaluated = -2;
    static constexpr int32_t kAllNumbers = 0;

    // For the parameter of that id, whose group kind (2048: trial) fixes the type.
    ZDataParameterMeasurement(int32_t groupKind, const QUuid& parameterId);
    // For opening: Open makes the data sets, the infos and the subscriptions.
    ZDataParameterMeasurement();
    ~ZDataParameterMeasurement() override;

    // Registers the loading and creating forms of types 1014 and 1015 with the repository.
    static void RegisterSourceClass();

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return mDataSourceType; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override;
    bool IsUserDefined() const override { return mIsUserDefined; }
    bool IsCalculated() const override { return false; }
    QString GetMeasurementName() const override { return GetLongName(); }
    void SetLongName(const QString& name) override;
    void SetNumberFormatter(const ZNumberFormatter& formatter) override;
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool GetDataSetsTrackRuns() const override { return true; }
    double GetResolution() const override { return 1e-8; }
    bool IsRunParameter() const override { return true; }
    bool IsPlainCalculation() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    ZData::IAggregateDataSetOwner* GetParameterMeasurementObject() override { return this; }
    int32_t GetIndependentVariableType() const override { return 7; }
    int32_t GetIndependentSource(QUuid&) const override { return 7; }
    int32_t GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const override;

    // ---- Data sets and infos ----
    // Runs and trials are infos, not data sets: flag 0x1 lists the ids of the run infos (1014) or
    // trial infos (1015), flag 0x10000 the trials. The interface's GetDataSets and FindDataSet give the
    // infos; the stored-data-set GetDataSets lists only real data sets among them.
    ZData::IDataRead* GetDataRead(const QUuid& id) override;
    // The edit access of the data set with the id; none for a run or trial info.
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id) override;
    ZData::IDataRead* GetLatestDataRead(int32_t groupKind) override;
    QUuid GetLatestDataSetID(int32_t groupKind) const override;
    QUuid GetDefaultLatestDataSetID() const override { return GetLatestDataSetID(mDataGroup); }
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override;
    // A run (1014) or trial (1015) adapter for the id of a run or trial; the caller owns it.
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id) override;
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const override;
    void GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const override;
    void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const override;
    ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const override;
    int32_t GetDataSetCount(int32_t flags) const override;
    ZDataSet* GetAllRunsDataSet() const { return mAllRunsDataSet; }
    ZDataSet* GetAllTrialsDataSet() const { return mAllTrialsDataSet; }
    bool GetAutoDetectNumberFormat() const { return mAutoDetectNumberFormat; }
    int32_t GetTextValueNumber() const { return mTextValueNumber; }
    int32_t GetAggregateCounter() const { return mAggregateCounter; }

    // ---- Runs and trials ----
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    // Acts on run infos only: the data sets stay.
    void DeleteDataSet(const QUuid& id, bool undoable) override;
    void UndeleteDataSet(const QUuid& id) override;
    void RefreshDataSet(const QUuid& id) override;

    // ---- Experiment XML ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- ITrialMeasurement ----
    ZData::IDataMeasurement* GetDataMeasurement() override { return this; }
    ZData::ITrialInfo* GetTrialDataInfo(const QUuid& trialId) override;
    void GetTrialDataInfos(QList<ZData::ITrialInfo*>& infos) override;

    // ---- IDataParameterReferenceMeasurementAccess ----
    QUuid GetEUID() const override { return Binding::GetEUID(); }
    ZDataToken GetDataToken() const override { return Binding::GetDataToken(); }
    ZData::IDataInfo* FindRunDataInfo(int32_t runNumber) override;
    ZData::IDataInfo* FindTrialDataInfo(int32_t trialNumber) override;
    int32_t GetRunValueText(int32_t runNumber, QString& text) override;
    int32_t GetRunValue(int32_t runNumber, ZStoredValue& value) override;
    int32_t GetTrialValueText(int32_t trialNumber, QString& text) override;
    int32_t GetTrialValue(int32_t trialNumber, ZStoredValue& value) override;

    // ---- IAggregateDataSetOwner ----
    void CreateAggregateDataSet(ZDataToken& token, const QUuid& id, bool flag) override;
    int32_t DeleteAggregateDataSet(const QUuid& id) override;

protected:
    void OnDataSetEventDelivered(int32_t kind) override;
    ZDataMeasurement& GetAggregateMeasurement() override { return *this; }

private:
    bool IsTrialKind() const { return mDataSourceType == DataMeasSourceType::TrialParameter; }
    ZData::IDataParameterReferenceMeasurementAccess* Access() { return this; }
    // Attributes of the parameter; the run and trial numbers show as whole numbers.
    void SetUpParameter();
    void CreateParameterDataSets();
    void BuildInfoMap();
    void RefillAllDataSets();
    void UpdateTrialDataSet(const QUuid& trialId, uint32_t trialNumber);
    void CreateTrialDataSets();
    // The trial the repository records into now.
    void UpdateCurrentTrialDataSet(QUuid& trialId, int32_t& trialNumber);
    void RaiseTrialEvent(ZEvent<ZData::ITrialMeasurement&, ZData::TrialEventArgs&>& event,
                         const QUuid& trialId, int32_t trialNumber, ZData::ITrialInfo* info, bool undoable);
    // The parameter's value for a run (trial kind: through the run's trial) or a trial, as held or as text.
    int32_t ReadValue(int32_t number, bool trial, QVariant& value) const;
    int32_t ReadText(int32_t number, bool trial, QString& text) const;

    // ---- Updates ----
    void SubscribeToParameterEvents();
    void UnsubscribeFromParameterEvents();
    template <class Measurement>
    friend void ParameterMeasurements::LinkEvents(Measurement&, bool&, bool, bool);
    void OnParameterValueChanged(ZData::IDataParameterControl& manager,
                                 ZData::ZDataParameterValueChangedEventArgs& args);
    void AddInfoOfFirstValue(const ZData::ZDataParameterValueChangedEventArgs& args);
    void OnValueChangedForType(const QVariant& value, int32_t number);
    void ReevaluateValueType(int32_t number);
    void AdjustFixedDecimals(int32_t decimals, bool wereNumbers);
    void ApplyFixedDecimals(int32_t decimals);
    void RaiseDataTypeChanged(int32_t oldType, int32_t newType);
    // Marks the parameter as numbers in the manager, or clears the mark.
    void MarkNumbers(bool numbers);
    // The trial of a removed or restored run, its trial data set rebuilt; 0 when it cannot be read.
    uint32_t TrialOfRunRow(ZData::ZDataParameterRowChangedEventArgs& args, QUuid& trialId);
    void OnRunRowsChanged(ZData::IDataParameterControl& manager,
                          ZData::ZDataParameterRowChangedEventArgs& args);
    void OnRunRowDeleted(ZData::IDataParameterControl& manager,
                         ZData::ZDataParameterRowChangedEventArgs& args);
    void OnRunRowRestored(ZData::IDataParameterControl& manager,
                          ZData::ZDataParameterRowChangedEventArgs& args);
    void OnTrialCreated(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnTrialDeleting(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnTrialDeleted(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnTrialRestored(ZData::IRepository& repository, ZData::TrialEventArgs& args);
    void OnRunMovedToTrial(ZData::IRepository& repository, ZData::ZRunMovedToTrialEventArgs& args);

    bool mIsUserDefined = false;
    bool mAutoDetectNumberFormat = true;
    int32_t mAggregateCounter = 0;
    int32_t mDataSourceType = DataMeasSourceType::RunParameter;
    int32_t mTextValueNumber = kUnevaluated;
    ZDataParameterMeasurementRunToDataInfoMap mRunInfoMap;
    ZDataParameterMeasurementTrialNumberToInfoMap mTrialInfoMap;
    ZDataSet* mAllRunsDataSet = nullptr;   // also in mDataSets
    ZDataSet* mAllTrialsDataSet = nullptr; // also in mDataSets; trial kind only
    bool mSubscribed = false;
    // Set while the destructor deletes every data set, which DeleteDataSet otherwise leaves alone.
    bool mDeletingAll = false;
};
