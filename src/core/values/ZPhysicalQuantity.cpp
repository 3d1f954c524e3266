#include "core/values/ZPhysicalQuantity.h"

#include "core/xml/XmlAttributes.h"

#include <QDebug>

namespace {

const QString kValueAttribute = QStringLiteral("Value");
const QString kAttributeAttribute = QStringLiteral("Attribute");
const QString kUnitsAttribute = QStringLiteral("Units");

} // namespace

bool ZDataValue::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // Full precision, so a saved rate or bound reopens unchanged.
    element.setAttribute(kValueAttribute, DoubleToXmlText(mValue.GetValue()));
    element.setAttribute(kAttributeAttribute, QString::number(mValue.GetAttribute()));
    return true;
}

bool ZDataValue::Open(const QDomElement& element)
{
    double value = 0.0;
    uint32_t attribute = 0;
    const QString valueText = element.attribute(kValueAttribute);
    const QString attributeText = element.attribute(kAttributeAttribute);
    const bool valueOk = valueText.isEmpty() || XmlTextToDouble(valueText, value);
    const bool attributeOk = attributeText.isEmpty() || XmlTextToUInt(attributeText, attribute);
    if (!valueOk || !attributeOk) {
        qDebug() << "ZDataValue: unreadable value" << valueText << attributeText << "read as empty";
        mValue.Clear();
        return true;
    }
    mValue = ZStoredValue::FromRaw(attribute, value);
    return true;
}

bool ZPhysicalQuantity::Save(QDomElement& element)
{
    if (!ZDataValue::Save(element)) {
        return false;
    }
    element.setAttribute(kUnitsAttribute, QString::number(mUnitType));
    return true;
}

bool ZPhysicalQuantity::Open(const QDomElement& element)
{
    ZDataValue::Open(element);
    mUnitType = ReadUnitAttribute(element, kUnitsAttribute);
    return true;
}

QString ZPhysicalQuantity::ToText() const
{
    return QString::number(mValue.GetRealOrNaN(), 'f', 6) + QLatin1Char(' ') + UnitTypeToString(mUnitType);
}

QString ZPhysicalQuantity::ToDebugString() const
{
    return QStringLiteral("{Value: %1, Units: %2}")
        .arg(QString::number(mValue.GetValue(), 'g', 6), QString::number(mUnitType));
}
