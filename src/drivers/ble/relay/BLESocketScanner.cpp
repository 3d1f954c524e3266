/*
 * Runs the companion Bluetooth LE program and keeps the list of devices it reports. Requests leave
 * on the caller's thread through WinBLEClient, while reports and events come back on the client's
 * io thread and are matched to a device by name. Both sides meet in mDevices, guarded by mMutex.
 * Since the io thread also reads the Acks, no request that waits for one may be sent with mMutex
 * held: an event ahead of the Ack would block on the lock and the request would time out.
 */
#include "drivers/ble/relay/BLESocketScanner.h"

#include "core/locale/ZLocaleSettings.h"
#include "drivers/ble/common/RelayCodec.h"
#include "platform/process/OwnProgramProcesses.h"
#include "platform/process/ProgramPidFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMutex>

#include <algorithm>
#include <utility>

namespace {

// Guards the instance pointer and the pending settings. It is held through the whole construction
// and destruction of the scanner, and QMutex is not recursive, so code reached from either must
// not call the static functions below.
QMutex gSocketScannerLock;

// The companion builds file names from the code: only a code of the loaded language list is passed on.
bool IsKnownLanguageCode(const QString& code)
{
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    QStringList names;
    locale.GetLanguageNames(names, false);
    // The names serve only as a count: the loop relies on entry i of the name list and
    // abbreviation i meaning the same language. An empty code is refused even if some language has
    // an empty abbreviation.
    for (int i = 0; i < names.size(); ++i) {
        if (!code.isEmpty() && locale.GetAbbreviationAt(i) == code) {
            return true;
        }
    }
    return false;
}

BLESocketScanner* gSocketScanner = nullptr;
BLESocketScannerSettings gSocketScannerSettings;

} // namespace

BLESocketScanner* BLESocketScanner::GetInstance()
{
    QMutexLocker lock(&gSocketScannerLock);
    if (gSocketScanner == nullptr) {
        // The exchange uses the pending settings up: after DestroyInstance, the next instance
        // starts from defaults unless SetSettings is called again. Construction can wait up to
        // linkWaitMs for the companion, and other callers of these statics wait with it.
        gSocketScanner = new BLESocketScanner(std::exchange(gSocketScannerSettings, {}));
    }
    return gSocketScanner;
}

BLESocketScanner* BLESocketScanner::PeekInstance()
{
    QMutexLocker lock(&gSocketScannerLock);
    return gSocketScanner;
}

void BLESocketScanner::DestroyInstance()
{
    QMutexLocker lock(&gSocketScannerLock);
    delete std::exchange(gSocketScanner, nullptr);
}

void BLESocketScanner::SetSettings(BLESocketScannerSettings settings)
{
    QMutexLocker lock(&gSocketScannerLock);
    gSocketScannerSettings = std::move(settings);
}

// The base class is initialised first, so settings.ticks is read before the move. The members
// after mSettings read from mSettings and not from the moved parameter, which relies on mSettings
// being declared before them.
BLESocketScanner::BLESocketScanner(BLESocketScannerSettings settings)
    : ZBLEScanner(settings.ticks), mSettings(std::move(settings)),
      mProcesses(mSettings.processes != nullptr ? *mSettings.processes : GetSystemOwnProgramProcesses()),
      mProgramPath(mSettings.programPath), mPidFilePath(mSettings.pidFilePath)
{
    if (mProgramPath.isEmpty()) {
        mProgramPath = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kProgramName));
    }
    if (mPidFilePath.isEmpty()) {
        mPidFilePath = ProgramPidFile::DefaultPath(QLatin1String(kProgramName));
    }
    qDebug().noquote() << "Win BLE server location" << mProgramPath;
    StartRelayProgram();
    {
        // Reports may arrive as soon as the client runs; they wait here until it is known.
        QMutexLocker lock(&mMutex);
        mClient = new WinBLEClient(this, mSettings.client);
    }
    // Without a started companion the wait is skipped, but the client exists all the same, so
    // later requests simply return false instead of meeting a null pointer.
    if (mRelayPid > 0 && !mClient->WaitForLink(mSettings.linkWaitMs)) {
        qWarning() << "The BLE server process did not link up; Bluetooth LE requests will fail";
    }
}

