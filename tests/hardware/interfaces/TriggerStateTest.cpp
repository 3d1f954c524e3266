/*
 * Checks that KorvoTriggerState wraps a trigger change in one stop and one start of a sampling
 * root, and that USB product ids and interface type codes convert into each other. The state is
 * never handed a root: the fake one puts itself into Halyx::HalyxInstance(), and the calls that
 * reach it are the evidence. Each test therefore makes the state first and the root second. The
 * conversion test at the end needs neither.
 */
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "hardware/interfaces/InterfaceTypeCodes.h"
#include "hardware/sampling/KorvoTriggerState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A root that records its sampling stops and starts, and what the trigger state held at each.
class RecordingRoot : public Halyx::IHalyx
{
public:
    explicit RecordingRoot(const KorvoTriggerState& state)
        : mState(state), mPrevious(Halyx::HalyxInstance().exchange(this))
    {
    }
    // Puts back the root that was there before, so the global pointer does not dangle once this
    // local object is gone. Roots must end in the reverse order of their creation, as scoped
    // locals do.
    ~RecordingRoot() override { Halyx::HalyxInstance().store(mPrevious); }
    bool IsSampling() const override { return mSampling; }
    Halyx::ISensor* FindSensorByUuid(const QUuid&) const override { return nullptr; }
    void Reset() override {}
    void Suspend() override {}
    void Resume() override {}
    int32_t StopSampling(bool, bool) override
    {
        // The suffix shows whether the restarting flag was already up when the call came in, so a
        // flag raised too late changes the recorded text.
        mCalls.push_back(mState.IsRestarting() ? "stop(restarting)" : "stop");
        // Clearing this is what lets PeriodSensor tell a period set between stop and start from
        // one set during the run.
        mSampling = false;
        return 0;
    }
    int32_t StartSampling(bool) override
    {
        mCalls.push_back(mState.IsRestarting() ? "start(restarting)" : "start");
        mSampling = true;
        return 0;
    }

    bool mSampling = false;
    std::vector<std::string> mCalls;

private:
    // Held by reference, so the state has to outlive the root.
    const KorvoTriggerState& mState;
    Halyx::IHalyx* mPrevious;
};

// Records the period it is given, and whether the root was sampling then.
class PeriodSensor : public Halyx::ISensor
{
public:
    explicit PeriodSensor(const RecordingRoot& root) : mRoot(root) {}
    QString GetName() const override { return QStringLiteral("s"); }
    int32_t SetSamplePeriod(double period) override
    {
        mPeriod = period;
        mSetWhileSampling = mRoot.mSampling;
        return 0;
    }
    double mPeriod = 0.0;
    // Starts as true so that a sensor that was never given a period fails the check for false.
    bool mSetWhileSampling = true;

private:
    const RecordingRoot& mRoot;
};

struct SetterCase
{
    const char* name;
    // Whether the change should restart a root that is sampling; an idle root is left alone in
    // either case.
    bool restarts;
    std::function<void(KorvoTriggerState&)> change;
};

} // namespace

TEST(TriggerStateTest, TriggerSettersRestartARunningRootOnceOthersNever)
{
    const SetterCase cases[] = {
        {"mode", true, [](KorvoTriggerState& s) { s.SetTriggerMode(2); }},
        {"level", true, [](KorvoTriggerState& s) { s.SetTriggerLevel(1.5); }},
        {"measurement", true, [](KorvoTriggerState& s) { s.SetTriggerMeasurement(nullptr); }},
        {"single shot", true, [](KorvoTriggerState& s) { s.SetSingleShot(true); }},
        {"pre time", true, [](KorvoTriggerState& s) { s.SetPreTriggerTime(0.2); }},
        {"post time", true, [](KorvoTriggerState& s) { s.SetPostTriggerTime(0.3); }},
        {"frame times", true, [](KorvoTriggerState& s) { s.SetFrameTimes(0.2, 0.3); }},
        {"configure", true,
         [](KorvoTriggerState& s) { s.ConfigureTrigger(3, nullptr, true, 2.0, 0.1, 0.4); }},
        {"fast monitor", false, [](KorvoTriggerState& s) { s.SetFastMonitor(true); }},
        {"events suppressed", false, [](KorvoTriggerState& s) { s.SetEventsSuppressed(true); }},
    };
    for (const SetterCase& c : cases) {
        for (const bool sampling : {false, true}) {
            KorvoTriggerState state;
            RecordingRoot root(state);
            // Set directly, not through StartSampling, so that mCalls starts out empty.
            root.mSampling = sampling;
            c.change(state);
            // Comparing the whole list also catches a second restart: "configure" changes six
            // values but may cause only one stop and one start.
            const std::vector<std::string> expected =
                sampling && c.restarts ? std::vector<std::string>{"stop(restarting)", "start(restarting)"}
                                       : std::vector<std::string>{};
            EXPECT_EQ(root.mCalls, expected) << c.name << (sampling ? " while sampling" : " while idle");
            EXPECT_FALSE(state.IsRestarting()) << c.name;
        }
    }
}

