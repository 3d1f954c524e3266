// Feeds arbitrary bytes to the datasheet database as its "datasheets.xml" and runs its lookups on
// whatever it kept. Nothing may crash, and what it answers must hold together.
#include "datasheets/ZDatasheetDatabase.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Writes the input to a file in a temporary folder, opens a fresh database on that folder, loads
// it twice and runs the lookups. The ids and tags for most lookups come from walking the
// database's own parsed document, so the input chooses the arguments too. A failed check ends the
// process through abort, which libFuzzer reports as a crash, and Qt's messages are discarded.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Results without a Check are dropped; for those calls only a crash or a sanitizer report counts.
void RunLookups(const ZDatasheetDatabase& db)
{
    QList<int32_t> ids;
    QStringList tags;
    db.GetGenericMeasurementList(tags, ids);
    Check(tags.size() == ids.size());
    db.GetGenericMeasurementsByUnitGroup(ids, tags, false);
    Check(tags.size() == ids.size());

    // Qt returns a null element for a missing child, and a null element's children are null again,
    // so a document without Units or without a root runs the loop zero times.
    const QDomElement units = db.GetDocument().documentElement().firstChildElement(QStringLiteral("Units"));
    QList<int32_t> codes;
    for (QDomElement g = units.firstChildElement(QStringLiteral("UnitGroup")); !g.isNull();
         g = g.nextSiblingElement(QStringLiteral("UnitGroup"))) {
        QStringList unitTags;
        QString defaultTag;
        db.GetUnitGroupUnits(g.attribute(QStringLiteral("Tag")), unitTags, codes, defaultTag);
        for (int32_t from : codes) {
            Check(from >= 0 && from <= 0xFFFF);
            for (int32_t to : codes) {
                double scale = 0;
                double offset = 0;
                // Pairs are tried in both orders, and a unit with itself. A refused conversion is
                // accepted; a scale of zero is not, as it would turn every value into the offset.
                if (db.GetUnitConversion(from, to, scale, offset)) {
                    Check(std::isfinite(scale) && std::isfinite(offset) && scale != 0.0);
                }
            }
        }
    }

    // These group numbers are fixed, so groups the document never mentions are asked for too.
    for (int32_t group = 0; group <= 20; ++group) {
        QList<DatasheetSensorEntry> members;
        db.GetGroupSensors(group, members);
        QList<QPair<QString, int32_t>> interfaces;
        db.GetGroupInterfaceList(group, interfaces);
        db.IsOutputInGroup(group, group);
    }
    QList<int32_t> combined;
    db.GetCombinedSensorIds({22128}, combined);

    const QDomElement sensors =
        db.GetDocument().documentElement().firstChildElement(QStringLiteral("Sensors"));
    for (QDomElement s = sensors.firstChildElement(QStringLiteral("Sensor")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("Sensor"))) {
        // toInt gives 0 for a missing or non-numeric ID, so 0 is looked up as well, yet an entry
        // that is found must carry a nonzero id.
        const int32_t id = s.attribute(QStringLiteral("ID")).toInt();
        if (const auto entry = db.FindSensorEntry(id)) {
            Check(entry->mId != 0 && entry->mInputCount >= 0);
        }
        for (QDomElement m = s.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
            const int32_t measurement = m.attribute(QStringLiteral("ID")).toInt();
            int32_t defaultUnit = -1;
            int32_t usDefaultUnit = -1;
            db.GetMeasurementDefaultUnits(id, measurement, defaultUnit, usDefaultUnit);
            int32_t unit = -1;
            db.GetMeasurementUnits(m.attribute(QStringLiteral("UnitType")),
                                   m.attribute(QStringLiteral("UnitGroup")), codes, unit);
        }
        QList<double> values;
        QStringList names;
        QStringList unitNames;
        db.GetSensorConstants(id, ids, names, unitNames, values);
        QString sensorName;
        QList<bool> visible;
        db.GetTimingMeasurementList(id, 2, 7, sensorName, names, visible, unitNames, values);
    }
    const QDomElement interfaces = db.GetInterfacesSection();
    for (QDomElement i = interfaces.firstChildElement(QStringLiteral("Interface")); !i.isNull();
         i = i.nextSiblingElement(QStringLiteral("Interface"))) {
        db.GetInterfacePortCapacity(i.attribute(QStringLiteral("ID")).toInt());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir* folder = [] {
        qInstallMessageHandler(Quiet);
        return new QTemporaryDir; // lives for the whole run
    }();
    {
        // Truncate drops the tail of a longer earlier input, and the inner scope closes the file,
        // so its buffered bytes are written before the database reads them.
        QFile file(folder->filePath(QStringLiteral("datasheets.xml")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    ZDatasheetDatabase db(folder->path() + QLatin1Char('/'));
    const unsigned entries = db.LoadDatabase();
    // A second load rebuilds the same index from the document in memory.
    Check(db.LoadDatabase() == entries);
    RunLookups(db);
    return 0;
}
