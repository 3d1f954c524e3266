#pragma once

// What the firmware tests set up alike: a resource folder of their own for the firmware catalogue, the
// hardware root over a simulated bus telling the process's firmware registry of its devices, the
// registry's status events, and image bytes.
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/KorvoFirmwareUpgradeEventArgs.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "core/events/ZEventHandlerHost.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// "major.minor.third.fourth", for messages that show both sides.
inline std::string VersionText(const FirmwareVersion& v)
{
    return std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.third) + '.' +
           std::to_string(v.fourth);
}

// A temporary folder with a Firmware folder, made the common resource path with a fresh firmware
// catalogue for as long as it lives; the path before and the catalogue's start values come back after.
class FirmwareFolder
{
public:
    // withStrings: also a Sensors folder with the shipped interface strings under the current
    // language's name, loaded. templatePath: where the folder is made and how it is named (see
    // QTemporaryDir), or empty for the default.
    explicit FirmwareFolder(bool withStrings = false, const QString& templatePath = QString())
        : mDir(templatePath), mStrings(withStrings)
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

// The process's firmware registry's status events while it lives.
class StatusRecord : public ZEventHandlerHost
{
public:
    struct Status
    {
        int percent;
        bool finished;
        bool failed;
    };

    StatusRecord()
    {
        ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(MakeDelegate(this, &StatusRecord::On));
    }
    ~StatusRecord() override
    {
        ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(MakeDelegate(this, &StatusRecord::On));
    }
    StatusRecord(const StatusRecord&) = delete;
    StatusRecord& operator=(const StatusRecord&) = delete;

    void Clear() { mStatuses.clear(); }
    const std::vector<Status>& All() const { return mStatuses; }
    // The percents reported while an update ran: neither announcements nor the end.
    std::vector<int> Percents() const
    {
        std::vector<int> percents;
        for (const Status& s : mStatuses) {
            if (!s.finished && s.percent >= 0) {
                percents.push_back(s.percent);
            }
        }
        return percents;
    }
    // The entry ended in that state, with a last status event that says so.
    void ExpectEnded(const KorvoFirmwareDevice& entry, bool failed) const
    {
        EXPECT_EQ(entry.GetState(), failed ? FirmwareUpdateState::Failed : FirmwareUpdateState::Finished);
        ASSERT_FALSE(mStatuses.empty());
        EXPECT_TRUE(mStatuses.back().finished);
        EXPECT_EQ(mStatuses.back().failed, failed);
        EXPECT_EQ(mStatuses.back().percent, 100);
    }

private:
    void On(KorvoFirmwareUpgradeStatusEventArgs& args)
    {
        mStatuses.push_back({args.percent, args.finished, args.failed});
    }

    std::vector<Status> mStatuses;
};

} // namespace firmware_bench
