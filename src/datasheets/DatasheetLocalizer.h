#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Names of hardware datasheets in the user's language, read from "datasheet.lang", and the built-in
// English vocabulary of measurements and units with its standard ids, unit codes, scales and string ids.
class DatasheetLocalizer
{
public:
    // The process-wide localizer over the datasheet folder's file; made once, kept to the process end.
    static DatasheetLocalizer* GetInstance();

    // A localizer over the given language file; an empty path means the datasheet folder's.
    explicit DatasheetLocalizer(std::string languageFilePath = std::string());
    DatasheetLocalizer(const DatasheetLocalizer&) = delete;
    DatasheetLocalizer& operator=(const DatasheetLocalizer&) = delete;

    // Replaces the names with those of the language; the file is read until one read succeeds.
    void LoadLanguage(int language, int subLanguage);
    // LoadLanguage with the language of the user's locale settings.
    void ReloadLanguage();

    // Empty when the loaded language has no such name.
    std::string GetSensorName(int sensorId) const;
    std::string GetMeasurementName(int sensorId, int measurementIndex) const;
    std::string GetUnitName(int sensorId, int index) const;
    std::string GetLocalizedUnitText(const std::string& englishUnitText) const;

    // Lookups of the reference tables. Those that are not Try… learn an absent key with a placeholder
    // value that later lookups see, until the table holds this many entries; past that an absent key
    // gets the placeholder without being kept (logged once).
    static constexpr std::size_t kMaxTableEntries = 16384;
    std::pair<double, double> GetUnitScaleAndOffset(int unitCode);
    int GetStandardMeasurementId(const std::string& measurementName) const;
    bool TryGetStandardMeasurementId(const std::string& measurementName, int& id) const;
    int GetStandardDefaultUnit(int standardMeasurementId);
    bool TryGetStandardDefaultUnit(int standardMeasurementId, int& unitCode) const;
    int GetSensorMeasurementType(int sensorId, int measurementIndex);
    bool TryGetSensorMeasurementDefaults(int sensorId, int measurementIndex,
                                         std::pair<int, int>& defaults) const;
    // (standard measurement id, unit code), -3 for what stays unresolved.
    std::pair<int, int> ResolveMeasurement(int sensorId, int measurementIndex,
                                           const std::string& measurementName, const std::string& unitText);
    std::pair<int, int> GetUnitTypeAndCode(const std::string& unitText);
    int GetUnitType(const std::string& unitText);
    bool TryGetUnitType(const std::string& unitText, int& id) const;
    int GetUnitCode(const std::string& unitText);
    bool TryGetUnitCode(const std::string& unitText, int& unitCode) const;
    int GetUnitStringId(int unitCode);
    // The known units of the unit's group as (unit code, string id).
    std::vector<std::pair<int, int>> GetUnitFamily(int unitCode);

private:
    void FillReferenceTables();
    std::string LanguageFilePath() const;
    bool TryGetUnitEntry(const std::string& unitText, std::pair<int, int>& entry) const;
    int UnitStringId(int unitCode);
    // The entry of the key, learning it with the placeholder while the table has room.
    template <typename Map>
    typename Map::mapped_type Learn(Map& table, const typename Map::key_type& key,
                                    const typename Map::mapped_type& placeholder);

    // Held by every operation: the name tables are replaced and the reference tables learn keys while
    // the bridge and the request workers read them.
    mutable std::mutex mLock;
    std::string mLanguageFilePath;

    // The whole language file; empty until a read has succeeded, so a failed read is tried again.
    QByteArray mFileBytes;
    std::uint64_t mFileSize = 0;
    std::map<int, std::pair<double, double>> mUnitScales;
    std::map<int, int> mStandardDefaultUnits;
    std::map<std::pair<int, int>, std::pair<int, int>> mSensorMeasurementDefaults;
    std::map<std::string, std::pair<int, int>> mUnitTexts;
    std::vector<int> mKnownUnits;
    std::map<std::string, std::string> mLocalizedUnitTexts;
    std::map<std::pair<int, int>, std::string> mMeasurementNames;
    std::map<std::pair<int, int>, std::string> mUnitNames;
    std::map<int, std::string> mSensorNames;
    std::map<int, int> mUnitStringIds;
    std::map<std::string, int> mStandardMeasurementIds;
    bool mTableFullLogged = false;
};
