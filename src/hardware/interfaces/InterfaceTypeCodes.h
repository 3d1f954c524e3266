#pragma once

#include <cstdint>

// The interface type code of a device of the maker's USB vendor id: the table of known products,
// a wireless product id (1024-1279) unchanged, 0 for anything else.
int32_t InterfaceTypeFromUsbProductId(uint16_t product);
// The USB product id of an interface type; 0 for a type without one (every wireless type).
uint16_t UsbProductIdFromInterfaceType(int32_t type);
