/*
 * Drives the hardware from timers: a connection poll each second looks for devices, and a faster
 * sample poll fetches data while sampling runs. Each does nothing in the other's mode, and the two
 * share a busy flag. Suspend slows the connection timer and keeps interfaces alive for a limited
 * linger; Resume ends that and restores the normal pace. mInterfaceMutex guards walks over the
 * interfaces, while mPowerMutex guards the suspend, linger and keep-alive state. A sample poll
 * also carries a trigger through to its completed capture and re-arms sampling.
 */
#include "hardware/KorvoHardware.h"

#include "core/threads/ZTimer.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QMutexLocker>

#include <atomic>
#include <utility>

namespace {

constexpr int kConnectionPollMs = 1000;
constexpr int kSamplePollMs = 50;
constexpr int kStartupDelayMs = 1000;
// Four minutes between polls while suspended. The linger below is 55 minutes, so about 13 of these
// slow polls fit into it.
constexpr int kSuspendedPollMs = 240000;
constexpr uint32_t kLingerMs = 3300000;
constexpr uint32_t kKeepAliveMs = 15000;
constexpr int64_t kClockResyncSeconds = 300;
constexpr int32_t kOnBoardInterfaceType = 23;

// Set while a connection poll runs, whoever runs it: a poll reached again from inside one returns.
std::atomic<bool> sConnectionPollBusy{false};

// Tick deadlines are compared across the 2^32 wrap of the tick count.
bool TickAfter(uint32_t now, uint32_t deadline)
{
    // The signed difference handles the wrap: now = 5 and deadline = 0xFFFFFFF0 differ by 21,
    // which counts as after. Equal ticks are not after. The two must lie less than 2^31 ticks
    // apart.
    return static_cast<int32_t>(now - deadline) > 0;
}

// Both timer handlers share one busy flag: a tick that falls while the other poll runs is dropped.
template <typename Poll> void RunUnlessBusy(bool& busy, Poll poll)
{
    if (busy) {
        return;
    }
    busy = true;
    poll();
    busy = false;
}

} // namespace

QDateTime KorvoHardware::CurrentDateTime() const
{
    // A function stored in mCurrentDateTime takes the place of the system clock.
    return mCurrentDateTime ? mCurrentDateTime() : QDateTime::currentDateTime();
}

void KorvoHardware::StartPolling()
{
    if (!mUseTimers) {
        return;
    }
    auto start = [this](ZTimer*& timer, int mode, int interval,
                        void (KorvoHardware::*handler)(ZTimer&, ZTimerElapsedEventArgs&)) {
        // A timer is created and given its handler once; later starts reuse it, so a tick does not
        // reach the handler twice.
        if (timer == nullptr) {
            timer = new ZTimer(mode);
            timer->AddHandler(MakeDelegate(this, handler));
        }
        // Set on every start, which also undoes the long interval that Suspend may have left on
        // the connection timer.
        timer->SetInterval(interval);
        timer->Start();
    };
    start(mConnectionPollTimer, 0, kConnectionPollMs, &KorvoHardware::OnConnectionPollTimer);
    start(mSamplePollTimer, 0, kSamplePollMs, &KorvoHardware::OnSamplePollTimer);
    start(mStartupTimer, 1, kStartupDelayMs, &KorvoHardware::OnStartupTimer);
}

void KorvoHardware::StopPolling()
{
    if (!mUseTimers) {
        return;
    }
    // The timers are stopped but kept, so StartPolling can run them again.
    for (ZTimer* timer : {mConnectionPollTimer, mSamplePollTimer, mStartupTimer}) {
        if (timer != nullptr) {
            timer->Stop();
        }
    }
}

// The startup timer does not count: it alone running is not polling.
bool KorvoHardware::IsPolling() const
{
    return (mConnectionPollTimer != nullptr && mConnectionPollTimer->IsActive()) ||
           (mSamplePollTimer != nullptr && mSamplePollTimer->IsActive());
}

void KorvoHardware::OnConnectionPollTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    RunUnlessBusy(mPollBusy, [this] { PollConnections(); });
}

void KorvoHardware::OnSamplePollTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    RunUnlessBusy(mPollBusy, [this] { PollSampling(); });
}

