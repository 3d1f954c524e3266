#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "drivers/firmware/FirmwareImage.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"
#include "firmware/programmer/ModulonProgrammer.h"

#include <QDebug>
#include <QString>

#include <functional>

// Steps the update procedures of the wired interfaces share.
namespace usb_update {

// Where an image file's bytes land: the device base address, the window size and the fill byte.
struct ImageWindow
{
    int32_t base;
    uint32_t size;
    uint8_t fill;
};

inline void Log(const QString& text)
{
    qWarning().noquote() << text;
}

inline QString FirmwarePath(const QString& fileName)
{
    return FirmwareFiles::FirmwarePath(fileName);
}

inline bool LoadImage(FirmwareImage& image, const QString& fileName, const ImageWindow& window)
{
    return image.Load(FirmwarePath(fileName), window.base, window.size, window.fill);
}

// A ModulonDriver bound to the entry's USB driver for one procedure; let go of at its end.
class BoundDriver
{
public:
    explicit BoundDriver(UsbDriver* usb) { mDriver.SetUsbDriver(usb); }
    ~BoundDriver() { mDriver.SetUsbDriver(nullptr); }
    BoundDriver(const BoundDriver&) = delete;
    BoundDriver& operator=(const BoundDriver&) = delete;
    ModulonDriver* operator->() { return &mDriver; }
    ModulonDriver& Get() { return mDriver; }

private:
    ModulonDriver mDriver{false};
};

class UsbUpdateSteps : public ZEventHandlerHost
{
public:
    // driver: the procedure's ModulonDriver the writers use; null for the families without one.
    UsbUpdateSteps(KorvoFirmwareDevice& entry, ModulonDriver* driver) : mEntry(entry), mDriver(driver) {}

    // Writes the image through the writer with a programmer set up as the procedures need; its waits go
    // through the entry's sleeper, its progress to the entry unless withProgress is false.
    bool Write(const FirmwareImage& image, const std::function<void(ModulonProgrammer&)>& setUp,
               const std::function<bool(ModulonProgrammer&)>& writer, bool withProgress = true)
    {
        ModulonProgrammer programmer;
        programmer.SetSleeper([this](int milliseconds) { mEntry.Wait(milliseconds); });
        programmer.mModulonDriver = mDriver;
        if (setUp) {
            setUp(programmer);
        }
        programmer.SetFirmware(image);
        if (withProgress) {
            programmer.mProgress.AddHandler(MakeDelegate(this, &UsbUpdateSteps::OnProgress));
        }
        const bool written = writer(programmer);
        programmer.mProgress.RemoveHandler(MakeDelegate(this, &UsbUpdateSteps::OnProgress));
        return written;
    }

    // Loads the component's image and writes it; false after the failure has been logged and the update
    // ended.
    bool LoadAndWrite(const QString& file, const ImageWindow& window,
                      const std::function<void(ModulonProgrammer&)>& setUp,
                      const std::function<bool(ModulonProgrammer&)>& writer)
    {
        return LoadAndWrite(file, window, writer, QStringLiteral("Failed to find firmware ") + file,
                            QStringLiteral("Failed to write firmware ") + file + QStringLiteral("to device"),
                            setUp);
    }

    // The same with the procedure's own messages.
    bool LoadAndWrite(const QString& file, const ImageWindow& window,
                      const std::function<bool(ModulonProgrammer&)>& writer, const QString& notFound,
                      const QString& notWritten, const std::function<void(ModulonProgrammer&)>& setUp = {},
                      bool withProgress = true)
    {
        FirmwareImage image;
        if (!LoadImage(image, file, window)) {
            Fail(notFound);
            return false;
        }
        if (!Write(image, setUp, writer, withProgress)) {
            Fail(notWritten);
            return false;
        }
        return true;
    }

    // Logs the message, ends the update as failed; the procedure's result.
    bool Fail(const QString& message)
    {
        Log(message);
        mEntry.Finish(true);
        return true;
    }

    // false when the tag failed: the update has ended.
    bool Tag()
    {
        if (mEntry.WriteUniqueId()) {
            return true;
        }
        Fail(QStringLiteral("Failed to write unique ID to ") + mEntry.mDisplayName);
        return false;
    }

    bool SecondStage() const { return mEntry.mManager != nullptr && mEntry.mManager->IsSecondStage(); }

private:
    void OnProgress(int32_t percent) { mEntry.OnProgress(percent); }

    KorvoFirmwareDevice& mEntry;
    ModulonDriver* mDriver;
};

} // namespace usb_update
