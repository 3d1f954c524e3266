#include "core/values/ZStoredString.h"

#include "core/format/ZNumberFormatter.h"
#include "core/numerics/FloatChecks.h"

#include <algorithm>

#include <cstring>

namespace {

uint32_t ReadWord(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void WriteWord(unsigned char* p, uint32_t w)
{
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
}

} // namespace

ZStoredString& ZStoredString::operator=(const QString& text)
{
    mText = text;
    mAttribute = (mAttribute & ~ZStoredValue::kStateMask) | ZStoredValue::StateText;
    return *this;
}

ZStoredString& ZStoredString::operator=(const ZStoredValue& value)
{
    if (value.IsEmpty()) {
        Clear();
        return *this;
    }
    const double v = value.GetRealOrNaN();
    ZNumberFormatter formatter;
    formatter.SetFixedDecimals(std::max(8, CountDecimalPlaces(v)));
    mText = formatter.Format(v);
    mAttribute = (value.GetAttribute() & ~ZStoredValue::kStateMask) | ZStoredValue::StateText;
    return *this;
}

void ZStoredString::SetFromValue(const ZStoredValue& value, const ZNumberFormatter& formatter)
{
    // An empty number stays an empty cell rather than becoming the text of 0.
    if (value.IsEmpty()) {
        Clear();
        return;
    }
    mText = formatter.FormatDirect(value.GetRealOrNaN());
    mAttribute = (value.GetAttribute() & ~ZStoredValue::kStateMask) | ZStoredValue::StateText;
}

int ZStoredString::WriteRecord(void* destination) const
{
    auto* p = static_cast<unsigned char*>(destination);
    const uint32_t length = static_cast<uint32_t>(2 * mText.size());
    WriteWord(p, mAttribute);
    WriteWord(p + 4, length);
    // QString holds UTF-16 in host order, which the static_assert in ZStoredValue.h pins to little-endian.
    std::memcpy(p + kHeaderSize, mText.utf16(), length);
    return kHeaderSize + static_cast<int>(length);
}

int ZStoredString::ReadRecord(const void* source, size_t available)
{
    const auto* p = static_cast<const unsigned char*>(source);
    if (available < static_cast<size_t>(kHeaderSize)) {
        Clear();
        return 0;
    }
    const uint32_t length = ReadWord(p + 4);
    if (length > available - kHeaderSize || length > static_cast<uint32_t>(INT32_MAX - kHeaderSize)) {
        Clear();
        return 0;
    }
    mAttribute = ReadWord(p);
    const int units = static_cast<int>(length / 2);
    mText.resize(units);
    std::memcpy(mText.data(), p + kHeaderSize, static_cast<size_t>(units) * 2);
    return kHeaderSize + static_cast<int>(length);
}
