// A second-generation package, written from the package's formats and zipped without version
// information, opened through the dispatcher on the running engine: its runs, typed-in values,
// calculations and pages come across, its run files go, and a save opened again holds the same.
#include "WorkbookSessionRequests.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/sets/ZDataSet.h"
#include "experimentfile/WorkbookJsonFiles.h"
#include "experimentfile/import/QRV2TestPackage.h"
#include "support/FileTrees.h"
#include "support/FullDiskGuard.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/StoredDataSets.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QUuid>

#include <map>
#include <string>
#include <vector>

namespace qrv2_import_end_to_end_test {

using namespace QRV2TestPackage;

// Builds small packages on disk, opens them through the dispatcher and reads back what the engine
// holds. A test writes and zips a package, opens it, looks up the ids of its measurements by name,
// waits for the calculations and then compares values, pages or folder contents.
class QRV2ImportEndToEndTest : public WorkbookSessionFixture
{
protected:
    QRV2ImportEndToEndTest() : WorkbookSessionFixture("qrv2import") {}

    // The opened sensor is not connected, so a matching pass runs on the engine's worker: the engine's
    // stop ends it there, never the process's exit on another thread.
    void TearDown() override
    {
        WorkbookSessionFixture::TearDown();
        // Checked only after the base teardown, since that is what stops the pass. A null manager
        // passes the check.
        EXPECT_FALSE(mManager != nullptr && mManager->IsPassTimerActive());
    }

