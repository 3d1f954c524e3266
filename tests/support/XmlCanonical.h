#pragma once

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QStringList>

// The element's name, attributes and child elements as comparable text, attributes in name order,
// so two saves compare equal whatever order the DOM keeps attributes in.
inline QString Canonical(const QDomElement& e)
{
    QStringList attributes;
    const QDomNamedNodeMap map = e.attributes();
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr a = map.item(i).toAttr();
        attributes << a.name() + QStringLiteral("=\"") + a.value() + QLatin1Char('"');
    }
    attributes.sort();
    QString text = QLatin1Char('<') + e.tagName() + QLatin1Char(' ') + attributes.join(QLatin1Char(' ')) +
                   QLatin1Char('>');
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        text += QStringLiteral("\n  ") + Canonical(c);
    }
    return text;
}
