#pragma once

#include "core/page/IJavascriptSink.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <utility>

// Stands in for the page and keeps every script handed to it.
class RecordingSink : public IJavascriptSink
{
public:
    RecordingSink() { SetJavascriptSink(this); }
    ~RecordingSink() override { ClearJavascriptSink(this); }
    void EvaluateJavascript(const QString& script) override
    {
        QMutexLocker locker(&mLock);
        mScripts << script;
    }
    QStringList Scripts() const
    {
        QMutexLocker locker(&mLock);
        return mScripts;
    }
    // The scripts so far, forgotten here.
    QStringList Take()
    {
        QMutexLocker locker(&mLock);
        return std::exchange(mScripts, {});
    }

private:
    mutable QMutex mLock;
    QStringList mScripts;
};
