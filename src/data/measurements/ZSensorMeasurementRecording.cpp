#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IDataParameterControl.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QVariant>
#include <QVariantMap>

#include <cfloat>
#include <cmath>

namespace {

constexpr int32_t kManualMode = 2;
constexpr int32_t kPreStartMode = 4;

bool IsPositivePeriod(double period)
{
    return std::isfinite(period) && period > 0.0;
}

} // namespace

// ---- Sampling answers ----

uint32_t ZSensorMeasurement::GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const
{
    if (Hardware() == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    minimum = ZStoredValue(Hardware()->GetMinimum());
    maximum = ZStoredValue(Hardware()->GetMaximum());
    return DataErrorCode::NoError;
}

uint32_t ZSensorMeasurement::GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum)
{
    return static_cast<const ZSensorMeasurement*>(this)->GetLiveValue(minimum, maximum);
}

int32_t ZSensorMeasurement::GetIndependentVariableType() const
{
    return Hardware() != nullptr ? Hardware()->GetIndependentKind() : 0;
}

int32_t ZSensorMeasurement::GetIndependentSource(const QUuid& dataSetId, QUuid&) const
{
    const ZDataSet* dataSet = GetDataSet(dataSetId);
    if (dataSet == nullptr) {
        return 0;
    }
    // A manual run is plotted against its index.
    return dataSet->GetRecordingMode() == kManualMode ? kManualMode : dataSet->GetIndVarType();
}

int32_t ZSensorMeasurement::GetIndependentSource(QUuid&) const
{
    return GetIndependentVariableType();
}

bool ZSensorMeasurement::IsRegularlySampled() const
{
    return mRecordingMode != kManualMode && Hardware() != nullptr && Hardware()->IsPeriodic();
}

double ZSensorMeasurement::GetSamplePeriod() const
{
    if (mRecordingMode == kManualMode || Hardware() == nullptr) {
        return 0.0;
    }
    return Hardware()->GetSamplePeriod();
}

// Whether the value may be tared says nothing of the sampling: the hardware's periodic answer does.
bool ZSensorMeasurement::IsRegularlySampledInRun(const QUuid&) const
{
    return Hardware() != nullptr && Hardware()->IsPeriodic();
}

double ZSensorMeasurement::GetIndependentAccuracy() const
{
    return Hardware() != nullptr ? Hardware()->GetPeriodHundredth() : mDefaultAccuracy;
}

bool ZSensorMeasurement::HasRunSamplePeriods() const
{
    const Halyx::ISensor* sensor = SensorOf();
    return sensor != nullptr && !sensor->IsPhotogateTimer();
}

double ZSensorMeasurement::GetRunSamplePeriod(const QUuid& dataSetId) const
{
    if (GetDataSet(dataSetId) == nullptr || !HasRunSamplePeriods()) {
        return 0.0;
    }
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    QVariant rates;
    if (parameters == nullptr ||
        parameters->GetRunParameterValue(rates, dataSetId, FixedIds::kRatesParameterID) !=
            ZData::ParameterResult::Done) {
        return 0.0;
    }
    const QVariantMap periods = rates.toMap();
    const auto entry = periods.constFind(SensorOf()->GetEUID().toString());
    if (entry == periods.constEnd()) {
        return 0.0;
    }
    // An entry that is no usable period counts as none.
    bool ok = false;
    const double period = entry.value().toDouble(&ok);
    return ok && IsPositivePeriod(period) ? period : 0.0;
}

bool ZSensorMeasurement::GetRestartMarker() const
{
    return mRecordingDataSet != nullptr && mRecordingDataSet->IsIntervalCheckPending();
}

void ZSensorMeasurement::SetRestartMarker(bool on)
{
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->SetIntervalCheckPending(on);
    }
}

// ---- Recording ----

void ZSensorMeasurement::RecordingStorageOf(double& period, bool& regular) const
{
    period = Hardware()->GetSamplePeriod();
    const bool regularMode = mRecordingMode == 1 || mRecordingMode == 3 || mRecordingMode == kPreStartMode;
    // Times are generated from the period only when there is one to generate them from.
    regular = regularMode && Hardware()->IsPeriodic() && IsPositivePeriod(period);
}

ZDataSet* ZSensorMeasurement::CreateRecordingDataSet(const QUuid& runId, int32_t dataGroup,
                                                     int32_t groupNumber)
{
    if (Hardware() == nullptr) {
        return nullptr;
    }
    const int32_t type = Hardware()->GetIndependentKind();
    double period = 0.0;
    bool regular = false;
    RecordingStorageOf(period, regular);
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    CreateDataSetStorages(type, independent, dependent, period, regular);
    auto* dataSet = new ZDataSet(runId, groupNumber, dataGroup, true, type, independent, dependent, this);
    RegisterDataSet(dataSet);
    return dataSet;
}

void ZSensorMeasurement::StartPreviewMarking(ZDataSet& dataSet, bool withPreStart)
{
    const bool marks = mRecordingMode == kManualMode || (withPreStart && mRecordingMode == kPreStartMode);
    if (marks && !mNeverPreviews) {
        dataSet.SetMarkPreview(true);
    }
}

void ZSensorMeasurement::StopListeningUnlessIt(const ZDataSet* next)
{
    // A run that was never ended stops listening, or the next run's samples would land in it too.
    if (mRecordingDataSet != nullptr && mRecordingDataSet != next) {
        mRecordingDataSet->DetachDataStreamProvider();
        mRecordingDataSet->SetLiveRecording(false);
        mRecordingDataSet->SetReplayRecording(false);
    }
}

