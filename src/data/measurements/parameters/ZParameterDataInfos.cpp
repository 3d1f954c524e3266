#include "data/measurements/parameters/ZParameterDataInfos.h"

#include "core/events/ZDelegate.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataParameterReferenceMeasurementAccess.h"
#include "data/api/ITrialMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QVariant>

namespace {

QString TextOf(int result, const QVariant& value)
{
    return result == DataErrorCode::NoError ? value.toString() : QString();
}

QDateTime RunTime(uint32_t run, const QUuid& parameter)
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    QVariant value;
    if (manager != nullptr) {
        manager->GetRunParameterValueByNumber(value, run, parameter);
    }
    return value.isValid() ? value.toDateTime() : QDateTime();
}

} // namespace

template <class Interface>
ZDataParameterDataInfo<Interface>::ZDataParameterDataInfo(
    ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& dataSetId, uint32_t number)
    : mOwner(owner), mDataSetID(dataSetId), mNumber(number), mAdapter(owner, static_cast<int32_t>(number))
{
}

template <class Interface>
ZData::IDataMeasurement* ZDataParameterDataInfo<Interface>::GetDataMeasurement() const
{
    return mOwner->GetDataMeasurement();
}

template <class Interface> ZDataToken ZDataParameterDataInfo<Interface>::GetDataToken() const
{
    ZDataToken token = mOwner->GetDataMeasurement()->GetDataToken();
    token.SetDataSetID(mDataSetID);
    return token;
}

template <class Interface> bool ZDataParameterDataInfo<Interface>::MatchesToken(const ZDataToken& token) const
{
    return token.GetDataSourceID() == mOwner->GetDataMeasurement()->GetEUID() &&
           token.GetDataSetID() == mDataSetID;
}

template <class Interface> ZDataSymbol& ZDataParameterDataInfo<Interface>::GetSymbol()
{
    if (!mSymbol) {
        mSymbol = std::make_unique<ZDataSymbol>();
        mSymbol->SetShape(ZDataSymbol::NextDefaultShape());
        mSymbol->SetColor(ZDataSymbol::NextDefaultColor());
    }
    return *mSymbol;
}

template <class Interface> bool ZDataParameterDataInfo<Interface>::StoreSymbol(const ZDataSymbol& symbol)
{
    if (mSymbol && !(*mSymbol != symbol)) {
        return false;
    }
    if (!mSymbol) {
        mSymbol = std::make_unique<ZDataSymbol>();
    }
    *mSymbol = symbol;
    return true;
}

template <class Interface>
bool ZDataParameterDataInfo<Interface>::IsAbout(const ZData::ZDataParameterValueChangedEventArgs& args) const
{
    return args.mGroupKind == this->GetDataGroup() && args.mNumber == mNumber && args.mRowKey == mDataSetID;
}

template class ZDataParameterDataInfo<ZData::IDataInfo>;
template class ZDataParameterDataInfo<ZData::ITrialInfo>;

ZRunParameterDataInfo::ZRunParameterDataInfo(ZData::IDataParameterReferenceMeasurementAccess* owner,
                                             const QUuid& dataSetId, uint32_t runNumber)
    : ZDataParameterDataInfo(owner, dataSetId, runNumber)
{
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->RunNameChanged.AddHandler(MakeDelegate(this, &ZRunParameterDataInfo::OnRunNameChanged));
    }
}

ZRunParameterDataInfo::~ZRunParameterDataInfo() = default;

QString ZRunParameterDataInfo::GetName() const
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    QVariant value;
    const int result =
        manager != nullptr
            ? manager->GetRunParameterValueByNumber(value, mNumber, FixedIds::kRunNameParameterID)
            : static_cast<int>(DataErrorCode::NoDataConnection);
    return TextOf(result, value);
}

void ZRunParameterDataInfo::SetName(const QString& name)
{
    // The manager's name notice raises the name event.
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->SetRunParameterValueByNumber(mNumber, FixedIds::kRunNameParameterID, name);
    }
}

