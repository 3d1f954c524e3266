#include "hardware/interfaces/ble/BLEInterface.h"

QVector<Halyx::IHardwareAccessory*> BLEInterface::GetAccessories(int32_t) const
{
    return {};
}

QVector<Halyx::IOutput*> BLEInterface::GetOutputs() const
{
    return {};
}

int32_t BLEInterface::GetAccessoryType() const
{
    return 0;
}

bool BLEInterface::IsAccessoryConnected() const
{
    return false;
}

bool BLEInterface::SetAccessoryType(int32_t)
{
    return false;
}

bool BLEInterface::AddChannelOutput(int32_t outputType, bool claimAccessory)
{
    return KorvoInterface::AddChannelOutput(outputType, claimAccessory);
}

bool BLEInterface::SendAccessoryResetCommand()
{
    return false;
}

bool BLEInterface::SetMeltTempProfile(const QString&)
{
    return false;
}

bool BLEInterface::ContinueMeltTempProfile()
{
    return false;
}

bool BLEInterface::StartMeltTempCalibration()
{
    return false;
}

bool BLEInterface::StartMeltTempCooldown()
{
    return false;
}

bool BLEInterface::StopMeltTempOperation()
{
    return false;
}

bool BLEInterface::SendMeltTempSetting(int32_t, int32_t)
{
    return false;
}

int32_t BLEInterface::GetMeltTempStatus()
{
    return -1;
}

bool BLEInterface::IsMeltTempCoolingDown() const
{
    return false;
}

void BLEInterface::RunAccessoryStep() {}

bool BLEInterface::AttachAccessoryOutput(int32_t)
{
    return false;
}

void BLEInterface::DetachAccessoryOutput() {}

void BLEInterface::StepMeltTempProfile() {}

void BLEInterface::FinishMeltTempOperation() {}

void BLEInterface::OpenAccessorySettings(const QDomElement&) {}

void BLEInterface::SaveAccessorySettings(QDomElement&) const {}

bool BLEInterface::ApplyOutputSettings(KorvoOutput*)
{
    return false;
}

bool BLEInterface::SetOutputWaveform(KorvoOutput*)
{
    return false;
}

bool BLEInterface::SetOutputFrequency(KorvoOutput*)
{
    return false;
}

bool BLEInterface::SetOutputDutyCycle(KorvoOutput*)
{
    return false;
}

bool BLEInterface::SetOutputVoltage(KorvoOutput*)
{
    return false;
}

bool BLEInterface::SetLedPixel(int32_t, int32_t, int32_t)
{
    return false;
}

bool BLEInterface::SetLedColor(uint32_t, int32_t)
{
    return false;
}

bool BLEInterface::SendDeviceCommand3()
{
    return false;
}

bool BLEInterface::SendAccessoryCommand(int32_t, int32_t)
{
    return false;
}

bool BLEInterface::SetServo(int32_t, int32_t, int32_t)
{
    return false;
}

bool BLEInterface::SetStepper(bool, int32_t, int32_t, int32_t, bool, int32_t, int32_t, int32_t, int32_t)
{
    return false;
}

bool BLEInterface::SendDeviceData(int32_t, int32_t, const QByteArray&)
{
    return false;
}

bool BLEInterface::SetAccessoryCalibration(int32_t, int32_t)
{
    return false;
}

bool BLEInterface::SetAccessoryTrigger(int32_t, double)
{
    return false;
}

bool BLEInterface::SetCounterSettings(double, double)
{
    return false;
}

bool BLEInterface::SendCounterCommand(int32_t)
{
    return false;
}

bool BLEInterface::SendChannelCommand(Halyx::ISensor*, int32_t)
{
    return false;
}

bool BLEInterface::ResetSensor(int32_t)
{
    return false;
}

bool BLEInterface::SendSensorCommand(Halyx::ISensor*, int32_t, int32_t)
{
    return false;
}

bool BLEInterface::SendSensorGain(Halyx::ISensor*, int32_t, bool)
{
    return false;
}

bool BLEInterface::RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keepMeasurements,
                                       bool holdOnly, Halyx::IInterfaceChannel* probeChannel)
{
    return KorvoInterface::RemoveChannelSensor(channel, keepMeasurements, holdOnly, probeChannel);
}

bool BLEInterface::ReplaceChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* replacement,
                                        bool keepMeasurements)
{
    return KorvoInterface::ReplaceChannelSensor(channel, replacement, keepMeasurements);
}

bool BLEInterface::MoveSensor(Halyx::ISensor* sensor, const QVector<Halyx::IInterfaceChannel*>& channels)
{
    return KorvoInterface::MoveSensor(sensor, channels);
}

bool BLEInterface::RemoveOutput(Halyx::IOutput*)
{
    return false;
}

bool BLEInterface::RemoveChannelDevice(Halyx::IInterfaceChannel* channel, bool keep)
{
    return KorvoInterface::RemoveChannelDevice(channel, keep);
}

bool BLEInterface::AddOutput(Halyx::IOutput* output, Halyx::IInterfaceChannel* channel)
{
    return KorvoInterface::AddOutput(output, channel);
}

bool BLEInterface::SetAccessoryKind(int32_t)
{
    return false;
}

bool BLEInterface::RemoveAccessory(int32_t)
{
    return false;
}
