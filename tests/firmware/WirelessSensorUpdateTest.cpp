/*
 * Runs firmware updates of a KorvoFirmwareDevice against simulated sensors and USB interfaces,
 * then checks the flash contents, the end state, the log and the reported progress. A case puts
 * its image, if it has one, into a temporary folder, builds fresh devices, gives the entry its
 * component list, sets StartRequested and makes one pass. Most tests call RunUpdate on the entry
 * directly; the last one goes through the registry's Poll with a listening panel. Without a
 * UsbDriver the entry writes over the air, with one it works through the cable. The registry and
 * the catalog outlive a case, so what a case leaves in them can reach the next one.
 */
#include "FirmwareTestBench.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/CabledSensorRom.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"
#include "support/devices/UsbArrivalRecorder.h"
#include "support/devices/UsbScanSession.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

using State = FirmwareUpdateState;

// Component id of the first-generation sensor; the second-generation one is listed under this id
// plus 256, which gives 1296.
constexpr int kSensorKind = 1040;
// Start of the last 4096-byte page of a full second-generation image: 0xAF000 + 0x1000 = 0xB0000,
// the 720896 bytes that the short image is measured against.
constexpr int kConfigPage = 0xAF000;

// Bytes that are never 0xFF, so each one counts as used flash.
QByteArray Used(int size, int seed)
{
    // Swaps single bytes, so the size stays as asked and the addresses computed from it still
    // hold.
    return firmware_bench::Pattern(size, seed).replace('\xFF', '\xFE');
}

using firmware_records::IntelHexFile;

// A firmware folder of our own under a temporary resource folder, and entries of no registry whose waits
// are only recorded.
class WirelessSensorUpdateTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(mFolder.Ready()); }
    // The registry is a singleton, so entries left in it would still be there for the next test.
    void TearDown() override { ZFirmwareUpgradeManager::GetInstance()->Reset(); }

    // The name is relative to the Firmware folder. A failed write fails the test but returns only
    // from this helper, so the caller runs on.
    void WriteImage(const QString& name, const QByteArray& text)
    {
        ASSERT_TRUE(mFolder.Write(QStringLiteral("Firmware/") + name, text));
    }
    // Either driver may be null, and that choice selects the way the update goes. The sleeper
    // captures the fixture, so an entry must not outlive its test. The display name is the one the
    // expected log lines quote.
    std::unique_ptr<KorvoFirmwareDevice> Entry(UsbDriver* usb, KorvoBLEDriver* ble)
    {
        auto entry = std::make_unique<KorvoFirmwareDevice>(nullptr, usb, ble);
        entry->mSleeper = [this](int milliseconds) { mSleeps.push_back(milliseconds); };
        entry->mDisplayName = QStringLiteral("Sensor 123-456");
        return entry;
    }
    // A due component has 2.0 available against a current 1.0; one that is not due has 1.0 on both
    // sides, so equal versions mean nothing to write.
    static FirmwareComponent Component(int32_t id, const char* file, int variant, bool due)
    {
        FirmwareComponent component;
        component.id = id;
        component.file = QString::fromLatin1(file);
        component.variant = variant;
        component.current = FirmwareVersion{1, 0};
        component.available = due ? FirmwareVersion{2, 0} : FirmwareVersion{1, 0};
        return component;
    }

    firmware_bench::FirmwareFolder mFolder;
    std::vector<int> mSleeps;
};

