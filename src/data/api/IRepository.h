#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataSource.h"
#include "data/api/ICalculationServices.h"
#include "data/api/RepositoryEventArgs.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataSummary;
class ZDataSummaryDefinition;

namespace Halyx {
class IVideoAnalysisSensor;
}

namespace ZData {

class IDataBundle;
class IDataBundleOwner;
class IDataInfo;
class IDataMeasurement;
class IDataTimeSyncAndControl;
class ICalculationMeasurement;
class IImmediateCalculation;
class IModelRangeMeasurement;
class IMultiMeasurementDataTransport;
class ISensorMeasurement;
class ISingleValueDataSource;
class IVideoAnalysisContext;
class IVideoAnalysisMeasurement;
class IVideoDataSource;

// The data repository: owns every data source of the experiment, finds them, hands out tokens and
// tells the rest of the engine when sources appear, disappear or change. Lookups with a null id find
// nothing and skip deleted sources unless they say otherwise.
class IRepository : public ISavable
{
public:
    ~IRepository() override = default;
    bool Save(QDomElement& element) override = 0;
    bool Open(const QDomElement& element) override = 0;

    // ---- Localised texts of the special groups and labels ----
    virtual void SetIndexGroupName(const QString& text) = 0;
    virtual void SetFrequencyGroupName(const QString& text) = 0;
    virtual void SetClockGroupName(const QString& text) = 0;
    virtual void SetUserEnteredDataGroupName(const QString& text) = 0;
    virtual void SetSenseAndControlGroupName(const QString& text) = 0;
    virtual void SetCalculationsGroupName(const QString& text) = 0;
    virtual void SetExperimentConstantsGroupName(const QString& text) = 0;
    virtual void SetVideoGroupName(const QString& text) = 0;
    // Kept with the others; nothing reads it.
    virtual void SetUnusedSpecialName(const QString& text) = 0;
    virtual void SetPreviewDataSetName(const QString& text) = 0;
    virtual void SetCrossRunName(const QString& text) = 0;
    virtual void SetCrossRunStandardDeviationName(const QString& text) = 0;
    virtual void SetCalibrationRunName(const QString& text) = 0;
    virtual void SetVideoAnalysisGroupName(const QString& text) = 0;
    virtual void SetBinsName(const QString& text) = 0;
    virtual void SetCountsName(const QString& text) = 0;
    virtual void SetFftName(const QString& text) = 0;
    virtual void SetFrequencyDataSetName(const QString& text) = 0;
    virtual void SetUserClockTimeName(const QString& text) = 0;
    virtual void SetPredictionSetName(const QString& text) = 0;
    virtual void SetPreparingDataName(const QString& text) = 0;
    // The "!Auto!" label of time measurements.
    virtual void SetAutoName(const QString& text) = 0;
    // The "!Run %1!" template used to name runs of user-entered data.
    virtual void SetRunNameTemplate(const QString& pattern) = 0;
    // The four "!Time!" names of time measurements.
    virtual void SetTimeName1(const QString& text) = 0;
    virtual void SetTimeName2(const QString& text) = 0;
    virtual void SetTimeName3(const QString& text) = 0;
    virtual void SetTimeName4(const QString& text) = 0;
    virtual void SetTimeSymbol(const QString& text) = 0;
    virtual void SetFrequencySourceName(const QString& text) = 0;
    virtual void SetModelName(const QString& text) = 0;
    virtual void SetSetName(const QString& text) = 0;
    virtual void SetRangeName(const QString& text) = 0;
    // -1 not chosen, 0 default units, 1 US default units.
    virtual void SetUnitSystem(int32_t system) = 0;
    virtual int32_t GetUnitSystem() const = 0;

    // Empties the repository for a new or loaded experiment; subscribers of the source and
    // collection events subscribe again afterwards.
    virtual void Reset() = 0;
    // Undeleted, visible sources of one DataMeasSourceType.
    virtual int32_t CountVisibleSources(int32_t kind) const = 0;
    // The source's name by its naming convention.
    virtual QString GetSourceName(IDataSource* source) const = 0;

