/*
 * Drives Bluetooth LE through Qt objects that live on one radio thread, while callers on other
 * threads wait with a time limit. A request is queued to the radio thread together with a shared
 * BlePending, which a Qt signal or a direct answer completes. Events go the other way: the radio
 * thread queues them to a separate callback thread, where a gate decides whether a receiver is
 * still there. Because callbacks have their own thread, a handler can wait for a link operation
 * without stalling the thread that must finish it.
 */
#include "platform/bluetooth/QtBleRadio.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QDeadlineTimer>
#include <QDebug>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QWaitCondition>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The result of an operation that ends on another thread; whoever waits gives up at its deadline and
// a late completion only fills a state nobody reads any more.
template <typename T> class BlePending
{
public:
    // The first result wins. Several signals may try to finish the same operation, for instance an
    // error followed by a disconnect, and the later ones are ignored here.
    void Complete(const T& value)
    {
        QMutexLocker locker(&mLock);
        if (mDone) {
            return;
        }
        mValue = value;
        mDone = true;
        mDoneCondition.wakeAll();
    }
    bool Wait(int timeoutMs, T& out)
    {
        QMutexLocker locker(&mLock);
        QDeadlineTimer deadline(timeoutMs);
        // The wait returns false at the deadline, which ends the loop; a spurious wake-up goes
        // round again with the same deadline, so the total time stays bounded.
        while (!mDone && mDoneCondition.wait(&mLock, deadline)) {
        }
        if (!mDone) {
            return false;
        }
        out = mValue;
        return true;
    }

private:
    QMutex mLock;
    QWaitCondition mDoneCondition;
    bool mDone = false;
    T mValue{};
};

// Shared by the waiter and the code that completes it, so a result arriving after the waiter has
// given up still finds a live object.
template <typename T> using PendingPtr = std::shared_ptr<BlePending<T>>;

// Runs fn on the thread of context (at once when already there) and waits for its answer.
template <typename T, typename F> bool CallOn(QObject* context, int timeoutMs, F fn, T& out)
{
    // Queuing to the current thread and then waiting would block the very event loop that has to
    // run fn.
    if (QThread::currentThread() == context->thread()) {
        out = fn();
        return true;
    }
    // On a timeout fn stays queued and may still run later, so it must capture by value and not
    // refer to the caller's stack. In that case out is left untouched.
    auto pending = std::make_shared<BlePending<T>>();
    QMetaObject::invokeMethod(
        context, [pending, fn]() { pending->Complete(fn()); }, Qt::QueuedConnection);
    return pending->Wait(timeoutMs, out);
}

QByteArray UuidBytes(const QBluetoothUuid& uuid)
{
    const quint128 value = uuid.toUInt128();
    return QByteArray(reinterpret_cast<const char*>(value.data), 16);
}

QBluetoothUuid UuidFromBytes(const QByteArray& bytes)
{
    quint128 value{};
    // Shorter input leaves the remaining bytes zero, and anything beyond 16 bytes is ignored, so
    // the copy stays inside value.
    std::memcpy(value.data, bytes.constData(), std::min<size_t>(16, size_t(bytes.size())));
    return QBluetoothUuid(value);
}

// Who receives the events of one link or watch; cleared by the owner before it goes, and held while
// an event is delivered, so none runs after the owner has cleared it. Recursive: an owner may end
// itself from inside its own event.
struct LinkGate
{
    std::recursive_mutex lock;
    IBleLinkEvents* events = nullptr;
};
struct WatchGate
{
    std::recursive_mutex lock;
    std::function<void(const BleAdvertisement&)> handler;
};

struct ServicesResult
{
    bool ok = false;
    int error = 0;
    QVector<QByteArray> services;
};
struct CharacteristicsResult
{
    bool ok = false;
    int error = 0;
    QVector<BleCharacteristicInfo> characteristics;
};

// Stands in for a Qt error code where none is at hand: no controller or service object could be
// made, or the controller disconnected.
const int kAlreadyGone = -1;

} // namespace

