/*
 * Drives the bar graph view model through its numbered JSON requests and compares the answers with
 * what the model and the repository hold. The fixture's helpers build the state in order: a plot
 * area, its axes, then a connected data interface, whose ids the later requests need. Code that
 * touches the model, the repository or the hardware directly runs on the data engine's worker
 * through RunOn. Labels follow recorded values with a delay, so tests on such bars poll with
 * WaitFor before they compare.
 */
#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "support/WaitFor.h"
#include "viewmodels/graph/BarGraphViewModel.h"

#include <QDomDocument>

#include <cfloat>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kBarUnknownId = "{6a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";

class BarGraphViewModelTest : public GraphRequestsTest
{
protected:
    int GraphType() const override { return 11; }

    // Gives null for an object of another type. The tests use the model only inside worker tasks.
    BarGraphViewModel* Bars() const { return dynamic_cast<BarGraphViewModel*>(Object()); }
    JsonValue InitializeAxes(const std::string& plot)
    {
        return Request({{"Function", 32}, {"PlotAreaID", plot}});
    }
    // Writes one bar: label and value both travel as text, and the index counts from 0. An index
    // equal to the number of bars adds a bar, a larger one is refused. Success answers an empty
    // object.
    JsonValue SetBar(const std::string& axis, const std::string& dataInterface, JsonValue index,
                     const std::string& label, const std::string& value)
    {
        return Request({{"Function", 21},
                        {"AxisID", axis},
                        {"DataInterfaceID", dataInterface},
                        {"DataIndex", index},
                        {"UEDStringValueX", label},
                        {"UEDStringValueY", value}});
    }
    // The force sensor plugged in and shown on a y axis of a bar graph on the default labels.
    void SensorBars(std::string& force, std::string& axis)
    {
        // The ids come back through references because the ASSERT macros need a function that
        // returns void. A failed ASSERT ends only this helper, and the calling test goes on with
        // whatever ids were set by then.
        int unit = 0;
        PlugForceMeasurement(force, unit);
        ASSERT_FALSE(force.empty());
        const std::string plot = AddPlotArea();
        ASSERT_TRUE(InitializeAxes(plot).is_object());
        // The axis is taken from here and not from the answer of InitializeAxes, so that the bars
        // connected to it show the force sensor and not the default measurement.
        axis = AddDependentAxis(force, unit, plot);
        ASSERT_FALSE(axis.empty());
    }
    // A bar graph on its default measurements with run 1 connected; the y axis and the data interface.
    void MakeBars(std::string& axis, std::string& dataInterface)
    {
        const JsonValue axes = InitializeAxes(AddPlotArea());
        ASSERT_TRUE(axes.is_object()) << axes.dump();
        axis = axes["YAxisID"].get<std::string>();
        dataInterface = Connect(axis, 1);
        ASSERT_FALSE(dataInterface.empty());
    }
};

TEST_F(BarGraphViewModelTest, DefaultMeasurementsAreMadeOnceAndSharedByEveryBarGraph)
{
    // A plot area that is missing and one given as a number get the same error.
    EXPECT_EQ(Request({{"Function", 32}}), ConnectError(32, 2));
    EXPECT_EQ(Request({{"Function", 32}, {"PlotAreaID", 3}}), ConnectError(32, 2));

    const JsonValue first = InitializeAxes(AddPlotArea());
    ASSERT_TRUE(first.is_object()) << first.dump();
    EXPECT_TRUE(first["XMeasurementItem"].is_object());
    EXPECT_TRUE(first["YMeasurementItem"].is_object());
    EXPECT_TRUE(first["XAxisID"].is_string());
    EXPECT_TRUE(first["YAxisID"].is_string());

    // This plot area was never added, and the axes are made all the same: the request wants an id
    // as text, not a known one. Both graphs then report the same two measurements, while each has
    // a y axis of its own.
    const std::string other = Create(11);
    const JsonValue second = RequestTo(other, {{"Function", 32}, {"PlotAreaID", kBarUnknownId}});
    ASSERT_TRUE(second.is_object()) << second.dump();
    EXPECT_EQ(second["XMeasurementItem"], first["XMeasurementItem"]);
    EXPECT_EQ(second["YMeasurementItem"], first["YMeasurementItem"]);
    EXPECT_NE(second["YAxisID"], first["YAxisID"]);

    // A named y axis keeps its own measurement.
    const JsonValue again =
        Request({{"Function", 32}, {"PlotAreaID", kBarUnknownId}, {"YAxisID", first["YAxisID"]}});
    EXPECT_EQ(again["YAxisID"], first["YAxisID"]);
    EXPECT_EQ(again["XAxisID"], first["XAxisID"]);
}

