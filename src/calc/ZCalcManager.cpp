#include "calc/ZCalcManager.h"

#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "core/locale/ZLocaleSettings.h"
#include "data/repository/ZDataRepository.h"

#include <QDebug>

#include <algorithm>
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
    mParser.reset();
    mParser = std::make_unique<ZCalcParser>(&mFunctions);
    mParser->SetDecimalComma(mDecimalComma);
    mParser->RegisterBuiltInFunctions();
    // "neg" exists for rewriting trees only; typed, it reads as an ordinary name.
    mParser->SetFunctionDisabled(CalcFunctionId::Neg, true);
    mParser->CreateScopeRegistry();
    ++mParserBuilds;
}

void ZCalcManager::Reset()
{
    BuildParser();
    qDebug() << "ZCalcManager::Reset";
}

ZCalcSymbol* ZCalcManager::GetLocalizedFunctionSymbol(std::int32_t functionId, ZCalcSymbol* current) const
{
    const int language = ZLocaleSettings::GetInstance().GetLanguageId();
    if (current != nullptr && current->mLanguageId == language)
        return current;
    const QByteArray name =
        functionId >= 0 ? mFunctions.GetNameById(static_cast<std::uint32_t>(functionId)) : QByteArray();
    if (name.isEmpty() || mParser == nullptr)
        return current;
    ZCalcSymbol* symbol = mParser->LookUpName(name.toStdString());
    if (symbol == nullptr)
        return current;
    return symbol->mLanguageId == language || current == nullptr ? symbol : current;
}

bool ZCalcManager::AddCalculationProvider(ICalculationProvider* provider)
{
    if (provider == nullptr || std::find(mProviders.begin(), mProviders.end(), provider) != mProviders.end())
        return false;
    mProviders.push_back(provider);
    return true;
}

bool ZCalcManager::RemoveCalculationProvider(ICalculationProvider* provider)
{
    const auto it = std::find(mProviders.begin(), mProviders.end(), provider);
    if (it == mProviders.end())
        return false;
    mProviders.erase(it);
    return true;
}
