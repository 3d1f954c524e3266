// The block editor's device requests through the dispatcher on a started engine, down to the bytes the
// LED-matrix unit and the motor unit receive.
#include "coding/SenseAndControlFixture.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using FlashBytes = std::vector<uint8_t>;

class SenseAndControlDevicesTest : public SenseAndControlTest
{
protected:
    void SetUp() override
    {
        SenseAndControlTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ConnectDevices());
        mModel = CreateSenseAndControl();
        ASSERT_FALSE(mModel.empty());
    }

    // What a unit received since the last look, as "code: hex" for the custom (55) and program (61)
    // commands, in the order they came.
    QStringList Received(SimulatedWirelessSensor& unit)
    {
        QStringList lines;
        for (const uint8_t code : {kCustomCommand, kProgramCommand}) {
            const QVector<QByteArray> all = unit.Commands(code);
            int& seen = mSeen[&unit][code];
            for (int i = seen; i < all.size(); ++i) {
                lines << QString::number(code) + QStringLiteral(": ") + QString::fromLatin1(all[i].toHex());
            }
            seen = all.size();
        }
        return lines;
    }
    void Forget()
    {
        Received(*mBrixel);
        Received(*mActuon);
    }

    static constexpr uint8_t kProgramCommand = 61;
    std::string mModel;
    std::map<SimulatedWirelessSensor*, std::map<uint8_t, int>> mSeen;
};

enum class Unit
{
    Brixel,
    Actuon
};

