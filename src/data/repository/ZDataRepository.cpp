#include "data/repository/ZDataRepository.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/values/UnitTable.h"
#include "data/api/IDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<ZDataRepository*> gRepository{nullptr};

bool IsIndependentKind(uint32_t kind)
{
    return kind == 1002 || kind == 1006 || kind == 1008 || kind == 1012;
}
} // namespace

ZData::IRepository* ZData::GetRepository()
{
    return gRepository.load();
}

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
        // Every run and trial the repository registers gets its parameters here.
        ZDataParameterManager::CreateInstance();
    }
    if (!repository->mStarted) {
        repository->Initialize();
    }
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

ZDataRepository::~ZDataRepository() = default;

void ZDataRepository::Initialize()
{
    // Units come from the datasheet document that the bridge loaded before the repository.
    LoadUnitTable();
    mStarted = true;
}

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

void ZDataRepository::SetRunNameTemplate(const QString& pattern)
{
    mRunNameTemplate = pattern;
}

QString ZDataRepository::CalibrationRunName(int groupNumber)
{
    const QString pattern = QString::fromLatin1(kCalibrationRunNameTemplate);
    return pattern.contains(QLatin1String("%1")) ? pattern.arg(groupNumber) : pattern;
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

ZData::IDataSource* ZDataRepository::GetDataSetSource(const QUuid& id) const
{
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetEUID() == id && IsDataSetSourceType(source->GetDataSourceType())) {
            return source;
        }
    }
    return nullptr;
}

bool ZDataRepository::IsNameInUse(const QString& name, int) const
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

void ZDataRepository::AddDataSource(ZData::IDataSource* source)
{
    if (source == nullptr || mDataSources.contains(source)) {
        return;
    }
    mDataSources.append(source);
    ZData::ZDataSourceEventArgs args(source);
    DataSourceAdded.Raise(*this, args);
}

bool ZDataRepository::DeleteDataSource(const QUuid& id, bool undoable)
{
    for (int i = 0; i < mDataSources.size(); ++i) {
        ZData::IDataSource* source = mDataSources.at(i);
        if (source->GetEUID() == id) {
            mDataSources.removeAt(i);
            ZData::ZDataSourceDeletedEventArgs args(source, undoable);
            DataSourceDeleted.Raise(*this, args);
            return true;
        }
    }
    return false;
}

void ZDataRepository::CreateUserRun(const QUuid& runId, int32_t runNumber, const QString& runName)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr || runId.isNull()) {
        return;
    }
    const QString name =
        runName.isEmpty() ? QString(mRunNameTemplate).replace(QLatin1String("%1"), QString::number(runNumber))
                          : runName;
    const auto number = static_cast<uint32_t>(runNumber);
    if (parameters->HasRunNumber(number)) {
        const QUuid existing = parameters->GetRunId(number);
        if (existing == runId) {
            return;
        }
        parameters->RemoveRun(existing, false);
    }
    parameters->AddRun(runId);
    parameters->SetRunParameterValue(runId, FixedIds::kRunNumberParameterID, QVariant(number), true, false);
    parameters->SetRunParameterValue(runId, FixedIds::kRunNameParameterID, QVariant(name), true, false);
}

void ZDataRepository::CollectSensorRunIDs(QList<QUuid>& ids) const
{
    for (ZData::IDataSource* source : mDataSources) {
        if (!IsSensorMeasurementSourceType(source->GetDataSourceType())) {
            continue;
        }
        if (auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source)) {
            QList<QUuid> runs;
            measurement->GetDataSetIDs(runs, 1);
            ids.append(runs);
        }
    }
}
