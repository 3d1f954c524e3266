// Block program import through the dispatcher on a started engine: a program exported with its hardware
// comes back on another start of the program whose units are others of the same kind, its code outputs
// are recreated under free names, and colliding variables are asked about one by one.
#include "coding/SenseAndControlFixture.h"

#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "support/QtPrinters.h"
#include "viewmodels/ProbeViewModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An import writes this null id over a reference it cannot resolve, so the tests build their
// expected program by replacing the lost id with it. It has the braces and length of the ids that
// QUuid::toString gives.
const QString kNull = QStringLiteral("{00000000-0000-0000-0000-000000000000}");

// Adds to the engine fixture the steps of a round trip: Link finds ids of live hardware, Export
// writes a program that uses them, Import reads it back, and Renames tells which names the import
// changed. The helpers that return a value check with EXPECT, since a fatal ASSERT can only leave
// a void function; a failed step therefore shows again in what the test does next.
class SenseAndControlImportTest : public SenseAndControlTest
{
protected:
    void SetUp() override
    {
        SenseAndControlTest::SetUp();
        ASSERT_TRUE(mFiles.isValid());
    }

    // A unit in reach and linked; its interface EUID and the EUID of the first measurement of its first
    // sensor that is not internal (an internal one is never matched).
    struct Unit
    {
        QString interface;
        QString sensor;
        QString measurement;
    };
    // Polls for up to 20 seconds, because the interface and its sensors appear only as the
    // engine's own polls link the unit. Each pass reads the hardware on the data engine's worker
    // and fills sensor and measurement together, so a non-empty measurement means that the whole
    // Unit is filled.
    Unit Link(const QString& name, int32_t type, const QVector<uint16_t>& sensorIds)
    {
        EXPECT_NE(AddLinkedUnit(name, type, sensorIds), nullptr);
        Unit unit;
        EXPECT_TRUE(WaitFor(
            [&] {
                unit.interface = QString::fromStdString(LinkedInterfaceId(name));
                RunOn(DataEngineController::GetWorker(), [&] {
                    const Halyx::IInterface* interface =
                        Halyx::GetHalyx()->FindInterfaceByUuid(QUuid(unit.interface));
                    // value(0) gives a null pointer while the sensor list is still empty, so an
                    // early pass finds no measurement and the wait goes on.
                    const Halyx::ISensor* sensor =
                        interface != nullptr ? interface->GetSensors().value(0) : nullptr;
                    for (const Halyx::IMeasurement* measurement :
                         sensor != nullptr ? sensor->GetMeasurements() : QList<Halyx::IMeasurement*>()) {
                        // The emptiness check keeps the first match; without it a later
                        // measurement of the same sensor would overwrite it.
                        if (!measurement->IsInternal() && unit.measurement.isEmpty()) {
                            unit.sensor = sensor->GetEUID().toString();
                            unit.measurement = measurement->GetEUID().toString();
                        }
                    }
                });
                return !unit.measurement.isEmpty();
            },
            20000))
            << name.toStdString();
        return unit;
    }
    // Request 3 replies only with success, so the EUID is looked up by name afterwards. The name
    // must therefore be free when this is called, or the lookup could give another source.
    QString MakeCodeOutput(const std::string& model, const char* name)
    {
        EXPECT_EQ(Function(model, 3, {{"name", name}}), JsonValue({{"result", true}}));
        return SourceId(QString::fromUtf8(name));
    }
    // The EUID of the data source of that long name; empty when none.
    static QString SourceId(const QString& name)
    {
        QString id;
        RunOn(DataEngineController::GetWorker(), [&] {
            if (ZData::IDataSource* source = ZData::GetRepository()->FindSourceByName(name, 2)) {
                id = source->GetEUID().toString();
            }
        });
        return id;
    }
    // Looks up by EUID where SourceId looks up by name. Together they show that an id and a name
    // belong to the same source. The result is empty when no source has the id.
    static QString LongNameOf(const QString& euid)
    {
        QString name;
        RunOn(DataEngineController::GetWorker(), [&] {
            if (ZData::IDataSource* source = ZData::GetRepository()->GetDataSource(QUuid(euid))) {
                name = source->GetLongName();
            }
        });
        return name;
    }
    // The order matters: request 30 hands the program to the view model, and request 31, which
    // carries only the file name, writes what the model then holds.
    QString Export(const std::string& model, const QString& xml, const char* fileName)
    {
        const QString path = mFiles.filePath(QLatin1String(fileName));
        EXPECT_EQ(Function(model, 30, {{"BlocklyXML", xml.toStdString()}})["result"], true);
        EXPECT_EQ(Function(model, 31, {{"FileName", path.toStdString()}}), JsonValue::object());
        return path;
    }
    JsonValue Import(const std::string& model, const QString& path, bool fromCodeLibrary = false,
                     const char* workspace = "<xml></xml>", const char* variables = "")
    {
        // Events left from earlier requests are dropped here, so that Renames called after this
        // import sees only what this import raised.
        mSink.Take();
        return Function(model, 33,
                        {{"fromCodeLibrary", fromCodeLibrary},
                         {"left", 0},
                         {"top", 0},
                         {"width", 800.7},
                         {"height", 600},
                         {"FileName", path.toStdString()},
                         {"BlocklyXML", workspace},
                         {"VariableInfo", variables}});
    }
    // The parameters of the import's rename events raised since the last request.
    JsonValue Renames()
    {
        JsonValue found = JsonValue::array();
        for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
            if (event["name"] == "BlocklyImportRename") {
                found.push_back(event["params"]);
            }
        }
        return found;
    }
    static QString Field(const char* name, const QString& value)
    {
        return QStringLiteral("<field name=\"%1\">%2</field>").arg(QLatin1String(name), value);
    }

    QTemporaryDir mFiles;
};

