/*
 * Checks the experiment.json document and the per-run CSV files written by
 * QRVHandler::publishExperimentJson, feeding it binary experiments built in memory. A test fills
 * an ExperimentShape, BuildExperiment turns it with its nested measurements, runs and value blocks
 * into compartment bytes, Publish opens those bytes in the fixture's handler and runs the
 * publication, and Document and Text read the results back from disk. Table-driven tests run their
 * cases against one handler and one temporary folder, so several of them delete files between
 * cases. The first measurement a test supplies lands at index 2 of measurementList, hence the many
 * run_M2_ file names.
 */
#include "experimentfile/QRVHandler.h"

#include "core/json/Json.h"
#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/RawDatasheetBuilder.h"
#include "experimentfile/compartment/Compartment.h"
#include "support/CommaDecimalLocale.h"
#include "support/RawCompartmentWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrv_experiment_json_test {

// One record of a value block: a 32-bit length, then the payload of a tagged string.
struct Value
{
    // Decides the form of the record: with a number the payload starts with type 4 and carries the
    // double before the text, without one it starts with type 0 and goes straight on to the text.
    std::optional<double> number;
    QString text;
};

// Concatenates the records without padding, so a reader finds the next record only by adding the
// stated length to its position. The length counts the payload but not its own four bytes;
// WriteRun relies on that when it counts records.
QByteArray ValueBlock(const std::vector<Value>& values)
{
    QByteArray block;
    for (const Value& value : values) {
        QByteArray payload = RawCompartmentWriter::U32(value.number ? 4u : 0u);
        if (value.number) {
            payload += RawCompartmentWriter::F64(*value.number);
        }
        // The text is written even when it is empty, so a numeric record still has its text part
        // after the double.
        payload += RawCompartmentWriter::Utf16(value.text);
        block += RawCompartmentWriter::U32(static_cast<quint32>(payload.size())) + payload;
    }
    return block;
}

// Shorthand for records that carry a number and an empty text, which is what most run blocks here
// need.
std::vector<Value> Numbers(std::initializer_list<double> numbers)
{
    std::vector<Value> values;
    for (double number : numbers) {
        values.push_back({number, QString()});
    }
    return values;
}

// Describes one run, whose parts end up in two separate places: the general data inside the
// measurement data, and the data list after it. An unset optional leaves its tag out altogether,
// which is different from writing zero or false. Tests initialize this struct by position, so a
// field added or moved in the middle shifts the values of those initializers.
struct RunShape
{
    // The run's general data (general data tag 8).
    std::optional<quint32> runNumber;
    std::optional<QString> name;
    std::optional<bool> hasPeriod;
    std::optional<double> period;
    // The run's data list (measurement data tag 4).
    std::optional<quint32> fileRun = 1u;
    // Lets a test state a count that disagrees with the blocks or goes without them, such as 0
    // with no block at all.
    std::optional<quint32> valueCount; // the records of the blocks when not given
    std::vector<QByteArray> blocks;
};

// Describes one measurement. A name of the form #n ties it to measurement n of its sensor's
// datasheet, while the DMVAR1 name used below gives an entry marked as user defined.
struct MeasurementShape
{
    QString name = QStringLiteral("#1");
    // Holds the key of the owning sensor, matched against SensorShape::key and not against
    // sensorId. Unset, no owner tag is written.
    std::optional<qint32> owner;
    bool holdsText = false;
    bool withStandardId = false;
    // A unit id of -1 stands for a unit left open, which publication can fill from the datasheet.
    std::vector<qint32> unitIds;
    std::vector<RunShape> runs;
};

// Describes one sensor of the setup. The key links measurements to the sensor, while sensorId is
// the number published in sensorList. An empty datasheet writes neither the size nor the block.
struct SensorShape
{
    qint32 key = 0;
    qint32 sensorId = 0;
    QByteArray datasheet;
    std::optional<qint32> statedSize; // the datasheet's own size when not given
};

// Describes a whole experiment. With its defaults it has an empty setup and an empty data part,
// which is enough for publication to succeed; switching either part off makes it fail. Run index,
// sensors and timers are written inside the setup, so they vanish when setup is false.
struct ExperimentShape
{
    bool setup = true;
    bool data = true;
    std::optional<quint32> runIndex;
    std::optional<quint16> sensorCount; // the sensors given when not set
    std::vector<SensorShape> sensors;
    // Called while the setup compartment is open. It has to end every compartment it begins, or
    // the End that follows would close the wrong level.
    std::function<void(RawCompartmentWriter&)> timers;
    // Called with the innermost sampling compartment already open, so it adds bare fields and must
    // not end that compartment itself.
    std::function<void(RawCompartmentWriter&)> sampling;
    std::vector<MeasurementShape> measurements;
};

// Writes the data list of one run: its file run number, its blocks, then the record count. The
// count comes last because it is gathered while the blocks are written.
void WriteRun(RawCompartmentWriter& w, const RunShape& run)
{
    w.Begin(4);
    if (run.fileRun) {
        w.UInt32(0, *run.fileRun);
    }
    quint32 records = 0;
    for (const QByteArray& block : run.blocks) {
        w.Bytes(3, block, Compartment::TypeBlob);
        // Walks the block by its length prefixes. A record whose length runs past the block is
        // still counted and then ends the walk: a good record followed by a length of 100 with 8
        // bytes behind it counts as 2. The bound at + 4 keeps the length read inside the block.
        for (int at = 0; at + 4 <= block.size(); ++records) {
            at += 4 + static_cast<int>(qFromLittleEndian<quint32>(block.constData() + at));
        }
    }
    w.UInt32(1, run.valueCount.value_or(records));
    w.End();
}

