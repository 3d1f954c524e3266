/*
 * Builds a small in-memory hardware tree that matcher tests can fill by hand and inspect
 * afterwards. A world holds interfaces and loose sensors; an interface holds its channels, plugged
 * sensors and outputs, and a sensor holds its measurements, while the links across the tree are
 * plain pointers. The constructor fake adds to that world on request and logs what it was asked
 * for, and the root fake answers queries from the same world, so hardware made through one shows
 * up at once in the other. Both keep a reference to the world, which therefore has to outlive
 * them. Objects sit behind unique_ptr, so references handed out by the Add methods stay valid
 * while the vectors grow.
 */
#pragma once

#include "support/FakeHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/matching/IHardwareConstructor.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Hardware objects for the matcher tests: interfaces with numbered channels of a kind, sensors that sit
// on channels or on none, their measurements and outputs. A MatchWorld owns them all and lists them
// as the hardware root does.

class MatchMeasurement : public Halyx::IMeasurement
{
public:
    MatchMeasurement(Halyx::ISensor* sensor, int32_t id, bool internal)
        : mSensor(sensor), mID(id), mInternal(internal)
    {
    }
    int32_t GetID() const override { return mID; }
    QUuid GetEUID() const override { return mEUID; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    bool IsInternal() const override { return mInternal; }
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 0.0; }

    Halyx::ISensor* mSensor; // not owned
    int32_t mID;
    bool mInternal;
    // A fresh UUID is drawn per object, so two measurements with the same ID can still be told
    // apart by EUID.
    QUuid mEUID = QUuid::createUuid();
};

class MatchOutput : public Halyx::IOutput
{
public:
    explicit MatchOutput(int32_t id) : mID(id) {}
    // The type is the ID given at construction, cast to unsigned: 12 stays 12, while a negative ID
    // would wrap to a very large number.
    uint32_t GetOutputType() const override { return static_cast<uint32_t>(mID); }
    QUuid GetEUID() const override { return mEUID; }

    int32_t mID;
    QUuid mEUID = QUuid::createUuid();
};

class MatchChannel : public Halyx::IInterfaceChannel
{
public:
    // The kind decides how MatchConstructor uses the channel: 4 takes an output, 1 to 3 take a
    // sensor, and with another kind it places neither there.
    MatchChannel(Halyx::IInterface* interface, int32_t kind, int32_t number)
        : mInterface(interface), mKind(kind), mNumber(number)
    {
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetChannelID() const override { return mNumber; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }
    int32_t GetChannelType() const override { return mKind; }

    Halyx::IInterface* mInterface; // not owned
    int32_t mKind;
    int32_t mNumber;
    // Null means the channel is free. PlugSensor sets this together with the sensor's own channel
    // list, so code that changes one side by hand has to change the other too.
    Halyx::ISensor* mSensor = nullptr; // not owned
    Halyx::IOutput* mOutput = nullptr; // not owned
};

class MatchSensor : public Halyx::ISensor
{
public:
    explicit MatchSensor(int32_t id) : mID(id) {}
    QString GetName() const override { return QStringLiteral("Sensor %1").arg(mID); }
    QUuid GetEUID() const override { return mEUID; }
    int32_t GetSensorID() const override { return mID; }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }
    // The flag is ignored: internal measurements are listed along with the others, in the order
    // they were added. Code under test that wants them left out has to check IsInternal itself.
    QList<Halyx::IMeasurement*> GetMeasurements(bool = true) const override
    {
        QList<Halyx::IMeasurement*> list;
        for (const auto& measurement : mMeasurements) {
            list.append(measurement.get());
        }
        return list;
    }
    MatchMeasurement& AddMeasurement(int32_t id, bool internal = false)
    {
        // The measurement keeps this sensor's address, so a sensor must not be copied or moved
        // once it has measurements. Being held by unique_ptr in the interface or the world keeps
        // it in place.
        mMeasurements.push_back(std::make_unique<MatchMeasurement>(this, id, internal));
        return *mMeasurements.back();
    }

    int32_t mID;
    QUuid mEUID = QUuid::createUuid();
    Halyx::IInterface* mInterface = nullptr;      // not owned
    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned
    std::vector<std::unique_ptr<MatchMeasurement>> mMeasurements;
};

class MatchInterface : public Halyx::IInterface
{
public:
    MatchInterface(int32_t type, int32_t subType) : mType(type), mSubType(subType) {}
    QString GetName() const override { return QStringLiteral("Interface %1").arg(mType); }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    QUuid GetEUID() const override { return mEUID; }
    QVector<Halyx::ISensor*> GetSensors() const override
    {
        // The list is built anew on each call and holds borrowed pointers. A list taken earlier
        // does not show sensors plugged later.
        QVector<Halyx::ISensor*> list;
        for (const auto& sensor : mSensors) {
            list.append(sensor.get());
        }
        return list;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        QVector<Halyx::IInterfaceChannel*> list;
        for (const auto& channel : mChannels) {
            list.append(channel.get());
        }
        return list;
    }
    QVector<Halyx::IOutput*> GetOutputs() const override
    {
        QVector<Halyx::IOutput*> list;
        for (const auto& output : mOutputs) {
            list.append(output.get());
        }
        return list;
    }
    int32_t GetAccessoryType() const override { return mAccessoryDeviceType; }
    // Polling finds nothing here; it is merely counted, so a test can check whether and how often
    // the code under test asked for it.
    void PollForConnections() override { ++mConnectionPolls; }
    bool IsBusy() const override { return mBusy; }

