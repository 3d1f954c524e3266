/*
 * Registers data sources in one list and answers lookups over it by id, name, run and token.
 * Lookups by id go through FindSource, which passes over sources marked deleted, and then often
 * check the kind before casting to an interface. Sources and bundles due for destruction wait in
 * queues that a timer empties, bundles first. The name qualifier methods decide which sensors show
 * their channel label, and stand still while Reset runs. CreateInstance must publish the
 * repository and create the selection and parameter managers before Initialize; DestroyInstance
 * unpublishes it, deletes it and only then drops the managers.
 */
#include "data/repository/ZDataRepository.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataSymbol.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/strings/LabelFormats.h"
#include "core/values/UnitTable.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/measurements/independent/ZFrequencyMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/SourceObjects.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/ZModelRangeMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sets/ZFileSet.h"
#include "data/sources/ZDataSource.h"
#include "data/sources/ZExperimentalConstant.h"
#include "data/sources/ZSingleValueDataSource.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/transports/ZMeasurementDataTransport.h"
#include "hardware/api/ISensor.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <set>

namespace {
// Null before CreateInstance and again from the start of DestroyInstance, so the accessors below
// return null while the destructor runs.
std::atomic<ZDataRepository*> gRepository{nullptr};

bool IsIndependentKind(uint32_t kind)
{
    return IsIndependentMeasurementSourceType(static_cast<int>(kind));
}

// Kinds 1000-1005, 1007 and 1009-1017: the index, frequency and cross-run measurements are left out.
bool IsLookedUpDataMeasurementKind(int kind)
{
    return IsDataMeasurementSourceType(kind) && kind != DataMeasSourceType::Index &&
           kind != DataMeasSourceType::Frequency;
}

bool IsSensorSource(const ZData::IDataSource* source)
{
    return source != nullptr && IsSensorMeasurementSourceType(source->GetDataSourceType());
}

// Whether the source carries the name as its long, short or symbol name.
bool CarriesName(ZData::IDataSource* source, const QString& name)
{
    // A source backed by a ZDataSource applies its own matching rules; another implementation is
    // compared by exact text.
    if (const ZDataSource* object = ZDataRepository::ToSourceObject(source)) {
        return object->MatchesLongName(name) || object->MatchesShortName(name) ||
               object->MatchesSymbolName(name);
    }
    return source->GetLongName() == name || source->GetShortName() == name || source->GetSymbolName() == name;
}

QString NameOfKind(ZData::IDataSource* source, int32_t kind)
{
    // Kind 2 has no case of its own: it and each unlisted number fall to the long name.
    switch (kind) {
    case 0:
        return source->GetGenericTypeName();
    case 1:
        return source->GetShortName();
    case 3:
        return source->GetSymbolName();
    default:
        return source->GetLongName();
    }
}

// The two halves of a sensor pair: the datasheets give them the same names, so only the device they
// sit on tells two of them apart.
constexpr int32_t kPairHalfSensorIDs[] = {2501, 2502};

Halyx::ISensor* HardwareSensorOf(ZData::IDataSource* source)
{
    // The cast gives null for a null source or one that is no sensor measurement, so callers must
    // expect null.
    auto* measurement = dynamic_cast<ZData::ISensorMeasurement*>(source);
    return measurement != nullptr ? measurement->GetSensor() : nullptr;
}

bool IsPairHalf(const Halyx::ISensor* sensor)
{
    // Null counts as no pair half, which lets TellsApart test this before it reads an instance
    // number.
    return sensor != nullptr && std::find(std::begin(kPairHalfSensorIDs), std::end(kPairHalfSensorIDs),
                                          sensor->GetSensorID()) != std::end(kPairHalfSensorIDs);
}

// Whether q's presence makes p show its sensor name: halves of sensor pairs on different devices, or
// sensors of different names.
bool TellsApart(ZData::IDataSource* p, ZData::IDataSource* q)
{
    const Halyx::ISensor* a = HardwareSensorOf(p);
    const Halyx::ISensor* b = HardwareSensorOf(q);
    // Halves 2501 and 2502 on instances 1 and 2 differ here even with equal labels; on the same
    // instance the labels decide. A source compared with itself gives false, since both sensor and
    // label are equal.
    if (a != b && IsPairHalf(a) && IsPairHalf(b) && a->GetInstanceNumber() != b->GetInstanceNumber()) {
        return true;
    }
    return q->GetChannelLabel() != p->GetChannelLabel();
}

void SetNameQualifier(ZData::IDataSource* source, bool on)
{
    if (source->GetShowChannelLabel() != on) {
        source->SetShowChannelLabel(on);
    }
}

// The run number of a run data set (whose id is its run's id); false when it belongs to no run.
bool RunNumberOf(const QUuid& dataSetID, uint32_t& number)
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr || dataSetID.isNull() || !parameters->HasRun(dataSetID)) {
        // number is left unchanged here; read it only after a true result.
        return false;
    }
    number = parameters->GetRunNumber(dataSetID);
    return true;
}

} // namespace

namespace {
// The interface that the source's class hands out through its registered maker (video sources and
// video-analysis measurements, whose interfaces the repository knows by name only); null without one.
void* HandOutInterface(ZData::IDataSource* source)
{
    ZDataSource* object = ZDataRepository::ToSourceObject(source);
    const SourceClassMaker* maker =
        object != nullptr ? ZDataRepository::FindSourceClass(source->GetDataSourceType()) : nullptr;
    // The pointer has lost its type. GetVideoDataSource and GetVideoAnalysisMeasurement check the
    // kind first, because their static_cast cannot notice a maker that hands out something else.
    return maker != nullptr && maker->mHandOut ? maker->mHandOut(object) : nullptr;
}
} // namespace

ZData::IRepository* ZData::GetRepository()
{
    return gRepository.load();
}

ZData::IRepositoryInternals* ZData::GetRepositoryInternals()
{
    return gRepository.load();
}

// ---- Instance ----

ZDataRepository* ZDataRepository::GetInstance()
{
    return gRepository.load();
}

// An existing repository that has started is left alone; one that exists but has not started skips
// the creation and runs the set-up steps after the branch.
void ZDataRepository::CreateInstance()
{
    ZDataRepository* repository = gRepository.load();
    if (repository == nullptr) {
        repository = new ZDataRepository;
        gRepository.store(repository);
        ZSelectionManager::CreateInstance();
        // The namespace factory asks the repository whether a default name is taken.
        Namespaces::SetNameInUseQuery([](const QString& name, int kind) {
            // Loads the pointer at each call and not once, so a query after DestroyInstance finds
            // null and answers that the name is free.
            ZDataRepository* current = gRepository.load();
            return current != nullptr && current->IsNameInUse(name, kind);
        });
        qDebug() << "ZDataRepository created";
    } else if (repository->mStarted) {
        return;
    }
    // Units come from the datasheet document that the bridge loaded before the repository.
    LoadUnitTable();
    // Every run and trial the repository registers gets its parameters here.
    ZDataParameterManager::CreateInstance();
    // Makers must be registered before the master sources are made: a kind without one leaves its
    // master pointer null.
    RegisterExistingSourceClasses();
    repository->Initialize();
}

