// The language list of the locale settings: reading the language string files and choosing the
// current language among them.
#include "core/locale/ZLocaleSettings.h"

#include "core/resources/TabSeparatedLines.h"
#include "core/settings/ApplicationPaths.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace {

// The keys a language string file must carry; a file without all of them is skipped.
enum RequiredKey
{
    kPrimaryId,
    kSubId,
    kDescription,
    kDescription2,
    kAbbreviation,
    kDecimalPoint,
    kArgumentSeparator,
    kHoursMinutes,
    kMinutesSeconds,
    kDateSeparator,
    kClock24,
    kDateOrder,
    kRightToLeft,
    kRequiredKeyCount
};

int HexOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    return ok ? value : 0;
}

// Stores one key of a language string file; the required key it was, or -1.
int ApplyKey(const QString& key, const QString& value, bool decimalPointRead, ZAvailableLanguageResource& r)
{
    struct TextKey
    {
        const char* key;
        QString ZAvailableLanguageResource::*field;
        int required;
    };
    static const TextKey texts[] = {
        {"STR_NATIVE_LANGUAGE_DESCRIPTION", &ZAvailableLanguageResource::mNativeDescription, kDescription},
        {"STR_NATIVE_LANGUAGE_DESCRIPTION2", &ZAvailableLanguageResource::mNativeDescription2, kDescription2},
        {"STR_NATIVE_LANGUAGE_ABBREVIATION", &ZAvailableLanguageResource::mAbbreviation, kAbbreviation},
        {"STR_DECIMAL_POINT", &ZAvailableLanguageResource::mDecimalPoint, kDecimalPoint},
        {"STR_FUNCTION_ARGUMENT_SEPARATOR", &ZAvailableLanguageResource::mFunctionArgumentSeparator,
         kArgumentSeparator},
        {"STR_HOURS_MINUTES_SEPARATOR", &ZAvailableLanguageResource::mHoursMinutesSeparator, kHoursMinutes},
        {"STR_MINUTES_SECONDS_SEPARATOR", &ZAvailableLanguageResource::mMinutesSecondsSeparator,
         kMinutesSeconds},
        {"STR_NUMERIC_DATE_SEPARATOR", &ZAvailableLanguageResource::mNumericDateSeparator, kDateSeparator},
        {"STR_DEFAULT_DATE_COMPONENT_ORDER", &ZAvailableLanguageResource::mDefaultDateComponentOrder,
         kDateOrder},
    };
    for (const TextKey& t : texts) {
        if (key == QLatin1String(t.key)) {
            r.*(t.field) = value;
            return t.required;
        }
    }
    if (key == QLatin1String("STR_PRIMARY_LANGUAGE_ID")) {
        r.mPrimaryLanguageId = HexOrZero(value);
        return kPrimaryId;
    }
    if (key == QLatin1String("STR_SUB_LANGUAGE_ID")) {
        r.mSubLanguageId = HexOrZero(value);
        return kSubId;
    }
    if (key == QLatin1String("STR_24_HOUR_CLOCK_BOOLEAN")) {
        r.m24HourClock = value == QLatin1String("True");
        return kClock24;
    }
    if (key == QLatin1String("STR_UI_LAYOUT_RIGHT_TO_LEFT")) {
        r.mRightToLeft = value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
        return kRightToLeft;
    }
    if (key == QLatin1String("STR_NUMERIC_SEPERATOR")) {
        // A grouping separator equal to the decimal point would make numbers ambiguous.
        r.mNumericSeparator = (decimalPointRead && value == r.mDecimalPoint) ? QStringLiteral(" ") : value;
    }
    return -1;
}

// The code of the system language's ids, as the fallback chain derives it.
QString CodeForSystemIds(int primary, int sub)
{
    switch (primary) {
    case 1:
        return QStringLiteral("arx");
    case 4:
        return sub == 1 ? QStringLiteral("chx") : QStringLiteral("chz");
    case 6:
        return QStringLiteral("dan");
    case 7:
        return QStringLiteral("dex");
    case 9:
        return QStringLiteral("enu");
    case 10:
        return sub == 2 ? QStringLiteral("esm") : sub == 3 ? QStringLiteral("esx") : QStringLiteral("esl");
    case 12:
        return sub == 1 ? QStringLiteral("frf") : QStringLiteral("frc");
    case 13:
        return QStringLiteral("heb");
    case 16:
        return QStringLiteral("ita");
    case 17:
        return QStringLiteral("jpn");
    case 18:
        return QStringLiteral("kor");
    case 19:
        return QStringLiteral("nlx");
    case 20:
        return QStringLiteral("nor");
    case 22:
        return sub == 2 ? QStringLiteral("ptp") : QStringLiteral("ptb");
    case 25:
        return QStringLiteral("rux");
    case 29:
        return QStringLiteral("sve");
    case 31:
        return QStringLiteral("trx");
    default:
        return QString();
    }
}

} // namespace

