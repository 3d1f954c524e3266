#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZTimer.h"
#include "data/api/IRepository.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/api/IRepositoryTrialControl.h"
#include "data/repository/SourceList.h"
#include "data/sources/ClassMakers.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>
#include <vector>

class IDataStorage;
class ZDataMeasurement;
class ZVideoSnapshotDataSource;
class ZDataSet;
class ZDataParameterManager;
class ZCrossRunMeasurement;
class ZDataSource;
class ZIndexCache;
class ZIntervalCache;
class ZModelRangeCache;
class ZSingleValueDataSource;
class ZStorageCacheBase;
class ZVideoDataSource;

namespace Halyx {
class IHalyx;
class ISensor;
class InterfaceSubtypeChangedEventArgs;
class MeasurementAddedEventArgs;
class MeasurementEventArgs;
class MeasurementQueryEventArgs;
class MeasurementRemovedEventArgs;
class SensorEventArgs;
class SensorQueryEventArgs;
class VideoMeasurementEventArgs;
class VideoMeasurementRemovedEventArgs;
class VideoSensorQueryEventArgs;
class VideoSensorEventArgs;
class VideoSensorRemovedEventArgs;
class VideoSensorConnectionEventArgs;
} // namespace Halyx

namespace ZData {
class IDataParameterControl;
class IIndependentMeasurement;
class ZDataReplayTimeUpdatedEventArgs;
} // namespace ZData

// A predefined experimental constant that the engine creates on request.
struct ExperimentalConstantTemplate
{
    static constexpr int32_t kCustomUnit = 0x8000;

    int32_t mNumber = 0;
    QString mName;
    QString mSymbol;
    ZStoredValue mValue;
    int32_t mUnit = 0;
    int32_t mGenericType = 0;
    QString mCustomUnitText;
};

// The process-wide owner of every data source of the data engine, on the data-engine worker.
class ZDataRepository : public ZData::IRepositoryInternals, public ZEventHandlerHost
{
public:
    // Indexes of mSpecialNames, in the order of their table.
    enum SpecialName : int32_t
    {
        kSenseAndControlName,
        kIndexName,
        kFrequencyName,
        kClockName,
        kUserEnteredDataName,
        kCalculationsName,
        kExperimentConstantsName,
        kVideoName,
        kUnusedName,
        kPreviewDataSetName,
        kCrossRunName,
        kCrossRunStandardDeviationName,
        kCalibrationRunName,
        kVideoAnalysisName,
        kHistogramName,
        kBinsName,
        kCountsName,
        kFftName,
        kFrequencyDataSetName,
        kUserClockTimeName,
        kPredictionSetName,
        kPreparingDataName,
        kSpecialNameCount
    };

    // The data-collection record.
    struct CollectionRecord
    {
        int32_t mState = 0;
        int32_t mPreviousState = 0;
        QUuid mRunID;
        int32_t mRunKind = 0;
        double mStartTime = 0.0;
        bool mStartFlag = false;
        std::vector<ZDataToken> mManualSamplingTargets;
        double mStopTime = std::numeric_limits<double>::max();
        // 0 none, 1 BeginCollection, 2 BeginManualCollection, 3 a sensor run, 4 replay.
        int32_t mMode = 0;
    };

    static constexpr const char* kDefaultRunNameTemplate = "!Run %1!";

    // ---- Instance ----
    // Creates the repository, or initialises one that exists but is not started yet.
    static void CreateInstance();
    // Tears the repository down and deletes it, then the parameter manager.
    static void DestroyInstance();
    static ZDataRepository* GetInstance();
    ZData::IRepositoryRunControl* GetRunControl() { return this; }
    ZData::IRepositoryTrialControl* GetTrialControl() { return this; }
    static ZData::IDataParameterControl* GetParameterControl();
    static ZDataParameterManager* GetDataParameterManager();

    // A class makes its objects for its DataMeasSourceType known; a later registration replaces an
    // earlier one. Process-wide: registrations outlive the instance.
    static void RegisterSourceClass(int32_t kind, SourceClassMaker maker);
    // Null when nothing is registered for the kind.
    static const SourceClassMaker* FindSourceClass(int32_t kind);

