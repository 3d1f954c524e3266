// Raw-sample ingestion and the run lifecycle of a sensor: cutting blocks into time-stamped samples,
// decimation, period limits and setting, preparation, zeroing, one-off readings and lost data.
#include "hardware/sensors/IDigitalAdapters.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/KorvoSensor.h"

#include "drivers/api/UsbDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include <QDebug>
#include <QThread>

#include <cmath>

namespace {

// A maximum period of 0 means no limit; interfaces are asked about this one instead.
constexpr double kUnlimitedPeriod = 1000000.0;
// Sensors that sample as fast as their interface allows, whatever their datasheet says.
constexpr double kFastestPeriod = 1e-7;
// USB requests carried over a wireless link.
constexpr int kBridgedUsb = 2;

KorvoTriggerState* TriggerState(Halyx::IHalyx* root)
{
    return root != nullptr ? dynamic_cast<KorvoTriggerState*>(root->GetTriggerState()) : nullptr;
}

bool IsRotaryMotionSensorID(int32_t id)
{
    return id == 21130 || id == 23012 || id == 21131 || id == 23013;
}

// Rotary sensors whose position needs time to settle between two one-off readings.
bool NeedsSettlingBetweenReads(int32_t id)
{
    return id == 1130 || id == 21130 || id == 23012 || id == 2048;
}

// In burst mode a period may change during a run; the run restarts so the interfaces take it up. Interfaces
// hand their sensors' periods back while they start and the restart itself starts them again: a period
// that did not change, or one set while a restart is under way, restarts nothing.
void RestartBurstRun(KorvoTriggerState* trigger, bool burst, bool changed)
{
    if (burst && changed && trigger != nullptr && !trigger->IsRestarting()) {
        trigger->RestartSampling();
    }
}

} // namespace

// Period limits and the period setting.

double KorvoSensor::GetMaximumPeriod() const
{
    if (mInterface == nullptr) {
        return mMaximumPeriod;
    }
    const double period = mMaximumPeriod == 0.0 ? kUnlimitedPeriod : mMaximumPeriod;
    return mInterface->GetSupportedSamplePeriod(this, period, false);
}

double KorvoSensor::GetMinimumPeriod(bool viaInterface, bool burst) const
{
    double period = burst ? mMinimumBurstPeriod : mMinimumPeriod;
    if (IsInGroup6() || mSensorID == 20300 || mSensorID == 20302) {
        period = kFastestPeriod;
    }
    if (viaInterface && mInterface != nullptr) {
        period = mInterface->GetSupportedSamplePeriod(this, period, burst);
    }
    return period;
}