// Adds the computer's own sensors once, when a subscriber says they are wanted.
void KorvoHardware::OnStartupTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    if (mStartupTimer != nullptr) {
        // Stopped first, so that the check below runs once per start.
        mStartupTimer->Stop();
    }
    if (!IsInterfaceTypeSupported(kOnBoardInterfaceType)) {
        return;
    }
    for (const Halyx::IInterface* interface : std::as_const(mInterfaces)) {
        if (interface->GetType() == kOnBoardInterfaceType) {
            // An interface of this type is already present, so no second one is added.
            return;
        }
    }
    CreateInterface(kOnBoardInterfaceType, 0);
}

void KorvoHardware::DestroyPollTimers()
{
    // Removed by delegate, so that the root's own record of the timers' events is updated too.
    auto destroy = [this](ZTimer*& timer, void (KorvoHardware::*handler)(ZTimer&, ZTimerElapsedEventArgs&)) {
        // Each handler must be the one StartPolling attached to that timer, or the removal would
        // not match. The pointer is cleared so that a later start builds a new timer.
        if (timer != nullptr) {
            timer->Stop();
            timer->RemoveHandler(MakeDelegate(this, handler));
            delete timer;
            timer = nullptr;
        }
    };
    destroy(mConnectionPollTimer, &KorvoHardware::OnConnectionPollTimer);
    destroy(mSamplePollTimer, &KorvoHardware::OnSamplePollTimer);
    destroy(mStartupTimer, &KorvoHardware::OnStartupTimer);
}

// Sends a keep-alive through the interfaces when one is due: every 15 seconds in normal running,
// every four minutes while lingering, and none once the linger is over.
void KorvoHardware::KeepInterfacesAlive()
{
    {
        QMutexLocker power(&mPowerMutex);
        const uint32_t now = TickCount();
        // A zero deadline means none is set, so the pass runs at once. A deadline equal to the
        // present tick is also due, which Suspend relies on.
        if (mNextKeepAlive != 0 && TickAfter(mNextKeepAlive, now)) {
            return;
        }
        if (!mSuspended) {
            mNextKeepAlive = now + kKeepAliveMs;
        } else if (mLingering) {
            mNextKeepAlive = now + kSuspendedPollMs;
        } else {
            return;
        }
    }
    // The power mutex was released with the block above, so the two mutexes are not held together
    // here.
    QMutexLocker lock(&mInterfaceMutex);
    for (Halyx::IInterface* interface : std::as_const(mInterfaces)) {
        interface->SendKeepAlive();
    }
}

void KorvoHardware::PollConnections()
{
    // While sampling runs this returns before the scans and before the keep-alive below.
    if (mSampling || mConnectionPollPaused) {
        return;
    }
    // The exchange tests and sets in one step, so two threads cannot both get past it. Any return
    // added below must clear the flag, or later polls would all stop here.
    if (sConnectionPollBusy.exchange(true)) {
        return;
    }
    // A negative count means initial discovery has been reported, and counting stays off.
    if (mDiscoveryPollCount >= 0) {
        ++mDiscoveryPollCount;
    }

    {
        QMutexLocker power(&mPowerMutex);
        // The slow poll notices the end of the linger itself. Stopping the timers prevents further
        // ticks, but this pass still runs to its end.
        if (mSuspended && mLingering && TickAfter(TickCount(), mLingerDeadline)) {
            mLingering = false;
            mLingerDeadline = 0;
            PowerLingerEnded.Raise(*this);
            StopPolling();
        }
    }
    KeepInterfacesAlive();

    QMutexLocker lock(&mInterfaceMutex);
    UsbDriverMgrList::Scan(this);
    mSerialPortManagers->Scan(*this);
    ConnectAdvertisedDevices();
    if (mFirmwareDevices != nullptr) {
        mFirmwareDevices->Poll(*this);
    }

    // An interface that a scan or an earlier interface removed is not asked.
    const QVector<Halyx::IInterface*> interfaces = mInterfaces;
    for (Halyx::IInterface* interface : interfaces) {
        if (mInterfaces.contains(interface)) {
            interface->PollForConnections();
        }
    }

    bool resyncNeeded = false;
    bool syncBusy = false;
    const QDateTime now = CurrentDateTime();
    for (const Halyx::IInterface* interface : std::as_const(mInterfaces)) {
        const auto* wireless = dynamic_cast<const BLEInterface*>(interface);
        if (wireless == nullptr) {
            continue;
        }
        // A clock never synchronised counts as synchronised just now.
        const QDateTime synced = wireless->GetLastTimeSync();
        const int64_t age = synced.isNull() ? 0 : synced.secsTo(now);
        // Resync is due only beyond five minutes: an age of 300 seconds is still accepted, 301 is
        // not. One overdue interface is enough.
        resyncNeeded = resyncNeeded || age > kClockResyncSeconds;
        syncBusy = syncBusy || wireless->IsTimeSyncInProgress();
    }
    // Completion is reported once, when no wireless interface is still synchronising.
    if (mTimeSyncPending && !syncBusy) {
        mTimeSyncPending = false;
        Halyx::BLETimeSynceEventArgs args;
        BLETimeSyncComplete.Raise(*this, args);
    }
    if (resyncNeeded) {
        UpdateWirelessInterfaces();
    }

    // Counting from 0, the third full poll reports that discovery is complete; setting -1 keeps it
    // from being reported again.
    if (mDiscoveryPollCount == 3) {
        mDiscoveryPollCount = -1;
        InitialDiscoveryComplete.Raise(*this);
    }
    sConnectionPollBusy.store(false);
}

