/*
 * Writes firmware to wired interfaces, with one method per way of writing. A method returning true
 * has ended the update, failed or not; false means the device was sent away and the same method
 * has to run again. What a method does in a given pass depends on mBootMode and
 * mSecondStagePending, so mBootMode must be current before each call. UsbUpdateSteps carries the
 * shared tagging, writing and failing, while the callbacks pick the programmer routine for the
 * family.
 */
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/BtModuleDownload.h"

#include "drivers/kx900/KX900Driver.h"
#include "firmware/UsbUpdateSteps.h"

// The procedures of the wired interfaces. A two-pass family is tagged and restarted into its boot
// loader while its firmware runs (the procedure returns false and the registry waits for it), and is
// written in the pass that finds it in its boot loader.

namespace {

using namespace usb_update;

constexpr int32_t kBluetoothModuleComponent = 24;
// The id Identify gives product 5. UpdateVoltaro uses the constant because it does not read the
// component list.
constexpr int32_t kVoltaroComponent = 7;
constexpr uint16_t kBootLoaderMode = 0;
constexpr int kKXx00RestartCode = 1;

constexpr ImageWindow kLinkWindow{0x3000, 0x20000, 0};
constexpr ImageWindow kCyacdWindow{0x6000, 0x20000, 0};
constexpr ImageWindow kBleBridgeModuleWindow{0, 0xB0000, 0xFF};
constexpr ImageWindow kKXx00Gen2Window{0x1D000000, 0x100000, 0};
constexpr ImageWindow kKXx00Gen1Window{0, 0x200000, 0};
constexpr ImageWindow kVoltaroWindow{0, 0x30000, 0};

} // namespace

bool KorvoFirmwareDevice::UpdateGeneric()
{
    const FirmwareComponentList list = GetComponents();
    // value(0) yields a default component when the list is empty, where first() would need an
    // element.
    const FirmwareComponent first = list.components.value(0);
    BoundDriver driver(mUsbDriver);
    UsbUpdateSteps steps(*this, &driver.Get());
    SetCurrentComponent(first.id);
    if (mBootMode) {
        if (!steps.LoadAndWrite(first.file, kLinkWindow, {},
                                [](ModulonProgrammer& p) { return p.WriteFirmwareToLinkFlash(); })) {
            return true;
        }
        Finish(false);
        return true;
    }
    // The tag has to be stored before the restart, since it is what the returning device is
    // recognised by. If tagging fails, the device is not restarted.
    if (!steps.Tag()) {
        return true;
    }
    driver->SetRadioBootMode(kBootLoaderMode);
    return false;
}

// Runs in up to three passes. With neither flag set it restarts the device, in boot mode it writes
// the image, and with only mSecondStagePending set it loads the Bluetooth module. Boot mode is
// tested first, so a device found in its boot loader is written even while a second stage is
// pending.
bool KorvoFirmwareDevice::UpdateCyacd()
{
    const FirmwareComponentList list = GetComponents();
    const FirmwareComponent first = list.components.value(0);
    BoundDriver driver(mUsbDriver);
    UsbUpdateSteps steps(*this, &driver.Get());
    SetCurrentComponent(first.id);
    // Tagged in every pass, before the branches, because both the restart and the write can end in
    // waiting for the device to return.
    if (!steps.Tag()) {
        return true;
    }
    if (mBootMode) {
        if (!steps.LoadAndWrite(first.file, kCyacdWindow, {},
                                [](ModulonProgrammer& p) { return p.WriteFirmwareToTavikLinkAir(); })) {
            return true;
        }
        // Without a second stage the update is complete after this write; otherwise the entry
        // stays unfinished and the flag leads the next pass to the module download.
        if (steps.SecondStage()) {
            mSecondStagePending = true;
            return false;
        }
        Finish(false);
        return true;
    }
    if (mSecondStagePending) {
        // The third pass runs once: a later update starts from the first pass again.
        mSecondStagePending = false;
        SetCurrentComponent(kBluetoothModuleComponent);
        const bool downloaded =
            DownloadBtModuleFirmware(*this, driver.Get(), QStringLiteral("TavikLinkAirBluetooth.dfu"));
        // Finish takes true for failure, hence the negation.
        Finish(!downloaded);
        return true;
    }
    driver->SetRadioBootMode(kBootLoaderMode);
    return false;
}

