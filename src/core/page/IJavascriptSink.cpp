#include "core/page/IJavascriptSink.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& SinkLock()
{
    static QMutex lock;
    return lock;
}

IJavascriptSink* gSink = nullptr; // not owned; guarded by SinkLock

} // namespace

IJavascriptSink* GetJavascriptSink()
{
    QMutexLocker locker(&SinkLock());
    return gSink;
}

void SetJavascriptSink(IJavascriptSink* sink)
{
    QMutexLocker locker(&SinkLock());
    gSink = sink;
}

void ClearJavascriptSink(IJavascriptSink* sink)
{
    QMutexLocker locker(&SinkLock());
    if (gSink == sink) {
        gSink = nullptr;
    }
}

bool EvaluateInPage(const QString& script)
{
    // Held while the sink queues the script, so a page being destroyed on the GUI thread waits.
    QMutexLocker locker(&SinkLock());
    if (gSink == nullptr) {
        return false;
    }
    gSink->EvaluateJavascript(script);
    return true;
}
