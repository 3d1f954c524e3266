/*
 * Saves and reloads sensors and interfaces through XML attributes, with ways to make a load fail.
 * The factories build an object from its type or id, and its open methods then fill in the rest
 * from the element. Sensors hang on channels, and an interface works out its sensor list from
 * those channels each time, so emptying a channel also ends the interface's ownership. Factories
 * and interfaces share a journal by reference, which must outlive them.
 */
#pragma once

#include "core/xml/XmlAttributes.h"
#include "hardware/IInterfaceFactory.h"
#include "hardware/RootFakes.h"
#include "hardware/sensors/ISensorFactory.h"

#include <QSet>

#include <memory>
#include <stdexcept>
#include <vector>

// A sensor that saves its datasheet id and a label, and can be told to throw while it loads.
class SavedSensor : public JournalSensor
{
public:
    using JournalSensor::JournalSensor;

    bool Save(QDomElement& element) const override
    {
        WriteIntAttribute(element, QStringLiteral("ID"), GetSensorID());
        element.setAttribute(QStringLiteral("Label"), mLabel);
        return true;
    }
    // Restores the label only; the id is fixed at construction, so the reader must take it from
    // the element before it can make the sensor.
    bool Open(const QDomElement& element) override
    {
        // Checked first, so a load that throws leaves the old label in place.
        if (element.hasAttribute(QStringLiteral("Throw"))) {
            throw std::runtime_error("unreadable sensor");
        }
        mLabel = element.attribute(QStringLiteral("Label"));
        return true;
    }
    // Leaves a label of its own, so a test can tell a sensor given defaults from a loaded one.
    void ApplyModelDefaults() override { mLabel = QStringLiteral("default"); }

    QString mLabel;
};

// Makes SavedSensors for the ids it knows; 266 is a digital-adapter part that needs configuring.
class SavedSensorFactory : public ISensorFactory
{
public:
    explicit SavedSensorFactory(QStringList& journal) : mJournal(journal) {}
    KorvoSensor* NewSensor(int32_t id) override
    {
        // Any other id yields null, which callers must handle. A sensor that is returned belongs
        // to the caller.
        if (id != 100 && id != 101 && id != 266) {
            return nullptr;
        }
        auto* sensor = new SavedSensor(mJournal, QStringLiteral("sensor %1").arg(id), id);
        // Both flags are true for 266 and false for 100 and 101.
        sensor->mAdapterPart = id == 266;
        sensor->mNeedsConfiguration = id == 266;
        return sensor;
    }

private:
    QStringList& mJournal;
};

// A channel that holds a sensor until the root empties it; a sticky one ignores that.
class SavedChannel : public Halyx::IInterfaceChannel
{
public:
    SavedChannel(Halyx::IInterface* interface, Halyx::ISensor* sensor, bool sticky)
        : mInterface(interface), mSensor(sensor), mSticky(sticky)
    {
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetChannelID() const override { return 0; }
    // Forgets the sensor without deleting it. The interface no longer finds it afterwards, so
    // whoever empties the channel becomes responsible for the sensor. A sticky channel keeps it,
    // and the interface still deletes it.
    void ClearSensor() override
    {
        if (!mSticky) {
            mSensor = nullptr;
        }
    }

private:
    Halyx::IInterface* mInterface;
    Halyx::ISensor* mSensor; // owned by the interface while held
    bool mSticky;
};

// An interface that saves its type, subtype, EUID and device tag and restores a number of channel
// sensors. It owns the sensors its channels hold.
class SavedInterface : public Halyx::IInterface
{
public:
    SavedInterface(QStringList& journal, int32_t type, int32_t subtype)
        : mJournal(journal), mType(type), mSubType(subtype)
    {
    }
    ~SavedInterface() override
    {
        // Written before the sensors go, so this line precedes any that their destruction adds.
        mJournal.append(QStringLiteral("delete ") + GetName());
        // Relies on GetSensors() listing a shared sensor once, which prevents a double delete. The
        // channels are still alive here, as members are destroyed after this body.
        for (Halyx::ISensor* sensor : GetSensors()) {
            delete sensor;
        }
    }

