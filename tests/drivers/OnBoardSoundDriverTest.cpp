/*
 * Checks how captured sound becomes readings, using a simulated input in place of a sound device.
 * In level mode the driver gives one RMS value and level per sample period; in frame mode it gives
 * whole frames of samples, either the newest ones or those starting at a trigger crossing. A test
 * starts sampling, plays sound with Hear, which returns once the driver has seen it, and then
 * takes the result with Read. The block size set on the input decides in what pieces the sound
 * arrives, which matters for levels and stalls. Other tests cover reopening, refused parameters
 * and a missing device.
 */
#include "drivers/onboard/OnBoardSoundDriver.h"

#include "support/LogCapture.h"
#include "support/devices/SimulatedSoundInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace SoundWaves;

// Level mode captures at this rate whatever the period, so sound lengths are derived from it: a
// fifth of a second is 8820 samples.
constexpr int kLevelRate = 44100;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Level of a frame sample x as the driver reports it: 10 log10(|x| / 1e-6) dB.
double SampleDb(double x)
{
    // Rounded to float first, because the driver receives floats. For 0.5 this gives 10
    // log10(500000), about 56.99 dB. Zero has no finite result, so callers pass only other values.
    return 10.0 * std::log10(std::fabs(static_cast<double>(static_cast<float>(x))) / 1e-6);
}

class OnBoardSoundDriverTest : public ::testing::Test
{
protected:
    OnBoardSoundDriverTest()
    {
        auto input = std::make_unique<SimulatedSoundInput>();
        // The plain pointer is taken before the move, which leaves the local unique_ptr empty.
        mInput = input.get();
        mDriver = std::make_unique<OnBoardSoundDriver>(std::move(input));
    }

    // Plays the sound into the running capture and waits until the driver has seen all of it.
    void Hear(const std::vector<float>& samples)
    {
        // Play fails when no capture is running, so sampling must have been started. A failed
        // assertion leaves only this helper, not the calling test.
        ASSERT_TRUE(mInput->Play(samples));
        ASSERT_TRUE(mInput->WaitDelivered());
    }

    // Takes what the driver has ready. While sampling runs, a reading or frame is handed out once,
    // so a second call without new sound returns an empty list.
    std::vector<SoundSample> Read()
    {
        std::vector<SoundSample> samples;
        EXPECT_TRUE(mDriver->ReadSamples(samples));
        return samples;
    }

    // Frame mode at the given capture rate and frame length in samples, sampling.
    void StartFrames(int rate, int frameSamples, int triggerKind = 1, double triggerLevel = 0.0)
    {
        const double period = 1.0 / rate;
        mDriver->SetSamplePeriod(period);
        // The driver takes a duration, not a count: 400 samples at 10000 Hz are passed as 0.04 s.
        mDriver->SetFrameSampling(static_cast<double>(frameSamples) / rate, period);
        // Kind 1 runs free, 2 fires on a rising and 3 on a falling crossing of the level. It is
        // set before the start so that the first block already meets it.
        mDriver->SetTrigger(triggerKind, triggerLevel);
        ASSERT_TRUE(mDriver->StartSampling(period));
        ASSERT_EQ(mInput->OpenedRate(), rate);
    }

    // Used to play sound and inspect the capture; it dangles once mDriver is reset.
    SimulatedSoundInput* mInput = nullptr; // owned by mDriver
    std::unique_ptr<OnBoardSoundDriver> mDriver;
};

