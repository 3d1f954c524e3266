// Measurement availability, channels and the measurement list of a sensor. Every body here answers
// safely until the list operations arrive.
#include "hardware/sensors/KorvoSensor.h"

#include "hardware/sensors/KorvoMeasurement.h"

void KorvoSensor::UpdateMeasurementAvailability() {}

void KorvoSensor::UpdatePartsAvailability() {}

void KorvoSensor::RefreshPartsMask() {}

bool KorvoSensor::ReplaceChannels(const QVector<Halyx::IInterfaceChannel*>&,
                                  const QVector<Halyx::IInterfaceChannel*>&)
{
    return false;
}

void KorvoSensor::RemoveChannel(Halyx::IInterfaceChannel* channel)
{
    const int index = mChannels.indexOf(channel);
    if (index >= 0) {
        mChannels.remove(index);
    }
}

bool KorvoSensor::SetMeasurementState(int32_t, bool, bool, bool, int32_t)
{
    return false;
}

KorvoMeasurement* KorvoSensor::AddCustomTimerMeasurement(const QString&, bool)
{
    return nullptr;
}

bool KorvoSensor::RemoveMeasurement(KorvoMeasurement*, bool)
{
    return false;
}

bool KorvoSensor::ShowMeasurement(KorvoMeasurement*)
{
    return false;
}

void KorvoSensor::RemoveMeasurements(bool) {}

void KorvoSensor::RaiseMeasurementEvents() {}

void KorvoSensor::NotifyConstantChanged(KorvoMeasurement*) {}

bool KorvoSensor::CanRemove()
{
    return !mPinned && mUsageCount == 0;
}

bool KorvoSensor::IsFirstInDisplayOrder() const
{
    return mInterface != nullptr;
}

int32_t KorvoSensor::GetDisplayOrder() const
{
    return -1;
}

bool KorvoSensor::IsFirstSensorOnInterface() const
{
    return true;
}
