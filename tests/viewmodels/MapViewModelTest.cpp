#include "ViewModelRequestsTest.h"

#include "data/api/IDataBundlenD.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "viewmodels/MapViewModel.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

namespace {

// A map on the running engine whose position inputs read typed-in measurements.
class MapViewModelTest : public ViewModelRequestsTest
{
protected:
    static GISMapViewModel* MapOf(const std::string& model)
    {
        return dynamic_cast<GISMapViewModel*>(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(model))));
    }
    // Input of the map reads that run of the measurement, its latest without one.
    static void Follow(const std::string& model, uint32_t input, const std::string& measurement, int run = 0)
    {
        RunOn(DataEngineController::GetWorker(), [&] {
            GISMapViewModel* map = MapOf(model);
            ASSERT_NE(map, nullptr);
            const QUuid id = QUuid::fromString(QString::fromStdString(measurement));
            map->GetBundle()->SetInputSource(
                input, ZData::GetRepository()->GetTokenWithUnit(id, RunSet(measurement, run)->GetDataSetID(),
                                                                Measurement(measurement)->GetUnit()));
        });
    }
    static ZDataSet* RunSet(const std::string& measurement, int run)
    {
        return run == 0 ? LatestRun(measurement) : Measurement(measurement)->FindDataSet(1, run);
    }
    // A data set of that run number in the typed-in measurement; its id.
    static QUuid AddRun(const std::string& measurement, int run)
    {
        QUuid id;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* typed = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(Measurement(measurement));
            ASSERT_NE(typed, nullptr);
            typed->CreateUserDataSet(id, QStringLiteral("Run %1").arg(run), run);
        });
        return id;
    }
};

TEST_F(MapViewModelTest, RunsGetSymbolsInTurnThatAreListedSavedAndLoaded)
{
    const std::string model = Create(13);
    ASSERT_FALSE(model.empty());
    const std::string lon = TypedIn("lon");
    const std::string other = TypedIn("temp");
    Follow(model, 0, lon);
    // Four runs recorded after the map followed the positions, then the second is deleted.
    QUuid ids[4];
    for (int run = 0; run < 4; ++run) {
        ids[run] = AddRun(lon, 11 + run);
    }
    std::map<int32_t, int32_t> symbols;
    RunOn(DataEngineController::GetWorker(), [&] { symbols = MapOf(model)->GetRunSymbols(); });
    EXPECT_EQ(symbols, (std::map<int32_t, int32_t>{{11, 0}, {12, 1}, {13, 2}, {14, 0}}));
    RunOn(DataEngineController::GetWorker(), [&] {
        dynamic_cast<ZData::IUserEnteredDataMeasurement*>(Measurement(lon))->DeleteUserDataSet(ids[1], false);
    });
    AddRun(lon, 15);
    AddRun(other, 9);
    AddRun(other, 13);
    AddRun(other, 15);
    RunOn(DataEngineController::GetWorker(), [&] { symbols = MapOf(model)->GetRunSymbols(); });

    const JsonValue list = RequestTo(model, {{"Function", 5}, {"MeasurementEUID", other}});
    ASSERT_TRUE(list["RunList"].is_array());
    std::vector<std::pair<int, std::string>> listed;
    for (const JsonValue& run : list["RunList"]) {
        listed.emplace_back(run["RunNumber"].get<int>(), run["DataSymbol"].get<std::string>());
    }
    // Symbols are not reused by number: run 15 took the next one after run 12 went.
    EXPECT_EQ(symbols, (std::map<int32_t, int32_t>{{11, 0}, {13, 2}, {14, 0}, {15, 1}}));
    // Only runs both measurements have are listed (the typed-in ones share runs 1 and 2); runs without a
    // symbol take the next ones in turn.
    EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{
                          {1, "square"}, {2, "circle"}, {13, "square"}, {15, "diamond"}}))
        << list.dump();
    RunOn(DataEngineController::GetWorker(), [&] { symbols = MapOf(model)->GetRunSymbols(); });
    // An unknown measurement lists nothing.
    EXPECT_EQ(
        RequestTo(model, {{"Function", 5}, {"MeasurementEUID", "{00000000-0000-0000-0000-000000000000}"}}),
        JsonValue({{"RunList", JsonValue::array()}}));

    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("ViewModel"));
    std::map<int32_t, int32_t> loadedSymbols;
    int32_t loadedNext = -1;
    RunOn(DataEngineController::GetWorker(), [&] {
        MapOf(model)->SaveToXml(saved);
        GISMapViewModel loaded(QUuid::createUuid());
        loaded.LoadFromXml(saved);
        loadedSymbols = loaded.GetRunSymbols();
        loadedNext = loaded.GetNextRunSymbol();
    });
    EXPECT_EQ(loadedSymbols, symbols);
    EXPECT_EQ(loadedNext, 1);
    const QDomElement first = saved.firstChildElement(QStringLiteral("RunSymbolMap")).firstChildElement();
    EXPECT_EQ(first.tagName(), QStringLiteral("RunAndSymbol"));
    EXPECT_EQ(first.attribute(QStringLiteral("RunNumber")), QStringLiteral("1"));
    EXPECT_EQ(first.attribute(QStringLiteral("RunSymbol")), QStringLiteral("2"));
    EXPECT_EQ(saved.firstChildElement(QStringLiteral("CurrentRunSymbol"))
                  .attribute(QStringLiteral("CurrentRunSymbol")),
              QStringLiteral("1"));
}

