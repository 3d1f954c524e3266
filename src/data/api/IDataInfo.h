#pragma once

#include "core/events/ZEvent.h"
#include "core/ids/ZDataSymbol.h"
#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"
#include "data/api/DataSetEventArgs.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataMeasurement;
class IDataRead;
class IDataReadFilter;

// What a reader knows of a data set besides its values: identity, name, symbol, run parameters and
// the properties of its storages. Queries that need the owner answer false, 0 or null without one.
class IDataInfo
{
public:
    virtual ~IDataInfo() = default;
    virtual QUuid GetDataSetID() const = 0;
    virtual QString GetName() const = 0;
    virtual void SetName(const QString& name) = 0;
    virtual void SetStartTime(const QDateTime& time) = 0;
    virtual QDateTime GetStartTime() const = 0;
    virtual QDateTime GetStopTime() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual bool IsRunDataSet() const = 0;
    virtual bool IsDataSet() const = 0;
    virtual IDataMeasurement* GetDataMeasurement() const = 0;
    virtual IDataRead* GetDataRead() = 0;
    virtual IDataReadFilter* GetDataReadFilter() = 0;
    virtual ZDataToken GetDataToken() const = 0;
    virtual bool MatchesToken(const ZDataToken& token) const = 0;
    virtual ZColor GetColor() = 0;
    virtual void SetSymbol(const ZDataSymbol& symbol) = 0;
    // Created with the next default shape and colour on first use.
    virtual ZDataSymbol& GetSymbol() = 0;
    virtual int32_t GetIndVarType() const = 0;
    // Kind 2 holds values that only index alignment can line up.
    virtual int32_t GetParameterKind() const { return 0; }
    virtual bool HasFixedIndependentInterval() const = 0;
    virtual bool IsTimeBased() const = 0;
    virtual double GetIndependentInterval() const = 0;
    virtual bool IsDependentIncreasing() const = 0;
    virtual bool HasFixedDependentInterval() const = 0;
    virtual double GetDependentInterval() const = 0;
    virtual bool GetOwnerFlag(int a, int b) const = 0;
    virtual double GetRunSampleRate(int a) const = 0;
    virtual bool IsLiveRecording() const = 0;
    virtual bool IsReplayRecording() const = 0;
    virtual bool IsReplayActive() const = 0;
    virtual bool IsLiveRecordingInMode(int a, int b) const = 0;
    virtual int32_t GetDataGroup() const = 0;
    virtual int32_t GetDataGroupNumber() const = 0;
    virtual int64_t GetFrameCounter() const = 0;
    virtual bool HasData() const = 0;
    virtual bool HasDeletions() const = 0;
    virtual bool HasExcludedData() const = 0;
    virtual bool HasExcludedDataIn(uint32_t first, uint32_t last) const = 0;
    virtual bool HasIncludedDataIn(uint32_t first, uint32_t last) const = 0;
    virtual bool HasTransactions() const = 0;
    virtual bool HasOffsets() const = 0;
    virtual int32_t GetRecordingMode() const = 0;
    virtual bool IndependentSupportsDataOffset() const = 0;
    virtual bool DependentSupportsDataOffset() const = 0;
    virtual double GetIndependentDataOffset() const = 0;
    virtual double GetDependentDataOffset() const = 0;

    ZEvent<IDataInfo&, ZDataSetNameChangedEventArgs&> mNameChangedEvent;
    ZEvent<IDataInfo&, ZDataSymbolChangedEventArgs&> mSymbolChangedEvent;
};

} // namespace ZData
