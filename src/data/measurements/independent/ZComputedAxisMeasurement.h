#pragma once

#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataSymbol.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/measurements/ZDataAssociationContainer.h"
#include "data/sources/ZDataSourceBinding.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

class ZDataAssociation;

// The common base of the computed axes (index, frequency): a data source that is at the same time its
// one data set, holds no values and is as long as the longest data set that it is associated with.
class ZComputedAxisMeasurement : public ZDataSourceBinding<ZData::IIndependentMeasurement>,
                                 public ZData::IDataInfo,
                                 public ZData::IDataRead,
                                 public ZDataAssociationContainer
{
public:
    static constexpr int32_t kNaturalIndependentGroup = 7;
    static constexpr int32_t kIndexVariableType = 2;

    ZComputedAxisMeasurement(const QUuid& euid, const QUuid& dataSetId);
    ~ZComputedAxisMeasurement() override;

    // ---- Data-source answers ----
    int32_t GetDataType() const override { return DataSourceDataType::Numbers; }
    // Serves IDataSource and IDataInfo alike.
    int32_t GetDataGroup() const override { return kNaturalIndependentGroup; }
    ZDataToken GetDataToken() const override { return ZDataSource::GetDataToken(); }
    bool IsUserDefined() const override { return false; }
    bool IsCalculated() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    bool IsPlainCalculation() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    // Hidden axes are not saved.
    bool SetHidden(bool hidden) override;
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    void SetGenericTypeAndBaseUnit(int32_t, UnitType, bool, bool) override {}
    void SetGenericTypeWithCustomUnit(int32_t, const QString&, bool) override {}
    void ResetDisplayRangeAndAccuracy() override {}
    // The axis is computed: nothing of it goes into the experiment, and nothing is read back.
    bool Save(QDomElement&) override { return true; }
    bool Open(const QDomElement&) override { return true; }
    void SetDataSetColor(const QUuid&, ZColor) override {}
    double GetResolution() const override { return 1.0; }

    // ---- The one data set, as the measurement offers it ----
    ZData::IDataRead* GetDataRead(const QUuid& dataSetId) override;
    ZData::IDataInfo* GetDataInfo(const QUuid& dataSetId) override;
    ZData::IDataRead* GetLatestDataRead(int32_t groupKind) override;
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid&) override { return nullptr; }
    // The own data set for the natural-independent group with number 1, although the data set
    // answers group number 0.
    ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const override;
    // The concrete axes hand out their own adapter for their own data-set id; any other id gives none.
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid&) override { return nullptr; }
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return kIndexVariableType; }
    bool IsRegularlySampled() const override { return true; }
    double GetSamplePeriod() const override { return 1.0; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return kIndexVariableType; }
    int32_t GetIndependentSource(QUuid&) const override { return kIndexVariableType; }
    bool HasRunSamplePeriods() const override { return false; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) override;
    void SetNeverPreviews(bool) override {}
    void SetExpectsFramedData(bool) override {}
    ZData::IAggregateDataSetOwner* GetParameterMeasurementObject() override { return nullptr; }
    bool GetAuxiliaryState() const override { return false; }
    void SetAuxiliaryState(bool) override {}

    // ---- Associations ----
    // Follows the token's data set of a registered measurement; a token of a single-value source goes
    // to OnSingleValueAssociated instead.
    void AssociateDataSet(const ZDataToken& token) override;
    // Drops the first association with the token's source, whatever data set it follows; a token of
    // a single-value source goes to OnSingleValueRemoved instead.
    void RemoveAssociation(const ZDataToken& token) override;
    int AssociationCount() const { return static_cast<int>(mAssociations.size()); }
    ZDataAssociation* GetAssociation(int index) const
    {
        return mAssociations[static_cast<size_t>(index)].get();
    }
    // The measurement of an associated source was deleted: its association goes.
    void OnAssociationSourceDeleted(ZDataAssociation& association,
                                    ZData::ZDataSourceDeletedEventArgs& args) override;

    // ---- IDataInfo answers shared by every computed axis ----
    QUuid GetDataSetID() const override { return mDataSetID; }
    void SetName(const QString&) override {}
    bool IsReadOnly() const override { return true; }
    ZData::IDataMeasurement* GetDataMeasurement() const override;
    bool MatchesToken(const ZDataToken& token) const override;
    ZColor GetColor() override { return ZColor(); }
    void SetSymbol(const ZDataSymbol& symbol) override { mSymbol = symbol; }
    ZDataSymbol& GetSymbol() override { return mSymbol; }
    int32_t GetIndVarType() const override { return kIndexVariableType; }
    bool HasFixedIndependentInterval() const override { return true; }
    double GetIndependentInterval() const override { return 1.0; }
    bool IsDependentIncreasing() const override { return true; }
    bool HasFixedDependentInterval() const override { return true; }
    bool GetOwnerFlag(int, int) const override { return false; }
    double GetRunSampleRate(int) const override { return 0.0; }
    bool IsLiveRecording() const override { return false; }
    bool IsReplayRecording() const override { return false; }
    bool IsReplayActive() const override { return false; }
    int32_t GetDataGroupNumber() const override { return 0; }
    int64_t GetFrameCounter() const override { return 0; }
    int32_t GetRecordingMode() const override { return 0; }
    bool IndependentSupportsDataOffset() const override { return false; }
    bool DependentSupportsDataOffset() const override { return false; }
    double GetIndependentDataOffset() const override { return 0.0; }
    double GetDependentDataOffset() const override { return 0.0; }

    // ---- IDataRead answers shared by every computed axis ----
    ZData::IDataInfo* GetDataInfo() override { return this; }
    // The value at an index below the count; out cleared and InvalidIndex past the end.
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    // The value's text in the measurement's value formatter.
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    // InvalidIndex from the end on; else n clamped to the values present and allEmpty false.
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetLiveValue(ZStoredValue&) const override { return DataErrorCode::UndefinedResult; }
    void TransformValue(ZStoredValue&) const override {}

protected:
    // The computed value at an index.
    virtual double ValueAt(uint32_t index) const = 0;
    virtual void OnSingleValueAssociated(const ZDataToken&) {}
    virtual void OnSingleValueRemoved(const ZDataToken&) {}
    // The largest count (or recorded count) among the data sets that the associations follow; 0 with
    // a null data-set id. Associations that follow every data set of their source count for nothing.
    uint32_t LongestFollowedCount(bool recorded) const;
    // InvalidIndex when first is not below count; else n clamped to the values from first on.
    static uint32_t ClampRange(uint32_t first, uint32_t& n, uint32_t count);
    // The measurement registered under that EUID that has data sets; tests may answer their own.
    virtual ZData::IDataMeasurement* FindSourceMeasurement(const QUuid& id) const;
    // For the concrete destructors: every association detached and deleted, then the deletion raised.
    void ReleaseAssociationsAndAnnounce();

    QUuid mDataSetID;
    // Formats single values for GetText; the data source's own formatter is a separate one.
    ZNumberFormatter mValueFormatter;
    // Front first; several may follow the same source.
    std::vector<std::unique_ptr<ZDataAssociation>> mAssociations;
    ZDataSymbol mSymbol;
};
