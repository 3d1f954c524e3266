#include "data/repository/ZDataRepository.h"

#include "core/ids/SharedEnums.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/values/UnitTable.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sources/ZDataSource.h"
#include "data/sources/ZSingleValueDataSource.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<ZDataRepository*> gRepository{nullptr};

bool IsIndependentKind(uint32_t kind)
{
    return kind == 1002 || kind == 1006 || kind == 1008 || kind == 1012;
}

std::map<int32_t, SourceClassMaker>& SourceClasses()
{
    static std::map<int32_t, SourceClassMaker> classes;
    return classes;
}
} // namespace

ZData::IRepository* ZData::GetRepository()
{
    return gRepository.load();
}

// ---- Instance ----

ZDataRepository* ZDataRepository::GetInstance()
{
    return gRepository.load();
}

void ZDataRepository::CreateInstance()
{
    ZDataRepository* repository = gRepository.load();
    if (repository == nullptr) {
        repository = new ZDataRepository;
        gRepository.store(repository);
        // The namespace factory asks the repository whether a default name is taken.
        Namespaces::SetNameInUseQuery([](const QString& name, int kind) {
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
    RegisterExistingSourceClasses();
    repository->Initialize();
}

void ZDataRepository::DestroyInstance()
{
    ZDataRepository* repository = gRepository.exchange(nullptr);
    if (repository != nullptr) {
        Namespaces::SetNameInUseQuery(nullptr);
        delete repository;
        ZDataParameterManager::DestroyInstance();
        qDebug() << "ZDataRepository destroyed";
    }
}

ZDataRepository::ZDataRepository()
{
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
    SourceClasses()[kind] = std::move(maker);
}

const SourceClassMaker* ZDataRepository::FindSourceClass(int32_t kind)
{
    const auto& classes = SourceClasses();
    const auto it = classes.find(kind);
    return it == classes.end() ? nullptr : &it->second;
}

// ---- Special names and labels ----

void ZDataRepository::SetIndexGroupName(const QString&) {}
void ZDataRepository::SetFrequencyGroupName(const QString&) {}
void ZDataRepository::SetClockGroupName(const QString&) {}
void ZDataRepository::SetUserEnteredDataGroupName(const QString&) {}
void ZDataRepository::SetSenseAndControlGroupName(const QString&) {}
void ZDataRepository::SetCalculationsGroupName(const QString&) {}
void ZDataRepository::SetExperimentConstantsGroupName(const QString&) {}
void ZDataRepository::SetVideoGroupName(const QString&) {}
void ZDataRepository::SetUnusedSpecialName(const QString&) {}
void ZDataRepository::SetPreviewDataSetName(const QString&) {}
void ZDataRepository::SetCrossRunName(const QString&) {}
void ZDataRepository::SetCrossRunStandardDeviationName(const QString&) {}
void ZDataRepository::SetCalibrationRunName(const QString&) {}
void ZDataRepository::SetVideoAnalysisGroupName(const QString&) {}
void ZDataRepository::SetBinsName(const QString&) {}
void ZDataRepository::SetCountsName(const QString&) {}
void ZDataRepository::SetFftName(const QString&) {}
void ZDataRepository::SetFrequencyDataSetName(const QString&) {}
void ZDataRepository::SetUserClockTimeName(const QString&) {}
void ZDataRepository::SetPredictionSetName(const QString&) {}
void ZDataRepository::SetPreparingDataName(const QString&) {}
void ZDataRepository::SetAutoName(const QString&) {}

void ZDataRepository::SetRunNameTemplate(const QString& pattern)
{
    mRunNameTemplate = pattern;
}

void ZDataRepository::SetTimeName1(const QString&) {}
void ZDataRepository::SetTimeName2(const QString&) {}
void ZDataRepository::SetTimeName3(const QString&) {}
void ZDataRepository::SetTimeName4(const QString&) {}
void ZDataRepository::SetTimeSymbol(const QString&) {}
void ZDataRepository::SetFrequencySourceName(const QString&) {}
void ZDataRepository::SetModelName(const QString&) {}
void ZDataRepository::SetSetName(const QString&) {}
void ZDataRepository::SetRangeName(const QString&) {}

QString ZDataRepository::GetSpecialName(SpecialName name) const
{
    return name >= 0 && name < kSpecialNameCount ? mSpecialNames[name] : QString();
}

QString ZDataRepository::CalibrationRunName(int groupNumber)
{
    const QString pattern = QString::fromLatin1(kCalibrationRunNameTemplate);
    return pattern.contains(QLatin1String("%1")) ? pattern.arg(groupNumber) : pattern;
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
    mDataSources.clear();
    if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        parameters->Reset();
    }
    // Subscribers subscribe again after a reset.
    DataSourceAdded.RemoveAllHandlers();
    DataSourceDeleted.RemoveAllHandlers();
    DataSourceColorChanged.RemoveAllHandlers();
    qDebug() << "ZDataRepository::Reset";
}

int32_t ZDataRepository::CountVisibleSources(int32_t) const
{
    return 0;
}

QString ZDataRepository::GetSourceName(ZData::IDataSource*) const
{
    return QString();
}

// ---- Data transports ----

ZData::IMultiMeasurementDataTransport* ZDataRepository::CreateSensorDataTransport(int32_t, int32_t, uint32_t)
{
    return nullptr;
}

ZData::IMultiMeasurementDataTransport*
ZDataRepository::CreateSelectedSensorDataTransport(int32_t, int32_t, const QMap<QUuid, int32_t>&)
{
    return nullptr;
}

ZData::IMultiMeasurementDataTransport* ZDataRepository::CreateEmptyDataTransport()
{
    return nullptr;
}

// ---- Lookups ----

ZData::IDataSource* ZDataRepository::GetDataSource(const QUuid& id) const
{
    if (id.isNull()) {
        return nullptr;
    }
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetEUID() == id) {
            return source;
        }
    }
    return nullptr;
}