// A default measurement the user deleted is made again: without it no bar graph could set up its axes
// until every view model is cleared.
TEST_F(BarGraphViewModelTest, DeletedDefaultMeasurementsAreMadeAgain)
{
    const JsonValue first = InitializeAxes(AddPlotArea());
    ASSERT_TRUE(first.is_object()) << first.dump();
    // The measurements are deleted on the worker, behind the back of the first graph, which still
    // has its axes on them.
    RunOn(DataEngineController::GetWorker(), [] {
        ZData::IRepository* repository = ZData::GetRepository();
        ASSERT_TRUE(repository->DeleteDataSource(BarGraphViewModel::GetDefaultMeasurementX(), false));
        ASSERT_TRUE(repository->DeleteDataSource(BarGraphViewModel::GetDefaultMeasurementY(), false));
    });

    const std::string other = Create(11);
    const JsonValue second = RequestTo(other, {{"Function", 32}, {"PlotAreaID", kBarUnknownId}});
    ASSERT_TRUE(second.is_object()) << second.dump();
    // Checked before the comparison, since an item that is missing would also count as different
    // from the first one.
    ASSERT_TRUE(second.contains("XMeasurementItem")) << second.dump();
    ASSERT_TRUE(second.contains("YMeasurementItem")) << second.dump();
    EXPECT_NE(second["XMeasurementItem"], first["XMeasurementItem"]);
    EXPECT_NE(second["YMeasurementItem"], first["YMeasurementItem"]);
}

