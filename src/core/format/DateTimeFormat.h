#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

// Dates and times as the engine shows them: a pattern-driven writer whose month and weekday names are
// translatable, the program time zone (an optional fixed UTC offset set by the page) in which every
// conversion is done, and the date and duration texts of the number formatter's date modes.

// Pattern letters "dMyhHmsAa" (d..dddd, M..MMMM, yy/yyyy, h/hh, H/HH, m/mm, s/ss, A, a); everything
// else is copied. An invalid date/time gives an empty text.
QString FormatDateTime(const QDateTime& dateTime, const QString& pattern);

// Replace the name tables; a list of the wrong length (7 days, 12 months) is ignored.
void SetShortDayNames(const QStringList& names);
void SetLongDayNames(const QStringList& names);
void SetShortMonthNames(const QStringList& names);
void SetLongMonthNames(const QStringList& names);
void SetAmText(const QString& text);
void SetAmUpperText(const QString& text);
void SetPmText(const QString& text);
void SetPmUpperText(const QString& text);

// The program time zone becomes this many seconds east of UTC; until then the system's local time applies.
void SetProgramTimeZoneOffset(int seconds);
QDateTime CurrentDateTime();
QDateTime FromSecsSinceEpoch(std::int64_t seconds);
std::int64_t ToMSecsSinceEpochInZone(const QDateTime& dateTime);
QDate GetDate(const QDateTime& dateTime);
int GetDay(const QDateTime& dateTime);
// 1 Monday to 7 Sunday.
int GetDayOfWeek(const QDateTime& dateTime);
int GetMonth(const QDateTime& dateTime);
int GetYear(const QDateTime& dateTime);
int GetHour(const QDateTime& dateTime);
int GetMinute(const QDateTime& dateTime);
int GetSecond(const QDateTime& dateTime);

// Date pattern from a component order such as "M_d_yyyy"; "!MM/dd/yy" when the order cannot be used.
QString BuildDatePattern(const QString& order, const QString& separator);
// The date pattern and the time with 24- or 12-hour clock; "!MM/dd/yy hh:mm:ss a!" when the order
// cannot be used.
QString BuildDateTimePattern(const QString& order, const QString& dateSeparator, bool twentyFourHour,
                             const QString& hoursMinutesSeparator, const QString& minutesSecondsSeparator);
// The shared date/time pattern of a formatter's date/time format index (empty when there is none); the
// list is rebuilt first when the locale's date and clock conventions changed since it was built.
QString CurrentDateTimePattern(int index);
// Elapsed time "[-][<days>d ]hh:mm" of seconds (or milliseconds), rounded half up to whole seconds.
QString FormatDuration(double value, bool milliseconds, const QString& negativeSign);
