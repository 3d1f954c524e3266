#pragma once

#include <QMap>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback HTTP server for one test: answers each path from a table and counts what was asked.
class TinyHttpServer : public QTcpServer
{
public:
    TinyHttpServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // The full response (status line, headers, body) for a path.
    QMap<QString, QByteArray> responses;
    QStringList requested;

    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    void Answer(QTcpSocket* socket)
    {
        const QByteArray request = socket->readAll();
        const QList<QByteArray> line = request.left(request.indexOf('\r')).split(' ');
        const QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
        requested << path;
        socket->write(responses.value(path, QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                                       "Connection: close\r\n\r\n")));
        socket->disconnectFromHost();
    }
};
