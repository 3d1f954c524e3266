#include "platform/network/LoopbackPeer.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

// The peer's socket as the kernel lists it: its own end first.
QByteArray LoopbackEndpoint(uint16_t port)
{
    return QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

} // namespace

bool IsLoopbackPeerOfCurrentUser(uint16_t localPort, uint16_t peerPort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray peerEnd = LoopbackEndpoint(peerPort);
    const QByteArray ourEnd = LoopbackEndpoint(localPort);
    const uid_t self = ::getuid();
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local remote state queues timer retransmits uid ...
        if (fields.size() < 8 || fields[1] != peerEnd || fields[2] != ourEnd) {
            continue;
        }
        bool ok = false;
        const qulonglong uid = fields[7].toULongLong(&ok);
        return ok && uid == self;
    }
    return false;
}
