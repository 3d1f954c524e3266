#pragma once

#include <QDomElement>

#include <functional>

// The children of the experiment XML's "Workbook" element that request objects above this area keep:
// the signal generator's "SigGenState" and the accessories' "RovanAccessoryState" (with the older,
// read-only "VentiqState"). The engine start installs them; the workbook's writer and reader call
// whichever are set, in the order the file has them.
struct WorkbookElementSections
{
    // Fills the given "SigGenState" element (it is appended whether or not anything was written).
    std::function<void(QDomElement& sigGenState)> saveSigGenState;
    // Reads a "SigGenState" child; called only when the element exists.
    std::function<void(const QDomElement& sigGenState)> openSigGenState;
    // Whether "RovanAccessoryState" is to be written, and filling it.
    std::function<bool()> hasAccessoryState;
    std::function<void(QDomElement& accessoryState)> saveAccessoryState;
    // Reads a "VentiqState" child into the pending fan state; clears that state when "Workbook" has
    // none; reads a "RovanAccessoryState" child.
    std::function<void(const QDomElement& ventiqState)> openVentiqState;
    std::function<void()> clearVentiqState;
    std::function<void(const QDomElement& accessoryState)> openAccessoryState;

    // The process-wide set; installed once at engine start, read on the data-engine worker.
    static WorkbookElementSections& Installed();
};
