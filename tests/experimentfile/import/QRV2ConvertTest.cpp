// The converter of second-generation packages over a helper that serves the package's JSON from memory
// and its run files from a temporary folder: one row per case of the package that changes what is
// written, each converted the way the workbook manager does (sections in order, any throw a failure).
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "experimentfile/import/ImportFixedElements.h"
#include "experimentfile/import/ImportHardware.h"
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2ExperimentConvert.h"
#include "experimentfile/import/QRV2ImportLimits.h"
#include "experimentfile/import/QRV2TestPackage.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QDebug>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace qrv2_convert_test {

using namespace QRV2TestPackage;

// Sensor id used by most of the packages below. The measurement number is the ID attribute of a
// Measurement element inside the written Sensor, and it is a different number from a position in
// the package's measurement list.
constexpr int kTemperatureProbe = 4101; // measurement 2: temperature

// Every element of that tag below parent, in document order.
std::vector<QDomElement> All(const QDomElement& parent, const QString& tag)
{
    // elementsByTagName searches the whole subtree, not only direct children, so a caller can ask
    // a section for elements nested at any depth. Copying into a vector gives callers size(),
    // front() and indexing on plain element handles.
    std::vector<QDomElement> found;
    const QDomNodeList nodes = parent.elementsByTagName(tag);
    for (int i = 0; i < nodes.count(); ++i) {
        found.push_back(nodes.at(i).toElement());
    }
    return found;
}

// Direct children only, unlike All. Repeated tags are kept, so comparing the result with an
// expected vector checks order, number and the absence of extra elements at once.
std::vector<QString> ChildTags(const QDomElement& parent)
{
    std::vector<QString> tags;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        tags.push_back(e.tagName());
    }
    return tags;
}

// The data sources by name.
std::map<QString, QDomElement> Sources(const QDomElement& repository)
{
    // The key is MeasurementName, so two sources of one name collapse into the later one and the
    // map's size counts distinct names, not elements. Tests that expect several sources therefore
    // give them different names or check the renamed ones.
    std::map<QString, QDomElement> sources;
    for (const QDomElement& e : All(repository, QStringLiteral("DataSource"))) {
        sources[e.attribute(QStringLiteral("MeasurementName"))] = e;
    }
    return sources;
}

// Puts the time and index entries in front of the given ones, so time is at index 0, index at 1
// and the first entry passed in at 2. That is why a calculation refers to the first column of a
// case as Variable("[V]", 2, 0).
JsonValue Measurements(std::vector<JsonValue> entries)
{
    JsonValue list = JsonValue::array({TimeEntry(), IndexEntry()});
    for (JsonValue& entry : entries) {
        list.push_back(std::move(entry));
    }
    return list;
}

// A single sensor object, not a list. Cases wrap it in JsonValue::array, except the one that needs
// a sensorList of the wrong type.
const JsonValue kProbe = {{"sensorId", kTemperatureProbe}, {"sensorName", "Temperature Probe"}};

// The memory maps the process holds now.
int MemoryMaps()
{
    // On Linux this file holds one line per mapping, so counting newlines counts mappings. Where
    // it cannot be opened the result is -1, and a difference of two such calls is then 0.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().count('\n') : -1;
}

// What one call of Convert leaves behind. After a failure the document holds whatever had been
// written up to the throw and filesToDelete may still be empty, so checks on a refused package
// look at the log.
struct Conversion
{
    bool converted = false;
    QDomDocument document;
    QStringList log;
    std::vector<QString> filesToDelete;

    // Looks only among the root's direct children. A missing section comes back as a null element,
    // whose attributes read as empty strings and whose children are null, so chained lookups don't
    // crash but simply find nothing.
    QDomElement Section(const char* name) const
    {
        return document.documentElement().firstChildElement(QString::fromLatin1(name));
    }
    // Case-sensitive search over all captured lines joined together; it does not tell which line
    // held the text or how often.
    bool Logged(const char* text) const { return log.join('\n').contains(QString::fromLatin1(text)); }
};

// One package case: how it differs from an empty package, whether it converts, what it writes.
struct Case
{
    // The name is shown through SCOPED_TRACE when a check of the row fails. arrange receives the
    // helper and, as second argument, that same helper's experiment, so either way of changing it
    // reaches the converter. A null check is allowed only in the first table, whose loop tests for
    // it before calling.
    const char* name;
    std::function<void(FakeConversionHelper&, JsonValue& experiment)> arrange;
    bool converts;
    std::function<void(const Conversion&)> check;
};

