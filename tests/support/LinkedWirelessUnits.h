#pragma once

#include "drivers/ble/common/ZBLEScanner.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "shell/DataEngineController.h"
#include "shell/EngineTestTools.h"
#include "support/devices/SimulatedWirelessSensor.h"

#include <QString>
#include <QVector>

#include <functional>
#include <string>

// The unit the dongle reports as linked, set up before the root sees it; the dongle scanner owns it
// from then on. Null when the started engine's root has no dongle scanner.
inline SimulatedWirelessSensor* AddLinkedUnit(const QString& name, int32_t type, const QVector<uint16_t>& ids,
                                              const std::function<void(SimulatedWirelessSensor&)>& setUp = {})
{
    SimulatedWirelessSensor* unit = nullptr;
    RunOn(DataEngineController::GetWorker(), [&] {
        auto* scanner = dynamic_cast<ZBLEScanner*>(KorvoHardware::GetInstance()->GetDongleScanner());
        if (scanner == nullptr) {
            return;
        }
        unit = new SimulatedWirelessSensor(name, type);
        unit->SetSensorIds(ids);
        if (setUp) {
            setUp(*unit);
        }
        unit->mConnected = true;
        scanner->AddDevice(unit);
    });
    return unit;
}

// The braced EUID of the unit's interface once it is connected and linked; empty before.
inline std::string LinkedInterfaceId(const QString& name)
{
    std::string id;
    RunOn(DataEngineController::GetWorker(), [&] {
        for (Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            auto* wireless = dynamic_cast<BLEInterface*>(interface);
            if (wireless != nullptr && wireless->GetConnectionName() == name && wireless->IsConnected() &&
                wireless->IsLinkConfirmed()) {
                id = interface->GetEUID().toString().toStdString();
            }
        }
    });
    return id;
}
