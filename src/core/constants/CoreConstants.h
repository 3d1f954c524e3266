#pragma once

#include "core/strings/Latin1Literal.h"

#include <QLatin1String>

class ZDataToken;
class ZEventArgs;

// Kinds of objects that carry numbered default names; the namespace factory keys its default-name
// patterns by these texts. One copy of each serves every reader.
struct NamespaceKind
{
    static constexpr QLatin1String Calculation = Latin1Literal("Calculation");
    static constexpr QLatin1String CalcConstant = Latin1Literal("CalcConstant");
    static constexpr QLatin1String ModelRange = Latin1Literal("ModelRange");
    static constexpr QLatin1String WorkbookPage = Latin1Literal("WorkbookPage");
    static constexpr QLatin1String UserEnteredData = Latin1Literal("UserEnteredData");
    static constexpr QLatin1String TextEntry = Latin1Literal("TextEntry");
    static constexpr QLatin1String HistogramSnapshot = Latin1Literal("HistogramSnapshot");
    static constexpr QLatin1String SGFreqExp = Latin1Literal("SGFreqExp");
    static constexpr QLatin1String SGPhaseExp = Latin1Literal("SGPhaseExp");
    static constexpr QLatin1String SGAmplExp = Latin1Literal("SGAmplExp");
    static constexpr QLatin1String SGDCVExp = Latin1Literal("SGDCVExp");
    static constexpr QLatin1String SGSwitchExp = Latin1Literal("SGSwitchExp");
    static constexpr QLatin1String TrackedObject = Latin1Literal("TrackedObject");
    // Run and trial kinds.
    static constexpr QLatin1String Run = Latin1Literal("Run");
    static constexpr QLatin1String Trial = Latin1Literal("Trial");
    static constexpr QLatin1String RunParameter = Latin1Literal("RunParameter");
    static constexpr QLatin1String TrialParameter = Latin1Literal("TrialParameter");
    static constexpr QLatin1String CalibrationRun = Latin1Literal("CalibrationRun");
};

// The token of no data set: null ids, data-source type 0, unit −1.
const ZDataToken& GetEmptyDataToken();

// Event arguments without data, for events that carry none.
ZEventArgs& GetEmptyEventArgs();
