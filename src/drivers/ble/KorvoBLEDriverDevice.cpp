/*
 * Wraps single device commands as typed calls: custom sub-commands, housekeeping, channel
 * settings, light source, display, GPS and programs on the device. A call packs its arguments into
 * a byte block and hands it to one of the SendForm methods. The custom calls meet in one
 * SendCustomCommand overload that does the locking and fetches the answer; the others lock and
 * send for themselves. Answers land in a buffer shared by the whole driver, so a call that reads
 * one keeps mCommandMutex from the send until ResponseBytes has copied it. Depending on the call,
 * failure shows as false, -1 or 0.
 */
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/KorvoWireFormats.h"

#include <QMutexLocker>

#include <algorithm>

using KorvoWire::PutU16;
using KorvoWire::PutU32;

namespace {

// With the item byte in front, a parameter block has at most 16 bytes.
constexpr int kLightSourceDataMax = 15;

// Maps channels 0 to 3 to services 1 to 4; service 0 takes the device-wide commands. The argument
// is not checked here, and -1 would turn into service 0, so callers test the range first.
uint8_t ChannelService(int channel)
{
    return static_cast<uint8_t>(channel + 1);
}
} // namespace

// Form for raw buffers: the bytes are copied into a list and passed on. The explicit null result
// selects the other overload and drops the answer.
bool KorvoBLEDriver::SendCustomCommand(const uint8_t* parameters, int length, bool lock, int timeoutMs)
{
    if (!parameters || length <= 0)
        return false;
    return SendCustomCommand(std::vector<uint8_t>(parameters, parameters + length), lock, timeoutMs, nullptr);
}

// Common path of the custom commands. With locked false the mutex is left alone, for a caller that
// already holds mCommandMutex: it is not recursive, so locking it twice in one thread would hang.
bool KorvoBLEDriver::SendCustomCommand(const std::vector<uint8_t>& parameters, bool locked, int timeoutMs,
                                       std::vector<uint8_t>* result)
{
    // The sub-code is the first byte, so an empty list names no command.
    if (parameters.empty())
        return false;
    // A QMutexLocker on a null pointer does nothing. When it does lock, it holds on past
    // ResponseBytes, so no other command that takes the lock can replace the answer in between.
    QMutexLocker command(locked ? &mCommandMutex : nullptr);
    const bool ok = SendFormT(0, CUSTOM_CMD, parameters, timeoutMs);
    // On failure the list is emptied, so the caller cannot mistake the bytes of an earlier
    // response for an answer.
    if (result)
        *result = ok ? ResponseBytes() : std::vector<uint8_t>();
    return ok;
}

bool KorvoBLEDriver::SetOutputWaveType(uint8_t type)
{
    return SendCustomCommand({1, type}, true);
}

// Sub-codes other than 2, 4 and 10 are refused before anything is sent.
bool KorvoBLEDriver::SetOutputFrequency(uint8_t subCode, uint32_t value)
{
    std::vector<uint8_t> parameters{subCode};
    switch (subCode) {
    case 2:
        PutU32(parameters, value);
        break;
    case 4:
        // Large values are capped rather than wrapped: 70000 goes out as 65535, where a plain cast
        // to 16 bits would give 4464. At the low end 2 becomes 0 and 3 stays 3.
        PutU16(parameters, value < 3 ? 0 : std::min<uint32_t>(value, 0xFFFF));
        break;
    case 10:
        PutU16(parameters, value < 20 ? 0 : std::min<uint32_t>(value, 0xFFFF));
        break;
    default:
        return false;
    }
    return SendCustomCommand(parameters, true);
}

bool KorvoBLEDriver::SetOutputEnabled(bool enabled)
{
    return SendCustomCommand({4, static_cast<uint8_t>(enabled ? 1 : 0)}, true);
}

bool KorvoBLEDriver::SetCustomFlagValue(bool flag)
{
    std::vector<uint8_t> parameters{1};
    PutU16(parameters, flag ? 0 : 1000);
    return SendCustomCommand(parameters, true);
}

