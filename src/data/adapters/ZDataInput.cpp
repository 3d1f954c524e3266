#include "data/adapters/ZDataInput.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "data/adapters/IInputOwner.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/sets/ZDataSet.h"

ZDataInput::ZDataInput(IInputOwner* owner, int32_t index) : mOwner(owner), mIndex(index) {}

ZDataInput::~ZDataInput()
{
    Unsubscribe();
}

void ZDataInput::SetDataSource(ZData::IDataSource* source, const QUuid& dataSetId)
{
    Unsubscribe();
    mSource = source;
    mMeasurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    mSingleValue = dynamic_cast<ZData::ISingleValueDataSource*>(source);
    mDataSetId = source != nullptr ? dataSetId : QUuid();
    mDataSet = nullptr;
    if (mSource == nullptr) {
        return;
    }
    const UnitType shown = mConverter.GetConverterUnit();
    mConverter = ZUnitConverter();
    mConverter.SetBaseUnit(mSource->GetBaseUnit());
    // A unit chosen before stays when it converts; else values are read as the source shows them.
    if (shown == UnitCode::None || mConverter.SetConverterUnit(shown) != ZUnitConverter::Done) {
        mConverter.SetConverterUnit(mSource->GetUnit());
    }
    mSource->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZDataInput::OnSourceDeleted));
    mSource->BaseUnitChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnBaseUnitChanged));
    mSource->UnitChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnDisplayUnitChanged));
    if (mMeasurement != nullptr) {
        mMeasurement->DataSetDeleted.AddHandler(MakeDelegate(this, &ZDataInput::OnMeasurementDataSetDeleted));
        mMeasurement->DataSetAdded.AddHandler(MakeDelegate(this, &ZDataInput::OnMeasurementDataSetAdded));
        mMeasurement->DataSetUndeleted.AddHandler(
            MakeDelegate(this, &ZDataInput::OnMeasurementDataSetUndeleted));
        ConnectDataSet();
    } else if (mSingleValue != nullptr) {
        mSingleValue->SingleValueChanged.AddHandler(MakeDelegate(this, &ZDataInput::OnSingleValueChanged));
    }
}

void ZDataInput::Unsubscribe()
{
    DropDataSet();
    if (mSource == nullptr) {
        return;
    }
    // A source that died forgot this host already; its events must not be touched then.
    if (HasJoined(&mSource->DataSourceDeleted)) {
        mSource->DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZDataInput::OnSourceDeleted));
        mSource->BaseUnitChanged.RemoveHandler(MakeDelegate(this, &ZDataInput::OnBaseUnitChanged));
        mSource->UnitChanged.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDisplayUnitChanged));
        if (mMeasurement != nullptr) {
            mMeasurement->DataSetDeleted.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetDeleted));
            mMeasurement->DataSetAdded.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetAdded));
            mMeasurement->DataSetUndeleted.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnMeasurementDataSetUndeleted));
        }
        if (mSingleValue != nullptr) {
            mSingleValue->SingleValueChanged.RemoveHandler(
                MakeDelegate(this, &ZDataInput::OnSingleValueChanged));
        }
    }
    mSource = nullptr;
    mMeasurement = nullptr;
    mSingleValue = nullptr;
}

void ZDataInput::ConnectDataSet()
{
    if (mMeasurement == nullptr || mDataSetId.isNull()) {
        return;
    }
    mDataSet = dynamic_cast<ZDataSet*>(mMeasurement->GetDataInfo(mDataSetId));
    if (mDataSet == nullptr) {
        return;
    }
    mDataSet->mDataSetChangedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataChanged));
    mDataSet->mDataSetClearedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataCleared));
    mDataSet->mDataSetDeletedEvent.AddHandler(MakeDelegate(this, &ZDataInput::OnDataSetDestroyed));
}

void ZDataInput::DropDataSet()
{
    if (mDataSet == nullptr) {
        return;
    }
    if (HasJoined(&mDataSet->mDataSetChangedEvent)) {
        mDataSet->mDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataChanged));
        mDataSet->mDataSetClearedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataCleared));
        mDataSet->mDataSetDeletedEvent.RemoveHandler(MakeDelegate(this, &ZDataInput::OnDataSetDestroyed));
    }
    mDataSet = nullptr;
}

ZData::IDataInfo* ZDataInput::GetDataInfo() const
{
    return mDataSet;
}

ZDataToken ZDataInput::GetDataToken() const
{
    if (mSource == nullptr) {
        return ZDataToken();
    }
    return ZDataToken(mSource->GetEUID(), mDataSetId, static_cast<uint32_t>(mSource->GetDataSourceType()),
                      GetUnit());
}

bool ZDataInput::SetUnit(UnitType unit)
{
    if (unit == GetUnit()) {
        return true;
    }
    ZUnitConverter converter = mConverter;
    if (converter.SetConverterUnit(unit) != ZUnitConverter::Done) {
        return false;
    }
    mConverter = converter;
    return true;
}

