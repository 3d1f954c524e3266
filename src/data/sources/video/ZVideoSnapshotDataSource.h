#pragma once

#include "data/api/IVideoSnapshotDataSource.h"
#include "data/sets/ZVideoSnapshotSetCollection.h"
#include "data/sources/video/ZVideoSourceBinding.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

namespace Halyx {
class IVideoMeasurement;
class IVideoSensor;
} // namespace Halyx

namespace ZData {
class IDataReplayControl;
}

// A camera of the experiment whose runs are still images: it owns one snapshot set per run and shows
// the sets to the repository and the run lists as the data sets of a measurement.
class ZVideoSnapshotDataSource : public ZVideoSourceBinding<ZData::IVideoSnapshotDataSource>
{
public:
    static constexpr int32_t kRunGroup = 1;
    // Recording modes of the experiment settings.
    static constexpr int32_t kContinuousMode = 1;
    static constexpr int32_t kManualMode = 2;
    static constexpr int32_t kFastMonitorMode = 3;
    static constexpr int32_t kPreStartMode = 4;

    // The loading form: a null EUID that Open replaces.
    ZVideoSnapshotDataSource();
    // Fed by a hardware video measurement (AttachSensorMeasurement).
    explicit ZVideoSnapshotDataSource(const QUuid& euid);
    // Fed by a hardware video measurement only when noSensor is 0.
    ZVideoSnapshotDataSource(const QUuid& euid, int32_t noSensor);
    ~ZVideoSnapshotDataSource() override;

    static void RegisterSourceClass();

    // ZDataSource and IDataSource
    int32_t GetDataSourceType() const override;
    int32_t GetDataSourceCategory() const override { return 2; }
    int32_t GetDataType() const override { return 4; }
    int32_t GetDataGroup() const override { return kRunGroup; }
    void SetMeasurementName(const QString& name) override;
    void ResetDisplayRangeAndAccuracy() override {}
    void SetCustomUnitString(const QString&, bool) override {}
    void SetGenericTypeAndBaseUnit(int32_t, UnitType, bool, bool) override {}
    void SetGenericTypeWithCustomUnit(int32_t, const QString&, bool) override {}
    void SetNumberFormatter(const ZNumberFormatter&) override {}
    ZNumberFormatter GetNumberFormatter() const override;
    bool IsRecordable() const { return true; }
    double GetSmallestSampleInterval() const { return 0.0; }
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // IDataMeasurement
    bool HasData() const override;
    QUuid GetLatestDataSetID(int32_t) const override;
    QUuid GetDefaultLatestDataSetID() const override;
    ZData::IDataInfo* GetDataInfo(const QUuid& dataSetId) override;
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const override;
    int32_t GetDataSetCount(int32_t) const override;
    // FindSnapshotSet and GetSnapshotSets: the snapshot sets are its data sets.
    ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const override;
    void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t) const override;
    // Its sets are always written with the experiment.
    bool GetAuxiliaryState() const override { return true; }

    // IVideoDataSource
    void SetVideoName(const QString& name) override;
    void GetAllFileSets(QList<ZData::IDataInfo*>& sets) const override;
    Halyx::IVideoRecorder* GetRecorder() const override { return nullptr; }
    Halyx::IVideoSensor* GetVideoSensor() const override;
    ZData::IVideoFileDataSource* GetVideoFileDataSource() override { return nullptr; }
    ZData::IVideoSnapshotDataSource* GetVideoSnapshotDataSource() override { return this; }

    // IVideoSnapshotDataSource
    void CreateSnapshotSet(const QUuid& id, int32_t runNumber) override;
    void DeleteSnapshotSet(const QUuid& id, bool keepForUndo) override;
    void UndeleteSnapshotSet(const QUuid& id) override;
    ZVideoSnapshotSet* GetSnapshotSet(const QUuid& id) override;
    int32_t GetSnapshotSetCount() const override;
    ZData::IFullReplayDataReadAccess* GetSnapshotSetReplayAccess(const QUuid& id) override;

    // Each raises the IDataMeasurement event and then the video one, each only when it is heard.
    virtual void RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args);
    virtual void RaiseDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args);
    virtual void RaiseDataSetUndeleted(ZData::ZDataSetUndeletedEventArgs& args);
    // Only the video events.
    virtual void RaiseVideoDataSetAdded(ZData::ZDataSetAddedEventArgs& args);
    virtual void RaiseVideoDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args);
    // The run set of a hardware run: made at the begin, entered at once or at the trigger of a
    // pre-start run, given the sensor's sync offset at the end.
    virtual void BeginVideoRun(const QUuid& runId, int32_t dataGroup, int32_t dataGroupNumber,
                               int32_t recordingMode);
    virtual void TriggerVideoRun(double startTime, bool flag, int32_t recordingMode);
    virtual void EndVideoRun();
    // The id of the set with the highest run number; null when there is none.
    virtual QUuid GetLatestSnapshotSetId() const;

    // The set of that group and number, first in id order; null when none.
    ZVideoSnapshotSet* FindSnapshotSet(int32_t dataGroup, int32_t dataGroupNumber) const;
    // The sets in ascending run number; of two sets with one number only the later in id order.
    void GetSnapshotSets(std::vector<ZVideoSnapshotSet*>& sets) const;

    Halyx::IVideoMeasurement* GetVideoMeasurement() const { return mVideoMeasurement; }
    bool HasSensor() const { return mHasSensor; }
    // False, and nothing changed, without the has-sensor flag, for null or when one is attached.
    bool AttachSensorMeasurement(Halyx::IVideoMeasurement* measurement);
    void AttachReplayControl(const QUuid& runId, ZData::IDataReplayControl* control);
    void DetachReplayControl();
    ZVideoSnapshotSet* GetReplaySet() const { return mReplaySet; }

private:
    // Takes the set over: entered and announced, or deleted when the id is taken.
    void AddSnapshotSet(std::unique_ptr<ZVideoSnapshotSet> set);
    // The pre-start run set, which is not in the collection, is entered like any other set.
    void AddRunSet();
    std::unique_ptr<ZVideoSnapshotSet> TakeDeletedSnapshotSet(const QUuid& id);
    void DeleteAllSnapshotSets();
    void CollectSnapshotSetIds(QList<QUuid>& ids, int32_t kind) const;
    // The latest marker becomes the id of the latest set.
    QUuid ResolveAlias(const QUuid& id) const;
    std::unique_ptr<ZVideoSnapshotSet> MakeSet(const QUuid& id, int32_t dataGroupNumber, int32_t dataGroup,
                                               bool readOnly);

    ZVideoSnapshotSetCollection mSets;
    // Deleted with keep-for-undo, newest last.
    std::vector<std::unique_ptr<ZVideoSnapshotSet>> mKeptSets;
    // The set of the run in progress: in mSets once entered, owned by mPendingRunSet before.
    ZVideoSnapshotSet* mRunSet = nullptr;
    std::unique_ptr<ZVideoSnapshotSet> mPendingRunSet;
    ZVideoSnapshotSet* mReplaySet = nullptr; // owned by mSets
    QUuid mReplayRunId;
    bool mHasSensor = true;
    Halyx::IVideoMeasurement* mVideoMeasurement = nullptr; // not owned
};
