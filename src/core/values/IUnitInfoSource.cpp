#include "core/values/IUnitInfoSource.h"

#include <atomic>

namespace {

std::atomic<IUnitInfoSource*> sSource{nullptr};

} // namespace

void SetUnitInfoSource(IUnitInfoSource* source)
{
    sSource.store(source);
}

IUnitInfoSource* GetUnitInfoSource()
{
    return sSource.load();
}

QString GetLocalizedUnitName(UnitType code)
{
    if (IUnitInfoSource* source = GetUnitInfoSource()) {
        return source->GetUnitName(code);
    }
    if (code == UnitCode::Unitless || code == UnitCode::None || IsSpecialUnitType(code)) {
        return QString();
    }
    return QStringLiteral("unit%1:%2").arg(code >> 8).arg(code & 0xFF);
}
