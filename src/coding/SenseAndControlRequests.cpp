#include "coding/SenseAndControlViewModel.h"

void SenseAndControlViewModel::HandleRequest(const JsonValue& /*params*/, JSONRPCResponse& /*response*/) {}