// The Qt objects of one link, on the radio thread.
class QtBleLinkCore : public QObject
{
public:
    QtBleLinkCore(uint64_t address, QObject* callbackContext, std::shared_ptr<LinkGate> gate)
        : mAddress(address), mCallbackContext(callbackContext), mGate(std::move(gate))
    {
    }

    // Written on the radio thread but read directly by QtBleLink::IsConnected on the caller's
    // thread, hence atomic.
    std::atomic<bool> mConnected{false};

    // Answers at once when the services are already known. Otherwise the request is parked, and
    // the controller's signals carry it on: connected starts discovery, discoveryFinished or a
    // failure completes it.
    void StartServiceDiscovery(const PendingPtr<ServicesResult>& pending)
    {
        if (!mController) {
            CreateController();
        }
        if (!mController) {
            pending->Complete({false, kAlreadyGone, {}});
            return;
        }
        if (mController->state() == QLowEnergyController::DiscoveredState) {
            pending->Complete(CollectServices());
            return;
        }
        // Parked before connecting, so that an error raised during connectToDevice finds it. In
        // the states between unconnected and discovered a connection is already under way, and the
        // request just joins those waiting.
        mServicesPending.push_back(pending);
        if (mController->state() == QLowEnergyController::UnconnectedState) {
            mController->connectToDevice();
        }
    }

    void StartCharacteristicDiscovery(const QByteArray& serviceUuid,
                                      const PendingPtr<CharacteristicsResult>& pending)
    {
        // Yields null when there is no controller yet or it does not know the service, so service
        // discovery has to come first.
        QLowEnergyService* service =
            mController ? mController->createServiceObject(UuidFromBytes(serviceUuid), this) : nullptr;
        if (!service) {
            pending->Complete({false, kAlreadyGone, {}});
            return;
        }
        connect(service, &QLowEnergyService::stateChanged, this,
                [this, service, pending](QLowEnergyService::ServiceState state) {
                    if (state == QLowEnergyService::ServiceDiscovered) {
                        CharacteristicsResult result{true, 0, {}};
                        for (const QLowEnergyCharacteristic& characteristic : service->characteristics()) {
                            // The handle is the list size after the push: the first characteristic
                            // gets 1, the second 2, which leaves 0 for "unknown". Entries are only
                            // appended, so an issued handle keeps naming the same entry, even
                            // after another service is discovered.
                            mCharacteristics.push_back({service, characteristic});
                            result.characteristics.append(
                                {int(mCharacteristics.size()), UuidBytes(characteristic.uuid())});
                        }
                        pending->Complete(result);
                    }
                });
        connect(service, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error), this,
                [this, pending](QLowEnergyService::ServiceError error) {
                    // Has no effect when discovery has already succeeded, because the first
                    // completion stands. The handler stays connected after discovery, so it also
                    // reports a failed notification switch.
                    pending->Complete({false, int(error), {}});
                    if (mNotifyPending) {
                        mNotifyPending->Complete(BleStatus::Failed);
                        mNotifyPending.reset();
                    }
                });
        connect(service, &QLowEnergyService::descriptorWritten, this,
                [this](const QLowEnergyDescriptor&, const QByteArray&) {
                    if (mNotifyPending) {
                        mNotifyPending->Complete(BleStatus::Success);
                        mNotifyPending.reset();
                    }
                });
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, service](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
                    PostValueChanged(service, characteristic, value);
                });
        // Started last, with all handlers connected, so none of its signals can be missed.
        service->discoverDetails();
    }

    void StartSetNotify(int handle, bool enable, const PendingPtr<BleStatus>& pending)
    {
        // Handles run from 1 to the list size. A lost connection takes precedence over a bad
        // handle: the answer is then Unreachable, even for handle 0.
        if (handle < 1 || handle > int(mCharacteristics.size()) || !mConnected) {
            pending->Complete(mConnected ? BleStatus::Failed : BleStatus::Unreachable);
            return;
        }
        const Entry& entry = mCharacteristics[size_t(handle - 1)];
        const QLowEnergyDescriptor descriptor =
            entry.characteristic.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
        if (!descriptor.isValid()) {
            pending->Complete(BleStatus::Failed);
            return;
        }
        // There is one slot for a pending switch on the whole link, so a newer request fails the
        // one still waiting instead of leaving it to time out.
        if (mNotifyPending) {
            mNotifyPending->Complete(BleStatus::Failed);
        }
        mNotifyPending = pending;
        // The descriptor is a 16-bit little-endian field: bytes 01 00 set its lowest bit, which
        // enables notifications, and 00 00 switches them off. The answer comes later through
        // descriptorWritten or the error signal.
        entry.service->writeDescriptor(descriptor,
                                       enable ? QByteArray::fromHex("0100") : QByteArray::fromHex("0000"));
    }

    // Success means the data was handed to Qt. A write without response brings no acknowledgement,
    // so delivery is not confirmed.
    BleStatus Write(int handle, const QByteArray& data)
    {
        if (!mConnected) {
            return BleStatus::Unreachable;
        }
        if (handle < 1 || handle > int(mCharacteristics.size())) {
            return BleStatus::Failed;
        }
        const Entry& entry = mCharacteristics[size_t(handle - 1)];
        entry.service->writeCharacteristic(entry.characteristic, data,
                                           QLowEnergyService::WriteWithoutResponse);
        return BleStatus::Success;
    }

