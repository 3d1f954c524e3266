#pragma once

#include <QChar>
#include <QString>

#include <cstdint>

// Elapsed time as "[hh:]mm:ss.f" with the operating system's time separators and decimal point, as the
// video-snapshot display shows it. Separators are read once, at construction.
class ZTimeFormatter
{
public:
    // hoursMode 1 leaves out zero hours; fractionDigits 1..3.
    ZTimeFormatter(int hoursMode, int fractionDigits);
    virtual ~ZTimeFormatter() = default;

    QString FormatElapsed(std::int64_t milliseconds);
    QString Format() const;

private:
    QChar mMinutesSecondsSeparator;
    QChar mHoursMinutesSeparator;
    QString mDecimalPoint;
    std::int64_t mElapsedMilliseconds = 0;
    int mFractionDigits;
    int mHoursMode;
};
