/*
 * Ties wireless devices, whether advertised or attached by USB, to the interfaces in mInterfaces.
 * ConnectAdvertisedDevices passes the scanners' records to ConnectWirelessDevice, which answers
 * with a reused or new interface, or sets up a placeholder and answers null.
 * MatchUsbWirelessDevice makes its choice through a hardware matcher, while
 * EnumerateAvailableDevices only lists what could be connected. The relay scanner is reached
 * through Existing, which starts nothing, except when the device list is built.
 */
#include "hardware/KorvoHardware.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/ISensorChannelIDAcquirer.h"
#include "hardware/interfaces/InterfaceTypeCodes.h"
#include "hardware/interfaces/ble/BLEInterfaceMatcher.h"
#include "hardware/matching/ZBLEHardwareMatcher.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int32_t kActuonType = 1057;
// Limits how many interfaces one ConnectAdvertisedDevices call asks to connect; further devices
// are left for a later call.
constexpr int kConnectionsPerPass = 2;

// One list, sorted by name: each scanner appends its devices and sorts the whole vector.
QVector<BLEScanRecord> ScanRecords(IBLEScanner* relay, IBLEScanner* dongle)
{
    QVector<BLEScanRecord> records;
    if (relay != nullptr) {
        relay->GetDevices(records);
    }
    if (dongle != nullptr) {
        dongle->GetDevices(records);
    }
    return records;
}

} // namespace

// A cart or actuator that may be one of several saved ones waiting for their device is first matched by a
// placeholder; other requests go to a reusable cart, an existing interface, then a new one.
Halyx::IInterface* KorvoHardware::ConnectWirelessDevice(int32_t type, int32_t subtype, const QString& name,
                                                        bool placeholder, int32_t placeholderOption)
{
    if (placeholder && (type == kCartTypeCode || type == kActuonType)) {
        const QVector<Halyx::IInterface*> waiting = GetInterfacesOfType(type, true);
        // A lone waiting cart with accessory type 0 leaves nothing to choose between, so it skips
        // the placeholder and is left to the steps below. Two waiting carts, or one with another
        // accessory type, go to the matcher.
        const bool singleCart =
            type == kCartTypeCode && waiting.size() == 1 && waiting.first()->GetAccessoryType() == 0;
        if (!waiting.isEmpty() && !singleCart) {
            auto matcher = std::make_unique<BLEInterfaceMatcher>(type, subtype, name, placeholderOption != 0);
            // A placeholder that reached no device would wait for nothing: it is not listed.
            if (matcher->ConnectTo(name)) {
                mInterfaces.append(matcher.release());
            }
            // Null comes back whether or not the placeholder connected, so a caller must not read
            // it as an error. The placeholder has already been given the device name, and no
            // further ConnectTo is needed.
            return nullptr;
        }
    }
    // A cart that reports its accessory may be the cart a saved experiment had with that accessory.
    if (type == 1029) {
        // Asking opens a connection to the device. A result of 0 stands for a failed query as well
        // as for a reply of 0, and both go on to the general search below.
        const int32_t accessoryType = AskCartAccessoryType(name);
        if (accessoryType != 0) {
            if (Halyx::IInterface* reused = FindReusableRovan(subtype, name, accessoryType)) {
                return reused;
            }
        }
    }
    // An empty name matches nothing: every such request makes a new virtual wireless interface.
    if (!name.isEmpty()) {
        // Fallback for a device whose subtype no candidate has. Later candidates overwrite it, so
        // the last one wins, whereas the first candidate with the right subtype is returned at
        // once.
        Halyx::IInterface* otherSubtype = nullptr;
        for (Halyx::IInterface* interface : mInterfaces) {
            if (interface == nullptr || interface->GetType() != type) {
                continue;
            }
            // A connected interface qualifies only under the requested name, an unconnected one
            // under any name. When B is requested, a connected A is passed over, while an
            // unconnected A may be taken for it.
            if (interface->GetConnectionName() != name && interface->IsConnected()) {
                continue;
            }
            if (interface->GetSubType() == subtype) {
                return interface;
            }
            otherSubtype = interface;
        }
        if (otherSubtype != nullptr) {
            return otherSubtype;
        }
    }
    // Without a device name a wireless interface is virtual: it carries a generated tag.
    Halyx::IInterface* interface =
        CreateAndRegisterInterface(type, subtype, true, name.isEmpty() && IsWirelessTypeCode(type));
    if (interface != nullptr) {
        ReofferUnclaimedUsbDevice(interface);
    }
    return interface;
}

