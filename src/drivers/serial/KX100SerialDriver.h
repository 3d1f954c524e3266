#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class ISerialPort;

// The serial KX100 interface. At power-up it runs a ROM loader: Connect loads a RAM patch (which sets
// the line rate) and then the main firmware before the interface can sample. The other operations only
// write the interface's one-byte commands and their arguments.
class KX100SerialDriver
{
public:
    // The port is not owned. An empty firmware folder means the shipped resource folder's.
    explicit KX100SerialDriver(ISerialPort* port, const QString& firmwareFolder = QString());

    ISerialPort* GetPort() const { return mPort; }

    bool Connect();
    // True when a KX100 answered; runningFromRam tells whether its main firmware runs.
    bool Identify(bool* runningFromRam);
    // Writes the bytes to the interface's memory in records of at most 240 bytes, each acknowledged by
    // the echo of its checksum.
    bool LoadRecords(uint32_t address, const QByteArray& data);
    bool Execute();

    bool SetChannelMasks(uint8_t analog, uint8_t digital);
    bool SetTiming(uint32_t tick, uint32_t ticksPerSample, uint16_t echoCode, uint8_t last);
    bool SetTrigger(uint8_t entry, bool rising, int16_t level);
    bool SetMode(uint8_t mode);
    bool StartSampling();
    bool StopSampling();
    bool RequestSample();
    bool ReadStreamData(char* buffer, unsigned length, int* count, int timeoutMs);

    // Waits between loader steps; tests replace it.
    void SetSleep(std::function<void(int)> sleep) { mSleep = std::move(sleep); }

    static constexpr uint32_t kLoadAddress = 0x200;
    static constexpr int kPatchSize = 118;
    static constexpr int kPatchDivisorOffset = 35;
    static constexpr uint32_t kMaxFirmwareSize = 0x4000;
    static constexpr int kMaxRecordData = 240;
    // The RAM patch and the main firmware, looked up in the firmware folder.
    static const char* const kPatchFileName;
    static const char* const kFirmwareFileName;

private:
    QString FirmwarePath(const char* name) const;
    bool Write(const QByteArray& frame);
    bool LoadPatch(bool bridge);
    bool LoadFirmware();

    ISerialPort* mPort;
    QString mFirmwareFolder;
    std::function<void(int)> mSleep;
};
