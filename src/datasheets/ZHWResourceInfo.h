#pragma once

#include "datasheets/IDatasheetStrings.h"

#include <QList>
#include <QMap>
#include <QReadWriteLock>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>

class ZDatasheetDatabase;

// A unit code (unit group id × 256 + unit id) with the generic measurement that stands for it: the
// value of the localised name indexes.
struct UnitMeasurementPair
{
    int32_t mUnitCode = 0;
    int32_t mGenericMeasurementId = 0;
};

// The clickable area of one channel on an interface picture, in picture pixels.
struct ChannelHitRect
{
    QRect mRect;
    int32_t mChannelId = 0;
};

// An interface picture with the areas of its channels, in document order.
struct InterfaceImageInfo
{
    int32_t mInterfaceId = 0;
    QString mImagePath;
    QList<ChannelHitRect> mChannelHitRects;
};

typedef QMap<QString, QString> ResourceStringMap;
typedef QMap<QString, UnitMeasurementPair> LocalizedNameIndex;

// The hardware resource strings: display texts in the user's language for the tags and ids of the
// datasheets, read from "DatasheetStrings_<language>.txt", and the resource folders, pictures and name
// indexes of the hardware. Any thread may look up; a reload swaps all tables at once under the lock.
class ZHWResourceInfo : public IDatasheetStrings
{
public:
    // Made once on first use, from any thread; lives until the process exits.
    static ZHWResourceInfo* GetInstance();

    // A service of its own that reads its strings from that file in place of the language's file and
    // names ids with that database (null: the process-wide one); for tools and tests.
    explicit ZHWResourceInfo(const QString& stringsFilePath, const ZDatasheetDatabase* database = nullptr);
    ~ZHWResourceInfo() override;
    ZHWResourceInfo(const ZHWResourceInfo&) = delete;
    ZHWResourceInfo& operator=(const ZHWResourceInfo&) = delete;

    // Empties every table and index, then reads the string files again.
    void ReloadStrings() override;
    // Stands around a tag that has no string; "?" until the bridge empties it.
    void SetMissingMarker(const QString& marker);

    // The common resource folder, "/", "Sensors", "/".
    QString GetDatasheetFolder() const override;
    // The common resource folder made absolute with "/" separators, then "/Firmware/".
    QString GetFirmwareFolder() const;
    // The common resource folder with "/" separators, then "/Images/Hardware/".
    QString GetHardwareImagesFolder() const;

    // Lookups by tag; each gives the string, or its missing form when the file has none.
    QString GetSensorString(const QString& tag) const override;
    QString GetMeasurementString(const QString& tag) const override;
    QString GetGenericMeasurementString(const QString& tag) const;
    QString GetUnitString(const QString& tag) const;
    QString GetSymbolString(const QString& tag) const;
    QString GetDescriptionString(const QString& tag) const;
    QString GetInterfaceString(const QString& tag) const;
    QString GetEnglishSensorString(const QString& tag) const;
    QString GetEnglishMeasurementString(const QString& tag) const;
    QString GetEnglishUnitString(const QString& tag) const;

    // Lookups by id through the datasheet database's tags.
    QString GetSensorName(int32_t sensorId) const;
    QString GetSensorListName(int32_t sensorId) const;
    QString GetMeasurementName(int32_t sensorId, int32_t measurementId) const;
    QString GetGenericMeasurementName(int32_t genericMeasurementId) const;
    // Empty for 0, -1 and the special codes; the unit's string, or a missing form.
    QString GetUnitName(int32_t unitCode) const override;
    QString GetInterfaceTypeName(int32_t interfaceType) const;
    QString GetInterfaceName(int32_t interfaceId) const;

    // The sections that the datasheet validation lists as a whole.
    ResourceStringMap GetSensorStringMap() const;
    ResourceStringMap GetMeasurementStringMap() const;
    ResourceStringMap GetGenericMeasurementStringMap() const;
    ResourceStringMap GetUnitStringMap() const;
    ResourceStringMap GetSymbolStringMap() const;

    // Pictures and icons in the hardware images folder.
    QString GetSensorIconPath(int32_t sensorId) const;
    QString GetSensorSecondIconPath(int32_t sensorId) const;
    QString GetInterfacePicturePath(int32_t interfaceType, int32_t mode) const;
    bool GetInterfaceImageInfo(int32_t interfaceType, InterfaceImageInfo& info) const;
    QString GetADTIconPath(int32_t kind) const;
    QString GetODTIconPath(int32_t kind) const;

    // Localised unit and generic-measurement names back to codes; built on first use.
    LocalizedNameIndex GetUnitNameIndex() const;
    LocalizedNameIndex GetGenericMeasurementNameIndex() const;
    bool GetMeasurementUnitCode(int32_t sensorId, int32_t measurementId, int32_t& unitCode) const;
    bool GetGenericMeasurementDefaultUnit(int32_t genericMeasurementId, int32_t& unitCode) const;
    bool FindGenericMeasurementId(const QString& tag, int32_t& genericMeasurementId) const;

private:
    friend struct DatasheetSingletons;
    ZHWResourceInfo();

    struct Tables;
    struct Section;
    static const Section* FindSection(const QString& line);

    const ZDatasheetDatabase& Database() const;
    void BuildStringMaps(Tables& tables) const;
    bool ReadStringFile(const QString& abbreviation, int pass, Tables& tables) const;
    QString StringFilePath(const QString& abbreviation) const;
    struct LookupRule;
    QString LookUp(ResourceStringMap Tables::*map, const QString& tag, const LookupRule& rule) const;
    QString NameById(ResourceStringMap Tables::*map, const QString& tag, const QString& withoutTag) const;
    ResourceStringMap CopyMap(ResourceStringMap Tables::*map) const;
    QString ImagePath(const QString& fileName) const;

    // Guards the tables, the indexes and the marker; never held while the database is asked.
    mutable QReadWriteLock mLock;
    std::unique_ptr<Tables> mTables;
    mutable LocalizedNameIndex mUnitNameIndex;
    mutable LocalizedNameIndex mGenericMeasurementNameIndex;
    const QString mDatasheetFolderName = QStringLiteral("Sensors");
    QString mMissingMarker = QStringLiteral("?");
    const QString mStringsFilePath;
    // Not owned; null asks the process-wide database.
    const ZDatasheetDatabase* mDatabase = nullptr;
};
