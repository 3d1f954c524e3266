/*
 * Gives fixed answers for a wide range of driver calls, with no traffic to the device and no
 * driver state read or changed. The bool operations return false, and the transfers and queries
 * that report an int32_t status return -1. Some outputs are cleared first while others are left
 * alone, so callers must test the result before they read an output. A few functions return a
 * plain value instead, which looks the same as a real answer. The overloads at the end give the
 * same kind of answers for other argument types.
 */
#include "drivers/ble/KorvoBLEDriver.h"

// Memory, tunnel and device-command operations that answer "failed" until their own files replace
// them; each moves out of here as it is built.

bool KorvoBLEDriver::BurstRead(uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::BurstWrite(const uint8_t*, int)
{
    return false;
}
// The result word is optional. When given, it is zeroed, so a caller that logs it after the
// failure does not print an uninitialised value.
bool KorvoBLEDriver::TransferBurstRam(bool, uint8_t, uint32_t, uint16_t, uint16_t* resultWord)
{
    if (resultWord != nullptr) {
        *resultWord = 0;
    }
    return false;
}
bool KorvoBLEDriver::EraseFlash(uint32_t, uint16_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::DoFirmwareUpgrade(uint32_t)
{
    return false;
}
bool KorvoBLEDriver::UnlockUpgrade(uint8_t)
{
    return false;
}
// Neither number nor the string is written, so they hold whatever the caller put there.
bool KorvoBLEDriver::GetFirmwareVersion(int&, int&, QString*)
{
    return false;
}
// There is no failure value here: a caller sees generation 1 and cannot tell that no device was
// asked.
int32_t KorvoBLEDriver::GetFirmwareGeneration()
{
    return 1;
}
QString KorvoBLEDriver::ReadDeviceName(int)
{
    return QString();
}
bool KorvoBLEDriver::WriteDeviceName(const QString&)
{
    return false;
}
// Only the length is cleared. The data buffer is not touched, and a length of 0 tells the caller
// that nothing in it is valid.
bool KorvoBLEDriver::ReadNvr(int, uint8_t*, int, int& length)
{
    length = 0;
    return false;
}
bool KorvoBLEDriver::WriteNvr(int, const uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::DeleteNvr(int)
{
    return false;
}
bool KorvoBLEDriver::StartLogging(uint64_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::StopLogging()
{
    return false;
}
bool KorvoBLEDriver::DeleteLoggedData()
{
    return false;
}
bool KorvoBLEDriver::EraseLogMemory()
{
    return false;
}
// All four outputs are cleared before the failure is returned, and the three-output overload below
// relies on that for its own outputs.
bool KorvoBLEDriver::GetLogStatus(bool& logging, bool& configured, int32_t& loggedBytes, int32_t& capacity)
{
    logging = configured = false;
    loggedBytes = capacity = 0;
    return false;
}
// 256 is also the smallest block that KorvoWire::BurstBlockSize gives. It must stay above zero for
// any loop that steps through memory by this size.
int32_t KorvoBLEDriver::GetBurstBlockSize(bool) const
{
    return 256;
}
// Incoming burst packets are dropped: nothing is stored and no waiting thread is woken.
void KorvoBLEDriver::OnBurstData(const uint8_t*, int) {}
void KorvoBLEDriver::OnBurstDone(const uint8_t*, int) {}

// The actual count is set to 0 along with the -1 status, so a caller that looks only at the count
// sees no data.
int32_t KorvoBLEDriver::UsbControlIn(uint8_t, uint16_t, uint16_t, uint8_t*, int, int& actual)
{
    actual = 0;
    return -1;
}
int32_t KorvoBLEDriver::UsbControlOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int)
{
    return -1;
}
bool KorvoBLEDriver::XferSingleModulonSpiData(int, const uint8_t*, int, uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::XferModulonSpiData(int, const uint8_t*, int, uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::IsSpiSensorDetected()
{
    return false;
}
bool KorvoBLEDriver::JtagBit(bool, bool, bool*)
{
    return false;
}
bool KorvoBLEDriver::JtagBits(int, const uint8_t*, const uint8_t*, uint8_t*)
{
    return false;
}
bool KorvoBLEDriver::SendAccessoryCommand(uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::SendChannelAccessoryCommand(uint8_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::TransferAccessory(uint8_t, uint8_t, const uint8_t*, int, uint8_t*, int, int)
{
    return false;
}
int32_t KorvoBLEDriver::SetAccessoryPort(uint8_t)
{
    return -1;
}
bool KorvoBLEDriver::SerialBridge(uint8_t, const uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::SerialRead(uint8_t*, int, int& length)
{
    length = 0;
    return false;
}
bool KorvoBLEDriver::SerialWrite(const uint8_t*, int, bool)
{
    return false;
}
bool KorvoBLEDriver::SetSerialSpeed(int)
{
    return false;
}
bool KorvoBLEDriver::Co2ZeroCalibration()
{
    return false;
}
bool KorvoBLEDriver::Co2SpanCalibration(uint16_t)
{
    return false;
}
bool KorvoBLEDriver::Co2WriteRam(const uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::WriteOdoCapCoefficients(const OdoCapCoefficients&)
{
    return false;
}
// The coefficients passed in keep their values.
bool KorvoBLEDriver::ReadOdoCapCoefficients(OdoCapCoefficients&)
{
    return false;
}
// Failure has no value of its own here, because 0.0 could also be a reading.
double KorvoBLEDriver::ReadOdoPressure()
{
    return 0.0;
}
// 0xFFFF is the start value of the Modbus CRC, which is the right result only for empty input. The
// bytes are not looked at.
uint16_t KorvoBLEDriver::ModbusCrc16(const uint8_t*, int)
{
    return 0xFFFF;
}
void KorvoBLEDriver::OnTunnelInData(const uint8_t*, int) {}
void KorvoBLEDriver::OnTunnelStatus(const uint8_t*, int) {}

bool KorvoBLEDriver::SendCustomCommand(const uint8_t*, int, bool, int)
{
    return false;
}
bool KorvoBLEDriver::SendNop()
{
    return false;
}
bool KorvoBLEDriver::RequestBatteryInfo()
{
    return false;
}
bool KorvoBLEDriver::SetLeds(uint16_t)
{
    return false;
}
bool KorvoBLEDriver::PowerOff()
{
    return false;
}
bool KorvoBLEDriver::RequestDisconnect()
{
    return false;
}
bool KorvoBLEDriver::TestWatchdog(bool)
{
    return false;
}
bool KorvoBLEDriver::AckEvent(uint32_t)
{
    return false;
}
bool KorvoBLEDriver::SetRange(int, uint8_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::EnableRawData(int, uint16_t)
{
    return false;
}
bool KorvoBLEDriver::LoadFlashCalData(uint8_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::LocalCalCommand(int, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::SetLightSource(uint8_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::SetLightSourceData(uint8_t, const uint8_t*, int)
{
    return false;
}
bool KorvoBLEDriver::LightSourceQuery()
{
    return false;
}
bool KorvoBLEDriver::SetDisplayMode(uint8_t)
{
    return false;
}
bool KorvoBLEDriver::SetDisplayValues(uint8_t, uint8_t, uint8_t)
{
    return false;
}
bool KorvoBLEDriver::SetDisplayText(uint8_t, uint8_t, uint8_t, const QByteArray&)
{
    return false;
}
int32_t KorvoBLEDriver::GpsQuery(uint8_t)
{
    return -1;
}
bool KorvoBLEDriver::Locate()
{
    return false;
}
bool KorvoBLEDriver::ExecuteKorvocode(uint8_t, uint8_t)
{
    return false;
}
// None of the three outputs is written, so they mean nothing after the call.
bool KorvoBLEDriver::ReadKorvocodeStatus(bool&, uint8_t&, bool&)
{
    return false;
}
bool KorvoBLEDriver::SendCommand89(uint8_t, uint8_t)
{
    return false;
}

// Forwards to the four-output form and drops the capacity. storedFlag takes the place of
// configured and points that of loggedBytes, both passed on unchanged.
bool KorvoBLEDriver::GetLogStatus(bool& logging, bool& storedFlag, int32_t& points)
{
    int32_t capacity = 0;
    return GetLogStatus(logging, storedFlag, points, capacity);
}
bool KorvoBLEDriver::SendAccessoryCommand(uint8_t, QByteArray&)
{
    return false;
}
// Single-value form, chosen when the second argument is an int32_t reference. The value is zeroed,
// as the length is in the buffer form.
bool KorvoBLEDriver::ReadNvr(int, int32_t& value)
{
    value = 0;
    return false;
}
// The pointer is not read, so null gets the same answer as a real array.
bool KorvoBLEDriver::WriteOdoCapCoefficients(const float*, uint16_t)
{
    return false;
}