TEST_F(BarGraphViewModelTest, TypedInBarsAreReadBackWithTheirLabels)
{
    // No axes have been set up yet, so there are no labels to read and the request ends in an
    // error.
    EXPECT_EQ(Request({{"Function", 31}}), ConnectError(31, 26));
    std::string axis;
    std::string bars;
    MakeBars(axis, bars);
    // Drops the events raised so far, so that the label update awaited below comes from the two
    // bars typed in here.
    Events();
    ASSERT_EQ(SetBar(axis, bars, 0, "Red", "3"), JsonValue::object());
    ASSERT_EQ(SetBar(axis, bars, 1, "Blue", "5.5"), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 31}}), JsonValue({{"XDataStrings", {"Red", "Blue"}}}));
    // The label bundle announces its new labels once it has aligned them.
    EXPECT_TRUE(WaitFor([&] { return !Events("XAxisLabelsUpdated").empty(); }));

    const JsonValue read =
        Request({{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", bars}, {"BeginDataIndex", 0}});
    EXPECT_EQ(read["YDataStrings"].size(), 2u) << read.dump();
    EXPECT_EQ(read["YDataValues"], JsonValue({3, 5.5})) << read.dump();
    // Both bars have been read, yet the next index is 0 and not 2.
    EXPECT_EQ(read["NextDataPointIndex"], 0);
    // Starting at index 1 skips the first bar, so 3 and 5.5 become 5.5 alone.
    const JsonValue tail =
        Request({{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", bars}, {"BeginDataIndex", 1}});
    EXPECT_EQ(tail["YDataValues"], JsonValue({5.5})) << tail.dump();

    // Reads that name no bar data: refused, or the connect error of the unknown ids.
    const JsonValue reads[][2] = {
        {{{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", bars}}, true},
        {{{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", bars}, {"BeginDataIndex", -1}}, true},
        {{{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", bars}, {"BeginDataIndex", 1e12}}, true},
        {{{"Function", 7}, {"AxisID", kBarUnknownId}, {"DataInterfaceID", bars}, {"BeginDataIndex", 0}},
         ConnectError(7, 25)},
        {{{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", kBarUnknownId}, {"BeginDataIndex", 0}},
         ConnectError(7, 25)},
    };
    // A begin index that is missing, negative or too large for an int (1e12) gets a plain true;
    // only the unknown ids carry an error code.
    for (const auto& r : reads) {
        EXPECT_EQ(Request(r[0]), r[1]) << r[0].dump();
    }
}

TEST_F(BarGraphViewModelTest, BarEditsAreCheckedAgainstTheModelAndTheBars)
{
    std::string axis;
    std::string bars;
    MakeBars(axis, bars);
    const JsonValue dataError2 = {{"DataError", 2}};
    int interfaces = 0;
    // Counts how many of two ids the model knows: the connected one and one that was never made.
    // The result must stay 1, since a refused edit may not create an interface for the unknown id.
    const auto countInterfaces = [&] {
        RunOn(DataEngineController::GetWorker(), [&] {
            interfaces = 0;
            for (const QUuid& id : {QUuid::fromString(QString::fromStdString(bars)),
                                    QUuid::fromString(QString::fromStdString(kBarUnknownId))}) {
                interfaces += Bars()->GetDataInterface(id) != nullptr ? 1 : 0;
            }
        });
        return interfaces;
    };
    // The first four cases add keys step by step, and the code changes with what is still lacking:
    // 6 with no keys, 27 with just the axis, 29 without the value text, 1 without the data
    // interface. The last two have every key but an index too large for an int (4e10) or a label
    // that is a number, and both give 0.
    const struct
    {
        JsonValue params;
        JsonValue result;
    } cases[] = {
        {{{"Function", 21}}, ConnectError(21, 6)},
        {{{"Function", 21}, {"AxisID", axis}}, ConnectError(21, 27)},
        {{{"Function", 21}, {"AxisID", axis}, {"DataIndex", 0}, {"UEDStringValueX", "a"}},
         ConnectError(21, 29)},
        {{{"Function", 21},
          {"AxisID", axis},
          {"DataIndex", 0},
          {"UEDStringValueX", "a"},
          {"UEDStringValueY", "1"}},
         ConnectError(21, 1)},
        {{{"Function", 21},
          {"AxisID", axis},
          {"DataInterfaceID", bars},
          {"DataIndex", 4e10},
          {"UEDStringValueX", "a"},
          {"UEDStringValueY", "1"}},
         ConnectError(21, 0)},
        {{{"Function", 21},
          {"AxisID", axis},
          {"DataInterfaceID", bars},
          {"DataIndex", 0},
          {"UEDStringValueX", 5},
          {"UEDStringValueY", "1"}},
         ConnectError(21, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Request(c.params), c.result) << c.params.dump();
    }
    // Unknown ids and bar indexes past the next bar change nothing.
    EXPECT_EQ(SetBar(axis, kBarUnknownId, 0, "a", "1"), dataError2);
    EXPECT_EQ(SetBar(kBarUnknownId, bars, 0, "a", "1"), dataError2);
    // There are no bars yet, so 0 is the one index that can be written; -1 and 1 lie on either
    // side of it.
    EXPECT_EQ(SetBar(axis, bars, -1, "a", "1"), dataError2);
    EXPECT_EQ(SetBar(axis, bars, 1, "a", "1"), dataError2);
    EXPECT_EQ(countInterfaces(), 1);
    // Read before the accepted edit below, to show that none of the refused ones left a label
    // behind.
    EXPECT_EQ(Request({{"Function", 31}}), JsonValue({{"XDataStrings", JsonValue::array()}}));
    EXPECT_EQ(SetBar(axis, bars, 0, "a", "1"), JsonValue::object());
}

TEST_F(BarGraphViewModelTest, TheGhostBarWidensTheTextAxisByOneBar)
{
    std::string axis;
    std::string bars;
    MakeBars(axis, bars);
    // Three bars with the values 1, 2 and 3, at the indexes 0, 1 and 2.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SetBar(axis, bars, i, "bar " + std::to_string(i), std::to_string(i + 1)),
                  JsonValue::object());
    }
    // Asks for the range of the bars 0 to 2 on the worker and returns the x maximum. The other
    // three extremes do not depend on the ghost bar, so they are checked on each call: x starts at
    // 0, and y runs from 1 to 3.
    const auto xMaximum = [&] {
        double maximum = 0;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZStoredValue xMin;
            ZStoredValue xMax;
            ZStoredValue yMin;
            ZStoredValue yMax;
            ZData::IDataBundle* bundle =
                Bars()->GetDataInterface(QUuid::fromString(QString::fromStdString(bars)));
            Bars()->GetDataRangeExtremes(bundle, 0, 2, xMin, xMax, yMin, yMax);
            EXPECT_EQ(xMin.GetValue(), 0.0);
            EXPECT_EQ(yMin.GetValue(), 1.0);
            EXPECT_EQ(yMax.GetValue(), 3.0);
            maximum = xMax.GetValue();
        });
        return maximum;
    };
    // The last bar sits at index 2. A new graph shows the ghost bar, which takes the next place
    // and makes the maximum 3; hiding it brings the maximum back to 2.
    EXPECT_EQ(xMaximum(), 3.0);
    EXPECT_EQ(Request({{"Function", 36}, {"GhostBarVisible", false}}), JsonValue::object());
    EXPECT_EQ(xMaximum(), 2.0);
    // The flag has to be a JSON boolean: text and a missing key get the same error.
    EXPECT_EQ(Request({{"Function", 36}, {"GhostBarVisible", "no"}}), ConnectError(36, 33));
    EXPECT_EQ(Request({{"Function", 36}}), ConnectError(36, 33));
    EXPECT_EQ(Request({{"Function", 36}, {"GhostBarVisible", true}}), JsonValue::object());
    EXPECT_EQ(xMaximum(), 3.0);
    // Shown again, the axis data reach one past the last of the three labels (the label count).
    double dataMaximum = -1;
    RunOn(DataEngineController::GetWorker(),
          [&] { dataMaximum = Bars()->GetIndependentAxis().dataMaximum.GetValue(); });
    EXPECT_EQ(dataMaximum, 3.0);
}

TEST_F(BarGraphViewModelTest, RunsFunctionsWithoutAnswerAndTheSavedDefaults)
{
    // Both functions answer a bare true, with no keys of their own.
    EXPECT_EQ(Request({{"Function", 0}}), true);
    EXPECT_EQ(Request({{"Function", 22}}), true);
    // Asked before the axes exist, this is an error; the same request succeeds once MakeBars has
    // run.
    EXPECT_EQ(Request({{"Function", 33}}), ConnectError(33, 21));
    std::string axis;
    std::string bars;
    MakeBars(axis, bars);
    // One more than run 1, which MakeBars connected.
    EXPECT_EQ(Request({{"Function", 33}}), JsonValue({{"RunNumber", 2}}));

    RunOn(DataEngineController::GetWorker(), [&] {
        const QUuid x = BarGraphViewModel::GetDefaultMeasurementX();
        const QUuid y = BarGraphViewModel::GetDefaultMeasurementY();
        ASSERT_FALSE(x.isNull());
        QDomDocument document;
        QDomElement saved = document.createElement(QStringLiteral("ViewModel"));
        // Has to be saved before PrepareForDelete, which clears the default ids that this section
        // records.
        Bars()->SaveToXml(saved);
        EXPECT_EQ(saved.firstChildElement(QStringLiteral("DefaultMeasurementEUIDX"))
                      .attribute(QStringLiteral("MeasEUIDX")),
                  x.toString());

        // Forgotten when all view models go; the saved section brings them back.
        Bars()->PrepareForDelete();
        EXPECT_TRUE(BarGraphViewModel::GetDefaultMeasurementX().isNull());
        QDomElement empty = document.createElement(QStringLiteral("ViewModel"));
        // With the defaults cleared, the section is still written, but it holds the text of a null
        // id.
        Bars()->SaveToXml(empty);
        EXPECT_EQ(empty.firstChildElement(QStringLiteral("DefaultMeasurementEUIDY"))
                      .attribute(QStringLiteral("MeasEUIDY")),
                  QUuid().toString());
        // Loading must restore the very ids that were saved, not put new measurements in their
        // place.
        Bars()->LoadFromXml(saved);
        EXPECT_EQ(BarGraphViewModel::GetDefaultMeasurementX(), x);
        EXPECT_EQ(BarGraphViewModel::GetDefaultMeasurementY(), y);
    });
}

} // namespace

// Values that arrive without labels (a sampled bar) get numbered default labels; stopping a run whose
// bars were typed in keeps every bar.
TEST_F(BarGraphViewModelTest, NewBarsGetNumberedLabelsAndTypedInBarsOutliveTheStop)
{
    std::string axis;
    std::string bars;
    MakeBars(axis, bars);
    std::string values;
    // The values go straight into the default y measurement and not through function 21, so no
    // label comes with them.
    RunOn(DataEngineController::GetWorker(),
          [&] { values = BarGraphViewModel::GetDefaultMeasurementY().toString().toStdString(); });
    Append(values, 4.0);
    Append(values, 6.0);
    JsonValue labels;
    // The labels are made when the model handles the data change, which may be after Append
    // returns, so the request is repeated until there are two.
    EXPECT_TRUE(WaitFor([&] {
        labels = Request({{"Function", 31}});
        return labels["XDataStrings"].size() == 2;
    })) << labels.dump();
    EXPECT_EQ(labels["XDataStrings"], JsonValue({"Bar 1", "Bar 2"}));

    RunOn(DataEngineController::GetWorker(), [&] {
        // The event is handed to the model directly and no real run is stopped, so the test sees
        // the model's own reaction alone.
        ExperimentControls::ZExperimentControlEventArgs stopped(ZNumberedObjectID(), 3, 0, 0, 0, false);
        Bars()->OnExperimentControlChanged(*ZExperimentControl::GetInstance(), stopped);
    });
    EXPECT_EQ(Request({{"Function", 31}})["XDataStrings"].size(), 2u);
    // The values are read as well as the labels, because a deleted bar could be missing from
    // either.
    const JsonValue read =
        Request({{"Function", 7}, {"AxisID", axis}, {"DataInterfaceID", bars}, {"BeginDataIndex", 0}});
    EXPECT_EQ(read["YDataValues"], JsonValue({4, 6})) << read.dump();
}

// A sensor's bars of the current run: the last one is the live bar, and stopping removes exactly it.
TEST_F(BarGraphViewModelTest, StoppingRemovesTheLiveBarOfTheSensorsCurrentRun)
{
    std::string force;
    std::string axis;
    SensorBars(force, axis);
    int run = 0;
    // The run is created and collecting before the axis is connected, so the connection below is
    // to the current run.
    RunOn(DataEngineController::GetWorker(), [&] {
        run = ZExperimentControl::GetInstance()->CreateRun();
        ZDataRepository::GetInstance()->BeginCollection(1, run, QStringLiteral("Run"), 1, 0.0, false,
                                                        DBL_MAX);
    });
    ASSERT_FALSE(Connect(axis, run).empty());
    RunOn(DataEngineController::GetWorker(),
          [] { EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0); });
    mDevice->Advance(1000);
    const auto labelCount = [&] { return Request({{"Function", 31}})["XDataStrings"].size(); };
    // Three bars at least, so that after one is removed there are still others whose labels can be
    // checked.
    EXPECT_TRUE(WaitFor([&] { return labelCount() >= 3; }, 20000));
    RunOn(DataEngineController::GetWorker(), [] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    });
    // Every recorded value is a bar with its label.
    std::size_t recorded = 0;
    // The labels trail the values. Once both counts agree, the labels have caught up, and a label
    // missing after the stop was removed by the stop. The recorded count is read again on each
    // try, as it may still grow.
    ASSERT_TRUE(WaitFor([&] {
        RunOn(DataEngineController::GetWorker(), [&] { recorded = LatestRun(force)->GetCount(); });
        return recorded >= 3 && labelCount() == recorded;
    }));
    // Stop and read the labels in one worker task: a data change still queued from the run would
    // otherwise label the deleted bar again before a separate request could see it gone.
    JsonValue kept;
    RunOn(DataEngineController::GetWorker(), [&] {
        ExperimentControls::ZExperimentControlEventArgs stopped(ZNumberedObjectID(), 3, 0, 0, 0, false);
        Bars()->OnExperimentControlChanged(*ZExperimentControl::GetInstance(), stopped);
        JSONRPCResponse labels;
        Bars()->HandleRequest(JsonValue{{"Function", 31}}, labels);
        kept = labels.result["XDataStrings"];
    });
    // With 5 recorded values, 4 labels stay and the last is "Bar 4". Checking the last label shows
    // that the newest bar went, not the first.
    ASSERT_EQ(kept.size(), recorded - 1);
    EXPECT_EQ(kept.back(), "Bar " + std::to_string(recorded - 1));
    // The flag went with the stop: a second stop deletes no further bar. (The deleted bar's value was
    // recorded, so a later data change may label it again.)
    RunOn(DataEngineController::GetWorker(), [&] {
        ExperimentControls::ZExperimentControlEventArgs stopped(ZNumberedObjectID(), 3, 0, 0, 0, false);
        Bars()->OnExperimentControlChanged(*ZExperimentControl::GetInstance(), stopped);
    });
    // A lower count would mean that the second stop had taken another bar.
    EXPECT_GE(labelCount(), recorded - 1);
}

// A sensor that has not sampled offers run 1; its bars connect before the run exists and take the run
// once it has data.
TEST_F(BarGraphViewModelTest, ASensorsBarsWaitForTheirRun)
{
    std::string force;
    std::string axis;
    SensorBars(force, axis);
    // The run list offers 1 although no run has been created.
    EXPECT_EQ(Request({{"Function", 28}, {"AxisID", axis}})["RunList"], JsonValue({1}));
    const std::string waiting = Connect(axis, 1);
    ASSERT_FALSE(waiting.empty());

    int run = 0;
    // The collection is begun and ended at once, without sampling: the run now exists, but the
    // sensor has recorded nothing in this test.
    RunOn(DataEngineController::GetWorker(), [&] {
        run = ZExperimentControl::GetInstance()->CreateRun();
        ZDataRepository::GetInstance()->BeginCollection(1, run, QStringLiteral("Run"), 1, 0.0, false,
                                                        DBL_MAX);
        ZDataRepository::GetInstance()->EndCollection();
    });
    // The bars were connected for run 1, so the rest only makes sense if the new run got that
    // number.
    ASSERT_EQ(run, 1);
    // Connecting again returns the same id: the interface that waited is used, not replaced by a
    // second one.
    EXPECT_EQ(Connect(axis, 1), waiting);
    RunOn(DataEngineController::GetWorker(), [&] {
        const ZData::IDataBundle* bundle =
            Bars()->GetDataInterface(QUuid::fromString(QString::fromStdString(waiting)));
        ASSERT_NE(bundle, nullptr);
        const ZData::IDataInfo* dataSet = bundle->GetInputDataInfo(1);
        ASSERT_NE(dataSet, nullptr);
        // The data set behind the waiting interface now belongs to run 1.
        EXPECT_EQ(dataSet->GetDataGroupNumber(), 1);
    });
}
