#pragma once

#include "drivers/api/ISerialPortEvents.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>

class IBLEDevice;
class IKorvoBLEDriverEvents;
class ISerialPort;

// One laboratory balance on a USB serial adapter or behind a Bluetooth LE adapter: sends the balance's
// text commands, assembles its reply lines, converts readings in any of its units to grams and polls it
// on its own thread at a whole-second period, queueing the readings for the balance interface.
class OhausBalanceDriver : public QThread, public ISerialPortEvents, public IBLEDeviceEvents
{
public:
    // Milliseconds of a monotonic clock, wrapping at 2^32; the system's when empty.
    using TickSource = std::function<uint32_t()>;

    explicit OhausBalanceDriver(TickSource ticks = {});
    // Stops the port's receive thread or lets the device go (waiting for an event being delivered),
    // wakes the poll thread and joins it.
    ~OhausBalanceDriver() override;
    OhausBalanceDriver(const OhausBalanceDriver&) = delete;
    OhausBalanceDriver& operator=(const OhausBalanceDriver&) = delete;

    // Not owned; receives link failures on the port's receive thread or the device's transport thread.
    void SetEventSink(IKorvoBLEDriverEvents* owner);
    // Not owned; must outlive the driver or be closed with it.
    void SetSerialPort(ISerialPort* port);
    // With a port: opens and configures it for the adapter's balance kind. Without: finds the Bluetooth
    // LE device of that name through the scanners and connects it. Then starts the poll thread.
    bool Open(const QString& name);
    // Ends the receive and poll threads without waiting for the poll thread; lets a device go.
    bool Close();
    // Readings every period from now on, the first at once; 0 s takes none.
    bool StartPolling(int32_t seconds);
    bool StopPolling();
    bool IsPolling() const;
    // The readings in grams queued since the last call.
    void TakeReadings(QVector<double>& grams);
    // One reading now; false, with grams unchanged, when the balance did not answer or sent no reading.
    bool ReadWeightNow(double& grams);
    // The balance kind for a serial port, a plain port name counting as one; else the device name.
    QString GetDisplayName() const;
    ISerialPort* GetSerialPort() const { return mPort; }
    // The connected Bluetooth LE balance (owned by its scanner); null for a serial one or once lost.
    IBLEDevice* GetBLEDevice() const { return mDevice.load(); }
    // The balance was reached over Bluetooth LE, whether or not the link still stands.
    bool IsBluetooth() const { return mBluetooth; }
    // 1 and 2 the FTDI adapters' kinds, 3 the CH340 balance that sends lines by itself, 0 unknown.
    int32_t GetBalanceType() const { return mBalanceType; }
    // Tick of the last received bytes or of the polling start; 0 until then.
    uint32_t GetLastDataTick() const { return mLastDataTick; }

    // A reading line ("-12.5 oz") in grams; false, with grams unchanged, when it holds none.
    static bool ParseReading(const QString& text, double& grams);
    // The balance kind of an adapter's hardware id; 0 when it is none of them.
    static int32_t BalanceTypeOfHardwareId(const QString& hardwareId);

    void OnSerialData(const char* data, int count) override;
    void OnSerialError(int code) override;

    // The device's events, on its transport's thread: replies of any characteristic are line bytes.
    void OnData(uint32_t charId, const uint8_t* bytes, int size) override;
    void OnLinkError(int code) override;
    void OnError(uint32_t charId, int code) override;
    void OnConnected() override {}
    void OnDisconnected(int code) override;

    // Bluetooth LE balances take commands on this characteristic and notify their replies.
    static constexpr uint32_t kCommandCharacteristic = 0x6EC399CD;

protected:
    void run() override;

private:
    bool OpenBluetooth(const QString& name);
    bool SendBalanceCommand(const QByteArray& command, QString* reply);
    // Detaches from the device, if any, disconnecting it first when asked.
    void ReleaseDevice(bool disconnect);
    void TakeOneReading();
    void OnLine(const QString& line);
    uint32_t Ticks() const;

    static constexpr int kLineCapacity = 32;
    char mLineBuffer[kLineCapacity] = {};
    int mLineLength = 0;
    std::atomic<int32_t> mBalanceType{1};
    std::atomic<IKorvoBLEDriverEvents*> mOwner{nullptr}; // not owned
    QString mName;
    ISerialPort* mPort = nullptr;              // not owned
    std::atomic<IBLEDevice*> mDevice{nullptr}; // not owned: its scanner keeps it
    std::atomic<bool> mBluetooth{false};
    TickSource mTicks;

    // Poll state, guarded by mPollMutex so the loop misses no wake-up.
    mutable QMutex mPollMutex;
    QWaitCondition mPollCondition;
    bool mPolling = false;
    int32_t mPollPeriodS = 0;
    int64_t mNextDueMs = 0;
    std::atomic<bool> mStop{false};

    QMutex mReadingsMutex;
    QVector<double> mReadings;

    QMutex mCommandMutex;
    int64_t mLastCommandMs = INT64_MIN / 2;

    std::atomic<uint32_t> mLastDataTick{0};

    // The reply a command waits for and the last complete line, handed over from the receive thread.
    QMutex mReplyMutex;
    QWaitCondition mReplyCondition;
    QString* mReplyTarget = nullptr; // not owned
    bool mReplyReady = false;
    QString mLastLine;
};
