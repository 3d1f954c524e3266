/*
 * Carries one recording from start through trigger to finish, with mCurrentFileSet as the state
 * between the calls. Continuous and fast monitor enter the file set in the map before
 * StartRecording; pre-start calls StartRecording too but holds the set back until a trigger enters
 * it. FinishVideoRecording stores the sync offset in an entered set and drops one that was never
 * entered.
 */
#include "data/sets/ZFileSet.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "hardware/api/IVideoSensor.h"

namespace {
// Recording modes of the experiment settings.
constexpr int32_t kContinuous = 1;
constexpr int32_t kManual = 2;
constexpr int32_t kFastMonitor = 3;
constexpr int32_t kPreStart = 4;
} // namespace

bool ZVideoDataSource::IsCurrentFileSetAdded() const
{
    return mCurrentFileSet != nullptr &&
           mFileSets.value(mCurrentFileSet->GetDataSetID(), nullptr) == mCurrentFileSet;
}

void ZVideoDataSource::StartVideoRecording(const QUuid& runID, int32_t groupKind, int32_t groupNumber,
                                           int32_t mode)
{
    Halyx::IVideoRecorder* recorder = GetRecorder();
    if (recorder == nullptr || !recorder->IsAvailable()) {
        return;
    }
    if (mode == kContinuous || mode == kFastMonitor) {
        recorder->SetDeferredStart(false);
    } else if (mode == kPreStart) {
        recorder->SetDeferredStart(true);
        recorder->SetPreStart(true);
    } else {
        // Manual mode, like any value not listed, only defers the start: no file set is made here.
        recorder->SetDeferredStart(true);
        return;
    }
    recorder = GetRecorder();
    if (recorder == nullptr || !recorder->IsReady()) {
        return;
    }
    // A pre-start recording whose trigger never came would otherwise be lost here.
    if (!IsCurrentFileSetAdded()) {
        DropFileSet(mCurrentFileSet);
    }
    // Cleared before the returns below, so that no failed start leaves a pointer to a dropped set.
    mCurrentFileSet = nullptr;

    auto* fileSet = new ZFileSet(runID, groupNumber, groupKind, true, this);
    if (!fileSet->SetFilePath(fileSet->GetFilePath() + recorder->GetFileExtension())) {
        delete fileSet;
        return;
    }
    // In pre-start mode the && stops before AddFileSet, so the set stays owned by mCurrentFileSet
    // alone.
    if (mode != kPreStart && !AddFileSet(fileSet)) {
        DropFileSet(fileSet);
        return;
    }
    mCurrentFileSet = fileSet;
    recorder->StartRecording(fileSet->GetFilePath());
}

void ZVideoDataSource::TriggerVideoRecording(double, bool, int32_t mode)
{
    Halyx::IVideoRecorder* recorder = GetRecorder();
    // A pre-start recording is entered by a trigger with mode 1 or 2; 3 and 4 return here.
    if (recorder == nullptr || (mode != kContinuous && mode != kManual)) {
        return;
    }
    recorder->SetDeferredStart(false);
    recorder->Trigger();
    if (mCurrentFileSet != nullptr && !IsCurrentFileSetAdded() && !AddFileSet(mCurrentFileSet)) {
        // Another file set holds the run's id already: this recording belongs to no run.
        DropFileSet(mCurrentFileSet);
        mCurrentFileSet = nullptr;
    }
}

void ZVideoDataSource::FinishVideoRecording()
{
    if (mCurrentFileSet == nullptr) {
        return;
    }
    Halyx::IVideoRecorder* recorder = GetRecorder();
    if (recorder != nullptr) {
        recorder->SetPreStart(false);
    }
    if (IsCurrentFileSetAdded()) {
        if (recorder != nullptr) {
            mCurrentFileSet->SetSyncOffset(recorder->GetSyncOffset());
        }
    } else {
        DropFileSet(mCurrentFileSet);
    }
    mCurrentFileSet = nullptr;
}
