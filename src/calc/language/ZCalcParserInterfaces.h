#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <cstdio>
#include <string>

class ICalcTreeSink;
class ZCalcScopeContainer;
struct ZCalcExpressionSettings;
struct ZCalcExpressionStatus;
struct ZCalcSymbol;

namespace ZCalcParserLib {

class ICalculationTransactionInfo;

// The options every expression of the system shares; an expression copies them when it is made.
class ICalculationParserConfiguration
{
public:
    virtual ~ICalculationParserConfiguration() = default;
    virtual bool IsDecimalComma() const = 0;
    virtual void SetDecimalComma(bool on) = 0;
    virtual bool IsAngleInDegrees() const = 0;
    virtual void SetAngleInDegrees(bool on) = 0;
    virtual bool GetTMOption() const = 0;
    virtual void SetTMOption(bool on) = 0;
    // Fills the three settings bytes; returns the TM flag.
    virtual bool GetOptions(ZCalcExpressionSettings& settings) const = 0;
    virtual void SetAllowDataReferences(bool on) = 0;
    virtual bool GetAllowDataReferences() const = 0;
};

// Turning formula text into analysed expressions and storing them in the scopes.
class ICalculationParser
{
public:
    virtual ~ICalculationParser() = default;
    virtual bool RegisterFunction(const std::string& name, std::int32_t functionId,
                                  std::int32_t argumentCount, std::uint16_t languageId) = 0;
    virtual bool BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId) = 0;
    // The data-source symbol of a bracketed name.
    virtual ZCalcSymbol* FindDataSourceSymbol(const std::string& name) = 0;
    virtual void Reset() = 0;
    virtual int ParseText(const QString& text, bool privateTarget) = 0;
    virtual int ParseUtf8(const std::string& text, bool privateTarget) = 0;
    // Quotes or trims the name left of "="; true when the name holds no "[" or "]".
    virtual bool SplitAssignment(QString& text, QString& name, std::uint32_t& quoteClass) = 0;
    virtual void CommitPrivateTarget(bool copyValues) = 0;
    virtual bool MakeDataAssignment(const QString& name, bool mark) = 0;
    virtual bool ListUndefinedSymbols(QStringList& names, int scopeKind) = 0;
    virtual bool IsUndefinedSymbol(const ZCalcSymbol* symbol) const = 0;
    virtual int ExtractFunctionArgument(int functionId, const QString& name, QString& formula,
                                        QString& definition) = 0;
    virtual bool RewriteNegCalls() = 0;
    virtual int GetScopeKind() const = 0;
    virtual void SetScopeKind(int scopeKind) = 0;
    virtual ZCalcScopeContainer* GetScopeContainer(int scopeKind) const = 0;
    virtual bool SetScopeContainer(int scopeKind, ZCalcScopeContainer* container) = 0;
    // The line index the container reports; -1 without a container.
    virtual int StoreExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                                ICalculationTransactionInfo* transaction) = 0;
    virtual int StoreExpressionInCurrentScope(int line, bool allowDuplicate, const QUuid& sourceId,
                                              ICalculationTransactionInfo* transaction) = 0;
    virtual int InsertExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                                 ICalculationTransactionInfo* transaction) = 0;
    virtual int AppendExpression(int scopeKind) = 0;
    virtual int ParseAndStoreExpression(const QString& text, int scopeKind, int line, bool allowDuplicate,
                                        const QUuid& sourceId, ICalculationTransactionInfo* transaction) = 0;
    virtual int AddDataSourceLine(const QUuid& sourceId, int scopeKind, bool privateTarget) = 0;
    // sourceId and unitCode describe the target's source; dataSetSourceId and dataSetUnitCode the data
    // the function is applied to.
    virtual int AddFunctionOfDataSource(const QUuid& sourceId, const QUuid& dataSetSourceId,
                                        std::int32_t dataSetUnitCode, int functionId, int scopeKind,
                                        bool privateTarget) = 0;
    virtual std::uint32_t GetRootKind() const = 0;
    virtual void GetExpressionStatus(ZCalcExpressionStatus& status) const = 0;
    virtual ZCalcSymbol* GetAssignedSymbol(bool original) const = 0;
    virtual bool GetAssignedSourceId(QUuid& sourceId, bool& defined) const = 0;
    virtual bool RetargetAssignment(const QString& name, int scopeKind) = 0;
    virtual void MarkDataAssignment() = 0;
    virtual int RenderInfix(QString& text) const = 0;
    virtual int GetValidity() const = 0;
    virtual int GetResultType() const = 0;
    virtual void GetStatus(ZCalcExpressionStatus& status) const = 0;
};

// Diagnostics: trees and dumps of the current expression and of scope lines.
class ICalculationParserTester
{
public:
    virtual ~ICalculationParserTester() = default;
    // line < 0: the current expression.
    virtual bool ShowExpressionTree(ICalcTreeSink* sink, int scopeKind, int line) const = 0;
    virtual bool DumpExpression(std::FILE* stream, int scopeKind, int line) const = 0;
    virtual bool DumpScope(int scopeKind) const = 0;
    virtual bool ReservedTest() const = 0;
    virtual void DumpDataSourceSymbols(int detailed) const = 0;
};

} // namespace ZCalcParserLib
