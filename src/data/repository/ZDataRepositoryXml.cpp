/*
 * Writes the repository's sources, selections, run parameters and current trial into an XML
 * element and rebuilds them from one. Open reads the run parameters first, then updates the master
 * measurements in place, passes the stored sources to OpenDataSources, and finally restores the
 * selections, the built-in constants and the current trial. Sources that are already live, such as
 * measurements announced by the hardware, take their stored state, while others are created
 * through the class registered for their kind. A new object joins the repository's list after its
 * EUID has been checked. The constant templates kept here supply names for loaded constants that
 * have none.
 */
#include "data/repository/ZDataRepository.h"

#include "core/ids/SharedEnums.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sources/ZDataSource.h"
#include "data/sources/ZExperimentalConstant.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <memory>

namespace {

// Save and Open share these element and attribute names, so changing a value leaves existing files
// with parts that Open no longer finds.
const QString kDataSourceElement = QStringLiteral("DataSource");
const QString kRunParametersElement = QStringLiteral("RunParameters");
const QString kSelectionManagerElement = QStringLiteral("SelectionManager");
const QString kMasterTimeElement = QStringLiteral("MasterTimeMeasurement");
const QString kMasterDateTimeElement = QStringLiteral("MasterDateTimeMeasurement");
const QString kDataTimerElement = QStringLiteral("DataTimerMeasurement");
const QString kSourceTypeAttribute = QStringLiteral("DataMeasSourceType");
const QString kVirtualAttribute = QStringLiteral("MeasurementIsVirtual");
const QString kCurrentTrialAttribute = QStringLiteral("CurrentTrialID");
const QString kEUIDAttribute = QStringLiteral("EUID");
const QString kLongNameAttribute = QStringLiteral("LongName");

// noquote keeps QDebug from wrapping the text in quotation marks and escaping the quotes that the
// messages contain.
void Log(const QString& text)
{
    qDebug().noquote() << QStringLiteral("ZDataRepository::Open: ") + text;
}

// A new source that is not registered yet; the list never held it, so plain deletion is safe.
struct SourceDeleter
{
    void operator()(ZDataSource* source) const { delete source; }
};
using NewSource = std::unique_ptr<ZDataSource, SourceDeleter>;

// The kinds that Open creates from their DataSource element through the class's loading form.
bool IsCreatedOnOpen(int32_t kind)
{
    // Sensor measurements and video sources are absent because OpenDataSources handles them before
    // it asks here. Save writes a source whatever its kind, so a new kind needs a case here or its
    // elements are skipped on opening.
    switch (kind) {
    case DataMeasSourceType::ExperimentalConstant:
    case DataMeasSourceType::ImmediateCalculation:
    case DataMeasSourceType::UserEnteredData:
    case DataMeasSourceType::ClockTimer:
    case DataMeasSourceType::ModelRange:
    case DataMeasSourceType::Calculation:
    case DataMeasSourceType::VideoAnalysis:
    case DataMeasSourceType::Snapshot:
    case DataMeasSourceType::Configurable:
    case DataMeasSourceType::SenseAndControl:
    case DataMeasSourceType::RunParameter:
    case DataMeasSourceType::TrialParameter:
    case DataMeasSourceType::RunParameterCalculation:
    case DataMeasSourceType::TrialParameterCalculation:
        return true;
    default:
        return false;
    }
}

bool IsVideoSourceKind(int32_t kind)
{
    return kind == DataMeasSourceType::Video || kind == DataMeasSourceType::VideoSnapshot;
}

// Sources of these kinds get two extra steps in OpenDataSources: missing runs are registered when
// the source is added, and aliases are made once the whole file is read.
bool IsTypedInKind(int32_t kind)
{
    return kind == DataMeasSourceType::UserEnteredData || kind == DataMeasSourceType::SenseAndControl;
}

// A virtual sensor measurement mirrors another one, whose EUID it keeps.
QUuid RealMeasurementID(ZData::IDataSource* source)
{
    // The cast gives null for a null source or one that is not a sensor measurement. The null id
    // returned then means "mirrors nothing", which is how Save tells real measurements from
    // virtual ones.
    auto* sensor = dynamic_cast<ZData::ISensorMeasurement*>(source);
    return sensor != nullptr ? sensor->GetRealMeasurementID() : QUuid();
}

// A new object of that kind ready to read its element; null when no class is registered for it.
NewSource LoadSource(int32_t kind)
{
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(kind);
    // A class can be registered without a loading form, and that counts the same as no class at
    // all.
    if (maker == nullptr || !maker->mLoad) {
        return nullptr;
    }
    return NewSource(maker->mLoad());
}

// Passes on the result of the source's own Save and names the source in the log on failure, so
// callers only have to combine the results.
bool SavedSource(ZDataSource& source, QDomElement& element)
{
    if (source.Save(element)) {
        return true;
    }
    qWarning().noquote() << QStringLiteral("ZDataRepository::Save: the values of \"%1\" %2 could not all be "
                                           "stored")
                                .arg(source.GetLongName(), source.GetEUID().toString());
    return false;
}

void AddRunNumbersOf(ZData::IDataSource* source, std::vector<int32_t>& runNumbers)
{
    // Sources that are not data measurements add nothing. For the others only the ordinary data
    // sets are asked for their run numbers.
    if (const ZDataMeasurement* measurement = ZDataRepository::ToDataMeasurementObject(source)) {
        measurement->CollectRunNumbers(runNumbers, ZDataMeasurement::kOrdinaryDataSets);
    }
}

} // namespace

