#pragma once

#include <memory>

class QDomElement;
class KorvoMeasurement;
class KorvoMeasurementMacro;

// Builds the macro that a datasheet Measurement element selects ("Type", "Equation", "TimerTest").
// Never fails: an unknown type gives a macro that yields no values.
std::unique_ptr<KorvoMeasurementMacro> CreateMeasurementMacro(const QDomElement& element,
                                                              KorvoMeasurement* measurement);
