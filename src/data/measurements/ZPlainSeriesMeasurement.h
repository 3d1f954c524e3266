#pragma once

#include "data/measurements/ZDataMeasurementBinding.h"

// A measurement whose data sets are plain series of values that something other than a sampled
// sensor or a formula fills: typed in, configured by a tool, or measured on video frames.
template <class Interface, class Base = ZDataMeasurement>
class ZPlainSeriesMeasurement : public ZDataMeasurementBinding<Interface, Base>
{
public:
    using ZDataMeasurementBinding<Interface, Base>::ZDataMeasurementBinding;

    QString GetMeasurementName() const override { return this->GetLongName(); }
    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool& preferStored) const override
    {
        preferStored = false;
        return false;
    }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool IsCalculated() const override { return false; }
    double GetResolution() const override { return 1e-8; }
};