// Over the air: a second-generation image sends its used flash and then its configuration page, moved to
// the first page after the used part; anything else ends the update failed with its reason.
TEST_F(WirelessSensorUpdateTest, OverTheAirSendsTheUsedFlashAndTheConfigurationPage)
{
    const QByteArray config = Used(4096, 7);
    // For the moved page, take a last used byte at 0x5A123: it lies in the page at 0x5A000, so the
    // configuration page goes to 0x5B000 and 0x5C000 bytes are sent. The rows at 0x5FFFF and
    // 0x60000 sit on either side of a page boundary and differ by one whole page. With nothing
    // used, page 0 is still sent blank and the configuration page follows at 0x1000.
    const struct
    {
        const char* name;
        int variant;
        std::vector<std::pair<int, QByteArray>> pieces; // the file's records; none: no file
        // Called once the sensor is connected and attached, so the fault strikes the update and
        // not the connection.
        std::function<void(SimulatedWirelessSensorExtras&)> fault;
        // Also decides the expected end state: any size other than 0 means Finished, 0 means
        // Failed.
        int sentSize; // 0: nothing installed
        int configAt; // where the configuration page lands in what is sent; -1: not moved
        const char* log;
    } cases[] = {
        {"used up to 0x5A123",
         2,
         {{0, Used(16, 1)}, {0x5A123, Used(1, 2)}, {kConfigPage, config}},
         nullptr,
         0x5C000,
         0x5B000,
         nullptr},
        {"used up to 0x5FFFF",
         2,
         {{0, Used(16, 1)}, {0x5FFFF, Used(1, 2)}, {kConfigPage, config}},
         nullptr,
         0x61000,
         0x60000,
         nullptr},
        {"used up to 0x60000",
         2,
         {{0, Used(16, 1)}, {0x60000, Used(1, 2)}, {kConfigPage, config}},
         nullptr,
         0x62000,
         0x61000,
         nullptr},
        {"nothing used", 2, {{kConfigPage, config}}, nullptr, 0x2000, 0x1000, nullptr},
        {"short image",
         2,
         {{0, Used(16, 1)}, {0x9FFF0, Used(16, 2)}},
         nullptr,
         0,
         -1,
         "Firmware image size is incorrect: 655360/720896"},
        {"first generation", 1, {{0, Used(0x1234, 3)}}, nullptr, 0x1234, -1, nullptr},
        {"missing image", 2, {}, nullptr, 0, -1, "Failed to find firmware Sensor.hex"},
        {"erase refused",
         1,
         {{0, Used(0x1234, 3)}},
         [](SimulatedWirelessSensorExtras& e) { e.SetError(13, 4); },
         0,
         -1,
         "Failed to write firmware Sensor.hex to device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is shared by the cases, so the image of the case before must go, or the
        // missing image would be found.
        QFile::remove(mFolder.FilePath(QStringLiteral("Firmware/Sensor.hex")));
        if (!c.pieces.empty()) {
            WriteImage(QStringLiteral("Sensor.hex"), IntelHexFile(c.pieces));
        }
        SimulatedWirelessSensor sensor(QStringLiteral("Sensor 123-456"), kSensorKind);
        sensor.SetConnectionInfo(QByteArray());
        sensor.SetMaxPacketSize(244);
        ASSERT_TRUE(sensor.Connect(1000));
        KorvoBLEDriver driver;
        driver.AttachDevice(&sensor);
        SimulatedWirelessSensorExtras& extras = sensor.Extras();
        extras.KeepFirmwareFlash(true);
        if (c.fault) {
            c.fault(extras);
        }
        // With no USB driver given, the sensor's Bluetooth LE link is the entry's only way to
        // write.
        auto entry = Entry(nullptr, &driver);
        FirmwareComponentList list;
        list.components.append(
            Component(kSensorKind + (c.variant == 2 ? 256 : 0), "Sensor.hex", c.variant, true));
        entry->SetComponents(list);
        // The pass starts from StartRequested; RunUpdate is not asked to set it.
        entry->mState.store(State::StartRequested);

        LogCapture log;
        // True means the update has ended, in failure as well as in success; the state tells the
        // two apart. A cabled update that needs another pass returns false instead.
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_EQ(entry->mState.load(), c.sentSize != 0 ? State::Finished : State::Failed);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        }
        if (c.sentSize == 0) {
            // A failed update must leave no image installed, not even part of one.
            EXPECT_TRUE(extras.InstalledFirmware().empty());
        } else {
            // Gaps between the records must arrive as blank flash, so the expected image starts
            // out as all 0xFF and the pieces are laid over it.
            QByteArray expected(c.sentSize, '\xFF');
            for (const auto& [address, bytes] : c.pieces) {
                // Leaves out the configuration page at its original address, which lies beyond
                // everything sent; it is put in at its new place below.
                if (address < c.sentSize) {
                    expected.replace(address, bytes.size(), bytes);
                }
            }
            if (c.configAt >= 0) {
                expected.replace(c.configAt, config.size(), config);
            }
            const auto images = extras.InstalledFirmware();
            ASSERT_EQ(images.size(), 1u);
            const auto& installed = images.front();
            // The installed image is compared in whole 4-byte words. The sizes in the table are
            // multiples of four already, 0x1234 for one, so the padding adds nothing to them.
            EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(installed.data()), int(installed.size())) ==
                        expected.leftJustified((c.sentSize + 3) / 4 * 4, '\xFF'));
        }
        driver.AttachDevice(nullptr);
    }
}

