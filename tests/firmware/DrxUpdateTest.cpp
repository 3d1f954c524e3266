/*
 * Checks one pass of the datalogger's update at a time by calling RunUpdate directly on an entry
 * built over a simulated USB device. Each case makes a new folder, session, device and entry, sets
 * the mark, tag and component versions that choose the pass, and runs it once. The outcome is then
 * read from the entry's state, the requests, memory and files of the device, the status events and
 * the log. The return value says whether the update is over, which is not the same as the state
 * being Finished. Resource path and language belong to the whole process, so the fixture saves and
 * restores them.
 */
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/KorvoFirmwareUpgradeEventArgs.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "drivers/api/UsbDriver.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using firmware_records::SRecord;
using State = FirmwareUpdateState;

constexpr uint32_t kMainFlash = 0x10000000;
constexpr uint32_t kIdAddress = 0x20FF8000;
const QString kRemoteFolder = QStringLiteral("\\\\__flash\\datasheets");

// The i >> 8 term moves the sequence on by one every 256 bytes: with seed 4, byte 0 is 4 and byte
// 256 is 5, as 256 * 7 is 0 modulo 256. A block of an image stored 256 bytes too early or too late
// therefore does not compare equal.
QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 7 + seed + (i >> 8));
    }
    return bytes;
}

// S3 records of the bytes from address on, 32 to a line.
QByteArray SRecords(uint32_t address, const QByteArray& bytes)
{
    QByteArray text;
    for (int at = 0; at < bytes.size(); at += 32) {
        text += SRecord(3, address + uint32_t(at), bytes.mid(at, 32));
    }
    return text + SRecord(7, 0, QByteArray());
}

// The components of the datalogger in its list order: main, FPGA, power manager, datasheets.
enum Component
{
    // Bit i stands for entry i of the component list, which SetComponents relies on when it tests
    // 1 << i; reordering one without the other would make the wrong component old.
    Main = 1,
    Fpga = 2,
    Msp430 = 4,
    Datasheets = 8,
};

// Collects the registry's status events; cancels once the component given starts.
class StatusLog : public ZEventHandlerHost
{
public:
    StatusLog()
    {
        ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(MakeDelegate(this, &StatusLog::On));
    }
    ~StatusLog() override
    {
        ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(MakeDelegate(this, &StatusLog::On));
    }
    void On(KorvoFirmwareUpgradeStatusEventArgs& args)
    {
        events.push_back(args);
        // The event comes by reference, so the flag set here goes back to the sender; the copy
        // above was taken first and keeps the value that came in. The flag is written for each
        // event, so the cancel is repeated as long as the chosen component reports, and 0 never
        // cancels.
        args.cancel = cancelAtComponent != 0 && args.componentId == cancelAtComponent;
    }
    // The percentages shown while the component was written.
    std::vector<int> PercentsOf(uint32_t component) const
    {
        std::vector<int> percents;
        for (const auto& event : events) {
            // The closing event is left out, since its percentage could otherwise end the list as
            // if it belonged to the writing of the component.
            if (!event.finished && event.componentId == component) {
                percents.push_back(event.percent);
            }
        }
        return percents;
    }
    // The first and last of them; -1 when there were none.
    std::pair<int, int> RangeOf(uint32_t component) const
    {
        const std::vector<int> percents = PercentsOf(component);
        return percents.empty() ? std::pair{-1, -1} : std::pair{percents.front(), percents.back()};
    }
    std::vector<KorvoFirmwareUpgradeStatusEventArgs> events;
    uint32_t cancelAtComponent = 0;
};

