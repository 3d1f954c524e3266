// The computer's own sensors through the root: which appear, how the temperature sensor comes and
// goes, what the microphone's channel offers and snaps to, and live values.
#include "hardware/interfaces/onboard/OnBoardRootFixture.h"

#include "hardware/api/IMeasurement.h"
#include "core/power/IIdleTimeSource.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QDomDocument>
#include <QDomElement>
#include <QPair>

#include <atomic>
#include <cmath>

namespace {

// After the first connection poll each sensor the computer has sits on its channel, switched off;
// the root offers the microphone's rates only when there is one.
TEST_F(OnBoardRootTest, TheComputersSensorsAppearSwitchedOff)
{
    struct Case
    {
        const char* what;
        bool accelerometer;
        bool light;
        bool temperature;
        bool hasMicrophone;
        bool microphoneAvailable;
        QVector<int32_t> ids;
        QVector<int32_t> rates;
    };
    const QVector<int32_t> rates{8000, 11025, 16000, 22050, 44100, 48000};
    const Case cases[] = {
        {"accelerometer, no light", true, false, false, false, false, {2012, 0, 0, 0}, {}},
        {"everything", true, true, true, true, true, {2012, 2014, 2015, 2013}, rates},
        {"no sensors, silent sound input", false, false, false, true, false, {0, 0, 0, 0}, rates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList devices;
        if (c.accelerometer) {
            devices.append(mTree.AddAccelerometer(0, 0, 1000));
        }
        if (c.light) {
            devices.append(mTree.AddLightSensor("300"));
        }
        if (c.temperature) {
            devices.append(mTree.AddTemperatureSensor("22000"));
        }
        mHasMicrophone = c.hasMicrophone;
        mMicrophoneAvailable = c.microphoneAvailable;
        OnBoardSensorInterface* onboard = StartRoot();
        ASSERT_NE(onboard, nullptr);
        EXPECT_EQ(onboard->GetType(), 23);
        EXPECT_TRUE(onboard->IsConnected());
        EXPECT_EQ(ChannelSensorIds(), c.ids);
        for (int channel = 0; channel < 4; ++channel) {
            if (const KorvoSensor* sensor = ChannelSensor(channel); sensor != nullptr && channel != 2) {
                EXPECT_FALSE(sensor->IsTurnedOn()) << channel;
            }
        }
        QVector<int32_t> offered{1};
        mRoot->GetMicrophoneSampleRates(offered);
        EXPECT_EQ(offered, c.rates);
        StopRoot();
        for (const QString& device : devices) {
            mTree.RemoveDevice(device);
        }
    }
}

// The temperature sensor follows its device's readiness from one connection poll to the next; lost during a
// run it is reported on every data poll until the connection poll takes it away.
TEST_F(OnBoardRootTest, TheTemperatureSensorComesAndGoes)
{
    QString device = mTree.AddTemperatureSensor("19000");
    ASSERT_NE(StartRoot(), nullptr);
    EXPECT_EQ(ChannelSensorIds()[2], 2015);
    mTree.Write(device, QStringLiteral("in_temp_ambient_input"), "cold\n");
    mRoot->PollConnections();
    EXPECT_EQ(ChannelSensorIds()[2], 0);
    mTree.Write(device, QStringLiteral("in_temp_ambient_input"), "19500\n");
    mRoot->PollConnections();
    ASSERT_EQ(ChannelSensorIds()[2], 2015);

    ASSERT_TRUE(SwitchOn(2));
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mRoot->PollSampling();
    EXPECT_TRUE(mErrors.isEmpty());
    mTree.RemoveDevice(device);
    mRoot->PollSampling();
    mRoot->PollSampling();
    EXPECT_EQ(mErrors, (QStringList{"2/1", "2/1"}));
    // The root polls for connections again once the run is over.
    mRoot->PollConnections();
    EXPECT_EQ(ChannelSensorIds()[2], 2015);
    mRoot->StopSampling(true, false);
    mRoot->PollConnections();
    EXPECT_EQ(ChannelSensorIds()[2], 0);
    EXPECT_EQ(mErrors.size(), 2);

    // Plugged in again, under another number, it is found again.
    device = mTree.AddTemperatureSensor("18000", 5);
    mRoot->PollConnections();
    EXPECT_EQ(ChannelSensorIds()[2], 2015);
}

// The microphone's period snaps to the nearest rate its driver offers, the lower one on a tie; the
// channels offer their kinds of sensor.
TEST_F(OnBoardRootTest, MicrophonePeriodsAndChannelChoices)
{
    OnBoardSensorInterface* onboard = StartRoot();
    ASSERT_NE(onboard, nullptr);
    KorvoSensor* sound = ChannelSensor(1);
    ASSERT_NE(sound, nullptr);
    struct Period
    {
        double asked;
        double snapped;
    };
    const Period periods[] = {{1.0 / 12000, 1.0 / 11025},
                              {1.0 / 30000, 1.0 / 22050},
                              {1.0 / 19025, 1.0 / 16000},
                              {1.0 / 8000, 1.0 / 8000},
                              {1.0 / 96000, 1.0 / 48000}};
    for (const Period& p : periods) {
        EXPECT_DOUBLE_EQ(onboard->GetSupportedSamplePeriod(sound, p.asked, false), p.snapped)
            << 1.0 / p.asked;
    }
    ASSERT_EQ(sound->SetSamplePeriod(1.0 / 12000), 0);
    EXPECT_DOUBLE_EQ(sound->GetSamplePeriod(true), 1.0 / 11025);
    EXPECT_DOUBLE_EQ(onboard->GetSupportedSamplePeriod(ChannelSensor(0), 1.0 / 12000, false), 1.0 / 12000);

    const QPair<int32_t, int32_t> kinds[] = {{0, 2012}, {1, 2014}, {2, 2015}, {3, 2013},
                                             {4, 0},    {5, 0},    {-1, 0}};
    for (const auto& [kind, id] : kinds) {
        QVector<QPair<QString, int32_t>> choices;
        EXPECT_EQ(onboard->ListChannelSensors(kind, choices, false), id != 0) << kind;
        EXPECT_EQ(choices.isEmpty() ? 0 : choices.first().second, id) << kind;
    }
}

// Outside a run a measurement's value is one fresh reading of its sensor, once it is switched on.
TEST_F(OnBoardRootTest, LiveValuesAreFreshReadings)
{
    const QString accelerometer = mTree.AddAccelerometer(250, -500, 1000);
    const QString light = mTree.AddLightSensor("420");
    ASSERT_NE(StartRoot(), nullptr);
    Halyx::IMeasurement* y = ChannelSensor(0)->GetMeasurementByID(2);
    Halyx::IMeasurement* lux = ChannelSensor(3)->GetMeasurementByID(1);
    ASSERT_NE(y, nullptr);
    ASSERT_NE(lux, nullptr);
    ASSERT_TRUE(SwitchOn(0));
    ASSERT_TRUE(SwitchOn(3));
    EXPECT_NEAR(y->GetCurrentValue(), -0.5, 1e-9);
    EXPECT_DOUBLE_EQ(lux->GetCurrentValue(), 420.0);
    mTree.SetAcceleration(accelerometer, 0, 750, 0);
    mTree.Write(light, QStringLiteral("in_illuminance_input"), "12.5\n");
    EXPECT_NEAR(y->GetCurrentValue(), 0.75, 1e-9);
    EXPECT_DOUBLE_EQ(lux->GetCurrentValue(), 12.5);
}

// Switching the microphone's sensor on connects its driver, switching any sound sensor off lets it go.
TEST_F(OnBoardRootTest, TheMicrophoneFollowsItsSensor)
{
    ASSERT_NE(StartRoot(), nullptr);
    LogCapture log;
    ASSERT_TRUE(SwitchOn(1));
    EXPECT_EQ(
        log.Count(QStringLiteral("OnBoardSensorInterface:: OnSensorTurnedOn(): reconnect to sound sensor")),
        1);
    ChannelSensor(1)->SetTurnedOn(false);
    EXPECT_EQ(
        log.Count(QStringLiteral("OnBoardSensorInterface:: OnSensorTurnedOff(): reconnect to sound sensor")),
        1);
    EXPECT_FALSE(mMicrophone->IsRunning());

    // The sound sensor's id decides, whichever interface the sensor is on.
    MeasurementTestSensor elsewhere(2014);
    Halyx::SensorEventArgs args(&elsewhere);
    mRoot->SensorTurnedOn.Raise(*mRoot, args);
    EXPECT_EQ(
        log.Count(QStringLiteral("OnBoardSensorInterface:: OnSensorTurnedOn(): reconnect to sound sensor")),
        2);
    mRoot->SensorTurnedOff.Raise(*mRoot, args);
    EXPECT_EQ(
        log.Count(QStringLiteral("OnBoardSensorInterface:: OnSensorTurnedOff(): reconnect to sound sensor")),
        2);
}

// An experiment saved with the microphone's sensor, opened on a computer without a microphone: the
// sensor comes back switched off and marked unavailable.
TEST_F(OnBoardRootTest, ASavedSoundSensorIsUnavailableWithoutAMicrophone)
{
    OnBoardSensorInterface* onboard = StartRoot();
    ASSERT_NE(onboard, nullptr);
    ASSERT_NE(ChannelSensor(1), nullptr);
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Interface"));
    document.appendChild(saved);
    ASSERT_TRUE(onboard->SaveSettings(saved));
    StopRoot();

    mMicrophoneAvailable = false;
    onboard = StartRoot();
    ASSERT_NE(onboard, nullptr);
    EXPECT_EQ(ChannelSensor(1), nullptr);
    ASSERT_TRUE(onboard->OpenSettings(saved));
    KorvoSensor* sound = ChannelSensor(1);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetSensorID(), 2014);
    EXPECT_FALSE(sound->IsTurnedOn());
    EXPECT_TRUE(sound->IsRemoved());
    EXPECT_FALSE(sound->IsActive());
}

// The user's input as the inactivity listener sees it: the last input that long ago.
class IdleUser : public IIdleTimeSource
{
public:
    bool GetLastInputTick(uint32_t& tick) override
    {
        tick = 100000 - mIdleMs.load();
        return true;
    }
    uint32_t GetTickCount() override { return 100000; }

