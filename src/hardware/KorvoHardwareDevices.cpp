/*
 * Turns the arrival and removal of USB drivers and serial ports into entries of mInterfaces and
 * into the events that tell subscribers about them. An arriving USB driver is classified by vendor
 * and product, in some cases questioned over its cable, and then handed to a listed interface or
 * to one built by NewInterface. Removal looks up the interface that held the driver or port and
 * cuts the link. Handlers run in the middle of these steps, so links are set or cleared before the
 * events are raised, and an interface leaves mInterfaces before it is deleted.
 */
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/InterfaceTypeCodes.h"

#include "drivers/api/ISerialPort.h"
#include "drivers/api/OpenedDeviceIds.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/KorvoBLEDriverSensorIDAcquirer.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/KorvoSensor.h"
#include "platform/keyboard/IKeyboardState.h"

#include <QDebug>

#include <algorithm>
#include <memory>

namespace {

constexpr uint16_t kMakerVendorId = 0x0945;
// A driver with this product becomes a serial port instead of an interface; interfaces are then
// looked for on that port.
constexpr uint16_t kUsbSerialBridgeProduct = 0x0100;

// The interface type of one of the maker's products; -1 for a product the root ignores.
int32_t MakerProductType(uint16_t product)
{
    // The lookup's 0 is turned into -1 because OnUsbDeviceArrived drops a driver on a negative
    // type, while its own 0 stands for an unrecognised vendor and is carried further.
    const int32_t type = InterfaceTypeFromUsbProductId(product);
    return type != 0 ? type : -1;
}

// The product an interface type's device reports; 0 for a type without one.
uint16_t ProductOfType(int32_t type)
{
    static const struct
    {
        int32_t type;
        uint16_t product;
    } kTypes[] = {{3, 2},   {4, 5},   {5, 3},   {6, 6},   {7, 9},   {8, 8},   {9, 257},    {11, 10},
                  {13, 12}, {16, 13}, {17, 11}, {25, 15}, {26, 16}, {28, 17}, {1024, 1024}};
    // Type 5, for example, yields product 3, while type 12 is not in the table and yields 0, which
    // ReofferUnclaimedUsbDevice takes as nothing to look for.
    for (const auto& entry : kTypes) {
        if (entry.type == type) {
            return entry.product;
        }
    }
    return 0;
}

// The balance type for a port's hardware id, or 0 if the port is no balance. The two FTDIBUS ids
// must match as a whole, so one with a suffix gives 0; the VID_1A86 part may stand anywhere in the
// id but must match in case.
int32_t BalanceTypeOfPort(const QString& hardwareId)
{
    if (hardwareId == QLatin1String("FTDIBUS\\COMPORT&VID_0403&PID_6001") ||
        hardwareId == QLatin1String("FTDIBUS\\COMPORT&VID_0403&PID_6015")) {
        return 18;
    }
    if (hardwareId.contains(QLatin1String("VID_1A86&PID_7523"), Qt::CaseSensitive)) {
        return 29;
    }
    return 0;
}

} // namespace

// The first table entry contained in the name decides, whatever the case of its letters: "my kx700
// unit" gives 22. Should a name contain two entries, the earlier row wins. 0 means that no entry
// fits.
int32_t KorvoHardware::InterfaceTypeFromDeviceName(const QString& name)
{
    static const struct
    {
        const char* part;
        int32_t type;
    } kNames[] = {{"Breezor", 17},     {"TavikLink", 16}, {"Spectrometer", 20},
                  {"Polarimeter", 21}, {"KX700", 22},     {"KorTemp", 1025}};
    for (const auto& entry : kNames) {
        if (name.contains(QLatin1String(entry.part), Qt::CaseInsensitive)) {
            return entry.type;
        }
    }
    return 0;
}

// The result is true whatever became of the driver, a null one included, so it does not tell
// whether an interface was attached or built.
bool KorvoHardware::OnUsbDriverArrived(UsbDriver* driver)
{
    if (mDiscoveryPollCount > 0) {
        mDiscoveryPollCount = 0;
    }
    OnUsbDeviceArrived(driver);
    return true;
}

