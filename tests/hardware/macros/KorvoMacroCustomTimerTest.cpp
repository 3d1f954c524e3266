/*
 * Checks two things: how derived macros are created from a type name and attributes, and how a
 * custom timer manages its sequence of event tests. Creation goes through CreateDerivedMacro with
 * a measurement whose sensor the fixture supplies. The timer tests add (channel, kind) pairs, then
 * feed digital events straight to the timer's own test object, without a macro list. Channels are
 * held by plain pointers, so they have to outlive the timers that name them.
 */
#include "hardware/macros/KorvoMacroCustomTimer.h"
#include "hardware/macros/KorvoMacroDerived.h"
#include "hardware/macros/KorvoMacroDerivedCombination.h"
#include "hardware/macros/KorvoMacroDerivedPosition.h"
#include "hardware/macros/KorvoMacroDerivedSignal.h"
#include "hardware/macros/KorvoMacroDerivedTemperature.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroTimerTest.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"

#include "hardware/macros/DerivedFakes.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

using namespace DerivedFakes;

// Builds macros from an in-memory element, with a measurement that points at the fixture's sensor.
// Tests change the sensor's fields before calling Create when a macro's answers depend on them.
class DerivedCreationTest : public ::testing::Test
{
protected:
    DerivedCreationTest() { mMeasurement.mSensor = &mSensor; }

    // Attributes left out of the list are absent from the element, not empty, and the two can read
    // differently. The caller owns the returned macro, which is null for a type this factory does
    // not handle.
    std::unique_ptr<KorvoMeasurementMacro>
    Create(const QString& type, std::initializer_list<std::pair<const char*, const char*>> attributes = {})
    {
        QDomElement element = mDocument.createElement(QStringLiteral("Measurement"));
        for (const auto& attribute : attributes) {
            element.setAttribute(QString::fromLatin1(attribute.first), QString::fromLatin1(attribute.second));
        }
        return CreateDerivedMacro(type, element, &mMeasurement);
    }

    QDomDocument mDocument;
    DerivedSensor mSensor;
    DerivedMeasurement mMeasurement;
};

TEST_F(DerivedCreationTest, EachTypeMakesItsClassAndKindAndYieldsNothingWithoutInputs)
{
    struct Case
    {
        const char* type;
        // A reference, because type_info cannot be copied; the objects typeid refers to live until
        // the program ends.
        const std::type_info& type_info;
        int32_t kind;
    };
    const Case cases[] = {
        {"Rate", typeid(KorvoMacroRate), kMacroKindDerived},
        {"USoundPos", typeid(KorvoMacroUSoundPos), kMacroKindDerived},
        {"RotaryPos", typeid(KorvoMacroRotaryPos), kMacroKindDerived},
        {"Derivative", typeid(KorvoMacroDerivative), kMacroKindDerived},
        {"Temperature", typeid(KorvoMacroTemperature), kMacroKindDerived},
        {"QZTemperature", typeid(KorvoMacroQZTemperature), kMacroKindDerived},
        {"Period", typeid(KorvoMacroPeriod), kMacroKindDerived},
        {"TwoInputCombo", typeid(KorvoMacro2InCombo), kMacroKindCombination},
        {"TwoInputVector", typeid(KorvoMacro2InVector), kMacroKindCombination},
        {"ThreeInputVector", typeid(KorvoMacro3InVector), kMacroKindCombination},
        {"CustomTimer", typeid(KorvoMacroCustomTimer), kMacroKindDerived},
    };
    // Gives the computations a sample period of 0.1 and resets the shared context at the end of
    // the test, so that no later test sees it.
    ScopedMacroContext context(0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<KorvoMeasurementMacro> macro = Create(QString::fromLatin1(c.type));
        ASSERT_NE(macro, nullptr);
        // typeid gives the dynamic class only when applied to an object, not to a pointer, so the
        // macro is bound to a reference first.
        const KorvoMeasurementMacro& created = *macro;
        EXPECT_EQ(typeid(created), c.type_info);
        EXPECT_EQ(macro->GetKind(), c.kind);
        EXPECT_EQ(macro->GetDataSize(), 0);
        EXPECT_EQ(macro->GetMeasurement(), &mMeasurement);
        // Starts from valid, so the check below proves that Compute itself cleared the flag for
        // want of inputs.
        macro->SetValid(true);
        macro->Compute();
        EXPECT_FALSE(macro->IsValid());
    }
    // Types are compared exactly; the others belong to the rest of the factory.
    for (const char* other : {"rate", "Rate ", "LinearConv", "Constant", ""}) {
        EXPECT_EQ(Create(QString::fromLatin1(other)), nullptr) << other;
    }
}

