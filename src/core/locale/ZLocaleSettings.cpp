#include "core/locale/ZLocaleSettings.h"

#include "core/locale/ILocaleProvider.h"

#include <algorithm>

namespace {
// The capacities of the operating system's answers, in characters including the terminating null.
constexpr int kNameCapacity = 128;
constexpr int kSeparatorCapacity = 4;
constexpr int kDigitsCapacity = 32;

QString ReadInfo(const ILocaleProvider& provider, LocaleInfoKind::Enum kind, int capacity)
{
    return provider.GetLocaleInfo(kind).left(capacity - 1);
}
} // namespace

ZLocaleSettings::ZLocaleSettings() = default;

ZLocaleSettings& ZLocaleSettings::GetInstance()
{
    static ZLocaleSettings instance;
    return instance;
}

QString ZLocaleSettings::GetTwoLetterAbbreviation() const
{
    return mCurrentLanguage.mAbbreviation.left(2);
}

QString ZLocaleSettings::GetLanguageVariantLetter() const
{
    return mCurrentLanguage.mAbbreviation.right(1);
}

QString ZLocaleSettings::GetQtLocaleName() const
{
    const QString& code = mCurrentLanguage.mAbbreviation;
    if (code == "chx") {
        return "zh_TW";
    }
    if (code == "chz") {
        return "zh_CN";
    }
    if (code == "ces") {
        return "cs";
    }
    if (code == "jpn") {
        return "ja";
    }
    if (code == "pol") {
        return "pl";
    }
    return code.size() < 2 ? QString() : code.left(2);
}

// Asked once per formatted value: compared as Latin-1, without converting the name to a QString.
bool ZLocaleSettings::IsArabic() const
{
    return mCurrentLanguage.mAbbreviation == QLatin1String("arx");
}

bool ZLocaleSettings::IsFrenchFrance() const
{
    return mCurrentLanguage.mAbbreviation == QLatin1String("frf");
}

QString ZLocaleSettings::GetNotImplementedText() const
{
    return QStringLiteral("Not Implemented");
}

void ZLocaleSettings::SetLanguage(const QString& abbreviation, int primaryLanguageId, int subLanguageId)
{
    mCurrentLanguage.mAbbreviation = abbreviation;
    mCurrentLanguage.mPrimaryLanguageId = primaryLanguageId;
    mCurrentLanguage.mSubLanguageId = subLanguageId;
}

void ZLocaleSettings::RefreshSystemLocale()
{
    const ILocaleProvider& provider = GetLocaleProvider();
    mSystemLanguage.mAbbreviation =
        ReadInfo(provider, LocaleInfoKind::AbbreviatedLanguageName, kNameCapacity).toLower();
    mSystemLanguage.mNativeDescription = ReadInfo(provider, LocaleInfoKind::LanguageName, kNameCapacity);
    mSystemLanguage.mDecimalPoint = ReadInfo(provider, LocaleInfoKind::DecimalPoint, kSeparatorCapacity);
    mSystemLanguage.mNumericSeparator =
        ReadInfo(provider, LocaleInfoKind::GroupSeparator, kSeparatorCapacity);
    mSystemLanguage.mFunctionArgumentSeparator =
        ReadInfo(provider, LocaleInfoKind::ListSeparator, kSeparatorCapacity);
    const std::uint32_t lcid = provider.GetUserDefaultLcid();
    mSystemLanguage.mPrimaryLanguageId = static_cast<std::int32_t>(lcid & 0x3FF);
    mSystemLanguage.mSubLanguageId = static_cast<std::int32_t>((lcid & 0xFFFF) >> 10);
    const QString digits = ReadInfo(provider, LocaleInfoKind::NativeDigits, kDigitsCapacity);
    if (digits != QLatin1String("0123456789") && digits.size() == 10) {
        mSystemLanguage.mUseWesternDigits = false;
        mSystemLanguage.mNativeDigits = digits;
    }
}

void ZLocaleSettings::UseSystemLocale()
{
    RefreshSystemLocale();
    mCurrentLanguage = mSystemLanguage;
}

void ZLocaleSettings::AddListener(ILocaleSettingsListener* listener)
{
    mListeners.push_back(listener);
}

void ZLocaleSettings::RemoveListener(ILocaleSettingsListener* listener)
{
    const auto it = std::find(mListeners.begin(), mListeners.end(), listener);
    if (it != mListeners.end()) {
        mListeners.erase(it);
    }
}

void ZLocaleSettings::NotifyListeners(int kind)
{
    if (kind < 0 || kind > 3) {
        return;
    }
    // A copy, so a listener may unsubscribe while it is notified.
    const std::vector<ILocaleSettingsListener*> listeners = mListeners;
    for (ILocaleSettingsListener* listener : listeners) {
        if (kind == 3) {
            listener->OnSettingsChanged();
        } else {
            listener->OnLanguageChanged();
        }
    }
}

bool ZLocaleSettings::LocalizeDigits(QString& text, const QString& digits, bool skipBeforePi) const
{
    if (digits.isEmpty()) {
        return false;
    }
    const QString& native = mCurrentLanguage.mNativeDigits;
    QString replacement;
    replacement.reserve(digits.size());
    for (const QChar c : digits) {
        const int index = c.unicode() - '0';
        replacement.append(index >= 0 && index < native.size() ? native.at(index) : c);
    }
    if (!skipBeforePi) {
        QString result = text;
        result.replace(digits, replacement);
        if (result == text) {
            return false;
        }
        text = result;
        return true;
    }
    const QChar pi(0x03C0);
    bool replaced = false;
    int from = 0;
    for (int at = text.indexOf(digits, from); at >= 0; at = text.indexOf(digits, from)) {
        if (!(at + 1 < text.size() && text.at(at + 1) == pi)) {
            text.replace(at, digits.size(), replacement);
            replaced = true;
        }
        from = at + replacement.size();
    }
    return replaced;
}
