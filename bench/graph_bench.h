#pragma once

// What the graph benchmarks share: a scratch repository of their own with growing runs, and a graph
// whose data interfaces are given bundles, set up as the page's requests leave it.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IDataBundle.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "viewmodels/graph/GraphViewModel.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <vector>

struct GraphBenchRepository
{
    // With independents, the repository is made with its time and index measurements.
    explicit GraphBenchRepository(const char* name, bool withIndependents = false)
        : dir(QDir::currentPath() + QStringLiteral("/bench-%1-XXXXXX").arg(QLatin1String(name)))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        if (withIndependents) {
            ZDataBundle2D::RegisterBundleClass();
            ZIndexMeasurement::RegisterSourceClass();
            ZTimeMeasurement::RegisterSourceClass();
            ZDataTimer::RegisterSourceClass();
        }
        ZDataRepository::CreateInstance();
        repository = ZDataRepository::GetInstance();
        ZDataBundle2D::RegisterBundleClass();
    }
    ~GraphBenchRepository() { ZDataRepository::DestroyInstance(); }
    GraphBenchRepository(const GraphBenchRepository&) = delete;
    GraphBenchRepository& operator=(const GraphBenchRepository&) = delete;

    // A run of a new measurement with room for n values; the measurement too when asked.
    ZDataSet* AddRun(uint32_t n, ZSenseAndControlMeasurement** measurement = nullptr)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        if (measurement != nullptr) {
            *measurement = source;
        }
        repository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(
            1, 1, id, QStringLiteral("Run"), 1, false,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, n, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, n, 1e-9, false, false), 0.0);
        return source->GetDataSet(id);
    }
    // A two-input bundle owned by the graph, reading x from one run and y from another, aligned by index.
    ZData::IDataBundle* MakeBundle(ZData::IDataBundleOwner* owner, ZDataSet* x, ZDataSet* y)
    {
        ZData::IDataBundle* bundle = repository->CreateDataBundle2D(owner);
        if (bundle != nullptr) {
            bundle->SetInputSource(0, x->GetDataToken());
            bundle->SetInputSource(1, y->GetDataToken());
            bundle->SetAlignmentMode(TimeBaseKind::Index);
        }
        return bundle;
    }

    QTemporaryDir dir;
    ZDataRepository* repository = nullptr;
};

// A graph with a time-like x axis and one y axis on a 1000 x 500 plot area showing the bundles.
class GraphBenchModel : public GraphViewModel
{
public:
    GraphBenchModel() : GraphViewModel(QUuid::createUuid()) {}

    void Show(const std::vector<ZData::IDataBundle*>& bundles)
    {
        QUuid plotArea;
        AddPlotArea(plotArea);
        SetPlotAreaSize(plotArea, 0, 0, 500, 1000);
        mIndependentAxis.id = QUuid::createUuid();
        mIndependentAxis.timeLike = true;
        mAxisId = CreateDependentAxis(QUuid());
        mDependentAxes[mAxisId].plotAreaId = plotArea;
        for (ZData::IDataBundle* bundle : bundles) {
            ConfigureDataBundle(bundle);
            mDataInterfaces.insert(bundle->GetBundleId(), bundle);
            mAxisDataInterfaces[mAxisId].append(bundle->GetBundleId());
        }
    }
    void Release(const QUuid& id)
    {
        mAxisDataInterfaces.remove(mAxisId);
        RemoveDataInterface(id);
    }

private:
    QUuid mAxisId;
};
