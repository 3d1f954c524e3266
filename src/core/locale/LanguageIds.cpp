#include "core/locale/LanguageIds.h"

#include <QStringList>

namespace {
struct LocaleIdRow
{
    int lcid;
    int primary;
    int sub;
};

constexpr LocaleIdRow kLocaleIds[] = {
    {1028, 4, 1},  {1029, 5, 1},  {1030, 6, 1},  {1031, 7, 1},   {1033, 9, 1},    {1036, 12, 1},
    {1040, 16, 1}, {1041, 17, 1}, {1042, 18, 1}, {1044, 20, 1},  {1046, 22, 1},   {1049, 25, 1},
    {1053, 29, 1}, {1055, 31, 1}, {1087, 63, 1}, {1143, 119, 1}, {2052, 4, 2},    {2058, 10, 2},
    {2070, 22, 2}, {3073, 1, 3},  {3082, 10, 3}, {3084, 12, 3},  {21514, 10, 21},
};

struct UiLanguageRule
{
    bool startsWith;  // else: equals one of the tags
    const char* tags; // "|"-separated
    const char* code;
    int primary;
    int sub;
};

// Tried in order; the first rule that matches wins.
constexpr UiLanguageRule kUiLanguageRules[] = {
    {true, "ar", "arx", 1, 3},
    {false, "zh-Hans|zh-Hans-CN|zh-CN|zh-Hans-SG|zh-Hans-MO|ug-CN|ii-CN", "chz", 4, 2},
    {false, "zh-Hant|zh-Hant-MO|zh-TW", "chx", 4, 1},
    {true, "en", "enu", 9, 1},
    {false, "es-MX", "esm", 10, 2},
    {false, "es-ES|ca-ES|gl-ES", "esx", 10, 3},
    {true, "es", "esl", 10, 21},
    {true, "cs", "ces", 5, 1},
    {true, "da", "dan", 6, 1},
    {true, "de", "dex", 7, 1},
    {true, "fi", "fin", 11, 1},
    {false, "fr-CA", "frc", 12, 3},
    {true, "fr", "frf", 12, 1},
    {true, "it", "ita", 16, 1},
    {true, "ja", "jpn", 17, 1},
    {true, "kk", "kkz", 63, 1},
    {true, "nl", "nlx", 19, 1},
    {true, "nn|no", "nor", 20, 1},
    {true, "pl", "pol", 21, 1},
    {false, "pt-BR", "ptb", 22, 1},
    {true, "pt", "ptp", 22, 2},
    {true, "ru", "rux", 25, 1},
    {true, "ko", "kor", 18, 1},
    {true, "sk", "skx", 27, 1},
    {true, "sv", "sve", 29, 1},
    {true, "th", "tha", 30, 1},
    {true, "tr", "trx", 31, 1},
    {true, "vi", "vix", 42, 1},
    {true, "he", "heb", 13, 1},
    {true, "el", "gre", 8, 1},
    {true, "et", "est", 37, 1},
    {true, "uk", "ukr", 34, 1},
};

bool Matches(const UiLanguageRule& rule, const QString& name)
{
    const QStringList tags = QString::fromLatin1(rule.tags).split('|');
    for (const QString& tag : tags) {
        if (rule.startsWith ? name.startsWith(tag) : name == tag) {
            return true;
        }
    }
    return false;
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}
} // namespace

void MapLocaleId(int lcid, int& primaryLanguageId, int& subLanguageId)
{
    for (const LocaleIdRow& row : kLocaleIds) {
        if (row.lcid == lcid) {
            primaryLanguageId = row.primary;
            subLanguageId = row.sub;
            return;
        }
    }
}

bool MapUiLanguageName(const QString& name, QString& code, int& primaryLanguageId, int& subLanguageId)
{
    for (const UiLanguageRule& rule : kUiLanguageRules) {
        if (Matches(rule, name)) {
            code = QString::fromLatin1(rule.code);
            primaryLanguageId = rule.primary;
            subLanguageId = rule.sub;
            return true;
        }
    }
    return false;
}

QString MapUiLanguageNameOrEnglish(const QString& name)
{
    QString code;
    int primary = 0;
    int sub = 0;
    return MapUiLanguageName(name, code, primary, sub) ? code : QStringLiteral("enu");
}

bool IsValidPrimaryLanguageId(int id)
{
    if (!InRange(id, 1, 119)) {
        return false;
    }
    return !(id == 23 || id == 40 || id == 46 || InRange(id, 48, 53) || InRange(id, 58, 61) || id == 66 ||
             InRange(id, 81, 85) || InRange(id, 91, 95) || InRange(id, 98, 100) || InRange(id, 102, 118));
}

bool IsValidSubLanguageId(int primaryLanguageId, int subLanguageId)
{
    switch (primaryLanguageId) {
    case 1:
        return InRange(subLanguageId, 0, 16);
    case 4:
    case 7:
        return InRange(subLanguageId, 0, 5);
    case 9:
        return InRange(subLanguageId, 0, 13);
    case 10:
        return InRange(subLanguageId, 0, 21);
    case 12:
        return InRange(subLanguageId, 0, 6);
    case 18:
    case 39:
        return InRange(subLanguageId, 0, 1);
    case 26:
        return subLanguageId == 0 || subLanguageId == 2 || subLanguageId == 3;
    case 96:
    case 97:
        return subLanguageId == 0 || subLanguageId == 2;
    default:
        return InRange(subLanguageId, 0, 2);
    }
}
