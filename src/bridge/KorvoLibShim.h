#pragma once

#include <QMutex>

#include <functional>

struct HardwareBackends;

// The hardware-to-engine bridge as far as the engine's start, reset and teardown need it: it installs
// the shared formatter and label texts, creates the hardware root and ends it. Sensors, measurements
// and hardware events come with the bridge itself.
class KorvoLibShim
{
public:
    // Runs on the data-engine worker during the engine start.
    static void CreateInstance();
    // Deletes the bridge and with it the hardware root.
    static void DestroyInstance();
    static KorvoLibShim* GetInstance();
    // What the root is built on: the computer's own buses and ports unless a test gives its own
    // before the engine starts (an empty maker gives the computer's back).
    static void SetBackendMaker(std::function<HardwareBackends()> make);

    // On the data-engine worker, when the page asks for polling: the root's polling, unless it runs.
    void StartPolling();

    // Under the bridge's lock: back to the start state, and the hardware root reset.
    void ResetSubsystem();

private:
    KorvoLibShim();
    ~KorvoLibShim();

    QMutex mLock;
};
