/*
 * Turns sensor, measurement, unit and interface ids or tags into display text, and localized names
 * back into unit codes. ReloadStrings reads the sectioned string files and the database into a
 * fresh Tables object and swaps it in under the write lock; until its first run the tables are
 * empty and lookups answer with their missing forms. A lookup by id first asks the database for a
 * tag, then finds that tag's text under the read lock. The two name indexes are derived from both
 * sources on first use and emptied at each reload, so they follow the language of the current
 * tables.
 */
#include "datasheets/ZHWResourceInfo.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"
#include "datasheets/ResourceTextFile.h"
#include "datasheets/ZDatasheetDatabase.h"

#include <QDebug>
#include <QDir>
#include <QDomElement>
#include <QFileInfo>
#include <QStringList>

namespace {

// Serves both as the file name suffix read in the second pass and as the test for whether entries
// also go into the English maps.
const QString kEnglish = QStringLiteral("enu");
const QString kIFacePrefix = QStringLiteral("IFace #");

// The [InterfaceStrings] key that names each interface type code.
struct InterfaceTypeKey
{
    // The key of the map the names are stored in, so row order is free, but a code listed twice
    // would keep the later row.
    int32_t mCode;
    const char* mKey;
};

// Several codes may share a key, as 25 and 26 do. A code without a row, such as 14, ends up as
// "IFace #14" in GetInterfaceTypeName. Keys have to match the text before '=' in the string file
// exactly, inner spaces included.
const InterfaceTypeKey kInterfaceTypeKeys[] = {
    {0, "NoInterface"},
    {1, "DigitalAdapter"},
    {2, "AnalogAdapter"},
    {3, "Cordix"},
    {4, "Voltaro"},
    {5, "Roamex"},
    {6, "DRX"},
    {7, "TavikLink"},
    {8, "TavikVKQ"},
    {9, "KX300"},
    {10, "KX100"},
    {11, "DigitalFunctionGenerator"},
    {12, "OceanOptics"},
    {13, "KX900"},
    {16, "TavikLinkAir"},
    {17, "Breezor2"},
    {18, "OhausBalance"},
    {19, "ForceAccel"},
    {20, "KorvoSpectrometer"},
    {21, "Polarimeter"},
    {22, "KX700"},
    {24, "WirelessHeartRate"},
    {25, "Tavik Yvq"},
    {26, "Tavik Yvq"},
    {27, "UVVisSpectrometer"},
    {28, "Tavik Yvq2"},
    {29, "AdamBalance"},
    {1024, "Breezor3"},
    {1025, "WirelessTemperature"},
    {1026, "WirelessPH"},
    {1027, "WirelessPressure"},
    {1028, "WirelessForceAccel"},
    {1029, "Rovan"},
    {1030, "WirelessLight"},
    {1031, "WirelessVoltage"},
    {1032, "WirelessCurrent"},
    {1033, "WirelessConductivity"},
    {1034, "WirelessCO2"},
    {1035, "WirelessCurrentModule"},
    {1036, "WirelessWeather"},
    {1037, "WirelessLightSource"},
    {1038, "WirelessColorimeter"},
    {1039, "WirelessLoadCell"},
    {1040, "WirelessBloodPressure"},
    {1041, "WirelessRotaryMotion"},
    {1042, "WirelessMotion"},
    {1043, "WirelessDropCounter"},
    {1044, "WirelessMagField"},
    {1045, "WirelessODO"},
    {1046, "WirelessFastRespTemp"},
    {1047, "WirelessAccelAlt"},
    {1048, "WirelessBeamlet"},
    {1049, "WirelessOxygenGas"},
    {1050, "WirelessDiffraction"},
    {1051, "WirelessACDCModule"},
    {1052, "WirelessSound"},
    {1053, "WirelessLightColor"},
    {1055, "WirelessSoilMoisture"},
    {1056, "WirelessBrixel"},
    {1057, "WirelessActuon"},
    {1058, "WirelessSpirometer"},
    {1059, "WirelessForcePlatform"},
    {1060, "WirelessForcePlatform2D"},
    {1062, "WirelessPolarimeter"},
    {1063, "WirelessEKG"},
    {1064, "WirelessGM"},
    {1065, "WirelessMeltTemp"},
    {1066, "WirelessCO"},
    {1067, "WirelessAirQuality"},
    {1068, "WirelessCharge"},
    {1069, "WirelessPHOLED"},
    {1070, "WirelessTemperatureOLED"},
    {1071, "WirelessConductivityOLED"},
    {1072, "WirelessEthanolOLED"},
    {1073, "AmpryxSupply"},
    {1074, "WirelessHandDynamometer"},
    {1075, "WirelessBarometer"},
    {1076, "WirelessColorimeter"},
    {1077, "WirelessOhmekaMeter"},
    {1078, "WirelessTypeKThermocouple"},
    {1079, "WirelessPressureTemp"},
};

// An entry that is there with a non-empty value; an empty value counts as missing.
bool Found(const ResourceStringMap& map, const QString& tag, QString& value)
{
    // On failure the caller's value is left untouched, which ValueOrEmpty relies on.
    const auto it = map.constFind(tag);
    if (it == map.constEnd() || it->isEmpty()) {
        return false;
    }
    value = *it;
    return true;
}

QString ValueOrEmpty(const ResourceStringMap& map, const QString& tag)
{
    QString value;
    Found(map, tag, value);
    return value;
}

// A decimal attribute; absent or not a number reads as 0.
int32_t IntAttribute(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toInt();
}

} // namespace