// Nests three levels: the measurement (4) holds its content (4), which holds the measurement data
// (2) with the general data of the runs and the units. The run data lists come after the
// measurement data is closed, as siblings of it, in the same order as the general data.
void WriteMeasurement(RawCompartmentWriter& w, const MeasurementShape& m)
{
    w.Begin(4).String(0, m.name);
    if (m.owner) {
        w.Int32(1, *m.owner);
    }
    w.Begin(4).Bool(0, true).Int32(3, static_cast<qint32>(m.runs.size()));
    w.Begin(2).Bool(14, m.holdsText);
    if (m.withStandardId) {
        w.UInt16(12, 7);
    }
    // The run count is stated twice, in the content above and here in the measurement data, and
    // both follow from the size of runs.
    w.UInt32(7, static_cast<quint32>(m.runs.size()));
    for (const RunShape& run : m.runs) {
        w.Begin(8);
        if (run.runNumber) {
            w.UInt32(0, *run.runNumber);
        }
        if (run.name) {
            w.String(4, *run.name);
        }
        if (run.hasPeriod) {
            w.Bool(7, *run.hasPeriod);
        }
        if (run.period) {
            // The period is stored as a tagged string of type 4, the same type that marks a
            // numeric record in ValueBlock, with an empty text.
            w.TaggedString(8, 4, *run.period, QString());
        }
        w.End();
    }
    if (!m.unitIds.empty()) {
        // The field holds one less than the number of units, so 0 for a single unit. The whole
        // compartment is skipped without units because the value would become -1.
        w.Begin(11).Int32(0, static_cast<qint32>(m.unitIds.size()) - 1);
        for (qint32 unitId : m.unitIds) {
            w.Begin(1).Int32(0, unitId).End();
        }
        w.End();
    }
    w.End();
    for (const RunShape& run : m.runs) {
        WriteRun(w, run);
    }
    // Closes the content and then the measurement; the measurement data was already closed before
    // the runs were written.
    w.End().End();
}

// Assembles the top level: setup in tag 2, data in tag 3 and the sampling options three
// compartments deep under tag 4. A part that is switched off is left out entirely instead of being
// written empty.
QByteArray BuildExperiment(const ExperimentShape& shape)
{
    RawCompartmentWriter w;
    if (shape.setup) {
        // The count may exceed the sensors that follow, which lets a test claim four sensors and
        // supply two.
        w.Begin(2).UInt16(0, shape.sensorCount.value_or(static_cast<quint16>(shape.sensors.size())));
        for (const SensorShape& sensor : shape.sensors) {
            // Each sensor gets the same two settings, which reappear in the document as
            // shouldZeroOnStart true and adapterMode 3.
            w.Begin(1).Int32(0, sensor.key).Int32(1, sensor.sensorId).Bool(5, true).Int32(8, 3);
            if (!sensor.datasheet.isEmpty()) {
                // The stated size is a field apart from the block's real length, so the two can be
                // made to disagree, for instance 20 stated for a complete datasheet.
                w.Int32(3, sensor.statedSize.value_or(sensor.datasheet.size()));
                w.Bytes(4, sensor.datasheet, Compartment::TypeFixedBlock);
            }
            w.End();
        }
        if (shape.runIndex) {
            w.UInt32(3, *shape.runIndex);
        }
        if (shape.timers) {
            shape.timers(w);
        }
        w.End();
    }
    if (shape.data) {
        w.Begin(3).UInt16(2, static_cast<quint16>(shape.measurements.size()));
        for (const MeasurementShape& m : shape.measurements) {
            WriteMeasurement(w, m);
        }
        w.End();
    }
    if (shape.sampling) {
        w.Begin(4).Begin(1).Begin(2);
        shape.sampling(w);
        w.End().End().End();
    }
    return w.Finish();
}

// Returns the serialized bytes of a datasheet with the given sensor id and name. Each measurement
// is given as its number, then a pair of name and unit.
QByteArray Datasheet(uint16_t sensorId, const QString& name,
                     const std::vector<std::pair<uint16_t, std::pair<QString, QString>>>& measurements)
{
    auto sheet = MakeRawDatasheet(sensorId, "0102");
    sheet->mName = name;
    for (const auto& m : measurements) {
        AddRawMeasurement(*sheet, m.first, m.second.first, m.second.second);
    }
    return WrittenBytes(*sheet);
}

