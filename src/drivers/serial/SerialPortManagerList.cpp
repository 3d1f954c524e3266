/*
 * Builds a balance manager on the ports and hands both to one list; moving the pointer leaves the
 * ports object in place. Null ports give no manager.
 */
#include "drivers/serial/SerialPortManagerList.h"

#include "drivers/serial/OhausBalanceManager.h"
#include "platform/serial/ISerialPorts.h"

std::unique_ptr<ISerialportManagerList> CreateSerialPortManagerList(std::unique_ptr<ISerialPorts> ports)
{
    std::vector<std::unique_ptr<ISerialPortManager>> managers;
    if (ports) {
        managers.push_back(std::make_unique<OhausBalanceManager>(*ports));
    }
    return std::make_unique<ISerialportManagerList>(std::move(ports), std::move(managers));
}