// An image file that is there but cannot be read is reported as the missing one is, and nothing is sent.
TEST_F(WirelessSensorUpdateTest, AnUnreadableImageIsReportedAsNotFound)
{
    // Begins with the colon of an Intel HEX record, but no hex digits follow, so the file exists
    // and still yields no image.
    WriteImage(QStringLiteral("Sensor.hex"), QByteArray(":zz not a record\n"));
    SimulatedWirelessSensor sensor(QStringLiteral("Sensor 123-456"), kSensorKind);
    sensor.SetConnectionInfo(QByteArray());
    ASSERT_TRUE(sensor.Connect(1000));
    KorvoBLEDriver driver;
    driver.AttachDevice(&sensor);
    sensor.Extras().KeepFirmwareFlash(true);
    auto entry = Entry(nullptr, &driver);
    FirmwareComponentList list;
    list.components.append(Component(kSensorKind, "Sensor.hex", 1, true));
    entry->SetComponents(list);
    entry->mState.store(State::StartRequested);

    LogCapture log;
    EXPECT_TRUE(entry->RunUpdate());
    EXPECT_EQ(entry->mState.load(), State::Failed);
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to find firmware Sensor.hex")))
        << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(sensor.Extras().InstalledFirmware().empty());
    driver.AttachDevice(nullptr);
}

// A cabled sensor: its interface found by the root's scan and its Bluetooth LE link.
struct CabledSensor
{
    // Plugs in and scans first, then connects the link. The results are only stored, because a
    // fatal assertion cannot be used in a constructor; a test has to check usb and connected
    // itself before relying on them.
    explicit CabledSensor(std::shared_ptr<FakeUsbDevice> usbDevice) : device(std::move(usbDevice))
    {
        usb = session.PlugAndScan(device);
        sensor.SetConnectionInfo(QByteArray());
        connected = sensor.Connect(1000);
        ble.AttachDevice(&sensor);
    }
    // Detaches while both sides still exist, since this body runs before any member is destroyed.
    ~CabledSensor() { ble.AttachDevice(nullptr); }

    UsbScanSession session;
    std::shared_ptr<FakeUsbDevice> device;
    // Found by the scan and not owned here; session is declared first and so is destroyed last.
    UsbDriver* usb = nullptr;
    SimulatedWirelessSensor sensor{QStringLiteral("Sensor 123-456"), kSensorKind};
    KorvoBLEDriver ble;
    bool connected = false;
};

// Puts four bytes together, lowest first: 01 02 03 04 gives 0x04030201. Each byte goes through
// uint8_t because a signed char of 0x80 or more would spread its sign over the higher bytes. The
// array must hold at least four bytes.
uint32_t Le32(const QByteArray& bytes)
{
    return uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
           uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24;
}

