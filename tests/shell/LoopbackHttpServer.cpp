/*
 * Listens on a loopback port picked by the system, gathers the bytes of a socket in mPending until
 * one request is complete, records it in mRequests and answers it from the route stored for its
 * path. Qt signals drive it: newConnection leads to OnConnection, readyRead to OnReadable and,
 * once headers and body are in, to Answer. Nothing moves unless the thread's event loop runs, and
 * a route has to be set before its request arrives, or the answer is a 404.
 */
#include "shell/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

LoopbackHttpServer::LoopbackHttpServer()
{
    mServer.listen(QHostAddress::LocalHost, 0);
    connect(&mServer, &QTcpServer::newConnection, this, &LoopbackHttpServer::OnConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Cutting the connections first keeps abort() from running the disconnected handler, which
    // would change mPending in the middle of the teardown.
    for (QTcpSocket* socket : mPending.keys()) {
        socket->disconnect(this);
        socket->abort();
    }
}

QUrl LoopbackHttpServer::Url(const QString& path) const
{
    // The path goes in last, so a percent escape in it, such as "%20", is not taken for a place
    // marker. It has to start with a slash, as none is added after the port.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(mServer.serverPort()).arg(path));
}

int LoopbackHttpServer::RequestCount(const QByteArray& path) const
{
    int n = 0;
    for (const Request& r : mRequests) {
        n += r.path == path ? 1 : 0;
    }
    return n;
}

void LoopbackHttpServer::OnConnection()
{
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        socket->setParent(this);
        mPending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            mPending.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::OnReadable(QTcpSocket* socket)
{
    QByteArray& buffer = mPending[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
        }
    }
    const int length = request.headers.value("content-length", "0").toInt();
    // With the blank line found at offset 40 the body starts at 44: a buffer of 50 bytes holds 6
    // of an announced 10, and the next readyRead parses it again from the start.
    if (buffer.size() - (headerEnd + 4) < length) {
        return; // the body is still on its way
    }
    request.body = buffer.mid(headerEnd + 4, length);
    // Done before Answer, since closing the socket there can emit disconnected, whose handler
    // removes the entry that buffer refers to.
    buffer.clear();
    mRequests << request;
    Answer(socket, request);
}

void LoopbackHttpServer::Answer(QTcpSocket* socket, const Request& request)
{
    const auto it = mRoutes.constFind(request.path);
    const Route route = it != mRoutes.constEnd() ? it.value() : Route{404, "not found"};
    if (route.mode == Mode::NoAnswer) {
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!route.location.isEmpty()) {
        head += "Location: " + route.location + "\r\n";
    }
    if (route.mode != Mode::NoLength && route.mode != Mode::Endless) {
        head += "Content-Length: " +
                QByteArray::number(route.declared >= 0 ? route.declared : route.body.size()) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    switch (route.mode) {
    case Mode::Normal:
    case Mode::NoLength:
        socket->write(route.body);
        socket->disconnectFromHost();
        break;
    case Mode::CloseEarly:
        socket->write(route.body.left(route.sendBytes));
        socket->disconnectFromHost();
        break;
    case Mode::Stall:
        socket->write(route.body.left(route.sendBytes));
        socket->flush();
        break;
    case Mode::Endless: {
        // Bounded all the same, so a client that never stops reading cannot keep the test running.
        auto sent = std::make_shared<qint64>(0);
        const QByteArray chunk = route.body.isEmpty() ? QByteArray(4096, 'x') : route.body;
        // The connection keeps a copy of this lambda, so the count is shared through a pointer. A
        // new chunk is queued when bytesWritten reports progress and less than 64 KiB is waiting,
        // which keeps memory low with a slow client.
        auto more = [socket, sent, chunk] {
            if (*sent < (qint64(64) << 20) && socket->state() == QAbstractSocket::ConnectedState &&
                socket->bytesToWrite() < 65536) {
                *sent += socket->write(chunk);
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        break;
    }
    case Mode::NoAnswer:
        break;
    }
}