void KorvoHardware::PollSampling()
{
    if (!mSampling) {
        return;
    }
    QMutexLocker lock(&mInterfaceMutex);
    const QVector<Halyx::IInterface*> interfaces = mInterfaces;
    for (Halyx::IInterface* interface : interfaces) {
        // Polling one interface may remove another; the copy keeps the loop valid and this test
        // skips those already gone.
        if (mInterfaces.contains(interface)) {
            interface->PollForData();
        }
    }
    // Gathered after all interfaces were polled, so the trigger logic and the activity report work
    // on the same list with the new data in.
    QVector<Halyx::IMeasurement*> measurements;
    CollectVisibleMeasurements(measurements);
    HandleTriggerAfterPoll(measurements);
    ReportMonitoredActivity(measurements);
}

// Works in two stages across polls: the first poll after the trigger announces it and flushes the
// macro buffers, and a later or the same poll finishes the capture once the sensors have
// delivered.
void KorvoHardware::HandleTriggerAfterPoll(const QVector<Halyx::IMeasurement*>& measurements)
{
    KorvoTriggerState& trigger = mTriggerState;
    // Takes the event as a pointer to member, so both stages share the same suppression and
    // visibility tests.
    auto raiseEach = [&](ZEvent<Halyx::IHalyx&, Halyx::MeasurementEventArgs&> KorvoMeasurement::*event) {
        if (trigger.AreEventsSuppressed()) {
            return;
        }
        for (Halyx::IMeasurement* measurement : measurements) {
            auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
            if (korvo != nullptr && korvo->IsVisible()) {
                Halyx::MeasurementEventArgs args(measurement);
                (korvo->*event).Raise(*this, args);
            }
        }
    };

    if (trigger.IsTriggered() && !trigger.IsPostTriggerPhase()) {
        // Setting the phase makes this block run once per trigger. The buffers below are flushed
        // even when events are suppressed.
        trigger.SetPostTriggerPhase(true);
        raiseEach(&KorvoMeasurement::MeasurementTriggered);
        for (Halyx::IMeasurement* measurement : measurements) {
            const auto* korvo = dynamic_cast<const KorvoMeasurement*>(measurement);
            KorvoMeasurementMacro* macro = korvo != nullptr ? korvo->GetMacro() : nullptr;
            MacroSampleBuffer* buffer = macro != nullptr ? macro->GetSampleBuffer() : nullptr;
            if (buffer != nullptr) {
                buffer->FlushAfterTrigger();
            }
        }
    }
    if (!trigger.IsPostTriggerPhase()) {
        return;
    }

    for (Halyx::ISensor* sensor : mUnconnectedSensors + GetConnectedSensors()) {
        const auto* korvo = dynamic_cast<const KorvoSensor*>(sensor);
        // One connected, active sensor that has not delivered yet postpones completion to the next
        // poll; disconnected or inactive sensors do not hold it up.
        if (korvo != nullptr && korvo->IsConnected() && korvo->IsActive() &&
            !korvo->IsPreTriggerDelivered()) {
            return;
        }
    }
    raiseEach(&KorvoMeasurement::MeasurementCaptureComplete);
    TriggerFrameComplete.Raise(0);

    const bool rearm = !trigger.IsSingleShot();
    if (rearm) {
        // The restarting mark covers both the stop and the start below, and is cleared whether or
        // not the start succeeds.
        trigger.SetRestarting(true);
    }
    StopSampling(false, false);
    if (rearm) {
        // A non-zero result means sampling did not start, so subscribers are told that it has
        // stopped.
        if (StartSampling(false) != 0) {
            qWarning() << "KorvoHardware: sampling could not be re-armed after a triggered capture";
            SamplingStopped.Raise(*this, ZEventArgs());
        }
        trigger.SetRestarting(false);
    }
}

