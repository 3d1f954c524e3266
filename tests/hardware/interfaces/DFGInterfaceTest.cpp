/*
 * Tests the function generator interface that the root makes on finding a simulated device on a
 * fake USB bus. Changes to the output turn into requests, which the device records and the tests
 * compare by code, value and index. In the other direction, the root's polls read overcurrent and
 * RMS from the device, and the output raises events when they change. SetUp plugs the device and
 * polls once, so the first settings have gone out before a test body starts; tests of later
 * requests clear the record first.
 */
#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/dfg/DFGInterface.h"
#include "hardware/sensors/KorvoOutput.h"
#include "support/devices/SimulatedFunctionGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using DFGRequests = QVector<SimulatedFunctionGenerator::Request>;

// The order in which the generator receives a whole set of settings after the switch.
const DFGRequests& DFGDefaultSettings()
{
    // Defaults of an output without datasheet ranges: 1000 Hz, sweep 10 Hz to 100 Hz over 5 s.
    static const DFGRequests kSettings = {
        {0x40, 0, 0},     {0x42, 0x4240, 0x000F}, {0x44, 0, 0},           {0x45, 0, 0},   {0x43, 0, 0},
        {0x46, 0, 0},     {0x47, 0, 0},           {0x48, 0x4240, 0x000F}, {0x49, 550, 0}, {0x4A, 0, 0},
        {0x4B, 10000, 0}, {0x4C, 0x86A0, 0x0001}, {0x4D, 0, 0},           {0x4E, 5, 0},
    };
    // Each request carries a 32-bit number split in two, the low half as value and the high half
    // as index. The default 1000 Hz is 1000000 mHz, 0x000F4240, hence 0x4240 and 0x000F; the sweep
    // end of 100 Hz is 100000, 0x000186A0.
    return kSettings;
}

// A function generator found by the root's USB scan, with the interface's clock in the test's hands.
class DFGInterfaceTest : public BuiltServicesRootTest, public ZEventHandlerHost
{
public:
    void OnOvercurrent(Halyx::IOutput&, Halyx::OvercurrentChangedEventArgs& args)
    {
        mOvercurrents.append(args.mOvercurrent);
    }
    void OnRms(Halyx::IOutput&, Halyx::RMSChangedEventArgs& args) { mRmsValues.append(args.mRMS); }

protected:
    // Every test starts with the generator plugged and found by the scan.
    void SetUp() override
    {
        BuiltServicesRootTest::SetUp();
        // Plugged before the poll, because the scan in PollConnections is what makes the
        // interface.
        mBus->Plug(QStringLiteral("1-3"), mDevice);
        mRoot->PollConnections();
        ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
        mGenerator = dynamic_cast<DFGInterface*>(mRoot->GetInterfaces().first());
        ASSERT_NE(mGenerator, nullptr);
        // Set only after the scan, whose own poll therefore used the real clock. mNow lies far
        // ahead of that time, so the first status read of a test is due at once.
        mGenerator->SetClock([this] { return mNow.load(); });
        Halyx::IInterfaceChannel* channel = mGenerator->GetChannels().value(0);
        mOutput = channel != nullptr ? dynamic_cast<KorvoOutput*>(channel->GetOutput()) : nullptr;
        ASSERT_NE(mOutput, nullptr);
    }
    // Called from the test body, after SetUp, so nothing that the scan's poll raised gets into the
    // lists.
    void Listen()
    {
        mOutput->OvercurrentChanged.AddHandler(MakeDelegate(this, &DFGInterfaceTest::OnOvercurrent));
        mOutput->RMSChanged.AddHandler(MakeDelegate(this, &DFGInterfaceTest::OnRms));
    }

    std::shared_ptr<SimulatedFunctionGenerator> mDevice = std::make_shared<SimulatedFunctionGenerator>();
    // Far beyond 2^32 ms, where a 32-bit tick count would have wrapped, and beyond the real clock
    // that the scan's own poll read.
    std::atomic<int64_t> mNow{int64_t(1) << 42};
    QVector<bool> mOvercurrents;
    QVector<double> mRmsValues;
    DFGInterface* mGenerator = nullptr; // owned by the root
    KorvoOutput* mOutput = nullptr;
};

