#include "platform/network/LoopbackPeer.h"

#include "support/WaitFor.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(LoopbackPeer, TellsAConnectionOfTheCurrentUserFromNone)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* accepted = server.nextPendingConnection();

    const struct
    {
        uint16_t local;
        uint16_t peer;
        bool ours;
    } cases[] = {
        {client.localPort(), client.peerPort(), true},
        {accepted->localPort(), accepted->peerPort(), true},
        // No connection runs between these ports.
        {client.localPort(), 1, false},
        {0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackPeerOfCurrentUser(c.local, c.peer), c.ours) << c.local << " " << c.peer;
    }
}

// Needs the rights to run a program as another user; skipped without them.
TEST(LoopbackPeer, AConnectionFromAnotherUsersProgramIsNotOurs)
{
    if (::getuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "cannot run a program as another user here";
    }
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QProcess stranger;
    stranger.start(
        QStringLiteral("/usr/bin/setpriv"),
        {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
         QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; read -t 30 <&3").arg(server.serverPort())});
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }, 10000));
    QTcpSocket* accepted = server.nextPendingConnection();
    EXPECT_FALSE(IsLoopbackPeerOfCurrentUser(accepted->localPort(), accepted->peerPort()));
    stranger.kill();
    stranger.waitForFinished();
}
