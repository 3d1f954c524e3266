/*
 * Keeps a list of nearby classic Bluetooth devices whose names pass a filter, and shares one
 * instance across the process. While scanning, its thread replaces the list after each inquiry;
 * when no thread runs, a request for the list makes one pass on the calling thread first.
 * mControlLock orders thread starts against those passes, while mRecordsLock covers just the list.
 */
#include "drivers/bluetooth/WinBTScanner.h"

#include "drivers/bluetooth/BTSocket.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// Guards the instance pointer and the radio it is made with.
QMutex gInstanceLock;
WinBTScanner* gInstance = nullptr;
std::shared_ptr<IClassicBluetooth> gRadio;

// One inquiry of the scan thread asks for 5 * 1.28 = 6.4 seconds.
constexpr int kInquiryMultiplier = 5;
constexpr double kInquiryUnitSeconds = 1.28;
constexpr unsigned long kPassPauseMs = 200;

} // namespace

void WinBTScanner::SetRadio(std::shared_ptr<IClassicBluetooth> radio)
{
    QMutexLocker lock(&gInstanceLock);
    // An instance made on another radio ends: the next GetInstance makes one on this radio.
    if (gInstance != nullptr && gInstance->mRadio != radio) {
        // Pointers handed out by GetInstance() dangle from here on. The destructor waits for the
        // scan thread, so this can block until a running inquiry ends.
        delete gInstance;
        gInstance = nullptr;
    }
    gRadio = std::move(radio);
}

WinBTScanner* WinBTScanner::GetInstance()
{
    QMutexLocker lock(&gInstanceLock);
    if (gInstance == nullptr) {
        if (gRadio == nullptr) {
            gRadio = CreateSystemClassicBluetooth();
        }
        gInstance = new WinBTScanner(gRadio);
    }
    return gInstance;
}

void WinBTScanner::DestroyInstance()
{
    QMutexLocker lock(&gInstanceLock);
    delete gInstance;
    gInstance = nullptr;
}

WinBTScanner::WinBTScanner(std::shared_ptr<IClassicBluetooth> radio) : mRadio(std::move(radio)) {}

WinBTScanner::~WinBTScanner()
{
    mStop = true;
    wait();
}

bool WinBTScanner::StartScan()
{
    QMutexLocker lock(&mControlLock);
    mStop = true;
    // The old thread must be gone before mStop is cleared, or it would miss the stop and start()
    // would do nothing on the running thread.
    wait();
    mStop = false;
    start();
    return true;
}

bool WinBTScanner::StopScan()
{
    // Does not wait: an inquiry under way finishes and still replaces the records.
    mStop = true;
    return true;
}

bool WinBTScanner::IsKeptName(const QString& name)
{
    if (name.contains(QStringLiteral("ADAM "))) {
        return true;
    }
    if (name.size() < 10) {
        return false;
    }
    // With at least 10 characters the indexes below are valid. "Unit A12345" is kept, as its tail
    // "A12345" has a non-digit first, then digits second and last; "Unit 123456" is dropped.
    const QString tail = name.right(6);
    return tail[1].isDigit() && tail[5].isDigit() && !tail[0].isDigit();
}

void WinBTScanner::Inquire(int multiplier)
{
    // The search blocks for the whole inquiry: it runs without the lock.
    const QVector<ClassicBluetoothDeviceInfo> found = mRadio->FindDevices(multiplier * kInquiryUnitSeconds);
    QMutexLocker lock(&mRecordsLock);
    mRecords.clear();
    for (const ClassicBluetoothDeviceInfo& info : found) {
        if (IsKeptName(info.name)) {
            mRecords.append(BTDeviceRecord{1, info.name, info});
        }
    }
}

void WinBTScanner::PassWhenIdle()
{
    // Held through the inquiry so that StartScan cannot start the thread in the middle of it.
    QMutexLocker lock(&mControlLock);
    if (!isRunning()) {
        Inquire(0);
    }
}

void WinBTScanner::run()
{
    Inquire(0);
    while (!mStop) {
        Inquire(kInquiryMultiplier);
        if (!mStop) {
            msleep(kPassPauseMs);
        }
    }
}

QVector<BTDeviceRecord> WinBTScanner::GetDeviceRecords()
{
    PassWhenIdle();
    QMutexLocker lock(&mRecordsLock);
    return mRecords;
}

void WinBTScanner::GetDevices(QVector<BTDeviceEntry>& devices)
{
    PassWhenIdle();
    {
        QMutexLocker lock(&mRecordsLock);
        for (const BTDeviceRecord& record : mRecords) {
            if (record.info.authenticated) {
                devices.append(BTDeviceEntry{record.name, 0, true, record.info.connected});
            }
        }
    }
    std::sort(devices.begin(), devices.end(),
              [](const BTDeviceEntry& a, const BTDeviceEntry& b) { return a.name < b.name; });
}

ISerialPort* WinBTScanner::CreateSerialPort()
{
    return new BTSocket();
}
