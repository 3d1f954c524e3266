#pragma once

#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IBLEDevice;
class IBLEScanner;
class IKorvoBLEDriverEvents;
class UsbDriver;

// What GET_USB_BLE_INFO reports; the defaults stand where the device supplies nothing.
struct ConnectionInfo
{
    bool connected = false;
    uint32_t uid = 0;
    int32_t tx = 20; // the device's transmit packet size
    int32_t rx = 20; // its receive packet size
    int32_t intervalMs = 0;
    int32_t heap = 0;
    bool extended = false;
};

// Nine cap coefficients of a dissolved-oxygen probe, in register order.
struct OdoCapCoefficients
{
    double values[9] = {};
};

// The command protocol of the wireless sensors and interfaces, over any IBLEDevice: commands and
// their generic responses, sample streams, memory transfers, tunnels and device commands.
class KorvoBLEDriver : public IBLEDeviceEvents
{
public:
    enum Command : uint8_t
    {
        NOP = 0,
        SET_SAMPLE_PERIOD = 1,
        SET_SAMPLE_SIZE = 2,
        WRITE_DEVICE_NAME = 3,
        READ_DEVICE_NAME = 4,
        READ_ONE_SAMPLE = 5,
        START_SAMPLING = 6,
        STOP_SAMPLING = 7,
        REQUEST_SENSOR_ID = 8,
        START_BURST_XFER = 9,
        WRITE_BURST_DATA = 10,
        BURST_DATA_DONE = 11,
        RESEND_BURST_DATA = 12,
        ERASE_FLASH = 13,
        XFER_BURST_RAM = 14,
        XFER_MDN_SPI_DATA = 15,
        DO_FIRMWARE_UPGRADE = 16,
        DISCONNECT = 17,
        POWER_OFF = 18,
        IS_SPI_SENSOR_DETECTED = 19,
        SET_LEDS = 20,
        GET_FIRMWARE_VERSION = 21,
        TEST_WATCHDOG = 22,
        SET_IDLE_TIMEOUTS = 23,
        REQUEST_BATTERY_INFO = 24,
        LOG_START = 25,
        LOG_STOP = 32,
        LOG_DELETE = 33,
        LOG_STATUS = 34,
        SYNC = 35,
        WRITE_NVR = 36,
        READ_NVR = 37,
        DELETE_NVR = 38,
        GET_USB_BLE_INFO = 39,
        SET_RANGE = 40,
        SET_TRIGGER_MODE = 41,
        XFER_ACCESSORY_CMD = 42,
        SET_ACCESSORY_PORT = 43,
        LOAD_FLASH_CAL_DATA = 44,
        ENABLE_RAW_DATA = 45,
        START_SYNC_SCAN = 46,
        STOP_SYNC_SCAN = 47,
        SEND_SYNC_EVTS = 48,
        SEND_SYNC_ADVERT = 49,
        READ_SYS_TSTAMP = 50,
        READ_SYNC_TSTAMPS0 = 51,
        READ_SYNC_TSTAMPS1 = 52,
        RW_CO2_RAW_CMD = 53,
        LIGHT_SOURCE_CMD = 54,
        CUSTOM_CMD = 55,
        LOCAL_CAL_CMD = 56,
        GPS_CMD = 57,
        SET_COMPRESSION = 58,
        LOCATE = 59,
        LOG_ERASE_MEM = 60,
        EXECUTE_KORVOCODE = 61,
        READ_KORVOCODE_STATUS = 62,
        XFER_EXT_ACCESSORY_CMD = 63,
        ACK_EVENT = 64,
        GET_FW_GENERATION = 65,
        UNLOCK_UPGRADE = 66,
        PROBE_MAX_PACKET_SIZE = 72,
        SET_MAX_PACKET_SIZE = 73,
        BLE_USB_SETUP_CMD = 81,
        BLE_USB_OUT_CMD = 82,
        BLE_USB_IN_CMD = 83,
        BLE_USB_STATUS_CMD = 84,
        BLE_USB_RESEND_CMD = 85,
        DISPLAY_CMD = 86,
        SEND_JTAG_BIT = 87,
        SEND_JTAG_BITS = 88,
        COMMAND_89 = 89,
    };

    // Characteristic roles within a service.
    enum Role : uint8_t
    {
        kRoleReadRequest = 1,
        kRoleCommand = 2,
        kRoleResponse = 3,
        kRoleSamples = 4,
        kRoleSampleAck = 5,
    };