bool ZAvailableLanguageResource::CopyNumberFormat(const ZAvailableLanguageResource& other)
{
    mDecimalPoint = other.mDecimalPoint;
    mNumericSeparator = other.mNumericSeparator;
    mFunctionArgumentSeparator = other.mFunctionArgumentSeparator;
    mUseWesternDigits = other.mUseWesternDigits;
    mNativeDigits = other.mNativeDigits;
    return true;
}

bool ZLocaleSettings::ReadLanguageFile(const QString& path, ZAvailableLanguageResource& record)
{
    if (QFileInfo(path).size() == 0) {
        return false;
    }
    bool seen[kRequiredKeyCount] = {};
    int seenCount = 0;
    bool decimalPointRead = false;
    const bool opened = ForEachTabSeparatedLine(path, [&](const QStringList& parts) {
        if (parts.size() == 3) {
            const int required = ApplyKey(parts[0], parts[2], decimalPointRead, record);
            decimalPointRead = decimalPointRead || required == kDecimalPoint;
            if (required >= 0 && !seen[required]) {
                seen[required] = true;
                ++seenCount;
            }
        }
        // Reading ends once every required key is there.
        return seenCount < kRequiredKeyCount;
    });
    if (!opened || seenCount < kRequiredKeyCount) {
        return false;
    }
    record.mFilePath = path;
    return true;
}

void ZLocaleSettings::LoadLanguages(const QString& preferredCode, bool useSystemNumberFormat)
{
    mAvailableLanguages.clear();
    RefreshSystemLocale();
    mCurrentLanguage = mSystemLanguage;

    const QString folder = QDir::cleanPath(QDir::cleanPath(GetResourcePath().path()) + QDir::separator() +
                                           QStringLiteral("Strings") + QDir::separator()) +
                           QDir::separator();
    const QStringList candidates = QDir(folder).entryList({GetApplicationName() + QStringLiteral("_*.txt")},
                                                          QDir::NoFilter, QDir::Unsorted);
    if (candidates.isEmpty()) {
        qDebug() << "WARNING: No candidate resource string files found!";
    }
    for (const QString& name : candidates) {
        ZAvailableLanguageResource record;
        if (!ReadLanguageFile(folder + name, record)) {
            continue;
        }
        // Before the first entry whose description is greater: equal ones keep the listing order.
        const auto place =
            std::upper_bound(mAvailableLanguages.begin(), mAvailableLanguages.end(), record,
                             [](const ZAvailableLanguageResource& a, const ZAvailableLanguageResource& b) {
                                 return a.mNativeDescription < b.mNativeDescription;
                             });
        mAvailableLanguages.insert(place, record);
    }
    if (mAvailableLanguages.empty()) {
        qDebug() << "WARNING: No language resource string files found!";
    }
    mCurrentIndex = 0;
    if (preferredCode.isEmpty() || !SelectLanguageByAbbreviation(preferredCode)) {
        if (!SelectLanguageWithFallback(mSystemLanguage.mAbbreviation)) {
            qDebug() << "WARNING: Language resource string file did not load!";
        }
    }
    if (useSystemNumberFormat) {
        mCurrentLanguage.mDecimalPoint = mSystemLanguage.mDecimalPoint;
        mCurrentLanguage.mNumericSeparator = mSystemLanguage.mNumericSeparator;
        mCurrentLanguage.mFunctionArgumentSeparator = mSystemLanguage.mFunctionArgumentSeparator;
        mCurrentLanguage.mUseWesternDigits = mSystemLanguage.mUseWesternDigits;
        mCurrentLanguage.mNativeDigits = mSystemLanguage.mNativeDigits;
    }
}

bool ZLocaleSettings::SelectLanguageByIndex(std::int64_t index)
{
    if (index < 0 || index >= static_cast<std::int64_t>(mAvailableLanguages.size())) {
        return false;
    }
    mCurrentLanguage = mAvailableLanguages[static_cast<size_t>(index)];
    mCurrentLanguage.mUseWesternDigits = mSystemLanguage.mUseWesternDigits;
    mCurrentLanguage.mNativeDigits = mSystemLanguage.mNativeDigits;
    mCurrentIndex = index;
    return true;
}

