#pragma once

#include "data/api/IDataMeasurement.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIntervalCache.h"

#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <vector>

// An independent measurement that finds its sources in the test's own table, not in the repository.
template <class Measurement> class WithSourceTable : public Measurement
{
public:
    using Measurement::Measurement;
    std::map<QUuid, ZData::IDataMeasurement*> mSources;

protected:
    ZData::IDataMeasurement* FindSourceMeasurement(const QUuid& id) const override
    {
        const auto found = mSources.find(id);
        return found != mSources.end() ? found->second : nullptr;
    }
};

// A source on an independent axis whose owner confirms (or not) that its runs are sampled at a fixed step.
class SampledSource : public ZSenseAndControlMeasurement
{
public:
    SampledSource(int32_t independentType, bool confirmsFixedStep)
        : ZSenseAndControlMeasurement(QUuid::createUuid(), 1, independentType, independentType),
          mConfirmsFixedStep(confirmsFixedStep)
    {
    }
    bool IsRegularlySampledInRun(const QUuid&) const override { return mConfirmsFixedStep; }

private:
    bool mConfirmsFixedStep;
};

// A run data set of the source with the given independent values (a new id unless one is given).
inline QUuid AddSourceRun(ZSenseAndControlMeasurement& source, int32_t run, const std::vector<double>& values,
                          const QUuid& given = QUuid())
{
    const QUuid id = given.isNull() ? QUuid::createUuid() : given;
    IDataStorage* independent = ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
    IDataStorage* dependent = ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
    source.CreateDataSetWithStorages(1, run, id, QString(), source.GetIndependentVariableType(), false,
                                     independent, dependent, 0.0);
    ZDataSet* dataSet = source.GetDataSet(id);
    EXPECT_NE(dataSet, nullptr);
    for (double value : dataSet != nullptr ? values : std::vector<double>()) {
        EXPECT_EQ(dataSet->AppendValue(ZStoredValue(value), ZStoredValue(value * 2.0)), 0u);
    }
    return id;
}

// A run sampled every step from first on, with an interval storage for its independent values.
inline QUuid AddSteppedRun(ZSenseAndControlMeasurement& source, int32_t run, double first, double step,
                           int count, const QUuid& given = QUuid())
{
    const QUuid id = given.isNull() ? QUuid::createUuid() : given;
    IDataStorage* independent = ZDataRepository::CreateIntervalCache(step);
    IDataStorage* dependent = ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
    source.CreateDataSetWithStorages(1, run, id, QString(), source.GetIndependentVariableType(), false,
                                     independent, dependent, 0.0);
    ZDataSet* dataSet = source.GetDataSet(id);
    EXPECT_NE(dataSet, nullptr);
    for (int i = 0; dataSet != nullptr && i < count; ++i) {
        EXPECT_EQ(dataSet->AppendValue(ZStoredValue(first + i * step), ZStoredValue(1.0)), 0u);
    }
    return id;
}

// The independent values of a data set in order.
inline std::vector<double> AxisValues(const ZDataSet& dataSet)
{
    std::vector<double> values;
    for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
        ZStoredValue value;
        EXPECT_EQ(dataSet.GetIndependentValue(i, value), 0u);
        values.push_back(value.GetRealOrNaN());
    }
    return values;
}
