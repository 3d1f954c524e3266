#include "experimentfile/QRVHandler.h"

#include <QString>

#include <cmath>
#include <map>

namespace {

// The page item's rectangle, which the graph's text boxes are placed in.
struct ParentRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

double NumberOr(const JsonValue& object, const char* key, double fallback)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

bool HasNumber(const JsonValue& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number();
}

// The integer part of a number member; false when it is missing or not a number.
bool IntegerPart(const JsonValue& object, const char* key, qint64& value)
{
    if (!HasNumber(object, key)) {
        return false;
    }
    const double number = std::trunc(object.at(key).get<double>());
    if (!(number >= -9.0e18 && number <= 9.0e18)) {
        return false;
    }
    value = static_cast<qint64>(number);
    return true;
}

bool IsDerivedVariable(const QString& name)
{
    return name.startsWith(QLatin1String("DMVAR"));
}

// The text annotation of the first data annotation under a tool, when it has one.
template <class Tool>
bool FirstAnnotation(QRVHandler& handler, Tool& tool, const ParentRect& parent, JsonValue& textAnnotation)
{
    TAVIKDataAnnotationCompartment annotation(nullptr);
    if (tool.GetAnnotation(annotation, 1) != 0) {
        return false;
    }
    JsonValue annotations = JsonValue::array();
    handler.extractDataAnnotation(annotation, annotations);
    if (annotations.empty()) {
        return false;
    }
    textAnnotation = JsonValue::object();
    handler.extractTextAnnotation(annotations.front(), textAnnotation, parent.x, parent.y, parent.width,
                                  parent.height);
    return true;
}

// The selected range of the bundle, when its selection gives a start.
void ExtractSelectedRange(QRVHandler& handler, KERNELDataBundleCompartment& bundle, JsonValue& display)
{
    quint32 hasSelection = 0;
    ZDataSelectionCompartment selection(nullptr);
    if (bundle.GetHasSelection(hasSelection) != 0 || bundle.GetSelection(selection) != 0) {
        return;
    }
    JsonValue ranges = JsonValue::array();
    handler.extractDataRange(selection, ranges);
    if (ranges.empty()) {
        return;
    }
    const JsonValue& range = ranges.front();
    JsonValue selected = JsonValue::object();
    qint64 first = 0;
    qint64 last = 0;
    // Indices are stored unsigned; a value above the signed range means "no index".
    if (IntegerPart(range, "firstIndex", first) && IntegerPart(range, "lastIndex", last) &&
        first <= 0x7FFFFFFF && last <= 0x7FFFFFFF) {
        selected["firstIndex"] = first;
        selected["lastIndex"] = last;
    }
    const auto start = range.find("start");
    if (start == range.end() || !start->is_array() || start->empty()) {
        return;
    }
    const auto point = [](const JsonValue* values) {
        JsonValue object = JsonValue::object();
        if (values != nullptr && values->is_array()) {
            const char* keys[] = {"x", "y"};
            for (size_t i = 0; i < 2 && i < values->size(); ++i) {
                object[keys[i]] = NumberOr((*values)[i], "numericValue", 0);
            }
        }
        return object;
    };
    const auto end = range.find("end");
    selected["start"] = point(&*start);
    selected["end"] = point(end != range.end() ? &*end : nullptr);
    display["selectedDataPointRange"] = std::move(selected);
}

void ExtractStatistics(QRVHandler& handler, TAVIKLineGraphCompartment& graph, const ParentRect& parent,
                       JsonValue& display)
{
    TAVIKStatisticsToolCompartment tool(nullptr);
    if (graph.GetStatisticsTool(tool) != 0) {
        return;
    }
    bool showArea = false;
    if (tool.GetShowArea(showArea) != 0) {
        showArea = false;
    }
    quint32 selectedStats = 0;
    if (tool.GetSelectedStatistics(selectedStats) != 0) {
        selectedStats = 0;
    }
    display["showArea"] = showArea;
    display["selectedStats"] = selectedStats;
    JsonValue annotation;
    if (FirstAnnotation(handler, tool, parent, annotation)) {
        annotation["showArea"] = showArea;
        annotation["selectedStats"] = selectedStats;
        display["statisticsAnnotation"] = std::move(annotation);
    }
}

void ExtractPrediction(TAVIKLineGraphCompartment& graph, JsonValue& display)
{
    TAVIKPredictionCompartment prediction(nullptr);
    if (graph.GetPrediction(prediction) != 0) {
        return;
    }
    quint32 count = 0;
    prediction.GetPointCount(count);
    JsonValue points = JsonValue::array();
    for (quint32 i = 1; i <= count; ++i) {
        JsonValue point = JsonValue::object();
        double value = 0;
        if (prediction.GetPointX(value, static_cast<int>(i)) == 0) {
            point["x"] = value;
        }
        if (prediction.GetPointY(value, static_cast<int>(i)) == 0) {
            point["y"] = value;
        }
        points.push_back(std::move(point));
    }
    display["customSeriesData"] = std::move(points);
}

void ExtractSlope(QRVHandler& handler, TAVIKLineGraphCompartment& graph, const ParentRect& parent,
                  JsonValue& display)
{
    TAVIKSlopeToolCompartment tool(nullptr);
    if (graph.GetSlopeTool(tool) != 0) {
        return;
    }
    quint32 run = 0;
    const bool hasRun = tool.GetLockedBundleIndex(run) == 0;
    quint32 dataIndex = 0;
    const bool hasDataIndex = tool.GetLockedPoint(dataIndex) == 0;
    JsonValue annotation;
    if (!FirstAnnotation(handler, tool, parent, annotation)) {
        return;
    }
    // The tool's own record says which run the slope is on; the annotation's guess stays without it.
    if (hasDataIndex) {
        annotation["dataIndex"] = dataIndex;
    }
    if (hasRun) {
        annotation["runIndex"] = run;
    }
    display["slopeAnnotation"] = std::move(annotation);
}

void ExtractCurveFitAnnotation(QRVHandler& handler, TAVIKLineGraphCompartment& graph,
                               const ParentRect& parent, JsonValue& display)
{
    JsonValue fit = JsonValue::object();
    TAVIKCurveFitCompartment curveFit(nullptr);
    if (graph.GetCurveFit(curveFit) == 0) {
        handler.extractCurveFit(curveFit, fit);
    }
    TAVIKCurveFitRendererCompartment renderer(nullptr);
    qint64 fitType = 0;
    JsonValue annotation;
    if (graph.GetCurveFitRenderer(renderer) != 0 || !IntegerPart(fit, "fitType", fitType) ||
        !FirstAnnotation(handler, renderer, parent, annotation)) {
        return;
    }
    // The fit is drawn on the graph's active run.
    quint32 activeRun = 0;
    if (graph.GetActiveRun(activeRun) != 0) {
        activeRun = 0;
    }
    annotation["fitType"] = fitType;
    annotation["runIndex"] = activeRun;
    display["curveFit"] = std::move(annotation);
}

// One axis object per bundle position: ranges, measurement, runs and ids.
void FillAxis(QRVHandler& handler, ZDataPropertiesCompartment& properties, JsonValue& axis)
{
    ZString name;
    properties.GetFullName(name);
    const bool derived = IsDerivedVariable(name.Text());
    qint32 id = 0;
    if (properties.GetSourceKey(id) == 0) {
        axis["measurementIndex"] = handler.resolveMeasurementIndex(id, name.Text().toStdString(), -1);
    }
    qint32 value = 0;
    if (derived) {
        axis["standardMeasurementId"] = -2;
        axis["unitId"] = -2;
    } else {
        if (properties.GetStandardMeasurementId(value) == 0) {
            axis["standardMeasurementId"] = value;
        }
        if (properties.GetUnitId(value) == 0) {
            axis["unitId"] = value == -1 ? -3 : value;
        }
    }
}

} // namespace

