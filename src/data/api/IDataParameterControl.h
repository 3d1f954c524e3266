#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVector>

#include <cstdint>

namespace ZData {

// Group kinds of the run and trial parameters; 4095 selects both.
struct ParameterGroupKind
{
    enum Enum : int32_t
    {
        Run = 1,
        Trial = 2048,
        Both = 4095
    };
};

// Attribute bits of a parameter definition.
struct ParameterAttribute
{
    enum Enum : uint32_t
    {
        User = 0x001,
        ReadOnly = 0x100,
        Internal = 0x200,
        Numeric = 0x400
    };
};

// Result codes of parameter operations.
struct ParameterResult
{
    enum Enum : int
    {
        Done = 0,
        NoGroup = 1,
        AlreadyDefined = 3,
        ReadOnly = 4,
        NoRow = 5,
        NoParameter = 6,
        EmptyNumber = 7,
        NumberInUse = 8,
        NoPreset = 10
    };
};

// Read access to one run's or trial's values, also while it is being removed.
class IDataParameterRowAccessor
{
public:
    virtual ~IDataParameterRowAccessor() = default;
    // 5 without a row, 6 when the row has no entry for the parameter, else 0 with the value.
    virtual int GetValue(const QUuid& parameterId, QVariant& value) const = 0;
};

// A value of a run or trial changed; a null row key marks a preset change.
class ZDataParameterValueChangedEventArgs : public ZEventArgs
{
public:
    ZDataParameterValueChangedEventArgs(int32_t groupKind, const QUuid& parameterId, const QUuid& rowKey,
                                        const QVariant& oldValue, const QVariant& newValue)
        : mGroupKind(groupKind), mParameterId(parameterId), mRowKey(rowKey), mOldValue(oldValue),
          mNewValue(newValue)
    {
    }
    int32_t mGroupKind;
    QUuid mParameterId;
    QUuid mRowKey;
    uint32_t mNumber = 0; // the run or trial number, filled in by the manager
    QVariant mOldValue;
    QVariant mNewValue;
};

// A run or trial was removed or restored; the accessor reads its values while the event runs.
class ZDataParameterRowChangedEventArgs : public ZEventArgs
{
public:
    ZDataParameterRowChangedEventArgs(int32_t groupKind, const QUuid& rowKey, uint32_t number,
                                      IDataParameterRowAccessor* accessor)
        : mGroupKind(groupKind), mRowKey(rowKey), mNumber(number), mAccessor(accessor)
    {
    }
    int32_t mGroupKind;
    QUuid mRowKey;
    uint32_t mNumber;
    IDataParameterRowAccessor* mAccessor; // not owned; may be null
};

class ZDataGroupParameterEventArgs : public ZEventArgs
{
public:
    ZDataGroupParameterEventArgs(int32_t groupKind, const QUuid& parameterId)
        : mGroupKind(groupKind), mParameterId(parameterId)
    {
    }
    int32_t mGroupKind;
    QUuid mParameterId;
};

class ZDataParameterNameChangedEventArgs : public ZEventArgs
{
public:
    ZDataParameterNameChangedEventArgs(int32_t groupKind, const QUuid& parameterId, const QString& oldName,
                                       const QString& newName)
        : mGroupKind(groupKind), mParameterId(parameterId), mOldName(oldName), mNewName(newName)
    {
    }
    int32_t mGroupKind;
    QUuid mParameterId;
    QString mOldName;
    QString mNewName;
};

typedef QList<QPair<QUuid, QVariant>> ParameterCriteria;

// The run and trial parameters as the rest of the engine sees them: numbers, names, rates and the
// user's own parameters of every run and trial, with their change events.
class IDataParameterControl
{
public:
    typedef ZEvent<IDataParameterControl&, ZDataParameterValueChangedEventArgs&> ValueChangedEvent;
    typedef ZEvent<IDataParameterControl&, ZDataParameterRowChangedEventArgs&> RowChangedEvent;
    typedef ZEvent<IDataParameterControl&, ZDataGroupParameterEventArgs&> ParameterEvent;
    typedef ZEvent<IDataParameterControl&, ZDataParameterNameChangedEventArgs&> NameChangedEvent;

