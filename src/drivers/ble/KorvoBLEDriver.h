#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class IKorvoBLEDriverEvents;

// The wireless-sensor protocol driver, as the hardware root uses it.
class KorvoBLEDriver
{
public:
    virtual ~KorvoBLEDriver() = default;
    virtual int GetDeviceKind() const = 0;
    // Sets or clears (null) the receiver of the driver's reports.
    virtual void SetEventHandler(IKorvoBLEDriverEvents* handler) = 0;
    // Asks the device to report its channels' sensor ids, waiting up to the given milliseconds.
    virtual bool RequestSensorIds(int startIndex, int replyWaitMs) = 0;
    // Each answers false when the device does not reply.
    // Whether the device is also connected over the air.
    virtual bool GetConnectionInfo(bool& connectedOverAir)
    {
        connectedOverAir = false;
        return false;
    }
    // Sends an accessory command; the reply replaces the buffer's bytes.
    virtual bool SendAccessoryCommand(uint8_t /*command*/, QByteArray& /*buffer*/) { return false; }
    // One value of a non-volatile record.
    virtual bool ReadNvr(int /*record*/, int32_t& /*value*/) { return false; }
    // A non-volatile record's bytes, at most capacity of them; count says how many came.
    virtual bool ReadNvr(int /*record*/, uint8_t* /*buffer*/, int /*capacity*/, int& count)
    {
        count = 0;
        return false;
    }
    virtual bool WriteNvr(int /*record*/, const uint8_t* /*bytes*/, int /*count*/) { return false; }
    // The nine coefficients of a dissolved-oxygen cap and their checksum.
    virtual bool WriteOdoCapCoefficients(const float* /*nineCoefficients*/, uint16_t /*checksum*/)
    {
        return false;
    }
    // One part (0 or 1) of the name the device keeps; empty when it does not answer.
    virtual QString ReadDeviceName(int /*part*/) { return QString(); }
    // Whether the sensor logs, its stored logged-data flag and how many points it holds.
    virtual bool GetLogStatus(bool& logging, bool& storedFlag, int32_t& points)
    {
        logging = false;
        storedFlag = false;
        points = 0;
        return false;
    }
};
