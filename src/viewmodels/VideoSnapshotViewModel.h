#pragma once

#include "viewmodels/ViewModelBase.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>

class ZVideoSnapshotSet;

namespace ZData {
class IDataRead;
class IVideoDataSource;
class ZDataChangedEventArgs;
} // namespace ZData

// The page's snapshot display: follows one camera source and one of its runs, steps through the run's
// snapshot images and announces each new one. Data-engine worker only; owns no bundle.
class VideoSnapshotViewModel : public ViewModelBase
{
public:
    static constexpr int32_t kType = 17;

    explicit VideoSnapshotViewModel(const QUuid& viewModelId);
    ~VideoSnapshotViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnDataSetAdded(ZData::IDataMeasurement& measurement, ZData::ZDataSetAddedEventArgs& args) override;
    void OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                          ZData::ZDataSetDeletedEventArgs& args) override;
    void OnSnapshotDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args);

    int32_t GetSnapshotIndex() const { return mSnapshotIndex; }

private:
    void ConnectToData(const QUuid& sourceId, int32_t runNumber, JsonValue& result);
    void GetLinkedMeasurement(JsonValue& result) const;
    void AnswerSnapshot(JsonValue& result);
    QUuid FindFirstVideoSource() const;
    ZData::IVideoDataSource* Source() const;
    ZVideoSnapshotSet* SnapshotSet(ZData::IVideoDataSource* source, const QUuid& dataSetId) const;
    // The run data set of a number, 0 meaning the latest; true when one was found.
    bool FollowRun(ZData::IVideoDataSource& source, int32_t runNumber);
    void SubscribeSnapshotSet(ZData::IVideoDataSource& source);
    void UnsubscribeSnapshotSets(ZData::IVideoDataSource* source);
    void RaiseDataSetChanged(int32_t runNumber) const;

    QUuid mVideoSourceID;
    QUuid mDataSetID;
    int32_t mRunNumber = 0;
    int32_t mSnapshotIndex = -1;
    // Data sets whose snapshot set holds our change handler.
    QSet<QUuid> mSubscribedSets;
};
