/*
 * Passes each scan or release to the managers in list order; the list itself keeps no record of
 * the ports found.
 */
#include "drivers/api/ISerialportManagerList.h"

#include "platform/serial/ISerialPorts.h"

ISerialportManagerList::ISerialportManagerList() = default;

ISerialportManagerList::ISerialportManagerList(std::unique_ptr<ISerialPorts> ports,
                                               std::vector<std::unique_ptr<ISerialPortManager>> managers)
    : mPorts(std::move(ports)), mManagers(std::move(managers))
{
}

ISerialportManagerList::~ISerialportManagerList()
{
    // Managers use the ports, so they must go first, even if the fields are reordered.
    mManagers.clear();
}

bool ISerialportManagerList::Scan(ISerialPortEventHandler& handler)
{
    for (const auto& manager : mManagers) {
        // The result is ignored, so one manager's failure does not stop the later ones.
        manager->Scan(&handler);
    }
    return true;
}

bool ISerialportManagerList::ReleasePort(ISerialPortEventHandler& handler, ISerialPort* port)
{
    for (const auto& manager : mManagers) {
        manager->ReleasePort(&handler, port);
    }
    return true;
}

bool ISerialportManagerList::DestroyPort(ISerialPortEventHandler& handler, ISerialPort* port)
{
    return ReleasePort(handler, port);
}

// Sorted case-sensitively, as the balance list has always shown them.
QStringList ISerialportManagerList::GetPortNames() const
{
    // A default-constructed list has no ports object and yields no names.
    return mPorts ? SortedPortNames(*mPorts) : QStringList();
}
