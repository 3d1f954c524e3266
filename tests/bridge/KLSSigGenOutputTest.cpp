/*
 * Exercises KLSSigGenOutput, the model that holds the page's signal generator settings, against a
 * fake interface with one output. Setters store a value and forward it to the attached output;
 * AttachFromInterface and Refresh read values back from it; Detach lets the output go and Reset
 * restores the starting values. Recording flags and ignored outputs go through an IKLSOutputHost,
 * which the fake host here answers at once. Settings and Read compare the whole state of a model
 * in one step, and the table of setters lets one loop drive them all. The last test runs setters
 * and interface handling on two threads.
 */
#include "bridge/KLSSigGenOutput.h"

#include "hardware/api/IOutput.h"
#include "support/FakeHardware.h"
#include "support/FakeSignalGeneratorOutput.h"
#include "support/LogCapture.h"
#include "support/RecordingSink.h"
#include "support/WaitFor.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Stands for a value that passes no comparison, so a check written as "below the minimum or above
// the maximum" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using FakeOutput = FakeSignalGeneratorOutput;

// Keeps the disabled request as its opposite in mEnabled, which IsEnabled then reports.
class SwitchedMeasurement : public FakeHardwareMeasurement
{
public:
    void SetDisabled(bool disabled) override { mEnabled = !disabled; }
};

// A sensor whose on request and first measurement's disabled flag the test reads.
class SwitchedSensor : public FakeHardwareSensor
{
public:
    // Has its one measurement from the start, so GetMeasurements can take the front element
    // without a check.
    SwitchedSensor(int32_t id, Halyx::IInterface* owner) : FakeHardwareSensor(0, owner)
    {
        mSensorID = id;
        mMeasurements.push_back(std::make_unique<SwitchedMeasurement>());
    }
    QList<Halyx::IMeasurement*> GetMeasurements(bool) const override { return {mMeasurements.front().get()}; }
    void SetEnabled(bool on) override { mOn = on; }

    // Starts as true, so a false can only come from a SetEnabled(false) call.
    bool mOn = true;
    std::vector<std::unique_ptr<SwitchedMeasurement>> mMeasurements;
};

// A channel on which the interface creates the sensor asked for.
class SensorChannel : public FakeInterfaceChannel
{
public:
    // Replaces the sensor, and with it destroys the one created before; pointers to that one are
    // then invalid. mCreated counts the calls, so a test can tell a reused sensor from a new one.
    // mInterface must be set first, as OutputInterface does.
    Halyx::ISensor* SetSensorID(int32_t id) override
    {
        mOwned = std::make_unique<SwitchedSensor>(id, mInterface);
        mSensor = mOwned.get();
        ++mCreated;
        return mSensor;
    }
    std::unique_ptr<SwitchedSensor> mOwned;
    int mCreated = 0;
};

// An interface with one output and the given channels.
class OutputInterface : public FakeHardwareInterface
{
public:
    // The default channel numbers are the two that recording uses: 4 for voltage and 5 for
    // current. A test passes other numbers for a device that lacks them.
    explicit OutputInterface(uint32_t kind, const std::vector<int32_t>& channelNumbers = {4, 5})
    {
        mOutput.mType = kind;
        mOutput.mInterface = this;
        for (int32_t number : channelNumbers) {
            // Allocated one by one, because mChannels keeps plain pointers that must stay valid
            // while the vector grows.
            mOwnedChannels.push_back(std::make_unique<SensorChannel>());
            mOwnedChannels.back()->mInterface = this;
            mOwnedChannels.back()->mChannelID = number;
            mChannels.append(mOwnedChannels.back().get());
        }
    }
    QVector<Halyx::IOutput*> GetOutputs() const override { return {const_cast<FakeOutput*>(&mOutput)}; }
    // Takes the position, not the channel number: with the default numbers, Channel(0) is number
    // 4. A position past the end throws.
    SensorChannel& Channel(int index) { return *mOwnedChannels.at(static_cast<size_t>(index)); }

    FakeOutput mOutput;
    std::vector<std::unique_ptr<SensorChannel>> mOwnedChannels;
};

