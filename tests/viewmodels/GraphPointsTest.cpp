/*
 * Checks what a graph answers about single points of a run: connecting, reading a point with its
 * slope, the end points, the anchor and the statistic texts. Most tests show a run first, keep the
 * data interface id it returns and send JSON requests whose Function number selects the operation.
 * Reads of appended values wait for their rows, because alignment happens on the engine's worker.
 * Calls on the graph object or a bundle go through RunOn to that same worker. GraphPointsEarlyRuns
 * is a graph of its own, set up without requests, for a run that has no data.
 */
#include "viewmodels/GraphPointsFixture.h"

#include "core/format/ZNumberFormatter.h"
#include "data/api/IDataMeasurement.h"
#include "core/values/IUnitInfoSource.h"
#include "core/values/ZPhysicalQuantity.h"
#include "support/LogCapture.h"

#include <QRegularExpression>

#include <cmath>
#include <string>

namespace {

class GraphPointsTest : public GraphPointsFixture
{
protected:
    // Builds the parameters shared by functions 14 and 15, with the axis fixed to mYAxis. The
    // index goes out as given, so a test can ask for -1 or for a row past the end.
    JsonValue PointRequest(int function, const std::string& dataInterface, int index, bool slope = false,
                           bool forward = true)
    {
        return Request({{"Function", function},
                        {"AxisID", mYAxis},
                        {"DataInterfaceID", dataInterface},
                        {"BeginDataIndex", index},
                        {"RescaleIfOutOfBounds", false},
                        {"GetSlope", slope},
                        {"SearchForNext", forward}});
    }
};

TEST_F(GraphPointsTest, ConnectingAnswersOneDataInterfacePerRunOrItsConnectError)
{
    const std::string dataInterface = ShowRun({1, 2, 3});
    ASSERT_FALSE(dataInterface.empty());

    // Connecting the same run to the same axis a second time must hand back the existing id, not
    // make a second data interface.
    const JsonValue again = Request({{"Function", 4}, {"RunNumber", mRun}, {"AxisID", mYAxis}});
    EXPECT_EQ(again["DataInterfaceID"], dataInterface);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^#[0-9a-f]{6}$"))
                    .match(QString::fromStdString(again["DataColor"].get<std::string>()))
                    .hasMatch())
        << again.dump();
    EXPECT_TRUE(again["DataSymbol"].is_number_integer());

    struct Case
    {
        const char* what;
        int run;
        std::string axis;
        int code;
    };
    // Each row spoils one input and leaves the other usable, so the code can only come from that
    // input. A null axis id and a well-formed but unknown one are told apart: 6 against 18.
    const Case cases[] = {{"null axis id", 1, QUuid().toString().toStdString(), 6},
                          {"run number 0", 0, mYAxis, 4},
                          {"no such axis", 1, QUuid::createUuid().toString().toStdString(), 18},
                          {"run without a data set", 7, mYAxis, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(Request({{"Function", 4}, {"RunNumber", c.run}, {"AxisID", c.axis}}),
                  ConnectError(4, c.code))
            << c.what;
    }

    // Typed-in data on a time graph count their rows: input 0 reads the index measurement.
    RunOn(DataEngineController::GetWorker(), [&] {
        ZData::IDataBundle* bundle = Bundle(dataInterface);
        // An ASSERT inside the lambda leaves only the lambda, not the test. It is here to keep the
        // next line from using a null bundle.
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->GetInputSourceToken(0).GetDataSourceType(), 1006u);
    });

    EXPECT_EQ(Request({{"Function", 28}, {"AxisID", mYAxis}}), JsonValue({{"RunList", {1, 2}}}));
    EXPECT_EQ(Request({{"Function", 28}, {"AxisID", QUuid::createUuid().toString().toStdString()}}),
              ConnectError(28, 18));
}