    virtual void SetBuiltInParameterName(const QUuid& id, const QString& name) = 0;
    virtual QString GetBuiltInParameterName(const QUuid& id) const = 0;
    virtual int RenameParameter(const QUuid& id, const QString& name) = 0;
    virtual int GetParameterName(const QUuid& id, QString& name) const = 0;
    virtual int GetParameterInfo(const QUuid& id, int32_t& kind, QString& name,
                                 uint32_t& attributes) const = 0;
    virtual int GetParameterAttributes(const QUuid& id, uint32_t& attributes) const = 0;
    virtual int GetParameterIds(int32_t kind, QList<QUuid>& ids) const = 0;
    virtual int GetParameterValueByNumber(const QUuid& id, uint32_t number, QVariant& value) const = 0;
    virtual int SetParameterValueByNumber(uint32_t number, const QUuid& id, const QVariant& value) = 0;
    virtual int SetParameterPreset(const QUuid& id, const QUuid& presetKey, const QVariant& value) = 0;
    virtual int GetParameterPreset(const QUuid& id, const QUuid& presetKey, QVariant& value) const = 0;
    virtual int AddRunParameter(const QUuid& id, const QString& name, uint32_t attributes) = 0;
    virtual int SetRunParameterValueByNumber(uint32_t runNumber, const QUuid& id, const QVariant& value) = 0;
    // "NoFormat" in value asks for the stored value; otherwise rates and modes come as display texts.
    virtual int GetRunParameterValueByNumber(QVariant& value, uint32_t runNumber, const QUuid& id) const = 0;
    virtual QUuid GetRunId(uint32_t runNumber) const = 0;
    virtual uint32_t GetRunNumber(const QUuid& runId) const = 0;
    virtual int32_t GetRunCount() const = 0;
    virtual bool HasRunNumber(uint32_t runNumber) const = 0;
    virtual QVector<int32_t> GetRunNumbers() const = 0;
    virtual QList<uint32_t> FindRunNumbers(const ParameterCriteria& criteria) const = 0;
    virtual int AddTrialParameter(const QUuid& id, const QString& name, uint32_t attributes) = 0;
    virtual int SetTrialParameterValueByNumber(uint32_t trialNumber, const QUuid& id,
                                               const QVariant& value) = 0;
    virtual int GetTrialParameterValueByNumber(QVariant& value, uint32_t trialNumber,
                                               const QUuid& id) const = 0;
    virtual QUuid GetTrialId(uint32_t trialNumber) const = 0;
    virtual uint32_t GetTrialNumber(const QUuid& trialId) const = 0;
    virtual uint32_t GetNextTrialNumber() const = 0;
    virtual QVector<int32_t> GetTrialNumbers() const = 0;
    virtual int RemoveParameter(const QUuid& id, bool keepForUndo) = 0;
    virtual int RestoreParameter(const QUuid& id) = 0;
    virtual uint32_t GetTrialOfRun(int32_t runNumber) const = 0;
    virtual QVector<int32_t> GetRunsOfTrial(uint32_t trialNumber) const = 0;
    virtual int32_t GetRunCountOfTrial(uint32_t trialNumber) const = 0;
    virtual void SetRateLineFormat(const QString& format) = 0;
    virtual void SetModeName(int32_t mode, const QString& name) = 0;
    virtual ~IDataParameterControl() = default;

    ValueChangedEvent RunNameChanged;
    ValueChangedEvent RunParameterValueChanged;
    ValueChangedEvent TrialNameChanged;
    ValueChangedEvent TrialParameterValueChanged;
    RowChangedEvent RunRemoved;
    RowChangedEvent RunRestored;
    RowChangedEvent TrialRemoved;
    RowChangedEvent TrialRestored;
    ParameterEvent RunParameterAdded;
    ParameterEvent TrialParameterAdded;
    ParameterEvent ParameterRemoved;
    ParameterEvent ParameterRestored;
    NameChangedEvent ParameterNameChanged;
};

} // namespace ZData
