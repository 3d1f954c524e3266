/*
 * Joins the two sides of a measurement class: calls arriving through the interface go to the
 * base's implementation, and what the base announces through its protected Raise hooks comes out
 * as events on the interface. The forwarding calls name Base explicitly, which binds them at
 * compile time; a plain call would select the override itself again and recurse without end. A
 * concrete class can still override one of these methods, and where the signatures match, the
 * base's own virtual calls reach that override too. No state is kept here.
 */
#pragma once

#include "data/api/IDataMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/sources/ZDataSourceBinding.h"

// Binds a measurement interface to the measurement base: the data-source operations as
// ZDataSourceBinding does, every IDataMeasurement operation forwarded to the base, and the data-set
// events raised on the interface when heard. Base is ZDataMeasurement or a base derived from it.
template <class Interface, class Base = ZDataMeasurement>
class ZDataMeasurementBinding : public ZDataSourceBinding<Interface, Base>
{
    using Binding = ZDataSourceBinding<Interface, Base>;

public:
    using Binding::Binding;

    bool HasData() const override { return Base::HasData(); }
    // ZDataMeasurement declares this method const and the interface does not, so with that base
    // the two stay separate virtuals and this one overrides the interface's alone. A subclass that
    // overrides only the const form is not reached through the interface, because the qualified
    // call goes straight to the base's version. The same holds for GetLatestDataRead, GetDataInfo
    // and GetLiveValue.
    ZData::IDataRead* GetDataRead(const QUuid& id) override { return Base::GetDataRead(id); }
    ZData::IDataRead* GetLatestDataRead(int32_t groupKind) override
    {
        return Base::GetLatestDataRead(groupKind);
    }
    QUuid GetLatestDataSetID(int32_t groupKind) const override { return Base::GetLatestDataSetID(groupKind); }
    QUuid GetDefaultLatestDataSetID() const override { return Base::GetDefaultLatestDataSetID(); }
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id) override
    {
        return Base::GetOptionalDataAccess(id);
    }
    ZData::IDataInfo* GetDataInfo(const QUuid& id) override { return Base::GetDataInfo(id); }
    ZData::IDataInfo* FindDataSet(int32_t groupKind, int32_t groupNumber) const override
    {
        return Base::FindDataSet(groupKind, groupNumber);
    }
    // The element type of the list picks the overload. Both are declared here because declaring
    // just one would hide the other inherited one from callers of this class.
    void GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const override
    {
        Base::GetDataSets(dataSets, flags);
    }
    void GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const override
    {
        Base::GetDataSets(dataSets, flags);
    }
    // ZDataMeasurement's version is not virtual, so overriding this in a subclass changes what
    // interface callers get but not what the base's own code gets.
    void GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const override { Base::GetDataSetIDs(ids, flags); }
    int32_t GetDataSetCount(int32_t flags) const override { return Base::GetDataSetCount(flags); }
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id) override { return Base::CreateDataSetAdapter(id); }
    int32_t GetStorageKind(int32_t type) const override { return Base::GetStorageKind(type); }
    int32_t GetIndependentVariableType() const override { return Base::GetIndependentVariableType(); }
    bool IsRegularlySampled() const override { return Base::IsRegularlySampled(); }
    double GetSamplePeriod() const override { return Base::GetSamplePeriod(); }
    bool IsRegularlySampledInRun(const QUuid& id) const override { return Base::IsRegularlySampledInRun(id); }
    int32_t GetIndependentSource(const QUuid& id, QUuid& sourceId) const override
    {
        return Base::GetIndependentSource(id, sourceId);
    }
    int32_t GetIndependentSource(QUuid& sourceId) const override
    {
        return Base::GetIndependentSource(sourceId);
    }
    double GetIndependentAccuracy() const override { return Base::GetIndependentAccuracy(); }
    bool HasRunSamplePeriods() const override { return Base::HasRunSamplePeriods(); }
    double GetRunSamplePeriod(const QUuid& id) const override { return Base::GetRunSamplePeriod(id); }
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) override
    {
        return Base::GetLiveValue(minimum, maximum);
    }
    void SetNeverPreviews(bool never) override { Base::SetNeverPreviews(never); }
    void SetExpectsFramedData(bool expects) override { Base::SetExpectsFramedData(expects); }
    void CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber, int32_t type) override
    {
        Base::CreateDataSet(id, nameTemplate, groupNumber, type);
    }
    ZDataSet* GetOrCreateDataSet(int32_t groupKind, int32_t groupNumber, QUuid& id) override
    {
        return Base::GetOrCreateDataSet(groupKind, groupNumber, id);
    }
    void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>& symbols) override
    {
        Base::SetDataSetSymbols(symbols);
    }
    void UsePreferredColor(ZColor colour) override { Base::UsePreferredColor(colour); }
    // Only the parameter measurements answer themselves.
    ZData::IAggregateDataSetOwner* GetParameterMeasurementObject() override { return nullptr; }
    // Only measurements with a state of their own (sense-and-control, video) keep one.
    bool GetAuxiliaryState() const override { return false; }
    // The value is dropped, so a class that needs the state has to override both the getter and
    // the setter.
    void SetAuxiliaryState(bool) override {}
    void RefreshCrossRunData(const std::vector<int32_t>& runNumbers) override
    {
        Base::RefreshCrossRunData(runNumbers);
    }
    void UpdateCrossRunDataSource(int32_t runNumber, bool include) override
    {
        Base::UpdateCrossRunDataSource(runNumber, include);
    }
    // Callers must treat the pointer as gone after this call, even if the class does not keep the
    // data set: ZModelRangeMeasurement deletes it on the spot.
    void AddDataSet(ZDataSet* dataSet) override { Base::AddDataSet(dataSet); }
    void CreateReservedDataSets() override { Base::CreateReservedDataSets(); }

    // Converting this to the interface can shift the address, as the object has several bases, so
    // code holding only the base must ask here.
    ZData::IDataMeasurement* GetDataMeasurementInterface() override { return this; }
    ZData::IDataMeasurement* GetOwnerInterface() override { return this; }

protected:
    // The event is reached through this-> because it lives in a base that depends on the template
    // parameters, where the compiler does not look up a plain name.
    void RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args) override
    {
        RaiseIfHeard(this->DataSetAdded, args);
    }
    void RaiseDataSetDeleted(ZData::ZDataSetDeletedEventArgs& args) override
    {
        RaiseIfHeard(this->DataSetDeleted, args);
    }
    void RaiseDataSetUndeleted(ZData::ZDataSetUndeletedEventArgs& args) override
    {
        RaiseIfHeard(this->DataSetUndeleted, args);
    }
    void RaiseDataSetsTrackRunsChanged(ZData::ZDataSetsTrackRunsChangedEventArgs& args) override
    {
        RaiseIfHeard(this->DataSetsTrackRunsChanged, args);
    }

private:
    // Handlers receive this object as the sender and the arguments by reference, so they see the
    // same object the base passed in.
    template <class Event, class Args> void RaiseIfHeard(Event& event, Args& args)
    {
        if (event.HasHandlers()) {
            event.Raise(*this, args);
        }
    }
};