void ZDataRepository::DestroyInstance()
{
    // The exchange hands the pointer to one caller, so a second call finds null and does nothing.
    ZDataRepository* repository = gRepository.exchange(nullptr);
    if (repository != nullptr) {
        Namespaces::SetNameInUseQuery(nullptr);
        delete repository;
        // The managers go after the repository, so they still exist during its teardown.
        ZSelectionManager::DestroyInstance();
        ZDataParameterManager::DestroyInstance();
        qDebug() << "ZDataRepository destroyed";
    }
}

ZDataRepository::ZDataRepository()
{
    // The order must match the SpecialName values, because setters and GetSpecialName use them as
    // positions; one entry put in the middle would shift all names after it. Texts with %1 are
    // patterns for a later argument.
    mSpecialNames = {QStringLiteral("!SenseAndControl!"),
                     QStringLiteral("!Index!"),
                     QStringLiteral("!Frequency!"),
                     QStringLiteral("!Clock"),
                     QStringLiteral("!User Entered Data!"),
                     QStringLiteral("!Calculations!"),
                     QStringLiteral("!Experiment Constants!"),
                     QStringLiteral("!Video!"),
                     QString(),
                     QStringLiteral("!PreviewDataSet!"),
                     QStringLiteral("!CrossRun!"),
                     QStringLiteral("!CrossRunStandardDeviation!"),
                     QString::fromLatin1(kCalibrationRunNameTemplate),
                     QStringLiteral("!Video Analysis!"),
                     QStringLiteral("!Histogram!"),
                     QStringLiteral("!%1 Bins!"),
                     QStringLiteral("!%1 Counts!"),
                     QStringLiteral("!FFT %1!"),
                     QStringLiteral("!%1 Frequency!"),
                     QStringLiteral("!UserClockTime %1!"),
                     QStringLiteral("!Prediction Set #%1!"),
                     QStringLiteral("!Preparing Data!")};
}

ZDataRepository::~ZDataRepository()
{
    Teardown();
    // Whatever the teardown queued goes now, while the repository still answers lookups.
    RunDeferredDeletion();
}

ZData::IDataParameterControl* ZDataRepository::GetParameterControl()
{
    return ZDataParameterManager::GetInstance();
}

ZDataParameterManager* ZDataRepository::GetDataParameterManager()
{
    return ZDataParameterManager::GetInstance();
}

void ZDataRepository::RegisterSourceClass(int32_t kind, SourceClassMaker maker)
{
    ClassMakers::RegisterSourceClass(kind, std::move(maker));
}

const SourceClassMaker* ZDataRepository::FindSourceClass(int32_t kind)
{
    return ClassMakers::FindSourceClass(kind);
}

// ---- Special names and labels ----

void ZDataRepository::SetIndexGroupName(const QString& text)
{
    // The setters from here to SetPreparingDataName each replace one slot and raise no event.
    // GetSpecialName returns a copy, so text fetched earlier does not follow the change.
    mSpecialNames[kIndexName] = text;
}

void ZDataRepository::SetFrequencyGroupName(const QString& text)
{
    mSpecialNames[kFrequencyName] = text;
}

void ZDataRepository::SetClockGroupName(const QString& text)
{
    mSpecialNames[kClockName] = text;
}

void ZDataRepository::SetUserEnteredDataGroupName(const QString& text)
{
    mSpecialNames[kUserEnteredDataName] = text;
}

void ZDataRepository::SetSenseAndControlGroupName(const QString& text)
{
    mSpecialNames[kSenseAndControlName] = text;
}

void ZDataRepository::SetCalculationsGroupName(const QString& text)
{
    mSpecialNames[kCalculationsName] = text;
}

void ZDataRepository::SetExperimentConstantsGroupName(const QString& text)
{
    mSpecialNames[kExperimentConstantsName] = text;
}

void ZDataRepository::SetVideoGroupName(const QString& text)
{
    mSpecialNames[kVideoName] = text;
}

void ZDataRepository::SetUnusedSpecialName(const QString& text)
{
    mSpecialNames[kUnusedName] = text;
}

void ZDataRepository::SetPreviewDataSetName(const QString& text)
{
    mSpecialNames[kPreviewDataSetName] = text;
}

void ZDataRepository::SetCrossRunName(const QString& text)
{
    mSpecialNames[kCrossRunName] = text;
}

void ZDataRepository::SetCrossRunStandardDeviationName(const QString& text)
{
    mSpecialNames[kCrossRunStandardDeviationName] = text;
}

void ZDataRepository::SetCalibrationRunName(const QString& text)
{
    mSpecialNames[kCalibrationRunName] = text;
}

void ZDataRepository::SetVideoAnalysisGroupName(const QString& text)
{
    mSpecialNames[kVideoAnalysisName] = text;
}

void ZDataRepository::SetBinsName(const QString& text)
{
    mSpecialNames[kBinsName] = text;
}

void ZDataRepository::SetCountsName(const QString& text)
{
    mSpecialNames[kCountsName] = text;
}

void ZDataRepository::SetFftName(const QString& text)
{
    mSpecialNames[kFftName] = text;
}

void ZDataRepository::SetFrequencyDataSetName(const QString& text)
{
    mSpecialNames[kFrequencyDataSetName] = text;
}

void ZDataRepository::SetUserClockTimeName(const QString& text)
{
    mSpecialNames[kUserClockTimeName] = text;
}

void ZDataRepository::SetPredictionSetName(const QString& text)
{
    mSpecialNames[kPredictionSetName] = text;
}

void ZDataRepository::SetPreparingDataName(const QString& text)
{
    mSpecialNames[kPreparingDataName] = text;
}

// The labels below belong to the time, frequency, calculation and model-range measurements, which
// keep them process-wide.
void ZDataRepository::SetAutoName(const QString& text)
{
    ZTimeMeasurement::SetAutomaticRunName(text);
}

void ZDataRepository::SetRunNameTemplate(const QString& pattern)
{
    // Held by the repository itself, unlike the labels around it.
    mRunNameTemplate = pattern;
}

void ZDataRepository::SetTimeName1(const QString& text)
{
    // Names count from 1 and labels from 0, so SetTimeName4 writes label 3.
    ZTimeMeasurement::SetTimeLabel(0, text);
}

void ZDataRepository::SetTimeName2(const QString& text)
{
    ZTimeMeasurement::SetTimeLabel(1, text);
}

void ZDataRepository::SetTimeName3(const QString& text)
{
    ZTimeMeasurement::SetTimeLabel(2, text);
}

void ZDataRepository::SetTimeName4(const QString& text)
{
    ZTimeMeasurement::SetTimeLabel(3, text);
}

