#pragma once

#include <QDomElement>
#include <QString>

// A string-table tag made of a display name: letters and digits kept, a few Greek letters spelled out,
// '%' as "percent", everything else dropped; with capitalise, words start upper case and '/' is "Per".
QString MakeTagFromName(const QString& name, bool capitalise);

// A number read from text without the noise of single-precision storage: 0.30000001192 gives 0.3.
double CleanDatasheetNumber(const QString& text);

// Turns a Sensor element in the database form of a raw datasheet into the form of the database's
// entries: FileName (the file-name part of path), tags for names, unit tags for unit texts, flags and
// Display only where they say something, cleaned numbers.
void NormaliseRawDatasheetElement(const QString& path, QDomElement& element);