QVector<Halyx::IInterface*> KorvoHardware::GetInterfacesOfType(int32_t type, bool onlyUnattached) const
{
    QVector<Halyx::IInterface*> found;
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface != nullptr && interface->GetType() == type &&
            !(onlyUnattached && interface->IsConnected())) {
            found.append(interface);
        }
    }
    return found;
}

// Same accessory 10, accessory entries for it 7, same subtype 5 more; the first of equal scores wins.
Halyx::IInterface* KorvoHardware::FindReusableRovan(int32_t subtype, const QString& name,
                                                    int32_t accessoryType) const
{
    Halyx::IInterface* best = nullptr;
    // The comparison below is strict and starts from 0, so a cart with nothing in common is never
    // returned. A matching subtype alone scores 5 and is enough. Accessory entries plus subtype
    // give 7 + 5 = 12 and beat the same accessory with another subtype at 10.
    int bestScore = 0;
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface == nullptr || interface->GetType() != kCartTypeCode) {
            continue;
        }
        // The cart that already has this name is the answer whatever its score, even when
        // connected. This test must stay ahead of the connected check, which would skip it.
        if (!name.isEmpty() && interface->GetConnectionName() == name) {
            return interface;
        }
        if (interface->IsConnected()) {
            continue;
        }
        int score = 0;
        if (interface->GetAccessoryType() == accessoryType) {
            score = 10;
        } else if (!interface->GetAccessories(accessoryType).isEmpty()) {
            score = 7;
        }
        if (interface->GetSubType() == subtype) {
            score += 5;
        }
        if (score > bestScore) {
            best = interface;
            bestScore = score;
        }
    }
    return best;
}

void KorvoHardware::ConnectAdvertisedDevices()
{
    int connected = 0;
    for (const BLEScanRecord& record : ScanRecords(mRelayScanner.Existing(), mDongleScanner.get())) {
        if (!record.connected || record.inUse) {
            continue;
        }
        // The count restarts as soon as an eligible device turns up, before it is known whether an
        // interface takes it.
        if (mDiscoveryPollCount > 0) {
            mDiscoveryPollCount = 0;
        }
        Halyx::IInterface* interface =
            ConnectWirelessDevice(record.interfaceType, record.interfaceSubType, record.name, true, 0);
        // Null also covers a device handed to a placeholder: there is nothing left to connect
        // here, and it does not count toward the limit.
        if (interface == nullptr) {
            continue;
        }
        interface->ConnectTo(record.name);
        if (++connected >= kConnectionsPerPass) {
            return;
        }
    }
}

// The error flag tells a failed match from an accepted one. Read it as well as the result, since
// an accepted match is handed back without a null check.
Halyx::IInterface* KorvoHardware::MatchUsbWirelessDevice(int32_t type, int32_t subtype, const QString& name,
                                                         int32_t accessoryType,
                                                         const ISensorChannelIDAcquirer* sensorIds,
                                                         bool& error)
{
    error = false;
    if (type == kCartTypeCode) {
        const QVector<Halyx::IInterface*> carts = GetInterfacesOfType(kCartTypeCode, true);
        if (carts.size() == 1 && carts.first()->GetAccessoryType() == 0) {
            return carts.first();
        }
    }

    // The matcher gets a description of the device: its interface, then the cart's accessory or
    // the other type's sensors and output. The null QUuid fills the id arguments, except that each
    // sensor gets a newly created id of its own.
    ZBLEHardwareMatcher matcher(false);
    const QUuid none;
    matcher.AddInterface(none, type, subtype);
    if (type == kCartTypeCode) {
        matcher.AddAccessory(none, kCartTypeCode, subtype, accessoryType);
    } else if (type == kActuonType) {
        // An incomplete set of sensor ids adds no sensors at all. Ids of 0 or less are left out,
        // but the channel number is kept: with ids 0 and 12, sensor 12 is entered for channel 1.
        if (sensorIds != nullptr && sensorIds->IsComplete()) {
            for (int i = 0; i < sensorIds->GetChannelCount(); ++i) {
                const int id = sensorIds->GetChannelSensorId(i);
                if (id > 0) {
                    matcher.AddSensor(none, ZExperimentUIDManager::GetInstance()->CreateUID(), id, i);
                }
            }
        }
        matcher.AddOutput(none, none, 14, 4);
    }

    Halyx::IInterface* matched = nullptr;
    const int result = matcher.Match(name, &matched);
    if (result == 1 || result == 6) {
        return matched;
    }
    error = true;
    return nullptr;
}

