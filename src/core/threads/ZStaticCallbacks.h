#pragma once

#include "core/threads/ICallback.h"

#include <utility>

// Work bound to a plain function rather than a member: its identity is the function's address
// alone, and no target object is involved.
class ZStaticCallbackBase : public ICallback
{
public:
    template <typename Function> explicit ZStaticCallbackBase(Function* function) : mKey(function) {}
    bool Matches(const void* target, const MethodKey& method) const override
    {
        return target == nullptr && method == mKey;
    }
    bool Equals(const ICallback& other) const override { return other.Matches(nullptr, mKey); }

private:
    MethodKey mKey;
};

// Calls a plain function without arguments.
class ZStaticCallback0 : public ZStaticCallbackBase
{
public:
    explicit ZStaticCallback0(void (*function)()) : ZStaticCallbackBase(function), mFunction(function) {}
    void Invoke() override { mFunction(); }

private:
    void (*mFunction)();
};

// Calls a plain function with a stored first argument (by constant reference) and a fresh copy of a
// stored second one. The dispatcher's work item: request function, request and completion.
template <typename P1, typename P2> class ZConstP1RefStaticCallback : public ZStaticCallbackBase
{
public:
    using Function = void (*)(const P1&, P2);

    ZConstP1RefStaticCallback(Function function, P1 first, P2 second)
        : ZStaticCallbackBase(function), mFunction(function), mFirst(std::move(first)),
          mSecond(std::move(second))
    {
    }

    void Invoke() override { mFunction(mFirst, P2(mSecond)); }

private:
    Function mFunction;
    P1 mFirst;
    P2 mSecond; // declared last, so destroyed first
};
