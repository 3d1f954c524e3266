#pragma once

#include "handlers/transfer/IHttpTransport.h"

// HTTP over Qt's network access manager, one manager per exchange on the calling thread, waited on
// with a local event loop. Redirects are not followed; certificate errors end the exchange.
class QtHttpTransport : public IHttpTransport
{
public:
    // An exchange ends as failed after this long without a byte either way.
    explicit QtHttpTransport(int stallMilliseconds = 60000) : mStallMilliseconds(stallMilliseconds) {}
    bool Exchange(const HttpExchange& exchange, const HttpAnswerSink& sink, std::string& error) override;

private:
    int mStallMilliseconds;
};