void ZDataRepository::SetTimeSymbol(const QString& text)
{
    ZTimeMeasurement::SetTimeSymbolLabel(text);
}

void ZDataRepository::SetFrequencySourceName(const QString& text)
{
    ZFrequencyMeasurement::SetFrequencyName(text);
}
void ZDataRepository::SetModelName(const QString& text)
{
    ZCalculationMeasurement::SetModelDataSetName(text);
}

void ZDataRepository::SetSetName(const QString& text)
{
    ZCalculationMeasurement::SetDefaultDataSetName(text);
}

void ZDataRepository::SetRangeName(const QString& text)
{
    ZModelRangeMeasurement::ModelRangeDataSetName = text;
}

QString ZDataRepository::GetSpecialName(SpecialName name) const
{
    // A value outside the enumeration gives an empty text and no out-of-range read.
    return name >= 0 && name < kSpecialNameCount ? mSpecialNames[name] : QString();
}

QString ZDataRepository::GetCalibrationRunNameTemplate() const
{
    return mSpecialNames[kCalibrationRunName];
}

void ZDataRepository::SetUnitSystem(int32_t system)
{
    mUnitSystem = system;
}

int32_t ZDataRepository::GetUnitSystem() const
{
    return mUnitSystem;
}

// ---- Reset ----

void ZDataRepository::Reset()
{
    mUnitSystem = -1;
    mPredictionCounter = 0;
    // While this is set, the name and symbol qualifier updates return at once and
    // QueueDeferredWork starts no timer, so the half-emptied list triggers no work on sources
    // about to go.
    mResetting = true;
    EndCollectionOrReplay();
    RunDeferredDeletion();
    // The selections go before the sources they name.
    ZSelectionManager::GetInstance()->Reset();
    DeleteAllSources();
    if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        parameters->Reset();
    }
    // Subscribers of the source and collection events subscribe again after a reset.
    DataSourceAdded.RemoveAllHandlers();
    DataSourceDeleted.RemoveAllHandlers();
    DataSourceUndeleted.RemoveAllHandlers();
    DataCollectionStarted.RemoveAllHandlers();
    DataCollectionEnded.RemoveAllHandlers();
    // Assigns the master pointers anew and clears the collection record, so it must come after the
    // deletion. The pending constants follow and raise DataSourceAdded, whose earlier handlers are
    // gone by now.
    CreateMasterSources();
    CreatePendingExperimentalConstants();
    ZDataSymbol::ResetDefaultCounters();
    mResetting = false;
    qDebug() << "ZDataRepository::Reset";
}

int32_t ZDataRepository::CountVisibleSources(int32_t kind) const
{
    int32_t count = 0;
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetDataSourceType() == kind && !IsDeleted(source) && source->IsVisible()) {
            ++count;
        }
    }
    return count;
}

QString ZDataRepository::GetSourceName(ZData::IDataSource* source) const
{
    if (source == nullptr) {
        return QString();
    }
    // These numbers differ from those of NameOfKind: 4 means the measurement name here, and a
    // number not listed gives the generic type name, where NameOfKind gives the long name.
    switch (source->GetNamingConvention()) {
    case 1:
        return source->GetShortName();
    case 2:
        return source->GetLongName();
    case 3:
        return source->GetSymbolName();
    case 4:
        return source->GetMeasurementName();
    default:
        return source->GetGenericTypeName();
    }
}

// ---- Data transports ----

std::vector<std::pair<ZDataMeasurement*, ZDataSet*>>
ZDataRepository::SensorRunDataSets(int32_t runNumber) const
{
    // Pairs each live sensor measurement with its data set of the run group that has this number;
    // sensors without one are left out. The pointers are borrowed and last only as long as their
    // sources.
    std::vector<std::pair<ZDataMeasurement*, ZDataSet*>> found;
    for (ZData::IDataSource* source : mDataSources) {
        if (IsDeleted(source) || source->GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
            continue;
        }
        ZDataMeasurement* measurement = ToDataMeasurementObject(source);
        ZDataSet* dataSet = measurement != nullptr
                                ? measurement->FindDataSetByGroup(ZDataMeasurement::kRunDataGroup, runNumber)
                                : nullptr;
        if (dataSet != nullptr) {
            found.emplace_back(measurement, dataSet);
        }
    }
    return found;
}

ZData::IMultiMeasurementDataTransport*
ZDataRepository::CreateSensorDataTransport(int32_t runNumber, int32_t mode, uint32_t flags)
{
    // Made with new and not kept here, so the caller must see to its destruction.
    auto* transport = new ZMultiMeasurementDataTransport(mode != 0);
    // Clamped before the cast: 0xFFFFFFFF becomes 2147483647, where a plain cast would give -1.
    const int32_t tailLimit =
        static_cast<int32_t>(std::min<uint32_t>(flags, std::numeric_limits<int32_t>::max()));
    for (const auto& [measurement, dataSet] : SensorRunDataSets(runNumber)) {
        transport->AddDataSetRange(*measurement, *dataSet, 0, tailLimit);
    }
    return transport;
}

ZData::IMultiMeasurementDataTransport*
ZDataRepository::CreateSelectedSensorDataTransport(int32_t runNumber, int32_t mode,
                                                   const QMap<QUuid, int32_t>& selection)
{
    auto* transport = new ZMultiMeasurementDataTransport(mode != 0);
    for (const auto& [measurement, dataSet] : SensorRunDataSets(runNumber)) {
        if (dataSet->HasData()) {
            // A sensor missing from the selection is still added, with 0 in place of a selected
            // value; in this loop only an empty data set leaves a sensor out.
            transport->AddDataSetRange(*measurement, *dataSet, selection.value(measurement->GetEUID(), 0), 0);
        }
    }
    return transport;
}

ZData::IMultiMeasurementDataTransport* ZDataRepository::CreateEmptyDataTransport()
{
    return new ZMultiMeasurementDataTransport(false);
}

// ---- Lookups ----

ZData::IDataSource* ZDataRepository::FindSource(const QUuid& id) const
{
    // The index also files sources that had no EUID, under the null id; without this test a null
    // id could return one of them.
    if (id.isNull()) {
        return nullptr;
    }
    // A deleted source kept for undo does not hide a later one registered under the same EUID.
    for (ZData::IDataSource* source : mDataSources.WithEuid(id)) {
        if (!IsDeleted(source)) {
            return source;
        }
    }
    return nullptr;
}

ZData::IDataSource* ZDataRepository::FindDeletedSource(const QUuid& id) const
{
    if (id.isNull()) {
        return nullptr;
    }
    for (ZData::IDataSource* source : mDataSources.WithEuid(id)) {
        // The counterpart of FindSource: only sources marked deleted qualify, and the first in
        // list order wins when several share the id.
        if (IsDeleted(source)) {
            return source;
        }
    }
    return nullptr;
}

ZDataMeasurement* ZDataRepository::FindDataMeasurement(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr || !IsLookedUpDataMeasurementKind(source->GetDataSourceType())) {
        return nullptr;
    }
    return ToDataMeasurementObject(source);
}