TEST(TriggerStateTest, SettersStoreTheirValuesAndConfigureSetsAllSix)
{
    KorvoTriggerState state;
    RecordingRoot root(state);
    state.SetTriggerLevel(1.25);
    EXPECT_EQ(state.GetTriggerLevel(), 1.25);
    state.ConfigureTrigger(3, nullptr, true, 2.0, 0.1, 0.4);
    EXPECT_EQ(state.GetTriggerMode(), 3);
    EXPECT_TRUE(state.IsSingleShot());
    EXPECT_EQ(state.GetTriggerLevel(), 2.0);
    EXPECT_EQ(state.GetPreTriggerTime(), 0.1);
    EXPECT_EQ(state.GetPostTriggerTime(), 0.4);
}

TEST(TriggerStateTest, PeriodsAreSetWithTheRunStoppedAroundThem)
{
    for (const bool configure : {false, true}) {
        KorvoTriggerState state;
        RecordingRoot root(state);
        root.mSampling = true;
        PeriodSensor sensor(root);
        // The null entry checks that a gap in the list is skipped.
        const QVector<Halyx::ISensor*> sensors{&sensor, nullptr};
        const bool result =
            configure ? state.ConfigureTriggerAndPeriods(2, nullptr, false, 1.0, 0.0, 0.5, sensors, 0.01)
                      : state.SetSensorPeriods(sensors, 0.01);
        // The two calls are expected to answer differently: SetSensorPeriods gives true and
        // ConfigureTriggerAndPeriods false, although the period is set in both cases.
        EXPECT_EQ(result, !configure);
        EXPECT_EQ(sensor.mPeriod, 0.01);
        EXPECT_FALSE(sensor.mSetWhileSampling);
        EXPECT_EQ(root.mCalls, (std::vector<std::string>{"stop(restarting)", "start(restarting)"}));
        // Setting periods alone leaves the mode at 0.
        EXPECT_EQ(state.GetTriggerMode(), configure ? 2 : 0);
        EXPECT_FALSE(state.IsRestarting());
    }
}

TEST(TriggerStateTest, ResetKeepsOnlyTheTriggerTime)
{
    KorvoTriggerState state;
    RecordingRoot root(state);
    state.ConfigureTrigger(2, nullptr, true, 1.0, 0.1, 0.2);
    state.SetFastMonitor(true);
    state.SetTriggered(true);
    state.SetTriggerTime(4.5);
    state.Reset();
    EXPECT_EQ(state.GetTriggerMode(), 0);
    EXPECT_FALSE(state.IsSingleShot());
    EXPECT_FALSE(state.IsFastMonitor());
    EXPECT_FALSE(state.IsTriggered());
    EXPECT_EQ(state.GetTriggerTime(), 4.5);
}

TEST(InterfaceTypeCodesTest, ProductIdsAndTypeCodesConvertBothWays)
{
    const struct
    {
        uint16_t product;
        int32_t type;
    } pairs[] = {{2, 3}, {5, 4}, {12, 13}, {14, 22}, {33, 21}, {128, 19}, {257, 9}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(InterfaceTypeFromUsbProductId(pair.product), pair.type) << pair.product;
        EXPECT_EQ(UsbProductIdFromInterfaceType(pair.type), pair.product) << pair.type;
    }
    // 1100 converts one way only: it comes back as its own type code, but as a type it gives
    // product 0. Product 4 and type 15 have no counterpart and give 0 too.
    EXPECT_EQ(InterfaceTypeFromUsbProductId(1100), 1100);
    EXPECT_EQ(InterfaceTypeFromUsbProductId(4), 0);
    EXPECT_EQ(UsbProductIdFromInterfaceType(1100), 0);
    EXPECT_EQ(UsbProductIdFromInterfaceType(15), 0);
}
