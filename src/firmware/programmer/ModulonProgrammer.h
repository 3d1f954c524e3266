#pragma once

#include "core/events/ZEvent.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

class FirmwareImage;
class KorvoBLEDriver;
class KX900Driver;
class ModulonDriver;

// Writes one firmware image into one device: carries the image, the links to the device's driver
// objects, a progress event (integer percentages, raised on the caller's thread) and the number of the
// last error. Made on the update procedure's stack for one write; every operation blocks its caller.
class ModulonProgrammer
{
public:
    // Error numbers of mLastError.
    enum Error
    {
        NoError = 0,
        NoDriver = 2,
        BadImageSize = 3,
        ControlFailed = 4,
        NotBlank = 5,
        VerifyFailed = 6,
        EraseFailed = 7,
        TimedOut = 8,
        ConfigClearFailed = 9,
        ReadFailed = 10,
        WriteFailed = 11,
        StagingReadFailed = 13,
        StagingWriteFailed = 14,
        NoStagingAddress = 15,
    };

    // Waits a number of milliseconds; tests put in one that only records and moves their device on.
    using Sleeper = std::function<void(int milliseconds)>;

    ModulonProgrammer();
    virtual ~ModulonProgrammer();
    ModulonProgrammer(const ModulonProgrammer&) = delete;
    ModulonProgrammer& operator=(const ModulonProgrammer&) = delete;

    // Copies the image's bytes and its page mask; the caller's image stays as it is.
    void SetFirmware(const FirmwareImage& image);
    // Logs "ModulonProgrammer error #n" for a non-zero n, stores n; true exactly when n is 0.
    bool SetError(int32_t error);
    void SetSleeper(Sleeper sleeper);

    // ---- Interface and bridge flash, EEPROM and RAM (through mModulonDriver) ----
    bool WriteFirmwareToLinkFlash();
    bool WriteFirmwareToUsbBridgeGen1();
    bool WriteFirmwareToUsbBridge();
    bool WriteFirmwareToBleBridge(bool keepAlive);
    bool WriteFirmwareToTavikLinkAir();
    bool WriteFirmwareToRoamex();
    bool WriteFirmwareToVoltaroEeprom();
    bool LoadBridgeRam();

    // ---- Bluetooth LE modules ----
    // Over the wireless link (mBLEDriver).
    bool WriteFirmwareToBleModule(bool secondGeneration);
    // Through the module's ROM boot loader on the USB connection (mModulonDriver).
    bool WriteFirmwareToCC26xx(bool blankDevice);
    // 0 on failure.
    uint32_t GetCC26xxChipId();

    // ---- The handheld datalogger's staged memories (mModulonDriver) ----
    bool LoadDrxRamProgram();
    bool WriteDrxMsp430Firmware();
    bool WriteDrxFpgaConfig();
    bool WriteDrxMainFirmware(bool verify);

    // ---- KX900 and KX700 (mKX900Driver) ----
    bool WriteFirmwareToKXx00Gen2();
    bool WriteFirmwareToKXx00();

    ZEvent<int32_t> mProgress;
    int32_t mLastError = NoError;
    QByteArray mImage;
    uint32_t mPageMask = 0;
    int32_t mUnlockGeneration = 0;
    ModulonDriver* mModulonDriver = nullptr; // not owned
    KX900Driver* mKX900Driver = nullptr;     // not owned
    KorvoBLEDriver* mBLEDriver = nullptr;    // not owned

protected:
    void RaiseProgress(int32_t percent) { mProgress.Raise(percent); }
    void Sleep(int milliseconds);

private:
    // The constants of one staged datalogger writer.
    struct StagedTarget;
    bool RunStagedWrite(const StagedTarget& target, bool readBackStaging, bool verifyProgrammed);

    Sleeper mSleeper;
};
