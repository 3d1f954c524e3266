#pragma once

#include "blerelay/WinBLEScanner.h"
#include "blerelay/WinBLEServer.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/relay/BLESocketScanner.h"
#include "support/devices/BLERelayTestPeer.h"
#include "support/devices/SimulatedBleRadio.h"
#include "support/devices/SimulatedDeviceBridge.h"
#include "support/devices/SimulatedWirelessSensor.h"

#include <QDir>
#include <QString>

#include <memory>
#include <utility>

// A wireless sensor in reach of the system's radio, which the relay server serves over its two loopback
// links: the sensor's link service and channel services, their characteristics carried both ways.
// Without an adapter the radio hears nothing and the relay refuses to scan.
class RelayedWirelessSensor
{
public:
    RelayedWirelessSensor(SimulatedWirelessSensor& sensor, const QString& advertised, int channels,
                          bool adapter = true)
        : mRadio(adapter),
          mBridge(sensor, CharacteristicIds(channels), [this](uint32_t id, const QByteArray& bytes) {
              mRadio.Notify(kAddress, SimulatedBleSensorUuid(uint8_t(id >> 8), uint8_t(id)), bytes);
          })
    {
        SimulatedBlePeripheral peripheral;
        peripheral.address = kAddress;
        peripheral.localName = advertised;
        peripheral.systemName = advertised;
        for (int service = 0; service <= channels; ++service) {
            QVector<QByteArray> characteristics;
            for (uint8_t role = 1; role <= 5; ++role) {
                characteristics.append(SimulatedBleSensorUuid(uint8_t(service), role));
            }
            peripheral.services.append({SimulatedBleSensorUuid(uint8_t(service), 0), characteristics});
        }
        mRadio.AddPeripheral(peripheral);
        mRadio.SetWriteHandler(kAddress, [this](const QByteArray& uuid, const QByteArray& data) {
            mBridge.Write(
                CharacteristicIdFromUuid(reinterpret_cast<const uint8_t*>(uuid.constData()), uuid.size()),
                data);
        });
        mServer = std::make_unique<WinBLEServer>(std::make_unique<WinBLEScanner>(mRadio), mPorts.second,
                                                 mPorts.first, 20);
    }
    // The relay scanner is to be gone before this.
    ~RelayedWirelessSensor()
    {
        mServer.reset();
        mRadio.SetWriteHandler(kAddress, {});
    }
    RelayedWirelessSensor(const RelayedWirelessSensor&) = delete;
    RelayedWirelessSensor& operator=(const RelayedWirelessSensor&) = delete;

    // A relay scanner's settings that reach this server, starting the stand-in companion program with its
    // pid file in the folder.
    BLESocketScannerSettings ScannerSettings(const QString& companion, const QDir& folder) const
    {
        BLESocketScannerSettings settings;
        settings.programPath = companion;
        settings.pidFilePath = folder.filePath(QStringLiteral("relay.pid"));
        settings.client.requestPort = mPorts.first;
        settings.client.eventPort = mPorts.second;
        return settings;
    }

private:
    // The command, response, sample and acknowledgement characteristics of the link service and each
    // channel's.
    static QVector<uint32_t> CharacteristicIds(int channels)
    {
        QVector<uint32_t> ids;
        for (int service = 0; service <= channels; ++service) {
            for (uint8_t role = 1; role <= 5; ++role) {
                ids.append(KorvoBLEDriver::CharacteristicId(uint8_t(service), role));
            }
        }
        return ids;
    }

    static constexpr uint64_t kAddress = 0x0000C0FFEE000057ull;
    const std::pair<uint16_t, uint16_t> mPorts = BLERelayFreePorts();
    SimulatedBleRadio mRadio;
    SimulatedDeviceBridge mBridge;
    std::unique_ptr<WinBLEServer> mServer;
};
