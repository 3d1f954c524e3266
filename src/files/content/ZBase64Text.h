#pragma once

#include <QByteArray>

#include <algorithm>

#include <string>

// The base64 forms that file content travels in between the page and the files.
namespace ZBase64Text {

enum class Stop
{
    // Data ends at "=" or at any character outside the alphabet; white space is passed over.
    AtFirstForeign,
    // Every character outside the alphabet ("=", white space, a data text's comma) is passed over.
    Never
};

// Complete groups of four characters give three bytes; a final two or three give one or two.
QByteArray Decode(const char* text, size_t length, Stop stop);

// Padded base64 in lines of 76 characters, each full line ended by CR LF.
std::string EncodeInLines(const QByteArray& bytes);

} // namespace ZBase64Text
