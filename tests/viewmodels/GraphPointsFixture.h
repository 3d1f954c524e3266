#pragma once

#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataBundle2D.h"
#include "data/api/IRepository.h"
#include "support/WaitFor.h"

#include <functional>
#include <string>
#include <vector>

// A graph of one typed-in run against time: the run's values are the y values, input 0 reads the
// index measurement. Shared by the point and analysis tests.
class GraphPointsFixture : public GraphRequestsTest
{
protected:
    // Builds the graph with a typed-in run holding ys; the data interface's id.
    std::string ShowRun(const std::vector<double>& ys, const char* name = "Height")
    {
        mMeasurement = TypedIn(name);
        for (double y : ys) {
            AppendAtNextRow(mMeasurement, y);
        }
        std::string time;
        int timeUnit = 0;
        RunOn(DataEngineController::GetWorker(), [&] {
            time = ZData::GetRepository()->GetMasterTimeToken().GetDataSourceID().toString().toStdString();
        });
        timeUnit = UnitOf(time);
        mPlotArea = AddPlotArea();
        mXAxis = SetIndependentAxis(time, timeUnit);
        mYAxis = AddDependentAxis(mMeasurement, UnitOf(mMeasurement), mPlotArea);
        RunOn(DataEngineController::GetWorker(),
              [&] { mRun = LatestRun(mMeasurement)->GetDataGroupNumber(); });
        return Connect(mYAxis, mRun);
    }
    // Appends y at the next row of the measurement's latest run (the row is the independent value).
    static void AppendAtNextRow(const std::string& id, double y)
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZDataSet* latest = LatestRun(id);
            ASSERT_NE(latest, nullptr);
            const double row = static_cast<double>(latest->GetCount());
            EXPECT_EQ(latest->AppendValue(ZStoredValue(row), ZStoredValue(y)), 0u);
        }));
    }
    // The bundle's aligned row count once alignment has caught up with n rows.
    bool WaitForRows(const std::string& dataInterface, int n)
    {
        return WaitFor([&] {
            int count = -1;
            RunOn(DataEngineController::GetWorker(), [&] {
                if (ZData::IDataBundle* bundle = Bundle(dataInterface)) {
                    count = bundle->GetAlignedCount();
                }
            });
            return count >= n;
        });
    }
    // The bundle behind a data interface; on the engine's worker only.
    ZData::IDataBundle* Bundle(const std::string& dataInterface) const
    {
        GraphViewModel* graph = Object();
        return graph != nullptr
                   ? graph->GetDataInterface(QUuid::fromString(QString::fromStdString(dataInterface)))
                   : nullptr;
    }
    // The parameters of the first event of that name (that the filter accepts) within the deadline;
    // null when none came.
    JsonValue AwaitEvent(
        const char* name,
        const std::function<bool(const JsonValue&)>& accept = [](const JsonValue&) { return true; })
    {
        JsonValue found;
        WaitFor([&] {
            for (const JsonValue& event : Events(name)) {
                if (accept(event["params"])) {
                    found = event["params"];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::string mMeasurement;
    std::string mPlotArea;
    std::string mXAxis;
    std::string mYAxis;
    int mRun = 0;
};
