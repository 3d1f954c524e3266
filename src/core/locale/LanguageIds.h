#pragma once

#include <QString>

// Mappings between Windows-style locale and language ids, interface-language tags and the program's
// three-letter language codes ("enu", "dex", ...).

// Primary and sub-language id of a known locale id; unknown ids leave both outputs untouched.
void MapLocaleId(int lcid, int& primaryLanguageId, int& subLanguageId);
// Code and ids of an interface-language tag such as "de-AT"; false (outputs untouched) when no rule matches.
bool MapUiLanguageName(const QString& name, QString& code, int& primaryLanguageId, int& subLanguageId);
// The code of MapUiLanguageName, or "enu".
QString MapUiLanguageNameOrEnglish(const QString& name);

bool IsValidPrimaryLanguageId(int id);
bool IsValidSubLanguageId(int primaryLanguageId, int subLanguageId);
