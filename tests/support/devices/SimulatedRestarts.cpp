/*
 * Carries a simulated device through restarts into its boot loader, its application or a bare
 * controller, including the time it is off the bus. A service request only records a pending
 * state. RestartingUsbBus notices it in ListDevices, unplugs the device, and after the reboot time
 * lets CompleteRestart apply the new identity before plugging it back in. Power cuts take the same
 * path but first drop whatever the firmware memory does not keep. The bus takes its follow lock
 * before the device lock, so code holding the device lock must not call into the bus.
 */
#include "support/devices/SimulatedRestarts.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint8_t kServiceRequest = 0xFB;
constexpr uint8_t kRadioBootMode = 0x21;
constexpr uint8_t kRun = 0x18;
constexpr uint8_t kCompletionCode = 0x0A;
constexpr uint16_t kToBareController = 101;
constexpr uint16_t kToApplication = 84;
constexpr uint32_t kSpacePage = 4096;

} // namespace

// Saves the present info data and ids as those of the application, so call it while the device
// still shows them; CompleteRestart puts them back later.
void SimulatedModulonDevice::EnableRestarts(const RestartPlan& plan)
{
    QMutexLocker lock(&DeviceLock());
    mRestarts.enabled = true;
    mRestarts.plan = plan;
    mRestarts.pending.reset();
    mRestarts.running = Running::Application;
    mRestarts.appData = mInfoData;
    mRestarts.ownVendor = VendorId();
    mRestarts.ownProduct = ProductId();
}

void SimulatedModulonDevice::AddRamProgram(const QByteArray& program, const QByteArray& infoText)
{
    QMutexLocker lock(&DeviceLock());
    mRamPrograms.emplace_back(program, infoText);
}

void SimulatedModulonDevice::NoteRamStartLocked()
{
    // The loop does not stop at a match, so the program added last wins. Empty programs are
    // skipped because every byte array starts with an empty one.
    for (const auto& program : mRamPrograms) {
        if (!program.first.isEmpty() && LoaderMemoryLocked().startsWith(program.first)) {
            mInfoData = program.second;
        }
    }
}

bool SimulatedModulonDevice::RestartPending() const
{
    QMutexLocker lock(&DeviceLock());
    return mRestarts.pending.has_value();
}

SimulatedModulonDevice::Running SimulatedModulonDevice::NowRunning() const
{
    QMutexLocker lock(&DeviceLock());
    return mRestarts.running;
}

void SimulatedModulonDevice::NoteRestartLocked(uint8_t request, uint16_t value, uint16_t index)
{
    if (!mRestarts.enabled || request != kServiceRequest) {
        return;
    }
    // The high byte of the index selects the sub-command: index 0x2100 gives 0x21, which with
    // value 0 asks for the boot loader.
    const uint8_t sub = uint8_t(index >> 8);
    if (sub == kRadioBootMode && value == 0) {
        mRestarts.pending = Running::BootLoader;
    } else if (sub == kRun) {
        mRestarts.pending = Running::Application;
    } else if (sub == kCompletionCode && mRestarts.plan.bareVendor != 0) {
        if (value == kToBareController) {
            mRestarts.pending = Running::Bare;
        } else if (value == kToApplication) {
            mRestarts.pending = Running::Application;
        }
    }
}

void SimulatedModulonDevice::CompleteRestart()
{
    uint32_t marker = 0;
    {
        QMutexLocker lock(&DeviceLock());
        if (!mRestarts.pending) {
            return;
        }
        marker = mRestarts.plan.versionMarker;
    }
    const QByteArray mark = mFirmware.Memory(marker, 3);
    QMutexLocker lock(&DeviceLock());
    Running next = *mRestarts.pending;
    // Three bytes are read at the marker: 'V', major, minor. 'V', 2, 5 starts application version
    // 2.5. A short read or another first byte keeps a bare controller bare and sends anything else
    // to the boot loader.
    if (next == Running::Application && (mark.size() != 3 || mark[0] != 'V')) {
        // Nothing valid to start.
        next = mRestarts.running == Running::Bare ? Running::Bare : Running::BootLoader;
    }
    // Cleared so that the next listing does not take the device off the bus again.
    mRestarts.pending.reset();
    mRestarts.running = next;
    // Queued data and started ports belong to the session before the restart; the host must start
    // its ports anew.
    DiscardInLocked(kStreamPipe);
    DiscardInLocked(kTunnelIn);
    mTunnelPending.clear();
    mStreaming = false;
    for (Port& port : mPorts) {
        port.started = false;
    }
    SetIds(next == Running::Bare ? mRestarts.plan.bareVendor : mRestarts.ownVendor,
           next == Running::Bare ? mRestarts.plan.bareProduct : mRestarts.ownProduct);
    if (next == Running::Bare) {
        mInfoData.clear(); // until a program loaded into its RAM says more
    } else if (next == Running::BootLoader) {
        mMajor = mRestarts.plan.bootMajor;
        mMinor = mRestarts.plan.bootMinor;
        mInfoData = QByteArrayLiteral("B");
    } else {
        mMajor = int8_t(mark[1]);
        mMinor = int8_t(mark[2]);
        mInfoData = mRestarts.appData;
    }
}

