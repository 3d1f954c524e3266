#pragma once

// Receives what a serial port's receive thread reads; called on that thread, without locks held.
class ISerialPortEvents
{
public:
    // Every non-empty read.
    virtual void OnSerialData(const char* data, int count) = 0;
    // Once, when a read failed (code 1), after the port has been closed; the thread ends right after.
    virtual void OnSerialError(int code) = 0;

protected:
    ~ISerialPortEvents() = default;
};