ZDataSet* ZSensorMeasurement::StartRecordingDataSet(const QUuid& runId, int32_t groupKind,
                                                    int32_t groupNumber)
{
    const int32_t dataGroup = groupKind == kPreviewDataGroup ? groupKind : GetDataGroup();
    ZDataSet* dataSet = CreateRecordingDataSet(runId, dataGroup, groupNumber);
    if (dataSet == nullptr) {
        return nullptr;
    }
    StopListeningUnlessIt(dataSet);
    mRecordingDataSet = dataSet;
    dataSet->SetFrameCounter(0);
    mHasRecordingEndLimit = false;
    mRecordingEndLimitReached = false;
    return dataSet;
}

int32_t ZSensorMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                           int32_t mode, double, bool, double endLimit, bool live)
{
    if (!IsReadyToRecord()) {
        return mRecordingMode;
    }
    mRecordingMode = mode;
    ZDataSet* dataSet = StartRecordingDataSet(runId, groupKind, groupNumber);
    if (dataSet == nullptr) {
        return mRecordingMode;
    }
    dataSet->AttachDataStreamProvider(Hardware()->GetDataStreamProvider());
    if (live) {
        dataSet->SetLiveRecording(true);
    } else {
        dataSet->SetReplayRecording(true);
    }
    if (endLimit != 0.0) {
        dataSet->SetEndLimit(endLimit);
        mHasRecordingEndLimit = true;
    }
    StartPreviewMarking(*dataSet, true);
    return mRecordingMode;
}

int32_t ZSensorMeasurement::BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind,
                                                        int32_t groupNumber, int32_t mode)
{
    mRecordingMode = mode;
    // Without a hardware measurement there is nothing to shape the data set by: none is made.
    ZDataSet* dataSet = StartRecordingDataSet(runId, groupKind, groupNumber);
    if (dataSet == nullptr) {
        return mRecordingMode;
    }
    dataSet->SetLiveRecording(true);
    StartPreviewMarking(*dataSet, true);
    return mRecordingMode;
}

void ZSensorMeasurement::SetRecordingDataSet(const QUuid& id, int32_t mode)
{
    if (!IsReadyToRecord()) {
        return;
    }
    // The run recording so far is let go of also when no run has that id: it would go on taking
    // samples without being the recording data set any more.
    StopListeningUnlessIt(GetDataSet(id));
    ZDataMeasurement::SetRecordingDataSet(id, mode);
    ZDataSet* dataSet = mRecordingDataSet;
    if (dataSet == nullptr) {
        return;
    }
    // Resumed samples go into a segment of their own, so the earlier ones keep their times.
    if (!mExpectsFramedData && dataSet->GetCount() > 0) {
        double period = 0.0;
        bool regular = false;
        RecordingStorageOf(period, regular);
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        CreateDataSetStorages(dataSet->GetIndVarType(), independent, dependent, period, regular);
        dataSet->AddRecordingSegment(dependent, independent);
    }
    dataSet->SetFrameCounter(0);
    dataSet->AttachDataStreamProvider(Hardware()->GetDataStreamProvider());
    dataSet->SetLiveRecording(true);
    StartPreviewMarking(*dataSet, false);
}

void ZSensorMeasurement::SetRecordingMode(double time, double value, int32_t mode, double endLimit)
{
    if (!IsReadyToRecord()) {
        return;
    }
    mRecordingMode = mode;
    mRecording = true;
    if (mRecordingDataSet != nullptr) {
        // The end snaps to the nearest whole sample; counted in double, so long runs and short
        // periods keep their count.
        double end = time;
        const double period = Hardware()->GetSamplePeriod();
        if (period != 0.0 && std::isfinite(period)) {
            const double snapped = period * std::floor(time / period + 0.5);
            if (std::isfinite(snapped)) {
                end = snapped;
            }
        }
        mRecordingDataSet->SetPendingStartPoint(end, value);
        if (endLimit != DBL_MAX) {
            mRecordingDataSet->SetEndLimit(endLimit);
            mHasRecordingEndLimit = true;
        }
    }
    mRecording = false;
}

void ZSensorMeasurement::EndRecording(double endLimit)
{
    // A replayed run stays the recording data set until the replay lets go of it.
    if (mInReplay) {
        return;
    }
    if (ZDataSet* dataSet = mRecordingDataSet) {
        if (mRecordingMode == kManualMode || mRecordingMode == kPreStartMode) {
            mRecording = true;
        }
        dataSet->SetLiveRecording(false);
        dataSet->SetReplayRecording(false);
        dataSet->DetachDataStreamProvider();
        dataSet->SetTimeOrigin(0.0);
        dataSet->FlushLiveData();
        dataSet->TrimTrailingValues();
        dataSet->CommitScratchSegment();
        dataSet->SetEndLimit(endLimit);
        mRecordingDataSet = nullptr;
        mRecording = false;
    }
    ZDataMeasurement::EndRecording(endLimit);
}

uint32_t ZSensorMeasurement::ReplaceRecordedValue(uint32_t index, const ZStoredValue& value)
{
    if (mRecordingMode != kManualMode) {
        return DataErrorCode::InvalidOperation;
    }
    if (mRecordingDataSet == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    return mRecordingDataSet->KeepLiveValue(index, value);
}
