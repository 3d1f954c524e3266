/*
 * Exercises a graph display from two sides: JSON requests go through the dispatcher and are
 * compared with whole JSON answers, and the state they leave behind is then read from the model
 * object inside the engine's worker. Each test gets a graph of its own from the fixture's set-up,
 * so ids, plot areas and flags set in one test don't reach the next. Within a test the order of
 * requests matters, because later checks build on the ids and sizes that earlier requests stored.
 * The last test also calls the model directly with axes built by hand, which gives it exact
 * control over bounds and data ranges.
 */
#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IRepository.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <string>

namespace {

// Serves both as an id the graph has never heard of and as one it is asked to adopt. Keep it in
// lower case and in braces: answers are compared with it as text, and QUuid writes ids in that
// form.
const std::string kGraphGivenId = "{2f0c9a51-7d3e-4b8a-9c61-0e5d4f3a2b10}";

// Text that doesn't parse gives a null id, the empty string from a failed helper included, so
// isNull() on the result tells whether an answer held a real id.
QUuid GraphIdOf(const std::string& text)
{
    return QUuid::fromString(QString::fromStdString(text));
}

using GraphViewModelTest = GraphRequestsTest;

// The rows run in order on one graph, and none of them creates an axis, so kGraphGivenId stays
// unknown as an axis throughout. Where a row lacks several keys, the expected code shows which
// check comes first: function 7 with no keys gives 6, with AxisID added 1, with DataInterfaceID
// added 9, with BeginDataIndex added 10. The values 4e10 and 1e12 are there because they don't fit
// a 32-bit integer, whose maximum is 2147483647.
TEST_F(GraphViewModelTest, RequestsWithoutAUsableFunctionOrWithMalformedKeysAnswerAsTheEntryDecides)
{
    // A real plot area lets a row fail for the key it is about. Function 41 without PixelWidth
    // gives 37 on this area, while a complete request on an unknown area gives 35.
    const std::string plot = AddPlotArea();
    // A request the graph leaves unanswered comes back as plain true. That differs from the empty
    // object, which means the request was accepted and has nothing to report.
    const JsonValue noAnswer = true;
    const JsonValue empty = JsonValue::object();
    // Holds both coordinates, so the rows using it get past this key; the row that gives PointX
    // alone expects no answer instead of an error code.
    const JsonValue lastPixel = {{"PointX", 0}, {"PointY", 0}};
    const struct
    {
        JsonValue params;
        // The whole answer is compared, so an additional key fails the row just as a wrong code
        // does.
        JsonValue result;
    } cases[] = {
        // No function of the graph: nothing happens.
        {JsonValue::object(), noAnswer},
        {{{"Function", "7"}}, noAnswer},
        {{{"Function", 6}}, noAnswer},
        {{{"Function", 44}}, noAnswer},
        {{{"Function", 0}}, noAnswer},
        {{{"Function", -1}}, noAnswer},
        {{{"Function", 4e10}}, noAnswer},
        {{{"Function", 36}}, noAnswer},
        // Missing keys in the order the entry checks them, then any other malformed key.
        {{{"Function", 2}, {"PlotAreaID", plot}}, ConnectError(2, 3)},
        {{{"Function", 2}, {"UnitType", "cm"}, {"PlotAreaID", plot}}, ConnectError(2, 2000)},
        {{{"Function", 2}, {"UnitType", 1}}, ConnectError(2, 2000)},
        {{{"Function", 3}}, ConnectError(3, 6)},
        {{{"Function", 3}, {"AxisID", kGraphGivenId}}, ConnectError(3, 2)},
        {{{"Function", 3}, {"AxisID", kGraphGivenId}, {"MeasurementEUID", nullptr}}, ConnectError(3, 3)},
        {{{"Function", 3},
          {"AxisID", kGraphGivenId},
          {"MeasurementEUID", nullptr},
          {"UnitType", 1},
          {"PlotAreaID", plot},
          {"AppliedQC", "none"}},
         ConnectError(3, 0)},
        {{{"Function", 4}, {"AxisID", kGraphGivenId}}, ConnectError(4, 4)},
        {{{"Function", 4}, {"RunNumber", "1"}, {"AxisID", kGraphGivenId}}, ConnectError(4, 2000)},
        {{{"Function", 4}, {"RunNumber", 1}}, ConnectError(4, 2000)},
        {{{"Function", 5}, {"AxisID", kGraphGivenId}}, ConnectError(5, 19)},
        {{{"Function", 5}, {"AxisBoundsMinimum", 0}, {"AxisBoundsMaximum", 1}}, ConnectError(5, 6)},
        {{{"Function", 5}, {"AxisID", kGraphGivenId}, {"AxisBoundsMinimum", 0}}, ConnectError(5, 20)},
        {{{"Function", 5}, {"AxisID", 7}, {"AxisBoundsMinimum", 0}, {"AxisBoundsMaximum", 1}},
         ConnectError(5, 2000)},
        {{{"Function", 7}}, ConnectError(7, 6)},
        {{{"Function", 7}, {"AxisID", kGraphGivenId}}, ConnectError(7, 1)},
        {{{"Function", 7}, {"AxisID", kGraphGivenId}, {"DataInterfaceID", kGraphGivenId}},
         ConnectError(7, 9)},
        {{{"Function", 7},
          {"AxisID", kGraphGivenId},
          {"DataInterfaceID", kGraphGivenId},
          {"BeginDataIndex", 0}},
         ConnectError(7, 10)},
        {{{"Function", 7},
          {"AxisID", kGraphGivenId},
          {"DataInterfaceID", kGraphGivenId},
          {"BeginDataIndex", 0},
          {"LastPixelPoint", lastPixel}},
         ConnectError(7, 2000)},
        {{{"Function", 7},
          {"AxisID", kGraphGivenId},
          {"DataInterfaceID", kGraphGivenId},
          {"BeginDataIndex", -1},
          {"LastPixelPoint", lastPixel},
          {"PixelPointCount", 10}},
         ConnectError(7, 2000)},
        {{{"Function", 7},
          {"AxisID", kGraphGivenId},
          {"DataInterfaceID", kGraphGivenId},
          {"BeginDataIndex", 0},
          {"LastPixelPoint", {{"PointX", 0}}},
          {"PixelPointCount", 10}},
         noAnswer},
        // A well-formed read of an axis that is not a dependent axis.
        {{{"Function", 7},
          {"AxisID", kGraphGivenId},
          {"DataInterfaceID", kGraphGivenId},
          {"BeginDataIndex", 0},
          {"LastPixelPoint", lastPixel},
          {"PixelPointCount", 10}},
         ConnectError(7, 18)},
        // Functions that refuse malformed keys silently.
        {{{"Function", 8}, {"AxisID", kGraphGivenId}, {"DataInterfaceID", kGraphGivenId}, {"PointX", 1}},
         noAnswer},
        {{{"Function", 9}, {"AxisID", kGraphGivenId}}, noAnswer},
        {{{"Function", 10}, {"AxisID", kGraphGivenId}, {"DataInterfaceID", 3}}, noAnswer},
        {{{"Function", 11}, {"AxisID", kGraphGivenId}, {"DataInterfaceID", kGraphGivenId}, {"GetSlope", 1}},
         noAnswer},
        {{{"Function", 14}, {"AxisID", kGraphGivenId}, {"DataInterfaceID", kGraphGivenId}}, noAnswer},
        {{{"Function", 16}, {"AxisID", kGraphGivenId}, {"DataInterfaceID", kGraphGivenId}}, noAnswer},
        {{{"Function", 29}, {"DataInterfaceID", kGraphGivenId}, {"DeltaValueX", 1}}, noAnswer},
        {{{"Function", 30}, {"RunNumber", 1}}, noAnswer},
        {{{"Function", 42}, {"DataInterfaceID", kGraphGivenId}}, noAnswer},
        {{{"Function", 13}, {"ScaleToFitData", JsonValue::array()}}, noAnswer},
        // List elements of another kind end the request with an error.
        {{{"Function", 13}, {"ScaleToFitData", {1}}, {"ActiveRunInterfaceID", kGraphGivenId}},
         ConnectError(13, 2000)},
        {{{"Function", 13},
          {"ScaleToFitData", {{{"AxisID", kGraphGivenId}, {"DataInterfaceList", {2}}}}},
          {"ActiveRunInterfaceID", kGraphGivenId}},
         ConnectError(13, 2000)},
        {{{"Function", 13},
          {"ScaleToFitData", {{{"AxisID", kGraphGivenId}}}},
          {"ActiveRunInterfaceID", kGraphGivenId}},
         ConnectError(13, 2000)},
        {{{"Function", 43}, {"StepDirection", 1}, {"DataInterfaceList", JsonValue::array()}},
         ConnectError(43, 38)},
        {{{"Function", 43},
          {"StepDirection", 1},
          {"DataInterfaceList", {kGraphGivenId, 5}},
          {"CurrentXValue", 0}},
         ConnectError(43, 2000)},
        // Flags and plot areas.
        {{{"Function", 23}}, empty},
        {{{"Function", 23}, {"EnableStatistics", true}}, empty},
        {{{"Function", 37}}, ConnectError(37, 34)},
        {{{"Function", 37}, {"Initializing", 1}}, ConnectError(37, 34)},
        {{{"Function", 38}}, noAnswer},
        {{{"Function", 38}, {"DisableInitialScaleToFit", true}}, empty},
        {{{"Function", 28}}, ConnectError(28, 6)},
        {{{"Function", 35}, {"AxisID", 1}}, ConnectError(35, 6)},
        {{{"Function", 39}}, ConnectError(39, 35)},
        {{{"Function", 39}, {"PlotAreaID", 12}}, ConnectError(39, 35)},
        {{{"Function", 40}}, ConnectError(40, 35)},
        {{{"Function", 41},
          {"PlotAreaID", plot},
          {"XPixelOffset", 0},
          {"YPixelOffset", 0},
          {"PixelHeight", 1}},
         ConnectError(41, 37)},
        {{{"Function", 41},
          {"PlotAreaID", plot},
          {"XPixelOffset", 0},
          {"YPixelOffset", 0},
          {"PixelHeight", 1},
          {"PixelWidth", 1e12}},
         ConnectError(41, 37)},
        {{{"Function", 41},
          {"PlotAreaID", kGraphGivenId},
          {"XPixelOffset", 0},
          {"YPixelOffset", 0},
          {"PixelHeight", 1},
          {"PixelWidth", 1}},
         ConnectError(41, 35)},
    };
    // EXPECT keeps the loop going after a mismatch, so one run shows every failing row. Request
    // takes its parameters by value, which leaves c.params whole for the message.
    for (const auto& c : cases) {
        EXPECT_EQ(Request(c.params), c.result) << c.params.dump();
    }
}

TEST_F(GraphViewModelTest, IndependentAxisIdIsMadeOnceOrTakenFromTheRequest)
{
    const JsonValue fresh = Request({{"Function", 1}});
    // Must stop the test here: the conversion to std::string below throws on a value that isn't a
    // string.
    ASSERT_TRUE(fresh["AxisID"].is_string());
    const std::string made = fresh["AxisID"];
    EXPECT_FALSE(GraphIdOf(made).isNull());
    EXPECT_EQ(made.front(), '{');
    // The same request again must return the stored id, not make another.
    EXPECT_EQ(Request({{"Function", 1}}), JsonValue({{"AxisID", made}}));

    // Without braces in, with braces out; no measurement is touched.
    const std::string bare = kGraphGivenId.substr(1, kGraphGivenId.size() - 2);
    EXPECT_EQ(Request({{"Function", 1}, {"AxisID", bare}}), JsonValue({{"AxisID", kGraphGivenId}}));
    // The id given in the previous request has replaced the made one for good; a request without
    // an id now returns it.
    EXPECT_EQ(Request({{"Function", 1}}), JsonValue({{"AxisID", kGraphGivenId}}));
}

TEST_F(GraphViewModelTest, PlotAreasGetIdsAndTheFirstOneDrawsTheIndependentAxis)
{
    QUuid independentArea;
    // The model object may only be used on the engine's worker, so reads of it are wrapped in
    // RunOn. These two checks fix the starting point: no axis id and no areas.
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_TRUE(Object()->GetIndependentAxis().id.isNull());
        EXPECT_TRUE(Object()->GetPlotAreas().isEmpty());
    });
    const std::string first = AddPlotArea(800, 400);
    // AddPlotArea returns an empty string when the answer holds no id, which parses to null and
    // ends the test before the id is used.
    ASSERT_FALSE(GraphIdOf(first).isNull());
    // Text that is no id is treated like null and gets a new id. A number or a missing key is
    // refused with error 35 instead.
    const JsonValue second = Request({{"Function", 39}, {"PlotAreaID", "not an id"}});
    ASSERT_TRUE(second["PlotAreaID"].is_string());
    EXPECT_NE(second["PlotAreaID"], first);
    EXPECT_EQ(Request({{"Function", 39}, {"PlotAreaID", kGraphGivenId}}),
              JsonValue({{"PlotAreaID", kGraphGivenId}}));

    RunOn(DataEngineController::GetWorker(), [&] {
        const GraphViewModel* graph = Object();
        // The independent axis stays with the first area although two more were added after it.
        EXPECT_EQ(graph->GetIndependentAxis().plotAreaId, GraphIdOf(first));
        EXPECT_EQ(graph->GetPlotAreas().size(), 3);
        // value() returns a default area for an unknown id, so the sizes below also show that the
        // area is stored under the id that was answered.
        const PlotArea area = graph->GetPlotAreas().value(GraphIdOf(first));
        EXPECT_EQ(area.pixelWidth, 800);
        EXPECT_EQ(area.pixelHeight, 400);
        // With a vertical offset of 0 the flip base equals the pixel height, here 400.
        EXPECT_EQ(area.yFlipBase, 400);
    });

    // Adding an id again puts its geometry back to zeros.
    EXPECT_EQ(Request({{"Function", 39}, {"PlotAreaID", first}}), JsonValue({{"PlotAreaID", first}}));
    // After adding an id again a caller has to send the size once more with function 41. The
    // independent axis keeps its link to the area.
    RunOn(DataEngineController::GetWorker(), [&] {
        const PlotArea area = Object()->GetPlotAreas().value(GraphIdOf(first));
        EXPECT_EQ(area.pixelWidth, 0);
        EXPECT_EQ(area.pixelHeight, 0);
        EXPECT_EQ(area.yFlipBase, 0);
        EXPECT_EQ(Object()->GetIndependentAxis().plotAreaId, GraphIdOf(first));
    });
}