ZData::IDataSource* ZDataRepository::GetDeletedDataSource(const QUuid&) const
{
    return nullptr;
}

ZData::IVideoDataSource* ZDataRepository::GetVideoDataSource(const QUuid&) const
{
    return nullptr;
}

ZData::IDataSource* ZDataRepository::GetDataSetSource(const QUuid& id) const
{
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetEUID() == id && IsDataSetSourceType(source->GetDataSourceType())) {
            return source;
        }
    }
    return nullptr;
}

ZData::ISensorMeasurement* ZDataRepository::GetSensorMeasurement(const QUuid&) const
{
    return nullptr;
}

ZData::ISingleValueDataSource* ZDataRepository::GetSingleValueDataSource(const QUuid&) const
{
    return nullptr;
}

ZData::IVideoAnalysisMeasurement* ZDataRepository::GetVideoAnalysisMeasurement(const QUuid&) const
{
    return nullptr;
}

ZData::IDataMeasurement* ZDataRepository::GetDataMeasurement(const QUuid&) const
{
    return nullptr;
}

ZData::IDataInfo* ZDataRepository::GetDataInfo(const QUuid&, const QUuid&) const
{
    return nullptr;
}

ZData::IDataSource* ZDataRepository::FindSource(const QUuid&) const
{
    return nullptr;
}

ZData::IDataSource* ZDataRepository::FindDeletedSource(const QUuid&) const
{
    return nullptr;
}

ZDataMeasurement* ZDataRepository::FindDataMeasurement(const QUuid&) const
{
    return nullptr;
}

ZDataSource* ZDataRepository::ToSourceObject(ZData::IDataSource*)
{
    return nullptr;
}

ZDataMeasurement* ZDataRepository::ToDataMeasurementObject(ZData::IDataSource*)
{
    return nullptr;
}

ZSingleValueDataSource* ZDataRepository::ToSingleValueObject(ZData::IDataSource* source)
{
    return ZSingleValueDataSource::FromDataSource(source);
}

bool ZDataRepository::IsDeleted(ZData::IDataSource*)
{
    return false;
}

// ---- Registration ----

void ZDataRepository::AddDataSource(ZData::IDataSource* source)
{
    if (source == nullptr || mDataSources.contains(source)) {
        return;
    }
    mDataSources.append(source);
    ZData::ZDataSourceEventArgs args(source);
    DataSourceAdded.Raise(*this, args);
}

void ZDataRepository::NotifyIndependents(const ZDataToken&) {}

void ZDataRepository::RegisterSingleValueSource(ZDataToken&, const QString&, ZDataSource*,
                                                const ZStoredValue&)
{
}

void ZDataRepository::CreateMasterSources() {}

void ZDataRepository::CreatePendingExperimentalConstants() {}

// ---- Collection state ----

bool ZDataRepository::IsCollecting() const
{
    return mCollection.mState != 0;
}

int32_t ZDataRepository::GetCollectionState() const
{
    return mCollection.mState;
}

bool ZDataRepository::IsCollectionFlagSet() const
{
    return mReplayBusy;
}

bool ZDataRepository::HasSensorRunOfKind(const QUuid&) const
{
    return false;
}

bool ZDataRepository::HasSensorOfListedGroup() const
{
    return false;
}