// One complete generation of loaded strings. It is filled while still private to ReloadStrings and
// then replaced as a whole, so a reader holding the lock sees maps that belong together.
struct ZHWResourceInfo::Tables
{
    // Holds finished names, resolved once per load, whereas the generic measurement map below
    // holds tags that still need a string lookup.
    QMap<int32_t, QString> mInterfaceTypeNames;
    QMap<int32_t, QString> mGenericMeasurementTags;
    // The English maps are filled from the file read as "enu"; for an English locale the same pass
    // fills both these and the current maps.
    ResourceStringMap mEnglishUnitStrings;
    ResourceStringMap mEnglishSensorStrings;
    ResourceStringMap mEnglishMeasurementStrings;
    ResourceStringMap mUnitStrings;
    ResourceStringMap mSensorStrings;
    ResourceStringMap mMeasurementStrings;
    ResourceStringMap mGenericMeasurementStrings;
    ResourceStringMap mSymbolStrings;
    ResourceStringMap mInterfaceStrings;
    ResourceStringMap mDescriptionStrings;
};

// A section header of the string file with the maps its entries go to; null for none.
struct ZHWResourceInfo::Section
{
    const char* mHeader;
    // Pointers to members rather than to maps, because the section table is static while every
    // reload fills a different Tables object.
    ResourceStringMap Tables::*mCurrent;
    ResourceStringMap Tables::*mEnglish;
};

// Starts with empty tables, so mTables can be dereferenced before the first ReloadStrings.
ZHWResourceInfo::ZHWResourceInfo() : mTables(new Tables) {}

// A non-empty path replaces the per-language file in both passes. The database is kept by pointer
// and has to stay valid as long as this object is used; null selects the process-wide one.
ZHWResourceInfo::ZHWResourceInfo(const QString& stringsFilePath, const ZDatasheetDatabase* database)
    : mTables(new Tables), mStringsFilePath(stringsFilePath), mDatabase(database)
{
}

// Defaulted here because Tables is a complete type only in this source file, and destroying the
// owned object needs that.
ZHWResourceInfo::~ZHWResourceInfo() = default;

const ZDatasheetDatabase& ZHWResourceInfo::Database() const
{
    return mDatabase != nullptr ? *mDatabase : *ZDatasheetDatabase::GetInstance();
}

void ZHWResourceInfo::SetMissingMarker(const QString& marker)
{
    // Lookups read the marker under the read lock. They compose missing forms on each call, so a
    // new marker takes effect without a reload.
    QWriteLocker locker(&mLock);
    mMissingMarker = marker;
}

QString ZHWResourceInfo::GetDatasheetFolder() const
{
    // The closing slash matters: StringFilePath appends the file name directly.
    return GetCommonResourcePath() + QLatin1Char('/') + mDatasheetFolderName + QLatin1Char('/');
}

QString ZHWResourceInfo::GetFirmwareFolder() const
{
    // Made absolute first, unlike the images folder below, so the result does not depend on a
    // later change of working directory.
    return QDir::fromNativeSeparators(QFileInfo(GetCommonResourcePath()).absoluteFilePath()) +
           QStringLiteral("/Firmware/");
}