TEST_F(DerivedCreationTest, AttributesReadAtCreation)
{
    // A hidden derivative is never computed; "Visible" that does not parse reads as 0.
    const struct
    {
        // Null leaves the attribute out altogether, and the derivative is then visible.
        const char* visible;
        bool derivative;
    } visibility[] = {{nullptr, true}, {"1", true}, {"0", false}, {"no", false}};
    for (const auto& v : visibility) {
        auto macro = v.visible != nullptr ? Create(QStringLiteral("Derivative"), {{"Visible", v.visible}})
                                          : Create(QStringLiteral("Derivative"));
        const KorvoMeasurementMacro& created = *macro;
        // A hidden derivative becomes a macro of another class but still reports the derived kind,
        // so the kind alone does not tell them apart.
        EXPECT_EQ(typeid(created) == typeid(KorvoMacroDerivative), v.derivative)
            << (v.visible ? v.visible : "-");
        EXPECT_EQ(macro->GetKind(), kMacroKindDerived);
    }

    const struct
    {
        const char* params;
        // The first parameter times 1000, as a whole number. Empty fields are skipped, so ",,4.5,"
        // gives 4500, but text that is not a number keeps its place and counts as 0: "abc,5" does
        // not move on to the 5. A result too large for the integer, as from 1e300, also gives 0.
        int32_t supply;
    } supplies[] = {{"5,1", 5000}, {",,4.5,", 4500}, {"abc,5", 0}, {"", 0}, {"1e300", 0}};
    for (const auto& s : supplies) {
        auto macro = Create(QStringLiteral("Temperature"), {{"Params", s.params}});
        EXPECT_EQ(static_cast<KorvoMacroTemperature&>(*macro).GetSupply(), s.supply) << s.params;
    }

    // Encoders that report only moves are not periodic.
    for (int32_t id : {100, 207, 21013, 2050}) {
        // The sensor's id decides the answer, so it is set before the macro is made.
        mSensor.mSensorID = id;
        auto macro = Create(QStringLiteral("RotaryPos"));
        EXPECT_EQ(macro->IsPeriodic(), id == 100) << id;
        EXPECT_TRUE(static_cast<KorvoMacroRotaryPos&>(*macro).GetZeroOnReset());
    }
}

// Two channels with different ids, so that a test can be bound by number and events can be told
// apart. As fixture members they outlive the timers that test bodies declare.
class CustomTimerTest : public ::testing::Test
{
protected:
    CustomTimerTest()
    {
        mFirst.mChannelID = 5;
        mSecond.mChannelID = 3;
        mMeasurement.mSensor = &mSensor;
    }

    DerivedChannel mFirst;
    DerivedChannel mSecond;
    DerivedSensor mSensor;
    DerivedMeasurement mMeasurement;
};

TEST_F(CustomTimerTest, TestsAreAddedReadAndClearedThroughItsView)
{
    // Has to exist before the tests are added: it is the process's root while it lives, and its
    // digital interface counts the update requests.
    DerivedRoot root;
    Halyx::ICustomTimer* timer = new KorvoMacroCustomTimer(&mMeasurement);
    EXPECT_EQ(timer->GetTestCount(), 0);
    EXPECT_TRUE(timer->AddTest(&mFirst, 1));
    // A test without a channel is accepted and counts like any other.
    EXPECT_TRUE(timer->AddTest(nullptr, 2));
    // Each new test has the digital interface re-check the timers' availability.
    EXPECT_EQ(root.mDigital.mUpdates, 2);
    ASSERT_EQ(timer->GetTestCount(), 2);

    Halyx::IInterfaceChannel* channel = nullptr;
    int32_t kind = 0;
    ASSERT_TRUE(timer->GetTest(0, channel, kind));
    EXPECT_EQ(channel, &mFirst);
    EXPECT_EQ(kind, 1);
    ASSERT_TRUE(timer->GetTest(1, channel, kind));
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(kind, 2);
    // An index at or past the count, or below zero, makes GetTest return false.
    EXPECT_FALSE(timer->GetTest(2, channel, kind));
    EXPECT_FALSE(timer->GetTest(-1, channel, kind));

    // A channel is bound to the tests that name its number: the first names 5 (its channel's id),
    // the second 0 (no channel).
    timer->SetTestChannel(0, &mSecond);
    timer->GetTest(1, channel, kind);
    EXPECT_EQ(channel, &mSecond);
    // Number 5 matches the first test, but a null channel does not unbind it.
    timer->SetTestChannel(5, nullptr);
    timer->GetTest(0, channel, kind);
    EXPECT_EQ(channel, &mFirst);

    EXPECT_EQ(timer->GetMeasurement(), &mMeasurement);
    EXPECT_TRUE(timer->IsMeasurementAvailable());
    // The timer asks its measurement on each call, so the change shows at once.
    mMeasurement.mAvailable = false;
    EXPECT_FALSE(timer->IsMeasurementAvailable());

    EXPECT_TRUE(timer->ClearTests());
    EXPECT_EQ(timer->GetTestCount(), 0);
    // Deleting the view deletes the macro with its test.
    delete timer;
}