// One fixture object serves a whole table of cases, so SetUp runs once per test while Fresh runs
// before each case. The staging path, numbered ids, fixed ids and sensor periods are reached
// without an object of the fixture, which is why they are reset or put back explicitly.
class QRV2ConvertTest : public ::testing::Test
{
protected:
    // Runs once for the suite, before any SetUp. The resource path has to be set first because the
    // datasheets are loaded from the resources it points to.
    static void SetUpTestSuite()
    {
        SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }
    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running, so no test works
        // without its temporary folder.
        ASSERT_TRUE(mDir.isValid());
        // Remembered before it is replaced, so that TearDown can give the next suite in this
        // process the staging path it had. The subfolders are created only after the switch, which
        // puts them inside the temporary folder.
        mOtherStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mDir.path()));
        CreateStagingSubfolders();
        // The helper is handed this folder, and Config builds paths into it, so a run file written
        // by a test is where the converter looks for it. mkpath also creates the EPUB folder above
        // it.
        mConfig = mDir.path().toStdString() + "/EPUB/config";
        QDir().mkpath(QString::fromStdString(mConfig));
        Fresh();
    }
    // A new package of no sensors and no measurements, and nothing left of an earlier conversion.
    void Fresh()
    {
        // A new helper also drops the pages, the read and write counts and the page hook of the
        // case before. Experiment and table of contents are then valid but empty, so a case has to
        // state only what it changes.
        mHelper = std::make_unique<FakeConversionHelper>(mConfig);
        mHelper->experiment = Experiment(JsonValue::array(), Measurements({}));
        mHelper->toc = Toc({});
        // These two calls take no object: what they clear outlives both the converter and the
        // helper. Without them a case could meet ids or sensor periods registered by an earlier
        // one, and its result would depend on the order of the table.
        ImportHelper::ResetFixedEUIDs();
        ImportHelper::ClearSensorPeriods();
    }
    void TearDown() override
    {
        // The numbered ids are cleared here as well, though Convert clears them at its start, so
        // that none are left for tests outside this fixture.
        ImportHelper::ResetFixedEUIDs();
        ImportHelper::ClearSensorPeriods();
        ZNumberedObjectID::ClearAll();
        SetExperimentStagingPath(mOtherStaging);
    }

    std::string Config(const std::string& name) const { return mConfig + "/" + name; }

    // The sections written as the workbook manager writes them; OnWritten only after a whole success.
    Conversion Convert(bool written = true)
    {
        // Creates all sections first, fills them in a fixed order and reports how far it got. The
        // log capture starts before the converter exists, so messages from its constructor are
        // included.
        Conversion result;
        LogCapture log;
        QDomElement root = result.document.createElement(QStringLiteral("TavikExperiment"));
        result.document.appendChild(root);
        try {
            // Numbering starts afresh for each conversion, before the converter can hand out a
            // first number; otherwise the numbers in the document would continue from the previous
            // case.
            ZNumberedObjectID::ClearAll();
            JsonValue state = JsonValue::object();
            QRV2ExperimentConvert converter(state, *mHelper, "5.1");
            // The order of the elements in the document, which is not the order of filling:
            // NameFactory stands second but is filled last.
            const char* names[] = {"Header",         "NameFactory",        "Hardware",
                                   "DataRepository", "CalculationManager", "ExperimentControl",
                                   "Workbook"};
            // QDomElement is a handle to a shared node, so writing through the copy in the map
            // changes the element already appended to the root.
            std::map<std::string, QDomElement> sections;
            for (const char* name : names) {
                sections[name] = result.document.createElement(QString::fromLatin1(name));
                root.appendChild(sections[name]);
            }
            converter.WriteHeader(sections["Header"]);
            converter.WriteHardware(sections["Hardware"]);
            converter.WriteDataRepository(sections["DataRepository"]);
            converter.WriteCalculationManager(sections["CalculationManager"]);
            converter.WriteExperimentControl(sections["ExperimentControl"]);
            converter.WriteWorkbook(sections["Workbook"]);
            // Has to follow every section writer, because it stores the state of the numbered ids
            // that those writers may still advance.
            ZNumberedObjectID::SaveAll(sections["NameFactory"]);
            // Taken before OnWritten, so a test can compare the list with what is really gone from
            // the disk afterwards.
            result.filesToDelete = converter.GetFilesToDelete();
            if (written) {
                converter.OnWritten();
            }
            // Reached only when no section and no later step has thrown, so true stands for the
            // complete sequence.
            result.converted = true;
        } catch (const ImportFormatError& e) {
            // Only ImportFormatError counts as a refusal. An exception of another type leaves
            // Convert and fails the test, even in a case that expects converts to be false. The
            // message is written before the captured lines are read, so a check can look for the
            // reason with Logged.
            qDebug() << "conversion failed:" << e.what();
        }
        result.log = log.Lines();
        return result;
    }

    // QTemporaryDir removes the folder and its contents when the fixture is destroyed, so run
    // files left by refused packages need no clean-up of their own.
    QTemporaryDir mDir;
    QDir mOtherStaging;
    std::string mConfig;
    std::unique_ptr<FakeConversionHelper> mHelper;
};

