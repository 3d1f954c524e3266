/*
 * Feeds blocks of time and value pairs to KorvoMeasurement::NewData and checks three separate
 * results: the event raised to subscribers, the mark that data has arrived, and the errors
 * reported to the root. A NewDataRecorder subscribes in its constructor, so it is created before
 * the block it should see. The measurement's flags, its warning limits and the root's hold flag
 * each affect a different part of this path, and PrepareForSampling resets the mark and takes over
 * the hold flag.
 */
#include "hardware/sensors/MeasurementFakes.h"

#include "hardware/KorvoHardware.h"
#include "hardware/sensors/SensorOpsFakes.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

class MeasurementData : public MeasurementDatasheetTest
{
protected:
    // Time and value alternate, so a count of n covers 2n doubles; a count of 3 uses the whole
    // array.
    const double mPairs[6] = {0.0, 1.5, 0.1, 2.5, 0.2, -3.0};
};

TEST_F(MeasurementData, DeliversThePairsWithTheMeasurementNamed)
{
    KorvoMeasurement m;
    NewDataRecorder recorder(m);
    m.NewData(mPairs, 3);
    EXPECT_EQ(recorder.mCounts, std::vector<int32_t>{3});
    EXPECT_EQ(recorder.mValues, std::vector<double>(mPairs, mPairs + 6));
    // The event carries interface pointers, so the measurement is cast to the matching base before
    // the addresses are compared.
    EXPECT_EQ(recorder.mSender, static_cast<Halyx::IDataStreamProvider*>(&m));
    EXPECT_EQ(recorder.mMeasurement, static_cast<Halyx::IMeasurement*>(&m));
    EXPECT_TRUE(m.HasReceivedData());
}

// Internal, unavailable and disabled measurements raise nothing and remember no delivery.
TEST_F(MeasurementData, TheGateHoldsBackBlocks)
{
    const struct
    {
        const char* name;
        const char* attributes;
        bool available;
        bool disabled;
    } cases[] = {
        {"internal", "ID=\"1\" Internal=\"1\"", true, false},
        {"unavailable", "ID=\"1\"", false, false},
        {"disabled", "ID=\"1\"", true, true},
    };
    for (const auto& c : cases) {
        const auto m = ParseMeasurement(QString::fromLatin1(c.attributes));
        m->SetAvailable(c.available);
        m->SetDisabled(c.disabled);
        // Only the disabled flag decides this: the internal and unavailable rows still count as
        // enabled although their blocks are held back.
        EXPECT_EQ(m->IsEnabled(), !c.disabled);
        NewDataRecorder recorder(*m);
        m->NewData(mPairs, 3);
        EXPECT_TRUE(recorder.mCounts.empty()) << c.name;
        EXPECT_FALSE(m->HasReceivedData()) << c.name;
    }
}

TEST_F(MeasurementData, AnEmptyBlockIsRaisedWithoutMarkingAReceipt)
{
    KorvoMeasurement m;
    NewDataRecorder recorder(m);
    m.NewData(nullptr, 0);
    EXPECT_EQ(recorder.mCounts, std::vector<int32_t>{0});
    EXPECT_FALSE(m.HasReceivedData());
}

TEST_F(MeasurementData, WithoutSubscribersTheReceiptIsStillMarked)
{
    KorvoMeasurement m;
    m.NewData(mPairs, 1);
    EXPECT_TRUE(m.HasReceivedData());
    EXPECT_TRUE(m.PrepareForSampling());
    EXPECT_FALSE(m.HasReceivedData());
    // Preparation has just cleared the mark, so this shows that a block with count 0 does not set
    // it again.
    m.NewData(mPairs, 0);
    EXPECT_FALSE(m.HasReceivedData());
    m.NewData(mPairs, 2);
    EXPECT_TRUE(m.HasReceivedData());
}

