#include "data/bundles/ZDataBundle.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "data/adapters/ZDataInput.h"

ZDataBundle::ZDataBundle(ZData::IDataBundleOwner* owner)
    : mOwner(owner), mBundleId(ZExperimentUIDManager::GetInstance()->CreateUID())
{
}

ZDataBundle::~ZDataBundle()
{
    for (ZDataInput* input : mInputs) {
        delete input;
    }
    delete mTimeBaseInput;
}

ZDataInput* ZDataBundle::GetInputAt(uint32_t index) const
{
    return index < mInputs.size() ? mInputs[index] : nullptr;
}

int32_t ZDataBundle::AddInput(const ZDataToken&)
{
    return -1;
}
void ZDataBundle::SetInputSource(uint32_t, const ZDataToken&) {}
void ZDataBundle::SetInputMeasurement(uint32_t, const QUuid&) {}
void ZDataBundle::SetInputDataSet(uint32_t, const QUuid&) {}
void ZDataBundle::DisconnectInput(uint32_t) {}
void ZDataBundle::DisableInputStats()
{
    mStatsDisabled = true;
}
void ZDataBundle::BeginInputChanges()
{
    mInputsChanging = true;
}
void ZDataBundle::EndInputChanges(bool)
{
    mInputsChanging = false;
}
ZDataInput* ZDataBundle::FindInputByToken(const ZDataToken&, uint32_t) const
{
    return nullptr;
}
ZDataInput* ZDataBundle::CreateInput(int32_t index)
{
    return new ZDataInput(this, index);
}
void ZDataBundle::SetInputDataSource(ZDataInput*, ZData::IDataSource*, const QUuid&, bool, bool, bool,
                                     int32_t)
{
}
QUuid ZDataBundle::ChooseDataSetForInput(ZDataInput*, ZData::IDataSource*, const QUuid& requestedId,
                                         bool) const
{
    return requestedId;
}
ZData::IDataMeasurement* ZDataBundle::GetOrCreateIndependentMeasurement(int32_t)
{
    return nullptr;
}
void ZDataBundle::UpdateInputTimeOffset(ZDataInput*) {}
void ZDataBundle::UpdateInputSelection(ZDataInput*) {}
ZDataToken ZDataBundle::GetInputDataTokenOf(const ZDataInput*) const
{
    return ZDataToken();
}
bool ZDataBundle::AnyInputConnected() const
{
    return false;
}
void ZDataBundle::OnInputSourceChanged(ZDataInput*, ZData::IDataSource*, bool, int32_t) {}
void ZDataBundle::OnInputDataSetChanged(ZDataInput*, ZData::IDataInfo*) {}
