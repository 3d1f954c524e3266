/*
 * Stores the derivative algorithm, span and adaptive flag as attributes of one child element and
 * reads them back; the numbers are taken as read, without a range check.
 */
#include "core/numerics/ZDerivativeSettings.h"

#include "core/xml/XmlAttributes.h"

namespace {

// A decimal attribute, its default when missing; a text that is no number reads as 0.
int IntAttribute(const QDomElement& element, const QString& name, const QString& fallback)
{
    int value = 0;
    if (!XmlTextToInt(element.attribute(name, fallback), value)) {
        // Discards whatever the failed conversion may have left: a missing Span reads as 5, but an
        // unreadable one as 0.
        value = 0;
    }
    return value;
}

} // namespace

bool ZDerivativeSettings::Save(QDomElement& parent)
{
    if (parent.isNull()) {
        return false;
    }
    QDomElement element = CreateChildElement(parent, QStringLiteral("Derivative"));
    WriteIntAttribute(element, QStringLiteral("Algorithm"), mAlgorithm);
    WriteIntAttribute(element, QStringLiteral("Span"), mSpan);
    WriteBoolAttribute(element, QStringLiteral("IsAdaptive"), mIsAdaptive);
    return true;
}

bool ZDerivativeSettings::Open(const QDomElement& parent)
{
    QDomElement element = parent.firstChildElement(QStringLiteral("Derivative"));
    // Save writes only the singular name; the plural is accepted as a second choice when reading.
    if (element.isNull()) {
        element = parent.firstChildElement(QStringLiteral("Derivatives"));
    }
    if (element.isNull()) {
        // Leaves before any assignment, so the current settings survive when neither element
        // exists.
        return false;
    }
    mAlgorithm = IntAttribute(element, QStringLiteral("Algorithm"), QStringLiteral("0"));
    mSpan = IntAttribute(element, QStringLiteral("Span"), QStringLiteral("5"));
    ReadBoolAttribute(element, QStringLiteral("IsAdaptive"), mIsAdaptive);
    return true;
}
