#pragma once

class UsbDriver;
class UsbDriverEventHandler;

// The process-wide list of USB driver managers. Until the managers exist it holds none: scans find
// nothing and releases release nothing.
class UsbDriverMgrList
{
public:
    // Fills the list once; later calls do nothing.
    static void CreateManagers(bool withoutDirectDrivers);
    // Every manager scans and reports arrivals and removals to the handler.
    static void Scan(UsbDriverEventHandler& handler);
    // Releases every driver held for the handler; true when the managers did.
    static bool ReleaseAllDrivers(UsbDriverEventHandler& handler);
};
