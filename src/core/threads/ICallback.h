#pragma once

#include "core/events/MethodKey.h"

// Work without a value: posted to a thread's queue or run when a timer expires.
class ICallback
{
public:
    virtual ~ICallback() = default;
    virtual void Invoke() = 0;
    // True when bound to that target object and that member function (or free function).
    virtual bool Matches(const void* target, const MethodKey& method) const = 0;
    virtual bool Equals(const ICallback& other) const = 0;
};

// A receiver of one value of type R.
template <typename R> class ICallbackWithOutput
{
public:
    virtual ~ICallbackWithOutput() = default;
    virtual void Invoke(R value) = 0;
    // A new heap copy bound to the same receiver; the caller owns it.
    virtual ICallbackWithOutput* Clone() const = 0;
};