// True says that the id names a live ZDataMeasurement, not that there is data: read may come back
// null, as when no parameter manager exists. On false, read is left as it was. The run number is
// first turned into the run's id, and the measurement is asked with that.
bool ZDataRepository::GetRunDataRead(const QUuid& sourceId, uint32_t runNumber, ZData::IDataRead*& read) const
{
    const auto* source = dynamic_cast<const ZDataMeasurement*>(GetDataSetSource(sourceId));
    if (source == nullptr) {
        return false;
    }
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    read = manager != nullptr ? source->GetDataRead(manager->GetRunId(runNumber)) : nullptr;
    return true;
}

ZDataSource* ZDataRepository::ToSourceObject(ZData::IDataSource* source)
{
    return SourceObjects::ToSourceObject(source);
}

ZDataMeasurement* ZDataRepository::ToDataMeasurementObject(ZData::IDataSource* source)
{
    return SourceObjects::ToDataMeasurementObject(source);
}

ZSingleValueDataSource* ZDataRepository::ToSingleValueObject(ZData::IDataSource* source)
{
    return ZSingleValueDataSource::FromDataSource(source);
}

bool ZDataRepository::IsDeleted(ZData::IDataSource* source)
{
    const ZDataSource* object = ToSourceObject(source);
    // An entry without a ZDataSource behind it cannot carry the mark and counts as live.
    return object != nullptr && object->mDeleted;
}

ZData::IDataSource* ZDataRepository::GetDataSource(const QUuid& id) const
{
    return FindSource(id);
}

ZData::IDataSource* ZDataRepository::GetDeletedDataSource(const QUuid& id) const
{
    return FindDeletedSource(id);
}

ZData::IVideoDataSource* ZDataRepository::GetVideoDataSource(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    const int kind = source != nullptr ? source->GetDataSourceType() : 0;
    if (kind != DataMeasSourceType::Video && kind != DataMeasSourceType::VideoSnapshot) {
        return nullptr;
    }
    return static_cast<ZData::IVideoDataSource*>(HandOutInterface(source));
}

ZData::IDataSource* ZDataRepository::GetDataSetSource(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    return source != nullptr && IsDataSetSourceType(source->GetDataSourceType()) ? source : nullptr;
}

ZData::ISensorMeasurement* ZDataRepository::GetSensorMeasurement(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    return IsSensorSource(source) ? dynamic_cast<ZData::ISensorMeasurement*>(source) : nullptr;
}

ZData::ISingleValueDataSource* ZDataRepository::GetSingleValueDataSource(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr || !IsSingleValueSourceType(source->GetDataSourceType())) {
        return nullptr;
    }
    return dynamic_cast<ZData::ISingleValueDataSource*>(source);
}

ZData::IVideoAnalysisMeasurement* ZDataRepository::GetVideoAnalysisMeasurement(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr || source->GetDataSourceType() != DataMeasSourceType::VideoAnalysis) {
        return nullptr;
    }
    return static_cast<ZData::IVideoAnalysisMeasurement*>(HandOutInterface(source));
}

ZData::IDataMeasurement* ZDataRepository::GetDataMeasurement(const QUuid& id) const
{
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr || !IsLookedUpDataMeasurementKind(source->GetDataSourceType())) {
        return nullptr;
    }
    return dynamic_cast<ZData::IDataMeasurement*>(source);
}

ZData::IDataInfo* ZDataRepository::GetDataInfo(const QUuid& id, const QUuid& dataSetID) const
{
    ZData::IDataSource* source = FindSource(id);
    // Takes a wider set of kinds than GetDataMeasurement, which turns down index and frequency
    // measurements.
    if (source == nullptr || !IsDataMeasurementSourceType(source->GetDataSourceType())) {
        return nullptr;
    }
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    return measurement != nullptr ? measurement->GetDataInfo(dataSetID) : nullptr;
}

// ---- Registration ----

void ZDataRepository::AddDataSource(ZData::IDataSource* source)
{
    if (source == nullptr) {
        return;
    }
    // A source with a null EUID could never be found again, as FindSource refuses null ids.
    if (!SourceObjects::IsKnownSourceKind(source->GetDataSourceType()) || source->GetEUID().isNull()) {
        qWarning() << "ZDataRepository: refused a source of kind" << source->GetDataSourceType() << "with id"
                   << source->GetEUID();
        return;
    }
    // The list owns its entries: the same object twice would be destroyed twice.
    if (mDataSources.contains(source) || FindSource(source->GetEUID()) != nullptr) {
        // No warning and no event: the caller gets no sign that the source was not taken. A
        // deleted source with the same EUID does not stop the new one, because FindSource passes
        // over it.
        return;
    }
    // In the list before the event, so a handler can already look the source up; the master
    // measurements hear of it after the handlers.
    mDataSources.append(source);
    ZData::ZDataSourceEventArgs args(source);
    DataSourceAdded.Raise(*this, args);
    NotifyIndependents(source->GetDataToken());
}

ZData::IIndependentMeasurement* ZDataRepository::ToIndependent(ZDataSource* source)
{
    // Null passes through, which covers a master whose kind had no maker.
    ZData::IDataSource* entry = source != nullptr ? source->GetDataSourceInterface() : nullptr;
    return dynamic_cast<ZData::IIndependentMeasurement*>(entry);
}

// Each master independent measurement decides by its own rules whether it follows the new source.
void ZDataRepository::NotifyIndependents(const ZDataToken& token)
{
    for (ZDataSource* master :
         {mMasterTimeMeasurement, mMasterDateTimeMeasurement, mIndexMeasurement, mWavelengthMeasurement}) {
        if (ZData::IIndependentMeasurement* independent = ToIndependent(master)) {
            independent->AssociateDataSet(token);
        }
    }
}

void ZDataRepository::HoldIndependentRebuilds(bool hold)
{
    // Holds nest and only the outermost pair acts: hold, hold, release, release suspends at the
    // first call and resumes at the fourth. A release without a hold is ignored, so the count
    // never goes below zero.
    if (hold) {
        if (mIndependentRebuildHolds++ == 0) {
            HoldRebuild({mMasterTimeMeasurement, mMasterDateTimeMeasurement, mIndexMeasurement,
                         mWavelengthMeasurement},
                        true);
        }
        return;
    }
    if (mIndependentRebuildHolds > 0 && --mIndependentRebuildHolds == 0) {
        HoldRebuild(
            {mMasterTimeMeasurement, mMasterDateTimeMeasurement, mIndexMeasurement, mWavelengthMeasurement},
            false);
    }
}

void ZDataRepository::HoldRebuild(std::initializer_list<ZDataSource*> sources, bool hold)
{
    for (ZDataSource* source : sources) {
        if (ZData::IIndependentMeasurement* independent = ToIndependent(source)) {
            if (hold) {
                independent->SuspendRebuild();
            } else {
                independent->ResumeRebuild();
            }
        }
    }
}