private:
    struct Entry
    {
        QLowEnergyService* service; // child of this object
        QLowEnergyCharacteristic characteristic;
    };

    void CreateController()
    {
        mController = QLowEnergyController::createCentral(QBluetoothAddress(quint64(mAddress)),
                                                          QBluetoothLocalDevice().address(), this);
        if (!mController) {
            return;
        }
        // Discovery follows every connection by itself, so connectToDevice is all
        // StartServiceDiscovery has to call. The link counts as connected before its services are
        // known.
        connect(mController, &QLowEnergyController::connected, this, [this]() {
            mConnected = true;
            mController->discoverServices();
        });
        connect(mController, &QLowEnergyController::discoveryFinished, this, [this]() {
            // One discovery answers every caller that queued up while it ran.
            const ServicesResult result = CollectServices();
            for (const auto& pending : mServicesPending) {
                pending->Complete(result);
            }
            mServicesPending.clear();
        });
        connect(mController, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
                [this](QLowEnergyController::Error error) { FailServices(int(error)); });
        connect(mController, &QLowEnergyController::disconnected, this, [this]() {
            // The exchange reads and clears the flag in one step. An attempt that never reached
            // the connected state therefore fails its waiters below but raises no connection-lost
            // event.
            const bool wasConnected = mConnected.exchange(false);
            FailServices(kAlreadyGone);
            if (mNotifyPending) {
                mNotifyPending->Complete(BleStatus::Unreachable);
                mNotifyPending.reset();
            }
            if (wasConnected) {
                PostConnectionLost();
            }
        });
    }

    // Needs a controller; both callers run only after one has been created.
    ServicesResult CollectServices() const
    {
        ServicesResult result{true, 0, {}};
        for (const QBluetoothUuid& uuid : mController->services()) {
            result.services.append(UuidBytes(uuid));
        }
        return result;
    }

    void FailServices(int error)
    {
        for (const auto& pending : mServicesPending) {
            pending->Complete({false, error, {}});
        }
        mServicesPending.clear();
    }

    void PostValueChanged(QLowEnergyService* service, const QLowEnergyCharacteristic& characteristic,
                          const QByteArray& value)
    {
        // The handle stays 0 if no entry matches. Matching on the service object as well tells
        // apart entries of the same characteristic that were listed by separate discoveries.
        BleCharacteristicInfo info{0, UuidBytes(characteristic.uuid())};
        for (size_t i = 0; i < mCharacteristics.size(); ++i) {
            if (mCharacteristics[i].service == service &&
                mCharacteristics[i].characteristic == characteristic) {
                info.handle = int(i + 1);
                break;
            }
        }
        // The queued call holds the gate and not this object, which may be deleted before the
        // callback thread gets to it.
        auto gate = mGate;
        QMetaObject::invokeMethod(
            mCallbackContext,
            [gate, info, value]() {
                std::lock_guard<std::recursive_mutex> locker(gate->lock);
                if (gate->events) {
                    gate->events->OnValueChanged(info, value);
                }
            },
            Qt::QueuedConnection);
    }

    void PostConnectionLost()
    {
        auto gate = mGate;
        QMetaObject::invokeMethod(
            mCallbackContext,
            [gate]() {
                std::lock_guard<std::recursive_mutex> locker(gate->lock);
                if (gate->events) {
                    gate->events->OnConnectionLost();
                }
            },
            Qt::QueuedConnection);
    }

    uint64_t mAddress;
    QObject* mCallbackContext; // the radio's; outlives every link
    std::shared_ptr<LinkGate> mGate;
    QLowEnergyController* mController = nullptr; // child of this object
    std::vector<Entry> mCharacteristics;
    std::vector<PendingPtr<ServicesResult>> mServicesPending;
    // The notification switch in progress, or null; reset whenever it is completed by a signal.
    PendingPtr<BleStatus> mNotifyPending;
};

