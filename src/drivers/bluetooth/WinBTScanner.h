#pragma once

#include "drivers/bluetooth/IBTScanner.h"
#include "platform/bluetooth/IClassicBluetooth.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

// One classic device the scanner kept.
struct BTDeviceRecord
{
    int32_t kind = 1;
    QString name;
    ClassicBluetoothDeviceInfo info;
};

// The process-wide classic Bluetooth scanner: a thread of repeated inquiries keeping the devices
// whose names look like the maker's interfaces.
class WinBTScanner : public QThread, public IBTScanner
{
public:
    // The radio the instance is made with; the system's own when none was set. An existing instance on
    // another radio is destroyed.
    static void SetRadio(std::shared_ptr<IClassicBluetooth> radio);
    static WinBTScanner* GetInstance();
    static IBTScanner* GetScanner() { return GetInstance(); }
    static void DestroyInstance();

    bool StartScan() override;
    bool StopScan() override;
    void GetDevices(QVector<BTDeviceEntry>& devices) override;
    ISerialPort* CreateSerialPort() override;

    QVector<BTDeviceRecord> GetDeviceRecords();
    IClassicBluetooth& Radio() { return *mRadio; }
    // Whether a device of that name is one of ours.
    static bool IsKeptName(const QString& name);

protected:
    void run() override;

private:
    explicit WinBTScanner(std::shared_ptr<IClassicBluetooth> radio);
    ~WinBTScanner() override;
    void Inquire(int multiplier);
    void PassWhenIdle();

    std::shared_ptr<IClassicBluetooth> mRadio;
    std::atomic<bool> mStop{false};
    QMutex mRecordsLock;
    QVector<BTDeviceRecord> mRecords;
    // Serialises StartScan and the idle pass against thread starts.
    QMutex mControlLock;
};