void SimulatedModulonDevice::LosePower()
{
    QMutexLocker lock(&DeviceLock());
    // A count of zero makes the call below cut the power at once instead of counting down.
    mRestarts.writesBeforeCut = 0;
    PowerCutHitsLocked(false);
}

void SimulatedModulonDevice::LosePowerAfterWrites(int writes)
{
    QMutexLocker lock(&DeviceLock());
    mRestarts.writesBeforeCut = writes;
}

// A negative count means no cut is planned, and inward transfers never count. With a count of 2,
// two outward calls return false and the third cuts the power; the count then becomes -1, so the
// cut happens once.
bool SimulatedModulonDevice::PowerCutHitsLocked(bool in)
{
    if (in || mRestarts.writesBeforeCut < 0) {
        return false;
    }
    if (mRestarts.writesBeforeCut > 0) {
        --mRestarts.writesBeforeCut;
        return false;
    }
    mRestarts.writesBeforeCut = -1;
    mFirmware.LosePowerLocked();
    mRestarts.pending = mRestarts.running == Running::Bare ? Running::Bare : Running::BootLoader;
    return true;
}

void SimulatedModulonFirmware::LosePowerLocked()
{
    if (mErase != EraseKind::None) {
        EraseNow();
    }
    // Only the listed regions survive, copied page by page into a fresh space; without regions the
    // whole space stays. A region of 10000 bytes is copied as 4096, 4096 and 1808.
    if (!mRegions.isEmpty()) {
        Space kept;
        for (const FlashRegion& region : mRegions) {
            for (uint32_t offset = 0; offset < region.size; offset += kSpacePage) {
                const int length = int(std::min<uint32_t>(kSpacePage, region.size - offset));
                kept.Write(region.base + offset, mSpace.Read(region.base + offset, length), false);
            }
        }
        mSpace = kept;
    }
    mRuns.erase(std::remove_if(mRuns.begin(), mRuns.end(), [](const StagedRun& run) { return !run.copied; }),
                mRuns.end());
    mUnlock = 0;
    mInPage = false;
    mPageBytes.clear();
}

void RestartingUsbBus::PlugRestarting(const QString& portPath, std::shared_ptr<SimulatedModulonDevice> device,
                                      const SimulatedModulonDevice::RestartPlan& plan)
{
    // The ids must be saved before the device is plugged in. An older entry for the same port is
    // dropped, so a port follows one device at a time.
    device->EnableRestarts(plan);
    {
        QMutexLocker lock(&mFollowLock);
        mFollowed.erase(std::remove_if(mFollowed.begin(), mFollowed.end(),
                                       [&](const Followed& f) { return f.portPath == portPath; }),
                        mFollowed.end());
        mFollowed.push_back({portPath, device, false});
    }
    Plug(portPath, std::move(device));
}

void RestartingUsbBus::CutPower(const QString& portPath)
{
    QMutexLocker lock(&mFollowLock);
    for (Followed& followed : mFollowed) {
        // A device that is already away is left alone, so a second cut does not lengthen its
        // absence.
        if (followed.portPath == portPath && !followed.away) {
            followed.device->LosePower();
            LeaveLocked(followed);
        }
    }
}

bool RestartingUsbBus::Away(const QString& portPath) const
{
    QMutexLocker lock(&mFollowLock);
    return std::any_of(mFollowed.begin(), mFollowed.end(),
                       [&](const Followed& f) { return f.portPath == portPath && f.away; });
}

void RestartingUsbBus::LeaveLocked(Followed& followed)
{
    Unplug(followed.portPath);
    followed.away = true;
    followed.leftAt = mClock();
}

std::vector<UsbDeviceInfo> RestartingUsbBus::ListDevices(const std::vector<uint16_t>& vendorIds)
{
    {
        QMutexLocker lock(&mFollowLock);
        for (Followed& followed : mFollowed) {
            // Each listing moves a device by one step at most, so it is missing from at least one
            // listing even with a reboot time of 0. CompleteRestart comes before Plug so that the
            // device returns with its new ids.
            if (followed.away && mClock() - followed.leftAt >= mRebootMs) {
                followed.device->CompleteRestart();
                Plug(followed.portPath, followed.device);
                followed.away = false;
            } else if (!followed.away && followed.device->RestartPending()) {
                LeaveLocked(followed);
            }
        }
    }
    return FakeUsbBus::ListDevices(vendorIds);
}