// A handler whose package is built in one folder and recorded as if it lived in another.
class ExperimentJsonTest : public testing::Test
{
protected:
    // Gives the handler two different folders: files are written under build, while the paths
    // recorded in the document point into workbook. Runs once per test and not once per case of a
    // table.
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        // Made before any capture of standard output: without a language file it prints a notice.
        DatasheetLocalizer::GetInstance();
        // Pushes the notice out now, while no capture is active.
        std::fflush(stdout);
        mHandler.mBuildFolder = (mFolder.path() + "/build").toStdString();
        mHandler.workingFolderPath = (mFolder.path() + "/workbook").toStdString();
    }

    // Publishes the experiment; false when the publication threw.
    bool Publish(const QByteArray& bytes)
    {
        mHandler.mRootCompartment = std::make_unique<Compartment>();
        EXPECT_EQ(
            mHandler.mRootCompartment->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())),
            0);
        TAVIKExperimentCompartment experiment(mHandler.mRootCompartment.get());
        try {
            mHandler.publishExperimentJson(experiment);
        } catch (const std::exception& error) {
            mError = error.what();
            return false;
        }
        return true;
    }

    // Names a file where the handler really writes it, under the build folder; RecordedPath gives
    // the matching path as the document states it.
    QString ConfigFile(const QString& name) const { return mFolder.path() + "/build/EPUB/config/" + name; }

    // Reads experiment.json back and parses it. A missing or malformed file is reported as a test
    // failure, but the call still returns a value, so the checks after it go on and may fail as
    // well.
    JsonValue Document() const
    {
        QFile file(ConfigFile("experiment.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        JsonValue document;
        EXPECT_FALSE(
            ReadJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), document)
                .Failed());
        return document;
    }

    // The file services end every line with CR LF.
    std::string Text(const QString& name) const
    {
        QFile file(ConfigFile(name));
        // A file that cannot be opened yields a marker text, so comparing contents also reveals
        // that the file is absent, and an empty file stays distinguishable from a missing one.
        return file.open(QIODevice::ReadOnly) ? file.readAll().replace("\r\n", "\n").toStdString()
                                              : std::string("<missing>");
    }

    std::string RecordedPath(const std::string& name) const
    {
        return (mFolder.path() + "/workbook/EPUB/config/").toStdString() + name;
    }

    QTemporaryDir mFolder;
    QRVHandler mHandler;
    // Holds the message of the latest failed publication. A successful one does not clear it.
    std::string mError;
};

// The sampling interval depends on a unit and an index into that unit's table. With unit 1 index 3
// gives 0.1 seconds and index 27 gives 1e-06; with unit 3 index 2 gives five minutes, written as
// 300 seconds. An index past the table or an unknown unit drops samplingTimeInterval but keeps
// sampleRateUnit, and without a unit both are absent.
TEST_F(ExperimentJsonTest, SamplingMembersFollowTheSamplingOptions)
{
    struct Case
    {
        const char* name;
        std::function<void(RawCompartmentWriter&)> sampling;
        JsonValue expected; // the sampling members, null for absent
    };
    const Case cases[] = {
        {"RateInHertz",
         [](RawCompartmentWriter& w) { w.Int32(0, 1).UInt32(1, 3).Int32(2, 1); },
         {{"isSamplingManual", true}, {"sampleRateUnit", 1}, {"samplingTimeInterval", 0.1}}},
        {"FastestRate",
         [](RawCompartmentWriter& w) { w.UInt32(1, 27).Int32(2, 1); },
         {{"sampleRateUnit", 1}, {"samplingTimeInterval", 1e-06}}},
        {"RateIndexPastTheTable",
         [](RawCompartmentWriter& w) { w.UInt32(1, 28).Int32(2, 1); },
         {{"sampleRateUnit", 1}}},
        {"Seconds",
         [](RawCompartmentWriter& w) { w.UInt32(1, 6).Int32(2, 2); },
         {{"sampleRateUnit", 2}, {"samplingTimeInterval", 60}}},
        {"SecondsPastTheTable",
         [](RawCompartmentWriter& w) { w.UInt32(1, 7).Int32(2, 2); },
         {{"sampleRateUnit", 2}}},
        {"Minutes",
         [](RawCompartmentWriter& w) { w.UInt32(1, 2).Int32(2, 3); },
         {{"sampleRateUnit", 3}, {"samplingTimeInterval", 300}}},
        {"Hours",
         [](RawCompartmentWriter& w) { w.UInt32(1, 1).Int32(2, 4); },
         {{"sampleRateUnit", 4}, {"samplingTimeInterval", 7200}}},
        {"UnknownUnit", [](RawCompartmentWriter& w) { w.UInt32(1, 1).Int32(2, 5); }, {{"sampleRateUnit", 5}}},
        {"NoUnit", [](RawCompartmentWriter& w) { w.UInt32(1, 1); }, JsonValue::object()},
        {"ManualSampling", [](RawCompartmentWriter& w) { w.Int32(0, 2); }, {{"isSamplingManual", false}}},
        {"AutoStop",
         [](RawCompartmentWriter& w) { w.Int32(3, 2).TaggedString(4, 4, 12.5, "12.5").Int32(5, 256); },
         {{"autoStopCondition", 2}, {"autoStopUnitValue", 12.5}, {"autoStopUnitId", 256}}},
        {"AutoStopValueWithoutNumber",
         [](RawCompartmentWriter& w) { w.TaggedString(4, 0, 0, "x"); },
         {{"autoStopUnitValue", 0}}},
        {"NoSamplingOptions", nullptr, JsonValue::object()},
    };
    const char* members[] = {"autoStopCondition", "autoStopUnitId", "autoStopUnitValue",
                             "isSamplingManual",  "sampleRateUnit", "samplingTimeInterval"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        shape.sampling = c.sampling;
        ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
        const JsonValue document = Document();
        for (const char* member : members) {
            // Presence is compared in both directions, so a member that should be absent fails the
            // case too. The values are compared only when both sides have the member.
            EXPECT_EQ(document.contains(member), c.expected.contains(member)) << member;
            if (c.expected.contains(member) && document.contains(member)) {
                EXPECT_EQ(document[member], c.expected[member]) << member;
            }
        }
    }
}