void QRVHandler::extractTextAnnotation(const JsonValue& dataAnnotation, JsonValue& object, double x, double y,
                                       double width, double height)
{
    if (!dataAnnotation.is_object()) {
        return;
    }
    const char* corners[] = {"unitTopLeft_x", "unitTopLeft_y", "unitBottomRight_x", "unitBottomRight_y"};
    bool allCorners = true;
    for (const char* key : corners) {
        allCorners = allCorners && dataAnnotation.contains(key);
    }
    if (allCorners) {
        if (HasNumber(dataAnnotation, "unitLocation_x")) {
            object["unitLocationX"] = dataAnnotation.at("unitLocation_x");
        }
        if (HasNumber(dataAnnotation, "unitLocation_y")) {
            object["unitLocationY"] = dataAnnotation.at("unitLocation_y");
        }
        bool numeric = true;
        for (const char* key : corners) {
            numeric = numeric && HasNumber(dataAnnotation, key);
        }
        if (numeric) {
            object["anchorDataPointRange"] = {
                {"start", {{"x", dataAnnotation.at(corners[0])}, {"y", dataAnnotation.at(corners[1])}}},
                {"end", {{"x", dataAnnotation.at(corners[2])}, {"y", dataAnnotation.at(corners[3])}}}};
        }
    }
    const auto bounds = dataAnnotation.find("textItemBounds");
    if (bounds != dataAnnotation.end() && bounds->is_object() && width != 0 && height != 0) {
        const auto topLeft = bounds->find("topLeftPoint");
        const auto bottomRight = bounds->find("bottomRightPoint");
        qint64 left = 0;
        qint64 top = 0;
        qint64 right = 0;
        qint64 bottom = 0;
        if (topLeft != bounds->end() && bottomRight != bounds->end() && topLeft->is_object() &&
            bottomRight->is_object() && IntegerPart(*topLeft, "x", left) && IntegerPart(*topLeft, "y", top) &&
            IntegerPart(*bottomRight, "x", right) && IntegerPart(*bottomRight, "y", bottom)) {
            const qint64 centreX = left + (right - left) / 2;
            const qint64 centreY = top + (bottom - top) / 2;
            object["textBoxCenterPercentagePoint"] = {{"x", (static_cast<double>(centreX) - x) / width},
                                                      {"y", (static_cast<double>(centreY) - y) / height}};
        }
    }
    qint64 run = 0;
    if (IntegerPart(dataAnnotation, "lockedOnBundleIndex", run)) {
        object["runIndex"] = run;
    }
    // The annotation's words, which the page shows in the text box.
    const auto element = dataAnnotation.find("textElement");
    if (element != dataAnnotation.end() && element->is_object()) {
        const auto contents = element->find("textContents");
        if (contents != element->end() && contents->is_string()) {
            object["text"] = *contents;
        }
    }
}

