#include "data/bundles/ZRecoverableDataListener.h"

ZRecoverableDataListener::ZRecoverableDataListener(IRecoverableDataListenerOwner* owner, int32_t inputIndex)
    : mOwner(owner), mInputIndex(inputIndex)
{
}

ZRecoverableDataListener::~ZRecoverableDataListener()
{
    mOwner = nullptr;
    mSource = nullptr;
}
