#pragma once

#include "core/ids/ZDataToken.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace Halyx {
class ISensor;
}

namespace ZData {

class IDataReplayControl;
class IDataTimer;

// Runs of the experiment: recording them, deleting and restoring their data sets, replaying them.
// A run is a row of the parameter manager's run group plus one data set per data measurement.
class IRepositoryRunControl
{
public:
    virtual void DeleteRunByNumber(int32_t runNumber, bool keepForUndo, int32_t extra) = 0;
    virtual void UndeleteRun(const QUuid& runID) = 0;
    virtual void DeleteRun(const QUuid& runID, int32_t extra) = 0;
    // Whether a sensor, video-analysis or video source has a data set of that data group.
    virtual bool HasRunData(int32_t groupKind, int32_t groupNumber) const = 0;
    // Whether such a data set (sense-and-control ones too) holds data.
    virtual bool HasNonEmptyRun(int32_t groupKind, int32_t groupNumber) const = 0;
    virtual void DeleteRun(const QUuid& runID, bool keepForUndo, int32_t extra) = 0;
    // The second argument is ignored.
    virtual void UndeleteRun(const QUuid& runID, int32_t ignored) = 0;
    // Only group kinds 8, 9, 11 and 12; false for any other.
    virtual bool DeleteRunsOfKind(int32_t groupKind, const QUuid& runID, bool keepForUndo) = 0;
    virtual bool UndeleteRunsOfKind(int32_t groupKind, const QUuid& runID) = 0;
    virtual bool DeleteRunsOfKind(int32_t groupKind, const QUuid& runID) = 0;
    // Nothing while a collection runs.
    virtual void BeginCollection(int32_t runKind, int32_t runNumber, const QString& runName, int32_t state,
                                 double startTime, bool startFlag, double stopTime) = 0;
    virtual void ContinueRun(int32_t runNumber) = 0;
    // Turns an armed collection (state 4) into a running one.
    virtual void TriggerCollection(double triggerTime, double secondTime, bool flag) = 0;
    // A data error code: 0 kept, 2 no point index, 12 no such data measurement.
    virtual int32_t SetPreviewValue(const ZDataToken& token, double value) = 0;
    virtual void EndCollection() = 0;
    virtual void BeginSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                                const QString& runName) = 0;
    virtual void EndSensorRun() = 0;
    virtual void BeginManualCollection(int32_t runKind, int32_t runNumber, const QString& runName,
                                       int32_t state) = 0;
    virtual void EndManualCollection() = 0;
    virtual void BeginManualSensorRun(const QList<Halyx::ISensor*>& sensors, int32_t runNumber,
                                      const QString& runName) = 0;
    virtual void EndManualSensorRun() = 0;
    // Only while no collection runs.
    virtual void CreateRun(int32_t runKind, int32_t runNumber, const QString& runName) = 0;
    // Replaces the list by the one token.
    virtual void SetManualSamplingTarget(const ZDataToken& token) = 0;
    virtual void SetManualSamplingTargets(const std::vector<ZDataToken>& tokens) = 0;
    // The first target, or the empty token when there is none.
    virtual ZDataToken GetManualSamplingTarget() const = 0;
    virtual std::vector<ZDataToken> GetManualSamplingTargets() const = 0;
    // Marks every data measurement as recording; the number of registered sources.
    virtual int32_t MarkRecordingDataSets() = 0;
    virtual void SetCollectionStopTime(double seconds) = 0;
    // The data timer's replay control; null without a data timer.
    virtual IDataReplayControl* GetReplayControl() const = 0;
    virtual void BeginReplay(int32_t runNumber) = 0;
    virtual void EndReplay() = 0;
    virtual IDataTimer* GetDataTimer() const = 0;
    virtual ~IRepositoryRunControl() = default;
};

} // namespace ZData
