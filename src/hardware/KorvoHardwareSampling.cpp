#include "hardware/KorvoHardware.h"

#include "hardware/api/IInterface.h"

#include <QDebug>

// Starting sampling is not built yet: it starts nothing and reports the failure code.
int32_t KorvoHardware::StartSampling(bool)
{
    qDebug() << "KorvoHardware::StartSampling: sampling is not available";
    return 5;
}

int32_t KorvoHardware::StopSampling(bool raiseStopped, bool)
{
    mSampling = false;
    for (Halyx::IInterface* interface : mInterfaces) {
        interface->StopSampling();
    }
    if (raiseStopped) {
        SamplingStopped.Raise(*this, ZEventArgs());
    }
    return 0;
}

bool KorvoHardware::IsSampling() const
{
    return mSampling;
}

// Not built yet: every sensor keeps its sample-time offset.
void KorvoHardware::AssignSamplingPhases() {}

// Not built yet: no sensor's period changes.
bool KorvoHardware::SetSamplePeriodOfAllSensors(double)
{
    return false;
}
