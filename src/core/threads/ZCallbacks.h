#pragma once

#include "core/events/MethodKey.h"
#include "core/threads/ICallback.h"

#include <type_traits>
#include <utility>

// Callbacks bound to a target object and one of its member functions. T is the target's class,
// C the class that declares the member function. All are created with new and handed to an owner.

// Target and member function shared by the work callbacks; they are its identity.
template <class T, typename Method> class ZBoundCallback : public ICallback
{
public:
    ZBoundCallback(T* target, Method method) : mTarget(target), mMethod(method) {}
    bool Matches(const void* target, const MethodKey& method) const override
    {
        return target == mTarget && method == MethodKey(mMethod);
    }
    bool Equals(const ICallback& other) const override { return other.Matches(mTarget, MethodKey(mMethod)); }

protected:
    T* mTarget;
    Method mMethod;
};

template <class T, class C = T> class ZCallback0 : public ZBoundCallback<T, void (C::*)()>
{
public:
    ZCallback0(T* target, void (C::*method)()) : ZBoundCallback<T, void (C::*)()>(target, method) {}
    void Invoke() override { (this->mTarget->*this->mMethod)(); }
};

// Calls the method with a reference to an argument stored in the callback.
template <class T, class C, typename A> class ZCallback1VRef : public ZBoundCallback<T, void (C::*)(A&)>
{
public:
    ZCallback1VRef(T* target, void (C::*method)(A&), A argument)
        : ZBoundCallback<T, void (C::*)(A&)>(target, method), mArgument(std::move(argument))
    {
    }
    void Invoke() override { (this->mTarget->*this->mMethod)(mArgument); }

private:
    A mArgument;
};

// Calls the method with a fresh copy of an argument stored in the callback.
template <class T, class C, typename A> class ZCallback1V : public ZBoundCallback<T, void (C::*)(A)>
{
public:
    ZCallback1V(T* target, void (C::*method)(A), A argument)
        : ZBoundCallback<T, void (C::*)(A)>(target, method), mArgument(argument)
    {
    }
    void Invoke() override { (this->mTarget->*this->mMethod)(A(mArgument)); }

private:
    A mArgument;
};

// Delivers a value to a member function of the target.
template <class T, class C, typename R> class ZCallbackWithOutput1 : public ICallbackWithOutput<R>
{
public:
    using Method = void (C::*)(R);
    ZCallbackWithOutput1(T* target, Method method) : mTarget(target), mMethod(method) {}
    void Invoke(R value) override { (mTarget->*mMethod)(std::forward<R>(value)); }
    ZCallbackWithOutput1* Clone() const override { return new ZCallbackWithOutput1(*this); }

private:
    T* mTarget;
    Method mMethod;
};
