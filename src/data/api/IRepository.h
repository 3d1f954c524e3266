#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"
#include "data/api/IDataSource.h"
#include "data/api/IUserCurveFitExpression.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace ZData {

class IRepository;

// A source was added to the repository's list.
class ZDataSourceEventArgs : public ZEventArgs
{
public:
    explicit ZDataSourceEventArgs(IDataSource* source) : mSource(source) {}
    IDataSource* mSource;
};

// What the repository asks of the calculations; the calculation manager registers itself.
class ICalculationServices
{
public:
    virtual ~ICalculationServices() = default;
    // The service that makes user curve-fit expressions; null until the calculation manager has one.
    virtual ZCalculationSupport::IUserCurveFitExpressionService* GetUserCurveFitExpressionService()
    {
        return nullptr;
    }
};

// The data repository: owns every data source of the experiment.
class IRepository
{
public:
    virtual ~IRepository() = default;

    // Starts the timer after which a failed data-set write is reported once.
    virtual void StartStorageErrorTimer() = 0;
    // Ends the recording when every source with a recording end limit has reached it.
    virtual void EndRecordingWhenEndLimitsReached() = 0;
    // Recomputes the cross-run data of a measurement over those runs.
    virtual void UpdateCrossRunData(const QUuid& measurementId, const std::vector<int32_t>& runNumbers) = 0;
    virtual void UpdateCrossRunDataSource(const QUuid& measurementId, int32_t value, bool flag) = 0;

    // Empties the repository for a new or loaded experiment and raises its reset notifications.
    virtual void Reset() = 0;
    // The "!Run %1!" template used to name runs of user-entered data.
    virtual void SetRunNameTemplate(const QString& pattern) = 0;
    virtual QString GetRunNameTemplate() const = 0;
    virtual ZDataToken GetMasterTimeToken() const = 0;
    // The source with that id when it is a data measurement (kinds 200, 202, 1000-1017), else null.
    virtual IDataSource* GetDataSetSource(const QUuid& id) const = 0;
    // False for an empty name; otherwise whether a source that is not deleted carries it.
    virtual bool IsNameInUse(const QString& name, int kind) const = 0;
    // Whether two tokens name the same data: 0x10 same data source, 0x1 same data group, 0x20 same
    // data set, 0x2 same run number, 0x40 same unit.
    virtual bool TokensMatch(const ZDataToken& a, const ZDataToken& b, uint32_t flags) const = 0;
    // An empty token whose source id stands for any source.
    virtual ZDataToken GetAnySourceToken() const = 0;
    virtual void SetCalculationServices(ICalculationServices* services) = 0;
    virtual ICalculationServices* GetCalculationServices() const = 0;
    virtual IDataSource* GetDataSource(const QUuid& id) const = 0;
    virtual IDataSource* GetDeletedDataSource(const QUuid& id) const = 0;
    virtual void UpdateNameQualifiersOnRename(IDataSource* source, const QString& oldName,
                                              const QString& newName) = 0;
    virtual void UpdateSymbolQualifiers() = 0;
    // Whether a template of a built-in experimental constant has that constant number.
    virtual bool HasExperimentalConstantTemplate(int32_t constantNumber) const = 0;

    ZEvent<IRepository&, ZDataSourceEventArgs&> DataSourceAdded;
    ZEvent<IRepository&, ZDataSourceDeletedEventArgs&> DataSourceDeleted;
    // A measurement gave one of its data sets another colour.
    ZEvent<IRepository&, ZDataSourceColorChangedEventArgs&> DataSourceColorChanged;
    ZEvent<IRepository&, ZDataSourceGenericTypeUnitChangedArgs&> DataSourceGenericTypeUnitChanged;
};

// The repository, or null before the engine start has created it and after the teardown.
IRepository* GetRepository();

} // namespace ZData
