#pragma once

#include "core/events/ZEvent.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>

struct ZCalcExpressionSettings;
struct ZCalcSymbol;

namespace ZCalculationSupport {
class ICalculationExpression;
}

namespace ZCalcParserLib {
class ICalculationExpressionAccess;
}

// The data source behind a formula was exchanged for another one.
class ZExpressionMorphedEventArgs : public ZEventArgs
{
public:
    ZExpressionMorphedEventArgs(const QUuid& oldId, const QUuid& newId, bool isRestore)
        : mOldId(oldId), mNewId(newId), mIsRestore(isRestore)
    {
    }
    QUuid mOldId;
    QUuid mNewId;
    bool mIsRestore;
};

class ZExpressionRemovedEventArgs : public ZEventArgs
{
public:
    ZExpressionRemovedEventArgs(const QUuid& dataSourceId, std::int32_t scopeKind, std::int32_t eventFlag)
        : mDataSourceId(dataSourceId), mScopeKind(scopeKind), mEventFlag(eventFlag)
    {
    }
    QUuid mDataSourceId;
    std::int32_t mScopeKind;
    std::int32_t mEventFlag;
};

namespace ZCalcParserLib {

// Render flags of GetText from the four switches of GetTextWith.
inline int TextFlagsOf(bool a, bool b, bool c, bool d)
{
    return (b ? (a ? 3 : 2) : (a ? 1 : 0)) + (c ? 4 : 0) + (d ? 8 : 0);
}

// MathML flags of GetMathML from the three switches of GetMathMLWith.
inline int MathMLFlagsOf(bool a, bool b, bool c)
{
    return (b ? (a ? 0x3000 : 0x2000) : (a ? 0x1000 : 0)) + (c ? 0x4000 : 0);
}

// A formula as the calculation library, the manager and the request handlers see it: identity, place
// in a scope, renderings, the result of its analysis and a use count.
class ICalculationExpressionAccess
{
public:
    ZEvent<ICalculationExpressionAccess&, ZExpressionMorphedEventArgs&> ExpressionMorphed;
    ZEvent<ICalculationExpressionAccess&, ZExpressionRemovedEventArgs&> ExpressionRemoved;

    virtual ~ICalculationExpressionAccess() = default;

    // The line index in its scope and the scope's kind; -1 in no scope.
    virtual int GetScopeIndex(int& scopeKind) const = 0;
    // The assigned symbol's name, quoted when asked and needed; empty when none is assigned.
    virtual QString GetSymbolName(bool quoted) = 0;
    virtual QString GetText(int flags) = 0;
    virtual QString GetTextWith(bool a, bool b, bool c, bool d) = 0;
    virtual QString GetMathML(int flags) = 0;
    virtual QString GetMathMLWith(bool a, bool b, bool c) = 0;
    virtual ZCalcSymbol* GetAssignedSymbol() const = 0;
    virtual const ZCalcExpressionSettings* GetSettings() const = 0;
    virtual QUuid GetDataSourceId() const = 0;
    virtual int GetSourceCategory() const = 0;
    virtual int GetResultType() const = 0;
    virtual int GetValidity() const = 0;
    virtual double GetValue() const = 0;
    virtual QChar GetUnknownCharacter() const = 0;
    virtual QString GetStatusText() const = 0;
    // The catalogue id of the function whose arguments failed; false for other validities.
    virtual bool GetUnknownCharacterCode(int& code) const = 0;
    virtual void IncrementUseCount() = 0;
    virtual void DecrementUseCount() = 0;
    virtual int GetUseCount() const = 0;
    // Every smoothing window becomes an odd width from 5 to 999999; whether any changed.
    virtual bool NormalizeSmoothWidths() = 0;
    // Adds the reference argument older derivative and integral calls lack.
    virtual bool AddMissingReferenceArguments(QStringList& oldNames, QStringList& newNames) = 0;
    virtual void SetOriginIndex(int index) = 0;
    virtual int GetOriginIndex() const = 0;
    // The other face of the same object.
    virtual ZCalculationSupport::ICalculationExpression* GetExpression() = 0;
};

} // namespace ZCalcParserLib
