#pragma once

#include <cstddef>
#include <string_view>

// Checks of UTF-8 text that comes from outside (files, archives, the page).

// Length of the well-formed UTF-8 sequence at p (1 to 4 bytes), or 0 when the bytes there are not
// one: overlong forms, surrogates and code points beyond U+10FFFF are not well-formed.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t available);

// True when the whole text is a series of well-formed sequences.
bool IsWellFormedUtf8(std::string_view text);
