#pragma once

#include "drivers/ble/common/ZBLEScanner.h"
#include "drivers/bled/BLEDScanner.h"
#include "hardware/KorvoHardware.h"
#include "hardware/RelayScannerService.h"

#include <memory>

// Root services whose dongle scanner lists the wireless device (taken over) and whose relay scanner
// hears nothing, so that no companion program is started; relay holds that scanner while obtained.
inline void ListOnDongleScanner(KorvoHardwareServices& services, IBLEDevice* device,
                                std::unique_ptr<ZBLEScanner>& relay)
{
    auto dongle = std::make_unique<BLEDScanner>();
    dongle->AddDevice(device);
    services.dongleScanner = std::move(dongle);
    services.relayScanner = RelayScannerService(
        [&relay]() -> IBLEScanner* {
            relay = std::make_unique<ZBLEScanner>();
            return relay.get();
        },
        [&relay] { relay.reset(); });
}
