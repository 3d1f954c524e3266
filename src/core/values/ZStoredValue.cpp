#include "core/values/ZStoredValue.h"

#include "core/format/ZNumberFormatter.h"
#include "core/values/ZStoredString.h"
#include "core/xml/XmlAttributes.h"

#include <QDomElement>

#include <QDebug>

// Starts at the packed size: a record copy of 0 bytes would silently lose every value.
int ZStoredValue::sRecordSize = ZStoredValue::kPackedSize;

void ZStoredValue::SetRecordSize(int size)
{
    // A larger size would copy past the value; a smaller one would drop part of it.
    if (size != kPackedSize) {
        qDebug() << "ZStoredValue record size" << size << "refused; it stays" << kPackedSize;
        return;
    }
    sRecordSize = size;
}

ZStoredValue::ZStoredValue(const ZStoredString& cell)
{
    // A blank text is no number; the parser alone would read it as 0.
    if (cell.IsEmpty() || cell.GetText().trimmed().isEmpty()) {
        return;
    }
    bool error = true;
    const double value = ZNumberFormatter::StringToDouble(cell.GetText(), &error);
    if (!error) {
        mAttribute = WithState(cell.GetAttribute(), StateValid);
        mValue = value;
    }
}

void ZStoredValue::Save(QDomElement& element) const
{
    // Full precision, so a saved bound or rate reopens unchanged.
    element.setAttribute(QStringLiteral("Value"), DoubleToXmlText(mValue));
    element.setAttribute(QStringLiteral("Attribute"), QString::number(mAttribute));
}

void ZStoredValue::Open(const QDomElement& element)
{
    double value = 0.0;
    uint32_t attribute = 0;
    const QString valueText = element.attribute(QStringLiteral("Value"));
    const QString attributeText = element.attribute(QStringLiteral("Attribute"));
    const bool valueOk = valueText.isEmpty() || XmlTextToDouble(valueText, value);
    const bool attributeOk = attributeText.isEmpty() || XmlTextToUInt(attributeText, attribute);
    if (!valueOk || !attributeOk) {
        qDebug() << "ZStoredValue: unreadable value" << valueText << attributeText << "read as empty";
        Clear();
        return;
    }
    *this = FromRaw(attribute, value);
}
