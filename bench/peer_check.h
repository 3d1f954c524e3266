#pragma once

// A benchmark's check that ours and its peer give the same output, made once outside the timed loop.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

// Empty when both lists agree, each pair within tolerance relative to the larger magnitude (at least 1);
// NaN agrees only with NaN. Otherwise names the first difference.
inline std::string ValuesDiffer(const std::vector<double>& ours, const std::vector<double>& peer,
                                double tolerance = 1e-9)
{
    std::ostringstream text;
    text.precision(17);
    const size_t n = std::min(ours.size(), peer.size());
    for (size_t i = 0; i < n; ++i) {
        const double a = ours[i];
        const double b = peer[i];
        const bool same = (std::isnan(a) && std::isnan(b)) ||
                          std::abs(a - b) <= tolerance * std::max({1.0, std::abs(a), std::abs(b)});
        if (!same) {
            text << "value " << i << ": " << a << " against " << b;
            return text.str();
        }
    }
    if (ours.size() != peer.size()) {
        text << "count: " << ours.size() << " against " << peer.size();
        return text.str();
    }
    return {};
}
