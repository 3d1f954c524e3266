#include "platform/bluetooth/QtClassicBluetooth.h"

#include "platform/bluetooth/BluezPasskeyAgent.h"

#include <QBluetoothAddress>
#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <cstring>

namespace {

const QString kBluez = QStringLiteral("org.bluez");
constexpr int kDBusTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 30000;
// Pairing waits for the device, which may take its time to answer.
constexpr int kPairTimeoutMs = 60000;
// A D-Bus failure of the pairing that names no system error.
constexpr int kPairFailed = 1;

struct BluezObjects
{
    QStringList adapters;
    QVector<ClassicBluetoothDeviceInfo> devices;
    QStringList devicePaths; // the object of each device, in the same order
};

BluezObjects ReadBluezObjects()
{
    BluezObjects objects;
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kDBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return objects;
    }
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        arg.beginMapEntry();
        QDBusObjectPath path;
        arg >> path;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            QString interface;
            QVariantMap properties;
            arg >> interface >> properties;
            arg.endMapEntry();
            if (interface == QLatin1String("org.bluez.Adapter1")) {
                objects.adapters.append(path.path());
            } else if (interface == QLatin1String("org.bluez.Device1")) {
                ClassicBluetoothDeviceInfo info;
                info.name = properties.value(QStringLiteral("Name")).toString();
                info.address =
                    QBluetoothAddress(properties.value(QStringLiteral("Address")).toString()).toUInt64();
                info.authenticated = properties.value(QStringLiteral("Paired")).toBool();
                info.remembered = properties.value(QStringLiteral("Trusted")).toBool() || info.authenticated;
                info.connected = properties.value(QStringLiteral("Connected")).toBool();
                objects.devices.append(info);
                objects.devicePaths.append(path.path());
            }
        }
        arg.endMap();
        arg.endMapEntry();
    }
    arg.endMap();
    return objects;
}

void CallAdapter(const QString& adapter, const QString& method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBluez, adapter, QStringLiteral("org.bluez.Adapter1"), method);
    QDBusConnection::systemBus().call(call, QDBus::Block, kDBusTimeoutMs);
}

// The socket lives on a thread of its own with an event loop; callers block on the buffered bytes.
class QtRfcommLink : public IRfcommLink
{
public:
    QtRfcommLink()
    {
        mContext.moveToThread(&mThread);
        mThread.start();
    }

    ~QtRfcommLink() override
    {
        Close();
        RunOnThread([this] {
            delete mSocket;
            mSocket = nullptr;
        });
        mThread.quit();
        mThread.wait();
    }

    bool Connect(uint64_t address, int& error)
    {
        RunOnThread([this, address] {
            mSocket = new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol);
            QObject::connect(mSocket, &QBluetoothSocket::connected, &mContext,
                             [this] { SetState(Connected); });
            QObject::connect(mSocket, &QBluetoothSocket::disconnected, &mContext,
                             [this] { SetState(PeerClosed); });
            QObject::connect(mSocket, &QBluetoothSocket::readyRead, &mContext, [this] {
                const QByteArray bytes = mSocket->readAll();
                QMutexLocker lock(&mLock);
                mIncoming.append(bytes);
                mChanged.wakeAll();
            });
            QObject::connect(mSocket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error),
                             &mContext, [this](QBluetoothSocket::SocketError code) {
                                 QMutexLocker lock(&mLock);
                                 mError = static_cast<int>(code);
                                 mState = Failed;
                                 mChanged.wakeAll();
                             });
            mSocket->connectToService(QBluetoothAddress(address), QBluetoothUuid(QBluetoothUuid::SerialPort));
        });
        QMutexLocker lock(&mLock);
        QDeadlineTimer deadline(kConnectTimeoutMs);
        while (mState == Connecting) {
            if (!mChanged.wait(&mLock, deadline)) {
                mState = Failed;
                mError = -1;
            }
        }
        error = mError;
        return mState == Connected;
    }

    int Read(char* buffer, int size) override
    {
        QMutexLocker lock(&mLock);
        while (mIncoming.isEmpty() && mState == Connected) {
            mChanged.wait(&mLock);
        }
        if (mIncoming.isEmpty()) {
            return mState == PeerClosed ? 0 : -1;
        }
        const int count = std::min(size, mIncoming.size());
        std::memcpy(buffer, mIncoming.constData(), static_cast<size_t>(count));
        mIncoming.remove(0, count);
        return count;
    }

    int Write(const char* data, int size) override
    {
        {
            QMutexLocker lock(&mLock);
            if (mState != Connected) {
                return -1;
            }
        }
        qint64 written = -1;
        const QByteArray bytes(data, size);
        RunOnThread([this, &bytes, &written] {
            if (mSocket != nullptr) {
                written = mSocket->write(bytes);
            }
        });
        return static_cast<int>(written);
    }

    int LastError() const override
    {
        QMutexLocker lock(&mLock);
        return mError;
    }

    void Close() override
    {
        {
            QMutexLocker lock(&mLock);
            if (mState == Closed) {
                return;
            }
            mState = Closed;
            mChanged.wakeAll();
        }
        RunOnThread([this] {
            if (mSocket != nullptr) {
                mSocket->abort();
            }
        });
    }