void ZRunParameterDataInfo::SetStartTime(const QDateTime& time)
{
    // A refused write (the start time is read-only) leaves the time as it was.
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->SetRunParameterValueByNumber(mNumber, FixedIds::kStartTimeParameterID, time);
    }
}

QDateTime ZRunParameterDataInfo::GetStartTime() const
{
    return RunTime(mNumber, FixedIds::kStartTimeParameterID);
}

QDateTime ZRunParameterDataInfo::GetStopTime() const
{
    return RunTime(mNumber, FixedIds::kStopTimeParameterID);
}

void ZRunParameterDataInfo::SetSymbol(const ZDataSymbol& symbol)
{
    if (!StoreSymbol(symbol)) {
        return;
    }
    ZData::ZDataSymbolChangedEventArgs args(*mSymbol);
    mSymbolChangedEvent.Raise(*this, args);
}

void ZRunParameterDataInfo::OnRunNameChanged(ZData::IDataParameterControl&,
                                             ZData::ZDataParameterValueChangedEventArgs& args)
{
    if (!IsAbout(args) || !mNameChangedEvent.HasHandlers()) {
        return;
    }
    ZData::ZDataSetNameChangedEventArgs nameArgs(args.mNewValue.toString());
    mNameChangedEvent.Raise(*this, nameArgs);
}

ZTrialParameterTrialInfo::ZTrialParameterTrialInfo(ZData::IDataParameterReferenceMeasurementAccess* owner,
                                                   const QUuid& dataSetId, uint32_t trialNumber)
    : ZDataParameterDataInfo(owner, dataSetId, trialNumber)
{
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->TrialNameChanged.AddHandler(
            MakeDelegate(this, &ZTrialParameterTrialInfo::OnTrialNameChanged));
    }
}

ZTrialParameterTrialInfo::~ZTrialParameterTrialInfo() = default;

QString ZTrialParameterTrialInfo::GetName() const
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    QVariant value;
    const int result =
        manager != nullptr
            ? manager->GetTrialParameterValueByNumber(value, mNumber, FixedIds::kTrialNameParameterID)
            : static_cast<int>(DataErrorCode::NoDataConnection);
    return TextOf(result, value);
}

void ZTrialParameterTrialInfo::SetName(const QString& name)
{
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->SetTrialParameterValueByNumber(mNumber, FixedIds::kTrialNameParameterID, name);
    }
    if (TrialNameChanged.HasHandlers()) {
        ZData::ZTrialNameChangedEventArgs args(name);
        TrialNameChanged.Raise(*this, args);
    }
}

void ZTrialParameterTrialInfo::SetSymbol(const ZDataSymbol& symbol)
{
    if (!StoreSymbol(symbol) || !SymbolChanged.HasHandlers()) {
        return;
    }
    ZData::ZDataSymbolChangedEventArgs args(*mSymbol);
    SymbolChanged.Raise(*this, args);
}

ZData::ITrialMeasurement* ZTrialParameterTrialInfo::GetTrialMeasurement() const
{
    return dynamic_cast<ZData::ITrialMeasurement*>(mOwner->GetDataMeasurement());
}

bool ZTrialParameterTrialInfo::ContainsRun(uint32_t runNumber) const
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    return manager != nullptr && manager->GetTrialOfRun(static_cast<int32_t>(runNumber)) == mNumber;
}

bool ZTrialParameterTrialInfo::HasTrialValue() const
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    QVariant value;
    return manager != nullptr &&
           manager->GetTrialParameterValueByNumber(value, mNumber, mOwner->GetDataMeasurement()->GetEUID()) ==
               DataErrorCode::NoError &&
           !value.toString().isEmpty();
}

void ZTrialParameterTrialInfo::OnTrialNameChanged(ZData::IDataParameterControl&,
                                                  ZData::ZDataParameterValueChangedEventArgs& args)
{
    if (!IsAbout(args) || !TrialNameChanged.HasHandlers()) {
        return;
    }
    ZData::ZTrialNameChangedEventArgs nameArgs(args.mNewValue.toString());
    TrialNameChanged.Raise(*this, nameArgs);
}