namespace {

template <typename Match>
std::int64_t FindFirst(const std::vector<ZAvailableLanguageResource>& list, Match match)
{
    const auto it = std::find_if(list.begin(), list.end(), match);
    return it == list.end() ? -1 : static_cast<std::int64_t>(it - list.begin());
}

} // namespace

bool ZLocaleSettings::SelectLanguageByAbbreviation(const QString& code)
{
    return SelectLanguageByIndex(FindFirst(
        mAvailableLanguages, [&](const ZAvailableLanguageResource& r) { return r.mAbbreviation == code; }));
}

bool ZLocaleSettings::SelectLanguageByDescription(const QString& text)
{
    return SelectLanguageByIndex(FindFirst(mAvailableLanguages, [&](const ZAvailableLanguageResource& r) {
        return r.mNativeDescription == text;
    }));
}

bool ZLocaleSettings::SelectLanguageWithFallback(const QString& code)
{
    if (SelectLanguageByAbbreviation(code) ||
        SelectLanguageByAbbreviation(
            CodeForSystemIds(mSystemLanguage.mPrimaryLanguageId, mSystemLanguage.mSubLanguageId))) {
        return true;
    }
    const QString two = code.left(2).toLower();
    if (SelectLanguageByIndex(FindFirst(mAvailableLanguages, [&](const ZAvailableLanguageResource& r) {
            return r.mAbbreviation.left(2) == two;
        }))) {
        return true;
    }
    return SelectLanguageByAbbreviation(QStringLiteral("enu")) || SelectLanguageByIndex(0);
}

bool ZLocaleSettings::SelectPreferredLanguage(const QString& code)
{
    if (!code.isEmpty() && SelectLanguageByAbbreviation(code)) {
        return true;
    }
    if (SelectLanguageWithFallback(mSystemLanguage.mAbbreviation)) {
        return true;
    }
    qDebug() << "WARNING: Language resource string file did not load!";
    return false;
}

std::int64_t ZLocaleSettings::GetLanguageNames(QStringList& names, bool useDescription2) const
{
    names.clear();
    for (const ZAvailableLanguageResource& r : mAvailableLanguages) {
        QString name = useDescription2 ? r.mNativeDescription2 : r.mNativeDescription;
        // In a left-to-right interface each name carries its own direction.
        if (!mCurrentLanguage.mRightToLeft) {
            name.prepend(r.mRightToLeft ? QChar(0x202B) : QChar(0x202A));
        }
        names << name;
    }
    return mCurrentIndex;
}

QString ZLocaleSettings::GetAbbreviationAt(std::int64_t index) const
{
    if (index < 0 || index >= static_cast<std::int64_t>(mAvailableLanguages.size())) {
        return QString();
    }
    return mAvailableLanguages[static_cast<size_t>(index)].mAbbreviation;
}

namespace {

// The entry at index, clamped into the list; null for an empty list.
const ZAvailableLanguageResource* ClampedEntry(const std::vector<ZAvailableLanguageResource>& list,
                                               std::int64_t index)
{
    if (list.empty()) {
        return nullptr;
    }
    const std::int64_t last = static_cast<std::int64_t>(list.size()) - 1;
    return &list[static_cast<size_t>(std::clamp<std::int64_t>(index, 0, last))];
}

} // namespace

QString ZLocaleSettings::GetDescriptionAt(std::int64_t index) const
{
    const ZAvailableLanguageResource* entry = ClampedEntry(mAvailableLanguages, index);
    return entry ? entry->mNativeDescription : QString();
}

int ZLocaleSettings::GetLanguageIdsAt(std::int64_t index, int& subLanguageId) const
{
    const ZAvailableLanguageResource* entry = ClampedEntry(mAvailableLanguages, index);
    subLanguageId = entry ? entry->mSubLanguageId : 0;
    return entry ? entry->mPrimaryLanguageId : 0;
}

bool ZLocaleSettings::FindLanguage(int primaryLanguageId, int subLanguageId,
                                   ZAvailableLanguageResource& record) const
{
    for (const ZAvailableLanguageResource& r : mAvailableLanguages) {
        if (r.mPrimaryLanguageId == primaryLanguageId && r.mSubLanguageId == subLanguageId) {
            record = r;
            return true;
        }
    }
    return false;
}