// Works like UpdateCyacd, but the third pass always follows a successful second one and writes the
// component at index 1.
bool KorvoFirmwareDevice::UpdateWithBleBridge()
{
    const FirmwareComponentList list = GetComponents();
    const FirmwareComponent first = list.components.value(0);
    BoundDriver driver(mUsbDriver);
    UsbUpdateSteps steps(*this, &driver.Get());
    SetCurrentComponent(first.id);
    if (!steps.Tag()) {
        return true;
    }
    if (mManager != nullptr) {
        mManager->SetSecondStage();
    }
    if (mBootMode) {
        // The unlock generation is the hardware variant that Identify stored, for example 2 for
        // component 43.
        if (!steps.LoadAndWrite(
                first.file, kCyacdWindow, [&](ModulonProgrammer& p) { p.mUnlockGeneration = first.variant; },
                [](ModulonProgrammer& p) { return p.WriteFirmwareToBleBridge(false); })) {
            return true;
        }
        // Set only after a successful write, so a failed one does not lead the next pass to the
        // bridge.
        mSecondStagePending = true;
        return false;
    }
    if (mSecondStagePending) {
        // Cleared before anything can fail, so a failed bridge write does not leave a later update
        // starting in this stage.
        mSecondStagePending = false;
        if (list.components.size() < 2) {
            return steps.Fail(QStringLiteral("Failed to define BleBridge firmware ") + first.file);
        }
        const FirmwareComponent second = list.components.at(1);
        SetCurrentComponent(second.id);
        FirmwareImage image;
        if (!LoadImage(image, second.file, kBleBridgeModuleWindow)) {
            return steps.Fail(QStringLiteral("Failed to find BleBridge firmware ") + second.file);
        }
        const bool written =
            steps.Write(image, {}, [&](ModulonProgrammer& p) { return p.WriteFirmwareToCC26xx(false); });
        if (!written) {
            return steps.Fail(QStringLiteral("Failed to write BleBridge firmware ") + second.file +
                              QStringLiteral("to device"));
        }
        Finish(false);
        return true;
    }
    driver->SetRadioBootMode(kBootLoaderMode);
    return false;
}

// Variant 2 is restarted first and written in its boot loader; other variants are written at once,
// in a single pass. Failures do not return early, so each path reaches the release of the USB
// driver at the end.
bool KorvoFirmwareDevice::UpdateKXx00()
{
    const FirmwareComponentList list = GetComponents();
    const FirmwareComponent first = list.components.value(0);
    UsbUpdateSteps steps(*this, nullptr);
    SetCurrentComponent(first.id);
    OnProgress(0);
    KX900Driver kx;
    kx.SetUsbDriver(mUsbDriver);
    const bool secondGeneration = first.variant == 2;
    bool again = false;
    if (mBootMode || !secondGeneration) {
        FirmwareImage image;
        if (!LoadImage(image, first.file, secondGeneration ? kKXx00Gen2Window : kKXx00Gen1Window)) {
            steps.Fail(QStringLiteral("Failed to get KX700/KX900 firmware."));
        } else if (!steps.Write(
                       image, [&](ModulonProgrammer& p) { p.mKX900Driver = &kx; },
                       [&](ModulonProgrammer& p) {
                           return secondGeneration ? p.WriteFirmwareToKXx00Gen2() : p.WriteFirmwareToKXx00();
                       })) {
            steps.Fail(QStringLiteral("Failed to write KX700/KX900 firmware."));
        } else {
            OnProgress(100);
            Wait(1000);
            Finish(false);
        }
    } else if (steps.Tag()) {
        kx.FinishUpdate(kKXx00RestartCode);
        again = true;
    }
    kx.SetUsbDriver(nullptr);
    return !again;
}

// Needs one pass, without tag or restart. The image goes into the configuration EEPROM, and the
// progress range is split between that write, 0 to 50, and the wait after it, 50 to 100.
bool KorvoFirmwareDevice::UpdateVoltaro()
{
    BoundDriver driver(mUsbDriver);
    UsbUpdateSteps steps(*this, &driver.Get());
    FirmwareImage image;
    if (!LoadImage(image, QStringLiteral("Voltaro.s19"), kVoltaroWindow)) {
        return steps.Fail(QStringLiteral("Failed to get Voltaro firmware."));
    }
    mProgressLow = 0;
    mProgressHigh = 50;
    SetCurrentComponent(kVoltaroComponent);
    OnProgress(0);
    const bool written =
        steps.Write(image, {}, [&](ModulonProgrammer& p) { return p.WriteFirmwareToVoltaroEeprom(); });
    if (written) {
        // The device copies the EEPROM into its flash on its own; it is given the time it needs.
        mProgressLow = 50;
        mProgressHigh = 100;
        // Percent runs from 0 to 96 in steps of 4, which makes 25 waits of 500 ms, or 12.5
        // seconds.
        for (int percent = 0; percent < 100; percent += 4) {
            OnProgress(percent);
            Wait(500);
        }
    }
    // The full range is restored before the outcome is looked at, so neither success nor failure
    // leaves a half range behind.
    mProgressLow = 0;
    mProgressHigh = 100;
    if (!written) {
        return steps.Fail(QStringLiteral("Failed to write Voltaro firmware to config EEPROM."));
    }
    Finish(false);
    return true;
}
