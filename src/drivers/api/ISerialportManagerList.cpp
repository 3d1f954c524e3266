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
    mManagers.clear();
}

void ISerialportManagerList::Scan(ISerialPortEventHandler& handler)
{
    for (const auto& manager : mManagers) {
        manager->Scan(&handler);
    }
}

void ISerialportManagerList::ReleasePort(ISerialPortEventHandler& handler, ISerialPort* port)
{
    for (const auto& manager : mManagers) {
        manager->ReleasePort(&handler, port);
    }
}

void ISerialportManagerList::DestroyPort(ISerialPortEventHandler& handler, ISerialPort* port)
{
    ReleasePort(handler, port);
}

// Sorted case-sensitively, as the balance list has always shown them.
QStringList ISerialportManagerList::GetPortNames() const
{
    return mPorts ? SortedPortNames(*mPorts) : QStringList();
}
