#include "core/format/DateTimeFormat.h"

#include "core/format/FormatConstants.h"
#include "core/format/ZNumberFormatter.h"

#include <QTimeZone>

#include <climits>
#include <cmath>
#include <cstring>

namespace {
struct NameTables
{
    QStringList mShortDays = FormatConstants::DefaultShortDayNames();
    QStringList mLongDays = FormatConstants::DefaultLongDayNames();
    QStringList mShortMonths = FormatConstants::DefaultShortMonthNames();
    QStringList mLongMonths = FormatConstants::DefaultLongMonthNames();
    QString mAm = FormatConstants::kDefaultAmText;
    QString mAmUpper = FormatConstants::kDefaultAmUpperText;
    QString mPm = FormatConstants::kDefaultPmText;
    QString mPmUpper = FormatConstants::kDefaultPmUpperText;
};

NameTables& Names()
{
    static NameTables names;
    return names;
}

QTimeZone& ProgramTimeZone()
{
    static QTimeZone zone;
    return zone;
}

QDateTime InProgramZone(const QDateTime& dateTime)
{
    const QTimeZone& zone = ProgramTimeZone();
    return zone.isValid() ? dateTime.toTimeZone(zone) : dateTime;
}

void ReplaceList(QStringList& table, const QStringList& names, int size)
{
    if (names.size() == size) {
        table = names;
    }
}

QString TwoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString DateNumber(int value, int width)
{
    QString text = QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    ZNumberFormatter::ToNativeDigitsIfNeeded(text);
    return text;
}

// One pattern field: letter run of the given length (already split to at most the longest run).
QString FieldText(char letter, int run, const QDateTime& t, bool twelveHour)
{
    const NameTables& names = Names();
    const QDate date = t.date();
    const QTime time = t.time();
    switch (letter) {
    case 'd':
        if (run <= 2) {
            return DateNumber(date.day(), run);
        }
        return (run == 3 ? names.mShortDays : names.mLongDays).value(date.dayOfWeek() % 7);
    case 'M':
        if (run <= 2) {
            return DateNumber(date.month(), run);
        }
        return (run == 3 ? names.mShortMonths : names.mLongMonths).value(date.month() - 1);
    case 'y':
        if (run == 1) {
            return QStringLiteral("y");
        }
        if (run == 4) {
            return DateNumber(date.year(), 1);
        }
        return DateNumber(date.year() % 100, 2) + (run == 3 ? QStringLiteral("y") : QString());
    case 'h': {
        int hour = time.hour();
        if (twelveHour && hour > 12) {
            hour -= 12;
        }
        return run == 2 ? TwoDigits(hour) : QString::number(hour);
    }
    case 'H':
        return run == 2 ? TwoDigits(time.hour()) : QString::number(time.hour());
    case 'm':
        return run == 2 ? TwoDigits(time.minute()) : QString::number(time.minute());
    case 's':
        return run == 2 ? TwoDigits(time.second()) : QString::number(time.second());
    case 'A':
        return time.hour() > 11 ? names.mPmUpper : names.mAmUpper;
    case 'a':
        return time.hour() < 12 ? names.mAm : names.mPm;
    }
    return QString();
}

int LongestRun(char letter)
{
    const char* at = std::strchr(FormatConstants::kDateTimePatternLetters, letter);
    return FormatConstants::kDateTimeLongestRuns[at - FormatConstants::kDateTimePatternLetters];
}

bool IsPatternLetter(QChar c)
{
    return c.unicode() < 128 && c.unicode() != 0 &&
           std::strchr(FormatConstants::kDateTimePatternLetters, static_cast<char>(c.unicode())) != nullptr;
}

// The date part of a component order, or an empty text when the order cannot be used.
QString DatePart(const QString& order, const QString& separator)
{
    const QStringList parts = order.split('_', Qt::KeepEmptyParts);
    if (parts.size() != 3) {
        return QString();
    }
    QString pattern;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        const QChar first = part.isEmpty() ? QChar() : part.at(0).toLower();
        QChar letter;
        if (first == 'm' && part.size() <= 2) {
            letter = 'M';
        } else if (first == 'd' && part.size() <= 2) {
            letter = 'd';
        } else if (first == 'y' && (part.size() == 2 || part.size() == 4)) {
            letter = 'y';
        } else {
            return QString();
        }
        if (i > 0) {
            pattern += separator;
        }
        pattern += QString(part.size(), letter);
    }
    return pattern;
}
} // namespace

