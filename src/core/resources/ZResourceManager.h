#pragma once

#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Localizable resources in files under the resource path: interface strings by id from a
// per-language string file, calculator function names per language from a token file, and the
// paths of resource, image and splash files. The program never loads either table, so at run time
// lookups report "bad resource ID" and the token tables are empty.
class ZResourceManager
{
public:
    ZResourceManager() = default;
    virtual ~ZResourceManager() = default;

    // The process-wide instance, built with empty tables on first use.
    static ZResourceManager* GetInstance();

    // Reads resource path/Strings/prefix_<current language>.txt; false when it cannot be opened.
    bool LoadStrings(const QString& prefix);
    // Reads resource path/Strings/prefix_calc_tokens.txt; true when its "LanguagePairs" line names
    // at least one column.
    bool LoadCalculatorTokens(const QString& prefix);
    // Loaded strings get "(key)" and "(id)" appended, to find where a text comes from.
    void SetAppendKey(bool on) { mAppendKey = on; }
    void SetAppendId(bool on) { mAppendId = on; }

    QString GetString(int id) const;
    bool HasString(int id) const;
    int GetStringLength(int id) const;
    QString GetJoinedString(int id1, int id2, int id3) const;
    QString GetJoinedString(int id1, int id2, bool blankLine) const;
    QString GetDateTimeFormat() const;

    QString GetResourceFilePath(const QString& name) const;
    QString GetImagePath(const QString& name) const;
    QString GetSplashImagePath(const QString& name) const;
    QString BuildResourcePath(const QString& name, const QString& extension, const QString& language,
                              bool useLanguage) const;
    QString BuildLocalizedResourcePath(const QString& name, const QString& extension, bool useLanguage) const;
    // The path that best matches the current language; the first one when none does.
    QString PickLanguageFile(const QStringList& paths) const;

    QList<uint16_t> GetLanguageIds() const { return mLanguages; }
    int GetLanguageCount() const { return mLanguages.size(); }
    int GetTokenEntryCount() const { return mTokens.size(); }
    QStringList GetTokensAt(int index, int& id) const;
    QStringList GetTokens(int id) const;
    QStringList FindTokenId(uint16_t languageId, const QString& token, int& id) const;
    int GetColumnTokenCount() const { return mColumnTokens.size(); }
    bool GetColumnTokenAt(int index, QString& firstToken, uint16_t& languageId, QString& token) const;
    bool FindColumnTokens(int id, QStringList& tokens, QList<uint16_t>& languageIds) const;

private:
    struct ColumnToken
    {
        int32_t id;
        uint16_t languageId;
        QString token;
    };

    QString StringsFolder() const;
    QStringList Padded(const QStringList& tokens) const;

    QHash<int32_t, QString> mStrings;
    QList<uint16_t> mLanguages;
    QHash<int32_t, QStringList> mTokens;
    QList<ColumnToken> mColumnTokens;
    bool mAppendKey = false;
    bool mAppendId = false;
};
