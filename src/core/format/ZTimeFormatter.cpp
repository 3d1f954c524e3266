#include "core/format/ZTimeFormatter.h"

#include "core/locale/ILocaleProvider.h"

namespace {
// The character in front of the first letter in the time format; null when there is none.
QChar SeparatorBefore(const QString& timeFormat, QChar letter)
{
    const int at = timeFormat.indexOf(letter);
    return at > 0 ? timeFormat.at(at - 1) : QChar();
}

QString Padded(std::uint64_t value, int width)
{
    return QStringLiteral("%1").arg(static_cast<qulonglong>(value), width, 10, QLatin1Char('0'));
}
} // namespace

ZTimeFormatter::ZTimeFormatter(int hoursMode, int fractionDigits)
    // More than 3 fraction digits do not exist in milliseconds, and 0 would leave a lone decimal point.
    : mFractionDigits(fractionDigits < 1 ? 1 : (fractionDigits > 3 ? 3 : fractionDigits)),
      mHoursMode(hoursMode)
{
    const ILocaleProvider& provider = GetLocaleProvider();
    const QString timeFormat = provider.GetLocaleInfo(LocaleInfoKind::LongTimeFormat);
    mHoursMinutesSeparator = SeparatorBefore(timeFormat, 'm');
    mMinutesSecondsSeparator = SeparatorBefore(timeFormat, 's');
    mDecimalPoint = provider.GetLocaleInfo(LocaleInfoKind::DecimalPoint);
}

QString ZTimeFormatter::FormatElapsed(std::int64_t milliseconds)
{
    mElapsedMilliseconds = milliseconds;
    return Format();
}

QString ZTimeFormatter::Format() const
{
    const std::uint64_t a = mElapsedMilliseconds < 0 ? 0 - static_cast<std::uint64_t>(mElapsedMilliseconds)
                                                     : static_cast<std::uint64_t>(mElapsedMilliseconds);
    const std::uint64_t hours = a / 3600000;
    const std::uint64_t minutes = (a % 3600000) / 60000;
    const std::uint64_t seconds = (a % 60000) / 1000;
    std::uint64_t fraction = a % 1000;
    for (int i = 0; i < 3 - mFractionDigits; ++i) {
        fraction /= 10;
    }
    QString text = mElapsedMilliseconds < 0 ? QStringLiteral("-") : QString();
    if (!(mHoursMode == 1 && hours == 0)) {
        text += Padded(hours, 2);
        // A null separator (none found in the system's format) adds nothing.
        if (!mHoursMinutesSeparator.isNull()) {
            text += mHoursMinutesSeparator;
        }
    }
    text += Padded(minutes, 2);
    if (!mMinutesSecondsSeparator.isNull()) {
        text += mMinutesSecondsSeparator;
    }
    text += Padded(seconds, 2) + mDecimalPoint + Padded(fraction, mFractionDigits);
    return text;
}
