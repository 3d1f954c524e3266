#pragma once

#include <QDomElement>
#include <QString>

#include <cstdint>

// Single attributes of the experiment XML. Numbers are written and read in the C locale whatever the
// process locale is; doubles as the shortest text that reads back to the same double.

bool ReadBoolAttribute(const QDomElement& element, const QString& name, bool& out);
bool ReadIntAttribute(const QDomElement& element, const QString& name, int& out);
bool ReadDoubleAttribute(const QDomElement& element, const QString& name, double& out);
bool WriteBoolAttribute(QDomElement& element, const QString& name, bool value);
bool WriteIntAttribute(QDomElement& element, const QString& name, int value);
bool WriteDoubleAttribute(QDomElement& element, const QString& name, double value);

// True when every character of the text can stand in an XML document: no control character other
// than tab, line feed and carriage return, no U+FFFE or U+FFFF, no unpaired surrogate. QDom writes
// the others as they are, and the document then no longer reads back.
bool IsXmlStorableText(const QString& text);
// The text with each character that cannot stand in an XML document replaced by U+FFFD.
QString StorableXmlText(QString text);

// A new child element of that name appended to the parent; the parent itself for an empty name.
QDomElement CreateChildElement(QDomElement& parent, const QString& name);

// Shortest round-trip text of a double ("0.1", "7654321", "1e+21", "inf", "-inf", "nan").
QString DoubleToXmlText(double value);
// Reads both that form and the older six-digit general form; false (out 0) when it is not a number.
bool XmlTextToDouble(const QString& text, double& out);
// Decimal integers; false (out untouched) when the text is not one in range.
bool XmlTextToInt(const QString& text, int32_t& out);
bool XmlTextToUInt(const QString& text, uint32_t& out);
bool XmlTextToInt64(const QString& text, int64_t& out);
