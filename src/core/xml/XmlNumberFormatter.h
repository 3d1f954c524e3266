#pragma once

#include <QDomElement>
#include <QString>

class ZNumberFormatter;

// A number formatter's saved settings as the attributes of a child element ("OutputFormatMode" …
// "ZLUpperValue"); an empty name writes them onto the element itself.
bool WriteNumberFormatter(QDomElement& element, const QString& name, const ZNumberFormatter& formatter);
// Applies the attributes of the first child with that name in their saved order; at the first one that
// does not convert, applies 0 for it and stops with false. Engineering mode reads back as scientific
// with the engineering digit count. An empty name reads nothing.
bool ReadNumberFormatter(const QDomElement& element, const QString& name, ZNumberFormatter& formatter);
