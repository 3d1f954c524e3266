#pragma once

#include "calc/ICalculationManager.h"
#include "calc/ICalculationProvider.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcParser.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "data/api/ICalculationServices.h"

#include <QList>
#include <QMap>

#include <cstdint>
#include <vector>

class ZCalcExpression;
class ZCalcScopeRegistry;
class ZUserCurveFitExpression;

// The process-wide owner of the calculation library: the parser with its scopes and data-source
// symbols, the function table, the user curve-fit expressions, the smoothing scope and the providers.
// The engine creates, resets and destroys it on the data-engine worker; everything else finds it here.
class ZCalcManager final : public ZCalcParserLib::ICalculationManager,
                           public ZCalculationSupport::ICalculationServices,
                           public ZCalculationSupport::IUserCurveFitExpressionService
{
public:
    static void CreateInstance();
    static void DestroyInstance();
    static ZCalcManager* GetInstance();

    // ICalculationManager
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    void Reset() override;
    ZCalcParserLib::ICalculationParserConfiguration* GetParserConfiguration() override;
    // The parser front end; null when it could not be built.
    ZCalcParser* GetParser() override;
    ZCalcScopeContainer* GetScopeContainer(int scopeKind) override;
    ZCalcParserLib::ICalculationExpressionAccess* FindAssigningExpression(const ZCalcSymbol* symbol) override;
    ZCalcParserLib::ICalculationExpressionAccess*
    GetExpressionOfDataSource(const QUuid& dataSourceId) override;
    ZCalcParserLib::ICalculationParserTester* GetParserTester() override;
    bool BeginTransaction(int targetKind, bool copy, int editDataSourceFlag) override;
    bool CommitTransaction(const QList<QUuid>& ids, QMap<int, QUuid>& createdIds) override;
    bool CancelTransaction() override;
    bool DeleteExpression(ZCalcParserLib::ICalculationExpressionAccess* expression, bool unbind) override;
    ZCalcParserLib::ICalculationTransactionInfo* CreateTransactionInfo(int kind) override;
    int FindSymbol(const QString& name, QUuid& dataSourceId, int& functionId) override;
    bool GetSeparatorSettings(bool& decimalComma, bool& argumentComma) override;
    ZCalcSymbol* GetLocalizedFunctionSymbol(std::int32_t functionId, ZCalcSymbol* current) override;
    ZCalcParserLib::ICalculationExpressionAccess*
    CreateSmoothedExpression(int width, const ZDataToken& token, const QUuid& dataSourceId) override;
    void UpdateSmoothedExpression(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                  int width) override;
    void RemoveSmoothedExpression(ZCalcParserLib::ICalculationExpressionAccess* expression) override;
    void SetDisplayString(int number, const QString& text) override { mDisplayStrings.insert(number, text); }
    QString GetDisplayString(int number) const override { return mDisplayStrings.value(number); }
    int AddCalculationProvider(ICalculationProvider* provider) override;
    int RemoveCalculationProvider(ICalculationProvider* provider) override;
    const std::vector<ICalculationProvider*>& GetCalculationProviders() const override { return mProviders; }
    ZCalcFunctionTable& GetFunctionCatalogue() override { return mFunctionTable; }
    void RegisterBuiltInFunctions() override;
    void SetAllLanguageFunctionNames(bool on, bool withAliases) override;
    void SetFunctionDisabled(std::int32_t functionId, bool disabled) override;
    ZCalculationSupport::ICalculationServices* GetCalculationServices() override { return this; }
    ZCalcParserLib::ICalculationExpressionAccess*
    GetExpressionAccess(ZCalculationSupport::ICalculationExpression* expression) override;
    ZCalcParserLib::IUserCurveFitExpressionAccess*
    GetUserCurveFitExpressionAccess(ZCalculationSupport::IUserCurveFitExpression* expression) override;
    void RaiseExpressionRestored(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                 int scopeKind) override;

    // ICalculationServices
    ZCalculationSupport::IUserCurveFitExpressionService* GetUserCurveFitExpressionService() override
    {
        return this;
    }
    bool GetExternalSourceInfo(const QUuid& sourceId, int& type, int& runCount, bool& flag) override;
    bool RequestExternalRecalculation(const QUuid& sourceId) override;

    // IUserCurveFitExpressionService
    ZCalculationSupport::IUserCurveFitExpression* CreateUserCurveFitExpression() override;
    void DeleteUserCurveFitExpression(ZCalculationSupport::IUserCurveFitExpression* expression) override;

private:
    ZCalcManager();
    ~ZCalcManager() override;

    void Initialise();
    void ClearAll(bool unbind);
    // The constants "π" and "e" of the outer scope, with new ids.
    void AddConstants(int scopeKind);
    ZCalcScopeRegistry* Registry() const;
    // smooth(width, source) over the given run selector and data set; null when a part is missing.
    ZCalcExpression* BuildSmoothExpression(int width, const QUuid& dataSourceId, int number,
                                           const QUuid& dataSetId);

    ZCalcParser* mParser = nullptr;                 // owned
    ZCalcScopeContainer* mOuterScope = nullptr;     // owned by the scope registry
    ZCalcScopeContainer* mMainScope = nullptr;      // owned by the scope registry
    ZCalcScopeContainer* mSmoothingScope = nullptr; // owned
    ZCalcScopeContainer* mEditScope = nullptr;      // owned by the scope registry
    int mEditTargetKind = -1;
    int mSavedScopeKind = -1;
    QList<ZUserCurveFitExpression*> mUserCurveFitExpressions; // owned
    QMap<int, QString> mDisplayStrings;
    bool mAllLanguageNames = false;
    std::vector<ICalculationProvider*> mProviders; // not owned
    // The function names each provider added to the current parser.
    QMap<ICalculationProvider*, QList<ZCalcFunctionName>> mRegisteredNames;
    ZCalcFunctionTable mFunctionTable;
};
