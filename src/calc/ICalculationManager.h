#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/xml/ISavable.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ICalculationProvider;
class ZCalcFunctionTable;
class ZDataToken;
struct ZCalcSymbol;

namespace ZCalculationSupport {
class ICalculationExpression;
class ICalculationServices;
class IUserCurveFitExpression;
} // namespace ZCalculationSupport

namespace ZCalcParserLib {
class ICalculationExpressionAccess;
class ICalculationParser;
class ICalculationParserConfiguration;
class ICalculationParserTester;
class ICalculationScopeContainer;
class ICalculationTransactionInfo;
class IUserCurveFitExpressionAccess;
} // namespace ZCalcParserLib

// An expression came back into a scope under a restoring change.
class ZExpressionRestoredEventArgs : public ZEventArgs
{
public:
    ZExpressionRestoredEventArgs(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                 const QUuid& dataSourceId, int scopeKind)
        : mExpression(expression), mDataSourceId(dataSourceId), mScopeKind(scopeKind)
    {
    }
    ZCalcParserLib::ICalculationExpressionAccess* mExpression;
    QUuid mDataSourceId;
    int mScopeKind;
};

namespace ZCalcParserLib {

// The calculation library as the engine sees it: the parser, the scopes and their persistence, edits
// of a scope through an edit scope, smoothed data-set expressions and the calculation providers.
class ICalculationManager : public ISavable
{
public:
    ZEvent<ICalculationManager&, ZExpressionRestoredEventArgs&> ExpressionRestored;

    ~ICalculationManager() override = default;
    bool Save(QDomElement& element) override = 0;
    bool Open(const QDomElement& element) override = 0;
    // Discards every scope, the user curve-fit expressions and the parser, and builds them anew.
    virtual void Reset() = 0;
    virtual ICalculationParserConfiguration* GetParserConfiguration() = 0;
    virtual ICalculationParser* GetParser() = 0;
    virtual ICalculationScopeContainer* GetScopeContainer(int scopeKind) = 0;
    virtual ICalculationExpressionAccess* FindAssigningExpression(const ZCalcSymbol* symbol) = 0;
    virtual ICalculationExpressionAccess* GetExpressionOfDataSource(const QUuid& dataSourceId) = 0;
    virtual ICalculationParserTester* GetParserTester() = 0;
    // Opens an edit of the scope of targetKind in the edit scope (kind 5); false while one is open.
    virtual bool BeginTransaction(int targetKind, bool copy, int editDataSourceFlag) = 0;
    // Commits the edit scope into its target and closes the edit, even when the commit fails.
    virtual bool CommitTransaction(const QList<QUuid>& ids, QMap<int, QUuid>& createdIds) = 0;
    // Drops the edit scope, leaving the target as it was; false when no edit is open.
    virtual bool CancelTransaction() = 0;
    virtual bool DeleteExpression(ICalculationExpressionAccess* expression, bool unbind) = 0;
    // A new record on the heap; the caller deletes it.
    virtual ICalculationTransactionInfo* CreateTransactionInfo(int kind) = 0;
    // 1 with the id for a data source's display name, 4 with the function id for a name the parser
    // knows, else 0.
    virtual int FindSymbol(const QString& name, QUuid& dataSourceId, int& functionId) = 0;
    virtual bool GetSeparatorSettings(bool& decimalComma, bool& argumentComma) = 0;
    virtual ZCalcSymbol* GetLocalizedFunctionSymbol(std::int32_t functionId, ZCalcSymbol* current) = 0;
    virtual ICalculationExpressionAccess* CreateSmoothedExpression(int width, const ZDataToken& token,
                                                                   const QUuid& dataSourceId) = 0;
    virtual void UpdateSmoothedExpression(ICalculationExpressionAccess* expression, int width) = 0;
    virtual void RemoveSmoothedExpression(ICalculationExpressionAccess* expression) = 0;
    virtual void SetDisplayString(int number, const QString& text) = 0;
    virtual QString GetDisplayString(int number) const = 0;
    // The number of names registered, negative when a name was taken by another symbol.
    virtual int AddCalculationProvider(ICalculationProvider* provider) = 0;
    // The number of names removed.
    virtual int RemoveCalculationProvider(ICalculationProvider* provider) = 0;
    virtual const std::vector<ICalculationProvider*>& GetCalculationProviders() const = 0;
    virtual ZCalcFunctionTable& GetFunctionCatalogue() = 0;
    virtual void RegisterBuiltInFunctions() = 0;
    virtual void SetAllLanguageFunctionNames(bool on, bool withAliases) = 0;
    virtual void SetFunctionDisabled(std::int32_t functionId, bool disabled) = 0;
    virtual ZCalculationSupport::ICalculationServices* GetCalculationServices() = 0;
    virtual ICalculationExpressionAccess*
    GetExpressionAccess(ZCalculationSupport::ICalculationExpression* expression) = 0;
    virtual IUserCurveFitExpressionAccess*
    GetUserCurveFitExpressionAccess(ZCalculationSupport::IUserCurveFitExpression* expression) = 0;
    virtual void RaiseExpressionRestored(ICalculationExpressionAccess* expression, int scopeKind) = 0;
};

} // namespace ZCalcParserLib