BLESocketScanner::~BLESocketScanner()
{
    // Last first: each disconnect waits for the relay without holding the list lock, so the client
    // can still deliver events meanwhile.
    for (;;) {
        BLESocketDevice* device = nullptr;
        {
            QMutexLocker lock(&mMutex);
            if (mDevices.isEmpty()) {
                break;
            }
            device = static_cast<BLESocketDevice*>(mDevices.last());
        }
        device->Disconnect();
        // Removal and deletion share one hold of the lock, so an event on the io thread either
        // finds the device whole or does not find it.
        QMutexLocker lock(&mMutex);
        mDevices.removeOne(device);
        delete device;
    }
    // Deleting the client joins its io thread, so no callback can reach this object once the line
    // is done. It comes after the device loop because the disconnects above still need the client.
    delete mClient;
    mClient = nullptr;
    EndRelayProgram();
}

// A copy that an earlier run left behind is ended only when our own pid file names it and that id
// still runs this program: never a process found by its name alone.
void BLESocketScanner::StartRelayProgram()
{
    const ProgramPidFile pidFile(mPidFilePath);
    const qint64 leftover = pidFile.Read();
    if (leftover > 0 && mProcesses.IsRunning(leftover, mProgramPath)) {
        qDebug() << "Ending the BLE server left by an earlier run, process" << leftover;
        mProcesses.End(leftover, mProgramPath);
    }
    // Removed before the start, so a failed start does not leave a file naming a process that is
    // not ours.
    pidFile.Remove();

    // No command line: the companion finds its log folder, beside ours, by itself.
    QString error;
    mRelayPid = mProcesses.Start(mProgramPath, QStringList(), error);
    if (mRelayPid <= 0) {
        qWarning().noquote() << "Failed to start the server process" << error;
        mRelayPid = -1;
        return;
    }
    // A failed write is only logged: this run works as usual, but a later run could not find this
    // companion if it were left behind.
    if (!pidFile.Write(mRelayPid)) {
        qWarning().noquote() << "Cannot record the BLE server process in" << mPidFilePath;
    }
}

void BLESocketScanner::EndRelayProgram()
{
    if (mRelayPid <= 0) {
        return;
    }
    if (!mProcesses.End(mRelayPid, mProgramPath)) {
        // The pid file stays in place here, so the next start can still find the process and end
        // it.
        qWarning() << "The BLE server process" << mRelayPid << "did not end";
        return;
    }
    const ProgramPidFile pidFile(mPidFilePath);
    // The file is removed only while it names our process; another run may have written its own id
    // there since.
    if (pidFile.Read() == mRelayPid) {
        pidFile.Remove();
    }
    mRelayPid = -1;
}

bool BLESocketScanner::StartScan()
{
    {
        QMutexLocker lock(&mMutex);
        // Walks backwards so that removeAt shifts only entries already visited.
        for (int i = mDevices.size() - 1; i >= 0; --i) {
            IBLEDevice* device = mDevices[i];
            // A claimed device is held by a driver: deleting it would leave that driver dangling.
            if (device->mConnected.load() || device->mClaimed.load()) {
                continue;
            }
            mDevices.removeAt(i);
            delete device;
        }
    }
    const bool accepted =
        mClient->Send(RelayCodec::Frame(RelayStartScan{}), true, mSettings.timeouts.requestMs);
    // Warns only when the answer changes to a refusal: None or Accepted followed by Refused logs
    // once, and further refusals stay quiet. A time-out or a link that is down also counts as
    // Refused.
    const ScanAnswer before = mScanAnswer.exchange(accepted ? ScanAnswer::Accepted : ScanAnswer::Refused);
    if (!accepted && before != ScanAnswer::Refused) {
        qWarning() << "Bluetooth LE through the BLE server is not available: it refused to scan";
    }
    return accepted;
}

