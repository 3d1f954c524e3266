#pragma once

#include "viewmodels/ViewModelRequestsTest.h"

#include "viewmodels/ViewModelHandler.h"
#include "viewmodels/graph/GraphViewModel.h"

#include <string>

// A graph display on the running engine, asked through the dispatcher; the helpers build the usual
// set-up (plot area, axes, a run connected) one request at a time.
class GraphRequestsTest : public ViewModelRequestsTest
{
protected:
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        mGraph = Create(GraphType());
        ASSERT_FALSE(mGraph.empty());
    }
    virtual int GraphType() const { return 10; }

    JsonValue Request(JsonValue params) { return RequestTo(mGraph, std::move(params)); }
    JsonValue Events(const char* only = nullptr) { return EventsOf(mGraph, only); }

    // The model object behind the id; use it only on the engine's worker (RunOn).
    GraphViewModel* Object() const
    {
        return dynamic_cast<GraphViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
            QUuid::fromString(QString::fromStdString(mGraph))));
    }

    // A plot area of that size; its id.
    std::string AddPlotArea(int width = 1000, int height = 500)
    {
        const JsonValue added = Request({{"Function", 39}, {"PlotAreaID", nullptr}});
        const std::string id = added.is_object() && added["PlotAreaID"].is_string()
                                   ? added["PlotAreaID"].get<std::string>()
                                   : std::string();
        Request({{"Function", 41},
                 {"PlotAreaID", id},
                 {"XPixelOffset", 0},
                 {"YPixelOffset", 0},
                 {"PixelHeight", height},
                 {"PixelWidth", width}});
        return id;
    }
    // The independent axis on that measurement and unit; its id.
    std::string SetIndependentAxis(const std::string& measurement, int unit)
    {
        const JsonValue set =
            Request({{"Function", 1}, {"MeasurementEUID", measurement}, {"UnitType", unit}});
        return set.is_object() && set["AxisID"].is_string() ? set["AxisID"].get<std::string>()
                                                            : std::string();
    }
    // A new dependent axis on that measurement and unit in the plot area; its id.
    std::string AddDependentAxis(const std::string& measurement, int unit, const std::string& plotArea)
    {
        const JsonValue added = Request({{"Function", 2},
                                         {"MeasurementEUID", measurement},
                                         {"UnitType", unit},
                                         {"PlotAreaID", plotArea}});
        return added.is_object() && added["AxisID"].is_string() ? added["AxisID"].get<std::string>()
                                                                : std::string();
    }
    JsonValue SetBounds(const std::string& axis, double minimum, double maximum)
    {
        return Request({{"Function", 5},
                        {"AxisID", axis},
                        {"AxisBoundsMinimum", minimum},
                        {"AxisBoundsMaximum", maximum}});
    }
    // The run of the axis's measurement as a data interface; its id.
    std::string Connect(const std::string& axis, int run)
    {
        const JsonValue connected = Request({{"Function", 4}, {"RunNumber", run}, {"AxisID", axis}});
        return connected.is_object() && connected["DataInterfaceID"].is_string()
                   ? connected["DataInterfaceID"].get<std::string>()
                   : std::string();
    }
    JsonValue ReadPixels(const std::string& axis, const std::string& dataInterface, int begin = 0,
                         int pixelPointCount = 5000, int lastX = -1, int lastY = -1)
    {
        return Request({{"Function", 7},
                        {"AxisID", axis},
                        {"DataInterfaceID", dataInterface},
                        {"BeginDataIndex", begin},
                        {"LastPixelPoint", {{"PointX", lastX}, {"PointY", lastY}}},
                        {"PixelPointCount", pixelPointCount}});
    }
    static JsonValue ConnectError(int function, int code)
    {
        return {{"ConnectError", code}, {"ConnectErrorFunction", function}};
    }

    std::string mGraph;
};
