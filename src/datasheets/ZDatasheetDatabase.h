#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ZHWResourceInfo;

// One indexed "Sensor" element of the datasheet document: its id, icons, version, inputs and names.
struct DatasheetSensorEntry
{
    int32_t mId = 0;
    int32_t mIconId = 0;
    int32_t mSecondIconId = 0;
    // Major × 65536 + minor.
    int32_t mVersion = 0;
    int32_t mInputCount = 1;
    QString mName;
    QString mListName;
    QString mFileName;
    // A shared handle on the element itself.
    QDomElement mElement;
};

// A datasheet version text of four characters ("1.05") as major × 65536 + minor; NUL and other
// characters that are neither digits nor '.' are ignored.
uint32_t ParseDatasheetVersion(const char characters[4]);

// The process-wide catalogue of hardware descriptions read from "datasheets.xml": sensors, interfaces,
// outputs, units, generic measurements and groups, looked up by id. Lookups never throw or fail hard.
class ZDatasheetDatabase
{
public:
    // Made once on first use (any thread), deleted at process exit; registers itself as the unit
    // source of the core value types.
    static ZDatasheetDatabase* GetInstance();

    // A database of its own that reads "datasheets.xml" from that folder (ending in a separator)
    // instead of the datasheet folder; for tools and tests. Registers nothing.
    explicit ZDatasheetDatabase(const QString& datasheetFolder);
    ~ZDatasheetDatabase();
    ZDatasheetDatabase(const ZDatasheetDatabase&) = delete;
    ZDatasheetDatabase& operator=(const ZDatasheetDatabase&) = delete;

    void SetLanguageCode(const QString& code);
    QString GetLanguageCode() const;

    // Reads the file once per process (a read that failed or was refused is tried again on the next
    // call) and rebuilds the sensor index; the number of index entries.
    unsigned LoadDatabase();
    const QDomDocument& GetDocument() const;
    QString GetDatasheetPath() const;

    // Sensors, generic measurements, interfaces and outputs.
    // A copy: the index is rebuilt at every engine start, so nothing may keep pointing into it.
    std::optional<DatasheetSensorEntry> FindSensorEntry(int32_t sensorId) const;
    int32_t GetSensorIconId(int32_t sensorId) const;
    int32_t GetSensorSecondIconId(int32_t sensorId) const;
    bool GetSensorElement(int32_t sensorId, QDomElement& element) const;
    QString GetSensorTag(int32_t sensorId) const;
    QString GetSensorListNameTag(int32_t sensorId) const;
    QString GetMeasurementNameTag(int32_t sensorId, int32_t measurementId) const;
    QString GetMeasurementUnitTag(int32_t sensorId, int32_t measurementId) const;
    QString GetUnitTag(int32_t unitCode) const;
    static int32_t GetPairedSensorId(int32_t sensorId);
    bool GetGenericMeasurementList(QStringList& tags, QList<int32_t>& ids) const;
    QString GetGenericMeasurementTag(int32_t id) const;
    int32_t GetGenericMeasurementId(const QString& tag) const;
    bool GetGenericMeasurementsByUnitGroup(QList<int32_t>& ids, QStringList& unitGroups, bool all) const;
    bool GetInterfaceElement(int32_t interfaceId, QDomElement& element) const;
    QString GetInterfaceListNameTag(int32_t interfaceId) const;
    QDomElement GetInterfacesSection() const;
    bool GetOutputElement(int32_t outputId, QDomElement& element) const;

    // Units: codes are unit group id × 256 + unit id; -1 is no unit.
    bool GetMeasurementUnits(const QString& unitTag, const QString& subsetTag, QList<int32_t>& codes,
                             int32_t& defaultUnit) const;
    bool GetMeasurementDefaultUnits(int32_t sensorId, int32_t measurementId, int32_t& defaultUnit,
                                    int32_t& usDefaultUnit) const;
    int32_t GetUnitGroupIdByTag(const QString& groupTag) const;
    int32_t GetUnitGroupIdOfUnitTag(const QString& unitTag) const;
    bool GetUnitGroupUnits(const QString& groupTag, QStringList& unitTags, QList<int32_t>& codes,
                           QString& defaultTag) const;
    // A value v in the from-unit is scale × v + offset in the to-unit.
    bool GetUnitConversion(int32_t from, int32_t to, double& scale, double& offset) const;
    int32_t FindUnitByTag(const QString& unitTag) const;
    // The unit tag of a unit text written in a raw datasheet; "?? text ??" when unknown.
    static QString LookupUnitTag(const QString& unitText);

    // Fills an empty "Sensor" element from raw datasheet bytes (read from a sensor or a ".sds" file at
    // path) in the form of the database's entries: names become tags, default flags are dropped.
    bool ConvertRawDatasheet(const QString& path, const QByteArray& bytes, QDomElement& element) const;