// Fills in name and value before the source enters the list, so handlers of DataSourceAdded see it
// complete. token is written only when the source has an interface; otherwise nothing is
// registered.
void ZDataRepository::RegisterSingleValueSource(ZDataToken& token, const QString& name, ZDataSource* source,
                                                const ZStoredValue& value)
{
    ZData::IDataSource* entry = source != nullptr ? source->GetDataSourceInterface() : nullptr;
    if (entry == nullptr) {
        return;
    }
    token = source->GetDataToken();
    source->SetLongName(name);
    source->SetMeasurementName(name);
    if (auto* single = dynamic_cast<ZSingleValueDataSource*>(source)) {
        single->SetValue(value);
    }
    // Skips the kind, id and duplicate checks of AddDataSource and does not tell the master
    // measurements, so the caller must bring a new source with an id of its own.
    mDataSources.append(entry);
    ZData::ZDataSourceEventArgs args(entry);
    DataSourceAdded.Raise(*this, args);
}

void ZDataRepository::CreateMasterSources()
{
    // Made by the registered maker of their kind: mIntegers holds the time kind of a time measurement,
    // mFlags the master flag of the index measurement, mMaster what the data timer follows.
    auto make = [this](int32_t kind, const QUuid& id, std::vector<int32_t> integers, std::vector<bool> flags,
                       ZDataSource* master) -> ZDataSource* {
        const SourceClassMaker* maker = FindSourceClass(kind);
        // Without a maker the master stays null; ToIndependent and GetIndependentToken both allow
        // for that.
        if (maker == nullptr || !maker->mCreate) {
            return nullptr;
        }
        SourceMakeArgs args;
        args.mID = id;
        args.mIntegers = std::move(integers);
        args.mFlags = std::move(flags);
        args.mMaster = master;
        ZDataSource* source = maker->mCreate(args);
        ZData::IDataSource* entry = source != nullptr ? source->GetDataSourceInterface() : nullptr;
        if (entry == nullptr) {
            // An object without an interface cannot be listed, so nobody else would free it.
            delete source;
            return nullptr;
        }
        // A use held by the repository itself, so uses taken and given back by others leave the
        // count above zero. No DataSourceAdded is raised for these sources.
        source->IncrementUsageCount();
        mDataSources.append(entry);
        return source;
    };
    // Wavelength and index measurements have fixed ids; the two time measurements and the timer
    // get ids from the manager, so theirs must not be assumed to stay the same after a Reset.
    ZExperimentUIDManager* ids = ZExperimentUIDManager::GetInstance();
    mWavelengthMeasurement =
        make(DataMeasSourceType::Wavelength, FixedIds::kWavelengthMeasurementID, {}, {}, nullptr);
    if (mWavelengthMeasurement != nullptr) {
        mWavelengthMeasurement->SetHidden(true);
    }
    mIndexMeasurement =
        make(DataMeasSourceType::Index, FixedIds::kMasterIndexMeasurementID, {}, {true}, nullptr);
    // The integer picks the time kind: 0 for the master time, 1 for date and time.
    mMasterTimeMeasurement = make(DataMeasSourceType::Time, ids->CreateUID(), {0}, {}, nullptr);
    mMasterDateTimeMeasurement = make(DataMeasSourceType::Time, ids->CreateUID(), {1}, {}, nullptr);
    // Made last, since it needs the master time measurement as its argument.
    mDataTimer = make(DataMeasSourceType::DataTimer, ids->CreateUID(), {}, {}, mMasterTimeMeasurement);
    mCollection = CollectionRecord();
}

void ZDataRepository::CreatePendingExperimentalConstants()
{
    // Types of the constants already listed that are not user-defined. Those marked deleted count
    // too, so a constant kept for undo is not made a second time.
    std::set<int32_t> present;
    for (ZData::IDataSource* source : mDataSources) {
        const auto* constant = dynamic_cast<const ZExperimentalConstant*>(ToSourceObject(source));
        if (constant != nullptr && !constant->IsUserDefined()) {
            present.insert(constant->mConstantType);
        }
    }
    for (const ExperimentalConstantTemplate& entry : mPendingExperimentalConstants) {
        // insert reports false for a type that is listed or was made by an earlier template: with
        // types 4, 7, 4 the third entry is skipped.
        if (!present.insert(entry.mNumber).second) {
            continue;
        }
        auto* constant = new ZExperimentalConstant(ZExperimentUIDManager::GetInstance()->CreateUID(), false);
        constant->mConstantType = entry.mNumber;
        if (!entry.mSymbol.isEmpty()) {
            constant->SetSymbolName(entry.mSymbol);
        }
        if (entry.mUnit == ExperimentalConstantTemplate::kCustomUnit) {
            constant->ApplyGenericTypeAndCustomUnit(entry.mGenericType, entry.mCustomUnitText, false, false);
        } else {
            constant->ApplyGenericTypeAndBaseUnit(entry.mGenericType, entry.mUnit, true, false, false);
        }
        ZDataToken token;
        RegisterSingleValueSource(token, entry.mName, constant, entry.mValue);
    }
}

// ---- Collection state ----

bool ZDataRepository::IsCollecting() const
{
    // Any state other than 0 counts as collecting.
    return mCollection.mState != 0;
}

int32_t ZDataRepository::GetCollectionState() const
{
    return mCollection.mState;
}

bool ZDataRepository::IsCollectionFlagSet() const
{
    // Reports the replay flag, which is separate from the collection state above.
    return mReplayBusy;
}

bool ZDataRepository::HasSensorRunOfKind(const QUuid& dataSetID) const
{
    for (ZData::IDataSource* source : mDataSources) {
        if (!IsSensorSource(source) || IsDeleted(source)) {
            continue;
        }
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
        ZData::IDataInfo* info = measurement != nullptr ? measurement->GetDataInfo(dataSetID) : nullptr;
        // The id alone is not enough: a data set with this id outside the run group does not
        // count.
        if (info != nullptr && info->GetDataGroup() == ZDataMeasurement::kRunDataGroup) {
            return true;
        }
    }
    return false;
}

// ---- Deferred deletion ----

void ZDataRepository::DeleteDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    for (auto it = mDataBundles.begin(); it != mDataBundles.end(); ++it) {
        if (it->second == bundle) {
            // Out of the map at once, so a search there no longer finds a bundle that waits for
            // destruction. The erase ends the iterator, hence the break.
            mDataBundles.erase(it);
            break;
        }
    }
    // A second request for the same bundle must not queue it twice, since it would be released
    // twice. Detaching happens now and destruction when the queues are next emptied.
    if (!mBundlesToDelete.contains(bundle)) {
        ClassMakers::DetachDataBundle(bundle);
        mBundlesToDelete.append(bundle);
    }
    mDeleteTimer.Start();
}