// ---- The repository section of the experiment ----

bool ZDataRepository::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // New child elements have to come from the document that owns the target element.
    QDomDocument document = element.ownerDocument();
    // A source whose values could not all be stored fails the whole save; the others are written all
    // the same, so the log names every one.
    bool saved = true;

    QDomElement selections = document.createElement(kSelectionManagerElement);
    ZSelectionManager::GetInstance()->Save(selections);
    element.appendChild(selections);

    // The masters also stand in the list: the mark keeps them from a second, DataSource element.
    const std::pair<ZDataSource*, const QString*> masters[] = {
        {mMasterTimeMeasurement, &kMasterTimeElement},
        {mMasterDateTimeMeasurement, &kMasterDateTimeElement},
        {mDataTimer, &kDataTimerElement}};
    for (const auto& [master, name] : masters) {
        if (master == nullptr) {
            continue;
        }
        QDomElement child = document.createElement(*name);
        // SavedSource stands before "&& saved" on purpose: the other way round, the first failure
        // would short-circuit the call and leave later sources unwritten.
        saved = SavedSource(*master, child) && saved;
        master->mSavedInPass = true;
        element.appendChild(child);
    }

    for (ZData::IDataSource* source : mDataSources) {
        ZDataSource* object = ToSourceObject(source);
        // Besides deleted sources and those already written as masters, this leaves out sources
        // that have saving switched off.
        if (object == nullptr || object->mDeleted || !object->mSaveEnabled || object->mSavedInPass) {
            continue;
        }
        QDomElement child = document.createElement(kDataSourceElement);
        WriteIntAttribute(child, kSourceTypeAttribute, source->GetDataSourceType());
        // Only a sensor measurement with a non-null real measurement id is marked virtual.
        // OpenSensorMeasurement relies on the mark: without it, a measurement that is not live is
        // skipped instead of being rebuilt.
        const bool isVirtual = source->GetDataSourceType() == DataMeasSourceType::SensorMeasurement &&
                               !RealMeasurementID(source).isNull();
        WriteBoolAttribute(child, kVirtualAttribute, isVirtual);
        saved = SavedSource(*object, child) && saved;
        object->mSavedInPass = true;
        element.appendChild(child);
    }
    // The marks are cleared in a second walk, after all elements are written. A mark left set
    // would make the next Save omit that source.
    for (ZData::IDataSource* source : mDataSources) {
        if (ZDataSource* object = ToSourceObject(source)) {
            if (!object->mDeleted) {
                object->mSavedInPass = false;
            }
        }
    }

    if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        QDomElement runs = document.createElement(kRunParametersElement);
        saved = parameters->Save(runs) && saved;
        element.appendChild(runs);
    }
    // This is the same braced form that QUuid::toString gives by default, so a null trial is
    // written as exactly the text that Open compares with.
    element.setAttribute(kCurrentTrialAttribute, mCurrentTrialID.toString(QUuid::WithBraces));
    return saved;
}

