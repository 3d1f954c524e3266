#pragma once

#include <QDomElement>
#include <QList>
#include <QStringList>

class QIODevice;

// The text layout of the datasheet database file: a document-type line, one element per line indented by
// depth, well-known attributes in a fixed order and the others by name, CR LF line ends.

// Each rule is a path suffix followed by attribute names in output order; an item "\n" breaks the line.
typedef QList<QStringList> AttributeOrderRules;
AttributeOrderRules DatasheetAttributeOrderRules();

// Writes the element and its descendants; false as soon as a write is refused.
bool WriteElementXml(const QDomElement& element, QIODevice& device, const AttributeOrderRules& rules);

// The document-type line and the element. False for a null element, a write the device refuses or, on a
// file device, a flush that fails.
bool WriteDatasheetsXml(QIODevice& device, const QDomElement& element);