    MatchChannel& AddChannel(int32_t kind, int32_t number)
    {
        mChannels.push_back(std::make_unique<MatchChannel>(this, kind, number));
        return *mChannels.back();
    }
    // Channels kind by kind, numbered from first.
    void AddChannels(int32_t kind, int count, int32_t first)
    {
        // For example, kind 1, count 3 and first 10 give channels 10, 11 and 12. A count of zero
        // adds none. Numbers already in use are not checked for.
        for (int i = 0; i < count; ++i) {
            AddChannel(kind, first + i);
        }
    }
    // Returns the first channel with the number, or null when there is none. If two channels
    // shared a number, the later one could not be reached this way, so a layout should keep
    // numbers distinct across kinds.
    MatchChannel* FindChannel(int32_t number) const
    {
        for (const auto& channel : mChannels) {
            if (channel->mNumber == number) {
                return channel.get();
            }
        }
        return nullptr;
    }
    // A sensor of that datasheet ID on the channels with those numbers (none: on the interface only).
    MatchSensor& PlugSensor(int32_t id, const QVector<int32_t>& channelNumbers)
    {
        mSensors.push_back(std::make_unique<MatchSensor>(id));
        MatchSensor& sensor = *mSensors.back();
        sensor.mInterface = this;
        // Numbers without a channel are skipped silently, so plugging on {1, 9} where 9 does not
        // exist leaves the sensor on channel 1 alone. Whether a channel is already taken is not
        // checked here; CreateSensor makes that check before it calls.
        for (int32_t number : channelNumbers) {
            MatchChannel* channel = FindChannel(number);
            if (channel != nullptr) {
                channel->mSensor = &sensor;
                sensor.mChannels.append(channel);
            }
        }
        return sensor;
    }
    // An output on the channel with that number (made as an output channel when missing).
    MatchOutput& AddOutput(int32_t id, int32_t channelNumber)
    {
        // An existing channel is used whatever its kind and whatever output it had; kind 4 is
        // given just to a channel made here. CreateOutput passes either a free output channel or a
        // number meant to be new.
        MatchChannel* channel = FindChannel(channelNumber);
        if (channel == nullptr) {
            channel = &AddChannel(4, channelNumber);
        }
        mOutputs.push_back(std::make_unique<MatchOutput>(id));
        channel->mOutput = mOutputs.back().get();
        return *mOutputs.back();
    }

    int32_t mType;
    int32_t mSubType;
    QUuid mEUID = QUuid::createUuid();
    int32_t mAccessoryDeviceType = 0;
    bool mBusy = false;
    int mConnectionPolls = 0;
    std::vector<std::unique_ptr<MatchChannel>> mChannels;
    std::vector<std::unique_ptr<MatchSensor>> mSensors;
    std::vector<std::unique_ptr<MatchOutput>> mOutputs;
};