    JsonValue Open(const std::string& archive)
    {
        return Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}});
    }
    // The package: a temperature probe with two timed runs, a text and a number column, a calculation
    // per point and one of a single value, a graph page with an annotation and a table page.
    std::string WritePackage()
    {
        const std::string config = Work("package/EPUB/config/");
        // The position in this array is the measurement's index, used by the pages, the variables
        // and the run file names: time is 0, the index column 1, Temperature 2, Label 3, Count 4,
        // Double 5 and Six 6. Inserting an entry shifts all later references. A run entry whose
        // first argument is 0 takes its run from the file name, so run_M2_R0.csv becomes run 1,
        // while the 2 beside run_M2_R1.csv states its run directly.
        const JsonValue measurements = JsonValue::array(
            {TimeEntry(), IndexEntry(),
             SensorMeasurement("Temperature", 0, 2, kDegreesC,
                               JsonValue::array({RunEntry(0, "run_M2_R0.csv", true, 0.5),
                                                 RunEntry(2, "run_M2_R1.csv", true, 0.5)})),
             UserColumn("Label", true, JsonValue::array({RunEntry(1, "run_M3_R0.csv", false, 0)}), " "),
             UserColumn("Count", false, JsonValue::array({RunEntry(1, "run_M4_R0.csv", false, 0)})),
             Calculation("Double", "[Temperature]*2", JsonValue::array({Variable("[Temperature]", 2, 0)}),
                         JsonValue::array({RunEntry(1, "run_M5_R0.csv", true, 0.5)})),
             Calculation("Six", "2*3", JsonValue::array())});
        const JsonValue sensors =
            JsonValue::array({{{"sensorId", 4101}, {"sensorName", "Temperature Probe"}}});
        // The package counts runs from zero, but the y axis in use is given here as 1 although the
        // list has one entry. The test expects these as run number 1 and axis index 0 after the
        // import. The annotation has no anchor point of its own.
        const JsonValue graph = {
            {"pageName", "Graph"},
            {"items",
             JsonValue::array(
                 {{{"displayType", "GRAPH"},
                   {"activeRunIndex", 0},
                   {"activeYAxisIndex", 1},
                   {"xAxisList", JsonValue::array({{{"measurementIndex", 0}, {"unitId", kSeconds}}})},
                   {"yAxisList",
                    JsonValue::array({{{"measurementIndex", 2},
                                       {"unitId", kDegreesC},
                                       {"visibleRunList", JsonValue::array({0, 1})},
                                       {"textAnnotationList", JsonValue::array({{{"text", "warm"},
                                                                                 {"yAxisIndex", 1},
                                                                                 {"runIndex", 0}}})}}})}}})}};
        const JsonValue table = {
            {"pageName", "Table"},
            {"items",
             JsonValue::array(
                 {{{"displayType", "TABLE"},
                   {"columns", JsonValue::array({{{"measurementIndex", 3}}, {{"measurementIndex", 4}}})}}})}};
        // The chain stops at the first file that fails, and the single check after it reports
        // that. The run file of Double holds 1 and 2 on purpose: neither is twice a temperature,
        // so the expected results can only come from calculating anew. It also has one run where
        // Temperature has two.
        const bool written =
            WriteBytes(config + "experiment.json", Experiment(sensors, measurements, 0.5).dump()) &&
            WriteBytes(config + "toc.json", Toc({"1", "2"}).dump()) &&
            WriteBytes(config + "page1.json", graph.dump()) &&
            WriteBytes(config + "page2.json", table.dump()) &&
            WriteBytes(config + "run_M2_R0.csv", TimeBasedRunFile({"20.5", "21.5", "23"})) &&
            WriteBytes(config + "run_M2_R1.csv", TimeBasedRunFile({"22"})) &&
            WriteBytes(config + "run_M3_R0.csv", PairedRunFile({"first", "second"})) &&
            WriteBytes(config + "run_M4_R0.csv", PairedRunFile({"3", "4.5"})) &&
            WriteBytes(config + "run_M5_R0.csv", TimeBasedRunFile({"1", "2"})) &&
            WriteBytes(Work("package/EPUB/html/page1.html"), "<p/>") &&
            WriteBytes(Work("package/EPUB/html/page2.html"), "<p/>");
        EXPECT_TRUE(written);
        const std::string archive = Work("package.lmx");
        EXPECT_TRUE(FileManager::zipFile("test", Work("package/EPUB"), archive));
        return archive;
    }

    // The data sources of the open workbook's main.xml by name: their ids.
    std::map<std::string, std::string> SourceIds()
    {
        QFile file(QString::fromStdString(Config("main.xml")));
        QDomDocument document;
        // When the file cannot be read or parsed the check fails and the map stays empty, so
        // callers must test for a name before using at().
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && document.setContent(&file));
        std::map<std::string, std::string> ids;
        const QDomNodeList sources = document.elementsByTagName(QStringLiteral("DataSource"));
        for (int i = 0; i < sources.count(); ++i) {
            const QDomElement e = sources.at(i).toElement();
            // If two sources share a name, the later one in the document replaces the earlier.
            ids[e.attribute("MeasurementName").toStdString()] = e.attribute("EUID").toStdString();
        }
        return ids;
    }

    // Every run of these measurements with its x values and values (texts for a text column), and the
    // calculations as the page lists them.
    JsonValue Snapshot(const std::map<std::string, std::string>& ids)
    {
        // The result is plain JSON, so two states of the engine can be compared with a single
        // equality. Measurements and the calculation list share one object; no measurement may
        // therefore be named "calculations".
        JsonValue snapshot = JsonValue::object();
        // The repository is read on the engine's worker. The lambda writes to locals by reference,
        // so the snapshot may be used only once RunOn has finished.
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            for (const auto& [name, id] : ids) {
                ZData::IDataMeasurement* measurement =
                    ZData::GetRepository()->GetDataMeasurement(QUuid::fromString(QString::fromStdString(id)));
                // A missing measurement is recorded as null instead of being left out, so that its
                // loss shows up in a comparison.
                if (measurement == nullptr) {
                    snapshot[name] = nullptr;
                    continue;
                }
                JsonValue runs = JsonValue::object();
                const QList<ZDataSet*> sets = StoredDataSets(*measurement, 13);
                for (ZDataSet* set : sets) {
                    JsonValue points = JsonValue::array();
                    for (uint32_t i = 0; i < set->GetCount(); ++i) {
                        ZStoredValue x;
                        ZStoredValue y;
                        ZStoredString text;
                        set->GetIndependentValue(i, x);
                        set->GetValue(i, y);
                        set->GetText(i, text);
                        // Each point is the triple x, value, text whatever the kind of column; a
                        // reader picks the position that fits, 1 for numbers and 2 for texts.
                        points.push_back({x.GetValue(), y.GetValue(), text.GetText().toStdString()});
                    }
                    // Keyed by run number, so the comparison does not depend on the order in which
                    // the sets are returned.
                    runs[std::to_string(set->GetDataGroupNumber())] = points;
                }
                snapshot[name] = {{"type", measurement->GetDataSourceType()}, {"runs", runs}};
            }
        }));
        JsonValue calculations = JsonValue::object();
        const JsonValue listed = Ask("DataEngineHandler", "EnumCalculations", {{"calcComplete", true}});
        for (const JsonValue& line : listed.value("calcList", JsonValue::array())) {
            if (line.contains("calcName")) {
                calculations[line["calcName"].get<std::string>()] = {{"equation", line["calcEquation"]},
                                                                     {"value", line["calcValue"]}};
            }
        }
        snapshot["calculations"] = calculations;
        return snapshot;
    }

    // Waits until every run of the calculated column holds as many values as that run of its input.
    bool AwaitCalculated(const std::string& calculation, const std::string& from)
    {
        // Compares lengths only, not values: with Temperature runs of three values and one value,
        // Double must hold three in run 1 and one in run 2. Runs of the result that the input
        // lacks do not matter. The repository is asked again on each attempt, because the engine
        // fills the results in the meantime.
        return WaitFor(
            [&] {
                // Stays false if the lambda does not run on the worker, so the wait continues
                // rather than succeeding by accident.
                bool filled = false;
                RunOn(DataEngineController::GetWorker(), [&] {
                    auto* result = ZData::GetRepository()->GetDataMeasurement(
                        QUuid::fromString(QString::fromStdString(calculation)));
                    auto* input = ZData::GetRepository()->GetDataMeasurement(
                        QUuid::fromString(QString::fromStdString(from)));
                    QList<ZDataSet*> results;
                    QList<ZDataSet*> inputs;
                    if (result != nullptr && input != nullptr) {
                        results = StoredDataSets(*result, 13);
                        inputs = StoredDataSets(*input, 13);
                    }
                    std::map<int32_t, uint32_t> counts;
                    for (const ZDataSet* set : results) {
                        counts[set->GetDataGroupNumber()] = set->GetCount();
                    }
                    // An input without runs, which is also how a missing measurement appears here,
                    // must not count as complete; the loop below would otherwise have nothing to
                    // object to.
                    filled = !inputs.isEmpty();
                    for (const ZDataSet* set : inputs) {
                        const auto found = counts.find(set->GetDataGroupNumber());
                        filled = filled && found != counts.end() && found->second == set->GetCount();
                    }
                });
                return filled;
            },
            10000);
    }
};

