// A first-generation experiment file opened as the page opens it, through the dispatcher on the running
// engine: "open" builds the package in the session's workbook folder and answers its pages, the page
// stores them ("addPage") and asks for the conversion ("completeQRV2Conversion"); the engine then holds
// the file's runs with their values, names and units and its calculation, the pages show those
// measurements, and "getFirstPageImage" gives the first page's picture.
#include "WorkbookSessionRequests.h"

#include "data/api/IDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "experimentfile/WorkbookJsonFiles.h"
#include "support/QrvExperimentWriter.h"
#include "support/WaitFor.h"
#include "support/StoredDataSets.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace qrv1_open_end_to_end_test {

class QRV1OpenEndToEndTest : public WorkbookSessionFixture
{
protected:
    QRV1OpenEndToEndTest() : WorkbookSessionFixture("qrv1open") {}

    // The opened sensor is not connected: the matching pass it starts ends with the engine.
    void TearDown() override
    {
        WorkbookSessionFixture::TearDown();
        EXPECT_FALSE(mManager != nullptr && mManager->IsPassTimerActive());
    }

    JsonValue Qrv(const char* method, const JsonValue& params)
    {
        return Ask("QRVHandler", method, params, mSession.c_str());
    }

    // The data sources of the open workbook's main.xml by name: their ids.
    std::map<std::string, std::string> Sources()
    {
        QFile file(QString::fromStdString(Config("main.xml")));
        QDomDocument document;
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && document.setContent(&file));
        std::map<std::string, std::string> sources;
        const QDomNodeList found = document.elementsByTagName(QStringLiteral("DataSource"));
        for (int i = 0; i < found.count(); ++i) {
            const QDomElement e = found.at(i).toElement();
            sources[e.attribute("MeasurementName").toStdString()] = e.attribute("EUID").toStdString();
        }
        return sources;
    }

    // The unit a measurement of the engine shows.
    std::string Unit(const std::string& id)
    {
        std::string unit = "<no measurement>";
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            if (ZData::IDataMeasurement* measurement = ZData::GetRepository()->GetDataMeasurement(
                    QUuid::fromString(QString::fromStdString(id)))) {
                unit = measurement->GetUnitName().toStdString();
            }
        }));
        return unit;
    }

    // The values of every run of a measurement, by run number.
    std::map<int, std::vector<double>> Runs(const std::string& id)
    {
        std::map<int, std::vector<double>> runs;
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataMeasurement* measurement =
                ZData::GetRepository()->GetDataMeasurement(QUuid::fromString(QString::fromStdString(id)));
            if (measurement == nullptr) {
                return;
            }
            const QList<ZDataSet*> sets = StoredDataSets(*measurement, 13);
            for (ZDataSet* set : sets) {
                std::vector<double>& values = runs[set->GetDataGroupNumber()];
                for (uint32_t i = 0; i < set->GetCount(); ++i) {
                    ZStoredValue value;
                    set->GetValue(i, value);
                    values.push_back(value.GetValue());
                }
            }
        }));
        return runs;
    }

    // Each run of the calculated measurement as long as that run of its input.
    bool AwaitCalculated(const std::string& calculation, const std::string& from)
    {
        return WaitFor(
            [&] {
                const auto results = Runs(calculation);
                const auto inputs = Runs(from);
                bool filled = !inputs.empty();
                for (const auto& [run, values] : inputs) {
                    const auto found = results.find(run);
                    filled = filled && found != results.end() && found->second.size() == values.size();
                }
                return filled;
            },
            10000);
    }
};

