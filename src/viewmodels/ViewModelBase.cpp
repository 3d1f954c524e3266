#include "viewmodels/ViewModelBase.h"

void SetConnectError(JSONRPCResponse& response, int32_t function, int32_t code)
{
    if (!response.result.is_object()) {
        response.result = JsonValue::object();
    }
    response.result["ConnectError"] = code;
    response.result["ConnectErrorFunction"] = function;
}
