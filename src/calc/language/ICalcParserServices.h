#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

class ZCalcDataSourceManager;
class ZCalcExpression;
class ZCalcNode;
class ZCalcParser;
class ZCalcScopeContainer;
class ZCalcScopeRegistry;
class ZCalcSemanticChecker;
class ZCalcSymbolList;
struct ZCalcExpressionSettings;
struct ZCalcExpressionStatus;
struct ZCalcSymbol;

namespace ZCalcParserLib {
class ICalculationTransactionInfo;
}

// What the parser front end asks of the calculation manager's objects: the expressions it wraps
// statements in, the scope registry it owns, the scopes it stores lines in and the data-source names
// it resolves. The front end holds those objects by pointer only and hands them on to the callers
// above; the manager layer, which knows their classes, installs the answers when the program starts.
// Every call takes an object the answers made or own.
class ICalcParserServices
{
public:
    virtual ~ICalcParserServices() = default;

    // ---- Expressions ----
    virtual ZCalcExpression* NewParsedExpression(const ZCalcExpressionSettings& settings, ZCalcNode* root,
                                                 const ZCalcExpressionStatus& status) const = 0;
    // Also bound to the data source of the id.
    virtual ZCalcExpression* NewSourceLineExpression(const ZCalcExpressionSettings& settings, ZCalcNode* root,
                                                     const ZCalcExpressionStatus& status,
                                                     const QUuid& dataSourceId) const = 0;
    virtual void DeleteParsedExpression(ZCalcExpression* expression) const = 0;
    virtual ZCalcNode* TreeOfExpression(const ZCalcExpression& expression) const = 0;
    // Puts another root in place of the tree, which the caller keeps inside root.
    virtual void SwapTreeOfExpression(ZCalcExpression& expression, ZCalcNode* root) const = 0;
    virtual const ZCalcExpressionStatus& StatusOfExpression(const ZCalcExpression& expression) const = 0;
    virtual void AddStatusFlags(ZCalcExpression& expression, std::uint32_t flags,
                                std::uint32_t typeFlags) const = 0;
    virtual bool AnalyseParsedExpression(ZCalcExpression& expression, ZCalcSemanticChecker& checker,
                                         ZCalcSymbolList* undefined, bool evaluate) const = 0;
    // Gives the checker the data repository's answers, as every expression's analysis has them.
    virtual void ReadyChecker(ZCalcSemanticChecker& checker) const = 0;

    // ---- The scope registry of a parser ----
    virtual ZCalcScopeRegistry* NewScopeRegistry(ZCalcParser* parser) const = 0;
    virtual void DeleteScopeRegistry(ZCalcScopeRegistry* registry) const = 0;
    virtual ZCalcDataSourceManager* SourceNamesOf(const ZCalcScopeRegistry& registry) const = 0;
    virtual ZCalcScopeContainer* ScopeOfKind(const ZCalcScopeRegistry& registry, int scopeKind) const = 0;
    virtual void AddScope(ZCalcScopeRegistry& registry, ZCalcScopeContainer* container) const = 0;
    virtual void RemoveScopeOfKind(ZCalcScopeRegistry& registry, int scopeKind) const = 0;
    virtual ZCalcSymbol* SymbolInScopeChain(const ZCalcScopeRegistry& registry, const std::string& name,
                                            int scopeKind) const = 0;
    virtual ZCalcSymbol* SymbolInScopeOrNew(ZCalcScopeRegistry& registry, const std::string& name,
                                            int scopeKind) const = 0;
    virtual bool BindSourceName(ZCalcScopeRegistry& registry, const QString& displayName,
                                const QUuid& sourceId) const = 0;
    // name without brackets.
    virtual ZCalcSymbol* SourceSymbolOfPlainName(const ZCalcScopeRegistry& registry,
                                                 const std::string& name) const = 0;
    virtual ZCalcSymbol* SourceSymbolOfId(const ZCalcScopeRegistry& registry,
                                          const QUuid& sourceId) const = 0;
    // name with its brackets.
    virtual ZCalcSymbol* SourceSymbolOfBracketedName(const ZCalcScopeRegistry& registry,
                                                     const std::string& bracketedName) const = 0;
    // name without brackets.
    virtual ZCalcSymbol* ConstantOfName(const ZCalcScopeRegistry& registry,
                                        const std::string& name) const = 0;
    virtual std::int32_t UnitOfSourceSymbol(const ZCalcScopeRegistry& registry,
                                            const ZCalcSymbol* symbol) const = 0;
    virtual QUuid DataSetOfRunName(const ZCalcScopeRegistry& registry, const ZCalcSymbol* symbol,
                                   const std::string& runName) const = 0;
    virtual std::int32_t UnitOfUnitName(const ZCalcScopeRegistry& registry, const ZCalcSymbol* symbol,
                                        const std::string& unitName) const = 0;