// Returns false only for a missing element. Sources that are skipped or refused while loading are
// logged and do not change the result.
bool ZDataRepository::Open(const QDomElement& element)
{
    if (element.isNull()) {
        Log(QStringLiteral("refused a missing repository element"));
        return false;
    }
    // The file brings its own built-in constants; the missing ones are made again at the end.
    PurgeBuiltInConstants();

    // The run parameters come first because the stored trial is checked against them further down.
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters != nullptr) {
        parameters->Open(element.firstChildElement(kRunParametersElement));
    }

    const std::pair<ZDataSource*, const QString*> masters[] = {
        {mMasterTimeMeasurement, &kMasterTimeElement},
        {mMasterDateTimeMeasurement, &kMasterDateTimeElement},
        {mDataTimer, &kDataTimerElement}};
    for (const auto& [master, name] : masters) {
        const QDomElement child = element.firstChildElement(*name);
        if (master == nullptr || child.isNull()) {
            continue;
        }
        // A master keeps its own EUID when the file gives none, or one that another source holds:
        // two sources under one EUID would be looked up, and deleted, as each other.
        const QUuid stored(child.attribute(kEUIDAttribute));
        ZData::IDataSource* holder = FindSource(stored);
        // A malformed EUID parses to a null id and is treated like a missing one. Finding the
        // master itself under the stored id is no conflict, as happens when a file is opened again
        // over the same repository.
        if (stored.isNull() || (holder != nullptr && ToSourceObject(holder) != master)) {
            Log(QStringLiteral("%1 keeps its EUID instead of \"%2\"")
                    .arg(*name, child.attribute(kEUIDAttribute)));
            // QDom elements share their data, so setting the attribute on the element itself would
            // change the caller's document. The deep copy carries the master's own EUID into its
            // Open instead.
            QDomElement copy = child.cloneNode(true).toElement();
            copy.setAttribute(kEUIDAttribute, master->GetEUID().toString());
            master->Open(copy);
        } else {
            master->Open(child);
        }
    }

    // The independent measurements rebuild once, after every stored source is back.
    HoldRebuild(
        {mMasterTimeMeasurement, mMasterDateTimeMeasurement, mIndexMeasurement, mWavelengthMeasurement},
        true);
    // Gathers the run numbers of the loaded sensor measurements, which decide the aliases made at
    // the end of OpenDataSources.
    std::vector<int32_t> loadedRunNumbers;
    OpenDataSources(element, loadedRunNumbers);
    HoldRebuild(
        {mMasterDateTimeMeasurement, mMasterTimeMeasurement, mIndexMeasurement, mWavelengthMeasurement},
        false);
    ZSelectionManager::GetInstance()->Open(element.firstChildElement(kSelectionManagerElement));

    CreatePendingExperimentalConstants();

    QUuid trial;
    if (element.hasAttribute(kCurrentTrialAttribute)) {
        const QString text = element.attribute(kCurrentTrialAttribute);
        trial = QUuid(text);
        // A trial the run parameters do not know would leave every new run without one. The null id
        // is what a repository without a trial writes.
        const bool known = !trial.isNull() && parameters != nullptr && parameters->GetTrialNumber(trial) != 0;
        if (!known && text != QUuid().toString()) {
            Log(QStringLiteral("refused the current trial \"%1\": not a known trial").arg(text));
        }
        if (!known) {
            trial = QUuid();
        }
    }
    // Covers a missing attribute, a null id and a refused one alike: all fall back to trial number
    // 1. Without a parameter manager the current trial stays null.
    if (trial.isNull() && parameters != nullptr) {
        trial = parameters->GetTrialId(1);
    }
    mCurrentTrialID = trial;
    return true;
}