TEST_F(QRV1OpenEndToEndTest, AnOlderFileOpensWithItsRunsCalculationPagesAndPictures)
{
    const QrvExperiment experiment = MakeQrvExperiment(12);
    const std::string path = Work("older.qrv");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Work(""))));
    ASSERT_TRUE(WriteQrvExperimentFile(QString::fromStdString(path), experiment));
    // What the workbook folder held before goes with the open.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mManager->GetConfigFolder())));
    ASSERT_TRUE(FileManager::write(Config("earlier.json"), "{}"));

    const JsonValue opened = Qrv("open", {{"filePath", path}, {"appVersion", "5.1"}});
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    ASSERT_EQ(opened.size(), 2u) << opened.dump();
    const JsonValue& pages = opened["workbookPages"];
    const JsonValue& documents = opened["workbookJsonPages"];
    ASSERT_EQ(pages.size(), 1u) << opened.dump();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(pages[0]["pageName"], experiment.pageName.toStdString());
    EXPECT_FALSE(FileManager::exists(Config("earlier.json")));
    EXPECT_TRUE(FileManager::exists(Config("experiment.json")));

    // The journal entry and the captured image came along.
    JsonValue journal;
    ASSERT_TRUE(ReadJsonObjectFile(mManager->GetWorkbookFolder() + "/EPUB/journal/journal.json", journal));
    EXPECT_EQ(journal, JsonValue({{"nextJournalId", 1}, {"tableOfContents", {0}}}));
    JsonValue entry;
    ASSERT_TRUE(ReadJsonObjectFile(mManager->GetWorkbookFolder() + "/EPUB/journal/0/0.json", entry));
    EXPECT_EQ(entry["title"], experiment.journalTitle.toStdString());
    JsonValue captured;
    ASSERT_TRUE(
        ReadJsonObjectFile(mManager->GetWorkbookFolder() + "/EPUB/capturedImages/toc.json", captured));
    EXPECT_EQ(captured["currentGUID"], experiment.capturedGuid + 1);
    ASSERT_EQ(captured["toc"].size(), 1u);
    QFile capturedPicture(QUrl(QString::fromStdString(captured["toc"][0]["imagePath"])).toLocalFile());
    ASSERT_TRUE(capturedPicture.open(QIODevice::ReadOnly));
    EXPECT_EQ(capturedPicture.readAll(), experiment.captured.bytes);

    // The page stores the pages, then asks for the conversion.
    for (std::size_t i = 0; i < documents.size(); ++i) {
        ASSERT_EQ(Workbook("addPage", {{"pageNumber", i},
                                       {"fileName", std::to_string(i + 1)},
                                       {"json", documents[i].dump()},
                                       {"html", "<p/>"},
                                       {"ownsDashboard", false},
                                       {"needsConversion", true},
                                       {"appVersion", "5.1"}}),
                  true);
    }
    ASSERT_EQ(Workbook("completeQRV2Conversion", {{"filePath", path}, {"appVersion", "5.1"}}), true);

    const auto sources = Sources();
    const std::string name = experiment.measurementName.toStdString();
    const std::string user = experiment.userName.toStdString();
    const std::string calculation = experiment.calculationName.toStdString();
    for (const std::string& wanted : {name, user, calculation}) {
        ASSERT_EQ(sources.count(wanted), 1u) << wanted;
    }
    EXPECT_EQ(Unit(sources.at(user)), experiment.userUnit.toStdString());
    // The file's degrees Celsius (1024) is the engine's unit 512.
    EXPECT_EQ(Unit(sources.at(name)), ZHWResourceInfo::GetInstance()->GetUnitName(512).toStdString());

    const auto temperature = Runs(sources.at(name));
    ASSERT_EQ(temperature.size(), 1u);
    EXPECT_EQ(temperature.begin()->second, experiment.values);
    const auto typedIn = Runs(sources.at(user));
    ASSERT_EQ(typedIn.size(), 1u);
    EXPECT_EQ(typedIn.begin()->second, experiment.userValues);

    ASSERT_TRUE(AwaitCalculated(sources.at(calculation), sources.at(name)));
    const auto doubled = Runs(sources.at(calculation));
    std::vector<double> twice;
    for (double value : experiment.values) {
        twice.push_back(2 * value);
    }
    EXPECT_EQ(doubled.begin()->second, twice);
    const JsonValue listed = Ask("DataEngineHandler", "EnumCalculations", {{"calcComplete", true}});
    bool equationListed = false;
    for (const JsonValue& line : listed.value("calcList", JsonValue::array())) {
        equationListed = equationListed || (line.value("calcName", std::string()) == calculation &&
                                            line.value("calcEquation", std::string()).find("[Temperature]") !=
                                                std::string::npos);
    }
    EXPECT_TRUE(equationListed) << listed.dump();

    // The stored page shows the engine's measurements.
    JsonValue toc;
    ASSERT_TRUE(ReadJsonObjectFile(Config("toc.json"), toc));
    ASSERT_EQ(toc["tableOfContents"].size(), 1u);
    JsonValue page;
    ASSERT_TRUE(ReadJsonObjectFile(Config(toc["tableOfContents"][0]["jsonFile"]), page));
    std::set<std::string> shown;
    const std::function<void(const JsonValue&)> collect = [&](const JsonValue& value) {
        if (value.is_object()) {
            const auto id = value.find("measurementEUID");
            if (id != value.end() && id->is_string()) {
                shown.insert(QUuid(QString::fromStdString(id->get<std::string>())).toString().toStdString());
            }
        }
        if (value.is_structured()) {
            for (const JsonValue& inner : value) {
                collect(inner);
            }
        }
    };
    collect(page);
    for (const std::string& wanted : {name, calculation}) {
        EXPECT_EQ(shown.count(QUuid(QString::fromStdString(sources.at(wanted))).toString().toStdString()), 1u)
            << wanted << ": " << page.dump();
    }

    // The preview of the file is its first page's picture.
    const JsonValue picture = Qrv("getFirstPageImage", {{"filePath", path}});
    ASSERT_TRUE(picture.is_string()) << picture.dump();
    QFile pictureFile(QUrl(QString::fromStdString(picture.get<std::string>())).toLocalFile());
    ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pictureFile.readAll(), experiment.picture.bytes);
}

} // namespace qrv1_open_end_to_end_test
