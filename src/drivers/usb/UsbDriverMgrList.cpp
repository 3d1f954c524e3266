/*
 * Keeps the program's one list of USB driver managers and passes each request on to them in list
 * order. The host has to be set before the managers are created, because the direct managers'
 * shared device table receives the host pointer at that moment. Opening stops at the first manager
 * that answers, while scanning, listing, releasing and destroying go to all of them.
 */
#include "drivers/api/UsbDriverMgrList.h"

#include "drivers/ble/BleUsbDriver.h"
#include "drivers/breezor/BreezorUsbDriverMgr.h"
#include "drivers/usb/DirectUsbDevices.h"
#include "drivers/usb/KorvoUsbDriver.h"
#include "drivers/usb/WinUsbDriver.h"

#include <vector>

namespace {

std::shared_ptr<IUsbHost>& Host()
{
    static std::shared_ptr<IUsbHost> host;
    return host;
}

// In scan order; deleted at exit after their drivers.
std::vector<std::unique_ptr<UsbDriverMgr>>& Managers()
{
    static std::vector<std::unique_ptr<UsbDriverMgr>> managers;
    return managers;
}

} // namespace

void UsbDriverMgrList::SetUsbHost(std::shared_ptr<IUsbHost> host)
{
    // Replacing the host later changes nothing for managers that exist already; they have to be
    // deleted and created again.
    Host() = std::move(host);
}

bool UsbDriverMgrList::CreateManagers()
{
    auto& managers = Managers();
    // A repeated call keeps the present managers, and with them their open drivers.
    if (!managers.empty()) {
        return true;
    }
    // Both direct managers see the same devices; they share who has which.
    auto devices = std::make_shared<DirectUsbDevices>(Host());
    // Must stay ahead of the Korvo manager, which is meant to get only the devices left over when
    // this one has no free slot.
    managers.push_back(std::make_unique<WinUsbDriverMgr>(devices));
    managers.push_back(std::make_unique<KorvoUsbDriverMgr>(devices));
    managers.push_back(std::make_unique<BreezorUsbDriverMgr>());
    managers.push_back(std::make_unique<BleUsbDriverMgr>());
    return true;
}

void UsbDriverMgrList::DeleteManagers()
{
    Managers().clear();
}

bool UsbDriverMgrList::Scan(UsbDriverEventHandler* handler)
{
    for (const auto& manager : Managers()) {
        // The manager's answer is dropped, so the true returned below does not mean that a new
        // device was found.
        manager->Scan(handler);
    }
    return true;
}

UsbDriver* UsbDriverMgrList::OpenDevice(UsbDriverEventHandler* handler, const QString& deviceId)
{
    for (const auto& manager : Managers()) {
        if (UsbDriver* driver = manager->OpenDevice(handler, deviceId)) {
            return driver;
        }
    }
    return nullptr;
}

bool UsbDriverMgrList::GetDrivers(QVector<UsbDriver*>& drivers, int productId)
{
    drivers.clear();
    for (const auto& manager : Managers()) {
        manager->GetDrivers(drivers, productId);
    }
    return true;
}

bool UsbDriverMgrList::ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    // The list does not record which manager made a driver, so each one is offered it.
    for (const auto& manager : Managers()) {
        manager->ReleaseDriver(handler, driver);
    }
    return true;
}

bool UsbDriverMgrList::DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    for (const auto& manager : Managers()) {
        manager->DestroyDriver(handler, driver);
    }
    return true;
}