TEST_F(MapViewModelTest, PointsAreReadWhileTheInputsAreConnectedAndRefusedOtherwise)
{
    const std::string model = Create(13);
    // Input 2 reads nothing yet.
    EXPECT_EQ(RequestTo(model, {{"Function", 3}, {"BeginDataIndex", 0}, {"ReadCount", 10}, {"RunNumber", 1}}),
              JsonValue({{"DataError", 8}}));
    EXPECT_EQ(RequestTo(model, {{"Function", 4}, {"RunNumber", 1}}), JsonValue({{"DataError", 8}}));
    // Wrong kinds of keys get no answer of the map.
    for (const JsonValue& wrong :
         {JsonValue({{"Function", 3}, {"BeginDataIndex", "0"}, {"ReadCount", 10}, {"RunNumber", 1}}),
          JsonValue({{"Function", 3}, {"BeginDataIndex", 0}, {"ReadCount", 1e12}, {"RunNumber", 1}}),
          JsonValue({{"Function", 1}}), JsonValue({{"Function", 5}, {"MeasurementEUID", 3}})}) {
        EXPECT_FALSE(RequestTo(model, wrong).is_object()) << wrong.dump();
    }
    // No GPS sensor is plugged; typed-in positions have no current location.
    EXPECT_EQ(RequestTo(model, {{"Function", 1}, {"RunNumber", 1}}), JsonValue({{"IsConnected", false}}));

    const std::string lon = TypedIn("lon");
    const std::string lat = TypedIn("lat");
    const std::string temp = TypedIn("temp");
    Follow(model, 0, lon, 1);
    Follow(model, 1, lat, 1);
    EXPECT_EQ(RequestTo(model, {{"Function", 6}}),
              JsonValue({{"Longitude", 0}, {"Latitude", 0}, {"IsConnected", false}}));
    JsonValue attached = RequestTo(
        model, {{"Function", 2}, {"MeasurementEUID", temp}, {"UnitType", UnitOf(temp)}, {"RunNumber", 1}});
    EXPECT_EQ(attached["RunNumber"], 1) << attached.dump();

    // A window past the end of the aligned rows reads nothing and is no error.
    const JsonValue beyond =
        RequestTo(model, {{"Function", 3}, {"BeginDataIndex", 1000}, {"ReadCount", 10}, {"RunNumber", 1}});
    EXPECT_EQ(beyond, JsonValue({{"Data", JsonValue::array()}, {"HasMoreData", false}, {"RunNumber", 1}}));
}

} // namespace
