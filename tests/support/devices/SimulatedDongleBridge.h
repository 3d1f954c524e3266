#pragma once

#include "SimulatedDeviceBridge.h"
#include "SimulatedDongle.h"

#include <QByteArray>
#include <QVector>

#include <memory>

class IBLEDevice;

// Puts a simulated IBLEDevice within reach of the simulated dongle as one peripheral with one service:
// the dongle serves its characteristics, writes reach the device and its notifications go back over
// the dongle's link.
class SimulatedDongleBridge
{
public:
    // UUIDs in display order (most significant byte first). The device advertises its own name unless
    // another (a coded name) is given.
    SimulatedDongleBridge(SimulatedDongle& dongle, IBLEDevice& device, const QByteArray& address,
                          const QByteArray& serviceUuid, const QVector<QByteArray>& characteristicUuids,
                          const QString& advertisedName = QString());
    ~SimulatedDongleBridge();
    SimulatedDongleBridge(const SimulatedDongleBridge&) = delete;
    SimulatedDongleBridge& operator=(const SimulatedDongleBridge&) = delete;

    int Index() const { return mIndex; }
    bool Advertise() { return mDongle.Advertise(mIndex); }

    // A UUID in display order whose characteristic identifier is that id (the inverted word sum).
    static QByteArray UuidOfId(uint32_t id);
    // The wireless sensors' own characteristic UUID for a service and role.
    static QByteArray SensorUuid(uint8_t service, uint8_t role);

private:
    SimulatedDongle& mDongle;
    int mIndex = -1;
    // Reported (least significant byte first) UUIDs and their identifiers, in the same order.
    QVector<QByteArray> mReported;
    QVector<uint32_t> mIds;
    std::unique_ptr<SimulatedDeviceBridge> mBridge;
};
