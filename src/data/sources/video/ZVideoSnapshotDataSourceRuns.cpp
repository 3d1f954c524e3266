#include "data/sources/video/ZVideoSnapshotDataSource.h"

#include "hardware/api/IVideoMeasurement.h"
#include "hardware/api/IVideoSensor.h"

Halyx::IVideoSensor* ZVideoSnapshotDataSource::GetVideoSensor() const
{
    return mVideoMeasurement != nullptr ? mVideoMeasurement->GetVideoSensor() : nullptr;
}

bool ZVideoSnapshotDataSource::AttachSensorMeasurement(Halyx::IVideoMeasurement* measurement)
{
    if (!mHasSensor || measurement == nullptr || mVideoMeasurement != nullptr) {
        return false;
    }
    mVideoMeasurement = measurement;
    mBaseUnit = measurement->GetUnit();
    mUnit = mBaseUnit;
    mGenericType = measurement->GetGenericType();
    mMeasurementName = measurement->GetName();
    mLongName = mMeasurementName;
    return true;
}

void ZVideoSnapshotDataSource::AttachReplayControl(const QUuid& runId, ZData::IDataReplayControl* control)
{
    mReplayRunId = runId;
    if (ZVideoSnapshotSet* set = mSets.Get(runId)) {
        mReplaySet = set;
        mReplaySet->StartReplay(control);
    }
}

void ZVideoSnapshotDataSource::DetachReplayControl()
{
    if (mReplaySet != nullptr) {
        mReplaySet->StopReplay();
        mReplaySet = nullptr;
    }
    mReplayRunId = QUuid();
}

void ZVideoSnapshotDataSource::BeginVideoRun(const QUuid& runId, int32_t dataGroup, int32_t dataGroupNumber,
                                             int32_t recordingMode)
{
    if (mHasSensor) {
        Halyx::IVideoSensor* sensor = GetVideoSensor();
        if (sensor == nullptr || !sensor->IsAvailable()) {
            return;
        }
        switch (recordingMode) {
        case kContinuousMode:
        case kFastMonitorMode:
            sensor->SetPaused(false);
            break;
        case kPreStartMode:
            sensor->SetPaused(true);
            sensor->SetArmed(true);
            break;
        default:
            // A manual run records no set.
            sensor->SetPaused(true);
            return;
        }
    } else if (recordingMode != kContinuousMode && recordingMode != kFastMonitorMode &&
               recordingMode != kPreStartMode) {
        return;
    }
    // Only a ready sensor records, so a source without a measurement never makes a run set.
    Halyx::IVideoSensor* sensor = GetVideoSensor();
    if (sensor == nullptr || !sensor->IsReady()) {
        return;
    }
    // A pre-start set of an earlier run that was never triggered goes here.
    mPendingRunSet = MakeSet(runId, dataGroupNumber, dataGroup, true);
    mRunSet = mPendingRunSet.get();
    if (recordingMode != kPreStartMode) {
        AddRunSet();
    }
}

void ZVideoSnapshotDataSource::AddRunSet()
{
    if (mPendingRunSet == nullptr) {
        return;
    }
    // A run set whose id is taken is dropped by the collection.
    const bool taken = mSets.Get(mPendingRunSet->GetDataSetID()) != nullptr;
    AddSnapshotSet(std::move(mPendingRunSet));
    if (taken) {
        mRunSet = nullptr;
    }
}

void ZVideoSnapshotDataSource::TriggerVideoRun(double, bool, int32_t recordingMode)
{
    if (mHasSensor && GetVideoSensor() == nullptr) {
        return;
    }
    if (recordingMode != kContinuousMode && recordingMode != kManualMode) {
        return;
    }
    if (mHasSensor) {
        Halyx::IVideoSensor* sensor = GetVideoSensor();
        sensor->SetPaused(false);
        sensor->StartCapture();
    }
    AddRunSet();
}

void ZVideoSnapshotDataSource::EndVideoRun()
{
    if (mRunSet == nullptr) {
        return;
    }
    Halyx::IVideoSensor* sensor = mHasSensor ? GetVideoSensor() : nullptr;
    if (sensor != nullptr) {
        sensor->SetArmed(false);
    }
    const bool entered = mPendingRunSet == nullptr;
    if (sensor != nullptr && entered) {
        mRunSet->SetSyncOffset(sensor->GetSyncOffset());
    }
    // A pre-start set whose run was never triggered is dropped.
    mPendingRunSet.reset();
    mRunSet = nullptr;
}
