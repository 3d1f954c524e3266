// The stress-strain apparatus over a force sensor and a rotary motion sensor of two other interfaces:
// the pairs it feeds its own sensor, the choice of its partners with its events, and its settings.
#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/InterfaceBaseFakes.h"
#include "hardware/interfaces/stressstrain/StressStrainInterface.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

constexpr int32_t kStressStrainForceId = 4103;
constexpr int32_t kStressStrainRotaryId = 21131;

// The values a measurement delivers, and the apparatus's usage changes and own-sensor announcements.
class StressStrainLog : public ZEventHandlerHost
{
public:
    StressStrainLog(Halyx::IHalyx& root, Halyx::ISensor* own) : mOwn(own)
    {
        root.StressStrainUsageChanged.AddHandler(MakeDelegate(this, &StressStrainLog::OnUsage));
        root.SensorConnected.AddHandler(MakeDelegate(this, &StressStrainLog::OnConnected));
        root.SensorDisconnected.AddHandler(MakeDelegate(this, &StressStrainLog::OnDisconnected));
    }
    void Follow(Halyx::IMeasurement* measurement, QVector<double>& into)
    {
        mValues[measurement->GetDataStreamProvider()] = &into;
        measurement->GetDataStreamProvider()->NewDataEvent.AddHandler(
            MakeDelegate(this, &StressStrainLog::OnData));
    }
    void OnData(Halyx::IDataStreamProvider& source, Halyx::ZNewDataEventArgs& args)
    {
        for (int32_t i = 0; i < args.mCount; ++i) {
            mValues[&source]->append(args.mPairs[2 * i + 1]);
        }
    }
    void OnUsage(Halyx::IHalyx&, Halyx::StressStrainUsageChangedEventArgs& args)
    {
        mEvents.append(
            QStringLiteral("usage %1 %2 %3")
                .arg(args.mIsForceSensor ? "force" : "rotary", Id(args.mNewSensor), Id(args.mOldSensor)));
    }
    void OnConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        if (args.mSensor == mOwn) {
            mEvents.append(QStringLiteral("own connected"));
        }
    }
    void OnDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        if (args.mSensor == mOwn) {
            mEvents.append(QStringLiteral("own disconnected"));
        }
    }
    QStringList Take()
    {
        QStringList taken = mEvents;
        mEvents.clear();
        return taken;
    }

private:
    static QString Id(const Halyx::ISensor* sensor)
    {
        return sensor != nullptr ? QString::number(sensor->GetSensorID()) : QStringLiteral("none");
    }
    Halyx::ISensor* mOwn;
    QStringList mEvents;
    QMap<Halyx::IDataStreamProvider*, QVector<double>*> mValues;
};

