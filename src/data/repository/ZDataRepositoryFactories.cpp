#include "data/repository/ZDataRepository.h"

#include "core/ids/SharedEnums.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/sources/ZExperimentalConstant.h"
#include "data/storage/InitialCacheCapacity.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZStringCache.h"

namespace {
int32_t IntegerAt(const SourceMakeArgs& args, size_t i)
{
    return i < args.mIntegers.size() ? args.mIntegers[i] : 0;
}

bool FlagAt(const SourceMakeArgs& args, size_t i)
{
    return i < args.mFlags.size() && args.mFlags[i];
}
} // namespace

// ---- Classes that exist ----

void ZDataRepository::RegisterExistingSourceClasses()
{
    SourceClassMaker constant;
    constant.mLoad = [] { return new ZExperimentalConstant; };
    constant.mCreate = [](const SourceMakeArgs& args) {
        return new ZExperimentalConstant(args.mID, FlagAt(args, 0));
    };
    RegisterSourceClass(DataMeasSourceType::ExperimentalConstant, std::move(constant));

    SourceClassMaker typed;
    typed.mLoad = [] { return new ZUserEnteredDataMeasurement; };
    // Integers and flags as the factory passes them to the constructor with four or five arguments.
    typed.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        if (args.mFlags.size() > 1) {
            return new ZUserEnteredDataMeasurement(args.mID, IntegerAt(args, 0), IntegerAt(args, 1),
                                                   FlagAt(args, 0), FlagAt(args, 1));
        }
        return new ZUserEnteredDataMeasurement(args.mID, IntegerAt(args, 0), IntegerAt(args, 1),
                                               FlagAt(args, 0));
    };
    RegisterSourceClass(DataMeasSourceType::UserEnteredData, std::move(typed));

    SourceClassMaker senseAndControl;
    senseAndControl.mLoad = [] { return new ZSenseAndControlMeasurement; };
    senseAndControl.mCreate = [](const SourceMakeArgs& args) {
        return new ZSenseAndControlMeasurement(args.mID, IntegerAt(args, 0), IntegerAt(args, 1),
                                               IntegerAt(args, 2));
    };
    RegisterSourceClass(DataMeasSourceType::SenseAndControl, std::move(senseAndControl));
}

// ---- Measurement and source factories ----

void ZDataRepository::CreateExperimentalConstant(ZDataToken&, const QString&, const ZStoredValue&, bool,
                                                 const QString&)
{
}

void ZDataRepository::CreateExperimentalConstant(ZDataToken&, const QString&, const ZStoredValue&, bool) {}

void ZDataRepository::CreateUserEnteredDataMeasurement(ZDataToken&, const QString&, int32_t, bool,
                                                       const QUuid&)
{
}

void ZDataRepository::CreateUserEnteredDataMeasurement(ZDataToken&, const QString&, int32_t, bool) {}

void ZDataRepository::CreateUserEnteredDataMeasurement(ZDataToken&, const QString&, int32_t, int32_t, bool) {}

void ZDataRepository::CreateSenseAndControlMeasurement(ZDataToken&, const QString&, int32_t, int32_t, int32_t,
                                                       const QUuid&)
{
}

void ZDataRepository::CreateClockTimerMeasurement(ZDataToken&, int32_t, int32_t) {}

void ZDataRepository::CreateVideoAnalysisMeasurement(ZDataToken&, int32_t, const QString&, const QString&,
                                                     int32_t, Halyx::IVideoAnalysisSensor*,
                                                     ZData::IVideoAnalysisContext*)
{
}

void ZDataRepository::CreateConfigurableMeasurement(ZDataToken&, const QString&, int32_t, int32_t, int32_t,
                                                    int32_t, int32_t, int32_t, bool, bool, bool)
{
}

void ZDataRepository::CreateVirtualSensorMeasurement(ZDataToken&, ZData::ISensorMeasurement*, const QString&)
{
}

void ZDataRepository::CreateDataParameterMeasurement(ZDataToken&, const QUuid&) {}

void ZDataRepository::CreateCrossRunMeasurements(const QUuid&, const QString&) {}

ZData::ICalculationMeasurement* ZDataRepository::CreateCalculationMeasurement(const QString&, int32_t,
                                                                              const QUuid&)
{
    return nullptr;
}

ZData::ICalculationMeasurement* ZDataRepository::CreateCalculationMeasurement(const QString&, const QUuid&)
{
    return nullptr;
}

ZData::ICalculationMeasurement* ZDataRepository::CreateCalculationMeasurement(const QString&)
{
    return nullptr;
}

ZData::IImmediateCalculation* ZDataRepository::CreateImmediateCalculation(const QString&, const QUuid&)
{
    return nullptr;
}

