#pragma once

#include "core/threads/ICallback.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

// Owning, lock-guarded holder of one work callback. Copying transfers the callback (work is never
// duplicated); the lock is held while the callback runs, so destroying the holder waits for it.
class ZCallback
{
public:
    ZCallback() = default;
    explicit ZCallback(ICallback* callback) : mCallback(callback) {}
    ZCallback(const ZCallback& other) : mCallback(other.Take()) {}
    ZCallback(ZCallback&& other) noexcept : mCallback(other.Take()) {}
    ZCallback& operator=(const ZCallback& other)
    {
        if (&other != this) {
            ICallback* taken = other.Take();
            QMutexLocker locker(&mLock);
            delete mCallback;
            mCallback = taken;
        }
        return *this;
    }
    ~ZCallback()
    {
        QMutexLocker locker(&mLock);
        delete mCallback;
    }

    void Invoke()
    {
        QMutexLocker locker(&mLock);
        if (mCallback != nullptr) {
            mCallback->Invoke();
        }
    }
    bool IsEmpty() const
    {
        QMutexLocker locker(&mLock);
        return mCallback == nullptr;
    }
    bool Matches(const ICallback& other) const
    {
        QMutexLocker locker(&mLock);
        return mCallback != nullptr && mCallback->Equals(other);
    }

private:
    ICallback* Take() const
    {
        QMutexLocker locker(&mLock);
        return std::exchange(mCallback, nullptr);
    }

    mutable QMutex mLock;
    mutable ICallback* mCallback = nullptr; // owned
};

// Owning, lock-guarded holder of one value receiver. Copying clones the receiver.
template <typename R> class ZCallbackOut1
{
public:
    ZCallbackOut1() = default;
    explicit ZCallbackOut1(ICallbackWithOutput<R>* callback) : mCallback(callback) {}
    ZCallbackOut1(const ZCallbackOut1& other) : mCallback(other.CloneCallback()) {}
    ZCallbackOut1& operator=(const ZCallbackOut1& other)
    {
        if (&other != this) {
            ICallbackWithOutput<R>* copy = other.CloneCallback();
            QMutexLocker locker(&mLock);
            delete mCallback;
            mCallback = copy;
        }
        return *this;
    }
    ~ZCallbackOut1()
    {
        QMutexLocker locker(&mLock);
        delete mCallback;
    }

    // Empties the holder, so that whatever it answered is answered only once.
    void Reset()
    {
        QMutexLocker locker(&mLock);
        delete mCallback;
        mCallback = nullptr;
    }
    void Invoke(R value)
    {
        QMutexLocker locker(&mLock);
        if (mCallback != nullptr) {
            mCallback->Invoke(std::forward<R>(value));
        }
    }
    bool IsEmpty() const
    {
        QMutexLocker locker(&mLock);
        return mCallback == nullptr;
    }

private:
    ICallbackWithOutput<R>* CloneCallback() const
    {
        QMutexLocker locker(&mLock);
        return mCallback != nullptr ? mCallback->Clone() : nullptr;
    }

    mutable QMutex mLock;
    ICallbackWithOutput<R>* mCallback = nullptr; // owned
};