// Takes the DataSource elements in file order and sends each one down one of three paths: sensor
// measurements to OpenSensorMeasurement, live video sources to an update in place, and the rest to
// a newly made object. A refused element is logged and the loop goes on.
void ZDataRepository::OpenDataSources(const QDomElement& element, std::vector<int32_t>& loadedRunNumbers)
{
    // A second element of one EUID would reopen the source made or updated by the first.
    QSet<QUuid> stored;
    for (QDomElement child = element.firstChildElement(kDataSourceElement); !child.isNull();
         child = child.nextSiblingElement(kDataSourceElement)) {
        int32_t kind = 0;
        ReadIntAttribute(child, kSourceTypeAttribute, kind);
        const QUuid storedID(child.attribute(kEUIDAttribute));
        // Null ids are let through here because several elements may lack an EUID; each is judged
        // later by the path it takes.
        if (!storedID.isNull() && stored.contains(storedID)) {
            Log(QStringLiteral("refused a data source of kind %1: its EUID %2 stands more than once")
                    .arg(QString::number(kind), storedID.toString()));
            continue;
        }
        // The id is recorded before the outcome is known, so a first element that ends up refused
        // still blocks a second one with the same EUID.
        stored.insert(storedID);

        if (kind == DataMeasSourceType::SensorMeasurement) {
            OpenSensorMeasurement(child, loadedRunNumbers);
            continue;
        }
        if (IsVideoSourceKind(kind)) {
            // A video source that the hardware already announced takes the stored settings.
            const QUuid id(child.attribute(kEUIDAttribute));
            // A video source that is not live falls through and is created below like the other
            // kinds.
            if (ZData::IDataSource* live = FindSource(id)) {
                if (live->GetDataSourceType() == kind) {
                    live->Open(child);
                } else {
                    Log(QStringLiteral("skipped a video source whose EUID %1 belongs to a source of kind %2")
                            .arg(id.toString(), QString::number(live->GetDataSourceType())));
                }
                continue;
            }
        } else if (!IsCreatedOnOpen(kind)) {
            // The raw attribute text is logged instead of the parsed number, so that an unreadable
            // kind shows up as it was written.
            Log(QStringLiteral("skipped a data source of kind \"%1\"")
                    .arg(child.attribute(kSourceTypeAttribute)));
            continue;
        }

        NewSource source = LoadSource(kind);
        if (source == nullptr) {
            Log(QStringLiteral("skipped a data source of kind %1: no class makes it").arg(kind));
            continue;
        }
        // The EUID is checked after Open, on the object itself. Until then only the smart pointer
        // owns it, so the refusing "continue" also deletes it. Deleted sources count as holders of
        // their EUID too.
        source->Open(child);
        const QUuid id = source->GetEUID();
        if (id.isNull() || FindSource(id) != nullptr || FindDeletedSource(id) != nullptr) {
            Log(QStringLiteral("refused the data source \"%1\" of kind %2: its EUID \"%3\" is %4")
                    .arg(source->GetLongName(), QString::number(kind), child.attribute(kEUIDAttribute),
                         id.isNull() ? QStringLiteral("missing") : QStringLiteral("already in use")));
            continue;
        }
        if (kind == DataMeasSourceType::ExperimentalConstant) {
            NameBuiltInConstant(source.get());
        }
        // Ownership leaves the smart pointer here, so no early exit may follow between release and
        // AddDataSource.
        ZDataSource* object = source.release();
        AddDataSource(object->GetDataSourceInterface());
        if (IsTypedInKind(kind)) {
            if (auto* typed = dynamic_cast<ZUserEnteredDataMeasurement*>(object)) {
                typed->RegisterMissingRuns();
            }
        }
    }

    // Typed-in data sets of runs without recorded sensor data are reached through aliases.
    for (ZData::IDataSource* source : mDataSources) {
        if (!IsTypedInKind(source->GetDataSourceType()) || IsDeleted(source)) {
            continue;
        }
        auto* typed = dynamic_cast<ZUserEnteredDataMeasurement*>(ToSourceObject(source));
        if (typed != nullptr && typed->TracksNewRuns()) {
            typed->CreateAliasesForUserRuns(loadedRunNumbers);
        }
    }
}