// Works in stages: find the type, question a cabled wireless device, look for a listed interface
// to reuse, and only then build a new one. Each early return leaves the driver without an
// interface of its own.
void KorvoHardware::OnUsbDeviceArrived(UsbDriver* driver)
{
    if (driver == nullptr) {
        return;
    }
    // Stays 0 for a vendor that no branch below recognises; such a driver still goes through the
    // search and the support query with type 0.
    int32_t type = 0;
    const uint16_t vendor = driver->GetVendorId();
    if (vendor == kMakerVendorId) {
        const uint16_t product = driver->GetProductId();
        if (product == kUsbSerialBridgeProduct) {
            if (ISerialPort* port = mDrivers->NewUsbSerialPort(*driver)) {
                // The port is remembered here so that OnUsbDriverRemoved can find it by its
                // driver, take it out again and delete it.
                mUsbSerialPorts.push_back(port);
                ProbeSerialPorts();
            }
            return;
        }
        type = MakerProductType(product);
        if (type < 0) {
            return;
        }
    } else if (vendor == 0x2457) {
        // For this vendor and the next one the vendor id alone sets the type; the product is not
        // looked at.
        type = 12;
    } else if (vendor == 0x8866) {
        type = 27;
    } else if (OpenedDeviceIds::IsBareController(vendor, driver->GetProductId())) {
        // Only something to program: no interface is built for it.
        if (mFirmwareDevices != nullptr) {
            mFirmwareDevices->AddDevice(driver, nullptr);
        }
        return;
    }

    // What a cabled wireless sensor says of itself before an interface is chosen for it.
    int32_t subtype = 0;
    int32_t accessoryId = 0;
    bool identified = false;
    KorvoBLEDriverSensorIDAcquirer acquirer;
    // A device in boot mode is sent no commands below and is not matched by identity. It can still
    // reach a listed interface through its type.
    const bool ownedByFirmware = mFirmwareDevices != nullptr && mFirmwareDevices->IsInBootMode(driver);
    if (IsWirelessTypeCode(type) && !ownedByFirmware) {
        // A temporary driver over the same USB device, deleted at the end of this block. Nothing
        // that outlives the block may keep a pointer to it.
        std::unique_ptr<KorvoBLEDriver> cabled = mDrivers->NewCabledWirelessDriver(*driver);
        if (cabled) {
            // The first answer may be stale: the second one counts.
            bool overAir = false;
            cabled->GetConnectionInfo(overAir);
            cabled->GetConnectionInfo(overAir);
            if (overAir) {
                qDebug() << "USB connection rejected due to possibly already being connected via BLE";
                return;
            }
            if (type == kCartTypeCode) {
                // The reply's length comes from the device: a short one identifies nothing.
                QByteArray reply(4, '\0');
                if (cabled->SendAccessoryCommand(0xA5, reply) && reply.size() >= 2 && reply.at(1) >= 1 &&
                    reply.at(1) <= 5) {
                    // The second byte of the reply is the accessory id, accepted from 1 to 5: a
                    // reply with 3 there gives accessory 3, one with 0 or 6 leaves the device
                    // unidentified by this command.
                    accessoryId = reply.at(1);
                    identified = true;
                }
                int32_t colour = 0;
                if (cabled->ReadNvr(10, colour) && colour != 0) {
                    // Stored colour 1 gives subtype 1 and any other nonzero colour gives 2, so 4
                    // becomes 2. Either this value or the accessory id is enough to identify the
                    // device.
                    subtype = colour == 1 ? 1 : 2;
                    identified = true;
                }
            }
            if (type == 1057) {
                if (cabled->GetDeviceKind() == 1057) {
                    acquirer.SetChannelCount(4);
                    acquirer.SetCompletionIndex(2);
                    acquirer.SetChannelSensorId(3, 2082);
                    acquirer.AttachDriver(cabled.get());
                }
                // Sent whatever kind the device reports. If the kind was not 1057, the acquirer
                // has not been given this driver and goes into the match below without the
                // settings above.
                cabled->RequestSensorIdsQuick(0, 1000);
                // The acquirer is still needed for the match below, but the cabled driver ends
                // with this block, so both sides are unlinked first.
                cabled->SetEventHandler(nullptr);
                acquirer.AttachDriver(nullptr);
            }
        }
    }

    bool buildNew = false;
    Halyx::IInterface* target = nullptr;
    // Set by OpenUsbDeviceFor while it opens a device: the interface that asked gets the first
    // claim, ahead of the search by identity and by type, provided that the type agrees.
    if (mReconnectingInterface != nullptr && mReconnectingInterface->GetType() == type) {
        target = mReconnectingInterface;
    }
    if (target == nullptr && !ownedByFirmware && (identified || type == 1057)) {
        bool failed = false;
        target =
            identified
                ? MatchUsbWirelessDevice(type, subtype, driver->GetDeviceId(), accessoryId, nullptr, failed)
                : MatchUsbWirelessDevice(type, subtype, driver->GetDeviceId(), 0, &acquirer, failed);
        // A failed match without a target skips the search by type and leads to a new interface.
        // No target without failure lets the search by type go on.
        buildNew = target == nullptr && failed;
    }
    // Takes the first interface of the type that has no USB driver, passing over a wireless one
    // that already has a BLE driver. With types 11, 5, 5 listed and the first 5 occupied, an
    // arriving type 5 gets the third entry.
    for (int i = 0; target == nullptr && !buildNew && i < mInterfaces.size(); ++i) {
        Halyx::IInterface* interface = mInterfaces[i];
        if (interface == nullptr || interface->GetType() != type || interface->GetUsbDriver() != nullptr) {
            continue;
        }
        if (!IsWirelessTypeCode(type) || interface->GetBLEDriver() == nullptr) {
            target = interface;
        }
    }
    // A reused interface is already known to subscribers, so InterfaceAdded is not raised for it.
    if (target != nullptr) {
        AttachUsbDevice(target, driver);
        return;
    }

    // A device already served through the dongle or a cable link is not served twice.
    if (driver->GetConnectionType() == 1) {
        for (Halyx::IInterface* interface : mInterfaces) {
            if (interface != nullptr && interface->GetType() == type &&
                interface->GetUsbDriver() != nullptr && interface->GetUsbDriver()->GetConnectionType() == 2) {
                return;
            }
        }
    }
    // Subscribers answer this through InterfaceSupportQuery. It is asked only before building, so
    // a reused interface is not put to them again.
    if (!IsInterfaceTypeSupported(type)) {
        return;
    }
    Halyx::IInterface* interface = NewInterface(type, 0, false);
    if (interface == nullptr) {
        return;
    }
    const int32_t created = interface->GetType();
    UpdateCurrentHardwareType(created);
    // The driver is set, and the interface listed, before the first event, so that handlers find
    // both in place.
    interface->SetUsbDriver(driver);
    RegisterWithFirmwareManager(interface, driver);
    interface->StopSampling();
    mInterfaces.append(interface);
    UpdateInterfaceQualifiers(0, false);
    UpdateRovanColors(interface);
    if (InterfaceAdded.HasHandlers()) {
        Halyx::InterfaceEventArgs args(interface);
        InterfaceAdded.Raise(*this, args);
        AnnounceInterfaceOutputs(interface);
    }
    if (!InterfaceConnected.HasHandlers()) {
        return;
    }
    bool asked = false;
    // Three outcomes follow: asked and accepted, asked and refused, or not asked at all. In the
    // last case connect is true too, which is why asked has to be tested first.
    const bool connect = QueryConnectAndHarvest(interface, true, asked);
    if (asked) {
        if (connect) {
            Halyx::InterfaceEventArgs args(interface);
            InterfaceConnected.Raise(*this, args);
            AnnounceInterfaceSensors(interface, true);
        } else {
            // A refusal takes back the interface that was announced as added just above.
            RemoveInterface(interface, true, false);
        }
    } else if (!IsWirelessTypeCode(created)) {
        // A wireless interface tells of its connection itself.
        Halyx::InterfaceEventArgs args(interface);
        InterfaceConnected.Raise(*this, args);
    }
}