    // Bundle kinds, in the order of the bundle factories.
    using BundleKind = ClassMakers::BundleKind;
    static constexpr BundleKind kBundle1D = ClassMakers::kBundle1D;
    static constexpr BundleKind kBundle2D = ClassMakers::kBundle2D;
    static constexpr BundleKind kBundleND = ClassMakers::kBundleND;
    static constexpr BundleKind kBundleFFT = ClassMakers::kBundleFFT;
    static constexpr BundleKind kBundleHistogram = ClassMakers::kBundleHistogram;
    static constexpr BundleKind kBundleCurveFit = ClassMakers::kBundleCurveFit;
    // As RegisterSourceClass, for the bundle classes.
    static void RegisterBundleClass(int32_t kind, BundleClassMaker maker);
    static const BundleClassMaker* FindBundleClass(int32_t kind);
    // Destroys a bundle through a registered maker; false (and nothing done) when none can.
    static bool ReleaseDataBundle(ZData::IDataBundle* bundle);

    // ---- ZData::IRepository ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    void SetIndexGroupName(const QString& text) override;
    void SetFrequencyGroupName(const QString& text) override;
    void SetClockGroupName(const QString& text) override;
    void SetUserEnteredDataGroupName(const QString& text) override;
    void SetSenseAndControlGroupName(const QString& text) override;
    void SetCalculationsGroupName(const QString& text) override;
    void SetExperimentConstantsGroupName(const QString& text) override;
    void SetVideoGroupName(const QString& text) override;
    void SetUnusedSpecialName(const QString& text) override;
    void SetPreviewDataSetName(const QString& text) override;
    void SetCrossRunName(const QString& text) override;
    void SetCrossRunStandardDeviationName(const QString& text) override;
    void SetCalibrationRunName(const QString& text) override;
    void SetVideoAnalysisGroupName(const QString& text) override;
    void SetBinsName(const QString& text) override;
    void SetCountsName(const QString& text) override;
    void SetFftName(const QString& text) override;
    void SetFrequencyDataSetName(const QString& text) override;
    void SetUserClockTimeName(const QString& text) override;
    void SetPredictionSetName(const QString& text) override;
    void SetPreparingDataName(const QString& text) override;
    void SetAutoName(const QString& text) override;
    void SetRunNameTemplate(const QString& pattern) override;
    void SetTimeName1(const QString& text) override;
    void SetTimeName2(const QString& text) override;
    void SetTimeName3(const QString& text) override;
    void SetTimeName4(const QString& text) override;
    void SetTimeSymbol(const QString& text) override;
    void SetFrequencySourceName(const QString& text) override;
    void SetModelName(const QString& text) override;
    void SetSetName(const QString& text) override;
    void SetRangeName(const QString& text) override;
    void SetUnitSystem(int32_t system) override;
    int32_t GetUnitSystem() const override;
    void Reset() override;
    int32_t CountVisibleSources(int32_t kind) const override;
    QString GetSourceName(ZData::IDataSource* source) const override;
    void ConstructDataSummary(ZDataSummary& root, const ZDataSummaryDefinition& definition,
                              int32_t visibility, int32_t dataSetKind, int32_t genericType, int32_t unit,
                              const std::vector<int32_t>& excluded) override;
    void BuildDefaultSummaryDefinition(ZDataSummaryDefinition& definition) override;
    ZData::IMultiMeasurementDataTransport* CreateSensorDataTransport(int32_t runNumber, int32_t mode,
                                                                     uint32_t flags) override;
    ZData::IMultiMeasurementDataTransport*
    CreateSelectedSensorDataTransport(int32_t runNumber, int32_t mode,
                                      const QMap<QUuid, int32_t>& selection) override;
    ZData::IMultiMeasurementDataTransport* CreateEmptyDataTransport() override;
    bool DeliverDataTransport(int32_t a, ZData::IMultiMeasurementDataTransport* transport) override;
    void RaiseReplayTimeUpdated(const ZStoredValue& time) override;
    ZData::IDataSource* GetDataSource(const QUuid& id) const override;
    ZData::IDataSource* GetDeletedDataSource(const QUuid& id) const override;
    ZData::IVideoDataSource* GetVideoDataSource(const QUuid& id) const override;
    ZData::IDataSource* GetDataSetSource(const QUuid& id) const override;
    ZData::ISensorMeasurement* GetSensorMeasurement(const QUuid& id) const override;
    ZData::ISingleValueDataSource* GetSingleValueDataSource(const QUuid& id) const override;
    ZData::IVideoAnalysisMeasurement* GetVideoAnalysisMeasurement(const QUuid& id) const override;
    ZData::IDataMeasurement* GetDataMeasurement(const QUuid& id) const override;
    ZData::IDataInfo* GetDataInfo(const QUuid& id, const QUuid& dataSetID) const override;
    void AddExperimentalConstantTemplate(int32_t number, const QString& name, const QString& symbol,
                                         const ZStoredValue& value, const QString& customUnitText) override;
    void AddExperimentalConstantTemplate(int32_t number, const QString& name, const QString& symbol,
                                         const ZStoredValue& value, int32_t genericType,
                                         UnitType unit) override;
    void CreateExperimentalConstant(ZDataToken& token, const QString& name, const ZStoredValue& value,
                                    bool userDefined, const QString& customUnitText) override;
    void CreateExperimentalConstant(ZDataToken& token, const QString& name, const ZStoredValue& value,
                                    bool userDefined) override;
    void CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a, bool b,
                                          const QUuid& id) override;
    void CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a, bool b) override;
    void CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a, int32_t b,
                                          bool c) override;
    void CreateSenseAndControlMeasurement(ZDataToken& token, const QString& name, int32_t userDataType,
                                          int32_t independentType, int32_t naturalIndependentType,
                                          const QUuid& id) override;
    void CreateClockTimerMeasurement(ZDataToken& token, int32_t a, int32_t b) override;
    void CreateVideoAnalysisMeasurement(ZDataToken& token, int32_t genericType, const QString& name,
                                        const QString& objectName, int32_t independentType,
                                        Halyx::IVideoAnalysisSensor* sensor,
                                        ZData::IVideoAnalysisContext* context) override;
    void CreateConfigurableMeasurement(ZDataToken& token, const QString& name, int32_t genericType,
                                       int32_t dataGroup, int32_t valueStorageKind, int32_t valueKind,
                                       int32_t independentType, int32_t naturalIndependentType,
                                       bool singleDataSet, bool recordable, bool saveWithExperiment) override;
    void CreateVirtualSensorMeasurement(ZDataToken& token, ZData::ISensorMeasurement* real,
                                        const QString& name) override;
    void CreateDataParameterMeasurement(ZDataToken& token, const QUuid& parameterID) override;
    void CreateCrossRunMeasurements(const QUuid& sourceID, const QString& name) override;
    ZData::ICalculationMeasurement* CreateCalculationMeasurement(const QString& name, int32_t kind,
                                                                 const QUuid& id) override;
    ZData::ICalculationMeasurement* CreateCalculationMeasurement(const QString& name,
                                                                 const QUuid& id) override;
    ZData::ICalculationMeasurement* CreateCalculationMeasurement(const QString& name) override;
    ZData::IImmediateCalculation* CreateImmediateCalculation(const QString& name, const QUuid& id) override;
    ZData::IImmediateCalculation* CreateImmediateCalculation(const QString& name) override;
    ZData::IModelRangeMeasurement* CreateModelRangeMeasurement(const QString& name, double begin, double end,
                                                               int32_t steps) override;
    ZData::IVideoDataSource* CreateVideoDataSource(const QString& name) override;
    ZData::IVideoDataSource* CreateVideoSnapshotDataSource(const QString& name, int32_t a) override;
    void AddDataSource(ZData::IDataSource* source) override;
    bool DeleteDataSource(const QUuid& id, bool keepForUndo) override;
    bool UndeleteDataSource(const QUuid& id) override;
    void ReplaceDataSource(const QUuid& fromID, const QUuid& toID, uint32_t flags) override;
    void HoldIndependentRebuilds(bool hold) override;
    bool IsCollecting() const override;
    int32_t GetCollectionState() const override;
    bool IsCollectionFlagSet() const override;
    bool HasSensorRunOfKind(const QUuid& dataSetID) const override;
    bool HasSensorOfListedGroup() const override;
    ZData::IDataBundle* CreateDataBundle1D(ZData::IDataBundleOwner* owner) override;
    ZData::IDataBundle* CreateDataBundle2D(ZData::IDataBundleOwner* owner) override;
    ZData::IDataBundle* CreateDataBundleND(ZData::IDataBundleOwner* owner) override;
    ZData::IDataBundle* CreateDataBundleFFT(ZData::IDataBundleOwner* owner) override;
    ZData::IDataBundle* CreateDataBundleHistogram(ZData::IDataBundleOwner* owner) override;
    ZData::IDataBundle* CreateDataBundleCurveFit(ZData::IDataBundleOwner* owner) override;
    void DeleteDataBundle(ZData::IDataBundle* bundle) override;
    ZDataToken GetTokenByRunName(const QUuid& id, const QString& runName, UnitType unit) const override;
    ZDataToken GetTokenWithUnit(const QUuid& id, const QUuid& dataSetID, UnitType unit) const override;
    ZDataToken GetToken(const QUuid& id, const QUuid& dataSetID) const override;
    ZDataToken GetMasterTimeToken() const override;
    ZDataToken GetMasterDateTimeToken() const override;
    ZDataToken GetIndexToken() const override;
    ZDataToken GetWavelengthToken() const override;
    ZDataToken GetAnySourceToken() const override;
    bool TokensMatch(const ZDataToken& a, const ZDataToken& b, uint32_t flags) const override;
    QUuid GetDataSetID(const QUuid& id, int32_t groupKind, int32_t groupNumber) const override;
    void GetTokenGroup(const ZDataToken& token, int32_t& group, int32_t& number) const override;
    void GetDataGroupNumbers(const QUuid& id, std::vector<int32_t>& numbers) const override;
    ZData::IDataInfo* GetTokenDataInfo(const ZDataToken& token) const override;
    QUuid GetReservedRunID() const override;
    bool GetRunName(QString& name, const ZDataToken& token) const override;
    void IncrementUsage(const ZDataToken& token) override;
    void DecrementUsage(const ZDataToken& token) override;
    void SetKeepSensorSourcesAlive(bool keep) override;
    ZData::IDataSource* FindSourceByName(const QString& name, int32_t kind) const override;
    QSet<QString> GetSourceNames(int32_t kind) const override;
    bool IsNameInUse(const QString& name, int32_t kind) const override;
    bool IsNameInUseByOther(const QString& name, int32_t kind, const QUuid& id) const override;
    bool HasCrossRunPair(const QUuid& sourceID) const override;
    void UpdateCrossRunDataSource(const QUuid& sourceID, const std::vector<int32_t>& runNumbers) override;
    void UpdateCrossRunDataSource(const QUuid& sourceID, int32_t runNumber, bool include) override;
    void AddTimeSyncListener(ZData::IDataTimeSyncAndControl* source) override;
    void RemoveTimeSyncListener(ZData::IDataTimeSyncAndControl* source) override;
    void SetRepositoryObserver(ZCalculationSupport::ICalculationServices* observer) override;
    void ClearRepositoryObserver() override;

    // ---- ZData::IRepositoryRunControl ----
    void DeleteRunByNumber(int32_t runNumber, bool keepForUndo, int32_t extra) override;
    void UndeleteRun(const QUuid& runID) override;
    void DeleteRun(const QUuid& runID, int32_t extra) override;
    bool HasRunData(int32_t groupKind, int32_t groupNumber) const override;
    bool HasNonEmptyRun(int32_t groupKind, int32_t groupNumber) const override;
    void DeleteRun(const QUuid& runID, bool keepForUndo, int32_t extra) override;
    void UndeleteRun(const QUuid& runID, int32_t ignored) override;
    bool DeleteRunsOfKind(int32_t groupKind, const QUuid& runID, bool keepForUndo) override;
    bool UndeleteRunsOfKind(int32_t groupKind, const QUuid& runID) override;
    bool DeleteRunsOfKind(int32_t groupKind, const QUuid& runID) override;
    void BeginCollection(int32_t runKind, int32_t runNumber, const QString& runName, int32_t state,
                         double startTime, bool startFlag, double stopTime) override;
    void ContinueRun(int32_t runNumber) override;
    void TriggerCollection(double triggerTime, double secondTime, bool flag) override;
    int32_t SetPreviewValue(const ZDataToken& token, double value) override;
    void EndCollection() override;
    void BeginSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                        const QString& runName) override;
    void EndSensorRun() override;
    void BeginManualCollection(int32_t runKind, int32_t runNumber, const QString& runName,
                               int32_t state) override;
    void EndManualCollection() override;
    void BeginManualSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                              const QString& runName) override;
    void EndManualSensorRun() override;
    void CreateRun(int32_t runKind, int32_t runNumber, const QString& runName) override;
    void SetManualSamplingTarget(const ZDataToken& token) override;
    void SetManualSamplingTargets(const std::vector<ZDataToken>& tokens) override;
    ZDataToken GetManualSamplingTarget() const override;
    std::vector<ZDataToken> GetManualSamplingTargets() const override;
    ZData::DataCollectionEventArgs GetCollectionRecord() const override
    {
        return ZData::DataCollectionEventArgs(mCollection.mState, mCollection.mPreviousState,
                                              mCollection.mStartTime, mCollection.mStartFlag,
                                              mCollection.mRunID, false);
    }
    int32_t MarkRecordingDataSets() override;
    void SetCollectionStopTime(double seconds) override;
    ZData::IDataReplayControl* GetReplayControl() const override;
    void BeginReplay(int32_t runNumber) override;
    void EndReplay() override;
    // The run being replayed; null while no replay is attached.
    QUuid GetReplayedRunID() const override { return mCollection.mMode == 4 ? mCollection.mRunID : QUuid(); }
    ZData::IDataTimer* GetDataTimer() const override;

    // ---- ZData::IRepositoryTrialControl ----
    QUuid CreateTrial(int32_t number, const QString& name) override;
    void DeleteTrial(int32_t number, bool keepForUndo) override;
    void UndeleteTrial(const QUuid& trialID) override;
    void PurgeTrial(const QUuid& trialID) override;
    bool TrialExists(int32_t number) const override;
    void SetCurrentTrial(int32_t number) override;
    int32_t GetCurrentTrialNumber() const override;
    int32_t MoveRunToTrial(int32_t runNumber, int32_t trialNumber) override;

    // ---- Structure, registry, lookups and names ----
    // Writes the unit into the token's unit field.
    static void SetTokenUnit(ZDataToken& token, UnitType unit);
    // 1 master time, 2 master date-time, 3 index, 4 wavelength; any other kind the empty token.
    ZDataToken GetIndependentToken(int32_t kind) const override;
    // The first source with that EUID when it is not deleted.
    ZData::IDataSource* FindSource(const QUuid& id) const override;
    // The first source with that EUID when it is deleted.
    ZData::IDataSource* FindDeletedSource(const QUuid& id) const;
    // Kinds 1000-1005, 1007 and 1009-1017.
    ZDataMeasurement* FindDataMeasurement(const QUuid& id) const override;
    bool GetRunDataRead(const QUuid& sourceId, uint32_t runNumber, ZData::IDataRead*& read) const override;
    // The run data sets of kind 1 and that number of the undeleted sensor measurements, in list order.
    std::vector<std::pair<ZDataMeasurement*, ZDataSet*>> SensorRunDataSets(int32_t runNumber) const;
    // The implementing object of a source, by its DataMeasSourceType; null outside the kind table.
    static ZDataSource* ToSourceObject(ZData::IDataSource* source);
    // Kinds 1000-1017 except 1006 and 1008.
    static ZDataMeasurement* ToDataMeasurementObject(ZData::IDataSource* source);
    // Kinds 100 and 101.
    static ZSingleValueDataSource* ToSingleValueObject(ZData::IDataSource* source);
    // Whether the source carries the repository's deleted mark.
    static bool IsDeleted(ZData::IDataSource* source);
    // The front used by calculations: kind 2 as IsNameInUseByOther, optionally ignoring sensors.
    bool IsNameInUseByOther(const QString& name, int32_t kind, const QUuid& id, bool ignoreSensors) const;
    void UpdateNameQualifiers();
    void UpdateNameQualifiersOnAdd(ZData::IDataSource* source);
    void UpdateNameQualifiersFor(ZData::IDataSource* source);
    void UpdateNameQualifiersOnRename(ZData::IDataSource* source, const QString& oldName,
                                      const QString& newName) override;
    void UpdateSymbolQualifiers() override;
    // The current text of a special name.
    QString GetSpecialName(SpecialName name) const;
    QString GetCalibrationRunNameTemplate() const override;
    QString GetRunNameTemplate() const { return mRunNameTemplate; }
    // Whether a template of a built-in experimental constant has that constant number.
    bool HasExperimentalConstantTemplate(int32_t constantNumber) const override;
    ZCalculationSupport::ICalculationServices* GetRepositoryObserver() const override
    {
        return mRepositoryObserver;
    }
    // Starts the deferred timer unless the storage error was already reported.
    void QueueDeferredWork() override;
    int DataSourceCount() const override { return mDataSources.size(); }
    // The bundle entered under that id; null when there is none.
    ZData::IDataBundle* FindDataBundle(const QUuid& id) const
    {
        const auto it = mDataBundles.find(id);
        return it == mDataBundles.end() ? nullptr : it->second;
    }

    // ---- Factories used by bundles and storages ----
    void CreateSnapshotMeasurement(ZDataToken& token, int32_t a, const QString& name, const QUuid& sourceID,
                                   int32_t b);
    ZData::IDataMeasurement* CreateSnapshotMeasurement(int32_t genericType, const QString& name,
                                                       const QUuid& sourceId, int32_t snapshotKind) override;
    QString GetSnapshotNameTemplate(int32_t snapshotKind, bool y) const override;
    // 1 time, 2 date-time, 3 index, 4 wavelength; appended without an event, owned by the repository.
    ZData::IIndependentMeasurement* CreateIndependentMeasurement(int32_t kind,
                                                                 ZData::IDataBundle* bundle) override;
    // Storage factories; the caller owns the storage. Kind -1 makes a text cache, 1 a value cache,
    // each then set to the temporary flag, reserved and given the epsilon; other kinds make nothing.
    static ZStorageCacheBase* CreateStorageCache(int kind, uint32_t capacity, double epsilon,
                                                 bool keepTrailingEmpty, bool temporary);
    // An empty storage of the same kind and settings; a model range keeps its whole grid, a reference
    // cache its id, an evaluation cache its expression. Null for kinds without a factory.
    static IDataStorage* CreateStorageLike(const IDataStorage* storage);
    static ZIndexCache* CreateIndexCache();
    static ZIntervalCache* CreateIntervalCache(double interval);
    static ZModelRangeCache* CreateModelRangeCache(double begin, double end, uint32_t steps);
    static ZModelRangeCache* CreateModelRangeCacheByIncrement(double begin, double end, double increment);
    // The values to reserve for a new value cache of a measurement sampled every samplePeriod seconds.
    uint32_t GetInitialCacheCapacity(double samplePeriod, bool flag) const override;

    // ---- Run and trial records ----
    void CreateRunRecord(const QList<Halyx::ISensor*>& sources, const QUuid& runID, int32_t runNumber,
                         const QString& runName, int32_t runKind);
    // Appends the ids of the run data sets of every sensor measurement.
    void CollectSensorRunIDs(QList<QUuid>& ids) const override;
    // The data set's result, or data error code 12 when the source or the data set is missing.
    int32_t SetRunDependentOffset(const QUuid& sourceID, const QUuid& dataSetID, double offset);
    int32_t SetRunIndependentOffset(const QUuid& sourceID, const QUuid& dataSetID, double offset);
    uint32_t SetDependentOffset(const QUuid& sourceId, const QUuid& dataSetId, double offset) override
    {
        return static_cast<uint32_t>(SetRunDependentOffset(sourceId, dataSetId, offset));
    }
    uint32_t SetIndependentOffset(const QUuid& sourceId, const QUuid& dataSetId, double offset) override
    {
        return static_cast<uint32_t>(SetRunIndependentOffset(sourceId, dataSetId, offset));
    }
    QString GetPredictionSetNameTemplate() const override { return GetSpecialName(kPredictionSetName); }
    int32_t NextPredictionNumber() override { return ++mPredictionCounter; }
    void NotifyDataTimerIfIdle() override;
    void DeleteCrossRunSource(const QUuid& id);
    // Hands a run selection to the cross-run pair of the source, made first when it has none: one run
    // added or taken out (oneRun), else the whole list.
    void ApplyCrossRunSelection(const QUuid& sourceID, bool oneRun, const std::vector<int32_t>& runNumbers,
                                int32_t runNumber, bool add);
    // The registered cross-run measurements that follow the source, in registration order.
    QList<ZCrossRunMeasurement*> CrossRunMeasurementsOf(const QUuid& sourceID) const;
    // The data measurements (kinds 1000-1017 except 1006 and 1008) in registration order, as a copy.
    QList<ZDataMeasurement*> CollectDataMeasurements(bool includeDeleted) const;
    // The video-file sources (kind 200) in registration order, as a copy.
    QList<ZVideoDataSource*> CollectVideoFileSources(bool includeDeleted) const;
    // The undeleted camera sources of snapshot sets (kind 202) in registration order, as a copy.
    QList<ZVideoSnapshotDataSource*> CollectSnapshotSources() const;

    // ---- Runs, collection, replay ----
    // The sensors the hardware root reports as connected; none without a root.
    static QList<Halyx::ISensor*> ConnectedSensors();
    void DeleteRunRecord(const QUuid& runID, bool keepForUndo, int32_t extra);
    void OpenSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber, const QString& runName,
                       bool manual);
    void FlushDataSetEvents();
    void EndCollectionByMode();
    // Reset and teardown: ends a collection, or a replay, by its mode.
    void EndCollectionOrReplay();
    // Registers a run of typed-in data; an empty name takes the run-name template.
    void CreateUserRun(const QUuid& runID, int32_t runNumber, const QString& runName) override;

    // ---- Hardware events, deletion, teardown ----
    void DeleteSource(const QUuid& id, bool keepForUndo);
    bool PurgeSource(const QUuid& id);
    // Takes the source out of the list and deletes it on the next turn of the event loop.
    void DeleteSourceLater(ZData::IDataSource* source) override;
    // Deletes the bundles and sources queued for deletion now: the engine's teardown, before the
    // hardware they may still ask goes.
    void RunDeferredDeletion();

    // ---- Persistence ----
    void PurgeBuiltInConstants();

