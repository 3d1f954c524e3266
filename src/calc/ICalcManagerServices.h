#pragma once

#include <cstdint>
#include <vector>

class ICalculationProvider;
class ZCalcFunctionTable;
class ZCalcParser;
struct ZCalcSymbol;

namespace ZCalculationSupport {
class ICalculationExpression;
}

namespace ZCalcParserLib {
class ICalculationExpressionAccess;
}

// What the calculation library below the manager asks of the running calculation manager. The manager
// installs the answers when the program starts; while no manager runs each answer is neutral (null,
// empty, false, the symbol given, nothing done).
class ICalcManagerServices
{
public:
    virtual ~ICalcManagerServices() = default;

    // A copy of the registered providers, in registration order.
    virtual std::vector<ICalculationProvider*> ProvidersOfManager() const = 0;
    virtual ZCalcParser* ParserOfManager() const = 0;
    virtual bool ManagerUsesDecimalComma() const = 0;
    virtual const ZCalcFunctionTable* CatalogueOfManager() const = 0;
    // The catalogue symbol of the function in the language the program shows.
    virtual ZCalcSymbol* LocalizedFunctionSymbolOf(std::int32_t functionId, ZCalcSymbol* current) const = 0;
    // The access face of the same expression object.
    virtual ZCalcParserLib::ICalculationExpressionAccess*
    AccessFaceOf(ZCalculationSupport::ICalculationExpression* expression) const = 0;
    // Tells the manager's subscribers that an expression came back into a scope.
    virtual void AnnounceExpressionRestored(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                            int scopeKind) const = 0;
};

void InstallCalcManagerServices(const ICalcManagerServices* services);
// Null while the answers are not installed: no manager can run then either.
const ICalcManagerServices* CalcManagerServices();
