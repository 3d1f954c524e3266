/*
 * Bodies that do nothing: no handler is called, and ReleaseAllDrivers returns true.
 */
#include "drivers/api/UsbDriverMgrList.h"

void UsbDriverMgrList::CreateManagers(bool) {}

void UsbDriverMgrList::Scan(UsbDriverEventHandler&) {}

bool UsbDriverMgrList::ReleaseAllDrivers(UsbDriverEventHandler&)
{
    return true;
}