// The bridge as the output sees it: ignored outputs are recorded, sensor updates run at once with the
// attached output, as the bridge runs them on the data-engine worker.
class RecordingHost : public IKLSOutputHost
{
public:
    void ReportIgnoredOutput(Halyx::IOutput& output) override { mIgnored.append(output.GetEUID()); }
    // The leading :: in the body picks the free function, which this member of the same name would
    // otherwise hide. Running it inline means a test can look at the channel as soon as the setter
    // returns.
    void UpdateRecordingSensor(int32_t sensorId, int32_t channelNumber, bool enable) override
    {
        ::UpdateRecordingSensor(mModel->GetAttachedOutput(), sensorId, channelNumber, enable);
    }
    // Must be set before a recording flag is changed, since the update asks the model for its
    // output; the fixture's constructor does it.
    KLSSigGenOutput* mModel = nullptr;
    QVector<QUuid> mIgnored;
};

struct Settings
{
    int32_t enableMode;
    int32_t waveform;
    double frequency;
    double dutyCycle;
    double amplitude;
    double maximumFrequency;
    bool recordVoltage;
    bool recordCurrent;
    bool connected;
    // Exact comparison is right here, as the model hands back what it was given. A NaN that got in
    // would make two equal states differ, so it can't go unnoticed.
    bool operator==(const Settings& o) const
    {
        return enableMode == o.enableMode && waveform == o.waveform && frequency == o.frequency &&
               dutyCycle == o.dutyCycle && amplitude == o.amplitude &&
               maximumFrequency == o.maximumFrequency && recordVoltage == o.recordVoltage &&
               recordCurrent == o.recordCurrent && connected == o.connected;
    }
};

// The values fill the struct by position, so the order must follow the fields of Settings. Each
// getter is a separate call, so the result is one consistent state only while no other thread
// changes the model.
Settings Read(const KLSSigGenOutput& model)
{
    return {model.GetEnableMode(),    model.GetWaveform(),      model.GetFrequency(),
            model.GetDutyCycle(),     model.GetAmplitude(),     model.GetMaximumFrequency(),
            model.GetRecordVoltage(), model.GetRecordCurrent(), model.IsConnected()};
}

class KLSSigGenOutputTest : public ::testing::Test
{
protected:
    // Host and model need each other: the model gets the host's address when built, and the host
    // gets the model's here. As mHost is declared first, it also outlives the model.
    KLSSigGenOutputTest() { mHost.mModel = &mModel; }
    RecordingHost mHost;
    KLSSigGenOutput mModel{&mHost};
};

// The page's setters, each with the stored value it reads back.
struct Setter
{
    const char* name;
    // Takes a double for integer settings as well, so one table can serve all; the entries cast
    // it, and cases for those settings use whole numbers.
    std::function<bool(KLSSigGenOutput&, double)> set;
    std::function<double(const KLSSigGenOutput&)> get;
};

const std::vector<Setter>& Setters()
{
    // Built on first use and then shared, so the references SetterNamed returns stay valid to the
    // end of the program.
    static const std::vector<Setter> setters = {
        {"enable mode", [](KLSSigGenOutput& m, double v) { return m.SetEnableMode(static_cast<int32_t>(v)); },
         [](const KLSSigGenOutput& m) { return double(m.GetEnableMode()); }},
        {"waveform", [](KLSSigGenOutput& m, double v) { return m.SetWaveform(static_cast<int32_t>(v)); },
         [](const KLSSigGenOutput& m) { return double(m.GetWaveform()); }},
        {"frequency", [](KLSSigGenOutput& m, double v) { return m.SetFrequency(v); },
         [](const KLSSigGenOutput& m) { return m.GetFrequency(); }},
        {"duty cycle", [](KLSSigGenOutput& m, double v) { return m.SetDutyCycle(v); },
         [](const KLSSigGenOutput& m) { return m.GetDutyCycle(); }},
        {"amplitude", [](KLSSigGenOutput& m, double v) { return m.SetAmplitude(v); },
         [](const KLSSigGenOutput& m) { return m.GetAmplitude(); }},
        {"maximum frequency", [](KLSSigGenOutput& m, double v) { return m.SetMaximumFrequency(v); },
         [](const KLSSigGenOutput& m) { return m.GetMaximumFrequency(); }},
    };
    return setters;
}

const Setter& SetterNamed(const std::string& name)
{
    for (const Setter& setter : Setters()) {
        if (name == setter.name) {
            return setter;
        }
    }
    // A misspelt name in a case table ends the test with an exception instead of quietly skipping
    // the case.
    throw std::logic_error(name);
}