private:
    enum State
    {
        Connecting,
        Connected,
        PeerClosed,
        Failed,
        Closed
    };

    void SetState(State state)
    {
        QMutexLocker lock(&mLock);
        if (mState != Closed) {
            mState = state;
        }
        mChanged.wakeAll();
    }

    template <typename F> void RunOnThread(F&& work)
    {
        if (QThread::currentThread() == &mThread) {
            work();
        } else {
            QMetaObject::invokeMethod(&mContext, std::forward<F>(work), Qt::BlockingQueuedConnection);
        }
    }

    QThread mThread;
    QObject mContext;                    // lives on mThread
    QBluetoothSocket* mSocket = nullptr; // lives on mThread
    mutable QMutex mLock;
    QWaitCondition mChanged;
    QByteArray mIncoming;
    State mState = Connecting;
    int mError = 0;
};

} // namespace

QVector<ClassicBluetoothDeviceInfo> QtClassicBluetooth::FindDevices(double inquirySeconds)
{
    BluezObjects objects = ReadBluezObjects();
    if (objects.adapters.isEmpty()) {
        if (!mReportedAbsent.exchange(true)) {
            qInfo() << "Classic Bluetooth: not available (no adapter)";
        }
        return {};
    }
    if (inquirySeconds > 0) {
        for (const QString& adapter : objects.adapters) {
            CallAdapter(adapter, QStringLiteral("StartDiscovery"));
        }
        QThread::msleep(static_cast<unsigned long>(inquirySeconds * 1000));
        for (const QString& adapter : objects.adapters) {
            CallAdapter(adapter, QStringLiteral("StopDiscovery"));
        }
        objects = ReadBluezObjects();
    }
    return objects.devices;
}

int QtClassicBluetooth::PairDevice(uint64_t address, const QString& passkey)
{
    const BluezObjects objects = ReadBluezObjects();
    QString device;
    for (int i = 0; i < objects.devices.size(); ++i) {
        if (objects.devices[i].address == address) {
            device = objects.devicePaths[i];
        }
    }
    if (device.isEmpty()) {
        return kPairFailed;
    }
    // BlueZ calls the agent while Pair blocks this thread: the agent answers on a thread of its own.
    static std::atomic<int> agentNumber{0};
    const QString agentPath = QStringLiteral("/org/lumora/PasskeyAgent%1").arg(++agentNumber);
    QThread agentThread;
    BluezPasskeyAgent agent(passkey);
    agent.moveToThread(&agentThread);
    agentThread.start();
    QDBusConnection bus = QDBusConnection::systemBus();
    int result = kPairFailed;
    if (bus.registerObject(agentPath, &agent, QDBusConnection::ExportAllSlots)) {
        QDBusMessage registration = QDBusMessage::createMethodCall(kBluez, QStringLiteral("/org/bluez"),
                                                                   QStringLiteral("org.bluez.AgentManager1"),
                                                                   QStringLiteral("RegisterAgent"));
        registration << QVariant::fromValue(QDBusObjectPath(agentPath)) << QStringLiteral("KeyboardDisplay");
        const QDBusMessage registered = bus.call(registration, QDBus::Block, kDBusTimeoutMs);
        if (registered.type() == QDBusMessage::ReplyMessage) {
            QDBusMessage pair = QDBusMessage::createMethodCall(
                kBluez, device, QStringLiteral("org.bluez.Device1"), QStringLiteral("Pair"));
            const QDBusMessage paired = bus.call(pair, QDBus::Block, kPairTimeoutMs);
            const bool already = paired.errorName() == QLatin1String("org.bluez.Error.AlreadyExists");
            result = paired.type() == QDBusMessage::ReplyMessage || already ? 0 : kPairFailed;
            if (result != 0) {
                qDebug().noquote() << "Classic Bluetooth pairing refused:" << paired.errorName()
                                   << paired.errorMessage();
            }
            QDBusMessage unregistration = QDBusMessage::createMethodCall(
                kBluez, QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.AgentManager1"),
                QStringLiteral("UnregisterAgent"));
            unregistration << QVariant::fromValue(QDBusObjectPath(agentPath));
            bus.call(unregistration, QDBus::Block, kDBusTimeoutMs);
        }
        bus.unregisterObject(agentPath);
    }
    agentThread.quit();
    agentThread.wait();
    return result;
}

std::unique_ptr<IRfcommLink> QtClassicBluetooth::ConnectSerialPort(uint64_t address, int& error)
{
    auto link = std::make_unique<QtRfcommLink>();
    if (!link->Connect(address, error)) {
        return nullptr;
    }
    return link;
}

std::unique_ptr<IClassicBluetooth> CreateSystemClassicBluetooth()
{
    return std::make_unique<QtClassicBluetooth>();
}