void KorvoHardware::ReportMonitoredActivity(const QVector<Halyx::IMeasurement*>& measurements)
{
    if (mMonitoredMeasurementId.isNull()) {
        return;
    }
    for (Halyx::IMeasurement* measurement : measurements) {
        const auto* korvo = dynamic_cast<const KorvoMeasurement*>(measurement);
        if (korvo == nullptr || korvo->GetEUID() != mMonitoredMeasurementId || !korvo->HasReceivedData()) {
            continue;
        }
        const Halyx::ISensor* sensor = korvo->GetSensor();
        // A measurement without a sensor still raises the event, with a null interface.
        Halyx::InterfaceEventArgs args(sensor != nullptr ? sensor->GetInterface() : nullptr);
        InterfaceActivity.Raise(*this, args);
        // One event per poll at most, however many measurements match.
        return;
    }
}

void KorvoHardware::Suspend()
{
    {
        QMutexLocker power(&mPowerMutex);
        if (mSuspended) {
            return;
        }
    }
    qDebug() << "KorvoHardware::Suspend";
    // The power thread may call while a poll of the root's own thread walks the interfaces.
    {
        QMutexLocker lock(&mInterfaceMutex);
        // Sampling ends before the interfaces are told of the power change.
        StopSampling(false, false);
        for (Halyx::IInterface* interface : std::as_const(mInterfaces)) {
            interface->OnPowerChange();
        }
    }
    for (IBLEScanner* scanner : {mRelayScanner.Existing(), static_cast<IBLEScanner*>(mDongleScanner.get())}) {
        if (scanner != nullptr) {
            scanner->Sleep();
        }
    }
    if (mUseTimers && mConnectionPollTimer != nullptr && mSamplePollTimer != nullptr) {
        mConnectionPollTimer->Stop();
        // The connection timer keeps running slowly because its poll sends the keep-alives and
        // ends the linger. The sample timer has no work, as sampling was stopped above.
        mConnectionPollTimer->SetInterval(kSuspendedPollMs);
        mConnectionPollTimer->Start();
        mSamplePollTimer->Stop();
    }

    {
        QMutexLocker power(&mPowerMutex);
        mSuspended = true;
        mLingering = true;
        const uint32_t now = TickCount();
        mLingerDeadline = now + kLingerMs;
        // Due at once: one pass now, the next a suspended interval later.
        mNextKeepAlive = now;
    }
    // Must follow the block above: it reads the state set there and takes the power mutex itself.
    KeepInterfacesAlive();
}

void KorvoHardware::Resume()
{
    {
        QMutexLocker power(&mPowerMutex);
        // Without a preceding Suspend there is nothing to undo, and a second Resume has no effect.
        if (!mSuspended) {
            return;
        }
    }
    qDebug() << "KorvoHardware::Resume";
    {
        QMutexLocker lock(&mInterfaceMutex);
        for (Halyx::IInterface* interface : std::as_const(mInterfaces)) {
            interface->Resume();
        }
    }
    for (IBLEScanner* scanner : {mRelayScanner.Existing(), static_cast<IBLEScanner*>(mDongleScanner.get())}) {
        if (scanner != nullptr) {
            scanner->Resume();
        }
    }

    {
        QMutexLocker power(&mPowerMutex);
        // The interfaces were just resumed, so the next keep-alive waits the normal 15 seconds.
        mNextKeepAlive = TickCount() + kKeepAliveMs;
        // If a slow poll already ended the linger, PowerLingerEnded was raised there and is not
        // raised again.
        if (mLingering) {
            mLingering = false;
            mLingerDeadline = 0;
            PowerLingerEnded.Raise(*this);
            StopPolling();
        }
        // Cleared before the wake-up and under the mutex, so a woken thread finds the root no
        // longer suspended.
        mSuspended = false;
        mIdleWakeCondition.wakeAll();
    }

    // Restarts what Suspend or the end of the linger stopped. The startup timer is left alone, and
    // without existing timers nothing is started.
    if (mUseTimers && mConnectionPollTimer != nullptr && mSamplePollTimer != nullptr) {
        mConnectionPollTimer->Stop();
        mConnectionPollTimer->SetInterval(kConnectionPollMs);
        mConnectionPollTimer->Start();
        mSamplePollTimer->Start();
    }
}

bool KorvoHardware::IsSuspended() const
{
    // Locked because Suspend and Resume may change the flag from another thread.
    QMutexLocker power(&mPowerMutex);
    return mSuspended;
}
