/*
 * Loads two tab-separated tables into memory, answers lookups on them, and puts together file
 * paths under the resource folder. LoadStrings fills the id-to-text table that the string getters
 * read. LoadCalculatorTokens first fills the language columns and then the token tables, whose
 * cells belong to a language by position. Both build their path at the moment of the call, so the
 * resource path must be set beforehand, and for LoadStrings the current language too. The tables
 * carry no lock, so loading must not overlap with lookups from other threads.
 */
#include "core/resources/ZResourceManager.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/resources/TabSeparatedLines.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/Latin1Literal.h"

#include <QFileInfo>

namespace {

constexpr QLatin1String kBadResourceId = Latin1Literal("bad resource ID");

// A "primary,sub" field in hexadecimal as a language id (sub << 10 | primary).
uint16_t LanguagePair(const QString& field, bool& ok)
{
    const QStringList ids = field.split(QLatin1Char(','));
    ok = ids.size() == 2;
    if (!ok) {
        return 0;
    }
    const uint32_t primary = ids[0].toUInt(nullptr, 16);
    const uint32_t sub = ids[1].toUInt(nullptr, 16);
    return static_cast<uint16_t>(primary | (sub << 10));
}

} // namespace

ZResourceManager* ZResourceManager::GetInstance()
{
    static ZResourceManager instance;
    return &instance;
}

QString ZResourceManager::StringsFolder() const
{
    return GetResourcePath().path() + QDir::separator() + QStringLiteral("Strings") + QDir::separator();
}

bool ZResourceManager::LoadStrings(const QString& prefix)
{
    // The old texts go before the file is read, so a failed load leaves the table empty, not in
    // the previous language.
    mStrings.clear();
    const QString language = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
    const QChar mark = language == QLatin1String("tha") ? QChar(0x200B) : QChar(0x200F);
    const QString path = StringsFolder() + prefix + QLatin1Char('_') + language + QStringLiteral(".txt");
    return ForEachTabSeparatedLine(path, [&](const QStringList& parts) {
        // The fields are key, id, text. A line without a text still registers its id with an empty
        // string, so HasString is true for it and GetString returns an empty text instead of the
        // "bad resource ID" one.
        if (parts.size() == 2) {
            mStrings.insert(parts[1].toInt(), QString());
            return true;
        }
        if (parts.size() != 3) {
            return true;
        }
        QString text = parts[2];
        // In the file "~" stands for an invisible mark: a zero-width space for Thai, a
        // right-to-left mark for other languages. U+240A stands for a line break, which a
        // line-based file could not hold directly.
        text.replace(QLatin1Char('~'), mark);
        text.replace(QChar(0x240A), QLatin1Char('\n'));
        // The key and id go on after the replacements, so a "~" in a key stays as written. The two
        // flags are read only here: set them before loading, as changing them later does not alter
        // loaded texts.
        if (mAppendKey) {
            text += QStringLiteral("(%1)").arg(parts[0]);
        }
        if (mAppendId) {
            text += QStringLiteral("(%1)").arg(parts[1]);
        }
        mStrings.insert(parts[1].toInt(), text);
        return true;
    });
}

