#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

void ExperimentControlViewModel::HandleRequest(const JsonValue&, JSONRPCResponse&) {}

bool ExperimentControlViewModel::SetTimeCondition(int32_t, const ZPhysicalQuantity&)
{
    return false;
}

bool ExperimentControlViewModel::SetMeasurementCondition(int32_t, const QUuid&, const ZPhysicalQuantity&,
                                                         int32_t, bool, int32_t)
{
    return false;
}
