#pragma once

#include "core/ids/ZDataToken.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "../repository/RepositoryFixture.h"

#include <QUuid>

// A repository with typed-in measurements whose runs the computed axes (index, frequency) follow.
class AxisTest : public RepositoryTest
{
protected:
    // A registered typed-in measurement; its runs come from AddRun.
    ZDataToken AddSource(const QString& name)
    {
        const ZDataToken token = MakeUserEntered(name);
        EXPECT_NE(Measurement(token), nullptr);
        return token;
    }
    ZDataMeasurement* Measurement(const ZDataToken& token) const
    {
        return dynamic_cast<ZDataMeasurement*>(Source(token));
    }
    // A run of the source with count values; its id.
    QUuid AddRun(const ZDataToken& source, int32_t run, int count)
    {
        ZDataMeasurement* measurement = Measurement(source);
        const QUuid id = QUuid::createUuid();
        if (measurement == nullptr) {
            ADD_FAILURE() << "no measurement";
            return id;
        }
        IDataStorage* independent = ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
        IDataStorage* dependent = ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false);
        measurement->CreateDataSetWithStorages(1, run, id, QString(), 1, false, independent, dependent, 0.0);
        AppendValues(source, id, count);
        return id;
    }
    void AppendValues(const ZDataToken& source, const QUuid& id, int count)
    {
        ZDataSet* dataSet = Measurement(source)->GetDataSet(id);
        ASSERT_NE(dataSet, nullptr);
        const uint32_t start = dataSet->GetCount();
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(start + i + 1.0), ZStoredValue(2.0 * i)), 0u);
        }
    }
    // The token of one run of a source (a null run id: every run).
    static ZDataToken RunToken(const ZDataToken& source, const QUuid& run)
    {
        return ZDataToken(source.GetDataSourceID(), run, source.GetDataSourceType(), source.GetUnitType());
    }
};