// Each row changes one thing in an otherwise empty package and states the outcome. Rows are
// independent of each other, so a new one can be added at any place in the table.
TEST_F(QRV2ConvertTest, EachCaseOfThePackageConvertsAsItShould)
{
    const Case cases[] = {
        {"a package without sensors writes hardware without sensors",
         [](FakeConversionHelper&, JsonValue& e) { e.erase("sensorList"); }, true,
         [](const Conversion& c) {
             EXPECT_EQ(c.Section("Hardware").attribute("Version"), "1");
             EXPECT_TRUE(All(c.Section("Hardware"), "Sensor").empty());
         }},
        {"a sensor list that is not a list holds no sensors",
         [](FakeConversionHelper&, JsonValue& e) { e["sensorList"] = kProbe; }, true,
         [](const Conversion& c) {
             EXPECT_EQ(c.Section("Hardware").attribute("Version"), "1");
             EXPECT_TRUE(All(c.Section("Hardware"), "Sensor").empty());
         }},
        {"a sensor no longer known keeps its position",
         [](FakeConversionHelper&, JsonValue& e) {
             // The unknown sensor takes position 0 and the probe position 1, and the measurement
             // refers to position 1. Only the probe is written, so a converter that counted just
             // the sensors it kept would look for position 1 in a list of one and lose the
             // measurement.
             e["sensorList"] = JsonValue::array({{{"sensorId", 5151}}, kProbe});
             e["measurementList"] = Measurements({SensorMeasurement("Temperature", 1, 2, kDegreesC)});
         },
         true,
         [](const Conversion& c) {
             const std::vector<QDomElement> sensors = All(c.Section("Hardware"), "Sensor");
             ASSERT_EQ(sensors.size(), 1u);
             EXPECT_EQ(sensors[0].attribute("ID"), QString::number(kTemperatureProbe));
             QString measurementId;
             // Finds the id the hardware section gave to the probe's measurement 2. The data
             // source must carry the same EUID, since that equality is what ties the recorded
             // column to its sensor.
             for (const QDomElement& m : All(sensors[0], "Measurement")) {
                 if (m.attribute("ID") == "2") {
                     measurementId = m.attribute("EUID");
                 }
             }
             const auto sources = Sources(c.Section("DataRepository"));
             ASSERT_EQ(sources.count("Temperature"), 1u);
             EXPECT_EQ(sources.at("Temperature").attribute("EUID"), measurementId);
             EXPECT_EQ(sources.at("Temperature").attribute("DataMeasSourceType"), "1000");
         }},
        {"a measurement of a sensor beyond the list is dropped",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array({kProbe});
             // The list holds one sensor, at position 0, and the measurement asks for position 3.
             // The package still converts; only this measurement is left out.
             e["measurementList"] = Measurements({SensorMeasurement("Gone", 3, 2, kDegreesC)});
         },
         true, [](const Conversion& c) { EXPECT_TRUE(Sources(c.Section("DataRepository")).empty()); }},
        {"measurements their sensor does not have get ids of their own",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array({kProbe});
             // Both columns name sensor 0 and a measurement 9 that the probe does not have. With
             // sensor and measurement equal, an id derived from that pair would be the same for
             // both, so the check asks for two different ones.
             e["measurementList"] = Measurements(
                 {SensorMeasurement("Odd", 0, 9, kDegreesC), SensorMeasurement("Odder", 0, 9, kDegreesC)});
         },
         true,
         [](const Conversion& c) {
             const auto sources = Sources(c.Section("DataRepository"));
             ASSERT_EQ(sources.size(), 2u);
             const QUuid first(sources.at("Odd").attribute("EUID"));
             EXPECT_FALSE(first.isNull());
             EXPECT_NE(first, QUuid(sources.at("Odder").attribute("EUID")));
             EXPECT_TRUE(c.Logged("gets an id of its own"));
         }},
        {"timers become the timer sensor of their kind where the datasheets know it",
         [](FakeConversionHelper&, JsonValue& e) {
             // All three share one sensorId and differ only in timerType. The expected ids follow
             // 23000 + timerType: 3 gives 23003 and 15 gives 23015. Type 14 has no such sensor in
             // the datasheets and keeps 1128.
             e["sensorList"] = JsonValue::array({{{"sensorId", 1128}, {"timerType", 3}},
                                                 {{"sensorId", 1128}, {"timerType", 14}},
                                                 {{"sensorId", 1128}, {"timerType", 15}}});
         },
         true,
         [](const Conversion& c) {
             std::vector<QString> ids;
             for (const QDomElement& sensor : All(c.Section("Hardware"), "Sensor")) {
                 ids.push_back(sensor.attribute("ID"));
             }
             EXPECT_EQ(ids, (std::vector<QString>{"23003", "1128", "23015"}));
         }},
        {"a signal generator with only a frequency takes the defaults",
         [](FakeConversionHelper&, JsonValue& e) {
             e["SigGenState"] = {{"frequency", 250}};
         },
         true,
         [](const Conversion& c) {
             const QDomElement state = c.Section("Workbook").firstChildElement("SigGenState");
             EXPECT_EQ(state.attribute("RecordVoltage"), "FALSE");
             EXPECT_EQ(state.attribute("RecordCurrent"), "FALSE");
             EXPECT_EQ(state.attribute("EnableOnRecord"), "FALSE");
             EXPECT_EQ(state.attribute("MaximumFrequency"), "50000");
             // The generator shows up in two places: its settings in the workbook section and an
             // Output in the hardware section. The frequency of 250 is the one value that comes
             // from the package; the others are what the converter fills in.
             const std::vector<QDomElement> outputs = All(c.Section("Hardware"), "Output");
             ASSERT_EQ(outputs.size(), 1u);
             EXPECT_EQ(outputs[0].attribute("WaveType"), "1");
             EXPECT_EQ(outputs[0].attribute("Frequency"), "250");
             EXPECT_EQ(outputs[0].parentNode().toElement().attribute("Index"), "8");
             EXPECT_EQ(All(c.Section("Hardware"), "Interface")[0].attribute("Type"), "22");
         }},
        {"a signal generator that is not an object fails",
         [](FakeConversionHelper&, JsonValue& e) { e["SigGenState"] = 3; }, false, nullptr},
        {"a sensor configuration that is not an object fails",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array({{{"sensorId", kTemperatureProbe}, {"config", "x"}}});
         },
         false, nullptr},
        {"a timed stop in minutes stops after that many seconds",
         [](FakeConversionHelper&, JsonValue& e) {
             // The value is 2 in a unit of minutes, and the threshold is written in seconds: 2 *
             // 60 = 120.
             e["autoStopCondition"] = 2;
             e["autoStopUnitId"] = 257;
             e["autoStopUnitValue"] = 2;
         },
         true,
         [](const Conversion& c) {
             const std::vector<QDomElement> stops = All(c.Section("ExperimentControl"), "StopCondition");
             ASSERT_FALSE(stops.empty());
             EXPECT_EQ(stops[0].attribute("Threshold"), "120");
             EXPECT_EQ(stops[0].attribute("Behavior"), "IsAbove");
             const QDomElement time = c.Section("DataRepository").firstChildElement("MasterTimeMeasurement");
             // Compared as QUuid rather than as text, so a difference in letter case does not
             // matter. The stop condition has to watch the master time, because the threshold is a
             // time.
             EXPECT_EQ(QUuid(stops[0].attribute("DataSource")), QUuid(time.attribute("EUID")));
         }},
        {"an experiment description that cannot be read fails",
         [](FakeConversionHelper& h, JsonValue&) { h.experimentReadable = false; }, false,
         [](const Conversion& c) { EXPECT_TRUE(c.Logged("isSamplingManual")); }},
        {"a sampling interval that is not a number fails",
         [](FakeConversionHelper&, JsonValue& e) { e["samplingTimeInterval"] = "fast"; }, false, nullptr},
        {"without a table of contents the sampling settings stay",
         [](FakeConversionHelper& h, JsonValue&) { h.toc = JsonValue(); }, true,
         [](const Conversion& c) {
             // The table of contents is a null value here, not the empty list that Fresh sets. One
             // settings element is expected even though no page asks for it.
             const std::vector<QDomElement> settings =
                 All(c.Section("ExperimentControl"), "ExperimentSettings");
             ASSERT_EQ(settings.size(), 1u);
             EXPECT_EQ(settings[0].firstChildElement("CommonSamplingRate").attribute("Value"), "0.5");
         }},
        {"every page gets settings and a page number",
         [](FakeConversionHelper& h, JsonValue&) {
             // The names 1 and 2 lead to page1.json and page2.json. The second page has no items
             // at all, which must not keep it from getting its settings.
             h.toc = Toc({"1", "2"});
             h.pages["page1.json"] = {{"pageName", "1"}, {"items", JsonValue::array()}};
             h.pages["page2.json"] = {{"pageName", "2"}};
         },
         true,
         [](const Conversion& c) {
             EXPECT_EQ(All(c.Section("ExperimentControl"), "ExperimentSettings").size(), 2u);
             EXPECT_TRUE(c.document.toString().contains("WorkbookPage"));
             EXPECT_FALSE(c.Section("Workbook").firstChildElement("ViewModels").isNull());
             EXPECT_TRUE(c.Section("Workbook").firstChildElement("SigGenState").isNull());
         }},
        {"a package of only time and index writes the fixed elements",
         [](FakeConversionHelper&, JsonValue&) {}, true,
         [](const Conversion& c) {
             // The comparison is exact, so it also shows that the time and index entries do not
             // produce DataSource elements.
             const std::vector<QString> expected = {"SelectionManager", "MasterTimeMeasurement",
                                                    "DataTimerMeasurement", "RunParameters"};
             EXPECT_EQ(ChildTags(c.Section("DataRepository")), expected);
         }},
        {"names are made unique",
         [](FakeConversionHelper&, JsonValue& e) {
             // The second Speed becomes Speed_2. For the third, Speed and then Speed_2 are taken,
             // and the suffix is added to the name already tried, giving Speed_2_2 and not
             // Speed_3. Only the third column is built with true, and its UserDataType2 shows that
             // the last name went to it.
             e["measurementList"] = Measurements(
                 {UserColumn("Speed", false), UserColumn("Speed", false), UserColumn("Speed", true)});
         },
         true,
         [](const Conversion& c) {
             const auto sources = Sources(c.Section("DataRepository"));
             EXPECT_EQ(sources.count("Speed"), 1u);
             EXPECT_EQ(sources.count("Speed_2"), 1u);
             EXPECT_EQ(sources.count("Speed_2_2"), 1u);
             EXPECT_EQ(sources.at("Speed_2_2").attribute("UserDataType2"), "2");
         }},
        {"a typed-in column without its flags copies the prior set and keeps its sets",
         [](FakeConversionHelper&, JsonValue& e) {
             // Removing the two flags tests their defaults: the prior set is copied, and the
             // column's sets are not deleted along with runs.
             JsonValue column = UserColumn("Notes", false);
             column.erase("getNewSetGetsPriorSetDataBool");
             column.erase("protectDataFromRunDeletion");
             e["measurementList"] = Measurements({column});
         },
         true,
         [](const Conversion& c) {
             const QDomElement notes = Sources(c.Section("DataRepository")).at("Notes");
             EXPECT_EQ(notes.attribute("NewDataSetCopiesPriorDataSet"), "TRUE");
             EXPECT_EQ(notes.attribute("DataSetDeletionFollowsRuns"), "FALSE");
             EXPECT_EQ(notes.attribute("DataSetCreationFollowsRuns"), "TRUE");
             EXPECT_EQ(notes.attribute("CustomUnitString"), "cm");
             EXPECT_EQ(notes.attribute("AutoDetectNumberFormat"), "FALSE");
         }},
        {"a prior-set flag that is a number fails",
         [](FakeConversionHelper&, JsonValue& e) {
             JsonValue column = UserColumn("Notes", false);
             // A missing flag falls back to its default, as in the case above, but one that is
             // present with the wrong type refuses the package.
             column["getNewSetGetsPriorSetDataBool"] = 1;
             e["measurementList"] = Measurements({column});
         },
         false, nullptr},
        {"a measurement list that is not an array fails",
         [](FakeConversionHelper&, JsonValue& e) {
             // An object instead of an array. The converter is stricter here than with sensorList,
             // where the same mistake is read as an empty list.
             e["measurementList"] = {{"a", 1}};
         },
         false, nullptr},
        {"a calculation of constants becomes a single value",
         [](FakeConversionHelper&, JsonValue& e) {
             e["measurementList"] = Measurements({Calculation("Six", "2*3", JsonValue::array())});
         },
         true,
         [](const Conversion& c) {
             const auto sources = Sources(c.Section("DataRepository"));
             ASSERT_EQ(sources.count("Six"), 1u);
             EXPECT_EQ(sources.at("Six").attribute("DataMeasSourceType"), "101");
             // Tests only that a value is written, not that it equals 6. The expression itself is
             // expected as the one Container of the calculation section.
             EXPECT_TRUE(sources.at("Six").hasAttribute("Value"));
             EXPECT_EQ(All(c.Section("CalculationManager"), "Container").size(), 1u);
         }},
        {"a calculation without a variable list fails",
         [](FakeConversionHelper&, JsonValue& e) {
             JsonValue calc = Calculation("Six", "2*3", JsonValue::array());
             // An empty variable list is valid, as the case of constants shows; an absent one is
             // not.
             calc["calculationInformation"].erase("variableList");
             e["measurementList"] = Measurements({calc});
         },
         false, nullptr},
        {"an entry that is neither sensor, column nor calculation becomes a single value",
         [](FakeConversionHelper&, JsonValue& e) {
             // Starts as a typed-in column and loses only the mark that made it one, so neither a
             // sensor, a user column nor a calculation claims the entry.
             JsonValue entry = UserColumn("Loose", false);
             entry["isUserDefined"] = false;
             e["measurementList"] = Measurements({entry});
         },
         true,
         [](const Conversion& c) {
             const auto sources = Sources(c.Section("DataRepository"));
             ASSERT_EQ(sources.count("Loose"), 1u);
             EXPECT_EQ(sources.at("Loose").attribute("DataMeasSourceType"), "101");
         }},
        {"a calculation of time alone is not resolved",
         [](FakeConversionHelper&, JsonValue& e) {
             // The variable points at index 0, the time entry. The conversion as a whole succeeds,
             // but the calculation leaves no data source, just the log line.
             e["measurementList"] =
                 Measurements({Calculation("Twice", "t*2", JsonValue::array({Variable("t", 0, 256)}))});
         },
         true,
         [](const Conversion& c) {
             EXPECT_TRUE(c.Logged("Did *not* see this coming!"));
             EXPECT_EQ(Sources(c.Section("DataRepository")).count("Twice"), 0u);
         }},
        {"a calculation of a column refers to it by id and is a calculated measurement",
         [](FakeConversionHelper&, JsonValue& e) {
             e["measurementList"] =
                 Measurements({UserColumn("V", false),
                               Calculation("Double", "[V]*2", JsonValue::array({Variable("[V]", 2, 0)}))});
         },
         true,
         [](const Conversion& c) {
             const auto sources = Sources(c.Section("DataRepository"));
             ASSERT_EQ(sources.count("Double"), 1u);
             EXPECT_EQ(sources.at("Double").attribute("DataMeasSourceType"), "1007");
             // Only the calculation section is turned into text. Searching the whole document
             // would find the id in the source's own EUID attribute and prove nothing about the
             // reference.
             QString text;
             QTextStream stream(&text);
             c.Section("CalculationManager").save(stream, 0);
             // The attribute is an id in braces, 38 characters long; mid(1, 36) takes the id
             // without them. Upper and lower case are treated alike.
             EXPECT_TRUE(text.contains(sources.at("V").attribute("EUID").mid(1, 36), Qt::CaseInsensitive))
                 << text.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Comes after Fresh, which replaces the helper; changes made earlier would be lost with
        // the old one.
        c.arrange(*mHelper, mHelper->experiment);
        const Conversion result = Convert();
        EXPECT_EQ(result.converted, c.converts) << result.log.join('\n').toStdString();
        // If the outcome is not the expected one the details are skipped, so a row reports the
        // mismatch with its log instead of a string of follow-on failures.
        if (result.converted == c.converts && c.check) {
            c.check(result);
        }
    }
}

