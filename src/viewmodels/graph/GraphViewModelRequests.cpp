/*
 * Turns one JSON request for a graph into calls on GraphViewModel and writes the outcome into the
 * response. HandleRequest picks a case by the "Function" number; the simpler cases read their keys
 * in place, the longer ones go through a Request function above it. GraphKeys stands between the
 * JSON and the model, so a method runs only after the keys its case requires have been read with
 * the right kind. A refused request either gets a connect error with a code chosen for that
 * function or leaves the response as it came, and which of the two applies differs from case to
 * case.
 */
#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/requests/RequestParams.h"
#include "data/api/IDataBundle.h"

#include <QDebug>

#include <initializer_list>
#include <limits>
#include <memory>

namespace {

// Connect-error code for a key that is present but malformed.
constexpr int32_t kMalformed = 2000;

// Gives a pointer into params, not a copy, so it is good only while params lives unchanged. A key
// that holds a JSON null counts as present and gives a non-null pointer.
const JsonValue* GraphKey(const JsonValue& params, const char* key)
{
    const auto found = params.find(key);
    return found != params.end() ? &*found : nullptr;
}

// The caller must have checked that the value is a string. Text that is no UUID gives the null id
// instead of a failure, so a successful read does not prove that the id is non-null.
QUuid GraphParseId(const JsonValue& value)
{
    return QUuid::fromString(QString::fromStdString(value.get<std::string>()));
}

std::string GraphIdText(const QUuid& id)
{
    return id.toString().toStdString();
}

// Typed reads of one function's keys; each answers false for a missing key or one of another kind.
struct GraphKeys
{
    // Held by reference: the JSON value must outlive this reader.
    const JsonValue& params;