TEST_F(KLSSigGenOutputTest, WithoutHardwareSettingsAreKeptAndTheStandardRangesOffered)
{
    const std::pair<const char*, double> values[] = {{"enable mode", 2}, {"waveform", 3},
                                                     {"frequency", 250}, {"duty cycle", 10},
                                                     {"amplitude", 4.5}, {"maximum frequency", 800}};
    for (const auto& [name, value] : values) {
        const Setter& setter = SetterNamed(name);
        EXPECT_TRUE(setter.set(mModel, value)) << name;
        EXPECT_EQ(setter.get(mModel), value) << name;
    }
    // The signal is the exception among the settings: without an output there is nothing to
    // switch, so the request fails and isn't remembered.
    EXPECT_FALSE(mModel.SetSignalOn(true));
    EXPECT_FALSE(mModel.IsSignalOn());
    EXPECT_FALSE(mModel.HasOutput());

    struct Range
    {
        int32_t setting;
        bool found;
        double minimum;
        double maximum;
    };
    const Range ranges[] = {{1, true, 0.1, 100000},
                            {3, true, 0.1, 8},
                            {0, false, -1, -1},
                            {2, false, -1, -1},
                            {14, false, -1, -1}};
    for (const Range& range : ranges) {
        // Neither output should be touched when the setting has no range, and the -1 shows that:
        // settings 0, 2 and 14 leave both as they were.
        double minimum = -1;
        double maximum = -1;
        EXPECT_EQ(mModel.GetSettingRange(range.setting, minimum, maximum), range.found) << range.setting;
        EXPECT_EQ(minimum, range.minimum) << range.setting;
        EXPECT_EQ(maximum, range.maximum) << range.setting;
    }
    EXPECT_TRUE(mModel.SupportsRecordOutputOptions());
    EXPECT_FALSE(mModel.SupportsDutyCycle());
    QVector<int32_t> waveforms;
    int32_t defaultIndex = -1;
    EXPECT_FALSE(mModel.GetWaveforms(waveforms, defaultIndex));
}

TEST_F(KLSSigGenOutputTest, AttachingReadsTheHardwareBackAndKeepsDutyCycleAndRecordFlags)
{
    // Three values set before the hardware comes, to see which survive: the duty cycle and the
    // record flag do, while the maximum frequency of 500 goes back to 20000.
    mModel.SetDutyCycle(30);
    mModel.SetRecordCurrent(true);
    mModel.SetMaximumFrequency(500);
    OutputInterface kx700(6);
    kx700.mOutput.mMode = 2;
    // The output reports the waveform as a double; 3.9 is cut to 3, not rounded to 4.
    kx700.mOutput.mWaveValue = 3.9;
    kx700.mOutput.mFrequency = 250;
    kx700.mOutput.mAmplitude = 2.5;
    kx700.mOutput.mEnabled = true;

    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    EXPECT_TRUE(mModel.HasOutput());
    EXPECT_TRUE(mModel.IsOutputOf(&kx700));
    // Mode, waveform, frequency and amplitude come from the output; the 30 and the record flag for
    // current are what the page had set.
    EXPECT_EQ(Read(mModel), (Settings{2, 3, 250, 30, 2.5, 20000, false, true, true}));
    // No sensor is made for a flag set before the hardware came.
    EXPECT_EQ(kx700.Channel(1).mCreated, 0);
    // One handler, so an overcurrent change is passed on once.
    EXPECT_EQ(kx700.mOutput.OvercurrentChanged.HandlerCount(), 1);
    EXPECT_FALSE(mModel.SupportsDutyCycle());
    double minimum = 0;
    double maximum = 0;
    EXPECT_TRUE(mModel.GetSettingRange(1, minimum, maximum));
    // With hardware the range comes from the output, in place of the 100000 offered without any.
    EXPECT_EQ(maximum, 5000);

    OutputInterface other(6);
    EXPECT_FALSE(mModel.IsOutputOf(&other));
    // False means that the interface has no output of the kind asked for; its only one is of kind
    // 6.
    EXPECT_FALSE(mModel.AttachFromInterface(&other, 9));
}

// Each of the four values is refused and logged by itself, and the model keeps its starting value
// for that setting. 1e12 doesn't fit an int32_t, and converting such a double is undefined in C++,
// so the range has to be checked before the cast.
TEST_F(KLSSigGenOutputTest, UnusableValuesTheHardwareReportsAreNotTaken)
{
    OutputInterface kx700(6);
    kx700.mOutput.mMode = 7;
    kx700.mOutput.mWaveValue = 1e12;
    kx700.mOutput.mFrequency = kInf;
    kx700.mOutput.mAmplitude = kNaN;
    LogCapture log;
    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    EXPECT_EQ(Read(mModel), (Settings{0, 1, 1000, 50, 1, 20000, false, false, false}));
    EXPECT_EQ(log.Count(QStringLiteral("refused")), 4);

    // NaN has no integer value either and has to be caught before the cast; Refresh takes the same
    // path as attaching.
    kx700.mOutput.mWaveValue = kNaN;
    mModel.Refresh();
    EXPECT_EQ(mModel.GetWaveform(), 1);
}