int32_t KorvoSensor::SetSamplePeriod(double period)
{
    // A period that is not a finite, non-negative number would reach the interfaces' integer counts.
    if (!std::isfinite(period) || period < 0.0) {
        qDebug().noquote()
            << QStringLiteral("Refused sample period %1 for sensor %2").arg(period).arg(mSensorID);
        return 1;
    }
    if (mSensorID == 23008) {
        mRequestedPeriod = 1.0;
        mSamplePeriod = 1.0;
        return 0;
    }
    Halyx::IHalyx* root = Root();
    if (IsDigitalTimingSensor()) {
        bool rotaryOnInput = false;
        auto* hardware = dynamic_cast<ISensorRoot*>(root);
        if (hardware != nullptr && hardware->HasModulonDigitalInterface()) {
            const QVector<Halyx::IInterfaceChannel*> inputs =
                hardware->GetDigitalAdapters(false)->GetAdapterChannels(this);
            for (int i = 0; i < inputs.size() && i < 4; ++i) {
                Halyx::ISensor* held = inputs[i] != nullptr ? inputs[i]->GetSensor() : nullptr;
                rotaryOnInput =
                    rotaryOnInput || (held != nullptr && IsRotaryMotionSensorID(held->GetSensorID()));
            }
        }
        if (!rotaryOnInput) {
            // The transport fixes the period of a timing sensor.
            double fixed = 0.002;
            UsbDriver* usb = mInterface != nullptr ? mInterface->GetUsbDriver() : nullptr;
            if (mInterface != nullptr && usb == nullptr && mInterface->GetBLEDriver() != nullptr) {
                fixed = mSensorID == 266 || mSensorID == 2055 ? 0.02 : 0.01;
            } else if (usb != nullptr && usb->GetConnectionType() == kBridgedUsb) {
                fixed = 0.005;
            }
            mRequestedPeriod = fixed;
            mSamplePeriod = fixed;
            return 0;
        }
    }
    KorvoTriggerState* trigger = TriggerState(root);
    const bool burst = trigger != nullptr && trigger->IsFastMonitor();
    if (!burst && IsSampling()) {
        return 1;
    }
    const double previousPeriod = mSamplePeriod;
    mRequestedPeriod = period;
    if (IsInGroup3()) {
        const double shortest = burst ? mMinimumBurstPeriod : mMinimumPeriod;
        if (mRequestedPeriod < shortest) {
            mRequestedPeriod = shortest;
        }
    }
    if (mInterface == nullptr) {
        mSamplePeriod = mRequestedPeriod;
        RestartBurstRun(trigger, burst, mSamplePeriod != previousPeriod);
        return 0;
    }
    mSamplePeriod = mInterface->GetSupportedSamplePeriod(this, mRequestedPeriod, burst);
    if (mSamplePeriod == 0.0 && mTurnedOn) {
        mSamplePeriod = mDefaultPeriod;
    }
    if (root != nullptr) {
        Halyx::SensorEventArgs args(this);
        root->SensorRateChanged.Raise(*root, args);
    }
    for (Halyx::ISensor* linked : GetLinkedSensors()) {
        auto* partner = dynamic_cast<KorvoSensor*>(linked);
        if (partner == nullptr || partner == this) {
            continue;
        }
        partner->mRequestedPeriod = mSamplePeriod;
        partner->mSamplePeriod = mSamplePeriod;
        if (root != nullptr) {
            Halyx::SensorEventArgs args(partner);
            root->SensorRateChanged.Raise(*root, args);
        }
    }
    RestartBurstRun(trigger, burst, mSamplePeriod != previousPeriod);
    return 0;
}

// Raw blocks.

bool KorvoSensor::ProcessRawData(const uint8_t* bytes, int32_t count, bool singleRead)
{
    if (mSampleSize <= 0 || !mMacros) {
        return false;
    }
    if (count < 0 || (bytes == nullptr && count > 0)) {
        qDebug().noquote()
            << QStringLiteral("Refused a raw block of %1 bytes for sensor %2").arg(count).arg(mSensorID);
        return false;
    }
    const int32_t samples = count / mSampleSize;
    if (mDecimation <= 0) {
        // Only whole samples reach the macros: a trailing part of a sample is never read.
        mMacros->ProcessBlock(bytes, samples * mSampleSize, mSamplePeriod,
                              static_cast<double>(mSampleIndex) * mSamplePeriod + mFirstSampleTime,
                              singleRead);
        mSampleIndex += samples;
        return true;
    }
    for (int32_t i = 0; i < samples; ++i) {
        if (mDecimationPhase == 0) {
            mMacros->ProcessBlock(
                bytes + static_cast<size_t>(i) * static_cast<size_t>(mSampleSize), mSampleSize, mSamplePeriod,
                static_cast<double>(mSampleIndex) * mSamplePeriod + mFirstSampleTime, singleRead);
            ++mSampleIndex;
        }
        if (++mDecimationPhase >= mDecimation) {
            mDecimationPhase = 0;
        }
    }
    return true;
}

bool KorvoSensor::PrepareForSampling()
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        measurement->PrepareForSampling();
    }
    mPreTriggerDelivered = false;
    if (mMacros) {
        mMacros->SetRotaryZeroOnReset(mZeroOnStart);
        mMacros->ResetAll();
    }
    mDecimationPhase = 0;
    mOverflowReported = false;
    mSampleIndex = mFirstSampleAtT1 ? 1 : 0;
    return mFirstSampleAtT1;
}

// Zeroing.

