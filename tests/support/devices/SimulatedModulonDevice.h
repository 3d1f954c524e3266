#pragma once

#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedBtModule.h"
#include "support/devices/SimulatedModulonFirmware.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// A wired sensor-bus interface on the fake USB bus, with its state: per port a plugged sensor (id,
// datasheet image, storage areas, sensor memory, channel status, configuration and trigger blocks),
// the vendor requests answered plainly or through the request tunnel on bulk pipes 0x01/0x81, a sample
// stream on 0x82 of "C3 channel length payload" records (raw bytes with one port) produced at the
// configured periods and cut at read boundaries the test sets, logged-run files, a handheld file
// system and the memories of the firmware update (Firmware()). Faults: refused requests, failed stream
// reads, overflow records, bad signatures.
class SimulatedModulonDevice : public FakeUsbDevice
{
public:
    static constexpr uint8_t kTunnelOut = 0x01;
    static constexpr uint8_t kTunnelIn = 0x81;
    static constexpr uint8_t kStreamPipe = 0x82;

    struct Request
    {
        bool in;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        QByteArray data; // OUT: the bytes sent
        int length;      // the bytes sent or asked for
        bool tunnelled;
    };

    struct Port
    {
        uint16_t id = 0;
        QByteArray datasheet;               // the image whose first 8 bytes are its header
        std::deque<int> idReads;            // answers to the next 2-byte id reads; -1 stalls
        QByteArray sample;                  // request 0x21
        QMap<uint16_t, QByteArray> storage; // request 0xC3 by area
        QMap<uint16_t, QByteArray> memory;  // request 0xC6 by address: last written or set
        QVector<uint16_t> commands;         // zero-length memory writes
        uint8_t status[16] = {};
        QByteArray configuration; // last 8-byte block of request 0x81
        // Stream production.
        bool started = false;
        uint16_t startEntry = 0xFFFF;
        double producedUs = 0;
        qint64 sentBytes = 0;
        // Hardware trigger: armed by a trigger block with flag 0x10 on a channel of 1-byte samples,
        // the sensor streams trigger-state bytes whose bit 0 is set from byte triggerFiresAt on.
        qint64 triggerFiresAt = -1;     // -1: the trigger never fires
        uint32_t triggerLastSample = 0; // command 11's answer
        QByteArray triggerHistory;      // the samples the sensor holds, oldest first
        QByteArray rewound;             // what the next data read (command 0) returns after a rewind
    };

    SimulatedModulonDevice(uint16_t productId, int ports);

    // ---- State a test sets ----
    void PlugSensor(int port, uint16_t id, const QByteArray& datasheet = QByteArray());
    void UnplugSensor(int port);
    void QueueIdReads(int port, const std::vector<int>& reads);
    void SetSample(int port, const QByteArray& bytes);
    void SetMemory(int port, uint16_t address, const QByteArray& bytes);
    void SetStorage(int port, uint16_t area, const QByteArray& bytes);
    void SetChannelState(int port, int8_t state);
    // The answer to the tunnel query: the two endpoint bytes, or stalled when empty.
    void SetTunnelAnswer(const QByteArray& pipes);
    void SetDeviceInfo(int8_t major, int8_t minor, const QByteArray& data = QByteArray());
    // The bridge processor's answer to device information selector 1; until set, selector 1 answers as 0.
    void SetBridgeInfo(int8_t major, int8_t minor);
    void SetBattery(uint16_t level, uint8_t flags, int replyLength = 10);
    // The device stalls this request code (plain or tunnelled) until allowed again.
    void Refuse(uint8_t request, bool refuse = true);
    // The handheld's file system stalls this file command (the value of request 0x90) until allowed again.
    void RefuseFileCommand(uint16_t command, bool refuse = true);
    // The JTAG requests clock this chain (TMS, TDI -> TDO) instead of a wire that echoes TDI.
    void AttachJtagChain(std::function<int(int tms, int tdi)> clock) { mJtagChain = std::move(clock); }
    // A tunnelled IN answer announces this many more bytes than asked.
    void OverAnnounceTunnel(int extra);
    // Reads from the stream pipe move at most these many bytes, cycling.
    void SetReadPieces(const QVector<int>& pieces);
    // The next read from the stream pipe fails.
    void FailNextStreamRead();
    // Raw bytes appended to the stream as they stand (an overflow record, a bad signature).
    void InjectStream(const QByteArray& bytes);
    // Produces the samples of the configured periods that fall into the next span of device time.
    void Advance(int milliseconds);
    // Byte k of the sample bytes a port sends after a start.
    static uint8_t StreamByte(int port, qint64 k) { return uint8_t(port * 37 + k * 7 + (k >> 8)); }
    // The port's sensor, once armed, fires after that many trigger-state bytes (-1: never), answers the
    // position read with that last-sample index and, after a rewind by n bytes, gives the last n bytes
    // of its history.
    void SetTriggerCapture(int port, qint64 firesAt, uint32_t lastSample, const QByteArray& history);