private:
    ZDataRepository();
    ~ZDataRepository() override;

    // ---- Structure and registry ----
    // The independent-measurement interface of a source; null for any other source.
    static ZData::IIndependentMeasurement* ToIndependent(ZDataSource* source);
    void NotifyIndependents(const ZDataToken& token);
    // Holds back (or lets go and rebuilds once) the time data of the independent measurements, in order.
    static void HoldRebuild(std::initializer_list<ZDataSource*> sources, bool hold);
    void RegisterSingleValueSource(ZDataToken& token, const QString& name, ZDataSource* source,
                                   const ZStoredValue& value);
    void CreateMasterSources();
    void CreatePendingExperimentalConstants();
    void OnDeleteTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // The classes that exist register here: experimental constants, user-entered data and
    // sense-and-control measurements.
    static void RegisterExistingSourceClasses();

    // ---- Factories ----
    // Gives a new measurement its long name, registers it and fills the token. A null source does
    // nothing; one whose EUID is registered already is deleted with a log line. False in both cases.
    bool RegisterNamedSource(ZDataToken& token, const QString& name, ZDataSource* source);
    // Binds a new calculation or video-analysis measurement to the replay while a run is replayed.
    void BindToReplay(ZDataSource* source);
    void RegisterVideoSource(ZDataToken& token, const QString& name, ZDataSource* source);
    // Makes a bundle of that kind for the owner and enters it under the id it reports.
    ZData::IDataBundle* MakeDataBundle(int32_t kind, ZData::IDataBundleOwner* owner);
    // Teardown: releases the entered bundles that were not released yet and empties the table.
    void ReleaseRemainingBundles();

    // ---- Data summary ----
    void ConstructDataSummaryGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                                   int32_t visibility, int32_t dataSetKind, int32_t genericType, int32_t unit,
                                   const std::vector<int32_t>& excluded);
    // One child definition of ConstructDataSummaryGroup, built under the node.
    void ConstructDataSummaryChild(ZDataSummary& node, const ZDataSummaryDefinition& child,
                                   int32_t visibility, int32_t dataSetKind, int32_t genericType, int32_t unit,
                                   const std::vector<int32_t>& excluded);
    void AddSummaryVideoSensors(ZDataSummary& node, const ZDataSummaryDefinition& child, int32_t visibility,
                                int32_t dataSetKind, int32_t genericType, int32_t unit,
                                const std::vector<int32_t>& excluded);
    void AddSummarySources(ZDataSummary& node, const ZDataSummaryDefinition& child, int32_t visibility,
                           int32_t dataSetKind, int32_t genericType, int32_t unit,
                           const std::vector<int32_t>& excluded);
    void AddSummaryDataSets(ZDataSummary& node, int32_t dataSetKind);
    void AddSummarySensors(ZDataSummary& node, const ZDataSummaryDefinition& child, int32_t visibility,
                           int32_t dataSetKind, int32_t genericType, int32_t unit,
                           const std::vector<int32_t>& excluded);
    bool SourcePassesFilter(ZData::IDataSource* source, int32_t genericType, int32_t unit,
                            const QString& label) const;
    bool SensorHasMatchingMeasurement(Halyx::ISensor* sensor, int32_t genericType, int32_t unit) const;
    // The label is that of the node the group goes under, for the custom-unit test of SourcePassesFilter.
    bool HasSummarySources(int32_t visibility, int32_t genericType, int32_t unit, int32_t kind,
                           const QString& label) const;
    void AddCalculationGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition, int32_t visibility,
                             int32_t dataSetKind, int32_t genericType, int32_t unit,
                             const std::vector<int32_t>& excluded);
    void AddImmediateCalculationGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                                      int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                      int32_t unit, const std::vector<int32_t>& excluded);
    void AddSingleValueGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition, int32_t visibility,
                             int32_t dataSetKind, int32_t genericType, int32_t unit,
                             const std::vector<int32_t>& excluded);
    void AddVideoAnalysisGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                               int32_t visibility, int32_t dataSetKind, int32_t genericType, int32_t unit,
                               const std::vector<int32_t>& excluded);
    void AddHiddenVideoAnalysisSources(ZDataSummary& node, int32_t genericType,
                                       const std::vector<int32_t>& excluded);
    void AddParameterGroup(ZDataSummary& node, int32_t kind);

    // ---- Collection ----
    // Deletes the substitute time source of a collection kept by hand, when there is one.
    void DropTimeSync();
    // The data timer's axis begins startTime before zero when the flag is set, else at zero.
    void SetDataTimerStart(bool startFlag, double startTime);
    // Whether the data timer's axis may reach the stop time itself.
    void SetDataTimerIncludesStopPoint(bool include);
    void OnReplayTimeUpdated(ZData::IDataReplayControl& sender, ZData::ZDataReplayTimeUpdatedEventArgs& args);
    // Reports a storage that cannot grow, once per collection.
    void OnDeferredTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);

    // ---- Hardware events and teardown ----
    void Initialize();
    void Teardown();
    void DeleteAllSources();
    void OnMeasurementAdded(Halyx::IHalyx& root, Halyx::MeasurementAddedEventArgs& args);
    void OnMeasurementRemoved(Halyx::IHalyx& root, Halyx::MeasurementRemovedEventArgs& args);
    void OnMeasurementReturned(Halyx::IHalyx& root, Halyx::MeasurementEventArgs& args);
    void OnMeasurementQuery(Halyx::IHalyx& root, Halyx::MeasurementQueryEventArgs& args);
    void OnMeasurementAvailabilityChanged(Halyx::IHalyx& root, Halyx::MeasurementEventArgs& args);
    void OnSensorChangeBegins(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorChangeEnds(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorQuery(Halyx::IHalyx& root, Halyx::SensorQueryEventArgs& args);
    void OnSensorNameChanged(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnVideoMeasurementAdded(Halyx::IHalyx& root, Halyx::VideoMeasurementEventArgs& args);
    void OnVideoMeasurementRemoved(Halyx::IHalyx& root, Halyx::VideoMeasurementRemovedEventArgs& args);
    void OnVideoMeasurementReturned(Halyx::IHalyx& root, Halyx::VideoMeasurementEventArgs& args);
    void OnVideoSensorQuery(Halyx::IHalyx& root, Halyx::VideoSensorQueryEventArgs& args);
    void OnSensorStateChanged(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnInterfaceSubtypeChanged(Halyx::IHalyx& root, Halyx::InterfaceSubtypeChangedEventArgs& args);
    // The subscriptions of events the repository hears and lets pass.
    template <class Args> void OnHardwareEventIgnored(Halyx::IHalyx&, Args&) {}
    // One step of DeleteDataSource and UndeleteDataSource: the sources to visit next are appended.
    bool DeleteOneDataSource(const QUuid& id, bool keepForUndo, QList<QUuid>& dependents);
    bool UndeleteOneDataSource(const QUuid& id, QList<QUuid>& followers);
    // Adds (or removes) the repository's 25 subscriptions to the hardware root, in their fixed order.
    void SubscribeToHardware(Halyx::IHalyx& root, bool subscribe);

    // ---- Persistence ----
    // The DataSource elements; run numbers of the stored sensor measurements are added to the list.
    void OpenDataSources(const QDomElement& element, std::vector<int32_t>& loadedRunNumbers);
    void OpenSensorMeasurement(const QDomElement& element, std::vector<int32_t>& loadedRunNumbers);
    // Names a built-in constant stored without a long name from its template.
    void NameBuiltInConstant(ZDataSource* constant);

    bool mStarted = false;
    bool mResetting = false;
    // How many holds of the masters' rebuilds are open.
    int mIndependentRebuildHolds = 0;
    // The interface of every source ever registered, in registration order; owned. A removed
    // source stays with its deleted mark until it is purged.
    SourceList mDataSources;
    CollectionRecord mCollection;
    QList<ExperimentalConstantTemplate> mPendingExperimentalConstants;
    std::array<QString, kSpecialNameCount> mSpecialNames;
    int32_t mUnitSystem = -1;
    // Numbers the prediction data sets of two-input bundles; 0 after every reset.
    int32_t mPredictionCounter = 0;
    std::map<QUuid, ZData::IDataBundle*> mDataBundles; // owned
    ZDataSource* mWavelengthMeasurement = nullptr;
    ZDataSource* mIndexMeasurement = nullptr;
    ZDataSource* mMasterTimeMeasurement = nullptr;
    ZDataSource* mMasterDateTimeMeasurement = nullptr;
    ZDataSource* mDataTimer = nullptr;
    QUuid mCurrentTrialID;
    bool mReplayBusy = false;
    ZTimer mDeferredTimer;
    bool mStorageErrorReported = false;
    ZTimer mDeleteTimer;
    QList<ZData::IDataBundle*> mBundlesToDelete;
    QList<ZData::IDataSource*> mSourcesToDelete;
    ZCalculationSupport::ICalculationServices* mRepositoryObserver = nullptr; // not owned
    ZData::IDataTimeSyncAndControl* mTimeSync = nullptr;                      // owned
    bool mKeepSensorSourcesAlive = false;
    // The "!Run %1!" template of user-entered data.
    QString mRunNameTemplate = QString::fromLatin1(kDefaultRunNameTemplate);
};
