// The script functions of the LED-matrix unit and the motor unit: what they send, from their arguments, and
// block scripts started through the dispatcher on a started engine driving the simulated units.
#include "coding/LuaBridgeDevices.h"

#include "coding/LuaThread.h"
#include "coding/SenseAndControlFixture.h"
#include "coding/SenseAndControlViewModel.h"
#include "hardware/api/IInterface.h"
#include "hardware/KorvoHardware.h"
#include "viewmodels/ViewModelHandler.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace LuaBridge;

// Hex digits to bytes, to keep the tables short. The test of the waited moves has a type alias of
// the same name, which hides this function there.
QByteArray Bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

TEST(LuaBridgeDeviceBlocks, BrixelWordsFromPatternsFlagsAndColours)
{
    struct PatternCase
    {
        const char* pattern;
        bool clear;
        uint32_t word;
    };
    // A pattern is read in pairs, column digit first and then row digit, and each pair sets bit
    // column + 5 * (4 - row): 00 gives bit 20, 44 gives bit 4. A space inside a pair does no harm,
    // a digit left without a partner is dropped, and 5x sets nothing. Without clear, the two top
    // bits are set as well, even for an empty pattern.
    const PatternCase patterns[] = {
        {"00 44", true, (1u << 20) | (1u << 4)},
        {"0 0", true, 1u << 20},
        {"5x", true, 0},
        {"004", true, 1u << 20},
        {"00", false, (1u << 20) | 0xC0000000u},
        {"", false, 0xC0000000u},
    };
    for (const PatternCase& c : patterns) {
        EXPECT_EQ(BrixelPatternWord(QString::fromLatin1(c.pattern), c.clear), c.word) << c.pattern;
    }

    struct FlagCase
    {
        std::vector<int> set;
        const char* pattern;
    };
    // Flags are numbered row by row, while the pattern names the column first: flag 7 is row 1,
    // column 2 and becomes 21. Pairs come out in flag order with one space between them.
    const FlagCase flags[] = {
        {{}, ""}, {{0}, "00"}, {{7}, "21"}, {{0, 24}, "00 44"}, {{4, 20}, "40 04"},
    };
    for (const FlagCase& c : flags) {
        std::array<bool, 25> on{};
        for (const int index : c.set) {
            on[static_cast<size_t>(index)] = true;
        }
        EXPECT_EQ(BrixelPatternFromFlags(on), QString::fromLatin1(c.pattern)) << c.pattern;
    }
    // Flag 5 * row + column lights the LED of that column and row.
    for (int index = 0; index < 25; ++index) {
        std::array<bool, 25> on{};
        on[static_cast<size_t>(index)] = true;
        const int row = index / 5;
        const int column = index % 5;
        // Sends each flag through both functions, so a swap of row and column in only one of them
        // shows up. Flag 7, for example, becomes 21 and then bit 2 + 5 * 3 = 17.
        EXPECT_EQ(BrixelPatternWord(BrixelPatternFromFlags(on), true), 1u << (column + 5 * (4 - row)))
            << index;
    }

    struct ColorCase
    {
        double red, green, blue;
        uint32_t word;
    };
    // Red fills the low byte, green the next and blue the third, under a top bit that is set in
    // every row. The levels do not scale evenly: 1 gives 5, 2 gives 17, 5 gives 75 and 10 gives
    // 255. Levels above 10 count as 10, while negative ones and NaN give 0.
    const ColorCase colors[] = {
        {5, 0, 0, 0x80000000u + 75},  {10, 10, 10, 0x80FFFFFFu}, {12, 0, 1, 0x800500FFu},
        {0.3, 0.3, 0.3, 0x80000000u}, {NAN, -4, 2, 0x80110000u},
    };
    for (const ColorCase& c : colors) {
        EXPECT_EQ(BrixelColorWord(c.red, c.green, c.blue), c.word)
            << c.red << " " << c.green << " " << c.blue;
    }
}