// Four blocks cover four outcomes of one import: b1 uses a Brixel that has a live counterpart, b2
// an Actuon that has none, b3 a code output whose name is taken, and b4 a measurement that no
// hardware descriptor knows. The expected text is the exported program with only the ids replaced,
// so any other change to the program fails the comparison.
TEST_F(SenseAndControlImportTest, AnExportedProgramNamesTheLiveHardwareOfAnotherStart)
{
    AddDatasheets("actuon-accessories.xml");
    const Unit brixel = Link(QStringLiteral("Brixel 111-222"), kBrixelType, {4101});
    const Unit actuon = Link(QStringLiteral("Actuon 555-666"), kActuonType, {2506, 0});
    const std::string exporter = CreateSenseAndControl();
    const QString level = MakeCodeOutput(exporter, "Level");
    const QString unknown = QStringLiteral("{00000000-0000-0000-0000-0000000000cc}");
    const QString program =
        QStringLiteral("<xml><block type=\"a\" id=\"b1\">") + Field("InterfaceUID", brixel.interface) +
        Field("Measurement Name", brixel.measurement) + Field("Zero Sensor Name", brixel.sensor) +
        QStringLiteral("</block><block type=\"set_actuon_power_output\" id=\"b2\">") +
        Field("InterfaceUID", actuon.interface) + Field("Measurement Name", actuon.measurement) +
        Field("Zero Sensor Name", actuon.sensor) + QStringLiteral("</block><block type=\"c\" id=\"b3\">") +
        Field("NUMERIC UED ID", level) + QStringLiteral("</block><block type=\"d\" id=\"b4\">") +
        Field("Measurement Name", unknown) + QStringLiteral("</block></xml>");
    const QString path = Export(exporter, program, "program.kcbx");

    // Another start of the program: another Brixel is linked, no Actuon, and "Level" is taken.
    ASSERT_NO_FATAL_FAILURE(RestartEngine());
    ASSERT_TRUE(Ask("DataEngineHandler", "StartPolling").is_boolean());
    AddDatasheets("coding-devices.xml");
    AddDatasheets("actuon-accessories.xml");
    const Unit other = Link(QStringLiteral("Brixel 777-888"), kBrixelType, {4101});
    // With equal ids the replacements below would change nothing, and the test would pass without
    // showing that the import matched another unit.
    ASSERT_NE(other.interface, brixel.interface);
    const std::string importer = CreateSenseAndControl();
    ASSERT_FALSE(MakeCodeOutput(importer, "Level").isEmpty());

    EXPECT_EQ(
        Function(importer, 32, {{"FileName", path.toStdString()}, {"OriginalFileName", "program.kcbx"}}),
        JsonValue({{"requiresPrompt", false}, {"fullFileName", path.toStdString()}}));
    const JsonValue reply = Import(importer, path);
    ASSERT_EQ(reply["promptVarRename"], false) << reply.dump();
    EXPECT_EQ(reply["resolveIds"], true);
    const QString text = QString::fromStdString(reply["BlocklyXML"].get<std::string>());
    // Read straight after the import, because the sink keeps events only until they are next
    // taken.
    EXPECT_EQ(Renames(), JsonValue::array({{{"OldNames", {"Level"}}, {"NewNames", {"Level2"}}}}));

    // The Brixel's references name the unit linked now; the invalid measurement is blanked.
    QString expected = program;
    // The ids of the made Actuon are not known beforehand, so its three replacements follow
    // further down, once they have been read from the reply.
    expected.replace(brixel.interface, other.interface)
        .replace(brixel.measurement, other.measurement)
        .replace(brixel.sensor, other.sensor)
        .replace(unknown, kNull);
    // The missing Actuon was made as a virtual unit, and a board of the kind its sensor was.
    const int field = text.indexOf(QStringLiteral("<field name=\"InterfaceUID\">"), text.indexOf("\"b2\""));
    ASSERT_GT(field, 0) << text.toStdString();
    const QString madeActuon = text.mid(field + 27, 38);
    const int measurementField = text.indexOf(QStringLiteral("\"Measurement Name\">"), field);
    const QString madeMeasurement = text.mid(measurementField + 19, 38);
    QString madeSensor;
    RunOn(DataEngineController::GetWorker(), [&] {
        const Halyx::IInterface* made = Halyx::GetHalyx()->FindInterfaceByUuid(QUuid(madeActuon));
        // A fatal check here leaves only the lambda, not the test. madeSensor then stays empty,
        // and the comparisons below fail as well.
        ASSERT_NE(made, nullptr) << madeActuon.toStdString();
        EXPECT_EQ(made->GetType(), kActuonType);
        const Halyx::IMeasurement* measurement =
            Halyx::GetHalyx()->FindMeasurementByUuid(QUuid(madeMeasurement));
        ASSERT_NE(measurement, nullptr) << madeMeasurement.toStdString();
        EXPECT_EQ(measurement->GetSensor()->GetSensorID(), 2506);
        madeSensor = measurement->GetSensor()->GetEUID().toString();
    });
    expected.replace(actuon.interface, madeActuon)
        .replace(actuon.measurement, madeMeasurement)
        .replace(actuon.sensor, madeSensor);
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    // The id comes from the engine before the restart, yet it now names an output in this one: the
    // import keeps the saved EUID and changes only the name, since the importer's own "Level" has
    // another EUID.
    EXPECT_EQ(LongNameOf(level), QStringLiteral("Level2"));

    // What the page settles: the made sensor and measurement, the recreated code output and the invalid
    // reference; the matched Brixel's are not listed.
    const auto reference = [](const QString& id, const char* block) {
        return JsonValue({{"ObjectEUID", id.toStdString()}, {"BlockIds", {block}}});
    };
    // The made sensor and measurement are listed under their new ids, but the invalid one under
    // the id from the file. In the returned program that id has been blanked, so the list is where
    // it can still be found, along with its block b4.
    EXPECT_EQ(Function(importer, 35), JsonValue({{"sensors", {reference(madeSensor, "b2")}},
                                                 {"measurements", {reference(madeMeasurement, "b2")}},
                                                 {"numericCodeOutputs", {reference(level, "b3")}},
                                                 {"invalidMeasurements", {reference(unknown, "b4")}}}));
}

