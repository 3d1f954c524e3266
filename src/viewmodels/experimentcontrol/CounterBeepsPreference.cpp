/*
 * Keeps a replaceable reader function in an atomic pointer and calls it for each query, answering
 * true without one.
 */
#include "viewmodels/experimentcontrol/CounterBeepsPreference.h"

#include <atomic>

namespace {
std::atomic<CounterBeepsReader> gCounterBeepsReader{nullptr};
}

void SetCounterBeepsReader(CounterBeepsReader reader)
{
    gCounterBeepsReader.store(reader);
}

bool CounterBeepsEnabled()
{
    const CounterBeepsReader reader = gCounterBeepsReader.load();
    return reader != nullptr ? reader() : true;
}
