#pragma once

#include "hardware/matching/ZHardwareMatcher.h"

#include <QString>

// Decides whether one arriving wireless device is an interface object the root already has (one
// restored from an experiment and waiting for its device). The caller describes the device, then
// calls Match once; when several candidates remain the application is asked through the root's
// InterfaceMatchQuery event. Nothing is ever created.
class ZBLEHardwareMatcher : public ZHardwareMatcher
{
public:
    // The flag travels unchanged into the root's query event.
    explicit ZBLEHardwareMatcher(bool queryFlag);
    ~ZBLEHardwareMatcher() override;

    // Replaces a description with the same EUID (the null EUID too) with its sensors and outputs.
    bool AddInterface(const QUuid& euid, int32_t type, int32_t subType);
    bool AddAccessory(const QUuid& euid, int32_t type, int32_t subType, int32_t accessoryDeviceType);
    // The channel is the port index on the device. False for an undescribed interface or a sensor
    // EUID it already lists.
    bool AddSensor(const QUuid& interfaceEuid, const QUuid& sensorEuid, int32_t sensorId, int32_t channel);
    void AddOutput(const QUuid& interfaceEuid, const QUuid& outputEuid, int32_t outputId, int32_t channel);

    // 1: every description paired; 6: the application chose a candidate; 7: it refused them all;
    // 0: no candidate, or a selection beyond the list. The interface goes to out for 1 and 6.
    int Match(const QString& deviceName, Halyx::IInterface** out = nullptr);

private:
    // Whether the candidate's channels hold what the ports expect (empty ports too).
    static bool PortsMatch(const InterfaceDescription& description, const Halyx::IInterface* candidate);
    // Whether a sensor-bus port holds another sensor than expected; an empty port is no conflict.
    static bool PortsConflict(const InterfaceDescription& description, const Halyx::IInterface* candidate);
    void Narrow(InterfaceDescription& description, QVector<Halyx::IInterface*>& candidates) const;

    bool mQueryFlag;
};