TEST_F(OnBoardSoundDriverTest, LevelModeGivesOneRmsAndLevelPerPeriod)
{
    struct Case
    {
        const char* name;
        std::vector<float> sound; // half a second at the level-mode rate
        double value;
        double level;
    };
    // 22050 samples last 0.5 s, which makes five readings at a period of 0.1 s. The levels follow
    // 10 log10(rms / 1e-6): an RMS of 0.001 gives 30 dB and the full-scale sine about 58.49 dB.
    const std::size_t half = kLevelRate / 2;
    const Case cases[] = {
        {"silence reads the floor", Silence(half), 0.0, 0.0},
        {"full-scale square", Square(1.0, 441.0, kLevelRate, half), 1.0, 60.0},
        // Whole cycles in every 20 ms block.
        {"full-scale sine", Sine(1.0, 500.0, kLevelRate, half), std::sqrt(0.5),
         10.0 * std::log10(std::sqrt(0.5) * 1e6)},
        {"square beyond full scale is clipped", Square(1.5, 441.0, kLevelRate, half), 1.0, 60.0},
        {"samples that are not numbers are silence", std::vector<float>(half, kNaN), 0.0, 0.0},
        {"quiet square", Square(0.001, 441.0, kLevelRate, half), 0.001, 30.0},
    };
    // The same driver is started again for each case, so a remainder of the previous sound would
    // show up as a wrong value or count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mDriver->StartSampling(0.1));
        EXPECT_FALSE(mDriver->IsFrameMode());
        EXPECT_EQ(mInput->OpenedRate(), kLevelRate);
        Hear(c.sound);
        const std::vector<SoundSample> samples = Read();
        ASSERT_EQ(samples.size(), 5u);
        for (const SoundSample& s : samples) {
            EXPECT_NEAR(s.value, c.value, 1e-4);
            EXPECT_NEAR(s.level, c.level, 1e-3);
        }
        EXPECT_TRUE(Read().empty());
        // Stopped, the driver answers with the last reading.
        ASSERT_TRUE(mDriver->StopSampling());
        const std::vector<SoundSample> last = Read();
        ASSERT_EQ(last.size(), 1u);
        EXPECT_NEAR(last[0].value, c.value, 1e-4);
        EXPECT_NEAR(last[0].level, c.level, 1e-3);
    }
}

TEST_F(OnBoardSoundDriverTest, StallCatchesUpWithReadingsOfTheSameValue)
{
    ASSERT_TRUE(mDriver->StartSampling(0.1));
    Hear(Silence(kLevelRate / 5));
    // Takes the two readings of the silence away, so that the count below covers only the second
    // of sound.
    ASSERT_EQ(Read().size(), 2u);
    // A second of sound that arrives in one piece: ten readings fell due meanwhile.
    mInput->SetBlockSize(kLevelRate);
    // At 100 Hz a cycle takes 441 samples, and with a swing of plus and minus 1 the RMS is 1. The
    // ten readings share it because they come from a single block.
    Hear(Square(1.0, 100.0, kLevelRate, kLevelRate));
    const std::vector<SoundSample> samples = Read();
    ASSERT_EQ(samples.size(), 10u);
    for (const SoundSample& s : samples) {
        EXPECT_DOUBLE_EQ(s.value, 1.0);
        EXPECT_NEAR(s.level, 60.0, 1e-9);
    }
}

TEST_F(OnBoardSoundDriverTest, UnreadLevelsStayBoundedAndKeepTheNewest)
{
    LogCapture log;
    // The shortest period queues several readings per captured sample.
    ASSERT_TRUE(mDriver->StartSampling(1.0 / 192000));
    mInput->SetBlockSize(kLevelRate);
    Hear(Silence(5 * kLevelRate));
    Hear(Square(1.0, 100.0, kLevelRate, kLevelRate));
    const std::vector<SoundSample> samples = Read();
    EXPECT_LE(samples.size(), std::size_t{1} << 20);
    // The last second alone accounts for 192000 readings. Keeping at least that many, with 60 dB
    // at the end, shows that the silence was dropped and not the newer sound.
    EXPECT_GE(samples.size(), std::size_t{192000});
    EXPECT_NEAR(samples.back().level, 60.0, 1e-9);
    // Over 100000 readings are dropped, yet the message is logged once.
    EXPECT_EQ(log.Count("OnBoardSoundDriver: nobody reads the sound levels, oldest dropped"), 1);
}

TEST_F(OnBoardSoundDriverTest, CaptureOpensAtTheFrameRateForEveryOfferedRate)
{
    // Filled beforehand to show that the driver replaces the list instead of adding to it.
    QVector<int> rates{1, 2, 3};
    mDriver->GetSampleRates(rates);
    ASSERT_EQ(rates, (QVector<int>{8000, 11025, 16000, 22050, 44100, 48000}));
    // Also rates whose period does not turn back into the same whole number.
    rates << 10000 << 11023 << 44099;
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        mDriver->SetFrameSampling(0.01, 1.0 / rate);
        ASSERT_TRUE(mDriver->StartSampling(1.0 / rate));
        EXPECT_EQ(mInput->OpenedRate(), rate);
        // Whole samples in 10 ms: 11025 Hz gives 110.25, so 110. The tiny factor lifts a product
        // that rounding left just under a whole number, which floor would otherwise cut by one.
        const int frame = static_cast<int>(std::floor(rate * 0.01 * (1 + 1e-12)));
        // Seven samples more than a frame, so a whole frame is ready and the count shows that no
        // more than one frame is returned.
        Hear(Ramp(-0.5, 0.5, static_cast<std::size_t>(frame + 7)));
        EXPECT_EQ(Read().size(), static_cast<std::size_t>(frame));
        ASSERT_TRUE(mDriver->StopSampling());
    }
    // Level mode captures at one rate whatever the period.
    mDriver->Connect();
    // Connect has ended frame mode, so this period no longer decides the capture rate.
    ASSERT_TRUE(mDriver->StartSampling(1.0 / 8000));
    EXPECT_EQ(mInput->OpenedRate(), kLevelRate);
}

