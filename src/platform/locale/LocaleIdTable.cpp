#include "platform/locale/LocaleIdTable.h"

namespace {
struct Row
{
    QLocale::Language language;
    QLocale::Country country; // AnyCountry: the language's main entry
    std::uint32_t lcid;
    const char* abbreviation;
};

// The first row of a language is its main entry.
const Row kRows[] = {
    {QLocale::English, QLocale::UnitedStates, 1033, "ENU"},
    {QLocale::English, QLocale::UnitedKingdom, 2057, "ENG"},
    {QLocale::English, QLocale::Australia, 3081, "ENA"},
    {QLocale::English, QLocale::Canada, 4105, "ENC"},
    {QLocale::English, QLocale::NewZealand, 5129, "ENZ"},
    {QLocale::English, QLocale::Ireland, 6153, "ENI"},
    {QLocale::English, QLocale::SouthAfrica, 7177, "ENS"},
    {QLocale::English, QLocale::India, 16393, "ENN"},
    {QLocale::German, QLocale::Germany, 1031, "DEU"},
    {QLocale::German, QLocale::Switzerland, 2055, "DES"},
    {QLocale::German, QLocale::Austria, 3079, "DEA"},
    {QLocale::German, QLocale::Luxembourg, 4103, "DEL"},
    {QLocale::German, QLocale::Liechtenstein, 5127, "DEC"},
    {QLocale::French, QLocale::France, 1036, "FRA"},
    {QLocale::French, QLocale::Belgium, 2060, "FRB"},
    {QLocale::French, QLocale::Canada, 3084, "FRC"},
    {QLocale::French, QLocale::Switzerland, 4108, "FRS"},
    {QLocale::French, QLocale::Luxembourg, 5132, "FRL"},
    {QLocale::Spanish, QLocale::Spain, 3082, "ESN"},
    {QLocale::Spanish, QLocale::Mexico, 2058, "ESM"},
    {QLocale::Spanish, QLocale::Argentina, 11274, "ESS"},
    {QLocale::Spanish, QLocale::Colombia, 9226, "ESO"},
    {QLocale::Spanish, QLocale::Chile, 13322, "ESL"},
    {QLocale::Spanish, QLocale::UnitedStates, 21514, "EST"},
    {QLocale::Italian, QLocale::Italy, 1040, "ITA"},
    {QLocale::Italian, QLocale::Switzerland, 2064, "ITS"},
    {QLocale::Portuguese, QLocale::Brazil, 1046, "PTB"},
    {QLocale::Portuguese, QLocale::Portugal, 2070, "PTG"},
    {QLocale::Dutch, QLocale::Netherlands, 1043, "NLD"},
    {QLocale::Dutch, QLocale::Belgium, 2067, "NLB"},
    {QLocale::Danish, QLocale::AnyCountry, 1030, "DAN"},
    {QLocale::NorwegianBokmal, QLocale::AnyCountry, 1044, "NOR"},
    {QLocale::NorwegianNynorsk, QLocale::AnyCountry, 2068, "NON"},
    {QLocale::Swedish, QLocale::Sweden, 1053, "SVE"},
    {QLocale::Swedish, QLocale::Finland, 2077, "SVF"},
    {QLocale::Finnish, QLocale::AnyCountry, 1035, "FIN"},
    {QLocale::Czech, QLocale::AnyCountry, 1029, "CSY"},
    {QLocale::Polish, QLocale::AnyCountry, 1045, "PLK"},
    {QLocale::Russian, QLocale::AnyCountry, 1049, "RUS"},
    {QLocale::Turkish, QLocale::AnyCountry, 1055, "TRK"},
    {QLocale::Japanese, QLocale::AnyCountry, 1041, "JPN"},
    {QLocale::Korean, QLocale::AnyCountry, 1042, "KOR"},
    {QLocale::Chinese, QLocale::China, 2052, "CHS"},
    {QLocale::Chinese, QLocale::Taiwan, 1028, "CHT"},
    {QLocale::Chinese, QLocale::HongKong, 3076, "ZHH"},
    {QLocale::Chinese, QLocale::Singapore, 4100, "ZHI"},
    {QLocale::Arabic, QLocale::SaudiArabia, 1025, "ARA"},
    {QLocale::Arabic, QLocale::Egypt, 3073, "ARE"},
    {QLocale::Hebrew, QLocale::AnyCountry, 1037, "HEB"},
    {QLocale::Greek, QLocale::AnyCountry, 1032, "ELL"},
    {QLocale::Thai, QLocale::AnyCountry, 1054, "THA"},
    {QLocale::Vietnamese, QLocale::AnyCountry, 1066, "VIT"},
    {QLocale::Estonian, QLocale::AnyCountry, 1061, "ETI"},
    {QLocale::Ukrainian, QLocale::AnyCountry, 1058, "UKR"},
    {QLocale::Slovak, QLocale::AnyCountry, 1051, "SKY"},
    {QLocale::Kazakh, QLocale::AnyCountry, 1087, "KKZ"},
    {QLocale::Hungarian, QLocale::AnyCountry, 1038, "HUN"},
    {QLocale::Somali, QLocale::AnyCountry, 1143, "SOM"},
    {QLocale::Catalan, QLocale::AnyCountry, 1027, "CAT"},
    {QLocale::Galician, QLocale::AnyCountry, 1110, "GLC"},
    {QLocale::Romanian, QLocale::AnyCountry, 1048, "ROM"},
    {QLocale::Croatian, QLocale::AnyCountry, 1050, "HRV"},
    {QLocale::Bulgarian, QLocale::AnyCountry, 1026, "BGR"},
    {QLocale::Slovenian, QLocale::AnyCountry, 1060, "SLV"},
    {QLocale::Lithuanian, QLocale::AnyCountry, 1063, "LTH"},
    {QLocale::Latvian, QLocale::AnyCountry, 1062, "LVI"},
    {QLocale::Indonesian, QLocale::AnyCountry, 1057, "IND"},
    {QLocale::Hindi, QLocale::AnyCountry, 1081, "HIN"},
    {QLocale::Persian, QLocale::AnyCountry, 1065, "FAR"},
};

LocaleIdEntry EntryOf(const Row& row)
{
    return {row.lcid, QString::fromLatin1(row.abbreviation)};
}
} // namespace

LocaleIdEntry LookUpLocaleId(QLocale::Language language, QLocale::Country country)
{
    const Row* main = nullptr;
    for (const Row& row : kRows) {
        if (row.language != language) {
            continue;
        }
        if (row.country == country) {
            return EntryOf(row);
        }
        if (main == nullptr) {
            main = &row;
        }
    }
    if (main != nullptr) {
        return EntryOf(*main);
    }
    if (language == QLocale::C || language == QLocale::AnyLanguage) {
        return EntryOf(kRows[0]);
    }
    return {0x1000, QStringLiteral("ZZZ")};
}
