/*
 * Holds the process-wide transport pointer and performs one HTTP exchange over Qt, blocking the
 * caller in a local event loop while signals drive the work. The sink gets the head once, before
 * any bytes, and can refuse at either step. A stall or a refusal aborts the reply, which raises
 * its finished signal and so ends the loop; the code after the loop turns the outcome into a
 * result and an error text.
 */
#include "handlers/transfer/QtHttpTransport.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

std::atomic<IHttpTransport*> sTransport{nullptr};

HttpAnswerHead HeadOf(const QNetworkReply& reply)
{
    HttpAnswerHead head;
    head.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    head.hasLength = length.isValid() && reply.hasRawHeader("Content-Length");
    head.length = head.hasLength ? length.toLongLong() : 0;
    // A negative length counts as undeclared: -1 becomes hasLength false with length 0.
    if (head.length < 0) {
        head.hasLength = false;
        head.length = 0;
    }
    return head;
}

} // namespace

void InstallHttpTransport(IHttpTransport* transport)
{
    sTransport.store(transport);
}

IHttpTransport* GetHttpTransport()
{
    return sTransport.load();
}

bool QtHttpTransport::Exchange(const HttpExchange& exchange, const HttpAnswerSink& sink, std::string& error)
{
    if (!exchange.url.isValid() || exchange.url.host().isEmpty()) {
        error = "invalid address";
        return false;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(exchange.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, exchange.userAgent);
    // The declared length must be the length of the bytes that arrive.
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirect is handed to the sink as it is, so a 301 reaches onHead with status 301.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Declared after the manager so that it is destroyed first; the manager owns its replies as
    // children and would otherwise delete this one before the pointer does.
    std::unique_ptr<QNetworkReply> reply;
    if (exchange.method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, exchange.contentType);
        request.setHeader(QNetworkRequest::ContentLengthHeader, exchange.bodySize);
        reply.reset(manager.post(request, exchange.body));
    } else {
        reply.reset(manager.get(request));
    }

    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(mStallMilliseconds);
    bool headSeen = false;
    bool refused = false;
    bool stalled = false;
    auto giveHead = [&] {
        if (!headSeen) {
            headSeen = true;
            if (!sink.onHead(HeadOf(*reply))) {
                refused = true;
            }
        }
    };
    // The loop is the context object and is destroyed before the reply, which cuts this connection
    // before the captured state could be used too late.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        stall.start();
        giveHead();
        if (!refused && !sink.onData(reply->readAll())) {
            refused = true;
        }
        if (refused && reply->isRunning()) {
            reply->abort();
        }
    });
    // The overload without arguments restarts the timer at its set interval; the signal's byte
    // counts are dropped.
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &stall, qOverload<>(&QTimer::start));
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &stall, qOverload<>(&QTimer::start));
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        if (reply->isRunning()) {
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and the loop would then wait
    // forever.
    if (!reply->isFinished()) {
        stall.start();
        loop.exec();
    }
    stall.stop();
    // Stall and refusal are tested before the reply's own error, because abort sets a cancelled
    // error that would hide the real reason.
    if (stalled) {
        error = "no progress, ended";
        return false;
    }
    if (refused) {
        error = "refused by the receiver";
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        error = reply->errorString().toStdString();
        return false;
    }
    // An answer without a body gives its head at the end.
    giveHead();
    if (!refused) {
        // Takes bytes that no readyRead delivered, after the head and only if the head was
        // accepted.
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && !sink.onData(rest)) {
            refused = true;
        }
    }
    if (refused) {
        error = "refused by the receiver";
        return false;
    }
    return true;
}