void ZDataRepository::RunDeferredDeletion()
{
    mDeleteTimer.Stop();
    // Bundles go before sources: their inputs leave the sources' events while those still live.
    while (!mBundlesToDelete.isEmpty()) {
        ReleaseDataBundle(mBundlesToDelete.takeFirst());
    }
    while (!mSourcesToDelete.isEmpty()) {
        // Each item leaves its queue before it is destroyed, and the loop tests the queue anew
        // each time, so a destructor may add to it.
        delete mSourcesToDelete.takeFirst();
    }
}

void ZDataRepository::OnDeleteTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    RunDeferredDeletion();
}

void ZDataRepository::QueueDeferredWork()
{
    // During a reset or after a reported storage error the request is dropped, not kept for later.
    if (!mResetting && !mStorageErrorReported) {
        mDeferredTimer.Start();
    }
}

// ---- Tokens ----

void ZDataRepository::SetTokenUnit(ZDataToken& token, UnitType unit)
{
    // The unit is written as it is, convertible or not.
    const int32_t pointIndex = token.GetPointIndex();
    token = ZDataToken(token.GetDataSourceID(), token.GetDataSetID(), token.GetDataSourceType(), unit);
    // The new token was built without a point index; without this line the caller's would be lost.
    token.SetPointIndex(pointIndex);
}

// Maps 1 to the master time, 2 to date and time, 3 to the index and 4 to the wavelength
// measurement; the four methods below pass these numbers. Another number, or a master that was not
// made, gives an empty token.
ZDataToken ZDataRepository::GetIndependentToken(int32_t kind) const
{
    const ZDataSource* master = nullptr;
    switch (kind) {
    case 1:
        master = mMasterTimeMeasurement;
        break;
    case 2:
        master = mMasterDateTimeMeasurement;
        break;
    case 3:
        master = mIndexMeasurement;
        break;
    case 4:
        master = mWavelengthMeasurement;
        break;
    default:
        break;
    }
    return master != nullptr ? master->GetDataToken() : ZDataToken();
}

ZDataToken ZDataRepository::GetTokenByRunName(const QUuid& id, const QString& runName, UnitType unit) const
{
    // GetToken answers this id specially; a search by run name does not and returns an empty
    // token.
    if (id == FixedIds::kKeepSourceID) {
        return ZDataToken();
    }
    const ZDataMeasurement* measurement = FindDataMeasurement(id);
    const ZDataSet* dataSet = measurement != nullptr ? measurement->FindDataSetByName(runName) : nullptr;
    if (dataSet == nullptr) {
        return ZDataToken();
    }
    ZDataToken token = dataSet->GetDataToken();
    SetTokenUnit(token, unit);
    return token;
}

ZDataToken ZDataRepository::GetTokenWithUnit(const QUuid& id, const QUuid& dataSetID, UnitType unit) const
{
    // The unit is written even when the source was not found, so a result that carries a unit does
    // not prove that the source exists.
    ZDataToken token = GetToken(id, dataSetID);
    SetTokenUnit(token, unit);
    return token;
}

// Answers in steps: an unknown source gives an empty token, a known one its own token, and a known
// data set replaces that with the data set's token. An unknown data set therefore leaves the token
// of the source, and callers cannot tell from a filled token that the data set exists.
ZDataToken ZDataRepository::GetToken(const QUuid& id, const QUuid& dataSetID) const
{
    ZDataToken token;
    if (id == FixedIds::kKeepSourceID) {
        token.SetDataSourceID(id);
        const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        // The id is copied only for an existing run; otherwise the token names the source without
        // a data set.
        if (parameters != nullptr && !dataSetID.isNull() && parameters->HasRun(dataSetID)) {
            token.SetDataSetID(dataSetID);
        }
        return token;
    }
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr) {
        return token;
    }
    const int kind = source->GetDataSourceType();
    token = source->GetDataToken();
    if (kind == DataMeasSourceType::UserEnteredData || kind == DataMeasSourceType::SenseAndControl) {
        // These two kinds take the data set id unchecked, even one that names nothing.
        token.SetDataSetID(dataSetID);
    } else if (IsDataSetSourceType(kind)) {
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
        ZData::IDataInfo* info = measurement != nullptr ? measurement->GetDataInfo(dataSetID) : nullptr;
        if (info != nullptr) {
            token = info->GetDataToken();
        }
    }
    return token;
}

ZDataToken ZDataRepository::GetMasterTimeToken() const
{
    return GetIndependentToken(1);
}

ZDataToken ZDataRepository::GetMasterDateTimeToken() const
{
    return GetIndependentToken(2);
}

ZDataToken ZDataRepository::GetIndexToken() const
{
    return GetIndependentToken(3);
}

ZDataToken ZDataRepository::GetWavelengthToken() const
{
    return GetIndependentToken(4);
}

// With flag 0x10, TokensMatch lets this id stand for any source, unless the first token is of an
// independent kind.
ZDataToken ZDataRepository::GetAnySourceToken() const
{
    // Made once per run of the program: it stands for any source and is never saved.
    return ZDataToken(GetStartupUID(), QUuid(), 0, UnitCode::None);
}

namespace {
// The independent kind a source reports; a source without the independent interface is told apart
// by its type, which never equals a kind.
int32_t IndependentKindOf(const ZData::IDataSource& source)
{
    const auto* independent = dynamic_cast<const ZData::IIndependentMeasurement*>(&source);
    return independent != nullptr ? independent->GetIndependentKind() : source.GetDataSourceType();
}
} // namespace

// Tests source, data set and unit in turn, each only if its flag asks for it. Flag 0x10 compares
// the sources and takes precedence over 0x1, which compares their data groups; 0x20 compares data
// set ids and takes precedence over 0x2, which compares run numbers; 0x40 adds the unit. With
// 0x42, tokens from different sources match if they have the same run number and unit; with 0, any
// two tokens with source ids match.
bool ZDataRepository::TokensMatch(const ZDataToken& a, const ZDataToken& b, uint32_t flags) const
{
    const QUuid& sourceA = a.GetDataSourceID();
    const QUuid& sourceB = b.GetDataSourceID();
    // Null source ids are settled before the flags: two of them match even if their units differ,
    // one alone never does.
    if (sourceA.isNull() || sourceB.isNull()) {
        return sourceA.isNull() && sourceB.isNull();
    }
    if (flags & 0x10) {
        // Independent sources match by the kind they report, not by id, so two different time
        // measurements of one kind are equal here. Both must still be registered, or the match
        // fails.
        if (IsIndependentKind(a.GetDataSourceType())) {
            const ZData::IDataSource* first = FindSource(sourceA);
            const ZData::IDataSource* second = FindSource(sourceB);
            if (!IsIndependentKind(b.GetDataSourceType()) || first == nullptr || second == nullptr ||
                IndependentKindOf(*first) != IndependentKindOf(*second)) {
                return false;
            }
        } else {
            const QUuid& anySource = GetStartupUID();
            if (sourceA != sourceB && sourceA != anySource && sourceB != anySource) {
                return false;
            }
        }
    } else if (flags & 0x1) {
        const ZData::IDataSource* first = FindSource(sourceA);
        const ZData::IDataSource* second = FindSource(sourceB);
        if (first == nullptr || second == nullptr || first->GetDataGroup() != second->GetDataGroup()) {
            return false;
        }
    }
    if (flags & 0x20) {
        if (a.GetDataSetID() != b.GetDataSetID()) {
            return false;
        }
    } else if (flags & 0x2) {
        uint32_t runA = 0;
        uint32_t runB = 0;
        // Compares numbers, so two different ids match if both runs have number 3. A data set that
        // belongs to no run never matches under this flag, not even itself.
        if (!RunNumberOf(a.GetDataSetID(), runA) || !RunNumberOf(b.GetDataSetID(), runB) || runA != runB) {
            return false;
        }
    }
    return !(flags & 0x40) || a.GetUnitType() == b.GetUnitType();
}

