#pragma once

#include <QUuid>

#include <cstdint>
#include <string>

class ZCalcNode;
struct ZCalcSymbol;

// Ties a data-set function call to the transform that computes it. Until the transforms exist a binding
// has no prototype, so no call is turned into an Xform and every binding answers as one that keeps
// the points of its data set.
class ZCalcTransformBinding
{
public:
    ZCalcTransformBinding(const ZCalcNode* callNode, int resultType);
    virtual ~ZCalcTransformBinding() = default;
    // A binding of the same call with no per-data-set state, for a copied tree.
    virtual ZCalcTransformBinding* Clone() const { return new ZCalcTransformBinding(*this); }

    virtual bool HasPrototype() const { return false; }
    virtual bool PreservesPoints() const { return true; }
    ZCalcNode* GetArgument() const { return mArgument; }
    ZCalcSymbol* GetFunctionSymbol() const { return mFunctionSymbol; }
    // The function symbol's name; "" without symbol.
    std::string GetFunctionName() const;
    // The function symbol's id; -2 without symbol.
    std::int32_t GetFunctionId() const;
    int GetResultType() const { return mResultType; }
    const QUuid& GetDataSourceId() const { return mDataSourceId; }
    void SetDataSourceId(const QUuid& id) { mDataSourceId = id; }

protected:
    ZCalcTransformBinding(const ZCalcTransformBinding&) = default;

private:
    ZCalcSymbol* mFunctionSymbol = nullptr;
    ZCalcNode* mArgument = nullptr;
    QUuid mDataSourceId;
    int mResultType = 0;
};