    static constexpr uint32_t kCharBase = 0x4A000000u;
    static constexpr int kChannelCount = 4;
    static constexpr int kMaxResponseData = 140;
    static constexpr int kDefaultPacketSize = 20;
    static constexpr int kExtendedPacketSize = 140;

    static uint32_t CharacteristicId(uint8_t service, uint8_t role)
    {
        return kCharBase | (uint32_t(service) << 8) | role;
    }

    // One measurement channel's stream: the reordering window, the decoder and the samples waiting
    // to be read. The transport thread writes, the polling thread reads under mutex.
    struct ChannelState
    {
        bool compressed = false;
        uint32_t shift = 0;
        int32_t previous = 0;
        uint32_t delta = 0;
        int32_t extensionBytes = 0;
        int32_t extensionReceived = 0;
        uint32_t signMask = 0;
        std::atomic<bool> triggered{false};
        std::atomic<bool> burstEnded{false};
        QMutex mutex;
        QByteArray output;
        uint32_t burstTimestamp = 0xFFFFFFFFu;
        int32_t lastProcessed = 31;
        int32_t lastRecvd = 31;
        int32_t sinceAck = 0;
        int32_t cacheSize = 32;
        uint32_t sequenceMask = 31;
        std::array<QByteArray, 32> cache;

        void Reset();
    };

    // Where Connect, and every other driver that connects by name, looks for a device: the relay's
    // scanner first, then the dongle's (BLEDeviceLookup).
    static void SetScanners(IBLEScanner* relay, IBLEScanner* dongle);
    // Makes the device that carries the protocol over a sensor's USB cable, bound to that driver.
    using CableDeviceFactory = std::function<std::unique_ptr<IBLEDevice>(UsbDriver&)>;
    static void SetCableDeviceFactory(CableDeviceFactory factory);
    // The host clock of time synchronisation in milliseconds; null restores the shared stopwatch.
    using HostClock = std::function<double()>;
    static void SetHostClock(HostClock clock);

    KorvoBLEDriver();
    ~KorvoBLEDriver() override;
    KorvoBLEDriver(const KorvoBLEDriver&) = delete;
    KorvoBLEDriver& operator=(const KorvoBLEDriver&) = delete;

    // Life and binding.
    bool Connect(const QString& name);
    void AttachDevice(IBLEDevice* device);
    void SetUsbDriver(UsbDriver* usbDriver, bool readName);
    // The cable the driver speaks through; null over the air.
    UsbDriver* GetUsbDriver() const { return mUsbDriver; }
    virtual void SetEventHandler(IKorvoBLEDriverEvents* handler);
    bool Disconnect();
    virtual int GetDeviceKind() const;
    QString GetAddress() const;
    virtual bool GetConnectionInfo(ConnectionInfo& info);
    int32_t GetBurstBlockSize(bool toHost) const;

    // The command channel.
    bool SendCommand(uint8_t service, uint8_t command, const uint8_t* parameters, int32_t length,
                     bool needResponse, int32_t timeoutMs);
    void AwaitResponse(int32_t timeoutMs);
    bool WriteCharacteristic(uint8_t service, uint8_t role, const uint8_t* bytes, int32_t size,
                             bool needResponse);
    bool RequestRead(uint8_t service, uint8_t role, int32_t size);
    bool RequestRead();
    static QString GetCommandName(uint8_t code);
    bool SubscribeCharacteristic(uint8_t service, uint8_t role, bool enable);
    bool ProbePacketSize(uint8_t size);
    bool SetMaxPacketSize(uint8_t size);

    // Sampling and time synchronisation.
    bool SetSamplePeriod(int c, uint32_t period, uint8_t size, bool resetOnStart);
    bool SetSampleSize(int c, uint16_t size);
    bool ReadOneSample(int c, uint8_t* destination, int size);
    bool StartSampling(const uint16_t* values, int count);
    bool StopSampling();
    bool RequestSensorIds(int c);
    virtual bool RequestSensorIdsQuick(int c, int timeoutMs);
    bool SetTriggerMode(int c, uint16_t mode, uint16_t level, uint16_t pre, uint16_t post, uint8_t option);
    bool SetCompression(int c, bool enable, uint8_t shift);
    bool StartSyncScan(const QString& name);
    bool StopSyncScan();
    bool SendSyncEvents(uint8_t count, uint32_t word1, uint32_t word2);
    bool ReadSysTimestamp(uint32_t& out1, uint32_t& out2);
    bool ReadSyncTimestamps(bool second, QVector<int32_t>& values);
    void ReadSamples(int c, uint8_t* destination, int maxBytes, int sampleSize, int& length);
    int32_t GetAvailableBytes(int c);
    bool SendSampleAck(int c, uint8_t lastPkt, uint32_t missing);

