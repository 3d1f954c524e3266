#include "experimentfile/WorkbookManager.h"

void WorkbookManager::replaceMeasurementReferences(const QUuid& fromId, const QUuid& toId)
{
    (void)fromId;
    (void)toId;
}