QString ZHWResourceInfo::GetHardwareImagesFolder() const
{
    return QDir::fromNativeSeparators(GetCommonResourcePath()) + QStringLiteral("/Images/Hardware/");
}

void ZHWResourceInfo::ReloadStrings()
{
    // The files and the database are read without the lock; readers see the old tables or the new.
    auto tables = std::make_unique<Tables>();
    BuildStringMaps(*tables);
    QWriteLocker locker(&mLock);
    // The old tables are destroyed while the write lock is held. That is sound because readers
    // copy their strings out before releasing the read lock and keep no reference into the maps.
    mTables = std::move(tables);
    // Both indexes are keyed by names from the old tables; emptying them makes the next getter
    // rebuild them from the new ones.
    mUnitNameIndex.clear();
    mGenericMeasurementNameIndex.clear();
}

QString ZHWResourceInfo::StringFilePath(const QString& abbreviation) const
{
    if (!mStringsFilePath.isEmpty()) {
        return mStringsFilePath;
    }
    const QString fileName = QStringLiteral("DatasheetStrings_") + abbreviation + QStringLiteral(".txt");
    // The abbreviation comes from a language file: it may not lead out of the datasheet folder.
    if (!IsPlainFileName(fileName)) {
        // The empty path returned after this makes ReadStringFile fail, so the caller moves on to
        // the next pass instead of opening a file elsewhere.
        qWarning().noquote()
            << QStringLiteral("Resource strings: language abbreviation \"%1\" refused").arg(abbreviation);
        return QString();
    }
    return GetDatasheetFolder() + fileName;
}

// Pass 1 reads the locale's language and pass 2 English. With "fra", pass 1 fills the current maps
// and pass 2 the English ones; with "enu", a successful pass 1 fills both and the loop ends. The
// current maps take entries in pass 1 only, so English text does not stand in for a missing
// translation there.
void ZHWResourceInfo::BuildStringMaps(Tables& tables) const
{
    QString abbreviation = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
    for (int pass = 1; pass <= 2; ++pass) {
        qDebug().noquote()
            << QStringLiteral("Inside ZHWResourceInfo::BuildStringMaps(), STARTING pass # %1").arg(pass);
        if (pass == 2) {
            abbreviation = kEnglish;
        }
        const bool english = abbreviation == kEnglish;
        if (!ReadStringFile(abbreviation, pass, tables)) {
            // A file that could not be read does not stop the load: after pass 1 the English file
            // is still tried, and after pass 2 the derived tables are still built.
            continue;
        }
        qDebug().noquote()
            << QStringLiteral("Inside ZHWResourceInfo::BuildStringMaps(), ENDING pass # %1").arg(pass);
        if (english) {
            break;
        }
    }

    QStringList tags;
    QList<int32_t> ids;
    if (Database().GetGenericMeasurementList(tags, ids)) {
        // The two lists are parallel; stopping at the shorter one keeps both subscripts in range.
        for (int i = 0; i < tags.size() && i < ids.size(); ++i) {
            tables.mGenericMeasurementTags[ids[i]] = tags[i];
        }
    }
    // Has to follow the passes, since the names come from the interface strings they read. A key
    // without text stores an empty name, which GetInterfaceTypeName treats as missing.
    for (const InterfaceTypeKey& row : kInterfaceTypeKeys) {
        tables.mInterfaceTypeNames[row.mCode] =
            ValueOrEmpty(tables.mInterfaceStrings, QLatin1String(row.mKey));
    }
}

// Feeds one file line by line into the maps of the section it is in. The result tells whether the
// reader reported success; entries stored before a failure are not taken back.
bool ZHWResourceInfo::ReadStringFile(const QString& abbreviation, int pass, Tables& tables) const
{
    const QString path = StringFilePath(abbreviation);
    if (path.isEmpty()) {
        return false;
    }
    const bool english = abbreviation == kEnglish;
    // Carried from one line to the next by the lambda's reference capture. While it is null,
    // before the first known header, entries are dropped.
    const Section* section = nullptr;
    const ResourceTextStatus status =
        ForEachResourceTextLine(path, ResourceTextLimits(), [&](const QString& line) {
            // A line in brackets that is no known header does not end the section; it falls
            // through and is handled like any other line.
            if (line.startsWith(QLatin1Char('['))) {
                if (const Section* header = FindSection(line)) {
                    section = header;
                    return;
                }
            }
            // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". Below 1
            // means there is no '=' or an empty key, and no map ever receives an empty key this
            // way.
            const int equals = line.indexOf(QLatin1Char('='));
            if (section == nullptr || equals < 1) {
                return;
            }
            const QString key = line.left(equals);
            const QString value = line.mid(equals + 1);
            // A key that appears again overwrites the earlier value.
            if (pass == 1 && section->mCurrent != nullptr) {
                (tables.*(section->mCurrent))[key] = value;
            }
            if (english && section->mEnglish != nullptr) {
                (tables.*(section->mEnglish))[key] = value;
            }
        });
    return status == ResourceTextStatus::Read;
}

