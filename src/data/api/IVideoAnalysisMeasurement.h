#pragma once

#include "data/api/IDataMeasurement.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace Halyx {
class IVideoAnalysisSensor;
} // namespace Halyx

namespace ZData {

class IFullReplayDataReadAccess;
class IVideoAnalysisContext;

// Values of one tracked object of a video (type 1009): one editable data set per run, named with the
// object's name. Reached from IDataSource by dynamic cast or the repository's look-up.
class IVideoAnalysisMeasurement : public IDataMeasurement
{
public:
    ~IVideoAnalysisMeasurement() override = default;

    // The run's id when the run exists, else null. Interval 0 stores the independent values one by
    // one; any other interval generates them.
    virtual void CreateRunDataSet(QUuid& dataSetId, int32_t runNumber, double interval) = 0;
    // Stops the replay of the data set first when it is the one replayed.
    virtual void DeleteRunDataSet(const QUuid& dataSetId, bool keepForUndo) = 0;
    virtual void UndeleteDataSet(const QUuid& dataSetId) = 0;
    // Neither is owned.
    virtual void SetVideoAnalysisSensor(Halyx::IVideoAnalysisSensor* sensor) = 0;
    virtual Halyx::IVideoAnalysisSensor* GetVideoAnalysisSensor() const = 0;
    virtual void SetAnalysisContext(IVideoAnalysisContext* context) = 0;
    virtual IVideoAnalysisContext* GetAnalysisContext() const = 0;
    // The tracked object's name, shown with every name of the measurement.
    virtual void SetChannelLabel(const QString& objectName) = 0;
    // Null when there is no data set with that id.
    virtual IFullReplayDataReadAccess* GetDataSetReplayAccess(const QUuid& dataSetId) = 0;
};

} // namespace ZData
