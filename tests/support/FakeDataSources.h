#pragma once

#include "data/api/IDataMeasurement.h"

// Trivial answers (empty, 0, false, null; setters do nothing) to every operation of a data source,
// so that a test's fake overrides only what its test uses. Interface is IDataSource or an interface
// derived from it.
template <class Interface = ZData::IDataSource> class FakeDataSource : public Interface
{
public:
    bool Save(QDomElement&) override { return false; }
    bool Open(const QDomElement&) override { return false; }
    ZDataToken GetDataToken() const override { return {}; }
    int32_t GetDataSourceType() const override { return 0; }
    int32_t GetDataSourceCategory() const override { return 0; }
    int32_t GetDataType() const override { return 0; }
    QUuid GetEUID() const override { return {}; }
    int32_t GetGenericType() const override { return 0; }
    bool IsUserDefined() const override { return false; }
    bool IsVisible() const override { return false; }
    void SetVisible(bool) override {}
    bool IsHidden() const override { return false; }
    bool SetHidden(bool) override { return false; }
    bool IsPlainCalculation() const override { return false; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    int32_t GetDataGroup() const override { return 0; }
    QString GetCustomGenMeasTypeString() const override { return {}; }
    bool SetCustomGenMeasTypeString(const QString&) override { return true; }
    QString GetName(int32_t, uint32_t) const override { return {}; }
    QString GetGenericTypeName() const override { return {}; }
    QString GetMeasurementName() const override { return {}; }
    QString GetLongName() const override { return {}; }
    QString GetDisplayLongName() const override { return {}; }
    void SetLongName(const QString&) override {}
    QString GetShortName() const override { return {}; }
    QString GetDisplayShortName() const override { return {}; }
    void SetShortName(const QString&) override {}
    QString GetSymbolName() const override { return {}; }
    QString GetDisplaySymbolName() const override { return {}; }
    void SetSymbolName(const QString&) override {}
    void SetShowMeasurementSymbol(bool) override {}
    bool GetShowMeasurementSymbol() const override { return false; }
    QString GetChannelLabel() const override { return {}; }
    bool GetShowChannelLabel() const override { return false; }
    void SetShowChannelLabel(bool) override {}
    int32_t GetNamingConvention() const override { return 0; }
    void SetNamingConvention(int32_t) override {}
    void SetShowUnits(bool) override {}
    bool GetShowUnits() const override { return false; }
    QString GetUnitName() const override { return {}; }
    UnitType GetBaseUnit() const override { return UnitCode::None; }
    UnitType GetUnit() const override { return UnitCode::None; }
    void SetUnit(UnitType) override {}
    bool AcceptsCustomUnit() const override { return false; }
    void SetCustomUnitString(const QString&, bool) override {}
    void GetAvailableUnits(QList<UnitChoice>&) const override {}
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    void SetGenericTypeAndBaseUnit(int32_t, UnitType, bool, bool) override {}
    void SetGenericTypeWithCustomUnit(int32_t, const QString&, bool) override {}
    void SetNumberFormatter(const ZNumberFormatter&) override {}
    ZNumberFormatter GetNumberFormatter() const override { return {}; }
    int32_t IncrementUsageCount() override { return 0; }
    int32_t DecrementUsageCount() override { return 0; }
    int32_t GetUsageCount() const override { return 0; }
    bool HoldsSeries() const override { return false; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    bool IsCalculated() const override { return false; }
    double GetResolution() const override { return 0.0; }
    double GetDefaultAccuracy() const override { return 0.0; }
    void SetDefaultAccuracy(double) override {}
    double GetDefaultMinimumDisplayValue() const override { return 0.0; }
    void SetDefaultMinimumDisplayValue(double) override {}
    double GetDefaultMaximumDisplayValue() const override { return 0.0; }
    void SetDefaultMaximumDisplayValue(double) override {}
    void ResetDisplayRangeAndAccuracy() override {}
    int32_t GetAccuracyType() const override { return 0; }
    void SetAccuracyType(int32_t) override {}
    void SetMinAccuracy(double, int32_t) override {}
    void SetMaxAccuracy(double, int32_t) override {}
    double GetMinAccuracy(int32_t) const override { return 0.0; }
    double GetMaxAccuracy(int32_t) const override { return 0.0; }
    ZDataToken GetMinAccuracySourceToken() const override { return {}; }
    void SetMinAccuracySourceToken(const ZDataToken&) override {}
    ZDataToken GetMaxAccuracySourceToken() const override { return {}; }
    void SetMaxAccuracySourceToken(const ZDataToken&) override {}
    void OnAccuracyChanged() override {}
    QUuid GetReplacementSourceID() const override { return {}; }
    QUuid GetReplacedSourceID() const override { return {}; }
    bool GetUsePreferredColor() const override { return false; }
    void SetUsePreferredColor(bool) override {}
    ZColor GetPreferredColor() const override { return {}; }
    void SetPreferredColor(ZColor) override {}
    void SetDataSetColor(const QUuid&, ZColor) override {}
};

// The same for the operations a measurement adds; Interface is IDataMeasurement or derived from it.
template <class Interface = ZData::IDataMeasurement>
class FakeDataMeasurement : public FakeDataSource<Interface>
{
public:
    bool HasData() const override { return false; }
    ZData::IDataRead* GetDataRead(const QUuid&) override { return nullptr; }
    ZData::IDataRead* GetLatestDataRead(int32_t) override { return nullptr; }
    QUuid GetLatestDataSetID(int32_t) const override { return {}; }
    QUuid GetDefaultLatestDataSetID() const override { return {}; }
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid&) override { return nullptr; }
    ZData::IDataInfo* GetDataInfo(const QUuid&) override { return nullptr; }
    ZData::IDataInfo* FindDataSet(int32_t, int32_t) const override { return nullptr; }
    void GetDataSets(QList<ZData::IDataInfo*>&, int32_t) const override {}
    void GetDataSetIDs(QList<QUuid>&, int32_t) const override {}
    int32_t GetDataSetCount(int32_t) const override { return 0; }
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid&) override { return nullptr; }
    int32_t GetStorageKind(int32_t) const override { return 0; }
    int32_t GetIndependentVariableType() const override { return 0; }
    bool IsRegularlySampled() const override { return false; }
    double GetSamplePeriod() const override { return 0.0; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return false; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 0; }
    int32_t GetIndependentSource(QUuid&) const override { return 0; }
    double GetIndependentAccuracy() const override { return 0.0; }
    bool HasRunSamplePeriods() const override { return false; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    uint32_t GetLiveValue(ZStoredValue&, ZStoredValue&) override { return DataErrorCode::UndefinedResult; }
    void SetNeverPreviews(bool) override {}
    void SetExpectsFramedData(bool) override {}
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>&) override {}
    void UsePreferredColor(ZColor) override {}
    ZData::IAggregateDataSetOwner* GetParameterMeasurementObject() override { return nullptr; }
    bool GetAuxiliaryState() const override { return false; }
    void SetAuxiliaryState(bool) override {}
    void RefreshCrossRunData(const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(int32_t, bool) override {}
    void AddDataSet(ZDataSet*) override {}
    void CreateReservedDataSets() override {}
};
