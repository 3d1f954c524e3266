#pragma once

#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

namespace ZData {
class ZDataChangedEventArgs;
}

// The measurement whose values the user types in (type 1001): data sets made on request or
// following the runs, values as numbers or text, and the typed data's type and decimals followed.
class ZUserEnteredDataMeasurement
    : public ZDataMeasurementBinding<ZData::IUserEnteredDataMeasurement, ZDataMeasurement>
{
public:
    // Storage kinds of the dependent values.
    static constexpr int32_t kNumberStorage = 1;
    static constexpr int32_t kTextStorage = -1;
    // User data types.
    static constexpr int32_t kNumbers = 1;
    static constexpr int32_t kText = 2;
    static constexpr int32_t kDetected = 3;

    // Storage kind 1 holds numbers, -1 text; any other kind lets the typed data decide.
    ZUserEnteredDataMeasurement(const QUuid& euid, int32_t storageKind, int32_t independentType,
                                bool tracksRuns, bool saveEnabled);
    // Text storage with the given user data type.
    ZUserEnteredDataMeasurement(const QUuid& euid, int32_t userDataType, int32_t independentType,
                                bool tracksRuns);
    ZUserEnteredDataMeasurement(const QUuid& euid, int32_t userDataType, int32_t independentType,
                                int32_t naturalIndependentType, bool tracksRuns);
    // For opening: Open supplies the rest.
    ZUserEnteredDataMeasurement();
    ~ZUserEnteredDataMeasurement() override;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::UserEnteredData; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override;
    bool IsUserDefined() const override { return true; }
    int32_t GetDataGroup() const override { return mDataSetCreationFollowsRuns ? 1 : 2; }
    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool& preferStored) const override
    {
        preferStored = false;
        return false;
    }
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool IsCalculated() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return mDataSetCreationFollowsRuns; }
    // A deleted run takes this measurement's data set along only when deletion follows the runs.
    bool TracksRunDeletion() const override { return mDataSetDeletionFollowsRuns; }
    double GetResolution() const override { return mUserDataType == kNumbers ? 1e-8 : 0.0; }
    int32_t GetStorageKind(int32_t) const override { return mStorageKind; }
    int32_t GetIndependentVariableType() const override { return mIndependentType; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return mNaturalIndependentType; }
    int32_t GetIndependentSource(QUuid&) const override { return mNaturalIndependentType; }
    void ResetDisplayRangeAndAccuracy() override {}
    void AttachReplayControl(const QUuid&, ZData::IDataReplayControl*) override {}
    void DetachReplayControl() override {}
    // A formatter set from outside ends the automatic fixed decimals.
    void SetNumberFormatter(const ZNumberFormatter& formatter) override;

    // ---- Lookups by alias or own id ----
    ZData::IDataRead* GetDataRead(const QUuid& id) override;
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override;
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id) override;
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id) override;
    ZDataSet* GetDataSet(const QUuid& id) const override;
    ZDataSet* GetDeletedDataSet(const QUuid& id) const override;

    // ---- IUserEnteredDataMeasurement ----
    void CreateUserDataSet(QUuid& outId, const QString& nameTemplate, int32_t groupNumber) override;
    ZDataSet* CreateNextUserDataSet(QUuid& outId, const QString& nameTemplate) override;
    void DeleteUserDataSet(const QUuid& id, bool keepForUndo) override;
    void UndeleteUserDataSet(const QUuid& id) override;
    void SetUserDataType(int32_t type) override;
    void SetDataSetsTrackRuns(bool track) override;
    void SetDataSetCreationFollowsRuns(bool follows) override { mDataSetCreationFollowsRuns = follows; }
    void SetDataSetDeletionFollowsRuns(bool follows) override { mDataSetDeletionFollowsRuns = follows; }
    void SetNewDataSetCopiesPriorDataSet(bool copies) override { mNewDataSetCopiesPriorDataSet = copies; }
    bool GetDataSetCreationFollowsRuns() const override { return mDataSetCreationFollowsRuns; }
    bool GetDataSetDeletionFollowsRuns() const override { return mDataSetDeletionFollowsRuns; }
    bool GetNewDataSetCopiesPriorDataSet() const override { return mNewDataSetCopiesPriorDataSet; }

    // ---- Recording and deletion ----
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    int32_t BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                        int32_t mode) override;
    void EndRecording(double endLimit) override;
    // Reason 1 and 2 (the repository's run control and this class) never build a replacement.
    void DeleteDataSet(const QUuid& id, bool keepForUndo, int32_t reason) override;
    void DeleteDataSet(const QUuid& id, bool keepForUndo) override { DeleteDataSet(id, keepForUndo, 1); }
    void UndeleteDataSet(const QUuid& id) override;

    // After opening: every run data set whose run is unknown gets a run registered.
    void RegisterMissingRuns();
    // Data sets of runs without recorded sensor data get an alias, once all sources are loaded.
    void CreateAliasesForUserRuns(const std::vector<int32_t>& sensorRunNumbers);
    // The numbers of the runs that sensor measurements hold data sets for.
    static std::vector<int32_t> SensorRunNumbers();

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    int32_t GetUserDataType() const { return mUserDataType; }
    bool GetAutoDetectNumberFormat() const { return mAutoDetectNumberFormat; }
    // The id that data sets of runs without recorded data are held by, or null.
    QUuid ResolveAlias(const QUuid& id) const;