TEST_F(QRV2ImportEndToEndTest, APackageOpensWithItsRunsValuesCalculationsAndPages)
{
    const std::string archive = WritePackage();
    ASSERT_EQ(Open(archive), true);

    // The values now belong to the engine's own storage, so none of the imported run files may
    // remain in the config folder.
    for (const char* file :
         {"run_M2_R0.csv", "run_M2_R1.csv", "run_M3_R0.csv", "run_M4_R0.csv", "run_M5_R0.csv"}) {
        EXPECT_FALSE(Exists(Config(file))) << file;
    }
    const std::map<std::string, std::string> ids = SourceIds();
    for (const char* name : {"Temperature", "Label", "Count", "Double", "Six"}) {
        EXPECT_EQ(ids.count(name), 1u) << name;
    }
    // These two are asserted because at() on the next lines throws for a name that is absent.
    ASSERT_EQ(ids.count("Temperature"), 1u);
    ASSERT_EQ(ids.count("Double"), 1u);
    // The results of Double arrive after the open has answered; a snapshot taken earlier could
    // hold a partly filled run.
    EXPECT_TRUE(AwaitCalculated(ids.at("Double"), ids.at("Temperature")));
    const JsonValue opened = Snapshot(ids);

    // One column of a run's points: 0 x, 1 value, 2 text.
    const auto column = [&](const char* name, const char* run, int which) {
        // A run that does not exist yields an empty array, so the comparison fails with a readable
        // message instead of throwing.
        JsonValue values = JsonValue::array();
        const JsonValue runs = opened.value(name, JsonValue::object()).value("runs", JsonValue::object());
        for (const JsonValue& point : runs.value(run, JsonValue::array())) {
            values.push_back(point[which]);
        }
        return values;
    };
    // With an interval of 0.5 the three values of the first run lie at 0, 0.5 and 1; the run file
    // itself supplies only the values.
    EXPECT_EQ(column("Temperature", "1", 0), JsonValue::parse("[0,0.5,1]")) << opened.dump();
    EXPECT_EQ(column("Temperature", "1", 1), JsonValue::parse("[20.5,21.5,23]"));
    EXPECT_EQ(column("Temperature", "2", 1), JsonValue::parse("[22]"));
    EXPECT_EQ(column("Label", "1", 2), JsonValue::parse(R"(["first","second"])"));
    EXPECT_EQ(column("Count", "1", 1), JsonValue::parse("[3,4.5]"));
    // Twice 20.5, 21.5 and 23, and below twice 22 for the second run, which had no run file for
    // this calculation.
    EXPECT_EQ(column("Double", "1", 1), JsonValue::parse("[41,43,46]"));
    EXPECT_EQ(column("Double", "2", 1), JsonValue::parse("[44]"));
    const JsonValue& calculations = opened["calculations"];
    // "2*3" depends on no column and has no runs, so its result is read from the calculation list
    // rather than from points.
    EXPECT_EQ(calculations.value("Six", JsonValue::object()).value("value", JsonValue()), 6) << opened.dump();
    EXPECT_NE(calculations.value("Double", JsonValue::object())
                  .value("equation", std::string())
                  .find("=[Temperature]*2"),
              std::string::npos);

    // The pages refer to the new measurements and runs.
    JsonValue graph;
    JsonValue table;
    ASSERT_TRUE(ReadJsonObjectFile(Config("page1.json"), graph));
    ASSERT_TRUE(ReadJsonObjectFile(Config("page2.json"), table));
    const JsonValue& item = graph["items"][0];
    // Run index 0 of the package has become run number 1.
    EXPECT_EQ(item["activeRunNumber"], 1);
    EXPECT_EQ(item["activeYAxisIndex"], 0);
    const JsonValue& axis = item["yAxisList"][0];
    // Compared as QUuid values, so a different spelling of the same id, such as braces or letter
    // case, makes no difference.
    EXPECT_EQ(QUuid(QString::fromStdString(axis["measurementEUID"].get<std::string>())),
              QUuid(QString::fromStdString(ids.at("Temperature"))));
    EXPECT_EQ(axis["measurementName"], "Temperature");
    // The list is indexed by run number. Runs start at 1, so slot 0 is false, and the package's
    // run indexes 0 and 1 set slots 1 and 2.
    EXPECT_EQ(axis["visibleRunIndexes"], JsonValue::parse("[false,true,true]"));
    const JsonValue& note = axis["textAnnotationList"][0];
    EXPECT_EQ(note["runNumber"], 1);
    // The note came without a position and is anchored at the middle one of run 1's three points,
    // the value 21.5 at x 0.5.
    EXPECT_EQ(note["anchorDataPoint"], JsonValue::parse(R"({"x":0.5,"y":21.5})")) << graph.dump();
    const JsonValue& columns = table["items"][0]["columns"];
    EXPECT_EQ(columns[0]["measurementName"], "Label");
    EXPECT_EQ(QUuid(QString::fromStdString(columns[1]["measurementEUID"].get<std::string>())),
              QUuid(QString::fromStdString(ids.at("Count"))));
    EXPECT_EQ(columns[1]["measurementType"], 1001);

    // Saved and opened again, the workbook holds the same.
    const std::string saved = Work("saved.lmx");
    ASSERT_EQ(Workbook("saveExperiment",
                       {{"filePath", saved}, {"shouldClearAssessmentData", false}, {"appVersion", "5.1"}}),
              true);
    // The folder is emptied in between, so what the second open shows has to come from the saved
    // archive.
    ASSERT_EQ(Workbook("clearWorkingFolder"), true);
    ASSERT_EQ(Open(saved), true);
    EXPECT_TRUE(AwaitCalculated(ids.at("Double"), ids.at("Temperature")));
    // The ids of the first open are used again, so this also requires that each measurement keeps
    // its id through the save.
    EXPECT_EQ(Snapshot(ids), opened);
}

