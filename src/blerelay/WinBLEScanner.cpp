/*
 * Turns the radio's advertisements into entries of the inherited device list. StartScan prunes
 * that list and hands the radio a callback; each advertisement is then named, parsed and matched
 * by address, and a new, free device is added. mMutex guards mDevices, which callbacks and scan
 * calls both use.
 */
#include "blerelay/WinBLEScanner.h"

#include "blerelay/WinBLEDevice.h"
#include "drivers/ble/common/BLENames.h"

#include <QDebug>
#include <QMutexLocker>

WinBLEScanner::WinBLEScanner(IBleRadio& radio, const IBLETickSource* ticks)
    : ZBLEScanner(ticks), mRadio(radio)
{
}

WinBLEScanner::~WinBLEScanner()
{
    // The radio's callback captures this, so it has to stop before the object's parts are
    // destroyed.
    mRadio.StopWatching();
}

bool WinBLEScanner::StartScan()
{
    ZBLEScanner::StartScan();
    qDebug() << "Start Native Win BLE Scanning";
    {
        QMutexLocker locker(&mMutex);
        // Runs backwards because takeAt shifts the later entries down; connected devices stay in
        // the list.
        for (int i = mDevices.size() - 1; i >= 0; --i) {
            if (!mDevices[i]->IsConnected()) {
                delete mDevices.takeAt(i);
            }
        }
    }
    if (!mRadio.StartWatching(
            [this](const BleAdvertisement& advertisement) { OnAdvertisementReceived(advertisement); })) {
        // The flag is never reset, so repeated failed starts warn once per scanner.
        if (!mWatchFailureLogged) {
            mWatchFailureLogged = true;
            qWarning() << "Bluetooth LE scanning is not available";
        }
        // Takes back the base class's start made above.
        ZBLEScanner::StopScan();
        return false;
    }
    return true;
}

bool WinBLEScanner::StopScan()
{
    mRadio.StopWatching();
    ZBLEScanner::StopScan();
    return false;
}

bool WinBLEScanner::Advertise(const QString& /*name*/)
{
    return true;
}

void WinBLEScanner::OnAdvertisementReceived(const BleAdvertisement& advertisement)
{
    QString name = advertisement.localName;
    const bool namelessBelt = advertisement.firstCompanyId == kNamelessBeltCompany;
    if (namelessBelt) {
        // The low 32 bits of the address as eight padded hex digits: 0xA1B20000C3D4 gives "Polar
        // 0000c3d4".
        name = QStringLiteral("Polar %1")
                   .arg(uint32_t(advertisement.address & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'));
    }
    if (name.isEmpty()) {
        return;
    }
    AdvertisedName parsed;
    if (!ParseAdvertisedName(name, parsed)) {
        return;
    }
    {
        QMutexLocker locker(&mMutex);
        for (IBLEDevice* device : qAsConst(mDevices)) {
            auto* known = static_cast<WinBLEDevice*>(device);
            if (known->Address() == advertisement.address) {
                known->mLastSeenMs = Ticks().NowMs();
                known->AddRssiSample(advertisement.rssi, 0);
                return;
            }
        }
    }
    // Asked without the lock: the system may take a while, and other advertisements go on meanwhile.
    BlePeerInfo peer;
    // A failed look-up adds nothing, so a later advertisement from the same address tries again.
    if (!mRadio.LookUpPeer(advertisement.address, kLookUpLimitMs, peer)) {
        return;
    }
    // The made-up name served for parsing; the device goes by the name the peer reports.
    if (namelessBelt) {
        parsed.name = peer.name;
    }
    // A device another program holds is not offered.
    if (peer.connected) {
        return;
    }
    auto* device = new WinBLEDevice(mRadio, advertisement.address, &Ticks());
    device->ApplyAdvertisedName(parsed);
    device->mLastSeenMs = Ticks().NowMs();
    device->AddRssiSample(advertisement.rssi, 0);
    AddDevice(device);
}
