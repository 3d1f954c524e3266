#include "platform/clipboard/QtClipboard.h"

#include "core/threads/TsanAnnotations.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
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

void RunOnGuiThread(GuiCall& call)
{
    QMutexLocker locker(&call.lock);
    if (call.abandoned) {
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        call.work(*clipboard);
        call.done = true;
    }
    call.abandoned = !call.done;
    call.finished.wakeAll();
}

class GuiCallEvent : public QEvent
{
public:
    explicit GuiCallEvent(std::shared_ptr<GuiCall> call) : QEvent(Kind()), mCall(std::move(call)) {}

    static QEvent::Type Kind()
    {
        static const int kind = QEvent::registerEventType();
        return static_cast<QEvent::Type>(kind);
    }

    std::shared_ptr<GuiCall> mCall;
};

// Receives one call on the GUI thread and goes away after it.
class GuiCallReceiver : public QObject
{
protected:
    bool event(QEvent* event) override
    {
        if (event->type() != GuiCallEvent::Kind()) {
            return QObject::event(event);
        }
        // Qt's event queue is not instrumented: the hand-off is announced to ThreadSanitizer.
        ZTsan::AcquireFrom(event);
        RunOnGuiThread(*static_cast<GuiCallEvent*>(event)->mCall);
        deleteLater();
        return true;
    }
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
    auto* receiver = new GuiCallReceiver;
    receiver->moveToThread(application->thread());
    auto* event = new GuiCallEvent(call);
    ZTsan::ReleaseTo(event);
    QCoreApplication::postEvent(receiver, event);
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