    // On failure out keeps its old value. RequestAddDependentAxis relies on this to treat the
    // measurement as optional.
    bool Id(const char* key, QUuid& out) const
    {
        const JsonValue* value = GraphKey(params, key);
        if (value == nullptr || !value->is_string()) {
            return false;
        }
        out = GraphParseId(*value);
        return true;
    }
    // A string or null (the null id).
    bool IdOrNull(const char* key, QUuid& out) const
    {
        // A missing key is not the same as null here: it falls through to Id, which refuses it.
        const JsonValue* value = GraphKey(params, key);
        if (value != nullptr && value->is_null()) {
            out = QUuid();
            return true;
        }
        return Id(key, out);
    }
    bool Number(const char* key, double& out) const
    {
        const JsonValue* value = GraphKey(params, key);
        // Whole numbers are accepted as well as fractions, so 3 and 3.0 both read as 3.0.
        if (value == nullptr || !value->is_number()) {
            return false;
        }
        out = value->get<double>();
        return true;
    }
    // A missing key reaches ViewModelTryInt as a null pointer, and that function decides which
    // values count as an int.
    bool Int(const char* key, int32_t& out) const { return ViewModelTryInt(GraphKey(params, key), out); }
    bool Bool(const char* key, bool& out) const
    {
        const JsonValue* value = GraphKey(params, key);
        if (value == nullptr || !value->is_boolean()) {
            return false;
        }
        out = value->get<bool>();
        return true;
    }
    // Absent gives false; present, it must be a bool.
    bool OptionalBool(const char* key, bool& out) const
    {
        // Cleared first because Bool leaves out alone when it fails; HandleRequest shares its
        // flags between cases, and absence has to mean false whatever they held.
        out = false;
        return GraphKey(params, key) == nullptr || Bool(key, out);
    }
    // The code of the first key, in order, that is missing; 0 when all are present.
    int32_t FirstMissing(std::initializer_list<std::pair<const char*, int32_t>> keys) const
    {
        // Tests presence only, not kind, and the order of the list decides which code wins. With
        // {AxisID, 6}, {MeasurementEUID, 2}, {UnitType, 3} and the last two missing, the answer is
        // 2.
        for (const auto& key : keys) {
            if (GraphKey(params, key.first) == nullptr) {
                return key.second;
            }
        }
        return 0;
    }
};

// The response gets only the function number and the code; the operation name goes to the debug
// log alone.
void GraphRequestError(JSONRPCResponse& response, int32_t function, const char* operation, int32_t code)
{
    SetConnectError(response, function, code);
    qDebug().noquote() << QStringLiteral("GraphViewModelFunction::%1 Error: ").arg(QLatin1String(operation))
                       << code;
}

// Cases that call this before a model method do so to have an empty object in place if the method
// adds nothing.
void AnswerEmpty(JSONRPCResponse& response)
{
    response.result = JsonValue::object();
}

void RequestAddDependentAxis(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    int32_t unit = 0;
    QUuid plotArea;
    QUuid measurement;
    // An absent unit has its own code, 3. A unit of the wrong kind, or a plot area that is absent
    // or not a string, gives 2000 below.
    if (GraphKey(keys.params, "UnitType") == nullptr) {
        GraphRequestError(response, 2, "AddDependentAxis", 3);
        return;
    }
    if (!keys.Int("UnitType", unit) || !keys.Id("PlotAreaID", plotArea)) {
        GraphRequestError(response, 2, "AddDependentAxis", kMalformed);
        return;
    }
    // Any other kind of measurement id means none.
    keys.Id("MeasurementEUID", measurement);
    // The null axis id stands where function 3 passes the AxisID it was given, and -1 where
    // function 3 passes AppliedQC.
    graph.SetDependentAxisLocked(QUuid(), measurement, unit, plotArea, -1, response);
}

void RequestSetDependentAxis(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    // PlotAreaID and AppliedQC are required too, but have no code of their own: without them the
    // request fails the typed reads below and gets 0. A null MeasurementEUID is present for this
    // check and is then read as the null id.
    const int32_t missing = keys.FirstMissing({{"AxisID", 6}, {"MeasurementEUID", 2}, {"UnitType", 3}});
    if (missing != 0) {
        GraphRequestError(response, 3, "SetDependentAxis", missing);
        return;
    }
    QUuid axis;
    QUuid measurement;
    QUuid plotArea;
    int32_t unit = 0;
    int32_t appliedQC = -1;
    // This function's catch-all code is 0.
    if (!(keys.IdOrNull("MeasurementEUID", measurement) && keys.Int("UnitType", unit) &&
          keys.Id("AxisID", axis) && keys.Id("PlotAreaID", plotArea) && keys.Int("AppliedQC", appliedQC))) {
        GraphRequestError(response, 3, "SetDependentAxis", 0);
        return;
    }
    graph.SetDependentAxisLocked(axis, measurement, unit, plotArea, appliedQC, response);
}

void RequestConnect(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    int32_t run = 0;
    QUuid axis;
    int32_t code = keys.FirstMissing({{"RunNumber", 4}});
    // Only RunNumber has a code for absence; a missing AxisID ends as 2000, like a key of the
    // wrong kind.
    if (code == 0 && !(keys.Int("RunNumber", run) && keys.Id("AxisID", axis))) {
        code = kMalformed;
    }
    if (code != 0) {
        GraphRequestError(response, 4, "ConnectToDataInterface", code);
        return;
    }
    graph.ConnectToDataInterface(axis, run, response);
}

void RequestSetAxisBounds(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    QUuid axis;
    double minimum = 0.0;
    double maximum = 0.0;
    // Absence is reported before kind: a request with a text AxisID and no AxisBoundsMaximum
    // answers 20, not 2000.
    int32_t code = keys.FirstMissing({{"AxisID", 6}, {"AxisBoundsMinimum", 19}, {"AxisBoundsMaximum", 20}});
    if (code == 0 && !(keys.Id("AxisID", axis) && keys.Number("AxisBoundsMinimum", minimum) &&
                       keys.Number("AxisBoundsMaximum", maximum))) {
        code = kMalformed;
    }
    if (code != 0) {
        GraphRequestError(response, 5, "SetAxisBounds", code);
        return;
    }
    graph.SetAxisBounds(axis, minimum, maximum, response);
}

void RequestReadData(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    QUuid axis;
    QUuid dataInterface;
    int32_t begin = 0;
    int32_t pixelCount = 0;
    int32_t code = keys.FirstMissing(
        {{"AxisID", 6}, {"DataInterfaceID", 1}, {"BeginDataIndex", 9}, {"LastPixelPoint", 10}});
    // Null when the key is missing, but then code is already non-zero, and the short-circuit below
    // keeps the pointer from being dereferenced. The same holds for its use after the error
    // return.
    const JsonValue* last = GraphKey(keys.params, "LastPixelPoint");
    // A data index is never negative.
    if (code == 0 && !(keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface) &&
                       keys.Int("BeginDataIndex", begin) && begin >= 0 && last->is_object() &&
                       keys.Int("PixelPointCount", pixelCount))) {
        code = kMalformed;
    }
    if (code != 0) {
        GraphRequestError(response, 7, "ReadData", code);
        return;
    }
    const GraphKeys point{*last};
    double x = 0.0;
    double y = 0.0;
    // A last point without two numbers ends the request with no error code, and the response stays
    // as it came.
    if (!point.Number("PointX", x) || !point.Number("PointY", y)) {
        return;
    }
    // Checked here because ReadData answers an unknown axis with an empty object and a return of
    // 0, which would not tell the page that the axis is gone.
    if (!graph.GetDependentAxes().contains(axis)) {
        SetConnectError(response, 7, 18);
        return;
    }
    // The largest uint32_t as the maximum of points means the thinning never stops early;
    // PixelPointCount bounds the read instead, as the number of data pairs looked at, not of
    // pixels sent. A negative count wraps, -1 becoming 4294967295, and ReadData then cuts it to
    // the bundle's aligned count.
    graph.ReadData(axis, dataInterface, begin, std::numeric_limits<uint32_t>::max(),
                   RequestParams::TruncateToInt(x), RequestParams::TruncateToInt(y),
                   static_cast<uint32_t>(pixelCount), response);
    // The keys below can be added only to an object, so any other kind of result is replaced
    // first.
    if (!response.result.is_object()) {
        response.result = JsonValue::object();
    }
    // Repeats the index that was asked for; where to go on reading is in NextDataPointIndex, which
    // ReadData sets. Both this key and the run number are added whatever ReadData returned.
    response.result["BeginDataIndex"] = begin;
    int32_t run = 0;
    // The run number is optional and is only handed back; it plays no part in the read.
    if (keys.Int("RunNumber", run)) {
        response.result["RunNumber"] = run;
    }
}

