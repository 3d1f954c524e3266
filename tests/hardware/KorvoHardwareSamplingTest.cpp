/*
 * Tests how the root starts and stops a sampling run and how it spreads sensor offsets over a
 * sample period. A test puts fake interfaces and sensors on mRoot, calls a sampling method, and
 * compares the outcome with the fakes' fields or with the lines they wrote into mJournal, where
 * Lines picks the entries of one kind. Journal order therefore stands for call order. mAccess
 * reaches state such as the trigger or the loading flag, and mClock gives the now from which start
 * times are counted.
 */
#include "hardware/KorvoHardware.h"

#include "drivers/breezor/BreezorUsbDriver.h"
#include "hardware/SamplingFakes.h"

#include <gtest/gtest.h>

namespace {

class SamplingTest : public ClockedRootTest
{
public:
    // Event handlers.
    void OnArmed(int value)
    {
        EXPECT_EQ(value, 0);
        ++mArmed;
    }
    void OnStopped(Halyx::IHalyx&, const ZEventArgs&) { ++mStopped; }

    int mArmed = 0;
    int mStopped = 0;
};

TEST_F(SamplingTest, SensorBusInterfacesStartFirstInReverseOrderOnTheirOwnFramesPlusTheLead)
{
    FrameUsbDriver frame100(100);
    FrameUsbDriver frame900(900);
    // Two connected interfaces of type 4 give a lead of 2 * 70 = 140 ms. Both add it to the frame
    // of their own driver, which is why the two drivers report different frames.
    StepInterface* a = AddInterface(QStringLiteral("A"), 4);
    a->mUsb = &frame100;
    AddInterface(QStringLiteral("C"), 9);
    StepInterface* b = AddInterface(QStringLiteral("B"), 4);
    b->mUsb = &frame900;
    // Not connected, so it must be neither prepared nor started and must add nothing to the lead,
    // which would otherwise be 210 ms.
    AddInterface(QStringLiteral("D"), 4)->mConnected = false;

    EXPECT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_TRUE(mRoot->IsSampling());
    EXPECT_EQ(Lines(QStringLiteral("prepare")), (QStringList{"prepare A", "prepare C", "prepare B"}));
    // B is added after A but starts before it: 900 + 140 = 1040, then 100 + 140 = 240. C, of type
    // 9, comes last and gets 65534 (0xFFFE), the value for starting at once.
    EXPECT_EQ(Lines(QStringLiteral("start")), (QStringList{"start B 1040", "start A 240", "start C 65534"}));
    EXPECT_EQ(mRoot->GetSamplingStartTime(), mClock.now.addMSecs(140));
}

TEST_F(SamplingTest, ALoneInterfaceGetsItsFrameAndLeadByKindOfDriver)
{
    struct Case
    {
        const char* what;
        int32_t type;
        int usbFrame; // -2: no USB driver
        bool breezor;
        bool wireless;
        int32_t startFrame; // -1: a wireless timestamp, checked by range
        int leadMs;
    };
    // The frame counts in its low 11 bits: -1 reads as 2047, giving 2047 + 70 = 2117, and 0x1805
    // reads as 5, giving 75. Rows with 0xFFFE start at once, yet the row without a driver still
    // has a lead of 70 ms.
    const Case cases[] = {
        {"KX900 alone starts at once", 13, 500, false, false, 0xFFFE, 0},
        {"Cordix alone starts at once", 3, 7, false, false, 0xFFFE, 0},
        {"a frame of -1 reads as 2047", 4, -1, false, false, 2047 + 70, 70},
        {"high frame bits are dropped", 4, 0x1805, false, false, 5 + 70, 70},
        {"no driver starts at once but keeps the lead", 4, -2, false, false, 0xFFFE, 70},
        {"the dongle's driver goes last without a frame", 1030, -2, true, true, 0xFFFE, 0},
        {"a wireless driver adds 100 ms", 1030, -2, false, true, -1, 170},
        {"other interfaces start at once", 11, 300, false, false, 0xFFFE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // GoogleTest runs SetUp and TearDown once around the whole test, so a row renews the root
        // by hand; without this the interface of the previous row would be started as well.
        TearDown();
        SetUp();
        FrameUsbDriver usb(c.usbFrame);
        BreezorUsbDriver dongle;
        ReceiverDriver wireless;
        StepInterface* interface = AddInterface(QStringLiteral("I"), c.type);
        // The breezor flag wins over usbFrame, so the dongle's row has a driver although its frame
        // is -2. The cast gives both branches a common pointer type.
        interface->mUsb = c.breezor ? static_cast<UsbDriver*>(&dongle) : (c.usbFrame == -2 ? nullptr : &usb);
        interface->mWireless = c.wireless ? &wireless : nullptr;

        EXPECT_EQ(mRoot->StartSampling(false), 0);
        const QStringList starts = Lines(QStringLiteral("start"));
        ASSERT_EQ(starts.size(), 1);
        const int frame = starts.first().section(QLatin1Char(' '), 2, 2).toInt();
        if (c.startFrame >= 0) {
            EXPECT_EQ(frame, c.startFrame);
        } else {
            // A wireless start has no fixed frame here: 0 to 2047 plus the lead of 170 gives 170
            // to 2217.
            EXPECT_GE(frame, c.leadMs);
            EXPECT_LE(frame, 2047 + c.leadMs);
        }
        EXPECT_EQ(mRoot->GetSamplingStartTime(), mClock.now.addMSecs(c.leadMs));
    }
}

TEST_F(SamplingTest, ARefusalStopsTheStartAndEveryInterfaceIsStoppedAgain)
{
    StepInterface* first = AddInterface(QStringLiteral("1"), 9);
    StepInterface* second = AddInterface(QStringLiteral("2"), 10);
    AddInterface(QStringLiteral("3"), 11);
    // With no starts left the second interface refuses, which ends the start before the third is
    // reached; the third is stopped all the same.
    second->mStartsLeft = 0;

    EXPECT_EQ(mRoot->StartSampling(false), 5);
    EXPECT_FALSE(mRoot->IsSampling());
    EXPECT_EQ(Lines(QStringLiteral("start")), (QStringList{"start 1 65534", "start 2 65534"}));
    EXPECT_EQ(Lines(QStringLiteral("stop")), (QStringList{"stop 1", "stop 2", "stop 3"}));

    // A refused preparation asks no later interface and starts none.
    mJournal.clear();
    // -1 lifts the limit, so the next failure can come only from the first interface's
    // preparation.
    second->mStartsLeft = -1;
    first->mPrepares = false;
    EXPECT_EQ(mRoot->StartSampling(false), 5);
    EXPECT_EQ(Lines(QStringLiteral("prepare")), QStringList{"prepare 1"});
    EXPECT_TRUE(Lines(QStringLiteral("start")).isEmpty());
    EXPECT_EQ(Lines(QStringLiteral("stop")).size(), 3);
}

TEST_F(SamplingTest, WithoutInterfacesSamplingStarts)
{
    EXPECT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_TRUE(mRoot->IsSampling());
    EXPECT_EQ(mRoot->GetSamplingStartTime(), mClock.now);
}

TEST_F(SamplingTest, BuffersAreSetUpForVisibleMeasurementsAndPassThroughOnlyWithoutATrigger)
{
    auto* loose = new StepSensor(QStringLiteral("loose"), 100, 2);
    loose->Measurement(1).mVisible = false;
    mAccess->AddUnconnectedSensor(loose);
    auto* digital = new SensorDigitalInterface;
    auto* events = new StepSensor(QStringLiteral("events"), 200, 1);
    events->Measurement(0).mVisible = false;
    digital->mSensor = events;
    mAccess->SetDigitalInterface(digital);
    mRoot->TriggerArmed.AddHandler(MakeDelegate(this, &SamplingTest::OnArmed));

    EXPECT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(loose->Measurement(0).mMacro.GetSampleBuffer()->GetCapacity(), 16384);
    EXPECT_TRUE(loose->Measurement(0).mMacro.GetSampleBuffer()->IsPassThrough());
    EXPECT_EQ(loose->Measurement(1).mMacro.GetSampleBuffer()->GetCapacity(), 0);
    // Every measurement of the digital interface's sensor, hidden ones too.
    EXPECT_EQ(events->Measurement(0).mMacro.GetSampleBuffer()->GetCapacity(), 16384);
    EXPECT_EQ(events->mPrepared, 1);
    EXPECT_EQ(mArmed, 0);

    // Set between runs: a trigger set while sampling restarts the run itself.
    mRoot->StopSampling(false, false);
    mAccess->TriggerState().SetTriggerMeasurement(&loose->Measurement(0));
    EXPECT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_FALSE(loose->Measurement(0).mMacro.GetSampleBuffer()->IsPassThrough());
    EXPECT_EQ(mArmed, 1);
    // The trigger state was given a pointer into loose, so it is cleared while that sensor still
    // exists.
    mAccess->TriggerState().SetTriggerMeasurement(nullptr);
}

TEST_F(SamplingTest, RestartingIsMarkedOnlyWhileARestartRuns)
{
    AddInterface(QStringLiteral("A"), 9);
    mAccess->TriggerState().SetTriggered(true);
    mAccess->TriggerState().SetPostTriggerPhase(true);

    EXPECT_EQ(mRoot->StartSampling(true), 0);
    // The interface sees the mark during its start call, although it is gone once StartSampling
    // has returned.
    EXPECT_EQ(Lines(QStringLiteral("start")), QStringList{"start A 65534 restarting"});
    EXPECT_FALSE(mAccess->TriggerState().IsRestarting());
    EXPECT_FALSE(mAccess->TriggerState().IsTriggered());
    EXPECT_FALSE(mAccess->TriggerState().IsPostTriggerPhase());

    mJournal.clear();
    // The second argument marks the stop as part of a restart; the first asks for the
    // SamplingStopped event.
    EXPECT_EQ(mRoot->StopSampling(false, true), 0);
    EXPECT_EQ(mJournal, QStringList{"stop A restarting"});
    EXPECT_FALSE(mAccess->TriggerState().IsRestarting());
    EXPECT_FALSE(mRoot->IsSampling());
}

TEST_F(SamplingTest, StopWithNoticeRaisesSamplingStoppedEvenWhenNotSampling)
{
    mRoot->SamplingStopped.AddHandler(MakeDelegate(this, &SamplingTest::OnStopped));
    mRoot->StopSampling(false, false);
    EXPECT_EQ(mStopped, 0);
    mRoot->StopSampling(true, false);
    EXPECT_EQ(mStopped, 1);
}

TEST_F(SamplingTest, PhasesSpreadTheSensorsThatSampleOverOnePeriod)
{
    struct Case
    {
        const char* what;
        int sensors;
        double period;
        std::vector<double> offsets;
    };
    // The step is the period divided by the number of sensors, but at most 0.5 s: 1.0 / 4 = 0.25,
    // while 10.0 / 2 = 5 is cut to 0.5. An offset is then place times step.
    const Case cases[] = {
        {"four sensors of 1 s", 4, 1.0, {0.0, 0.25, 0.5, 0.75}},
        {"two sensors of 10 s step at most 0.5 s", 2, 10.0, {0.0, 0.5}},
        {"a single sensor is only reset", 1, 1.0, {0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        StepInterface* interface = AddInterface(QStringLiteral("A"), 4);
        std::vector<StepSensor*> sensors;
        for (int i = 0; i < c.sensors; ++i) {
            sensors.push_back(AddSensor(interface, QString::number(i)));
            sensors.back()->mPeriod = c.period;
        }
        mRoot->AssignSamplingPhases();
        for (size_t i = 0; i < sensors.size(); ++i) {
            EXPECT_DOUBLE_EQ(sensors[i]->mOffset, c.offsets[i]) << i;
        }
    }
}

TEST_F(SamplingTest, PhasesSkipClassZeroAndCountUnpluggedSensorsOnlyWhileLoading)
{
    StepInterface* interface = AddInterface(QStringLiteral("A"), 4);
    StepSensor* classless = AddSensor(interface, QStringLiteral("classless"));
    classless->mClass = 0;
    StepSensor* first = AddSensor(interface, QStringLiteral("first"));
    StepSensor* unplugged = AddSensor(interface, QStringLiteral("unplugged"));
    unplugged->mPluggedIn = false;
    StepSensor* last = AddSensor(interface, QStringLiteral("last"));

    mRoot->AssignSamplingPhases();
    // Class 0 is passed over entirely, so the 0.3 it had before stays. The unplugged sensor is set
    // to 0 but takes no place, which leaves two sensors and a step of 0.5.
    EXPECT_DOUBLE_EQ(classless->mOffset, 0.3);
    EXPECT_DOUBLE_EQ(first->mOffset, 0.0);
    EXPECT_DOUBLE_EQ(unplugged->mOffset, 0.0);
    EXPECT_DOUBLE_EQ(last->mOffset, 0.5);

    // While settings load, the unplugged sensor counts too: three places, step 1/3, and last moves
    // from 0.5 to 2/3.
    mAccess->SetLoadingSettings(true);
    mRoot->AssignSamplingPhases();
    EXPECT_DOUBLE_EQ(unplugged->mOffset, 1.0 / 3);
    EXPECT_DOUBLE_EQ(last->mOffset, 2.0 / 3);
    mAccess->SetLoadingSettings(false);
}

TEST_F(SamplingTest, PairedSensorsOffsetTheirAdapterOrTheSecondOnAKX300)
{
    FakeInterfaceChannel channels[3];
    auto* adapters = new AdapterDigitalInterface;
    // The adapter and onAdapter share this channel, which is how the root matches the two.
    adapters->mAdapterChannel = &channels[0];
    mAccess->SetModulonDigitalInterface(adapters);

    StepInterface* bus = AddInterface(QStringLiteral("bus"), 4);
    StepSensor* onAdapter = AddSensor(bus, QStringLiteral("onAdapter"), 21130);
    onAdapter->mChannels = {&channels[0]};
    StepInterface* kx300 = AddInterface(QStringLiteral("kx300"), 9);
    StepSensor* second = AddSensor(kx300, QStringLiteral("second"), 21130);
    second->mChannels = {&channels[1]};
    StepSensor* third = AddSensor(kx300, QStringLiteral("third"), 21130);
    third->mChannels = {&channels[2]};
    StepSensor* plain = AddSensor(kx300, QStringLiteral("plain"));

    mRoot->AssignSamplingPhases();
    EXPECT_DOUBLE_EQ(onAdapter->mOffset, 0.0);
    EXPECT_DOUBLE_EQ(adapters->mAdapter.mSampleTimeOffset, 0.0);
    // Four sensors give places 0, 0.25, 0.5 and 0.75. This one gets 0.0241 instead of 0.25, while
    // those after it keep their places.
    EXPECT_DOUBLE_EQ(second->mOffset, 0.0241);
    EXPECT_DOUBLE_EQ(third->mOffset, 0.5);
    EXPECT_DOUBLE_EQ(plain->mOffset, 0.75);

    // The adapter takes the offset of the sensor on its channel.
    onAdapter->mPluggedIn = false;
    // Unconnected sensors are counted before those on interfaces, so onAdapter moves to the second
    // of five places, 1/5 = 0.2. The non-zero value shows that the adapter's offset is really
    // written.
    auto* ahead = new StepSensor(QStringLiteral("ahead"));
    mAccess->AddUnconnectedSensor(ahead);
    mAccess->SetLoadingSettings(true);
    mRoot->AssignSamplingPhases();
    mAccess->SetLoadingSettings(false);
    EXPECT_DOUBLE_EQ(onAdapter->mOffset, 0.2);
    EXPECT_DOUBLE_EQ(adapters->mAdapter.mSampleTimeOffset, 0.2);
}

TEST_F(SamplingTest, EverySensorTakesTheNewPeriod)
{
    auto* loose = new StepSensor(QStringLiteral("loose"));
    mAccess->AddUnconnectedSensor(loose);
    StepSensor* held = AddSensor(AddInterface(QStringLiteral("A"), 4), QStringLiteral("held"));
    EXPECT_TRUE(mRoot->SetSamplePeriodOfAllSensors(0.02));
    EXPECT_DOUBLE_EQ(loose->mPeriod, 0.02);
    EXPECT_DOUBLE_EQ(held->mPeriod, 0.02);
}

} // namespace