// A run with more values than the disk takes: the open answers false and every file stays, on the road of
// an opened package and on that of a package the first-generation reader left in the workbook folder.
// Long typed-in texts are all accepted and fail only when the save writes them.
TEST_F(QRV2ImportEndToEndTest, ARunWhoseValuesCannotAllBeStoredFailsTheOpenAndKeepsEveryFile)
{
    constexpr int kValues = 100000;
    // More than any run file below, less than what its values take once stored.
    constexpr std::uint64_t kRoom = 1 << 20;
    // Each file is a header of 4 bytes and 100000 repeats: 300004 bytes for the timed run and
    // 600004 for each of the other two. All stay below the 1048576 bytes of room, so writing the
    // run file itself is not what fails.
    std::string timeBased = "X,Y\n";
    std::string paired = "X,Y\n";
    std::string texts = "X,Y\n";
    for (int i = 0; i < kValues; ++i) {
        timeBased += ",7\n";
        paired += ",1\n,7\n";
        texts += ",0\n,a\n";
    }
    // Few rows, so their x values fit; the texts take two bytes a letter once stored.
    const std::string longTexts =
        PairedRunFile(std::vector<std::string>(16, std::string(std::size_t{kRoom / 24}, 'a')));
    // The run file is held by reference, so the strings built above must live as long as the
    // cases.
    struct Case
    {
        const char* name;
        JsonValue measurement;
        const std::string& runFile;
    };
    // The measurement under test always follows the time and index entries, hence index 2 and the
    // name run_M2_R0.csv in every row. The last row has 16 texts of 43690 letters, 699040 in all:
    // below the room as a file, but 1398080 bytes at two bytes a letter.
    const Case cases[] = {
        {"a sensor run",
         SensorMeasurement("Temperature", 0, 2, kDegreesC,
                           JsonValue::array({RunEntry(1, "run_M2_R0.csv", true, 0.5)})),
         timeBased},
        {"typed-in numbers",
         UserColumn("Count", false, JsonValue::array({RunEntry(1, "run_M2_R0.csv", false, 0)})), paired},
        {"typed-in texts",
         UserColumn("Label", true, JsonValue::array({RunEntry(1, "run_M2_R0.csv", false, 0)})), texts},
        {"typed-in texts written at the save",
         UserColumn("Label", true, JsonValue::array({RunEntry(1, "run_M2_R0.csv", false, 0)})), longTexts},
    };
    const JsonValue sensors = JsonValue::array({{{"sensorId", 4101}, {"sensorName", "Temperature Probe"}}});
    for (const Case& c : cases) {
        // Names are relative to the EPUB folder, so the same list serves for the archive and for
        // files laid directly into the workbook folder.
        const std::vector<std::pair<std::string, std::string>> package = {
            {"config/experiment.json",
             Experiment(sensors, JsonValue::array({TimeEntry(), IndexEntry(), c.measurement}), 0.5).dump()},
            {"config/toc.json", Toc({}).dump()},
            {"config/run_M2_R0.csv", c.runFile},
        };
        const std::string folder = Work(std::string("full/") + c.name + "/EPUB/");
        for (const auto& [name, bytes] : package) {
            ASSERT_TRUE(WriteBytes(folder + name, bytes));
        }
        const std::string archive = Work(std::string("full/") + c.name + ".lmx");
        ASSERT_TRUE(FileManager::zipFile("test", folder, archive));
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", opened"));
            ASSERT_EQ(Workbook("clearWorkingFolder"), true);
            // Stands for the content of an earlier workbook. A failed open must leave it as it is,
            // not merely avoid leaving new files behind.
            ASSERT_TRUE(WriteBytes(Config("page1.json"), R"({"pageName":"Kept"})"));
            if (inPlace) {
                for (const auto& [name, bytes] : package) {
                    ASSERT_TRUE(WriteBytes(mManager->GetWorkbookFolder() + "/EPUB/" + name, bytes));
                }
            }
            // Taken after the folder has been filled and before the request, so in the in-place
            // case it includes the package's own files.
            const std::map<QString, QByteArray> before = FilesBelow(mManager->GetWorkbookFolder());
            JsonValue answer;
            LogCapture log;
            {
                // The limit covers the request alone. It is lifted at the end of this block,
                // before the folder is read again.
                FullDiskGuard full(kRoom);
                answer = inPlace ? Workbook("completeQRV2Conversion",
                                            {{"filePath", archive}, {"appVersion", "5.1"}})
                                 : Open(archive);
            }
            EXPECT_EQ(answer, false);
            // An answer of false could also come from a package that was not understood; the log
            // line ties the failure to storing the values.
            EXPECT_TRUE(log.Contains("could not be stored")) << log.Lines().join("\n").toStdString();
            const std::map<QString, QByteArray> after = FilesBelow(mManager->GetWorkbookFolder());
            QStringList names;
            for (const auto& file : after) {
                names << file.first;
            }
            // Contents are compared too, but only the names are printed, since the run files are
            // large.
            EXPECT_TRUE(after == before) << names.join(' ').toStdString();
        }
    }
}

