#include "platform/clipboard/QtClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

namespace {

std::atomic<IClipboard*> sInstalled{nullptr};

// One call handed to the GUI thread. The caller may give up waiting; the GUI thread then skips the
// work, whose references into the caller's frame are no longer valid.
struct GuiCall
{
    QMutex lock;
    QWaitCondition finished;
    std::function<void(QClipboard&)> work;
    bool done = false;
    bool abandoned = false;
};

// Runs the work with the application's clipboard on the GUI thread; false when there is no GUI
// application or its thread did not run the work within waitMs.
bool RunWithClipboard(std::function<void(QClipboard&)> work, int waitMs)
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        return false;
    }
    if (QThread::currentThread() == application->thread()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) {
            return false;
        }
        work(*clipboard);
        return true;
    }
    auto call = std::make_shared<GuiCall>();
    call->work = std::move(work);
    QMetaObject::invokeMethod(
        application,
        [call] {
            QMutexLocker locker(&call->lock);
            if (call->abandoned) {
                return;
            }
            if (QClipboard* clipboard = QGuiApplication::clipboard()) {
                call->work(*clipboard);
                call->done = true;
            }
            call->abandoned = !call->done;
            call->finished.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker locker(&call->lock);
    QDeadlineTimer deadline(waitMs);
    while (!call->done && !call->abandoned) {
        if (!call->finished.wait(&call->lock, deadline)) {
            break;
        }
    }
    if (!call->done) {
        call->abandoned = true;
        qWarning() << "Clipboard: the GUI thread did not answer within" << waitMs << "ms";
        return false;
    }
    return true;
}

} // namespace

IClipboard& GetClipboard()
{
    static QtClipboard system;
    IClipboard* installed = sInstalled.load();
    return installed != nullptr ? *installed : system;
}

void SetClipboard(IClipboard* clipboard)
{
    sInstalled.store(clipboard);
}

bool QtClipboard::SetText(const QString& text)
{
    return RunWithClipboard([&text](QClipboard& clipboard) { clipboard.setText(text); }, mWaitMs);
}

bool QtClipboard::GetText(QString& text)
{
    QString read;
    const bool reached =
        RunWithClipboard([&read](QClipboard& clipboard) { read = clipboard.text(); }, mWaitMs);
    text = reached ? read : QString();
    return reached;
}