QUuid ZDataRepository::GetDataSetID(const QUuid& id, int32_t groupKind, int32_t groupNumber) const
{
    // A video source's runs are file sets, not data sets.
    if (auto* video = dynamic_cast<ZVideoDataSource*>(FindSource(id))) {
        const ZFileSet* fileSet = video->FindFileSet(groupKind, groupNumber);
        // A video source without such a file set gives a null id at once and does not go on to the
        // measurement lookup.
        return fileSet != nullptr ? fileSet->GetDataSetID() : QUuid();
    }
    ZData::IDataMeasurement* measurement = GetDataMeasurement(id);
    const ZData::IDataInfo* dataSet =
        measurement != nullptr ? measurement->FindDataSet(groupKind, groupNumber) : nullptr;
    return dataSet != nullptr ? dataSet->GetDataSetID() : QUuid();
}

void ZDataRepository::GetTokenGroup(const ZDataToken& token, int32_t& group, int32_t& number) const
{
    // Defaults first. A source without data sets then sets only the group and leaves number at -1;
    // an unknown source or data set leaves both.
    group = ZDataSource::kNoDataGroup;
    number = -1;
    ZData::IDataSource* source = FindSource(token.GetDataSourceID());
    if (source == nullptr) {
        return;
    }
    if (!IsDataSetSourceType(source->GetDataSourceType())) {
        group = source->GetDataGroup();
        return;
    }
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    ZData::IDataInfo* info =
        measurement != nullptr ? measurement->GetDataInfo(token.GetDataSetID()) : nullptr;
    if (info != nullptr) {
        group = info->GetDataGroup();
        number = info->GetDataGroupNumber();
    }
}

void ZDataRepository::GetDataGroupNumbers(const QUuid& id, std::vector<int32_t>& numbers) const
{
    numbers.clear();
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr) {
        return;
    }
    if (const ZDataMeasurement* measurement = ToDataMeasurementObject(source)) {
        measurement->CollectRunNumbers(numbers, ZDataMeasurement::kAllDataSets);
        // With no run numbers collected, the source's own group stands in, so the result holds
        // either run numbers or a single group, never a mixture.
        if (!numbers.empty()) {
            return;
        }
    }
    if (source->GetDataGroup() != ZDataSource::kNoDataGroup) {
        numbers.push_back(source->GetDataGroup());
    }
}

ZData::IDataInfo* ZDataRepository::GetTokenDataInfo(const ZDataToken& token) const
{
    if (token.GetDataSetID().isNull()) {
        return nullptr;
    }
    ZData::IDataMeasurement* measurement = GetDataMeasurement(token.GetDataSourceID());
    return measurement != nullptr ? measurement->GetDataInfo(token.GetDataSetID()) : nullptr;
}

QUuid ZDataRepository::GetReservedRunID() const
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    return parameters != nullptr
               ? parameters->GetRunId(static_cast<uint32_t>(ZDataMeasurement::kPlaceholderRunNumber))
               : QUuid();
}

void ZDataRepository::IncrementUsage(const ZDataToken& token)
{
    // The source is looked up at each call, so an unknown or deleted one leaves all counts as they
    // are.
    if (ZData::IDataSource* source = FindSource(token.GetDataSourceID())) {
        source->IncrementUsageCount();
    }
}

void ZDataRepository::DecrementUsage(const ZDataToken& token)
{
    if (ZData::IDataSource* source = FindSource(token.GetDataSourceID())) {
        source->DecrementUsageCount();
    }
}

void ZDataRepository::SetKeepSensorSourcesAlive(bool keep)
{
    // Keeps the counts balanced: true, true, false adds one use per sensor and takes one back.
    // Without this test the second true would add a use that nothing returns.
    if (keep == mKeepSensorSourcesAlive) {
        return;
    }
    mKeepSensorSourcesAlive = keep;
    for (ZData::IDataSource* source : mDataSources) {
        if (!IsSensorSource(source) || IsDeleted(source)) {
            continue;
        }
        if (keep) {
            source->IncrementUsageCount();
        } else {
            source->DecrementUsageCount();
        }
    }
}

// ---- Names ----

ZData::IDataSource* ZDataRepository::FindSourceByName(const QString& name, int32_t kind) const
{
    // The name first: the deleted mark takes a cast, which costs more than the comparison.
    for (ZData::IDataSource* source : mDataSources) {
        if (NameOfKind(source, kind) == name && !IsDeleted(source)) {
            return source;
        }
    }
    return nullptr;
}

QSet<QString> ZDataRepository::GetSourceNames(int32_t kind) const
{
    QSet<QString> names;
    names.reserve(mDataSources.size());
    for (ZData::IDataSource* source : mDataSources) {
        if (!IsDeleted(source)) {
            names.insert(NameOfKind(source, kind));
        }
    }
    return names;
}

bool ZDataRepository::IsNameInUse(const QString& name, int32_t kind) const
{
    if (name.isEmpty()) {
        return false;
    }
    for (ZData::IDataSource* source : mDataSources) {
        if (IsDeleted(source)) {
            continue;
        }
        // Kind 0 looks at generic type names alone. For other kinds a match with the long, short
        // or symbol name is enough, so a new short name T is taken if some source has the symbol
        // T.
        if (kind == 0) {
            if (source->GetGenericTypeName() == name) {
                return true;
            }
            continue;
        }
        // A symbol may repeat a name of an experimental constant.
        if (kind == 3 && source->GetDataSourceType() == DataMeasSourceType::ExperimentalConstant) {
            continue;
        }
        if (CarriesName(source, name)) {
            return true;
        }
    }
    return false;
}

bool ZDataRepository::IsNameInUseByOther(const QString& name, int32_t kind, const QUuid& id) const
{
    return IsNameInUseByOther(name, kind, id, false);
}