// Packages of a few kilobytes that ask for far more than they hold, opened through the dispatcher: each
// opens or is refused at once with one log line, and a refused one leaves the workbook as it was.
// A run file named by its measurement and a run index that is no number holds the first run; a file of
// another name that asks the name for its run is passed over and stays.
TEST_F(QRV2ImportEndToEndTest, ARunFileWhoseIndexIsNoNumberOpensAsTheFirstRun)
{
    const std::string folder = Work("unnumbered/EPUB/");
    // Both entries pass 0 and so leave the run to the file name. "run_M2_Rx.csv" names the
    // measurement but no usable index, while "data.csv" names neither.
    const JsonValue experiment = Experiment(
        JsonValue::array({{{"sensorId", 4101}, {"sensorName", "Temperature Probe"}}}),
        JsonValue::array({TimeEntry(), IndexEntry(),
                          SensorMeasurement("Temperature", 0, 2, kDegreesC,
                                            JsonValue::array({RunEntry(0, "run_M2_Rx.csv", true, 0.5),
                                                              RunEntry(0, "data.csv", true, 0.5)}))}),
        0.5);
    ASSERT_TRUE(WriteBytes(folder + "config/experiment.json", experiment.dump()));
    ASSERT_TRUE(WriteBytes(folder + "config/toc.json", Toc({}).dump()));
    ASSERT_TRUE(WriteBytes(folder + "config/run_M2_Rx.csv", TimeBasedRunFile({"20", "21"})));
    ASSERT_TRUE(WriteBytes(folder + "config/data.csv", TimeBasedRunFile({"30"})));
    const std::string archive = Work("unnumbered.lmx");
    ASSERT_TRUE(FileManager::zipFile("test", folder, archive));

    ASSERT_EQ(Open(archive), true);
    EXPECT_FALSE(Exists(Config("run_M2_Rx.csv")));
    EXPECT_TRUE(Exists(Config("data.csv")));
    const std::map<std::string, std::string> ids = SourceIds();
    ASSERT_EQ(ids.count("Temperature"), 1u);
    const JsonValue opened = Snapshot({{"Temperature", ids.at("Temperature")}});
    JsonValue runs = JsonValue::object();
    // The text of each point is dropped here, leaving pairs of x and value.
    for (const auto& [run, points] : opened["Temperature"]["runs"].items()) {
        for (const JsonValue& point : points) {
            runs[run].push_back({point[0], point[1]});
        }
    }
    // The value 30 from data.csv must not turn up, neither as a second run nor appended to the
    // first.
    EXPECT_EQ(runs, JsonValue::parse(R"({"1": [[0, 20], [0.5, 21]]})")) << opened.dump();
}