TEST_F(DFGInterfaceTest, TheScanMakesTheGeneratorAndPushesTheOutputsWholeSettingsWithTheOutputOff)
{
    EXPECT_EQ(mGenerator->GetType(), 11);
    EXPECT_EQ(mGenerator->GetName(), QStringLiteral("DFG"));
    EXPECT_EQ(mGenerator->GetUsbProductId(), SimulatedFunctionGenerator::kProductId);
    EXPECT_TRUE(mGenerator->IsConnected());
    EXPECT_EQ(mGenerator->GetOutputs(), QVector<Halyx::IOutput*>{mOutput});

    // Request 0x41 is the switch and works upside down: 1 turns the output off and 0 turns it on.
    // At the scan it comes first, so the generator is off while its settings arrive.
    DFGRequests expected = {{0x41, 1, 0}};
    expected += DFGDefaultSettings();
    EXPECT_EQ(mDevice->Requests(), expected);
    EXPECT_FALSE(mDevice->OutputOn());
}

// Removed while someone follows the removals, the generator takes its output off the channel first.
class RemovalRecorder : public ZEventHandlerHost
{
public:
    explicit RemovalRecorder(Halyx::IHalyx& root)
    {
        // Both events write into one list, so that the order between them can be checked.
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &RemovalRecorder::OnInterfaceRemoved));
        root.OutputRemoved.AddHandler(MakeDelegate(this, &RemovalRecorder::OnOutputRemoved));
    }
    void OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs&)
    {
        mEvents.append(QStringLiteral("interface"));
    }
    void OnOutputRemoved(Halyx::IOutput& output, Halyx::OutputChangedEventArgs&)
    {
        mEvents.append(QStringLiteral("output"));
        // Only the address is kept, for comparison; the output is on its way out and must not be
        // used later.
        mOutputs.append(&output);
    }
    QStringList mEvents;
    QVector<Halyx::IOutput*> mOutputs;
};

TEST_F(DFGInterfaceTest, ARemovedGeneratorWithdrawsItsOutputBeforeItIsAnnouncedRemoved)
{
    RemovalRecorder removals(*mRoot);
    Halyx::IOutput* output = mOutput;
    mRoot->RemoveInterface(mGenerator, true, true);
    EXPECT_EQ(removals.mEvents, (QStringList{QStringLiteral("output"), QStringLiteral("interface")}));
    EXPECT_EQ(removals.mOutputs, QVector<Halyx::IOutput*>{output});
}

TEST_F(DFGInterfaceTest, SwitchingOnSendsEverySettingThenTheSwitchAndOffSendsOnlyTheSwitch)
{
    mDevice->ClearRequests();
    ASSERT_TRUE(mOutput->SetEnabled(true));
    DFGRequests expected = DFGDefaultSettings();
    // Here the switch comes last, the reverse of the scan, so the output starts with its settings
    // already in place.
    expected.append({0x41, 0, 0});
    EXPECT_EQ(mDevice->Requests(), expected);
    EXPECT_TRUE(mDevice->OutputOn());

    // While it is off, settings stay in the output and reach the device at the next switch-on.
    mDevice->ClearRequests();
    ASSERT_TRUE(mOutput->SetEnabled(false));
    EXPECT_EQ(mDevice->Requests(), (DFGRequests{{0x41, 1, 0}}));
    mDevice->ClearRequests();
    EXPECT_TRUE(mOutput->SetFrequency(1.5));
    EXPECT_TRUE(mDevice->Requests().isEmpty());
    ASSERT_TRUE(mOutput->SetEnabled(true));
    int32_t frequency = 0;
    ASSERT_TRUE(mDevice->Setting(0x42, frequency));
    EXPECT_EQ(frequency, 1500);
}