void QRVHandler::extractDataRange(ZDataSelectionCompartment& selection, JsonValue& ranges)
{
    JsonValue range = JsonValue::object();
    quint32 index = 0;
    if (selection.GetFirstIndex(index) == 0) {
        range["firstIndex"] = index;
    }
    if (selection.GetLastIndex(index) == 0) {
        range["lastIndex"] = index;
    }
    const auto values = [this](ZDataVectorCompartment& vector) {
        JsonValue list = JsonValue::array();
        quint32 count = 0;
        vector.GetValueCount(count);
        for (quint32 i = 1; i <= count; ++i) {
            TaggedString value;
            if (vector.GetValue(value, static_cast<int>(i)) != 0) {
                continue;
            }
            JsonValue object = JsonValue::object();
            extractDataValue(value, object);
            list.push_back(std::move(object));
        }
        return list;
    };
    ZDataVectorCompartment start(nullptr);
    if (selection.GetStartValues(start) == 0) {
        range["start"] = values(start);
    }
    ZDataVectorCompartment end(nullptr);
    if (selection.GetEndValues(end) == 0) {
        range["end"] = values(end);
    }
    ranges.push_back(std::move(range));
}

void QRVHandler::extractGraphDisplay(TAVIKLineGraphCompartment& graph, KERNELDataBundleCompartment& bundle,
                                     JsonValue& items, const JsonValue& pageItem)
{
    const ParentRect parent{NumberOr(pageItem, "x", 0), NumberOr(pageItem, "y", 0),
                            NumberOr(pageItem, "width", 0), NumberOr(pageItem, "height", 0)};
    JsonValue display = JsonValue::object();
    display["displayType"] = "GRAPH";
    display["parentX"] = pageItem.value("x", JsonValue(0));
    display["parentY"] = pageItem.value("y", JsonValue(0));
    display["parentWidth"] = pageItem.value("width", JsonValue(0));
    display["parentHeight"] = pageItem.value("height", JsonValue(0));
    bool showStatistics = false;
    if (graph.GetShowStatistics(showStatistics) != 0) {
        showStatistics = false;
    }
    display["showStatistics"] = showStatistics;

    ExtractSelectedRange(*this, bundle, display);
    ExtractStatistics(*this, graph, parent, display);
    TAVIKCoordinatesToolCompartment coordinates(nullptr);
    JsonValue coordinateAnnotation;
    if (graph.GetCoordinatesTool(coordinates) == 0 &&
        FirstAnnotation(*this, coordinates, parent, coordinateAnnotation)) {
        display["coordinateAnnotation"] = std::move(coordinateAnnotation);
    }
    ExtractPrediction(graph, display);
    ExtractSlope(*this, graph, parent, display);
    ExtractCurveFitAnnotation(*this, graph, parent, display);

    // The graph's own text annotations, until the first that cannot be read.
    JsonValue textAnnotations = JsonValue::array();
    for (int k = 1;; ++k) {
        TAVIKDataAnnotationCompartment annotation(nullptr);
        if (graph.GetAnnotation(annotation, k) != 0) {
            break;
        }
        JsonValue annotations = JsonValue::array();
        extractDataAnnotation(annotation, annotations);
        for (const JsonValue& dataAnnotation : annotations) {
            JsonValue textAnnotation = JsonValue::object();
            extractTextAnnotation(dataAnnotation, textAnnotation, parent.x, parent.y, parent.width,
                                  parent.height);
            textAnnotations.push_back(std::move(textAnnotation));
        }
    }

    JsonValue ranges[4];
    double value = 0;
    if (graph.GetXMinimum(value) == 0) {
        ranges[0] = value;
    }
    if (graph.GetXMaximum(value) == 0) {
        ranges[1] = value;
    }
    if (graph.GetYMinimum(value) == 0) {
        ranges[2] = value;
    }
    if (graph.GetYMaximum(value) == 0) {
        ranges[3] = value;
    }
    quint32 activeRun = 0;
    const bool hasActiveRun = graph.GetActiveRun(activeRun) == 0;
    qint32 backgroundMode = 0;
    const bool hasBackgroundMode = graph.GetBackgroundMode(backgroundMode) == 0;

    // Positions come in (x, y) pairs: position 1 is the x axis, each even position a series' y axis,
    // and series of an already shown y measurement only add their runs to its axis.
    JsonValue xAxes = JsonValue::array();
    JsonValue yAxes = JsonValue::array();
    std::map<qint64, size_t> yAxisByMeasurement;
    quint32 count = 0;
    bundle.GetMeasurementCount(count);
    for (quint32 i = 1; i <= count; ++i) {
        display["activeRunIndex"] = hasActiveRun ? JsonValue(activeRun) : JsonValue(-1);
        if (hasBackgroundMode) {
            display["backgroundMode"] = backgroundMode;
        }
        display["activeYAxisIndex"] = 0;
        if (i != 1 && i % 2 != 0) {
            continue;
        }
        const bool isX = i == 1;
        JsonValue axis = JsonValue::object();
        if (!ranges[isX ? 0 : 2].is_null()) {
            axis["displayRangeMin"] = ranges[isX ? 0 : 2];
        }
        if (!ranges[isX ? 1 : 3].is_null()) {
            axis["displayRangeMax"] = ranges[isX ? 1 : 3];
        }
        ZDataPropertiesCompartment properties(nullptr);
        bundle.GetMeasurement(properties, static_cast<int>(i));
        FillAxis(*this, properties, axis);
        JsonValue runs = JsonValue::array();
        qint32 run = 0;
        if (properties.GetRunNumber(run) == 0 && run > 0) {
            runs.push_back(run - 1);
        }
        axis["visibleRunList"] = runs;
        if (isX) {
            xAxes.push_back(std::move(axis));
            continue;
        }
        axis["textAnnotationList"] = textAnnotations;
        qint64 measurement = 0;
        if (!IntegerPart(axis, "measurementIndex", measurement)) {
            // Nothing to match later series against: the axis stands alone.
            yAxes.push_back(std::move(axis));
            continue;
        }
        const auto known = yAxisByMeasurement.find(measurement);
        if (known == yAxisByMeasurement.end()) {
            yAxisByMeasurement.emplace(measurement, yAxes.size());
            yAxes.push_back(std::move(axis));
        } else {
            JsonValue& visible = yAxes[known->second]["visibleRunList"];
            for (const JsonValue& r : runs) {
                visible.push_back(r);
            }
        }
    }
    display["xAxisList"] = std::move(xAxes);
    display["yAxisList"] = std::move(yAxes);
    items.push_back(std::move(display));
}