    // ---- Data summary ----
    virtual void ConstructDataSummary(ZDataSummary& root, const ZDataSummaryDefinition& definition,
                                      int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                      int32_t unit, const std::vector<int32_t>& excluded) = 0;
    virtual void BuildDefaultSummaryDefinition(ZDataSummaryDefinition& definition) = 0;

    // ---- Data transports (the caller owns the transport) ----
    virtual IMultiMeasurementDataTransport* CreateSensorDataTransport(int32_t runNumber, int32_t mode,
                                                                      uint32_t flags) = 0;
    // Positions come from the selection by measurement EUID, 0 where it has none.
    virtual IMultiMeasurementDataTransport*
    CreateSelectedSensorDataTransport(int32_t runNumber, int32_t mode,
                                      const QMap<QUuid, int32_t>& selection) = 0;
    virtual IMultiMeasurementDataTransport* CreateEmptyDataTransport() = 0;
    virtual bool DeliverDataTransport(int32_t a, IMultiMeasurementDataTransport* transport) = 0;
    virtual void RaiseReplayTimeUpdated(const ZStoredValue& time) = 0;

    // ---- Lookups ----
    virtual IDataSource* GetDataSource(const QUuid& id) const = 0;
    // Only a source that is marked deleted.
    virtual IDataSource* GetDeletedDataSource(const QUuid& id) const = 0;
    // Kinds 200 and 202.
    virtual IVideoDataSource* GetVideoDataSource(const QUuid& id) const = 0;
    // Sources that hold data sets: kinds 200, 202 and 1000-1017.
    virtual IDataSource* GetDataSetSource(const QUuid& id) const = 0;
    virtual ISensorMeasurement* GetSensorMeasurement(const QUuid& id) const = 0;
    // Kinds 100 and 101.
    virtual ISingleValueDataSource* GetSingleValueDataSource(const QUuid& id) const = 0;
    virtual IVideoAnalysisMeasurement* GetVideoAnalysisMeasurement(const QUuid& id) const = 0;
    // Data measurements without the index, frequency and cross-run kinds.
    virtual IDataMeasurement* GetDataMeasurement(const QUuid& id) const = 0;
    virtual IDataInfo* GetDataInfo(const QUuid& id, const QUuid& dataSetID) const = 0;

    // ---- Templates of the built-in experimental constants ----
    // A custom unit text: unit 0x8000, generic type 1000.
    virtual void AddExperimentalConstantTemplate(int32_t number, const QString& name, const QString& symbol,
                                                 const ZStoredValue& value,
                                                 const QString& customUnitText) = 0;
    virtual void AddExperimentalConstantTemplate(int32_t number, const QString& name, const QString& symbol,
                                                 const ZStoredValue& value, int32_t genericType,
                                                 UnitType unit) = 0;