    QString GetName() const override { return QStringLiteral("interface %1").arg(mType); }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    QUuid GetEUID() const override { return mEUID; }
    QString GetDeviceLabel() const override { return mTag; }
    void SetDeviceLabel(const QString& tag) override { mTag = tag; }
    QString GetChannelLabelPrefix() const override { return mQualifier; }
    // Goes to mQualifier, apart from the tag that SetDeviceLabel() writes, and is not among the
    // saved attributes.
    void StoreDeviceLabel(const QString& qualifier) override { mQualifier = qualifier; }
    // Derived from the tag, so loading or changing the tag can change the answer: "x1" is virtual,
    // "X1" is not.
    bool IsVirtualDevice() const override { return mTag.startsWith(QLatin1Char('x')); }
    bool IsConcreteInterface() const override { return mSaved; }
    QVector<Halyx::ISensor*> GetSensors() const override
    {
        QVector<Halyx::ISensor*> sensors;
        for (const auto& channel : mChannels) {
            // Empty channels and repeats are skipped. Three channels holding A, A and nothing give
            // one sensor, and one is also the count that SaveSettings() writes.
            if (channel->GetSensor() != nullptr && !sensors.contains(channel->GetSensor())) {
                sensors.append(channel->GetSensor());
            }
        }
        return sensors;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        QVector<Halyx::IInterfaceChannel*> channels;
        for (const auto& channel : mChannels) {
            channels.append(channel.get());
        }
        return channels;
    }
    bool SaveSettings(QDomElement& element) const override
    {
        WriteIntAttribute(element, QStringLiteral("Type"), mType);
        WriteIntAttribute(element, QStringLiteral("SubType"), mSubType);
        element.setAttribute(QStringLiteral("EUID"), mEUID.toString());
        element.setAttribute(QStringLiteral("Tag"), mTag);
        WriteIntAttribute(element, QStringLiteral("Sensors"), GetSensors().size());
        return true;
    }
    bool OpenIdentity(const QDomElement& element) override
    {
        // Replaces the random EUID from construction. A missing or malformed attribute gives a
        // null QUuid. Type and subtype are not read here, since the constructor takes them.
        mEUID = QUuid(element.attribute(QStringLiteral("EUID")));
        mTag = element.attribute(QStringLiteral("Tag"));
        return true;
    }
    bool OpenSettings(const QDomElement& element) override
    {
        // Thrown before a channel is added, so the interface keeps the identity it has but gains
        // no sensors.
        if (element.hasAttribute(QStringLiteral("Throw"))) {
            throw std::runtime_error("unreadable channels");
        }
        int sensors = 0;
        ReadIntAttribute(element, QStringLiteral("Sensors"), sensors);
        // Capped at 8: a saved count of 12 on type 18 restores "0 on 18" to "7 on 18". Zero or a
        // negative count adds none. New channels are appended to those already held.
        for (int i = 0; i < sensors && i < 8; ++i) {
            Hold(new JournalSensor(mJournal, QStringLiteral("%1 on %2").arg(i).arg(mType)));
        }
        return true;
    }
    // Only records the call; channels and sensors stay as they were.
    void ResetInterface() override { mJournal.append(QStringLiteral("remove sensors ") + GetName()); }

    // Takes ownership of the sensor on a new channel.
    void Hold(Halyx::ISensor* sensor, bool sticky = false)
    {
        mChannels.push_back(std::make_unique<SavedChannel>(this, sensor, sticky));
    }

    // Returned by IsConcreteInterface(); a test clears it to play an interface that is not
    // concrete.
    bool mSaved = true;

private:
    QStringList& mJournal;
    int32_t mType;
    int32_t mSubType;
    QUuid mEUID = QUuid::createUuid();
    QString mTag;
    QString mQualifier;
    // Held through pointers, so those given out by GetChannels() stay valid when Hold() adds more.
    std::vector<std::unique_ptr<SavedChannel>> mChannels;
};

// Builds SavedInterfaces of every type but 99.
class SavedInterfaceFactory : public IInterfaceFactory
{
public:
    explicit SavedInterfaceFactory(QStringList& journal) : mJournal(journal) {}
    Halyx::IInterface* NewInterface(int32_t type, int32_t subtype, ISensorChannelIDAcquirer*) override
    {
        // The null for 99 gives tests a type that cannot be built. Otherwise the caller receives a
        // new interface to own.
        return type == 99 ? nullptr : new SavedInterface(mJournal, type, subtype);
    }

private:
    QStringList& mJournal;
};