// Ends in one of three ways: a live measurement with this EUID takes the stored state, a virtual
// one without a live counterpart is rebuilt, and anything else is logged and dropped.
void ZDataRepository::OpenSensorMeasurement(const QDomElement& element,
                                            std::vector<int32_t>& loadedRunNumbers)
{
    const QUuid id(element.attribute(kEUIDAttribute));
    if (ZData::IDataSource* live = FindSource(id)) {
        if (live->GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
            Log(QStringLiteral("skipped a sensor measurement whose EUID %1 belongs to a source of kind %2")
                    .arg(id.toString(), QString::number(live->GetDataSourceType())));
            return;
        }
        // The hardware made this measurement when its sensor was found: it takes the stored state.
        live->Open(element);
        AddRunNumbersOf(live, loadedRunNumbers);
        return;
    }

    bool isVirtual = false;
    ReadBoolAttribute(element, kVirtualAttribute, isVirtual);
    // A real measurement exists only if its sensor was found, so there is nothing to build from
    // the file alone.
    if (!isVirtual) {
        qDebug().noquote() << QStringLiteral(
                                  "Unable to find opened Repository sensor measurement %1 in the HALYX!")
                                  .arg(element.attribute(kLongNameAttribute));
        return;
    }

    NewSource source = LoadSource(DataMeasSourceType::SensorMeasurement);
    if (source == nullptr) {
        Log(QStringLiteral("skipped the virtual sensor measurement \"%1\": no class makes it")
                .arg(element.attribute(kLongNameAttribute)));
        return;
    }
    source->Open(element);
    ZData::IDataSource* copy = source->GetDataSourceInterface();
    const QUuid ownID = source->GetEUID();
    if (ownID.isNull() || FindSource(ownID) != nullptr || FindDeletedSource(ownID) != nullptr) {
        Log(QStringLiteral("refused the virtual sensor measurement \"%1\": its EUID \"%2\" is %3")
                .arg(source->GetLongName(), element.attribute(kEUIDAttribute),
                     ownID.isNull() ? QStringLiteral("missing") : QStringLiteral("already in use")));
        return;
    }
    AddRunNumbersOf(copy, loadedRunNumbers);
    // The mirrored measurement must already be in the repository, either made by the hardware or
    // added from an earlier element. A virtual measurement placed before the one it mirrors is
    // therefore dropped.
    ZData::IDataSource* real = FindSource(RealMeasurementID(copy));
    auto* realSensor = dynamic_cast<ZData::ISensorMeasurement*>(real);
    auto* sensor = dynamic_cast<ZData::ISensorMeasurement*>(copy);
    // The null test of realSensor comes first because it also covers a null real, which the last
    // condition dereferences.
    if (realSensor == nullptr || sensor == nullptr ||
        real->GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
        qDebug().noquote() << QStringLiteral("Unable to find real measurement in Repository sensor "
                                             "measurements list: %1")
                                  .arg(source->GetLongName());
        return;
    }
    // The hardware measurement is shared from the real one before the copy joins the list, so the
    // list does not receive an unattached virtual measurement.
    sensor->AttachHardwareMeasurement(realSensor->GetHardwareMeasurement());
    AddDataSource(source.release()->GetDataSourceInterface());
}

