#pragma once

#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/TransactionRecord.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <vector>

// A calculated measurement with what the tests look at opened up, and data sets made the way its
// computation makes them.
class TestCalculation : public ZCalculationMeasurement
{
public:
    using ZCalculationMeasurement::mIndVarType;
    using ZCalculationMeasurement::mPendingTransactions;
    using ZCalculationMeasurement::mSavedEdits;
    using ZCalculationMeasurement::ZCalculationMeasurement;

    // A registered, read-only run data set holding the values at indexes 0, 1, ...
    ZDataSet* AddComputed(int32_t run, const std::vector<double>& values)
    {
        auto* dataSet =
            new ZDataSet(QUuid::createUuid(), run, kRunDataGroup, true, 2, NewStorage(), NewStorage(), this);
        RegisterDataSet(dataSet);
        Fill(*dataSet, values);
        return dataSet;
    }
    // A data set of a snapshot group: the measurement keeps its values as stored data.
    ZDataSet* AddStored(int32_t number, const std::vector<double>& values)
    {
        const QUuid id = CreateDataSetWithStorages(8, number, QUuid::createUuid(), QStringLiteral("Snapshot"),
                                                   2, true, NewStorage(), NewStorage(), 0.0);
        ZDataSet* dataSet = GetDataSet(id);
        if (dataSet != nullptr) {
            Fill(*dataSet, values);
        }
        return dataSet;
    }

    static void Fill(ZDataSet& dataSet, const std::vector<double>& values)
    {
        for (double value : values) {
            ASSERT_EQ(
                dataSet.AppendValue(ZStoredValue(double(dataSet.GetCount())), ZStoredValue(value), true), 0u);
        }
    }
    static std::vector<double> Values(ZDataSet& dataSet)
    {
        std::vector<double> values;
        for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
            ZStoredValue value;
            dataSet.GetValue(i, value);
            values.push_back(value.GetValue());
        }
        return values;
    }

private:
    static IDataStorage* NewStorage()
    {
        return ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
    }
};