void QRVHandler::extractMultiYGraphDisplay(TAVIKLineGraphMultiYCompartment& graph,
                                           KERNELDataBundleCompartment& bundle, JsonValue& items,
                                           const JsonValue& pageItem)
{
    JsonValue display = JsonValue::object();
    display["displayType"] = "GRAPH";
    quint32 activeAxis = 0;
    if (graph.GetActiveAxis(activeAxis) != 0) {
        activeAxis = 0;
    }
    display["activeYAxisIndex"] = static_cast<qint64>(activeAxis) + 1;

    JsonValue subGraphs = JsonValue::array();
    quint32 count = 0;
    graph.GetGraphCount(count);
    for (quint32 i = 1; i <= count; ++i) {
        TAVIKLineGraphCompartment subGraph(nullptr);
        if (graph.GetGraph(subGraph, static_cast<int>(i)) == 0) {
            extractGraphDisplay(subGraph, bundle, subGraphs, pageItem);
        }
    }

    bool showStatistics = false;
    bool showArea = false;
    JsonValue selectedStats = 0;
    JsonValue activeRun = -1;
    JsonValue xAxes = JsonValue::array();
    JsonValue yAxes = JsonValue::array();
    const char* lastWins[] = {"selectedDataPointRange", "statisticsAnnotation", "customSeriesData",
                              "coordinateAnnotation", "slopeAnnotation"};
    for (size_t k = 0; k < subGraphs.size(); ++k) {
        const JsonValue& sub = subGraphs[k];
        if (k == activeAxis) {
            const auto run = sub.find("activeRunIndex");
            if (run != sub.end() && run->is_number() && run->get<double>() >= 0) {
                activeRun = *run;
            }
        }
        showStatistics = showStatistics || sub.value("showStatistics", false);
        showArea = showArea || sub.value("showArea", false);
        const auto stats = sub.find("selectedStats");
        if (stats != sub.end() && stats->is_number() && stats->get<double>() >= 1) {
            selectedStats = *stats;
        }
        for (const char* key : lastWins) {
            if (sub.contains(key)) {
                display[key] = sub.at(key);
            }
        }
        const JsonValue& subX = sub.at("xAxisList");
        if (!subX.empty()) {
            xAxes.push_back(subX.front());
        }
        // Every sub-graph reads the whole bundle; sub-graph k shows the k-th y axis with its own ranges.
        const JsonValue& subY = sub.at("yAxisList");
        if (k < subY.size()) {
            yAxes.push_back(subY[k]);
        }
    }
    display["showStatistics"] = showStatistics;
    display["showArea"] = showArea;
    display["selectedStats"] = selectedStats;
    display["activeRunIndex"] = activeRun;
    display["xAxisList"] = std::move(xAxes);
    display["yAxisList"] = std::move(yAxes);
    items.push_back(std::move(display));
}