int32_t KorvoBLEDriver::ReadCustomWord()
{
    std::vector<uint8_t> result;
    if (!SendCustomCommand({1}, true, 1000, &result))
        return -1;
    // An answer of another length gives 0, just like a genuine zero. -1 cannot clash with a value,
    // as the word ranges from 0 to 65535.
    return result.size() == 2 ? KorvoWire::GetU16(result.data()) : 0;
}

int32_t KorvoBLEDriver::ReadCustomByte(uint8_t subCode)
{
    std::vector<uint8_t> result;
    if (!SendCustomCommand({subCode}, true, 1000, &result) || result.empty())
        return -1;
    return result[0];
}

// The answer holds four 16-bit words in bytes 0 to 7 and, from ten bytes on, an extra high byte
// for each of the first two values. On failure the caller's values stay untouched.
bool KorvoBLEDriver::ReadStepperInfo(int32_t values[4])
{
    std::vector<uint8_t> result;
    const bool ok = SendCustomCommand({8}, true, 1000, &result);
    if (!ok || result.size() < 8) {
        // Error 0 in this message means that the command succeeded but its answer was too short.
        qDebug("Error %d while asking for stepper info: cnt=%d", ok ? 0 : GetResponseError(),
               static_cast<int>(result.size()));
        return false;
    }
    for (int i = 0; i < 4; ++i)
        values[i] = KorvoWire::GetU16(result.data() + 2 * i);
    if (result.size() >= 10) {
        // Byte 8 supplies bits 16 to 23 of the first value: a word of 4464 with a 1 here gives
        // 4464 + 65536 = 70000. The last two values stay at 16 bits.
        values[0] += result[8] * 65536;
        values[1] += result[9] * 65536;
    }
    return true;
}

bool KorvoBLEDriver::ReadServoInfo(bool& first, bool& second)
{
    std::vector<uint8_t> result;
    const bool ok = SendCustomCommand({13}, true, 1000, &result);
    if (!ok || result.size() < 4) {
        qDebug("Error %d while asking for servo info: cnt=%d", ok ? 0 : GetResponseError(),
               static_cast<int>(result.size()));
        return false;
    }
    // Each status is a 16-bit word: a busy value of 256 has a zero low byte.
    first = KorvoWire::GetU16(result.data()) != 0;
    second = KorvoWire::GetU16(result.data() + 2) != 0;
    return true;
}

bool KorvoBLEDriver::ReadOvercurrentState()
{
    std::vector<uint8_t> result;
    // A failed command, an empty answer and a zero byte all read as false, so false does not prove
    // that the device answered.
    return SendCustomCommand({15}, true, 1000, &result) && !result.empty() && result[0] != 0;
}

int32_t KorvoBLEDriver::ReadCustomWord(uint8_t a, uint8_t b)
{
    std::vector<uint8_t> result;
    if (!SendCustomCommand({1, a, b}, true, 3000, &result))
        return -1;
    return result.size() == 2 ? KorvoWire::GetU16(result.data()) : 0;
}

// Unlike with ReadCustomByte, a failure cannot be told from a zero byte.
int32_t KorvoBLEDriver::ReadCustomByteOrZero()
{
    std::vector<uint8_t> result;
    if (!SendCustomCommand({1}, true, 1000, &result) || result.empty())
        return 0;
    return result[0];
}

double KorvoBLEDriver::ReadCustomHundredths()
{
    std::vector<uint8_t> result;
    if (!SendCustomCommand({1}, true, 1000, &result) || result.size() != 2)
        return 0.0;
    // The cast to int16_t restores the sign before the division: 0xFF38 is 65336 unsigned but -200
    // signed, which gives -2.0.
    return static_cast<int16_t>(KorvoWire::GetU16(result.data())) / 100.0;
}

bool KorvoBLEDriver::ReadCustomWords(uint16_t values[3])
{
    std::vector<uint8_t> result;
    // Three words need six bytes; a longer answer is accepted and its rest ignored.
    if (!SendCustomCommand({2}, true, 1000, &result) || result.size() <= 5)
        return false;
    for (int i = 0; i < 3; ++i)
        values[i] = KorvoWire::GetU16(result.data() + 2 * i);
    return true;
}

