/*
 * Checks the digits meter through its JSON requests: connecting its main and auxiliary inputs,
 * reading values and statistics, and saving and loading it. SetUp creates one meter, and requests
 * go to it unless a case names another. Values come from typed-in measurements or from the
 * simulated force sensor during a run. Requests are answered at once, while statistics and change
 * notices arrive later as events, so the tests poll for them.
 */
#include "viewmodels/ViewModelRequestsTest.h"

#include "data/repository/ZDataRepository.h"
#include "hardware/KorvoHardware.h"
#include "support/WaitFor.h"
#include "viewmodels/DigitsMeterViewModel.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

const std::string kDigitsNullId = QUuid().toString().toStdString();

// The digits meter on the running engine, on typed-in measurements and the simulated force sensor.
class DigitsMeterViewModelTest : public ViewModelRequestsTest
{
protected:
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        mMeter = Create(14);
        ASSERT_FALSE(mMeter.empty());
    }
    // An empty id stands for the meter made in SetUp, which the table of cases below relies on.
    JsonValue Request(JsonValue params, const std::string& meter = std::string())
    {
        return RequestTo(meter.empty() ? mMeter : meter, std::move(params));
    }
    // Function 1 connects the main input and 5 the auxiliary one. Run 0 leaves the choice of the
    // run to the meter, which answers with the number it took.
    JsonValue Connect(const std::string& id, int unit, int run = 0, int function = 1)
    {
        return Request(
            {{"Function", function}, {"MeasurementEUID", id}, {"UnitType", unit}, {"RunNumber", run}});
    }
    JsonValue Read(bool units = false) { return Request({{"Function", 2}, {"IncludeUnitName", units}}); }
    // The key decides how the value is read: StatisticType is an index into the nine statistics,
    // StatisticValue a flag as the page sends it.
    JsonValue Statistic(const char* key, int value)
    {
        return Request({{"Function", 2}, {"GetStatistics", true}, {key, value}});
    }

    static double Number(const JsonValue& text)
    {
        // Anything but text becomes NaN, which equals nothing, so a missing value fails the
        // comparison instead of passing as 0.
        return text.is_string() ? QString::fromStdString(text.get<std::string>()).toDouble() : NAN;
    }

    std::string mMeter;
};

TEST_F(DigitsMeterViewModelTest, RequestsAnswerTheirKeysOrTheirConnectErrors)
{
    const auto error = [](int function, int code) {
        return JsonValue({{"ConnectError", code}, {"ConnectErrorFunction", function}});
    };
    const JsonValue unconnected = {{"MeasurementEUID", kDigitsNullId},
                                   {"UnitType", -1},
                                   {"RunNumber", 0},
                                   {"DataColor", ""},
                                   {"DataSymbol", -1}};
    const std::string plain = Create(5);
    ASSERT_FALSE(plain.empty());
    // A function that is text, out of range or unknown answers true. For function 6, 7.8 is cut to
    // 7, while 1e12 is refused and not wrapped. When connecting, a missing run gives 4 and a
    // missing unit 3; the cases that have both keys but no measurement id as text give 2000.
    const struct
    {
        JsonValue params;
        JsonValue result;
        std::string meter;
    } cases[] = {
        {JsonValue::object(), true, ""},
        {{{"Function", "2"}}, true, ""},
        {{{"Function", 1e11}}, true, ""},
        {{{"Function", 9}}, true, ""},
        {{{"Function", 6}, {"GenericIntValue", 7.8}}, {{"GenericIntValue", 7}}, ""},
        {{{"Function", 6}, {"GenericIntValue", "7"}}, true, ""},
        {{{"Function", 6}, {"GenericIntValue", 1e12}}, true, ""},
        {{{"Function", 1}, {"UnitType", 0}}, error(1, 4), ""},
        {{{"Function", 1}, {"RunNumber", 0}}, error(1, 3), ""},
        {{{"Function", 1}, {"RunNumber", "1"}, {"UnitType", 0}}, error(1, 2000), ""},
        {{{"Function", 1}, {"RunNumber", 0}, {"UnitType", NAN}}, error(1, 2000), ""},
        {{{"Function", 5}, {"RunNumber", 0}, {"UnitType", 0}}, error(5, 2000), ""},
        {{{"Function", 5}, {"RunNumber", 0}, {"UnitType", 0}, {"MeasurementEUID", 3}}, error(5, 2000), ""},
        // Only type 14 has an auxiliary input.
        {{{"Function", 5}, {"RunNumber", 0}, {"UnitType", 0}, {"MeasurementEUID", kDigitsNullId}},
         unconnected,
         plain},
        {{{"Function", 4}}, JsonValue::object(), plain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Request(c.params, c.meter), c.result) << c.params.dump();
    }

    // A new meter reads 0 with its nine statistics, the count 0 and the minimum at the finite extreme.
    const JsonValue fresh = Read();
    ASSERT_TRUE(fresh.is_object()) << fresh.dump();
    EXPECT_EQ(fresh["CurrentDataValue"], 0);
    EXPECT_EQ(fresh["CurrentStringDataValue"], "0");
    EXPECT_EQ(fresh["CurrentAuxStringDataValue"], "");
    EXPECT_FALSE(fresh.contains("UnitName"));
    ASSERT_EQ(fresh["Statistics"].size(), 9u) << fresh.dump();
    EXPECT_EQ(fresh["Statistics"][0], DBL_MAX);
    EXPECT_EQ(Request({{"Function", 3}}), JsonValue({{"Statistics", fresh["Statistics"]}}));
    // A statistic without a measurement: no text, no unit; an index outside the nine gives 0.
    const JsonValue outside = Request({{"Function", 2}, {"GetStatistics", true}, {"StatisticType", 99}});
    EXPECT_EQ(outside["CurrentDataValue"], 0) << outside.dump();
    EXPECT_EQ(outside["CurrentStringDataValue"], "");
    EXPECT_EQ(outside["UnitName"], "");
}

