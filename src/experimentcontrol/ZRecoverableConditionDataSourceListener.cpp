#include "experimentcontrol/ZRecoverableConditionDataSourceListener.h"

#include "data/api/IRepository.h"
#include "experimentcontrol/ZCondition.h"

namespace Conditions {

ZRecoverableConditionDataSourceListener::ZRecoverableConditionDataSourceListener(
    const QUuid& source, IRecoverableConditionDataSourceListenerOwner* owner)
    : mSourceId(source), mOwner(owner)
{
}

ZRecoverableConditionDataSourceListener::~ZRecoverableConditionDataSourceListener()
{
    if (mSubscribed) {
        Unsubscribe();
    }
}

void ZRecoverableConditionDataSourceListener::CaptureState(const ZCondition* condition)
{
    if (condition == nullptr) {
        mBehavior = kBehaviorIsAbove;
        mThreshold = 0.0;
        mKeepPreData = false;
        mPreDataLength = 0.0;
        return;
    }
    mBehavior = condition->GetBehavior();
    mThreshold = condition->GetThreshold().GetValue().GetValue();
    mKeepPreData = condition->GetKeepPreData();
    mPreDataLength = condition->GetBuffers().first.GetValue().GetValue();
}

void ZRecoverableConditionDataSourceListener::Subscribe(ZData::IDataSource* source)
{
    if (source == nullptr) {
        return;
    }
    source->DataSourceDeleted.AddHandler(
        MakeDelegate(this, &ZRecoverableConditionDataSourceListener::OnRememberedSourceDeleted));
    source->DataSourceUndeleted.AddHandler(
        MakeDelegate(this, &ZRecoverableConditionDataSourceListener::OnRememberedSourceUndeleted));
    mSubscribed = true;
}

void ZRecoverableConditionDataSourceListener::Unsubscribe()
{
    ZData::IDataSource* source = FindSource();
    if (source == nullptr) {
        return;
    }
    source->DataSourceDeleted.RemoveHandler(
        MakeDelegate(this, &ZRecoverableConditionDataSourceListener::OnRememberedSourceDeleted));
    source->DataSourceUndeleted.RemoveHandler(
        MakeDelegate(this, &ZRecoverableConditionDataSourceListener::OnRememberedSourceUndeleted));
    mSubscribed = false;
}

void ZRecoverableConditionDataSourceListener::Resubscribe()
{
    Subscribe(FindSource());
}

ZData::IDataSource* ZRecoverableConditionDataSourceListener::FindSource() const
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr || mSourceId.isNull()) {
        return nullptr;
    }
    ZData::IDataSource* source = repository->GetDataSource(mSourceId);
    return source != nullptr ? source : repository->GetDeletedDataSource(mSourceId);
}

void ZRecoverableConditionDataSourceListener::OnRememberedSourceDeleted(
    ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs& args)
{
    if (source.GetEUID() != mSourceId || args.mUndoable) {
        return;
    }
    // Deleted for good: the source may be half gone, so leave its events directly.
    source.DataSourceDeleted.RemoveHandler(
        MakeDelegate(this, &ZRecoverableConditionDataSourceListener::OnRememberedSourceDeleted));
    source.DataSourceUndeleted.RemoveHandler(
        MakeDelegate(this, &ZRecoverableConditionDataSourceListener::OnRememberedSourceUndeleted));
    mSubscribed = false;
    mSourceId = QUuid();
}

void ZRecoverableConditionDataSourceListener::OnRememberedSourceUndeleted(
    ZData::IDataSource& source, ZData::ZDataSourceUndeletedEventArgs&)
{
    if (source.GetEUID() == mSourceId && mOwner != nullptr) {
        // Recover deletes this listener: nothing of it may be touched afterwards.
        mOwner->Recover(mSourceId, mBehavior, mThreshold, mKeepPreData, mPreDataLength);
    }
}

} // namespace Conditions