// Functions 14 and 15 share their keys; the axis locks count only when both are bools.
struct GraphPointKeys
{
    QUuid axis;
    QUuid dataInterface;
    int32_t index = 0;
    bool rescale = false;
    bool getSlope = false;
    bool xLocked = false;
    bool yLocked = false;

    // On false some fields may already be filled, so the caller must drop the whole object.
    bool Read(const GraphKeys& keys)
    {
        if (!(keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface) &&
              keys.Int("BeginDataIndex", index) && keys.Bool("RescaleIfOutOfBounds", rescale) &&
              keys.Bool("GetSlope", getSlope))) {
            return false;
        }
        // The locks are looked at only when rescaling is asked for, and otherwise stay false. They
        // are reset as a pair because the first read may have succeeded: XAxisLocked true with no
        // YAxisLocked sets xLocked, then falls back to both false instead of refusing the request.
        if (rescale && !(keys.Bool("XAxisLocked", xLocked) && keys.Bool("YAxisLocked", yLocked))) {
            xLocked = false;
            yLocked = false;
        }
        return true;
    }
};

// Elements of "ScaleToFitData" of another kind refuse the whole request; false then.
bool ParseScaleToFitEntries(const GraphViewModel& graph, const JsonValue& data,
                            QList<ScaleToFitEntry>& entries, QUuid& lockedAxis)
{
    for (const JsonValue& element : data) {
        // Only binds a reference; the element is tested for being an object before a key is looked
        // up in it.
        const GraphKeys keys{element};
        QUuid axis;
        const JsonValue* list = element.is_object() ? GraphKey(element, "DataInterfaceList") : nullptr;
        if (!element.is_object() || !keys.Id("AxisID", axis) || list == nullptr || !list->is_array()) {
            return false;
        }
        // The whole list is checked before the axis is looked up, so a bad id refuses the request
        // even under an axis the graph does not have. After a refusal, entries may hold the
        // elements handled so far, and the caller must not use them.
        for (const JsonValue& id : *list) {
            if (!id.is_null() && !id.is_string()) {
                return false;
            }
        }
        const auto found = graph.GetDependentAxes().constFind(axis);
        if (found == graph.GetDependentAxes().constEnd()) {
            // An axis the graph does not know is passed over, not reported; the other elements
            // still count.
            continue;
        }
        if (found->axisLocked) {
            // With several locked axes in the request the last one is kept. A locked axis still
            // gets its entry below.
            lockedAxis = axis;
        }
        ScaleToFitEntry entry{axis, {}};
        for (const JsonValue& id : *list) {
            // Null ids are dropped here. An axis whose list is empty or holds only nulls is still
            // appended, with no interfaces.
            if (id.is_string()) {
                qDebug() << "dataInterface = " << QString::fromStdString(id.get<std::string>());
                entry.dataInterfaceIds.append(GraphParseId(id));
            }
        }
        entries.append(entry);
    }
    return true;
}

