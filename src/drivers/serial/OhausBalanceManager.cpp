/*
 * Keeps a list of port objects in step with the balance adapters the system reports. Scan first
 * adds a port for each adapter not listed yet, then removes the ports whose adapter is gone;
 * ReleasePort removes on request. The handler hears of arrivals and removals and may use a port
 * pointer until its removal call returns. With a null handler the list changes just the same,
 * unreported.
 */
#include "drivers/serial/OhausBalanceManager.h"

#include "drivers/api/ISerialPortEventHandler.h"
#include "drivers/api/OpenedDeviceIds.h"
#include "drivers/serial/SerialPort.h"
#include "platform/serial/ISerialPorts.h"

#include <algorithm>

namespace {

// The adapters balances are sold with. CH340 ports are found as well, so that the root's ADAM
// balance type is reached.
bool IsBalanceAdapter(const QString& hardwareId)
{
    // A case-sensitive substring match, so the hardware id may carry more text around the
    // adapter's.
    return std::any_of(std::begin(OpenedDeviceIds::kBalanceAdapters),
                       std::end(OpenedDeviceIds::kBalanceAdapters),
                       [&](const OpenedDeviceIds::SerialAdapter& adapter) {
                           return hardwareId.contains(QLatin1String(adapter.hardwareId));
                       });
}

} // namespace

OhausBalanceManager::OhausBalanceManager(ISerialPorts& ports) : mSystemPorts(ports) {}

OhausBalanceManager::~OhausBalanceManager()
{
    for (SerialPort* port : mPorts) {
        delete port;
    }
}

bool OhausBalanceManager::Scan(ISerialPortEventHandler* handler)
{
    const QVector<SerialPortDescription> present = mSystemPorts.ListPorts();
    for (const SerialPortDescription& device : present) {
        if (!IsBalanceAdapter(device.hardwareId)) {
            continue;
        }
        // Ports are matched by name. One that was closed has an empty name, so a device still
        // plugged in gets a new port here, reported before the old one is removed below.
        const bool listed = std::any_of(mPorts.begin(), mPorts.end(), [&device](SerialPort* port) {
            return port->GetPortName() == device.name;
        });
        if (listed) {
            continue;
        }
        auto* port = new SerialPort(mSystemPorts, device.hardwareId, device.name);
        if (handler != nullptr) {
            handler->OnSerialPortArrived(port);
        }
        mPorts.push_back(port);
    }

    // A port whose name was cleared (closed) matches no device and goes too.
    for (int i = int(mPorts.size()) - 1; i >= 0; --i) {
        const QString name = mPorts[size_t(i)]->GetPortName();
        const bool stays =
            std::any_of(present.begin(), present.end(), [&name](const SerialPortDescription& device) {
                // The adapter is checked again, so a port also goes when its name now belongs to
                // another kind of device.
                return IsBalanceAdapter(device.hardwareId) && device.name == name;
            });
        if (!stays) {
            RemovePortAt(handler, i);
        }
    }
    return true;
}

bool OhausBalanceManager::ReleasePort(ISerialPortEventHandler* handler, ISerialPort* port)
{
    for (int i = int(mPorts.size()) - 1; i >= 0; --i) {
        // A null port releases the whole list; a port that is not in it changes nothing, and the
        // result is still true.
        if (port == nullptr || mPorts[size_t(i)] == port) {
            RemovePortAt(handler, i);
        }
    }
    return true;
}

// Reported while still valid, so that the handler lets go of it; deleted right after.
void OhausBalanceManager::RemovePortAt(ISerialPortEventHandler* handler, int index)
{
    SerialPort* port = mPorts[size_t(index)];
    if (handler != nullptr) {
        handler->OnSerialPortRemoved(port);
    }
    mPorts.erase(mPorts.begin() + index);
    delete port;
}
