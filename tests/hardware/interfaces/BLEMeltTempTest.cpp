/*
 * Runs written temperature programs and single melt operations on a device of type 1065 and
 * compares the bytes sent and the events raised. A program is set, started with
 * ContinueMeltTempProfile and then moved on by polls; MeltTempDeviceEvent plays the device
 * reporting that it is done, and mTick plays the clock. Calibration and cooldown run outside a
 * program and end through FinishMeltTempOperation or a stop.
 */
#include "hardware/interfaces/BLEAccessoriesFixture.h"

namespace {

class BleMeltTest : public BleAccTest
{
protected:
    // One sample poll: what it sent and raised.
    QStringList Poll()
    {
        // The step must come first, since Sent and Take hand over what has piled up so far.
        mInterface->StepMeltTempProfile();
        return Sent() + mJournal->Take();
    }
};

TEST_F(BleMeltTest, AProgramRunsEachStepFormInTurnAndEndsOnce)
{
    BleAccInterface& melt = MakeInterface(1065);
    // Steps are split at semicolons and numbered from 0; the number before the colon picks the
    // form.
    ASSERT_TRUE(melt.SetMeltTempProfile(QStringLiteral("0:2,37.5;0:5;5:60;1:30;3:10;4;2;4")));
    EXPECT_TRUE(Poll().isEmpty()) << "nothing runs before sampling starts";
    melt.ContinueMeltTempProfile();

    // The temperature travels in hundredths, low byte first: 37.5 is 3750, 0x0EA6, sent as a6 0e.
    EXPECT_EQ(Poll(), (QStringList{"0: 37 06 02 00 a6 0e", "MeltTemp 0 step 0 2 37.5"}));
    EXPECT_TRUE(Poll().isEmpty()) << "a set point waits for the device";
    melt.MeltTempDeviceEvent(1);
    EXPECT_TRUE(Poll().isEmpty()) << "a set point without its comma sends and raises nothing";
    EXPECT_TRUE(Poll().isEmpty());
    melt.ContinueMeltTempProfile();
    EXPECT_EQ(Poll(), (QStringList{"0: 37 06 01 00 70 17", "MeltTemp 5 step 2 60 0"}));
    melt.MeltTempDeviceEvent(1);
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 1 step 3 30 0"});
    // The hold of 30 is in seconds against a millisecond tick: at 29999 it still holds, at 30000
    // the next step runs.
    mTick += 29999;
    EXPECT_TRUE(Poll().isEmpty());
    mTick += 1;
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 3 step 4 10 0"});
    // Forms 3 and 4 wait for nothing, so the following poll brings the next step without a tick or
    // a device event.
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 4 step 5 0 0"});
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 2 step 6 0 0"});
    EXPECT_TRUE(Poll().isEmpty()) << "a prompt waits for the go-ahead";
    melt.ContinueMeltTempProfile();
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 4 step 7 0 0"});
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 10 step -1 0 0"});
    EXPECT_TRUE(Poll().isEmpty());
    melt.ContinueMeltTempProfile();
    EXPECT_TRUE(Poll().isEmpty()) << "the end is raised once";
}

TEST_F(BleMeltTest, AnEmptyProgramEndsAtTheFirstPollAndOtherDevicesRefuseAProgram)
{
    BleAccInterface& melt = MakeInterface(1065);
    // Empty entries make no steps, so the text is accepted and the first poll goes straight to the
    // end event.
    ASSERT_TRUE(melt.SetMeltTempProfile(QStringLiteral(";;")));
    melt.ContinueMeltTempProfile();
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 10 step -1 0 0"});
    EXPECT_TRUE(Poll().isEmpty());

    BleAccInterface& other = MakeInterface(1040);
    EXPECT_FALSE(other.SetMeltTempProfile(QStringLiteral("4")));
    EXPECT_FALSE(other.StartMeltTempCalibration());
    EXPECT_FALSE(other.IsMeltTempCoolingDown());
    EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(BleMeltTest, CalibrationAndCooldownEndByTheDeviceOrByStop)
{
    BleAccInterface& melt = MakeInterface(1065);
    EXPECT_TRUE(melt.StartMeltTempCalibration());
    EXPECT_EQ(Sent() + mJournal->Take(), (QStringList{"0: 37 05", "MeltTemp 6 step -1 0 0"}));
    // Without a device event there is nothing to finish, so the calibration goes on.
    melt.FinishMeltTempOperation();
    EXPECT_TRUE(mJournal->Take().isEmpty());
    melt.MeltTempDeviceEvent(1);
    melt.FinishMeltTempOperation();
    EXPECT_EQ(mJournal->Take(), QStringList{"MeltTemp 8 step -1 0 0"});

    EXPECT_TRUE(melt.StartMeltTempCooldown());
    EXPECT_TRUE(melt.IsMeltTempCoolingDown());
    EXPECT_TRUE(melt.StopMeltTempOperation());
    EXPECT_FALSE(melt.IsMeltTempCoolingDown());
    // A second stop is sent to the device again, but event 9 is raised just once.
    EXPECT_TRUE(melt.StopMeltTempOperation());
    EXPECT_EQ(Sent() + mJournal->Take(), (QStringList{"0: 37 07 28 00", "0: 37 08", "0: 37 08",
                                                      "MeltTemp 7 step -1 0 0", "MeltTemp 9 step -1 0 0"}));

    // A failed start still counts as started.
    mSensor.Extras().SetError(55, 1);
    EXPECT_FALSE(melt.StartMeltTempCooldown());
    EXPECT_TRUE(melt.IsMeltTempCoolingDown());
    EXPECT_EQ(mJournal->Take(), QStringList{"MeltTemp 7 step -1 0 0"});
    EXPECT_EQ(melt.GetMeltTempStatus(), -1);
    mSensor.Extras().SetError(55, 0);
    mSensor.Extras().SetResult(55, {42}, 9);
    EXPECT_EQ(melt.GetMeltTempStatus(), 42);
    EXPECT_TRUE(melt.SendMeltTempSetting(3, 4));
    // Commands that failed are recorded too: the first frame and the first 37 09 belong to the
    // calls made under the error.
    EXPECT_EQ(Sent(), (QStringList{"0: 37 07 28 00", "0: 37 09", "0: 37 09", "0: 37 01 03 04"}));
}

TEST_F(BleMeltTest, ADeviceCompletionDuringAProgramStepIsLeftForTheStep)
{
    BleAccInterface& melt = MakeInterface(1065);
    ASSERT_TRUE(melt.SetMeltTempProfile(QStringLiteral("0:1,20;4")));
    melt.ContinueMeltTempProfile();
    EXPECT_EQ(Poll(), (QStringList{"0: 37 06 01 00 d0 07", "MeltTemp 0 step 0 1 20"}));
    melt.MeltTempDeviceEvent(1);
    // The connection poll comes first; with no calibration or cooldown it leaves the event.
    melt.FinishMeltTempOperation();
    EXPECT_TRUE(mJournal->Take().isEmpty());
    // The step still finds the event and ends; had the connection poll used it up, the program
    // would go on waiting here.
    EXPECT_EQ(Poll(), QStringList{"MeltTemp 4 step 1 0 0"});
}

} // namespace
