#include "datasheets/DatasheetLocalizer.h"

#include "datasheets/DatasheetLanguageFile.h"
#include "datasheets/ZHWResourceInfo.h"
#include "files/FileManager.h"

#include <cstdio>

namespace {
constexpr int kUnresolved = -3;
constexpr int kNoUnit = -1;
constexpr int kUnknownName = -1;
constexpr int kUnitless = 0;
constexpr int kPhId = 20;
constexpr int kLogicStateId = 68;
constexpr int kUnitGroupBits = 0xFF00;

const char kLanguageFileName[] = "datasheet.lang";

template <typename Map> std::string NameOrEmpty(const Map& names, const typename Map::key_type& key)
{
    const auto found = names.find(key);
    return found == names.end() ? std::string() : found->second;
}

template <typename Map, typename Value>
bool TryFind(const Map& table, const typename Map::key_type& key, Value& value)
{
    const auto found = table.find(key);
    if (found == table.end()) {
        return false;
    }
    value = found->second;
    return true;
}
} // namespace

template <typename Map>
typename Map::mapped_type DatasheetLocalizer::Learn(Map& table, const typename Map::key_type& key,
                                                    const typename Map::mapped_type& placeholder)
{
    const auto found = table.find(key);
    if (found != table.end()) {
        return found->second;
    }
    // Keys come from files and devices: without a bound, a long run would keep every one it met.
    if (table.size() >= kMaxTableEntries) {
        if (!mTableFullLogged) {
            mTableFullLogged = true;
            std::printf("Localization: a reference table holds %zu entries; further keys are not kept\n",
                        table.size());
            std::fflush(stdout);
        }
        return placeholder;
    }
    return table.emplace(key, placeholder).first->second;
}

DatasheetLocalizer* DatasheetLocalizer::GetInstance()
{
    static std::once_flag once;
    // Never deleted: names may be asked for until the process ends.
    static DatasheetLocalizer* instance = nullptr;
    std::call_once(once, [] { instance = new DatasheetLocalizer; });
    return instance;
}

DatasheetLocalizer::DatasheetLocalizer(std::string languageFilePath)
    : mLanguageFilePath(std::move(languageFilePath))
{
    const std::pair<int, int> language = FileManager::readLocaleLanguage(std::string());
    LoadLanguage(language.first, language.second);
    FillReferenceTables();
}

std::string DatasheetLocalizer::LanguageFilePath() const
{
    if (!mLanguageFilePath.empty()) {
        return mLanguageFilePath;
    }
    return ZHWResourceInfo::GetInstance()->GetDatasheetFolder().toStdString() + kLanguageFileName;
}

void DatasheetLocalizer::LoadLanguage(int language, int subLanguage)
{
    std::lock_guard<std::mutex> lock(mLock);
    mLocalizedUnitTexts.clear();
    mMeasurementNames.clear();
    mUnitNames.clear();
    mSensorNames.clear();
    if (mFileSize == 0) {
        const std::string path = LanguageFilePath();
        // A missing file is no special case: the parse below reports the empty block.
        QByteArray bytes;
        qint64 size = 0;
        if (FileManager::readBinaryFile(path, bytes, size) && size > 0 && size == bytes.size()) {
            mFileBytes = std::move(bytes);
            mFileSize = static_cast<std::uint64_t>(size);
        } else {
            // Nothing is kept of a failed read, so the next load reads the file again.
            mFileBytes.clear();
            mFileSize = 0;
        }
    }
    DatasheetLanguageNames names;
    ReadDatasheetLanguage(mFileSize == 0 ? nullptr : reinterpret_cast<unsigned char*>(mFileBytes.data()),
                          mFileSize, language, subLanguage, names);
    mLocalizedUnitTexts = std::move(names.localizedUnitTexts);
    mMeasurementNames = std::move(names.measurementNames);
    mUnitNames = std::move(names.unitNames);
    mSensorNames = std::move(names.sensorNames);
}

void DatasheetLocalizer::ReloadLanguage()
{
    const std::pair<int, int> language = FileManager::readLocaleLanguage(std::string());
    LoadLanguage(language.first, language.second);
}

std::string DatasheetLocalizer::GetSensorName(int sensorId) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return NameOrEmpty(mSensorNames, sensorId);
}

std::string DatasheetLocalizer::GetMeasurementName(int sensorId, int measurementIndex) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return NameOrEmpty(mMeasurementNames, std::make_pair(sensorId, measurementIndex));
}

std::string DatasheetLocalizer::GetUnitName(int sensorId, int index) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return NameOrEmpty(mUnitNames, std::make_pair(sensorId, index));
}

std::string DatasheetLocalizer::GetLocalizedUnitText(const std::string& englishUnitText) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return NameOrEmpty(mLocalizedUnitTexts, englishUnitText);
}

std::pair<double, double> DatasheetLocalizer::GetUnitScaleAndOffset(int unitCode)
{
    std::lock_guard<std::mutex> lock(mLock);
    return Learn(mUnitScales, unitCode, std::make_pair(0.0, 0.0));
}