// Timers follow the sensors in sensorList, and the claimed count of four adds no empty entries for
// the two sensors that are not there. The stored run index counts from one and is published from
// zero, so 5 becomes 4.
TEST_F(ExperimentJsonTest, SensorsAndTimersAreListedInSetupOrder)
{
    ExperimentShape shape;
    shape.runIndex = 5;
    // Four sensors are claimed and two are present.
    shape.sensorCount = 4;
    shape.sensors = {
        {11, 1130, QByteArray(), std::nullopt},
        {12, 60001, Datasheet(60001, QStringLiteral("Probe 7"), {{1, {"Alpha", "V"}}}), std::nullopt}};
    shape.timers = [](RawCompartmentWriter& w) {
        // The repeated tags build lists: both tag 2 values go into variableList, and each tag 3
        // starts a new pattern entry that a following tag 4 completes. The second tag 3 has no tag
        // 4 after it, so its entry lacks patternInputIndex.
        w.Begin(6).Int32(0, 4).Int32(1, 13).Double(2, 0.25).Double(2, -1).Int32(3, 1).Int32(4, 0).Int32(3, 0);
        w.Int32(5, 2).End();
        // This timer reuses key 11 of the first sensor and has no other field. It is still listed,
        // with an empty variableList.
        w.Begin(6).Int32(1, 11).End();
    };
    ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
    const JsonValue document = Document();

    const JsonValue expected = JsonValue::parse(R"([
        {"adapterMode": 3, "sensorId": 1130, "shouldZeroOnStart": true},
        {"adapterMode": 3, "sensorId": 60001, "sensorName": "Probe 7", "shouldZeroOnStart": true},
        {"minimumInputCount": 2, "sensorId": 1128, "timerType": 4, "variableList": [0.25, -1],
         "pattern": [{"patternChannelstate": 1, "patternInputIndex": 0}, {"patternChannelstate": 0}]},
        {"sensorId": 1128, "variableList": []}
    ])");
    EXPECT_EQ(document["sensorList"], expected);
    EXPECT_EQ(document["sensorRunIndex"], 4);
    EXPECT_FALSE(document.contains("sensorMeasurementDetails"));
    // A key already taken keeps its first position.
    EXPECT_EQ(mHandler.mSensorIndexById, (std::map<int, int>{{11, 0}, {12, 1}, {13, 2}}));
}

// Without a stored index the published value is -1, which cannot be mistaken for the first run,
// published as 0. An empty setup still yields an empty sensorList and not a missing one.
TEST_F(ExperimentJsonTest, RunIndexIsMinusOneWithoutTheSetupTag)
{
    ExperimentShape shape;
    ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
    const JsonValue document = Document();
    EXPECT_EQ(document["sensorRunIndex"], -1);
    EXPECT_EQ(document["sensorList"], JsonValue::array());
}

