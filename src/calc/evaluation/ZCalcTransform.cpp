#include "calc/evaluation/ZCalcTransform.h"

bool ZCalcFunctionBaseTransform::NeedsRestart(std::uint32_t, std::uint32_t&)
{
    return false;
}

std::uint32_t ZCalcFunctionBaseTransform::EvaluateWithData(const std::uint8_t*, ZCalcNode*,
                                                           ZCalcEvaluationContext&, const ZCalcValuePair&,
                                                           ZCalcValuePair&)
{
    return kEvalNoValue;
}

std::uint32_t ZCalcFunctionBaseTransform::EvaluateWithReference(std::uint32_t pointIndex, const ZStoredValue&,
                                                                const ZCalcValuePair& input,
                                                                ZCalcValuePair& output)
{
    return Evaluate(pointIndex, input, output);
}