// The sub-code is passed on unchecked, so the caller must pair it with the value width the device
// expects.
bool KorvoBLEDriver::SendCustomWord(uint8_t subCode, uint16_t value)
{
    std::vector<uint8_t> parameters{subCode};
    PutU16(parameters, value);
    return SendCustomCommand(parameters, true);
}

bool KorvoBLEDriver::SendCustomByte(uint8_t subCode, uint8_t value)
{
    return SendCustomCommand({subCode, value}, true);
}

bool KorvoBLEDriver::ReadI2CPinInfo(bool& first, bool& second)
{
    std::vector<uint8_t> result;
    const bool ok = SendCustomCommand({14}, true, 1000, &result);
    if (!ok || result.empty()) {
        qDebug("Error %d while asking for I2C pin info: cnt=%d", ok ? 0 : GetResponseError(),
               static_cast<int>(result.size()));
        return false;
    }
    first = (result[0] & 1) != 0;
    second = (result[0] & 2) != 0;
    return true;
}

int32_t KorvoBLEDriver::ReadCustomFlaggedByte()
{
    std::vector<uint8_t> result;
    if (!SendCustomCommand({14}, true, 1000, &result) || result.size() < 2 || result[0] == 0)
        return 0;
    // The added 0x10000 keeps a zero value apart from no value: a second byte of 0 returns 65536,
    // while a failure returns 0.
    return result[1] + 0x10000;
}

bool KorvoBLEDriver::SendCustomA3()
{
    return SendCustomCommand({0xA3, 0x5C}, true);
}

// ---- Housekeeping ----

bool KorvoBLEDriver::SendNop()
{
    // Sent without mCommandMutex, so it does not wait for a command that another thread is
    // running.
    return SendFormN(0, NOP, {});
}

bool KorvoBLEDriver::RequestBatteryInfo()
{
    QMutexLocker command(&mCommandMutex);
    // No response is asked for and none is read here, so true says nothing about the battery data
    // itself.
    return SendFormN(0, REQUEST_BATTERY_INFO, {});
}

bool KorvoBLEDriver::SetLeds(uint16_t value)
{
    std::vector<uint8_t> parameters;
    PutU16(parameters, value);
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, SET_LEDS, parameters);
}

bool KorvoBLEDriver::PowerOff()
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, POWER_OFF, {});
}

bool KorvoBLEDriver::RequestDisconnect()
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, DISCONNECT, {});
}

bool KorvoBLEDriver::TestWatchdog(bool withArgument)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, TEST_WATCHDOG, withArgument ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
}

bool KorvoBLEDriver::AckEvent(uint32_t value)
{
    std::vector<uint8_t> parameters;
    PutU32(parameters, value);
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, ACK_EVENT, parameters);
}

// ---- Channels: range, raw data, calibration ----

bool KorvoBLEDriver::SetRange(int channel, uint8_t range, uint8_t option)
{
    if (channel < 0 || channel > 3)
        return false;
    QMutexLocker command(&mCommandMutex);
    // The channel travels as the service number, not in the block, whose first byte is a fixed 0.
    if (SendFormA(ChannelService(channel), SET_RANGE, {0, range, option}, 1000))
        return true;
    qDebug("Error %d while calling SetRange", GetResponseError());
    return false;
}

bool KorvoBLEDriver::EnableRawData(int channel, uint16_t value)
{
    if (channel < 0 || channel > 3)
        return false;
    std::vector<uint8_t> parameters;
    PutU16(parameters, value);
    QMutexLocker command(&mCommandMutex);
    if (SendFormA(ChannelService(channel), ENABLE_RAW_DATA, parameters, 1000))
        return true;
    qDebug("Error %d while enabling raw data", GetResponseError());
    return false;
}

// Takes a service number as it stands, without the range check and the shift by one that channel
// numbers get.
bool KorvoBLEDriver::LoadFlashCalData(uint8_t service, uint8_t value)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormT(service, LOAD_FLASH_CAL_DATA, {value, 0}, 1000);
}

