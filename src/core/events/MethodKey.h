#pragma once

#include <cstring>
#include <type_traits>
#include <typeinfo>

// Identity of the function part of a subscription or a callback: a member-function pointer (or
// plain function pointer) together with its exact type. The first word of a member-function
// pointer is a vtable offset for a virtual function, so two classes' virtual handlers at one slot
// share it; the type tells them apart and the whole pointer tells a class's handlers apart.
class MethodKey
{
public:
    // No function: work identified by its target alone.
    MethodKey() = default;

    template <typename P> explicit MethodKey(P pointer) : mType(&typeid(P)), mSame(&SamePointer<P>)
    {
        static_assert(std::is_member_function_pointer<P>::value ||
                          (std::is_pointer<P>::value && std::is_function<std::remove_pointer_t<P>>::value),
                      "MethodKey takes a member function pointer or a function pointer");
        static_assert(sizeof(P) <= sizeof(mBytes), "unexpected member function pointer size");
        std::memcpy(mBytes, &pointer, sizeof(P));
    }

    bool operator==(const MethodKey& other) const
    {
        if (mType == nullptr || other.mType == nullptr) {
            return mType == other.mType;
        }
        return *mType == *other.mType && mSame(mBytes, other.mBytes);
    }
    bool operator!=(const MethodKey& other) const { return !(*this == other); }

private:
    // The language's own comparison of two pointers of one type.
    template <typename P> static bool SamePointer(const unsigned char* a, const unsigned char* b)
    {
        P first{};
        P second{};
        std::memcpy(&first, a, sizeof(P));
        std::memcpy(&second, b, sizeof(P));
        return first == second;
    }

    const std::type_info* mType = nullptr;
    bool (*mSame)(const unsigned char*, const unsigned char*) = nullptr;
    alignas(void*) unsigned char mBytes[2 * sizeof(void*)] = {};
};
