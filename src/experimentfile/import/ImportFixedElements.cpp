/*
 * Holds the EUIDs of the imported master time and data timer behind one mutex and writes the
 * repository elements that carry them. Both measurement writers make their id first if it is still
 * null, so an id that was set earlier, or made on demand for a stop condition, is the one that
 * appears in the XML. The ids belong to the process and not to a document: they carry over to the
 * next conversion until they are set again or reset.
 */
#include "experimentfile/import/ImportFixedElements.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/values/UnitType.h"
#include "core/xml/XmlAttributes.h"
#include "core/xml/XmlNumberFormatter.h"
#include "data/api/IDataSource.h"
#include "data/repository/ZDataRepository.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDomDocument>
#include <QMutex>
#include <QMutexLocker>

namespace ImportHelper {

namespace {

constexpr int32_t kTimeGenericType = 1;

QMutex gLock;
QUuid gMasterTimeEUID;
QUuid gDataTimerEUID;

// The reference matters: the stored id is copied only at the return, under the lock. A parameter
// passed by value would be read before the lock is taken.
QUuid Get(const QUuid& id)
{
    QMutexLocker lock(&gLock);
    return id;
}

void Set(QUuid& stored, const QUuid& id)
{
    QMutexLocker lock(&gLock);
    stored = id;
}

// Test and creation share one lock, so two threads that both need a missing id get the same one. A
// separate Get and Set could hand out two. The mutex is not recursive, so nothing called in
// between may come back to the functions of this namespace that lock it.
QUuid Ensure(QUuid& id)
{
    QMutexLocker lock(&gLock);
    if (id.isNull()) {
        id = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    return id;
}

void SetNames(QDomElement& element, const QString& name, const QString& longName, const QString& shortName,
              const QString& symbol)
{
    element.setAttribute(QStringLiteral("MeasurementName"), name);
    element.setAttribute(QStringLiteral("LongName"), longName);
    element.setAttribute(QStringLiteral("ShortName"), shortName);
    element.setAttribute(QStringLiteral("SymbolName"), symbol);
}

// What both time elements write after their names and unit.
void WriteTimeAttributes(QDomElement& element, const QUuid& id, bool visible)
{
    WriteIntAttribute(element, QStringLiteral("ShowUnits"), 1);
    element.setAttribute(QStringLiteral("EUID"), id.toString(QUuid::WithBraces));
    WriteIntAttribute(element, QStringLiteral("GenericType"), kTimeGenericType);
    WriteBoolAttribute(element, QStringLiteral("Visible"), visible);
    WriteIntAttribute(element, QStringLiteral("NamingConvention"), 2);
    WriteDoubleAttribute(element, QStringLiteral("DefaultPrecision"), 2.0);
    WriteDoubleAttribute(element, QStringLiteral("DefaultMinimumDisplayValue"), 0.0);
    WriteDoubleAttribute(element, QStringLiteral("DefaultMaximumDisplayValue"), 10.0);
}

} // namespace

QUuid GetMasterTimeEUID()
{
    return Get(gMasterTimeEUID);
}

void SetMasterTimeEUID(const QUuid& id)
{
    Set(gMasterTimeEUID, id);
}

QUuid EnsureMasterTimeEUID()
{
    return Ensure(gMasterTimeEUID);
}

QUuid GetDataTimerEUID()
{
    return Get(gDataTimerEUID);
}

void SetDataTimerEUID(const QUuid& id)
{
    Set(gDataTimerEUID, id);
}

void ResetFixedEUIDs()
{
    // Takes the lock once for both ids instead of calling Set twice, so no other thread can change
    // one of them between the two resets.
    QMutexLocker lock(&gLock);
    gMasterTimeEUID = QUuid();
    gDataTimerEUID = QUuid();
}

QDomElement WriteMasterTimeMeasurement(QDomElement& parent, const ZNumberFormatter* formatter)
{
    const QUuid id = Ensure(gMasterTimeEUID);
    QDomElement element = CreateChildElement(parent, QStringLiteral("MasterTimeMeasurement"));
    // Stays null when there is no repository or it yields no data source for its master-time
    // token; both cases lead to the generic names below.
    const ZData::IDataSource* master = nullptr;
    if (const ZDataRepository* repository = ZDataRepository::GetInstance()) {
        master = repository->GetDataSource(repository->GetMasterTimeToken().GetDataSourceID());
    }
    if (master != nullptr) {
        SetNames(element, master->GetMeasurementName(), master->GetLongName(), master->GetShortName(),
                 master->GetSymbolName());
        WriteIntAttribute(element, QStringLiteral("DefaultUnit"), master->GetBaseUnit());
    } else {
        const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
        const QString name =
            resources != nullptr ? resources->GetGenericMeasurementName(kTimeGenericType) : QString();
        // The one generic name serves as measurement, long and short name. It is empty when there
        // are no hardware resources, while the symbol and the unit are still written.
        SetNames(element, name, name, name, QStringLiteral("t"));
        WriteIntAttribute(element, QStringLiteral("DefaultUnit"), UnitCode::Seconds);
    }
    WriteTimeAttributes(element, id, true);
    if (formatter != nullptr) {
        WriteNumberFormatter(element, QStringLiteral("DataSourceNumberFormatter"), *formatter);
    }
    return element;
}

QDomElement WriteDataTimerMeasurement(QDomElement& parent)
{
    const QUuid id = Ensure(gDataTimerEUID);
    QDomElement element = CreateChildElement(parent, QStringLiteral("DataTimerMeasurement"));
    // Unlike the master time, the data timer gets no names and is written as not visible, so it
    // does not depend on a repository or on resources.
    SetNames(element, QString(), QString(), QString(), QString());
    WriteIntAttribute(element, QStringLiteral("DefaultUnit"), UnitCode::Seconds);
    WriteTimeAttributes(element, id, false);
    WriteIntAttribute(element, QStringLiteral("Period"), 1);
    WriteIntAttribute(element, QStringLiteral("DataGroup"), 0);
    return element;
}

QDomElement WriteSelectionManager(QDomElement& parent)
{
    return CreateChildElement(parent, QStringLiteral("SelectionManager"));
}

} // namespace ImportHelper