    // ---- Factories of measurements and sources. Those with a token first fill it (the empty token
    // when nothing was made) and register the new source; the others return it unregistered. ----
    virtual void CreateExperimentalConstant(ZDataToken& token, const QString& name, const ZStoredValue& value,
                                            bool userDefined, const QString& customUnitText) = 0;
    virtual void CreateExperimentalConstant(ZDataToken& token, const QString& name, const ZStoredValue& value,
                                            bool userDefined) = 0;
    virtual void CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a, bool b,
                                                  const QUuid& id) = 0;
    virtual void CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a,
                                                  bool b) = 0;
    virtual void CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a,
                                                  int32_t b, bool c) = 0;
    virtual void CreateSenseAndControlMeasurement(ZDataToken& token, const QString& name,
                                                  int32_t userDataType, int32_t independentType,
                                                  int32_t naturalIndependentType, const QUuid& id) = 0;
    virtual void CreateClockTimerMeasurement(ZDataToken& token, int32_t a, int32_t b) = 0;
    virtual void CreateVideoAnalysisMeasurement(ZDataToken& token, int32_t genericType, const QString& name,
                                                const QString& objectName, int32_t independentType,
                                                Halyx::IVideoAnalysisSensor* sensor,
                                                IVideoAnalysisContext* context) = 0;
    virtual void CreateConfigurableMeasurement(ZDataToken& token, const QString& name, int32_t genericType,
                                               int32_t dataGroup, int32_t valueStorageKind, int32_t valueKind,
                                               int32_t independentType, int32_t naturalIndependentType,
                                               bool singleDataSet, bool recordable,
                                               bool saveWithExperiment) = 0;
    virtual void CreateVirtualSensorMeasurement(ZDataToken& token, ISensorMeasurement* real,
                                                const QString& name) = 0;
    virtual void CreateDataParameterMeasurement(ZDataToken& token, const QUuid& parameterID) = 0;
    virtual void CreateCrossRunMeasurements(const QUuid& sourceID, const QString& name) = 0;
    // Kind 1007, 1016 or 1017; null for any other kind.
    virtual ICalculationMeasurement* CreateCalculationMeasurement(const QString& name, int32_t kind,
                                                                  const QUuid& id) = 0;
    virtual ICalculationMeasurement* CreateCalculationMeasurement(const QString& name, const QUuid& id) = 0;
    virtual ICalculationMeasurement* CreateCalculationMeasurement(const QString& name) = 0;
    virtual IImmediateCalculation* CreateImmediateCalculation(const QString& name, const QUuid& id) = 0;
    virtual IImmediateCalculation* CreateImmediateCalculation(const QString& name) = 0;
    virtual IModelRangeMeasurement* CreateModelRangeMeasurement(const QString& name, double begin, double end,
                                                                int32_t steps) = 0;
    virtual IVideoDataSource* CreateVideoDataSource(const QString& name) = 0;
    virtual IVideoDataSource* CreateVideoSnapshotDataSource(const QString& name, int32_t a) = 0;

    // ---- Registration and deletion ----
    // Registers the source (the repository owns it from then on) and raises DataSourceAdded; a source
    // whose EUID an undeleted source has is ignored.
    virtual void AddDataSource(IDataSource* source) = 0;
    virtual bool DeleteDataSource(const QUuid& id, bool keepForUndo) = 0;
    virtual bool UndeleteDataSource(const QUuid& id) = 0;
    virtual void ReplaceDataSource(const QUuid& fromID, const QUuid& toID, uint32_t flags) = 0;
    // While held, the master independent measurements follow each new source without rebuilding
    // their data sets; the last release rebuilds them once. Holds nest.
    virtual void HoldIndependentRebuilds(bool hold) = 0;

    // ---- Collection state ----
    virtual bool IsCollecting() const = 0;
    // 0 when no collection runs.
    virtual int32_t GetCollectionState() const = 0;
    // Set while a replay is being entered or left.
    virtual bool IsCollectionFlagSet() const = 0;
    virtual bool HasSensorRunOfKind(const QUuid& dataSetID) const = 0;
    virtual bool HasSensorOfListedGroup() const = 0;

    // ---- Data bundles (owned by the repository) ----
    virtual IDataBundle* CreateDataBundle1D(IDataBundleOwner* owner) = 0;
    virtual IDataBundle* CreateDataBundle2D(IDataBundleOwner* owner) = 0;
    virtual IDataBundle* CreateDataBundleND(IDataBundleOwner* owner) = 0;
    virtual IDataBundle* CreateDataBundleFFT(IDataBundleOwner* owner) = 0;
    virtual IDataBundle* CreateDataBundleHistogram(IDataBundleOwner* owner) = 0;
    virtual IDataBundle* CreateDataBundleCurveFit(IDataBundleOwner* owner) = 0;
    // Released on the next turn of the worker's event loop.
    virtual void DeleteDataBundle(IDataBundle* bundle) = 0;

    // ---- Tokens ----
    virtual ZDataToken GetTokenByRunName(const QUuid& id, const QString& runName, UnitType unit) const = 0;
    virtual ZDataToken GetTokenWithUnit(const QUuid& id, const QUuid& dataSetID, UnitType unit) const = 0;
    virtual ZDataToken GetToken(const QUuid& id, const QUuid& dataSetID) const = 0;
    virtual ZDataToken GetMasterTimeToken() const = 0;
    virtual ZDataToken GetMasterDateTimeToken() const = 0;
    virtual ZDataToken GetIndexToken() const = 0;
    virtual ZDataToken GetWavelengthToken() const = 0;
    // An empty token whose source id stands for any source.
    virtual ZDataToken GetAnySourceToken() const = 0;
    // Whether two tokens name the same data: 0x10 same data source, 0x1 same data group, 0x20 same
    // data set, 0x2 same run number, 0x40 same unit.
    virtual bool TokensMatch(const ZDataToken& a, const ZDataToken& b, uint32_t flags) const = 0;
    // The null id when the source has no data set of that data group.
    virtual QUuid GetDataSetID(const QUuid& id, int32_t groupKind, int32_t groupNumber) const = 0;
    // Group 4095 and number -1 when the token's source or data set is missing.
    virtual void GetTokenGroup(const ZDataToken& token, int32_t& group, int32_t& number) const = 0;
    virtual void GetDataGroupNumbers(const QUuid& id, std::vector<int32_t>& numbers) const = 0;
    virtual IDataInfo* GetTokenDataInfo(const ZDataToken& token) const = 0;
    // The id of the reserved run number -4.
    virtual QUuid GetReservedRunID() const = 0;
    virtual bool GetRunName(QString& name, const ZDataToken& token) const = 0;
    virtual void IncrementUsage(const ZDataToken& token) = 0;
    virtual void DecrementUsage(const ZDataToken& token) = 0;
    virtual void SetKeepSensorSourcesAlive(bool keep) = 0;

    // ---- Names ----
    // Kind 0 the generic name, 1 the short name, 3 the symbol name, any other the long name.
    virtual IDataSource* FindSourceByName(const QString& name, int32_t kind) const = 0;
    // The names of that kind, as FindSourceByName reads them, of every undeleted source.
    virtual QSet<QString> GetSourceNames(int32_t kind) const = 0;
    // False for an empty name.
    virtual bool IsNameInUse(const QString& name, int32_t kind) const = 0;
    virtual bool IsNameInUseByOther(const QString& name, int32_t kind, const QUuid& id) const = 0;

    // ---- Cross-run measurements ----
    virtual bool HasCrossRunPair(const QUuid& sourceID) const = 0;
    // Replaces the run list of the source's cross-run pair.
    virtual void UpdateCrossRunDataSource(const QUuid& sourceID, const std::vector<int32_t>& runNumbers) = 0;
    // Adds the run to the pair's run list (include) or takes it out.
    virtual void UpdateCrossRunDataSource(const QUuid& sourceID, int32_t runNumber, bool include) = 0;

    // ---- Time sources of the data timer ----
    virtual void AddTimeSyncListener(IDataTimeSyncAndControl* source) = 0;
    virtual void RemoveTimeSyncListener(IDataTimeSyncAndControl* source) = 0;

    virtual void SetRepositoryObserver(ZCalculationSupport::ICalculationServices* observer) = 0;
    virtual void ClearRepositoryObserver() = 0;

    ZEvent<IRepository&, ZDataSourceEventArgs&> DataSourceAdded;
    ZEvent<IRepository&, ZDataSourceDeletedEventArgs&> DataSourceDeleted;
    ZEvent<IRepository&, ZDataSourceUndeletedEventArgs&> DataSourceUndeleted;
    ZEvent<IRepository&, DataCollectionEventArgs&> DataCollectionStarted;
    ZEvent<IRepository&, DataCollectionEventArgs&> DataCollectionEnded;
    ZEvent<IRepository&, const ManualSamplingTargetsChangedEventArgs&> ManualSamplingTargetsChanged;
    ZEvent<IRepository&, RepositoryErrorEventArgs&> RepositoryError;
    ZEvent<IRepository&, ZDataSourceReplacedEventArgs&> DataSourceReplaced;
    ZEvent<IRepository&, ZDataSourceGenericTypeUnitChangedArgs&> DataSourceGenericTypeUnitChanged;
    // A measurement gave one of its data sets another colour.
    ZEvent<IRepository&, ZDataSourceColorChangedEventArgs&> DataSourceColorChanged;
};

// The repository, or null before the engine start has created it and after the teardown.
IRepository* GetRepository();

} // namespace ZData