// Compares the whole line, case included. The result points into a static table, so it stays valid
// across lines and reloads.
const ZHWResourceInfo::Section* ZHWResourceInfo::FindSection(const QString& line)
{
    // "[FullUnitStrings]" is listed without maps so that its entries are discarded; without the
    // row they would be added to the section before it.
    static const Section kSections[] = {
        {"[UnitStrings]", &Tables::mUnitStrings, &Tables::mEnglishUnitStrings},
        {"[FullUnitStrings]", nullptr, nullptr},
        {"[SensorStrings]", &Tables::mSensorStrings, &Tables::mEnglishSensorStrings},
        {"[MeasurementStrings]", &Tables::mMeasurementStrings, &Tables::mEnglishMeasurementStrings},
        {"[GenericMeasurementStrings]", &Tables::mGenericMeasurementStrings, nullptr},
        {"[SymbolStrings]", &Tables::mSymbolStrings, nullptr},
        {"[InterfaceStrings]", &Tables::mInterfaceStrings, nullptr},
        {"[DescriptionStrings]", &Tables::mDescriptionStrings, nullptr},
    };
    for (const Section& section : kSections) {
        if (line == QLatin1String(section.mHeader)) {
            return &section;
        }
    }
    return nullptr;
}

// How a lookup by tag answers an empty tag and a tag without a string.
struct ZHWResourceInfo::LookupRule
{
    // With marker "*" and tag "Foo" the three forms are "*Foo*", "*Foo%1*" and "Foo".
    enum Missing
    {
        kMarked,
        kMarkedWithPlaceholder,
        kBareTag,
    };
    // When false, an empty tag goes through the normal lookup and comes out in the missing form,
    // for instance "*%1*" for a sensor string with marker "*".
    bool mEmptyTagIsEmpty;
    Missing mMissing;
    // A tag whose missing form is the empty text; null for none.
    const char* mSilentTag;
};

// Shared by all lookups by tag. The map is passed as a pointer to member and resolved after the
// lock is taken, because a reload may replace the Tables object until then.
QString ZHWResourceInfo::LookUp(ResourceStringMap Tables::*map, const QString& tag,
                                const LookupRule& rule) const
{
    if (tag.isEmpty() && rule.mEmptyTagIsEmpty) {
        return QString();
    }
    QReadLocker locker(&mLock);
    QString value;
    if (Found((*mTables).*map, tag, value)) {
        return value;
    }
    // Tested after the lookup, so a string file that does give text for the silent tag still has
    // its text shown.
    if (rule.mSilentTag != nullptr && tag == QLatin1String(rule.mSilentTag)) {
        return QString();
    }
    switch (rule.mMissing) {
    case LookupRule::kMarked:
        return mMissingMarker + tag + mMissingMarker;
    case LookupRule::kMarkedWithPlaceholder:
        // The "%1" stays in the result as literal text, ready for a caller's QString::arg.
        return mMissingMarker + tag + QStringLiteral("%1") + mMissingMarker;
    case LookupRule::kBareTag:
        break;
    }
    return tag;
}

QString ZHWResourceInfo::GetSensorString(const QString& tag) const
{
    // Differs from the English variant, which marks a missing tag without the placeholder.
    return LookUp(&Tables::mSensorStrings, tag, {false, LookupRule::kMarkedWithPlaceholder, nullptr});
}

QString ZHWResourceInfo::GetMeasurementString(const QString& tag) const
{
    return LookUp(&Tables::mMeasurementStrings, tag, {true, LookupRule::kMarked, nullptr});
}

QString ZHWResourceInfo::GetGenericMeasurementString(const QString& tag) const
{
    return LookUp(&Tables::mGenericMeasurementStrings, tag, {true, LookupRule::kMarked, "None"});
}

