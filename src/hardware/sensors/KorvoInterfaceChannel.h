#pragma once

#include "hardware/api/IInterface.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

class ISensorHost;
class KorvoOutput;
class KorvoSensor;

// One input or output position of an interface: a sensor port, an analog or digital input, a built-in
// sensor position or an output. Its interface creates it from the interface datasheet and owns it;
// most questions it cannot answer itself go to that interface with the channel's id.
class KorvoInterfaceChannel : public Halyx::IInterfaceChannel
{
public:
    // Channel types as the datasheet's "Type" names them.
    enum ChannelType : int32_t
    {
        kOtherChannel = 0,
        kDigitalChannel = 1,
        kAnalogChannel = 2,
        kModulonChannel = 3,
        kOutputChannel = 4,
    };

    KorvoInterfaceChannel() = default;
    ~KorvoInterfaceChannel() override = default;
    KorvoInterfaceChannel(const KorvoInterfaceChannel&) = delete;
    KorvoInterfaceChannel& operator=(const KorvoInterfaceChannel&) = delete;

    // ---- Halyx::IInterfaceChannel ----
    Halyx::IInterface* GetInterface() const override;
    Halyx::ISensor* GetSensor() const override;
    void SetSensor(Halyx::ISensor* sensor) override;
    Halyx::ISensor* GetDigitalAdapter(int32_t& port) const override;
    Halyx::IOutput* GetOutput() const override;
    bool WithdrawOutput() override;
    bool RestoreOutput() override;
    QString GetName() const override;
    QString GetProbeName() const override { return mProbeName; }
    int32_t GetChannelType() const override { return mChannelType; }
    int32_t GetProbeType() const override { return mProbeType; }
    int32_t GetChannelID() const override { return mChannelID; }
    int32_t GetSensorDisplayOrder() const override { return mSensorDisplayOrder; }
    bool IsSensorConnected() const override;
    bool GetSensorChoices(QVector<int32_t>& ids, QStringList& names, bool flag) const override;
    Halyx::ISensor* SetSensorID(int32_t sensorID) override;
    void SetProbeType(int32_t probe) override;
    bool IsSensorDetected() const override { return mSensorDetected; }
    void SetSensorDetected(bool detected) override { mSensorDetected = detected; }
    bool IsGainInput(int32_t a, int32_t b) const override;
    int32_t ReadSensorId(int32_t a, int32_t b) override;
    bool WriteChannelWord(int32_t a, int32_t b) override;
    bool AddDigitalEvent(Halyx::ICustomTimer* event) override;
    QVector<Halyx::ICustomTimer*> GetDigitalEvents() const override { return mDigitalEvents; }
    bool RemoveDigitalEvent(Halyx::ICustomTimer* event) override;
    void ClearDigitalEvents() override { mDigitalEvents.clear(); }
    bool HasDigitalEvents() const override { return !mDigitalEvents.isEmpty(); }
    bool IsKX900AuxiliaryChannel() const override;
    bool IsKX900AuxiliaryAnalogChannel() const override;
    bool IsKX900AuxiliaryDigitalChannel() const override;
    void TakeOverFrom(Halyx::IInterfaceChannel* other) override;
    bool IsChannelID41To44() const override;
    bool IsAnalogInputChannel() const override;
    QVector<Halyx::ISensor*> GetAssignedSensors() const override;
    // Lets go of the sensor without telling anyone (the root empties channels of a departing interface).
    void ClearSensor() override { mSensor = nullptr; }

    // The name came from the localised channel qualifier.
    virtual bool HasQualifierName() const { return mHasQualifierName; }
    // The position of the channel among those of its number; 0 for the first.
    virtual int32_t GetOrdinal() const { return mOrdinal; }
    virtual bool IsEnabled() const { return mEnabled; }
    // Some sensor lists the channel among those it needs.
    virtual bool IsOccupied() const { return mOccupied; }
    // The channel holds state of its own beyond its sensor: custom timers bound to it.
    virtual bool HasValue() const { return HasDigitalEvents(); }

    // An analog channel whose name says it is an output.
    bool IsAnalogOutputChannel() const;
    // The first channel of the list that holds the sensor; null for a null sensor or no match.
    static Halyx::IInterfaceChannel* FindChannelWithSensor(const QVector<Halyx::IInterfaceChannel*>& channels,
                                                           const Halyx::ISensor* sensor);
    // The pattern ("%1") that names a probe set on a photogate port of a timing adapter; set by the
    // application, empty until then.
    static void SetProbeNamePattern(const QString& pattern);
    static QString GetProbeNamePattern();

    // ---- What the interface that creates the channel sets ----
    ISensorHost* GetKorvoInterface() const { return mInterface; }
    KorvoSensor* GetKorvoSensor() const { return mSensor; }
    KorvoOutput* GetKorvoOutput() const { return mOutput; }
    void SetInterface(ISensorHost* interface) { mInterface = interface; }
    void SetChannelID(int32_t id) { mChannelID = id; }
    void SetChannelType(int32_t type) { mChannelType = type; }
    void SetSensorDisplayOrder(int32_t order) { mSensorDisplayOrder = order; }
    // Without plug detection a sensor counts as detected until the interface says otherwise.
    void SetPlugDetect(bool plugDetect);
    bool HasPlugDetect() const { return mPlugDetect; }
    bool LacksPlugDetect() const override { return !mPlugDetect; }
    // The channel name, whether it has one of its own and whether it came from the qualifier.
    void SetName(const QString& name, bool hasName, bool hasQualifierName);
    bool HasName() const { return mHasName; }
    void SetNameTag(const QString& nameTag) { mNameTag = nameTag; }
    QString GetNameTag() const { return mNameTag; }
    // The output is deleted by the interface, not by the channel.
    void SetOutput(KorvoOutput* output) { mOutput = output; }
    // Which input of its sensor the channel carries; set with the sensor.
    void SetInputPosition(int32_t position) { mInputPosition = position; }
    int32_t GetInputPosition() const { return mInputPosition; }
    void SetOrdinal(int32_t ordinal) { mOrdinal = ordinal; }
    // A saved probe name replaces the one the probe type composed.
    void SetProbeName(const QString& name) { mProbeName = name; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    void SetOccupied(bool occupied) { mOccupied = occupied; }

private:
    int32_t mChannelID = 0;
    int32_t mSensorDisplayOrder = -1;
    bool mPlugDetect = false;
    bool mSensorDetected = true;
    bool mHasName = true;
    bool mHasQualifierName = false;
    int32_t mProbeType = 0;
    int32_t mInputPosition = 0;
    KorvoSensor* mSensor = nullptr;       // owned by the hardware root
    KorvoOutput* mOutput = nullptr;       // deleted by the interface
    ISensorHost* mInterface = nullptr;    // the owner
    int32_t mChannelType = kOtherChannel;
    QString mName;
    QString mProbeName;
    QString mNameTag;
    QVector<Halyx::ICustomTimer*> mDigitalEvents; // not owned
    int32_t mOrdinal = 0;
    bool mEnabled = true;
    bool mOccupied = false;
};
