#include "data/bundles/ZInterpolationController.h"

#include "data/adapters/ZDataInput.h"

void ZInterpolationController::RequestInterpolation(int32_t type, ZDataInput* yInput, ZDataInput* xInput,
                                                    const ZStoredValue& position)
{
    ZData::ZInterpolatedValuesResultArgs result;
    result.mType = type;
    result.mPosition = position;
    if (type == 0 || position.IsEmpty()) {
        result.mResult = 12;
    } else if (yInput == nullptr || !yInput->CanEdit()) {
        result.mResult = 8;
    } else {
        if (mPendingRequest == nullptr) {
            mPendingRequest = std::make_unique<InterpolationParameters>();
        }
        *mPendingRequest = InterpolationParameters{type, yInput, xInput, position};
        result.mResult = 5;
    }
    if (ResultsReady.HasHandlers()) {
        ResultsReady.Raise(*this, result);
    }
}
