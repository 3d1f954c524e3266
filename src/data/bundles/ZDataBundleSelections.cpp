// The bundle's selections, the undo of its edit batches and snapshots of derived results.
#include "data/bundles/ZDataBundle.h"

QUuid ZDataBundle::GetInputSelectionSetId(uint32_t)
{
    return QUuid();
}
void ZDataBundle::RemoveInputSelectionAdapter(ZDataInput*) {}
ZSelectionSet* ZDataBundle::GetInputSelectionSet(ZDataInput*) const
{
    return nullptr;
}