QString FormatDateTime(const QDateTime& dateTime, const QString& pattern)
{
    if (!dateTime.isValid()) {
        return QString();
    }
    const QDateTime t = InProgramZone(dateTime);
    const bool twelveHour = pattern.contains('A') || pattern.contains('a');
    QString result;
    int i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (!IsPatternLetter(c)) {
            result += c;
            ++i;
            continue;
        }
        const char letter = static_cast<char>(c.unicode());
        int run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c) {
            ++run;
        }
        i += run;
        // A run longer than the letter allows is several fields, the longest first.
        const int longest = LongestRun(letter);
        while (run > 0) {
            const int field = run < longest ? run : longest;
            result += FieldText(letter, field, t, twelveHour);
            run -= field;
        }
    }
    return result;
}

void SetShortDayNames(const QStringList& names)
{
    ReplaceList(Names().mShortDays, names, 7);
}

void SetLongDayNames(const QStringList& names)
{
    ReplaceList(Names().mLongDays, names, 7);
}

void SetShortMonthNames(const QStringList& names)
{
    ReplaceList(Names().mShortMonths, names, 12);
}

void SetLongMonthNames(const QStringList& names)
{
    ReplaceList(Names().mLongMonths, names, 12);
}

void SetAmText(const QString& text)
{
    Names().mAm = text;
}

void SetAmUpperText(const QString& text)
{
    Names().mAmUpper = text;
}

void SetPmText(const QString& text)
{
    Names().mPm = text;
}

void SetPmUpperText(const QString& text)
{
    Names().mPmUpper = text;
}

void SetProgramTimeZoneOffset(int seconds)
{
    const QTimeZone zone(seconds);
    if (!zone.isValid()) {
        qWarning("Time zone offset %d s is out of range; the program time zone stays as it was", seconds);
        return;
    }
    ProgramTimeZone() = zone;
}

QDateTime CurrentDateTime()
{
    return InProgramZone(QDateTime::currentDateTime());
}

QDateTime FromSecsSinceEpoch(std::int64_t seconds)
{
    // Seconds whose milliseconds do not fit in 64 bits name no date.
    if (seconds > INT64_MAX / 1000 || seconds < INT64_MIN / 1000) {
        return QDateTime();
    }
    const QTimeZone& zone = ProgramTimeZone();
    const qint64 milliseconds = static_cast<qint64>(seconds) * 1000;
    return zone.isValid() ? QDateTime::fromMSecsSinceEpoch(milliseconds, zone)
                          : QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
}

std::int64_t ToMSecsSinceEpochInZone(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).toMSecsSinceEpoch();
}

QDate GetDate(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).date();
}

int GetDay(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).date().day();
}

int GetDayOfWeek(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).date().dayOfWeek();
}

int GetMonth(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).date().month();
}

int GetYear(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).date().year();
}

int GetHour(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).time().hour();
}

int GetMinute(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).time().minute();
}

int GetSecond(const QDateTime& dateTime)
{
    return InProgramZone(dateTime).time().second();
}

QString BuildDatePattern(const QString& order, const QString& separator)
{
    const QString date = DatePart(order, separator);
    return date.isEmpty() ? QStringLiteral("!MM/dd/yy") : date;
}

QString BuildDateTimePattern(const QString& order, const QString& dateSeparator, bool twentyFourHour,
                             const QString& hoursMinutesSeparator, const QString& minutesSecondsSeparator)
{
    const QString date = DatePart(order, dateSeparator);
    if (date.isEmpty()) {
        return QStringLiteral("!MM/dd/yy hh:mm:ss a!");
    }
    const QString time = twentyFourHour ? QStringLiteral(" HH%1mm%2ss") : QStringLiteral(" hh%1mm%2ss a");
    return date + time.arg(hoursMinutesSeparator, minutesSecondsSeparator);
}

QString FormatDuration(double value, bool milliseconds, const QString& negativeSign)
{
    // Magnitudes beyond 64 bits are held at the largest count rather than overflowing.
    const double rounded = std::trunc(std::fabs(value) + 0.5);
    std::int64_t n = rounded >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(rounded);
    if (milliseconds) {
        n /= 1000;
    }
    const std::int64_t days = n / 86400;
    QString text = value < 0 ? negativeSign : QString();
    if (days != 0) {
        text += QStringLiteral("%1d ").arg(days);
    }
    text +=
        TwoDigits(static_cast<int>((n % 86400) / 3600)) + ":" + TwoDigits(static_cast<int>((n % 3600) / 60));
    return text;
}
