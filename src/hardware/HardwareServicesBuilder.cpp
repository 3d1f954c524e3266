#include "hardware/HardwareServicesBuilder.h"

#include "drivers/HardwareDrivers.h"
#include "drivers/bluetooth/WinBTScanner.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "drivers/onboard/OnBoardDrivers.h"
#include "drivers/onboard/OnBoardSoundDriver.h"
#include "drivers/serial/SerialPortManagerList.h"
#include "hardware/KorvoInterfaceFactory.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "hardware/interfaces/kx100/KX100Interface.h"
#include "hardware/interfaces/balance/OhausInterface.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/dfg/DFGInterface.h"
#include "hardware/interfaces/kx300/KX300Interface.h"
#include "hardware/interfaces/modulon/DRXInterface.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "hardware/interfaces/spectrometer/OOInterface.h"
#include "hardware/interfaces/onboard/OnBoardSensorInterface.h"
#include "hardware/interfaces/standard/StandardBLEInterface.h"
#include "hardware/interfaces/stressstrain/StressStrainInterface.h"
#include "hardware/sensors/DatasheetSensorFactory.h"

#include <utility>

KorvoHardwareServices BuildHardwareServices(HardwareBackends backends)
{
    KorvoHardwareServices services;
    services.usbHost = std::move(backends.usbHost);
    services.firmwareDevices = backends.firmwareDevices;
    if (backends.serialPorts) {
        // The port list outlives the dongle scanner: the manager list owns it and is destroyed later.
        services.dongleScanner = std::make_unique<BLEDScanner>(*backends.serialPorts);
        services.serialPortManagers = CreateSerialPortManagerList(std::move(backends.serialPorts));
    }
    // The interface families register here as they arrive; a type without one builds nothing.
    auto factory = std::make_unique<KorvoInterfaceFactory>();
    const auto modulon = [](int32_t type, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
        return new ModulonInterface(type);
    };
    // The wired sensor-bus interfaces and dataloggers.
    const std::pair<int32_t, int32_t> modulonTypes[] = {{3, 5},   {7, 8},   {16, 17},
                                                        {21, 21}, {25, 26}, {28, 28}};
    for (const auto& [first, last] : modulonTypes) {
        factory->RegisterFamily(first, last, modulon);
    }
    // The handheld datalogger, with its experiment files.
    factory->RegisterFamily(6, 6, [](int32_t, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
        return new DRXInterface();
    });
    // The universal interfaces, large and small.
    for (const int32_t type : {13, 22}) {
        factory->RegisterFamily(type, type,
                                [](int32_t made, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
                                    return new KX900Interface(made);
                                });
    }
    factory->RegisterFamily(10, 10, [](int32_t, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
        return new KX100Interface();
    });
    // Balances on USB serial adapters.
    for (const int32_t balance : {18, 29}) {
        factory->RegisterFamily(balance, balance,
                                [](int32_t type, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
                                    return new OhausInterface(type);
                                });
    }
    factory->RegisterFamily(9, 9, [](int32_t, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
        return new KX300Interface();
    });
    // The wireless sensors, each type code as it advertises.
    factory->RegisterFamily(1024, 1279,
                            [](int32_t type, int32_t subtype, ISensorChannelIDAcquirer*) -> KorvoInterface* {
                                return new BLEInterface(type, subtype);
                            });
    // Heart-rate monitors of the standard Bluetooth LE profile.
    factory->RegisterFamily(24, 24, [](int32_t type, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
        return new StandardBLEInterface(type);
    });
    // The stress-strain apparatus, over two sensors of other interfaces.
    factory->RegisterFamily(30, 30, [](int32_t, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
        return new StressStrainInterface();
    });
    // The USB function generator.
    factory->RegisterFamily(
        DFGInterface::kType, DFGInterface::kType,
        [](int32_t, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* { return new DFGInterface(); });
    // USB spectrometers: the maker's own and the two outside makes.
    for (const int32_t spectrometer : {12, 20, 27}) {
        factory->RegisterFamily(spectrometer, spectrometer,
                                [](int32_t type, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
                                    return new OOInterface(type);
                                });
    }
    // The computer's own sensors; their drivers go with the factory, after the interface.
    std::unique_ptr<ISoundDriver> sound;
    if (backends.audioCapture) {
        sound = std::make_unique<OnBoardSoundDriver>(std::move(backends.audioCapture));
    }
    auto onboard = std::make_shared<OnBoardDrivers>(std::move(backends.onboardSensors), std::move(sound));
    factory->RegisterFamily(OnBoardSensorInterface::kType, OnBoardSensorInterface::kType,
                            [onboard](int32_t, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
                                return new OnBoardSensorInterface(onboard->Drivers());
                            });
    services.interfaceFactory = std::move(factory);
    services.sensorFactory = std::make_unique<DatasheetSensorFactory>(backends.datasheets);
    services.drivers = std::make_unique<HardwareDrivers>();
    // The companion program starts only when the root first needs Bluetooth LE through it.
    services.relayScanner =
        RelayScannerService([]() -> IBLEScanner* { return BLESocketScanner::GetInstance(); },
                            [] { BLESocketScanner::DestroyInstance(); });
    if (backends.classicBluetooth) {
        WinBTScanner::SetRadio(std::move(backends.classicBluetooth));
        // The scanner is process-wide: the root letting go of it destroys it.
        services.classicScanner = std::shared_ptr<IBTScanner>(
            WinBTScanner::GetScanner(), [](IBTScanner*) { WinBTScanner::DestroyInstance(); });
    }
    return services;
}
