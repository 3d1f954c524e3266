#include "calc/evaluation/ZCalcTransformBinding.h"

#include "calc/evaluation/ZCalcTransform.h"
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

ZCalcTransformBinding::~ZCalcTransformBinding()
{
    delete mPrototype;
    qDeleteAll(mInstances);
}

ZCalcTransformBinding* ZCalcTransformBinding::Clone() const
{
    auto* copy = new ZCalcTransformBinding(nullptr, mResultType);
    copy->mFunctionSymbol = mFunctionSymbol;
    copy->mArgument = mArgument;
    copy->mReferenceArgument = mReferenceArgument;
    copy->mPrototype = mPrototype ? mPrototype->Clone() : nullptr;
    copy->mDataSourceId = mDataSourceId;
    copy->mDataTypeWord = mDataTypeWord;
    return copy;
}

std::string ZCalcTransformBinding::GetFunctionName() const
{
    return mFunctionSymbol ? mFunctionSymbol->mName : std::string();
}

std::int32_t ZCalcTransformBinding::GetFunctionId() const
{
    return mFunctionSymbol ? mFunctionSymbol->mFunctionId : -2;
}

std::uint16_t ZCalcTransformBinding::GetFunctionLanguageId() const
{
    return mFunctionSymbol ? mFunctionSymbol->mLanguageId : 0;
}

bool ZCalcTransformBinding::PreservesPoints() const
{
    return mPrototype ? mPrototype->PreservesPoints() : true;
}

bool ZCalcTransformBinding::UsesWholeData() const
{
    return mPrototype && mPrototype->UsesWholeData();
}

bool ZCalcTransformBinding::UsesReferenceInput() const
{
    return mPrototype && mPrototype->UsesReferenceInput();
}