TEST_F(GraphViewModelTest, PlotAreaSizeKeepsTheScaleOfAnAxisWithoutARange)
{
    // AddPlotArea already sends a size request, so the first check below covers an axis that has
    // no id at that moment.
    const std::string plot = AddPlotArea(600, 300);
    // No independent axis id yet: its scale is left alone.
    RunOn(DataEngineController::GetWorker(), [&] { EXPECT_EQ(Object()->GetIndependentAxis().scale, 1.0); });
    // With an id but fresh bounds (maximum below minimum) the scale would turn negative.
    Request({{"Function", 1}});
    // The size is the same as before; what differs is that the axis now has an id. The request
    // must still succeed with an empty object.
    EXPECT_EQ(Request({{"Function", 41},
                       {"PlotAreaID", plot},
                       {"XPixelOffset", 0},
                       {"YPixelOffset", 0},
                       {"PixelHeight", 300},
                       {"PixelWidth", 600}}),
              JsonValue::object());
    RunOn(DataEngineController::GetWorker(), [&] { EXPECT_EQ(Object()->GetIndependentAxis().scale, 1.0); });
}

// Fractional margins are a share of the range after it has been stretched to the data, not of the
// data's own range. In "only the top" the axis becomes 0 to 30, 5% of that is 1.5, and the maximum
// ends at 31.5; the data's range of 25 would have given 31.25. An end that already covers the data
// gets no margin.
TEST_F(GraphViewModelTest, ExpandingAnAxisToItsDataWidensByTheMarginsUnlessLockedOrInitializing)
{
    // Width and height differ so that the scale check can tell which of them was used.
    const std::string plot = AddPlotArea(100, 200);
    struct Case
    {
        const char* name;
        bool locked;
        bool absolute;
        double minimum;
        double maximum;
        double dataMinimum;
        double dataMaximum;
        // Says whether the call must record the axis in the change map. When it is false, the
        // expected bounds are simply the starting ones.
        bool changed;
        double expectedMinimum;
        double expectedMaximum;
    };
    // In the first row the data spans 30, so both ends move out by 1.5. In the absolute row the
    // margin is 0.5 in axis units, and it is added although the data maximum of 10 only equals the
    // axis maximum.
    const Case cases[] = {
        {"both ends, fractional", false, false, 0, 10, -10, 20, true, -11.5, 21.5},
        {"only the top", false, false, 0, 10, 5, 30, true, 0, 31.5},
        {"inside", false, false, 0, 10, 2, 8, false, 0, 10},
        {"absolute margins re-extend an equal maximum", false, true, 0, 10, 2, 10, true, 0, 10.5},
        {"locked", true, false, 0, 10, -10, 20, false, 0, 10},
    };
    for (const Case& c : cases) {
        RunOn(DataEngineController::GetWorker(), [&] {
            // This axis is local and never added to the graph. Its plotAreaId is what leads the
            // call to the area's height, and its id is the key under which a change is recorded.
            GraphAxis axis;
            axis.id = GraphIdOf(kGraphGivenId);
            axis.plotAreaId = GraphIdOf(plot);
            axis.axisLocked = c.locked;
            axis.absoluteMargins = c.absolute;
            axis.minimum = c.minimum;
            axis.maximum = c.maximum;
            axis.dataMinimum = c.dataMinimum;
            axis.dataMaximum = c.dataMaximum;
            // A new map for each row, so an entry can only come from the call below.
            AxisChangeMap changes;
            Object()->ExpandAxisToData(axis, c.absolute ? 0.5 : 0.05, c.absolute ? 0.5 : 0.05, changes);
            EXPECT_EQ(changes.contains(axis.id), c.changed) << c.name;
            EXPECT_DOUBLE_EQ(axis.minimum, c.expectedMinimum) << c.name;
            EXPECT_DOUBLE_EQ(axis.maximum, c.expectedMaximum) << c.name;
            // The recorded change must carry the widened maximum, and the scale must follow the
            // new bounds: the first row gives 200 / 33, about 6.06 pixels per unit.
            if (c.changed) {
                EXPECT_DOUBLE_EQ(changes[axis.id].maximum, c.expectedMaximum) << c.name;
                // A dependent axis takes the plot area's height.
                EXPECT_DOUBLE_EQ(axis.scale, 200 / (c.expectedMaximum - c.expectedMinimum)) << c.name;
            }
        });
    }

    // While the page initializes the graph nothing widens.
    EXPECT_EQ(Request({{"Function", 37}, {"Initializing", true}}), JsonValue::object());
    // A data maximum of 5 against an axis maximum of 1 would call for widening, as in "only the
    // top" above, so the unchanged bound and the empty map come from the flag alone.
    RunOn(DataEngineController::GetWorker(), [&] {
        GraphAxis axis;
        axis.plotAreaId = GraphIdOf(plot);
        axis.minimum = 0;
        axis.maximum = 1;
        axis.dataMaximum = 5;
        AxisChangeMap changes;
        Object()->ExpandAxisToData(axis, 0.05, 0.05, changes);
        EXPECT_TRUE(changes.isEmpty());
        EXPECT_EQ(axis.maximum, 1);
    });
}

} // namespace
