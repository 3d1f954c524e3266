#pragma once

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
};