// The handheld datalogger found by the root's USB scan with its entry waiting to run, a temporary
// resource folder with the images and datasheets the test writes, and waits that only move the device
// on: the extended boot loader, once started from RAM, reports its mark.
class DrxUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved here and not in Fresh, which runs once per case and would take the previous case's
        // folder and language for the originals.
        mPreviousPath = GetCommonResourcePath();
        ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
        mPreviousLanguage = locale.GetLanguageAbbreviation();
        mPreviousIds = {locale.GetPrimaryLanguageId(), locale.GetSubLanguageId()};
    }
    void TearDown() override
    {
        Drop();
        ZLocaleSettings::GetInstance().SetLanguage(mPreviousLanguage, mPreviousIds.first,
                                                   mPreviousIds.second);
        SetCommonResourcePath(mPreviousPath);
    }

    // A fresh folder, bus, device and entry for one case.
    void Fresh()
    {
        Drop();
        mFolder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(mFolder->isValid());
        QDir root(mFolder->path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("Firmware")) && root.mkpath(QStringLiteral("Sensors")));
        SetCommonResourcePath(mFolder->path());
        mSession = std::make_unique<UsbScanSession>();
        mDevice = std::make_shared<SimulatedModulonDevice>(6, 1);
        mDevice->SetDeviceInfo(1, 0, "B");
        // The power manager answers in its boot loader.
        mDevice->SetServiceReply(0x1C, QByteArray("\x01\x00\x42\x00\x00\x00", 6));
        UsbDriver* usb = mSession->PlugAndScan(mDevice);
        ASSERT_NE(usb, nullptr);
        mEntry = std::make_unique<KorvoFirmwareDevice>(ZFirmwareUpgradeManager::GetInstance(), usb, nullptr);
        mEntry->mState.store(State::StartRequested);
        mExtendedStarts = true;
        // No real time passes. The device's mark turns to X only on a wait after the program at
        // 0x20000000, the extended loader's address, has been run. mExtendedStarts is read at that
        // moment, so a case can clear it after Fresh, which sets it to true, to keep the loader
        // silent.
        mEntry->mSleeper = [this](int milliseconds) {
            mWaits.push_back(milliseconds);
            if (mExtendedStarts && mDevice->Firmware().Runs().contains(0x20000000)) {
                mDevice->SetDeviceInfo(1, 0, "X");
            }
        };
    }
    void Drop()
    {
        // The order matters: the entry was given a bare UsbDriver pointer that came from the
        // session, so it goes first, and the folder stays until the objects that read from it are
        // gone.
        mEntry.reset();
        mSession.reset();
        mDevice.reset();
        mFolder.reset();
    }

    void WriteFile(const QString& relative, const QByteArray& bytes)
    {
        QFile file(QDir(mFolder->path()).filePath(relative));
        // An assertion in a helper leaves only the helper, so the test itself goes on after a
        // failed write, with the failure recorded. An empty array passes, as 0 bytes written
        // equals its size; empty.sds is made that way.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Every image the boot-loader pass loads.
    void WriteImages(bool catalogueNames)
    {
        WriteFile(QStringLiteral("Firmware/drxbootx.srec"), SRecords(0x20000000, mLoader));
        WriteFile(catalogueNames ? QStringLiteral("Firmware/drxMSP430.srec")
                                 : QStringLiteral("Firmware/drxMsp430.srec"),
                  SRecords(0x8000, mMsp430));
        WriteFile(catalogueNames ? QStringLiteral("Firmware/drxFPGA.rbf")
                                 : QStringLiteral("Firmware/drxFpga.rbf"),
                  mFpga);
        WriteFile(QStringLiteral("Firmware/drx.srec"), SRecords(kMainFlash, mMain));
    }
    // The four components; those in the mask are older than shipped.
    void SetComponents(int olderMask)
    {
        FirmwareComponentList list;
        const int32_t ids[] = {14, 15, 16, 17};
        for (int i = 0; i < 4; ++i) {
            FirmwareComponent component;
            component.id = ids[i];
            component.current = {(olderMask & (1 << i)) != 0 ? 1 : 2, 0, 0, 0};
            component.available = {2, 0, 0, 0};
            list.components.append(component);
        }
        mEntry->SetComponents(list);
    }

    // The datalogger commands seen: "command/sub data".
    QStringList Commands() const
    {
        QStringList commands;
        for (const auto& request : mDevice->Requests()) {
            // The high byte of the index picks out the datalogger's commands and the low byte is
            // the sub-command. Value 256 with index 0x1A00 and data 01 01 03 00 becomes "256/0
            // 01010300"; a command without data keeps the space at its end, as in "264/0 ".
            if (!request.in && request.request == 0xFB && (request.index >> 8) == 0x1A) {
                commands << QStringLiteral("%1/%2 %3")
                                .arg(request.value)
                                .arg(request.index & 0xFF)
                                .arg(QString::fromLatin1(request.data.toHex()));
            }
        }
        return commands;
    }
    std::vector<int> StagedRuns() const
    {
        std::vector<int> runs;
        for (const auto& run : mDevice->Firmware().StagedRuns()) {
            runs.push_back(run.subCommand);
        }
        return runs;
    }
    // The names of the files opened for writing, in order, and the sizes of the data writes.
    QStringList Uploaded() const
    {
        QStringList names;
        for (const auto& request : mDevice->Requests()) {
            // A request of value 1 opens a file, and byte 16 of its data is not 0 when the file is
            // opened for writing, which leaves out other opens. The path follows the first 28
            // bytes as UTF-16.
            if (!request.in && request.request == 0x90 && request.value == 1 && request.data.size() > 28 &&
                request.data[16] != 0) {
                const QByteArray path = request.data.mid(28);
                // Half the byte count less one drops the closing NUL, which would otherwise become
                // part of the name and spoil the comparison with the expected list.
                const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(path.constData()),
                                                        path.size() / 2 - 1);
                names << text.section(QLatin1Char('\\'), -1);
            }
        }
        return names;
    }
    std::vector<int> DataWrites() const
    {
        std::vector<int> sizes;
        for (const auto& request : mDevice->Requests()) {
            if (!request.in && request.request == 0x90 && request.value == 5) {
                sizes.push_back(request.data.size());
            }
        }
        return sizes;
    }
    uint32_t StoredId() const
    {
        const QByteArray bytes = mDevice->Firmware().Memory(kIdAddress, 4);
        // Lowest byte first: 4D 00 00 00 reads as 77. The cast to uint8_t is needed because char
        // may be signed, and a byte such as 0x80 would then fill the upper bits with ones.
        return uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
               uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24;
    }

    std::unique_ptr<QTemporaryDir> mFolder;
    QString mPreviousPath;
    QString mPreviousLanguage;
    std::pair<int, int> mPreviousIds;
    std::unique_ptr<UsbScanSession> mSession;
    std::shared_ptr<SimulatedModulonDevice> mDevice;
    std::unique_ptr<KorvoFirmwareDevice> mEntry;
    std::vector<int> mWaits;
    bool mExtendedStarts = true;
    const QByteArray mLoader = Pattern(300, 1);
    const QByteArray mMsp430 = Pattern(0x900, 2);
    const QByteArray mFpga = Pattern(5000, 3);
    const QByteArray mMain = Pattern(9000, 4);
};

