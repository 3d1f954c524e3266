#pragma once

#include <cstdint>

// Base64 with the standard alphabet of RFC 4648 and "=" padding, between byte buffers and
// NUL-terminated character buffers.

// The 64 characters, in the order of their values.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// (n + 2) / 3 × 4, in 64 bits: from about 3.2 GB of input on the text is longer than 32 bits can say.
uint64_t Base64EncodedLength(uint32_t byteCount);
// The longest text Base64AllocEncodeBuffer hands out: its length and the NUL fit the 32-bit lengths
// that decoding and every text of the program take.
inline constexpr uint64_t kBase64MaxEncodedLength = UINT32_MAX - 1;
// (n × 3 + 3) / 4: a destination of this many bytes plus one for the NUL holds any decoded text.
uint32_t Base64DecodedMaxLength(uint32_t charCount);
// Null for 0 bytes, for an input whose text would be longer than kBase64MaxEncodedLength and when the
// memory is not there; otherwise malloc'ed Base64EncodedLength(n) + 1 bytes ending in NUL. Release with
// free().
char* Base64AllocEncodeBuffer(uint32_t byteCount);
// Writes Base64EncodedLength(n) characters and a NUL.
void Base64Encode(const uint8_t* source, uint32_t byteCount, char* destination);
// Encodes the first range followed by the second as one sequence (a ring buffer that wraps).
void Base64EncodeTwoPart(const uint8_t* first, uint32_t firstCount, const uint8_t* second,
                         uint32_t secondCount, char* destination);
// Decodes exactly charCount characters into destination, which holds Base64DecodedMaxLength(n) + 1 bytes,
// and writes a NUL after the bytes. Returns the byte count; 0 for a null text or destination.
// Characters outside the alphabet count as "A". A last group of 2 or 3 characters gives 1 or 2 bytes,
// a single trailing character none.
uint32_t Base64Decode(const char* text, uint32_t charCount, uint8_t* destination);
// "A"-"Z" 0-25, "a"-"z" 26-51, "0"-"9" 52-61, "+" 62, "/" 63, "=" 64, anything else 0.
int Base64CharValue(char c);