QString ZHWResourceInfo::GetUnitString(const QString& tag) const
{
    return LookUp(&Tables::mUnitStrings, tag, {true, LookupRule::kMarked, "Unitless"});
}

QString ZHWResourceInfo::GetSymbolString(const QString& tag) const
{
    return LookUp(&Tables::mSymbolStrings, tag, {true, LookupRule::kMarked, nullptr});
}

QString ZHWResourceInfo::GetDescriptionString(const QString& tag) const
{
    return LookUp(&Tables::mDescriptionStrings, tag, {true, LookupRule::kMarked, nullptr});
}

QString ZHWResourceInfo::GetInterfaceString(const QString& tag) const
{
    // Returns an unknown tag unmarked, so callers cannot tell from the result that the string was
    // missing.
    return LookUp(&Tables::mInterfaceStrings, tag, {true, LookupRule::kBareTag, nullptr});
}

QString ZHWResourceInfo::GetEnglishSensorString(const QString& tag) const
{
    return LookUp(&Tables::mEnglishSensorStrings, tag, {false, LookupRule::kMarked, nullptr});
}

QString ZHWResourceInfo::GetEnglishMeasurementString(const QString& tag) const
{
    return LookUp(&Tables::mEnglishMeasurementStrings, tag, {true, LookupRule::kMarked, nullptr});
}

QString ZHWResourceInfo::GetEnglishUnitString(const QString& tag) const
{
    return LookUp(&Tables::mEnglishUnitStrings, tag, {true, LookupRule::kMarked, "Unitless"});
}

// Tells two failures apart: with marker "*", an id without a tag gives "*sensor12*", while a tag
// "Foo" without a string gives "*Foo*". Callers obtain the tag from the database while evaluating
// the arguments, before the lock is taken here.
QString ZHWResourceInfo::NameById(ResourceStringMap Tables::*map, const QString& tag,
                                  const QString& withoutTag) const
{
    QReadLocker locker(&mLock);
    if (tag.isEmpty()) {
        return mMissingMarker + withoutTag + mMissingMarker;
    }
    QString value;
    if (Found((*mTables).*map, tag, value)) {
        return value;
    }
    return mMissingMarker + tag + mMissingMarker;
}

QString ZHWResourceInfo::GetSensorName(int32_t sensorId) const
{
    return NameById(&Tables::mSensorStrings, Database().GetSensorTag(sensorId),
                    QStringLiteral("sensor") + QString::number(sensorId));
}

QString ZHWResourceInfo::GetSensorListName(int32_t sensorId) const
{
    return NameById(&Tables::mSensorStrings, Database().GetSensorListNameTag(sensorId),
                    QStringLiteral("sensor") + QString::number(sensorId));
}

QString ZHWResourceInfo::GetMeasurementName(int32_t sensorId, int32_t measurementId) const
{
    return NameById(&Tables::mMeasurementStrings, Database().GetMeasurementNameTag(sensorId, measurementId),
                    QStringLiteral("sensor%1:measurement%2").arg(sensorId).arg(measurementId));
}

QString ZHWResourceInfo::GetGenericMeasurementName(int32_t genericMeasurementId) const
{
    const QString tag = Database().GetGenericMeasurementTag(genericMeasurementId);
    // An id without a tag yields empty text here, not a marked placeholder as for sensors and
    // measurements.
    return tag.isEmpty() ? QString() : GetGenericMeasurementString(tag);
}

QString ZHWResourceInfo::GetUnitName(int32_t unitCode) const
{
    // Codes 0 and -1 and those whose second-lowest byte is 0x80, such as 0x8005, have an empty
    // name and are not reported as missing.
    if (unitCode == 0 || unitCode == -1 || (unitCode & 0xFF00) == 0x8000) {
        return QString();
    }
    // The fallback splits the code into group and unit: 515 is 2 × 256 + 3 and reads "unit2:3".
    return NameById(&Tables::mUnitStrings, Database().GetUnitTag(unitCode),
                    QStringLiteral("unit%1:%2").arg(unitCode >> 8).arg(unitCode & 0xFF));
}

QString ZHWResourceInfo::GetInterfaceTypeName(int32_t interfaceType) const
{
    {
        QReadLocker locker(&mLock);
        // A code without a row and a row without text both come out empty here, and both take the
        // numbered fallback.
        const QString name = mTables->mInterfaceTypeNames.value(interfaceType);
        if (!name.isEmpty()) {
            return name;
        }
    }
    return kIFacePrefix + QString::number(interfaceType);
}

