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
    virtual ZCalcTransformBinding* CloneBinding(const ZCalcTransformBinding& binding,
                                                const ZCalcNode* copiedCall) const = 0;
    virtual void DeleteBinding(ZCalcTransformBinding* binding) const = 0;
    virtual ZCalcSymbol* BoundFunctionSymbol(const ZCalcTransformBinding& binding) const = 0;
    virtual std::string BoundFunctionName(const ZCalcTransformBinding& binding) const = 0;
    virtual std::int32_t BoundFunctionId(const ZCalcTransformBinding& binding) const = 0;
    virtual QUuid BoundDataSourceId(const ZCalcTransformBinding& binding) const = 0;
    // The data argument the transform runs over.
    virtual ZCalcNode* BoundDataArgument(const ZCalcTransformBinding& binding) const = 0;
    virtual bool BindingKeepsPoints(const ZCalcTransformBinding& binding) const = 0;
};

void InstallCalcTransformBindingAccess(const ICalcTransformBindingAccess* access);
// The installed answers; only asked about a binding that exists.
const ICalcTransformBindingAccess& CalcTransformBindings();
