#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"

#include <QVector>

// The codes of the root's hardware errors, in the order they were raised.
class HardwareErrorLog : public ZEventHandlerHost
{
public:
    explicit HardwareErrorLog(Halyx::IHalyx& root)
    {
        root.HardwareError.AddHandler(MakeDelegate(this, &HardwareErrorLog::OnError));
    }
    void OnError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args) { mCodes.append(args.mErrorCode); }
    QVector<int32_t> mCodes;
};
