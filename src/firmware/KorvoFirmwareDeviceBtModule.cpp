#include "firmware/BtModuleDfu.h"
#include "firmware/BtModuleDownload.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/KorvoFirmwareDevice.h"

#include <QDebug>
#include <QElapsedTimer>

bool DownloadBtModuleFirmware(KorvoFirmwareDevice& entry, ModulonDriver& driver, const QString& fileName)
{
    qInfo().noquote() << "Updating Bluetooth module firmware...\r\n";
    BtModuleDfu download;
    // The download's bounds count the entry's waits too, so a sleeper that does not sleep still ends a
    // link that never comes up.
    QElapsedTimer timer;
    timer.start();
    qint64 waited = 0;
    download.SetSleeper([&entry, &waited](int milliseconds) {
        waited += milliseconds;
        entry.Wait(milliseconds);
    });
    download.SetClock([&timer, &waited, &entry] { return entry.mSleeper ? waited : timer.elapsed(); });
    download.Attach(driver);
    const QString path = FirmwareFiles::FirmwarePath(fileName);
    if (!download.OpenImage(path)) {
        qWarning().noquote() << QStringLiteral("Could not open Bluetooth firmware file '%1'\r\n").arg(path);
        return false;
    }
    download.mProgress.AddHandler(MakeDelegate(&entry, &KorvoFirmwareDevice::OnProgress));
    const bool done = download.Run();
    download.mProgress.RemoveHandler(MakeDelegate(&entry, &KorvoFirmwareDevice::OnProgress));
    if (!done) {
        qWarning().noquote() << "Could not upgrade Bluetooth firmware\r\n";
    }
    return done;
}
