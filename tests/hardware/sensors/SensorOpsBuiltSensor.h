#pragma once

#include "hardware/macros/KorvoMacroList.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDomElement>

#include <vector>

namespace SensorOpsFakes {

// A sensor whose measurements come from the Measurement children of a Sensor element, each with its
// macro, and whose macro list is resolved over them, the way the datasheet reader makes them.
class BuiltSensor : public KorvoSensor
{
public:
    void BuildFrom(const QDomElement& sensorElement)
    {
        if (!mMacros) {
            mMacros.reset(new KorvoMacroList);
            mOwnsList = true;
        }
        for (QDomElement child = sensorElement.firstChildElement(QStringLiteral("Measurement"));
             !child.isNull(); child = child.nextSiblingElement(QStringLiteral("Measurement"))) {
            auto* measurement = new KorvoMeasurement;
            measurement->SetSensor(this);
            measurement->ReadDatasheet(child);
            mMeasurements.append(measurement);
        }
        mMacros->Resolve(std::vector<KorvoMeasurement*>(mMeasurements.begin(), mMeasurements.end()));
        mSampleSize = mMacros->GetSampleSize();
    }
    ~BuiltSensor() override
    {
        if (mOwnsList) {
            delete mMacros.release();
        }
    }

private:
    bool mOwnsList = false;
};

} // namespace SensorOpsFakes
