#include "hardware/KorvoHardware.h"

#include <QDebug>

// The hardware section of an experiment is not read or written yet: both report failure (0) and
// change nothing.

int32_t KorvoHardware::LoadSettings(const QDomElement&)
{
    qDebug() << "KorvoHardware::LoadSettings: the hardware section is not read";
    return 0;
}

int32_t KorvoHardware::SaveSettings(QDomElement&)
{
    return 0;
}

void KorvoHardware::DeferAdapterSensor(Halyx::ISensor* sensor)
{
    if (!mDeferredAdapterSensors.contains(sensor)) {
        mDeferredAdapterSensors.append(sensor);
    }
}