TEST(LuaBridgeDeviceBlocks, PowerPortBlocks)
{
    struct Case
    {
        const char* what;
        PortBlock block;
        int32_t mask;
        int32_t value;
        QByteArray bytes;
    };
    // Motor n owns bytes 2n and 2n + 1 and the same two mask bits; forward speed goes into the
    // first byte, backward speed into the second. Motor 3 therefore has mask 0xC0, and half speed
    // is 7f, 127.5 cut down. A light owns four bytes: in the second light row, level 5 gives e6 in
    // byte 6 and level 1 gives 80 in byte 4. A signal uses only bit and byte 2n, and its mask bit
    // stays set when it is off.
    const Case cases[] = {
        {"motor 7 is motor 3", DcMotorBlock(7, 100), 0xC0, 2000, Bytes("000000000000ff00")},
        {"backwards at half speed", DcMotorBlock(0, -50), 0x03, 2000, Bytes("007f000000000000")},
        {"a negative motor is motor 0", DcMotorBlock(-2, 50), 0x03, 2000, Bytes("7f00000000000000")},
        {"stopped", DcMotorBlock(1, 0), 0x0C, 2000, Bytes("0000000000000000")},
        {"beyond full speed", DcMotorBlock(2, 150), 0x30, 2000, Bytes("00000000ff000000")},
        {"no speed is stopped", DcMotorBlock(2, NAN), 0x30, 2000, Bytes("0000000000000000")},
        {"red light full", GrowLightBlock(0, 10, 0), 0x0F, 2000, Bytes("0000ff0000000000")},
        {"second light", GrowLightBlock(1, 5, 1), 0xF0, 2000, Bytes("000000008000e600")},
        {"levels held at the ends", GrowLightBlock(-3, -2, 20), 0x0F, 2000, Bytes("ff00000000000000")},
        {"signal on", *SignalBlock(3, true), 0x40, 0, Bytes("000000000000ff00")},
        {"signal off", *SignalBlock(0, false), 0x01, 0, Bytes("0000000000000000")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.block.mask, c.mask) << c.what;
        EXPECT_EQ(c.block.value, c.value) << c.what;
        EXPECT_EQ(c.block.bytes, c.bytes) << c.what;
    }
    // A signal number outside 0 to 3 yields no block at all, unlike motors and lights, whose
    // numbers are brought into range. That is also why the table above may dereference its signal
    // blocks directly.
    EXPECT_FALSE(SignalBlock(4, true).has_value());
    EXPECT_FALSE(SignalBlock(-1, true).has_value());

    struct LedCase
    {
        int32_t index;
        bool on;
        int32_t mask, value;
    };
    // Only the low five bits of the index count: 33 lands on bit 1, and -1 on bit 31, which is
    // INT32_MIN as a signed number. Switching off keeps the mask bit and clears the value bit.
    const LedCase leds[] = {
        {0, true, 1, 1},
        {3, false, 8, 0},
        {33, true, 2, 2},
        {-1, true, INT32_MIN, INT32_MIN},
    };
    for (const LedCase& c : leds) {
        EXPECT_EQ(AccessoryLedBits(c.index, c.on), std::make_pair(c.mask, c.value)) << c.index;
    }
}