// The root on the engine's services with the shipped datasheets: a force sensor on one link, a rotary
// motion sensor on another, and the apparatus the root's factory makes.
class StressStrainTest : public BuiltServicesRootTest
{
protected:
    void RegisterFamilies(KorvoInterfaceFactory& factory) override
    {
        for (const int32_t type : {7, 10}) {
            factory.RegisterFamily(type, type,
                                   [](int32_t made, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
                                       return new BaseFamily(made);
                                   });
        }
    }
    void SetUp() override
    {
        BuiltServicesRootTest::SetUp();
        mForceLink = dynamic_cast<BaseFamily*>(mRoot->CreateInterface(7, 0));
        mRotaryLink = dynamic_cast<BaseFamily*>(mRoot->CreateInterface(10, 0));
        ASSERT_NE(mForceLink, nullptr);
        ASSERT_NE(mRotaryLink, nullptr);
        // The force sensor on a sensor-bus port, the rotary sensor on two digital inputs.
        mForceLink->Channel(0)->SetSensorDetected(true);
        mForceSensor =
            mForceLink->AddSensor({mForceLink->GetChannels().value(0)}, kStressStrainForceId, 0, 0);
        mRotarySensor =
            mRotaryLink->AddSensor({mRotaryLink->GetChannels().value(3)}, kStressStrainRotaryId, 0, 0);
        ASSERT_NE(mForceSensor, nullptr);
        ASSERT_NE(mRotarySensor, nullptr);
        mApparatus = dynamic_cast<StressStrainInterface*>(mRoot->CreateInterface(30, 0));
        ASSERT_NE(mApparatus, nullptr);
        mOwn = mApparatus->GetChannels().value(0)->GetSensor();
        ASSERT_NE(mOwn, nullptr);
        mLog = std::make_unique<StressStrainLog>(*mRoot, mOwn);
    }
    void TearDown() override
    {
        mLog.reset();
        BuiltServicesRootTest::TearDown();
    }
    static Halyx::IMeasurement* OfType(Halyx::ISensor* sensor, int32_t type)
    {
        Halyx::IMeasurement* found = nullptr;
        for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(true)) {
            found = measurement->GetMeasurementType() == type ? measurement : found;
        }
        return found;
    }
    // The partner's measurement delivers the values, as its interface's samples would.
    static void Deliver(Halyx::IMeasurement* measurement, const QVector<double>& values)
    {
        QVector<double> pairs;
        for (int i = 0; i < values.size(); ++i) {
            pairs << 0.05 * i << values[i];
        }
        Halyx::IDataStreamProvider* stream = measurement->GetDataStreamProvider();
        Halyx::ZNewDataEventArgs args(pairs.constData(), values.size(), measurement);
        stream->NewDataEvent.Raise(*stream, args);
    }
    void ChooseBoth()
    {
        ASSERT_TRUE(mApparatus->SetForceSensor(mForceSensor->GetEUID()));
        ASSERT_TRUE(mApparatus->SetRotaryMotionSensor(mRotarySensor->GetEUID()));
        mLog->Take();
    }

    BaseFamily* mForceLink = nullptr;  // owned by the root
    BaseFamily* mRotaryLink = nullptr; // owned by the root
    Halyx::ISensor* mForceSensor = nullptr;
    Halyx::ISensor* mRotarySensor = nullptr;
    StressStrainInterface* mApparatus = nullptr; // owned by the root
    Halyx::ISensor* mOwn = nullptr;
    std::unique_ptr<StressStrainLog> mLog;
};

// Force and rotary values pair in arrival order into (force x 5, turn x 0.001 / 6.28318); a value
// without its partner waits for it, and a new run discards what waits.
TEST_F(StressStrainTest, ValuesPairInArrivalOrderAndTheRestWaits)
{
    ChooseBoth();
    EXPECT_EQ(mOwn->GetSensorID(), StressStrainInterface::kSensorId);
    ASSERT_TRUE(mApparatus->PrepareSampling());
    QVector<double> stress;
    QVector<double> strain;
    mLog->Follow(mOwn->GetMeasurementByID(1), stress);
    mLog->Follow(mOwn->GetMeasurementByID(2), strain);
    Halyx::IMeasurement* force = OfType(mForceSensor, StressStrainInterface::kForceMeasurementType);
    Halyx::IMeasurement* rotary = OfType(mRotarySensor, StressStrainInterface::kAngleMeasurementType);
    ASSERT_NE(force, nullptr);
    ASSERT_NE(rotary, nullptr);

    const struct Step
    {
        QVector<double> force;
        QVector<double> rotary;
        bool newRun;
        QVector<double> stress;
        QVector<double> strain;
    } steps[] = {
        {{1, 2, 3}, {6283.18, 0}, false, {5, 10}, {1.0, 0.0}},
        {{}, {100}, false, {15}, {100 * 0.001 / 6.28318}},
        {{4}, {}, false, {}, {}},
        {{}, {}, true, {}, {}},
        {{}, {7}, false, {}, {}},
        {{-2}, {}, false, {-10}, {7 * 0.001 / 6.28318}},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        stress.clear();
        strain.clear();
        if (step.newRun) {
            ASSERT_TRUE(mApparatus->PrepareSampling());
        }
        Deliver(force, step.force);
        Deliver(rotary, step.rotary);
        mApparatus->PollForData();
        ASSERT_EQ(stress.size(), step.stress.size());
        ASSERT_EQ(strain.size(), step.strain.size());
        for (int i = 0; i < stress.size(); ++i) {
            EXPECT_DOUBLE_EQ(stress[i], step.stress[i]);
            EXPECT_DOUBLE_EQ(strain[i], step.strain[i]);
        }
    }
}