TEST_F(QRV2ConvertTest, RunFilesBecomeRunsAndGoOnlyOnceTheExperimentIsWritten)
{
    // Run 1 is given by number. The second entry has number 0, and its run comes from the file
    // name: R1 counts from 0, so it is run 2. data.csv also has number 0 but no run in its name,
    // so it adds no data set. The calculation's file holds text that is not run data, which shows
    // that its content is never needed.
    const JsonValue measurements = Measurements(
        {SensorMeasurement(
             "Temperature", 0, 2, kDegreesC,
             JsonValue::array({RunEntry(1, "run_M2_R0.csv", true, 0.5),
                               RunEntry(0, "run_M2_R1.csv", true, 0.5), RunEntry(0, "data.csv", true, 0.5)})),
         UserColumn("Count", false, JsonValue::array({RunEntry(1, "run_M3_R0.csv", false, 0)})),
         Calculation("Double", "[Temperature]*2", JsonValue::array({Variable("[Temperature]", 2, 0)}),
                     JsonValue::array({RunEntry(1, "run_M4_R0.csv", true, 0.5)}))});
    const std::map<std::string, std::string> files = {
        {"run_M2_R0.csv", TimeBasedRunFile({"20.5", "21.5"})},
        {"run_M2_R1.csv", TimeBasedRunFile({"22"})},
        {"data.csv", TimeBasedRunFile({"1"})},
        {"run_M3_R0.csv", PairedRunFile({"3", "4"})},
        {"run_M4_R0.csv", "not read at all"},
    };
    // Looks at the disk at the moment of the call, so it can be used both after a failed and after
    // a successful conversion.
    const auto present = [&] {
        std::set<std::string> names;
        for (const auto& file : files) {
            if (Exists(Config(file.first))) {
                names.insert(file.first);
            }
        }
        return names;
    };
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "a conversion that fails" : "a conversion that succeeds");
        Fresh();
        for (const auto& file : files) {
            // Written again in each pass, because a successful conversion removes the run files.
            ASSERT_TRUE(WriteBytes(Config(file.first), file.second));
        }
        mHelper->experiment = Experiment(JsonValue::array({kProbe}), measurements);
        if (fails) {
            // The last entry fails the conversion after every run file has been met.
            JsonValue bad = UserColumn("Bad", false);
            bad["isStringMeasurement"] = "no";
            mHelper->experiment["measurementList"].push_back(bad);
        }
        const Conversion c = Convert();
        ASSERT_EQ(c.converted, !fails);
        if (fails) {
            // A refused package must still have all its files, or the data would be lost without
            // an experiment that holds it.
            EXPECT_EQ(present().size(), files.size());
            continue;
        }
        // Everything taken over as a run is gone, including the calculation's file. data.csv was
        // not taken over and stays.
        EXPECT_EQ(present(), std::set<std::string>{"data.csv"});
        std::set<QString> toDelete;
        // Entries are reduced to file names, so the comparison does not depend on the temporary
        // folder.
        for (const QString& path : c.filesToDelete) {
            toDelete.insert(QFileInfo(path).fileName());
        }
        EXPECT_EQ(toDelete.count("run_M4_R0.csv"), 1u);
        EXPECT_EQ(toDelete.count("data.csv"), 0u);

        const QDomElement repository = c.Section("DataRepository");
        // Runs 1 and 2 and the live-data template.
        EXPECT_EQ(All(repository, "RunParameterSet").size(), 3u);
        const auto sources = Sources(repository);
        const std::vector<QDomElement> temperature = All(sources.at("Temperature"), "DataSet");
        ASSERT_EQ(temperature.size(), 2u);
        EXPECT_EQ(temperature[0].attribute("DataGroupNumber"), "1");
        EXPECT_EQ(temperature[1].attribute("DataGroupNumber"), "2");
        const std::vector<QDomElement> count = All(sources.at("Count"), "DataSet");
        ASSERT_EQ(count.size(), 1u);
        // Run 1 of Temperature and run 1 of Count carry the same DataSetID: the id belongs to the
        // run and is shared by its measurements.
        EXPECT_EQ(count[0].attribute("DataSetID"), temperature[0].attribute("DataSetID"));
        EXPECT_EQ(sources.at("Double").attribute("DataMeasSourceType"), "1007");
        // Although the package lists a run for the calculation, no stored set is written for it.
        EXPECT_TRUE(All(sources.at("Double"), "DataSet").empty());
    }
}

