#include "datasheets/DatasheetLanguageFile.h"
#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/LanguageFileBuilder.h"
#include "datasheets/Printed.h"

#include "core/settings/ApplicationPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

// The degree sign and C in UTF-8.
const char kDegreesC[] = "\302\260C";
constexpr std::uint16_t kEnglish = 0x0409;
constexpr std::uint16_t kGerman = 0x0407;

bool WriteFile(const QString& path, const std::vector<unsigned char>& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

// An English block and a German block for sensor 42, which has two measurements and three units.
LanguageFileBuilder TwoLanguages()
{
    LanguageFileBuilder file;
    file.Language(kEnglish, "English")
        .Sensor(42, u"Thermometer")
        .Measurement(0, u"Temperature")
        .Measurement(1, u"Voltage")
        .Unit(0, u"V")
        .Unit(1, u"mV")
        .Unit(2, u"\u00B0C");
    file.Language(kGerman, "Deutsch")
        .Sensor(42, u"Thermometer (de)")
        .Measurement(0, u"Temperatur")
        .Unit(0, u"V (de)")
        .Unit(1, u"mV (de)");
    return file;
}

class DatasheetLocalizerTest : public testing::Test
{
protected:
    QString LanguagePath() const { return mFolder.filePath("datasheet.lang"); }

    // A localizer over the test's language file, loaded with the language asked for.
    std::unique_ptr<DatasheetLocalizer> LoadedWith(LanguageFileBuilder& file, int language, int subLanguage)
    {
        EXPECT_TRUE(WriteFile(LanguagePath(), file.Bytes()));
        auto localizer = std::make_unique<DatasheetLocalizer>(LanguagePath().toStdString());
        localizer->LoadLanguage(language, subLanguage);
        return localizer;
    }

    QTemporaryDir mFolder;
};

TEST_F(DatasheetLocalizerTest, ChosenLanguageNamesAndUnitTextsPairWithEnglishByPosition)
{
    LanguageFileBuilder file = TwoLanguages();
    // One German unit more than English has; it has no English partner.
    file.Unit(7, u"extra");
    file.Unit(8, u"extra 2");
    file.Unit(9, u"extra 3");
    auto localizer = LoadedWith(file, 7, 1);

    EXPECT_EQ(localizer->GetSensorName(42), "Thermometer (de)");
    EXPECT_EQ(localizer->GetMeasurementName(42, 0), "Temperatur");
    EXPECT_EQ(localizer->GetMeasurementName(42, 1), "");
    EXPECT_EQ(localizer->GetUnitName(42, 1), "mV (de)");
    EXPECT_EQ(localizer->GetLocalizedUnitText("V"), "V (de)");
    EXPECT_EQ(localizer->GetLocalizedUnitText("mV"), "mV (de)");
    // The third English unit text is the German "extra" by position.
    EXPECT_EQ(localizer->GetLocalizedUnitText(kDegreesC), "extra");
    EXPECT_EQ(localizer->GetUnitName(42, 9), "extra 3");
    EXPECT_EQ(localizer->GetLocalizedUnitText("extra 3"), "");

    // Fewer German units than English: the rest map to themselves.
    LanguageFileBuilder shorter = TwoLanguages();
    localizer = LoadedWith(shorter, 7, 1);
    EXPECT_EQ(localizer->GetLocalizedUnitText(kDegreesC), kDegreesC);

    localizer->LoadLanguage(9, 1);
    EXPECT_EQ(localizer->GetSensorName(42), "Thermometer");
    EXPECT_EQ(localizer->GetMeasurementName(42, 1), "Voltage");
    EXPECT_EQ(localizer->GetUnitName(42, 2), kDegreesC);
    EXPECT_EQ(localizer->GetLocalizedUnitText("mV"), "mV");

    // A language the file does not hold: no names, English unit texts map to themselves.
    localizer->LoadLanguage(12, 1);
    EXPECT_EQ(localizer->GetSensorName(42), "");
    EXPECT_EQ(localizer->GetUnitName(42, 0), "");
    EXPECT_EQ(localizer->GetLocalizedUnitText("V"), "V");
}

TEST_F(DatasheetLocalizerTest, TheCurrentSensorCarriesAcrossRecordsAndLanguageBlocks)
{
    LanguageFileBuilder file;
    file.Language(kEnglish).Measurement(3, u"Before any sensor").Sensor(5, u"Five").Sensor(9, u"Nine");
    file.Language(kGerman).Measurement(1, u"Neun eins").Unit(2, u"Neun Einheit").Sensor(5, u"F\u00FCnf");
    file.Measurement(4, u"F\u00FCnf vier").Sensor(5, u"F\u00FCnf again");
    auto localizer = LoadedWith(file, 9, 1);
    EXPECT_EQ(localizer->GetMeasurementName(0, 3), "Before any sensor");

    localizer->LoadLanguage(7, 1);
    EXPECT_EQ(localizer->GetMeasurementName(9, 1), "Neun eins");
    EXPECT_EQ(localizer->GetUnitName(9, 2), "Neun Einheit");
    EXPECT_EQ(localizer->GetMeasurementName(5, 4), "F\xC3\xBCnf vier");
    EXPECT_EQ(localizer->GetSensorName(5), "F\xC3\xBCnf");
}

TEST_F(DatasheetLocalizerTest, RecordsOutsideAKnownLanguageAndUnusedKindsAreReadPast)
{
    LanguageFileBuilder file;
    file.Sensor(1, u"Before any header");
    file.Language(0x0400).Sensor(2, u"Neutral");
    file.Language(kEnglish);
    file.Kind(9).Sensor(3, u"After kind 9");
    file.Kind(4).U16(77).Text16(u"ignored").Kind(5).U16(1).U16(2).Sensor(4, u"After kinds 4 and 5");
    auto localizer = LoadedWith(file, 0, 1);
    EXPECT_EQ(localizer->GetSensorName(2), "");
    EXPECT_EQ(localizer->GetSensorName(1), "");

    localizer->LoadLanguage(9, 1);
    EXPECT_EQ(localizer->GetSensorName(1), "");
    EXPECT_EQ(localizer->GetSensorName(2), "");
    EXPECT_EQ(localizer->GetSensorName(3), "After kind 9");
    EXPECT_EQ(localizer->GetSensorName(4), "After kinds 4 and 5");
}

TEST_F(DatasheetLocalizerTest, NamesAreCutToSixtyFourUnitsAndTheFirstOfTwoWins)
{
    const std::u16string sixtyFive(65, u'n');
    std::u16string surrogateAt64(63, u's');
    surrogateAt64 += u"\U0001F600";
    LanguageFileBuilder file;
    file.Language(kEnglish)
        .Sensor(1, sixtyFive)
        .Sensor(2, surrogateAt64)
        .Sensor(3, u"first")
        .Sensor(3, u"second");
    auto localizer = LoadedWith(file, 9, 1);
    EXPECT_EQ(localizer->GetSensorName(1), std::string(64, 'n'));
    EXPECT_EQ(localizer->GetSensorName(2), std::string(63, 's'));
    EXPECT_EQ(localizer->GetSensorName(3), "first");
}

TEST_F(DatasheetLocalizerTest, AStrayLastByteIsReportedAndTheRecordsBeforeItKept)
{
    LanguageFileBuilder file = TwoLanguages();
    file.Byte(0x01);
    std::unique_ptr<DatasheetLocalizer> localizer;
    const std::string printed = Printed([&] { localizer = LoadedWith(file, 7, 1); });
    EXPECT_NE(printed.find("READ ERROR 1\n"), std::string::npos) << printed;
    EXPECT_EQ(localizer->GetUnitName(42, 1), "mV (de)");
}

TEST_F(DatasheetLocalizerTest, AMissingOrEmptyFileIsReadAgainByTheNextLoad)
{
    const std::string path = LanguagePath().toStdString();
    const std::string failed = "Localization Failed. Could not read file.";
    std::unique_ptr<DatasheetLocalizer> localizer;
    // An absent file and an empty one are reported alike, with no line end of their own.
    std::string printed = Printed([&] { localizer = std::make_unique<DatasheetLocalizer>(path); });
    EXPECT_EQ(printed, failed);
    EXPECT_EQ(localizer->GetSensorName(42), "");
    // The reference tables do not depend on the file.
    EXPECT_EQ(localizer->GetStandardMeasurementId("Voltage"), 3);
    printed = Printed([&] { localizer->ReloadLanguage(); });
    EXPECT_EQ(printed, failed);

    ASSERT_TRUE(WriteFile(LanguagePath(), {}));
    printed = Printed([&] { localizer->LoadLanguage(9, 1); });
    EXPECT_EQ(printed, failed);

    LanguageFileBuilder file = TwoLanguages();
    ASSERT_TRUE(WriteFile(LanguagePath(), file.Bytes()));
    localizer->LoadLanguage(9, 1);
    EXPECT_EQ(localizer->GetSensorName(42), "Thermometer");

    // Once read, the bytes in memory serve every later load.
    ASSERT_TRUE(QFile::remove(LanguagePath()));
    localizer->LoadLanguage(7, 1);
    EXPECT_EQ(localizer->GetSensorName(42), "Thermometer (de)");
}

// Record boundaries of a sample file: each cut keeps the whole records before it.
TEST(DatasheetLanguageFileTest, EveryTruncationKeepsTheWholeRecordsBeforeTheCut)
{
    LanguageFileBuilder file;
    file.Language(kEnglish, "English");
    std::vector<std::pair<std::size_t, std::size_t>> records;
    for (std::uint16_t id = 1; id <= 6; ++id) {
        const std::size_t start = file.Bytes().size();
        file.Sensor(id, u"sensor " + std::u16string(id, u'*'));
        records.emplace_back(start, file.Bytes().size());
    }
    const std::vector<unsigned char> whole = file.Bytes();
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        std::vector<unsigned char> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        DatasheetLanguageNames names;
        const std::string printed = Printed([&] {
            ReadDatasheetLanguage(bytes.empty() ? nullptr : bytes.data(), bytes.size(), 9, 1, names);
        });
        for (std::size_t i = 0; i < records.size(); ++i) {
            const int id = static_cast<int>(i + 1);
            if (records[i].second <= cut) {
                EXPECT_EQ(names.sensorNames[id], "sensor " + std::string(i + 1, '*')) << "cut " << cut;
            } else if (records[i].first + 4 > cut) {
                EXPECT_EQ(names.sensorNames.count(id), 0u) << "cut " << cut;
            }
            // Half a kind is reported; a record cut inside its number is dropped silently.
            const std::size_t into = cut - records[i].first;
            if (cut > records[i].first && into == 1) {
                EXPECT_EQ(printed, "READ ERROR 1\n") << "cut " << cut;
            } else if (cut > records[i].first && into < 4) {
                EXPECT_EQ(printed, "") << "cut " << cut;
            }
        }
    }
}

