// The bundle's handlers of repository, selection and interpolation events, its task queue and its
// teardown.
#include "data/bundles/ZDataBundle.h"

void ZDataBundle::Teardown()
{
    mShuttingDown = true;
    mDestroyed = true;
}
void ZDataBundle::SubscribeRepository() {}
void ZDataBundle::OnTaskTimer(ZTimer&, ZTimerElapsedEventArgs&) {}
void ZDataBundle::EnsureInputSelectionAdapter(ZDataInput*, ZSelectionSet*) {}
bool ZDataBundle::RemovePreviewAdapters()
{
    return false;
}
void ZDataBundle::RemoveInputPreviewAdapter(ZDataInput*) {}
void ZDataBundle::ApplyManualSample(const ZDataToken&, int32_t) {}
void ZDataBundle::ReplaceInputSources(const QUuid&, const QUuid&, uint8_t) {}