bool BLESocketScanner::IsAvailable()
{
    if (mClient->GetLinkState() != WinBLEClient::LinkState::Up) {
        return false;
    }
    // The probe runs only while no scan start has been answered; afterwards the stored answer is
    // used. As it goes through StartScan, it also drops the devices that are neither connected nor
    // claimed.
    if (mScanAnswer.load() == ScanAnswer::None) {
        StartScan();
        StopScan();
    }
    return mScanAnswer.load() == ScanAnswer::Accepted;
}

bool BLESocketScanner::StopScan()
{
    mClient->Send(RelayCodec::Frame(RelayStopScan{}), true, mSettings.timeouts.requestMs);
    return true;
}

bool BLESocketScanner::Advertise(const QString&)
{
    return false;
}

void BLESocketScanner::RemoveDevice(IBLEDevice* device)
{
    QVector<IBLEDevice*> removed;
    {
        QMutexLocker lock(&mMutex);
        if (device == nullptr) {
            // Null means all devices. Reversing first makes the loop below delete the newest
            // device first, the same order as in the destructor.
            std::reverse(mDevices.begin(), mDevices.end());
            removed.swap(mDevices);
        } else {
            const int index = mDevices.lastIndexOf(device);
            // A pointer that is not in the list is left alone, so removing a device twice does not
            // delete it twice.
            if (index < 0) {
                return;
            }
            removed.append(mDevices.takeAt(index));
        }
    }
    for (IBLEDevice* gone : removed) {
        delete gone;
    }
}

bool BLESocketScanner::SetLanguage(const QString& code)
{
    if (!IsKnownLanguageCode(code)) {
        qWarning().noquote() << "BLE server language refused, not a known language:" << code;
        return false;
    }
    return mClient->Send(RelayCodec::Frame(RelaySetLanguage{QString(), code}), true,
                         mSettings.timeouts.requestMs);
}

void BLESocketScanner::AddReportedDevice(const BLEScanRecord& record)
{
    QMutexLocker lock(&mMutex);
    // The name is the identity of a device: a further report under a listed name changes nothing.
    if (FindDeviceLocked(record.name) != nullptr) {
        return;
    }
    auto* device = new BLESocketDevice(mSettings.ticks, mSettings.timeouts);
    device->mName = record.name;
    device->mInterfaceType = record.interfaceType;
    device->mInterfaceSubType = record.interfaceSubType;
    device->mNameFlagA = record.nameFlagA;
    device->mLastSeenMs = device->NowMs();
    device->AddRssiSample(record.rssi, 0);
    device->SetClient(mClient);
    // Appended last, once the name, client and first signal sample are set, so the list holds only
    // complete devices.
    mDevices.append(device);
}

template <typename Action> void BLESocketScanner::WithReportedDevice(const QString& name, Action action)
{
    QMutexLocker lock(&mMutex);
    if (IBLEDevice* device = FindDeviceLocked(name)) {
        // The cast holds because AddReportedDevice puts only BLESocketDevice objects in the list.
        // The action runs under mMutex on the io thread, so it must not wait for an Ack.
        action(*static_cast<BLESocketDevice*>(device));
    }
}

void BLESocketScanner::OnRelayDisconnected(const QString& name, int code)
{
    WithReportedDevice(name, [code](BLESocketDevice& device) { device.DeliverDisconnected(code); });
}

void BLESocketScanner::OnRelayLinkError(const QString& name, int code)
{
    WithReportedDevice(name, [code](BLESocketDevice& device) { device.DeliverLinkError(code); });
}

void BLESocketScanner::OnRelayError(const QString& name, uint32_t charId, int code)
{
    WithReportedDevice(name, [charId, code](BLESocketDevice& device) { device.DeliverError(charId, code); });
}

void BLESocketScanner::OnRelayData(const QString& name, uint32_t charId, const uint8_t* data, int size)
{
    WithReportedDevice(
        name, [charId, data, size](BLESocketDevice& device) { device.DeliverData(charId, data, size); });
}
