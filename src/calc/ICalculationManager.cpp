/*
 * Keeps the current manager in an atomic pointer; setting a new one returns the previous one,
 * which is not deleted here.
 */
#include "calc/ICalculationManager.h"

#include <atomic>

namespace ZCalcParserLib {

namespace {
std::atomic<ICalculationManager*> gManager{nullptr};
} // namespace

ICalculationManager* GetCalculationManager()
{
    return gManager.load();
}

ICalculationManager* SetCalculationManager(ICalculationManager* manager)
{
    return gManager.exchange(manager);
}

} // namespace ZCalcParserLib