// Partners are chosen by EUID: a sensor without the measurement asked for changes nothing; the own
// sensor is announced once both partners are available and withdrawn when one goes; an unknown EUID
// or a removed measurement clears the side.
TEST_F(StressStrainTest, PartnersComeAndGoWithTheirEvents)
{
    EXPECT_FALSE(mApparatus->IsConnected());
    EXPECT_FALSE(mOwn->IsConnected());
    EXPECT_FALSE(mApparatus->SetForceSensor(mRotarySensor->GetEUID()));
    EXPECT_TRUE(mLog->Take().isEmpty());

    EXPECT_TRUE(mApparatus->SetForceSensor(mForceSensor->GetEUID()));
    EXPECT_EQ(mLog->Take(), QStringList{"usage force 4103 none"});
    EXPECT_TRUE(mApparatus->SetRotaryMotionSensor(mRotarySensor->GetEUID()));
    EXPECT_EQ(mLog->Take(), (QStringList{"own connected", "usage rotary 21131 none"}));
    EXPECT_TRUE(mApparatus->IsConnected());
    EXPECT_TRUE(mOwn->IsConnected());
    QUuid euid;
    int32_t type = 0;
    EXPECT_TRUE(mApparatus->GetForceSensor(euid, type));
    EXPECT_EQ(euid, mForceSensor->GetEUID());
    EXPECT_EQ(type, kStressStrainForceId);
    EXPECT_EQ(mApparatus->GetStressStrainInterface(), mApparatus);

    // The force sensor's link goes: its disconnection withdraws the own sensor; its return brings it back.
    mForceLink->mConnected = false;
    Halyx::SensorEventArgs gone(mForceSensor);
    mRoot->SensorDisconnected.Raise(*mRoot, gone);
    EXPECT_EQ(mLog->Take(), QStringList{"own disconnected"});
    EXPECT_FALSE(mApparatus->IsConnected());
    EXPECT_FALSE(mApparatus->GetForceSensor(euid, type));
    EXPECT_EQ(euid, mForceSensor->GetEUID());
    mForceLink->mConnected = true;
    Halyx::SensorEventArgs back(mForceSensor);
    mRoot->SensorConnected.Raise(*mRoot, back);
    EXPECT_EQ(mLog->Take(), QStringList{"own connected"});

    // An EUID no sensor has clears the side.
    EXPECT_FALSE(mApparatus->SetForceSensor(QUuid::createUuid()));
    EXPECT_EQ(mLog->Take(), (QStringList{"usage force none 4103", "own disconnected"}));
    QUuid force;
    QUuid rotary;
    EXPECT_FALSE(mApparatus->GetSensorEUIDs(force, rotary));

    // The rotary sensor leaves with its measurements: the side is let go before they are deleted.
    EXPECT_TRUE(mApparatus->SetForceSensor(mForceSensor->GetEUID()));
    mRotaryLink->RemoveChannelSensor(mRotaryLink->GetChannels().value(3), false, false, nullptr);
    EXPECT_FALSE(mApparatus->GetRotaryMotionSensor(euid, type));
    EXPECT_TRUE(euid.isNull());
    EXPECT_FALSE(mApparatus->IsConnected());
    EXPECT_TRUE(mApparatus->GetPartnerSensors(mOwn).isEmpty());
    mApparatus->PollForData();
}

