/*
 * Checks the digital interface that the root owns, with its custom timers and the one events
 * sensor they share. A timer's tests refer to channels of another interface, so the fixture
 * attaches a type 13 interface to the root before each test. Settings are either saved and opened
 * again or parsed from XML text in the test, and sensor deletions are counted through the factory.
 */
#include "hardware/interfaces/InterfaceBaseFakes.h"

#include "hardware/api/ICustomTimer.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"

#include <QDomDocument>

namespace {

class DigitalInterfaceTest : public InterfaceBaseTest
{
protected:
    void SetUp() override
    {
        InterfaceBaseTest::SetUp();
        mDigital = dynamic_cast<KorvoDigitalInterface*>(mRoot->GetDigitalInterface());
        // A fatal failure here makes gtest skip the test body, so the tests can use mDigital
        // without checking it.
        ASSERT_NE(mDigital, nullptr);
        // A connected universal interface gives the digital channels 23 and 24.
        mKX900 = new BaseFamily(13);
        mAccess->AddInterface(mKX900);
    }

    // SaveSettings is expected to answer false although it fills the element, which the tests go
    // on to read. The caller passes the document in so that it outlives the returned element.
    QDomElement Saved(QDomDocument& document) const
    {
        QDomElement element = document.createElement(QStringLiteral("Interface"));
        document.appendChild(element);
        EXPECT_FALSE(mDigital->SaveSettings(element));
        return element;
    }

    KorvoDigitalInterface* mDigital = nullptr; // owned by the root
    BaseFamily* mKX900 = nullptr;              // owned by the root
};

// EXPECT is used because ASSERT needs a function that returns void; on bad text the test is marked
// as failed but goes on.
QDomElement Parsed(QDomDocument& document, const char* text)
{
    EXPECT_TRUE(document.setContent(QByteArray(text)));
    return document.documentElement();
}

} // namespace

TEST_F(DigitalInterfaceTest, TimersWithTestsSaveTheirEventListsAndOpenOntoTheSameChannels)
{
    Halyx::ICustomTimer* gate = mDigital->AddCustomTimer(QStringLiteral("gate"));
    ASSERT_NE(gate, nullptr);
    Halyx::ISensor* events = mDigital->GetSensor();
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->GetSensorID(), 21000);
    ASSERT_NE(mDigital->AddCustomTimer(QStringLiteral("empty")), nullptr);
    EXPECT_EQ(mDigital->GetSensor(), events);
    gate->AddTest(mKX900->Channel(24), 2);
    EXPECT_TRUE(mDigital->IsInputUsedByTimer(mKX900->Channel(24)));
    EXPECT_FALSE(mDigital->IsInputUsedByTimer(mKX900->Channel(23)));

    QDomDocument document;
    const QDomElement element = Saved(document);
    EXPECT_EQ(element.attribute(QStringLiteral("Type")), QStringLiteral("15"));
    const QDomNodeList lists = element.elementsByTagName(QStringLiteral("EventList"));
    // Two timers but one list: the timer without tests writes none. It still comes back on
    // opening, where two timers are expected.
    ASSERT_EQ(lists.size(), 1);
    const QDomElement event = lists.at(0).firstChildElement(QStringLiteral("Event"));
    EXPECT_EQ(event.attribute(QStringLiteral("Index")), QStringLiteral("24"));
    EXPECT_EQ(event.attribute(QStringLiteral("EventType")), QStringLiteral("2"));

    // Starts with no timers and is not added to the root, yet it must find the same channel object
    // again from the saved Index 24.
    KorvoDigitalInterface opened;
    EXPECT_TRUE(opened.OpenSettings(element));
    const QVector<Halyx::ICustomTimer*> timers = opened.GetCustomTimers();
    ASSERT_EQ(timers.size(), 2);
    EXPECT_EQ(opened.GetSensor()->GetEUID(), events->GetEUID());
    EXPECT_TRUE(opened.IsInputUsedByTimer(mKX900->Channel(24)));
}

TEST_F(DigitalInterfaceTest, ASecondOpenDeletesTheEarlierEventsSensorOnce)
{
    const char* text = "<Interface Type='15'><Channel Index='0'><Sensor ID='21000' Name='Events'/></Channel>"
                       "</Interface>";
    QDomDocument document;
    const QDomElement element = Parsed(document, text);
    EXPECT_TRUE(mDigital->OpenSettings(element));
    Halyx::ISensor* first = mDigital->GetSensor();
    ASSERT_NE(first, nullptr);
    // Taken as a starting point because earlier deletions may already be in the total. The second
    // open adds one for the first events sensor, and the reset adds one for its successor.
    const int before = mSensorFactory->mDeleted;
    EXPECT_TRUE(mDigital->OpenSettings(element));
    EXPECT_NE(mDigital->GetSensor(), nullptr);
    EXPECT_EQ(mSensorFactory->mDeleted, before + 1);
    mRoot->Reset();
    EXPECT_EQ(mSensorFactory->mDeleted, before + 2);
}