TEST_F(DigitsMeterViewModelTest, TypedInValuesAuxiliaryInputStatisticsAndRemoval)
{
    // Quotes and a closing script tag in the name put text that needs escaping through the
    // requests and events.
    const std::string height = TypedIn("Height \"h\"</script>");
    const std::string width = TypedIn("Width", "mm");
    const int cm = UnitOf(height);
    // Drops the earlier events, so that the notices checked below come from the connections made
    // here.
    mSink.Take();

    // Type 14 connects the auxiliary input; its value shows only beside a main value.
    const JsonValue aux = Connect(width, UnitOf(width), 0, 5);
    EXPECT_EQ(aux["MeasurementEUID"], width) << aux.dump();
    Append(width, 4.5);
    EXPECT_EQ(Read()["CurrentAuxStringDataValue"], "");
    EXPECT_EQ(Read()["CurrentStringDataValue"], "0");
    // Both values are in place before the main input connects, so its first statistics cover them:
    // count 2, minimum 2.5, maximum 12.25.
    Append(height, 12.25);
    Append(height, 2.5);

    const JsonValue connected = Connect(height, cm);
    ASSERT_TRUE(connected.is_object()) << connected.dump();
    EXPECT_EQ(connected["MeasurementEUID"], height);
    EXPECT_EQ(connected["UnitType"], cm);
    const int run = connected["RunNumber"];
    EXPECT_GT(run, 0);
    EXPECT_EQ(connected["DataColor"].get<std::string>().size(), 7u);
    EXPECT_FALSE(connected.contains("MeasurementDeleted"));
    const JsonValue followed = EventsOf(mMeter, "DataInterfaceMeasurementChanged");
    ASSERT_FALSE(followed.empty());
    EXPECT_EQ(followed.back()["params"]["MeasurementEUID"], height);
    EXPECT_EQ(followed.back()["params"]["RunNumber"], run);
    // A run number that names no run keeps the run the input has.
    EXPECT_EQ(Connect(height, cm, 99), connected);

    const JsonValue read = Read(true);
    // The current value is the last one appended, not the largest.
    EXPECT_EQ(read["CurrentDataValue"], 2.5) << read.dump();
    EXPECT_EQ(Number(read["CurrentStringDataValue"]), 2.5);
    EXPECT_EQ(Number(read["CurrentAuxStringDataValue"]), 4.5);
    EXPECT_EQ(read["UnitName"], "cm");
    EXPECT_EQ(read["AuxUnitName"], "mm");
    EXPECT_FALSE(read.contains("IsPreviewData"));
    // A second connection of the auxiliary input keeps its bundle.
    EXPECT_EQ(Connect(width, UnitOf(width), 0, 5), aux);

    // Statistics of the values there were when the input was connected.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Index 4 is the count. The statistics are worked out after the connection, so the
            // request is repeated until both values are in.
            return Request({{"Function", 3}})["Statistics"][4] == 2;
        },
        10000))
        << Request({{"Function", 3}}).dump();
    // Page flags pick statistics: 16 the fourth, an unknown flag the count; without a key, the count.
    EXPECT_EQ(Statistic("StatisticValue", 1)["CurrentStringDataValue"], "2");
    EXPECT_EQ(Statistic("StatisticValue", 7)["CurrentDataValue"], 2);
    EXPECT_EQ(Statistic("StatisticValue", 2)["CurrentDataValue"], 2.5);
    // Flag 4 and index 1 name the same statistic, the maximum. Flag 7 above matches no single one
    // and falls back to the count.
    EXPECT_EQ(Statistic("StatisticValue", 4)["CurrentDataValue"], 12.25);
    EXPECT_EQ(Statistic("StatisticType", 1)["CurrentDataValue"], 12.25);
    EXPECT_EQ(Statistic("StatisticValue", 16)["CurrentDataValue"],
              Request({{"Function", 3}})["Statistics"][3]);
    const JsonValue fallback = Request({{"Function", 2}, {"GetStatistics", true}});
    EXPECT_EQ(fallback["CurrentDataValue"], 2) << fallback.dump();
    EXPECT_EQ(fallback["UnitName"], "cm");

    // Two requests keep the statistics handler until the second answer, and then no longer.
    EventsOf(mMeter);
    // The second request is sent without waiting for the first answer, and each must still get its
    // own.
    EXPECT_EQ(Request({{"Function", 4}}), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 4}}), JsonValue::object());
    JsonValue answers;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Reading the events also removes them, so they are gathered over the tries; one try
            // may see only one answer.
            for (const JsonValue& event : EventsOf(mMeter, "StatisticsChanged")) {
                answers.push_back(event);
            }
            return answers.size() >= 2;
        },
        10000));
    ASSERT_EQ(answers[0]["params"]["Statistics"].size(), 9u) << answers.dump();
    // The event carries the count as the text "2", while function 3 gave it as a number.
    EXPECT_EQ(answers[0]["params"]["Statistics"][4], "2");
    // A new value reaches the page as a data change, with no statistics answer now.
    Append(height, 3.0);
    // Keeps all events up to the data change, so a statistics answer that came before it would be
    // found below.
    JsonValue changed = JsonValue::array();
    ASSERT_TRUE(WaitFor([&] {
        for (const JsonValue& event : EventsOf(mMeter)) {
            changed.push_back(event);
        }
        return !EventsNamed(changed, "DataInterfaceDataChanged").empty();
    }));
    EXPECT_EQ(EventsNamed(changed, "StatisticsChanged"), JsonValue::array());

    // A removed measurement is reported and the input is emptied.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZData::GetRepository()->DeleteDataSource(QUuid::fromString(QString::fromStdString(height)), false);
    }));
    // Connecting with the id of the deleted measurement gives a normal answer with the deleted
    // mark and a null id, not an error.
    const JsonValue removed = Connect(height, cm);
    EXPECT_EQ(removed["MeasurementDeleted"], true) << removed.dump();
    EXPECT_EQ(removed["MeasurementEUID"], kDigitsNullId);
    EXPECT_EQ(Read()["CurrentStringDataValue"], "0");
}

