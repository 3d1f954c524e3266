#include "experimentcontrol/ZFrameControl.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/api/IBundleDetail.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataSource.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ICondition.h"
#include "experimentcontrol/ValueTestingAdapters.h"

ZFrameControl::ZFrameControl()
{
    mCompletionTimer.SetInterval(0);
    mCompletionTimer.AddHandler(MakeDelegate(this, &ZFrameControl::OnCompletionTimer));
}

ZFrameControl::~ZFrameControl()
{
    mCompletionTimer.Stop();
    mCompletionTimer.RemoveHandler(MakeDelegate(this, &ZFrameControl::OnCompletionTimer));
    const QList<IBundleDetail*> bundles = mBundles.values();
    for (IBundleDetail* detail : bundles) {
        RemoveDataBundle(detail->GetDataBundle());
    }
    mBundles.clear();
}

IBundleDetail* ZFrameControl::FindDetail(ZData::IDataBundle* bundle)
{
    const ZDataRepository* repository = ZDataRepository::GetInstance();
    if (bundle == nullptr || repository == nullptr ||
        repository->FindDataBundle(bundle->GetBundleId()) != bundle) {
        return nullptr;
    }
    return dynamic_cast<IBundleDetail*>(bundle);
}

void ZFrameControl::SetBundleFrameMode(ZData::IDataBundle* bundle, int32_t mode)
{
    if (IBundleDetail* detail = FindDetail(bundle)) {
        detail->SetBurstMode(mode);
    }
}

ZDataInput* ZFrameControl::InputOf(IBundleDetail* detail, int32_t index)
{
    if (detail == nullptr || index < 0 || static_cast<uint32_t>(index) >= detail->GetInputCount()) {
        return nullptr;
    }
    return detail->GetInput(static_cast<uint32_t>(index));
}

IBundleDetail* ZFrameControl::TriggerDetail() const
{
    return mTriggerBundleId.isNull() ? nullptr : mBundles.value(mTriggerBundleId, nullptr);
}

// Frames are cut from run data that the chain can edit; other inputs show whole data sets.
bool ZFrameControl::QualifiesForFrames(ZDataInput* input) const
{
    const ZDataSet* dataSet = input != nullptr ? input->GetDataSet() : nullptr;
    return dataSet != nullptr && input->CanEdit() && dataSet->GetDataGroup() == DataGroup::Run;
}

void ZFrameControl::AddDataBundle(ZData::IDataBundle* bundle)
{
    IBundleDetail* detail = FindDetail(bundle);
    if (detail == nullptr || mBundles.contains(detail->GetBundleId())) {
        return;
    }
    detail->SetBurstMode(mFrameMode);
    detail->mDetailDeletedEvent.AddHandler(MakeDelegate(this, &ZFrameControl::OnBundleDeleted));
    mBundles.insert(detail->GetBundleId(), detail);
    if (mEnabled) {
        InstallFrameAdapters(detail);
    }
}

void ZFrameControl::InstallFrameAdapters(IBundleDetail* detail)
{
    // The count is read on every step: an input may come or go while adapters are placed.
    for (uint32_t i = 0; i < detail->GetInputCount(); ++i) {
        ZDataInput* input = detail->GetInput(i);
        if (!QualifiesForFrames(input)) {
            continue;
        }
        auto* adapter = static_cast<ZFrameAdapter*>(input->FindAdapterByType(DataAdapterType::Frame, true));
        if (adapter == nullptr) {
            const int32_t sourceType =
                input->GetDataSource() != nullptr ? input->GetDataSource()->GetDataSourceType() : 0;
            adapter = new ZFrameAdapter(sourceType == DataMeasSourceType::Time ||
                                        sourceType == DataMeasSourceType::Index);
            adapter->mFrameCompletedEvent.AddHandler(MakeDelegate(this, &ZFrameControl::OnFrameAdapterDone));
            adapter->mDestroyedEvent.AddHandler(MakeDelegate(this, &ZFrameControl::OnFrameAdapterDeleted));
            input->AddUpstreamAdapter(adapter);
            mFrameAdapters.append(adapter);
        }
        adapter->SetFrameSpans(mPreTrigger, mPostTrigger);
    }
}

