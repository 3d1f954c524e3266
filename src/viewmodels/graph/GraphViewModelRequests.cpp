#include "viewmodels/graph/GraphViewModel.h"

void GraphViewModel::HandleRequest(const JsonValue&, JSONRPCResponse&) {}