namespace {

class QtBleLink : public IBleLink
{
public:
    // The core is created without a parent because Qt does not move an object that has one to
    // another thread.
    QtBleLink(uint64_t address, QThread* radioThread, QObject* callbackContext)
        : mGate(std::make_shared<LinkGate>()), mCore(new QtBleLinkCore(address, callbackContext, mGate))
    {
        // From here on the core's Qt objects are reached only through calls queued to the radio
        // thread; mConnected, being atomic, is the exception.
        mCore->moveToThread(radioThread);
    }
    ~QtBleLink() override
    {
        // Comes first: it waits for an event being delivered on another thread, and events still
        // queued then find no receiver. Called from inside an event, it passes because the lock is
        // recursive.
        SetEvents(nullptr);
        // Deleting the controller on its own thread closes the connection; the radio thread runs
        // deletions still due before it ends.
        mCore->deleteLater();
    }

    void SetEvents(IBleLinkEvents* events) override
    {
        std::lock_guard<std::recursive_mutex> locker(mGate->lock);
        mGate->events = events;
    }
    bool IsConnected() const override { return mCore->mConnected; }

    bool DiscoverServices(int timeoutMs, QVector<QByteArray>& services, int& error) override
    {
        auto pending = std::make_shared<BlePending<ServicesResult>>();
        // Captures the core pointer and the pending result, not the link, which may be gone by the
        // time this runs. The caller must not be on the radio thread, as it would block the loop
        // that completes the result.
        QMetaObject::invokeMethod(
            mCore, [core = mCore, pending]() { core->StartServiceDiscovery(pending); }, Qt::QueuedConnection);
        ServicesResult result;
        if (!pending->Wait(timeoutMs, result)) {
            // The error then carries the enum's own value, 3 for TimedOut, instead of a code from
            // Qt.
            error = int(BleStatus::TimedOut);
            return false;
        }
        services = result.services;
        error = result.error;
        return result.ok;
    }

    bool DiscoverCharacteristics(const QByteArray& serviceUuid, int timeoutMs,
                                 QVector<BleCharacteristicInfo>& characteristics, int& error) override
    {
        auto pending = std::make_shared<BlePending<CharacteristicsResult>>();
        QMetaObject::invokeMethod(
            mCore,
            [core = mCore, serviceUuid, pending]() {
                core->StartCharacteristicDiscovery(serviceUuid, pending);
            },
            Qt::QueuedConnection);
        CharacteristicsResult result;
        if (!pending->Wait(timeoutMs, result)) {
            error = int(BleStatus::TimedOut);
            return false;
        }
        characteristics = result.characteristics;
        error = result.error;
        return result.ok;
    }

    BleStatus SetNotify(int handle, bool enable, int timeoutMs) override
    {
        auto pending = std::make_shared<BlePending<BleStatus>>();
        QMetaObject::invokeMethod(
            mCore,
            [core = mCore, handle, enable, pending]() { core->StartSetNotify(handle, enable, pending); },
            Qt::QueuedConnection);
        BleStatus status = BleStatus::TimedOut;
        return pending->Wait(timeoutMs, status) ? status : BleStatus::TimedOut;
    }