// The passes of a cabled sensor before the sensor itself is written: tagged and restarted into its boot
// loader while the bridge is due, then the bridge written in the boot loader, waiting for the sensor
// to come back when its image is due too.
TEST_F(WirelessSensorUpdateTest, CabledSensorTagsRestartsAndWritesItsBridgeInTheBootLoader)
{
    const QByteArray bridgeImage = Used(0x400, 5);
    // When the sensor is due as well, writing the bridge leaves the update in StartRequested with
    // bridgeWritten set, ready for a later pass. When only the bridge is due the same write ends
    // the update as Finished, and bridgeWritten stays false.
    const struct
    {
        const char* name;
        int bridgeVariant; // 2: the second-generation bridge at 0xC000; 1: the first at 0x2000
        bool bootLoader;
        bool withBridge;
        bool sensorDue;
        bool bridgeFile;
        uint8_t refused; // a request code the interface stalls; 0: none
        bool ended;
        State::Enum state;
        bool restarted;
        bool bridgeWritten;
        const char* log;
    } cases[] = {
        {"application, bridge due", 2, false, true, true, true, 0, false, State::StartRequested, true, false,
         nullptr},
        {"application, tag refused", 2, false, true, true, true, 0xA0, true, State::Failed, false, false,
         "Failed to write unique ID to Sensor 123-456"},
        {"boot loader, bridge and sensor due", 2, true, true, true, true, 0, false, State::StartRequested,
         false, true, nullptr},
        {"boot loader, first-generation bridge, sensor due", 1, true, true, true, true, 0, false,
         State::StartRequested, false, true, nullptr},
        {"boot loader, only the bridge due", 2, true, true, false, true, 0, true, State::Finished, false,
         false, nullptr},
        {"boot loader, no bridge component", 2, true, false, true, true, 0, true, State::Failed, false, false,
         "No USBBridge firmware specified for this device"},
        {"boot loader, bridge image missing", 2, true, true, true, false, 0, true, State::Failed, false,
         false, "Failed to find firmware UsbBridge2.hex"},
        {"boot loader, unlock refused", 2, true, true, true, true, 0xA3, true, State::Failed, false, false,
         "Failed to write firmware UsbBridge2.hexto device"},
        {"boot loader, tag refused", 2, true, true, true, true, 0xA0, true, State::Failed, false, false,
         "Failed to write unique ID to Sensor 123-456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* const bridgeFile = c.bridgeVariant == 2 ? "UsbBridge2.hex" : "UsbBridge.hex";
        const int bridgeBase = c.bridgeVariant == 2 ? 0xC000 : 0x2000;
        QFile::remove(mFolder.FilePath(QStringLiteral("Firmware/") + bridgeFile));
        if (c.bridgeFile) {
            WriteImage(QString::fromLatin1(bridgeFile), IntelHexFile({{bridgeBase, bridgeImage}}));
        }
        auto interface = std::make_shared<SimulatedModulonDevice>(kSensorKind, 1);
        // The region starts at the address the bridge image is linked to, 0xC000 or 0x2000, so the
        // writer has flash there to fill.
        interface->Firmware().AddFlashRegion(
            c.bridgeVariant == 2 ? SimulatedModulonFirmware::FlashRegion{0xC000, 0x2000, 512, 2}
                                 : SimulatedModulonFirmware::FlashRegion{0x2000, 0x6000, 4096, 0});
        // Already in force when the rig scans the interface, and the assertion below shows that
        // the scan still finds it.
        if (c.refused != 0) {
            interface->Refuse(c.refused);
        }
        CabledSensor rig(interface);
        ASSERT_NE(rig.usb, nullptr);
        ASSERT_TRUE(rig.connected);
        auto entry = Entry(rig.usb, &rig.ble);
        FirmwareComponentList list;
        list.components.append(Component(kSensorKind, "Sensor.hex", 1, c.sensorDue));
        if (c.withBridge) {
            // The bridge is due whenever it is listed; among the components, only the sensor's
            // need for an update varies.
            list.components.append(
                Component(c.bridgeVariant == 2 ? 40 : 29, bridgeFile, c.bridgeVariant, true));
        }
        entry->SetComponents(list);
        entry->mBootMode = c.bootLoader;
        entry->mState.store(State::StartRequested);
        // Drops the requests made by plugging in and scanning, so that the count below covers this
        // pass alone.
        interface->ClearRequests();

        LogCapture log;
        // A single pass, so a case that is not ended shows the state in which the next pass would
        // find the entry.
        EXPECT_EQ(entry->RunUpdate(), c.ended);
        EXPECT_EQ(entry->mState.load(), c.state) << log.Lines().join('\n').toStdString();
        EXPECT_EQ(entry->mBridgeWritten, c.bridgeWritten);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        }
        // The tag must be in place even where the pass later fails for want of a bridge component,
        // an image or an unlock. Only a refused tag request is exempt.
        if (c.refused != 0xA0) {
            EXPECT_EQ(Le32(interface->Firmware().Memory(0x100001FC, 4)), entry->mUniqueId);
        }
        int restarts = 0;
        for (const auto& r : interface->Requests()) {
            // The high byte of the index and a value of 0 pick out the restart into the boot
            // loader from other uses of request 0xFB.
            restarts += r.request == 0xFB && r.index >> 8 == 0x21 && r.value == 0 ? 1 : 0;
        }
        EXPECT_EQ(restarts, c.restarted ? 1 : 0);
        // Finished has to count too, because mBridgeWritten stays false when the bridge was the
        // only thing due.
        const bool bridgeDone = c.bridgeWritten || c.state == State::Finished;
        // The writers put their header behind the first 0xC0 bytes.
        EXPECT_EQ(interface->Firmware().Memory(uint32_t(bridgeBase), 0xC0) == bridgeImage.left(0xC0),
                  bridgeDone);
        if (bridgeDone) {
            EXPECT_EQ(entry->mLastPercent, 10) << "the bridge takes the first tenth";
        }
    }
}