// Gives the driver to an interface that is already listed. A refused connection here only skips
// the events; the interface stays in the list and keeps its driver.
void KorvoHardware::AttachUsbDevice(Halyx::IInterface* interface, UsbDriver* driver)
{
    interface->SetUsbDriver(driver);
    RegisterWithFirmwareManager(interface, driver);
    interface->StopSampling();
    if (mDigitalInterface == nullptr) {
        mDigitalInterface = new KorvoDigitalInterface;
    }
    mDigitalInterface->UpdateMeasurementAvailability();
    if (!InterfaceConnected.HasHandlers()) {
        return;
    }
    bool asked = false;
    // No separate test of asked is needed, since the query returns true when there was nothing to
    // ask.
    if (QueryConnectAndHarvest(interface, true, asked)) {
        Halyx::InterfaceEventArgs args(interface);
        InterfaceConnected.Raise(*this, args);
        if (!IsWirelessTypeCode(interface->GetType())) {
            AnnounceInterfaceSensors(interface, true);
        }
    }
}

void KorvoHardware::RegisterWithFirmwareManager(Halyx::IInterface* interface, UsbDriver* driver)
{
    if (mFirmwareDevices == nullptr) {
        return;
    }
    // A sensor busy logging, or holding points it was told to keep, is not offered for an upgrade.
    if (KorvoBLEDriver* wireless = interface->GetBLEDriver()) {
        bool logging = false;
        bool stored = false;
        int32_t points = 0;
        wireless->GetLogStatus(logging, stored, points);
        // With 120 points and stored set the device is left out; with 120 points and stored clear
        // it is offered. Logging alone is enough to leave it out.
        if (logging || (points > 0 && stored)) {
            return;
        }
    }
    mFirmwareDevices->AddDevice(driver, interface->GetBLEDriver());
}