void RequestScaleToFit(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    const JsonValue* data = GraphKey(keys.params, "ScaleToFitData");
    QUuid activeRun;
    // Without the array or the active run the request ends with no error code; only a bad element
    // inside the array gives 2000.
    if (data == nullptr || !data->is_array() || !keys.Id("ActiveRunInterfaceID", activeRun)) {
        return;
    }
    QList<ScaleToFitEntry> entries;
    QUuid lockedAxis;
    if (!ParseScaleToFitEntries(graph, *data, entries, lockedAxis)) {
        SetConnectError(response, 13, kMalformed);
        return;
    }
    // Stays null unless the five prediction keys are all of the right kind. They are read into a
    // local first, so a partly filled set never reaches ScaleToFit, and its absence is not an
    // error.
    std::unique_ptr<PredictionBounds> bounds;
    const JsonValue* prediction = GraphKey(keys.params, "PredictionBounds");
    if (prediction != nullptr && prediction->is_object()) {
        const GraphKeys predictionKeys{*prediction};
        PredictionBounds read;
        if (predictionKeys.Id("AxisID", read.axisId) && predictionKeys.Number("xMin", read.xMin) &&
            predictionKeys.Number("xMax", read.xMax) && predictionKeys.Number("yMin", read.yMin) &&
            predictionKeys.Number("yMax", read.yMax)) {
            bounds = std::make_unique<PredictionBounds>(read);
        }
    }
    // The bounds are lent for the length of this call; they are destroyed when this function
    // returns.
    graph.ScaleToFit(entries, activeRun, bounds.get(), lockedAxis, 0.05, 0.05, response);
}

void RequestStepIndependentValue(GraphViewModel& graph, const GraphKeys& keys, JSONRPCResponse& response)
{
    int32_t direction = 0;
    double current = 0.0;
    const JsonValue* list = GraphKey(keys.params, "DataInterfaceList");
    if (!keys.Int("StepDirection", direction) || list == nullptr || !list->is_array() ||
        !keys.Number("CurrentXValue", current)) {
        // One code, 38, covers a missing key and one of the wrong kind; 2000 is kept for a list
        // element that is not a string.
        SetConnectError(response, 43, 38);
        return;
    }
    QList<QUuid> ids;
    for (const JsonValue& id : *list) {
        // A null element refuses the request here, whereas function 13 skips nulls in its lists.
        if (!id.is_string()) {
            SetConnectError(response, 43, kMalformed);
            return;
        }
        ids.append(GraphParseId(id));
    }
    ZStoredValue newX;
    QString newXText;
    uint32_t newIndex = std::numeric_limits<uint32_t>::max();
    bool hasNext = false;
    const int32_t result = graph.FindNextIndependentValue(ZStoredValue(current), direction, ids, newX,
                                                          newXText, newIndex, hasNext);
    // Results share one integer: 0 is success, 1000 and above is a data error shifted up by 1000,
    // and the rest are connect errors. So 1002 is passed on as data error 2, while 38 goes out as
    // connect error 38. The data error test has to come first, since such a result is non-zero as
    // well.
    if (result >= 1000) {
        JsonValue pending = JsonValue::object();
        graph.SetDataError(response, pending, result - 1000);
        response.result = pending;
    } else if (result != 0) {
        SetConnectError(response, 43, result);
    } else {
        // GetRealOrNaN can give NaN, which JSON has no number for, hence the pass through
        // MakeJsonSafeDouble.
        response.result = {{"NewXValue", ViewModelBase::MakeJsonSafeDouble(newX.GetRealOrNaN())},
                           {"NewXStr", newXText.toStdString()},
                           {"NewXIndex", newIndex},
                           {"HasNextValue", hasNext}};
    }
}

} // namespace

