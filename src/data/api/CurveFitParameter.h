#pragma once

// One fit parameter as it passes between the view models, the curve-fit bundle, the worker and the fit
// functions. A vector position is the parameter's index in the fit function's formula.
struct CurveFitParameter
{
    double mValue = 0.0;
    // Standard uncertainty; NaN when the fit judged the uncertainties meaningless.
    double mUncertainty = 0.0;
    // Held at mValue and not fitted.
    bool mFixed = false;
    // Restarted from its initial record (and the kind's automatic estimate) at every fit.
    bool mEstimate = false;
};