    BleStatus WriteWithoutResponse(int handle, const QByteArray& data, int timeoutMs) override
    {
        BleStatus status = BleStatus::TimedOut;
        QtBleLinkCore* core = mCore;
        // Write finishes within one call on the radio thread, so its return value can serve as the
        // answer; the discoveries and SetNotify end in later signals and need an explicit pending
        // result. A write that timed out here may still be carried out afterwards.
        return CallOn<BleStatus>(
                   mCore, timeoutMs, [core, handle, data]() { return core->Write(handle, data); }, status)
                   ? status
                   : BleStatus::TimedOut;
    }

private:
    std::shared_ptr<LinkGate> mGate;
    // Lives on the radio thread, which deletes it after this handle has gone.
    QtBleLinkCore* mCore;
};

} // namespace

// The discovery agent and what it has heard, on the radio thread.
class QtBleRadioWorker : public QObject
{
public:
    explicit QtBleRadioWorker(QObject* callbackContext) : mCallbackContext(callbackContext) {}

    // The pointer is set once and not replaced, so other threads may read it; the handler inside
    // is guarded by the gate's own lock.
    std::shared_ptr<WatchGate> mWatchGate = std::make_shared<WatchGate>();

    void Start()
    {
        // Created on first use so that the agent belongs to the radio thread, where this runs, and
        // then kept for later starts.
        if (!mAgent) {
            mAgent = new QBluetoothDeviceDiscoveryAgent(this);
            // Listen until told to stop.
            mAgent->setLowEnergyDiscoveryTimeout(0);
            connect(mAgent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                    [this](const QBluetoothDeviceInfo& info) { Heard(info); });
            connect(mAgent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                    [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { Heard(info); });
            connect(
                mAgent,
                QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
                this, [this](QBluetoothDeviceDiscoveryAgent::Error) {
                    qWarning() << "Bluetooth LE scanning failed:" << mAgent->errorString();
                });
        }
        if (!mAgent->isActive()) {
            mAgent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
        }
    }
    void Stop()
    {
        if (mAgent && mAgent->isActive()) {
            mAgent->stop();
        }
    }

    // Knows only devices heard since the radio was created, whether or not a watch is running now.
    // The name is from the latest report; the connected state is asked of the local adapter at the
    // time of the call.
    bool LookUp(uint64_t address, BlePeerInfo& info)
    {
        const auto seen = mSeen.constFind(address);
        if (seen == mSeen.constEnd()) {
            return false;
        }
        info.name = seen->name();
        info.connected = mLocalDevice.connectedDevices().contains(QBluetoothAddress(quint64(address)));
        return true;
    }

private:
    void Heard(const QBluetoothDeviceInfo& info)
    {
        // Drops devices that do not report Low Energy support, so they reach neither the handler
        // nor mSeen.
        if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) {
            return;
        }
        BleAdvertisement advertisement;
        advertisement.address = info.address().toUInt64();
        advertisement.rssi = info.rssi();
        advertisement.localName = info.name();
        const QVector<quint16> companies = info.manufacturerIds();
        if (!companies.isEmpty()) {
            advertisement.firstCompanyId = companies.first();
        }
        // A newer report replaces the older one for the same address, so LookUp sees the latest.
        mSeen.insert(advertisement.address, info);
        auto gate = mWatchGate;
        QMetaObject::invokeMethod(
            mCallbackContext,
            [gate, advertisement]() {
                std::lock_guard<std::recursive_mutex> locker(gate->lock);
                if (gate->handler) {
                    gate->handler(advertisement);
                }
            },
            Qt::QueuedConnection);
    }

    QObject* mCallbackContext;
    QBluetoothDeviceDiscoveryAgent* mAgent = nullptr; // child of this object
    // As a child of the worker it moves to the radio thread along with it.
    QBluetoothLocalDevice mLocalDevice{this};
    QHash<quint64, QBluetoothDeviceInfo> mSeen;
};

