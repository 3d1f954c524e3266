/*
 * Checks the signal generator requests against a real KorvoLibShim built over a fake hardware
 * root. Settings reach the bridge's generator model through SignalGeneratorHandler, and the
 * getters or the model itself are read back, with and without a fake output attached through the
 * root's events. Frequency, duty cycle and amplitude messages carry an index that the handler
 * keeps for the whole process, so tests that depend on it first bring it to 1. Further tests cover
 * saving to and opening from XML, use from several threads, and the route through the dispatcher.
 */
#include "handlers/outputs/SignalGeneratorHandler.h"

#include "bridge/KLSSigGenOutput.h"
#include "bridge/KorvoLibShim.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IOutput.h"
#include "shell/DispatchFixture.h"
#include "shell/RequestObjects.h"

#include "handlers/HandlerCall.h"
#include "support/CommaDecimalLocale.h"
#include "support/FakeHardware.h"
#include "support/FakeSignalGeneratorOutput.h"
#include "support/XmlCanonical.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The interface type that carries the kind-6 generator, whose output runs, offers the positive
// square wave and has a duty cycle and a DC voltage.
class GeneratorInterface : public FakeHardwareInterface
{
public:
    // The output points back at this object, so an instance must stay where it was built. Range 2
    // comes back from getSGCaps as the DC voltage limits, -4 to 4.
    GeneratorInterface()
    {
        mType = 22;
        mOutput.mInterface = this;
        mOutput.mEnabled = true;
        mOutput.mWaveforms = {1, 2, 6};
        mOutput.mRanges[2] = {-4, 4};
        mOutput.mRanges[14] = {0, 100};
    }
    QVector<Halyx::IOutput*> GetOutputs() const override
    {
        // The method is const but callers need a pointer they can change the output through. The
        // output remains a member of this interface, so the pointer is valid no longer than the
        // interface is.
        return {const_cast<FakeSignalGeneratorOutput*>(&mOutput)};
    }
    FakeSignalGeneratorOutput mOutput;
};

// A bridge over a fake root, as the engine start makes it; the generator interface arrives through
// the root's events as a scan announces it.
class SignalGeneratorHandlerTest : public ::testing::Test
{
protected:
    // The generator model has to exist as soon as the bridge does, before any output is plugged
    // in; the tests without hardware rely on that.
    void SetUp() override
    {
        KorvoLibShim::CreateInstanceOver(mRoot);
        ASSERT_NE(Generator(), nullptr);
    }
    // Runs before the members are destroyed, so the bridge is gone before the root and the
    // interface it was given.
    void TearDown() override { KorvoLibShim::DestroyInstance(); }

    // Gives null when there is no bridge, so SetUp can assert on the result instead of crashing.
    static KLSSigGenOutput* Generator()
    {
        KorvoLibShim* bridge = KorvoLibShim::GetInstance();
        return bridge != nullptr ? bridge->GetSignalGeneratorOutput() : nullptr;
    }
    // Raises the event on the calling thread, and callers read the new state straight afterwards,
    // so attaching and detaching must be complete when this returns.
    void Plug(bool added)
    {
        Halyx::InterfaceEventArgs args(&mInterface);
        Halyx::InterfaceRemovedEventArgs removed(&mInterface, true);
        if (added) {
            mRoot.InterfaceAdded.Raise(mRoot, args);
        } else {
            mRoot.InterfaceRemoved.Raise(mRoot, removed);
        }
    }
    // The handler's message index is the process's; two messages bring it to 1 from any value.
    void IndexToOne()
    {
        // From 100, the first message is larger and is applied, and 1 then counts as wrapped past
        // the top. From 4294967295, the first is dropped as older, but 1 still counts as wrapped.
        // The frequency ends at 1000, which later expectations also use.
        for (double index : {4294967294.0, 1.0}) {
            mCall.Result("setSGFrequency", {{"frequency", 1000}, {"messageIndex", index}});
        }
    }
    // Drops the outer "result" and returns the inner object, so a single value can be compared by
    // key.
    JsonValue Info() { return mCall.Result("getSGInfo")["SGInfo"]; }