// Runs one function per request. Without a readable "Function" the response is left untouched.
void GraphViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    if (!ViewModelTryInt(GraphKey(params, "Function"), function)) {
        return;
    }
    const GraphKeys keys{params};
    // Shared by the cases below. Cases that declare further initialised variables need their own
    // braces, because C++ does not let a switch jump past an initialisation in the same scope.
    QUuid axis;
    QUuid dataInterface;
    QUuid plotArea;
    double x = 0.0;
    double y = 0.0;
    bool flag = false;
    bool getSlope = false;
    switch (function) {
    case 1:
        RequestSetIndependentAxis(params, response);
        break;
    case 2:
        RequestAddDependentAxis(*this, keys, response);
        break;
    case 3:
        RequestSetDependentAxis(*this, keys, response);
        break;
    case 4:
        RequestConnect(*this, keys, response);
        break;
    case 5:
        RequestSetAxisBounds(*this, keys, response);
        break;
    case 7:
        RequestReadData(*this, keys, response);
        break;
    case 8:
        if (keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface) &&
            keys.Number("PointX", x) && keys.Number("PointY", y) && keys.OptionalBool("GetSlope", getSlope)) {
            // Set before the call, so that what FindNearestPoint writes is not wiped afterwards.
            AnswerEmpty(response);
            FindNearestPoint(axis, dataInterface, x, y, getSlope, response);
        }
        break;
    case 9: {
        double endX = 0.0;
        double endY = 0.0;
        if (keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface) &&
            keys.Number("StartPointX", x) && keys.Number("StartPointY", y) &&
            keys.Number("EndPointX", endX) && keys.Number("EndPointY", endY)) {
            SelectRegion(axis, dataInterface, x, y, endX, endY, response);
        }
        break;
    }
    case 10:
        if (keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface)) {
            AnswerEmpty(response);
            ClearSelection(axis, dataInterface, response);
        }
        break;
    case 11:
        if (keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface) &&
            keys.OptionalBool("GetSlope", getSlope)) {
            GetAnchorPoint(axis, dataInterface, getSlope, response);
        }
        break;
    case 12:
        if (keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface)) {
            GetDataEndPoints(axis, dataInterface, response);
        }
        break;
    case 13:
        RequestScaleToFit(*this, keys, response);
        break;
    case 14: {
        GraphPointKeys point;
        if (point.Read(keys)) {
            GetDataPoint(point.axis, point.dataInterface, point.index, point.rescale, point.xLocked,
                         point.yLocked, point.getSlope, true, response);
        }
        break;
    }
    case 15: {
        GraphPointKeys point;
        // The shared flag carries SearchForNext here; in other cases the same variable holds a
        // different key.
        if (point.Read(keys) && keys.Bool("SearchForNext", flag)) {
            FindFlaggedDataPoint(point.axis, point.dataInterface, point.index, flag, point.rescale,
                                 point.xLocked, point.yLocked, point.getSlope, response);
        }
        break;
    }
    case 16:
    case 17: {
        int32_t value = 0;
        // The two functions differ only in this key and in the method called. For 16 the value is
        // read as an int and then converted to unsigned, which keeps its bits; for 17 it is passed
        // on signed. The flag carries GetMidPoint, false when absent.
        const char* key = function == 16 ? "StatisticsFlags" : "CurveFitType";
        if (keys.Id("AxisID", axis) && keys.Id("DataInterfaceID", dataInterface) && keys.Int(key, value) &&
            keys.OptionalBool("GetMidPoint", flag)) {
            if (function == 16) {
                SetStatistics(axis, dataInterface, static_cast<uint32_t>(value), flag, response);
            } else {
                SetCurveFit(axis, dataInterface, value, flag, response);
            }
        }
        break;
    }
    case 18:
        SetAxisLocked(params, response);
        break;
    case 23:
        // Answers an empty object even when the key is missing or no bool, and keeps the old
        // setting then. Function 37 reports code 34 in that situation, and function 38 leaves the
        // response untouched.
        if (keys.Bool("EnableStatistics", flag)) {
            mStatisticsEnabled = flag;
        }
        AnswerEmpty(response);
        break;
    case 27:
        SetOriginLocked(params, response);
        break;
    case 28:
        if (!keys.Id("AxisID", axis)) {
            SetConnectError(response, 28, 6);
        } else {
            GetAxisRunList(axis, response);
        }
        break;
    case 29:
        if (keys.Id("DataInterfaceID", dataInterface) && keys.Number("DeltaValueX", x) &&
            keys.Number("DeltaValueY", y)) {
            FormatDeltaValues(dataInterface, x, y, response);
        }
        break;
    case 30:
        RequestFindDataInterfaceForRun(params, response);
        break;
    case 35:
        if (!keys.Id("AxisID", axis)) {
            SetConnectError(response, 35, 6);
        } else {
            AnswerEmpty(response);
            DeleteDependentAxis(axis);
        }
        break;
    case 37:
        if (!keys.Bool("Initializing", flag)) {
            SetConnectError(response, 37, 34);
        } else {
            mInitializing = flag;
            AnswerEmpty(response);
        }
        break;
    case 38:
        if (keys.Bool("DisableInitialScaleToFit", flag)) {
            mDisableInitialScaleToFit = flag;
            AnswerEmpty(response);
        }
        break;
    case 39:
        // Null is accepted here, unlike for functions 40 and 41; a missing key or one of another
        // kind gives 35.
        if (!keys.IdOrNull("PlotAreaID", plotArea)) {
            // The variable declared in the condition takes the branch for a non-zero code only; 0
            // means success and falls to the last branch, which reports plotArea as it stands
            // after the call.
            SetConnectError(response, 39, 35);
        } else if (const int32_t code = AddPlotArea(plotArea)) {
            SetConnectError(response, 39, code);
        } else {
            response.result = {{"PlotAreaID", GraphIdText(plotArea)}};
        }
        break;
    case 40:
        if (!keys.Id("PlotAreaID", plotArea)) {
            SetConnectError(response, 40, 35);
        } else if (const int32_t code = DeletePlotArea(plotArea)) {
            SetConnectError(response, 40, code);
        } else {
            AnswerEmpty(response);
        }
        break;
    case 41: {
        int32_t xOffset = 0;
        int32_t yOffset = 0;
        int32_t height = 0;
        int32_t width = 0;
        if (!(keys.Id("PlotAreaID", plotArea) && keys.Int("XPixelOffset", xOffset) &&
              keys.Int("YPixelOffset", yOffset) && keys.Int("PixelHeight", height) &&
              keys.Int("PixelWidth", width))) {
            // SetPlotAreaSize takes height before width, and as these are plain ints a swap would
            // compile unnoticed. It gives 35 for an unknown area, while 37 above means the keys
            // could not be read. On success it changes the offsets, the flip base and the axis
            // scales that ReadData maps with, so pixels read earlier no longer match.
            SetConnectError(response, 41, 37);
        } else if (const int32_t code = SetPlotAreaSize(plotArea, xOffset, yOffset, height, width)) {
            SetConnectError(response, 41, code);
        } else {
            AnswerEmpty(response);
        }
        break;
    }
    case 42:
        if (keys.Id("DataInterfaceID", dataInterface) && keys.Number("PointX", x)) {
            AnswerEmpty(response);
            RequestInterpolatedValues(dataInterface, x, response);
        }
        break;
    case 43:
        RequestStepIndependentValue(*this, keys, response);
        break;
    // An unknown function number is no error; the response stays as it came.
    default:
        break;
    }
}