TEST_F(KLSSigGenOutputTest, SettersForwardAndKeepTheValueWhateverTheHardwareAnswers)
{
    OutputInterface kx700(6);
    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    FakeOutput& output = kx700.mOutput;
    struct Case
    {
        const char* name;
        double value;
        // Reads what arrived at the output, so a case tells apart "stored in the model" and
        // "forwarded".
        std::function<double()> sent;
    };
    const Case cases[] = {
        {"enable mode", 1, [&] { return double(output.mMode); }},
        {"waveform", 4, [&] { return output.mWaveValue; }},
        {"frequency", 123.5, [&] { return output.mFrequency; }},
        {"duty cycle", 75, [&] { return output.mDutyCycle; }},
        {"amplitude", 1.25, [&] { return output.mAmplitude; }},
    };
    for (bool accepts : {true, false}) {
        output.mAccepts = accepts;
        for (const Case& c : cases) {
            const Setter& setter = SetterNamed(c.name);
            // The second round sends a different value, so one left over from the first can't
            // pass. The value plus one must still be allowed: enable mode 1 becomes 2, and 3 would
            // be refused.
            const double value = accepts ? c.value : c.value + 1;
            // The setter returns the hardware's answer, but the value is stored and sent in both
            // rounds.
            EXPECT_EQ(setter.set(mModel, value), accepts) << c.name;
            EXPECT_EQ(setter.get(mModel), value) << c.name;
            EXPECT_EQ(c.sent(), value) << c.name;
        }
    }
    output.mAccepts = true;
    EXPECT_TRUE(mModel.SetSignalOn(true));
    EXPECT_TRUE(mModel.IsSignalOn());
    // Unlike the settings, the signal follows the answer: it was on, and the refused request
    // leaves it reported as off.
    output.mAccepts = false;
    EXPECT_FALSE(mModel.SetSignalOn(true));
    EXPECT_FALSE(mModel.IsSignalOn());
}

TEST_F(KLSSigGenOutputTest, PageValuesThatNoSettingCanTakeAreRefusedAndLogged)
{
    OutputInterface kx700(6);
    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    // Values just past a limit (mode 3, waveform 15, duty cycle 100.5) and values that aren't
    // finite. Frequency and maximum frequency must also be above zero, so 0 is refused for both.
    const std::pair<const char*, double> cases[] = {
        {"enable mode", 3},    {"enable mode", -1},      {"waveform", -1},
        {"waveform", 15},      {"frequency", kNaN},      {"frequency", kInf},
        {"frequency", 0},      {"frequency", -5},        {"duty cycle", kNaN},
        {"duty cycle", 100.5}, {"duty cycle", -1},       {"amplitude", kNaN},
        {"amplitude", -kInf},  {"maximum frequency", 0}, {"maximum frequency", kInf},
    };
    // Taken after attaching, which itself changes the model; from here on nothing may change, in
    // the model or in the output.
    const Settings before = Read(mModel);
    const FakeOutput sent = kx700.mOutput;
    for (const auto& [name, value] : cases) {
        // A new capture for each case, so a message from an earlier refusal can't satisfy this
        // one.
        LogCapture log;
        EXPECT_FALSE(SetterNamed(name).set(mModel, value)) << name << " " << value;
        EXPECT_TRUE(log.Contains(QStringLiteral("refused"))) << name << " " << value;
    }
    EXPECT_EQ(Read(mModel), before);
    EXPECT_EQ(kx700.mOutput.mMode, sent.mMode);
    EXPECT_EQ(kx700.mOutput.mWaveValue, sent.mWaveValue);
    EXPECT_EQ(kx700.mOutput.mFrequency, sent.mFrequency);
    EXPECT_EQ(kx700.mOutput.mDutyCycle, sent.mDutyCycle);
    EXPECT_EQ(kx700.mOutput.mAmplitude, sent.mAmplitude);
}