    FakeHardwareRoot mRoot;
    GeneratorInterface mInterface;
    HandlerCall mCall{&SignalGeneratorHandler::HandleRequest, "SignalGeneratorHandler"};
};

// The expectations are parsed before comparing, so their spacing and line breaks do not matter.
// The maximum frequency setting of 20000 in getSGInfo is separate from the 100000 limit in
// getSGCaps.
TEST_F(SignalGeneratorHandlerTest, WithoutHardwareTheGettersReportTheModelsDefaults)
{
    const struct
    {
        const char* method;
        const char* expected;
    } cases[] = {
        {"getSGSupported", "false"},
        {"getSGActive", "false"},
        {"getSGCaps", R"({"SGCaps": {"waveformCaps": {"posSquareWave": false},
            "frequencyCaps": {"min": 0.1, "max": 100000, "precision": 1, "cur": 1000},
            "amplitudeCaps": {"min": 0.1, "max": 8, "cur": 1}, "dcVoltageCaps": {},
            "supportsDutyCycle": false, "supportsRecordOutputOptions": true}, "result": true})"},
        {"getSGInfo", R"({"SGInfo": {"waveform": 1, "frequency": 1000, "dutyCycle": 50, "amplitude": 1,
            "maxFrequency": 20000, "autoState": false, "active": false}, "result": true})"},
        {"getSGConfig",
         R"({"SGConfig": {"recordVoltage": false, "recordCurrent": false, "autoEnabled": false}, "result": true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mCall.Result(c.method), JsonValue::parse(c.expected)) << c.method;
    }
}

// Once attached, the current values come from the output: 400 and 3 replace the model's 1000 and
// 1.
TEST_F(SignalGeneratorHandlerTest, AnAttachedOutputAnswersForItselfAndReceivesTheSettings)
{
    Plug(true);
    EXPECT_EQ(mCall.Result("getSGSupported"), true);
    EXPECT_EQ(mCall.Result("getSGActive"), true);
    EXPECT_EQ(mCall.Result("getSGCaps"),
              JsonValue::parse(R"({"SGCaps": {"waveformCaps": {"posSquareWave": true},
        "frequencyCaps": {"min": 0.5, "max": 5000, "precision": 1, "cur": 400},
        "amplitudeCaps": {"min": 0, "max": 10, "cur": 3}, "dcVoltageCaps": {"min": -4, "max": 4},
        "supportsDutyCycle": true, "supportsRecordOutputOptions": true}, "result": true})"));

    // Fractions are cut off, not rounded: 6.9 selects waveform 6.
    EXPECT_EQ(mCall.Result("setSGWaveform", {{"waveform", 6.9}}), true);
    EXPECT_EQ(mInterface.mOutput.mWaveValue, 6);
    // Puts the shared index at 1, so that the amplitude message with index 2 counts as newer
    // whatever ran before.
    IndexToOne();
    EXPECT_EQ(mCall.Result("setSGAmplitude", {{"amplitude", 2.5}, {"messageIndex", 2}}), true);
    EXPECT_EQ(mInterface.mOutput.mAmplitude, 2.5);

    // A wireless generator has no recording channels; a lost interface leaves nothing to ask.
    mInterface.mOutput.mType = 9;
    // The type was changed after the output was attached, so this also shows that the answer is
    // worked out at each request.
    EXPECT_EQ(mCall.Result("getSGCaps")["SGCaps"]["supportsRecordOutputOptions"], false);
    Plug(false);
    EXPECT_EQ(mCall.Result("getSGSupported"), false);
    EXPECT_EQ(mCall.Result("getSGActive"), false);
}

