#pragma once

#include "core/requests/JSONRPCResponse.h"

#include <cstdint>

// Marks a request as failed inside its result: "ConnectError" = code and "ConnectErrorFunction" =
// function number. A result object keeps its other members; any other result is replaced.
void SetConnectError(JSONRPCResponse& response, int32_t function, int32_t code);
