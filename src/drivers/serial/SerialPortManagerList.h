#pragma once

#include "drivers/api/ISerialportManagerList.h"

#include <memory>

class ISerialPorts;

// The hardware root's serial port manager list over the computer's ports: the balance manager is
// its only manager.
std::unique_ptr<ISerialportManagerList> CreateSerialPortManagerList(std::unique_ptr<ISerialPorts> ports);