    // Memory transfers, records, logging and identity.
    bool BurstRead(uint8_t* destination, int size);
    bool BurstWrite(const uint8_t* source, int size);
    bool TransferBurstRam(bool toHost, uint8_t location, uint32_t address, uint16_t count,
                          uint16_t* resultWord);
    bool EraseFlash(uint32_t address, uint16_t count, uint8_t option);
    bool DoFirmwareUpgrade(uint32_t address);
    bool UnlockUpgrade(uint8_t value);
    bool GetFirmwareVersion(int& major, int& minor, QString* text);
    int32_t GetFirmwareGeneration();
    virtual QString ReadDeviceName(int selector);
    bool WriteDeviceName(const QString& name);
    virtual bool ReadNvr(int tag, uint8_t* destination, int count, int& length);
    virtual bool WriteNvr(int tag, const uint8_t* source, int length);
    bool DeleteNvr(int tag);
    bool StartLogging(uint64_t startMs, uint8_t flag);
    bool StopLogging();
    bool DeleteLoggedData();
    bool EraseLogMemory();
    virtual bool GetLogStatus(bool& logging, bool& configured, int32_t& loggedBytes, int32_t& capacity);

    // Tunnels and bridges.
    int32_t UsbControlIn(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* destination, int length,
                         int& actual);
    int32_t UsbControlOut(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const uint8_t* source,
                          int length);
    bool XferSingleModulonSpiData(int c, const uint8_t* source, int writeCount, uint8_t* destination,
                                  int readCount);
    bool XferModulonSpiData(int c, const uint8_t* source, int writeCount, uint8_t* destination,
                            int readCount);
    bool IsSpiSensorDetected();
    bool JtagBit(bool tms, bool tdi, bool* tdo);
    bool JtagBits(int count, const uint8_t* tmsBits, const uint8_t* tdiBits, uint8_t* tdoBits);
    bool SendAccessoryCommand(uint8_t* buffer, int length);
    bool SendChannelAccessoryCommand(uint8_t a, uint8_t b);
    bool TransferAccessory(uint8_t service, uint8_t address, const uint8_t* command, int commandLength,
                           uint8_t* reply, int replyLength, int burstLength);
    int32_t SetAccessoryPort(uint8_t value);
    bool SerialBridge(uint8_t operation, const uint8_t* data, int length);
    bool SerialRead(uint8_t* destination, int maximum, int& length);
    bool SerialWrite(const uint8_t* bytes, int length, bool deferred);
    bool SetSerialSpeed(int bitsPerSecond);
    bool Co2ZeroCalibration();
    bool Co2SpanCalibration(uint16_t value);
    bool Co2WriteRam(const uint8_t* bytes, int length);
    bool WriteOdoCapCoefficients(const OdoCapCoefficients& coefficients);
    bool ReadOdoCapCoefficients(OdoCapCoefficients& coefficients);
    double ReadOdoPressure();
    static uint16_t ModbusCrc16(const uint8_t* bytes, int length);

    // Device commands. A custom command's parameters start with its sub-code.
    bool SendCustomCommand(const uint8_t* parameters, int length, bool lock, int timeoutMs = 1000);
    bool SendNop();
    bool RequestBatteryInfo();
    bool SetLeds(uint16_t value);
    bool PowerOff();
    bool RequestDisconnect();
    bool TestWatchdog(bool withParameter);
    bool AckEvent(uint32_t value);
    bool SetRange(int c, uint8_t range, uint8_t option);
    bool EnableRawData(int c, uint16_t value);
    bool LoadFlashCalData(uint8_t service, uint8_t value);
    bool LocalCalCommand(int c, uint8_t step);
    bool SetLightSource(uint8_t item, uint8_t value);
    bool SetLightSourceData(uint8_t item, const uint8_t* bytes, int length);
    bool LightSourceQuery();
    bool SetDisplayMode(uint8_t mode);
    bool SetDisplayValues(uint8_t a, uint8_t b, uint8_t c);
    bool SetDisplayText(uint8_t a, uint8_t b, uint8_t c, const QByteArray& text);
    int32_t GpsQuery(uint8_t item);
    bool Locate();
    bool ExecuteKorvocode(uint8_t a, uint8_t b);
    bool ReadKorvocodeStatus(bool& running, uint8_t& status, bool& flag);
    bool SendCommand89(uint8_t a, uint8_t b);

