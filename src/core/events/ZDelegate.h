#pragma once

#include "core/events/MethodKey.h"

#include <QString>

class ZEventHandlerHost;

// A subscription of one member function of one subscriber. Identity is (host, method key) only;
// the name is a label that nothing reads.
class ZDelegateBase
{
public:
    explicit ZDelegateBase(ZEventHandlerHost* host) : mHost(host), mName(QStringLiteral("Unnamed event")) {}
    virtual ~ZDelegateBase() = default;

    // A heap copy with the same host, key, name and method; the caller owns it.
    virtual ZDelegateBase* CloneBase() const = 0;

    ZEventHandlerHost* Host() const { return mHost; }
    // Built from the stored member function when subscriptions are compared, never during a raise.
    virtual MethodKey Key() const = 0;
    const QString& Name() const { return mName; }
    bool SameSubscription(const ZDelegateBase& other) const
    {
        return mHost == other.mHost && Key() == other.Key();
    }

protected:
    ZDelegateBase(const ZDelegateBase&) = default;

private:
    friend class ZEventBase;
    ZEventHandlerHost* mHost; // not owning; null for a null subscriber
    QString mName;
    bool mRemoved = false; // set when unsubscribed while a raise may still hold it in its snapshot
};

template <typename A> class ZOneArgDelegateBase : public ZDelegateBase
{
public:
    using ZDelegateBase::ZDelegateBase;
    virtual ZOneArgDelegateBase* Clone() const = 0;
    virtual void Invoke(A a) = 0;
    ZDelegateBase* CloneBase() const override { return Clone(); }
};

template <typename S, typename A> class ZTwoArgDelegateBase : public ZDelegateBase
{
public:
    using ZDelegateBase::ZDelegateBase;
    virtual ZTwoArgDelegateBase* Clone() const = 0;
    virtual void Invoke(S s, A a) = 0;
    ZDelegateBase* CloneBase() const override { return Clone(); }
};

// T is the subscriber's class, C the class that declares the member function (T or a base of T).
template <class T, class C, typename A> class ZOneArgDelegate : public ZOneArgDelegateBase<A>
{
public:
    using Method = void (C::*)(A);
    ZOneArgDelegate(T* subscriber, Method method) : ZOneArgDelegateBase<A>(subscriber), mMethod(method) {}
    ZOneArgDelegate* Clone() const override { return new ZOneArgDelegate(*this); }
    MethodKey Key() const override { return MethodKey(mMethod); }
    void Invoke(A a) override
    {
        // Nothing of the delegate is read once the handler runs: it may unsubscribe itself.
        T* target = static_cast<T*>(this->Host());
        if (target != nullptr) {
            (target->*mMethod)(static_cast<A>(a));
        }
    }

private:
    Method mMethod;
};

template <class T, class C, typename S, typename A> class ZTwoArgDelegate : public ZTwoArgDelegateBase<S, A>
{
public:
    using Method = void (C::*)(S, A);
    ZTwoArgDelegate(T* subscriber, Method method) : ZTwoArgDelegateBase<S, A>(subscriber), mMethod(method) {}
    ZTwoArgDelegate* Clone() const override { return new ZTwoArgDelegate(*this); }
    MethodKey Key() const override { return MethodKey(mMethod); }
    void Invoke(S s, A a) override
    {
        T* target = static_cast<T*>(this->Host());
        if (target != nullptr) {
            (target->*mMethod)(static_cast<S>(s), static_cast<A>(a));
        }
    }

private:
    Method mMethod;
};

// Deduces the delegate type from the subscriber and the member function.
template <class T, class C, typename A>
ZOneArgDelegate<T, C, A> MakeDelegate(T* subscriber, void (C::*method)(A))
{
    return ZOneArgDelegate<T, C, A>(subscriber, method);
}

template <class T, class C, typename S, typename A>
ZTwoArgDelegate<T, C, S, A> MakeDelegate(T* subscriber, void (C::*method)(S, A))
{
    return ZTwoArgDelegate<T, C, S, A>(subscriber, method);
}
