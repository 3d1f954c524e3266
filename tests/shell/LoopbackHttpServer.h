#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for the tests: each path answers as its route says, and
// every request is recorded. It runs on the thread that created it; the test pumps that thread.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        Normal,     // the whole body, then close
        CloseEarly, // announces the whole body, sends a part of it, closes
        Stall,      // announces the whole body, sends a part of it, then stays silent
        NoLength,   // the whole body without Content-Length, then close
        NoAnswer,   // reads the request and never answers
        Endless,    // no Content-Length, the body over and over until the client goes
    };
    struct Route
    {
        Route(int status = 200, QByteArray body = {}, Mode mode = Mode::Normal, int sendBytes = 0,
              QByteArray location = {}, qint64 declared = -1)
            : status(status), body(std::move(body)), mode(mode), sendBytes(sendBytes),
              location(std::move(location)), declared(declared)
        {
        }
        int status;
        QByteArray body;
        Mode mode;
        int sendBytes;       // CloseEarly and Stall: how much of the body is sent
        QByteArray location; // sets a Location header (redirects)
        qint64 declared;     // the Content-Length sent in place of the body's own, when not negative
    };
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    void SetRoute(const QByteArray& path, const Route& route) { mRoutes[path] = route; }
    QUrl Url(const QString& path) const;
    QList<Request> Requests() const { return mRequests; }
    int RequestCount(const QByteArray& path) const;

private:
    void OnConnection();
    void OnReadable(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const Request& request);

    QTcpServer mServer;
    QMap<QByteArray, Route> mRoutes;
    QList<Request> mRequests;
    QMap<QTcpSocket*, QByteArray> mPending;
};