bool ZResourceManager::LoadCalculatorTokens(const QString& prefix)
{
    bool pairsFound = false;
    bool hasColumn = false;
    const QString path = StringsFolder() + prefix + QStringLiteral("_calc_tokens.txt");
    // The token file is written in the system's own code page, unlike the UTF-8 string files.
    ForEachTabSeparatedLine(
        path,
        [&](const QStringList& fields) {
            // Lines before the "LanguagePairs" line are skipped, because without the columns a
            // cell could not be assigned to a language.
            if (!pairsFound) {
                if (fields[0] != QLatin1String("LanguagePairs")) {
                    return true;
                }
                pairsFound = true;
                hasColumn = fields.size() > 1;
                for (int i = 1; i < fields.size(); ++i) {
                    bool ok = false;
                    const uint16_t language = LanguagePair(fields[i], ok);
                    if (ok) {
                        mLanguages.append(language);
                    }
                }
                return true;
            }
            if (fields.size() <= 2) {
                return true;
            }
            const int32_t id = fields[1].toInt();
            if (fields[0].startsWith(QLatin1String("STR_CALCULATOR_FUNCTION_TOKEN"))) {
                // Cells are kept even when empty, so that a token's position in the list stays
                // equal to its column in mLanguages. Several lines with the same id extend one
                // list.
                mTokens[id] += fields.mid(2);
            } else if (fields[0].startsWith(QLatin1String("STR_QV17_CALCULATOR_FUNCTION_TOKEN"))) {
                // These lines go into a separate flat list that stores the language with each
                // token, so empty cells can be dropped here. Cells beyond the last known language
                // are ignored.
                for (int column = 0; column + 2 < fields.size() && column < mLanguages.size(); ++column) {
                    if (!fields[column + 2].isEmpty()) {
                        mColumnTokens.append({id, mLanguages[column], fields[column + 2]});
                    }
                }
            }
            return true;
        },
        nullptr);
    return pairsFound && hasColumn;
}

QString ZResourceManager::GetString(int id) const
{
    return mStrings.value(id, kBadResourceId);
}

bool ZResourceManager::HasString(int id) const
{
    return mStrings.contains(id);
}

int ZResourceManager::GetStringLength(int id) const
{
    // An unknown id has length 0, not the length of the "bad resource ID" text that GetString
    // would return.
    return mStrings.value(id).size();
}

// The third text is considered only when id2 exists, though id2 may be empty: "A", "" and "C" give
// "A\nC", while an unknown id2 gives just "A".
QString ZResourceManager::GetJoinedString(int id1, int id2, int id3) const
{
    if (!HasString(id1)) {
        return kBadResourceId;
    }
    QString text = GetString(id1);
    if (HasString(id2)) {
        if (!GetString(id2).isEmpty()) {
            text += QLatin1Char('\n') + GetString(id2);
        }
        if (HasString(id3) && !GetString(id3).isEmpty()) {
            text += QLatin1Char('\n') + GetString(id3);
        }
    }
    return text;
}

// The type of the third argument selects the overload: a bool means the blank line, an int is
// taken as a third string id.
QString ZResourceManager::GetJoinedString(int id1, int id2, bool blankLine) const
{
    if (!HasString(id1)) {
        return kBadResourceId;
    }
    QString text = GetString(id1);
    if (HasString(id2) && !GetString(id2).isEmpty()) {
        text += (blankLine ? QStringLiteral("\n\n") : QStringLiteral("\n")) + GetString(id2);
    }
    return text;
}

QString ZResourceManager::GetDateTimeFormat() const
{
    // String 9 of the language file selects the day-first format. Any other text, or no loaded
    // string, gives the month-first one.
    return mStrings.value(9) == QLatin1String("DD_MM_YYYY") ? QStringLiteral("ddd d MMM yyyy hh:mm:ss")
                                                            : QStringLiteral("ddd MMM d yyyy hh:mm:ss");
}

QString ZResourceManager::GetResourceFilePath(const QString& name) const
{
    return GetResourcePath().path() + QDir::separator() + name;
}

QString ZResourceManager::GetImagePath(const QString& name) const
{
    return GetResourceFilePath(QStringLiteral("Images") + QDir::separator() + name);
}

QString ZResourceManager::GetSplashImagePath(const QString& name) const
{
    return GetImagePath(QStringLiteral("Splash") + QDir::separator() + name);
}

// The dot is added here, so the extension is passed without it: "Guide", "pdf" and "deu" give
// "Guide_deu.pdf", or "Guide.pdf" without the language.
QString ZResourceManager::BuildResourcePath(const QString& name, const QString& extension,
                                            const QString& language, bool useLanguage) const
{
    const QString suffix = useLanguage ? QLatin1Char('_') + language + QLatin1Char('.') + extension
                                       : QLatin1Char('.') + extension;
    return GetResourceFilePath(name) + suffix;
}