    // Logged runs: datasheet files and log files, counted from 1.
    void AddLoggedFiles(const QVector<QByteArray>& datasheets, const QVector<QByteArray>& logs);
    // The handheld's files by path ("\\" separated); a folder is any prefix of a path.
    void SetRemoteFile(const QString& path, const QByteArray& bytes);
    QByteArray RemoteFile(const QString& path) const;
    bool HasRemoteFile(const QString& path) const;
    void SetServiceReply(uint8_t subCommand, const QByteArray& bytes);
    // The Bluetooth module behind the module UART requests (service 0x14, 0x27, 0x28); none: those
    // requests complete without effect.
    void AttachBtModule(std::shared_ptr<SimulatedBtModule> module);

    // ---- Sensor-bus adapters: ports whose stream carries the adapter's frames ----
    // The port sends no periodic samples; its frames come when the test streams them.
    void SetAdapterPort(int port, bool adapter = true);
    // One record of the port's adapter frames on the stream, as the adapter sends them.
    void StreamAdapterFrames(int port, const QByteArray& frames);

    // ---- Firmware memories: flash, configuration EEPROM, device memory, staged runs ----
    SimulatedModulonFirmware& Firmware() { return mFirmware; }
    const SimulatedModulonFirmware& Firmware() const { return mFirmware; }

    // ---- Restarts (SimulatedRestarts.cpp; off until enabled) ----
    // Where the application keeps its version: the bytes 'V', major, minor; and the boot loader's version.
    // A device with a bare controller takes the completion code 101 as a restart into that controller,
    // enumerating under its ids (bareVendor 0: no such controller), and 84 as one into its application.
    struct RestartPlan
    {
        uint32_t versionMarker = 0;
        int8_t bootMajor = 1;
        int8_t bootMinor = 0;
        uint16_t bareVendor = 0;
        uint16_t bareProduct = 0;
    };
    enum class Running
    {
        Application,
        BootLoader,
        Bare
    };
    // From now on radio boot mode 0 restarts the device into its boot loader and the run request into
    // its application: it answers nothing more until CompleteRestart. The application answers with the
    // device information set before this call.
    void EnableRestarts(const RestartPlan& plan);
    bool RestartPending() const;
    Running NowRunning() const;
    // Comes back in what the restart asked for; an application without its version mark leaves the
    // device in its boot loader, which answers "B" as its device information (a bare controller stays
    // bare).
    void CompleteRestart();
    // A program loaded into the loader chip's RAM that starts when the CPU is released: RAM that begins
    // with program makes the device information text infoText.
    void AddRamProgram(const QByteArray& program, const QByteArray& infoText);
    // Power cut: RAM, erases under way, staged runs not yet copied and the unlock are lost; flash and the
    // boot loader stay; the device answers nothing until CompleteRestart brings it back in its boot loader
    // (or as its bare controller, when it was that).
    void LosePower();
    // The power goes as the device takes its next OUT request after this many more (the request is lost).
    void LosePowerAfterWrites(int writes);

