#pragma once

// A benchmark's output beside its peer's, compared once outside the timed loop: on a difference the
// run is marked as an error naming where the two first part.
#include "core/json/Json.h"
#include "core/requests/JSONRPCResponse.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

// Where two columns first differ, or an empty text when they agree. NaN stands for an empty entry and
// matches only NaN; values match within `tolerance` of the larger magnitude.
inline std::string FirstDifference(const std::vector<double>& ours, const std::vector<double>& peer,
                                   double tolerance = 0.0)
{
    if (ours.size() != peer.size()) {
        return std::to_string(ours.size()) + " values against the peer's " + std::to_string(peer.size());
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        const double a = ours[i];
        const double b = peer[i];
        const bool same = std::isnan(a) || std::isnan(b)
                              ? std::isnan(a) && std::isnan(b)
                              : std::fabs(a - b) <= tolerance * std::fmax(std::fabs(a), std::fabs(b));
        if (!same) {
            return "value " + std::to_string(i) + " is " + std::to_string(a) + ", the peer's " +
                   std::to_string(b);
        }
    }
    return {};
}

// True when the outputs agree; otherwise the run is skipped with what differed.
inline bool SameAsPeer(benchmark::State& state, const std::string& difference, const char* what)
{
    if (difference.empty()) {
        return true;
    }
    const std::string text = std::string(what) + ": " + difference;
    state.SkipWithError(text.c_str());
    return false;
}

inline bool SameAsPeer(benchmark::State& state, const std::vector<double>& ours,
                       const std::vector<double>& peer, const char* what, double tolerance = 0.0)
{
    return SameAsPeer(state, FirstDifference(ours, peer, tolerance), what);
}

// A result as the page reads it: written to the reply's text, then read back. Parts of a result may be
// held as already-written text, which only the written reply shows as the page sees it.
inline JsonValue AsThePageReadsIt(const JsonValue& result)
{
    std::string text;
    JsonValue parsed;
    if (!WriteJson(result, text) || ReadJson(text, parsed).Failed()) {
        return JsonValue();
    }
    return parsed;
}

// The reply's text for a request to a request object, the work the page waits for: the answer, then
// writing it out.
template <typename Handler> std::string ReplyText(Handler& handler, const JsonValue& params)
{
    JSONRPCResponse response;
    handler.HandleRequest(params, response);
    std::string text;
    response.Write(text);
    return text;
}
