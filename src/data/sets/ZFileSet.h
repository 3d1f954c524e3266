#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataSymbol.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataParameterControl.h"
#include "data/sets/ZMediaSetInfo.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {
class IVideoFileDataSource;
}

// The video file of one run, seen as the run's data set: its name and symbol are the run's, and it
// remembers the file in the staging "videos" folder and the offset between the video and the run.
// The file is removed with the set unless cache files are kept or the set was told to keep it.
class ZFileSet : public ZMediaSetInfo, public ISavable
{
public:
    static constexpr int32_t kRunGroup = 1;
    static constexpr int32_t kNoGroup = 4095;

    ZFileSet(const QUuid& id, int32_t dataGroupNumber, int32_t dataGroup, bool readOnly,
             ZData::IVideoFileDataSource* owner);
    ~ZFileSet() override;
    ZFileSet(const ZFileSet&) = delete;
    ZFileSet& operator=(const ZFileSet&) = delete;

    // Relative to the staging folder: "videos", a separator and the file's plain name; empty when
    // the set names no file.
    QString GetFileName() const { return mFileName; }
    // A path outside the staging "videos" folder is refused with a log line.
    bool SetFilePath(const QString& path);
    QString GetFilePath() const { return mFilePath; }
    double GetSyncOffset() const { return mSyncOffset; }
    void SetSyncOffset(double offset) { mSyncOffset = offset; }
    // For a set whose file belongs to another set.
    void KeepVideoFile() { mKeepVideoFile = true; }

    // IDataInfo
    QUuid GetDataSetID() const override { return mID; }
    QString GetName() const override;
    void SetName(const QString& name) override;
    QDateTime GetStartTime() const override;
    QDateTime GetStopTime() const override;
    bool IsReadOnly() const override { return mReadOnly; }
    bool IsRunDataSet() const override { return mDataGroup == kRunGroup; }
    ZData::IDataRead* GetDataRead() override { return nullptr; }
    ZDataToken GetDataToken() const override;
    bool MatchesToken(const ZDataToken& token) const override;
    ZColor GetColor() override { return mSymbol.GetColor(); }
    void SetSymbol(const ZDataSymbol& symbol) override;
    ZDataSymbol& GetSymbol() override { return mSymbol; }
    bool IsLiveRecording() const override { return false; }
    bool IsReplayRecording() const override { return false; }
    bool IsReplayActive() const override { return false; }
    int32_t GetDataGroup() const override { return mDataGroup; }
    int32_t GetDataGroupNumber() const override { return mDataGroupNumber; }

    // ISavable
    bool Save(QDomElement& element) override;
    // A stored file name that does not lie directly in the "videos" folder is refused with a log
    // line: the set then names no file.
    bool Open(const QDomElement& element) override;

private:
    // Takes a path relative to the staging folder when it is "videos" and a plain name.
    bool SetRelativeFileName(const QString& fileName);
    void ClearFile();
    void RemoveVideoFile();

    QUuid mID;
    int32_t mDataGroupNumber;
    int32_t mDataGroup;
    QString mName;
    QString mFilePath;
    QString mFileName;
    ZDataSymbol mSymbol;
    bool mReadOnly;
    double mSyncOffset = 0.0;
    ZData::IVideoFileDataSource* mOwner; // not owned
    bool mKeepVideoFile = false;
};
