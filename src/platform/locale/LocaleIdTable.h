#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

// The Windows-style locale id and three-letter language abbreviation ("ENU", 1033) of a language and
// country, the terms in which the engine reads the user's locale.
struct LocaleIdEntry
{
    std::uint32_t mLcid;
    QString mAbbreviation;
};

// The country's own entry, else the language's main entry, else English (United States) for the C
// locale and a custom id (0x1000, "ZZZ") for languages the table does not know.
LocaleIdEntry LookUpLocaleId(QLocale::Language language, QLocale::Country country);
