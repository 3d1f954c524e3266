/*
 * Serves the sensor requests by joining the device, configuration and calibration method lists
 * into one table, whose guard turns requests away until the hardware is initialised.
 */
#include "handlers/sensors/SensorHandler.h"

#include "handlers/sensors/SensorHandlerMethods.h"
#include "hardware/KorvoHardware.h"

#include <cstdio>
#include <vector>

namespace {

bool HardwareRunning(RequestContext&)
{
    if (KorvoHardware::IsInitialized()) {
        return true;
    }
    std::printf("Halyx not running, early out\n");
    std::fflush(stdout);
    return false;
}

const std::vector<RequestMethodEntry>& JoinedMethods()
{
    // Built once and never changed afterwards, because the method table keeps a pointer into this
    // vector; adding to it later could move the entries.
    static const std::vector<RequestMethodEntry> joined = [] {
        std::vector<RequestMethodEntry> all;
        for (const RequestMethodList& list :
             {SensorDeviceMethods(), SensorConfigMethods(), SensorCalibrationMethods()}) {
            all.insert(all.end(), list.entries, list.entries + list.count);
        }
        return all;
    }();
    return joined;
}

} // namespace

const RequestMethodTable& SensorHandler::Methods()
{
    // The guard is part of the table, so the methods need not check for initialised hardware
    // themselves.
    static const RequestMethodTable table{"SensorHandler", JoinedMethods().data(), JoinedMethods().size(),
                                          &HardwareRunning};
    return table;
}

void SensorHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