TEST_F(DigitalInterfaceTest, AnEventsSensorThatCannotBeMadeIsNeverUsed)
{
    // The factory gives null for this id, so both ways to an events sensor fail: adding a timer
    // and opening settings.
    mSensorFactory->mRefused = {21000};
    EXPECT_EQ(mDigital->AddCustomTimer(QStringLiteral("gate")), nullptr);
    EXPECT_EQ(mDigital->GetSensor(), nullptr);
    QDomDocument document;
    EXPECT_FALSE(mDigital->OpenSettings(
        Parsed(document,
               "<Interface Type='15'><Channel Index='0'><Sensor ID='21000'><Measurement Name='t'/></Sensor>"
               "</Channel></Interface>")));
    EXPECT_EQ(mDigital->GetSensor(), nullptr);
    EXPECT_TRUE(mDigital->GetCustomTimers().isEmpty());
    // There is no result to compare; the call only has to cope with the missing sensor.
    mDigital->UpdateMeasurementAvailability();
}

TEST_F(DigitalInterfaceTest, AnUnpluggedTestChannelMakesItsTimerUnavailable)
{
    Halyx::ICustomTimer* gate = mDigital->AddCustomTimer(QStringLiteral("gate"));
    ASSERT_NE(gate, nullptr);
    gate->AddTest(mKX900->Channel(23), 1);
    Halyx::IMeasurement* measurement = gate->GetMeasurement();
    ASSERT_NE(measurement, nullptr);
    EXPECT_FALSE(measurement->IsAvailable());
    mKX900->Channel(23)->SetSensorDetected(true);
    // The measurement is asked again only after this call, which carries the channel's new state
    // over to the timer.
    mDigital->UpdateMeasurementAvailability();
    EXPECT_TRUE(measurement->IsAvailable());
}

// Digital-interface elements of an experiment file, read through the root's settings load.
TEST_F(DigitalInterfaceTest, MalformedDigitalInterfaceElementsOpenWithoutHarm)
{
    // The texts go from a bare element to missing attributes, non-numeric and negative values, and
    // two digital interfaces in one file.
    const char* sections[] = {
        "<Hardware><Interface Type='15'/></Hardware>",
        "<Hardware><Interface Type='15'><Channel/></Interface></Hardware>",
        "<Hardware><Interface Type='15'><Channel><Sensor ID='5'/></Channel></Interface></Hardware>",
        "<Hardware><Interface Type='15'><Channel><Sensor><Measurement/><Measurement Name='x'><EventList>"
        "<Event/><Event Index='abc' EventType='-7'/><Event Index='3'/></EventList></Measurement></Sensor>"
        "</Channel></Interface><Interface Type='15'><Channel><Sensor/></Channel></Interface></Hardware>",
    };
    for (const char* text : sections) {
        SCOPED_TRACE(text);
        QDomDocument document;
        EXPECT_EQ(mRoot->LoadSettings(Parsed(document, text)), 0);
        // Asked for again after each load, so the test does not depend on mDigital surviving it.
        auto* digital = dynamic_cast<KorvoDigitalInterface*>(mRoot->GetDigitalInterface());
        ASSERT_NE(digital, nullptr);
        for (Halyx::ICustomTimer* timer : digital->GetCustomTimers()) {
            // Of the three Event elements in the fourth text, at most one may become a test.
            EXPECT_LE(timer->GetTestCount(), 1);
        }
    }
}

// The engine reaches the custom timers and the timing-probe questions through the root's interface.
TEST_F(DigitalInterfaceTest, TheEngineReachesTheTimersThroughTheRootsView)
{
    Halyx::IDigitalInterface* seen = mRoot->GetDigitalInterface();
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->IsAvailable());
    Halyx::ICustomTimer* gate = seen->AddCustomTimer(QStringLiteral("gate"));
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(seen->GetCustomTimers(), QVector<Halyx::ICustomTimer*>{gate});
    EXPECT_EQ(seen->GetDigitalChannels().size(), 12);
    // The probe marks the channel and makes no sensor, which is why one probe is counted while the
    // list of timing sensors stays empty.
    mKX900->Channel(23)->SetProbeType(22016);
    EXPECT_TRUE(seen->HasTimingProbe());
    EXPECT_EQ(seen->CountTimingProbes(), 1);
    EXPECT_EQ(seen->CountInterfaceTimingProbes(mKX900, false), 1);
    EXPECT_TRUE(seen->CanUseTimingSensor(mKX900, nullptr));
    EXPECT_TRUE(seen->GetTimingSensors().isEmpty());
    // The timer object must outlive this removal: the next line still asks gate for its
    // measurement and shows it again.
    EXPECT_TRUE(seen->RemoveCustomTimer(gate->GetMeasurement(), true));
    EXPECT_TRUE(seen->ShowCustomTimer(gate->GetMeasurement()));
}