TEST(LuaBridgeDeviceBlocks, StepperFlagsSettleTheCommandAndTheWait)
{
    // Bits of the flags argument, as a script passes them: the stepper script further down gives
    // 3, which is wait | distance1.
    constexpr int32_t wait = 1, distance1 = 2, distance2 = 4, brake1 = 8, brake2 = 16;
    struct Case
    {
        const char* what;
        StepperCommand in;
        double speed1, acceleration1, distance1, speed2, acceleration2, distance2;
        bool waits;
    };
    // A motor without its distance flag has its distance set to 0 and runs on, so there is no end
    // to wait for. A distance move lacking acceleration or distance loses both speed and
    // acceleration and is not waited for. Braking sets speed and distance to 0 but keeps the
    // acceleration, and it can be waited for. A motor that is not run keeps its numbers and never
    // causes a wait.
    const Case cases[] = {
        {"motor 1 moves a distance",
         {true, 10, 5, 90, false, 0, 0, 0, wait | distance1, 0},
         10,
         5,
         90,
         0,
         0,
         0,
         true},
        {"no acceleration: no move",
         {true, 10, 0, 90, false, 0, 0, 0, wait | distance1, 0},
         0,
         0,
         90,
         0,
         0,
         0,
         false},
        {"no distance: no move",
         {true, 10, 5, 0, false, 0, 0, 0, wait | distance1, 0},
         0,
         0,
         0,
         0,
         0,
         0,
         false},
        {"running on is not waited for",
         {true, 10, 5, 90, false, 0, 0, 0, wait, 0},
         10,
         5,
         0,
         0,
         0,
         0,
         false},
        {"braking is waited for", {true, 10, 5, 0, false, 0, 0, 0, wait | brake1, 0}, 0, 5, 0, 0, 0, 0, true},
        {"no wait asked", {true, 10, 5, 90, false, 0, 0, 0, distance1, 0}, 10, 5, 90, 0, 0, 0, false},
        {"motor 2 moves a distance",
         {false, 0, 0, 0, true, -3, 2, 45, wait | distance2, 1},
         0,
         0,
         0,
         -3,
         2,
         45,
         true},
        {"motor 2 is not run",
         {false, 0, 0, 0, false, -3, 2, 45, wait | distance2, 1},
         0,
         0,
         0,
         -3,
         2,
         45,
         false},
        {"motor 2 brakes", {false, 0, 0, 0, true, 4, 2, 45, wait | brake2, 1}, 0, 0, 0, 0, 2, 0, true},
    };
    for (const Case& c : cases) {
        // The function rewrites the command it is given, so it works on a copy and the table row
        // stays as written.
        StepperCommand command = c.in;
        EXPECT_EQ(PrepareStepperCommand(command), c.waits) << c.what;
        EXPECT_EQ(command.speed1, c.speed1) << c.what;
        EXPECT_EQ(command.acceleration1, c.acceleration1) << c.what;
        EXPECT_EQ(command.distance1, c.distance1) << c.what;
        EXPECT_EQ(command.speed2, c.speed2) << c.what;
        EXPECT_EQ(command.acceleration2, c.acceleration2) << c.what;
        EXPECT_EQ(command.distance2, c.distance2) << c.what;
    }

    struct BusyCase
    {
        const char* what;
        StepperCommand command;
        int32_t steps1, steps2, speed1, speed2;
        bool busy;
    };
    // These commands are already in the form PrepareStepperCommand leaves them in: the braking one
    // has speed and distance 0.
    const StepperCommand move1{true, 10, 5, 90, false, 0, 0, 0, wait | distance1, 0};
    const StepperCommand brake{true, 0, 5, 0, false, 0, 0, 0, wait | brake1, 0};
    const StepperCommand move2{false, 0, 0, 0, true, 3, 2, 45, wait | distance2, 0};
    // A distance move is busy while steps remain or the motor still turns; a braking motor is busy
    // only while it turns, so 12 remaining steps do not matter. Figures of a motor the command
    // does not run are ignored.
    const BusyCase busy[] = {
        {"steps to go", move1, 10, 0, 0, 0, true},
        {"still turning", move1, 0, 0, 5, 0, true},
        {"arrived", move1, 0, 0, 0, 0, false},
        {"the other motor does not count", move1, 0, 7, 0, 7, false},
        {"braking while turning", brake, 0, 0, 3, 0, true},
        {"braked", brake, 12, 0, 0, 0, false},
        {"motor 2 on its way", move2, 0, 1, 0, 0, true},
        {"motor 2 arrived", move2, 9, 0, 9, 0, false},
    };
    for (const BusyCase& c : busy) {
        EXPECT_EQ(SteppersBusy(c.command, c.steps1, c.steps2, c.speed1, c.speed2), c.busy) << c.what;
    }

    // The number's lowest bit picks the flag that counts: 0 and 8 look at the first, 1 and 9 at
    // the second. So 9 is busy and 8 is not, although both get the same flags.
    EXPECT_TRUE(ServoBusy(0, true, false));
    EXPECT_FALSE(ServoBusy(1, true, false));
    EXPECT_TRUE(ServoBusy(9, false, true));
    EXPECT_FALSE(ServoBusy(8, false, true));
}

// ---- Scripts on a started engine with both units linked ----

