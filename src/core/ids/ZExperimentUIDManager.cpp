#include "core/ids/ZExperimentUIDManager.h"

ZExperimentUIDManager* ZExperimentUIDManager::GetInstance()
{
    static ZExperimentUIDManager instance;
    return &instance;
}

QUuid ZExperimentUIDManager::CreateUID() const
{
    return QUuid::createUuid();
}

const QUuid& GetStartupUID()
{
    static const QUuid uid = ZExperimentUIDManager::GetInstance()->CreateUID();
    return uid;
}