// Tries the database's list name first, then the type name for the same number, and last the
// "IFace #" form, so the result is never empty.
QString ZHWResourceInfo::GetInterfaceName(int32_t interfaceId) const
{
    const QString tag = Database().GetInterfaceListNameTag(interfaceId);
    if (!tag.isEmpty()) {
        // This lock ends with the block, before GetInterfaceTypeName takes the same lock itself.
        QReadLocker locker(&mLock);
        QString value;
        if (Found(mTables->mInterfaceStrings, tag, value)) {
            return value;
        }
    }
    return GetInterfaceTypeName(interfaceId);
}

// Returns a copy made under the lock, so the caller's map is a snapshot that a later reload
// neither changes nor invalidates.
ResourceStringMap ZHWResourceInfo::CopyMap(ResourceStringMap Tables::*map) const
{
    QReadLocker locker(&mLock);
    return (*mTables).*map;
}

ResourceStringMap ZHWResourceInfo::GetSensorStringMap() const
{
    return CopyMap(&Tables::mSensorStrings);
}

ResourceStringMap ZHWResourceInfo::GetMeasurementStringMap() const
{
    return CopyMap(&Tables::mMeasurementStrings);
}

ResourceStringMap ZHWResourceInfo::GetGenericMeasurementStringMap() const
{
    return CopyMap(&Tables::mGenericMeasurementStrings);
}

ResourceStringMap ZHWResourceInfo::GetUnitStringMap() const
{
    return CopyMap(&Tables::mUnitStrings);
}

ResourceStringMap ZHWResourceInfo::GetSymbolStringMap() const
{
    return CopyMap(&Tables::mSymbolStrings);
}

namespace {

// The units of one unit group as the database lists them, with the generic measurement asked about.
struct GroupUnits
{
    int32_t mGenericMeasurementId = 0;
    QStringList mUnitTags;
    QList<int32_t> mCodes;
    QString mDefaultTag;
};

// Resolves each generic measurement's unit group into its units. Groups the database cannot list
// are left out, so positions in the result need not match those in the id list.
QList<GroupUnits> ReadUnitGroups(const ZDatasheetDatabase& database, bool all)
{
    QList<int32_t> ids;
    QStringList groups;
    QList<GroupUnits> result;
    if (!database.GetGenericMeasurementsByUnitGroup(ids, groups, all)) {
        return result;
    }
    for (int i = 0; i < ids.size() && i < groups.size(); ++i) {
        // Made anew in each turn, so every group starts with empty lists.
        GroupUnits units;
        units.mGenericMeasurementId = ids[i];
        if (database.GetUnitGroupUnits(groups[i], units.mUnitTags, units.mCodes, units.mDefaultTag)) {
            result.append(units);
        }
    }
    return result;
}

} // namespace

LocalizedNameIndex ZHWResourceInfo::GetUnitNameIndex() const
{
    {
        QReadLocker locker(&mLock);
        // An empty index means it has not been built. If no unit has a localized name it stays
        // empty, and each call tries again.
        if (!mUnitNameIndex.isEmpty()) {
            return mUnitNameIndex;
        }
    }
    // The database is asked before the lock is taken; the first thread to take it fills the index.
    const QList<GroupUnits> groups = ReadUnitGroups(Database(), false);
    QWriteLocker locker(&mLock);
    // Tested again because another thread may have filled the index between the two locks. The
    // names are read from the tables under this same lock, so they fit the current language even
    // if a reload came in between.
    if (mUnitNameIndex.isEmpty()) {
        for (const GroupUnits& group : groups) {
            for (int i = 0; i < group.mUnitTags.size() && i < group.mCodes.size(); ++i) {
                const QString name = ValueOrEmpty(mTables->mUnitStrings, group.mUnitTags[i]);
                if (!name.isEmpty()) {
                    // Units that share a localized name share one entry, and the last one listed
                    // wins.
                    mUnitNameIndex[name] = {group.mCodes[i], group.mGenericMeasurementId};
                }
            }
        }
    }
    return mUnitNameIndex;
}

