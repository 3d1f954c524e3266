#pragma once

#include "calc/language/ZCalcDiagnosis.h"
#include "calc/language/ZCalcExpressionStatus.h"
#include "calc/language/ZCalcGrammarHost.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParserInterfaces.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcSymbolTable.h"
#include "calc/language/ZCalcTextLayout.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZCalcDataSourceManager;
class ZCalcExpression;
class ZCalcFunctionTable;
class ZCalcScopeContainer;
class ZCalcScopeRegistry;
struct ZCalcMeasurementReference;
struct ZCalcRenderContext;

// The one object through which formula text becomes checked expression trees: it owns the built-in
// function names, the nodes and undefined names of the formula being parsed, the options every
// expression shares, the error state of the last parse and the scope registry. It drives the scanner
// and the grammar over one formula and hands each statement to semantic analysis inside an expression.
// One parse runs at a time: the scanner and grammar reach the front end of the running parse through
// Current().
class ZCalcParser : public ZCalcParserLib::ICalculationParserConfiguration,
                    public ZCalcParserLib::ICalculationParser,
                    public ZCalcParserLib::ICalculationParserTester,
                    public ZCalcGrammarHost
{
public:
    // Flags of a status word that the front end sets itself.
    static constexpr std::uint32_t kFlagDataAssignment = 0x80;
    static constexpr std::uint32_t kFlagTargetMoved = 0x1000000;

    // The catalogue gives the built-in function names; without one no function is registered.
    explicit ZCalcParser(const ZCalcFunctionTable* catalogue = nullptr);
    ZCalcParser(const ZCalcParser&) = delete;
    ZCalcParser& operator=(const ZCalcParser&) = delete;
    ~ZCalcParser() override;

    // The front end of the running parse (the last one made or used); null when none exists.
    static ZCalcParser* Current();
    // The current front end when the calling thread made or last used it; null on any other thread.
    static ZCalcParser* CurrentOnCallingThread();
    // Makes this the current front end, owned by the calling thread (a second front end, as a
    // conversion's own, hands the place back when it is done).
    void MakeCurrent();

    // ICalculationParserConfiguration
    bool IsDecimalComma() const override { return mDecimalComma; }
    void SetDecimalComma(bool on) override { mDecimalComma = on; }
    bool IsAngleInDegrees() const override { return mAngleInDegrees; }
    void SetAngleInDegrees(bool on) override { mAngleInDegrees = on; }
    bool GetTMOption() const override { return mTMOption; }
    void SetTMOption(bool on) override { mTMOption = on; }
    bool GetOptions(ZCalcExpressionSettings& settings) const override;
    void SetAllowDataReferences(bool on) override { mAllowDataReferences = on; }
    bool GetAllowDataReferences() const override { return mAllowDataReferences; }

    // ICalculationParser
    bool RegisterFunction(const std::string& name, std::int32_t functionId, std::int32_t argumentCount,
                          std::uint16_t languageId) override;
    bool BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId) override;
    ZCalcSymbol* FindDataSourceSymbol(const std::string& name) override;
    void Reset() override { Reset(true); }
    int ParseText(const QString& text, bool privateTarget) override;
    int ParseUtf8(const std::string& text, bool privateTarget) override;
    bool SplitAssignment(QString& text, QString& name, std::uint32_t& quoteClass) override;
    void CommitPrivateTarget(bool copyValues) override;
    bool MakeDataAssignment(const QString& name, bool mark) override;
    bool ListUndefinedSymbols(QStringList& names, int scopeKind) override;
    bool IsUndefinedSymbol(const ZCalcSymbol* symbol) const override;
    int ExtractFunctionArgument(int functionId, const QString& name, QString& formula,
                                QString& definition) override;
    bool RewriteNegCalls() override;
    int GetScopeKind() const override { return mScopeKind; }
    void SetScopeKind(int scopeKind) override { mScopeKind = scopeKind; }
    ZCalcScopeContainer* GetScopeContainer(int scopeKind) const override;
    bool SetScopeContainer(int scopeKind, ZCalcScopeContainer* container) override;
    int StoreExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                        ZCalcParserLib::ICalculationTransactionInfo* transaction) override;
    int StoreExpressionInCurrentScope(int line, bool allowDuplicate, const QUuid& sourceId,
                                      ZCalcParserLib::ICalculationTransactionInfo* transaction) override;
    int InsertExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                         ZCalcParserLib::ICalculationTransactionInfo* transaction) override;
    int AppendExpression(int scopeKind) override;
    int ParseAndStoreExpression(const QString& text, int scopeKind, int line, bool allowDuplicate,
                                const QUuid& sourceId,
                                ZCalcParserLib::ICalculationTransactionInfo* transaction) override;
    int AddDataSourceLine(const QUuid& sourceId, int scopeKind, bool privateTarget) override;
    int AddFunctionOfDataSource(const QUuid& sourceId, const QUuid& dataSetSourceId,
                                std::int32_t dataSetUnitCode, int functionId, int scopeKind,
                                bool privateTarget) override;
    std::uint32_t GetRootKind() const override;
    void GetExpressionStatus(ZCalcExpressionStatus& status) const override;
    ZCalcSymbol* GetAssignedSymbol(bool original) const override;
    bool GetAssignedSourceId(QUuid& sourceId, bool& defined) const override;
    bool RetargetAssignment(const QString& name, int scopeKind) override;
    void MarkDataAssignment() override;
    int RenderInfix(QString& text) const override;
    // The catalogue, decimal mode, names of units and data sets, and the given status for a rendering.
    void FillRenderContext(ZCalcRenderContext& context, const ZCalcExpressionStatus& status) const;
    int GetValidity() const override { return mStatus.mValidity; }
    int GetResultType() const override { return mStatus.mResultType; }
    void GetStatus(ZCalcExpressionStatus& status) const override { status = mStatus; }

    // ICalculationParserTester
    bool ShowExpressionTree(ICalcTreeSink* sink, int scopeKind, int line) const override;
    bool DumpExpression(std::FILE* stream, int scopeKind, int line) const override;
    bool DumpScope(int scopeKind) const override;
    bool ReservedTest() const override { return false; }
    void DumpDataSourceSymbols(int detailed) const override;

    // ZCalcScannerHost
    ZCalcScannerContext& ScannerContext() override { return mScannerContext; }
    std::int32_t CurrentScopeKind() const override { return mScopeKind; }
    void SetTokenLocation(const ZCalcTokenLocation& location) override;
    ZCalcSymbol* LookUpName(const std::string& text) override;
    ZCalcSymbol* DeclareName(const std::string& text, std::int32_t scopeKind, bool create) override;
    ZCalcMeasurementReference* ResolveBracketName(const std::string& text) override;
    void OpenParenthesis() override { ++mParenDepth; }
    void CloseParenthesis(std::int32_t position) override;
    void ReportLexicalError(std::int32_t code, const std::string& text,
                            const ZCalcTokenLocation& location) override;
    void ReportListedLexicalError(std::int32_t code, const std::string& text,
                                  const ZCalcTokenLocation& location) override;
    void RecordListedToken(std::int32_t code, const std::string& text) override;

    // ZCalcGrammarHost
    ZCalcNodeList* Nodes() override { return &mNodes; }
    ZCalcNode* MakeNumberFromText(const std::string& text, bool degrees, bool keepText) override;
    ZCalcNode* MakeSymbolReference(ZCalcSymbol* symbol) override;
    ZCalcNode* MakeReference(ZCalcMeasurementReference* record) override;
    ZCalcNode* MakeAssignment(ZCalcSymbol* target, ZCalcNode* value) override;
    ZCalcNode* MakeAssignmentWithoutValue(ZCalcSymbol* target) override;
    void CompleteStatement(ZCalcNode* root) override;
    void ReportError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                     std::int32_t endColumn) override;
    std::string LocationFileName() const override { return mLocationFileName; }

    // An evaluation error: the error state of ReportError at line 1, column 1. The nodes stay, since an
    // evaluation during analysis may still be walking them.
    void MarkEvaluationError() { RecordError(1, 1, 1, 1); }

    // A BadAssignment keeping text as an ExpressionString that starts at the current token.
    ZCalcNode* MakeBadAssignment(ZCalcSymbol* target, const std::string& text);

    // Names.
    bool RegisterBuiltInFunctions();
    bool RegisterFunctionAliases(const std::string& canonicalName, std::uint16_t languageId,
                                 const std::string& alias);
    bool RegisterFunctionAliases(const std::string& canonicalName, const QList<std::uint16_t>& languageIds,
                                 const QStringList& aliases);
    void RemoveFunctionAliases(const std::string& canonicalName, const QStringList& aliases);
    void RemoveFunctionAliases(const std::string& canonicalName, const std::string& alias);
    bool RemoveFunctionName(const std::string& name, std::int32_t functionId);
    void SetFunctionDisabled(std::int32_t functionId, bool disabled);
    // Whether a formula would read the name as a call: LookUpName without creating anything.
    bool IsKnownFunctionName(const std::string& name) const;

    // Numbers in formula text: native digits, the decimal comma; never the C locale.
    double ParseNumber(const std::string& text) const;
    // Divides "[base (unit), data set]" into its parts; false when the text has no unit or data set.
    bool SplitRunName(const std::string& text, std::string& base, std::string& unit, std::string& dataSet);

    // Clears the state of the last parse; keeps the token list unless clearTokens.
    void Reset(bool clearTokens);
    void CreateScopeRegistry();
    ZCalcScopeRegistry* GetScopeRegistry() const { return mScopeRegistry.get(); }
    ZCalcDataSourceManager* GetDataSourceManager() const;

    // The expression of the last parse and whether the front end still owns it.
    ZCalcExpression* GetExpression() const { return mExpression; }
    bool OwnsExpression() const { return mOwnsExpression; }
    // Hands the expression of the last parse to the caller, who deletes it.
    ZCalcExpression* TakeExpression();
    // Begin line, begin column, end line, end column of the last error or token; 0-based.
    const std::int32_t* GetErrorLocation() const { return mErrorLocation; }
    const ZCalcSymbolTable& GetFunctionSymbols() const { return mSymbols; }
    // The tokens of the last token-list scan.
    const std::vector<ZCalcToken>& GetTokens() const { return mTokens; }