// An index is newer when it is larger, or when it is below 50 and the last one was at least
// 4294967245, that is within 50 of the top. So 49 after 4294967245 is newer, while 50 after it and
// 2 after 4294967244 are not.
TEST(SignalGeneratorMessageIndex, NewerMeansLargerOrWrappedPastTheTop)
{
    const struct
    {
        uint32_t index, last;
        bool newer;
    } cases[] = {
        {0, 0, false},
        {1, 0, true},
        {3, 5, false},
        {5, 5, false},
        {2, 4294967290u, true},
        {49, 4294967245u, true},
        {50, 4294967245u, false},
        {2, 4294967244u, false},
        {2, 100, false},
        {4294967295u, 4294967294u, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerMessageIndex(c.index, c.last), c.newer) << c.index << " after " << c.last;
    }

    // The fraction is cut off and the low 32 bits are kept: -1.5 becomes -1 and so 4294967295, and
    // 4294967301 is 2^32 + 5 and becomes 5. Numbers outside the signed 64-bit range, infinities
    // and NaN are refused; -2^63 still fits and gives 0, while 2^63 does not.
    const struct
    {
        double number;
        bool usable;
        uint32_t index;
    } numbers[] = {
        {7.9, true, 7},
        {-1.5, true, 4294967295u},
        {4294967301.0, true, 5},
        {-9223372036854775808.0, true, 0},
        {9223372036854775808.0, false, 0},
        {1e300, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {-std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& c : numbers) {
        // Set before the call because a refused number is expected to leave 0 here.
        uint32_t index = 0;
        EXPECT_EQ(MessageIndexFromNumber(c.number, index), c.usable) << c.number;
        EXPECT_EQ(index, c.index) << c.number;
    }
}

// The three setters share one index: after a duty cycle with index 6, an amplitude with index 6 is
// dropped. A dropped frequency or duty cycle still answers true, while a dropped amplitude answers
// false.
TEST_F(SignalGeneratorHandlerTest, IndexedSettersDropMessagesOlderThanTheLastApplied)
{
    IndexToOne();
    // The rows build on each other and cannot be reordered: the last three columns are the whole
    // state after the step, including values set by earlier rows.
    const struct
    {
        const char* method;
        const char* key;
        double value;
        double index;
        bool result;
        double frequency, dutyCycle, amplitude; // afterwards
    } steps[] = {
        {"setSGFrequency", "frequency", 440, 1, true, 1000, 50, 1}, // not newer than 1
        {"setSGFrequency", "frequency", 440, 5, true, 440, 50, 1},
        {"setSGFrequency", "frequency", 220, 3, true, 440, 50, 1},
        {"setSGAmplitude", "amplitude", 3, 3, false, 440, 50, 1},
        {"setSGDutyCycle", "dutyCycle", 25, 6, true, 440, 25, 1},
        {"setSGAmplitude", "amplitude", 3, 6, false, 440, 25, 1},
        {"setSGAmplitude", "amplitude", 3, 7.9, true, 440, 25, 3},
        {"setSGFrequency", "frequency", 880, 4294967290.0, true, 880, 25, 3},
        {"setSGDutyCycle", "dutyCycle", 75, 2, true, 880, 75, 3}, // the counter wrapped
        {"setSGFrequency", "frequency", 100, 100, true, 100, 75, 3},
        {"setSGFrequency", "frequency", 200, 2, true, 100, 75, 3},
        // A value the generator refuses is not kept, and says so; the index still counts.
        {"setSGFrequency", "frequency", -5, 101, false, 100, 75, 3},
        {"setSGDutyCycle", "dutyCycle", 120, 102, false, 100, 75, 3},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.method) + " index " + std::to_string(s.index));
        EXPECT_EQ(mCall.Result(s.method, {{s.key, s.value}, {"messageIndex", s.index}}), s.result);
        // Reads all three values after every step, so a setter that changed a neighbouring value
        // would be noticed too.
        const JsonValue info = Info();
        EXPECT_EQ(info["frequency"], s.frequency);
        EXPECT_EQ(info["dutyCycle"], s.dutyCycle);
        EXPECT_EQ(info["amplitude"], s.amplitude);
    }
}