ZData::IImmediateCalculation* ZDataRepository::CreateImmediateCalculation(const QString&)
{
    return nullptr;
}

ZData::IModelRangeMeasurement* ZDataRepository::CreateModelRangeMeasurement(const QString&, double, double,
                                                                            int32_t)
{
    return nullptr;
}

ZData::IVideoDataSource* ZDataRepository::CreateVideoDataSource(const QString&)
{
    return nullptr;
}

ZData::IVideoDataSource* ZDataRepository::CreateVideoSnapshotDataSource(const QString&, int32_t)
{
    return nullptr;
}

void ZDataRepository::CreateSnapshotMeasurement(ZDataToken&, int32_t, const QString&, const QUuid&, int32_t)
{
}

ZData::IIndependentMeasurement* ZDataRepository::CreateIndependentMeasurement(int32_t, ZData::IDataBundle*)
{
    return nullptr;
}

void ZDataRepository::RegisterNamedSource(ZDataToken&, const QString&, ZDataSource*) {}

void ZDataRepository::BindToReplay(ZDataSource*) {}

void ZDataRepository::RegisterVideoSource(ZDataToken&, const QString&, ZDataSource*) {}

// ---- Bundle factories ----

ZData::IDataBundle* ZDataRepository::CreateDataBundle1D(ZData::IDataBundleOwner*)
{
    return nullptr;
}

ZData::IDataBundle* ZDataRepository::CreateDataBundle2D(ZData::IDataBundleOwner*)
{
    return nullptr;
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleND(ZData::IDataBundleOwner*)
{
    return nullptr;
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleFFT(ZData::IDataBundleOwner*)
{
    return nullptr;
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleHistogram(ZData::IDataBundleOwner*)
{
    return nullptr;
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleCurveFit(ZData::IDataBundleOwner*)
{
    return nullptr;
}

ZData::IDataBundle* ZDataRepository::AddDataBundle(ZData::IDataBundle*)
{
    return nullptr;
}

// ---- Storage factories ----

ZStorageCacheBase* ZDataRepository::CreateStorageCache(int kind, uint32_t capacity, double epsilon,
                                                       bool keepTrailingEmpty, bool temporary)
{
    ZStorageCacheBase* cache = nullptr;
    if (kind == StorageFactoryCode::TextCache) {
        cache = new ZStringCache(keepTrailingEmpty);
    } else if (kind == StorageFactoryCode::ValueCache) {
        cache = new ZDataCache(keepTrailingEmpty);
    } else {
        return nullptr;
    }
    cache->SetTemporaryFile(temporary);
    cache->Reserve(capacity);
    cache->SetEpsilon(epsilon);
    return cache;
}

IDataStorage* ZDataRepository::CreateStorageLike(const IDataStorage* storage)
{
    if (storage == nullptr) {
        return nullptr;
    }
    switch (storage->GetStorageType()) {
    case StorageKind::ValueCache:
    case StorageKind::Text: {
        const auto* source = dynamic_cast<const ZStorageCacheBase*>(storage);
        if (source == nullptr) {
            return nullptr;
        }
        ZStorageCacheBase* cache = source->CreateEmpty();
        cache->SetTemporaryFile(source->IsTemporaryFile());
        cache->Reserve(source->GetCount());
        cache->SetEpsilon(source->GetEpsilon());
        return cache;
    }
    case StorageKind::Interval:
        return new ZIntervalCache(storage->GetInterval());
    case StorageKind::ModelRange: {
        const auto* source = dynamic_cast<const ZModelRangeCache*>(storage);
        if (source == nullptr) {
            return nullptr;
        }
        // The same grid, end and tolerance: a range rebuilt from its steps alone would space an
        // increment-built range differently. The marks stay behind.
        auto* range = static_cast<ZModelRangeCache*>(source->Clone());
        range->Clear();
        return range;
    }
    case StorageKind::Index:
        return new ZIndexCache;
    default:
        return nullptr;
    }
}

ZIndexCache* ZDataRepository::CreateIndexCache()
{
    return new ZIndexCache;
}

ZIntervalCache* ZDataRepository::CreateIntervalCache(double interval)
{
    return new ZIntervalCache(interval);
}

ZModelRangeCache* ZDataRepository::CreateModelRangeCache(double begin, double end, uint32_t steps)
{
    return new ZModelRangeCache(begin, end, steps);
}

ZModelRangeCache* ZDataRepository::CreateModelRangeCacheByIncrement(double begin, double end,
                                                                    double increment)
{
    return new ZModelRangeCache(begin, end, ZModelRangeCache::Increment{increment});
}

uint32_t ZDataRepository::GetInitialCacheCapacity(double samplePeriod, bool flag) const
{
    return ComputeInitialCacheCapacity(mCollection.mState, samplePeriod, flag);
}
