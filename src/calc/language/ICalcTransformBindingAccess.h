#pragma once

#include <QUuid>

#include <cstdint>
#include <string>

class ZCalcNode;
class ZCalcTransformBinding;
struct ZCalcSymbol;

// What the syntax tree asks of the transform bound to an Xform node: the tree owns, copies and
// renders bindings, the evaluation layer builds them. That layer installs its answers before any
// binding can exist; every call takes a binding it made.
class ICalcTransformBindingAccess
{
public:
    virtual ~ICalcTransformBindingAccess() = default;

    // A binding of the same call for a copied tree, its arguments taken from copiedCall.
    virtual ZCalcTransformBinding* Clone(const ZCalcTransformBinding& binding,
                                         const ZCalcNode* copiedCall) const = 0;
    virtual void Delete(ZCalcTransformBinding* binding) const = 0;
    virtual ZCalcSymbol* GetFunctionSymbol(const ZCalcTransformBinding& binding) const = 0;
    virtual std::string GetFunctionName(const ZCalcTransformBinding& binding) const = 0;
    virtual std::int32_t GetFunctionId(const ZCalcTransformBinding& binding) const = 0;
    virtual QUuid GetDataSourceId(const ZCalcTransformBinding& binding) const = 0;
    // The data argument the transform runs over.
    virtual ZCalcNode* GetArgument(const ZCalcTransformBinding& binding) const = 0;
    virtual bool PreservesPoints(const ZCalcTransformBinding& binding) const = 0;
};

void InstallCalcTransformBindingAccess(const ICalcTransformBindingAccess* access);
// The installed answers; only asked about a binding that exists.
const ICalcTransformBindingAccess& CalcTransformBindings();