// Returns whether to go on with the connection and tells through asked whether subscribers were
// consulted. An interface without a BLE driver keeps zero points and no logging, so it is never
// asked about, even with Shift held.
bool KorvoHardware::QueryConnectAndHarvest(Halyx::IInterface* interface, bool pollFirst, bool& asked)
{
    bool logging = false;
    bool stored = false;
    int32_t points = 0;
    if (KorvoBLEDriver* wireless = interface != nullptr ? interface->GetBLEDriver() : nullptr) {
        wireless->GetLogStatus(logging, stored, points);
    }
    // Shift held asks about logged points even when the sensor does not flag them as new.
    stored = stored || GetKeyboardState().IsShiftHeld();
    // With 50 points not flagged as stored, nothing is asked unless Shift is held. A running log
    // leads to the question even with 0 points.
    if (!logging && (points == 0 || !stored)) {
        asked = false;
        return true;
    }
    if (pollFirst) {
        interface->PollForConnections();
    }
    Halyx::ConnectAndHarvestDataQueryEventArgs args(interface);
    // The preset answer is to connect, so that is the result when no handler changes it. Only
    // mConnect is read back; asked is set whatever a handler writes to mAsked.
    args.mConnect = true;
    args.mHarvest = false;
    args.mAsked = false;
    ConnectAndHarvestDataQuery.Raise(*this, args);
    asked = true;
    return args.mConnect;
}

