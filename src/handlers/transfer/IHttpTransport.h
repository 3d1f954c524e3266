#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <string>

class QIODevice;

// One HTTP exchange: a GET, or a POST whose body is read from a device.
struct HttpExchange
{
    QByteArray method = "GET";
    QUrl url;
    QByteArray userAgent;
    QIODevice* body = nullptr; // POST only; not owned, open for reading
    qint64 bodySize = 0;
    QByteArray contentType;
};

// The status line and declared length of an answer, given once before its first bytes.
struct HttpAnswerHead
{
    int status = 0;
    bool hasLength = false;
    qint64 length = 0;
};

// What the caller does with the answer: false from either stops the exchange as failed.
struct HttpAnswerSink
{
    std::function<bool(const HttpAnswerHead& head)> onHead;
    std::function<bool(const QByteArray& bytes)> onData;
};

// Runs HTTP exchanges synchronously on the calling thread. Certificates are checked; an exchange
// that makes no progress for a while is ended as failed.
class IHttpTransport
{
public:
    virtual ~IHttpTransport() = default;
    // True when the whole answer arrived and the sink took all of it; otherwise false with a reason.
    virtual bool Exchange(const HttpExchange& exchange, const HttpAnswerSink& sink, std::string& error) = 0;
};

// The process's transport, installed at engine start; null until then (transfers then fail).
void InstallHttpTransport(IHttpTransport* transport);
IHttpTransport* GetHttpTransport();
