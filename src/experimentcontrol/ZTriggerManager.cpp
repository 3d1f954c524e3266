#include "experimentcontrol/ZTriggerManager.h"

void ZTriggerManager::SetRunForAll(int32_t) {}

void ZTriggerManager::DetachAll() {}

void ZTriggerManager::DeleteAll() {}