void ZFrameControl::RemoveFrameAdapters(IBundleDetail* detail)
{
    for (uint32_t i = 0; i < detail->GetInputCount(); ++i) {
        ZDataInput* input = detail->GetInput(i);
        if (input == nullptr) {
            continue;
        }
        auto* adapter = static_cast<ZFrameAdapter*>(input->FindAdapterByType(DataAdapterType::Frame, true));
        if (adapter == nullptr) {
            continue;
        }
        adapter->mFrameCompletedEvent.RemoveHandler(MakeDelegate(this, &ZFrameControl::OnFrameAdapterDone));
        adapter->mDestroyedEvent.RemoveHandler(MakeDelegate(this, &ZFrameControl::OnFrameAdapterDeleted));
        input->ChangeChain([adapter]() { adapter->RemoveFromChain(); });
        mFrameAdapters.removeOne(adapter);
        delete adapter;
    }
}

void ZFrameControl::RemoveDataBundle(ZData::IDataBundle* bundle)
{
    IBundleDetail* detail = FindDetail(bundle);
    if (detail == nullptr || !mBundles.contains(detail->GetBundleId())) {
        return;
    }
    RemoveFrameAdapters(detail);
    if (detail->GetBundleId() == mTriggerBundleId) {
        RemoveTriggerAdapter(InputOf(detail, mTriggerInput));
        ForgetTriggerInput();
    }
    detail->SetBurstMode(FrameMode::Off);
    detail->mDetailDeletedEvent.RemoveHandler(MakeDelegate(this, &ZFrameControl::OnBundleDeleted));
    mBundles.remove(detail->GetBundleId());
}

void ZFrameControl::SetTriggerInput(ZData::IDataBundle* bundle, int32_t inputIndex,
                                    Conditions::ICondition* trigger)
{
    IBundleDetail* detail = FindDetail(bundle);
    if (detail == nullptr) {
        return;
    }
    // The adapter on a previous trigger input would go on testing and firing the same trigger.
    IBundleDetail* previous = TriggerDetail();
    if (previous != nullptr && (previous != detail || mTriggerInput != inputIndex)) {
        RemoveTriggerAdapter(InputOf(previous, mTriggerInput));
    }
    mTriggerBundleId = detail->GetBundleId();
    mTriggerInput = inputIndex;
    mTrigger = trigger;
    if (ZDataInput* input = InputOf(detail, inputIndex); input != nullptr && mEnabled) {
        InstallTriggerAdapter(input, trigger);
    }
}

void ZFrameControl::ClearTriggerInput()
{
    if (IBundleDetail* detail = TriggerDetail()) {
        RemoveTriggerAdapter(InputOf(detail, mTriggerInput));
    }
    ForgetTriggerInput();
}

void ZFrameControl::ForgetTrigger(const Conditions::ICondition* trigger)
{
    if (trigger == nullptr) {
        return;
    }
    if (mTriggerAdapter != nullptr && mAdapterTrigger == trigger) {
        // The adapter sits in the chain of whatever input it was installed on; that input ends the chain.
        SoftTriggerAdapter* adapter = mTriggerAdapter;
        if (auto* input = dynamic_cast<ZDataInput*>(adapter->FindChainEnd(false))) {
            input->ChangeChain([adapter]() { adapter->RemoveFromChain(); });
        }
        delete adapter;
    }
    if (mTrigger == trigger) {
        ForgetTriggerInput();
    }
}

void ZFrameControl::ForgetTriggerInput()
{
    mTriggerBundleId = QUuid();
    mTriggerInput = -1;
    mTrigger = nullptr;
}

void ZFrameControl::InstallTriggerAdapter(ZDataInput* input, Conditions::ICondition* trigger)
{
    RemoveTriggerAdapter(input);
    mTriggerAdapter = new SoftTriggerAdapter(trigger);
    mAdapterTrigger = trigger;
    trigger->Triggered.AddHandler(MakeDelegate(this, &ZFrameControl::OnTriggerFired));
    mTriggerAdapter->mDeletedEvent.AddHandler(MakeDelegate(this, &ZFrameControl::OnTriggerAdapterDeleted));
    input->AddUpstreamAdapter(mTriggerAdapter);
    mTriggerAdapter->Arm();
}