bool KorvoBLEDriver::LocalCalCommand(int channel, uint8_t step)
{
    if (channel < 0 || channel > 3)
        return false;
    QMutexLocker command(&mCommandMutex);
    return SendFormT(ChannelService(channel), LOCAL_CAL_CMD, {step}, 1000);
}

// ---- Light source and display ----

bool KorvoBLEDriver::SetLightSource(uint8_t item, uint8_t value)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, LIGHT_SOURCE_CMD, {item, value});
}

bool KorvoBLEDriver::SetLightSourceData(uint8_t item, const uint8_t* bytes, int length)
{
    // A length of 0 is allowed, with or without a pointer, and sends the item byte alone.
    if (length < 0 || length > kLightSourceDataMax || (length > 0 && !bytes))
        return false;
    // Sized once and copied into: growing a one-byte list by insert trips GCC's bounds warning.
    std::vector<uint8_t> parameters(1 + static_cast<std::size_t>(length));
    parameters[0] = item;
    if (length)
        std::copy_n(bytes, length, parameters.begin() + 1);
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, LIGHT_SOURCE_CMD, parameters);
}

bool KorvoBLEDriver::LightSourceQuery()
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, LIGHT_SOURCE_CMD, {14});
}

// The display calls share one command code and differ in their first byte: the mode here, 3 for
// values and 4 for text.
bool KorvoBLEDriver::SetDisplayMode(uint8_t mode)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormT(0, DISPLAY_CMD, {mode}, 1000);
}

bool KorvoBLEDriver::SetDisplayValues(uint8_t a, uint8_t b, uint8_t c)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormT(0, DISPLAY_CMD, {3, a, b, c}, 1000);
}

bool KorvoBLEDriver::SetDisplayText(uint8_t a, uint8_t b, uint8_t c, const QByteArray& text)
{
    const int kept = std::min(static_cast<int>(text.size()), KorvoWire::DisplayTextLimit(mSendPacketSize));
    // Four leading bytes, the text and a closing zero from the fill value: a text of 5 bytes kept
    // whole makes a block of 10.
    std::vector<uint8_t> parameters(4 + static_cast<std::size_t>(kept) + 1, 0);
    parameters[0] = 4;
    parameters[1] = a;
    parameters[2] = b;
    parameters[3] = c;
    std::copy_n(text.constData(), kept, parameters.begin() + 4);
    QMutexLocker command(&mCommandMutex);
    return SendFormT(0, DISPLAY_CMD, parameters, 1000);
}

int32_t KorvoBLEDriver::GpsQuery(uint8_t item)
{
    QMutexLocker command(&mCommandMutex);
    if (!SendFormT(0, GPS_CMD, {item}, 1000))
        return -1;
    const std::vector<uint8_t> result = ResponseBytes();
    if (result.empty())
        return -1;
    // Item 1 is reduced to 0 or 1, so a byte of 5 returns 1; other items return the byte as it is.
    return item == 1 ? (result[0] != 0 ? 1 : 0) : result[0];
}

bool KorvoBLEDriver::Locate()
{
    QMutexLocker command(&mCommandMutex);
    return SendFormN(0, LOCATE, {20});
}

// ---- Programs on the device ----

bool KorvoBLEDriver::ExecuteKorvocode(uint8_t a, uint8_t b)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormT(0, EXECUTE_KORVOCODE, {a, b}, 1000);
}

bool KorvoBLEDriver::ReadKorvocodeStatus(bool& running, uint8_t& status, bool& flag)
{
    std::vector<uint8_t> result;
    {
        // Held until the answer is read, so another command's answer cannot take its place.
        QMutexLocker command(&mCommandMutex);
        if (!SendFormT(0, READ_KORVOCODE_STATUS, {}, 1000))
            return false;
        result = ResponseBytes();
    }
    // The three outputs are written together or not at all.
    if (result.size() < 3)
        return false;
    running = result[0] != 0;
    status = result[1];
    flag = result[2] != 0;
    return true;
}

bool KorvoBLEDriver::SendCommand89(uint8_t a, uint8_t b)
{
    QMutexLocker command(&mCommandMutex);
    return SendFormT(0, COMMAND_89, {a, b}, 1000);
}