class LuaBridgeDevicesEngineTest : public SenseAndControlTest
{
protected:
    void SetUp() override
    {
        SenseAndControlTest::SetUp();
        // A failed ASSERT inside ConnectDevices only leaves that function; this wrapper ends SetUp
        // too, before a model is created without its units.
        ASSERT_NO_FATAL_FAILURE(ConnectDevices());
        mModel = CreateSenseAndControl();
        ASSERT_FALSE(mModel.empty());
        // The model is looked up on the engine's worker, and the check after this block relies on
        // the lambda having run by the time RunOn returns. A missing model or one of another type
        // leaves the runner null.
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [this] {
            auto* model =
                dynamic_cast<SenseAndControlViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
                    QUuid::fromString(QString::fromStdString(mModel))));
            mRunner = model != nullptr ? model->GetLuaThread() : nullptr;
        }));
        ASSERT_NE(mRunner, nullptr);
    }

    // The script with %B and %A replaced by the units' ids.
    std::string Script(const char* text) const
    {
        QString script = QString::fromUtf8(text);
        script.replace(QStringLiteral("%B"), QString::fromStdString(mBrixelId));
        script.replace(QStringLiteral("%A"), QString::fromStdString(mActuonId));
        return script.toStdString();
    }
    // Starts the script through the editor's request and waits for its run to end.
    void RunToEnd(const char* text)
    {
        // Read before the start request: a short script could finish before a later read, and the
        // wait for one more finished run would then never be met.
        const int64_t before = mRunner->GetFinishedRuns();
        ASSERT_EQ(Function(mModel, 24, {{"Lua", Script(text)}}), JsonValue({{"started", true}}));
        ASSERT_TRUE(WaitFor([&] { return mRunner->GetFinishedRuns() == before + 1; }, 20000));
    }
    // What a unit received since the last look, as "code: hex" for the custom (55), program (61) and
    // accessory (42) commands, each code in the order they came.
    QStringList Received(SimulatedWirelessSensor& unit, bool forget = true)
    {
        // Lines are grouped by command code, so the order between different codes is lost.
        // Expected lists therefore name 55 first, then 61, then 42, whatever the unit received
        // first.
        QStringList lines;
        for (const uint8_t code : {kCustomCommand, kProgramCommand, kAccessoryCommand}) {
            const QVector<QByteArray> all = unit.Commands(code);
            // The first look at a unit and code creates a count of 0, so that look returns
            // everything received so far.
            int& seen = mSeen[&unit][code];
            for (int i = seen; i < all.size(); ++i) {
                lines << QString::number(code) + QStringLiteral(": ") + QString::fromLatin1(all[i].toHex());
            }
            // With forget off this is only a peek, which lets a wait poll repeatedly and leaves
            // the lines for the comparison after it.
            if (forget) {
                seen = all.size();
            }
        }
        return lines;
    }
    // Waits until the end of the run has switched both units off.
    bool WaitForReset()
    {
        // Looks only at lines not yet forgotten, so callers empty both units before a run;
        // otherwise the commands of an earlier reset would end the wait at once. The colour
        // command is the later of the matrix unit's two, so the matrix command has arrived by then
        // as well.
        return WaitFor([&] {
            return Received(*mBrixel, false).contains(kBrixelColorOff) &&
                   Received(*mActuon, false).contains(kActuonStop);
        });
    }
    // The status code the stop request answers.
    int32_t Stop()
    {
        // Serves two purposes: it ends a run in progress, and after a finished run it tells the
        // status that run ended with. -1 marks a reply without a status, so it cannot pass for the
        // 0 of a good run.
        const JsonValue reply = Function(mModel, 25);
        return reply.contains("LastError") ? reply["LastError"].get<int32_t>() : -1;
    }

    static constexpr uint8_t kProgramCommand = 61;
    static constexpr uint8_t kAccessoryCommand = 42;
    // Both off commands are 03, a 32-bit word with its low byte first, and a level. The matrix
    // word is 0; the colour word is 0x80000000, the value BrixelColorWord gives for three dark
    // colours.
    static inline const QString kBrixelMatrixOff = QStringLiteral("55: 030000000000");
    static inline const QString kBrixelColorOff = QStringLiteral("55: 030000008000");
    static inline const QString kActuonStop = QStringLiteral("55: 09");

    std::string mModel;
    LuaThread* mRunner = nullptr; // the model's, alive while the model is
    // How many commands of each code Received has already handed out, by unit. The unit's address
    // is the key, so a unit added during a test gets counts of its own.
    std::map<SimulatedWirelessSensor*, std::map<uint8_t, int>> mSeen;
};