TEST_F(DFGInterfaceTest, EachSettingOfAnOutputThatIsOnGoesOutScaledAndSplitOverValueAndIndex)
{
    // Needed first, since the setters send only while the output is on.
    ASSERT_TRUE(mOutput->SetEnabled(true));

    // Frequencies and voltages go out times 1000: 100 kHz is 100000000, 0x05F5E100. A negative
    // number keeps its sign across both halves: -2.5 is -2500, 0xFFFFF63C, and request 0x46 then
    // takes its size, 2500. The scale goes out times 100 without its fraction, 12.345 as 1234,
    // under two codes. Numbers too large stop at 0x7FFFFFFF. Current limit types 0, 1 and 2 pick
    // 550, 1100 and 1500, and 3 falls back to 550.
    const struct
    {
        const char* name;
        std::function<bool(KorvoOutput&)> change;
        DFGRequests sent;
    } cases[] = {
        {"frequency 1.5 Hz", [](KorvoOutput& o) { return o.SetFrequency(1.5); }, {{0x42, 1500, 0}}},
        {"frequency 100 kHz",
         [](KorvoOutput& o) { return o.SetFrequency(100000.0); },
         {{0x42, 0xE100, 0x05F5}}},
        {"negative amplitude",
         [](KorvoOutput& o) { return o.SetAmplitude(-2.5); },
         {{0x43, 0xF63C, 0xFFFF}, {0x46, 2500, 0}}},
        {"scale", [](KorvoOutput& o) { return o.SetScale(12.345); }, {{0x44, 1234, 0}, {0x45, 1234, 0}}},
        {"negative offset", [](KorvoOutput& o) { return o.SetOffset(-0.25); }, {{0x47, 0xFF06, 0xFFFF}}},
        {"voltage limit", [](KorvoOutput& o) { return o.SetVoltageLimit(8.0); }, {{0x48, 8000, 0}}},
        {"current limit 0", [](KorvoOutput& o) { return o.SetCurrentLimitType(0); }, {{0x49, 550, 0}}},
        {"current limit 1", [](KorvoOutput& o) { return o.SetCurrentLimitType(1); }, {{0x49, 1100, 0}}},
        {"current limit 2", [](KorvoOutput& o) { return o.SetCurrentLimitType(2); }, {{0x49, 1500, 0}}},
        {"current limit 3", [](KorvoOutput& o) { return o.SetCurrentLimitType(3); }, {{0x49, 550, 0}}},
        {"square", [](KorvoOutput& o) { return o.SetWaveType(kWaveSquare); }, {{0x40, 1, 0}}},
        {"positive ramp as sine",
         [](KorvoOutput& o) { return o.SetWaveType(kWavePosRampUp); },
         {{0x40, 0, 0}}},
        {"DC", [](KorvoOutput& o) { return o.SetWaveType(kWaveDC); }, {{0x40, 5, 0}}},
        {"modulated ramp down",
         [](KorvoOutput& o) { return o.SetWaveType(kWaveModRampDown); },
         {{0x40, 10, 0}}},
        {"sweep type", [](KorvoOutput& o) { return o.SetSweepType(2); }, {{0x4A, 2, 0}}},
        {"sweep start", [](KorvoOutput& o) { return o.SetSweepInitFrequency(20.0); }, {{0x4B, 20000, 0}}},
        {"sweep end",
         [](KorvoOutput& o) { return o.SetSweepFinalFrequency(2000.0); },
         {{0x4C, 0x8480, 0x001E}}},
        {"sweep step", [](KorvoOutput& o) { return o.SetSweepStepFrequency(0.5); }, {{0x4D, 500, 0}}},
        {"sweep duration unscaled", [](KorvoOutput& o) { return o.SetSweepDuration(5.9); }, {{0x4E, 5, 0}}},
        {"out of range saturates",
         [](KorvoOutput& o) { return o.SetFrequency(1e12); },
         {{0x42, 0xFFFF, 0x7FFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output that keeps earlier changes; clearing leaves just the requests
        // of this change.
        mDevice->ClearRequests();
        EXPECT_TRUE(c.change(*mOutput));
        EXPECT_EQ(mDevice->Requests(), c.sent);
    }
}

TEST_F(DFGInterfaceTest, ARefusedRequestFailsTheSetterAndStopsItsSecondRequest)
{
    ASSERT_TRUE(mOutput->SetEnabled(true));

    mDevice->RefuseRequest(0x44, true);
    mDevice->ClearRequests();
    EXPECT_FALSE(mOutput->SetScale(50.0));
    // A refused request is not recorded, so the empty list also shows that 0x45 was not tried
    // after 0x44 failed.
    EXPECT_TRUE(mDevice->Requests().isEmpty());
    mDevice->RefuseRequest(0x44, false);

    mDevice->RefuseRequest(0x46, true);
    EXPECT_FALSE(mOutput->SetAmplitude(1.0));
    // The first request is not taken back when the second fails: the device has already received
    // the new amplitude, 1000.
    EXPECT_EQ(mDevice->Requests(), (DFGRequests{{0x43, 1000, 0}}));
    mDevice->RefuseRequest(0x46, false);

    // A refused switch leaves the output off.
    mDevice->RefuseRequest(0x41, true);
    EXPECT_FALSE(mOutput->SetEnabled(false));
    EXPECT_FALSE(mOutput->IsEnabled());
    mDevice->RefuseRequest(0x41, false);

    // Without its device the interface sends nothing and every request fails.
    ASSERT_TRUE(mGenerator->SetUsbDriver(nullptr));
    EXPECT_EQ(mGenerator->GetUsbProductId(), 0);
    EXPECT_FALSE(mGenerator->SendRequest(0x42, 1));
    EXPECT_FALSE(mOutput->SetEnabled(true));
}

TEST_F(DFGInterfaceTest, TheRootsPollReadsTheStatusOnceASecondAndReportsOnlyChanges)
{
    Listen();

    mDevice->SetOvercurrent(true);
    mDevice->SetRms(1234);
    // The scan may already have read the status, so later counts are taken against this one.
    const int readsBefore = mDevice->ReadCount(0x61);
    mRoot->PollConnections();
    EXPECT_EQ(mOvercurrents, QVector<bool>{true});
    EXPECT_EQ(mRmsValues, QVector<double>{1.234});
    double value = 0.0;
    // The last status also stays in the output as numbered readings. Overcurrent reads as 1.0 or
    // 0.0, and a number without a reading, such as 2, answers false.
    EXPECT_TRUE(mOutput->GetOutputReading(DFGInterface::kRmsReading, value));
    EXPECT_DOUBLE_EQ(value, 1.234);
    EXPECT_TRUE(mOutput->GetOutputReading(DFGInterface::kOvercurrentReading, value));
    EXPECT_EQ(value, 1.0);
    EXPECT_FALSE(mOutput->GetOutputReading(2, value));

    // Within the second: no read at all.
    mNow += 400;
    // The second runs from the last read: 400 ms is too early, and the 1000 added below make it
    // 1400.
    mRoot->PollConnections();
    EXPECT_EQ(mDevice->ReadCount(0x61), readsBefore + 1);
    // A second later the same values: read, nothing raised.
    mNow += 1000;
    mRoot->PollConnections();
    EXPECT_EQ(mDevice->ReadCount(0x61), readsBefore + 2);
    EXPECT_EQ(mRmsValues.size(), 1);

    // A failed read and a short answer count as no overcurrent and RMS 0, and are reported.
    mDevice->RefuseRequest(0x60, true);
    // The refused 0x60 fails the overcurrent read, and the short answer spoils the RMS read. Both
    // results differ from the last ones, true and 1.234, so each raises one event.
    mDevice->AnswerShort(true);
    mNow += 1001;
    mRoot->PollConnections();
    EXPECT_EQ(mOvercurrents, (QVector<bool>{true, false}));
    EXPECT_EQ(mRmsValues, (QVector<double>{1.234, 0.0}));
    EXPECT_TRUE(mOutput->GetOutputReading(DFGInterface::kOvercurrentReading, value));
    EXPECT_EQ(value, 0.0);
}

TEST_F(DFGInterfaceTest, AnOutputFollowingSamplingIsSwitchedByTheRootsRun)
{
    Listen();

    // Choosing the mode switches nothing yet; the start of the run does.
    mOutput->SetOutputMode(kOutputFollowsSampling);
    EXPECT_FALSE(mDevice->OutputOn());
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_TRUE(mOutput->IsEnabled());
    EXPECT_TRUE(mDevice->OutputOn());

    // The run's data poll funnels into the same once-a-second status read.
    mDevice->SetRms(500);
    // mNow is not moved here: the last status read was made on the real clock, so this one is
    // already due. The device's 500 is reported as 0.5.
    mRoot->PollSampling();
    EXPECT_EQ(mRmsValues, QVector<double>{0.5});

    mRoot->StopSampling(false, false);
    EXPECT_FALSE(mOutput->IsEnabled());
    EXPECT_FALSE(mDevice->OutputOn());
}

} // namespace
