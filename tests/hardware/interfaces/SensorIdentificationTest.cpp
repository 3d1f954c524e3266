#include "hardware/interfaces/InterfaceBaseFakes.h"

#include "datasheets/ZDatasheetDatabase.h"

#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/macros/KorvoMacroTimerTest.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "support/LogCapture.h"

namespace {

// A family whose sensors carry factory calibration values.
class CalibratedFamily : public BaseFamily
{
public:
    explicit CalibratedFamily(int32_t type) : BaseFamily(type) {}
    bool ReadFactoryCalibration(int32_t, int32_t count, QVector<double>& parameters) override
    {
        mAsked.append(count);
        parameters = mFactory;
        return mReadable;
    }
    QVector<double> mFactory{0.1, -10.0, 4.9, 150.0};
    bool mReadable = true;
    QVector<int32_t> mAsked;
};

// The shared digital adapter interface, recording the sensors registered with it.
class RecordingAdapter : public ModulonDigitalInterface
{
public:
    explicit RecordingAdapter(QStringList& journal) : mJournal(journal) {}
    bool AddAdapter(Halyx::ISensor* sensor, int32_t port) override
    {
        mJournal.append(QStringLiteral("adapter add %1 at %2").arg(sensor->GetSensorID()).arg(port));
        return true;
    }

private:
    QStringList& mJournal;
};

// The sensors the root announces.
class AnnouncementCounter : public ZEventHandlerHost
{
public:
    explicit AnnouncementCounter(Halyx::IHalyx& root)
    {
        root.SensorAnnounced.AddHandler(MakeDelegate(this, &AnnouncementCounter::OnAnnounced));
    }
    void OnAnnounced(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { mAnnounced.append(args.mSensor); }
    QVector<Halyx::ISensor*> mAnnounced;
};

// The four parameters of the sensor's user calibration (the temperature probe's measurement 2).
QVector<double> UserCalParameters(Halyx::ISensor* sensor)
{
    auto* measurement = dynamic_cast<KorvoMeasurement*>(sensor->GetMeasurementByID(2));
    QVector<double> parameters;
    for (int p = 0; measurement != nullptr && p < 4; ++p) {
        parameters.append(measurement->GetMacro()->GetParam(p));
    }
    return parameters;
}

} // namespace

using SensorIdentificationTest = InterfaceBaseTest;

// A poll that reports the id already there refreshes that sensor; another id releases it (parked with
// its measurements, not deleted) and puts a new sensor from the datasheet on the channel.
TEST_F(SensorIdentificationTest, APollKeepsTheSensorOfTheSameIdAndReleasesAnother)
{
    Record();
    CalibratedFamily link(3);
    link.Channel(0)->SetSensorDetected(true);
    link.IdentifySensor(0, 4101, false, true);
    Halyx::ISensor* probe = link.Channel(0)->GetSensor();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->GetSensorID(), 4101);
    EXPECT_EQ(probe->GetInterface(), &link);
    EXPECT_EQ(UserCalParameters(probe), link.mFactory);
    EXPECT_EQ(Take().filter(QStringLiteral("SensorConnected")).size(), 1);

    link.IdentifySensor(0, 4101, false, false);
    EXPECT_EQ(link.Channel(0)->GetSensor(), probe);
    EXPECT_EQ(link.mAsked, (QVector<int32_t>{1, 1}));
    EXPECT_EQ(Take().filter(QStringLiteral("SensorConnected")).size(), 1);

    link.IdentifySensor(0, 4102, false, false);
    Halyx::ISensor* voltage = link.Channel(0)->GetSensor();
    ASSERT_NE(voltage, nullptr);
    EXPECT_EQ(voltage->GetSensorID(), 4102);
    EXPECT_TRUE(mAccess->IsParked(probe));
    EXPECT_EQ(mSensorFactory->mDeleted, 0);
    EXPECT_EQ(Take().filter(QStringLiteral("SensorRemoved")).size(), 1);

