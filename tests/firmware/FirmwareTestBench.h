#pragma once

// What the firmware tests set up alike: a resource folder of their own for the firmware catalogue, the
// hardware root over a simulated bus telling the process's firmware registry of its devices, and image
// bytes.
#include "firmware/FirmwareCatalog.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace firmware_bench {

// Bytes that take every value within each 256 of them.
inline QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 11 + seed + (i >> 8));
    }
    return bytes;
}

// A temporary folder with a Firmware folder, made the common resource path with a fresh firmware
// catalogue for as long as it lives; the path before and the catalogue's start values come back after.
class FirmwareFolder
{
public:
    // withStrings: also a Sensors folder with the shipped interface strings under the current
    // language's name, loaded.
    explicit FirmwareFolder(bool withStrings = false) : mStrings(withStrings)
    {
        const QDir root(mDir.path());
        mReady = mDir.isValid() && root.mkpath(QStringLiteral("Firmware"));
        if (mStrings) {
            const QString language = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
            mReady =
                mReady && root.mkpath(QStringLiteral("Sensors")) &&
                QFile::copy(QStringLiteral(LUMORA_RESOURCES_DIR "/Sensors/DatasheetStrings_enu.txt"),
                            root.filePath(QStringLiteral("Sensors/DatasheetStrings_%1.txt").arg(language)));
        }
        mPrevious = GetCommonResourcePath();
        SetCommonResourcePath(mDir.path());
        if (mStrings) {
            ZHWResourceInfo::GetInstance()->ReloadStrings();
        }
        FirmwareCatalog::Reset();
    }
    ~FirmwareFolder()
    {
        FirmwareCatalog::Reset();
        SetCommonResourcePath(mPrevious);
        if (mStrings) {
            ZHWResourceInfo::GetInstance()->ReloadStrings();
        }
    }
    FirmwareFolder(const FirmwareFolder&) = delete;
    FirmwareFolder& operator=(const FirmwareFolder&) = delete;

    bool Ready() const { return mReady; }
    QString Path() const { return mDir.path(); }
    QString FilePath(const QString& relative) const { return mDir.filePath(relative); }
    // The file of that relative path with these bytes in place of what it held; false when any step failed.
    bool Write(const QString& relative, const QByteArray& bytes) const
    {
        QFile file(FilePath(relative));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir mDir;
    QString mPrevious;
    const bool mStrings;
    bool mReady = false;
};

// The hardware root on the services the engine start builds, over the test's bus, telling the process's
// firmware registry of its devices; when it goes, the registry forgets its entries.
class RootOverBus
{
public:
    explicit RootOverBus(std::shared_ptr<IUsbHost> bus)
    {
        HardwareBackends backends;
        backends.usbHost = std::move(bus);
        backends.firmwareDevices = ZFirmwareUpgradeManager::GetInstance();
        KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
        KorvoHardware::CreateInstance(true);
    }
    ~RootOverBus()
    {
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
        ZFirmwareUpgradeManager::GetInstance()->Reset();
    }
    RootOverBus(const RootOverBus&) = delete;
    RootOverBus& operator=(const RootOverBus&) = delete;

    KorvoHardware* Root() const { return KorvoHardware::GetInstance(); }
};

} // namespace firmware_bench
