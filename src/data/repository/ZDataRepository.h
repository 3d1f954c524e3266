#pragma once

#include "data/api/IRepository.h"

#include <QList>

#include <cstdint>

class IDataStorage;
class ZIndexCache;
class ZIntervalCache;
class ZModelRangeCache;
class ZStorageCacheBase;

// The data repository as far as the engine's start, reset and teardown need it: its life cycle,
// the list of sources with their added and deleted events, and the run-name template. Sources,
// data sets and master measurements come with the data engine itself.
class ZDataRepository : public ZData::IRepository
{
public:
    // Creates the repository, or initialises one that exists but is not initialised yet.
    static void CreateInstance();
    static void DestroyInstance();
    static ZDataRepository* GetInstance();

    void StartStorageErrorTimer() override {}
    void EndRecordingWhenEndLimitsReached() override {}
    void UpdateCrossRunData(const QUuid&, const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(const QUuid&, int32_t, bool) override {}

    void Reset() override;
    void SetRunNameTemplate(const QString& pattern) override;
    QString GetRunNameTemplate() const override { return mRunNameTemplate; }
    ZDataToken GetMasterTimeToken() const override { return ZDataToken(); }
    ZData::IDataSource* GetDataSetSource(const QUuid& id) const override;
    bool IsNameInUse(const QString& name, int kind) const override;
    bool TokensMatch(const ZDataToken& a, const ZDataToken& b, uint32_t flags) const override;
    ZDataToken GetAnySourceToken() const override;
    void SetCalculationServices(ZData::ICalculationServices* services) override { mCalculations = services; }
    ZData::ICalculationServices* GetCalculationServices() const override { return mCalculations; }
    ZData::IDataSource* GetDataSource(const QUuid& id) const override;
    ZData::IDataSource* GetDeletedDataSource(const QUuid&) const override { return nullptr; }
    void UpdateNameQualifiersOnRename(ZData::IDataSource*, const QString&, const QString&) override {}
    void UpdateSymbolQualifiers() override {}
    // No templates are registered yet.
    bool HasExperimentalConstantTemplate(int32_t) const override { return false; }

    // Registers a source (not owned) and raises DataSourceAdded; a source already listed is ignored.
    void AddDataSource(ZData::IDataSource* source);
    // Removes the source with that id and raises DataSourceDeleted; false when there is none.
    bool DeleteDataSource(const QUuid& id, bool undoable);
    int DataSourceCount() const { return mDataSources.size(); }

    // Registers a run of typed-in data; an empty name takes the run-name template. The run record
    // has its number and name; trials, inherited parameters and sources come with the run control.
    void CreateUserRun(const QUuid& runId, int32_t runNumber, const QString& runName);
    // Appends the ids of the run data sets of every sensor measurement.
    void CollectSensorRunIDs(QList<QUuid>& ids) const;

    // Storage factories; the caller owns the storage. Kind -1 makes a text cache, 1 a value cache,
    // each then set to the temporary flag, reserved and given the epsilon; other kinds make nothing.
    static ZStorageCacheBase* CreateStorageCache(int kind, uint32_t capacity, double epsilon,
                                                 bool keepTrailingEmpty, bool temporary);
    // An empty storage of the same kind and settings; a model range keeps its whole grid. Null for
    // kinds without a factory.
    static IDataStorage* CreateStorageLike(const IDataStorage* storage);
    static ZIndexCache* CreateIndexCache();
    static ZIntervalCache* CreateIntervalCache(double interval);
    static ZModelRangeCache* CreateModelRangeCache(double begin, double end, uint32_t steps);
    static ZModelRangeCache* CreateModelRangeCacheByIncrement(double begin, double end, double increment);
    // The values to reserve for a new value cache of a measurement sampled every samplePeriod seconds.
    uint32_t GetInitialCacheCapacity(double samplePeriod, bool flag) const;
    // 0 when no collection runs; the run control sets it.
    int GetCollectionState() const { return mCollectionState; }

    static constexpr const char* kDefaultRunNameTemplate = "!Run %1!";
    static constexpr const char* kCalibrationRunNameTemplate = "!CalibrationRun!";
    // The name of a calibration run: the template, with "%1" (when it has one) as the decimal number.
    static QString CalibrationRunName(int groupNumber);

private:
    ZDataRepository() = default;
    ~ZDataRepository() override;
    void Initialize();

    bool mStarted = false;
    QString mRunNameTemplate = QString::fromLatin1(kDefaultRunNameTemplate);
    QList<ZData::IDataSource*> mDataSources;              // not owned here
    ZData::ICalculationServices* mCalculations = nullptr; // not owned
    int mCollectionState = 0;
};