    // Forced: a new sensor even for the same id, and the old one leaves the channel.
    link.IdentifySensor(0, 4102, true, false);
    EXPECT_NE(link.Channel(0)->GetSensor(), voltage);
    EXPECT_TRUE(mAccess->IsParked(voltage));

    // Without any datasheet, or refused, nothing is placed.
    link.IdentifySensor(1, 999999, false, false);
    EXPECT_EQ(link.Channel(1)->GetSensor(), nullptr);
    mSensorFactory->mRefused = {4104};
    link.IdentifySensor(1, 4104, false, false);
    EXPECT_EQ(link.Channel(1)->GetSensor(), nullptr);
    for (int32_t bad : {-1, 2, 99}) {
        link.IdentifySensor(bad, 4101, false, false);
    }
    link.IdentifySensor(1, 0, false, false);
    EXPECT_EQ(link.Channel(1)->GetSensor(), nullptr);
}

TEST_F(SensorIdentificationTest, APinnedSensorReplacedByAnotherIdIsHeldDisconnected)
{
    Record();
    BaseFamily link(3);
    link.IdentifySensor(0, 4101, false, false);
    Halyx::ISensor* pinned = link.Channel(0)->GetSensor();
    ASSERT_NE(pinned, nullptr);
    pinned->SetPinned(true);
    Take();
    link.IdentifySensor(0, 4103, false, false);
    EXPECT_EQ(link.Channel(0)->GetSensor()->GetSensorID(), 4103);
    // Held as disconnected: it waits among the unconnected sensors, not among the removed ones.
    EXPECT_TRUE(mRoot->GetUnconnectedSensors().contains(pinned));
    EXPECT_FALSE(mAccess->IsParked(pinned));
    EXPECT_EQ(pinned->GetInterface(), nullptr);
    const QStringList events = Take();
    EXPECT_EQ(events.filter(QStringLiteral("SensorDisconnected")).size(), 1);
    EXPECT_TRUE(events.filter(QStringLiteral("SensorRemoved")).isEmpty());
    EXPECT_EQ(mSensorFactory->mDeleted, 0);
}