// Back in its application with a current bridge, the sensor is identified again and its image, when it is
// older than shipped or the update is forced, written through the bridge in the same pass.
TEST_F(WirelessSensorUpdateTest, CabledSensorIsWrittenThroughItsBridgeWhenItsImageIsDue)
{
    const QByteArray sensorImage = Used(0x1234, 6);
    // The sensor reports 3.14, so a shipped 4.0 makes its image due, while the shipped 3.14 of the
    // other list does not.
    const char* const older =
        "WirelessBloodPressure.hex 4.0\nWirelessBloodPressure2.hex 4.0\nUsbBridge.hex 1.6\n";
    const char* const current =
        "WirelessBloodPressure.hex 3.14\nWirelessBloodPressure2.hex 3.14\nUsbBridge.hex 1.6\n";
    const struct
    {
        const char* name;
        int generation;       // the module's; a first-generation module of this product has no firmware yet
        const char* versions; // the shipped versions
        bool forced;
        bool romRefusesDownload;
        bool written;
        State::Enum state;
        const char* log;
    } cases[] = {
        {"sensor older", 1, older, false, false, true, State::Finished, nullptr},
        {"second generation, sensor older", 2, older, false, false, true, State::Finished, nullptr},
        {"sensor current", 1, current, false, false, false, State::Finished, nullptr},
        {"sensor current, forced", 2, current, true, false, true, State::Finished, nullptr},
        {"module refuses the download", 1, older, false, true, false, State::Failed,
         "Failed to write firmware WirelessBloodPressure.hex to device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.generation == 2 ? QStringLiteral("WirelessBloodPressure2.hex")
                                               : QStringLiteral("WirelessBloodPressure.hex");
        WriteImage(QStringLiteral("versions.txt"), c.versions);
        WriteImage(file, IntelHexFile({{0, sensorImage}}));
        // The catalog is static: it is emptied and read again after versions.txt changes, so that
        // a case is judged by its own list.
        FirmwareCatalog::Reset();
        FirmwareCatalog::ReadVersionList();
        // The hex escape ends at the G because that is no hex digit; a letter from A to F in its
        // place would be taken into the byte before it.
        auto interface = std::make_shared<CabledSensorRom>(0x3B41B02F, QByteArray("\x01\x06G", 3),
                                                           c.generation == 2 ? 0xB0000 : 0x20000);
        if (c.generation == 2) {
            // Uses another seed than the sensor image, so the flash cannot match that image before
            // the update has written it.
            interface->RunApplication(Used(0x400, 1));
        }
        if (c.romRefusesDownload) {
            interface->RefuseCommand(0x21);
        }
        CabledSensor rig(interface);
        ASSERT_NE(rig.usb, nullptr);
        ASSERT_TRUE(rig.connected);
        rig.sensor.Extras().SetFirmwareVersion({3, 14});
        // The answer from which the module's generation is learned when the sensor is identified
        // again.
        rig.sensor.Extras().SetResult(65, {uint8_t(c.generation)});
        auto entry = Entry(rig.usb, &rig.ble);
        FirmwareComponentList list;
        // Listed as due in all cases, yet the current sensor is left unwritten unless forced: the
        // fresh identification decides, not this entry of the list.
        list.components.append(Component(kSensorKind, "WirelessBloodPressure.hex", 1, true));
        list.components.append(Component(29, "UsbBridge.hex", 1, false));
        entry->SetComponents(list);
        entry->mForced = c.forced;
        // Stands in for the earlier pass that wrote the bridge, so this pass goes on to the sensor
        // itself.
        entry->mBridgeWritten = true;
        entry->mState.store(State::StartRequested);

        LogCapture log;
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_EQ(entry->mState.load(), c.state) << log.Lines().join('\n').toStdString();
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        }
        // Cleared when the update finishes, even with nothing to write, and kept when it fails.
        EXPECT_EQ(entry->mBridgeWritten, c.state == State::Failed);
        EXPECT_EQ(interface->Flash().left(sensorImage.size()) == sensorImage, c.written);
        // A blank first-generation module is reset into its ROM, a second-generation one forced there; the
        // interface itself is never restarted into its boot loader (mode 0).
        const uint16_t mode = c.generation == 2 ? 2 : 1;
        // The module enters its ROM once if a write is tried, even one that is then refused, and
        // not at all when its image is current.
        EXPECT_EQ(interface->BootModes(),
                  c.written || c.romRefusesDownload ? QVector<uint16_t>{mode} : QVector<uint16_t>{});
    }
}

