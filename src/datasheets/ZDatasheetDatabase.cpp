#include "datasheets/ZDatasheetDatabase.h"

#include "platform/keyboard/IKeyboardState.h"

#include "core/util/SaveFileCommit.h"
#include "core/values/IUnitInfoSource.h"
#include "core/xml/OutsideXml.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/DatasheetsXmlWriter.h"
#include "datasheets/IDatasheetStrings.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// The real database is a few megabytes; anything far beyond is not a datasheet file.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
// Longer attributes (a group's id list is the longest) are refused with their element.
constexpr int kMaxAttributeLength = 64 * 1024;
constexpr int32_t kMaxInputCount = 255;

const QString kId = QStringLiteral("ID");
const QString kTag = QStringLiteral("Tag");
const QString kSensor = QStringLiteral("Sensor");
const QString kMeasurement = QStringLiteral("Measurement");
const QString kUnitGroup = QStringLiteral("UnitGroup");
const QString kUnit = QStringLiteral("Unit");
const QString kGroup = QStringLiteral("Group");
const QString kInterface = QStringLiteral("Interface");

// Decimal; absent gives the default, anything else that is not a number 0.
int32_t IntAttribute(const QDomElement& element, const QString& name, int32_t absent = 0)
{
    if (!element.hasAttribute(name)) {
        return absent;
    }
    int32_t value = 0;
    return XmlTextToInt(element.attribute(name), value) ? value : 0;
}

// A finite number, or 0.
double DoubleAttribute(const QDomElement& element, const QString& name)
{
    double value = 0.0;
    if (!XmlTextToDouble(element.attribute(name), value) || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

QDomElement Section(const QDomDocument& document, const QString& name)
{
    return document.documentElement().firstChildElement(name);
}

template <typename Visit> void ForEachChild(const QDomElement& parent, const QString& name, Visit visit)
{
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        if (!visit(child)) {
            return;
        }
    }
}

// The first element of the section's children with that ID; null when none.
QDomElement FindById(const QDomElement& section, const QString& name, int32_t id, int32_t absent = 0)
{
    QDomElement found;
    ForEachChild(section, name, [&](const QDomElement& e) {
        if (IntAttribute(e, kId, absent) == id) {
            found = e;
            return false;
        }
        return true;
    });
    return found;
}

QString Located(const QDomElement& element)
{
    return QStringLiteral("%1 at line %2").arg(element.tagName()).arg(element.lineNumber());
}

bool IsKnownSection(const QString& name)
{
    static const QStringList known = {QStringLiteral("Sensors"),
                                      QStringLiteral("Interfaces"),
                                      QStringLiteral("Outputs"),
                                      QStringLiteral("Units"),
                                      QStringLiteral("GenericMeasurements"),
                                      QStringLiteral("InterfaceGroups"),
                                      QStringLiteral("OutputGroups"),
                                      QStringLiteral("SensorGroups")};
    return known.contains(name);
}

bool HasOversizeAttribute(const QDomElement& element, QString& name, int& length)
{
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        if (attribute.value().size() > kMaxAttributeLength) {
            name = attribute.name();
            length = attribute.value().size();
            return true;
        }
    }
    return false;
}

// Unit and unit group ids must fit a unit code: 0-255, and no group in the special codes' range.
bool IsValidUnitId(const QDomElement& element, bool group)
{
    if (!element.hasAttribute(kId)) {
        return true;
    }
    int32_t value = 0;
    if (!XmlTextToInt(element.attribute(kId), value) || value < 0 || value > 255) {
        return false;
    }
    return !group || value != 0x80;
}

// Drops what no lookup may see: elements with attributes beyond any sensible size and units whose
// ids would not make a unit code. Each is logged once, here.
void RemoveHostileElements(QDomDocument& document)
{
    const QDomElement root = document.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull();
         section = section.nextSiblingElement()) {
        if (!IsKnownSection(section.tagName())) {
            qDebug() << "datasheets.xml: unknown section" << Located(section) << "skipped";
        }
    }
    // Depth-first without recursion; what is refused is removed after the walk, and not entered.
    QList<QDomElement> refused;
    QList<QDomElement> pending;
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        pending.append(child);
    }
    while (!pending.isEmpty()) {
        const QDomElement element = pending.takeLast();
        QString name;
        int length = 0;
        if (HasOversizeAttribute(element, name, length)) {
            qDebug() << "datasheets.xml:" << Located(element) << "with an attribute" << name << "of" << length
                     << "characters skipped";
            refused.append(element);
            continue;
        }
        const bool isGroup = element.tagName() == kUnitGroup;
        const bool isUnit = element.tagName() == kUnit && element.parentNode().nodeName() == kUnitGroup;
        if ((isGroup || isUnit) && !IsValidUnitId(element, isGroup)) {
            qDebug() << "datasheets.xml:" << Located(element) << "with ID" << element.attribute(kId)
                     << "skipped";
            refused.append(element);
            continue;
        }
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            pending.append(child);
        }
    }
    for (QDomElement& element : refused) {
        element.parentNode().removeChild(element);
    }
}

// Items separated by ",", each an id or a range "low-high"; false with the log text on a bad item.
enum class ParseResult
{
    Ok,
    Empty,
    BadFormat,
    BadNumber
};

ParseResult ParseIdList(const QString& text, QList<int32_t>& pairs, int& badItem)
{
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (items.isEmpty()) {
        return ParseResult::Empty;
    }
    for (int i = 0; i < items.size(); ++i) {
        const QStringList pieces = items[i].split(QLatin1Char('-'), Qt::SkipEmptyParts);
        badItem = i;
        if (pieces.isEmpty() || pieces.size() > 2) {
            return ParseResult::BadFormat;
        }
        bool ok = false;
        const int32_t low = pieces[0].toInt(&ok, 10);
        if (!ok) {
            return ParseResult::BadNumber;
        }
        int32_t high = low;
        if (pieces.size() == 2) {
            high = pieces[1].toInt(&ok, 10);
            if (!ok) {
                return ParseResult::BadNumber;
            }
        }
        pairs << low << high;
    }
    return ParseResult::Ok;
}

