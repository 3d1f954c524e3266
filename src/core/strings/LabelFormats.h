#pragma once

#include <QString>

// The process-wide formats of display labels: a name with its channel, port or second part, a name with
// its units. Empty until the hardware bridge installs them (InstallSharedFormatTexts); a request may
// replace the port format later, so they are read and written under a lock.
struct LabelFormatTexts
{
    QString mUnitsFormat;        // "%1 (%2)"
    QString mTwoLineUnitsFormat; // "%1\n(%2)"
    QString mPortFormat;         // "%1, Port %2"
    QString mChannelFormat;      // "%1, Ch %2"
    QString mFreePartFormat;     // "%1, %2"
    QString mLabelFormat;        // "%1, %2"
    QString mPairFormat;         // "%1, %2"
    QString mBracketFormat;      // "(%1)"
};

LabelFormatTexts GetLabelFormats();
void SetLabelFormats(const LabelFormatTexts& formats);
// Replaces only the port format, in one step under the lock.
void SetPortLabelFormat(const QString& format);

// Part empty: name; else the port, free-part or channel format filled with name and part.
QString ComposeChannelLabel(const QString& name, const QString& part, bool freePart, bool port);
// ComposeChannelLabel, then the units format with that label and units when units is not empty.
QString ComposeChannelLabelWithUnits(const QString& name, const QString& part, const QString& units,
                                     bool freePart, bool port);
// Suppress set or part empty: name; else the label format filled with name and part.
QString ComposeLabel(const QString& name, const QString& part, bool suppress);
// Units empty and not forced: name; else name with units on one line or two.
QString ComposeLabelWithUnits(const QString& name, const QString& units, bool twoLines, bool force);
// The pair format with both placeholders filled in one pass.
QString ComposePair(const QString& first, const QString& second);

// The text between "%1" and "%2" of the (two-line) units format; empty when "%1" follows "%2".
// nameBeforeUnits tells whether "%1" comes first; it is not written when a placeholder is missing.
QString GetUnitsSeparator(bool twoLines, bool* nameBeforeUnits = nullptr);
// Index of the units separator in text (after prefix, when text starts with it); true when found.
bool FindUnitsSeparator(const QString& text, const QString& prefix, bool twoLines, bool fromEnd, int* index);
// Start and end of the units inside a label made by the units format; true when start < end.
bool FindUnitsSpan(const QString& text, const QString& prefix, bool twoLines, bool fromEnd, int* start,
                   int* end);
