/*
 * Composes small JSON objects of code to display name directly as text, taking the names from the
 * ZHWResourceInfo singleton. Both functions write the braces themselves and use one helper for
 * each pair.
 */
#include "experimentfile/qrvhandler/QRVExchangeStrings.h"

#include "core/json/Json.h"
#include "datasheets/ZHWResourceInfo.h"

#include <initializer_list>

namespace {

void AppendPair(int code, const QString& name, std::string& out)
{
    // The code is written as a string because JSON keys must be strings: code 5 gives the key "5".
    // Separating commas are left to the caller.
    WriteJsonString(std::to_string(code), out);
    out += ':';
    // The named array keeps the bytes alive while the string_view below points into them.
    const QByteArray utf8 = name.toUtf8();
    WriteJsonString(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), out);
}

} // namespace

std::string ComposeMeasurementStrings()
{
    std::string text = "{";
    AppendPair(5, ZHWResourceInfo::GetInstance()->GetGenericMeasurementName(5), text);
    text += '}';
    return text;
}

std::string ComposeUnitStrings()
{
    static const std::initializer_list<int> kUnitCodes = {2560, 2561, 2562, 2816, 2817, 2819,
                                                          2818, 3072, 3073, 3075, 3074, 512};
    const ZHWResourceInfo* info = ZHWResourceInfo::GetInstance();
    std::string text = "{";
    bool first = true;
    for (const int code : kUnitCodes) {
        // The comma goes before each pair but the first, so none trails before the closing brace;
        // the pairs keep the order of the list.
        if (!first) {
            text += ',';
        }
        first = false;
        AppendPair(code, info->GetUnitName(code), text);
    }
    text += '}';
    return text;
}