    // ---- Scopes ----
    virtual ZCalcSymbol* LocalSymbolOfScope(const ZCalcScopeContainer& container, const char* name) const = 0;
    virtual ZCalcSymbol* SymbolOfScopeOrNew(ZCalcScopeContainer& container, const char* name) const = 0;
    virtual bool SymbolNamesOfScope(const ZCalcScopeContainer& container, QStringList& names) const = 0;
    virtual int FirstEmptyLineOfScope(const ZCalcScopeContainer& container) const = 0;
    virtual int LineUsingSymbolInScope(const ZCalcScopeContainer& container, const ZCalcSymbol* symbol,
                                       bool anyKind) const = 0;
    // Null outside the lines.
    virtual const ZCalcNode* TreeOfScopeLine(const ZCalcScopeContainer& container, int line) const = 0;
    // The line takes the expression on 0; otherwise the caller keeps it (also for the three below).
    virtual int SetScopeLine(ZCalcScopeContainer& container, int index, ZCalcExpression* expression,
                             bool allowDuplicate, const QUuid& dataSourceId,
                             ZCalcParserLib::ICalculationTransactionInfo* transaction,
                             int* lineIndex) const = 0;
    virtual int InsertScopeLine(ZCalcScopeContainer& container, int index, ZCalcExpression* expression,
                                bool allowDuplicate, const QUuid& dataSourceId,
                                ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                int* lineIndex) const = 0;
    virtual int AppendScopeLine(ZCalcScopeContainer& container, ZCalcExpression* expression,
                                int* lineIndex) const = 0;
    virtual int AddSourceLineToScope(ZCalcScopeContainer& container, ZCalcExpression* expression,
                                     int* lineIndex) const = 0;

    // ---- Data-source names ----
    virtual ZCalcSymbol* NamedSourceOfId(const ZCalcDataSourceManager& sources,
                                         const QUuid& sourceId) const = 0;
    virtual ZCalcSymbol* NamedSourceOfName(const ZCalcDataSourceManager& sources,
                                           const std::string& bracketedName) const = 0;
    virtual bool LinkToNamedSource(ZCalcDataSourceManager& sources, ZCalcSymbol* symbol) const = 0;
    virtual std::optional<std::string> UnitNameOfSource(const ZCalcDataSourceManager& sources,
                                                        const ZCalcSymbol* symbol,
                                                        std::int32_t unitCode) const = 0;
    virtual std::optional<std::string> DataSetNameOfSource(const ZCalcDataSourceManager& sources,
                                                           const ZCalcSymbol* symbol, std::int32_t group,
                                                           std::int32_t number) const = 0;
    // The group (data-set kind) and number of a data set of a source.
    virtual bool DataSetGroupOfSource(const ZCalcDataSourceManager& sources, bool askProviders,
                                      const QUuid& sourceId, const QUuid& dataSetId, std::int32_t& group,
                                      std::int32_t& number) const = 0;
    virtual void PrintSourceNames(const ZCalcDataSourceManager& sources, bool detailed) const = 0;
};

void InstallCalcParserServices(const ICalcParserServices* services);
const ICalcParserServices& CalcParserServices();
