#pragma once

#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/IDigitalAdapters.h"

#include <QPair>
#include <QVector>

#include <cstdint>

// The root's one digital adapter interface (type 1): the inputs of the adapters plugged into sensor-bus
// ports (two for 1128 and 1129, four for the photogate adapters 266 and 2055) as its digital channels,
// in adapter order. It decodes the adapters' frames into digital events and counter samples.
class ModulonDigitalInterface : public KorvoInterface, public IDigitalAdapters
{
public:
    // The frame state of one adapter input.
    struct InputState
    {
        bool mCounting = false; // a digital counter sensor is on the input
        int32_t mCountSum = 0;
        int32_t mFramesPerSample = 0;
        int32_t mFrameCount = 0;
    };
    // One adapter record; a free record (null sensor) keeps its channels for the next adapter of its size.
    struct Adapter
    {
        Halyx::ISensor* mSensor = nullptr; // the adapter sensor, owned by the root
        double mTimeBase = 0.0;            // seconds added to the 16-bit event times
        double mLastCountTime = 0.0;       // device time of the last count sample (2055)
        int32_t mLastState = 0;            // input bits of the last frame; -1 before the first of a run
        int32_t mHostChannel = -1;         // the adapter's channel on its hosting interface
        int32_t mFirstChannel = 0;         // the first input's index in this interface's channels
        int32_t mEventRecordCount = 0;
        int32_t mFrameSize = 0;
        QVector<InputState> mInputs;
        double mSampleTimeOffset = 0.0; // the root's staggered start for a sensor on its inputs
    };

    ModulonDigitalInterface();
    ~ModulonDigitalInterface() override;

    // ---- The interface as the root sees it ----
    bool ConnectTo(const QString&) override { return true; }
    // True while the first record holds an adapter.
    bool IsConnected() const override;
    // Input plug state from each adapter's parts status.
    void PollForConnections() override;
    bool IsInUse() const override;
    // An input is ready while its adapter is connected and the adapter reports something plugged into it.
    virtual bool IsChannelReady(const Halyx::IInterfaceChannel* channel) const;
    // The port on its hosting interface of the adapter whose input holds the sensor; -1 when none.
    virtual int32_t GetDigitalAdapterPort(const Halyx::ISensor* sensor) const;
    bool PrepareSampling() override;
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool flag) const override;
    void UpdateScanList(Halyx::ISensor* added, Halyx::ISensor* removed) override;
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const override;
    bool SaveSettings(QDomElement& element) const override;
    // Adapters read from a file: Size 2 or 4 only, channel indices within the adapters.
    bool OpenSettings(const QDomElement& element) override;
    // Removes every adapter with the sensors on its inputs, then the channels.
    void ResetInterface() override;

    // ---- Adapters ----
    // Takes an adapter sensor (266, 1128, 1129, 2055) not yet held into the first free record of its
    // size, else into a new record with new channels.
    virtual bool AddAdapter(Halyx::ISensor* sensor, int32_t hostChannel);
    virtual bool SetAdapterSensor(Halyx::ISensor* sensor, int32_t recordIndex);
    // The adapter's record keeps its channels with no sensor.
    virtual void ForgetAdapterSensor(Halyx::ISensor* sensor);
    virtual int32_t IndexOfAdapter(const Halyx::ISensor* sensor) const;
    // The adapter's inputs in order when all are channels; otherwise empty.
    virtual QVector<Halyx::IInterfaceChannel*> GetAdapterChannels(const Halyx::ISensor* sensor) const;
    virtual Adapter* FindAdapterOfChannel(Halyx::IInterfaceChannel* channel);
    virtual Adapter* FindAdapterPort(const Halyx::IInterfaceChannel* channel, int32_t& port) const;
    Halyx::ISensor* FindAdapterSensorOfPort(const Halyx::IInterfaceChannel* channel,
                                            int32_t& port) const override;
    Halyx::ISensor* FindAdapterSensorOfChannel(Halyx::IInterfaceChannel* channel) override;
    // The first input without a sensor over the adapters present; null when none.
    virtual Halyx::IInterfaceChannel* FindFreeInput() const;
    // The photogate spacing kept on a 266 or 2055 adapter; value is written only on success.
    virtual bool ReadFactorySpacing(Halyx::ISensor* adapterSensor, double& value);
    Adapter* FindAdapter(int32_t channelIndex, int32_t& localIndex);
    bool CanRemoveAdapter(const Halyx::ISensor* sensor) const;
    void DetachSensorFromInputs(Halyx::ISensor* sensor);
    void RemoveAdapterSensors(Halyx::ISensor* adapterSensor);
    int32_t CountAttachedAdapters() const;
    Halyx::IInterfaceChannel* GetAdapterChannel(const Halyx::ISensor* adapterSensor,
                                                int32_t localIndex) const;
    bool HasOtherAdapterInUse(const Halyx::ISensor* adapterSensor) const;
    // Rebuilds the input names from the adapters' labels.
    void UpdateAdapterLabels();
    // Gives the photogates on the first input of each photogate adapter its spacing.
    void ApplyFactorySpacing();
    // The echo-timing or rotary sensor on a 1129 adapter's first input, whose period the adapter takes.
    Halyx::ISensor* FindPeriodPartner(const Halyx::ISensor* adapterSensor) const;
    const QVector<Adapter>& GetAdapters() const { return mAdapters; }

    // ---- Frames ----
    // Decodes whole frames of the adapter into digital events and counter samples.
    bool DecodeAdapterData(Halyx::ISensor* adapterSensor, const uint8_t* bytes, int32_t count,
                           bool singleRead);

private:
    int32_t IndexOfRecordAt(int32_t channelIndex) const;
    bool HoldsAllInputs(const Adapter& adapter) const;
    Adapter* RecordOf(const Halyx::ISensor* sensor);
    void AppendChannels(int32_t count);
    void RemoveAllAdapters();
    void Decode266(Adapter& adapter, const uint8_t* bytes, int32_t count);
    void Decode2055(Adapter& adapter, const uint8_t* bytes, int32_t count);
    void DecodeTimer(Adapter& adapter, const uint8_t* bytes, int32_t count, bool singleRead);
    void AddCount(Adapter& adapter, int32_t input, int32_t count, bool singleRead);
    void SendCount(Adapter& adapter, int32_t input, bool singleRead);
    void SendEvent(const Adapter& adapter, int32_t input, double time, int32_t extra, uint8_t state);
    void ConfigureAdapter(Adapter& adapter);

    QVector<Adapter> mAdapters;
};
