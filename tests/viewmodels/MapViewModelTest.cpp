#include "ViewModelRequestsTest.h"

#include "data/api/IDataBundlenD.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "viewmodels/MapViewModel.h"
#include "viewmodels/ViewModelHandler.h"

#include "support/WaitFor.h"
#include "support/StoredDataSets.h"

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
        return run == 0 ? LatestRun(measurement) : StoredDataSet(*Measurement(measurement), 1, run);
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

// A window of rows asked for, and the longitudes and the more-data flag its answer must hold.
struct MapWindowCase
{
    int first;
    int count;
    std::vector<double> longitudes;
    bool more;
};

// A map whose three inputs read run 1 of typed-in longitude, latitude and temperature.
class MapPointsTest : public MapViewModelTest
{
protected:
    void SetUp() override
    {
        MapViewModelTest::SetUp();
        mMap = Create(13);
        ASSERT_FALSE(mMap.empty());
        mLon = TypedIn("lon", "deg");
        mLat = TypedIn("lat", "deg");
        mTemp = TypedIn("temp", "C");
    }
    // Appends count rows (tempCount temperatures when given) to the run, for i from first on: longitude
    // 10 + i, latitude 50 + i, temperature 20 + i.
    void MapFill(int first, int count, int tempCount = -1, int runNumber = 1)
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            const double base[] = {10, 50, 20};
            const std::string* ids[] = {&mLon, &mLat, &mTemp};
            for (int k = 0; k < 3; ++k) {
                ZDataSet* run = RunSet(*ids[k], runNumber);
                ASSERT_NE(run, nullptr);
                const int n = k == 2 && tempCount >= 0 ? tempCount : count;
                for (int i = first; i < first + n; ++i) {
                    EXPECT_EQ(run->AppendValue(ZStoredValue(i + 1.0), ZStoredValue(base[k] + i)), 0u);
                }
            }
        }));
    }
    void Connect()
    {
        Follow(mMap, 0, mLon, mRun);
        Follow(mMap, 1, mLat, mRun);
        const JsonValue attached = RequestTo(
            mMap,
            {{"Function", 2}, {"MeasurementEUID", mTemp}, {"UnitType", UnitOf(mTemp)}, {"RunNumber", mRun}});
        ASSERT_EQ(attached["RunNumber"], mRun) << attached.dump();
    }
    JsonValue Window(int first, int count)
    {
        JsonValue answer = RequestTo(
            mMap, {{"Function", 3}, {"BeginDataIndex", first}, {"ReadCount", count}, {"RunNumber", mRun}});
        ExpectLastResultWrittenAsItReads();
        return answer;
    }
    // The longitudes of the answer's points; every point must hold three numbers and their texts.
    static std::vector<double> Longitudes(const JsonValue& answer)
    {
        std::vector<double> longitudes;
        for (const JsonValue& point : answer["Data"]) {
            // The seven members of a point and nothing else.
            EXPECT_EQ(point.size(), 7u) << point.dump();
            const double lon = point["Longitude"].get<double>();
            EXPECT_EQ(point["Latitude"], lon + 40) << point.dump();
            EXPECT_EQ(point["AttachedMeasurementValue"], lon + 10) << point.dump();
            EXPECT_EQ(point["IsValueEmpty"], false) << point.dump();
            for (const char* key :
                 {"LongitudeFormatted", "LatitudeFormatted", "AttachedMeasurementFormatted"}) {
                EXPECT_FALSE(point[key].get<std::string>().empty()) << key << point.dump();
            }
            EXPECT_DOUBLE_EQ(std::stod(point["LongitudeFormatted"].get<std::string>()), lon);
            longitudes.push_back(lon);
        }
        return longitudes;
    }
    // The parameters of the map's last event of that name, once one with that key and value came.
    JsonValue AwaitLastEvent(const char* name, const char* key, double value)
    {
        JsonValue last;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const JsonValue& event : EventsOf(mMap, name)) {
                    last = event["params"];
                }
                return last.is_object() && last[key] == value;
            },
            20000))
            << name << " " << last.dump();
        return last;
    }
    static std::vector<double> Span(double from, int n)
    {
        std::vector<double> values;
        for (int i = 0; i < n; ++i) {
            values.push_back(from + i);
        }
        return values;
    }

    std::string mMap;
    std::string mLon;
    std::string mLat;
    std::string mTemp;
    // Asks for each window and checks its rows, its more-data flag and its run.
    void ExpectWindows(const std::vector<MapWindowCase>& cases);

    // Every typed-in measurement has the first run; each later one is a new run of its own.
    int mRun = 1;
};

void MapPointsTest::ExpectWindows(const std::vector<MapWindowCase>& cases)
{
    for (const MapWindowCase& c : cases) {
        const JsonValue answer = Window(c.first, c.count);
        ASSERT_TRUE(answer.contains("Data")) << c.first << " " << c.count << answer.dump();
        EXPECT_EQ(Longitudes(answer), c.longitudes) << c.first << " " << c.count;
        EXPECT_EQ(answer["HasMoreData"], c.more) << c.first << " " << c.count;
        EXPECT_EQ(answer["RunNumber"], mRun);
    }
}

