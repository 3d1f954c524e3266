#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// The code-address part of a pointer to member function: together with the target it identifies a
// subscription or a callback. The object adjustment that may follow it plays no part.
template <typename PMF> std::uintptr_t MethodKey(PMF method)
{
    static_assert(std::is_member_function_pointer<PMF>::value, "MethodKey takes a member function pointer");
    static_assert(sizeof(PMF) >= sizeof(std::uintptr_t), "unexpected member function pointer layout");
    std::uintptr_t key = 0;
    std::memcpy(&key, &method, sizeof key);
    return key;
}