// Detaches the driver from the first interface that used it, directly or through a bridge port,
// and then stops. The interface survives if it is in use; otherwise it is removed and deleted.
bool KorvoHardware::OnUsbDriverRemoved(UsbDriver* driver)
{
    if (driver == nullptr) {
        return true;
    }
    if (mFirmwareDevices != nullptr) {
        mFirmwareDevices->RemoveDevice(driver, nullptr);
    }
    // Owns the bridge's port until the method returns, so the port is still alive while the
    // interface on it is found and unlinked.
    std::unique_ptr<ISerialPort> bridge;
    if (driver->GetVendorId() == kMakerVendorId && driver->GetProductId() == kUsbSerialBridgeProduct) {
        auto it = std::find_if(mUsbSerialPorts.begin(), mUsbSerialPorts.end(), [driver](ISerialPort* port) {
            return port != nullptr && port->GetUsbDriver() == driver;
        });
        if (it != mUsbSerialPorts.end()) {
            bridge.reset(*it);
            mUsbSerialPorts.erase(it);
        }
    }

    // Subscribers may change the list while they hear of the removal.
    const QVector<Halyx::IInterface*> interfaces = mInterfaces;
    for (Halyx::IInterface* interface : interfaces) {
        if (interface == nullptr) {
            continue;
        }
        // An interface behind the bridge is recognised by its serial port, since the USB driver
        // belongs to the port.
        const bool onBridge = bridge != nullptr && interface->GetSerialPort() == bridge.get();
        if (!onBridge && interface->GetUsbDriver() != driver) {
            continue;
        }
        // A wireless interface is not reported as disconnected here, although its sensors are
        // still announced below.
        const bool wireless = interface->GetBLEDriver() != nullptr;
        interface->SetSerialPort(nullptr);
        interface->SetUsbDriver(nullptr);
        if (!wireless) {
            Halyx::InterfaceEventArgs args(interface);
            InterfaceDisconnected.Raise(*this, args);
        }
        if (mDigitalInterface == nullptr) {
            mDigitalInterface = new KorvoDigitalInterface;
        }
        mDigitalInterface->UpdateMeasurementAvailability();
        AnnounceInterfaceSensors(interface, false);
        // An interface in use stays listed without its driver. A later arrival of the same type
        // can then be attached to it by the search in OnUsbDeviceArrived.
        if (interface->IsInUse()) {
            break;
        }
        // The interface owns its sensors: they go with it, each announced first and taken off the
        // shared adapter, which would otherwise keep a deleted sensor.
        ReleaseChannelSensors(interface);
        for (Halyx::ISensor* sensor : interface->GetSensors()) {
            if (sensor == nullptr) {
                continue;
            }
            Halyx::SensorEventArgs args(sensor);
            SensorRemoved.Raise(*this, args);
            const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
            if (mModulonDigitalInterface != nullptr && korvo != nullptr && korvo->IsDigitalTimingSensor()) {
                mModulonDigitalInterface->ForgetAdapterSensor(sensor);
            }
        }
        // Taken off the list before InterfaceRemoved, so handlers no longer find it there.
        // Deletion comes last because the event arguments and ForgetInterface still use the
        // pointer.
        mInterfaces.removeAll(interface);
        UpdateInterfaceQualifiers(1, false);
        // Announced even for a wireless interface, so that nothing is deleted unannounced.
        Halyx::InterfaceRemovedEventArgs args(interface, true);
        InterfaceRemoved.Raise(*this, args);
        ForgetInterface(interface);
        delete interface;
        break;
    }
    return true;
}

// Returns true for a port that is no balance as well as for one that was attached; false means a
// null port or that no interface could be built.
bool KorvoHardware::OnSerialPortArrived(ISerialPort* port)
{
    if (mDiscoveryPollCount > 0) {
        mDiscoveryPollCount = 0;
    }
    if (port == nullptr) {
        return false;
    }
    const int32_t balanceType = BalanceTypeOfPort(port->GetHardwareId());
    if (balanceType == 0) {
        return true;
    }
    Halyx::IInterface* target = nullptr;
    for (Halyx::IInterface* interface : mInterfaces) {
        // The first unconnected interface of either balance type is reused, whichever of the two
        // types the port's own id gave.
        if (interface != nullptr && (interface->GetType() == 18 || interface->GetType() == 29) &&
            !interface->IsConnected()) {
            target = interface;
            break;
        }
    }
    if (target == nullptr) {
        target = NewInterface(balanceType, 0, false);
        if (target == nullptr) {
            return false;
        }
        mInterfaces.append(target);
        UpdateInterfaceQualifiers(0, false);
        if (InterfaceAdded.HasHandlers()) {
            Halyx::InterfaceEventArgs args(target);
            InterfaceAdded.Raise(*this, args);
        }
    }
    target->SetSerialPort(port);
    if (InterfaceConnected.HasHandlers()) {
        Halyx::InterfaceEventArgs args(target);
        InterfaceConnected.Raise(*this, args);
        AnnounceInterfaceSensors(target, true);
    }
    return true;
}

