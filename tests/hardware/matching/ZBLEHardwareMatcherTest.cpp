/*
 * Describes an expected interface to a matcher, lets it search a fake world of interfaces, and
 * checks the result code and the interface handed back. The interface has to be described before
 * its sensors and outputs, and Match() comes last. When there are candidates but no clear partner,
 * the matcher raises a query, which the fixture records and answers with a preset selection. The
 * tests expect 1 for a match without a question, 6 for a selected candidate, 7 for a refusal and 0
 * when nothing is found or the selection is out of range.
 */
#include "hardware/FakeMatchHardware.h"
#include "hardware/matching/MatchingTestTools.h"
#include "hardware/matching/ZBLEHardwareMatcher.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kRovan = 1029;
constexpr int32_t kActuon = 1057;

class ZBLEHardwareMatcherTest : public ::testing::Test, public ZEventHandlerHost
{
protected:
    ZBLEHardwareMatcherTest()
    {
        mRoot.InterfaceMatchQuery.AddHandler(MakeDelegate(this, &ZBLEHardwareMatcherTest::OnQuery));
    }

    void OnQuery(Halyx::IHalyx&, Halyx::InterfaceMatchQueryEventArgs& args)
    {
        ++mQueries;
        // Copied so that a test can compare the offered candidates after Match() has returned.
        mOffered = args.mCandidates;
        mAsked = QStringLiteral("%1/%2 %3 %4")
                     .arg(args.mType)
                     .arg(args.mSubType)
                     .arg(args.mDeviceName)
                     .arg(args.mQueryFlag);
        // Without an answer the selection is left as the matcher set it, which the tests expect to
        // count as a refusal.
        if (mAnswer) {
            args.mSelection = mSelection;
        }
    }

    // A wireless Actuon with two sensor-bus ports (0 and 1) holding sensors of these IDs (0: empty) and
    // its output on channel 4.
    MatchInterface& AddActuon(int32_t first, int32_t second)
    {
        MatchInterface& actuon = mWorld.AddInterface(kActuon, 0);
        actuon.AddChannels(3, 2, 0);
        if (first != 0) {
            actuon.PlugSensor(first, {0});
        }
        if (second != 0) {
            actuon.PlugSensor(second, {1});
        }
        actuon.AddOutput(14, 4);
        return actuon;
    }

    // The Actuon's arrival as the root describes it: sensor 2 on port 0, nothing on port 1.
    void DescribeActuon(ZBLEHardwareMatcher& matcher)
    {
        // The null ID names the interface here, and the sensor and the output pass the same null
        // ID to refer to it. The sensor needs an ID of its own, since a repeated one is refused.
        matcher.AddInterface(QUuid(), kActuon, 0);
        matcher.AddSensor(QUuid(), QUuid::createUuid(), 2, 0);
        matcher.AddOutput(QUuid(), QUuid(), 14, 4);
    }

    MatchWorld mWorld;
    // Built from the world, so it must stay declared after it.
    MatchRoot mRoot{mWorld};
    int mQueries = 0;
    QVector<Halyx::IInterface*> mOffered;
    QString mAsked;
    bool mAnswer = true;
    int mSelection = -1;
};