// What the panel hears from the registry while the poll runs an update, with the entry's state at each event.
struct PanelLog : ZEventHandlerHost
{
    // Registers with the singleton registry, so the destructor must take out the same delegate, or
    // the registry would go on calling a destroyed object.
    PanelLog()
    {
        ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(MakeDelegate(this, &PanelLog::OnStatus));
    }
    ~PanelLog() override
    {
        ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(MakeDelegate(this, &PanelLog::OnStatus));
    }
    void OnStatus(KorvoFirmwareUpgradeStatusEventArgs& args)
    {
        // Takes only real progress: an event at 0 percent or the closing event adds no state. The
        // entry is dereferenced here, so it must be set before an update runs.
        if (!args.finished && args.percent > 0) {
            progressStates.push_back(entry->mState.load());
        }
        last = args;
    }
    const KorvoFirmwareDevice* entry = nullptr;
    std::vector<State::Enum> progressStates;
    KorvoFirmwareUpgradeStatusEventArgs last;
};

// The events the wireless interface hears from its driver: link errors stand for them all.
struct InterfaceEvents : IKorvoBLEDriverEvents
{
    // Atomic, so the handler may count on another thread than the test that reads it.
    std::atomic<int> linkErrors{0};
    void OnInterfaceError(int) override { ++linkErrors; }
};

// Lets go of the drivers the poll hands back.
struct RemovalRecorder : UsbArrivalRecorder
{
    bool OnUsbDriverRemoved(UsbDriver* driver) override
    {
        // The pointer is kept for comparison only and is not followed.
        removed.push_back(driver);
        return true;
    }
    std::vector<UsbDriver*> removed;
};

