#pragma once

#include "platform/clipboard/IClipboard.h"

#include <QMutex>
#include <QMutexLocker>

// A clipboard that tests read and fill, or make unavailable; installs itself for its lifetime.
class SimulatedClipboard : public IClipboard
{
public:
    SimulatedClipboard() { SetClipboard(this); }
    ~SimulatedClipboard() override { SetClipboard(nullptr); }
    SimulatedClipboard(const SimulatedClipboard&) = delete;
    SimulatedClipboard& operator=(const SimulatedClipboard&) = delete;

    bool SetText(const QString& text) override
    {
        QMutexLocker locker(&mLock);
        if (!mAvailable) {
            return false;
        }
        mText = text;
        ++mWrites;
        return true;
    }
    bool GetText(QString& text) override
    {
        QMutexLocker locker(&mLock);
        text = mAvailable ? mText : QString();
        return mAvailable;
    }

    // What the clipboard holds, whether or not it is available.
    QString Text() const
    {
        QMutexLocker locker(&mLock);
        return mText;
    }
    void Fill(const QString& text)
    {
        QMutexLocker locker(&mLock);
        mText = text;
    }
    void SetAvailable(bool available)
    {
        QMutexLocker locker(&mLock);
        mAvailable = available;
    }
    // Successful SetText calls so far.
    int Writes() const
    {
        QMutexLocker locker(&mLock);
        return mWrites;
    }

private:
    mutable QMutex mLock;
    QString mText;
    bool mAvailable = true;
    int mWrites = 0;
};
