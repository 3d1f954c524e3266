#pragma once

#include "core/events/ZEvent.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IVideoDataSource.h"

#include <QString>
#include <QUuid>

#include <cstdint>

class ZFileSet;

namespace ZData {

// A camera whose runs are video files in the staging "videos" folder, one file set per run. The
// latest marker stands for the file set of the highest run number wherever an id is asked.
class IVideoFileDataSource : public IVideoDataSource
{
public:
    ~IVideoFileDataSource() override = default;

    // A file set of group kind 1 for the run; nothing when the id is already present.
    virtual void CreateFileSet(const QUuid& id, int32_t groupNumber) = 0;
    // With keep set the file set can be brought back by UndeleteFileSet; without it, it is destroyed.
    virtual void DeleteFileSet(const QUuid& id, bool keep) = 0;
    // Null when no deleted file set has the id.
    virtual ZFileSet* UndeleteFileSet(const QUuid& id) = 0;
    // A reserved query; always null.
    virtual IVideoFileDataSource* GetNoSource() = 0;
    // The file name relative to the staging folder; false when no file set has the id.
    virtual bool GetFileName(const QUuid& id, QString& fileName) const = 0;
    virtual ZFileSet* GetFileSet(const QUuid& id) const = 0;
    virtual int32_t GetFileSetCount() const = 0;

    // After VideoNameChanged; raised instead of the data-set events of IDataMeasurement.
    ZEvent<IVideoDataSource&, ZDataSetAddedEventArgs&> FileSetAdded;
    ZEvent<IVideoDataSource&, ZDataSetDeletedEventArgs&> FileSetDeleted;
    ZEvent<IVideoDataSource&, ZDataSetUndeletedEventArgs&> FileSetUndeleted;
};

} // namespace ZData