// The datasheet is read within its own record whatever size the sensor states for it.
TEST_F(ExperimentJsonTest, DatasheetIsReadWithinItsBlock)
{
    // Two measurements follow the name in the sheet, which gives the shortened block below
    // something to lose at its end while the name stays readable.
    const QByteArray sheet =
        Datasheet(60002, QStringLiteral("Gauge"), {{1, {"Alpha", "V"}}, {2, {"Beta", "mV"}}});
    struct Case
    {
        const char* name;
        QByteArray block;
        std::optional<qint32> statedSize;
        std::optional<std::string> sensorName;
    };
    const Case cases[] = {
        {"Whole", sheet, std::nullopt, std::string("Gauge")},
        {"StatedLargerThanTheBlock", sheet.left(sheet.size() - 30), 8192, std::string("Gauge")},
        // Only the first 20 bytes are parsed: the name further on is not reached.
        {"StatedSmallerThanTheBlock", sheet, 20, std::string("!Gauge")},
        {"BlockBeyondTheLimit", sheet + QByteArray(8192, '\0'), std::nullopt, std::nullopt},
        {"NegativeSize", sheet, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        shape.sensors = {{11, 60002, c.block, c.statedSize}};
        ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
        const JsonValue sensor = Document()["sensorList"][0];
        EXPECT_EQ(sensor.contains("sensorName"), c.sensorName.has_value());
        // A leading exclamation mark turns the check around: a sensorName must be present but must
        // differ from the rest of the text.
        if (c.sensorName && c.sensorName->front() == '!' && sensor.contains("sensorName")) {
            EXPECT_NE(sensor["sensorName"], c.sensorName->substr(1));
        } else if (c.sensorName && sensor.contains("sensorName")) {
            EXPECT_EQ(sensor["sensorName"], *c.sensorName);
        }
    }
}

// Sensor 99 exists in neither setup. Once the setup has a sensor, the orphaned measurement is
// dropped and the list has 3 entries; without sensors it stays and the list has 4. The DMVAR1
// entry has the same unknown owner but is kept both times.
TEST_F(ExperimentJsonTest, SensorMeasurementsWithoutTheirSensorAreLeftOut)
{
    MeasurementShape orphan;
    orphan.name = QStringLiteral("#1");
    orphan.owner = 99;
    // Two runs are needed: the first run's file gets overwritten by the next entry when the orphan
    // is dropped, while a leftover of the second run would still show.
    orphan.runs = {RunShape{1u, std::nullopt, false, 0.0, 1u, std::nullopt, {ValueBlock(Numbers({1}))}},
                   RunShape{2u, std::nullopt, false, 0.0, 2u, std::nullopt, {ValueBlock(Numbers({3}))}}};
    MeasurementShape typedIn = orphan;
    typedIn.name = QStringLiteral("DMVAR1");
    typedIn.runs = {RunShape{1u, std::nullopt, false, 0.0, 1u, std::nullopt, {ValueBlock(Numbers({2}))}}};
    struct Case
    {
        const char* name;
        std::vector<SensorShape> sensors;
        std::size_t expectedCount;
        std::string expectedFirstRow;
    };
    // The case that expects no run_M2_R1.csv comes before the case that writes it, since both
    // publish into the same folder.
    const Case cases[] = {
        // The sensor without a datasheet still makes the datasheet details exist.
        {"SetupWithASensor", {{11, 1130, QByteArray(), std::nullopt}}, 3, "1,2\n"},
        {"SetupWithoutSensors", {}, 4, "1,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        shape.sensors = c.sensors;
        shape.measurements = {orphan, typedIn};
        ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
        const JsonValue list = Document()["measurementList"];
        ASSERT_EQ(list.size(), c.expectedCount);
        // The kept entry is looked up from the end because its index depends on the case: 2 when
        // the orphan is dropped, 3 when it stays.
        const JsonValue& last = list.back();
        EXPECT_EQ(last["isUserDefined"], true);
        ASSERT_EQ(last["runList"].size(), 1u);
        EXPECT_EQ(last["runList"][0]["dataFilePath"],
                  RecordedPath(c.expectedCount == 3 ? "run_M2_R0.csv" : "run_M3_R0.csv"));
        // The next entry takes a left-out entry's position, and none of its files stay behind.
        EXPECT_EQ(Text("run_M2_R0.csv"), "X,Y\n" + c.expectedFirstRow);
        EXPECT_EQ(QFileInfo::exists(ConfigFile("run_M2_R1.csv")), c.expectedCount == 4);
    }
}

// Covers how the number, name and interval of a run combine. An interval flag of false gives
// timeInterval -1, a missing flag gives 0, and a run that claims an interval but has no values is
// not listed. The name "Set #3" overrides the stored number 7, whereas "Run 5" leaves it alone.
// Without a stored number "Run  -12x" yields -12, and its period of 2.0 is then not used either.
TEST_F(ExperimentJsonTest, RunsAreListedWithTheirNumbersAndIntervals)
{
    struct Case
    {
        const char* name;
        RunShape run;
        bool listed;
        JsonValue expected; // the run entry without its file path
    };
    const QByteArray two = ValueBlock(Numbers({1, 2}));
    const Case cases[] = {
        {"NoIntervalWithoutValues",
         {7u, std::nullopt, false, 0.5, 1u, 0u, {}},
         true,
         {{"isStringData", false}, {"isTimeBased", false}, {"runNumber", 7}, {"timeInterval", -1}}},
        {"IntervalWithoutValues", {7u, std::nullopt, true, 0.5, 1u, 0u, {}}, false, nullptr},
        {"IntervalWithValues",
         {7u, std::nullopt, true, 0.5, 1u, std::nullopt, {two}},
         true,
         {{"isStringData", false}, {"isTimeBased", true}, {"runNumber", 7}, {"timeInterval", 0.5}}},
        {"SetNameReplacesTheNumber",
         {7u, QStringLiteral("Set #3"), false, 1.0, 1u, std::nullopt, {two}},
         true,
         {{"isStringData", false}, {"isTimeBased", false}, {"runNumber", 3}, {"timeInterval", -1}}},
        {"RunNameKeepsTheNumber",
         {7u, QStringLiteral("Run 5"), std::nullopt, std::nullopt, 1u, 2u, {two}},
         true,
         {{"isStringData", false}, {"isTimeBased", false}, {"runNumber", 7}, {"timeInterval", 0}}},
        {"RunNameWithoutNumber",
         {std::nullopt, QStringLiteral("Run  -12x"), true, 2.0, 1u, 2u, {two}},
         true,
         {{"isStringData", false}, {"isTimeBased", false}, {"runNumber", -12}, {"timeInterval", 0}}},
        {"NoGeneralData",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1u, 2u, {two}},
         true,
         {{"isStringData", false}, {"isTimeBased", false}, {"runNumber", 0}, {"timeInterval", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        MeasurementShape m;
        m.runs = {c.run};
        shape.measurements = {m};
        ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
        // Two entries precede the supplied measurement, so the list has an index 2 even when the
        // run itself is left out.
        const JsonValue entry = Document()["measurementList"][2];
        EXPECT_EQ(entry["getNewSetGetsPriorSetDataBool"], true);
        if (!c.listed) {
            EXPECT_EQ(entry["runList"], JsonValue::array());
            continue;
        }
        ASSERT_EQ(entry["runList"].size(), 1u);
        JsonValue run = entry["runList"][0];
        EXPECT_EQ(run["dataFilePath"], RecordedPath("run_M2_R0.csv"));
        // The path depends on the temporary folder, so it is checked on its own and removed before
        // the rest of the entry is compared as a whole.
        run.erase("dataFilePath");
        EXPECT_EQ(run, c.expected);
    }
}

// Pins the rows of the CSV file for numbers, texts, staggered sensors and typed-in values.
// Numbering runs on across blocks. A record that reaches past its block ends the values of the
// whole run, so the intact block after it adds no row.
TEST_F(ExperimentJsonTest, RunDataFilesHoldOneRowPerRecord)
{
    struct Case
    {
        const char* name;
        // When set, the setup keeps its sensor and the run gets a period of 0.5. When unset, the
        // measurement still names key 11, but the sensor list is emptied and the period is 0.
        std::optional<qint32> owner; // the sensor 1130 of the setup has key 11
        QString measurementName;
        bool holdsText;
        bool withStandardId;
        std::vector<QByteArray> blocks;
        std::string expected;
    };
    // Mixes records with and without a number. Those without one write no row but still use up
    // their row number, so row 4 follows row 2 and the sixth record leaves nothing. The numbers 1
    // and 3 come out as 0 and 2, while 2.5 and 7 stay as they are.
    const std::vector<Value> typedIn = {{1, ""}, {2.5, ""}, {std::nullopt, "x"},
                                        {7, ""}, {3, ""},   {std::nullopt, ""}};
    // Staggering puts as many blank rows before and after the values as the measurement number
    // less one: two values of #2 fill 4 rows, two values of #3 fill 6. In the text case a zero
    // character ends the text, so b, zero, z becomes b, and CR and LF each become a space. The
    // single letters a and c come out as 0 and 1, and a comma is written without quotes.
    const Case cases[] = {
        {"Values", std::nullopt, "#1", false, false, {ValueBlock(Numbers({1.5, 2}))}, "X,Y\n1,1.5\n2,2\n"},
        {"ValuesOverTwoBlocks",
         std::nullopt,
         "#1",
         false,
         false,
         {ValueBlock(Numbers({1, -0.25})), ValueBlock(Numbers({1e-05}))},
         "X,Y\n1,1\n2,-0.25\n3,1e-05\n"},
        {"FifteenDigits",
         std::nullopt,
         "#1",
         false,
         false,
         {ValueBlock(Numbers({0.1 + 0.2, 123456789012345678.0, 1.0 / 3}))},
         "X,Y\n1,0.3\n2,1.23456789012346e+17\n3,0.333333333333333\n"},
        {"RecordPastItsBlockEndsTheValues",
         std::nullopt,
         "#1",
         false,
         false,
         {ValueBlock(Numbers({4})) + RawCompartmentWriter::U32(100) + QByteArray(8, '\0'),
          ValueBlock(Numbers({5}))},
         "X,Y\n1,4\n"},
        {"SecondMeasurementOfTheStaggeredSensor",
         11,
         "#2",
         false,
         false,
         {ValueBlock(Numbers({4, 5}))},
         "X,Y\n1,\n2,4\n3,5\n4,\n"},
        {"ThirdMeasurementOfTheStaggeredSensor",
         11,
         "#3",
         false,
         false,
         {ValueBlock(Numbers({4, 5}))},
         "X,Y\n1,\n2,\n3,4\n4,5\n5,\n6,\n"},
        {"Texts",
         std::nullopt,
         "#1",
         true,
         false,
         {ValueBlock({{std::nullopt, "a"},
                      {std::nullopt, QStringLiteral("b") + QChar(0) + "z"},
                      {std::nullopt, "c"}}),
          ValueBlock({{std::nullopt, "d\r\ne, f"}})},
         "X,Y\n1,0\n2,b\n3,1\n4,d  e, f\n"},
        {"TypedInValues",
         std::nullopt,
         "DMVAR1",
         false,
         true,
         {ValueBlock(typedIn)},
         "X,Y\n1,0\n2,2.5\n4,7\n5,2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        shape.sensors = {{11, 1130, QByteArray(), std::nullopt}};
        MeasurementShape m;
        m.name = c.measurementName;
        m.owner = c.owner.value_or(11);
        m.holdsText = c.holdsText;
        m.withStandardId = c.withStandardId;
        // Only time-based runs of a sensor's measurement are staggered.
        m.runs = {RunShape{1u, std::nullopt, true, c.owner ? 0.5 : 0.0, 1u, std::nullopt, c.blocks}};
        if (!c.owner) {
            shape.sensors.clear();
        }
        shape.measurements = {m};
        ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
        EXPECT_EQ(Text("run_M2_R0.csv"), c.expected);
        const JsonValue run = Document()["measurementList"][2]["runList"][0];
        EXPECT_FALSE(run.contains("sensorId"));
        EXPECT_FALSE(run.contains("measurementId"));
        // Removed so that a case whose run file is not written reads the missing marker instead of
        // the rows of the case before.
        QFile::remove(ConfigFile("run_M2_R0.csv"));
    }
}

// Every value is written as %.15g writes it: tricky values and many random ones against the exact
// conversion.
TEST_F(ExperimentJsonTest, ValuesAreWrittenWithFifteenSignificantDigits)
{
    // Hand-picked edges: rounding up to the next power of ten, the switch between fixed and
    // exponent notation around 1e-4 and 1e15, subnormal numbers, the largest and smallest normal
    // values, negative zero, near-ties in the last digit, and values that are not finite.
    std::vector<double> values = {0.1 + 0.2,
                                  1e15 - 0.0625,
                                  999999999999999.9,
                                  999999999999999.4,
                                  99999.99999999999,
                                  1e-05,
                                  1e-4,
                                  0.000123456789012345678,
                                  123456789012345.6,
                                  1e15,
                                  1e16,
                                  123456789012345678.0,
                                  5e-324,
                                  -3.3e-310,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  -0.0,
                                  0,
                                  1e21,
                                  0.5,
                                  -2.5,
                                  100000,
                                  0.1234567890123455,
                                  1.0000000000000155,
                                  2.0000000000000155,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    // The fixed seed makes a failure repeatable with the same values.
    QRandomGenerator random(79);
    for (int i = 0; i < 20000; ++i) {
        double value = 0;
        // Random bits cover the whole exponent range. Patterns that decode to NaN or infinity are
        // drawn again; those values are already in the list above.
        do {
            const quint64 bits = random.generate64();
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value));
        values.push_back(value);
        // Values as a sensor gives them: few digits, then arithmetic on them.
        values.push_back(random.bounded(100000) * 0.001 + random.bounded(1000) * 1e-7);
        // Full-precision values across the range %.15g writes in fixed notation.
        values.push_back(random.generateDouble() * std::pow(10.0, random.bounded(-4, 16)));
    }
    std::string expected = "X,Y\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Large enough for the longest form: a sign, 15 digits, a point and an exponent, or the
        // leading zeros of a small fixed number. to_chars adds no terminator, so the text ends at
        // written.ptr.
        char buffer[64];
        const auto written =
            std::to_chars(buffer, buffer + sizeof buffer, values[i], std::chars_format::general, 15);
        expected += std::to_string(i + 1) + "," + std::string(buffer, written.ptr) + "\n";
    }
    std::vector<Value> records;
    for (double value : values) {
        records.push_back({value, QString()});
    }
    std::vector<QByteArray> blocks;
    // Splits the 28 listed and 60000 random values into 31 blocks, the last holding 28 records.
    // Row numbers therefore have to carry on across many block borders.
    for (std::size_t from = 0; from < records.size(); from += 2000) {
        blocks.push_back(ValueBlock(std::vector<Value>(
            records.begin() + static_cast<std::ptrdiff_t>(from),
            records.begin() + static_cast<std::ptrdiff_t>(std::min(from + 2000, records.size())))));
    }
    ExperimentShape shape;
    MeasurementShape m;
    m.runs = {RunShape{1u, std::nullopt, false, 0.0, 1u, std::nullopt, blocks}};
    shape.measurements = {m};
    ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
    const std::string text = Text("run_M2_R0.csv");
    // The first differing line, rather than megabytes of text.
    std::size_t line = 0;
    for (std::size_t at = 0; at < std::min(text.size(), expected.size()); ++at) {
        if (text[at] != expected[at]) {
            const std::size_t from = expected.rfind('\n', at) + 1;
            FAIL() << "line " << line << ": " << text.substr(from, 40) << " instead of "
                   << expected.substr(from, expected.find('\n', from) - from);
        }
        line += text[at] == '\n' ? 1 : 0;
    }
    // The loop stops at the shorter text, so this catches an output that is cut off or has extra
    // rows.
    EXPECT_EQ(text.size(), expected.size());
}

// The R part of the file name is the data list's run number less one, in unsigned arithmetic: 3
// gives R2, and 0 wraps to R4294967295. The general data says run 1 in all three cases and has no
// influence. Without a number no run file is written, and the recorded path is the bare config
// folder.
TEST_F(ExperimentJsonTest, RunFileNamesComeFromTheDataList)
{
    struct Case
    {
        const char* name;
        std::optional<quint32> fileRun;
        std::optional<std::string> file; // written and recorded; none: the folder is recorded
    };
    const Case cases[] = {
        {"RunThree", 3u, std::string("run_M2_R2.csv")},
        {"RunZero", 0u, std::string("run_M2_R4294967295.csv")},
        {"NoRunNumber", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        MeasurementShape m;
        m.runs = {
            RunShape{1u, std::nullopt, false, 0.0, c.fileRun, std::nullopt, {ValueBlock(Numbers({1}))}}};
        shape.measurements = {m};
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
        const std::string trace = testing::internal::GetCapturedStdout();
        const JsonValue run = Document()["measurementList"][2]["runList"][0];
        EXPECT_EQ(run["dataFilePath"], RecordedPath(c.file.value_or("")));
        // The run file's name, when it has one, and its path are named on standard output.
        const std::string named = c.file ? "---- outputFileName is: " + *c.file + "\n" : std::string();
        EXPECT_EQ(trace, named + "outputFilePath is : " + RecordedPath(c.file.value_or("")) + "\n");
        if (c.file) {
            EXPECT_EQ(Text(QString::fromStdString(*c.file)), "X,Y\n1,1\n");
        }
        const QStringList written = QDir(ConfigFile("")).entryList(QDir::Files);
        // Counts every file in the folder: experiment.json plus the run file if there is one. This
        // holds only because the run file of the previous case is deleted at the end of the loop.
        EXPECT_EQ(written.size(), c.file ? 2 : 1) << written.join(',').toStdString();
        for (const QString& name : written) {
            if (name != "experiment.json") {
                QFile::remove(ConfigFile(name));
            }
        }
        // Nothing is written where the path is recorded: the caller moves the package there.
        EXPECT_FALSE(QFileInfo::exists(mFolder.path() + "/workbook"));
    }
}

// Publishes and reads the document back while the process uses a decimal comma. Both the CSV rows
// and the JSON number must keep the point, since a comma would add a column to a row.
TEST_F(ExperimentJsonTest, NumbersDoNotFollowTheDecimalComma)
{
    CommaDecimalLocale comma;
    // Without this check the test would pass on a system where the comma locale is not available,
    // having tested nothing.
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    ExperimentShape shape;
    shape.sampling = [](RawCompartmentWriter& w) { w.UInt32(1, 24).Int32(2, 1); };
    MeasurementShape m;
    m.runs = {
        RunShape{1u, std::nullopt, false, 0.0, 1u, std::nullopt, {ValueBlock(Numbers({1.5, -2.25e-7}))}}};
    shape.measurements = {m};
    ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
    EXPECT_EQ(Text("run_M2_R0.csv"), "X,Y\n1,1.5\n2,-2.25e-07\n");
    EXPECT_EQ(Document()["samplingTimeInterval"], 4e-06);
}

// Either missing part is enough for the publication to throw, and experiment.json must not exist
// afterwards. The check would notice a file from any of the three cases, as they share the folder.
TEST_F(ExperimentJsonTest, AnExperimentWithoutSetupOrDataIsRefused)
{
    struct Case
    {
        const char* name;
        bool setup;
        bool data;
    };
    const Case cases[] = {{"NoSetup", false, true}, {"NoData", true, false}, {"Neither", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentShape shape;
        shape.setup = c.setup;
        shape.data = c.data;
        EXPECT_FALSE(Publish(BuildExperiment(shape)));
        EXPECT_FALSE(QFileInfo::exists(ConfigFile("experiment.json")));
    }
}

// Names and units of a sensor's measurements come from its datasheet: the name replaces the stored
// one, and a unit the file left open gets the datasheet's unit.
TEST_F(ExperimentJsonTest, SensorMeasurementsTakeNamesAndUnitsFromTheDatasheet)
{
    ExperimentShape shape;
    shape.sensors = {
        {11, 60003,
         Datasheet(60003, QStringLiteral("Meter"), {{1, {"Voltage", "V"}}, {2, {"Drift", "furlongs"}}}),
         std::nullopt}};
    MeasurementShape voltage;
    voltage.name = QStringLiteral("#1");
    voltage.owner = 11;
    // The stored unit is left open. Both measurements share this, since drift is copied from
    // voltage, and differ only in the name that selects datasheet measurement 1 or 2.
    voltage.unitIds = {-1};
    MeasurementShape drift = voltage;
    drift.name = QStringLiteral("#2");
    shape.measurements = {voltage, drift};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Publish(BuildExperiment(shape))) << mError;
    // One line of standard output per measurement of the datasheet.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pair processedpair processed");
    const JsonValue list = Document()["measurementList"];
    ASSERT_EQ(list.size(), 4u);

    EXPECT_EQ(list[2]["measurementName"], "Voltage");
    // The unit V resolves to id 768, which replaces the open -1 both as the default unit and in
    // the unit list.
    EXPECT_EQ(list[2]["defaultUnitId"], 768);
    EXPECT_EQ(list[2]["standardMeasurementId"], 3);
    EXPECT_EQ(list[2]["unitList"][0]["unitId"], 768);
    EXPECT_EQ(list[2]["unitList"][0]["unitName"], "V");

    // A unit the localizer does not know keeps the unit open, with the datasheet's unit name.
    EXPECT_EQ(list[3]["measurementName"], "Drift");
    EXPECT_EQ(list[3]["unitList"][0]["unitName"], "furlongs");
    EXPECT_EQ(list[3]["unitList"][0]["unitId"], list[3]["defaultUnitId"]);
}

// A measurement record that cannot be read keeps its place in the list, empty, and the rest of the
// experiment is still described.
TEST_F(ExperimentJsonTest, AnUnreadableMeasurementKeepsItsPlace)
{
    RawCompartmentWriter w;
    w.Begin(2).UInt16(0, 1).Begin(1).Int32(0, 11).Int32(1, 1130).End().End();
    // Tag 4 carries a plain integer where a measurement compartment belongs, while the count
    // claims one measurement. The shapes cannot express this, so the bytes are written by hand.
    w.Begin(3).UInt16(2, 1).Int32(4, 5).End();
    ASSERT_TRUE(Publish(w.Finish())) << mError;
    const JsonValue list = Document()["measurementList"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2], JsonValue::object());
}

// A package that misses a file is not complete: the publication fails instead of going on without it.
TEST_F(ExperimentJsonTest, AFileThatCannotBeWrittenEndsThePublication)
{
    const char* blocked[] = {"run_M2_R0.csv", "experiment.json"};
    for (const char* name : blocked) {
        SCOPED_TRACE(name);
        // Clears what the previous case left. Its folder in place of run_M2_R0.csv would otherwise
        // stop the second case before it reached experiment.json.
        QDir(mFolder.path()).removeRecursively();
        // A folder with the name of the output file makes opening that file for writing fail,
        // without depending on access rights. mkpath also recreates the temporary folder removed
        // just above.
        ASSERT_TRUE(QDir().mkpath(ConfigFile(name)));
        ExperimentShape shape;
        MeasurementShape m;
        m.runs = {RunShape{1u, std::nullopt, false, 0.0, 1u, std::nullopt, {ValueBlock(Numbers({1}))}}};
        shape.measurements = {m};
        EXPECT_FALSE(Publish(BuildExperiment(shape)));
        EXPECT_NE(mError.find("could not be written"), std::string::npos) << mError;
    }
}

} // namespace qrv_experiment_json_test