// Only the request entry's own checks are logged, as two items: the text and the code.
TEST_F(GraphPointsTest, OnlyTheEntrysKeyChecksAreLogged)
{
    ASSERT_FALSE(ShowRun({1, 2, 3}).empty());
    const std::string otherAxis = QUuid::createUuid().toString().toStdString();
    // The lines are the complete expected log of one request, so an empty list demands silence. A
    // missing UnitType gives 3, while one sent as the text "1" gives 2000: absent and mistyped
    // keys are different failures.
    const struct
    {
        JsonValue params;
        std::vector<std::string> lines;
    } cases[] = {
        {{{"Function", 2}}, {"GraphViewModelFunction::AddDependentAxis Error:  3"}},
        {{{"Function", 2}, {"UnitType", "1"}}, {"GraphViewModelFunction::AddDependentAxis Error:  2000"}},
        {{{"Function", 3}}, {"GraphViewModelFunction::SetDependentAxis Error:  6"}},
        {{{"Function", 4}}, {"GraphViewModelFunction::ConnectToDataInterface Error:  4"}},
        {{{"Function", 5}, {"AxisID", mYAxis}}, {"GraphViewModelFunction::SetAxisBounds Error:  19"}},
        {{{"Function", 7}}, {"GraphViewModelFunction::ReadData Error:  6"}},
        // Failures of the operations themselves answer their connect error without a line.
        {{{"Function", 4}, {"RunNumber", 7}, {"AxisID", mYAxis}}, {}},
        {{{"Function", 4}, {"RunNumber", 1}, {"AxisID", otherAxis}}, {}},
        {{{"Function", 7},
          {"AxisID", otherAxis},
          {"DataInterfaceID", otherAxis},
          {"BeginDataIndex", 0},
          {"LastPixelPoint", {{"PointX", 0}, {"PointY", 0}}},
          {"PixelPointCount", 10}},
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        {
            // The capture lives for one request only, and the lines are copied out before it ends.
            // The filter on GraphViewModel keeps log lines from elsewhere in the engine out of the
            // comparison.
            LogCapture log;
            Request(c.params);
            for (const QString& line : log.Lines()) {
                if (line.contains(QLatin1String("GraphViewModel"))) {
                    lines.push_back(line.toStdString());
                }
            }
        }
        EXPECT_EQ(lines, c.lines) << c.params.dump();
    }
}

// A display that shows runs before they have data.
class GraphPointsEarlyRuns : public GraphViewModel
{
public:
    using GraphViewModel::GraphViewModel;
    // This override is what lets a run without a data set connect. Without it the answer is an
    // error, as for run 7 in the first test, which gets code 32.
    bool ConnectsRunsWithoutData() const override { return true; }
    // Writes the axis records directly. The map key and the axis's own id must be the same, since
    // the later connect names the axis by that id.
    void Show(const QUuid& axisId, const ZDataToken& dependent)
    {
        mIndependentAxis.token = ZData::GetRepository()->GetMasterTimeToken();
        GraphAxis axis;
        axis.id = axisId;
        axis.token = dependent;
        mDependentAxes.insert(axisId, axis);
    }
};

TEST_F(GraphPointsTest, ARunWithoutDataConnectsInWhiteWhereTheDisplayAllowsIt)
{
    mMeasurement = TypedIn("Early");
    RunOn(DataEngineController::GetWorker(), [&] {
        // The graph is local to the lambda, so it is created, used and destroyed on the worker.
        GraphPointsEarlyRuns graph(QUuid::createUuid());
        const QUuid axis = QUuid::createUuid();
        graph.Show(axis, ZDataToken(QUuid::fromString(QString::fromStdString(mMeasurement)), QUuid(), 1001,
                                    Measurement(mMeasurement)->GetUnit()));
        JSONRPCResponse connected;
        graph.ConnectToDataInterface(axis, 7, connected);
        EXPECT_EQ(connected.result["DataColor"], "#ffffff") << connected.result.dump();
        EXPECT_EQ(connected.result["DataSymbol"], -1);
        // The answered id must lead to a real data interface in this graph, even though there is
        // nothing to draw yet.
        EXPECT_NE(graph.GetDataInterface(QUuid::fromString(
                      QString::fromStdString(connected.result["DataInterfaceID"].get<std::string>()))),
                  nullptr);
    });
}

TEST_F(GraphPointsTest, PointsSlopesAndEndPointsOfARun)
{
    const std::string dataInterface = ShowRun({1, 3, 7, 8});
    ASSERT_TRUE(WaitForRows(dataInterface, 4));
    const JsonValue ends =
        Request({{"Function", 12}, {"AxisID", mYAxis}, {"DataInterfaceID", dataInterface}});
    ASSERT_EQ(ends["NumberOfPoints"], 4) << ends.dump();
    // The first x is taken from the answer, and later x values are checked relative to it. Rows
    // lie 1 apart, so the fourth row ends at x0 + 3.
    const double x0 = ends["StartPointX"].get<double>();
    EXPECT_EQ(ends["StartPointY"], 1.0);
    EXPECT_EQ(ends["EndPointX"], x0 + 3);
    EXPECT_EQ(ends["EndPointY"], 8.0);
    EXPECT_EQ(ends["DataIndex"], 2);
    EXPECT_EQ(ends["AnchorPointY"], 7.0);

    struct Case
    {
        int index;
        int answeredIndex;
        double y;
        double slope;
    };
    // Ends take the slope to their neighbour, inner points over three points; past the end clamps.
    const Case cases[] = {{0, 0, 1, 2}, {1, 1, 3, 3}, {2, 2, 7, 2.5}, {3, 3, 8, 1}, {10, 3, 8, 1}};
    for (const Case& c : cases) {
        const JsonValue point = PointRequest(14, dataInterface, c.index, true);
        EXPECT_EQ(point["DataIndex"], c.answeredIndex) << c.index;
        EXPECT_EQ(point["PointX"], x0 + c.answeredIndex) << c.index;
        EXPECT_EQ(point["PointY"], c.y) << c.index;
        EXPECT_FALSE(point["PointYStr"].get<std::string>().empty()) << c.index;
        EXPECT_DOUBLE_EQ(point["SlopeValue"].get<double>(), c.slope) << c.index;
        EXPECT_FALSE(point["SlopeStr"].get<std::string>().empty()) << c.index;
    }
    // Only the upper end clamps. A negative index answers the error alone, without point fields.
    EXPECT_EQ(PointRequest(14, dataInterface, -1), JsonValue({{"DataError", 2}}));
    RunOn(DataEngineController::GetWorker(), [&] {
        JSONRPCResponse response;
        // Index 4 is one past the last row. Called directly with all flags false, the graph
        // reports the error, where request 14 clamped index 10 to row 3.
        Object()->GetDataPoint(QUuid::fromString(QString::fromStdString(mYAxis)),
                               QUuid::fromString(QString::fromStdString(dataInterface)), 4, false, false,
                               false, false, false, response);
        EXPECT_EQ(response.result, JsonValue({{"DataError", 2}}));
    });

    // Nothing is flagged: the search answers the point it started from, also backward from 0.
    const JsonValue flagged = PointRequest(15, dataInterface, 0, false, false);
    EXPECT_EQ(flagged["DataIndex"], 0);
    EXPECT_EQ(flagged["PointY"], 1.0);
    // An unknown data interface answers the index with zeros.
    const JsonValue unknown = PointRequest(15, QUuid::createUuid().toString().toStdString(), 2);
    EXPECT_EQ(unknown["DataIndex"], 2);
    EXPECT_EQ(unknown["PointY"], 0.0);
    EXPECT_EQ(unknown["PointYStr"], "");

    const JsonValue deltas = Request(
        {{"Function", 29}, {"DataInterfaceID", dataInterface}, {"DeltaValueX", 1.5}, {"DeltaValueY", 2.25}});
    EXPECT_FALSE(deltas["DeltaValueX"].get<std::string>().empty()) << deltas.dump();
    EXPECT_FALSE(deltas["DeltaValueY"].get<std::string>().empty()) << deltas.dump();

    RunOn(DataEngineController::GetWorker(), [&] {
        GraphViewModel* graph = Object();
        ZData::IDataBundle* bundle = Bundle(dataInterface);
        EXPECT_EQ(graph->GetFirstDependentValue(bundle).GetValue(), 1.0);
        EXPECT_TRUE(graph->GetFirstDependentValue(nullptr).IsEmpty());
        ZStoredValue xMin;
        ZStoredValue xMax;
        ZStoredValue yMin;
        ZStoredValue yMax;
        // Both ends of the index range count: rows 1 and 2 hold 3 and 7.
        graph->GetDataRangeExtremes(bundle, 1, 2, xMin, xMax, yMin, yMax);
        EXPECT_EQ(xMin.GetValue(), x0 + 1);
        EXPECT_EQ(xMax.GetValue(), x0 + 2);
        EXPECT_EQ(yMin.GetValue(), 3.0);
        EXPECT_EQ(yMax.GetValue(), 7.0);
        // Without points the empty extremes start at the largest double and at 0.
        ZStoredValue lowest;
        ZStoredValue highest;
        // Begin lies after end, so no row is visited. The x extremes come back as their starting
        // values, while yMin still holds the 3 from the call above; the order of the two calls
        // matters here.
        graph->GetDataRangeExtremes(bundle, 3, 1, lowest, highest, yMin, yMax);
        EXPECT_EQ(lowest.GetValue(), 1.7976931348623157e308);
        EXPECT_EQ(highest.GetValue(), 0.0);
        EXPECT_EQ(yMin.GetValue(), 3.0);
    });
}

TEST_F(GraphPointsTest, ASinglePointHasNoSlope)
{
    const std::string dataInterface = ShowRun({4});
    ASSERT_TRUE(WaitForRows(dataInterface, 1));
    // With no neighbour to measure against, the slope is answered as 0 and the point itself is
    // still read normally.
    const JsonValue point = PointRequest(14, dataInterface, 0, true);
    EXPECT_EQ(point["PointY"], 4.0) << point.dump();
    EXPECT_EQ(point["SlopeValue"], 0.0);
}

// A slope too steep for a double reaches the page as the largest number, not as JSON null.
TEST_F(GraphPointsTest, AnOverflowingSlopeIsAnsweredAsTheLargestNumber)
{
    // Both values fit a double, but their difference over an x step of 1 is 1.8e308, just above
    // the largest double of about 1.797e308. The quotient becomes infinite, which JSON cannot
    // carry as a number.
    const std::string dataInterface = ShowRun({-9e307, 9e307});
    ASSERT_TRUE(WaitForRows(dataInterface, 2));
    const JsonValue point = PointRequest(14, dataInterface, 0, true);
    EXPECT_EQ(point["PointY"], -9e307) << point.dump();
    EXPECT_EQ(point["SlopeValue"], 1.7976931348623157e308);
}

TEST_F(GraphPointsTest, TheAnchorIsTheNearestPointInsideTheAxisRange)
{
    const std::string dataInterface = ShowRun({10, 20, 99, 99, 99, 20});
    ASSERT_TRUE(WaitForRows(dataInterface, 6));
    const JsonValue ends =
        Request({{"Function", 12}, {"AxisID", mYAxis}, {"DataInterfaceID", dataInterface}});
    const double x0 = ends["StartPointX"].get<double>();
    struct Case
    {
        double xSpan;
        double low;
        double high;
        int anchor;
    };
    // The search starts at the first x after the middle of the x axis: row 3 for a span of 5, row 2 for
    // 3. Rows 1 and 5 lie two rows from row 3: the upper one wins. No row inside: the middle row (3).
    const Case cases[] = {{5, 0, 50, 5}, {3, 0, 50, 1}, {3, 90, 100, 2}, {3, 200, 300, 3}, {3, 5, 15, 0}};
    for (const Case& c : cases) {
        // Bounds go in before the request because the anchor search depends on the current ranges
        // of both axes.
        SetBounds(mXAxis, x0, x0 + c.xSpan);
        SetBounds(mYAxis, c.low, c.high);
        const JsonValue anchor = Request(
            {{"Function", 11}, {"AxisID", mYAxis}, {"DataInterfaceID", dataInterface}, {"GetSlope", true}});
        EXPECT_EQ(anchor["DataIndex"], c.anchor) << c.xSpan << " " << c.low << " " << anchor.dump();
        EXPECT_EQ(anchor["AnchorPointX"], x0 + c.anchor) << c.low;
        EXPECT_FALSE(anchor["AnchorPointYStr"].get<std::string>().empty()) << c.low;
        EXPECT_TRUE(anchor.contains("SlopeValue")) << c.low;
    }

    struct ErrorCase
    {
        std::string axis;
        std::string dataInterface;
        int code;
    };
    const std::string nullId = QUuid().toString().toStdString();
    const std::string otherId = QUuid::createUuid().toString().toStdString();
    // One bad id per row: a null or unknown axis gives 6 or 18, as when connecting, and a null or
    // unknown data interface gives 1 or 25.
    const ErrorCase errors[] = {
        {nullId, dataInterface, 6}, {otherId, dataInterface, 18}, {mYAxis, nullId, 1}, {mYAxis, otherId, 25}};
    for (const ErrorCase& e : errors) {
        EXPECT_EQ(Request({{"Function", 11}, {"AxisID", e.axis}, {"DataInterfaceID", e.dataInterface}}),
                  ConnectError(11, e.code));
    }
}

TEST_F(GraphPointsTest, StatisticTextsShowTheLabelTheValueAndTheUnit)
{
    RunOn(DataEngineController::GetWorker(), [&] {
        GraphViewModel* graph = Object();
        const UnitType seconds = static_cast<UnitType>(UnitCode::Seconds);
        // The 2.0 must not show up in the text: an invalid quantity prints dashes but keeps its
        // label and unit.
        ZPhysicalQuantity invalid(2.0, seconds);
        invalid.SetValidFlag(false);
        const ZNumberFormatter formatter;
        EXPECT_EQ(graph->FormatStatisticText(20191, formatter, invalid),
                  QStringLiteral("Minimum: -- ") + GetLocalizedUnitName(seconds));
        // The expected text above is built from this same name, so an empty name would let that
        // comparison pass without any unit shown.
        EXPECT_FALSE(GetLocalizedUnitName(seconds).isEmpty());
        const ZPhysicalQuantity plain(2.5, static_cast<UnitType>(UnitCode::Unitless));
        // A unitless value ends right after the number, with no trailing space.
        EXPECT_EQ(graph->FormatStatisticText(20187, formatter, plain), QStringLiteral("Maximum: 2.5"));
        const ZPhysicalQuantity precise(1.0 / 3.0, static_cast<UnitType>(UnitCode::Unitless));
        EXPECT_EQ(graph->FormatStatisticText(20189, formatter, precise), QStringLiteral("Mean: 0.333333"));
    });
}

} // namespace
