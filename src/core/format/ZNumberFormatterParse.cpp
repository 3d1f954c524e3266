#include "core/format/ZNumberFormatter.h"

#include "core/locale/ZLocaleSettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Exponent digits beyond this only push the result further past the 308 limit.
constexpr int kExponentCap = 100000;
constexpr int kExponentLimit = 308;

template <typename T> void Store(T* out, T value)
{
    if (out) {
        *out = value;
    }
}

// The number of the digits read, correctly rounded, scaled by 10^exponent.
double ValueOf(const std::string& integerDigits, const std::string& fractionDigits, int exponent)
{
    std::string text = integerDigits.empty() ? std::string("0") : integerDigits;
    if (!fractionDigits.empty()) {
        text += '.';
        text += fractionDigits;
    }
    text += 'e';
    text += std::to_string(exponent);
    double value = 0;
    const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: which one follows from the place of the first
        // significant digit, not from the exponent alone (a 400-digit whole number overflows too).
        const std::size_t firstInteger = integerDigits.find_first_not_of('0');
        long long order = exponent;
        if (firstInteger != std::string::npos) {
            order += static_cast<long long>(integerDigits.size() - firstInteger);
        } else {
            order -= static_cast<long long>(fractionDigits.find_first_not_of('0'));
        }
        value = order > 0 ? HUGE_VAL : 0.0;
    }
    return value;
}
} // namespace

double ZNumberFormatter::StringToDouble(const QString& input, const QString& decimalPoint, bool* error,
                                        int* fractionDigits, int* exponentOut, bool* exponentSeen,
                                        int* mantissaDigits, bool* incompleteExponent, int* notation)
{
    Store(error, false);
    Store(fractionDigits, 0);
    Store(exponentOut, 0);
    Store(exponentSeen, false);
    Store(mantissaDigits, 0);
    Store(incompleteExponent, false);
    Store(notation, 3);

    const NumberFormatTexts& texts = SharedTexts();
    QString text;
    text.reserve(input.size());
    for (const QChar c : input) {
        if (!c.isSpace()) {
            text += c;
        }
    }
    const int letterCount =
        texts.mExponentLetter.isEmpty() ? 0 : text.count(texts.mExponentLetter, Qt::CaseInsensitive);
    if (text.isEmpty()) {
        return 0;
    }

    std::string integerPart;
    std::string fractionPart;
    int exponent = 0;
    int exponentDigits = 0;
    int mantissaCount = 0;
    bool negative = false;
    bool exponentNegative = false;
    bool marker = false;
    bool afterPoint = false;
    bool failed = false;
    int pos = 0;
    // A mark that is still empty (texts not installed) never matches.
    auto at = [&](const QString& mark) {
        return !mark.isEmpty() && text.midRef(pos).startsWith(mark, Qt::CaseInsensitive);
    };
    while (pos < text.size()) {
        if (at(texts.mPositiveSign)) {
            pos += texts.mPositiveSign.size();
        } else if (at(texts.mSuperscriptPlus)) {
            pos += texts.mSuperscriptPlus.size();
        } else if (at(texts.mNegativeSign) || at(texts.mSuperscriptMinus)) {
            pos += at(texts.mNegativeSign) ? texts.mNegativeSign.size() : texts.mSuperscriptMinus.size();
            (marker ? exponentNegative : negative) = true;
        } else if (at(decimalPoint)) {
            pos += decimalPoint.size();
            afterPoint = true;
        } else if (at(texts.mStar) || at(texts.mTimesSign)) {
            const bool star = at(texts.mStar);
            Store(notation, star ? 1 : 2);
            const int after = pos + (star ? texts.mStar.size() : texts.mTimesSign.size());
            if (text.midRef(after, 2) != QLatin1String("10") || after + 2 >= text.size()) {
                failed = true;
                break;
            }
            pos = after + 2;
            marker = true;
        } else if (at(texts.mExponentLetter)) {
            Store(notation, 0);
            if (marker) {
                break;
            }
            pos += texts.mExponentLetter.size();
            marker = true;
        } else if (at(texts.mPowerMark)) {
            pos += texts.mPowerMark.size();
        } else if (text.at(pos).digitValue() >= 0) {
            const int digit = text.at(pos).digitValue();
            if (marker) {
                exponent = exponent * 10 + digit;
                exponent = exponent > kExponentCap ? kExponentCap : exponent;
                ++exponentDigits;
            } else if (afterPoint) {
                fractionPart += static_cast<char>('0' + digit);
                ++mantissaCount;
            } else {
                integerPart += static_cast<char>('0' + digit);
                ++mantissaCount;
            }
            ++pos;
        } else {
            failed = true;
            break;
        }
    }

    Store(fractionDigits, static_cast<int>(fractionPart.size()));
    if (marker && exponentDigits == 0) {
        failed = true;
        Store(incompleteExponent, letterCount <= 1);
    }
    if (letterCount > 1) {
        failed = true;
    }
    int scale = 0;
    if (exponent != 0) {
        scale = exponent > kExponentLimit ? kExponentLimit : exponent;
        scale = exponentNegative ? -scale : scale;
    }
    double value = ValueOf(integerPart, fractionPart, scale);
    if (negative) {
        value = -value;
    }
    Store(error, failed);
    Store(exponentOut, scale);
    Store(exponentSeen, marker);
    Store(mantissaDigits, marker ? mantissaCount : 0);
    return value;
}