bool KorvoSensor::Zero()
{
    if (mInterface == nullptr || mMeasurements.isEmpty()) {
        return false;
    }
    mInterface->SendChannelCommand(this, 0);
    const int32_t firstChannelID =
        mChannels.isEmpty() || mChannels.first() == nullptr ? -1 : mChannels.first()->GetChannelID();
    if (mSupportsTareCmd && firstChannelID >= 0) {
        mInterface->ResetSensor(firstChannelID);
    }
    if (mZeroOnRead) {
        ZeroFromSingleRead();
    }
    if (mOffsetZero && mMacros) {
        // While the root samples, one-off readings would cut into the run's stream.
        Halyx::IHalyx* root = Root();
        if (root != nullptr && root->IsSampling()) {
            mMacros->TareCurrentValues();
        } else {
            mMacros->ResetAll();
            mMacros->SetImmediate(true);
            for (int reading = 0; reading < 2; ++reading) {
                // The first reading may have taken the interface or the measurements away.
                if (mInterface == nullptr || mMeasurements.isEmpty()) {
                    break;
                }
                mInterface->ReadSingleValue(mMeasurements.first());
                if (NeedsSettlingBetweenReads(mSensorID)) {
                    QThread::msleep(100);
                }
            }
            mMacros->TareCurrentValues();
            mMacros->ResetAll();
            mMacros->SetImmediate(false);
            mSampleIndex = 0;
        }
    }
    if (mInterface == nullptr) {
        return true;
    }
    if (mSendZeroImmediately && firstChannelID >= 0) {
        mInterface->WriteUserCalibration(firstChannelID, nullptr, 0);
    }
    mInterface->SetAccessoryCalibration(0, 0);
    return true;
}

bool KorvoSensor::ClearZero()
{
    if (mInterface == nullptr) {
        return false;
    }
    mInterface->SendChannelCommand(this, 1);
    if (mMacros) {
        mMacros->ClearOffsets();
    }
    if (mSendZeroImmediately && !mChannels.isEmpty() && mChannels.first() != nullptr) {
        mInterface->WriteUserCalibration(mChannels.first()->GetChannelID(), nullptr, 0);
    }
    return true;
}

bool KorvoSensor::ZeroFromSingleRead()
{
    if (mInterface == nullptr || mMeasurements.isEmpty()) {
        return false;
    }
    if (!mZeroOnRead || !mMacros) {
        return true;
    }
    mInterface->ReadSingleValue(mMeasurements.first());
    const bool zeroOnReset = mMacros->GetRotaryZeroOnReset();
    mMacros->SetRotaryZeroOnReset(true);
    mMacros->ResetAll();
    mMacros->SetRotaryZeroOnReset(zeroOnReset);
    return true;
}

// One-off readings and the run's reports.

double KorvoSensor::ReadMeasurementValue(KorvoMeasurement* measurement)
{
    Halyx::IHalyx* root = Root();
    if (measurement == nullptr || mInterface == nullptr || (root != nullptr && root->IsSampling())) {
        return 0.0;
    }
    // A reading that fails leaves the macro's last value standing.
    mInterface->ReadSingleValue(measurement);
    KorvoMeasurementMacro* macro = measurement->GetMacro();
    return macro != nullptr ? macro->GetValue() : 0.0;
}

void KorvoSensor::ReportDataOverflow()
{
    if (mOverflowReported || mInterface == nullptr) {
        return;
    }
    mOverflowReported = true;
    const int32_t type = mInterface->GetType();
    int32_t code = 1;
    switch (type) {
    case 1059:
        code = 7;
        break;
    case 1060:
        code = 8;
        break;
    case 1072:
        code = 9;
        break;
    case 1074:
        code = 10;
        break;
    default:
        break;
    }
    if (Halyx::IHalyx* root = Root()) {
        Halyx::ErrorEventArgs args(code, type, false);
        root->HardwareError.Raise(*root, args);
    }
}

void KorvoSensor::ClearOverflowReported()
{
    mOverflowReported = false;
}

void KorvoSensor::SetHoldOutput(bool hold)
{
    if (mMacros) {
        mMacros->SetHoldOutput(hold);
    }
}

void KorvoSensor::SettleDerivatives()
{
    if (mMacros) {
        mMacros->SettleDerivatives();
    }
}

bool KorvoSensor::ProcessDigitalEvent(const KorvoDigitalEvent& event)
{
    if (mMacros) {
        mMacros->ProcessTimerEvent(event);
    }
    return true;
}

void KorvoSensor::ClearNewDataFlags()
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        measurement->ClearReceivedData();
    }
}
