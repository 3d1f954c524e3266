#pragma once

#include "core/ids/ZDataSymbol.h"
#include "data/measurements/independent/ZIndependentMeasurementBinding.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>

namespace ZData {
class IDataSource;
} // namespace ZData

// The time or date-time axis of recorded runs. The repository's two masters stand alone and keep the
// plot symbols of their runs; a bundle's time measurement is linked to the master of its kind, shows
// the master's names, units and format, is never saved and follows the master while nothing else.
class ZTimeMeasurement : public ZIndependentMeasurementBinding
{
public:
    static constexpr int32_t kTimeKind = 1;
    static constexpr int32_t kDateTimeKind = 2;
    static constexpr int32_t kTimeGenericType = 1;
    static constexpr int32_t kTimeVariableType = 1;
    static constexpr int32_t kAutomaticGroupNumber = -2;
    // Spacing of the automatic data set and sample period: linked and master measurements.
    static constexpr double kLinkedInterval = 0.1;
    static constexpr double kMasterInterval = 1.0;

    // The master is not owned; null makes this one of the repository's masters.
    ZTimeMeasurement(const QUuid& euid, bool dateTime, ZTimeMeasurement* master = nullptr);
    ~ZTimeMeasurement() override;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Time; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool GetDataSetsTrackRuns() const override { return true; }
    bool IsCalculated() const override { return false; }
    bool IsUserDefined() const override { return false; }
    bool IsPlainCalculation() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    // No preference: names stored in an experiment are left to the caller.
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override { return GetSmallestSampleInterval(); }
    // The own symbol, even when the names are the master's.
    QString GetDisplaySymbolName() const override { return mSymbolName; }
    void SetNumberFormatter(const ZNumberFormatter& formatter) override;
    void ResetDisplayRangeAndAccuracy() override;
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    void SetRecordingDataSet(const QUuid& id, int32_t mode) override;

    // ---- The independent variable ----
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return kTimeVariableType; }
    double GetSamplePeriod() const override { return mDefaultInterval; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 2; }
    int32_t GetIndependentSource(QUuid&) const override { return 2; }
    double GetIndependentAccuracy() const override { return GetDefaultAccuracy(); }
    // Always the default display range.
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const override;
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) override
    {
        return static_cast<const ZTimeMeasurement*>(this)->GetLiveValue(minimum, maximum);
    }
    // Data sets are made only from the associations: the generic routes make nothing.
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }

    bool IsDateTime() const { return mIsDateTime; }
    // A new linked measurement follows its master until something else is associated.
    void AssociateWithMaster();
    // Symbols read from the experiment and not yet given to a run's data set, by group number.
    const std::map<int32_t, ZDataSymbol>& GetSavedSymbols() const { return mSavedSymbols; }

    // The name of the automatic run that the masters enter in the run parameters; the repository may
    // replace it before it makes them.
    static QString GetAutomaticRunName();
    static void SetAutomaticRunName(const QString& name);
    // The four process-wide "!Time!" labels (index 0 to 3) and the "!t!" symbol label, given their
    // localised texts at engine start; an index outside 0 to 3 reads empty and sets nothing.
    static QString GetTimeLabel(int index);
    static void SetTimeLabel(int index, const QString& text);
    static QString GetTimeSymbolLabel();
    static void SetTimeSymbolLabel(const QString& text);

    // Makes the repository create time measurements: the two masters (mIntegers {0} time, {1}
    // date-time) and those of bundles (mMaster the master of their kind).
    static void RegisterSourceClass();

protected:
    void RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args) override;
    void OnAssociationAdded(ZDataAssociation& association) override;
    void OnAssociationRemoving(ZDataAssociation& association, bool noFallback) override;
    void OnIndependentDataSetCreated(ZDataSet& dataSet, int32_t groupNumber) override;

private:
    // The master's own names: set on the fields, or through the setters that announce them.
    void ApplyDefaultNames(bool announce);
    void CreateAutomaticDataSet();
    void EnterAutomaticRun();
    bool FollowsMaster(const ZDataAssociation& association) const;
    // The six events of the master that a linked measurement passes on: joined at construction, left
    // when the master is forgotten.
    void FollowMasterEvents();
    void Unlink();

    void OnMasterNameChanged(ZData::IDataSource& sender, ZData::ZNameChangedEventArgs& args);
    void OnMasterDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args);
    void OnMasterUnitChanged(ZData::IDataSource& sender, ZData::ZUnitChangedEventArgs& args);
    void OnMasterNumberFormatterChanged(ZData::IDataSource& sender,
                                        ZData::ZNumberFormatterChangedEventArgs& args);
    void OnMasterNamingConventionChanged(ZData::IDataSource& sender, ZData::ZNamingConventionEventArgs& args);
    void OnMasterShowUnitsChanged(ZData::IDataSource& sender, ZData::ZMeasurementShowUnitsArgs& args);

    bool mIsDateTime = false;
    std::map<int32_t, ZDataSymbol> mSavedSymbols;
    double mDefaultInterval = kMasterInterval;
};