TEST_F(SenseAndControlDevicesTest, EachFunctionSendsItsCommandToItsUnit)
{
    struct Case
    {
        const char* what;
        int32_t function;
        Unit unit;
        JsonValue params;
        bool result;
        QStringList received;
    } cases[] = {
        // The page counts rows from the bottom: row 0 is the device's LED x + 20.
        {"one LED, bottom row",
         47,
         Unit::Brixel,
         {{"x", 1}, {"y", 0}, {"intensity", 5}},
         true,
         {"55: 02154b"}},
        {"one LED, top corner",
         47,
         Unit::Brixel,
         {{"x", 4}, {"y", 4}, {"intensity", 10}},
         true,
         {"55: 0204ff"}},
        {"one LED off the grid", 47, Unit::Brixel, {{"x", 5}, {"y", 0}, {"intensity", 5}}, false, {}},
        {"LEDs by coordinates, added",
         48,
         Unit::Brixel,
         {{"coordinates", "0,0;4 4"}, {"clear", false}, {"intensity", 1}},
         true,
         {"55: 03100010c005"}},
        {"LEDs by coordinates, alone",
         48,
         Unit::Brixel,
         {{"coordinates", "00 44"}, {"clear", true}, {"intensity", 2}},
         true,
         {"55: 031000100011"}},
        {"LEDs by bits",
         49,
         Unit::Brixel,
         {{"bitflags", 33554431}, {"intensity", 9}},
         true,
         {"55: 03ffffff01d5"}},
        {"LEDs by bits past 32 bits",
         49,
         Unit::Brixel,
         {{"bitflags", 1e12}, {"intensity", 1}},
         true,
         {"55: 03ffffffff05"}},
        {"LEDs by bits below zero",
         49,
         Unit::Brixel,
         {{"bitflags", -2}, {"intensity", 1}},
         true,
         {"55: 03feffffff05"}},
        {"RGB LED red", 50, Unit::Brixel, {{"r", 10}, {"g", 0}, {"b", 0}}, true, {"55: 03ff00008000"}},
        {"RGB LED mixed", 50, Unit::Brixel, {{"r", 0}, {"g", 1}, {"b", 2}}, true, {"55: 030005118000"}},
        {"start the stored program", 51, Unit::Actuon, {{"command", 1}}, true, {"61: 0101"}},
        {"stop the stored program", 51, Unit::Actuon, {{"command", 0}}, true, {"61: 0001"}},
        {"servo angle",
         52,
         Unit::Actuon,
         {{"channel", 0}, {"value", 45}, {"time", 1.5}},
         true,
         {"55: 03016900d00700000000dc050000"}},
        {"steppers in turns",
         53,
         Unit::Actuon,
         {{"channel1", true},
          {"speed1", 0.01},
          {"accel1", 0},
          {"distance1", 1},
          {"channel2", false},
          {"speed2", 0},
          {"accel2", 0},
          {"distance2", 0},
          {"wait", true},
          {"units", 3}},
         true,
         {"55: 0401c0030000c0030000000000000000"}},
        // A port past the last drives the last; a negative share drives the port's second byte.
        {"DC motor backwards on port 7",
         54,
         Unit::Actuon,
         {{"port", 7}, {"percent", -50}},
         true,
         {"55: 05c0d007000000000000007f"}},
        {"DC motor forwards on port 0",
         54,
         Unit::Actuon,
         {{"port", 0}, {"percent", 150}},
         true,
         {"55: 0503d007ff00000000000000"}},
        {"power port on",
         55,
         Unit::Actuon,
         {{"port", 1}, {"on", true}},
         true,
         {"55: 050400000000ff0000000000"}},
        {"power port off",
         55,
         Unit::Actuon,
         {{"port", 3}, {"on", false}},
         true,
         {"55: 054000000000000000000000"}},
        {"grow light on the first side",
         56,
         Unit::Actuon,
         {{"port", 0}, {"R", 10}, {"B", 0}},
         true,
         {"55: 050fd0070000ff0000000000"}},
        {"grow light on the second side",
         56,
         Unit::Actuon,
         {{"port", 2}, {"R", 0}, {"B", 5}},
         true,
         {"55: 05f0d00700000000ff007f00"}},
        {"program start", 59, Unit::Actuon, {{"start", true}}, true, {"61: 0100"}},
        {"program stop", 59, Unit::Actuon, {{"start", false}}, true, {"61: 0000"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.params["interfaceEUID"] = c.unit == Unit::Brixel ? mBrixelId : mActuonId;
        const JsonValue reply = Function(mModel, c.function, c.params);
        EXPECT_EQ(reply["cmdResult"], JsonValue(c.result)) << reply.dump();
        EXPECT_EQ(Received(c.unit == Unit::Brixel ? *mBrixel : *mActuon), c.received);
        EXPECT_EQ(Received(c.unit == Unit::Brixel ? *mActuon : *mBrixel), QStringList());
    }
}

// A power port outside 0 to 3 has no data bytes: the request is refused and nothing reaches the unit.
TEST_F(SenseAndControlDevicesTest, APowerPortOutsideTheFourIsRefused)
{
    for (const int port : {4, -1, 1000000}) {
        SCOPED_TRACE(port);
        const JsonValue reply =
            Function(mModel, 55, {{"interfaceEUID", mActuonId}, {"port", port}, {"on", true}});
        EXPECT_EQ(reply, JsonValue::parse(R"({"cmdResult":false})"));
        EXPECT_EQ(Received(*mActuon), QStringList());
    }
}

// A request for a unit that is not there, or of the other kind, sends nothing and is answered without
// its other parameters being read; the program requests also say the unit was not found.
TEST_F(SenseAndControlDevicesTest, ARequestForAMissingUnitSendsNothing)
{
    const std::string nowhere = QUuid::createUuid().toString().toStdString();
    struct Case
    {
        const char* what;
        int32_t function;
        std::string unit;
        const char* reply;
    } cases[] = {
        {"LED on the motor unit", 47, mActuonId, R"({"cmdResult":false})"},
        {"bits on no unit", 49, nowhere, R"({"cmdResult":false})"},
        {"an id that is no id", 50, "Brixel", R"({"cmdResult":false})"},
        {"servo on the LED unit", 52, mBrixelId, R"({"cmdResult":false})"},
        {"grow light on no unit", 56, nowhere, R"({"cmdResult":false})"},
        {"upload to the LED unit", 58, mBrixelId, R"({"HWConnectError":true,"cmdResult":false})"},
        {"start on no unit", 59, nowhere, R"({"HWConnectError":true,"cmdResult":false})"},
        {"erase on the LED unit", 60, mBrixelId, R"({"HWConnectError":true,"cmdResult":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Function(mModel, c.function, {{"interfaceEUID", c.unit}}), JsonValue::parse(c.reply));
        EXPECT_EQ(Received(*mBrixel), QStringList());
        EXPECT_EQ(Received(*mActuon), QStringList());
    }
}

// A parameter missing or of another kind gives one reply with a null result and one log line, and
// nothing is sent.
TEST_F(SenseAndControlDevicesTest, AMissingOrMistypedParameterSendsNothing)
{
    struct Case
    {
        const char* what;
        int32_t function;
        Unit unit;
        JsonValue params;
    } cases[] = {
        {"no unit id", 47, Unit::Brixel, {{"x", 1}, {"y", 1}, {"intensity", 5}}},
        {"no row", 47, Unit::Brixel, {{"x", 1}, {"intensity", 5}}},
        {"coordinates as a number",
         48,
         Unit::Brixel,
         {{"coordinates", 44}, {"clear", true}, {"intensity", 5}}},
        {"no blue", 50, Unit::Brixel, {{"r", 1}, {"g", 1}}},
        {"stepper without wait",
         53,
         Unit::Actuon,
         {{"channel1", true},
          {"speed1", 1},
          {"accel1", 1},
          {"distance1", 1},
          {"channel2", false},
          {"speed2", 0},
          {"accel2", 0},
          {"distance2", 0},
          {"units", 0}}},
        {"port switched by a number", 55, Unit::Actuon, {{"port", 1}, {"on", 1}}},
        {"program as a number", 58, Unit::Actuon, {{"korvocode", 5}}},
        {"start as text", 59, Unit::Actuon, {{"start", "yes"}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) != "no unit id") {
            c.params["interfaceEUID"] = c.unit == Unit::Brixel ? mBrixelId : mActuonId;
        }
        LogCapture log;
        EXPECT_EQ(Function(mModel, c.function, c.params), JsonValue());
        EXPECT_EQ(log.Count(QStringLiteral("ViewModelRequest: parameter")), 1)
            << log.Lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Received(*mBrixel), QStringList());
        EXPECT_EQ(Received(*mActuon), QStringList());
    }
}

// Request 57 sends nothing; 58 sends nothing for a program that does not assemble; 60 erases the stored
// program by storing the single byte 0.
TEST_F(SenseAndControlDevicesTest, ProgramRequestsStoreOnlyWhatWasBuilt)
{
    const std::size_t writes = mActuon->Extras().Writes().size();
    EXPECT_EQ(Function(mModel, 57, {{"interfaceEUID", mActuonId}}),
              JsonValue::parse(R"({"cmdResult":false})"));
    {
        const LogCapture log;
        EXPECT_EQ(Function(mModel, 58, {{"interfaceEUID", mActuonId}, {"korvocode", "start\nend\n"}}),
                  JsonValue::parse(R"({"HWConnectError":false,"cmdResult":false})"));
        EXPECT_TRUE(log.Contains(QStringLiteral("assembly failed: start(0): Unrecognized opcode")))
            << log.Lines().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(mActuon->Extras().Writes().size(), writes);
    EXPECT_EQ(Received(*mActuon), QStringList());

    mActuon->Extras().SetFlash(1, 0x22000, FlashBytes{0x42, 0x43});
    EXPECT_EQ(Function(mModel, 60, {{"interfaceEUID", mActuonId}}),
              JsonValue::parse(R"({"HWConnectError":false,"cmdResult":true})"));
    EXPECT_EQ(mActuon->Extras().Flash(1, 0x22000, 2), (FlashBytes{0x00, 0xFF}));
    EXPECT_EQ(Received(*mBrixel), QStringList());
}

// Request 58 assembles the program and stores it in the unit's program flash behind the 10-byte header
// (magic, code length, 0, inverted byte sum, 0).
TEST_F(SenseAndControlDevicesTest, AnAssembledProgramIsStoredBehindItsHeader)
{
    mActuon->Extras().SetFlash(1, 0x22000, FlashBytes(32, 0x42));
    EXPECT_EQ(
        Function(mModel, 58,
                 {{"interfaceEUID", mActuonId}, {"korvocode", "#x // a variable\npushi 1.5\npop x\nexit\n"}}),
        JsonValue::parse(R"({"HWConnectError":false,"cmdResult":true})"));
    const FlashBytes header{0x5C, 0x4A, 0x0D, 0x00, 0x00, 0x00, 0x73, 0xFE, 0x00, 0x00};
    const FlashBytes code{0, 0, 0, 0, 41, 0x00, 0x00, 0xC0, 0x3F, 44, 0x00, 0x00, 56};
    FlashBytes expected = header;
    expected.insert(expected.end(), code.begin(), code.end());
    expected.insert(expected.end(), {0xFF, 0xFF});
    EXPECT_EQ(mActuon->Extras().Flash(1, 0x22000, static_cast<int>(expected.size())), expected);
}

// A program that does not fit the unit's length fields is refused whole: nothing of it reaches the unit.
TEST_F(SenseAndControlDevicesTest, AProgramTooLargeForTheUnitIsNotStored)
{
    const struct
    {
        const char* what;
        QString program;
        const char* error;
    } cases[] = {
        {"string of 256 characters", QStringLiteral("$s '%1'\nexit").arg(QString(256, QLatin1Char('a'))),
         "(0): String longer than 255 characters"},
        {"code of 65536 bytes", QStringLiteral("#v\n").repeated(16384),
         "#v(16383): Program longer than 65535 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LogCapture log;
        mActuon->Extras().SetFlash(1, 0x22000, FlashBytes{0x42, 0x43});
        const std::size_t writes = mActuon->Extras().Writes().size();
        EXPECT_EQ(
            Function(mModel, 58, {{"interfaceEUID", mActuonId}, {"korvocode", c.program.toStdString()}}),
            JsonValue::parse(R"({"HWConnectError":false,"cmdResult":false})"));
        EXPECT_EQ(mActuon->Extras().Writes().size(), writes);
        EXPECT_EQ(mActuon->Extras().Flash(1, 0x22000, 2), (FlashBytes{0x42, 0x43}));
        EXPECT_EQ(Received(*mActuon), QStringList());
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.error)));
    }
}

// Once the motor unit's link is lost its interface is no longer connected: the requests say the unit was
// not found. (The dongle scanner may delete the unlinked unit at any time, so it is not looked at again.)
TEST_F(SenseAndControlDevicesTest, AUnitWhoseLinkWasLostIsNotFound)
{
    ASSERT_TRUE(LoseActuonLink(false));
    EXPECT_EQ(Function(mModel, 59, {{"interfaceEUID", mActuonId}, {"start", true}}),
              JsonValue::parse(R"({"HWConnectError":true,"cmdResult":false})"));
    EXPECT_EQ(Function(mModel, 55, {{"interfaceEUID", mActuonId}, {"port", 0}, {"on", true}}),
              JsonValue::parse(R"({"cmdResult":false})"));
}

} // namespace