// Factory values are four a calibration; a read that fails or brings fewer changes nothing.
TEST_F(SensorIdentificationTest, AFactoryCalibrationThatCannotBeReadInFullChangesNothing)
{
    const struct
    {
        const char* name;
        bool readable;
        QVector<double> values;
        bool applied;
    } cases[] = {
        {"whole", true, {0.1, -10.0, 4.9, 150.0}, true},
        {"read fails", false, {0.1, -10.0, 4.9, 150.0}, false},
        {"short", true, {0.1, -10.0, 4.9}, false},
        {"empty", true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibratedFamily link(3);
        ASSERT_NE(link.AddSensor({link.Channel(0)}, 4101, 0, 0), nullptr);
        Halyx::ISensor* probe = link.Channel(0)->GetSensor();
        const QVector<double> before = UserCalParameters(probe);
        link.mReadable = c.readable;
        link.mFactory = c.values;
        EXPECT_EQ(link.ApplyFactoryCalibration(0), c.applied);
        EXPECT_EQ(UserCalParameters(probe), c.applied ? c.values : before);
    }
    BaseFamily empty(3);
    EXPECT_FALSE(empty.ApplyFactoryCalibration(0));
    EXPECT_FALSE(empty.ApplyFactoryCalibration(7));
}

TEST_F(SensorIdentificationTest, ReplacingAChannelSensorLeavesNoChannelOnTheOldOne)
{
    const struct
    {
        const char* name;
        bool keep;
    } cases[] = {{"deleted", false}, {"kept", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseFamily kx900(13);
        Halyx::ISensor* echo = kx900.AddSensor({kx900.Channel(23)}, 21130, 0, 0);
        ASSERT_NE(echo, nullptr);
        // A sensor is never its own replacement: deleting it would leave both channels dangling.
        EXPECT_FALSE(kx900.ReplaceChannelSensor(kx900.Channel(24), echo, false));
        EXPECT_EQ(kx900.Channel(23)->GetSensor(), echo);
        const int deleted = mSensorFactory->mDeleted;
        EXPECT_TRUE(kx900.ReplaceChannelSensor(kx900.Channel(24), nullptr, c.keep));
        EXPECT_EQ(kx900.Channel(23)->GetSensor(), nullptr);
        EXPECT_EQ(kx900.Channel(24)->GetSensor(), nullptr);
        EXPECT_EQ(mSensorFactory->mDeleted, deleted + (c.keep ? 0 : 1));
        if (c.keep) {
            EXPECT_EQ(mAccess->ParkedChannels(echo),
                      (Halyx::ChannelList{kx900.Channel(23), kx900.Channel(24)}));
            // The parked sensor goes with the root; the interface's channels must not stay recorded.
            mRoot->RemoveInterface(&kx900, false, false);
        }
        EXPECT_FALSE(kx900.ReplaceChannelSensor(kx900.Channel(23), nullptr, false));
    }
}

// A family that samples every sensor at one period of its own.
class FixedPeriodFamily : public BaseFamily
{
public:
    using BaseFamily::BaseFamily;
    double GetSupportedSamplePeriod(const Halyx::ISensor*, double, bool) const override { return 0.375; }
};

TEST_F(SensorIdentificationTest, ASensorAskedForOnAChannelTakesThePeriodItsPlaceGivesIt)
{
    FixedPeriodFamily link(3);
    Halyx::ISensor* probe = link.AddSensor({link.Channel(0)}, 4101, 0, 0);
    ASSERT_NE(probe, nullptr);
    EXPECT_DOUBLE_EQ(probe->GetSamplePeriod(true), 0.375);
}

TEST_F(SensorIdentificationTest, AMovedSensorHoldsOnlyItsNewChannelsAsItsInputs)
{
    BaseFamily link(3);
    Halyx::ISensor* probe = link.AddSensor({link.Channel(0)}, 4101, 0, 0);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(link.MoveSensor(probe, {link.Channel(1)}));
    EXPECT_EQ(link.Channel(0)->GetSensor(), nullptr);
    EXPECT_EQ(link.Channel(1)->GetSensor(), probe);
    EXPECT_EQ(probe->GetChannels(), (QVector<Halyx::IInterfaceChannel*>{link.Channel(1)}));

    // A connected sensor-bus device already reports that id on the channel: nothing moves.
    Halyx::ISensor* second = link.AddSensor({link.Channel(0)}, 4101, 0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(link.MoveSensor(probe, {link.Channel(0)}));
    EXPECT_EQ(link.Channel(0)->GetSensor(), second);
    EXPECT_EQ(link.Channel(1)->GetSensor(), probe);
    BaseFamily other(3);
    EXPECT_FALSE(other.MoveSensor(probe, {other.Channel(0)}));
    EXPECT_FALSE(link.MoveSensor(nullptr, {link.Channel(0)}));

    // A parked two-input sensor comes back with its inputs counted from its first channel.
    BaseFamily kx900(13);
    Halyx::ISensor* gates = kx900.AddSensor({kx900.Channel(23)}, 23002, 0, 0);
    ASSERT_NE(gates, nullptr);
    ASSERT_TRUE(kx900.RemoveChannelSensor(kx900.Channel(23), true, false, nullptr));
    ASSERT_TRUE(mAccess->IsParked(gates));
    EXPECT_TRUE(kx900.MoveSensor(gates, {kx900.Channel(24), kx900.Channel(23)}));
    EXPECT_FALSE(mAccess->IsParked(gates));
    EXPECT_EQ(kx900.Channel(23)->GetInputPosition(), 0);
    EXPECT_EQ(kx900.Channel(24)->GetInputPosition(), 1);
}

// A sensor placed on channels binds its timer tests to them; a digital timing sensor is registered with
// the shared digital adapter on its channel.
TEST_F(SensorIdentificationTest, APlacedSensorBindsItsTimerTestsAndRegistersItsTimingInputs)
{
    BaseFamily kx900(13);
    Halyx::ISensor* gates = kx900.AddSensor({kx900.Channel(23)}, 23002, 0, 0);
    ASSERT_NE(gates, nullptr);
    auto* measurement = dynamic_cast<KorvoMeasurement*>(gates->GetMeasurementByID(1));
    ASSERT_NE(measurement, nullptr);
    ASSERT_NE(measurement->GetMacro()->GetTimerTest(), nullptr);
    QVector<Halyx::IInterfaceChannel*> bound;
    for (const auto& test : measurement->GetMacro()->GetTimerTest()->GetTests()) {
        if (test.mChannel != nullptr && !bound.contains(test.mChannel)) {
            bound.append(test.mChannel);
        }
    }
    EXPECT_EQ(bound, (QVector<Halyx::IInterfaceChannel*>{kx900.Channel(23), kx900.Channel(24)}));

    mAccess->SetModulonDigitalInterface(new RecordingAdapter(mJournal));
    BaseFamily other(13);
    other.IdentifySensor(24, 1128, false, false);
    ASSERT_NE(other.Channel(24)->GetSensor(), nullptr);
    EXPECT_EQ(Take().filter(QStringLiteral("adapter add")),
              QStringList{QStringLiteral("adapter add 1128 at %1").arg(other.Channel(24)->GetChannelID())});
}

// A pinned sensor unplugged from one device and reported by another comes over with its measurements
// instead of a new sensor being made; the first device keeps no channel on it.
TEST_F(SensorIdentificationTest, ADisconnectedSensorReportedElsewhereMovesThere)
{
    auto* first = new BaseFamily(3);
    auto* second = new BaseFamily(3);
    mAccess->AddInterface(first);
    mAccess->AddInterface(second);
    first->Channel(0)->SetSensorDetected(true);
    first->IdentifySensor(0, 4101, false, false);
    Halyx::ISensor* probe = first->Channel(0)->GetSensor();
    ASSERT_NE(probe, nullptr);
    probe->SetPinned(true);
    first->Channel(0)->SetSensorDetected(false);
    EXPECT_FALSE(first->OnSensorUnplugged(0));
    ASSERT_FALSE(probe->IsConnected());

    Record();
    second->Channel(1)->SetSensorDetected(true);
    second->IdentifySensor(1, 4101, false, false);
    EXPECT_EQ(second->Channel(1)->GetSensor(), probe);
    EXPECT_EQ(first->Channel(0)->GetSensor(), nullptr);
    EXPECT_EQ(probe->GetInterface(), second);
    EXPECT_EQ(probe->GetChannels(), (QVector<Halyx::IInterfaceChannel*>{second->Channel(1)}));
    EXPECT_TRUE(probe->IsConnected());
    EXPECT_EQ(Take(),
              (QStringList{"SensorRemoved " + probe->GetName(), "SensorConnected " + probe->GetName()}));
    // Connected again, it stays: a further report of the id elsewhere makes a new sensor.
    second->IdentifySensor(0, 4101, false, false);
    EXPECT_NE(second->Channel(0)->GetSensor(), probe);
}

// A one-input sensor asked for on either channel of a two-input sensor takes that sensor off both of
// its channels: deleted when it may go, else held as disconnected on none of them. A second sensor of
// the same id elsewhere on the interface stays where it is.
TEST_F(SensorIdentificationTest, AOneInputSensorOnATwoInputSensorsChannelFreesBothOfItsChannels)
{
    const struct
    {
        const char* name;
        bool pinned;
        int through; // the channel the new sensor is asked for on
    } cases[] = {
        {"removable, first channel", false, 23},
        {"removable, second channel", false, 24},
        {"pinned, first channel", true, 23},
        {"pinned, second channel", true, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseFamily kx900(13);
        Halyx::ISensor* gates = kx900.AddSensor({kx900.Channel(23)}, 23002, 0, 0);
        Halyx::ISensor* other = kx900.AddSensor({kx900.Channel(25)}, 23002, 0, 0);
        ASSERT_NE(gates, nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(kx900.Channel(24)->GetSensor(), gates);
        gates->SetPinned(c.pinned);
        const int deleted = mSensorFactory->mDeleted;
        Record();
        Take();

        Halyx::ISensor* photogate = kx900.Channel(c.through)->SetSensorID(1132);
        ASSERT_NE(photogate, nullptr);
        EXPECT_EQ(kx900.Channel(c.through)->GetSensor(), photogate);
        EXPECT_EQ(kx900.Channel(c.through == 23 ? 24 : 23)->GetSensor(), nullptr);
        // Listed in display order: the second digital channel has no place of its own.
        EXPECT_EQ(kx900.GetSensors(), c.through == 23 ? (QVector<Halyx::ISensor*>{photogate, other})
                                                      : QVector<Halyx::ISensor*>{other});
        EXPECT_EQ(kx900.Channel(25)->GetSensor(), other);
        EXPECT_EQ(kx900.Channel(26)->GetSensor(), other);
        const QStringList events = Take();
        if (c.pinned) {
            EXPECT_EQ(mSensorFactory->mDeleted, deleted);
            EXPECT_TRUE(mRoot->GetUnconnectedSensors().contains(gates));
            EXPECT_FALSE(mAccess->IsParked(gates));
            EXPECT_EQ(gates->GetInterface(), nullptr);
            EXPECT_EQ(events.filter(QStringLiteral("SensorDisconnected")).size(), 1);
        } else {
            EXPECT_EQ(mSensorFactory->mDeleted, deleted + 1);
            EXPECT_EQ(events.filter(QStringLiteral("SensorRemoved")).size(), 1);
        }
        mRecorder.reset();
    }
}

// A sensor asked for that cannot be placed says why in the log, and the channels keep what they had.
TEST_F(SensorIdentificationTest, ASensorAskedForThatCannotBePlacedSaysWhy)
{
    const struct
    {
        const char* name;
        int channel;
        int32_t id;
        const char* line;
    } cases[] = {
        {"no datasheet", 0, 999999, "AddSensor: Could not find datasheet for sensor 999999"},
        {"extra channel not digital", 3, 21130, "AddSensor: channel index 4 is not digital"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseFamily kx900(13);
        LogCapture log;
        EXPECT_EQ(kx900.AddSensor({kx900.Channel(c.channel)}, c.id, 0, 0), nullptr);
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.line))) << log.Lines().join('|').toStdString();
        EXPECT_EQ(kx900.Channel(c.channel)->GetSensor(), nullptr);
    }
}

// A sensor that waits for its hardware and is asked for on a channel is placed there and announced.
TEST_F(SensorIdentificationTest, AWaitingSensorAskedForOnAChannelIsAnnouncedThere)
{
    QDomElement element;
    ASSERT_TRUE(ZDatasheetDatabase::GetInstance()->GetSensorElement(4101, element));
    KorvoSensor* waiting = mRoot->NewSensorFromElement(element);
    ASSERT_NE(waiting, nullptr);
    mRoot->AddUnconnectedSensor(waiting);
    AnnouncementCounter counter(*mRoot);
    BaseFamily link(3);
    EXPECT_EQ(link.Channel(0)->SetSensorID(4101), waiting);
    EXPECT_EQ(link.Channel(0)->GetSensor(), waiting);
    EXPECT_EQ(counter.mAnnounced, QVector<Halyx::ISensor*>{waiting});
}
