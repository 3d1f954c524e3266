#pragma once

// A benchmark's output beside its peer's, compared once outside the timed loop: on a difference the
// run is marked as an error naming where the two first part.
#include "core/json/Json.h"
#include "core/requests/JSONRPCResponse.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace output_check {

// NaN stands for an empty entry and matches only NaN; other values match within `tolerance` of the
// larger magnitude, or of `floor` when that is larger.
inline bool SameValue(double a, double b, double tolerance, double floor)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return std::fabs(a - b) <= tolerance * std::fmax(floor, std::fmax(std::fabs(a), std::fabs(b)));
}

} // namespace output_check

// Where two columns first differ, or an empty text when they agree; the counts are compared first.
// Values match within `tolerance` of the larger magnitude.
inline std::string FirstDifference(const std::vector<double>& ours, const std::vector<double>& peer,
                                   double tolerance = 0.0)
{
    if (ours.size() != peer.size()) {
        return std::to_string(ours.size()) + " values against the peer's " + std::to_string(peer.size());
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (!output_check::SameValue(ours[i], peer[i], tolerance, 0.0)) {
            return "value " + std::to_string(i) + " is " + std::to_string(ours[i]) + ", the peer's " +
                   std::to_string(peer[i]);
        }
    }
    return {};
}

// Empty when both lists agree, each pair within tolerance relative to the larger magnitude (at least 1);
// otherwise names the first difference with every digit, the values before the counts.
inline std::string ValuesDiffer(const std::vector<double>& ours, const std::vector<double>& peer,
                                double tolerance = 1e-9)
{
    std::ostringstream text;
    text.precision(17);
    const size_t n = std::min(ours.size(), peer.size());
    for (size_t i = 0; i < n; ++i) {
        if (!output_check::SameValue(ours[i], peer[i], tolerance, 1.0)) {
            text << "value " << i << ": " << ours[i] << " against " << peer[i];
            return text.str();
        }
    }
    if (ours.size() != peer.size()) {
        text << "count: " << ours.size() << " against " << peer.size();
        return text.str();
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

// The answers of the checks made so far in this process, by key.
inline std::map<std::string, std::string>& CheckAnswers(std::mutex*& lock)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> answers;
    lock = &mutex;
    return answers;
}

// A check made once per key in the process, its answer given again after that: the library calls a
// benchmark several times (to size the run, then once per repetition) over the same outputs.
// `check` gives the first difference, or an empty text.
template <typename Check>
bool SameAsPeerOnce(benchmark::State& state, const std::string& key, const char* what, Check check)
{
    std::mutex* lock = nullptr;
    std::map<std::string, std::string>& answers = CheckAnswers(lock);
    std::string difference;
    {
        const std::lock_guard<std::mutex> guard(*lock);
        auto found = answers.find(key);
        if (found == answers.end()) {
            found = answers.emplace(key, check()).first;
        }
        difference = found->second;
    }
    return SameAsPeer(state, difference, what);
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