    // ---- What the device saw ----
    QVector<Request> Requests() const;
    void ClearRequests();
    Port PortState(int port) const;
    bool Streaming() const;
    int OpenHandles() const;

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;
    void OnWrite(uint8_t endpoint, const QByteArray& bytes) override;
    UsbTransferStatus OnReadStart(uint8_t endpoint) override;
    int ReadPieceLimit(uint8_t endpoint) override;

private:
    struct Handle
    {
        QString path;
        bool folder = false;
        qint64 position = 0;
        QStringList entries; // of a folder
        int nextEntry = 0;
    };

    UsbTransferStatus Answer(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                             int length, int* actual, bool tunnelled);
    UsbTransferStatus AnswerIn(uint8_t request, uint16_t value, uint16_t index, QByteArray& reply,
                               int length);
    UsbTransferStatus AnswerOut(uint8_t request, uint16_t value, uint16_t index, const QByteArray& data);
    UsbTransferStatus AnswerFileIn(uint16_t command, uint16_t index, QByteArray& reply, int length);
    UsbTransferStatus AnswerFileOut(uint16_t command, uint16_t index, const QByteArray& data);
    // The module UART requests, when a module is attached; false for other service requests.
    bool AnswerBtModule(bool in, uint16_t value, uint16_t index, uint8_t* data, int length, int* actual);
    void TunnelFromHost();
    Port* PortAt(uint16_t index);
    // The next byte a started port streams: a sample byte, or a trigger-state byte while armed.
    static uint8_t NextStreamByte(Port& port, int p);
    // The trigger's position read and its data read after a rewind; false for other reads.
    static bool AnswerTriggerRead(Port& port, uint16_t command, QByteArray& reply);
    static void NoteTriggerWrite(Port& port, uint16_t command, const QByteArray& data);
    QStringList FolderEntries(const QString& folder) const;
    // A completed request that restarts the device.
    void NoteRestartLocked(uint8_t request, uint16_t value, uint16_t index);
    // The loader chip's CPU was released: a known program in its RAM starts.
    void NoteRamStartLocked();
    // Whether a planned power cut hits this OUT request.
    bool PowerCutHitsLocked(bool in);

    std::vector<Port> mPorts;
    QByteArray mTunnelAnswer;
    int8_t mMajor = 1;
    int8_t mMinor = 0;
    QByteArray mInfoData;
    QByteArray mBridgeInfo;
    uint16_t mBatteryLevel = 0;
    uint8_t mBatteryFlags = 0;
    int mBatteryReplyLength = 10;
    QSet<uint8_t> mRefused;
    QSet<uint16_t> mRefusedFileCommands;
    int mOverAnnounce = 0;
    QVector<int> mPieces;
    int mNextPiece = 0;
    bool mFailNextRead = false;
    bool mStreaming = false;
    QByteArray mTunnelPending; // bytes written to the tunnel's OUT pipe not yet taken
    QVector<Request> mRequests;
    QVector<QByteArray> mDatasheetFiles;
    QVector<QByteArray> mLogFiles;
    std::map<uint16_t, qint64> mLogPositions;
    std::map<QString, QByteArray> mFiles;
    std::map<uint16_t, Handle> mHandles;
    std::map<uint16_t, uint16_t> mOpened; // open sequence number -> handle
    uint16_t mLastHandle = 0;
    QMap<uint8_t, QByteArray> mServiceReplies;
    QByteArray mJtagTdi; // TDI bits of the last shift, sent back as TDO
    std::function<int(int tms, int tdi)> mJtagChain;
    QSet<int> mAdapterPorts; // ports that stream adapter frames only
    std::shared_ptr<SimulatedBtModule> mBtModule;
    SimulatedModulonFirmware mFirmware{DeviceLock()};
    struct Restarts
    {
        bool enabled = false;
        RestartPlan plan;
        std::optional<Running> pending;
        int writesBeforeCut = -1; // -1: no cut planned
        Running running = Running::Application;
        QByteArray appData; // the application's device information text
        uint16_t ownVendor = 0;
        uint16_t ownProduct = 0;
    } mRestarts;
    std::vector<std::pair<QByteArray, QByteArray>> mRamPrograms; // program, device information text
};
