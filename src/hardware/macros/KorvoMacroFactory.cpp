#include "hardware/macros/KorvoMacroFactory.h"

#include "hardware/macros/KorvoMacroRawConversion.h"

#include <QDomElement>

// Stub body until the engine is implemented (owner: KorvoMacroFactory.cpp).
std::unique_ptr<KorvoMeasurementMacro> CreateMeasurementMacro(const QDomElement&,
                                                              KorvoMeasurement* measurement)
{
    return std::make_unique<KorvoMacroNone>(measurement);
}
