/*
 * Relays bytes both ways between a device's numeric characteristic identifiers and the UUIDs of
 * one dongle peripheral. The constructor registers the peripheral and then wires the callbacks:
 * device output goes to Notify or DropLink, and dongle writes go to the device bridge. Both
 * directions translate by position in mReported and mIds.
 */
#include "SimulatedDongleBridge.h"

#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/IBLEDevice.h"

#include <algorithm>

namespace {

QByteArray Reversed(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

SimulatedDongleBridge::SimulatedDongleBridge(SimulatedDongle& dongle, IBLEDevice& device,
                                             const QByteArray& address, const QByteArray& serviceUuid,
                                             const QVector<QByteArray>& characteristicUuids,
                                             const QString& advertisedName)
    : mDongle(dongle)
{
    SimulatedPeripheral peripheral;
    peripheral.address = address;
    peripheral.advertisement =
        SimulatedPeripheral::NameAd((advertisedName.isEmpty() ? device.mName : advertisedName).toUtf8());
    SimulatedPeripheral::Service service;
    service.uuid = Reversed(serviceUuid);
    for (const QByteArray& uuid : characteristicUuids) {
        // Both lists must grow together, since a position found in one is the index into the
        // other. The identifier is computed from the display-order bytes, not the reversed ones.
        mReported.append(Reversed(uuid));
        mIds.append(
            CharacteristicIdFromUuid(reinterpret_cast<const uint8_t*>(uuid.constData()), uuid.size()));
        service.characteristics.append({mReported.last(), QByteArray()});
    }
    peripheral.services.append(service);
    mIndex = dongle.AddPeripheral(peripheral);

    mBridge = std::make_unique<SimulatedDeviceBridge>(
        device, mIds,
        [this](uint32_t id, const QByteArray& bytes) {
            const int at = mIds.indexOf(id);
            if (at >= 0) {
                mDongle.Notify(mIndex, mReported[at], bytes);
            }
        },
        [this](int code) { mDongle.DropLink(mIndex, uint16_t(code)); });
    // The handler uses mBridge and mIndex, so it is installed after both are set.
    dongle.SetWriteHandler(mIndex, [this](const QByteArray& uuid, const QByteArray& data) {
        const int at = mReported.indexOf(uuid);
        if (at >= 0) {
            mBridge->Write(mIds[at], data);
        }
    });
}

SimulatedDongleBridge::~SimulatedDongleBridge()
{
    // The dongle is only referenced and may outlive this object, so the handler that captured this
    // is replaced by an empty one.
    mDongle.SetWriteHandler(mIndex, {});
}

QByteArray SimulatedDongleBridge::UuidOfId(uint32_t id)
{
    // An id of 0xFFFFFFFE inverts to 1, which gives a first byte of 01 followed by fifteen zeros.
    const uint32_t word = ~id;
    QByteArray uuid(16, '\0');
    for (int i = 0; i < 4; ++i) {
        uuid[i] = char((word >> (8 * i)) & 0xFF);
    }
    return uuid;
}

QByteArray SimulatedDongleBridge::SensorUuid(uint8_t service, uint8_t role)
{
    QByteArray uuid = QByteArray::fromHex("4A5C00000000A5B2C3D4E5F601234567");
    uuid[3] = char(service);
    uuid[5] = char(role);
    return uuid;
}
