#include "firmware/KorvoFirmwareDevice.h"

#include "firmware/CJam.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/UsbUpdateSteps.h"

// The procedures of the interfaces with a logic device (CPLD) beside their controller: the first-
// generation Cordix, which runs its firmware from RAM and is updated in one pass, and the Roamex, which
// is reset into its bare USB controller (product 0x2131) and written in the pass that finds it there.

namespace {

using namespace usb_update;

constexpr ImageWindow kRamWindow{0, 0x30000, 0};
constexpr int32_t kCordixCpldComponent = 3;
constexpr int32_t kRoamexComponent = 4;
constexpr int32_t kRoamexCpldComponent = 6;
constexpr uint16_t kRoamexWithoutFirmware = 0x2131;
constexpr int kLeaveFirmwareCode = 101;
constexpr int kStartFirmwareCode = 84;
constexpr uint32_t kCpldVersionAddress = 0x3FFF;
constexpr int32_t kExpectedCpldTransfers = 820;

// The CPLD's version byte b, from 165 to 170, stands for version 1.(167 - b).
bool CpldVersionFromByte(uint8_t byte, FirmwareVersion& version)
{
    if (byte < 165 || byte > 170) {
        return false;
    }
    version = FirmwareVersion{1, 167 - int32_t(byte), 0, 0};
    return true;
}

// Programs the CPLD with a STAPL file of the firmware folder, then verifies it, each action over its
// part of the progress range; false after the failure has been logged and the update ended.
struct CpldRun
{
    QString file;
    int32_t programHigh;
    int32_t verifyHigh;
    QString programFailed;
    QString verifyFailed;
};

bool ProgramCpld(KorvoFirmwareDevice& entry, UsbUpdateSteps& steps, ModulonDriver& driver, int32_t low,
                 const CpldRun& run)
{
    CJam player;
    player.mDevice = &entry;
    player.mTransport = &driver;
    player.mTransfersGood = true;
    player.mExpectedTransfers = kExpectedCpldTransfers;
    player.mTransferCount = 0;
    // The path stays a QString: the firmware folder may hold any character.
    const QString path = FirmwarePath(run.file);
    const auto action = [&](const char* name) {
        const QString argv[] = {QStringLiteral("exe"), QStringLiteral("-a") + QLatin1String(name), path};
        return RunJamPlayer(&player, 3, argv) == 0 && player.mTransfersGood;
    };
    entry.mProgressLow = low;
    entry.mProgressHigh = run.programHigh;
    if (!action("PROGRAM")) {
        steps.Fail(run.programFailed);
        return false;
    }
    player.mTransferCount = 0;
    entry.mProgressLow = run.programHigh;
    entry.mProgressHigh = run.verifyHigh;
    if (!action("VERIFY")) {
        steps.Fail(run.verifyFailed);
        return false;
    }
    return true;
}

bool LoadBridgeRam(ModulonProgrammer& programmer)
{
    return programmer.LoadBridgeRam();
}

bool Older(const FirmwareComponent& component)
{
    return IsVersionOlder(component.current, component.available);
}

} // namespace

