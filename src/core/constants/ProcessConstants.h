#pragma once

#include "core/strings/Latin1Literal.h"

#include <QLatin1String>

class SamplingRate;

// Process-wide texts and values that only the subsystems outside the core read. Each reading
// subsystem's own code states how it uses them.

// Data repository: the text in the storage cache's temporary file names ("%1_%2.tmp").
inline constexpr QLatin1String kStorageCacheFilePrefix = Latin1Literal("Z_");

// Measurements.
inline constexpr QLatin1String kFrequencyVariableName = Latin1Literal("!Frequency!");
inline constexpr QLatin1String kTimeAutoLabel = Latin1Literal("!Auto!");
inline constexpr QLatin1String kTimeLabel = Latin1Literal("!Time!");
inline constexpr QLatin1String kTimeSymbolLabel = Latin1Literal("!t!");
inline constexpr QLatin1String kCalculationModelLabel = Latin1Literal("!Model!");
inline constexpr QLatin1String kCalculationSetLabel = Latin1Literal("!Set!");

// Special data sources.
inline constexpr QLatin1String kModelRangeLabel = Latin1Literal("!Range!");
inline constexpr QLatin1String kUserEnteredRunNamePattern = Latin1Literal("!Run %1!");

// Calculation language.
inline constexpr QLatin1String kAmpersandEntity = Latin1Literal("&amp;");
// Subscript digits U+2080-U+2089, and anything else.
inline constexpr char16_t kSubscriptDigitPattern[] = u"[\u2080-\u2089]";
inline constexpr char16_t kNonSubscriptDigitPattern[] = u"[^\u2080-\u2089]";

// Data bundles: the tolerance of the interpolation controller.
inline constexpr double kInterpolationTolerance = 1e-9;

// Data export.
inline constexpr QLatin1String kExportLineEnd = Latin1Literal("\n");
// Its document titles and names follow the language: core/constants/ExportTexts.h.
inline constexpr QLatin1String kRunParameterLabelPattern = Latin1Literal("%1: %2");

// Experiment control's sampling rates.
// The largest double in hertz.
const SamplingRate& GetHighestSamplingRate();
// 0 with unit −1: the initial rate of every condition.
const SamplingRate& GetNoSamplingRate();
// A period of the largest double in seconds.
const SamplingRate& GetLongestSamplingPeriod();
// 20 Hz, the experiment settings' default.
const SamplingRate& GetDefaultSamplingRate();