void ZFrameControl::RemoveTriggerAdapter(ZDataInput* input)
{
    if (input == nullptr) {
        return;
    }
    ZDataAdapter* adapter = input->FindAdapterByType(DataAdapterType::SoftTrigger, true);
    if (adapter == nullptr) {
        return;
    }
    input->ChangeChain([adapter]() { adapter->RemoveFromChain(); });
    delete adapter;
}

void ZFrameControl::SetBufferLengths(double pre, double post)
{
    mPreTrigger = pre;
    mPostTrigger = post;
    for (ZFrameAdapter* adapter : qAsConst(mFrameAdapters)) {
        adapter->SetFrameSpans(pre, post);
    }
}

void ZFrameControl::SetFrameMode(int32_t mode)
{
    if (mode == mFrameMode) {
        return;
    }
    mFrameMode = mode;
    for (IBundleDetail* detail : qAsConst(mBundles)) {
        detail->SetBurstMode(mode);
    }
}

void ZFrameControl::SetFramingEnabled(bool enabled)
{
    if (enabled == mEnabled) {
        return;
    }
    mEnabled = enabled;
    if (!enabled) {
        for (IBundleDetail* detail : qAsConst(mBundles)) {
            RemoveFrameAdapters(detail);
        }
        if (IBundleDetail* detail = TriggerDetail()) {
            RemoveTriggerAdapter(InputOf(detail, mTriggerInput));
        }
        ForgetTriggerInput();
        return;
    }
    IBundleDetail* triggerDetail = TriggerDetail();
    if (triggerDetail == nullptr || mTriggerInput == -1 || mTrigger == nullptr) {
        return;
    }
    for (IBundleDetail* detail : qAsConst(mBundles)) {
        InstallFrameAdapters(detail);
    }
    // The trigger bundle is looked up again: its detail may stand for another bundle by now.
    IBundleDetail* found = FindDetail(triggerDetail->GetDataBundle());
    if (found == nullptr) {
        return;
    }
    mTriggerBundleId = found->GetBundleId();
    if (ZDataInput* input = InputOf(found, mTriggerInput)) {
        InstallTriggerAdapter(input, mTrigger);
    }
}

void ZFrameControl::OnBundleDeleted(IBundleDetail& detail)
{
    if (detail.GetBundleId() == mTriggerBundleId) {
        ForgetTriggerInput();
    }
    mBundles.remove(detail.GetBundleId());
}

void ZFrameControl::OnTriggerFired(Conditions::ICondition&, Conditions::ZConditionTriggeredEventArgs& args)
{
    mFrameStarted = !mFrameAdapters.isEmpty();
    const double time = args.mTime.GetValue();
    for (ZFrameAdapter* adapter : qAsConst(mFrameAdapters)) {
        adapter->SetTriggerValue(time);
    }
}

void ZFrameControl::OnFrameAdapterDone(ZData::IDataRead&)
{
    // A frame the upstream ended (hardware frames) before any trigger fired here is none of ours.
    if (!mFrameStarted) {
        return;
    }
    for (const ZFrameAdapter* adapter : qAsConst(mFrameAdapters)) {
        if (adapter->IsFrameInProgress()) {
            return;
        }
    }
    mFrameStarted = false;
    mCompletionTimer.Start();
}

void ZFrameControl::OnCompletionTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    mCompletionTimer.Stop();
    if (mTriggerAdapter != nullptr) {
        mTriggerAdapter->Arm();
    }
    if (FrameComplete.HasHandlers()) {
        FrameComplete.Raise(*this);
    }
}

void ZFrameControl::OnFrameAdapterDeleted(ZFrameAdapter& adapter)
{
    mFrameAdapters.removeOne(&adapter);
}

void ZFrameControl::OnTriggerAdapterDeleted(SoftTriggerAdapter& adapter)
{
    if (&adapter != mTriggerAdapter) {
        return;
    }
    if (mAdapterTrigger != nullptr) {
        mAdapterTrigger->Triggered.RemoveHandler(MakeDelegate(this, &ZFrameControl::OnTriggerFired));
    }
    mTriggerAdapter = nullptr;
    mAdapterTrigger = nullptr;
}
