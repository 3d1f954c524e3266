#include "platform/power/LogindKeepAwake.h"

#include "support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(LogindKeepAwake, WithoutABusItIsNotAvailable)
{
    LogindKeepAwake service(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                          QStringLiteral("lumora-no-bus")));
    EXPECT_FALSE(service.SetKeepAwake(kKeepAwakeSystem));
    EXPECT_EQ(service.HeldMode(), kKeepAwakeNone);
    EXPECT_TRUE(service.SetKeepAwake(kKeepAwakeNone));
    QDBusConnection::disconnectFromBus(QStringLiteral("lumora-no-bus"));
}

// Stands in for logind's manager object: hands out a file as the inhibitor lock.
class FakeLogin1 : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList requests;
    QTemporaryFile lockFile;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        requests << QStringLiteral("%1|%2|%3|%4").arg(what, who, why, mode);
        lockFile.open();
        return QDBusUnixFileDescriptor(lockFile.handle());
    }
};

// A message bus of the test's own, so nothing depends on the machine's system bus.
class PrivateBus
{
public:
    bool Start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !mDir.isValid()) {
            return false;
        }
        address = QStringLiteral("unix:path=") + mDir.filePath(QStringLiteral("bus"));
        QFile config(mDir.filePath(QStringLiteral("bus.conf")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                         "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\"/><allow "
                         "own=\"*\"/><allow eavesdrop=\"true\"/>"
                         "</policy></busconfig>")
                         .arg(address)
                         .toUtf8());
        config.close();
        mDaemon.start(daemon, {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                               QStringLiteral("--config-file=") + config.fileName()});
        // The daemon prints its address once it listens.
        return mDaemon.waitForStarted() && WaitFor([&] { return mDaemon.canReadLine(); }, 10000);
    }
    ~PrivateBus()
    {
        mDaemon.kill();
        mDaemon.waitForFinished();
    }
    QString address;

private:
    QTemporaryDir mDir;
    QProcess mDaemon;
};

// Runs the blocking bus call on another thread while this one serves the fake logind.
bool SetFromWorker(LogindKeepAwake& service, KeepAwakeMode mode)
{
    std::atomic<int> result{-1};
    std::thread worker([&] { result = service.SetKeepAwake(mode) ? 1 : 0; });
    WaitFor([&] { return result.load() >= 0; }, 10000);
    worker.join();
    return result == 1;
}

TEST(LogindKeepAwake, TakesAndReturnsInhibitorLocks)
{
    PrivateBus bus;
    if (!bus.Start()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    QDBusConnection serverSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("fake-login1"));
    ASSERT_TRUE(serverSide.isConnected());
    FakeLogin1 login1;
    ASSERT_TRUE(serverSide.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverSide.registerService(QStringLiteral("org.freedesktop.login1")));

    LogindKeepAwake service(QDBusConnection::connectToBus(bus.address, QStringLiteral("client")));
    EXPECT_TRUE(SetFromWorker(service, kKeepAwakeSystem));
    EXPECT_EQ(service.HeldMode(), kKeepAwakeSystem);
    EXPECT_TRUE(SetFromWorker(service, kKeepAwakeSystem)); // already held: no second lock
    EXPECT_TRUE(SetFromWorker(service, kKeepAwakeSystemAndDisplay));
    EXPECT_EQ(service.HeldMode(), kKeepAwakeSystemAndDisplay);
    EXPECT_TRUE(SetFromWorker(service, kKeepAwakeNone));
    EXPECT_EQ(service.HeldMode(), kKeepAwakeNone);
    EXPECT_EQ(login1.requests, (QStringList{QStringLiteral("sleep|Lumora|Recording data|block"),
                                            QStringLiteral("sleep:idle|Lumora|Recording data|block")}));

    serverSide.unregisterService(QStringLiteral("org.freedesktop.login1"));
    // Without logind on the bus the request fails and nothing is held.
    EXPECT_FALSE(SetFromWorker(service, kKeepAwakeSystem));
    EXPECT_EQ(service.HeldMode(), kKeepAwakeNone);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

} // namespace

#include "LogindKeepAwakeTest.moc"
