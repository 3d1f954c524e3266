/*
 * Presents one camera run as a data set in which the image names are the dependent values and
 * their times the independent ones. Names and times lie in two caches under one lock, and the
 * private read helpers take a count that bounds what may be read. Ordinary reads pass the visible
 * count, which a replay holds down to the replayed time; the full-access view uses the same
 * helpers with the stored count. The set may also delete its image files when it is destroyed, so
 * whoever owns it decides how long the files last.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataSymbol.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/sets/ZDataSetLock.h"
#include "data/sets/ZMediaSetInfo.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

// Names alone are enough here because the caches are held through unique_ptr. The destructor has
// to be defined where both cache types are complete, which is why it is only declared in this
// header.
class ZDataCache;
class ZStringCache;
class ZVideoSnapshotSet;

namespace ZData {
class IVideoSnapshotDataSource;
}

// The reads of a snapshot set without the replay limit, a view of its own because they have the
// signatures of the IDataRead ones.
class ZVideoSnapshotSetFullAccess final : public ZData::IFullReplayDataReadAccess
{
public:
    // Only binds the reference. The set passes itself from a member initialiser while it is still
    // being constructed, so nothing of it may be read here.
    explicit ZVideoSnapshotSetFullAccess(const ZVideoSnapshotSet& set) : mSet(set) {}
    uint32_t GetFullCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;

private:
    // Not owned. The view that a set holds as its own member ends together with it; any other view
    // must not outlive its set.
    const ZVideoSnapshotSet& mSet;
};

// One run of a camera: image files of the staging "images" folder with the times they were taken,
// read like a data set of texts. A replay control limits the visible snapshots to the replayed time.
class ZVideoSnapshotSet : public ZMediaSetInfo, public ZData::IDataRead, public ISavable
{
public:
    // The one group for which IsRunDataSet answers true; a set in group kNoGroup (4095) answers
    // false.
    static constexpr uint32_t kRunGroup = 1;
    static constexpr uint32_t kNoGroup = 4095;

    ZVideoSnapshotSet(const QUuid& id, uint32_t dataGroupNumber, uint32_t dataGroup, bool readOnly,
                      ZData::IVideoSnapshotDataSource* source);
    // Removes the snapshot images unless cache files are kept (a reload keeps them) or the set was
    // told to keep them.
    ~ZVideoSnapshotSet() override;
    // A copy would share the image files that the destructor may remove, and its full-access view
    // has to refer to its own set, so a set is passed on by pointer only.
    ZVideoSnapshotSet(const ZVideoSnapshotSet&) = delete;
    ZVideoSnapshotSet& operator=(const ZVideoSnapshotSet&) = delete;

    void AddSnapshot(double time, const QString& fileName);
    void StartReplay(ZData::IDataReplayControl* control);
    void StopReplay();
    // For a set whose image files belong to another set of the same id.
    void KeepImageFiles() { mKeepImageFiles = true; }
    double GetSyncOffset() const { return mSyncOffset; }
    // Stores the number only: no lock is taken and no change is raised, so a caller that needs a
    // refresh has to ask for it.
    void SetSyncOffset(double offset) { mSyncOffset = offset; }
    // Points to a member of the set: the caller must not delete it and must drop it before the set
    // goes.
    ZData::IFullReplayDataReadAccess* GetFullReplayAccess() { return &mFullAccess; }

    // IDataInfo
    QUuid GetDataSetID() const override { return mID; }
    QString GetName() const override;
    void SetName(const QString& name) override;
    QDateTime GetStartTime() const override;
    QDateTime GetStopTime() const override;
    bool IsReadOnly() const override { return mReadOnly; }
    bool IsRunDataSet() const override { return mDataGroup == kRunGroup; }
    ZData::IDataRead* GetDataRead() override { return this; }
    ZDataToken GetDataToken() const override;
    bool MatchesToken(const ZDataToken& token) const override;
    ZColor GetColor() override { return mSymbol.GetColor(); }
    void SetSymbol(const ZDataSymbol& symbol) override;
    ZDataSymbol& GetSymbol() override { return mSymbol; }
    bool IsLiveRecording() const override { return mLiveRecording; }
    bool IsReplayRecording() const override { return mReplayRecording; }
    bool IsReplayActive() const override;
    int32_t GetDataGroup() const override { return static_cast<int32_t>(mDataGroup); }
    int32_t GetDataGroupNumber() const override { return static_cast<int32_t>(mDataGroupNumber); }

    // IDataRead: the dependent values are the image names, the independent ones their times.
    ZData::IDataInfo* GetDataInfo() override { return this; }
    uint32_t GetCount() const override;
    // Always 0, whatever the set holds; the snapshots are counted by GetCount.
    uint32_t GetRecordedCount() const override { return 0; }
    // Leaves both arguments as they are, so a caller has to initialise them before the call.
    void GetCounts(uint32_t&, uint32_t&) const override {}
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t GetLiveValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    // Leaves the value as it is: a reader gets names and times as they are stored.
    void TransformValue(ZStoredValue&) const override {}
    // Elapsed and independent values are the same here, so the time passes through without
    // conversion and so does the result code.
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override
    {
        return GetIndependentValue(index, out);
    }

    // ISavable
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    void OnReplayTimeUpdated(ZData::IDataReplayControl& control,
                             ZData::ZDataReplayTimeUpdatedEventArgs& args);

private:
    // The view's reads have the names and signatures of the ordinary ones, so it needs the private
    // helpers to read with the stored count instead of the visible one.
    friend class ZVideoSnapshotSetFullAccess;

    // Reads below a count: the visible one (replay) or the stored one (full access); callers hold the lock.
    uint32_t VisibleCount() const;
    uint32_t StoredCount() const;
    uint32_t TimeCount() const;
    // The limit, not the cache size, decides which indexes exist. With 10 snapshots stored and 4
    // visible, index 6 is out of range for an ordinary read (limit 4) but readable with full
    // access (limit 10).
    uint32_t ReadText(uint32_t index, uint32_t limit, ZStoredString& out) const;
    uint32_t ReadTexts(uint32_t first, uint32_t limit, uint32_t& n, std::vector<ZStoredString>& out) const;
    uint32_t ReadTime(uint32_t index, uint32_t limit, ZStoredValue& out) const;
    void RaiseChange(int32_t first, int32_t last, int32_t kind, bool replayCount);
    void RemoveImageFiles();

    QUuid mID;
    uint32_t mDataGroupNumber;
    uint32_t mDataGroup;
    QString mName;
    ZDataSymbol mSymbol;
    bool mReadOnly;
    bool mLiveRecording = false;
    bool mReplayRecording = false;
    bool mReplayActive = false;
    double mSyncOffset = 0.0;
    ZData::IVideoSnapshotDataSource* mSource; // not owned
    // Held by pointer, so the const reads can take it without a mutable member. The count and read
    // helpers above expect it to be held already.
    std::unique_ptr<ZDataSetLock> mLock;
    ZData::IDataReplayControl* mReplayControl = nullptr; // not owned
    uint32_t mReplayCount = 0;
    ZStoredValue mReplayTime;
    // Entry i here and entry i of mTimes describe the same snapshot, so both caches have to grow
    // together and in the same order.
    std::unique_ptr<ZStringCache> mFileNames;
    std::unique_ptr<ZDataCache> mTimes;
    // KeepImageFiles only turns this on, so the request lasts until the destructor decides about
    // the files.
    bool mKeepImageFiles = false;
    ZVideoSnapshotSetFullAccess mFullAccess{*this};
};
