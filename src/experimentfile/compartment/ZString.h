#pragma once

#include <QString>
#include <QtGlobal>

// A text item of the older experiment file: one QString.
class ZString
{
public:
    ZString() = default;
    // From a NUL-terminated UTF-8 text; null gives an empty text.
    explicit ZString(const char* utf8);
    explicit ZString(const QString& text) : mText(text) {}
    ZString(const ZString& other) = default;
    ZString& operator=(const ZString& other) = default;
    virtual ~ZString() = default;

    // From a NUL-terminated UTF-16 text; null gives an empty text.
    void SetFromWide(const char16_t* text);
    // A new NUL-terminated UTF-8 copy; the caller frees it with delete[].
    char* ToUtf8() const;
    // Copies at most capacity - 1 characters and a NUL unit; nothing when capacity is 0.
    void CopyToWide(char16_t* destination, int capacity) const;

    const QString& Text() const { return mText; }
    void SetText(const QString& text) { mText = text; }

private:
    QString mText;
};

// A value with an optional number as a record of type 22 holds it: the number (0 when absent), the
// text (null when the record has none) and the flags; bit 2 of the flags says a number is present.
class TaggedString
{
public:
    static constexpr quint32 HasValue = 4;

    TaggedString() = default;
    ~TaggedString();
    TaggedString(const TaggedString&) = delete;
    TaggedString& operator=(const TaggedString&) = delete;

    double value = 0;
    ZString* text = nullptr; // owned
    quint32 flags = 0;
};