void GraphViewModel::RequestSetIndependentAxis(const JsonValue& params, JSONRPCResponse& response)
{
    const GraphKeys keys{params};
    JsonValue answer = JsonValue::object();
    const JsonValue* measurement = GraphKey(params, "MeasurementEUID");
    int32_t unit = 0;
    if (measurement != nullptr && measurement->is_string() && keys.Int("UnitType", unit)) {
        // Needs both the measurement text and the unit; otherwise the axis keeps its settings and
        // the request only settles the id. The answer object is handed over to be filled, and
        // AxisID is added to it afterwards.
        SetIndependentAxisLocked(QString::fromStdString(measurement->get<std::string>()), unit, answer);
    }
    QUuid axis;
    if (keys.Id("AxisID", axis)) {
        mIndependentAxis.id = axis;
    } else if (mIndependentAxis.id.isNull()) {
        // Made only when the request brings no id and the axis has none yet, so repeating the
        // request keeps the same id. SetPlotAreaSize rescales the independent axis only once this
        // id is non-null.
        mIndependentAxis.id = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    answer["AxisID"] = GraphIdText(mIndependentAxis.id);
    response.result = answer;
}

void GraphViewModel::RequestFindDataInterfaceForRun(const JsonValue& params, JSONRPCResponse& response)
{
    const GraphKeys keys{params};
    int32_t run = 0;
    QUuid axis;
    if (!keys.Int("RunNumber", run) || !keys.Id("AxisID", axis)) {
        return;
    }
    JsonValue answer = JsonValue::object();
    // Finding no interface for the run is a normal outcome: the answer is then an empty object,
    // which differs from the untouched response that unreadable keys leave.
    if (const ZData::IDataBundle* bundle = FindRunDataInterface(axis, run)) {
        answer["DataInterfaceID"] = GraphIdText(bundle->GetBundleId());
    }
    response.result = answer;
}
