/*
 * Composes channel and unit labels from format texts with "%1" and "%2", and finds the units again
 * in a finished label. The formats are shared by the process and guarded by one lock; each
 * composing step copies the format it needs and fills it after the lock is released. The search
 * functions derive their separator from the same formats, so they only recognise labels made with
 * the formats now installed.
 */
#include "core/strings/LabelFormats.h"

#include "core/strings/Placeholders.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace {
QReadWriteLock& FormatsLock()
{
    static QReadWriteLock lock;
    return lock;
}

LabelFormatTexts& Formats()
{
    static LabelFormatTexts formats;
    return formats;
}

// The member pointer selects one text, so a single format is copied under the lock instead of the
// whole set.
QString ReadFormat(QString LabelFormatTexts::*member)
{
    QReadLocker locker(&FormatsLock());
    return Formats().*member;
}

// One pass: a "%1" or "%2" inside a name or a device's label stays as it is.
QString Fill(const QString& format, const QString& first, const QString& second)
{
    return FillPlaceholders(format, first, second);
}
} // namespace

LabelFormatTexts GetLabelFormats()
{
    QReadLocker locker(&FormatsLock());
    return Formats();
}

void SetLabelFormats(const LabelFormatTexts& formats)
{
    QWriteLocker locker(&FormatsLock());
    Formats() = formats;
}

void SetPortLabelFormat(const QString& format)
{
    QWriteLocker locker(&FormatsLock());
    Formats().mPortFormat = format;
}

// An empty part yields the bare name, whatever the flags. When both flags are set, port wins over
// freePart.
QString ComposeChannelLabel(const QString& name, const QString& part, bool freePart, bool port)
{
    if (part.isEmpty()) {
        return name;
    }
    if (port) {
        return Fill(ReadFormat(&LabelFormatTexts::mPortFormat), name, part);
    }
    if (freePart) {
        return Fill(ReadFormat(&LabelFormatTexts::mFreePartFormat), name, part);
    }
    return Fill(ReadFormat(&LabelFormatTexts::mChannelFormat), name, part);
}

QString ComposeChannelLabelWithUnits(const QString& name, const QString& part, const QString& units,
                                     bool freePart, bool port)
{
    const QString label = ComposeChannelLabel(name, part, freePart, port);
    if (units.isEmpty()) {
        return label;
    }
    // The finished label takes the place of the name, so the units come after name and part have
    // been combined.
    return Fill(ReadFormat(&LabelFormatTexts::mUnitsFormat), label, units);
}

QString ComposeLabel(const QString& name, const QString& part, bool suppress)
{
    if (suppress || part.isEmpty()) {
        return name;
    }
    return Fill(ReadFormat(&LabelFormatTexts::mLabelFormat), name, part);
}

// With force, empty units still pass through the format. The built-in layouts apply while no
// format is installed: "Speed" and "m/s" give "Speed (m/s)", or the bracket on a second line.
QString ComposeLabelWithUnits(const QString& name, const QString& units, bool twoLines, bool force)
{
    if (units.isEmpty() && !force) {
        return name;
    }
    if (twoLines) {
        const QString format = ReadFormat(&LabelFormatTexts::mTwoLineUnitsFormat);
        return format.isEmpty() ? name + "\n(" + units + ")" : Fill(format, name, units);
    }
    const QString format = ReadFormat(&LabelFormatTexts::mUnitsFormat);
    return format.isEmpty() ? name + " (" + units + ")" : Fill(format, name, units);
}

QString ComposePair(const QString& first, const QString& second)
{
    return FillPlaceholders(ReadFormat(&LabelFormatTexts::mPairFormat), first, second);
}

// Returns the text between the placeholders: in "%1 (%2)" they stand at 0 and 4, so the separator
// is the two characters " (". It is empty when the units come first or a placeholder is missing.
QString GetUnitsSeparator(bool twoLines, bool* nameBeforeUnits)
{
    const QString format =
        ReadFormat(twoLines ? &LabelFormatTexts::mTwoLineUnitsFormat : &LabelFormatTexts::mUnitsFormat);
    const int first = format.indexOf("%1");
    const int second = format.indexOf("%2");
    if (first < 0 || second <= 0) {
        return QString();
    }
    if (nameBeforeUnits) {
        *nameBeforeUnits = first < second;
    }
    return first < second ? format.mid(first + 2, second - first - 2) : QString();
}

namespace {
// The separator's index in text, searched after the prefix when text starts with it; -1 when absent.
// An empty separator (formats not installed) is never found.
int SeparatorIndex(const QString& text, const QString& prefix, bool twoLines, bool fromEnd,
                   const QString& separator, int& offset)
{
    // Skipping the prefix keeps a bracket inside a known name from being taken for the units. The
    // returned index counts from the end of the prefix, so callers add offset to get a position in
    // text.
    offset = text.startsWith(prefix) ? prefix.size() : 0;
    if (separator.isEmpty()) {
        return -1;
    }
    const QStringRef rest = text.midRef(offset);
    // The last occurrence is used for two-line labels or on request, the first one otherwise.
    return (twoLines || fromEnd) ? rest.lastIndexOf(separator) : rest.indexOf(separator);
}
} // namespace

// Rely on the return value, not on index: when nothing is found, index becomes offset - 1, which
// is -1 only without a matching prefix and 4 after a prefix of five characters.
bool FindUnitsSeparator(const QString& text, const QString& prefix, bool twoLines, bool fromEnd, int* index)
{
    int offset = 0;
    const int at = SeparatorIndex(text, prefix, twoLines, fromEnd, GetUnitsSeparator(twoLines), offset);
    if (index) {
        *index = at + offset;
    }
    return at >= 0;
}

// Finds the units as a half-open range. With the formats "%1 (%2)" and "(%1)", "Force (N)" has its
// separator at 5, so the range starts at 7 and ends at the closing bracket at 8, which covers "N".
bool FindUnitsSpan(const QString& text, const QString& prefix, bool twoLines, bool fromEnd, int* start,
                   int* end)
{
    const QString bracket = ReadFormat(&LabelFormatTexts::mBracketFormat);
    const int placeholder = bracket.indexOf("%1");
    // Without a usable bracket format the outputs stay untouched, while a missing separator
    // further down sets both to offset - 1.
    if (placeholder < 0) {
        return false;
    }
    const QString separator = GetUnitsSeparator(twoLines);
    int offset = 0;
    const int at = SeparatorIndex(text, prefix, twoLines, fromEnd, separator, offset);
    if (at < 0) {
        if (start) {
            *start = offset - 1;
        }
        if (end) {
            *end = offset - 1;
        }
        return false;
    }
    const QStringRef rest = text.midRef(offset);
    const int spanStart = at + separator.size();
    const QString closing = bracket.mid(placeholder + 2);
    const int spanEnd = rest.indexOf(closing, spanStart);
    if (start) {
        *start = spanStart + offset;
    }
    if (end) {
        *end = spanEnd + offset;
    }
    // False for empty units, where start and end coincide, and for a missing closing text, where
    // spanEnd is -1.
    return spanStart < spanEnd;
}
