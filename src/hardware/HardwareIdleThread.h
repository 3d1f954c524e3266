#pragma once

#include <QThread>

#include <atomic>

class KorvoHardware;

// The polling thread of a root built without timers: it runs both polls until its stop flag is set.
class HardwareIdleThread : public QThread
{
public:
    explicit HardwareIdleThread(KorvoHardware& root) : mRoot(root) {}

    void RequestStop() { mStop.store(true); }
    bool IsStopRequested() const { return mStop.load(); }

protected:
    void run() override;

private:
    template <typename Predicate> void Pause(unsigned long milliseconds, Predicate keepWaiting);

    KorvoHardware& mRoot;
    std::atomic<bool> mStop{false};
};