int DatasheetLocalizer::GetStandardMeasurementId(const std::string& measurementName) const
{
    int id = kUnknownName;
    TryGetStandardMeasurementId(measurementName, id);
    return id;
}

bool DatasheetLocalizer::TryGetStandardMeasurementId(const std::string& measurementName, int& id) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return TryFind(mStandardMeasurementIds, measurementName, id);
}

int DatasheetLocalizer::GetStandardDefaultUnit(int standardMeasurementId)
{
    std::lock_guard<std::mutex> lock(mLock);
    return Learn(mStandardDefaultUnits, standardMeasurementId, kUnitless);
}

bool DatasheetLocalizer::TryGetStandardDefaultUnit(int standardMeasurementId, int& unitCode) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return TryFind(mStandardDefaultUnits, standardMeasurementId, unitCode);
}

int DatasheetLocalizer::GetSensorMeasurementType(int sensorId, int measurementIndex)
{
    std::lock_guard<std::mutex> lock(mLock);
    return Learn(mSensorMeasurementDefaults, std::make_pair(sensorId, measurementIndex), std::make_pair(0, 0))
        .first;
}

bool DatasheetLocalizer::TryGetSensorMeasurementDefaults(int sensorId, int measurementIndex,
                                                         std::pair<int, int>& defaults) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return TryFind(mSensorMeasurementDefaults, std::make_pair(sensorId, measurementIndex), defaults);
}

std::pair<int, int> DatasheetLocalizer::ResolveMeasurement(int sensorId, int measurementIndex,
                                                           const std::string& measurementName,
                                                           const std::string& unitText)
{
    std::lock_guard<std::mutex> lock(mLock);
    std::pair<int, int> result(kUnresolved, kUnresolved);
    if (TryFind(mSensorMeasurementDefaults, std::make_pair(sensorId, measurementIndex), result)) {
        return result;
    }
    const auto unitEntry = unitText.empty() ? mUnitTexts.end() : mUnitTexts.find(unitText);
    const auto nameEntry = mStandardMeasurementIds.find(measurementName);
    if (nameEntry != mStandardMeasurementIds.end()) {
        result.first = nameEntry->second;
        if (result.first == kPhId || result.first == kLogicStateId) {
            result.second = kUnitless;
        }
    } else if (unitEntry != mUnitTexts.end()) {
        result.first = unitEntry->second.first;
    }
    if (unitEntry != mUnitTexts.end()) {
        result.second = unitEntry->second.second;
    }
    if (result.first == kUnresolved) {
        Learn(mStandardMeasurementIds, measurementName, kUnresolved);
    }
    if (result.second == kUnresolved) {
        Learn(mUnitTexts, unitText, std::make_pair(result.first, kUnresolved));
        result.first = kUnresolved;
    }
    return result;
}

std::pair<int, int> DatasheetLocalizer::GetUnitTypeAndCode(const std::string& unitText)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!unitText.empty()) {
        return Learn(mUnitTexts, unitText, std::make_pair(kUnresolved, kUnresolved));
    }
    std::pair<int, int> entry(kUnresolved, kUnresolved);
    TryFind(mUnitTexts, unitText, entry);
    return entry;
}

int DatasheetLocalizer::GetUnitType(const std::string& unitText)
{
    return GetUnitTypeAndCode(unitText).first;
}

int DatasheetLocalizer::GetUnitCode(const std::string& unitText)
{
    return GetUnitTypeAndCode(unitText).second;
}

bool DatasheetLocalizer::TryGetUnitEntry(const std::string& unitText, std::pair<int, int>& entry) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return TryFind(mUnitTexts, unitText, entry);
}

bool DatasheetLocalizer::TryGetUnitType(const std::string& unitText, int& id) const
{
    std::pair<int, int> entry;
    if (!TryGetUnitEntry(unitText, entry)) {
        return false;
    }
    id = entry.first;
    return true;
}

bool DatasheetLocalizer::TryGetUnitCode(const std::string& unitText, int& unitCode) const
{
    std::pair<int, int> entry;
    if (!TryGetUnitEntry(unitText, entry)) {
        return false;
    }
    unitCode = entry.second;
    return true;
}

int DatasheetLocalizer::UnitStringId(int unitCode)
{
    return Learn(mUnitStringIds, unitCode, 0);
}

int DatasheetLocalizer::GetUnitStringId(int unitCode)
{
    std::lock_guard<std::mutex> lock(mLock);
    return UnitStringId(unitCode);
}

std::vector<std::pair<int, int>> DatasheetLocalizer::GetUnitFamily(int unitCode)
{
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::pair<int, int>> family;
    if (unitCode == kUnresolved) {
        family.emplace_back(kUnresolved, 0);
    } else if (unitCode == kUnitless) {
        family.emplace_back(kUnitless, kNoUnit);
    } else if (unitCode != kNoUnit) {
        for (const int known : mKnownUnits) {
            if (((known ^ unitCode) & kUnitGroupBits) == 0 && mUnitScales.count(known) != 0) {
                family.emplace_back(known, UnitStringId(known));
            }
        }
    }
    return family;
}
