#pragma once

#include "data/api/IUserCurveFitExpression.h"

#include <QUuid>

namespace ZCalculationSupport {

// What the data engine asks of the calculations: the user curve-fit service and the providers of data
// sources the repository does not hold. The calculation manager implements it and hands it to the
// repository.
class ICalculationServices
{
public:
    virtual ~ICalculationServices() = default;
    virtual IUserCurveFitExpressionService* GetUserCurveFitExpressionService() = 0;
    // The type, run count and flag of a source that a calculation provider knows; false when none does.
    virtual bool GetExternalSourceInfo(const QUuid& sourceId, int& type, int& runCount, bool& flag) = 0;
    // True when a provider took over the recalculation of the source.
    virtual bool RequestExternalRecalculation(const QUuid& sourceId) = 0;
};

} // namespace ZCalculationSupport