private:
    // The registry is the manager layer's object: it goes back through the services that made it.
    struct ScopeRegistryDeleter
    {
        void operator()(ZCalcScopeRegistry* registry) const;
    };

    // The parse driver on UTF-8 text.
    void Parse(const std::string& text, bool privateTarget);
    // Scanner and grammar over text (a line feed is appended); statements go to CompleteStatement.
    void RunGrammar(const std::string& text);
    // Scans "@@@" text "@@@" in token-list mode into the token list.
    void Tokenize(const std::string& text);
    // Validity, span and unknown function name from the token list; what it found about "=".
    ZCalcTokenDiagnosis DiagnoseTokenList();
    // Keeps a text that did not parse as the error expression; equalsToken is the first "=" token.
    void MakeErrorExpression(const std::string& text, int equalsToken, std::int32_t lexicalCode);
    // The unknown character whose bytes are still pending ends the parse as a character of its own.
    void FlushUnknownCharacter();
    void AnalyseExpression(ZCalcExpression* expression);
    // The end of a statement once its target is settled: private target copy, expression and analysis
    // (flags added to its status), undefined names; the node list is emptied.
    void FinishStatement(ZCalcNode* root, std::uint32_t flags);
    // With privateTarget, the scope's symbol of a data-source symbol's name without brackets, linked
    // both ways with it; else the data-source symbol itself. Null when there is none.
    ZCalcSymbol* DataSourceLineTarget(ZCalcSymbol* sourceSymbol, int scopeKind, bool privateTarget,
                                      bool shareSourceId);
    ZCalcExpression* NewExpression(ZCalcNode* root) const;
    ZCalcSymbol* FindFunctionSymbol(const std::string& name) const;
    // The current scope's symbol of the same name (a data-source symbol's name without its brackets).
    ZCalcSymbol* LocalSymbolOf(const ZCalcSymbol* symbol);
    bool IsFunctionDisabled(std::int32_t functionId) const;
    void FreeReferenceRecords();
    void FreeTypedSpellings();
    // ReportError without freeing the nodes.
    void RecordError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                     std::int32_t endColumn);

    bool mAngleInDegrees = false;
    bool mDecimalComma = false;
    bool mTMOption = false;
    bool mAllowDataReferences = true;
    bool mErrorSeen = false;
    bool mPrivateTarget = false;
    std::uint8_t mAnalysisResult = 0;
    ZCalcExpressionStatus mStatus;
    bool mOwnsExpression = true;
    ZCalcExpression* mExpression = nullptr;
    ZCalcSymbol* mNewTarget = nullptr;
    ZCalcSymbol* mPrivateTargetCopy = nullptr;
    std::int32_t mParenDepth = 0;
    std::int32_t mUnknownCharLength = 0;
    std::int32_t mErrorLocation[4] = {0, 0, 0, 0};
    ZCalcSymbolList mUndefinedSymbols;
    ZCalcNodeList mNodes;
    std::string mScanText;
    std::int32_t mScanOffset = 0;
    std::vector<ZCalcToken> mTokens;
    ZCalcScannerContext mScannerContext;
    std::unique_ptr<ZCalcScopeRegistry, ScopeRegistryDeleter> mScopeRegistry;
    ZCalcSymbolTable mSymbols;
    std::int32_t mScopeKind = 2;
    QList<std::int32_t> mDisabledFunctionIds;
    std::string mLocationFileName = "stdin";
    CalcTypedSpellings mTypedSpellings;
    // Records handed out by ResolveBracketName that no node has taken yet.
    std::vector<ZCalcMeasurementReference*> mReferenceRecords;
    const ZCalcFunctionTable* mCatalogue = nullptr;
};

// An evaluation error: written to the error stream; on the thread that owns the current front end it
// also marks that front end's expression in error at line 1, column 1. Other threads only log it.
void ReportEvaluationError(const std::string& message);
