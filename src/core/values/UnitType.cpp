#include "core/values/UnitType.h"

#include "core/xml/XmlAttributes.h"

#include <QDebug>
#include <QLatin1String>

namespace {

struct UnitName
{
    UnitType code;
    const char* name;
};

constexpr UnitName kUnitNames[] = {
    {0, "Unitless"},  {256, "Seconds"}, {257, "Milliseconds"}, {258, "Microseconds"}, {259, "Minutes"},
    {260, "Hours"},   {261, "Days"},    {1280, "m"},           {1281, "cm"},          {1282, "mm"},
    {1283, "in"},     {1284, "ft"},     {1286, "km"},          {1287, "um"},          {1288, "nm"},
    {1536, "N"},      {1537, "lbs"},    {2048, "ms2"},         {2049, "grav"},        {2050, "fts2"},
    {2051, "cms2"},   {2052, "mms2"},   {2053, "ums2"},        {2054, "ins2"},        {2055, "nms2"},
    {2304, "mps"},    {2305, "fps"},    {2306, "kph"},         {2307, "mph"},         {2308, "knots"},
    {2309, "cmps"},   {2310, "inps"},   {2311, "mmps"},        {2312, "umps"},        {2313, "nmps"},
    {2560, "Rad"},    {2561, "Deg"},    {2816, "Radps"},       {2817, "Degps"},       {3072, "Radps2"},
    {3073, "Degps2"}, {7936, "Hertz"},  {7937, "KiloHertz"},   {7938, "MegaHertz"},   {7939, "GigaHertz"},
    {-1, "None"},
};

} // namespace

QString UnitTypeToString(UnitType code)
{
    for (const UnitName& u : kUnitNames) {
        if (u.code == code) {
            return QLatin1String(u.name);
        }
    }
    return QStringLiteral("***Bad value***");
}

bool IsSpecialUnitType(UnitType code)
{
    return static_cast<int16_t>(code & 0xFFFF) < -32512;
}

int GetUnitGroup(UnitType code)
{
    return IsSpecialUnitType(code) ? -1 : (code & 0xFF00);
}

bool AreUnitsInSameGroup(UnitType a, UnitType b)
{
    return a >= 0 && b >= 0 && !IsSpecialUnitType(a) && !IsSpecialUnitType(b) &&
           GetUnitGroup(a) == GetUnitGroup(b);
}

bool AreUnitsConvertible(UnitType a, UnitType b)
{
    if (AreUnitsInSameGroup(a, b)) {
        return true;
    }
    const int ga = GetUnitGroup(a);
    const int gb = GetUnitGroup(b);
    return (ga == UnitCode::TimeGroup && gb == UnitCode::FrequencyGroup) ||
           (ga == UnitCode::FrequencyGroup && gb == UnitCode::TimeGroup);
}

bool IsUnitCodeInRange(UnitType code)
{
    return (code >= -1 && code <= 0xFFFF) || (code >= -32768 && code <= -32513);
}

UnitType ReadUnitAttribute(const QDomElement& element, const QString& name)
{
    const QString text = element.attribute(name);
    if (text.isEmpty()) {
        return UnitCode::Unitless;
    }
    int32_t code = UnitCode::None;
    if (!XmlTextToInt(text, code) || !IsUnitCodeInRange(code)) {
        qDebug() << "Unit code" << text << "of" << name << "out of range, read as none";
        return UnitCode::None;
    }
    return code;
}