// Each case exports an output "Level", deletes it, occupies the names in taken and imports. With
// "Level" and "Level2" taken, the import gives "Level3"; with none taken it keeps "Level" and
// raises no rename event.
TEST_F(SenseAndControlImportTest, ACodeOutputWhoseNameIsTakenGetsTheNextFreeNumber)
{
    const std::string model = CreateSenseAndControl();
    struct Case
    {
        QStringList taken;
        const char* expected;
    };
    const Case cases[] = {
        {{"Level"}, "Level2"},
        {{"Level", "Level2"}, "Level3"},
        {{}, "Level"},
    };
    for (const Case& c : cases) {
        const QString saved = MakeCodeOutput(model, "Level");
        const QString program = QStringLiteral("<xml><block type=\"c\" id=\"b1\">") +
                                Field("NUMERIC UED ID", saved) + QStringLiteral("</block></xml>");
        const QString path = Export(model, program, "level.kcbx");
        // The saved output has to be gone before the import, which would otherwise use it as it is
        // and never choose a name. Deleting it also frees "Level" for the outputs made next.
        ASSERT_EQ(Function(model, 6, {{"euid", saved.toStdString()}}), JsonValue({{"result", true}}));
        QStringList made;
        for (const QString& name : c.taken) {
            made << MakeCodeOutput(model, name.toUtf8().constData());
        }
        const JsonValue reply = Import(model, path);
        EXPECT_EQ(reply["BlocklyXML"], program.toStdString());
        EXPECT_EQ(LongNameOf(saved), QLatin1String(c.expected));
        const JsonValue renamed =
            c.taken.isEmpty() ? JsonValue::array()
                              : JsonValue::array({{{"OldNames", {"Level"}}, {"NewNames", {c.expected}}}});
        EXPECT_EQ(Renames(), renamed) << c.expected;
        // An output that exists already is used as it is and not listed.
        EXPECT_EQ(Import(model, path)["resolveIds"], false);
        EXPECT_EQ(Renames(), JsonValue::array());
        // Everything the case made is deleted, the imported output included, so that the next case
        // starts with all these names free.
        for (const QString& id : made + QStringList(saved)) {
            ASSERT_EQ(Function(model, 6, {{"euid", id.toStdString()}}), JsonValue({{"result", true}}));
        }
    }
}