double ZNumberFormatter::StringToDouble(const QString& text, bool* error, int* fractionDigits, int* exponent,
                                        bool* exponentSeen, int* mantissaDigits, bool* incompleteExponent,
                                        int* notation)
{
    return StringToDouble(text, ZLocaleSettings::GetInstance().GetDecimalPoint(), error, fractionDigits,
                          exponent, exponentSeen, mantissaDigits, incompleteExponent, notation);
}

bool ZNumberFormatter::IsNumber(const QString& text)
{
    bool error = false;
    StringToDouble(text, ZLocaleSettings::GetInstance().GetDecimalPoint(), &error);
    return !error;
}

void ZNumberFormatter::ToNativeDigits(QString& text)
{
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    const QString point = locale.GetDecimalPoint();
    const QString digits = locale.GetNativeDigits();
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == '.') {
            result += point;
        } else if (c >= '0' && c <= '9' && digits.size() >= 10) {
            result += digits.at(c.unicode() - '0');
        } else {
            result += c;
        }
    }
    text = result;
}

void ZNumberFormatter::ToNativeDigitsIfNeeded(QString& text)
{
    if (!ZLocaleSettings::GetInstance().GetUseWesternDigits()) {
        ToNativeDigits(text);
    }
}

bool ZNumberFormatter::ToNativeDigitsUtf8(const char* text, char** newText)
{
    if (newText == nullptr) {
        return false;
    }
    // Cleared first, so a caller that frees the result after a refusal frees nothing.
    *newText = nullptr;
    if (text == nullptr) {
        return false;
    }
    const QString original = QString::fromUtf8(text);
    QString converted = original;
    ToNativeDigits(converted);
    if (converted == original) {
        return false;
    }
    const QByteArray bytes = converted.toUtf8();
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes.size()) + 1));
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    *newText = copy;
    return true;
}

bool ZNumberFormatter::ContainsNonNumericCharacters(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    const bool western = locale.GetUseWesternDigits();
    const QString digits = western ? QStringLiteral("0123456789") : locale.GetNativeDigits();
    QChar point = QChar('.');
    if (!western) {
        const QString localePoint = locale.GetDecimalPoint();
        point = localePoint.size() == 1 ? localePoint.at(0) : QChar();
    }
    for (const QChar c : QString::fromUtf8(text)) {
        if (!digits.contains(c) && !(c == point && !point.isNull())) {
            return true;
        }
    }
    return false;
}
