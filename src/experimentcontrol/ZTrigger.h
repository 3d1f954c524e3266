#pragma once

#include "experimentcontrol/ZCondition.h"

#include <QUuid>

#include <cstdint>

// The common base of the trigger manager and of the software and hardware triggers it drives: a
// condition whose firing marks the instant around which captured data is cut into frames, instead of
// starting or stopping a recording. Triggers watch bundle inputs, never a data source of their own.
class ZTrigger : public Conditions::ZCondition
{
protected:
    ZTrigger() : ZCondition(QUuid()) {}

    // The hardware sensor behind the main input becomes the active settings' active sensor, when the
    // settings the trigger belongs to are the active or the running ones.
    void SelectInputSensor(int32_t settingsId);
    // The active settings give the rate to the target sensors and it is stored (first or after, as the
    // trigger kind does it); when the active sensor is none of the targets, the input's sensor may become
    // it. Nothing without active settings.
    void ApplyRateToTargets(const SamplingRate& rate, int32_t settingsId, bool storeFirst);
    // The trigger watches the input the manager was given (main bundle and input index, which it hands
    // back) and passes its own settings on to the further bundles it copied.
    void TakeInputsOf(const Conditions::ICondition& manager, ZData::IDataBundle*& bundle, int32_t& index);
    // Period in seconds; a rate without a convertible unit keeps its number.
    static double PeriodInSeconds(const SamplingRate& rate);
};
