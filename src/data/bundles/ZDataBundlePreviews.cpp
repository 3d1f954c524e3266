// Live-value previews on the inputs' chains, and the bundle's adapter factory.
#include "data/bundles/ZDataBundle.h"

void ZDataBundle::UpdateInputPreview(ZDataInput*) {}
ZDataAdapter* ZDataBundle::CreateAdapterFromDescriptor(const ZDataAdapterDescriptor&) const
{
    return nullptr;
}