    // Hardware groups. The sensor test reads sensor group 9 for group 8 while Shift is held.
    bool IsSensorInGroup(int32_t sensorId, int32_t group) const;
    bool IsSensorInGroup(const int32_t* sensorId, int32_t group) const;
    bool IsInterfaceInGroup(int32_t interfaceId, int32_t group) const;
    bool IsOutputInGroup(int32_t outputId, int32_t group) const;
    void GetGroupSensors(int32_t group, QList<DatasheetSensorEntry>& sensors) const;
    void GetGroupSensorList(int32_t group, QList<QPair<QString, int32_t>>& sensors) const;
    void GetGroupInterfaceList(int32_t group, QList<QPair<QString, int32_t>>& interfaces) const;
    int32_t GetInterfacePortCapacity(int32_t interfaceId) const;

    // Sensor measurement lists for a user interface; all answer true.
    bool GetSensorConstants(int32_t sensorId, QList<int32_t>& ids, QStringList& names, QStringList& unitNames,
                            QList<double>& values) const;
    bool GetSensorMeasurementList(int32_t sensorId, QString& sensorName, QStringList& measurementNames,
                                  QList<bool>& visible, QStringList& constantNames,
                                  QList<double>& constantValues) const;
    bool GetTimingMeasurementList(int32_t sensorId, int32_t timingConfiguration, int32_t kindMask,
                                  QString& sensorName, QStringList& measurementNames, QList<bool>& visible,
                                  QStringList& constantNames, QList<double>& constantValues) const;
    bool GetCombinedSensorIds(const QList<int32_t>& connected, QList<int32_t>& combined) const;

    // Maintenance: writes the element and its descendants in the database's text layout, replacing the
    // file only when every byte reached it; false when it cannot be opened or written.
    static bool WriteDatasheetsXml(const QString& path, const QDomElement& element);
    // The loaded document written that way; false when none is loaded.
    bool SaveDocument(const QString& path) const;
    // Maintenance: the sensors that name a file in "FileName" are written as raw datasheets into the
    // raw datasheet folder (none set: nothing is built), each under the file-name part of that name.
    // Each failing sensor is logged and skipped; always true.
    void SetRawDatasheetFolder(const QString& folder);
    QString GetRawDatasheetFolder() const;
    bool BuildRawDatasheets() const;
    // Maintenance: a ".sds" file converted into the database's form and written beside it as the path
    // followed by ".xml"; false, with a log line, when it cannot be read, converted or saved.
    bool ConvertSdsFile(const QString& path) const;

    // Maintenance reports to the debug log, named through those resource strings (null: the process-wide
    // ones): the sensors and their measurements, the unit groups, and what is inconsistent between the
    // datasheets and the string tables. False after "Failed to load datasheet" when nothing is loaded.
    bool DumpSensorTable(const ZHWResourceInfo* strings = nullptr) const;
    bool DumpUnitTable(const ZHWResourceInfo* strings = nullptr) const;
    bool ValidateDatasheets(const ZHWResourceInfo* strings = nullptr) const;

private:
    friend struct DatasheetSingletons;
    ZDatasheetDatabase();

    enum class GroupKind
    {
        Sensor,
        Interface,
        Output
    };
    // Group number followed by (low, high) pairs.
    typedef QList<int32_t> GroupRanges;

    bool ReadFile();
    // The first index entry of the id, valid until the next LoadDatabase; null when none.
    const DatasheetSensorEntry* IndexEntry(int32_t sensorId) const;
    bool IsInGroup(GroupKind kind, int32_t id, int32_t group) const;
    bool ParseGroup(GroupKind kind, int32_t group, GroupRanges& ranges) const;
    bool ListMeasurements(int32_t sensorId, bool timing, int32_t timingConfiguration, int32_t kindMask,
                          QString& sensorName, QStringList& measurementNames, QList<bool>& visible,
                          QStringList& constantNames, QList<double>& constantValues) const;
    void SortGroupSensors(int32_t group, QList<DatasheetSensorEntry>& sensors) const;

    class UnitSource;

    QString mLanguageCode = QStringLiteral("enu");
    QString mDatasheetPath;
    // Where the file is read from instead of the datasheet folder; empty for the singleton.
    QString mFolderOverride;
    QDomDocument mDocument;
    QList<DatasheetSensorEntry> mSensorIndex;
    // The parsed groups of each kind, filled on first use from any thread under mGroupLock and read
    // without it: a table is never changed once published, only replaced by a larger copy (or dropped when
    // the database is loaded again), and every table lives as long as the database because a reader may
    // still hold an older one.
    struct GroupTable
    {
        QVector<GroupRanges> mGroups;
    };
    mutable QMutex mGroupLock;
    mutable std::atomic<const GroupTable*> mPublishedGroups[3] = {};
    mutable std::vector<std::unique_ptr<const GroupTable>> mGroupTables;
    // Unit tags by unit code, read from the document on first use (the page's lists ask for every
    // measurement's unit), under mGroupLock; emptied when the file is read again.
    mutable QHash<int32_t, QString> mUnitTags;
    mutable bool mUnitTagsRead = false;
    std::unique_ptr<UnitSource> mUnitSource;
    // Where the maintenance build writes; ends in a separator, or is empty.
    QString mRawDatasheetFolder;
};