// The chosen partners are saved as braced EUIDs and chosen again from them; an apparatus short of a
// partner saves neither, and one read without them chooses none.
TEST_F(StressStrainTest, PartnersAreSavedAndChosenAgain)
{
    QDomDocument document;
    QDomElement half = document.createElement(QStringLiteral("Interface"));
    ASSERT_TRUE(mApparatus->SetForceSensor(mForceSensor->GetEUID()));
    mApparatus->SaveSettings(half);
    EXPECT_FALSE(half.hasAttribute(QStringLiteral("ForceSensorEUID")));
    EXPECT_FALSE(half.hasAttribute(QStringLiteral("RMSEUID")));

    ChooseBoth();
    QDomElement saved = document.createElement(QStringLiteral("Interface"));
    mApparatus->SaveSettings(saved);
    EXPECT_EQ(saved.attribute(QStringLiteral("ForceSensorEUID")), mForceSensor->GetEUID().toString());
    EXPECT_EQ(saved.attribute(QStringLiteral("RMSEUID")), mRotarySensor->GetEUID().toString());
    EXPECT_TRUE(saved.attribute(QStringLiteral("RMSEUID")).startsWith(QLatin1Char('{')));

    StressStrainInterface restored;
    restored.OpenSettings(saved);
    EXPECT_TRUE(restored.ApplySavedSensors());
    QUuid force;
    QUuid rotary;
    ASSERT_TRUE(restored.GetSensorEUIDs(force, rotary));
    EXPECT_EQ(force, mForceSensor->GetEUID());
    EXPECT_EQ(rotary, mRotarySensor->GetEUID());
    mLog->Take();

    StressStrainInterface blank;
    QDomElement empty = document.createElement(QStringLiteral("Interface"));
    empty.setAttribute(QStringLiteral("RMSEUID"), QStringLiteral("not a uuid"));
    blank.OpenSettings(empty);
    EXPECT_TRUE(blank.GetSavedForceEuid().isNull());
    EXPECT_TRUE(blank.GetSavedRotaryEuid().isNull());
    EXPECT_FALSE(blank.ApplySavedSensors());
    EXPECT_EQ(mLog->Take(), (QStringList{"usage force none none", "usage rotary none none"}));
}

// The root saves the apparatus with the hardware and, loading it back, binds it to the same partners.
TEST_F(StressStrainTest, TheRootsSettingsBringThePartnersBack)
{
    ChooseBoth();
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    document.appendChild(section);
    ASSERT_EQ(mRoot->SaveSettings(section), 0);
    const QUuid force = mForceSensor->GetEUID();
    const QUuid rotary = mRotarySensor->GetEUID();
    mLog.reset();

    ASSERT_EQ(mRoot->LoadSettings(section), 0);
    StressStrainInterface* loaded = nullptr;
    for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
        loaded = loaded != nullptr ? loaded : dynamic_cast<StressStrainInterface*>(interface);
    }
    ASSERT_NE(loaded, nullptr);
    QUuid loadedForce;
    QUuid loadedRotary;
    ASSERT_TRUE(loaded->GetSensorEUIDs(loadedForce, loadedRotary));
    EXPECT_EQ(loadedForce, force);
    EXPECT_EQ(loadedRotary, rotary);
    ASSERT_EQ(loaded->GetSensors().size(), 1);
    EXPECT_EQ(loaded->GetSensors().first()->GetSensorID(), StressStrainInterface::kSensorId);
}

// Two apparatus in one experiment each find their partners again, not only the last one loaded.
TEST_F(StressStrainTest, EveryLoadedApparatusFindsItsPartners)
{
    ChooseBoth();
    auto* second = dynamic_cast<StressStrainInterface*>(mRoot->CreateInterface(30, 0));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->SetForceSensor(mForceSensor->GetEUID()));
    ASSERT_TRUE(second->SetRotaryMotionSensor(mRotarySensor->GetEUID()));
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    document.appendChild(section);
    ASSERT_EQ(mRoot->SaveSettings(section), 0);
    const QUuid savedForce = mForceSensor->GetEUID();
    const QUuid savedRotary = mRotarySensor->GetEUID();
    mLog.reset();

    ASSERT_EQ(mRoot->LoadSettings(section), 0);
    int bound = 0;
    for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
        QUuid force;
        QUuid rotary;
        if (auto* apparatus = dynamic_cast<StressStrainInterface*>(interface)) {
            EXPECT_TRUE(apparatus->GetSensorEUIDs(force, rotary));
            bound += force == savedForce && rotary == savedRotary ? 1 : 0;
        }
    }
    EXPECT_EQ(bound, 2);
}

// Zeroing the apparatus zeroes both partners; without both there is nothing to zero.
TEST_F(StressStrainTest, ZeroingNeedsBothPartners)
{
    EXPECT_FALSE(mApparatus->ResetSensor(0));
    ChooseBoth();
    EXPECT_TRUE(mApparatus->ResetSensor(0));
    EXPECT_TRUE(mOwn->Zero());
}

} // namespace
