#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZTimer.h"

#include <memory>

// The orderly end of the engine that the page asks for: on a worker of its own, stops the dispatcher;
// once no request is in flight, ends the data engine and then the dispatcher, from a timer on the
// dispatcher's thread. Runs once per process; the window and the process stay.
class QRVSystemShutdown : public ZEventHandlerHost
{
public:
    // Starts the sequence unless it was started before; false then.
    static bool Initiate();
    // Whether the shutdown worker has ended its loop (the last step ran).
    static bool Finished();
    // Joins the ended shutdown worker and forgets the sequence, so a test can start it again. Call on
    // the dispatcher's thread, after the sequence finished or when it never started.
    static void ResetForTests();

    void BeginSystemShutdown();
    void OnDispatcherStopped();
    void FinishSystemShutdown(ZTimer& sender, ZTimerElapsedEventArgs& args);

private:
    std::unique_ptr<ZTimer> mShutdownTimer; // made on the dispatcher's thread, which alone touches it
};