TEST_F(CustomTimerTest, ItsSequenceTimesEventsAndClearingDropsTheOptions)
{
    KorvoMacroCustomTimer timer(&mMeasurement);
    ASSERT_NE(timer.GetTimerTest(), nullptr);
    // Its values come from events, so it is neither periodic nor zeroable.
    EXPECT_FALSE(timer.IsPeriodic());
    EXPECT_FALSE(timer.IsZeroable());
    // The inner test knows no measurement; the owner is reached through the timer itself.
    EXPECT_EQ(timer.GetTimerTest()->GetMeasurement(), nullptr);
    // Leaves tests and options behind for ClearTests to remove, so the sequence timed below
    // consists of just the two tests added after it.
    timer.GetTimerTest()->SetTests(QStringLiteral("S1"));
    timer.ClearTests();
    // No root: adding still works.
    timer.AddTest(&mFirst, 1);
    timer.AddTest(&mSecond, 1);
    KorvoMacroTimerTest& test = *timer.GetTimerTest();
    // The second round runs without a reset in between, which shows that a completed sequence
    // starts over by itself.
    for (int round = 0; round < 2; ++round) {
        const double start = round * 10.0;
        // Comes before the first step was met, so it neither starts nor completes anything. The
        // event on the first channel at 1.0 starts the timing and the one at 1.25 ends it: the
        // result is 0.25, stamped with the time of the completing event.
        EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &mSecond, start + 0.5, 0)));
        EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &mFirst, start + 1.0, 0)));
        ASSERT_TRUE(test.Evaluate(MakeDigitalEvent(1, &mSecond, start + 1.25, 0))) << round;
        EXPECT_DOUBLE_EQ(test.GetResult(), 0.25);
        EXPECT_DOUBLE_EQ(test.GetResultTime(), start + 1.25);
    }
    // Binding from a sensor leaves a custom timer's channels alone.
    test.BindChannels(true);
    EXPECT_EQ(test.GetTests()[0].mChannel, &mFirst);
    Halyx::IMeasurement* owner = timer.GetMeasurement();
    EXPECT_EQ(owner, &mMeasurement);
}

TEST_F(CustomTimerTest, ItsTestsFollowTheirChannelWhenAnotherChannelTakesItOver)
{
    // Plain channels, since DerivedChannel answers GetChannelID from its own field and would not
    // show an id set through SetChannelID.
    KorvoInterfaceChannel from;
    from.SetChannelID(5);
    KorvoInterfaceChannel to;
    to.SetChannelID(9);
    KorvoMacroCustomTimer timer(&mMeasurement);
    timer.AddTest(&from, 1);
    timer.AddTest(&mSecond, 2);
    // Registers the timer with the channel. The takeover moves this registration to the new
    // channel and repoints the timer's tests on the old one; the test on the second channel is
    // left alone.
    from.AddDigitalEvent(&timer);

    to.TakeOverFrom(&from);
    Halyx::IInterfaceChannel* channel = nullptr;
    int32_t kind = 0;
    ASSERT_TRUE(timer.GetTest(0, channel, kind));
    EXPECT_EQ(channel, &to);
    ASSERT_TRUE(timer.GetTest(1, channel, kind));
    EXPECT_EQ(channel, &mSecond);
    EXPECT_EQ(to.GetDigitalEvents().size(), 1);
    EXPECT_FALSE(from.HasDigitalEvents());

    // The test now carries the new channel's number: events of the new channel complete it.
    KorvoMacroTimerTest& test = *timer.GetTimerTest();
    EXPECT_EQ(test.GetTests()[0].mChannelNumber, 9);
    // The old channel no longer matches the first step. The new one starts the sequence at 1.0,
    // and kind 2 on the second channel completes it.
    EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &from, 1.0, 0)));
    EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &to, 1.0, 0)));
    EXPECT_TRUE(test.Evaluate(MakeDigitalEvent(2, &mSecond, 1.5, 0)));
}

TEST_F(CustomTimerTest, WithoutMeasurementItIsNotAvailable)
{
    // A null measurement is allowed: the timer then answers that it is not available instead of
    // following the pointer.
    KorvoMacroCustomTimer timer(nullptr);
    EXPECT_FALSE(timer.IsMeasurementAvailable());
    EXPECT_EQ(timer.GetMeasurement(), nullptr);
}

} // namespace
