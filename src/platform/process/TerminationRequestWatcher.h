#pragma once

#include <QObject>

class QSocketNotifier;

// The system's requests that the program end (SIGTERM, and SIGINT from a terminal), delivered as a
// signal on the thread that installed the watcher, so the program can close in order. One per
// process; while it lives the default action (ending at once) does not apply.
class TerminationRequestWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationRequestWatcher(QObject* parent = nullptr);
    ~TerminationRequestWatcher() override;

    bool IsInstalled() const { return mNotifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* mNotifier = nullptr; // Qt child
};