// A balance is offered the computer's serial ports only; any other interface first the unclaimed USB
// device of its kind, then paired classic Bluetooth devices, then what the scanners advertise.
void KorvoHardware::EnumerateAvailableDevices(Halyx::IInterface* interface,
                                              QVector<Halyx::AvailableDevice>& devices)
{
    // Results are appended, so entries already in devices stay. A null interface skips this branch
    // and the USB search, yet still gets the Bluetooth devices.
    if (interface != nullptr && interface->GetType() == 18) {
        for (const QString& port : mSerialPortManagers->GetPortNames()) {
            Halyx::AvailableDevice device;
            device.name = port;
            device.interfaceType = 18;
            devices.append(device);
        }
        return;
    }
    if (interface != nullptr) {
        for (UsbDriver* driver : GetUnclaimedUsbDrivers()) {
            // One entry stands for the whole kind, so the loop ends at the first matching driver
            // even if more are plugged in.
            if (InterfaceTypeFromUsbProductId(driver->GetProductId()) == interface->GetType()) {
                Halyx::AvailableDevice device;
                device.name = GetLibraryTextC();
                device.interfaceType = interface->GetType();
                devices.append(device);
                break;
            }
        }
    }
    if (mClassicScanner != nullptr) {
        QVector<BTDeviceEntry> paired;
        mClassicScanner->GetDevices(paired);
        for (const BTDeviceEntry& entry : paired) {
            const int32_t type = InterfaceTypeFromDeviceName(entry.name);
            if (type == 0) {
                continue;
            }
            Halyx::AvailableDevice device;
            device.name = entry.name;
            device.interfaceType = type;
            device.isLinked = entry.connected;
            device.isConnected = mDrivers->IsDongleDeviceOpen(entry.name);
            devices.append(device);
        }
    }
    // The device list is one of the uses that start the companion program.
    for (const BLEScanRecord& record : ScanRecords(mRelayScanner.Obtain(), mDongleScanner.get())) {
        Halyx::AvailableDevice device;
        device.name = record.name;
        device.interfaceType = record.interfaceType;
        device.interfaceSubType = record.interfaceSubType;
        device.rssi = record.rssi;
        device.distance = record.distance;
        device.isLinked = true;
        device.isConnected = record.connected;
        device.hasLoggedData = record.nameFlagA;
        devices.append(device);
    }
}

// Open USB devices that no interface holds, in the managers' order.
QVector<UsbDriver*> KorvoHardware::GetUnclaimedUsbDrivers() const
{
    QVector<UsbDriver*> unclaimed;
    for (UsbDriver* driver : mDrivers->GetAllOpenDrivers()) {
        const bool held =
            std::any_of(mInterfaces.begin(), mInterfaces.end(), [driver](Halyx::IInterface* interface) {
                return interface != nullptr && interface->GetUsbDriver() == driver;
            });
        if (driver != nullptr && !held) {
            unclaimed.append(driver);
        }
    }
    return unclaimed;
}

// Reads the accessory type from the cart itself. The dongle's scanner is asked only when the relay
// scanner is absent or does not find the name. A failure on the way, from an unknown device to a
// short reply, gives 0.
int32_t KorvoHardware::AskCartAccessoryType(const QString& name)
{
    IBLEScanner* relay = mRelayScanner.Existing();
    IBLEDevice* device = relay != nullptr ? relay->FindDevice(name) : nullptr;
    if (device == nullptr && mDongleScanner != nullptr) {
        device = mDongleScanner->FindDevice(name);
    }
    if (device == nullptr || !device->Connect(5000)) {
        return 0;
    }
    std::unique_ptr<KorvoBLEDriver> driver = mDrivers->NewScannedDeviceDriver(*device);
    QByteArray reply(4, '\0');
    if (driver == nullptr || !driver->SendAccessoryCommand(0xA5, reply) || reply.size() < 2) {
        return 0;
    }
    // The cast keeps bytes above 127 positive: 0x90 gives 144, where a signed char would give
    // -112.
    return static_cast<uint8_t>(reply.at(1));
}