// The limits are examined before the gate: a block held back still reports values beyond them, and a
// value that is not a number passes.
TEST_F(MeasurementData, WarningLimitsAreExaminedWhetherOrNotTheBlockIsDelivered)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* const limits = "WarningLimitMin=\"-2\" WarningLimitMax=\"6\"";
    const struct
    {
        const char* name;
        const char* attributes;
        bool available;
        bool disabled;
        std::vector<double> pairs;
        // One error is expected per offending block, not per value: the first row holds 7 and 8,
        // both above 6, and still adds one.
        bool reported;
        bool delivered;
    } cases[] = {
        {"above the maximum", "", true, false, {0.0, 1.0, 0.1, 7.0, 0.2, 8.0}, true, true},
        {"below the minimum", "", true, false, {0.0, -3.0}, true, true},
        {"on the limits", "", true, false, {0.0, -2.0, 0.1, 6.0}, false, true},
        {"not a number", "", true, false, {0.0, nan, 0.1, 1.0}, false, true},
        {"internal", "Internal=\"1\"", true, false, {0.0, 7.0}, true, false},
        {"unavailable", "", false, false, {0.0, -9.0}, true, false},
        {"disabled", "", true, true, {0.0, 7.0}, true, false},
    };
    SensorOpsFakes::Root root;
    MeasurementTestInterface interface;
    MeasurementTestChannel channel(&interface, 1);
    for (const auto& c : cases) {
        MeasurementTestSensor sensor(100);
        sensor.AddMeasurements(
            QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Direct\" %1 %2/></Sensor>")
                .arg(QLatin1String(limits), QLatin1String(c.attributes)));
        sensor.PlaceOn(interface, channel);
        KorvoMeasurement* m = sensor.At(0);
        m->SetAvailable(c.available);
        m->SetDisabled(c.disabled);
        NewDataRecorder recorder(*m);
        // The root outlives the rows and its error list keeps growing, so the growth is compared
        // and not the total.
        const int before = root.mErrors.size();
        m->NewData(c.pairs.data(), static_cast<int32_t>(c.pairs.size() / 2));
        EXPECT_EQ(root.mErrors.size() - before, c.reported ? 1 : 0) << c.name;
        EXPECT_EQ(recorder.mCounts.size(), c.delivered ? 1u : 0u) << c.name;
    }

    // Without limits nothing is examined.
    MeasurementTestSensor sensor(100);
    sensor.AddMeasurements(QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Direct\"/></Sensor>"));
    sensor.PlaceOn(interface, channel);
    // -1e300 lies below even the -1e50 that stands for a missing minimum when only a maximum is
    // given, so silence here means that no comparison was made.
    const double huge[] = {0.0, 1e300, 0.1, -1e300};
    const int before = root.mErrors.size();
    sensor.At(0)->NewData(huge, 2);
    EXPECT_EQ(root.mErrors.size(), before);
}

// A negative count or a null block with pairs would read outside the caller's array.
TEST_F(MeasurementData, RefusesBlocksThatCannotHoldTheirPairs)
{
    KorvoMeasurement m;
    NewDataRecorder recorder(m);
    m.NewData(mPairs, -1);
    m.NewData(nullptr, 2);
    // The recorder notes the count even of an empty block, so an empty list means that no event
    // was raised at all.
    EXPECT_TRUE(recorder.mCounts.empty());
    EXPECT_FALSE(m.HasReceivedData());
}

TEST_F(MeasurementData, AHandlerMayLeaveWhileTheBlockIsRaised)
{
    KorvoMeasurement m;
    NewDataRecorder first(m);
    NewDataRecorder second(m);
    // The first recorder removes its own handler from inside the call. The second must still get
    // the block being raised, and the next block goes to it alone.
    first.mLeaveOnFirst = true;
    m.NewData(mPairs, 1);
    m.NewData(mPairs, 2);
    EXPECT_EQ(first.mCounts, std::vector<int32_t>{1});
    EXPECT_EQ(second.mCounts, (std::vector<int32_t>{1, 2}));
}

// The root's hold flag is copied at preparation: changing it during a run takes effect at the next one.
TEST_F(MeasurementData, TheRootsHoldFlagTakesEffectAtPreparation)
{
    KorvoHardware::CreateInstance(true);
    KorvoHardware* root = KorvoHardware::GetInstance();
    KorvoMeasurement m;
    KorvoMeasurement other;
    NewDataRecorder recorder(m);

    root->SetMeasurementOption(true);
    m.NewData(mPairs, 1);
    EXPECT_EQ(recorder.mCounts.size(), 1u);
    // Preparing a different measurement is enough to hold back m, because the copied flag is
    // shared by the measurements.
    other.PrepareForSampling();
    EXPECT_TRUE(KorvoMeasurement::IsHoldingNewData());
    m.NewData(mPairs, 1);
    EXPECT_EQ(recorder.mCounts.size(), 1u);

    root->SetMeasurementOption(false);
    // The root's flag is already off, but the shared copy is still on, so the count stays at 1
    // until the next preparation.
    m.NewData(mPairs, 1);
    EXPECT_EQ(recorder.mCounts.size(), 1u);
    m.PrepareForSampling();
    m.NewData(mPairs, 1);
    EXPECT_EQ(recorder.mCounts.size(), 2u);
    KorvoHardware::DestroyInstance();

    // Without a root nothing is held.
    other.PrepareForSampling();
    EXPECT_FALSE(KorvoMeasurement::IsHoldingNewData());
}

} // namespace