TEST_F(LuaBridgeDevicesEngineTest, ScriptsDriveTheUnitsAndTheirRunsLeaveThemOff)
{
    struct Case
    {
        const char* script;
        QStringList brixel;
        QStringList actuon;
    };
    const QStringList brixelOff = {kBrixelMatrixOff, kBrixelColorOff};
    const QStringList actuonOff = {kActuonStop};
    // The expected bytes follow from the block functions above. Level 5 at column 1, row 2 gives
    // 0b, which is 1 + 5 * (4 - 2) = 11, and 4b. In the 5x5 call the true before the unpacked
    // table is flag 0 and f[24] is flag 24, so bits 20 and 4 are set. Motor 7 becomes motor 3,
    // running backwards in the last byte. Signal 4 does not exist and sends nothing.
    const Case cases[] = {
        {R"(LuaBridgeSetBrixelLED("%B", 1, 2, 5))", QStringList{"55: 020b4b"} + brixelOff, actuonOff},
        {R"(LuaBridgeSetBrixelLEDs("%B", "00 44", 10, false))", QStringList{"55: 03100010c0ff"} + brixelOff,
         actuonOff},
        {R"(local f = {} for i = 1, 23 do f[i] = false end f[24] = true
            LuaBridgeSetBrixel5x5LEDs("%B", 2, true, table.unpack(f)))",
         QStringList{"55: 031000100011"} + brixelOff, actuonOff},
        {R"(LuaBridgeSetBrixelRGBLEDs("%B", 5, 0, 10))", QStringList{"55: 034b00ff8000"} + brixelOff,
         actuonOff},
        {R"(LuaBridgeSetActuonDCMotor(7, -50, "%A"))", brixelOff,
         QStringList{"55: 05c0d007000000000000007f"} + actuonOff},
        {R"(LuaBridgeSetActuonSignal(4, true, "%A") LuaBridgeSetActuonSignal(1, true, "%A"))", brixelOff,
         QStringList{"55: 050400000000ff0000000000"} + actuonOff},
        {R"(LuaBridgeSetActuonGrowLight(1, 10, 0, "%A"))", brixelOff,
         QStringList{"55: 05f0d007000000000000ff00"} + actuonOff},
        {R"(LuaBridgeSetActuonServo(0, 30, 1.5, "%A"))", brixelOff,
         QStringList{"55: 03017800d00700000000dc050000"} + actuonOff},
        {R"(LuaBridgeSetActuonAccessoryLED(1, true, "%A"))", brixelOff,
         QStringList{"55: 09", "42: 6400b70202"}},
        // A program the script started is switched off when the run ends; one it stopped is not again.
        {R"(LuaBridgeSetActuonExecution("%A", 1))", brixelOff, QStringList{"55: 09", "61: 0101", "61: 0000"}},
        {R"(LuaBridgeSetActuonExecution("%A", 2) LuaBridgeSetActuonExecution("%A", 0))", brixelOff,
         QStringList{"55: 09", "61: 0101", "61: 0001"}},
        // Any mode but 0 counts as started, a negative one too, though it switches the program off.
        {R"(LuaBridgeSetActuonExecution("%A", -1))", brixelOff,
         QStringList{"55: 09", "61: 0001", "61: 0000"}},
        // Units are found by their exact id and type; anything else is left alone.
        {R"(LuaBridgeSetBrixelLED("%A", 1, 2, 5) LuaBridgeSetActuonDCMotor(0, 50, "%B")
            LuaBridgeSetBrixelLED(string.upper("%B"), 1, 2, 5) LuaBridgeFireBallisticCart("%B")
            LuaBridgeSetActuonServo(8, 30, 1, "nothing"))",
         brixelOff, actuonOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Drops what the units received while they were being linked or in the case before, so the
        // lists below hold this run alone.
        Received(*mBrixel);
        Received(*mActuon);
        ASSERT_NO_FATAL_FAILURE(RunToEnd(c.script));
        ASSERT_TRUE(WaitForReset());
        // Whole lists are compared, so a command too many fails the case as surely as a missing
        // one.
        EXPECT_EQ(Received(*mBrixel), c.brixel);
        EXPECT_EQ(Received(*mActuon), c.actuon);
        // The run has ended already, so this reads its status. It is 0 for the last script too:
        // naming an unknown or unsuitable unit is not an error.
        EXPECT_EQ(Stop(), 0);
    }
}

