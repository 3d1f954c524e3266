#include "datasheets/ZHWResourceInfo.h"

#include "core/settings/ApplicationPaths.h"
#include "datasheets/DatasheetSingletons.h"
#include "datasheets/ZDatasheetDatabase.h"

ZHWResourceInfo* ZHWResourceInfo::GetInstance()
{
    return DatasheetSingletons::ResourceInfo();
}

QString ZHWResourceInfo::GetDatasheetFolder() const
{
    return GetCommonResourcePath() + QLatin1Char('/') + mDatasheetFolderName + QLatin1Char('/');
}

void ZHWResourceInfo::ReloadStrings() {}

void ZHWResourceInfo::SetMissingMarker(const QString& marker)
{
    mMissingMarker = marker;
}

QString ZHWResourceInfo::Marked(const QString& tag) const
{
    return mMissingMarker + tag + mMissingMarker;
}

QString ZHWResourceInfo::GetSensorString(const QString& tag) const
{
    return mMissingMarker + tag + QStringLiteral("%1") + mMissingMarker;
}

QString ZHWResourceInfo::GetMeasurementString(const QString& tag) const
{
    return tag.isEmpty() ? QString() : Marked(tag);
}

QString ZHWResourceInfo::GetUnitName(int32_t code) const
{
    if (code == 0 || code == -1 || (code & 0xFF00) == 0x8000) {
        return QString();
    }
    const QString tag = DatasheetSingletons::Database()->GetUnitTag(code);
    if (tag.isEmpty()) {
        return Marked(QStringLiteral("unit%1:%2").arg(code >> 8).arg(code & 0xFF));
    }
    return Marked(tag);
}