// The display name of a measurement: its string, with a non-zero ordinal in its first placeholder.
QString MeasurementDisplayName(const QDomElement& measurement)
{
    QString name = IDatasheetStrings::GetInstance()->GetMeasurementString(
        measurement.attribute(QStringLiteral("NameTag")));
    const int32_t ordinal = IntAttribute(measurement, QStringLiteral("Ordinal"));
    if (ordinal != 0) {
        static const QRegularExpression placeholder(QStringLiteral("%[0-9]"));
        if (name.contains(placeholder)) {
            name = name.arg(ordinal);
        }
    }
    return name;
}

int32_t KindBit(const QString& type)
{
    if (type == QLatin1String("Time")) {
        return 1;
    }
    if (type == QLatin1String("Speed") || type == QLatin1String("Velocity")) {
        return 2;
    }
    if (type == QLatin1String("Acceleration")) {
        return 4;
    }
    return 0;
}

} // namespace

// The core value types' view of the database: its document, measurement defaults and unit names.
class ZDatasheetDatabase::UnitSource : public IUnitInfoSource
{
public:
    explicit UnitSource(const ZDatasheetDatabase& database) : mDatabase(database) {}

    QDomDocument GetDocument() const override { return mDatabase.GetDocument(); }
    bool GetMeasurementDefaultUnits(int sensorId, int measurementId, UnitType& defaultUnit,
                                    UnitType& usDefaultUnit) const override
    {
        return mDatabase.GetMeasurementDefaultUnits(sensorId, measurementId, defaultUnit, usDefaultUnit);
    }
    QString GetUnitName(UnitType code) const override
    {
        return IDatasheetStrings::GetInstance()->GetUnitName(code);
    }

private:
    const ZDatasheetDatabase& mDatabase;
};

uint32_t ParseDatasheetVersion(const char characters[4])
{
    uint32_t major = 0;
    uint32_t minor = 0;
    bool afterDot = false;
    for (int i = 0; i < 4; ++i) {
        const char c = characters[i];
        if (c >= '0' && c <= '9') {
            uint32_t& part = afterDot ? minor : major;
            part = part * 10 + static_cast<uint32_t>(c - '0');
        } else if (c == '.') {
            afterDot = true;
        }
    }
    return major * 65536u + minor;
}

ZDatasheetDatabase::ZDatasheetDatabase() : mUnitSource(new UnitSource(*this))
{
    SetUnitInfoSource(mUnitSource.get());
}

ZDatasheetDatabase::ZDatasheetDatabase(const QString& datasheetFolder) : mFolderOverride(datasheetFolder) {}

ZDatasheetDatabase::~ZDatasheetDatabase()
{
    if (mUnitSource && GetUnitInfoSource() == mUnitSource.get()) {
        SetUnitInfoSource(nullptr);
    }
}

void ZDatasheetDatabase::SetLanguageCode(const QString& code)
{
    mLanguageCode = code;
}

QString ZDatasheetDatabase::GetLanguageCode() const
{
    return mLanguageCode;
}

const QDomDocument& ZDatasheetDatabase::GetDocument() const
{
    return mDocument;
}

QString ZDatasheetDatabase::GetDatasheetPath() const
{
    return mDatasheetPath;
}

