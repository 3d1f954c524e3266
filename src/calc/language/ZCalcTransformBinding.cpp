/*
 * Takes the function symbol and argument from a call node as plain pointers it does not delete;
 * without a node both stay null, which the getters answer with defaults.
 */
#include "calc/language/ZCalcTransformBinding.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"

ZCalcTransformBinding::ZCalcTransformBinding(const ZCalcNode* callNode, int resultType)
    : mResultType(resultType)
{
    if (callNode) {
        mFunctionSymbol = callNode->GetSymbol();
        mArgument = callNode->mRight;
    }
}

std::string ZCalcTransformBinding::GetFunctionName() const
{
    return mFunctionSymbol ? mFunctionSymbol->mName : std::string();
}

std::int32_t ZCalcTransformBinding::GetFunctionId() const
{
    return mFunctionSymbol ? mFunctionSymbol->mFunctionId : -2;
}