protected:
    // For subclasses that pick the storage of later data sets after construction.
    void SetStorageKind(int32_t kind) { mStorageKind = kind; }

private:
    struct UserDataSetAlias
    {
        QUuid mAliasId;
        QUuid mDataSetId;
        QString mName;
        bool mDeleted = false;
    };

    void Init(int32_t storageKind, int32_t userDataType, int32_t independentType, int32_t naturalType,
              bool tracksRuns);
    QUuid Resolved(const QUuid& id) const;
    // False, with a log line, when number is past the largest a data set can have.
    static bool IsGroupNumberFree(int64_t number);
    ZDataSet* BuildUserDataSet(int32_t groupKind, int32_t groupNumber, const QString& nameTemplate,
                               const QUuid& copyFromId, QUuid& inOutId);
    ZDataSet* BuildAliasedUserDataSet(int32_t groupKind, int32_t groupNumber, const QString& nameTemplate,
                                      const QUuid& copyFromId, QUuid& inOutId);
    // A fresh alias for the data set; answers the alias id.
    QUuid AddAlias(const ZDataSet& dataSet);
    void Watch(ZDataSet& dataSet);
    void Unwatch(ZDataSet& dataSet);
    void OnDataSetDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    // The first text cell in [first, last], or -1; maxDecimals grows with the numbers passed.
    int32_t FindTextCell(const ZDataSet& dataSet, uint32_t first, uint32_t last, int32_t& maxDecimals) const;
    int32_t FindTextCellInOtherDataSets(const QUuid& excludeId, QUuid& outId, bool& scanned,
                                        int32_t& maxDecimals) const;
    int32_t FindTextCellDetectingSeparator(const ZDataSet& dataSet, uint32_t first, uint32_t last,
                                           int32_t& decimals, QString& separator) const;
    void FollowDecimals(int32_t maxDecimals);
    void SetFixedDecimals(int32_t decimals, bool announce);
    void RaiseDataTypeChanged(int32_t oldType, int32_t newType);

    int32_t mStorageKind = kTextStorage;
    int32_t mUserDataType = 0;
    int32_t mIndependentType = 2;
    int32_t mNaturalIndependentType = 2;
    // 64-bit: a file may hold a set numbered with the largest 32-bit number, past which no set is made.
    int64_t mNextDataSetNumber = 1;
    QUuid mTextDataSetId;
    int32_t mTextIndex = -1;
    bool mAutoDetectNumberFormat = true;
    int32_t mEvaluatedType = 0;
    bool mDataSetCreationFollowsRuns = false;
    bool mDataSetDeletionFollowsRuns = false;
    bool mNewDataSetCopiesPriorDataSet = false;
    std::vector<std::unique_ptr<UserDataSetAlias>> mDataSetAliases;
};