TEST_F(ZBLEHardwareMatcherTest, WithoutAFreeInterfaceOfTheTypeNothingIsAsked)
{
    mWorld.AddInterface(kActuon + 1);
    mWorld.AddInterface(kRovan).mBusy = true;
    ZBLEHardwareMatcher matcher(false);
    matcher.AddInterface(QUuid(), kRovan, 1);
    // Starts as a valid pointer to show that a failed match sets it to null. Neither this type,
    // nor the other one, nor the busy interface counts as a candidate.
    Halyx::IInterface* out = &mWorld.AddInterface(7);

    EXPECT_EQ(matcher.Match(QStringLiteral("Rovan 1"), &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mQueries, 0);
}

TEST_F(ZBLEHardwareMatcherTest, ACartPairsWithTheCandidateCarryingItsAccessory)
{
    mWorld.AddInterface(kRovan, 1);
    MatchInterface& fitted = mWorld.AddInterface(kRovan, 1);
    // The two carts differ only in this accessory, so it alone decides the pairing without a
    // question.
    fitted.mAccessoryDeviceType = 3;
    ZBLEHardwareMatcher matcher(false);
    matcher.AddInterface(QUuid(), kRovan, 1);
    matcher.AddAccessory(QUuid(), kRovan, 1, 3);
    Halyx::IInterface* out = nullptr;

    EXPECT_EQ(matcher.Match(QStringLiteral("Rovan 1"), &out), 1);
    EXPECT_EQ(out, &fitted);
    EXPECT_EQ(mQueries, 0);
}

TEST_F(ZBLEHardwareMatcherTest, WithoutItsAccessoryACartIsOfferedOnlyBareOrLikeFittedCarts)
{
    MatchInterface& otherKind = mWorld.AddInterface(kRovan, 1);
    otherKind.mAccessoryDeviceType = 5;
    MatchInterface& bare = mWorld.AddInterface(kRovan, 2);
    MatchInterface& bareToo = mWorld.AddInterface(kRovan, 1);
    ZBLEHardwareMatcher matcher(true);
    matcher.AddInterface(QUuid(), kRovan, 1);
    matcher.AddAccessory(QUuid(), kRovan, 1, 3);
    mSelection = 1;
    Halyx::IInterface* out = nullptr;

    EXPECT_EQ(matcher.Match(QStringLiteral("Rovan 7"), &out), 6);
    EXPECT_EQ(mQueries, 1);
    EXPECT_EQ(mAsked, QStringLiteral("1029/1 Rovan 7 1"));
    // The cart fitted with kind 5 is left out because kind 3 is expected. Both bare ones are
    // offered, although the first has subtype 2 instead of 1, and selection 1 picks the second.
    EXPECT_EQ(mOffered, (QVector<Halyx::IInterface*>{&bare, &bareToo}));
    EXPECT_EQ(out, &bareToo);
}

TEST_F(ZBLEHardwareMatcherTest, AnOccupiedPortExpectedEmptyIsOfferedButAnotherSensorIsNot)
{
    // Port 0 holds the expected sensor 2 and only port 1 has one too many. The other Actuon has
    // sensor 9 where 2 is expected, which rules it out.
    MatchInterface& extraSensor = AddActuon(2, 7);
    AddActuon(9, 0);
    ZBLEHardwareMatcher matcher(false);
    DescribeActuon(matcher);
    mSelection = 0;
    Halyx::IInterface* out = nullptr;

    // Even a single candidate is put to the application when its ports differ, so the result is 6
    // and not 1.
    EXPECT_EQ(matcher.Match(QStringLiteral("Actuon"), &out), 6);
    EXPECT_EQ(mOffered, QVector<Halyx::IInterface*>{&extraSensor});
    EXPECT_EQ(out, &extraSensor);
}

TEST_F(ZBLEHardwareMatcherTest, AnActuonWithTheExpectedPortsPairsWithoutAQuestion)
{
    // This one alone would lead to a question, but an exact match in the world settles the pairing
    // first.
    AddActuon(2, 7);
    MatchInterface& same = AddActuon(2, 0);
    ZBLEHardwareMatcher matcher(false);
    DescribeActuon(matcher);
    Halyx::IInterface* out = nullptr;

    EXPECT_EQ(matcher.Match(QStringLiteral("Actuon"), &out), 1);
    EXPECT_EQ(out, &same);
    EXPECT_EQ(mQueries, 0);
}

TEST_F(ZBLEHardwareMatcherTest, TheApplicationsSelectionDecidesTheResult)
{
    struct Case
    {
        const char* name;
        bool answer;
        int selection;
        int result;
        int chosen; // index among the offered candidates; -1 none
    };
    // A selection inside the list gives 6 and that candidate. A selection of -1 or no answer gives
    // 7, and an index past the end gives 0; in these cases no interface is handed back.
    const Case cases[] = {
        {"no answer refuses", false, 0, 7, -1}, {"a refusal", true, -1, 7, -1},
        {"the first", true, 0, 6, 0},           {"the last", true, 1, 6, 1},
        {"one past the end", true, 2, 0, -1},   {"far beyond", true, 1000, 0, -1},
    };
    AddActuon(2, 7);
    // Empty ports do not rule an Actuon out either, so there are two candidates and index 2 is the
    // first invalid one.
    AddActuon(0, 0);
    for (const Case& c : cases) {
        ZBLEHardwareMatcher matcher(false);
        DescribeActuon(matcher);
        mAnswer = c.answer;
        mSelection = c.selection;
        Halyx::IInterface* out = nullptr;

        EXPECT_EQ(matcher.Match(QStringLiteral("Actuon"), &out), c.result) << c.name;
        // Must stop the test on failure, because the next line indexes the list.
        ASSERT_EQ(mOffered.size(), 2) << c.name;
        EXPECT_EQ(out, c.chosen < 0 ? nullptr : mOffered[c.chosen]) << c.name;
    }
}

TEST_F(ZBLEHardwareMatcherTest, DescriptionsRefuseUndescribedInterfacesAndPortsOutOfRange)
{
    MatchInterface& actuon = AddActuon(2, 0);
    ZBLEHardwareMatcher matcher(false);
    const QUuid sensor = QUuid::createUuid();
    EXPECT_FALSE(matcher.AddSensor(QUuid(), sensor, 2, 0));
    EXPECT_TRUE(matcher.AddInterface(QUuid(), kActuon, 0));
    EXPECT_TRUE(matcher.AddSensor(QUuid(), sensor, 2, 0));
    // The same sensor ID is refused a second time, even on another port.
    EXPECT_FALSE(matcher.AddSensor(QUuid(), sensor, 2, 1));
    // Device-given port indexes outside the two ports never index the port table.
    EXPECT_TRUE(matcher.AddSensor(QUuid(), QUuid::createUuid(), 5, 2));
    EXPECT_TRUE(matcher.AddSensor(QUuid(), QUuid::createUuid(), 5, -1));
    EXPECT_TRUE(matcher.AddSensor(QUuid(), QUuid::createUuid(), 5, 2147483647));
    // This output names an interface that was never described; the match below still succeeds.
    matcher.AddOutput(QUuid::createUuid(), QUuid(), 14, 4);
    matcher.AddOutput(QUuid(), QUuid(), 14, 4);
    Halyx::IInterface* out = nullptr;

    // A match without a question shows that the sensors on ports 2, -1 and 2147483647 left port 1
    // expected empty.
    EXPECT_EQ(matcher.Match(QStringLiteral("Actuon"), &out), 1);
    EXPECT_EQ(out, &actuon);
}

TEST_F(ZBLEHardwareMatcherTest, AMatcherWithoutADescriptionFindsNothing)
{
    AddActuon(2, 0);
    ZBLEHardwareMatcher matcher(false);
    Halyx::IInterface* out = nullptr;

    // With no interface described there is no type to look for, so even a free Actuon is not
    // found.
    EXPECT_EQ(matcher.Match(QStringLiteral("Actuon"), &out), 0);
    EXPECT_EQ(out, nullptr);
}

} // namespace