// The interface stays in the list without its port, so that OnSerialPortArrived can pick it up
// again. The result is false whether or not an interface held the port.
bool KorvoHardware::OnSerialPortRemoved(ISerialPort* port)
{
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface == nullptr || port == nullptr || interface->GetSerialPort() != port) {
            continue;
        }
        interface->SetSerialPort(nullptr);
        if (InterfaceDisconnected.HasHandlers()) {
            Halyx::InterfaceEventArgs args(interface);
            InterfaceDisconnected.Raise(*this, args);
            AnnounceInterfaceSensors(interface, false);
        }
        return false;
    }
    return false;
}

// Raises the sensor event before the channel event for each occupied channel. A channel with only
// assigned sensors, or with a sensor that is not a KorvoSensor, gets the channel event alone.
void KorvoHardware::AnnounceInterfaceSensors(Halyx::IInterface* interface, bool connected)
{
    if (interface == nullptr) {
        return;
    }
    for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
        if (channel == nullptr ||
            (channel->GetSensor() == nullptr && channel->GetAssignedSensors().isEmpty())) {
            continue;
        }
        if (auto* sensor = dynamic_cast<KorvoSensor*>(channel->GetSensor())) {
            Halyx::SensorEventArgs args(sensor);
            (connected ? SensorConnected : SensorDisconnected).Raise(*this, args);
        }
        Halyx::ChannelEventArgs args(channel);
        (connected ? ChannelPlugged : ChannelUnplugged).Raise(*this, args);
    }
}

void KorvoHardware::AnnounceInterfaceOutputs(Halyx::IInterface* interface)
{
    if (interface == nullptr) {
        return;
    }
    for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
        if (channel != nullptr && channel->GetChannelType() == 4 && channel->GetOutput() != nullptr) {
            Halyx::OutputChangedEventArgs args(interface, false);
            // The output itself is the sender here, not the hardware root, as with OutputRenamed.
            OutputAdded.Raise(*channel->GetOutput(), args);
        }
    }
}

// Stores the label first and then tells of each sensor, output and accessory, so handlers run when
// the new label is already in place.
void KorvoHardware::SetInterfaceQualifier(Halyx::IInterface* interface, const QString& text)
{
    interface->StoreDeviceLabel(text);
    for (Halyx::ISensor* sensor : interface->GetSensors()) {
        if (sensor != nullptr) {
            Halyx::SensorEventArgs args(sensor);
            SensorChanged.Raise(*this, args);
        }
    }
    for (Halyx::IOutput* output : interface->GetOutputs()) {
        if (output != nullptr) {
            Halyx::OutputChangedEventArgs args(interface, output->IsEnabled());
            OutputRenamed.Raise(*output, args);
        }
    }
    const int32_t accessory = interface->GetAccessoryType();
    if (accessory != 0 && AccessoryRenamed.HasHandlers()) {
        Halyx::AccessoryChangedEventArgs args(interface, accessory);
        AccessoryRenamed.Raise(*this, args);
    }
}

// Releases at most one open driver of the interface's product that no listed interface holds, and
// tells whether it did. With drivers A and B open and A held, B is released.
bool KorvoHardware::ReofferUnclaimedUsbDevice(Halyx::IInterface* interface)
{
    if (interface == nullptr) {
        return false;
    }
    const uint16_t product = ProductOfType(interface->GetType());
    if (product == 0) {
        return false;
    }
    // Gathered from all listed interfaces, so a driver held by one of another type is not released
    // either.
    QVector<UsbDriver*> held;
    for (Halyx::IInterface* other : mInterfaces) {
        if (other != nullptr && other->GetUsbDriver() != nullptr) {
            held.append(other->GetUsbDriver());
        }
    }
    for (UsbDriver* open : mDrivers->GetOpenDrivers(kMakerVendorId, product)) {
        if (open != nullptr && !held.contains(open)) {
            mDrivers->ReleaseDriver(*this, open);
            return true;
        }
    }
    return false;
}
