// The page's connect request for a KX700 that the Bluetooth LE scanner lists: the request object, the
// real root and the tunnel up to a simulated universal interface.
#include "HandlerCall.h"

#include "bridge/KorvoLibShim.h"
#include "drivers/api/UsbDriver.h"
#include "handlers/sensors/SensorHandler.h"
#include "handlers/sensors/SensorHandlerDevices.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/KX700TunnelServices.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/TunnelledKX900.h"

#include <gtest/gtest.h>

#include <memory>

TEST(KX700TunnelConnect, TheConnectRequestAttachesTheListedKX700ThroughTheTunnel)
{
    // The same name goes to the simulated sensor and to DeviceIdFromName below. The request
    // carries only the derived id, so a differing name would address a device that is not listed.
    const QString name = QStringLiteral("KX700 Interface 654-321");
    auto* sensor = new SimulatedWirelessSensor(name, 22);
    sensor->SetConnectionInfo(QByteArray());
    TunnelledKX900 kx700(*sensor, std::make_shared<SimulatedKX900>(SimulatedKX900::kKX700ProductId));

    HardwareBackends backends;
    backends.usbHost = std::make_shared<FakeUsbBus>();
    KorvoHardwareServices services = BuildHardwareServices(std::move(backends));
    // The scanner relay is held by this scope, so it outlives the root, which is destroyed
    // explicitly at the end of the test.
    std::unique_ptr<ZBLEScanner> relay;
    ListOnDongleScanner(services, sensor, relay);
    // The services must hold the scanner before they are handed over, and be handed over before
    // the root is created. The shim comes after the root because it is built over that very
    // instance.
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    KorvoHardware& root = *KorvoHardware::GetInstance();
    KorvoLibShim::CreateInstanceOver(root);
    HandlerCall call{&SensorHandler::HandleRequest, "SensorHandler"};

    const JsonValue connected = call.Result("connect", {{"deviceId", DeviceIdFromName(name)}});
    EXPECT_EQ(connected["IsConnected"], true) << connected.dump();
    EXPECT_EQ(connected["InterfaceType"], 22);
    EXPECT_EQ(connected["DisplayName"], name.toStdString());
    ASSERT_EQ(root.GetInterfaces().size(), 1);
    const UsbDriver* driver = root.GetInterfaces().first()->GetUsbDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetConnectionType(), 2);
    EXPECT_EQ(kx700.Device().RequestCount(0xF2), 1);

    // The order is the reverse of the setup: the shim stands on the root and goes first. The empty
    // services then replace the simulated ones in the process-wide slot, so a later test starts
    // without them.
    KorvoLibShim::DestroyInstance();
    KorvoHardware::DestroyInstance();
    KorvoHardware::SetServices({});
}