// Everything the root holds: its interfaces in list order and the sensors that sit on none.
class MatchWorld
{
public:
    MatchInterface& AddInterface(int32_t type, int32_t subType = 0)
    {
        mInterfaces.push_back(std::make_unique<MatchInterface>(type, subType));
        return *mInterfaces.back();
    }
    MatchSensor& AddFreeSensor(int32_t id)
    {
        mFreeSensors.push_back(std::make_unique<MatchSensor>(id));
        return *mFreeSensors.back();
    }
    QVector<Halyx::IInterface*> Interfaces() const
    {
        QVector<Halyx::IInterface*> list;
        for (const auto& interface : mInterfaces) {
            list.append(interface.get());
        }
        return list;
    }
    // Free sensors first, then each interface's sensors in list order.
    QVector<Halyx::ISensor*> Sensors() const
    {
        QVector<Halyx::ISensor*> list;
        for (const auto& sensor : mFreeSensors) {
            list.append(sensor.get());
        }
        for (const auto& interface : mInterfaces) {
            // Sensors plugged into an interface are owned by that interface, so they are gathered
            // from there and not kept a second time in the world.
            list += interface->GetSensors();
        }
        return list;
    }
    Halyx::IInterfaceChannel* FindChannelOfOutput(const Halyx::IOutput* output) const
    {
        for (const auto& interface : mInterfaces) {
            for (const auto& channel : interface->mChannels) {
                // Channels without an output are passed over first; otherwise a null argument
                // would match the first empty channel. As it stands, null finds nothing.
                if (channel->mOutput != nullptr && channel->mOutput == output) {
                    return channel.get();
                }
            }
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<MatchInterface>> mInterfaces;
    std::vector<std::unique_ptr<MatchSensor>> mFreeSensors;
};

// Makes hardware in a MatchWorld as the hardware root would and notes every call, in order.
class MatchConstructor : public IHardwareConstructor
{
public:
    explicit MatchConstructor(MatchWorld& world) : mWorld(world) {}

    Halyx::IInterface* CreateInterface(int32_t type, int32_t subType) override
    {
        // The call is noted before the refusal check, so a refused request still appears in
        // mCalls. Types 7 and 0 give "interface 7/0".
        mCalls << QStringLiteral("interface %1/%2").arg(type).arg(subType);
        if (mRefuseInterfaces) {
            return nullptr;
        }
        MatchInterface& interface = mWorld.AddInterface(type, subType);
        if (mLayout) {
            // The layout runs after the interface has joined the world and before the caller sees
            // it, so the matcher receives it with its channels in place.
            mLayout(interface);
        }
        return &interface;
    }
    Halyx::IInterface* ApplyAccessoryType(Halyx::IInterface* interface, int32_t kind) override
    {
        mCalls << QStringLiteral("accessory %1 on %2").arg(kind).arg(interface->GetType());
        if (mRefuseAccessories) {
            return nullptr;
        }
        // The cast is unchecked, so the interface must come from a MatchWorld, and it must not be
        // null because the log line above has already read its type. On refusal the accessory type
        // stays as it was.
        static_cast<MatchInterface*>(interface)->mAccessoryDeviceType = kind;
        return interface;
    }
    Halyx::IOutput* CreateOutput(Halyx::IInterface* interface, int32_t outputId) override
    {
        mCalls << QStringLiteral("output %1").arg(outputId);
        auto* owner = static_cast<MatchInterface*>(interface);
        for (const auto& channel : owner->mChannels) {
            // The first output channel without an output wins, in the order the channels were
            // added, so repeated requests fill the channels one after another.
            if (channel->mKind == 4 && channel->mOutput == nullptr) {
                return &owner->AddOutput(outputId, channel->mNumber);
            }
        }
        // With no free output channel, a number past the usual ones is made up from the channel
        // count: three channels give 103. AddOutput finds no such channel and creates it, which
        // raises the count, so the next request gets 104.
        return &owner->AddOutput(outputId, 100 + static_cast<int32_t>(owner->mChannels.size()));
    }
    // On the numbered sensor channel of the interface when it is free, else a free sensor.
    Halyx::ISensor* CreateSensor(Halyx::IInterface* interface, int32_t sensorId, int32_t channel) override
    {
        // The log shows what was asked, not where the sensor ended up. Sensor 12 for channel 3
        // reads "sensor 12 on 3 (3)" even if that channel is taken and a free sensor is made;
        // without an interface it reads "sensor 12 on none (3)".
        const QString where = interface != nullptr ? QString::number(channel) : QStringLiteral("none");
        mCalls << QStringLiteral("sensor %1 on %2 (%3)").arg(sensorId).arg(where).arg(channel);
        auto* owner = static_cast<MatchInterface*>(interface);
        MatchChannel* target = owner != nullptr ? owner->FindChannel(channel) : nullptr;
        MatchSensor* sensor = nullptr;
        if (target != nullptr && target->mKind >= 1 && target->mKind <= 3 && target->mSensor == nullptr) {
            sensor = &owner->PlugSensor(sensorId, {channel});
        } else {
            sensor = &mWorld.AddFreeSensor(sensorId);
        }
        // An ID missing from the map yields an empty list, so the sensor is made without
        // measurements. Those listed are added as non-internal.
        for (int32_t id : mMeasurementsOf.value(sensorId)) {
            sensor->AddMeasurement(id);
        }
        return sensor;
    }

    MatchWorld& mWorld;
    QStringList mCalls;
    // Channels given to every interface made.
    std::function<void(MatchInterface&)> mLayout;
    // Measurement IDs of the sensors made, by datasheet ID.
    QMap<int32_t, QVector<int32_t>> mMeasurementsOf;
    bool mRefuseInterfaces = false;
    bool mRefuseAccessories = false;
};

// The process's hardware root over a MatchWorld: it lists the world's interfaces and sensors and finds
// the channel of an output.
class MatchRoot : public FakeHardwareRoot
{
public:
    explicit MatchRoot(MatchWorld& world) : mWorld(world) {}
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mWorld.Interfaces(); }
    Halyx::SensorList GetSensors() const override { return mWorld.Sensors(); }
    // Every interface of the world is a real one.
    QVector<Halyx::IInterface*> GetMatchedInterfaces(int32_t type, bool) const override
    {
        QVector<Halyx::IInterface*> list;
        for (Halyx::IInterface* interface : mWorld.Interfaces()) {
            // Type 0 stands for any type. The second argument is ignored because the fake world
            // has no virtual interfaces to leave out.
            if (type == 0 || interface->GetType() == type) {
                list.append(interface);
            }
        }
        return list;
    }
    Halyx::SensorList GetMatchedSensors() const override { return mWorld.Sensors(); }
    Halyx::IInterfaceChannel* FindChannelOfOutput(const Halyx::IOutput* output) const override
    {
        return mWorld.FindChannelOfOutput(output);
    }

    MatchWorld& mWorld;
};
