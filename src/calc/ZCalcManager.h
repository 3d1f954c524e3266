#pragma once

#include "calc/language/ZCalcFunctionTable.h"
#include "data/api/IRepository.h"

#include <memory>

class ZCalcParser;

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

private:
    ZCalcManager() = default;
    ~ZCalcManager() override;
    void BuildParser();

    ZCalcFunctionTable mFunctions;
    // Declared after the catalogue it reads, so it goes first.
    std::unique_ptr<ZCalcParser> mParser;
    bool mDecimalComma = false;
    int mParserBuilds = 0;
};