// The setSGSettings row lacks just autoEnabled, so its other valid values must not be applied one
// by one before the gap is found. In the setSGState row the number 1 is not taken as a boolean.
TEST_F(SignalGeneratorHandlerTest, MissingOrWrongKindKeysAnswerFalseAndChangeNothing)
{
    IndexToOne();
    // Both replies are kept whole and compared after the loop, so a change made by any row shows
    // up.
    const JsonValue before = mCall.Result("getSGInfo");
    const JsonValue config = mCall.Result("getSGConfig");
    const struct
    {
        const char* method;
        JsonValue params;
    } cases[] = {
        {"setSGWaveform", {{"waveform", "3"}}},
        {"setSGWaveform", JsonValue::object()},
        {"setSGWaveform", {{"waveform", 99}}}, // no such waveform
        {"setSGFrequency", {{"frequency", 440}}},
        {"setSGFrequency", {{"frequency", 440}, {"messageIndex", "9"}}},
        {"setSGFrequency", {{"frequency", 440}, {"messageIndex", 1e300}}},
        {"setSGDutyCycle", {{"dutyCycle", true}, {"messageIndex", 9}}},
        {"setSGAmplitude", {{"amplitude", nullptr}, {"messageIndex", 9}}},
        {"setSGMaxFrequency", {{"maxFrequency", "5000"}}},
        {"setSGMaxFrequency", {{"maxFrequency", -5000}}},
        {"setSGState", {{"signalEnabled", 1}, {"autoEnabled", true}}},
        {"setSGState", {{"signalEnabled", true}}},
        {"setSGConfig", {{"recordVoltage", true}, {"recordCurrent", true}}},
        {"setSGSettings",
         {{"waveform", 2},
          {"frequency", 10},
          {"dutyCycle", 10},
          {"amplitude", 2},
          {"maxFrequency", 500},
          {"recordVoltage", true},
          {"recordCurrent", true}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mCall.Result(c.method, c.params), false) << c.method << " " << c.params.dump();
    }
    EXPECT_EQ(mCall.Result("getSGInfo"), before);
    EXPECT_EQ(mCall.Result("getSGConfig"), config);
    // The index was not moved by any of them.
    EXPECT_EQ(mCall.Result("setSGAmplitude", {{"amplitude", 2}, {"messageIndex", 2}}), true);
}

// setSGSettings takes no message index, so it applies whatever the last index was and must not
// move it.
TEST_F(SignalGeneratorHandlerTest, SettingsApplyEverythingButLeaveTheMessageIndex)
{
    IndexToOne();
    // Sets a different maximum first, so the 8000 seen later must come from setSGSettings.
    EXPECT_EQ(mCall.Result("setSGMaxFrequency", {{"maxFrequency", 5000}}), true);
    EXPECT_EQ(Info()["maxFrequency"], 5000);

    const JsonValue settings = {{"waveform", 3},          {"frequency", 250},     {"dutyCycle", 30},
                                {"amplitude", 4},         {"maxFrequency", 8000}, {"recordVoltage", true},
                                {"recordCurrent", false}, {"autoEnabled", true}};
    EXPECT_EQ(mCall.Result("setSGSettings", settings), true);
    EXPECT_EQ(Info(), JsonValue::parse(R"({"waveform": 3, "frequency": 250, "dutyCycle": 30, "amplitude": 4,
        "maxFrequency": 8000, "autoState": true, "active": false})"));
    EXPECT_EQ(mCall.Result("getSGConfig")["SGConfig"],
              JsonValue::parse(R"({"recordVoltage": true, "recordCurrent": false, "autoEnabled": true})"));
    // Index 2 is still newer than the last indexed message.
    EXPECT_EQ(mCall.Result("setSGAmplitude", {{"amplitude", 5}, {"messageIndex", 2}}), true);
}

// autoEnabled true gives mode 2. Otherwise the mode follows the output: 1 when it runs and 0 when
// it does not. setSGState switches the output by signalEnabled, while setSGConfig leaves it alone,
// so mode 2 with a running output becomes 1 and with a stopped output becomes 0.
TEST_F(SignalGeneratorHandlerTest, StateAndConfigMoveTheAutomaticStateAndTheOutput)
{
    // The cases switch a signal on and off and read it back, so they run with an output attached.
    Plug(true);
    KLSSigGenOutput& generator = *Generator();
    const struct
    {
        const char* method;
        int32_t autoState;
        bool running;
        JsonValue params;
        int32_t autoAfter;
        bool runningAfter;
    } cases[] = {
        {"setSGState", 0, false, {{"signalEnabled", true}, {"autoEnabled", true}}, 2, true},
        {"setSGState", 2, true, {{"signalEnabled", false}, {"autoEnabled", false}}, 0, false},
        {"setSGState", 0, true, {{"signalEnabled", true}, {"autoEnabled", false}}, 1, true},
        {"setSGConfig",
         2,
         true,
         {{"recordVoltage", false}, {"recordCurrent", false}, {"autoEnabled", false}},
         1,
         true},
        {"setSGConfig",
         2,
         false,
         {{"recordVoltage", false}, {"recordCurrent", false}, {"autoEnabled", false}},
         0,
         false},
        {"setSGConfig",
         1,
         true,
         {{"recordVoltage", true}, {"recordCurrent", true}, {"autoEnabled", false}},
         1,
         true},
        {"setSGConfig",
         0,
         false,
         {{"recordVoltage", false}, {"recordCurrent", true}, {"autoEnabled", true}},
         2,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
        // Each row sets its own starting mode and output state, so unlike the index steps the rows
        // do not depend on each other.
        ASSERT_TRUE(generator.SetEnableMode(c.autoState));
        ASSERT_TRUE(generator.SetSignalOn(c.running));
        EXPECT_EQ(mCall.Result(c.method, c.params), true);
        EXPECT_EQ(generator.GetEnableMode(), c.autoAfter);
        EXPECT_EQ(mCall.Result("getSGActive"), c.runningAfter);
        // The setSGState rows have no recording keys, and indexing a const JSON object needs the
        // key to be there.
        if (c.params.contains("recordVoltage")) {
            EXPECT_EQ(generator.GetRecordVoltage(), c.params["recordVoltage"].get<bool>());
            EXPECT_EQ(generator.GetRecordCurrent(), c.params["recordCurrent"].get<bool>());
        }
    }
}

TEST_F(SignalGeneratorHandlerTest, BeforeTheBridgeExistsEveryMethodAnswersFailure)
{
    // TearDown destroys the instance again, so a second destroy has to be harmless.
    KorvoLibShim::DestroyInstance();
    // Holds valid values for the keys of all the setters, so a failure comes from the missing
    // bridge and not from the parameters.
    const JsonValue everything = {{"waveform", 2},         {"frequency", 10},
                                  {"dutyCycle", 10},       {"amplitude", 2},
                                  {"maxFrequency", 500},   {"messageIndex", 4294967294.0},
                                  {"recordVoltage", true}, {"recordCurrent", true},
                                  {"autoEnabled", true},   {"signalEnabled", true}};
    // Walks the handler's own method table, so a method added later is covered without touching
    // this test.
    for (std::size_t i = 0; i < SignalGeneratorHandler::Methods().count; ++i) {
        const std::string method = SignalGeneratorHandler::Methods().methods[i].name;
        const JsonValue result = mCall.Result(method, everything);
        // Failure has two shapes: a bare false, or an object whose "result" is false.
        EXPECT_TRUE(result == false || result == JsonValue::parse(R"({"result": false})"))
            << method << result;
    }
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("SigGenState"));
    // Without a bridge, saving writes no attributes and opening must simply return.
    SignalGeneratorHandler::SaveSigGenState(element);
    EXPECT_TRUE(element.attributes().isEmpty());
    SignalGeneratorHandler::OpenSigGenState(element);
}

// Saved into a document, written as text, read back into a fresh bridge.
TEST_F(SignalGeneratorHandlerTest, StateSurvivesSaveAndOpenUnderACommaDecimalLocale)
{
    // Stays in force until the test ends, so writing and reading both happen under it. The maximum
    // must still be saved as 12345.5 with a point, and read back the same.
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    const struct
    {
        JsonValue config;
        double maxFrequency;
        const char* text;     // the element as saved, attributes in name order
        const char* reopened; // "getSGConfig" after opening it
    } cases[] = {
        {{{"recordVoltage", true}, {"recordCurrent", false}, {"autoEnabled", true}},
         12345.5,
         R"(<SigGenState EnableOnRecord="TRUE" MaximumFrequency="12345.5" RecordCurrent="FALSE" RecordVoltage="TRUE">)",
         R"({"recordVoltage": true, "recordCurrent": false, "autoEnabled": true})"},
        {{{"recordVoltage", false}, {"recordCurrent", true}, {"autoEnabled", false}},
         5000,
         R"(<SigGenState EnableOnRecord="FALSE" MaximumFrequency="5000" RecordCurrent="TRUE" RecordVoltage="FALSE">)",
         R"({"recordVoltage": false, "recordCurrent": true, "autoEnabled": false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(mCall.Result("setSGConfig", c.config), true);
        ASSERT_EQ(mCall.Result("setSGMaxFrequency", {{"maxFrequency", c.maxFrequency}}), true);
        QDomDocument saved;
        QDomElement element = saved.createElement(QStringLiteral("SigGenState"));
        saved.appendChild(element);
        SignalGeneratorHandler::SaveSigGenState(element);
        EXPECT_EQ(Canonical(element).toStdString(), c.text);
        // An indent of -1 writes the document without added line breaks or spaces.
        const QString text = saved.toString(-1);

        // The new bridge starts from its defaults, so the values found below can have come only
        // from the document. The handler looks the bridge up again by itself.
        KorvoLibShim::DestroyInstance();
        KorvoLibShim::CreateInstanceOver(mRoot);
        QDomDocument opened;
        ASSERT_TRUE(opened.setContent(text));
        SignalGeneratorHandler::OpenSigGenState(opened.documentElement());
        EXPECT_EQ(mCall.Result("getSGConfig")["SGConfig"], JsonValue::parse(c.reopened));
        EXPECT_EQ(Info()["maxFrequency"], c.maxFrequency);
    }
}

// A flag counts as set for "1" and "TRUE", but not for "true". A missing flag is read as off, not
// kept: RecordVoltage is true after the first case and false after the second, which does not name
// it. The maximum frequency is what keeps its value when the attribute is missing, unreadable,
// negative or infinite.
TEST_F(SignalGeneratorHandlerTest, OpeningReadsWhatItCanAndKeepsTheRest)
{
    KLSSigGenOutput& generator = *Generator();
    const struct
    {
        const char* element;
        bool recordVoltage, recordCurrent;
        int32_t autoState;
        double maxFrequency;
    } cases[] = {
        // Saved with the output simply on: reopened, it stays off until recording asks.
        {R"(<SigGenState RecordVoltage="1" RecordCurrent="true" EnableOnRecord="FALSE" MaximumFrequency="7e3"/>)",
         true, false, 0, 7000},
        {R"(<SigGenState EnableOnRecord="1"/>)", false, false, 2, 20000},
        {R"(<SigGenState MaximumFrequency="fast" RecordVoltage="TRUE"/>)", true, false, 0, 20000},
        {R"(<SigGenState MaximumFrequency="-5"/>)", false, false, 0, 20000},
        {R"(<SigGenState MaximumFrequency="inf"/>)", false, false, 0, 20000},
        {R"(<SigGenState/>)", false, false, 0, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // Starts each case from values that opening has to change: mode 1 must become 0 or 2, and
        // current recording must be turned off. The maximum of 20000 is the value expected to
        // survive bad input.
        generator.SetEnableMode(1);
        generator.SetRecordCurrent(true);
        ASSERT_TRUE(generator.SetMaximumFrequency(20000));
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QString::fromUtf8(c.element)));
        SignalGeneratorHandler::OpenSigGenState(document.documentElement());
        EXPECT_EQ(generator.GetRecordVoltage(), c.recordVoltage);
        EXPECT_EQ(generator.GetRecordCurrent(), c.recordCurrent);
        EXPECT_EQ(generator.GetEnableMode(), c.autoState);
        EXPECT_EQ(generator.GetMaximumFrequency(), c.maxFrequency);
    }
}

// Two pooled workers send numbered messages at once while the data-engine side attaches, refreshes
// and detaches the output: every request is answered once, and the shared index ends at the largest.
TEST_F(SignalGeneratorHandlerTest, ConcurrentRequestsAndEngineUseKeepTheIndexAndTheModelWhole)
{
    // Both senders start above 1, so the first messages of this test are newer than the stored
    // index.
    IndexToOne();
    constexpr int kPerSender = 200;
    std::atomic<bool> sending{true};
    std::thread engine([&] {
        bool attached = false;
        while (sending.load()) {
            // Switches between attached and detached on each round and remembers the state, so
            // that the output can be detached at the end if the last round attached it.
            Plug(attached = !attached);
            KorvoLibShim::GetInstance()->RefreshSignalGeneratorOutput();
            QDomDocument document;
            QDomElement element = document.createElement(QStringLiteral("SigGenState"));
            SignalGeneratorHandler::SaveSigGenState(element);
        }
        if (attached) {
            Plug(false);
        }
    });
    // The calls are held by pointer because the threads keep references to them, and these must
    // stay valid while the vector grows.
    std::vector<std::unique_ptr<HandlerCall>> callers;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 2; ++sender) {
        callers.push_back(
            std::make_unique<HandlerCall>(&SignalGeneratorHandler::HandleRequest, "SignalGeneratorHandler"));
        HandlerCall& call = *callers.back();
        // The sender number is captured by value because the loop variable changes while the
        // thread runs.
        senders.emplace_back([&call, sender] {
            for (int i = 0; i < kPerSender; ++i) {
                // Sender 0 uses the even numbers 2 to 400 and sender 1 the odd numbers 3 to 401,
                // so no index is sent twice, though messages may arrive out of order.
                const double index = 2 + 2 * i + sender;
                call.Send(sender == 0 ? "setSGFrequency" : "setSGDutyCycle",
                          {{sender == 0 ? "frequency" : "dutyCycle", 10}, {"messageIndex", index}});
                call.Send("getSGInfo", JsonValue::object());
                call.Send(
                    "setSGConfig",
                    {{"recordVoltage", i % 2 == 0}, {"recordCurrent", false}, {"autoEnabled", i % 3 == 0}});
            }
        });
    }
    // The senders are joined before the engine thread is told to stop, so hardware changes can
    // overlap the requests until the last one.
    for (std::thread& sender : senders) {
        sender.join();
    }
    sending.store(false);
    engine.join();
    for (const auto& call : callers) {
        // Three requests in each of 200 rounds make 600 replies. Each sender has its own
        // HandlerCall, so a lost or doubled reply is not hidden by the other's count.
        EXPECT_EQ(call->Count(), std::size_t(3 * kPerSender));
    }
    // 2 + 2 * 199 + 1 = 401. An amplitude with 401 is dropped and answers false, and one with 402
    // is applied, which together show that the index ended at exactly 401.
    const double largest = 2 + 2 * (kPerSender - 1) + 1;
    EXPECT_EQ(mCall.Result("setSGAmplitude", {{"amplitude", 2}, {"messageIndex", largest}}), false);
    EXPECT_EQ(mCall.Result("setSGAmplitude", {{"amplitude", 2}, {"messageIndex", largest + 1}}), true);
}

