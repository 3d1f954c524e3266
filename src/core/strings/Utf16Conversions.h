#pragma once

#include <memory>
#include <string>

// Conversions between UTF-16 and UTF-8 for the wide file interfaces of the file services.

// Appends UTF-16 text (byteLength bytes, always even) to out as UTF-8, combining surrogate pairs.
// Returns the new length of out; -2 when the data ends right after a high surrogate, -1 when a high
// surrogate is followed by a unit that is not a low surrogate. A lone low surrogate is encoded as it is.
int AppendUtf16AsUtf8(std::string& out, const char16_t* data, int byteLength);

// Decodes length bytes of UTF-8 into a new zero-terminated UTF-16 buffer; length receives the unit
// count including the terminator. Sequences are decoded by their lead byte without further checks; a
// byte that leads no sequence, or a sequence cut off by the end, stands for itself.
std::unique_ptr<char16_t[]> Utf8ToUtf16(const char* bytes, int byteCount, int& length);
