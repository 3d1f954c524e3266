#pragma once

// The straight-line correction of a zeroable measurement: value × slope + intercept. Nothing changes
// the two numbers after creation; the record marks a measurement whose tare offset may be set.
class LinearCalibration
{
public:
    double Apply(double value) const { return value * mSlope + mIntercept; }

    double mSlope = 1.0;
    double mIntercept = 0.0;
};
