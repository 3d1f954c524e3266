#pragma once

#include "calc/language/ZCalcAnalysisServices.h"

// Answers from the process-wide data repository and the calculation providers; a model range's
// flags come from the formula bound to its measurement.
class ZCalcRepositoryAnalysisServices : public ZCalcAnalysisServices
{
public:
    bool IsExperimentalConstant(const QUuid& sourceId) const override;
    bool LookupMeasurement(const QUuid& sourceId, int& dataSetCount, bool& sourceFlag) const override;
    std::uint32_t GetModelRangeFlags(const ZCalcSymbol* symbol) const override;
};