uint32_t ZDataInput::GetCount() const
{
    if (mSingleValue != nullptr) {
        return 1;
    }
    return mDataSet != nullptr ? mDataSet->GetCount() : 0;
}

uint32_t ZDataInput::GetValue(uint32_t index, ZStoredValue& out) const
{
    uint32_t code = DataErrorCode::NoDataConnection;
    if (mSingleValue != nullptr) {
        code = static_cast<uint32_t>(mSingleValue->GetValue(out));
    } else if (mDataSet != nullptr) {
        code = mDataSet->GetValue(index, out);
    }
    if (code == DataErrorCode::NoError) {
        mConverter.ConvertFromBaseUnit(out);
    }
    return code;
}

uint32_t ZDataInput::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    if (mSingleValue != nullptr) {
        ZStoredValue value;
        const uint32_t code = GetValue(0, value);
        if (code != DataErrorCode::NoError) {
            n = 0;
            return code;
        }
        out.assign(n, value);
        return code;
    }
    if (mDataSet == nullptr) {
        n = 0;
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t code = mDataSet->GetValues(first, n, out);
    if (!mConverter.IsIdentity()) {
        for (uint32_t i = 0; i < n && i < out.size(); ++i) {
            mConverter.ConvertFromBaseUnit(out[i]);
        }
    }
    return code;
}

uint32_t ZDataInput::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    if (mDataSet == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    return mDataSet->GetIndependentValue(index, out);
}

uint32_t ZDataInput::GetLastValue(ZStoredValue& out) const
{
    uint32_t code = DataErrorCode::NoDataConnection;
    if (mSingleValue != nullptr) {
        code = static_cast<uint32_t>(mSingleValue->GetValue(out));
    } else if (mDataSet != nullptr) {
        code = mDataSet->GetLastValue(out);
    }
    if (code == DataErrorCode::NoError) {
        mConverter.ConvertFromBaseUnit(out);
    }
    return code;
}

bool ZDataInput::IsTimeBased() const
{
    return mDataSet != nullptr && mDataSet->IsTimeBased();
}

bool ZDataInput::IsRecording() const
{
    return mDataSet != nullptr && mDataSet->IsLiveRecording();
}

bool ZDataInput::IsDataArriving() const
{
    return mDataSet != nullptr && (mDataSet->IsReplayRecording() || mDataSet->IsReplayActive());
}

void ZDataInput::OnDataChanged(ZDataSet&, ZData::ZDataChangedEventArgs& args)
{
    mOwner->OnInputDataChanged(*this, args);
}

void ZDataInput::OnDataCleared(ZDataSet&, ZData::ZDataChangedEventArgs& args)
{
    mOwner->OnInputDataChanged(*this, args);
}

void ZDataInput::OnDataSetDestroyed(ZDataSet& dataSet, ZData::ZDataSetDeletedEventArgs&)
{
    if (&dataSet != mDataSet) {
        return;
    }
    // The dying data set forgets its subscribers itself.
    mDataSet = nullptr;
    mOwner->OnInputDataSetDeleted(*this);
}

void ZDataInput::OnMeasurementDataSetDeleted(ZData::IDataMeasurement&, ZData::ZDataSetDeletedEventArgs& args)
{
    if (mDataSet == nullptr || args.mID != mDataSetId) {
        return;
    }
    DropDataSet();
    mOwner->OnInputDataSetDeleted(*this);
}

void ZDataInput::OnMeasurementDataSetAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& args)
{
    Reconnect(args.mID);
}

void ZDataInput::OnMeasurementDataSetUndeleted(ZData::IDataMeasurement&,
                                               ZData::ZDataSetUndeletedEventArgs& args)
{
    Reconnect(args.mID);
}

void ZDataInput::Reconnect(const QUuid& id)
{
    if (mDataSet != nullptr || id != mDataSetId) {
        return;
    }
    ConnectDataSet();
    if (mDataSet != nullptr && mDataSet->GetCount() != 0) {
        ZData::ZDataChangedEventArgs changed(0, static_cast<int32_t>(mDataSet->GetCount()) - 1,
                                             DataChangeKind::Inserted);
        mOwner->OnInputDataChanged(*this, changed);
    }
}

void ZDataInput::OnSourceDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs&)
{
    Unsubscribe();
    mDataSetId = QUuid();
    mOwner->OnInputDataSourceDeleted(*this);
}

void ZDataInput::OnBaseUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    mConverter.SetBaseUnit(args.mNewUnit);
    mOwner->OnInputUnitChanged(*this, args);
}

void ZDataInput::OnDisplayUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    mOwner->OnInputDisplayUnitChanged(*this, args);
}

void ZDataInput::OnSingleValueChanged(ZData::ISingleValueDataSource&, ZData::ZSingleValueChangedEventArgs&)
{
    mOwner->OnInputSingletonValueChanged(*this);
}