class SignalGeneratorDispatchTest : public DispatchTest
{
protected:
    // Takes the handler function from the collected request objects instead of naming it, so the
    // test also fails if the handler is not registered there. Leaving the loop without a match
    // reaches FAIL.
    void SetUp() override
    {
        DispatchTest::SetUp();
        KorvoLibShim::CreateInstanceOver(mRoot);
        for (const RequestObject& object : CollectedRequestObjects()) {
            if (std::string(object.object) == "SignalGeneratorHandler") {
                ASSERT_TRUE(mDispatcher->SetRequestFunction(object.object, object.function));
                return;
            }
        }
        FAIL() << "SignalGeneratorHandler is not collected";
    }
    void TearDown() override
    {
        // The dispatcher is shut down first, so that no request can still be using the bridge when
        // it is destroyed.
        DispatchTest::TearDown();
        KorvoLibShim::DestroyInstance();
    }
    FakeHardwareRoot mRoot;
    // The generator's requests drive hardware and run on the data-engine worker.
    StandInEngineWorker mEngine;
};

// A method name in the wrong case and parameters given as an array both answer null. Request ids
// are the row number plus one, which the reply check relies on.
TEST_F(SignalGeneratorDispatchTest, RequestsThroughTheDispatcherGetOneReplyEach)
{
    const struct
    {
        const char* request;
        const char* result;
    } cases[] = {
        {R"({"requestId":"1","object":"SignalGeneratorHandler","method":"setSGMaxFrequency","params":{"maxFrequency":5000}})",
         "true"},
        {R"({"requestId":"2","object":"SignalGeneratorHandler","method":"getSGConfig","params":{}})",
         R"({"SGConfig":{"autoEnabled":false,"recordCurrent":false,"recordVoltage":false},"result":true})"},
        {R"({"requestId":"3","object":"SignalGeneratorHandler","method":"getSGcaps","params":{}})", "null"},
        {R"({"requestId":"4","object":"SignalGeneratorHandler","method":"getSGInfo","params":[1]})", "null"},
    };
    // One capture covers all the requests, since the trace line of the third is looked for at the
    // end.
    testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(Dispatch(cases[i].request), ThreadDispatcher::kPosted);
        ASSERT_TRUE(WaitForReplies(i + 1)) << cases[i].request;
        // Waiting until nothing is in flight lets the worker finish printing, and shows that no
        // second reply followed the first.
        ASSERT_TRUE(WaitFor([&] { return mDispatcher->InFlightCount() == 0; }));
        EXPECT_EQ(mOutput.texts.size(), i + 1);
        const JsonValue reply = mOutput.Parsed(i);
        EXPECT_EQ(reply["responseId"], std::to_string(i + 1));
        EXPECT_EQ(reply["result"], JsonValue::parse(cases[i].result)) << cases[i].request;
    }
    const std::string trace = testing::internal::GetCapturedStdout();
    // Searches for the line instead of comparing the whole text, so other output does not fail the
    // test.
    EXPECT_NE(trace.find("!!!!!!!!!!!!! Unsupported Handler Function: SignalGeneratorHandler:getSGcaps\n"),
              std::string::npos)
        << trace;
    // Set by the first request and read from the model itself, so the value really arrived and the
    // later requests left it alone.
    EXPECT_EQ(KorvoLibShim::GetInstance()->GetSignalGeneratorOutput()->GetMaximumFrequency(), 5000);
}

} // namespace