// Packages whose few bytes ask for far more work or memory than they hold: each is converted or refused
// in a bounded time, and what it writes and logs stays a small multiple of what it holds.
TEST_F(QRV2ConvertTest, WhatAPackageMakesTheConverterDoIsBoundedByItsSize)
{
    // Declared outside the table because one lambda fills it and another reads it later. It is -1
    // until the page hook has run.
    int mapsHeld = -1;
    // The whole log of a conversion: a few lines of bounded length.
    const auto logBytes = [](const Conversion& c) { return c.log.join('\n').size(); };
    const Case cases[] = {
        {"variables whose name the inserted references hold are each replaced once",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array({kProbe});
             JsonValue variables = JsonValue::array();
             for (int i = 0; i < 10; ++i) {
                 // An id contains four hyphens, and the variable's name is a hyphen. If every pass
                 // also replaced inside text inserted before, the one hyphen of 2-1 would grow to
                 // 4, 16 and after ten passes 4^10 = 1,048,576. Replacing each variable once keeps
                 // log and document within the limits checked below.
                 variables.push_back(Variable("-", 2, 0));
             }
             e["measurementList"] = Measurements(
                 {SensorMeasurement("Temperature", 0, 2, kDegreesC), Calculation("Drop", "2-1", variables)});
         },
         true,
         [&](const Conversion& c) {
             EXPECT_LT(logBytes(c), 4096) << c.log.join('\n').left(300).toStdString();
             const QString written = c.Section("CalculationManager").ownerDocument().toString();
             EXPECT_LT(written.size(), 64 * 1024);
         }},
        {"a calculation longer than any real one is refused",
         [](FakeConversionHelper&, JsonValue& e) {
             e["measurementList"] = Measurements({Calculation(
                 "Long", std::string(QRV2ImportLimits::kMaxExpressionChars, '1'), JsonValue::array())});
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("longer than")); }},
        {"a calculation of more variables than any real one is refused",
         [](FakeConversionHelper&, JsonValue& e) {
             JsonValue variables = JsonValue::array();
             // The loop includes the limit itself, so it adds one variable more than is allowed.
             for (int i = 0; i <= QRV2ImportLimits::kMaxCalculationVariables; ++i) {
                 variables.push_back(Variable("[x]", -1, 0));
             }
             e["measurementList"] = Measurements({Calculation("Many", "[x]", variables)});
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more than")); }},
        {"axes that show a run of a large number are refused, not given a flag per run each",
         [this](FakeConversionHelper& h, JsonValue& e) {
             // An ASSERT inside a lambda leaves only the lambda. If the file cannot be written the
             // failure is recorded, but the loop goes on to convert the half-arranged package.
             ASSERT_TRUE(WriteBytes(Config("run_M2_R0.csv"), TimeBasedRunFile({"20"})));
             e["sensorList"] = JsonValue::array({kProbe});
             e["measurementList"] = Measurements(
                 {SensorMeasurement("Temperature", 0, 2, kDegreesC,
                                    JsonValue::array({RunEntry(1000000, "run_M2_R0.csv", true, 1)}))});
             JsonValue axes = JsonValue::array();
             // With one flag for each run up to number 1,000,000, these 40 axes would need 40
             // million flags from a package of a few lines. The refusal has to come before they
             // are built.
             for (int i = 0; i < 40; ++i) {
                 axes.push_back({{"measurementIndex", 2}, {"visibleRunList", JsonValue::array({999999})}});
             }
             h.toc = Toc({"1"});
             h.pages["page1.json"] = {
                 {"items", JsonValue::array({{{"displayType", "GRAPH"}, {"yAxisList", std::move(axes)}}})}};
         },
         false,
         [](const Conversion& c) {
             EXPECT_TRUE(c.Logged("runs on their axes")) << c.log.join('\n').toStdString();
         }},
        {"more sensors than any package holds are refused",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array();
             for (int i = 0; i <= QRV2ImportLimits::kMaxSensors; ++i) {
                 e["sensorList"].push_back(kProbe);
             }
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more sensors")); }},
        {"more pages than any package holds are refused",
         [](FakeConversionHelper& h, JsonValue&) {
             // One entry above the limit, all naming the same page. The number of entries is what
             // counts, not the number of different pages.
             h.toc = Toc(std::vector<std::string>(QRV2ImportLimits::kMaxPages + 1, "1"));
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more pages")); }},
        {"pages and sensors that together ask for too many settings are refused",
         [](FakeConversionHelper& h, JsonValue& e) {
             // The product is the point: 40 sensors on 400 pages ask for 16,000 settings. The
             // expected message is the one about the combination, not those about too many sensors
             // or pages.
             e["sensorList"] = JsonValue::array();
             for (int i = 0; i < 40; ++i) {
                 e["sensorList"].push_back(kProbe);
             }
             h.toc = Toc(std::vector<std::string>(400, "1"));
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more page settings of sensors")); }},
        {"runs and sensors that together ask for too many sample rates are refused",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array();
             for (int i = 0; i < 40; ++i) {
                 e["sensorList"].push_back(kProbe);
             }
             // Again a product: 600 runs of 40 sensors make 24,000 sample rates. File numbers
             // count from 0 and run numbers from 1, hence i - 1 in the name.
             JsonValue runs = JsonValue::array();
             for (int i = 1; i <= 600; ++i) {
                 runs.push_back(RunEntry(i, "run_M2_R" + std::to_string(i - 1) + ".csv", true, 0.5));
             }
             e["measurementList"] = Measurements({SensorMeasurement("Temperature", 0, 2, kDegreesC, runs)});
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more sample rates of runs")); }},
        {"more run entries than any package holds are refused",
         [](FakeConversionHelper&, JsonValue& e) {
             e["sensorList"] = JsonValue::array({kProbe});
             // This constructor repeats one entry the given number of times. All entries name run
             // 1, so the limit on entries is exceeded while the number of different runs stays at
             // one; the next case raises the number of runs instead.
             e["measurementList"] = Measurements({SensorMeasurement(
                 "Temperature", 0, 2, kDegreesC,
                 JsonValue(QRV2ImportLimits::kMaxRunDataSets + 1, RunEntry(1, "run_M2_R0.csv", true, 0.5)))});
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more runs of measurements")); }},
        {"more runs than any package holds are refused",
         [](FakeConversionHelper&, JsonValue& e) {
             JsonValue runs = JsonValue::array();
             for (int i = 1; i <= QRV2ImportLimits::kMaxRuns + 1; ++i) {
                 runs.push_back(RunEntry(i, "run_M2_R0.csv", true, 0.5));
             }
             e["sensorList"] = JsonValue::array({kProbe});
             e["measurementList"] = Measurements({SensorMeasurement("Temperature", 0, 2, kDegreesC, runs)});
         },
         false, [](const Conversion& c) { EXPECT_TRUE(c.Logged("more runs than")); }},
        {"runs whose files are missing hold no storage while the package converts",
         [&mapsHeld](FakeConversionHelper& h, JsonValue& e) {
             JsonValue runs = JsonValue::array();
             for (int i = 1; i <= 1000; ++i) {
                 runs.push_back(RunEntry(i, "run_M2_R" + std::to_string(i - 1) + ".csv", true, 0.5));
             }
             e["sensorList"] = JsonValue::array({kProbe});
             e["measurementList"] = Measurements({SensorMeasurement("Temperature", 0, 2, kDegreesC, runs)});
             h.toc = Toc({"1"});
             // The page may be empty but has to be there, because reading it is the moment at
             // which the mappings are counted.
             h.pages["page1.json"] = JsonValue::object();
             // The count before the conversion is captured by value, since this lambda has
             // returned by the time the hook runs. The hook measures in the middle of the
             // conversion; afterwards any storage would already have been released.
             const int before = MemoryMaps();
             h.onPageRead = [&mapsHeld, before] { mapsHeld = MemoryMaps() - before; };
         },
         true,
         [&mapsHeld](const Conversion& c) {
             // A cache for each run would map a thousand files.
             EXPECT_LT(mapsHeld, 100);
             // Each run is still written with its empty storages.
             const std::vector<QDomElement> sets =
                 All(Sources(c.Section("DataRepository")).at("Temperature"), "DataSet");
             ASSERT_EQ(sets.size(), 1000u);
             // The first and the last set stand for the thousand. Each must name a storage file,
             // even though its run had no file to read.
             for (const QDomElement& set : {sets.front(), sets.back()}) {
                 EXPECT_FALSE(set.firstChildElement("DataSegmentElement")
                                  .firstChildElement("DependentStorageElement")
                                  .attribute("FileName")
                                  .isEmpty());
             }
         }},
        {"a page the table of contents names many times is read and upgraded once",
         [](FakeConversionHelper& h, JsonValue&) {
             // Exactly the allowed number of entries, so the package is accepted, and all of them
             // lead to the same page file.
             h.toc = Toc(std::vector<std::string>(QRV2ImportLimits::kMaxPages, "1"));
             h.pages["page1.json"] = {
                 {"items", JsonValue::array({{{"displayType", "TABLE"},
                                              {"columns", JsonValue::array({{{"measurementIndex", 0}}})}}})}};
         },
         true,
         [this](const Conversion& c) {
             // The helper counts reads and writes by file name. Both stay at one, while the
             // settings are still written once for every entry of the table of contents.
             EXPECT_EQ(mHelper->pageReads["page1.json"], 1);
             EXPECT_EQ(mHelper->pageWrites["page1.json"], 1);
             EXPECT_EQ(c.Section("ExperimentControl").elementsByTagName("ExperimentSettings").count(),
                       QRV2ImportLimits::kMaxPages);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.arrange(*mHelper, mHelper->experiment);
        QElapsedTimer timer;
        // Started after arrange, so building the large packages does not count. The limit is
        // checked once Convert has returned; it does not interrupt a conversion that runs on.
        timer.start();
        const Conversion result = Convert();
        // A sound converter takes well under half a second on each; the faults took minutes or never ended.
        EXPECT_LT(timer.elapsed(), 5000);
        // The log is cut to 2000 characters, because in a failure here the log itself may be what
        // has grown.
        EXPECT_EQ(result.converted, c.converts) << result.log.join('\n').left(2000).toStdString();
        if (result.converted == c.converts) {
            // Called without testing for null, so every row of this table has to supply a check.
            c.check(result);
        }
    }
}

} // namespace qrv2_convert_test
