#pragma once

#include "core/values/ZStoredValue.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class ZNumberFormatter;

// The text cell of a data set: the same attribute word as a number cell (state 0 empty, 2 text) with a
// text. Its packed record is {word, byte length L, L bytes of UTF-16}, L + 8 bytes, little-endian.
class ZStoredString
{
public:
    static constexpr int kHeaderSize = 8;

    ZStoredString() = default;
    ZStoredString(const QString& text) : mAttribute(ZStoredValue::StateText), mText(text) {}
    explicit ZStoredString(const ZStoredValue& value) { *this = value; }

    ZStoredString& operator=(const QString& text);
    // An empty number gives an empty cell; otherwise the number's text in fixed decimals (at least 8).
    ZStoredString& operator=(const ZStoredValue& value);

    // The text of the number in the given formatter's settings, with the number's flags; an empty
    // number gives an empty cell.
    void SetFromValue(const ZStoredValue& value, const ZNumberFormatter& formatter);

    void Clear()
    {
        mAttribute = 0;
        mText.clear();
    }

    const QString& GetText() const { return mText; }
    uint32_t GetAttribute() const { return mAttribute; }
    void SetAttribute(uint32_t attribute) { mAttribute = attribute; }
    bool IsEmpty() const { return (mAttribute & ZStoredValue::kStateMask) == ZStoredValue::StateEmpty; }

    // Bytes the packed record of this cell takes.
    int GetRecordLength() const { return kHeaderSize + 2 * mText.size(); }
    // Writes the packed record (GetRecordLength bytes) and returns its length.
    int WriteRecord(void* destination) const;
    // Reads a packed record from at most `available` bytes; returns its length, or 0 (cell cleared)
    // when the record does not fit in them.
    int ReadRecord(const void* source, size_t available);

private:
    uint32_t mAttribute = 0;
    QString mText;
};
