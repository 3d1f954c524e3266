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

// The parser front end's view of the calculation manager's objects: the expressions it wraps
// statements in, the scopes it stores them in and looks names up in, and the data-source names. The
// manager's classes implement these faces and install the two factories; the front end only hands
// their objects on to the callers above.

// An analysed formula as the front end holds it between a parse and its storing in a scope.
class ICalcParsedExpression
{
public:
    virtual ~ICalcParsedExpression() = default;
    // The expression object itself, for the callers that know its class.
    virtual ZCalcExpression* GetExpressionObject() = 0;
    virtual ZCalcNode* GetTree() const = 0;
    virtual void ReplaceTree(ZCalcNode* root) = 0;
    virtual const ZCalcExpressionStatus& GetStatus() const = 0;
    virtual void AddFlags(std::uint32_t flags, std::uint32_t typeFlags) = 0;
    virtual bool Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, bool evaluate) = 0;
};

// One scope's lines and symbols as the front end stores formulas into them and declares names.
class ICalcScopeLines
{
public:
    virtual ~ICalcScopeLines() = default;
    virtual ZCalcSymbol* FindLocalSymbol(const char* name) const = 0;
    virtual ZCalcSymbol* FindOrCreateSymbol(const char* name) = 0;
    virtual bool GetSymbolNames(QStringList& names) const = 0;
    virtual int FindFirstEmptyLine() const = 0;
    virtual int FindLineUsingSymbol(const ZCalcSymbol* symbol, bool anyKind) const = 0;
    // The tree of a line; null outside the lines.
    virtual const ZCalcNode* GetLineTree(int index) const = 0;
    // The line takes the expression on 0; otherwise the caller keeps it.
    virtual int SetExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                              const QUuid& dataSourceId,
                              ZCalcParserLib::ICalculationTransactionInfo* transaction, int* lineIndex) = 0;
    virtual int InsertExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                                 const QUuid& dataSourceId,
                                 ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                 int* lineIndex) = 0;
    virtual int AppendExpression(ZCalcExpression* expression, int* lineIndex) = 0;
    virtual int AddDataAssignment(ZCalcExpression* expression, int* lineIndex) = 0;
};

// The names of the repository's data sources as formulas read and write them.
class ICalcDataSourceSymbols
{
public:
    virtual ~ICalcDataSourceSymbols() = default;
    virtual ZCalcSymbol* FindBySourceId(const QUuid& sourceId) const = 0;
    virtual ZCalcSymbol* FindByName(const std::string& bracketedName) const = 0;
    virtual bool LinkSymbol(ZCalcSymbol* symbol) = 0;
    virtual std::optional<std::string> FindUnitName(const ZCalcSymbol* symbol,
                                                    std::int32_t unitCode) const = 0;
    virtual std::optional<std::string> FindDataSetName(const ZCalcSymbol* symbol, std::int32_t group,
                                                       std::int32_t number) const = 0;
    // The group (data-set kind) and number of a data set of a source.
    virtual bool FindDataSetGroup(bool askProviders, const QUuid& sourceId, const QUuid& dataSetId,
                                  std::int32_t& group, std::int32_t& number) const = 0;
    virtual void DumpSymbols(bool detailed) const = 0;
};

// The scopes of one parser and the order in which a name is looked up in them.
class ICalcScopeRegistry
{
public:
    virtual ~ICalcScopeRegistry() = default;
    // The registry object itself, for the callers that know its class.
    virtual ZCalcScopeRegistry* GetRegistryObject() = 0;
    virtual ZCalcDataSourceManager* GetDataSourceManager() const = 0;
    virtual ICalcDataSourceSymbols* GetDataSourceSymbols() const = 0;
    virtual ZCalcScopeContainer* GetContainer(int scopeKind) const = 0;
    // The same container as GetContainer, seen as lines.
    virtual ICalcScopeLines* GetScopeLines(int scopeKind) const = 0;
    virtual void RegisterContainer(ZCalcScopeContainer* container) = 0;
    virtual void UnregisterContainer(int scopeKind) = 0;
    virtual ZCalcSymbol* FindSymbolInScopes(const std::string& name, int scopeKind) const = 0;
    virtual ZCalcSymbol* FindOrCreateSymbol(const std::string& name, int scopeKind) = 0;
    virtual bool BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId) = 0;
    virtual ZCalcSymbol* FindDataSourceSymbolByName(const std::string& name) const = 0;
    virtual ZCalcSymbol* FindDataSourceSymbolById(const QUuid& sourceId) const = 0;
    virtual ZCalcSymbol* FindDataSourceSymbol(const std::string& bracketedName) const = 0;
    virtual ZCalcSymbol* FindConstant(const std::string& name) const = 0;
    virtual std::int32_t GetSourceUnit(const ZCalcSymbol* symbol) const = 0;
    virtual QUuid FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const = 0;
    virtual std::int32_t FindUnitByName(const ZCalcSymbol* symbol, const std::string& unitName) const = 0;
};

// Makes the expressions a parse produces, and readies the checker that analyses them.
class ICalcExpressionFactory
{
public:
    virtual ~ICalcExpressionFactory() = default;
    // Gives the checker the answers of the data repository, as every expression's analysis has them.
    virtual void PrepareChecker(ZCalcSemanticChecker& checker) const = 0;
    virtual ICalcParsedExpression* CreateExpression(const ZCalcExpressionSettings& settings, ZCalcNode* root,
                                                    const ZCalcExpressionStatus& status) const = 0;
    // Also bound to the data source of the id.
    virtual ICalcParsedExpression* CreateExpression(const ZCalcExpressionSettings& settings, ZCalcNode* root,
                                                    const ZCalcExpressionStatus& status,
                                                    const QUuid& dataSourceId) const = 0;
};

// Makes the scope registry of a parser.
class ICalcScopeRegistryFactory
{
public:
    virtual ~ICalcScopeRegistryFactory() = default;
    virtual ICalcScopeRegistry* CreateScopeRegistry(ZCalcParser* parser) const = 0;
};

// The manager's classes install their factories while the program starts.
void InstallCalcExpressionFactory(const ICalcExpressionFactory* factory);
const ICalcExpressionFactory& CalcExpressionFactory();
void InstallCalcScopeRegistryFactory(const ICalcScopeRegistryFactory* factory);
const ICalcScopeRegistryFactory& CalcScopeRegistryFactory();