TEST(DatasheetLanguageFileTest, DamagedFilesNeverCrashAndNamesStayWithinSixtyFourUnits)
{
    LanguageFileBuilder sample = TwoLanguages();
    sample.Kind(4).U16(3).Text16(u"four").Kind(5).U16(1).U16(2).Kind(0x7777);
    const std::vector<unsigned char> whole = sample.Bytes();
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        std::vector<unsigned char> bytes = whole;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<unsigned char>(random());
                break;
            case 1:
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<unsigned char>(random()));
            }
        }
        for (const auto& language : {std::make_pair(9, 1), std::make_pair(7, 1)}) {
            DatasheetLanguageNames names;
            Printed([&] {
                ReadDatasheetLanguage(bytes.data(), bytes.size(), language.first, language.second, names);
            });
            for (const auto& entry : names.sensorNames) {
                ASSERT_LE(entry.second.size(), 64u * 3u);
            }
        }
    }
}

TEST_F(DatasheetLocalizerTest, LearningLookupsAndLoadsFromSeveralThreadsKeepEveryEntry)
{
    LanguageFileBuilder file = TwoLanguages();
    auto localizer = LoadedWith(file, 9, 1);
    constexpr int kThreads = 4;
    constexpr int kCodesPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&localizer, t] {
            for (int i = 0; i < kCodesPerThread; ++i) {
                const int code = 100000 + t * kCodesPerThread + i;
                localizer->GetUnitScaleAndOffset(code);
                localizer->GetUnitStringId(code);
                localizer->ResolveMeasurement(1, code, "name " + std::to_string(code),
                                              "unit " + std::to_string(code));
                localizer->GetUnitFamily(1025);
                if (i % 50 == 0) {
                    localizer->LoadLanguage(t % 2 == 0 ? 9 : 7, 1);
                }
                localizer->GetSensorName(42);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int code = 100000; code < 100000 + kThreads * kCodesPerThread; ++code) {
        int unitType = 0;
        ASSERT_TRUE(localizer->TryGetUnitType("unit " + std::to_string(code), unitType)) << code;
        int id = 0;
        ASSERT_TRUE(localizer->TryGetStandardMeasurementId("name " + std::to_string(code), id)) << code;
        EXPECT_EQ(id, -3);
    }
    // Every learned scale shows in the family of its group.
    EXPECT_EQ(localizer->GetUnitFamily(1025).size(), 3u);
}

TEST(DatasheetLocalizerInstanceTest, TheProcessLocalizerIsMadeOnceAndReadsTheDatasheetFolder)
{
    QTemporaryDir resources;
    ASSERT_TRUE(QDir(resources.path()).mkpath("Sensors"));
    LanguageFileBuilder file = TwoLanguages();
    ASSERT_TRUE(WriteFile(resources.filePath("Sensors/datasheet.lang"), file.Bytes()));
    const QString previous = GetCommonResourcePath();
    SetCommonResourcePath(resources.path());

    std::vector<DatasheetLocalizer*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = DatasheetLocalizer::GetInstance(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (DatasheetLocalizer* localizer : seen) {
        EXPECT_EQ(localizer, seen.front());
    }
    seen.front()->LoadLanguage(7, 1);
    EXPECT_EQ(seen.front()->GetSensorName(42), "Thermometer (de)");
    SetCommonResourcePath(previous);
}

} // namespace