bool ZDatasheetDatabase::ReadFile()
{
    {
        QMutexLocker locker(&mGroupLock);
        mUnitTags.clear();
        mUnitTagsRead = false;
    }
    mDatasheetPath =
        mFolderOverride.isEmpty() ? IDatasheetStrings::GetInstance()->GetDatasheetFolder() : mFolderOverride;
    qDebug().noquote() << "mDatasheetPath = " + mDatasheetPath;
    QFile file(mDatasheetPath + QStringLiteral("datasheets.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "datasheets.xml file not found";
        return false;
    }
    if (file.size() > kMaxFileBytes) {
        qDebug() << "datasheets.xml refused:" << file.size() << "bytes";
        return false;
    }
    // The bytes live only for this call: a failed read leaves nothing behind and is tried again.
    const QByteArray bytes = file.readAll();
    QString error;
    if (bytes.size() != file.size() || !ReadOutsideXml(bytes, mDocument, &error)) {
        qDebug().noquote() << "datasheets.xml refused:" << (error.isEmpty() ? file.errorString() : error);
        mDocument.clear();
    } else {
        RemoveHostileElements(mDocument);
    }
    // Only the process-wide database names the resource strings' generic measurements.
    if (mFolderOverride.isEmpty()) {
        IDatasheetStrings::GetInstance()->ReloadStrings();
    }
    return !mDocument.documentElement().isNull();
}

unsigned ZDatasheetDatabase::LoadDatabase()
{
    mSensorIndex.clear();
    {
        // The document may have changed since a group was read: groups are read from it again. Older
        // tables stay alive for readers still holding them.
        QMutexLocker locker(&mGroupLock);
        for (std::atomic<const GroupTable*>& published : mPublishedGroups) {
            published.store(nullptr, std::memory_order_release);
        }
    }
    if (mDocument.documentElement().isNull()) {
        ReadFile();
    }
    IDatasheetStrings* strings = IDatasheetStrings::GetInstance();
    ForEachChild(Section(mDocument, QStringLiteral("Sensors")), kSensor, [&](const QDomElement& e) {
        DatasheetSensorEntry entry;
        entry.mId = IntAttribute(e, kId);
        entry.mIconId = IntAttribute(e, QStringLiteral("IconID"));
        entry.mSecondIconId = IntAttribute(e, QStringLiteral("IconID"));
        char version[4] = {0, 0, 0, 0};
        const QByteArray versionText = e.attribute(QStringLiteral("Version")).toUtf8();
        for (int i = 0; i < 4 && i < versionText.size(); ++i) {
            version[i] = versionText[i];
        }
        entry.mVersion = static_cast<int32_t>(ParseDatasheetVersion(version));
        entry.mInputCount = IntAttribute(e, QStringLiteral("NumInputs"), 1);
        entry.mName = strings->GetSensorString(e.attribute(kTag));
        const QString listName = strings->GetSensorString(e.attribute(QStringLiteral("ListNameTag")));
        entry.mListName = listName.isEmpty() ? entry.mName : listName;
        entry.mFileName = e.attribute(QStringLiteral("FileName"));
        entry.mElement = e;
        // A sensor without an id or a name is no error: only the document walks see it.
        if (entry.mId == 0 || entry.mName.isEmpty()) {
            return true;
        }
        if (entry.mInputCount < 0 || entry.mInputCount > kMaxInputCount) {
            qDebug() << "datasheets.xml:" << Located(e) << "with" << entry.mInputCount
                     << "inputs left out of the index";
        } else {
            mSensorIndex.append(entry);
        }
        return true;
    });
    return static_cast<unsigned>(mSensorIndex.size());
}

const DatasheetSensorEntry* ZDatasheetDatabase::IndexEntry(int32_t sensorId) const
{
    for (const DatasheetSensorEntry& entry : mSensorIndex) {
        if (entry.mId == sensorId) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<DatasheetSensorEntry> ZDatasheetDatabase::FindSensorEntry(int32_t sensorId) const
{
    const DatasheetSensorEntry* entry = IndexEntry(sensorId);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return *entry;
}

int32_t ZDatasheetDatabase::GetSensorIconId(int32_t sensorId) const
{
    const DatasheetSensorEntry* entry = IndexEntry(sensorId);
    return entry ? entry->mIconId : 0;
}

int32_t ZDatasheetDatabase::GetSensorSecondIconId(int32_t sensorId) const
{
    const DatasheetSensorEntry* entry = IndexEntry(sensorId);
    return entry ? entry->mSecondIconId : 0;
}

bool ZDatasheetDatabase::GetSensorElement(int32_t sensorId, QDomElement& element) const
{
    const DatasheetSensorEntry* entry = IndexEntry(sensorId);
    if (entry == nullptr) {
        return false;
    }
    element = entry->mElement;
    return true;
}

QString ZDatasheetDatabase::GetSensorTag(int32_t sensorId) const
{
    return FindById(Section(mDocument, QStringLiteral("Sensors")), kSensor, sensorId).attribute(kTag);
}

QString ZDatasheetDatabase::GetSensorListNameTag(int32_t sensorId) const
{
    const QDomElement sensor = FindById(Section(mDocument, QStringLiteral("Sensors")), kSensor, sensorId);
    const QString listName = sensor.attribute(QStringLiteral("ListNameTag"));
    return listName.isEmpty() ? sensor.attribute(kTag) : listName;
}

// Later sensors with the same id are searched when an earlier one lacks the measurement.
static QDomElement FindSensorMeasurement(const QDomDocument& document, int32_t sensorId,
                                         int32_t measurementId)
{
    QDomElement found;
    ForEachChild(Section(document, QStringLiteral("Sensors")), kSensor, [&](const QDomElement& sensor) {
        if (IntAttribute(sensor, kId) == sensorId) {
            found = FindById(sensor, kMeasurement, measurementId);
        }
        return found.isNull();
    });
    return found;
}

QString ZDatasheetDatabase::GetMeasurementNameTag(int32_t sensorId, int32_t measurementId) const
{
    return FindSensorMeasurement(mDocument, sensorId, measurementId).attribute(QStringLiteral("NameTag"));
}

QString ZDatasheetDatabase::GetMeasurementUnitTag(int32_t sensorId, int32_t measurementId) const
{
    return FindSensorMeasurement(mDocument, sensorId, measurementId).attribute(QStringLiteral("UnitType"));
}

QString ZDatasheetDatabase::GetUnitTag(int32_t unitCode) const
{
    QMutexLocker locker(&mGroupLock);
    if (!mUnitTagsRead) {
        // A code is its group's id times 256 plus the unit's id within it; where ids repeat, the first
        // element in document order answers.
        ForEachChild(Section(mDocument, QStringLiteral("Units")), kUnitGroup, [&](const QDomElement& g) {
            const int32_t group = IntAttribute(g, kId);
            ForEachChild(g, kUnit, [&](const QDomElement& unit) {
                const int32_t id = IntAttribute(unit, kId);
                const int32_t code = group * 256 + id;
                if (id >= 0 && id <= 0xFF && group >= -0x800000 && group < 0x800000 &&
                    !mUnitTags.contains(code)) {
                    mUnitTags.insert(code, unit.attribute(kTag));
                }
                return true;
            });
            return true;
        });
        mUnitTagsRead = true;
    }
    return mUnitTags.value(unitCode);
}

int32_t ZDatasheetDatabase::GetPairedSensorId(int32_t sensorId)
{
    switch (sensorId) {
    case 2041:
        return 2097;
    case 2097:
        return 2041;
    case 2501:
        return 2502;
    case 2502:
        return 2501;
    default:
        return -1;
    }
}

bool ZDatasheetDatabase::GetGenericMeasurementList(QStringList& tags, QList<int32_t>& ids) const
{
    tags.clear();
    ids.clear();
    ForEachChild(Section(mDocument, QStringLiteral("GenericMeasurements")), kMeasurement,
                 [&](const QDomElement& e) {
                     tags.append(e.attribute(kTag));
                     ids.append(IntAttribute(e, kId));
                     return true;
                 });
    return !tags.isEmpty();
}

QString ZDatasheetDatabase::GetGenericMeasurementTag(int32_t id) const
{
    return FindById(Section(mDocument, QStringLiteral("GenericMeasurements")), kMeasurement, id)
        .attribute(kTag);
}

int32_t ZDatasheetDatabase::GetGenericMeasurementId(const QString& tag) const
{
    int32_t id = -1;
    ForEachChild(Section(mDocument, QStringLiteral("GenericMeasurements")), kMeasurement,
                 [&](const QDomElement& e) {
                     if (e.attribute(kTag) == tag) {
                         id = IntAttribute(e, kId);
                         return false;
                     }
                     return true;
                 });
    return id;
}

bool ZDatasheetDatabase::GetGenericMeasurementsByUnitGroup(QList<int32_t>& ids, QStringList& unitGroups,
                                                           bool all) const
{
    ids.clear();
    unitGroups.clear();
    ForEachChild(Section(mDocument, QStringLiteral("GenericMeasurements")), kMeasurement,
                 [&](const QDomElement& e) {
                     const QString group = e.attribute(QStringLiteral("UnitGroup"));
                     const int position = unitGroups.indexOf(group);
                     if (all || position < 0) {
                         unitGroups.append(group);
                         ids.append(IntAttribute(e, kId));
                     } else if (IntAttribute(e, QStringLiteral("Default")) != 0) {
                         ids[position] = IntAttribute(e, kId);
                     }
                     return true;
                 });
    return !unitGroups.isEmpty();
}

bool ZDatasheetDatabase::GetInterfaceElement(int32_t interfaceId, QDomElement& element) const
{
    if (interfaceId == 0) {
        return false;
    }
    const QDomElement found = FindById(GetInterfacesSection(), kInterface, interfaceId);
    if (found.isNull()) {
        return false;
    }
    element = found;
    return true;
}

QString ZDatasheetDatabase::GetInterfaceListNameTag(int32_t interfaceId) const
{
    const QDomElement found = FindById(GetInterfacesSection(), kInterface, interfaceId);
    const QString listName = found.attribute(QStringLiteral("ListNameTag"));
    return listName.isEmpty() ? found.attribute(kTag) : listName;
}

QDomElement ZDatasheetDatabase::GetInterfacesSection() const
{
    return Section(mDocument, QStringLiteral("Interfaces"));
}

bool ZDatasheetDatabase::GetOutputElement(int32_t outputId, QDomElement& element) const
{
    if (outputId == 0) {
        return false;
    }
    const QDomElement found =
        FindById(Section(mDocument, QStringLiteral("Outputs")), QStringLiteral("Output"), outputId);
    if (found.isNull()) {
        return false;
    }
    element = found;
    return true;
}

// Units

namespace {

// The first unit with that tag over all unit groups, and its group; null when none.
QDomElement FindUnitElement(const QDomDocument& document, const QString& unitTag, QDomElement& group)
{
    QDomElement found;
    ForEachChild(Section(document, QStringLiteral("Units")), kUnitGroup, [&](const QDomElement& g) {
        ForEachChild(g, kUnit, [&](const QDomElement& u) {
            if (u.attribute(kTag) == unitTag) {
                found = u;
            }
            return found.isNull();
        });
        if (!found.isNull()) {
            group = g;
        }
        return found.isNull();
    });
    return found;
}

int32_t UnitCodeOf(const QDomElement& group, const QDomElement& unit)
{
    return IntAttribute(group, kId) * 256 + IntAttribute(unit, kId);
}

} // namespace

bool ZDatasheetDatabase::GetMeasurementUnits(const QString& unitTag, const QString& subsetTag,
                                             QList<int32_t>& codes, int32_t& defaultUnit) const
{
    defaultUnit = -1;
    codes.clear();
    QDomElement group;
    if (FindUnitElement(mDocument, unitTag, group).isNull()) {
        return false;
    }
    QString defaultTag = group.attribute(QStringLiteral("Default"));
    QDomElement subset;
    if (!subsetTag.isEmpty()) {
        ForEachChild(group, kGroup, [&](const QDomElement& g) {
            if (g.attribute(kTag) == subsetTag) {
                const QStringList locales =
                    g.attribute(QStringLiteral("Locale")).split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (subset.isNull() && locales.isEmpty()) {
                    subset = g;
                }
                if (locales.contains(mLanguageCode)) {
                    subset = g;
                }
            }
            return true;
        });
    }
    QStringList allowed;
    if (!subset.isNull()) {
        allowed = subset.attribute(QStringLiteral("Units")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QString subsetDefault = subset.attribute(QStringLiteral("Default"));
        if (!subsetDefault.isEmpty()) {
            defaultTag = subsetDefault;
        }
    }
    if (defaultTag.isEmpty()) {
        defaultTag = unitTag;
    }
    ForEachChild(group, kUnit, [&](const QDomElement& u) {
        const int32_t code = UnitCodeOf(group, u);
        const QString tag = u.attribute(kTag);
        if (tag == defaultTag) {
            defaultUnit = code;
        }
        if (allowed.isEmpty() || allowed.contains(tag)) {
            codes.append(code);
        }
        return true;
    });
    return true;
}

bool ZDatasheetDatabase::GetMeasurementDefaultUnits(int32_t sensorId, int32_t measurementId,
                                                    int32_t& defaultUnit, int32_t& usDefaultUnit) const
{
    QString defaultTag;
    QString usDefaultTag;
    bool defaultFound = false;
    bool usDefaultFound = false;
    const QDomElement sensors = Section(mDocument, QStringLiteral("Sensors"));
    const QDomElement units = Section(mDocument, QStringLiteral("Units"));
    for (QDomElement sensor = sensors.firstChildElement(kSensor); !sensor.isNull();
         sensor = sensor.nextSiblingElement(kSensor)) {
        if (IntAttribute(sensor, kId) != sensorId) {
            continue;
        }
        for (QDomElement measurement = sensor.firstChildElement(kMeasurement); !measurement.isNull();
             measurement = measurement.nextSiblingElement(kMeasurement)) {
            if (IntAttribute(measurement, kId) != measurementId) {
                continue;
            }
            const QString unitTag = measurement.attribute(QStringLiteral("UnitType"));
            const QString subsetTag = measurement.attribute(QStringLiteral("UnitGroup"));
            for (QDomElement group = units.firstChildElement(kUnitGroup); !group.isNull();
                 group = group.nextSiblingElement(kUnitGroup)) {
                int written = 0;
                for (QDomElement unit = group.firstChildElement(kUnit); !unit.isNull();
                     unit = unit.nextSiblingElement(kUnit)) {
                    if (unit.attribute(kTag) != unitTag) {
                        continue;
                    }
                    if (!subsetTag.isEmpty()) {
                        ForEachChild(group, kGroup, [&](const QDomElement& subset) {
                            if (subset.attribute(kTag) != subsetTag) {
                                return true;
                            }
                            if (!subset.hasAttribute(QStringLiteral("Locale"))) {
                                defaultTag = subset.attribute(QStringLiteral("Default"));
                                defaultFound = true;
                                if (!usDefaultFound) {
                                    usDefaultTag = defaultTag;
                                    usDefaultFound = true;
                                }
                            } else if (subset.attribute(QStringLiteral("Locale")) == QLatin1String("usc")) {
                                usDefaultTag = subset.attribute(QStringLiteral("Default"));
                                usDefaultFound = true;
                            }
                            return true;
                        });
                    }
                    if (!usDefaultFound && group.hasAttribute(QStringLiteral("USDefault"))) {
                        usDefaultTag = group.attribute(QStringLiteral("USDefault"));
                        usDefaultFound = true;
                    }
                    if (!defaultFound && group.hasAttribute(QStringLiteral("Default"))) {
                        defaultTag = group.attribute(QStringLiteral("Default"));
                        defaultFound = true;
                    }
                    const QDomElement first = group.firstChildElement(kUnit);
                    if (!first.isNull()) {
                        if (!usDefaultFound) {
                            usDefaultUnit = UnitCodeOf(group, first);
                            ++written;
                        }
                        if (!defaultFound) {
                            defaultUnit = UnitCodeOf(group, first);
                            ++written;
                        }
                    }
                    if (written >= 2) {
                        return true;
                    }
                    for (QDomElement u = group.firstChildElement(kUnit); !u.isNull();
                         u = u.nextSiblingElement(kUnit)) {
                        if (usDefaultFound && u.attribute(kTag) == usDefaultTag) {
                            usDefaultUnit = UnitCodeOf(group, u);
                            if (++written >= 2) {
                                return true;
                            }
                        }
                        if (defaultFound && u.attribute(kTag) == defaultTag) {
                            defaultUnit = UnitCodeOf(group, u);
                            if (++written >= 2) {
                                return true;
                            }
                        }
                    }
                }
            }
        }
    }
    return false;
}

int32_t ZDatasheetDatabase::GetUnitGroupIdByTag(const QString& groupTag) const
{
    int32_t id = -1;
    ForEachChild(Section(mDocument, QStringLiteral("Units")), kUnitGroup, [&](const QDomElement& g) {
        if (g.attribute(kTag) == groupTag) {
            id = IntAttribute(g, kId);
            return false;
        }
        return true;
    });
    return id;
}

int32_t ZDatasheetDatabase::GetUnitGroupIdOfUnitTag(const QString& unitTag) const
{
    QDomElement group;
    return FindUnitElement(mDocument, unitTag, group).isNull() ? -1 : IntAttribute(group, kId);
}

bool ZDatasheetDatabase::GetUnitGroupUnits(const QString& groupTag, QStringList& unitTags,
                                           QList<int32_t>& codes, QString& defaultTag) const
{
    unitTags.clear();
    codes.clear();
    ForEachChild(Section(mDocument, QStringLiteral("Units")), kUnitGroup, [&](const QDomElement& g) {
        if (g.attribute(kTag) != groupTag) {
            return true;
        }
        defaultTag = g.attribute(QStringLiteral("Default"));
        ForEachChild(g, kUnit, [&](const QDomElement& u) {
            unitTags.append(u.attribute(kTag));
            codes.append(UnitCodeOf(g, u));
            return true;
        });
        return false;
    });
    return !unitTags.isEmpty();
}

bool ZDatasheetDatabase::GetUnitConversion(int32_t from, int32_t to, double& scale, double& offset) const
{
    if ((from >> 8) != (to >> 8)) {
        return false;
    }
    if ((from & 0xFF) == (to & 0xFF)) {
        scale = 1.0;
        offset = 0.0;
        return true;
    }
    const QDomElement group = FindById(Section(mDocument, QStringLiteral("Units")), kUnitGroup, from >> 8);
    if (group.isNull()) {
        return false;
    }
    double scaleTo = 0.0;
    double offsetTo = 0.0;
    double scaleFrom = 0.0;
    double offsetFrom = 0.0;
    bool toFound = false;
    bool fromFound = false;
    ForEachChild(group, kUnit, [&](const QDomElement& u) {
        const int32_t id = IntAttribute(u, kId);
        if (!toFound && id == (to & 0xFF)) {
            scaleTo = DoubleAttribute(u, QStringLiteral("Scale"));
            offsetTo = DoubleAttribute(u, QStringLiteral("Offset"));
            toFound = true;
        }
        if (!fromFound && id == (from & 0xFF)) {
            scaleFrom = DoubleAttribute(u, QStringLiteral("Scale"));
            offsetFrom = DoubleAttribute(u, QStringLiteral("Offset"));
            fromFound = true;
        }
        return !(toFound && fromFound);
    });
    if (scaleTo == 0.0 || scaleFrom == 0.0) {
        return false;
    }
    const double newScale = scaleTo / scaleFrom;
    const double newOffset = offsetTo - newScale * offsetFrom;
    // Scales at the ends of the double range would give no usable conversion.
    if (!std::isfinite(newScale) || !std::isfinite(newOffset) || newScale == 0.0) {
        return false;
    }
    scale = newScale;
    offset = newOffset;
    return true;
}

int32_t ZDatasheetDatabase::FindUnitByTag(const QString& unitTag) const
{
    QDomElement group;
    const QDomElement unit = FindUnitElement(mDocument, unitTag, group);
    return unit.isNull() ? -1 : UnitCodeOf(group, unit);
}

QString ZDatasheetDatabase::LookupUnitTag(const QString& unitText)
{
    struct Row
    {
        QString mText;
        QString mTag;
    };
    const QString r = QString(QChar(0xFFFD));
    static const Row rows[] = {
        {QString(), QStringLiteral("Unitless")},
        {QStringLiteral("A"), QStringLiteral("A")},
        {QStringLiteral("Beats/Min"), QStringLiteral("BeatsPerMin")},
        {QStringLiteral("bpm"), QStringLiteral("BeatsPerMin")},
        {QStringLiteral("Breath/Min"), QStringLiteral("BreathPerMin")},
        {QStringLiteral("C"), QStringLiteral("C")},
        {QStringLiteral("Counts/Sample"), QStringLiteral("CountsPerSample")},
        {r, QStringLiteral("Deg")},
        {r + QStringLiteral("C"), QStringLiteral("DegC")},
        {r + QStringLiteral("F"), QStringLiteral("DegF")},
        {QStringLiteral("Deg C"), QStringLiteral("DegC")},
        {QStringLiteral("Deg F"), QStringLiteral("DegF")},
        {QStringLiteral("F"), QStringLiteral("F")},
        {QStringLiteral("Hz"), QStringLiteral("Hz")},
        {QStringLiteral("J"), QStringLiteral("J")},
        {QStringLiteral("J*s"), QStringLiteral("Js")},
        {QStringLiteral("K"), QStringLiteral("K")},
        {QStringLiteral("liters"), QStringLiteral("L")},
        {QStringLiteral("liters/sec"), QStringLiteral("Lps")},
        {r + QStringLiteral("C"), QStringLiteral("MicroC")},
        {QStringLiteral("N"), QStringLiteral("N")},
        {QStringLiteral("NTU"), QStringLiteral("NTU")},
        {QStringLiteral("Nm"), QStringLiteral("Nm")},
        {QStringLiteral("N/m^2"), QStringLiteral("Nm2")},
        {QStringLiteral("N/m") + QChar(0x00B2), QStringLiteral("Nm") + QChar(0x00B2)},
        {QStringLiteral("% max"), QStringLiteral("Percentmax")},
        {QStringLiteral("% of scale max"), QStringLiteral("Percentofscalemax")},
        {QStringLiteral("V"), QStringLiteral("V")},
        {QStringLiteral("Volts"), QStringLiteral("V")},
        {QStringLiteral("W"), QStringLiteral("W")},
        {QStringLiteral("Ws"), QStringLiteral("Ws")},
        {QStringLiteral("atm"), QStringLiteral("atm")},
        {QStringLiteral("cfm"), QStringLiteral("cfm")},
        {QStringLiteral("cm"), QStringLiteral("cm")},
        {QStringLiteral("counts"), QStringLiteral("counts")},
        {QStringLiteral("dBA"), QStringLiteral("dBA")},
        {QStringLiteral("dBC"), QStringLiteral("dBC")},
        {QStringLiteral("days"), QStringLiteral("days")},
        {QStringLiteral("deg"), QStringLiteral("deg")},
        {QStringLiteral("deg/s"), QStringLiteral("degps")},
        {QStringLiteral("deg/s/s"), QStringLiteral("degps2")},
        {QStringLiteral("deg/s^2"), QStringLiteral("degps2")},
        {QStringLiteral("drops"), QStringLiteral("drops")},
        {QStringLiteral("eV"), QStringLiteral("eV")},
        {QStringLiteral("eV*s"), QStringLiteral("eVs")},
        {QStringLiteral("feet"), QStringLiteral("feet")},
        {QStringLiteral("ft/s"), QStringLiteral("fps")},
        {QStringLiteral("ft"), QStringLiteral("ft")},
        {QStringLiteral("cubic feet"), QStringLiteral("ft3")},
        {QStringLiteral("ft^3"), QStringLiteral("ft3")},
        {QStringLiteral("gauss"), QStringLiteral("gauss")},
        {QStringLiteral("g/m^3"), QStringLiteral("gpm3")},
        {QStringLiteral("g"), QStringLiteral("grav")},
        {QStringLiteral("hPa"), QStringLiteral("hPa")},
        {QStringLiteral("hr"), QStringLiteral("hours")},
        {QStringLiteral("in"), QStringLiteral("in")},
        {QStringLiteral("in Hg"), QStringLiteral("inHg")},
        {QStringLiteral("kPa"), QStringLiteral("kPa")},
        {QStringLiteral("kWh"), QStringLiteral("kWh")},
        {QStringLiteral("kg"), QStringLiteral("kg")},
        {QStringLiteral("knots"), QStringLiteral("knots")},
        {QStringLiteral("km/hr"), QStringLiteral("kph")},
        {QStringLiteral("k/hr"), QStringLiteral("kph")},
        {QStringLiteral("lb"), QStringLiteral("lbs")},
        {QStringLiteral("lux"), QStringLiteral("lux")},
        {QStringLiteral("m"), QStringLiteral("m")},
        {QStringLiteral("mA"), QStringLiteral("mA")},
        {QStringLiteral("mBar"), QStringLiteral("mBar")},
        {QStringLiteral("mF"), QStringLiteral("mF")},
        {QStringLiteral("mL"), QStringLiteral("mL")},
        {QStringLiteral("mV"), QStringLiteral("mV")},
        {QStringLiteral("mg/L"), QStringLiteral("mgpL")},
        {QStringLiteral("mil"), QStringLiteral("mil")},
        {QStringLiteral("mils"), QStringLiteral("mil")},
        {QStringLiteral("min"), QStringLiteral("minutes")},
        {QStringLiteral("mm"), QStringLiteral("mm")},
        {QStringLiteral("mmHg"), QStringLiteral("mmHg")},
        {QStringLiteral("mm Hg"), QStringLiteral("mmHg")},
        {QStringLiteral("mph"), QStringLiteral("mph")},
        {QStringLiteral("m/s"), QStringLiteral("mps")},
        {QStringLiteral("ms"), QStringLiteral("ms")},
        {QStringLiteral("m/s/s"), QStringLiteral("ms2")},
        {QStringLiteral("m/s^2"), QStringLiteral("ms2")},
        {QStringLiteral("mT"), QStringLiteral("mtesla")},
        {QStringLiteral("nC"), QStringLiteral("nC")},
        {QStringLiteral("nF"), QStringLiteral("nF")},
        {QStringLiteral("o.d."), QStringLiteral("od")},
        {QStringLiteral("pF"), QStringLiteral("pF")},
        {QStringLiteral("%"), QStringLiteral("percent")},
        {QStringLiteral("pounds"), QStringLiteral("lbs")},
        {QStringLiteral("ppm"), QStringLiteral("ppm")},
        {QStringLiteral("ppt"), QStringLiteral("ppt")},
        {QStringLiteral("psi"), QStringLiteral("psi")},
        {QStringLiteral("Pulses"), QStringLiteral("pulses")},
        {QStringLiteral("rad"), QStringLiteral("rad")},
        {QStringLiteral("rad/s"), QStringLiteral("radps")},
        {QStringLiteral("rad/s/s"), QStringLiteral("radps2")},
        {QStringLiteral("rad/s^2"), QStringLiteral("radps2")},
        {QStringLiteral("respirations/min"), QStringLiteral("respirationsmin")},
        {QStringLiteral("s"), QStringLiteral("s")},
        {QStringLiteral("T"), QStringLiteral("tesla")},
        {QStringLiteral("torr"), QStringLiteral("torr")},
        {r + QStringLiteral("C"), QStringLiteral("uC")},
        {r + QStringLiteral("F"), QStringLiteral("uF")},
        {r + QStringLiteral("S/cm"), QStringLiteral("uSpcm")},
        {r + QStringLiteral("W/m^2"), QStringLiteral("uWpm2")},
        {QStringLiteral("us"), QStringLiteral("us")},
        {QStringLiteral("W/m^2"), QStringLiteral("wpm2")},
    };
    for (const Row& row : rows) {
        if (unitText.compare(row.mText, Qt::CaseInsensitive) == 0 ||
            unitText.compare(row.mTag, Qt::CaseInsensitive) == 0) {
            return row.mTag;
        }
    }
    return QStringLiteral("?? ") + unitText + QStringLiteral(" ??");
}

// Hardware groups

bool ZDatasheetDatabase::ParseGroup(GroupKind kind, int32_t group, GroupRanges& ranges) const
{
    static const QString sections[] = {QStringLiteral("SensorGroups"), QStringLiteral("InterfaceGroups"),
                                       QStringLiteral("OutputGroups")};
    static const QString lists[] = {QStringLiteral("SensorIDs"), QStringLiteral("InterfaceIDs"),
                                    QStringLiteral("OutputIDs")};
    const int k = static_cast<int>(kind);
    const bool report = kind == GroupKind::Sensor;
    const QDomElement element = FindById(Section(mDocument, sections[k]), kGroup, group);
    if (element.isNull()) {
        if (report) {
            qDebug().noquote() << QStringLiteral("Could not find sensor Group ID %1").arg(group);
        }
        return false;
    }
    ranges.clear();
    ranges.append(group);
    int item = 0;
    switch (ParseIdList(element.attribute(lists[k]), ranges, item)) {
    case ParseResult::Ok:
        return true;
    case ParseResult::Empty:
        if (report) {
            qDebug().noquote() << QStringLiteral("Sensor Group ID %1 was empty").arg(group);
        }
        return false;
    case ParseResult::BadFormat:
        if (report) {
            qDebug().noquote()
                << QStringLiteral("Sensor Group ID %1, item %2 format was invalid").arg(group).arg(item);
        }
        return false;
    case ParseResult::BadNumber:
        if (report) {
            qDebug().noquote()
                << QStringLiteral("Sensor Group ID %1, item %2 number was invalid").arg(group).arg(item);
        }
        return false;
    }
    return false;
}

bool ZDatasheetDatabase::IsInGroup(GroupKind kind, int32_t id, int32_t group) const
{
    const auto find = [group](const GroupTable* table) -> const GroupRanges* {
        if (table != nullptr) {
            for (const GroupRanges& cached : table->mGroups) {
                if (cached.first() == group) {
                    return &cached;
                }
            }
        }
        return nullptr;
    };
    std::atomic<const GroupTable*>& published = mPublishedGroups[static_cast<int>(kind)];
    const GroupRanges* ranges = find(published.load(std::memory_order_acquire));
    if (ranges == nullptr) {
        // The lock covers the second search and the parse, so a group enters its table once.
        QMutexLocker locker(&mGroupLock);
        const GroupTable* table = published.load(std::memory_order_relaxed);
        ranges = find(table);
        if (ranges == nullptr) {
            GroupRanges parsed;
            if (!ParseGroup(kind, group, parsed)) {
                return false;
            }
            auto grown = std::make_unique<GroupTable>(table != nullptr ? *table : GroupTable());
            grown->mGroups.append(parsed);
            ranges = &grown->mGroups.last();
            published.store(grown.get(), std::memory_order_release);
            mGroupTables.push_back(std::move(grown));
        }
    }
    for (int i = 1; i + 1 < ranges->size(); i += 2) {
        if (ranges->at(i) <= id && id <= ranges->at(i + 1)) {
            return true;
        }
    }
    return false;
}

bool ZDatasheetDatabase::IsSensorInGroup(int32_t sensorId, int32_t group) const
{
    if (group == 8 && GetKeyboardState().IsShiftHeld()) {
        group = 9;
    }
    return IsInGroup(GroupKind::Sensor, sensorId, group);
}

bool ZDatasheetDatabase::IsSensorInGroup(const int32_t* sensorId, int32_t group) const
{
    return sensorId != nullptr && IsSensorInGroup(*sensorId, group);
}

bool ZDatasheetDatabase::IsInterfaceInGroup(int32_t interfaceId, int32_t group) const
{
    return IsInGroup(GroupKind::Interface, interfaceId, group);
}

bool ZDatasheetDatabase::IsOutputInGroup(int32_t outputId, int32_t group) const
{
    return IsInGroup(GroupKind::Output, outputId, group);
}

void ZDatasheetDatabase::SortGroupSensors(int32_t group, QList<DatasheetSensorEntry>& sensors) const
{
    struct Keyed
    {
        int mRank;
        int64_t mKey;
        QString mName;
        DatasheetSensorEntry mEntry;
    };
    static const QList<int32_t> builtInFirst = {23050, 23052, 23051, 23053};
    static const QList<int32_t> builtInOrder = {23015, 23005, 23001, 23002, 23003, 23006, 23011, 23004, 23019,
                                                23007, 23018, 23010, 23008, 23050, 23052, 23051, 23053};
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(sensors.size()));
    for (const DatasheetSensorEntry& entry : sensors) {
        Keyed k{0, 0, entry.mName, entry};
        if (group == 19 || group == 20) {
            const QList<int32_t>& order = group == 19 ? builtInOrder : builtInFirst;
            const int position = order.indexOf(entry.mId);
            k.mRank = position < 0 ? order.size() : position;
        }
        k.mKey = IsSensorInGroup(entry.mId, 16) ? 1 : int64_t(entry.mInputCount) + 1;
        if (k.mName.startsWith(QLatin1Char('?'))) {
            k.mName.remove(0, 1);
        }
        keyed.push_back(std::move(k));
    }
    const bool fixed = group == 19;
    std::sort(keyed.begin(), keyed.end(), [fixed](const Keyed& a, const Keyed& b) {
        if (a.mRank != b.mRank) {
            return a.mRank < b.mRank;
        }
        if (fixed) {
            return false;
        }
        if (a.mKey != b.mKey) {
            return a.mKey < b.mKey;
        }
        return a.mName < b.mName;
    });
    sensors.clear();
    for (Keyed& k : keyed) {
        sensors.append(std::move(k.mEntry));
    }
}

void ZDatasheetDatabase::GetGroupSensors(int32_t group, QList<DatasheetSensorEntry>& sensors) const
{
    for (const DatasheetSensorEntry& entry : mSensorIndex) {
        if (IsSensorInGroup(entry.mId, group)) {
            sensors.append(entry);
        }
    }
    SortGroupSensors(group, sensors);
}

void ZDatasheetDatabase::GetGroupSensorList(int32_t group, QList<QPair<QString, int32_t>>& sensors) const
{
    QList<DatasheetSensorEntry> entries;
    GetGroupSensors(group, entries);
    for (const DatasheetSensorEntry& entry : entries) {
        sensors.append(qMakePair(entry.mName, entry.mId));
    }
}

void ZDatasheetDatabase::GetGroupInterfaceList(int32_t group,
                                               QList<QPair<QString, int32_t>>& interfaces) const
{
    ForEachChild(GetInterfacesSection(), kInterface, [&](const QDomElement& e) {
        const int32_t id = IntAttribute(e, kId, -1);
        if (IsInterfaceInGroup(id, group)) {
            interfaces.append(qMakePair(e.attribute(QStringLiteral("NameTag")), id));
        }
        return true;
    });
}

int32_t ZDatasheetDatabase::GetInterfacePortCapacity(int32_t interfaceId) const
{
    if (!IsInterfaceInGroup(interfaceId, 1) && interfaceId != 1024) {
        return 0;
    }
    if (interfaceId == 1037 || interfaceId == 1048) {
        return 7;
    }
    const QDomElement element = FindById(GetInterfacesSection(), kInterface, interfaceId, -1);
    if (element.isNull()) {
        return 0;
    }
    int32_t ports = 0;
    ForEachChild(element, QStringLiteral("Channel"), [&](const QDomElement& channel) {
        if (channel.hasAttribute(QStringLiteral("Type")) &&
            channel.attribute(QStringLiteral("Type")) == QLatin1String("Modulon")) {
            ++ports;
        }
        return true;
    });
    return 4 * ports + 3;
}

// Sensor measurement lists

bool ZDatasheetDatabase::GetSensorConstants(int32_t sensorId, QList<int32_t>& ids, QStringList& names,
                                            QStringList& unitNames, QList<double>& values) const
{
    QDomElement sensor;
    GetSensorElement(sensorId, sensor);
    IDatasheetStrings* strings = IDatasheetStrings::GetInstance();
    ForEachChild(sensor, kMeasurement, [&](const QDomElement& m) {
        const int32_t id = IntAttribute(m, kId);
        const QString name = MeasurementDisplayName(m);
        int32_t unit = -1;
        if (m.hasAttribute(QStringLiteral("DefaultUnit"))) {
            unit = FindUnitByTag(m.attribute(QStringLiteral("DefaultUnit")));
        } else if (m.hasAttribute(QStringLiteral("UnitType"))) {
            unit = FindUnitByTag(m.attribute(QStringLiteral("UnitType")));
        }
        const bool hidden = IntAttribute(m, QStringLiteral("Hidden")) != 0;
        if (!hidden && m.attribute(QStringLiteral("Type")) == QLatin1String("Constant")) {
            ids.append(id);
            names.append(name);
            unitNames.append(strings->GetUnitName(unit));
            values.append(DoubleAttribute(m, QStringLiteral("Value")));
        }
        return true;
    });
    return true;
}

bool ZDatasheetDatabase::ListMeasurements(int32_t sensorId, bool timing, int32_t timingConfiguration,
                                          int32_t kindMask, QString& sensorName,
                                          QStringList& measurementNames, QList<bool>& visible,
                                          QStringList& constantNames, QList<double>& constantValues) const
{
    QDomElement sensor;
    GetSensorElement(sensorId, sensor);
    sensorName =
        IDatasheetStrings::GetInstance()->GetSensorString(sensor.attribute(QStringLiteral("NameTag")));
    const uint32_t timingBit = 1u << (((timingConfiguration % 32) + 32) % 32);
    ForEachChild(sensor, kMeasurement, [&](const QDomElement& m) {
        if (m.attribute(QStringLiteral("Type")) == QLatin1String("Constant")) {
            constantNames.append(MeasurementDisplayName(m));
            constantValues.append(DoubleAttribute(m, QStringLiteral("Value")));
            return true;
        }
        bool internal = IntAttribute(m, QStringLiteral("Internal")) != 0;
        if (timing &&
            (static_cast<uint32_t>(IntAttribute(m, QStringLiteral("UKTimingMask"))) & timingBit) != 0) {
            internal = false;
        }
        if (internal) {
            return true;
        }
        bool shown = IntAttribute(m, QStringLiteral("Visible")) != 0;
        if (timing) {
            shown = shown && (kindMask & KindBit(m.attribute(QStringLiteral("MeasType")))) != 0;
        }
        measurementNames.append(MeasurementDisplayName(m));
        visible.append(shown);
        return true;
    });
    return true;
}

bool ZDatasheetDatabase::GetSensorMeasurementList(int32_t sensorId, QString& sensorName,
                                                  QStringList& measurementNames, QList<bool>& visible,
                                                  QStringList& constantNames,
                                                  QList<double>& constantValues) const
{
    return ListMeasurements(sensorId, false, 0, 0, sensorName, measurementNames, visible, constantNames,
                            constantValues);
}

bool ZDatasheetDatabase::GetTimingMeasurementList(int32_t sensorId, int32_t timingConfiguration,
                                                  int32_t kindMask, QString& sensorName,
                                                  QStringList& measurementNames, QList<bool>& visible,
                                                  QStringList& constantNames,
                                                  QList<double>& constantValues) const
{
    return ListMeasurements(sensorId, true, timingConfiguration, kindMask, sensorName, measurementNames,
                            visible, constantNames, constantValues);
}

bool ZDatasheetDatabase::GetCombinedSensorIds(const QList<int32_t>& connected, QList<int32_t>& combined) const
{
    const int single = connected.count(22128);
    const int pair = connected.count(22133);
    if (single == 1 && pair == 1) {
        if (connected.size() == 2) {
            combined.append(21018);
        }
        return true;
    }
    if (single == 2 && pair == 1) {
        if (connected.size() == 3) {
            combined.append(21019);
        }
        return true;
    }
    if (pair > 0 || (single != 1 && single != 2)) {
        return true;
    }
    QList<DatasheetSensorEntry> members;
    GetGroupSensors(single == 1 ? 14 : 15, members);
    for (const DatasheetSensorEntry& entry : members) {
        combined.append(entry.mId);
    }
    return true;
}

bool ZDatasheetDatabase::WriteDatasheetsXml(const QString& path, const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // Written beside the file and moved over it at the end, so a failed write leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (!::WriteDatasheetsXml(file, element)) {
        file.cancelWriting();
        return false;
    }
    return CommitSaveFile(file);
}

bool ZDatasheetDatabase::SaveDocument(const QString& path) const
{
    return WriteDatasheetsXml(path, mDocument.documentElement());
}