LocalizedNameIndex ZHWResourceInfo::GetGenericMeasurementNameIndex() const
{
    {
        QReadLocker locker(&mLock);
        // Without tags no name could be resolved, so the database is not asked and the empty index
        // is returned.
        if (!mGenericMeasurementNameIndex.isEmpty() || mTables->mGenericMeasurementTags.isEmpty()) {
            return mGenericMeasurementNameIndex;
        }
    }
    const QList<GroupUnits> measurements = ReadUnitGroups(Database(), true);
    QWriteLocker locker(&mLock);
    if (mGenericMeasurementNameIndex.isEmpty()) {
        for (const GroupUnits& measurement : measurements) {
            // Picks the code at the default unit's position: with tags "A", "B" and default "B" it
            // is the second code. No default, or one that is not in the list, falls back to the
            // first.
            const int found = measurement.mDefaultTag.isEmpty()
                                  ? -1
                                  : measurement.mUnitTags.indexOf(measurement.mDefaultTag);
            const int position = found < 0 ? 0 : found;
            // Covers a group without codes, where even position 0 is out of range, as well as a
            // code list shorter than the tag list.
            if (position >= measurement.mCodes.size()) {
                continue;
            }
            const QString tag = mTables->mGenericMeasurementTags.value(measurement.mGenericMeasurementId);
            const QString name = ValueOrEmpty(mTables->mGenericMeasurementStrings, tag);
            if (!name.isEmpty()) {
                mGenericMeasurementNameIndex[name] = {measurement.mCodes[position],
                                                      measurement.mGenericMeasurementId};
            }
        }
    }
    return mGenericMeasurementNameIndex;
}

// Finds the unit by way of its localized text: the measurement's "UnitType" tag becomes a name,
// and the name index gives the code. It therefore depends on loaded strings, and units with the
// same name are not told apart. False means the sensor or measurement was not found, and unitCode
// is then unchanged.
bool ZHWResourceInfo::GetMeasurementUnitCode(int32_t sensorId, int32_t measurementId, int32_t& unitCode) const
{
    QDomElement sensor;
    if (!Database().GetSensorElement(sensorId, sensor)) {
        return false;
    }
    QDomElement measurement = sensor.firstChildElement(QStringLiteral("Measurement"));
    // Stops at the first match. A missing "ID" reads as 0 and so matches measurement 0.
    while (!measurement.isNull() && IntAttribute(measurement, QStringLiteral("ID")) != measurementId) {
        measurement = measurement.nextSiblingElement(QStringLiteral("Measurement"));
    }
    if (measurement.isNull()) {
        return false;
    }
    const QString unitType = measurement.attribute(QStringLiteral("UnitType"));
    const QString name = unitType.isEmpty() ? QString() : GetUnitString(unitType);
    // A name that is not in the index gives the code of a default-constructed entry, and the
    // method still answers true.
    unitCode = GetUnitNameIndex().value(name).mUnitCode;
    return true;
}

bool ZHWResourceInfo::GetGenericMeasurementDefaultUnit(int32_t genericMeasurementId, int32_t& unitCode) const
{
    QString name;
    {
        QReadLocker locker(&mLock);
        const auto tag = mTables->mGenericMeasurementTags.constFind(genericMeasurementId);
        if (tag == mTables->mGenericMeasurementTags.constEnd()) {
            return false;
        }
        // A tag without text leaves the name empty; the index holds no empty names, so the search
        // below then fails.
        name = ValueOrEmpty(mTables->mGenericMeasurementStrings, *tag);
    }
    // The read lock has to be released before this call, which may take the write lock; a thread
    // that still held the read lock would wait for itself.
    const LocalizedNameIndex index = GetGenericMeasurementNameIndex();
    const auto entry = index.constFind(name);
    if (entry == index.constEnd()) {
        return false;
    }
    unitCode = entry->mUnitCode;
    return true;
}

// Searches by value in ascending id order, so the lowest id wins when a tag occurs twice. The
// output is written in every case, and it is 0 whenever the answer is false.
bool ZHWResourceInfo::FindGenericMeasurementId(const QString& tag, int32_t& genericMeasurementId) const
{
    QReadLocker locker(&mLock);
    for (auto it = mTables->mGenericMeasurementTags.constBegin();
         it != mTables->mGenericMeasurementTags.constEnd(); ++it) {
        if (it.value() == tag) {
            genericMeasurementId = it.key();
            // Id 0 counts as not found even when its tag matches.
            return genericMeasurementId != 0;
        }
    }
    genericMeasurementId = 0;
    return false;
}
