#pragma once

#include <QLatin1String>

class ZDataToken;
class ZEventArgs;

// Kinds of objects that carry numbered default names; the namespace factory keys its default-name
// patterns by these texts. One copy of each serves every reader.
struct NamespaceKind
{
    static constexpr QLatin1String Calculation{"Calculation"};
    static constexpr QLatin1String CalcConstant{"CalcConstant"};
    static constexpr QLatin1String ModelRange{"ModelRange"};
    static constexpr QLatin1String WorkbookPage{"WorkbookPage"};
    static constexpr QLatin1String UserEnteredData{"UserEnteredData"};
    static constexpr QLatin1String TextEntry{"TextEntry"};
    static constexpr QLatin1String HistogramSnapshot{"HistogramSnapshot"};
    static constexpr QLatin1String SGFreqExp{"SGFreqExp"};
    static constexpr QLatin1String SGPhaseExp{"SGPhaseExp"};
    static constexpr QLatin1String SGAmplExp{"SGAmplExp"};
    static constexpr QLatin1String SGDCVExp{"SGDCVExp"};
    static constexpr QLatin1String SGSwitchExp{"SGSwitchExp"};
    static constexpr QLatin1String TrackedObject{"TrackedObject"};
    // Run and trial kinds.
    static constexpr QLatin1String Run{"Run"};
    static constexpr QLatin1String Trial{"Trial"};
    static constexpr QLatin1String RunParameter{"RunParameter"};
    static constexpr QLatin1String TrialParameter{"TrialParameter"};
    static constexpr QLatin1String CalibrationRun{"CalibrationRun"};
};

// The token of no data set: null ids, data-source type 0, unit −1.
const ZDataToken& GetEmptyDataToken();

// Event arguments without data, for events that carry none.
ZEventArgs& GetEmptyEventArgs();