TEST_F(OnBoardSoundDriverTest, FreeRunningFrameIsTheNewestWholeFrame)
{
    const double period = 1e-4;
    mDriver->SetFrameSampling(0.04, period);
    ASSERT_TRUE(mDriver->IsFrameMode());
    ASSERT_TRUE(mDriver->StartSampling(period));
    ASSERT_EQ(mInput->OpenedRate(), 10000);
    mInput->SetBlockSize(100);
    // Starts above zero because SampleDb has no finite value for a zero sample.
    const std::vector<float> ramp = Ramp(0.001, 0.5, 500);
    // The frame needs 0.04 s at 10000 Hz, which is 400 samples; 300 are too few.
    Hear(std::vector<float>(ramp.begin(), ramp.begin() + 300));
    EXPECT_TRUE(Read().empty()) << "not a whole frame yet";
    Hear(std::vector<float>(ramp.begin() + 300, ramp.end()));
    const std::vector<SoundSample> frame = Read();
    // After 500 samples the newest 400 are those from index 100 on, so the oldest block has
    // dropped out.
    ASSERT_EQ(frame.size(), 400u);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        EXPECT_FLOAT_EQ(frame[i].value, ramp[100 + i]);
        EXPECT_NEAR(frame[i].level, SampleDb(ramp[100 + i]), 1e-4);
    }
    EXPECT_TRUE(Read().empty());
}

TEST_F(OnBoardSoundDriverTest, FreeRunningFrameSamplesAreClippedAndZeroRepeatsTheLevel)
{
    StartFrames(10000, 6);
    mInput->SetBlockSize(6);
    // Clipped on arrival; a zero sample keeps the level of the one before it.
    Hear({1.5f, -2.0f, kNaN, 0.5f, 0.0f, 0.25f});
    // NaN arrives as 0.0 and therefore repeats the 60 dB of the clipped sample before it, just as
    // the later zero repeats the level of 0.5.
    const std::vector<SoundSample> frame = Read();
    const double expectedValues[] = {1.0, -1.0, 0.0, 0.5, 0.0, 0.25};
    const double expectedLevels[] = {60.0, 60.0, 60.0, SampleDb(0.5), SampleDb(0.5), SampleDb(0.25)};
    ASSERT_EQ(frame.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(frame[i].value, expectedValues[i]);
        EXPECT_NEAR(frame[i].level, expectedLevels[i], 1e-4);
    }
}

