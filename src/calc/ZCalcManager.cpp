#include "calc/ZCalcManager.h"

#include "core/locale/ZLocaleSettings.h"
#include "data/repository/ZDataRepository.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<ZCalcManager*> gManager{nullptr};
} // namespace

ZCalcManager* ZCalcManager::GetInstance()
{
    return gManager.load();
}

void ZCalcManager::CreateInstance()
{
    if (gManager.load() != nullptr) {
        return;
    }
    auto* manager = new ZCalcManager;
    manager->BuildParser();
    gManager.store(manager);
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->SetRepositoryObserver(manager);
    }
    qDebug() << "ZCalcManager created";
}

void ZCalcManager::DestroyInstance()
{
    ZCalcManager* manager = gManager.exchange(nullptr);
    if (manager != nullptr) {
        delete manager;
        qDebug() << "ZCalcManager destroyed";
    }
}

ZCalcManager::~ZCalcManager()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    if (repository != nullptr && repository->GetRepositoryObserver() == this) {
        repository->ClearRepositoryObserver();
    }
}

void ZCalcManager::BuildParser()
{
    mDecimalComma = ZLocaleSettings::GetInstance().GetDecimalPoint() == QLatin1String(",");
    ++mParserBuilds;
}

void ZCalcManager::Reset()
{
    BuildParser();
    qDebug() << "ZCalcManager::Reset";
}