bool ZDataRepository::IsNameInUseByOther(const QString& name, int32_t kind, const QUuid& id,
                                         bool ignoreSensors) const
{
    ZData::IDataSource* asking = FindSource(id);
    // An id without a live source, such as that of one not yet registered, excludes nobody.
    if (asking == nullptr) {
        return IsNameInUse(name, kind);
    }
    if (kind == 2 && name == asking->GetLongName()) {
        return true;
    }
    QString shown = name;
    // With the label shown, the name is first joined with it, and a clash is sought for the joined
    // text, as that is the form the source would show.
    if (asking->GetShowChannelLabel()) {
        shown = ComposeChannelLabel(name, asking->GetChannelLabel(), false, false);
    }
    if (shown.isEmpty()) {
        return false;
    }
    if (kind != 2) {
        return IsNameInUse(shown, kind);
    }
    const bool askingIsSensor = IsSensorSource(asking);
    for (ZData::IDataSource* source : mDataSources) {
        if (source == asking || IsDeleted(source) || (ignoreSensors && IsSensorSource(source))) {
            continue;
        }
        // A sensor is compared with all other sources, while another source overlooks sensors that
        // carry the name; the qualifier methods below handle that case by showing the sensor's
        // label.
        if ((askingIsSensor || !IsSensorSource(source)) && CarriesName(source, shown)) {
            return true;
        }
    }
    return false;
}

void ZDataRepository::UpdateNameQualifiers()
{
    if (mResetting) {
        return;
    }
    QList<ZData::IDataSource*> sensors;
    QList<ZData::IDataSource*> others;
    for (ZData::IDataSource* source : mDataSources) {
        (IsSensorSource(source) ? sensors : others).append(source);
    }
    // Sensors are treated in groups of one generic type; this set records those done, so the first
    // sensor of each group settles the whole group.
    std::set<ZData::IDataSource*> handled;
    for (ZData::IDataSource* p : sensors) {
        if (handled.count(p) != 0) {
            continue;
        }
        bool needsQualifier = false;
        for (ZData::IDataSource* q : sensors) {
            // One sensor that differs from p is enough: labels A, A, B turn the qualifier on for
            // all three, while A, A leaves it to the name test below.
            if (q->GetGenericType() == p->GetGenericType() && TellsApart(p, q)) {
                needsQualifier = true;
                break;
            }
        }
        for (ZData::IDataSource* q : sensors) {
            // The order matters: insert runs only for sensors of this type, so other types are not
            // marked as done.
            if (q->GetGenericType() != p->GetGenericType() || !handled.insert(q).second) {
                continue;
            }
            bool on = needsQualifier;
            for (ZData::IDataSource* other : others) {
                // Once on, no further name can change the result. Otherwise a non-sensor source
                // whose long name q carries turns it on for q alone.
                if (on) {
                    break;
                }
                const QString otherName = other->GetLongName();
                on = !IsDeleted(other) && !otherName.isEmpty() && CarriesName(q, otherName);
            }
            SetNameQualifier(q, on);
        }
    }
}

void ZDataRepository::UpdateNameQualifiersOnAdd(ZData::IDataSource* source)
{
    if (mResetting || source == nullptr || IsSensorSource(source) || source->GetLongName().isEmpty()) {
        return;
    }
    for (ZData::IDataSource* sensor : mDataSources.OfKind(DataMeasSourceType::SensorMeasurement)) {
        if (IsSensorSource(sensor) && !IsDeleted(sensor) && CarriesName(sensor, source->GetLongName())) {
            // Only switches on; a new source cannot end a clash that exists.
            SetNameQualifier(sensor, true);
        }
    }
}

void ZDataRepository::UpdateNameQualifiersFor(ZData::IDataSource* source)
{
    if (mResetting || source == nullptr || IsSensorSource(source) || source->GetLongName().isEmpty()) {
        return;
    }
    QList<ZData::IDataSource*> carriers;
    for (ZData::IDataSource* sensor : mDataSources.OfKind(DataMeasSourceType::SensorMeasurement)) {
        if (IsSensorSource(sensor) && !IsDeleted(sensor) && CarriesName(sensor, source->GetLongName())) {
            carriers.append(sensor);
        }
    }
    for (ZData::IDataSource* sensor : carriers) {
        // One carrier loses its label, two or more get it. They are collected first because their
        // number decides.
        SetNameQualifier(sensor, carriers.size() > 1);
    }
}

void ZDataRepository::UpdateNameQualifiersOnRename(ZData::IDataSource* source, const QString& oldName,
                                                   const QString& newName)
{
    if (mResetting || source == nullptr || IsSensorSource(source)) {
        return;
    }
    QList<ZData::IDataSource*> oldCarriers;
    QList<ZData::IDataSource*> newCarriers;
    for (ZData::IDataSource* sensor : mDataSources.OfKind(DataMeasSourceType::SensorMeasurement)) {
        if (!IsSensorSource(sensor) || IsDeleted(sensor)) {
            continue;
        }
        if (!oldName.isEmpty() && CarriesName(sensor, oldName)) {
            oldCarriers.append(sensor);
        }
        if (!newName.isEmpty() && CarriesName(sensor, newName)) {
            newCarriers.append(sensor);
        }
    }
    // The source has given up the old name, so the carriers of that name need the label only if
    // they are several.
    for (ZData::IDataSource* sensor : oldCarriers) {
        SetNameQualifier(sensor, oldCarriers.size() > 1);
    }
    // Runs after the loop above so that it has the last word: a sole carrier of the old name that
    // also carries the new one is first switched off and then on.
    for (ZData::IDataSource* sensor : newCarriers) {
        SetNameQualifier(sensor, true);
    }
}

// Works on a separate flag for symbols, decided per sensor: T with two different labels turns it
// on for both, T twice with the same label leaves it off. Empty symbols never clash.
void ZDataRepository::UpdateSymbolQualifiers()
{
    if (mResetting) {
        return;
    }
    QList<ZDataSource*> sensors;
    for (ZData::IDataSource* source : mDataSources.OfKind(DataMeasSourceType::SensorMeasurement)) {
        ZDataSource* object = ToSourceObject(source);
        if (object != nullptr && IsSensorSource(source) && !object->mDeleted) {
            sensors.append(object);
        }
    }
    for (ZDataSource* sensor : sensors) {
        bool on = false;
        for (const ZDataSource* other : sensors) {
            if (other != sensor && !sensor->GetSymbolName().isEmpty() &&
                other->GetSymbolName() == sensor->GetSymbolName() &&
                other->GetChannelLabel() != sensor->GetChannelLabel()) {
                on = true;
                break;
            }
        }
        if (sensor->GetShowChannelLabelInSymbol() != on) {
            sensor->SetShowChannelLabelInSymbol(on);
        }
    }
}

// The observer is not owned: nothing here deletes it, so it must be cleared before it is
// destroyed.
void ZDataRepository::SetRepositoryObserver(ZCalculationSupport::ICalculationServices* observer)
{
    mRepositoryObserver = observer;
}

void ZDataRepository::ClearRepositoryObserver()
{
    mRepositoryObserver = nullptr;
}
