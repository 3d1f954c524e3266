#include "core/values/ZPhysicalQuantity.h"

#include "core/xml/XmlAttributes.h"

#include <QDebug>

namespace {

const QString kUnitsAttribute = QStringLiteral("Units");

} // namespace

bool ZDataValue::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    mValue.Save(element);
    return true;
}

bool ZDataValue::Open(const QDomElement& element)
{
    mValue.Open(element);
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
