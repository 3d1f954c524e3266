#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// The wireless sensor's memory, records, log, tunnelled USB device, JTAG chain, accessories,
// serial-bridged probes and device commands, answering command packets with the bytes the sensor
// sends. The sensor forwards its service writes here; replies leave through the notify callback
// (service, role 3 packet).
class SimulatedWirelessSensorExtras
{
public:
    using Bytes = std::vector<uint8_t>;
    using Notify = std::function<void(uint8_t service, const Bytes& packet)>;

    struct Write
    {
        uint8_t service;
        Bytes bytes;
    };

    explicit SimulatedWirelessSensorExtras(Notify notify) : mNotify(std::move(notify)) {}

    // A packet written to role 2 of a service; false when it is not one of the commands kept here.
    bool HandleWrite(uint8_t service, const Bytes& packet);

    // What the host wrote, byte for byte, in order.
    std::vector<Write> Writes() const;
    std::vector<Write> WritesOf(uint8_t command) const;
    void ClearWrites();

    // State the tests set up or inspect.
    void SetPacketSize(int bytes);
    void SetFlash(uint8_t location, uint32_t address, const Bytes& bytes);
    Bytes Flash(uint8_t location, uint32_t address, int count) const;
    Bytes BurstRam(int count) const;
    void SetRecord(uint8_t tag, const Bytes& bytes);
    bool HasRecord(uint8_t tag) const;
    Bytes Record(uint8_t tag) const;
    void SetLogStatus(const Bytes& statusResult);
    bool Logging() const;
    void SetName(int selector, const Bytes& name);
    void SetFirmwareVersion(const Bytes& result);
    // Result bytes for a command code (and, for custom commands, its sub-code as first byte).
    void SetResult(uint8_t command, const Bytes& result, int subCode = -1);
    // Commands answered with this error code.
    void SetError(uint8_t command, uint8_t error);
    // The same once the command has been answered without error that many times.
    void SetErrorAfter(uint8_t command, uint8_t error, int answered);
    // Commands that get no answer at all.
    void Silence(uint8_t command);
    // The battery state, flags as the device reports them (bit 0 charging, bit 1 low, bit 2 full). Once
    // set, the device answers a battery request with a report, and ReportBattery sends one unasked.
    void SetBattery(uint16_t millivolts, uint16_t percent, uint8_t flags);
    void ReportBattery();

    // The USB device behind the tunnel: IN requests answer from here, OUT requests store here.
    void SetVendorBytes(uint8_t bRequest, const Bytes& bytes);
    Bytes VendorBytes(uint8_t bRequest) const;
    // The status the device gives an IN transfer; 0 by default.
    void SetTunnelStatus(uint8_t status);
    // A device behind the tunnel that answers the requests in place of the stored vendor bytes. It gets
    // the direction, request, value, index and the bytes (for IN sized to what one transfer can carry,
    // to be cut to the reply) and gives the status, or none when the device leaves the transfer
    // unanswered.
    using TunnelDevice = std::function<std::optional<uint8_t>(bool in, uint8_t request, uint16_t value,
                                                              uint16_t index, Bytes& data)>;
    void SetTunnelDevice(TunnelDevice device);

    // The probe or module behind the serial bridge answers a transmitted frame with these bytes.
    void SetSerialAnswer(const Bytes& frame, const Bytes& answer);

    // Faults: packets of the next burst (to the host, or from the host) lost once; the checksum the
    // device reports after a write disagrees; tunnel IN packets lost once.
    void DropBurstPacketsOnce(const std::set<int>& indexes);
    void CorruptWriteChecksum(bool corrupt);
    void DropTunnelPacketsOnce(const std::set<int>& sequences);

private:
    void Respond(uint8_t service, uint8_t command, uint8_t error, const Bytes& result);
    void Answer(uint8_t service, uint8_t command, const Bytes& result);
    void SendBurstToHost(bool resend);
    void SendTunnelIn(const std::set<int>& only);
    void HandleSerial(uint8_t service, const Bytes& packet);
    void HandleCommand(uint8_t service, const Bytes& packet);
    void HandleTunnel(const Bytes& packet);
    void FinishTunnelOut();

    Notify mNotify;
    mutable std::recursive_mutex mMutex;
    std::vector<Write> mWrites;
    int mPacketSize = 20;

    Bytes mBurstRam = Bytes(1024, 0);
    int mBurstSize = 0;
    int mBurstPacketSize = 16;
    bool mBurstToHost = false;
    std::set<int> mBurstReceived;
    std::set<int> mDropBurst;
    bool mCorruptChecksum = false;

    std::map<uint8_t, std::map<uint32_t, uint8_t>> mFlash;
    std::map<uint8_t, Bytes> mRecords;
    Bytes mLogStatus{0, 0, 0, 0, 0x80, 0};
    bool mLogging = false;
    std::map<int, Bytes> mNames;
    Bytes mFirmwareVersion{1, 2};
    std::map<std::pair<int, int>, Bytes> mResults;
    std::map<uint8_t, uint8_t> mErrors;
    std::map<uint8_t, std::pair<int, uint8_t>> mErrorsAfter; // answers left before the error, the error
    std::set<uint8_t> mSilenced;
    std::optional<Bytes> mBatteryReport;

    std::map<uint8_t, Bytes> mVendor;
    uint8_t mTunnelStatus = 0;
    TunnelDevice mTunnelDevice;
    // The status of the IN transfer under way, sent again after resent packets.
    uint8_t mTransferStatus = 0;
    Bytes mTunnelSetup;
    Bytes mTunnelIn;
    Bytes mTunnelOut;
    std::set<int> mDropTunnel;

    std::map<Bytes, Bytes> mSerialAnswers;
    Bytes mSerialPending;
    Bytes mSerialDeferred;
    Bytes mSerialReceive;

    // --- logged runs and records through burst RAM (SimulatedWirelessSensorLog.cpp) ---
public:
    // A logged run: the image fills log flash from address 0 and the log status reports its length and
    // a log memory of capacityKb kilobytes.
    void SetLoggedRun(const Bytes& image, int capacityKb = 128);
    // Log status length as the device reports it.
    int LoggedLength() const;

private:
    // Log deletion and record transfers through burst RAM; true when handled here.
    bool HandleLogCommand(uint8_t service, const Bytes& packet);

    // --- the radio module's own firmware (SimulatedWirelessSensorFirmware.cpp) ---
public:
    // From now on copies of burst RAM into the module's flash (location 1) only clear bits, so a sector
    // takes new bytes only after an erase, and the firmware-upgrade command checks the image header there
    // (kind, 0, length, complement of the word sum) before the module takes the image.
    void KeepFirmwareFlash(bool keep);
    // Images the module took, header removed, oldest first; upgrades refused for a bad header.
    std::vector<Bytes> InstalledFirmware() const;
    int RefusedUpgrades() const;

private:
    bool HandleFirmwareCommand(uint8_t service, const Bytes& packet);
    bool mKeepFirmwareFlash = false;
    std::vector<Bytes> mInstalled;
    int mRefusedUpgrades = 0;
};