bool KorvoFirmwareDevice::UpdateCordix()
{
    const FirmwareComponentList list = GetComponents();
    if (list.components.isEmpty() || mBootMode ||
        CompareWithText(list.components.first().current, QStringLiteral("2.0")) >= 0) {
        return UpdateGeneric();
    }
    // A first-generation Cordix running its firmware: one pass, progress only from the CPLD's runs.
    const FirmwareComponent first = list.components.first();
    const bool forced = mForced.load();
    BoundDriver driver(mUsbDriver);
    UsbUpdateSteps steps(*this, &driver.Get());
    mProgressLow = 0;
    mProgressHigh = 100;

    if ((list.components.size() > 1 && Older(list.components.at(1))) || forced) {
        SetCurrentComponent(kCordixCpldComponent);
        OnProgress(0);
        if (!steps.LoadAndWrite(QStringLiteral("mfgprog.hex"), kRamWindow, LoadBridgeRam,
                                QStringLiteral("Failed to find mfgprog firmware."),
                                QStringLiteral("Failed to write mfgprog firmware to device."), {}, false)) {
            return true;
        }
        // The programming firmware marks its device information with "M".
        uint8_t mark = 0;
        if (!driver->GetDeviceInfo(nullptr, nullptr, &mark, 1, 0) || mark != 'M') {
            return steps.Fail(QStringLiteral("Failed to run Cordix boot firmware."));
        }
        if (!ProgramCpld(*this, steps, driver.Get(), 0,
                         {QStringLiteral("usb.jam"), 50, 100, QStringLiteral("Failed to program CPLD."),
                          QStringLiteral("Failed to verify CPLD.")})) {
            return true;
        }
    }

    if (Older(first) || forced) {
        if (!steps.LoadAndWrite(QStringLiteral("Cordix.hex"), kRamWindow, LoadBridgeRam,
                                QStringLiteral("Failed to find new Cordix firmware."),
                                QStringLiteral("Failed to write Cordix firmware to device."), {}, false)) {
            return true;
        }
    }
    Finish(false);
    return true;
}

bool KorvoFirmwareDevice::UpdateRoamex()
{
    FirmwareComponentList list = GetComponents();
    const bool forced = mForced.load();
    BoundDriver driver(mUsbDriver);
    UsbUpdateSteps steps(*this, &driver.Get());
    mProgressLow = 0;
    mProgressHigh = 100;
    OnProgress(0);

    if (mProductId.load() != kRoamexWithoutFirmware) {
        // Running its firmware: it leaves the bus and returns as its bare controller, which continues
        // this entry. A reset it did not take would leave the entry waiting for nothing.
        if (!driver->SendCompletionCode(kLeaveFirmwareCode)) {
            return steps.Fail(QStringLiteral("Failed to restart Roamex for programming."));
        }
        return false;
    }

    if (!steps.LoadAndWrite(QStringLiteral("RoamexBoot.hex"), kRamWindow, LoadBridgeRam,
                            QStringLiteral("Failed to find Roamex boot programming firmware."),
                            QStringLiteral("Failed to write Roamex boot programming firmware to device."))) {
        return true;
    }

    bool cpldWritten = false;
    if (list.components.size() > 1) {
        uint8_t byte = 0;
        int actual = 0;
        FirmwareVersion cpld;
        if (driver->ReadAuxMemory(kCpldVersionAddress, &byte, 1, &actual) && actual == 1 &&
            CpldVersionFromByte(byte, cpld)) {
            list.components[1].current = cpld;
            SetComponents(list);
        }
        const FirmwareVersion& shipped = list.components.first().available;
        const bool cpldShipped = shipped.major > 1 || shipped.minor >= 20;
        if ((cpldShipped && Older(list.components.at(1))) || forced) {
            SetCurrentComponent(kRoamexCpldComponent);
            mProgressHigh = 40;
            OnProgress(0);
            if (!ProgramCpld(*this, steps, driver.Get(), 0,
                             {QStringLiteral("roamcpld.jam"), 40, 80,
                              QStringLiteral("Failed to program Roamex CPLD."),
                              QStringLiteral("Failed to verify Roamex CPLD.")})) {
                return true;
            }
            cpldWritten = true;
        }
    }

    if ((!list.components.isEmpty() && Older(list.components.first())) || forced) {
        mProgressLow = cpldWritten ? 80 : 0;
        mProgressHigh = 100;
        SetCurrentComponent(kRoamexComponent);
        OnProgress(0);
        if (!steps.LoadAndWrite(
                QStringLiteral("Roamex.hex"), kRamWindow,
                [](ModulonProgrammer& p) { return p.WriteFirmwareToRoamex(); },
                QStringLiteral("Failed to find Roamex firmware."),
                QStringLiteral("Failed to write Roamex firmware to device."))) {
            // Not started: the controller stays bare and is updated again from here.
            return true;
        }
    }
    Finish(false);
    driver->SendCompletionCode(kStartFirmwareCode);
    return true;
}