    // Forms the hardware root and sensors call today; each maps onto the operations above.
    virtual bool GetConnectionInfo(bool& connectedOverAir);
    virtual bool GetLogStatus(bool& logging, bool& storedFlag, int32_t& points);
    virtual bool SendAccessoryCommand(uint8_t command, QByteArray& buffer);
    virtual bool ReadNvr(int tag, int32_t& value);
    virtual bool WriteOdoCapCoefficients(const float* nineCoefficients, uint16_t checksum);

    // State the interface layer and tests read.
    int32_t GetSyncOffset() const { return mSyncOffset.load(); }
    int32_t GetSendPacketSize() const { return mSendPacketSize; }
    int32_t GetReceivePacketSize() const { return mReceivePacketSize; }
    bool IsLinkExtended() const { return mLinkExtended; }
    int32_t GetResponseError() const;
    IBLEDevice* GetDevice() const { return mDevice; }

    // IBLEDeviceEvents, on the transport thread.
    void OnData(uint32_t charId, const uint8_t* bytes, int size) override;
    void OnLinkError(int code) override;
    void OnError(uint32_t charId, int code) override;
    void OnConnected() override;
    void OnDisconnected(int code) override;

private:
    void NegotiatePacketSize();
    void ReleaseDevice();
    void ClearLinkLost();
    // Ends a waiting exchange at once.
    void MarkLinkLost();
    bool SendFormN(uint8_t service, uint8_t command, const uint8_t* parameters, int length,
                   bool needResponse);
    bool SendFormT(uint8_t service, uint8_t command, const uint8_t* parameters, int length, int timeoutMs);
    bool SendFormA(uint8_t service, uint8_t command, const uint8_t* parameters, int length, int timeoutMs);
    ChannelState* Channel(int c) const;

    // Receive paths, on the transport thread.
    void OnGenericResponse(const uint8_t* bytes, int size);
    void OnSyncStamp(const uint8_t* bytes, int size);
    void OnSampleData(int c, const uint8_t* bytes, int size);
    void OnBurstBeginPacket(int c, const uint8_t* bytes, int size);
    void OnBurstEndPacket(int c);
    void DecodeInto(ChannelState& channel, const uint8_t* bytes, int size);
    // Decoded samples on their way into a channel's output.
    struct DeltaSink
    {
        ChannelState& channel;
        std::array<char, 256> buffer;
        int used;
        bool trace;
    };
    void EmitDelta(DeltaSink& sink);
    void OnBurstData(const uint8_t* bytes, int size);
    void OnBurstDone(const uint8_t* bytes, int size);
    void OnTunnelInData(const uint8_t* bytes, int size);
    void OnTunnelStatus(const uint8_t* bytes, int size);

    UsbDriver* mUsbDriver = nullptr; // not owned
    // Owned (deleted here) while mUsbDriver is set; otherwise borrowed from a scanner and released.
    std::atomic<IBLEDevice*> mDevice{nullptr};
    std::atomic<IKorvoBLEDriverEvents*> mEventHandler{nullptr}; // not owned
    std::atomic<int32_t> mSyncOffset{-1};
    std::atomic<int32_t> mSyncMax{0};
    std::atomic<int32_t> mSyncMin{0};
    std::array<std::unique_ptr<ChannelState>, kChannelCount> mChannels;
    int32_t mSendPacketSize = kDefaultPacketSize;
    int32_t mReceivePacketSize = kDefaultPacketSize;
    bool mLinkExtended = false;
    QString mAddress;

    // Burst transfers.
    std::atomic<uint32_t> mBurstMissing{0};
    uint8_t* mBurstBuffer = nullptr; // not owned; the caller's destination during a read
    int32_t mBurstTotal = 0;
    int32_t mBurstPacketSize = 0;
    std::atomic<bool> mBurstDone{false};
    uint16_t mBurstChecksum = 0;

    // Tunnelled USB transfers.
    int32_t mUsbInActual = 0;
    std::bitset<256> mUsbInReceived;

