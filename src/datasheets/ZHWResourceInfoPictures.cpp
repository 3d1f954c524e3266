#include "datasheets/ZHWResourceInfo.h"

#include "core/strings/PathHelpers.h"
#include "datasheets/ZDatasheetDatabase.h"

#include <QDebug>
#include <QDomElement>
#include <QFileInfo>
#include <QStringList>

#include <limits>

namespace {

// A decimal number of a datasheet text; anything else reads as 0.
int32_t DecimalOrZero(const QString& text)
{
    return text.toInt();
}

bool FitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

} // namespace

QString ZHWResourceInfo::ImagePath(const QString& fileName) const
{
    // Picture names come from the datasheet file: only plain names inside the images folder.
    if (!IsPlainFileName(fileName)) {
        qWarning().noquote() << QStringLiteral("Hardware picture name \"%1\" refused").arg(fileName);
        return QString();
    }
    return GetHardwareImagesFolder() + fileName;
}

QString ZHWResourceInfo::GetSensorIconPath(int32_t sensorId) const
{
    const int32_t icon = Database().GetSensorIconId(sensorId);
    if (icon == 0) {
        return QString();
    }
    const QString base = GetHardwareImagesFolder() + QStringLiteral("Icon") + QString::number(icon);
    for (const char* extension : {".ico", ".png"}) {
        const QString path = base + QLatin1String(extension);
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return base + QStringLiteral(".svg");
}

QString ZHWResourceInfo::GetSensorSecondIconPath(int32_t sensorId) const
{
    const int32_t icon = Database().GetSensorSecondIconId(sensorId);
    if (icon == 0) {
        return QString();
    }
    return GetHardwareImagesFolder() + QStringLiteral("Icon") + QString::number(qint64(icon) + 1000) +
           QStringLiteral(".ico");
}

QString ZHWResourceInfo::GetInterfacePicturePath(int32_t interfaceType, int32_t mode) const
{
    if (mode == 1) {
        return GetHardwareImagesFolder() + QStringLiteral("Icon%1r.png").arg(interfaceType);
    }
    QDomElement element;
    if (!Database().GetInterfaceElement(interfaceType, element)) {
        return QString();
    }
    if (!element.hasAttribute(QStringLiteral("DiscoveryImage"))) {
        return QString();
    }
    const QString fileName = element.attribute(QStringLiteral("DiscoveryImage"));
    return fileName.isEmpty() ? GetHardwareImagesFolder() : ImagePath(fileName);
}

bool ZHWResourceInfo::GetInterfaceImageInfo(int32_t interfaceType, InterfaceImageInfo& info) const
{
    info.mInterfaceId = interfaceType;
    QDomElement element;
    if (!Database().GetInterfaceElement(interfaceType, element)) {
        return false;
    }
    const QString fileName = element.attribute(QStringLiteral("Image"));
    const QString path = fileName.isEmpty() ? QString() : ImagePath(fileName);
    info.mImagePath = path.isEmpty() ? GetHardwareImagesFolder() : path;
    for (QDomElement channel = element.firstChildElement(QStringLiteral("Channel")); !channel.isNull();
         channel = channel.nextSiblingElement(QStringLiteral("Channel"))) {
        const QStringList parts = channel.attribute(QStringLiteral("HitRect")).split(QLatin1Char(','));
        if (parts.size() != 4) {
            continue;
        }
        const int32_t left = DecimalOrZero(parts[0]);
        const int32_t top = DecimalOrZero(parts[1]);
        const int32_t width = DecimalOrZero(parts[2]);
        const int32_t height = DecimalOrZero(parts[3]);
        // The rectangle keeps its far corner as an int: one beyond that range is not a picture area.
        if (!FitsInt(qint64(left) + width) || !FitsInt(qint64(top) + height)) {
            qWarning().noquote() << QStringLiteral("Channel area \"%1\" of interface %2 refused")
                                        .arg(channel.attribute(QStringLiteral("HitRect")))
                                        .arg(interfaceType);
            continue;
        }
        ChannelHitRect area;
        area.mRect = QRect(left, top, width, height);
        area.mChannelId = DecimalOrZero(channel.attribute(QStringLiteral("ID")));
        info.mChannelHitRects.append(area);
    }
    return true;
}

QString ZHWResourceInfo::GetADTIconPath(int32_t kind) const
{
    if (kind != 2 && kind != 3 && kind != 5) {
        return QString();
    }
    return GetHardwareImagesFolder() + QStringLiteral("IconADT%1.png").arg(kind);
}

QString ZHWResourceInfo::GetODTIconPath(int32_t kind) const
{
    if (kind != 7 && kind != 12) {
        return QString();
    }
    return GetHardwareImagesFolder() + QStringLiteral("IconODT%1.png").arg(kind);
}