// A servo or stepper move the script waits for: the script goes on once the unit reports it done, gives up
// after five status reads that fail, and ends at once when stopped.
TEST_F(LuaBridgeDevicesEngineTest, ScriptsWaitForMovesTheUnitReports)
{
    using Bytes = SimulatedWirelessSensorExtras::Bytes;
    enum class End
    {
        Done,
        Stopped,
        NoStatus
    };
    // The status code is both the first byte of the query the script sends and the key under which
    // the simulated unit keeps its answer. Cases that never reach the end of a move leave done
    // empty.
    struct Case
    {
        const char* script;
        int statusCode;
        Bytes moving;
        Bytes done;
        End end;
    };
    const char* servo = R"(LuaBridgeSetActuonServo(9, 30, 1, "%A") LuaBridgeSetBrixelLED("%B", 0, 0, 10))";
    const char* steppers = R"(LuaBridgeSetActuonDualStepper(true, 10, 5, 90, false, 0, 0, 0, 3, 0, "%A")
                              LuaBridgeSetBrixelLED("%B", 0, 0, 10))";
    // Servo 9 goes by the second pair of bytes, so its answer counts as done although the first
    // byte is still 1. The steppers are still moving with 10 in the first byte or with 4 in the
    // fifth. Answers of one or two bytes are too short to be read and count as failed reads.
    const Case cases[] = {
        {servo, 13, {1, 0, 1, 0}, {1, 0, 0, 0}, End::Done},
        {servo, 13, {0, 0, 1, 0}, {}, End::Stopped},
        {servo, 13, {1}, {}, End::NoStatus},
        {steppers, 8, {10, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, End::Done},
        {steppers, 8, {0, 0, 0, 0, 4, 0, 0, 0}, {}, End::Stopped},
        {steppers, 8, {0, 0}, {}, End::NoStatus},
    };
    // What the second call of both scripts sends. It can only appear once the script has got past
    // its wait.
    const QString lit = QStringLiteral("55: 0214ff");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.script << " " << static_cast<int>(c.end));
        Received(*mBrixel);
        // Set before the script starts, so that its first status read already meets this answer.
        mActuon->Extras().SetResult(kCustomCommand, c.moving, c.statusCode);
        const auto statusReads = [&] {
            int reads = 0;
            // Counts over everything the unit has ever received, earlier cases included, which is
            // why the checks compare with readsBefore and not with 0.
            for (const QByteArray& command : mActuon->Commands(kCustomCommand)) {
                reads += !command.isEmpty() && command.at(0) == c.statusCode ? 1 : 0;
            }
            return reads;
        };
        const int readsBefore = statusReads();
        const int64_t runsBefore = mRunner->GetFinishedRuns();
        ASSERT_EQ(Function(mModel, 24, {{"Lua", Script(c.script)}}), JsonValue({{"started", true}}));
        const auto ended = [&] { return mRunner->GetFinishedRuns() == runsBefore + 1; };
        switch (c.end) {
        case End::Done:
            // Two reads show that a busy answer made the script ask again. Only then does the
            // missing light below mean that the script is waiting, and not that it has yet to get
            // there.
            ASSERT_TRUE(WaitFor([&] { return statusReads() >= readsBefore + 2; }));
            EXPECT_FALSE(Received(*mBrixel, false).contains(lit)) << "the script waits for the move";
            mActuon->Extras().SetResult(kCustomCommand, c.done, c.statusCode);
            ASSERT_TRUE(WaitFor(ended));
            break;
        case End::Stopped:
            // Makes sure the script is inside its wait; the stop after the switch then has to
            // break it off.
            ASSERT_TRUE(WaitFor([&] { return statusReads() >= readsBefore + 2; }));
            break;
        case End::NoStatus:
            ASSERT_TRUE(WaitFor(ended));
            // After five failed reads the script goes on instead of failing: its light is lit and
            // the status below is still 0.
            EXPECT_EQ(statusReads(), readsBefore + 5);
            break;
        }
        EXPECT_EQ(Stop(), 0);
        // Checked without waiting, since the stop request may answer only after the run is over.
        EXPECT_TRUE(ended());
        ASSERT_TRUE(WaitForReset());
        EXPECT_EQ(Received(*mBrixel).contains(lit), c.end != End::Stopped);
    }
}