// Each case is opened over a workbook that already holds a page. Time, log size and the size of
// main.xml are bounded, so a package that is handled correctly but expensively fails as well.
TEST_F(QRV2ImportEndToEndTest, APackageThatAsksForMoreThanItHoldsOpensBoundedOrIsRefused)
{
    const JsonValue probe = {{"sensorId", 4101}, {"sensorName", "Temperature Probe"}};
    // The count has to be an unsigned size to select the constructor that makes an array of that
    // many copies of the value.
    const auto sensors = [&probe](int count) { return JsonValue(static_cast<std::size_t>(count), probe); };
    // Ten variables share the name "-", which also occurs in the equation and in the references
    // put in its place. Replacing names again inside text already replaced would lengthen the
    // equation with every variable.
    JsonValue dashes = JsonValue::array();
    for (int i = 0; i < 10; ++i) {
        dashes.push_back(Variable("-", 2, 0));
    }
    // The visible runs become a list with a slot for each run number, so the single index 999999
    // asks for about a million slots on each of 40 axes.
    JsonValue axes = JsonValue::array();
    for (int i = 0; i < 40; ++i) {
        axes.push_back({{"measurementIndex", 2}, {"visibleRunList", JsonValue::array({999999})}});
    }
    const JsonValue graph = {
        {"items", JsonValue::array({{{"displayType", "GRAPH"}, {"yAxisList", std::move(axes)}}})}};
    const auto temperature = [](JsonValue runs) {
        return SensorMeasurement("Temperature", 0, 2, kDegreesC, std::move(runs));
    };
    struct Case
    {
        const char* name;
        JsonValue experiment;
        JsonValue toc;
        JsonValue page;
        bool opens;
        const char* logged; // the refusal's line; null when it opens
    };
    // In the third case 400 table entries name the same page and meet 40 sensors, which asks for
    // 16000 page settings. In the last, 40000 entries point to run_M2_R7.csv, a file the loop
    // below does not write.
    const Case cases[] = {
        {"variables whose name the references hold",
         Experiment(sensors(1), JsonValue::array({TimeEntry(), IndexEntry(), temperature(JsonValue::array()),
                                                  Calculation("Drop", "2-1", dashes)})),
         Toc({}), JsonValue::object(), true, nullptr},
        {"forty axes showing run one million",
         Experiment(sensors(1), JsonValue::array({TimeEntry(), IndexEntry(),
                                                  temperature(JsonValue::array(
                                                      {RunEntry(1000000, "run_M2_R0.csv", true, 0.5)}))})),
         Toc({"1"}), graph, false, "runs on their axes"},
        {"many pages times many sensors",
         Experiment(sensors(40), JsonValue::array({TimeEntry(), IndexEntry()})),
         Toc(std::vector<std::string>(400, "1")), JsonValue::object(), false, "page settings of sensors"},
        {"many entries of runs without files",
         Experiment(sensors(1), JsonValue::array({TimeEntry(), IndexEntry(),
                                                  temperature(JsonValue(
                                                      40000, RunEntry(1, "run_M2_R7.csv", true, 0.5)))})),
         Toc({}), JsonValue::object(), false, "more runs of measurements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Work(std::string("asks/") + c.name + "/EPUB/");
        ASSERT_TRUE(WriteBytes(folder + "config/experiment.json", c.experiment.dump()));
        ASSERT_TRUE(WriteBytes(folder + "config/toc.json", c.toc.dump()));
        ASSERT_TRUE(WriteBytes(folder + "config/page1.json", c.page.dump()));
        // Written for every case, even where no entry mentions it; only the run with number
        // 1000000 refers to this file.
        ASSERT_TRUE(WriteBytes(folder + "config/run_M2_R0.csv", TimeBasedRunFile({"20"})));
        const std::string archive = Work(std::string("asks/") + c.name + ".lmx");
        ASSERT_TRUE(FileManager::zipFile("test", folder, archive));
        ASSERT_EQ(Workbook("clearWorkingFolder"), true);
        ASSERT_TRUE(WriteBytes(Config("page1.json"), R"({"pageName":"Kept"})"));
        const std::map<QString, QByteArray> before = FilesBelow(mManager->GetWorkbookFolder());
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        const JsonValue answer = Open(archive);
        // A sound open of these takes well under a second; the faults took minutes or never ended.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(answer, c.opens);
        // A case that opens has no expected line, and the null test keeps it from being searched
        // for.
        EXPECT_TRUE(c.logged == nullptr || log.Contains(c.logged))
            << log.Lines().join("\n").left(3000).toStdString();
        // At most a line for each run entry of the package, and a few lines of bounded length.
        EXPECT_LT(log.Lines().join("\n").size(), static_cast<int>(c.experiment.dump().size()) + 64 * 1024);
        if (c.opens) {
            // The archive is small, so a main.xml of a mebibyte or more would mean that the
            // equation grew while its variables were replaced.
            EXPECT_LT(QFileInfo(QString::fromStdString(Config("main.xml"))).size(), 1 << 20);
        }
        if (!c.opens) {
            EXPECT_TRUE(FilesBelow(mManager->GetWorkbookFolder()) == before);
        }
    }
}

} // namespace qrv2_import_end_to_end_test