QString ZResourceManager::BuildLocalizedResourcePath(const QString& name, const QString& extension,
                                                     bool useLanguage) const
{
    return BuildResourcePath(name, extension, ZLocaleSettings::GetInstance().GetLanguageAbbreviation(),
                             useLanguage);
}

// A path matches when its file name or folder contains the first two letters of the language
// abbreviation, compared with case. Later two-letter matches replace earlier ones, until a path
// with the full abbreviation ends the search. For "deu", the list "a_de.txt", "a_deu.txt",
// "b_de.txt" yields "a_deu.txt". An empty list gives a null string.
QString ZResourceManager::PickLanguageFile(const QStringList& paths) const
{
    const QString three = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
    const QString two = three.left(2);
    QString picked;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        const QString folder = info.path();
        // The two letters are the start of the full abbreviation, so this test cannot skip a full
        // match.
        if (!name.contains(two) && !folder.contains(two)) {
            continue;
        }
        picked = path;
        if (name.contains(three) || folder.contains(three)) {
            break;
        }
    }
    if (picked.isNull() && !paths.isEmpty()) {
        picked = paths.first();
    }
    return picked;
}

// Repeats the last token until there is one per language: with three languages, {"sin", "sen"}
// becomes {"sin", "sen", "sen"}. Longer lists are not cut, and an empty list stays empty because
// it has no last token to repeat.
QStringList ZResourceManager::Padded(const QStringList& tokens) const
{
    QStringList padded = tokens;
    while (!padded.isEmpty() && padded.size() < mLanguages.size()) {
        padded.append(padded.last());
    }
    return padded;
}

// The index is a position in the hash's iteration order, which is arbitrary and holds only while
// the table is unchanged. It serves to walk the entries, not to name one. With an index out of
// range, id is left untouched.
QStringList ZResourceManager::GetTokensAt(int index, int& id) const
{
    if (index < 0 || index >= mTokens.size()) {
        return QStringList();
    }
    auto it = mTokens.constBegin();
    std::advance(it, index);
    id = it.key();
    return Padded(it.value());
}

QStringList ZResourceManager::GetTokens(int id) const
{
    return Padded(mTokens.value(id));
}

QStringList ZResourceManager::FindTokenId(uint16_t languageId, const QString& token, int& id) const
{
    // Failure shows as an empty list together with id 0; test the list, since 0 could also be an
    // id from the file.
    id = 0;
    const int column = mLanguages.indexOf(languageId);
    if (column < 0) {
        return QStringList();
    }
    for (auto it = mTokens.constBegin(); it != mTokens.constEnd(); ++it) {
        // The comparison uses the stored list, before padding, so a token repeated by Padded for a
        // later language is not found under that language.
        if (column < it.value().size() && it.value().at(column) == token) {
            id = it.key();
            return Padded(it.value());
        }
    }
    return QStringList();
}

// An index below GetColumnTokenCount can still fail: the entry's id must also have a token list,
// whose first token is returned alongside. On failure the outputs keep their old values.
bool ZResourceManager::GetColumnTokenAt(int index, QString& firstToken, uint16_t& languageId,
                                        QString& token) const
{
    if (index < 0 || index >= mColumnTokens.size()) {
        return false;
    }
    const ColumnToken& entry = mColumnTokens.at(index);
    const auto it = mTokens.constFind(entry.id);
    if (it == mTokens.constEnd() || it.value().isEmpty()) {
        return false;
    }
    firstToken = it.value().first();
    languageId = entry.languageId;
    token = entry.token;
    return true;
}

// Appends to both lists in step, so equal positions belong together. The lists are not cleared
// first, and nothing is added when the id has no entries.
bool ZResourceManager::FindColumnTokens(int id, QStringList& tokens, QList<uint16_t>& languageIds) const
{
    bool found = false;
    for (const ColumnToken& entry : mColumnTokens) {
        if (entry.id == id) {
            tokens.append(entry.token);
            languageIds.append(entry.languageId);
            found = true;
        }
    }
    return found;
}
