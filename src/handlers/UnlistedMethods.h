#pragma once

#include "core/requests/RequestFrame.h"

#include <string>

// Whether the table lists the method (exact comparison). Request objects that answer a method they
// do not have without the unsupported trace test it in their preamble.
inline bool ListsMethod(const RequestMethodTable& table, const std::string& method)
{
    for (std::size_t i = 0; i < table.count; ++i) {
        if (method == table.methods[i].name) {
            return true;
        }
    }
    return false;
}