    std::atomic<uint32_t> mIdleMs{0};
};

// Outside a run the microphone captures while the page asks for its value and the user is at the
// computer; after 30 s without input it stops, and waking the computer lets it capture again.
TEST_F(OnBoardRootTest, OutsideARunTheMicrophoneCapturesWhileTheUserIsThere)
{
    // Lives on past the test: the root's listener keeps it until the fixture ends the root.
    static IdleUser user;
    user.mIdleMs = 0;
    InstallIdleTimeSource(&user);
    struct Uninstall
    {
        ~Uninstall() { InstallIdleTimeSource(nullptr); }
    } uninstall;
    OnBoardSensorInterface* onboard = StartRoot();
    ASSERT_NE(onboard, nullptr);
    ASSERT_TRUE(SwitchOn(1));
    Halyx::IMeasurement* level = ChannelSensor(1)->GetVisibleMeasurements().value(0);
    ASSERT_NE(level, nullptr);
    level->GetCurrentValue();
    ASSERT_TRUE(mMicrophone->IsRunning());
    ASSERT_TRUE(mMicrophone->PlayContinuously(SoundWaves::Sine(0.5, 441.0, 44100, 4410)));
    EXPECT_TRUE(WaitFor([&] { return level->GetCurrentValue() > 50.0; }));

    user.mIdleMs = 31000;
    EXPECT_TRUE(WaitFor([&] {
        level->GetCurrentValue();
        return !mMicrophone->IsRunning();
    }));
    onboard->Resume();
    level->GetCurrentValue();
    EXPECT_TRUE(mMicrophone->IsRunning());
}

} // namespace
