#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

#include <QString>

#include <cstddef>
#include <memory>

class QDomElement;
class KorvoMeasurement;

// Builds the derived, combination and custom-timer macros by their datasheet "Type" (the macro
// factory asks here first); null for a type that is none of them.
std::unique_ptr<KorvoMeasurementMacro> CreateDerivedMacro(const QString& type, const QDomElement& element,
                                                          KorvoMeasurement* measurement);

// The macro's input at index when it exists and holds a value for the current sample; null otherwise,
// so that a macro with a missing input yields nothing.
inline const KorvoMeasurementMacro* ValidDerivedInput(const KorvoMeasurementMacro& macro, size_t index)
{
    const KorvoMeasurementMacro* input = macro.GetInput(index);
    return input != nullptr && input->IsValid() ? input : nullptr;
}