TEST_F(KLSSigGenOutputTest, ASecondGeneratorIsReportedOnEachOfferAndNeverAttached)
{
    OutputInterface first(6);
    OutputInterface second(9);
    ASSERT_TRUE(mModel.AttachFromInterface(&first, 6));
    // Offering the attached interface again succeeds and is not reported as a second generator.
    EXPECT_TRUE(mModel.AttachFromInterface(&first, 6));
    EXPECT_TRUE(mHost.mIgnored.isEmpty());

    // Returns true although the output isn't attached: the interface does have one of the kind,
    // and that is what the result says. The host hears of it on each offer, hence the same EUID
    // twice.
    EXPECT_TRUE(mModel.AttachFromInterface(&second, 9));
    EXPECT_TRUE(mModel.AttachFromInterface(&second, 9));
    EXPECT_EQ(mHost.mIgnored, (QVector<QUuid>{second.mOutput.mEUID, second.mOutput.mEUID}));
    EXPECT_EQ(mModel.GetAttachedOutput(), &first.mOutput);
    // No subscription on the second output, so its overcurrent changes can't reach the page as if
    // they came from the first.
    EXPECT_EQ(second.mOutput.OvercurrentChanged.HandlerCount(), 0);

    const QUuid euid("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
    EXPECT_EQ(OutputIgnoredParameters(euid),
              QStringLiteral("deviceID:'{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}'"));
}

TEST_F(KLSSigGenOutputTest, RecordingCreatesTheSensorOnceAndThenOnlySwitchesIt)
{
    OutputInterface kx700(6);
    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    SensorChannel& voltage = kx700.Channel(0);

    mModel.SetRecordVoltage(true);
    ASSERT_EQ(voltage.mCreated, 1);
    EXPECT_EQ(voltage.mOwned->GetSensorID(), kOutputVoltageSensorId);
    // Kept to show below that the channel still carries the same object and not a new one with the
    // same id.
    SwitchedSensor* sensor = voltage.mOwned.get();

    // Switching off leaves the sensor on its channel and disables both the sensor and its first
    // measurement.
    mModel.SetRecordVoltage(false);
    EXPECT_EQ(voltage.GetSensor(), sensor);
    EXPECT_FALSE(sensor->mOn);
    EXPECT_FALSE(sensor->mMeasurements.front()->IsEnabled());

    mModel.SetRecordVoltage(true);
    EXPECT_EQ(voltage.mCreated, 1);
    EXPECT_TRUE(sensor->mOn);
    EXPECT_TRUE(sensor->mMeasurements.front()->IsEnabled());

    // Switching off an empty channel makes nothing; switching on fills the current channel.
    mModel.SetRecordCurrent(false);
    EXPECT_EQ(kx700.Channel(1).mCreated, 0);
    mModel.SetRecordCurrent(true);
    // The ASSERT guards the next line, which would follow a null pointer had no sensor been
    // created.
    ASSERT_EQ(kx700.Channel(1).mCreated, 1);
    EXPECT_EQ(kx700.Channel(1).mOwned->GetSensorID(), kOutputCurrentSensorId);
}

TEST_F(KLSSigGenOutputTest, AnInterfaceWithoutTheRecordingChannelGetsNoSensor)
{
    // Channels 1 and 2 only, so the voltage channel 4 isn't there. The flag is still kept as the
    // page set it.
    OutputInterface wireless(19, {1, 2});
    ASSERT_TRUE(mModel.AttachFromInterface(&wireless, 19));
    mModel.SetRecordVoltage(true);
    EXPECT_TRUE(mModel.GetRecordVoltage());
    EXPECT_EQ(wireless.Channel(0).mCreated + wireless.Channel(1).mCreated, 0);
    // The search answers null for no output and for an output that belongs to no interface, so
    // callers needn't check either before.
    EXPECT_EQ(FindOutputChannel(nullptr, 4), nullptr);
    FakeOutput loose;
    EXPECT_EQ(FindOutputChannel(&loose, 4), nullptr);
}

TEST_F(KLSSigGenOutputTest, WirelessGeneratorsOfferNoRecordOptions)
{
    const std::pair<uint32_t, bool> cases[] = {{6, true}, {9, false}, {19, false}, {1, true}};
    for (const auto& [kind, offered] : cases) {
        // No host is needed, because this model neither records nor meets a second generator.
        KLSSigGenOutput model(nullptr);
        OutputInterface device(kind);
        ASSERT_TRUE(model.AttachFromInterface(&device, kind));
        EXPECT_EQ(model.SupportsRecordOutputOptions(), offered) << kind;
        // The device is declared after the model and so is destroyed first; detaching lets go of
        // its output while it still exists.
        model.Detach();
    }
}

TEST_F(KLSSigGenOutputTest, ResetAfterDetachGivesTheNewModelsValues)
{
    OutputInterface kx700(6);
    kx700.mOutput.mEnabled = true;
    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    // 2 is allowed for all six settings and is the starting value of none, so each one is really
    // changed before the reset.
    for (const Setter& setter : Setters()) {
        setter.set(mModel, 2);
    }
    mModel.SetRecordVoltage(true);
    mModel.SetRecordCurrent(true);

    // Puts back the maximum alone; the frequency keeps the 2 set above.
    mModel.RestoreMaximumFrequency();
    EXPECT_EQ(mModel.GetMaximumFrequency(), 20000);
    EXPECT_EQ(mModel.GetFrequency(), 2);

    mModel.Detach();
    EXPECT_FALSE(mModel.HasOutput());
    EXPECT_FALSE(mModel.IsConnected());
    EXPECT_EQ(kx700.mOutput.OvercurrentChanged.HandlerCount(), 0);
    // Comes after Detach, so the starting values aren't sent to the hardware.
    mModel.Reset();
    const KLSSigGenOutput fresh(nullptr);
    EXPECT_EQ(Read(mModel), Read(fresh));
    // Fixed numbers as well, since the comparison with a new model would still hold if both
    // changed together.
    EXPECT_EQ(Read(fresh), (Settings{0, 1, 1000, 50, 1, 20000, false, false, false}));
}

TEST_F(KLSSigGenOutputTest, OvercurrentReachesThePageOnlyWhileAttached)
{
    RecordingSink sink;
    OutputInterface kx700(6);
    ASSERT_TRUE(mModel.AttachFromInterface(&kx700, 6));
    for (bool overcurrent : {true, false}) {
        Halyx::OvercurrentChangedEventArgs args(overcurrent);
        kx700.mOutput.OvercurrentChanged.Raise(kx700.mOutput, args);
    }
    // One event per change, in order, with the flag written as 1 or 0.
    EXPECT_EQ(
        sink.Scripts(),
        (QStringList{
            QStringLiteral(
                "window.dispatchEvent(new CustomEvent('OvercurrentChanged', {detail: {overcurrent: 1}}))"),
            QStringLiteral(
                "window.dispatchEvent(new CustomEvent('OvercurrentChanged', {detail: {overcurrent: 0}}))"),
        }));
    mModel.Detach();
    Halyx::OvercurrentChangedEventArgs args(true);
    // Raised after detaching, so the count stays at the two scripts from before.
    kx700.mOutput.OvercurrentChanged.Raise(kx700.mOutput, args);
    EXPECT_EQ(sink.Scripts().size(), 2);
}

// The request side runs on a pooled worker while the interface handlers attach, refresh, detach and
// reset on the data-engine worker: under the thread sanitizer a missing lock fails this test.
TEST_F(KLSSigGenOutputTest, RequestsAndInterfaceHandlersMayRunAtOnce)
{
    // Declared before the thread and so destroyed after it; the thread itself is joined before any
    // of this goes.
    OutputInterface kx700(6);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread requests([&] {
        while (!stop.load()) {
            // Runs from 100 to 106, so the stored value really changes between most rounds.
            mModel.SetFrequency(100.0 + rounds.load() % 7);
            mModel.SetAmplitude(2.0);
            mModel.SetSignalOn(true);
            mModel.SetMaximumFrequency(9000);
            (void)mModel.GetFrequency();
            (void)mModel.IsSignalOn();
            (void)mModel.SupportsDutyCycle();
            (void)mModel.IsConnected();
            rounds.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        mModel.AttachFromInterface(&kx700, 6);
        mModel.SetConnected(true);
        mModel.Refresh();
        mModel.Detach();
        mModel.Reset();
    }
    // Waiting for two more rounds makes the last check certain. With 10 seen, the round then under
    // way may have set its maximum before the last Reset and ends as 11; round 12 begins after
    // that Reset and sets 9000 again.
    const int seen = rounds.load();
    // EXPECT and not ASSERT: leaving here with the thread still running would end the whole
    // program when std::thread is destroyed.
    EXPECT_TRUE(WaitFor([&] { return rounds.load() >= seen + 2; }));
    stop = true;
    requests.join();
    EXPECT_FALSE(mModel.HasOutput());
    EXPECT_EQ(mModel.GetMaximumFrequency(), 9000);
}

} // namespace