TEST_F(SenseAndControlImportTest, ACodeOutputIsMadeUnderTheEuidItIsListedUnder)
{
    // The definition inside names another, existing output: that one stays as it was.
    const std::string model = CreateSenseAndControl();
    const QString saved = MakeCodeOutput(model, "speed");
    const QString program = QStringLiteral("<xml><block type=\"c\" id=\"b1\">") +
                            Field("NUMERIC UED ID", saved) + QStringLiteral("</block></xml>");
    const QString path = Export(model, program, "speed.kcbx");
    ASSERT_EQ(Function(model, 6, {{"euid", saved.toStdString()}}), JsonValue({{"result", true}}));
    const QString existing = MakeCodeOutput(model, "height");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The search for the EUID starts at the DataSource element, so the EUID on the enclosing entry
    // stays as saved. Only the inner definition is changed, and the two then disagree.
    const int at = bytes.indexOf(QStringLiteral("<DataSource ").toUtf8());
    ASSERT_GT(at, 0);
    const int euid = bytes.indexOf(QStringLiteral("EUID=\"%1\"").arg(saved).toUtf8(), at);
    ASSERT_GT(euid, at);
    // The replaced span is EUID=" with 6 characters, the id, and the closing quote: 6 + 38 + 1 =
    // 45.
    bytes.replace(euid, 6 + saved.size() + 1, QStringLiteral("EUID=\"%1\"").arg(existing).toUtf8());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    EXPECT_EQ(Import(model, path)["BlocklyXML"], program.toStdString());
    EXPECT_EQ(LongNameOf(saved), QStringLiteral("speed"));
    EXPECT_EQ(LongNameOf(existing), QStringLiteral("height"));
    EXPECT_EQ(SourceId(QStringLiteral("speed")), saved);
}

// Unlike the missing Actuon, which is replaced by a virtual unit, a missing interface of type 9 is
// not made. Its output is blanked in the program, an error event with code 0 is raised, and the
// output is listed as invalid with the block that used it.
TEST_F(SenseAndControlImportTest, OutputsOfAnInterfaceThatMayNotBeMadeBecomeInvalid)
{
    // A sensor-bus interface (type 9) with an output, which no connected hardware provides.
    const QString interface = QStringLiteral("{00000009-0000-4000-8000-000000000001}");
    const QString output = QStringLiteral("{00000009-0000-4000-8000-000000000002}");
    const QString program = QStringLiteral("<xml><block type=\"set_output\" id=\"o1\">") +
                            Field("Output Channel", output) + QStringLiteral("</block></xml>");
    const QString path = mFiles.filePath(QStringLiteral("output.kcbx"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<korvo-exported-code version=\"1.1\">%1<hardware-descriptor>"
                              "<Interface EUID=\"%2\" Type=\"9\" SubType=\"0\"/>"
                              "<Output EUID=\"%3\" ID=\"14\" IEUID=\"%2\" Channel=\"20\"/>"
                              "</hardware-descriptor></korvo-exported-code>")
                   .arg(program, interface, output)
                   .toUtf8());
    file.close();
    const std::string model = CreateSenseAndControl();

    EXPECT_EQ(Import(model, path),
              JsonValue({{"BlocklyXML", QString(program).replace(output, kNull).toStdString()},
                         {"resolveIds", true},
                         {"promptVarRename", false}}));
    // The events are read from the sink directly, because Renames would drain it and pass on only
    // the rename events.
    JsonValue errors = JsonValue::array();
    for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
        if (event["name"] == "BlocklyImportError") {
            errors.push_back(event["params"]["ErrorCode"]);
        }
    }
    EXPECT_EQ(errors, JsonValue::array({0}));
    EXPECT_EQ(
        Function(model, 35),
        JsonValue({{"invalidOutputs", {{{"ObjectEUID", output.toStdString()}, {"BlockIds", {"o1"}}}}}}));
}

