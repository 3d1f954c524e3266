/*
 * Builds small pieces of XML for interfaces, accessories, sensors, measurements and outputs, and
 * parses them under one root element. Pieces are linked by number: the interface number given to a
 * sensor or output must be the euid of an interface piece, and a measurement names its sensor in
 * the same way.
 */
#pragma once

#include "core/xml/OutsideXml.h"

#include <QDomDocument>
#include <QString>
#include <QUuid>

// Saved hardware descriptions written as the block-program export writes them, with EUIDs whose order
// is their number.

inline QUuid Id(uint number)
{
    // The number fills the first field and the rest stays zero, so different numbers give
    // different IDs. Number 0 gives the null ID.
    return QUuid(number, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

inline QString IdText(uint number)
{
    return Id(number).toString();
}

inline QString InterfaceXml(uint euid, int type, int subType = 0)
{
    return QStringLiteral("<Interface EUID='%1' Type='%2' SubType='%3'/>")
        .arg(IdText(euid))
        .arg(type)
        .arg(subType);
}

inline QString AccessoryXml(uint euid, int type, int subType, int kind)
{
    return QStringLiteral("<HWAccessory EUID='%1' Type='%2' SubType='%3' AccessoryDeviceType='%4'/>")
        .arg(IdText(euid))
        .arg(type)
        .arg(subType)
        .arg(kind);
}

inline QString SensorXml(uint euid, uint interface, int id, int channel)
{
    return QStringLiteral("<Sensor EUID='%1' ID='%2' Channel='%3' IEUID='%4'/>")
        .arg(IdText(euid))
        .arg(id)
        .arg(channel)
        .arg(IdText(interface));
}

inline QString MeasurementXml(uint euid, uint sensor, int id)
{
    return QStringLiteral("<Measurement EUID='%1' ID='%2' SEUID='%3'/>")
        .arg(IdText(euid))
        .arg(id)
        .arg(IdText(sensor));
}

inline QString OutputXml(uint euid, uint interface, int id, int channel)
{
    return QStringLiteral("<Output EUID='%1' ID='%2' Channel='%3' IEUID='%4'/>")
        .arg(IdText(euid))
        .arg(id)
        .arg(channel)
        .arg(IdText(interface));
}

// The "Hardware" element around the children, read as outside XML; null when it does not parse.
inline QDomElement HardwareElement(QDomDocument& document, const QString& children)
{
    // XML allows only one root, so the children need this wrapper. The parsed tree stays in the
    // caller's document.
    if (!ReadOutsideXml(QStringLiteral("<Hardware>%1</Hardware>").arg(children).toUtf8(), document)) {
        return QDomElement();
    }
    return document.documentElement();
}