// Stopping a run switches off the program it started on the unit, as the end of a run does.
TEST_F(LuaBridgeDevicesEngineTest, StoppingARunSwitchesOffTheProgramItStarted)
{
    Received(*mActuon);
    ASSERT_EQ(
        Function(mModel, 24, {{"Lua", Script(R"(LuaBridgeSetActuonExecution("%A", 1) while true do end)")}}),
        JsonValue({{"started", true}}));
    // The script loops forever after starting the program, so only the stop can end it. Stopping
    // before the program's start command has arrived could leave nothing to switch off.
    ASSERT_TRUE(WaitFor([&] { return Received(*mActuon, false).contains(QStringLiteral("61: 0101")); }));
    EXPECT_EQ(Stop(), 0);
    // The stop and the run's own end both reset the unit; the program is switched off once.
    ASSERT_TRUE(WaitFor([&] { return Received(*mActuon, false).contains(QStringLiteral("61: 0000")); }));
    const QStringList received = Received(*mActuon);
    EXPECT_TRUE(received.contains(kActuonStop));
    // The exact list proves the single switch-off. The stop command may come more than once, so
    // above it is only looked for.
    EXPECT_EQ(received.filter(QStringLiteral("61: ")), (QStringList{"61: 0101", "61: 0000"}));
}

