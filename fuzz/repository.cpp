// Opens a repository section from arbitrary XML into a repository that already holds a typed-in
// measurement, a live sensor measurement and a constant of its own, then saves it and opens the saved
// section in a fresh repository. Whatever the section says, the sources loaded before keep their EUID
// and name, no EUID is registered twice, and the second repository reads back as many sources as the
// first one wrote. The selections made before the section was opened stay as they were, and each
// saved section carries one "SelectionManager" element naming the last scope.
#include "RecordingMasters.h"
#include "core/ids/SharedEnums.h"
#include "core/strings/Latin1Literal.h"
#include "core/xml/OutsideXml.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sources/ZExperimentalConstant.h"
#include "../tests/support/FakeSensorMeasurement.h"

#include <QByteArray>
#include <QDomDocument>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const QUuid kTypedID(QStringLiteral("{6f3c1d2e-0000-4000-8000-000000000001}"));
const QUuid kSensorID(QStringLiteral("{6f3c1d2e-0000-4000-8000-000000000002}"));
const QUuid kConstantID(QStringLiteral("{6f3c1d2e-0000-4000-8000-000000000003}"));

void Prepare()
{
    static QTemporaryDir staging;
    static const bool done = [] {
        qInstallMessageHandler(Quiet);
        // The engine's own classes read their elements; sensors load as stand-ins, since no hardware
        // announces the real ones here.
        StageWithMasters(staging);
        SourceClassMaker sensor;
        sensor.mLoad = [] { return new FakeSensorMeasurement; };
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::SensorMeasurement, std::move(sensor));
        return true;
    }();
    (void)done;
}

ZDataRepository* FreshRepository()
{
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    return ZDataRepository::GetInstance();
}

void Preload(ZDataRepository& repository)
{
    auto* typed = new ZUserEnteredDataMeasurement(kTypedID, 1, 2, false, true);
    typed->SetLongName(Latin1Literal("Typed"));
    repository.AddDataSource(typed);
    auto* sensor = new FakeSensorMeasurement(kSensorID);
    sensor->SetLongName(Latin1Literal("Force"));
    repository.AddDataSource(sensor);
    auto* constant = new ZExperimentalConstant(kConstantID, true);
    constant->SetLongName(Latin1Literal("Mass"));
    repository.AddDataSource(constant);
}

void CheckPreloaded(const ZDataRepository& repository)
{
    const std::pair<QUuid, const char*> loaded[] = {
        {kTypedID, "Typed"}, {kSensorID, "Force"}, {kConstantID, "Mass"}};
    for (const auto& [id, name] : loaded) {
        ZData::IDataSource* source = repository.GetDataSource(id);
        if (source == nullptr || source->GetEUID() != id) {
            std::abort();
        }
        // The live sensor takes the stored names of its own EUID; the others keep theirs.
        if (id != kSensorID && source->GetLongName() != QLatin1String(name)) {
            std::abort();
        }
    }
}

int CountDataSources(const QDomElement& section)
{
    int count = 0;
    for (QDomElement e = section.firstChildElement(Latin1Literal("DataSource")); !e.isNull();
         e = e.nextSiblingElement(Latin1Literal("DataSource"))) {
        ++count;
    }
    return count;
}

QDomElement SaveSection(ZDataRepository& repository, QDomDocument& document)
{
    QDomElement section = document.createElement(Latin1Literal("DataRepository"));
    document.appendChild(section);
    repository.Save(section);
    return section;
}

// No EUID stands twice among the sources written.
void CheckDistinct(const QDomElement& section)
{
    QSet<QString> seen;
    for (QDomElement e = section.firstChildElement(Latin1Literal("DataSource")); !e.isNull();
         e = e.nextSiblingElement(Latin1Literal("DataSource"))) {
        // The axes that keep nothing of their own write an element without an EUID.
        if (!e.hasAttribute(Latin1Literal("EUID"))) {
            continue;
        }
        const QString id = e.attribute(Latin1Literal("EUID"));
        if (seen.contains(id)) {
            std::abort();
        }
        seen.insert(id);
    }
}

const QUuid kScopeID(QStringLiteral("{6f3c1d2e-0000-4000-8000-000000000004}"));

// A bundle's scope with one selection set, as a graph makes them before an experiment is opened.
QUuid PreloadSelections()
{
    ZSelectionManager* selections = ZSelectionManager::GetInstance();
    selections->CreateScope(kScopeID);
    return selections->CreateSelectionSet(
        ZDataToken(kTypedID, QUuid(), DataMeasSourceType::UserEnteredData, 0), kScopeID);
}

// Exactly one manager element, naming the scope when there is one.
void CheckSelectionElement(const QDomElement& section, bool withScope)
{
    const QDomElement element = section.firstChildElement(Latin1Literal("SelectionManager"));
    if (element.isNull() || !element.nextSiblingElement(Latin1Literal("SelectionManager")).isNull()) {
        std::abort();
    }
    const QString scope = element.attribute(Latin1Literal("SelectionScopeID"));
    if (withScope ? scope != kScopeID.toString(QUuid::WithBraces)
                  : element.hasAttribute(Latin1Literal("SelectionScopeID"))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Prepare();
    QDomDocument input;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), input)) {
        return 0;
    }
    ZDataRepository* repository = FreshRepository();
    Preload(*repository);
    const QUuid setID = PreloadSelections();
    repository->Open(input.documentElement());
    CheckPreloaded(*repository);
    if (ZSelectionManager::GetInstance()->FindSelectionSet(setID) == nullptr) {
        std::abort();
    }

    QDomDocument first;
    const QDomElement saved = SaveSection(*repository, first);
    CheckDistinct(saved);
    CheckSelectionElement(saved, true);
    const int written = CountDataSources(saved);

    // A fresh repository where the sensor is connected again reads back what was written.
    repository = FreshRepository();
    auto* sensor = new FakeSensorMeasurement(kSensorID);
    repository->AddDataSource(sensor);
    repository->Open(saved);
    QDomDocument second;
    const QDomElement again = SaveSection(*repository, second);
    CheckDistinct(again);
    CheckSelectionElement(again, false);
    if (CountDataSources(again) != written) {
        std::abort();
    }
    ZDataRepository::DestroyInstance();
    return 0;
}
