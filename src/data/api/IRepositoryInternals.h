#pragma once

#include "data/api/IRepository.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/api/IRepositoryTrialControl.h"
#include "data/api/RepositoryEventArgs.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>

class ZDataMeasurement;

namespace ZData {

class IDataBundle;
class IDataRead;
class IIndependentMeasurement;

// What the repository offers the sources, data sets and storages it owns beyond IRepository and its run
// and trial control: its own lookups, the upkeep of names and the work it defers. The repository is the
// one implementation.
class IRepositoryInternals : public IRepository, public IRepositoryRunControl, public IRepositoryTrialControl
{
public:
    static constexpr const char* kCalibrationRunNameTemplate = "!CalibrationRun!";

    ~IRepositoryInternals() override = default;

    // The first source with that EUID when it is not deleted.
    virtual IDataSource* FindSource(const QUuid& id) const = 0;
    // Kinds 1000-1005, 1007 and 1009-1017.
    virtual ZDataMeasurement* FindDataMeasurement(const QUuid& id) const = 0;
    // A bundle's own independent measurement: 1 time, 2 date-time, 3 index, 4 wavelength, null for any
    // other kind. The repository owns it; the bundle gives it back only through DeleteSourceLater.
    virtual IIndependentMeasurement* CreateIndependentMeasurement(int32_t kind, IDataBundle* bundle) = 0;
    // The token of the repository's master measurement of that independent kind; empty for none.
    virtual ZDataToken GetIndependentToken(int32_t kind) const = 0;
    // The read access that the data-set source with that id gives to the data set of the run, null when
    // the run has none; false when there is no such source.
    virtual bool GetRunDataRead(const QUuid& sourceId, uint32_t runNumber, IDataRead*& read) const = 0;
    // The values to reserve for a new value cache of a measurement sampled every samplePeriod seconds.
    virtual uint32_t GetInitialCacheCapacity(double samplePeriod, bool flag) const = 0;
    // The run being replayed; null while no replay is attached.
    virtual QUuid GetReplayedRunID() const = 0;
    virtual ZCalculationSupport::ICalculationServices* GetRepositoryObserver() const = 0;
    // Whether a template of a built-in experimental constant has that constant number.
    virtual bool HasExperimentalConstantTemplate(int32_t constantNumber) const = 0;
    virtual void NotifyDataTimerIfIdle() = 0;
    // Starts the deferred timer unless the storage error was already reported.
    virtual void QueueDeferredWork() = 0;
    virtual void UpdateNameQualifiersOnRename(IDataSource* source, const QString& oldName,
                                              const QString& newName) = 0;
    virtual void UpdateSymbolQualifiers() = 0;
    // Appends the ids of the run data sets of every sensor measurement.
    virtual void CollectSensorRunIDs(QList<QUuid>& ids) const = 0;
    // The zero offset of a data set's values; 12 when the measurement or the data set is not found,
    // else the data set's code (10 when its values take no offset).
    virtual uint32_t SetDependentOffset(const QUuid& sourceId, const QUuid& dataSetId, double offset) = 0;
    // Registers a run of typed-in data; an empty name takes the run-name template.
    virtual void CreateUserRun(const QUuid& runID, int32_t runNumber, const QString& runName) = 0;
    virtual int DataSourceCount() const = 0;
    // The current text of the calibration-run name.
    virtual QString GetCalibrationRunNameTemplate() const = 0;
    // A new snapshot measurement (type 1010) of the source with the generic type and snapshot kind (1
    // histogram, 2 spectrum), named and registered; null when none was made.
    virtual IDataMeasurement* CreateSnapshotMeasurement(int32_t genericType, const QString& name,
                                                        const QUuid& sourceId, int32_t snapshotKind) = 0;
    // The name template of a snapshot kind's x (bins, frequencies) or y (counts, spectrum)
    // measurement: %1 the source's long name, %2 its short name, %3 its symbol.
    virtual QString GetSnapshotNameTemplate(int32_t snapshotKind, bool y) const = 0;
    // Takes the source out of the list and deletes it on the next turn of the event loop.
    virtual void DeleteSourceLater(IDataSource* source) = 0;
    // The collection state as the collection events carry it, for a listener that joins late.
    virtual DataCollectionEventArgs GetCollectionRecord() const = 0;
    // The zero offset of a data set's independent values; codes as SetDependentOffset.
    virtual uint32_t SetIndependentOffset(const QUuid& sourceId, const QUuid& dataSetId, double offset) = 0;
    // The name template of a prediction data set ("%1" its number) and the next number: 1 after a reset.
    virtual QString GetPredictionSetNameTemplate() const = 0;
    virtual int32_t NextPredictionNumber() = 0;

    // The name of a calibration run: the template, with "%1" (when it has one) as the decimal number.
    static QString CalibrationRunName(int groupNumber);
};

// The repository, or null before the engine start has created it and after the teardown.
IRepositoryInternals* GetRepositoryInternals();

inline QString IRepositoryInternals::CalibrationRunName(int groupNumber)
{
    const IRepositoryInternals* repository = GetRepositoryInternals();
    const QString pattern = repository != nullptr ? repository->GetCalibrationRunNameTemplate()
                                                  : QString::fromLatin1(kCalibrationRunNameTemplate);
    return pattern.contains(QLatin1String("%1")) ? pattern.arg(groupNumber) : pattern;
}

} // namespace ZData