TEST_F(SenseAndControlImportTest, TheRequestsCheckTheVersionAndAskAboutEachCollidingVariable)
{
    const std::string model = CreateSenseAndControl();
    // The file is closed when the lambda returns and the QFile is destroyed, so its content is
    // complete before a request reads it.
    const auto write = [this](const char* name, const QString& text) {
        const QString path = mFiles.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return path.toStdString();
    };
    const QString program =
        QStringLiteral("<xml><variables><variable id=\"I1\">count</variable></variables>"
                       "<block type=\"variables_get\" id=\"B1\"><field name=\"VAR\" id=\"I1\">count</field>"
                       "</block></xml>");
    const std::string newer =
        write("newer.kcbx",
              QStringLiteral("<korvo-exported-code version=\"1.2\">%1</korvo-exported-code>").arg(program));
    const std::string current =
        write("current.kcbx",
              QStringLiteral("<korvo-exported-code version=\"1.1\">%1</korvo-exported-code>").arg(program));
    // The name shown to the user comes from OriginalFileName without its folders, while
    // fullFileName repeats the path that was passed in. Without an original name the reply is
    // empty, as the third request shows.
    EXPECT_EQ(Function(model, 32, {{"FileName", newer}, {"OriginalFileName", "/somewhere/else/mine.kcbx"}}),
              JsonValue({{"fileCodeVersion", "1.2"},
                         {"fileNameOnly", "mine.kcbx"},
                         {"appName", "Lumora"},
                         {"requiresPrompt", true},
                         {"fullFileName", newer}}));
    EXPECT_EQ(Function(model, 32, {{"FileName", current}, {"OriginalFileName", "current.kcbx"}}),
              JsonValue({{"requiresPrompt", false}, {"fullFileName", current}}));
    EXPECT_EQ(Function(model, 32, {{"FileName", current}}), JsonValue::object());

    // The workspace holds "Count" (id W1): a file import asks, the code library merges.
    const char* workspace = "<xml><variables><variable id=\"W1\">Count</variable></variables></xml>";
    const char* variables = "{1:5,2}CountW1";
    // "count" collides with "Count", so case does not matter, and "count2" is offered instead. No
    // program is returned while the question is open. The newer version does not stop the import;
    // request 32 only reports that a prompt is needed.
    EXPECT_EQ(Import(model, QString::fromStdString(newer), false, workspace, variables),
              JsonValue({{"BlocklyXML", ""},
                         {"resolveIds", false},
                         {"promptVarRename", true},
                         {"oldVarName", "count"},
                         {"newVarName", "count2"},
                         {"newVarId", "I1"}}));
    mSink.Take();
    // The answer carries no file name: the model continues the import it has open, and VariableId
    // is the newVarId of the question. The name may differ from the one offered, and "total" then
    // replaces "count" both in the declaration and in the block's field.
    const JsonValue renamed =
        Function(model, 34, {{"Rename", true}, {"VariableId", "I1"}, {"VariableName", "total"}});
    EXPECT_EQ(renamed, JsonValue({{"BlocklyXML", QString(program).replace("count", "total").toStdString()},
                                  {"resolveIds", false},
                                  {"promptVarRename", false}}));
    EXPECT_EQ(Renames(), JsonValue::array({{{"OldNames", {"count"}}, {"NewNames", {"total"}}}}));

    // The same collision raises no question here: the imported variable takes both the name and
    // the id of the workspace's own, so "count" with I1 becomes "Count" with W1. The page gets no
    // rename event for this.
    const JsonValue merged = Import(model, QString::fromStdString(current), true, workspace, variables);
    EXPECT_EQ(merged,
              JsonValue({{"BlocklyXML",
                          QString(program).replace("count", "Count").replace("I1", "W1").toStdString()},
                         {"resolveIds", false},
                         {"promptVarRename", false}}));
    EXPECT_EQ(Renames(), JsonValue::array());
}

} // namespace
