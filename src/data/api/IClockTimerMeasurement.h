#pragma once

#include "data/api/IDataMeasurement.h"

#include <QString>
#include <QUuid>

namespace ZData {

// A time column that fills itself at a chosen period, per run or in data sets made on request.
class IClockTimerMeasurement : public IDataMeasurement
{
public:
    ~IClockTimerMeasurement() override = default;
    virtual bool SetPeriod(double seconds) = 0;
    virtual double GetPeriod() const = 0;
    // A new data set up to the end time; "%1" in the template becomes its group number. Nothing for a
    // measurement that tracks runs (the id is left as passed).
    virtual void CreateTimerDataSet(QUuid& id, const QString& nameTemplate, double endTime) = 0;
    virtual void CreateTimerDataSet(QUuid& id, const QString& nameTemplate) = 0;
};

} // namespace ZData