// A unit whose link is lost ends the run with 5 before anything is sent, also inside pcall; with hardware
// errors ignored the script goes on.
TEST_F(LuaBridgeDevicesEngineTest, AUnitThatIsNotConnectedEndsTheRunWith5)
{
    // A block that uses the unit keeps its interface in the root after the link is lost.
    Function(mModel, 16, {{"interfaceEUID", mActuonId}});
    ASSERT_TRUE(LoseActuonLink(true));

    struct Case
    {
        const char* script;
        bool ignoreErrors;
        int32_t status;
    };
    // An ordinary Lua error would be caught by pcall and the light after it would go on; the
    // second row expects it to stay dark. The last row repeats the first with errors ignored, so
    // only that setting makes the difference.
    const Case cases[] = {
        {R"(LuaBridgeSetActuonDCMotor(0, 50, "%A") LuaBridgeSetBrixelLED("%B", 0, 0, 10))", false, 5},
        {R"(pcall(LuaBridgeSetActuonSignal, 0, true, "%A") LuaBridgeSetBrixelLED("%B", 0, 0, 10))", false, 5},
        {R"(LuaBridgeSetActuonServo(8, 30, 1, "%A") LuaBridgeSetBrixelLED("%B", 0, 0, 10))", false, 5},
        {R"(LuaBridgeSetActuonDCMotor(0, 50, "%A") LuaBridgeSetBrixelLED("%B", 0, 0, 10))", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Sent for every case because they all share one model.
        Function(mModel, 36, {{"IgnoreHardwareErrors", c.ignoreErrors}});
        Received(*mBrixel);
        ASSERT_NO_FATAL_FAILURE(RunToEnd(c.script));
        EXPECT_EQ(Stop(), c.status);
        // Only the matrix unit can be waited for here. WaitForReset would also look for a stop
        // command at the motor unit, whose link is gone.
        ASSERT_TRUE(WaitFor([&] { return Received(*mBrixel, false).contains(kBrixelColorOff); }));
        EXPECT_EQ(Received(*mBrixel).contains(QStringLiteral("55: 0214ff")), c.status == 0);
    }
}

// A cart fires its launcher or dropper when it reports one fitted: 4 when it has none, 5 without its link,
// and never with hardware errors ignored.
TEST_F(LuaBridgeDevicesEngineTest, ACartFiresWhatItHasFitted)
{
    AddDatasheets("coding-cart.xml");
    const QString name = QStringLiteral("Rovan 555-666");
    SimulatedWirelessSensor* cart = AddLinkedUnit(name, 1029, {0}, [](SimulatedWirelessSensor& unit) {
        // The accessory port answers the kind query: a launcher.
        unit.Extras().SetResult(kAccessoryCommand, {0xA5, 2});
    });
    ASSERT_NE(cart, nullptr);
    std::string cartId;
    // The assignment inside the condition keeps the id as soon as there is one; until the cart's
    // interface exists the lookup gives an empty string and the wait goes on.
    ASSERT_TRUE(WaitFor([&] { return !(cartId = LinkedInterfaceId(name)).empty(); }, 20000));
    const QUuid cartUuid = QUuid::fromString(QString::fromStdString(cartId));
    // Waits until the root's cart answers the condition; a cart that is gone never does.
    const auto cartState = [&](const std::function<bool(const Halyx::IInterface&)>& condition) {
        return WaitFor(
            [&] {
                // Stays false if the lambda does not run. The interface is looked up afresh at
                // each poll, so no pointer to it outlives a single visit to the worker.
                bool met = false;
                RunOn(DataEngineController::GetWorker(), [&] {
                    const Halyx::IInterface* unit =
                        KorvoHardware::GetInstance()->FindInterfaceByUuid(cartUuid);
                    met = unit != nullptr && condition(*unit);
                });
                return met;
            },
            20000);
    };

    enum class State
    {
        Launcher,
        Nothing,
        NoLink
    };
    struct Case
    {
        State state;
        const char* function;
        bool ignoreErrors;
        int32_t status;
        bool fired;
    };
    // Rows with the same state stand together, and the one without a link must stay last, because
    // the link is not restored. With a launcher fitted, both functions send the same fire command.
    // With errors ignored the run reports 0 although nothing is fired.
    const Case cases[] = {
        {State::Launcher, "LuaBridgeFireBallisticCart", false, 0, true},
        {State::Launcher, "LuaBridgeFireTriggerDropper", false, 0, true},
        {State::Launcher, "LuaBridgeFireBallisticCart", true, 0, false},
        {State::Nothing, "LuaBridgeFireTriggerDropper", false, 4, false},
        {State::NoLink, "LuaBridgeFireBallisticCart", false, 5, false},
    };
    const QString fire = QStringLiteral("42: b100");
    // Differs from the first row's state on purpose, so that the first round sends the launcher
    // event and waits for it to take effect.
    State state = State::Nothing;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << static_cast<int>(c.state));
        if (c.state != state) {
            state = c.state;
            if (state == State::Launcher) {
                // The event itself carries no 2; the accessory type waited for is the second byte
                // of the reply prepared when the unit was added.
                cart->SendEvent(0, QByteArray::fromHex("8801"));
                ASSERT_TRUE(
                    cartState([](const Halyx::IInterface& unit) { return unit.GetAccessoryType() == 2; }));
            } else if (state == State::Nothing) {
                cart->SendEvent(0, QByteArray::fromHex("8800"));
                ASSERT_TRUE(
                    cartState([](const Halyx::IInterface& unit) { return unit.GetAccessoryType() == 0; }));
            } else {
                // A block that uses the cart keeps its interface in the root without its link.
                Function(mModel, 16, {{"interfaceEUID", cartId}});
                cart->DropLink(19);
                // The simulated unit is not touched again after its link is dropped; the null
                // pointer makes the checks below skip it, leaving the run's status as the proof
                // for that case.
                cart = nullptr;
                // Also shows that the interface is still in the root, since the condition is never
                // met for a cart that cannot be found.
                ASSERT_TRUE(cartState([](const Halyx::IInterface& unit) { return !unit.IsConnected(); }));
            }
        }
        Function(mModel, 36, {{"IgnoreHardwareErrors", c.ignoreErrors}});
        if (cart != nullptr) {
            Received(*cart);
        }
        // The id is written straight into the script, so the placeholder replacement in RunToEnd
        // finds nothing to change.
        const std::string script = std::string(c.function) + "(\"" + cartId + "\")";
        ASSERT_NO_FATAL_FAILURE(RunToEnd(script.c_str()));
        EXPECT_EQ(Stop(), c.status);
        if (cart != nullptr) {
            EXPECT_EQ(Received(*cart).contains(fire), c.fired);
        }
    }
}

} // namespace