TEST_F(OnBoardSoundDriverTest, TriggeredFrameStartsAtTheCrossing)
{
    struct Case
    {
        const char* name;
        int kind;
        double level;
        std::vector<float> sound;
        std::vector<float> frame; // empty: never fires
    };
    // A crossing needs a sample on the other side of the level first: the falling slope starts at
    // 0.9, already above 0.25, and so never fires. The frame begins with the sample that crossed.
    // In the first case that is index 2, and its four samples end at index 5, leaving 0.9 out.
    const Case cases[] = {
        {"rising fires above, not at, the level",
         2,
         0.25,
         {0.125f, 0.25f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f},
         {0.5f, 0.6f, 0.7f, 0.8f}},
        {"rising fires on the first sample above",
         2,
         0.25,
         {0.125f, 0.375f, 0.1f, 0.2f, 0.3f},
         {0.375f, 0.1f, 0.2f, 0.3f}},
        {"falling fires below, not at, the level",
         3,
         0.25,
         {0.5f, 0.25f, 0.125f, 0.0f, -0.5f, -0.6f},
         {0.125f, 0.0f, -0.5f, -0.6f}},
        // 0.2f lies a little above the double 0.2.
        {"float sample against a double level",
         2,
         0.2,
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
         {0.2f, 0.3f, 0.4f, 0.5f}},
        {"rising never fires on a falling slope", 2, 0.25, {0.9f, 0.5f, 0.1f, 0.0f, -0.1f}, {}},
        {"an unknown kind never fires", 4, 0.25, {0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartFrames(10000, 4, c.kind, c.level);
        // The whole sound arrives as one block, so one level applies to the entire frame.
        mInput->SetBlockSize(c.sound.size());
        Hear(c.sound);
        const std::vector<SoundSample> frame = Read();
        ASSERT_EQ(frame.size(), c.frame.size());
        double sum = 0.0;
        for (float x : c.sound) {
            sum += static_cast<double>(x) * x;
        }
        const double rms = std::sqrt(sum / c.sound.size());
        // A triggered frame carries the level of its block, taken from the mean square and not
        // from the amplitude as in SampleDb. The falling case has a mean square of about 0.156,
        // which gives 51.94 dB. The floor of 1e-6 keeps silence at 0 dB.
        const double blockLevel = 10.0 * std::log10(std::max(rms * rms, 1e-6) / 1e-6);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            EXPECT_FLOAT_EQ(frame[i].value, c.frame[i]);
            EXPECT_NEAR(frame[i].level, blockLevel, 1e-4);
        }
        ASSERT_TRUE(mDriver->StopSampling());
    }
}

TEST_F(OnBoardSoundDriverTest, TriggeredFrameContinuesIntoTheNextBlocks)
{
    StartFrames(10000, 400, 2, 0.25);
    mInput->SetBlockSize(500);
    // Stale sound from before the trigger must not end up in the frame.
    Hear(Concat(Silence(400), std::vector<float>(100, 0.5f)));
    EXPECT_TRUE(Read().empty());
    mInput->SetBlockSize(150);
    // Two blocks of 150 supply the missing 300 samples. The ramp rises through 0.25 on its way,
    // but the frame is already running and does not start over.
    Hear(Ramp(-0.3, 0.3, 300));
    const std::vector<SoundSample> frame = Read();
    ASSERT_EQ(frame.size(), 400u);
    const std::vector<float> tail = Ramp(-0.3, 0.3, 300);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_FLOAT_EQ(frame[i].value, 0.5f);
    }
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_FLOAT_EQ(frame[100 + i].value, tail[i]);
    }
    // The frame is complete: the next one waits for the next crossing.
    Hear(Ramp(0.3, -0.3, 600));
    EXPECT_TRUE(Read().empty());
}

TEST_F(OnBoardSoundDriverTest, ZeroFrameDurationKeepsFrameMode)
{
    StartFrames(10000, 400);
    // A duration of 0 changes only the period. The running capture is reopened without another
    // start, and the frame stays at 400 samples, now 0.05 s, instead of shrinking to the 320 that
    // 0.04 s would hold.
    mDriver->SetFrameSampling(0.0, 1.0 / 8000);
    EXPECT_TRUE(mDriver->IsFrameMode());
    // Reopened at the new period's rate, the frame keeps its length in samples.
    EXPECT_EQ(mInput->OpenedRate(), 8000);
    Hear(Ramp(0.1, 0.2, 450));
    EXPECT_EQ(Read().size(), 400u);
    mDriver->Connect();
    EXPECT_FALSE(mDriver->IsFrameMode());
}

TEST(OnBoardSoundDriverCreation, TheCaptureIsTracedAsItIsMade)
{
    // Must exist before the driver is made, since the line is logged during construction.
    LogCapture log;
    auto input = std::make_unique<SimulatedSoundInput>();
    // Formatted before the move below, after which input no longer holds the pointer.
    const QString pointer = QString::asprintf("%p", static_cast<const void*>(input.get()));
    OnBoardSoundDriver driver(std::move(input));
    EXPECT_TRUE(log.Contains(QStringLiteral("OnBoardSoundDriver::SoundSamplingThread::SoundSamplingThread") +
                             QStringLiteral("  :  ") + pointer))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(OnBoardSoundDriverTest, ReconnectStopsCaptureAndResets)
{
    struct Case
    {
        const char* name;
        bool (OnBoardSoundDriver::*call)();
        const char* log;
    };
    const Case cases[] = {
        {"connect", &OnBoardSoundDriver::Connect, "OnBoardSoundDriver::Connect() + Reset()"},
        {"disconnect", &OnBoardSoundDriver::Disconnect, "OnBoardSoundDriver::Disconnect()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        StartFrames(10000, 4);
        // Leaves a whole frame unread, which the call below has to discard.
        Hear(Ramp(0.1, 0.2, 50));
        ASSERT_TRUE((mDriver.get()->*c.call)());
        EXPECT_TRUE(log.Contains(c.log));
        EXPECT_FALSE(mInput->IsRunning());
        EXPECT_FALSE(mInput->Play(Ramp(0.1, 0.2, 50))) << "capture must have stopped";
        EXPECT_FALSE(mDriver->IsFrameMode());
        const std::vector<SoundSample> samples = Read();
        // A stopped driver answers with its last reading, and the reset has set that to zero.
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].value, 0.0);
        EXPECT_EQ(samples[0].level, 0.0);
    }
}

