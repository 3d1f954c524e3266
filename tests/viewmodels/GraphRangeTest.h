#pragma once

#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataBundle.h"
#include "data/api/IRepository.h"
#include "data/measurements/ZDataMeasurement.h"
#include "support/WaitFor.h"

#include <QUuid>

#include <algorithm>

#include <string>
#include <tuple>
#include <vector>

// Reaches the graph's own axis records, the way the auto-range handler sees them, to set up states no
// request makes (a throttle time, margins kinds); use on the engine's worker only.
struct GraphRangeAccess : GraphViewModel
{
    static QMap<QUuid, GraphAxis>& Dependent(GraphViewModel& graph)
    {
        return graph.*(&GraphRangeAccess::mDependentAxes);
    }
    static GraphAxis& Independent(GraphViewModel& graph)
    {
        return graph.*(&GraphRangeAccess::mIndependentAxis);
    }
    static int DataInterfaceCount(GraphViewModel& graph)
    {
        return (graph.*(&GraphRangeAccess::mDataInterfaces)).size();
    }
    static bool& IncludesZero(GraphViewModel& graph)
    {
        return graph.*(&GraphRangeAccess::mScaleToFitIncludesZero);
    }
};

// A graph through page requests, with the helpers the axis and range tests share: axes made with ids
// of the test's choosing (so their order is known), typed-in measurements with or without a first
// run, and the bound events the page receives.
class GraphRangeTest : public GraphRequestsTest
{
protected:
    using Bounds = std::tuple<std::string, double, double>;

    // One plot area of 1000 × 500 pixels and an x axis on time in seconds.
    void SetUp() override
    {
        GraphRequestsTest::SetUp();
        mPlotArea = AddPlotArea(1000, 500);
        mX = SetIndependentAxis(MasterTimeId(), 256);
    }

    // Ids in increasing order, as the graph orders its axes.
    static std::string AxisId(int n)
    {
        return QUuid(0x10000000u + static_cast<uint32_t>(n), 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0)
            .toString()
            .toStdString();
    }
    static std::string MasterTimeId()
    {
        std::string id;
        RunOn(DataEngineController::GetWorker(), [&] {
            id = ZData::GetRepository()->GetMasterTimeToken().GetDataSourceID().toString().toStdString();
        });
        return id;
    }
    // A typed-in measurement whose runs are gone, like a sensor's before its first recording; its EUID.
    std::string TypedInWithoutRuns(const char* name)
    {
        const std::string id = TypedIn(name);
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* measurement = dynamic_cast<ZDataMeasurement*>(Measurement(id));
            ASSERT_NE(measurement, nullptr);
            QList<ZDataSet*> sets;
            measurement->GetDataSets(sets, 13);
            for (ZDataSet* set : sets) {
                measurement->DeleteDataSet(set->GetDataSetID(), false);
            }
            EXPECT_EQ(measurement->GetDataSetCount(1), 0);
        });
        return id;
    }
    // Appends ys to the measurement's latest run, each at its row as the independent value, and waits
    // until the data interface (when given) has aligned them.
    void AppendRows(const std::string& measurement, const std::vector<double>& ys,
                    const std::string& dataInterface = std::string())
    {
        int rows = 0;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZDataSet* latest = LatestRun(measurement);
            ASSERT_NE(latest, nullptr);
            for (double y : ys) {
                EXPECT_EQ(latest->AppendValue(ZStoredValue(double(latest->GetCount())), ZStoredValue(y)), 0u);
            }
            rows = static_cast<int>(latest->GetCount());
        }));
        if (dataInterface.empty()) {
            return;
        }
        const QUuid id = QUuid::fromString(QString::fromStdString(dataInterface));
        ASSERT_TRUE(WaitFor([&] {
            int aligned = -1;
            RunOn(DataEngineController::GetWorker(), [&] {
                if (ZData::IDataBundle* bundle = Object()->GetDataInterface(id)) {
                    aligned = bundle->GetAlignedCount();
                }
            });
            return aligned >= rows;
        }));
    }
    static int RunOf(const std::string& measurement)
    {
        int run = 0;
        RunOn(DataEngineController::GetWorker(), [&] {
            if (ZDataSet* latest = LatestRun(measurement)) {
                run = latest->GetDataGroupNumber();
            }
        });
        return run;
    }
    void NextRun(const std::string& measurement)
    {
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", measurement}});
    }
    JsonValue SetAxis(const std::string& axis, const std::string& measurement, int unit,
                      const std::string& plotArea, int appliedQC = -1)
    {
        return Request({{"Function", 3},
                        {"AxisID", axis},
                        {"MeasurementEUID", measurement},
                        {"UnitType", unit},
                        {"PlotAreaID", plotArea},
                        {"AppliedQC", appliedQC}});
    }
    // The event of those bounds, listed in the graph's axis order.
    static JsonValue BoundsEvent(std::vector<Bounds> axes)
    {
        std::sort(axes.begin(), axes.end(), [](const Bounds& a, const Bounds& b) {
            return QUuid::fromString(QString::fromStdString(std::get<0>(a))) <
                   QUuid::fromString(QString::fromStdString(std::get<0>(b)));
        });
        JsonValue list = JsonValue::array();
        for (const auto& [axis, minimum, maximum] : axes) {
            list.push_back(
                {{"AxisID", axis}, {"AxisBoundsMinimum", minimum}, {"AxisBoundsMaximum", maximum}});
        }
        return {{"name", "AxisBoundsChanged"}, {"params", {{"AxisBoundsChangedInfoList", list}}}};
    }
    // The events up to and including the first of that name, waited for with a deadline.
    JsonValue EventsUntil(const char* name)
    {
        JsonValue seen = JsonValue::array();
        WaitFor([&] {
            for (const JsonValue& event : Events()) {
                seen.push_back(event);
            }
            for (const JsonValue& event : seen) {
                if (event["name"] == name) {
                    return true;
                }
            }
            return false;
        });
        return seen;
    }
    static JsonValue Only(const JsonValue& events, const char* name)
    {
        JsonValue named = JsonValue::array();
        for (const JsonValue& event : events) {
            if (event["name"] == name) {
                named.push_back(event);
            }
        }
        return named;
    }
    // The axis's bounds and scale, read on the worker.
    GraphAxis Axis(const std::string& id)
    {
        GraphAxis axis;
        RunOn(DataEngineController::GetWorker(), [&] {
            const QUuid key = QUuid::fromString(QString::fromStdString(id));
            GraphViewModel& graph = *Object();
            axis = key == graph.GetIndependentAxis().id ? graph.GetIndependentAxis()
                                                        : graph.GetDependentAxes().value(key);
        });
        return axis;
    }

    std::string mPlotArea;
    std::string mX;
};
