#include "firmware/KorvoFirmwareDevice.h"

#include "datasheets/ZHWResourceInfo.h"
#include "drivers/firmware/FirmwareImage.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/ZFirmwareUpgradeManager.h"
#include "firmware/programmer/ModulonProgrammer.h"

#include <QDebug>

#include <cstring>
#include <functional>

// Wireless sensors are written over the air through their Bluetooth LE link, or through the USB bridge
// inside a cabled sensor, which may need new firmware of its own first.

namespace {

using State = FirmwareUpdateState;

constexpr uint32_t kGeneration2ImageSize = 0xB0000;
constexpr uint32_t kGeneration1ImageSize = 0x20000;
constexpr int kConfigPageOffset = 0xAF000;
constexpr int kConfigPageSize = 4096;

uint32_t SensorWindow(const FirmwareComponent& component)
{
    return component.variant == 2 ? kGeneration2ImageSize : kGeneration1ImageSize;
}

// Moves the configuration page of a generation-2 image to the first page after the used flash and cuts
// the image behind it, so only the used part of the flash goes over the air.
void MoveConfigPageForward(QByteArray& image)
{
    int last = 0;
    for (int at = kConfigPageOffset - 1; at >= 0; --at) {
        if (uint8_t(image.at(at)) != 0xFF) {
            last = at;
            break;
        }
    }
    const int target = (last / kConfigPageSize + 1) * kConfigPageSize;
    if (target != kConfigPageOffset) {
        std::memmove(image.data() + target, image.constData() + kConfigPageOffset, kConfigPageSize);
    }
    image.truncate(target + kConfigPageSize);
}

// The driver lives for the procedure and lets the USB driver go when it ends.
class BoundDriver
{
public:
    explicit BoundDriver(UsbDriver* usb) : mDriver(false) { mDriver.SetUsbDriver(usb); }
    ~BoundDriver() { mDriver.SetUsbDriver(nullptr); }
    BoundDriver(const BoundDriver&) = delete;
    BoundDriver& operator=(const BoundDriver&) = delete;
    ModulonDriver& Get() { return mDriver; }

private:
    ModulonDriver mDriver;
};

} // namespace

bool KorvoFirmwareDevice::UpdateWirelessSensor()
{
    const FirmwareComponentList list = GetComponents();
    const QVector<FirmwareComponent>& components = list.components;
    if (components.isEmpty()) {
        Finish(true);
        return true;
    }
    const QString folder = ZHWResourceInfo::GetInstance()->GetFirmwareFolder();

    // Loads one component's file into a programmer with the entry's progress and waits, then writes it.
    // prepare may change the image before the write and refuse it (false: the update has failed).
    // notWritten ends the log line of a failed write after the file name.
    auto writeComponent = [&](const FirmwareComponent& component, int32_t base, uint32_t window,
                              ModulonDriver* modulon, const std::function<bool(QByteArray&)>& prepare,
                              const std::function<bool(ModulonProgrammer&)>& write,
                              const char* notWritten = " to device") {
        SetCurrentComponent(component.id);
        ModulonProgrammer programmer;
        programmer.mProgress.AddHandler(MakeDelegate(this, &KorvoFirmwareDevice::OnProgress));
        if (mSleeper) {
            programmer.SetSleeper(mSleeper);
        }
        programmer.mModulonDriver = modulon;
        programmer.mBLEDriver = modulon == nullptr ? mBleDriver : nullptr;
        FirmwareImage image;
        if (!image.Load(FirmwareFiles::PathIn(folder, component.file), base, window, 0xFF)) {
            qWarning().noquote() << "Failed to find firmware " + component.file;
            return false;
        }
        if (prepare && !prepare(image.mData)) {
            return false;
        }
        programmer.SetFirmware(image);
        if (!write(programmer)) {
            qWarning().noquote() << "Failed to write firmware " + component.file + QLatin1String(notWritten);
            return false;
        }
        return true;
    };

    const FirmwareComponent& sensor = components.first();

    if (mUsbDriver == nullptr) {
        // Over the air: one pass; the entry survives the link dropping while the module restarts.
        const bool secondGeneration = sensor.variant == 2;
        auto prepare = [secondGeneration](QByteArray& image) {
            if (!secondGeneration) {
                return true;
            }
            if (uint32_t(image.size()) != kGeneration2ImageSize) {
                qWarning("Firmware image size is incorrect: %d/%d", int(image.size()),
                         int(kGeneration2ImageSize));
                return false;
            }
            MoveConfigPageForward(image);
            return true;
        };
        auto write = [this, secondGeneration](ModulonProgrammer& programmer) {
            mState.store(State::StartRequested);
            return programmer.WriteFirmwareToBleModule(secondGeneration);
        };
        Finish(!writeComponent(sensor, 0, SensorWindow(sensor), nullptr, prepare, write));
        return true;
    }

    const bool forced = mForced.load();
    const bool bridgeDue = components.size() >= 2 && (IsUpdateDue(components.at(1)) || forced);
    BoundDriver driver(mUsbDriver);

    if (!mBootMode.load()) {
        if (!mBridgeWritten && bridgeDue) {
            if (!WriteUniqueId()) {
                qWarning().noquote() << "Failed to write unique ID to " + mDisplayName;
                Finish(true);
                return true;
            }
            // The sensor comes back in its boot loader, where the bridge is written.
            driver.Get().SetRadioBootMode(0);
            return false;
        }
        if (!Identify()) {
            qWarning().noquote() << "Failed to identify " + mDisplayName;
            Finish(true);
            return true;
        }
        const FirmwareComponentList fresh = GetComponents();
        if (fresh.components.isEmpty()) {
            Finish(true);
            return true;
        }
        const FirmwareComponent& image = fresh.components.first();
        if (IsUpdateDue(image) || forced) {
            mProgressLow = 10;
            mProgressHigh = 100;
            const bool blank = mProductId.load() == 1029 && image.variant == 1;
            auto write = [blank](ModulonProgrammer& programmer) {
                return programmer.WriteFirmwareToCC26xx(blank);
            };
            if (!writeComponent(image, 0, SensorWindow(image), &driver.Get(), nullptr, write)) {
                Finish(true);
                return true;
            }
            // The poll lets the driver go and the sensor comes back as a new arrival.
            if (mManager != nullptr) {
                mManager->SetDriverToRelease(mUsbDriver);
            }
        }
        mBridgeWritten = false;
        Finish(false);
        return true;
    }

    // In the boot loader: the bridge first.
    if (!WriteUniqueId()) {
        qWarning().noquote() << "Failed to write unique ID to " + mDisplayName;
        Finish(true);
        return true;
    }
    if (components.size() < 2) {
        qWarning().noquote() << "No USBBridge firmware specified for this device";
        Finish(true);
        return true;
    }
    const FirmwareComponent& bridge = components.at(1);
    const bool generation2 = bridge.variant == 2;
    mProgressLow = 0;
    mProgressHigh = 10;
    auto write = [generation2](ModulonProgrammer& programmer) {
        return generation2 ? programmer.WriteFirmwareToUsbBridge()
                           : programmer.WriteFirmwareToUsbBridgeGen1();
    };
    if (!writeComponent(bridge, generation2 ? 0xC000 : 0x2000, generation2 ? 0x2000 : 0x6000, &driver.Get(),
                        nullptr, write, "to device")) {
        Finish(true);
        return true;
    }
    if (IsUpdateDue(sensor) || forced) {
        mBridgeWritten = true;
        return false;
    }
    Finish(false);
    return true;
}
