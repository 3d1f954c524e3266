#pragma once

#include "hardware/api/IDigitalInterface.h"
#include "hardware/api/IInterface.h"
#include "hardware/macros/IDigitalTiming.h"

#include <QMap>
#include <QVector>

#include <cstdint>

struct KorvoDigitalEvent;

namespace Halyx {
class ICustomTimer;
class IMeasurement;
} // namespace Halyx

// The computer's digital-event interface (type 15) and the holder of the events sensor (21000), whose
// measurements are the user's custom timers. The root keeps one, outside its interface list; it owns
// the events sensor.
class KorvoDigitalInterface : public Halyx::IInterface, public Halyx::IDigitalInterface, public IDigitalTiming
{
public:
    KorvoDigitalInterface() = default;
    ~KorvoDigitalInterface() override;
    KorvoDigitalInterface(const KorvoDigitalInterface&) = delete;
    KorvoDigitalInterface& operator=(const KorvoDigitalInterface&) = delete;

    QString GetName() const override { return QStringLiteral("Digital Events"); }
    int32_t GetType() const override { return 15; }
    Halyx::ISensor* GetSensor() const override { return mEventsSensor; }

    // The custom timers of the events sensor, in measurement order.
    QVector<Halyx::ICustomTimer*> GetCustomTimers() const override;
    // Makes the events sensor on first use; null when it cannot be made.
    Halyx::ICustomTimer* AddCustomTimer(const QString& name) override;
    bool RemoveCustomTimer(Halyx::IMeasurement* measurement, bool keep) override;
    bool ShowCustomTimer(Halyx::IMeasurement* measurement) override;
    bool IsAvailable() const override { return true; }
    // The digital channels of the connected interfaces, in interface and channel order.
    QVector<Halyx::IInterfaceChannel*> GetDigitalChannels() const override;
    // Timing probes on digital channels may live on one interface only.
    bool CanUseTimingSensor(const Halyx::IInterface* interface, const Halyx::ISensor* sensor) const override;
    bool HasTimingProbe() const override;
    int32_t CountTimingProbes() const override;
    // With includeAdapters, also the inputs of the 1129 adapters on the interface's channels.
    int32_t CountInterfaceTimingProbes(const Halyx::IInterface* interface,
                                       bool includeAdapters = false) const override;
    // Every sensor of the root that counts or times digital inputs, the events sensor left out.
    QVector<Halyx::ISensor*> GetTimingSensors() const override;
    // The channel's sensor and the events sensor see the event.
    bool ProcessDigitalEvent(const KorvoDigitalEvent& event);
    bool IsInputUsedByTimer(const Halyx::IInterfaceChannel* channel) const;
    // Each custom timer is available while every channel it tests is plugged and connected.
    virtual void UpdateMeasurementAvailability();

    // Always false, as the root expects of this element.
    bool SaveSettings(QDomElement& element) const override;
    // Replaces the events sensor (deleting the earlier one) with the saved one and its timers; false
    // when an event list named a channel no connected interface has.
    bool OpenSettings(const QDomElement& element) override;

private:
    using ChannelMap = QMap<int32_t, Halyx::IInterfaceChannel*>;
    ChannelMap BuildChannelMap() const;
    bool SaveEventList(Halyx::IMeasurement* measurement, QDomElement& element) const;
    bool LoadEventList(Halyx::IMeasurement* measurement, const QDomElement& element, const ChannelMap& map);
    // The events sensor made from its datasheet; null when it cannot be made.
    static Halyx::ISensor* MakeEventsSensor();
    void DeleteEventsSensor();

    Halyx::ISensor* mEventsSensor = nullptr; // owned; null until the first timer or saved timers
};