// Running its application, the datalogger is tagged and restarted into its boot loader; back in the
// application after its firmware was written, it takes the datasheets when they are due and is
// restarted into its application.
TEST_F(DrxUpdateTest, TheApplicationPassesTagRestartAndTakeTheDatasheets)
{
    const struct
    {
        const char* name;
        bool tagged;
        int older;
        // What RunUpdate returns: false means that the datalogger has to come back for another
        // pass, true that the update is over.
        bool ended;
        State::Enum state;
        // Both restarts go out as 256/0 and differ only in the data: 01010300 sends the datalogger
        // to its boot loader, 01000100 to its application.
        QStringList commands;
        QStringList uploaded;
    } cases[] = {
        {"untagged", false, Main, false, State::StartRequested, {"256/0 01010300"}, {}},
        {"tagged, datasheets due",
         true,
         Datasheets,
         true,
         State::Finished,
         {"256/0 01000100"},
         {"datasheet.lang"}},
        {"tagged, datasheets current", true, Main, true, State::Finished, {"256/0 01000100"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed assertion in Fresh returns only from Fresh; this wrapper ends the test as well,
        // before a null entry could be used.
        ASSERT_NO_FATAL_FAILURE(Fresh());
        mDevice->SetDeviceInfo(1, 0, "A");
        ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
        WriteFile(QStringLiteral("Sensors/datasheet.lang"), "lang");
        SetComponents(c.older);
        mEntry->mUniqueId = c.tagged ? 77 : 0;

        EXPECT_EQ(mEntry->RunUpdate(), c.ended);
        EXPECT_EQ(mEntry->GetState(), c.state);
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_EQ(Uploaded(), c.uploaded);
        // Even with the main firmware older than shipped, no image is written while the
        // application runs; that waits for the boot loader.
        EXPECT_TRUE(mDevice->Firmware().StagedRuns().isEmpty());
        if (!c.tagged) {
            EXPECT_NE(mEntry->mUniqueId, 0u);
            EXPECT_EQ(StoredId(), mEntry->mUniqueId);
        }
    }
}

// In its boot loader the datalogger runs the extended boot loader from RAM and takes the components that
// are due, then is tagged if it was not and restarted into its application; every failure ends the
// update failed, leaves the main firmware unmarked and sends no restart.
TEST_F(DrxUpdateTest, TheBootLoaderPassWritesWhatIsDueAndFailsCleanly)
{
    // The first two commands go out before the power manager is turned down for not being in its
    // boot loader, so that case still shows them; the other two follow only when its mark was
    // accepted.
    const QStringList powerManager = {"264/0 ", "257/1 ", "263/0 ", "257/1 "};
    const QStringList restart = {"256/0 01000000"};
    const struct
    {
        const char* name;
        bool catalogueNames; // the images spelt as the catalogue spells them
        int older;
        const char* missing;     // an image file left out
        bool extendedStarts;     // the RAM program reports "X"
        bool powerManagerInBoot; // the power manager reports "B"
        bool mainRunFails;       // the staged main run reports an error
        // A component id, not a bit of the mask: 15 is the FPGA. With 0 nothing is cancelled.
        uint32_t cancelAt;       // the status handler cancels when this component starts
        State::Enum state;
        QString message;
        // Sub-commands of the staged runs in order: 0x1B for the power manager, 0x17 for the FPGA
        // and 0x11 for the main firmware, which goes last, so an earlier failure leaves the main
        // flash without the new image.
        std::vector<int> runs;
        QStringList commands;
    } cases[] = {
        {"everything due",
         false,
         Main | Fpga | Msp430 | Datasheets,
         nullptr,
         true,
         true,
         false,
         0,
         State::Finished,
         {},
         {0x1B, 0x17, 0x11},
         powerManager + restart},
        {"catalogue's spelling",
         true,
         Fpga | Msp430,
         nullptr,
         true,
         true,
         false,
         0,
         State::Finished,
         {},
         {0x1B, 0x17},
         powerManager + restart},
        {"only the FPGA", false, Fpga, nullptr, true, true, false, 0, State::Finished, {}, {0x17}, restart},
        {"no extended loader",
         false,
         Main,
         "drxbootx.srec",
         true,
         true,
         false,
         0,
         State::Failed,
         "Failed to find DRX extended bootloader firmware.",
         {},
         {}},
        {"extended loader silent",
         false,
         Main,
         nullptr,
         false,
         true,
         false,
         0,
         State::Failed,
         "Failed to get extended boot loader firmware version.",
         {},
         {}},
        {"power manager not in boot",
         false,
         Msp430,
         nullptr,
         true,
         false,
         false,
         0,
         State::Failed,
         "DRX is not in MSP430 boot mode.",
         {},
         {"264/0 ", "257/1 "}},
        {"no power manager image",
         false,
         Msp430,
         "drxMsp430.srec",
         true,
         true,
         false,
         0,
         State::Failed,
         "Failed to read MSP430 PwrMgr firmware file.",
         {},
         {}},
        {"no FPGA image",
         false,
         Fpga,
         "drxFpga.rbf",
         true,
         true,
         false,
         0,
         State::Failed,
         "Failed to read FPGA Configuration file.",
         {},
         {}},
        {"no main image",
         false,
         Main,
         "drx.srec",
         true,
         true,
         false,
         0,
         State::Failed,
         "Failed to read the DRX main firmware.",
         {},
         {}},
        {"main run fails",
         false,
         Main,
         nullptr,
         true,
         true,
         true,
         0,
         State::Failed,
         "Failed to write the DRX main firmware to flash.",
         {0x11},
         {}},
        {"cancelled during the FPGA",
         false,
         Main | Fpga,
         nullptr,
         true,
         true,
         false,
         15,
         State::Failed,
         {},
         {0x17},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        WriteImages(c.catalogueNames);
        if (c.missing != nullptr) {
            ASSERT_TRUE(
                QFile::remove(QDir(mFolder->path()).filePath(QStringLiteral("Firmware/") + c.missing)));
        }
        mExtendedStarts = c.extendedStarts;
        if (!c.powerManagerInBoot) {
            mDevice->SetServiceReply(0x1C, QByteArray("\x01\x00\x41\x00\x00\x00", 6));
        }
        if (c.mainRunFails) {
            SimulatedModulonFirmware::StagedRunPlan plan;
            plan.failsAtRead = 0;
            mDevice->Firmware().PlanStagedRuns(plan);
        }
        SetComponents(c.older);
        mEntry->mBootMode.store(true);
        StatusLog status;
        status.cancelAtComponent = c.cancelAt;
        LogCapture log;

        // The boot-loader pass ends by restarting the datalogger, or ends failed.
        EXPECT_EQ(mEntry->RunUpdate(), c.state == State::Failed);
        // After success the call returned false although the state is Finished: the return value,
        // not the state, tells the caller that the datalogger will come back. Driven by the root,
        // the same entry shows AwaitingReconnect at this point.
        EXPECT_EQ(mEntry->GetState(), c.state);
        EXPECT_EQ(StagedRuns(), c.runs);
        EXPECT_EQ(Commands(), c.commands);
        ASSERT_FALSE(status.events.empty());
        EXPECT_TRUE(status.events.back().finished);
        EXPECT_EQ(status.events.back().failed, c.state == State::Failed);
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(log.Contains(c.message)) << log.Lines().join(QLatin1Char('\n')).toStdString();
        }
        const bool mainWritten = c.state == State::Finished && (c.older & Main) != 0;
        // Compared as a bool so that both directions are checked: the image must be in flash after
        // a successful pass with the main firmware due, and must not be there after a failure or
        // when it was not due.
        EXPECT_EQ(mDevice->Firmware().Memory(kMainFlash, mMain.size()) == mMain, mainWritten);
        const FirmwareComponentList list = mEntry->GetComponents();
        // Writing the main firmware sets the datasheets' current version to 0, below the shipped
        // 2, so that the next pass in the application sends them. Otherwise the value from
        // SetComponents stays: 1 when they were due, 2 when not.
        EXPECT_EQ(list.components[3].current.major, mainWritten ? 0 : (c.older & Datasheets) != 0 ? 1 : 2);
        if (c.state == State::Finished) {
            // Found in its boot loader untagged, the datalogger is tagged before it restarts.
            EXPECT_NE(mEntry->mUniqueId, 0u);
            EXPECT_EQ(StoredId(), mEntry->mUniqueId);
            if ((c.older & Fpga) != 0) {
                EXPECT_EQ(mDevice->Firmware().RunTarget(0x17, 0, mFpga.size()), mFpga);
                // Each image has a fixed share of the scale, in writing order: 0 to 5, 5 to 20, 20
                // to 90. A share does not stretch when others are skipped, so the FPGA alone still
                // runs from 5 to 20. The outer parentheses keep the macro from splitting the pair
                // at its comma.
                EXPECT_EQ(status.RangeOf(15), (std::pair{5, 20}));
            }
            if ((c.older & Msp430) != 0) {
                EXPECT_EQ(mDevice->Firmware().RunTarget(0x1B, 0x8000, mMsp430.size()), mMsp430);
                EXPECT_EQ(status.RangeOf(16), (std::pair{0, 5}));
            }
            if (mainWritten) {
                EXPECT_EQ(status.RangeOf(14), (std::pair{20, 90}));
            }
        }
    }
}

// The datasheets: the folder's *.sds files by name ignoring case, the string files of the language and of
// English and the language file, without the old numbered datasheets; the datalogger's old ones deleted,
// never a name that leaves the folder; the data in chunks of 1024 bytes with progress in steps of more
// than 5.
TEST_F(DrxUpdateTest, TheDatasheetsReplaceTheDataloggersOwn)
{
    const struct
    {
        const char* name;
        const char* language;
        std::vector<std::pair<const char*, int>> local;
        // With enu as the language, the string file of the language and the English one are the
        // same file, and it is sent once.
        QStringList uploaded;
        // Chunks do not run over from one file into the next: 3000 bytes go as 1024, 1024 and 952,
        // and the file after them starts a write of its own.
        std::vector<int> writes;
        // The step's own percentage p is shown as 90 + p / 10 in whole numbers: 27, 55, 81 and 97
        // become 92, 95, 98 and 99. Five files of 10 bytes move p by 20 each, which gives 92, 94
        // and so on up to 100.
        std::vector<int> percents; // of the datasheet step, shown in 90..100
        // %1 stands for the Sensors folder, filled in at the check because each case has another
        // one. A file that cannot be opened or read is logged and passed over, and the update
        // still finishes.
        QStringList logged;
    } cases[] = {
        {"order and skipped names",
         "deu",
         {{"Beta.sds", 10},
          {"alpha.sds", 10},
          {"sensor1.sds", 10},
          {"QZSensor2.sds", 10},
          {"sensors.sds", 10},
          {"empty.sds", 0},
          {"notes.txt", 10},
          {"QZSensors_deu.swr", 10},
          {"QZSensors_enu.swr", 10}},
         {"alpha.sds", "Beta.sds", "sensors.sds", "QZSensors_deu.swr", "QZSensors_enu.swr"},
         {10, 10, 10, 10, 10},
         {90, 92, 94, 96, 98, 100},
         {"Could not read file %1/empty.sds", "Could not open file %1/datasheet.lang"}},
        // 27, 55, 81 and 97 %; the last chunk does not pass 97 + 5.
        {"progress",
         "enu",
         {{"a.sds", 3000}, {"QZSensors_enu.swr", 600}, {"datasheet.lang", 100}},
         {"a.sds", "QZSensors_enu.swr", "datasheet.lang"},
         {1024, 1024, 952, 600, 100},
         {90, 92, 95, 98, 99},
         {}},
        {"empty folder",
         "enu",
         {{"QZSensors_enu.swr", 5}, {"datasheet.lang", 5}},
         {"QZSensors_enu.swr", "datasheet.lang"},
         {5, 5},
         {90, 95, 100},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ZLocaleSettings::GetInstance().SetLanguage(QString::fromLatin1(c.language), 7, 1);
        for (const auto& [name, size] : c.local) {
            WriteFile(QStringLiteral("Sensors/") + QLatin1String(name), Pattern(size, size));
        }
        mDevice->SetRemoteFile(kRemoteFolder + QStringLiteral("\\old.sds"), "old");
        mDevice->SetRemoteFile(kRemoteFolder + QStringLiteral("\\alpha.sds"), "older");
        // Names that a delete must not follow: this one is the parent folder, the next one holds a
        // separator. Both have to stay on the device and be logged as refused.
        mDevice->SetRemoteFile(kRemoteFolder + QStringLiteral("\\.."), "not a datasheet");
        mDevice->SetRemoteFile(kRemoteFolder + QStringLiteral("\\up/here.sds"), "not a datasheet");
        // The record's name ends at its NUL: "cut", which is not there to delete.
        mDevice->SetRemoteFile(
            kRemoteFolder + QStringLiteral("\\cut") + QChar(0) + QStringLiteral("tail.sds"), "x");
        mDevice->SetRemoteFile(QStringLiteral("\\\\__flash\\logs\\run1.log"), "run");
        mDevice->SetDeviceInfo(1, 0, "A");
        SetComponents(Datasheets);
        mEntry->mUniqueId = 77;
        StatusLog status;
        LogCapture log;

        EXPECT_TRUE(mEntry->RunUpdate());
        EXPECT_EQ(mEntry->GetState(), State::Finished);
        EXPECT_EQ(Uploaded(), c.uploaded);
        EXPECT_EQ(DataWrites(), c.writes);
        EXPECT_EQ(status.PercentsOf(17), c.percents);
        for (const auto& [name, size] : c.local) {
            const QString remote = kRemoteFolder + QLatin1Char('\\') + QLatin1String(name);
            if (c.uploaded.contains(QLatin1String(name))) {
                EXPECT_EQ(mDevice->RemoteFile(remote), Pattern(size, size)) << name;
            } else {
                EXPECT_FALSE(mDevice->HasRemoteFile(remote)) << name;
            }
        }
        EXPECT_FALSE(mDevice->HasRemoteFile(kRemoteFolder + QStringLiteral("\\old.sds")));
        EXPECT_TRUE(mDevice->HasRemoteFile(kRemoteFolder + QStringLiteral("\\..")));
        EXPECT_TRUE(mDevice->HasRemoteFile(QStringLiteral("\\\\__flash\\logs\\run1.log")));
        EXPECT_TRUE(mDevice->HasRemoteFile(kRemoteFolder + QStringLiteral("\\up/here.sds")));
        EXPECT_TRUE(log.Contains(QStringLiteral("Datalogger file name refused: ..")));
        EXPECT_TRUE(log.Contains(QStringLiteral("Datalogger file name refused: up/here.sds")));
        EXPECT_TRUE(log.Contains(
            QStringLiteral("Unable to delete existing sensor file on DRX: %1\\cut").arg(kRemoteFolder)));
        const QString sensors = QDir(mFolder->path()).filePath(QStringLiteral("Sensors"));
        for (const QString& line : c.logged) {
            EXPECT_TRUE(log.Contains(line.arg(sensors))) << line.toStdString();
        }
        // No file handle is left open on the device, even after the delete that failed.
        EXPECT_EQ(mDevice->OpenHandles(), 0);
    }
}

} // namespace