QString ZLocaleSettings::GetAbbreviationFor(int primaryLanguageId, int subLanguageId) const
{
    ZAvailableLanguageResource exact;
    if (FindLanguage(primaryLanguageId, subLanguageId, exact)) {
        return exact.mAbbreviation;
    }
    for (auto it = mAvailableLanguages.rbegin(); it != mAvailableLanguages.rend(); ++it) {
        if (it->mPrimaryLanguageId == primaryLanguageId) {
            return it->mAbbreviation;
        }
    }
    return QString();
}

bool ZLocaleSettings::IsLanguageAvailable(const ZAvailableLanguageResource& record) const
{
    return std::any_of(mAvailableLanguages.begin(), mAvailableLanguages.end(),
                       [&](const ZAvailableLanguageResource& r) { return r.SameLanguage(record); });
}

bool ZLocaleSettings::NotifyIfAvailable(const QString& code)
{
    if (FindFirst(mAvailableLanguages,
                  [&](const ZAvailableLanguageResource& r) { return r.mAbbreviation == code; }) < 0) {
        return false;
    }
    NotifyListeners(0);
    return true;
}

bool ZLocaleSettings::NotifyIfIndexValid(std::int64_t index)
{
    if (index < 0 || index >= static_cast<std::int64_t>(mAvailableLanguages.size())) {
        return false;
    }
    NotifyListeners(0);
    return true;
}

ZLocaleSettings::LanguageCatalogueEntry ZLocaleSettings::GetLanguageCatalogueEntry(int primaryLanguageId,
                                                                                   int subLanguageId)
{
    // sub -1 stands for "any other sub-language"; the first matching row wins.
    struct Row
    {
        int primary;
        int sub;
        const char* code;
        const char* nativeName;
    };
    static const Row rows[] = {
        {1, -1, "arx", "&#1575;&#1604;&#1593;&#1585;&#1576;&#1610;&#1577;"},
        {4, 1, "chx", "&#20013;&#25991; (&#32321;&#39636;)"},
        {4, -1, "chz", "&#20013;&#25991; (&#31616;&#20307;)"},
        {5, -1, "ces", "&#269;esky"},
        {6, -1, "dan", "Dansk"},
        {7, -1, "dex", "Deutsch"},
        {10, 2, "esm", "Espa&#241;ol (M&#233;xico)"},
        {10, 3, "esx", "Espa&#241;ol (Espa&#241;a)"},
        {10, -1, "esl", "Espa&#241;ol (Am&#233rica Latina)"},
        {11, -1, "fin", "Suomi"},
        {12, 1, "frf", "Fran&#231;ais (France)"},
        {12, -1, "frc", "Fran&#231;ais (Canada)"},
        {13, -1, "heb", "&#1506;&#1489;&#1512;&#1497;&#1514;"},
        {16, -1, "ita", "Italiano"},
        {17, -1, "jpn", "&#26085;&#26412;&#35486;"},
        {18, -1, "kor", "&#54620;&#44397;&#50612;"},
        {19, -1, "nlx", "Nederlands"},
        {20, -1, "nor", "Norsk"},
        {21, -1, "pol", "Polski"},
        {22, 2, "ptp", "Portugu&#234;s (Portuguesa)"},
        {22, -1, "ptb", "Portugu&#234;s (Brasil)"},
        {25, -1, "rux", "Pycck&#1080;&#1081"},
        {27, -1, "skx", "Slovak"},
        {29, -1, "sve", "Svenska"},
        {30, -1, "tha", "&#3742;&#3762;&#3754;&#3762;&#3780;&#3735;"},
        {31, -1, "trx", "T&#252;rk&#231;e"},
        {42, -1, "vix", "Ti&#x1EBF;ng Vi&#xEA;&#x323;t"},
        {63, -1, "kkz", "&#1050;&#1072;&#1079;&#1072;&#1082;"},
    };
    const char* code = "enu";
    const char* nativeName = "English";
    for (const Row& row : rows) {
        if (row.primary == primaryLanguageId && (row.sub == -1 || row.sub == subLanguageId)) {
            code = row.code;
            nativeName = row.nativeName;
            break;
        }
    }
    return {QLatin1String(code), QLatin1String(nativeName),
            QStringLiteral("Tavik_") + QLatin1String(code) + QStringLiteral(".json")};
}