// The force sensor's live value while a run records, and the saved meter loaded back on it.
TEST_F(DigitsMeterViewModelTest, TheForceSensorsLiveValueAndTheSavedMeter)
{
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    // Connected before the run starts, so the meter has to move to run 1 by itself; the event
    // checked after the stop shows that it did.
    EXPECT_EQ(Connect(force, unit)["MeasurementEUID"], force);

    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
        // Collection begins before sampling, so that the first samples already have a run to go
        // to.
        ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                        DBL_MAX);
        EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0);
    }));
    mDevice->Advance(1000);
    JsonValue live;
    // A meter without data shows "0", so the wait ends at the first text that differs from it.
    EXPECT_TRUE(WaitFor(
        [&] {
            live = Read(true);
            return live["CurrentStringDataValue"] != "0";
        },
        20000))
        << live.dump();
    // The number and its displayed text must agree, with nothing lost to rounding.
    EXPECT_EQ(live["CurrentDataValue"].get<double>(),
              QString::fromStdString(live["CurrentStringDataValue"]).toDouble());
    EXPECT_FALSE(live["UnitName"].get<std::string>().empty());
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
        KorvoHardware::GetInstance()->StopSampling(true, false);
        ZDataRepository::GetInstance()->EndCollection();
    }));
    const JsonValue moved = EventsOf(mMeter, "DataInterfaceDataSetChanged");
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back()["params"]["MeasurementEUID"], force);
    EXPECT_EQ(moved.back()["params"]["RunNumber"], 1);

    // Read after sampling has stopped, so the value can no longer change between saving and
    // loading.
    const JsonValue shown = Read();
    QDomDocument document;
    const QDomElement section = SaveAndClearViewModels(document);
    const QDomElement saved = section.firstChildElement(QStringLiteral("ViewModel"));
    EXPECT_EQ(saved.attribute(QStringLiteral("ViewModelType")), QStringLiteral("14"));
    // Only the main input was connected here, so one bundle is saved.
    EXPECT_EQ(saved.elementsByTagName(QStringLiteral("DataBundle")).size(), 1);
    // A bare true in place of the readings: the meter is gone, so the value checked below can only
    // come from loading.
    EXPECT_EQ(Read(), JsonValue(true));
    LoadViewModels(section);
    // The request still uses the old id, so the loaded meter must have kept it.
    EXPECT_EQ(Read()["CurrentStringDataValue"], shown["CurrentStringDataValue"]);
}

} // namespace
