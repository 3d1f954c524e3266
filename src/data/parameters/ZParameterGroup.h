#pragma once

#include "core/xml/ISavable.h"
#include "data/api/IDataParameterControl.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// One run's or trial's values by parameter id; an entry may be an invalid QVariant.
typedef QMap<QUuid, QVariant> ParameterRow;

struct ParameterDefinition
{
    QUuid id;
    uint32_t attributes = 0;
    QString name;
    QMap<QUuid, QVariant> presets; // by preset key (a trial id)
};

// Receives a group's notifications: the manager of the run and trial groups.
class IGroupParameterOwner
{
public:
    virtual ~IGroupParameterOwner() = default;
    virtual void OnParameterValueChanged(ZData::ZDataParameterValueChangedEventArgs args, bool deferred) = 0;
    virtual void OnParameterAdded(ZData::ZDataGroupParameterEventArgs args) = 0;
};

// Reads one row; owns it only when the manager has taken the row out of its group for good.
class ZDataParameterRowAccessor : public ZData::IDataParameterRowAccessor
{
public:
    explicit ZDataParameterRowAccessor(ParameterRow* row) : mRow(row) {}
    ~ZDataParameterRowAccessor() override;
    ZDataParameterRowAccessor(const ZDataParameterRowAccessor&) = delete;
    ZDataParameterRowAccessor& operator=(const ZDataParameterRowAccessor&) = delete;

    int GetValue(const QUuid& parameterId, QVariant& value) const override;

    bool mOwnsRow = false;
    ParameterRow* mRow; // owned only when mOwnsRow is set
};

// The parameters of one kind of item (runs or trials): definitions, one row of values per item, presets
// per definition, an index from number to row for the number parameter, and undo stores of removed rows
// and parameters. Used only by the parameter manager, on its thread.
class ZParameterGroup : public ISavable
{
public:
    ZParameterGroup(int32_t kind, IGroupParameterOwner* owner) : mKind(kind), mOwner(owner) {}
    ~ZParameterGroup() override;
    ZParameterGroup(const ZParameterGroup&) = delete;
    ZParameterGroup& operator=(const ZParameterGroup&) = delete;

    int32_t GetKind() const { return mKind; }

    // The run-group form of the experiment XML; the trial group uses SaveTrialGroup and OpenTrialGroup.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // Definitions.
    int AddParameter(const QUuid& id, const QString& name, uint32_t attributes, bool applyValue,
                     const QVariant& value);
    bool RemoveParameter(const QUuid& id, bool keepForUndo);
    bool RestoreParameter(const QUuid& id);
    void ClearParameters();
    bool GetParameterIds(QList<QUuid>& ids) const;
    bool GetUserParameterIds(QList<QUuid>& ids) const;
    int GetParameterInfo(const QUuid& id, QString& name, uint32_t& attributes) const;
    int SetParameterAttributes(const QUuid& id, uint32_t attributes);
    int SetParameterName(const QUuid& id, const QString& name);
    bool HasParameter(const QUuid& id) const { return mDefinitions.count(id) != 0; }
    bool HasRemovedParameter(const QUuid& id) const { return mRemovedValues.count(id) != 0; }
    bool IsUserParameter(const QUuid& id) const;
    bool IsParameterReadOnly(const QUuid& id) const;
    bool IsParameterInternal(const QUuid& id) const;
    const ParameterDefinition* GetDefinition(const QUuid& id) const;
    const std::map<QUuid, ParameterDefinition>& GetDefinitions() const { return mDefinitions; }

    // Presets; an invalid value removes the preset. Always notifies the owner.
    int SetPresetValue(const QUuid& parameterId, const QUuid& presetKey, const QVariant& value,
                       bool deferred);
    int GetPresetValue(const QUuid& parameterId, const QUuid& presetKey, QVariant& value) const;

    // Rows and values.
    void AddRow(const QUuid& rowKey);
    int SetValue(const QUuid& rowKey, const QUuid& parameterId, const QVariant& value, bool deferred);
    int GetValue(QVariant& value, const QUuid& rowKey, const QUuid& parameterId) const;
    // Without deleteRow and without keepForUndo the row that leaves is detached and handed back: the live
    // row when there is one, else the kept row. Null when nothing was detached.
    std::unique_ptr<ParameterRow> RemoveRow(const QUuid& rowKey, bool keepForUndo, bool deleteRow);
    void RestoreRow(const QUuid& rowKey);
    void ClearRows();
    bool HasRow(const QUuid& rowKey) const { return mRows.count(rowKey) != 0; }
    const ParameterRow* GetRow(const QUuid& rowKey) const;
    QList<QUuid> GetRowKeys() const;
    // Over the kept row when there is one, else the live row; null when neither exists.
    std::unique_ptr<ZDataParameterRowAccessor> CreateRowAccessor(const QUuid& rowKey);

    // The number index.
    QUuid FindRowKeyByAltKey(const QUuid& parameterId, const QVariant& value) const;
    const ParameterRow* GetRowByAltKey(const QUuid& parameterId, const QVariant& value) const;
    QList<uint32_t> GetAltKeyValues(const QUuid& parameterId) const;
    void UpdateAltKey(const QUuid& parameterId, const QUuid& rowKey);
    void RemoveAltKey(const QUuid& parameterId, const QUuid& rowKey);

    // The XML forms; new definitions read from a file take their built-in names from the lookup.
    void WriteDefinitions(QDomElement& element, const QString& tag, const QString& idAttribute,
                          const QString& attributesAttribute, const QString& nameAttribute) const;
    void ReadDefinitions(const QDomElement& element, const QString& tag, const QString& idAttribute,
                         const QString& attributesAttribute, const QString& nameAttribute, bool readPresets);
    void WriteRows(QDomElement& element, const QString& setTag, const QString& keyAttribute) const;
    void ReadRows(const QDomElement& element, const QString& setTag, const QString& keyAttribute);
    void RebuildNumberIndex();
    void SetBuiltInNameLookup(std::function<QString(const QUuid&)> lookup)
    {
        mBuiltInName = std::move(lookup);
    }

    // The number parameter that identifies this group's rows (run or trial "!Number!"); null when undefined.
    QUuid GetNumberParameter() const;

private:
    typedef std::map<uint32_t, QUuid> AltKeyIndex;

    void NotifyValueChanged(const QUuid& parameterId, const QUuid& rowKey, const QVariant& oldValue,
                            const QVariant& newValue, bool deferred);
    void RemoveRowNumber(const QUuid& rowKey);

    int32_t mKind;
    IGroupParameterOwner* mOwner; // not owned; null sends no notifications
    std::map<QUuid, ParameterDefinition> mDefinitions;
    std::map<QUuid, std::unique_ptr<ParameterRow>> mRows;
    std::map<QUuid, AltKeyIndex> mAltKeyIndexes;
    std::map<QUuid, std::unique_ptr<ParameterRow>> mRemovedRows;
    std::map<QUuid, QMap<QUuid, QVariant>> mRemovedValues;
    std::map<QUuid, ParameterDefinition> mRemovedDefinitions;
    std::function<QString(const QUuid&)> mBuiltInName;
};

// The trial group's XML form.
void SaveTrialGroup(const ZParameterGroup& group, QDomElement& element);
void OpenTrialGroup(ZParameterGroup& group, const QDomElement& element);
