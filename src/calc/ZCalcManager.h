#pragma once

#include "calc/ICalculationProvider.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "data/api/IRepository.h"

#include <cstdint>
#include <memory>
#include <vector>

class ZCalcParser;
struct ZCalcSymbol;

// The calculation manager as far as the engine's start, reset and teardown need it: its life cycle,
// its registration with the repository, the parser rebuild for the current decimal point and the
// localised function names. Calculations themselves come with the calculation subsystem.
class ZCalcManager : public ZData::ICalculationServices
{
public:
    // Creates the manager, builds its parser and registers it with the repository.
    static void CreateInstance();
    static void DestroyInstance();
    static ZCalcManager* GetInstance();

    // Rebuilds the expression parser; in decimal-comma mode when the locale's decimal point is ",".
    void Reset();
    bool UsesDecimalComma() const { return mDecimalComma; }
    int ParserBuildCount() const { return mParserBuilds; }
    ZCalcFunctionTable& GetFunctionCatalogue() { return mFunctions; }
    // The one parser front end of the calculations; rebuilt by Reset.
    ZCalcParser* GetParser() const { return mParser.get(); }
    // The function symbol of the current language for a function id: current when it is one already,
    // else the parser's symbol of the id's name when that one is (or when current is null).
    ZCalcSymbol* GetLocalizedFunctionSymbol(std::int32_t functionId, ZCalcSymbol* current) const;

    // The providers asked for data sources the repository does not hold, in registration order; a
    // provider is entered once. Each answers whether the list changed. Providers are not owned.
    bool AddCalculationProvider(ICalculationProvider* provider);
    bool RemoveCalculationProvider(ICalculationProvider* provider);
    const std::vector<ICalculationProvider*>& GetCalculationProviders() const { return mProviders; }

private:
    ZCalcManager() = default;
    ~ZCalcManager() override;
    void BuildParser();

    ZCalcFunctionTable mFunctions;
    // Declared after the catalogue it reads, so it goes first.
    std::unique_ptr<ZCalcParser> mParser;
    bool mDecimalComma = false;
    int mParserBuilds = 0;
    std::vector<ICalculationProvider*> mProviders; // not owned
};