// Run by the registry's poll: the panel hears the progress and the end of the update, an over-the-air
// write runs while the entry is still being started, and a cabled sensor written through its bridge has
// its driver let go so that it comes back as a new arrival.
TEST_F(WirelessSensorUpdateTest, RegistryPollRunsTheUpdateAndThePanelHearsItsEnd)
{
    ZFirmwareUpgradeManager* registry = ZFirmwareUpgradeManager::GetInstance();
    WriteImage(QStringLiteral("versions.txt"), "WirelessBloodPressure.hex 4.0\nUsbBridge.hex 1.6\n");
    FirmwareCatalog::ReadVersionList();
    const struct
    {
        const char* name;
        bool cabled;
        bool imageThere;
        bool failed;
        // Defaults to false, so just the row that needs the refusal names it.
        bool eraseRefused = false;
    } cases[] = {
        {"over the air", false, true, false},
        {"over the air, image missing", false, false, true},
        {"over the air, erase refused", false, true, true, true},
        {"cabled, through the bridge", true, true, false},
        {"cabled, image missing", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mFolder.FilePath(QStringLiteral("Firmware/WirelessBloodPressure.hex")));
        if (c.imageThere) {
            WriteImage(QStringLiteral("WirelessBloodPressure.hex"), IntelHexFile({{0, Used(0x1234, 8)}}));
        }
        auto rom = std::make_shared<CabledSensorRom>(0x3B41B02F, QByteArray("\x01\x06G", 3));
        CabledSensor rig(rom);
        ASSERT_TRUE(rig.connected);
        rig.sensor.Extras().KeepFirmwareFlash(true);
        rig.sensor.Extras().SetFirmwareVersion({3, 14});
        rig.sensor.Extras().SetResult(65, {1});
        if (c.eraseRefused) {
            rig.sensor.Extras().SetError(13, 4);
        }
        InterfaceEvents events;
        rig.ble.SetEventHandler(&events);
        // Made by hand because Entry gives no registry, and shared because the registry is given
        // the entry as well. The USB driver is withheld in the over-the-air cases although the rig
        // has one.
        auto entry = std::make_shared<KorvoFirmwareDevice>(registry, c.cabled ? rig.usb : nullptr, &rig.ble);
        entry->mSleeper = [](int) {};
        FirmwareComponentList list;
        list.components.append(Component(kSensorKind, "WirelessBloodPressure.hex", 1, true));
        if (c.cabled) {
            list.components.append(Component(29, "UsbBridge.hex", 1, false));
        }
        entry->SetComponents(list);
        // Set before the entry is added, so the poll finds an update waiting.
        entry->mState.store(State::StartRequested);
        registry->AddEntry(entry);
        PanelLog panel;
        panel.entry = entry.get();

        RemovalRecorder handler;
        // One poll carries the update to its end, since no bridge has to be written first.
        registry->Poll(handler);
        EXPECT_EQ(entry->mState.load(), c.failed ? State::Failed : State::Finished);
        // The closing event comes after a failure too, with its failed flag telling the outcome.
        EXPECT_TRUE(panel.last.finished);
        EXPECT_EQ(panel.last.failed, c.failed);
        // Progress above 0 is heard exactly when the update succeeds; a refused erase fails before
        // there is any.
        EXPECT_EQ(panel.progressStates.empty(), c.failed);
        for (State::Enum state : panel.progressStates) {
            // The entry turns Finished only after the last progress event.
            EXPECT_EQ(state, State::StartRequested);
        }
        const bool released = c.cabled && !c.failed;
        EXPECT_EQ(handler.removed, released ? std::vector<UsbDriver*>{rig.usb} : std::vector<UsbDriver*>{});
        // The image lands in one place only: installed by the sensor itself over the air, or in
        // the module's flash through the cable.
        EXPECT_EQ(rig.sensor.Extras().InstalledFirmware().size(), !c.cabled && !c.failed ? 1u : 0u);
        EXPECT_EQ(rom->Flash().left(0x1234) == Used(0x1234, 8), c.cabled && !c.failed);
        // The interface still hears its driver, whatever became of the write.
        rig.sensor.RaiseLinkError(5);
        // The error must be delivered before it is counted; the count of exactly one then shows
        // that the handler was neither lost nor called twice.
        EXPECT_TRUE(rig.sensor.WaitIdle());
        EXPECT_EQ(events.linkErrors, 1);
        // The events object is declared after the rig and so is destroyed before it; the driver
        // must not keep a pointer to it.
        rig.ble.SetEventHandler(nullptr);
        // Empties the registry while the rig still exists, since the entry points at the rig's
        // drivers and the next case adds one of its own.
        registry->Reset();
    }
}

} // namespace