    std::atomic<int32_t> mPendingCommand{0};
    int32_t mResponseError = 0;
    int32_t mResponseLength = 0;
    uint8_t mResponseData[kMaxResponseData] = {};
    // Set when the link goes while a caller waits, so the wait ends at once.
    bool mLinkLost = false;
    QMutex mCommandMutex;
    QWaitCondition mResponseCondition;
    mutable QMutex mResponseMutex;

    // ---- Added with the memory, tunnel and device command bodies ----
public:
    // Single burst packets, sent without the command lock.
    bool StartBurstTransfer(uint8_t direction, uint16_t total, uint8_t packetSize);
    bool SendBurstData(uint8_t index, const uint8_t* data, int length);
    bool SendBurstDone(uint32_t missing);
    bool Co2ReadFirmwareVersion(int& number);
    bool ReadOdoVersions(uint16_t& first, uint16_t& second, QString& serial);
    bool ReadOdoUserCal(double& first, double& second);
    bool ReadOdoSample(double& first, double& second);
    // A custom command with its sub-code first; result, when given, receives the result bytes.
    bool SendCustomCommand(const std::vector<uint8_t>& parameters, bool lock, int timeoutMs = 1000,
                           std::vector<uint8_t>* result = nullptr);
    bool SetOutputWaveType(uint8_t type);
    // Sub-code 2 carries the value in 32 bits; 4 and 10 in 16 bits, with values below 3 and 20 sent as 0.
    bool SetOutputFrequency(uint8_t subCode, uint32_t value);
    bool SetOutputEnabled(bool enabled);
    // Sub-code 1 with 1000, or 0 when the flag is set.
    bool SetCustomFlagValue(bool flag);
    // Sub-code 1 alone: the 16-bit result when it has exactly 2 bytes, else 0; -1 on failure.
    int32_t ReadCustomWord();
    // A sub-code alone: result byte 0, or -1 on failure or without result.
    int32_t ReadCustomByte(uint8_t subCode);
    bool ReadStepperInfo(int32_t values[4]);
    bool ReadServoInfo(bool& first, bool& second);
    bool ReadOvercurrentState();
    // Further custom forms the devices understand; nothing in the program sends them yet.
    // Sub-code 1 with two bytes, 3000 ms: the 16-bit result when it has exactly 2 bytes, else 0; -1 on
    // failure.
    int32_t ReadCustomWord(uint8_t a, uint8_t b);
    // Sub-code 1 alone: result byte 0, or 0 on failure or without result.
    int32_t ReadCustomByteOrZero();
    // Sub-code 1 alone: the signed 16-bit result / 100 when it has exactly 2 bytes, else 0.
    double ReadCustomHundredths();
    // Sub-code 2 alone: three 16-bit values at result bytes 0, 2 and 4 when the result has more than 5.
    bool ReadCustomWords(uint16_t values[3]);
    // Sub-codes 6, 7 and 16 with a 16-bit value; 8, 10, 11, 12 and 13 with a byte.
    bool SendCustomWord(uint8_t subCode, uint16_t value);
    bool SendCustomByte(uint8_t subCode, uint8_t value);
    // Sub-code 14: bits 0 and 1 of result byte 0.
    bool ReadI2CPinInfo(bool& first, bool& second);
    // Sub-code 14: result byte 1 + 0x10000 when result byte 0 is not 0, else 0.
    int32_t ReadCustomFlaggedByte();
    // Sub-code 0xA3 with the byte 0x5C.
    bool SendCustomA3();

private:
    bool SendFormN(uint8_t service, uint8_t command, const std::vector<uint8_t>& parameters,
                   bool needResponse = false);
    bool SendFormT(uint8_t service, uint8_t command, const std::vector<uint8_t>& parameters, int timeoutMs);
    bool SendFormA(uint8_t service, uint8_t command, const std::vector<uint8_t>& parameters, int timeoutMs);
    // The last generic response's result bytes, read under the response lock.
    std::vector<uint8_t> ResponseBytes() const;
    bool WaitForBurstDone(int timeoutMs);
    bool OdoTransmit(const std::vector<uint8_t>& frame, const char* failure);
    bool OdoReceive(uint8_t* buffer, int maximum, int& length);
    bool ReadOdoFloatPair(uint8_t registerHigh, const char* sendFailure, const char* readFailure, double& a,
                          double& b);
};