// Fills in the names of a loaded constant from the template with the same number. For example, a
// constant of type 3 with an empty long name takes the name and symbol of the first template whose
// mNumber is 3. A constant that has a long name, or any constant while stored names are in use, is
// left alone.
void ZDataRepository::NameBuiltInConstant(ZDataSource* constant)
{
    auto* builtIn = dynamic_cast<ZExperimentalConstant*>(constant);
    if (builtIn == nullptr || !builtIn->GetLongName().isEmpty() ||
        ZLocaleSettings::GetInstance().GetUseStoredNames()) {
        return;
    }
    const auto found =
        std::find_if(mPendingExperimentalConstants.cbegin(), mPendingExperimentalConstants.cend(),
                     [builtIn](const ExperimentalConstantTemplate& entry) {
                         return entry.mNumber == builtIn->GetConstantType();
                     });
    // Without a matching template the constant keeps its empty name and is still added by the
    // caller.
    if (found == mPendingExperimentalConstants.cend()) {
        return;
    }
    builtIn->SetMeasurementName(found->mName);
    builtIn->SetLongName(found->mName);
    builtIn->SetSymbolName(found->mSymbol);
}

// Removes the constants that are not user-defined, so those in the file do not meet live ones of
// the same kind.
void ZDataRepository::PurgeBuiltInConstants()
{
    // The ids are collected first so that mDataSources is not being walked while DeleteSource may
    // change it.
    QList<QUuid> builtIn;
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetDataSourceType() == DataMeasSourceType::ExperimentalConstant &&
            !source->IsUserDefined()) {
            builtIn.append(source->GetEUID());
        }
    }
    for (const QUuid& id : builtIn) {
        DeleteSource(id, false);
    }
}

// ---- Templates of the built-in experimental constants ----

void ZDataRepository::AddExperimentalConstantTemplate(int32_t number, const QString& name,
                                                      const QString& symbol, const ZStoredValue& value,
                                                      const QString& customUnitText)
{
    ExperimentalConstantTemplate entry;
    entry.mNumber = number;
    entry.mName = name;
    entry.mSymbol = symbol;
    entry.mValue = value;
    // The custom markers in unit and generic type go together with the unit text; this overload is
    // for constants whose unit is free text.
    entry.mUnit = ExperimentalConstantTemplate::kCustomUnit;
    entry.mGenericType = ZDataSource::kCustomGenericType;
    entry.mCustomUnitText = customUnitText;
    mPendingExperimentalConstants.append(entry);
}

void ZDataRepository::AddExperimentalConstantTemplate(int32_t number, const QString& name,
                                                      const QString& symbol, const ZStoredValue& value,
                                                      int32_t genericType, UnitType unit)
{
    ExperimentalConstantTemplate entry;
    entry.mNumber = number;
    entry.mName = name;
    entry.mSymbol = symbol;
    entry.mValue = value;
    // The unit is stored as a plain integer so that one field can hold either a UnitType or the
    // custom marker set by the other overload.
    entry.mUnit = static_cast<int32_t>(unit);
    entry.mGenericType = genericType;
    // Nothing here rejects a number that is already present. Lookups by number take the first
    // match, and HasExperimentalConstantTemplate lets a caller ask beforehand.
    mPendingExperimentalConstants.append(entry);
}

bool ZDataRepository::HasExperimentalConstantTemplate(int32_t constantNumber) const
{
    // An empty list gives false.
    return std::any_of(mPendingExperimentalConstants.cbegin(), mPendingExperimentalConstants.cend(),
                       [constantNumber](const ExperimentalConstantTemplate& entry) {
                           return entry.mNumber == constantNumber;
                       });
}
