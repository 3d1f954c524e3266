#include "calc/ZCalcManager.h"

#include "core/locale/ZLocaleSettings.h"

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
        repository->SetCalculationServices(manager);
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
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository != nullptr && repository->GetCalculationServices() == this) {
        repository->SetCalculationServices(nullptr);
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
