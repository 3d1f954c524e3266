/*
 * Converts between the QString a text item holds and NUL-terminated UTF-8 or UTF-16 buffers, and
 * frees the text a TaggedString owns.
 */
#include "experimentfile/compartment/ZString.h"

#include <cstring>

ZString::ZString(const char* utf8) : mText(utf8 != nullptr ? QString::fromUtf8(utf8) : QString()) {}

void ZString::SetFromWide(const char16_t* text)
{
    mText = text != nullptr ? QString::fromUtf16(text) : QString();
}

char* ZString::ToUtf8() const
{
    const QByteArray utf8 = mText.toUtf8();
    auto* copy = new char[static_cast<std::size_t>(utf8.size()) + 1];
    // The extra byte is the NUL that QByteArray keeps after its data; an empty text yields one
    // byte.
    std::memcpy(copy, utf8.constData(), static_cast<std::size_t>(utf8.size()) + 1);
    return copy;
}

void ZString::CopyToWide(char16_t* destination, int capacity) const
{
    if (destination == nullptr || capacity <= 0) {
        return;
    }
    // With capacity 4, "abcde" gives three characters and the NUL at index 3.
    const int count = qMin(mText.size(), capacity - 1);
    std::memcpy(destination, mText.utf16(), static_cast<std::size_t>(count) * sizeof(char16_t));
    destination[count] = u'\0';
}

TaggedString::~TaggedString()
{
    delete text;
}
