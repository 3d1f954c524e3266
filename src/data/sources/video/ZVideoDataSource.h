#pragma once

#include "data/api/IVideoFileDataSource.h"
#include "data/sources/video/ZVideoSourceBinding.h"

#include <QDomElement>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZFileSet;

// A camera in the data engine (type 200): its runs are video files, one file set per run, recorded
// through the video sensor's recorder when a collection starts and kept with the experiment. It holds
// no values; it answers the measurement interface from its file sets.
class ZVideoDataSource : public ZVideoSourceBinding<ZData::IVideoFileDataSource>
{
    using Binding = ZVideoSourceBinding<ZData::IVideoFileDataSource>;

public:
    // For opening: the EUID comes from Open.
    ZVideoDataSource();
    explicit ZVideoDataSource(const QUuid& euid);
    ~ZVideoDataSource() override;

    // Makes the repository create and load video sources.
    static void RegisterSourceClass();

    // The sensor is set once: false for none or when one is set already. The source takes its unit,
    // generic type and name.
    bool SetVideoSensor(Halyx::IVideoSensor* sensor);
    // The sensor went away.
    void ClearVideoSensor() { mVideoSensor = nullptr; }

    // Recording, called by the repository. Modes: 1 continuous, 2 manual, 3 fast monitor, 4 pre-start.
    void StartVideoRecording(const QUuid& runID, int32_t groupKind, int32_t groupNumber, int32_t mode);
    void TriggerVideoRecording(double time, bool flag, int32_t mode);
    void FinishVideoRecording();
    // The file set of the run being replayed.
    void SelectReplayFileSet(const QUuid& id);
    void ClearReplayFileSet() { mReplayFileSet = nullptr; }
    ZFileSet* GetReplayFileSet() const { return mReplayFileSet; }
    // The first file set, in id order, of that group; null when there is none.
    ZFileSet* FindFileSet(int32_t groupKind, int32_t groupNumber) const;

    // IDataSource
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Video; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::Video; }
    int32_t GetDataType() const override { return DataSourceDataType::Video; }
    int32_t GetDataGroup() const override { return 1; }
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // IDataMeasurement, answered from the file sets: they are its data sets.
    bool HasData() const override { return !mFileSets.isEmpty(); }
    // The first file set in id order of that group kind and number.
    ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const override;
    void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const override;
    QUuid GetLatestDataSetID(int32_t groupKind) const override;
    QUuid GetDefaultLatestDataSetID() const override { return GetLatestDataSetID(1); }
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override;
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const override;
    int32_t GetDataSetCount(int32_t) const override { return mFileSets.size(); }
    bool GetAuxiliaryState() const override { return true; }

    // IVideoDataSource
    void SetVideoName(const QString& name) override;
    void GetAllFileSets(QList<ZData::IDataInfo*>& sets) const override;
    Halyx::IVideoRecorder* GetRecorder() const override;
    Halyx::IVideoSensor* GetVideoSensor() const override { return mVideoSensor; }
    ZData::IVideoFileDataSource* GetVideoFileDataSource() override { return this; }
    ZData::IVideoSnapshotDataSource* GetVideoSnapshotDataSource() override { return nullptr; }

    // IVideoFileDataSource
    void CreateFileSet(const QUuid& id, int32_t groupNumber) override;
    void DeleteFileSet(const QUuid& id, bool keep) override;
    ZFileSet* UndeleteFileSet(const QUuid& id) override;
    ZData::IVideoFileDataSource* GetNoSource() override { return nullptr; }
    bool GetFileName(const QUuid& id, QString& fileName) const override;
    ZFileSet* GetFileSet(const QUuid& id) const override { return LookUp(id); }
    int32_t GetFileSetCount() const override { return mFileSets.size(); }

private:
    // Takes the file set over when it enters; false, and the caller keeps it, for none or an id
    // already present.
    bool AddFileSet(ZFileSet* fileSet);
    // Destroys a file set that was refused or never became a run's, leaving its file to the set
    // that holds the same id.
    void DropFileSet(ZFileSet* fileSet);
    ZFileSet* TakeDeletedFileSet(const QUuid& id);
    void DeleteAllFileSets();
    // The file set of the id; the latest marker stands for the latest file set, the null id for none.
    ZFileSet* LookUp(const QUuid& id) const;
    QUuid Resolve(const QUuid& id) const;
    bool IsCurrentFileSetAdded() const;

    template <class Args> void RaiseIfHeard(ZEvent<ZData::IVideoDataSource&, Args&>& event, Args& args)
    {
        if (event.HasHandlers()) {
            event.Raise(*this, args);
        }
    }

    QMap<QUuid, ZFileSet*> mFileSets;        // owned
    std::vector<ZFileSet*> mDeletedFileSets; // owned, most recent last
    // Owned by mFileSets once added there, else by this field.
    ZFileSet* mCurrentFileSet = nullptr;
    ZFileSet* mReplayFileSet = nullptr;          // not owned
    Halyx::IVideoSensor* mVideoSensor = nullptr; // not owned
};
