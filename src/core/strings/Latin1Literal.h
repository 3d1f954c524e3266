#pragma once

#include <QLatin1String>

#include <cstddef>

// A QLatin1String of a string literal that is a constant expression with every compiler: the
// constructor from a bare pointer counts with strlen, which only GCC evaluates at compile time.
template <std::size_t N> constexpr QLatin1String Latin1Literal(const char (&text)[N])
{
    return QLatin1String(text, int(N - 1));
}
