#pragma once

#include "core/requests/RequestFrame.h"

#include <vector>

// The request objects that have methods, each with its registered function and its method table,
// collected in one place so the main window registers them all and a fuzz run can reach every
// method of every object.
struct RequestObject
{
    const char* object;
    RequestFunction function;
    const RequestMethodTable& (*methods)();
};

const std::vector<RequestObject>& CollectedRequestObjects();