TEST_F(MapPointsTest, WindowsReadAlignedRowsAndSayWhetherMoreFollow)
{
    MapFill(0, 40);
    Connect();
    ExpectWindows({
        {0, 100, Span(10, 40), false}, // more asked for than there is
        {10, 5, Span(20, 5), true},
        {38, 5, Span(48, 2), false}, // a window across the end
        {40, 10, {}, false},         // past the end: empty, no error
        {0, 0, {}, true},            // nothing asked for: rows may still follow
        {-3, 5, {}, false},          // negative rows and counts read nothing
        {0, -1, {}, false},
    });
}

// Texts are read a block of rows at a time: windows at the blocks' edges, and an input that ends inside
// a block, read as whole reads would.
TEST_F(MapPointsTest, WindowsAcrossReadBlocksEndWithTheShortestInput)
{
    MapFill(0, 150, 100);
    Connect();
    ExpectWindows({
        {0, 200, Span(10, 100), false},
        {0, 64, Span(10, 64), true},
        {0, 65, Span(10, 65), true},
        {60, 10, Span(70, 10), true},
        {64, 64, Span(74, 36), true},
        {63, 100, Span(73, 37), false},
        {99, 2, Span(109, 1), true},
        {100, 10, {}, true},
        {128, 30, {}, false},
        {0, 0, {}, true},
    });
}

TEST_F(MapPointsTest, RowsEndWithTheShortestInputAndGrowAsValuesArrive)
{
    MapFill(0, 40, 30);
    Connect();
    EXPECT_EQ(Longitudes(Window(0, 100)), Span(10, 30));
    // The rest of the temperatures come; the page hears of the new rows of the run.
    MapFill(30, 0, 10);
    const JsonValue last = AwaitLastEvent("DataInterfaceDataChanged", "LastDataIndex", 39);
    EXPECT_EQ(last["RunNumber"], mRun);
    EXPECT_EQ(Longitudes(Window(0, 100)), Span(10, 40));
}

TEST_F(MapPointsTest, AWholeRunIsReadWithItsOwnRangeAndLeavesTheInputsAsTheyWere)
{
    MapFill(0, 40);
    for (const std::string* id : {&mLon, &mLat, &mTemp}) {
        AddRun(*id, 7);
    }
    MapFill(60, 2, -1, 7);
    Connect();
    ZDataToken before[3];
    RunOn(DataEngineController::GetWorker(), [&] {
        for (uint32_t input = 0; input < 3; ++input) {
            before[input] = MapOf(mMap)->GetBundle()->GetInputDataTokenAt(input);
        }
    });
    // The attached measurement's range reaches the page once its statistics are complete.
    const JsonValue stats = AwaitLastEvent("StatisticsComplete", "MaxValue", 59);
    EXPECT_EQ(stats["MinValue"], 20);
    EXPECT_EQ(stats["RunNumber"], mRun);
    EXPECT_DOUBLE_EQ(std::stod(stats["MaxValueFormatted"].get<std::string>()), 59);

    struct Case
    {
        int run;
        std::vector<double> longitudes;
        double minimum;
        double maximum;
    } cases[] = {{mRun, Span(10, 40), 20, 59}, {7, {70, 71}, 80, 81}};
    for (const Case& c : cases) {
        JsonValue whole = RequestTo(mMap, {{"Function", 4}, {"RunNumber", c.run}});
        ExpectLastResultWrittenAsItReads();
        EXPECT_EQ(Longitudes(whole), c.longitudes) << c.run;
        EXPECT_EQ(whole["HasMoreData"], false);
        EXPECT_EQ(whole["RunNumber"], c.run);
        EXPECT_EQ(whole["MinValue"], c.minimum) << whole.dump();
        EXPECT_EQ(whole["MaxValue"], c.maximum) << whole.dump();
        EXPECT_DOUBLE_EQ(std::stod(whole["MinValueFormatted"].get<std::string>()), c.minimum);
        EXPECT_DOUBLE_EQ(std::stod(whole["MaxValueFormatted"].get<std::string>()), c.maximum);
    }
    // A run the inputs lack is no connection.
    EXPECT_EQ(RequestTo(mMap, {{"Function", 4}, {"RunNumber", 9}}), JsonValue({{"DataError", 8}}));

    RunOn(DataEngineController::GetWorker(), [&] {
        for (uint32_t input = 0; input < 3; ++input) {
            EXPECT_EQ(MapOf(mMap)->GetBundle()->GetInputDataTokenAt(input).GetDataSetID(),
                      before[input].GetDataSetID());
        }
    });
    EXPECT_EQ(Longitudes(Window(0, 100)), Span(10, 40));
}

TEST_F(MapPointsTest, RowsWithAPreviewValueAreLeftOut)
{
    MapFill(0, 5);
    // Row 5's latitude is still a preview of the value to come.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        constexpr uint32_t kPreview = 0x400;
        EXPECT_EQ(RunSet(mLon, mRun)->AppendValue(ZStoredValue(6.0), ZStoredValue(15.0)), 0u);
        EXPECT_EQ(RunSet(mLat, mRun)->AppendValue(ZStoredValue(6.0), ZStoredValue(kPreview, 55.0)), 0u);
        EXPECT_EQ(RunSet(mTemp, mRun)->AppendValue(ZStoredValue(6.0), ZStoredValue(25.0)), 0u);
    }));
    MapFill(6, 2);
    Connect();
    EXPECT_EQ(Longitudes(Window(0, 100)), (std::vector<double>{10, 11, 12, 13, 14, 16, 17}));
}

} // namespace
