#pragma once

#include "core/json/Json.h"
#include "core/ids/ZDataToken.h"

#include <initializer_list>

namespace ZData {
class IUserEnteredDataMeasurement;
}

// The member under key, or null.
inline const JsonValue* TableMember(const JsonValue& params, const char* key)
{
    if (!params.is_object()) {
        return nullptr;
    }
    const auto found = params.find(key);
    return found != params.end() ? &*found : nullptr;
}

// The checked 32-bit integer under key (0 when it is missing or of another kind).
int32_t TableInt(const JsonValue& params, const char* key);
// Every integer key holds a whole 32-bit number and every text key a string.
bool TableHasKeys(const JsonValue& params, std::initializer_list<const char*> integers,
                  std::initializer_list<const char*> texts);
// The user-entered (or sense-and-control) measurement the token reads, or null.
ZData::IUserEnteredDataMeasurement* TableUserEnteredMeasurement(const ZDataToken& token);
