#include "firmware/ZFirmwareUpgradeManager.h"

#include <QDebug>

#include <algorithm>

ZFirmwareUpgradeManager* ZFirmwareUpgradeManager::GetInstance()
{
    static ZFirmwareUpgradeManager instance;
    return &instance;
}

FirmwareDeviceList ZFirmwareUpgradeManager::GetDevices() const
{
    std::lock_guard<std::mutex> lock(mDevicesLock);
    return mDevices;
}

void ZFirmwareUpgradeManager::AddDevice(std::shared_ptr<KorvoFirmwareDevice> device)
{
    if (!device) {
        return;
    }
    std::lock_guard<std::mutex> lock(mDevicesLock);
    mDevices.push_back(std::move(device));
}

void ZFirmwareUpgradeManager::RemoveDevice(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(mDevicesLock);
    mDevices.erase(std::remove_if(mDevices.begin(), mDevices.end(),
                                  [&](const std::shared_ptr<KorvoFirmwareDevice>& d) {
                                      const int state = d->State();
                                      return d->Identifier() == identifier &&
                                             state != KorvoFirmwareDevice::UpdateRequested &&
                                             state != KorvoFirmwareDevice::Finished;
                                  }),
                   mDevices.end());
}

void ZFirmwareUpgradeManager::RequestUpdate(const std::shared_ptr<KorvoFirmwareDevice>& device, bool forced)
{
    if (!device) {
        return;
    }
    device->SetState(KorvoFirmwareDevice::UpdateRequested);
    if (forced) {
        device->SetForced(true);
    }
    Program(*device);
}

void ZFirmwareUpgradeManager::Program(KorvoFirmwareDevice& device)
{
    qWarning().noquote() << "Firmware update of" << QString::fromStdString(device.Identifier())
                         << "is not available in this build";
    device.SetState(KorvoFirmwareDevice::Failed);
    RaiseStatus(100, "Firmware update is not available");
}

void ZFirmwareUpgradeManager::AddStatusHandler(const StatusEvent::Delegate& delegate)
{
    std::lock_guard<std::mutex> lock(mStatusLock);
    mStatus.AddHandler(delegate);
}

void ZFirmwareUpgradeManager::RemoveStatusHandler(const StatusEvent::Delegate& delegate)
{
    std::lock_guard<std::mutex> lock(mStatusLock);
    mStatus.RemoveHandler(delegate);
}

void ZFirmwareUpgradeManager::RaiseStatus(int progress, const std::string& message)
{
    const KorvoFirmwareUpgradeStatusEventArgs args(progress, message);
    std::lock_guard<std::mutex> lock(mStatusLock);
    mStatus.Raise(args);
}