QtBleRadio::QtBleRadio()
{
    mAvailable = !QBluetoothLocalDevice::allDevices().isEmpty();
    if (!mAvailable) {
        qInfo() << "Bluetooth LE is not available: the computer has no Bluetooth adapter";
        return;
    }
    mCallbackContext = new QObject;
    // Gives the callback thread an object to queue calls to; events run one at a time there, in
    // the order they were posted.
    mCallbackContext->moveToThread(&mCallbackThread);
    mWorker = new QtBleRadioWorker(mCallbackContext);
    mWorker->moveToThread(&mRadioThread);
    // A deletion posted as a thread finishes is still carried out by that thread, so both objects
    // are destroyed where they live.
    QObject::connect(&mRadioThread, &QThread::finished, mWorker, &QObject::deleteLater);
    QObject::connect(&mCallbackThread, &QThread::finished, mCallbackContext, &QObject::deleteLater);
    mCallbackThread.start();
    mRadioThread.start();
}

QtBleRadio::~QtBleRadio()
{
    // Without an adapter the constructor returned early: no thread was started and no worker
    // exists.
    if (!mAvailable) {
        return;
    }
    StopWatching();
    // Links already gone have posted their deletion; the radio thread runs it before it ends.
    mRadioThread.quit();
    mRadioThread.wait();
    // Ends after the radio thread, whose objects post to mCallbackContext until they are gone.
    mCallbackThread.quit();
    mCallbackThread.wait();
}

bool QtBleRadio::StartWatching(std::function<void(const BleAdvertisement&)> handler)
{
    if (!mAvailable) {
        return false;
    }
    {
        // Set before the worker is told to start, so the first advertisement already finds it.
        // During a running watch this simply swaps the handler, and the scan goes on.
        std::lock_guard<std::recursive_mutex> locker(mWorker->mWatchGate->lock);
        mWorker->mWatchGate->handler = std::move(handler);
    }
    QMetaObject::invokeMethod(
        mWorker, [worker = mWorker]() { worker->Start(); }, Qt::QueuedConnection);
    // Means the request was queued. Should the scan fail afterwards, that shows only in the log.
    return true;
}

void QtBleRadio::StopWatching()
{
    if (!mAvailable) {
        return;
    }
    QMetaObject::invokeMethod(
        mWorker, [worker = mWorker]() { worker->Stop(); }, Qt::QueuedConnection);
    // The scan stops later, on the radio thread. Taking the lock waits for a handler call in
    // progress, and clearing the handler turns advertisements already queued into no-ops.
    std::lock_guard<std::recursive_mutex> locker(mWorker->mWatchGate->lock);
    mWorker->mWatchGate->handler = nullptr;
}

bool QtBleRadio::LookUpPeer(uint64_t address, int timeoutMs, BlePeerInfo& info)
{
    if (!mAvailable) {
        return false;
    }
    struct Answer
    {
        bool found = false;
        BlePeerInfo info;
    } answer;
    QtBleRadioWorker* worker = mWorker;
    // The lambda fills its own Answer and captures by value, because after a timeout it may run
    // when this function has already returned. The caller's info changes only when a device was
    // found.
    const bool answered = CallOn<Answer>(
        mWorker, timeoutMs,
        [worker, address]() {
            Answer result;
            result.found = worker->LookUp(address, result.info);
            return result;
        },
        answer);
    if (!answered || !answer.found) {
        return false;
    }
    info = answer.info;
    return true;
}

std::unique_ptr<IBleLink> QtBleRadio::OpenLink(uint64_t address)
{
    if (!mAvailable) {
        return nullptr;
    }
    // Makes no contact with the device; the first DiscoverServices connects. The link relies on
    // this radio's threads, both for its events and for deleting its core, so it must be destroyed
    // before the radio.
    return std::make_unique<QtBleLink>(address, &mRadioThread, mCallbackContext);
}

std::unique_ptr<IBleRadio> CreateSystemBleRadio()
{
    return std::make_unique<QtBleRadio>();
}
