#pragma once

#include "core/requests/RequestFrame.h"

// The request object "SensorHandler": devices, connection, remote logging, sensor configuration,
// zeroing and calibration. Runs on the data-engine worker; refuses everything until the hardware root
// is initialised.
class SensorHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
