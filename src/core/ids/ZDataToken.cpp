#include "core/ids/ZDataToken.h"

#include "core/xml/XmlAttributes.h"

#include <QDataStream>
#include <QDebug>
#include <QMimeData>

namespace {

const QString kEuidAttribute = QStringLiteral("EUID");
const QString kDataSetAttribute = QStringLiteral("TokenDataSetID");
const QString kSourceTypeAttribute = QStringLiteral("TokenDataSourceType");
const QString kUnitAttribute = QStringLiteral("TokenUnitType");

} // namespace

ZDataToken::ZDataToken(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    QDataStream in(bytes);
    qint32 type = 0;
    QUuid source;
    QUuid dataSet;
    qint32 unit = UnitCode::None;
    in >> type >> source >> dataSet >> unit;
    // A short array would leave some fields half read.
    if (in.status() != QDataStream::Ok) {
        qDebug() << "ZDataToken: byte form of" << bytes.size() << "bytes is incomplete; empty token";
        return;
    }
    mDataSourceType = static_cast<uint32_t>(type);
    mDataSourceID = source;
    mDataSetID = dataSet;
    mUnitType = unit;
}

QByteArray ZDataToken::ToByteArray() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << static_cast<qint32>(mDataSourceType) << mDataSourceID << mDataSetID
        << static_cast<qint32>(mUnitType);
    return bytes;
}

bool ZDataToken::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(kEuidAttribute, mDataSourceID.toString());
    element.setAttribute(kDataSetAttribute, mDataSetID.toString());
    element.setAttribute(kSourceTypeAttribute, QString::number(mDataSourceType));
    element.setAttribute(kUnitAttribute, QString::number(mUnitType));
    return true;
}

bool ZDataToken::Open(const QDomElement& element)
{
    // QUuid reads an unreadable text as the null id.
    mDataSourceID = QUuid(element.attribute(kEuidAttribute));
    mDataSetID = QUuid(element.attribute(kDataSetAttribute));
    mDataSourceType = 0;
    const QString typeText = element.attribute(kSourceTypeAttribute);
    if (!typeText.isEmpty() && !XmlTextToUInt(typeText, mDataSourceType)) {
        qDebug() << "ZDataToken: data-source type" << typeText << "unreadable, read as 0";
    }
    mUnitType = ReadUnitAttribute(element, kUnitAttribute);
    return true;
}

void ZDataToken::WriteToMimeData(QMimeData& mimeData, const QString& format) const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << static_cast<qint32>(mDataSourceType) << mDataSourceID.toString() << mDataSetID.toString()
        << static_cast<qint32>(mUnitType);
    mimeData.setData(format, bytes);
}

bool ZDataToken::ReadFromMimeData(const QMimeData& mimeData, const QString& format)
{
    if (!mimeData.hasFormat(format)) {
        return false;
    }
    QDataStream in(mimeData.data(format));
    qint32 type = 0;
    QString source;
    QString dataSet;
    qint32 unit = UnitCode::None;
    in >> type >> source >> dataSet >> unit;
    if (in.status() != QDataStream::Ok) {
        qDebug() << "ZDataToken: unreadable drag data under" << format;
        return false;
    }
    mDataSourceType = static_cast<uint32_t>(type);
    mDataSourceID = QUuid(source);
    mDataSetID = QUuid(dataSet);
    mUnitType = unit;
    return true;
}

bool ZDataToken::SetUnitType(UnitType unit)
{
    if (unit == mUnitType) {
        return true;
    }
    if (!AreUnitsConvertible(mUnitType, unit)) {
        return false;
    }
    mUnitType = unit;
    return true;
}