// ---- Deferred deletion ----

void ZDataRepository::DeleteDataBundle(ZData::IDataBundle*) {}

void ZDataRepository::RunDeferredDeletion() {}

void ZDataRepository::OnDeleteTimer(ZTimer&, ZTimerElapsedEventArgs&) {}

void ZDataRepository::QueueDeferredWork() {}

// ---- Tokens ----

void ZDataRepository::SetTokenUnit(ZDataToken& token, UnitType unit)
{
    token.SetUnitType(unit);
}

ZDataToken ZDataRepository::GetIndependentToken(int32_t) const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetTokenByRunName(const QUuid&, const QString&, UnitType) const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetTokenWithUnit(const QUuid&, const QUuid&, UnitType) const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetToken(const QUuid&, const QUuid&) const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetMasterTimeToken() const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetMasterDateTimeToken() const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetIndexToken() const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetWavelengthToken() const
{
    return ZDataToken();
}

ZDataToken ZDataRepository::GetAnySourceToken() const
{
    // Made once per run of the program: it stands for any source and is never saved.
    static const QUuid anySource = QUuid::createUuid();
    return ZDataToken(anySource, QUuid(), 0, UnitCode::None);
}

bool ZDataRepository::TokensMatch(const ZDataToken& a, const ZDataToken& b, uint32_t flags) const
{
    const QUuid& sourceA = a.GetDataSourceID();
    const QUuid& sourceB = b.GetDataSourceID();
    if (sourceA.isNull() || sourceB.isNull()) {
        return sourceA.isNull() && sourceB.isNull();
    }
    // Independent axes, data groups and run numbers are asked of the sources, which do not answer
    // them yet: those comparisons match nothing.
    if (flags & 0x10) {
        if (IsIndependentKind(a.GetDataSourceType())) {
            return false;
        }
        const QUuid anySource = GetAnySourceToken().GetDataSourceID();
        if (sourceA != sourceB && sourceA != anySource && sourceB != anySource) {
            return false;
        }
    } else if (flags & 0x1) {
        return false;
    }
    if (flags & 0x20) {
        if (a.GetDataSetID() != b.GetDataSetID()) {
            return false;
        }
    } else if (flags & 0x2) {
        return false;
    }
    return !(flags & 0x40) || a.GetUnitType() == b.GetUnitType();
}

QUuid ZDataRepository::GetDataSetID(const QUuid&, int32_t, int32_t) const
{
    return QUuid();
}

void ZDataRepository::GetTokenGroup(const ZDataToken&, int32_t& group, int32_t& number) const
{
    group = ZDataSource::kNoDataGroup;
    number = -1;
}

void ZDataRepository::GetDataGroupNumbers(const QUuid&, std::vector<int32_t>& numbers) const
{
    numbers.clear();
}

ZData::IDataInfo* ZDataRepository::GetTokenDataInfo(const ZDataToken&) const
{
    return nullptr;
}

QUuid ZDataRepository::GetReservedRunID() const
{
    return QUuid();
}

void ZDataRepository::IncrementUsage(const ZDataToken&) {}

void ZDataRepository::DecrementUsage(const ZDataToken&) {}

void ZDataRepository::SetKeepSensorSourcesAlive(bool) {}

// ---- Names ----

ZData::IDataSource* ZDataRepository::FindSourceByName(const QString&, int32_t) const
{
    return nullptr;
}

bool ZDataRepository::IsNameInUse(const QString& name, int32_t) const
{
    if (name.isEmpty()) {
        return false;
    }
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetLongName() == name) {
            return true;
        }
    }
    return false;
}

bool ZDataRepository::IsNameInUseByOther(const QString&, int32_t, const QUuid&) const
{
    return false;
}

bool ZDataRepository::IsNameInUseByOther(const QString&, int32_t, const QUuid&, bool) const
{
    return false;
}

void ZDataRepository::UpdateNameQualifiers() {}

void ZDataRepository::UpdateNameQualifiersOnAdd(ZData::IDataSource*) {}

void ZDataRepository::UpdateNameQualifiersFor(ZData::IDataSource*) {}

void ZDataRepository::UpdateNameQualifiersOnRename(ZData::IDataSource*, const QString&, const QString&) {}

void ZDataRepository::UpdateSymbolQualifiers() {}

bool ZDataRepository::HasCrossRunPair(const QUuid&) const
{
    return false;
}

void ZDataRepository::SetRepositoryObserver(ZData::ICalculationServices* observer)
{
    mRepositoryObserver = observer;
}

void ZDataRepository::ClearRepositoryObserver()
{
    mRepositoryObserver = nullptr;
}