TEST_F(OnBoardSoundDriverTest, BadParametersAreRefusedAndLeaveTheDriverAsItWas)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    StartFrames(10000, 4);
    ASSERT_TRUE(mDriver->StopSampling());
    // Besides zero, negative and non-finite periods, the list has two finite ones whose rates are
    // unusable: 1e-300 s means 1e300 Hz, and 1e9 s far less than one sample per second.
    for (double period : {0.0, -0.1, nan, inf, 1e-300, 1e9}) {
        SCOPED_TRACE(period);
        LogCapture log;
        EXPECT_FALSE(mDriver->StartSampling(period));
        EXPECT_FALSE(mInput->IsRunning());
        mDriver->SetSamplePeriod(period);
        mDriver->SetFrameSampling(0.01, period);
        // The period is valid in this call and the next, so the duration is what gets refused: one
        // is not a number, the other would need 1e16 samples.
        mDriver->SetFrameSampling(nan, 1e-4);
        mDriver->SetFrameSampling(1e12, 1e-4);
        EXPECT_TRUE(log.Contains("refused"));
    }
    // Still frames of 4 at 10 kHz.
    ASSERT_TRUE(mDriver->StartSampling(1e-4));
    EXPECT_EQ(mInput->OpenedRate(), 10000);
    Hear(Ramp(0.1, 0.2, 9));
    EXPECT_EQ(Read().size(), 4u);
}

TEST_F(OnBoardSoundDriverTest, NoDeviceMeansNoNewSamples)
{
    mInput->SetAvailable(false);
    EXPECT_FALSE(mDriver->IsDeviceAvailable());
    // Sampling "runs" without a device: the caller sees nothing new, not a failure.
    EXPECT_TRUE(mDriver->StartSampling(0.1));
    EXPECT_FALSE(mInput->IsRunning());
    EXPECT_TRUE(Read().empty());
    EXPECT_TRUE(mDriver->StopSampling());
    mInput->SetAvailable(true);
    // No restart or reconnect comes before this, so availability follows the device as it is now.
    EXPECT_TRUE(mDriver->IsDeviceAvailable());
}

TEST_F(OnBoardSoundDriverTest, ReconfiguringALiveCaptureReopensItAndDestroyingJoinsIt)
{
    ASSERT_TRUE(mDriver->StartSampling(0.01));
    // 441 samples are exactly one 100 Hz cycle, so repeating them gives an unbroken tone.
    ASSERT_TRUE(mInput->PlayContinuously(Square(0.5, 100.0, kLevelRate, 441)));
    // Reconfigured while blocks keep arriving: the capture reopens in the new mode.
    for (int rate : {8000, 16000, 48000}) {
        mDriver->SetFrameSampling(0.005, 1.0 / rate);
        EXPECT_EQ(mInput->OpenedRate(), rate);
        EXPECT_TRUE(mInput->IsRunning());
        ASSERT_TRUE(mInput->PlayContinuously(Square(0.5, 100.0, rate, rate / 100)));
        // Switches the trigger to rising and back while blocks are arriving, to exercise the
        // change on a live capture.
        mDriver->SetTrigger(2, 0.0);
        mDriver->SetTrigger(1, 0.0);
        std::vector<SoundSample> frame;
        mDriver->ReadSamples(frame);
        // How much sound has arrived by now is not fixed, so no frame is acceptable, but a partial
        // one is not. A frame of 5 ms holds rate / 200 samples, 40 at 8000 Hz.
        EXPECT_TRUE(frame.empty() || frame.size() == static_cast<std::size_t>(rate / 200));
    }
    // The driver goes while the tone still plays: its capture stops and joins first.
    mDriver.reset();
}

} // namespace
