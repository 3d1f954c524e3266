// The firmware requests on the engine as the program starts it: an interface found by the root's own
// scan is registered for its firmware, listed with its outdated component, and its requested update
// is run by the registry's poll on the data-engine worker.
#include "SensorBusEngineRequests.h"

#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"
#include "handlers/firmware/FirmwareUpdaterHandler.h"
#include "hardware/api/IInterface.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedRestarts.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace {

class FirmwareUpdateEngineTest : public SensorBusRequestsTest
{
protected:
    void TearDown() override
    {
        // The request object is one per process: it follows no device and holds no progress afterwards.
        Ask("FirmwareUpdaterHandler", "ignoreUpdates");
        Ask("FirmwareUpdaterHandler", "updateFirmware");
        SensorBusRequestsTest::TearDown();
        ZFirmwareUpgradeManager::GetInstance()->Reset();
        FirmwareCatalog::Reset();
    }
    // A file of the program folder's firmware folder, where the registry reads versions and images.
    bool ShipFirmwareFile(const QString& name, const QByteArray& text)
    {
        const QString folder = mFolder.filePath(QStringLiteral("data/BundleResources/Firmware"));
        QFile file(folder + QStringLiteral("/") + name);
        return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    // The shipped version list of the program folder, read as the registry reads it.
    bool ShipVersionList(const QByteArray& text)
    {
        if (!ShipFirmwareFile(QStringLiteral("versions.txt"), text)) {
            return false;
        }
        FirmwareCatalog::Reset();
        FirmwareCatalog::ReadVersionList();
        return true;
    }
    static std::shared_ptr<KorvoFirmwareDevice> OnlyEntry()
    {
        const auto devices = ZFirmwareUpgradeManager::GetInstance()->GetDevices();
        return devices.size() == 1 ? devices.first() : nullptr;
    }
};

// Keeps the data-engine worker, and with it the root's polls, busy until it is let go.
class EnginePollGate
{
public:
    EnginePollGate()
    {
        auto opened = mOpen.get_future().share();
        auto entered = std::make_shared<std::promise<void>>();
        mEntered = entered->get_future();
        DataEngineController::GetWorker()->PostWork(ZCallback(new LambdaCallback([opened, entered] {
            entered->set_value();
            opened.wait();
        })));
    }
    ~EnginePollGate() { Open(); }
    bool Entered() { return mEntered.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
    void Open()
    {
        if (!mOpened) {
            mOpened = true;
            mOpen.set_value();
        }
    }

private:
    std::promise<void> mOpen;
    std::future<void> mEntered;
    bool mOpened = false;
};

TEST_F(FirmwareUpdateEngineTest, AnOutdatedInterfaceIsListedAndItsRequestedUpdateEndsFailed)
{
    ASSERT_TRUE(ShipVersionList("Cordix.hex 1.8\n"));
    mDevice->SetDeviceInfo(1, 5, "Jan 5 2015 10:30:15");
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    ASSERT_TRUE(WaitFor([] { return OnlyEntry() != nullptr; }, 20000));

    EXPECT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces"), JsonValue::parse(R"([
        {"id": 0, "connectionType": 2, "firmwareInfoList": [
            {"name": "Cordix", "currentVersion": "1.5", "latestVersion": "1.8", "wirelessConnection": 0,
             "isOptionalUpdate": false}]}])"));

    LogCapture log;
    const std::shared_ptr<KorvoFirmwareDevice> entry = OnlyEntry();
    ASSERT_NE(entry, nullptr);
    {
        // No poll runs while the request is made: the state it leaves is the one seen.
        EnginePollGate gate;
        ASSERT_TRUE(gate.Entered());
        const JsonValue requested =
            Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
        EXPECT_EQ(requested["result"][0]["status"], "RUNNING") << requested.dump();
        EXPECT_EQ(entry->GetState(), FirmwareUpdateState::StartRequested);
        EXPECT_TRUE(entry->mForced);
    }
    ASSERT_TRUE(WaitFor([&] { return entry->GetState() == FirmwareUpdateState::Failed; }, 20000));
    EXPECT_TRUE(log.Contains("Failed to find mfgprog firmware.")); // forced: the CPLD step comes first

    const JsonValue progress = Ask("FirmwareUpdaterHandler", "getUpdateFirmwareProgress");
    ASSERT_EQ(progress["result"].size(), 1u) << progress.dump();
    const JsonValue ended = progress["result"][0];
    EXPECT_EQ(ended["status"], "FINISHED");
    EXPECT_EQ(ended["error"], 1);
    EXPECT_EQ(ended["currentProgress"], 100);
    // A wired interface has no status name: the page is told its display name.
    EXPECT_EQ(progress["firmwareInfo"], "Cordix");
}

// The program's shutdown while the worker runs a CPLD program that would go on until its statements
// run out (it scans the logic device again and again): the run stops at once and the update ends failed,
// instead of holding the shutdown up.
TEST_F(FirmwareUpdateEngineTest, TheShutdownStopsARunningCpldProgram)
{
    using firmware_records::IntelHexFile;
    const QByteArray mfgprog(0x40, '\x5A');
    ASSERT_TRUE(ShipFirmwareFile(QStringLiteral("mfgprog.hex"), IntelHexFile(0, mfgprog)));
    ASSERT_TRUE(ShipFirmwareFile(QStringLiteral("Cordix.hex"), IntelHexFile(0, QByteArray(0x40, '\x3C'))));
    ASSERT_TRUE(ShipFirmwareFile(QStringLiteral("usb.jam"),
                                 "ACTION PROGRAM = SPIN;\nACTION VERIFY = SPIN;\nPROCEDURE SPIN;\n"
                                 "STATE RESET IDLE;\nAGAIN: DRSCAN 32, $00000000;\nGOTO AGAIN;\nENDPROC;\n"));
    ASSERT_TRUE(ShipVersionList("Cordix.hex 1.8\nusb.jam 1.5\n"));
    mDevice->SetDeviceInfo(1, 5, "A");
    mDevice->AddRamProgram(mfgprog.left(16), "M");
    // Clocks on the worker: how many there were, and how many came once the shutdown began.
    std::atomic<long> clocks{0};
    std::atomic<long> clocksAfterShutdown{0};
    std::atomic<bool> shuttingDown{false};
    mDevice->AttachJtagChain([&](int, int tdi) {
        ++clocks;
        if (shuttingDown.load()) {
            ++clocksAfterShutdown;
        }
        return tdi;
    });
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    ASSERT_TRUE(WaitFor([] { return OnlyEntry() != nullptr; }, 20000));
    const std::shared_ptr<KorvoFirmwareDevice> entry = OnlyEntry();
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
    LogCapture log;
    Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
    ASSERT_TRUE(WaitFor([&] { return clocks.load() > 10000; }, 20000));

    RestartEngine([&] { shuttingDown = true; });
    // The run that had millions of clocks left ends within the few that were under way.
    EXPECT_LT(clocksAfterShutdown.load(), 10000);
    EXPECT_TRUE(log.Contains("Program stopped at line"));
    EXPECT_TRUE(log.Contains("Failed to program CPLD."));
    EXPECT_EQ(entry->GetState(), FirmwareUpdateState::Failed);
}

// The update procedures find their images under the names the catalogue and the version list give them,
// whatever letter case a procedure spells them in: the Voltaro's EEPROM image is written, and the
// first-generation Cordix's programming firmware is loaded before its CPLD step.
TEST_F(FirmwareUpdateEngineTest, TheProceduresFindTheImagesTheCatalogueNames)
{
    QByteArray voltaroImage(0x19800, '\0');
    for (int i = 0; i < voltaroImage.size(); ++i) {
        voltaroImage[i] = char(i * 13 + (i >> 9));
    }
    QByteArray voltaroFile;
    for (int at = 0; at < voltaroImage.size(); at += 16) {
        voltaroFile += firmware_records::SRecord(2, uint32_t(at), voltaroImage.mid(at, 16));
    }
    voltaroFile += firmware_records::SRecord(9, 0, QByteArray());
    const QByteArray mfgprog(0x600, '\x5A');
    const struct
    {
        const char* name;
        uint16_t product;
        const char* versions;
        const char* file;
        QByteArray text;
        const char* logged; // the step after the image was found
        std::function<bool(const SimulatedModulonDevice&)> written;
    } cases[] = {
        {"Voltaro", 5, "Voltaro.S19 2.0\n", "Voltaro.S19", voltaroFile, nullptr,
         [&](const SimulatedModulonDevice& d) {
             return d.Firmware().Store(0x18000, 0x1800) == voltaroImage.mid(0x18000);
         }},
        // The device does not start the programming firmware: the CPLD step fails after it was loaded.
        {"first-generation Cordix", 2, "Cordix.hex 1.8\n", "MfgProg.hex",
         firmware_records::IntelHexFile(0, mfgprog), "Failed to run Cordix boot firmware.",
         [&](const SimulatedModulonDevice& d) { return d.LoaderMemory().startsWith(mfgprog); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ShipFirmwareFile(QString::fromLatin1(c.file), c.text));
        ASSERT_TRUE(ShipVersionList(c.versions));
        auto device = std::make_shared<SimulatedModulonDevice>(c.product, 1);
        device->SetDeviceInfo(1, 5, "F");
        mBus->Plug(QStringLiteral("1-4"), device);
        ASSERT_TRUE(WaitFor([] { return OnlyEntry() != nullptr; }, 20000));
        const std::shared_ptr<KorvoFirmwareDevice> entry = OnlyEntry();
        ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);

        LogCapture log;
        {
            EnginePollGate gate;
            ASSERT_TRUE(gate.Entered());
            // The Voltaro's copy into its flash is waited for in fixed steps: not here.
            entry->mSleeper = [](int) {};
            Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                const FirmwareUpdateState::Enum state = entry->GetState();
                return state == FirmwareUpdateState::Finished || state == FirmwareUpdateState::Failed;
            },
            20000));
        EXPECT_FALSE(log.Contains("Failed to get Voltaro firmware."));
        EXPECT_FALSE(log.Contains("Failed to find mfgprog firmware."));
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged))) << log.Lines().join('\n').toStdString();
        } else {
            EXPECT_EQ(entry->GetState(), FirmwareUpdateState::Finished);
        }
        EXPECT_TRUE(c.written(*device));
        mBus->Unplug(QStringLiteral("1-4"));
        ASSERT_TRUE(WaitFor([] { return OnlyEntry() == nullptr; }, 20000));
    }
}

// The status events the registry raises, as the request object hears them, kept in order.
class StatusRecorder : public ZEventHandlerHost
{
public:
    struct Status
    {
        int percent;
        bool finished;
        bool failed;
    };
    using Hook = std::function<void(const KorvoFirmwareUpgradeStatusEventArgs&)>;

    StatusRecorder()
    {
        ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(
            MakeDelegate(this, &StatusRecorder::OnStatus));
    }
    ~StatusRecorder() override
    {
        ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(
            MakeDelegate(this, &StatusRecorder::OnStatus));
    }
    // Runs on the poll's thread at each event: a test's hook into the running update.
    void SetHook(Hook hook)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mHook = std::move(hook);
    }
    std::vector<Status> Taken()
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<Status> taken;
        taken.swap(mStatuses);
        return taken;
    }

private:
    void OnStatus(KorvoFirmwareUpgradeStatusEventArgs& args)
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mHook) {
            mHook(args);
        }
        mStatuses.push_back({args.percent, args.finished, args.failed});
    }

    std::mutex mLock;
    Hook mHook;
    std::vector<Status> mStatuses;
};

// A function generator on the engine's bus, where interfaces restart as real ones do: the scans are the
// root's own, run on the data-engine worker besides its timed ones, and the reboot time and the
// registry's wait for a restarted device pass on the test's clock.
class FirmwareUpdateEndToEndTest : public FirmwareUpdateEngineTest
{
protected:
    static constexpr uint32_t kFlashBase = 0x3000;
    static constexpr int kImageBytes = 0x800;
    // The version mark sits in the image's last page: a write cut short leaves none.
    static constexpr uint32_t kMarker = kFlashBase + kImageBytes - 0x10;
    static constexpr qint64 kRebootMs = 500;
    static constexpr const char* kPort = "1-4";

    void SetUp() override
    {
        mBus = mRestarting;
        FirmwareUpdateEngineTest::SetUp();
        ZFirmwareUpgradeManager::GetInstance()->SetClock([this] { return mNow.load(); });
    }
    void TearDown() override
    {
        mStatuses.SetHook(nullptr);
        FirmwareUpdateEngineTest::TearDown();
    }

    // A new generator running version 1.5, plugged in and followed through its restarts.
    void PlugNewGenerator()
    {
        mGenerator = std::make_shared<SimulatedModulonDevice>(10, 1);
        mGenerator->SetDeviceInfo(1, 5, "F");
        mGenerator->Firmware().AddFlashRegion({kFlashBase, 0x20000, 0x1000});
        mGenerator->Firmware().SetMemory(kMarker, QByteArray("V\x01\x05", 3));
        mRestarting->PlugRestarting(QString::fromLatin1(kPort), mGenerator, {kMarker, 1, 0});
    }

    // The image of version 2.0 as the shipped "DFG.hex", beside the version list that offers it.
    void ShipNewFirmware()
    {
        QByteArray image(kImageBytes, '\0');
        for (int i = 0; i < image.size(); ++i) {
            image[i] = char(i * 7 + (i >> 8));
        }
        image.replace(int(kMarker - kFlashBase), 3, QByteArray("V\x02\x00", 3));
        mImage = image;
        QByteArray hex = firmware_records::IntelHex(4, 0, firmware_records::BigEndian(0, 2));
        for (int at = 0; at < image.size(); at += 16) {
            hex += firmware_records::IntelHex(0, uint16_t(kFlashBase + uint32_t(at)), image.mid(at, 16));
        }
        hex += firmware_records::IntelHex(1, 0, QByteArray());
        ASSERT_TRUE(ShipFirmwareFile(QStringLiteral("DFG.hex"), hex));
        ASSERT_TRUE(ShipVersionList("DFG.hex 2.0\n"));
    }

    // The new firmware shipped and a generator with the old one found by the root; its entry.
    std::shared_ptr<KorvoFirmwareDevice> PlugOutdatedGenerator()
    {
        ShipNewFirmware();
        PlugNewGenerator();
        const std::shared_ptr<KorvoFirmwareDevice> entry =
            AwaitEntryRunning(SimulatedModulonDevice::Running::Application);
        mStatuses.Taken();
        return entry;
    }
    // Updates the generator offered with the current version through the request object, then pulls it.
    void ExpectUpdatedAndPull(const char* current)
    {
        const std::shared_ptr<KorvoFirmwareDevice> updated = UpdateThroughTheHandler(current);
        ASSERT_NE(updated, nullptr);
        ExpectEnded(false);
        ExpectNewFirmwareRuns(updated);
        mRestarting->Unplug(QString::fromLatin1(kPort));
        ASSERT_TRUE(ScanUntil([] { return OnlyEntry() == nullptr; }));
    }

    // One connection poll of the root on the worker, a reboot time after the one before.
    void Scan()
    {
        mNow += kRebootMs;
        RunOn(DataEngineController::GetWorker(), [] {
            if (KorvoHardware* root = KorvoHardware::GetInstance()) {
                root->PollConnections();
            }
        });
    }
    // Scans until the condition holds; false at the deadline.
    bool ScanUntil(const std::function<bool()>& condition)
    {
        return WaitFor(
            [&] {
                Scan();
                return condition();
            },
            20000);
    }

    // Scans until the generator is on the bus running what is expected, with the registry's only entry
    // made for what runs; that entry.
    std::shared_ptr<KorvoFirmwareDevice> AwaitEntryRunning(SimulatedModulonDevice::Running running)
    {
        const bool boot = running == SimulatedModulonDevice::Running::BootLoader;
        std::shared_ptr<KorvoFirmwareDevice> found;
        ScanUntil([&] {
            found = OnlyEntry();
            return found != nullptr && !mRestarting->Away(QString::fromLatin1(kPort)) &&
                   mGenerator->NowRunning() == running && found->mBootMode.load() == boot;
        });
        return found;
    }

    // Asks for the offered update through the request object and scans until the generator runs the new
    // version; that version's entry.
    std::shared_ptr<KorvoFirmwareDevice> UpdateThroughTheHandler(const char* current)
    {
        const JsonValue offered = Ask("FirmwareUpdaterHandler", "getInterfaces");
        EXPECT_EQ(
            offered[0]["firmwareInfoList"], JsonValue::parse(std::string(R"([{"name": "Function Generator",
            "currentVersion": ")") + current + R"(", "latestVersion": "2.0", "wirelessConnection": 0,
            "isOptionalUpdate": false}])"))
            << offered.dump();
        const JsonValue requested =
            Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
        EXPECT_EQ(requested["result"][0]["status"], "RUNNING") << requested.dump();
        return AwaitNewVersion();
    }
    std::shared_ptr<KorvoFirmwareDevice> AwaitNewVersion()
    {
        std::shared_ptr<KorvoFirmwareDevice> found;
        ScanUntil([&] {
            found = OnlyEntry();
            return found != nullptr && !mRestarting->Away(QString::fromLatin1(kPort)) &&
                   mGenerator->NowRunning() == SimulatedModulonDevice::Running::Application &&
                   found->GetComponents().components.value(0).current.major == 2;
        });
        return found;
    }

    // The update ended as the page is told: its progress reply and the status events.
    void ExpectEnded(bool failed)
    {
        const JsonValue progress = Ask("FirmwareUpdaterHandler", "getUpdateFirmwareProgress");
        ASSERT_EQ(progress["result"].size(), 1u) << progress.dump();
        const JsonValue ended = progress["result"][0];
        EXPECT_EQ(ended["status"], "FINISHED");
        EXPECT_EQ(ended["currentProgress"], 100);
        EXPECT_EQ(ended.contains("error"), failed) << progress.dump();

        const std::vector<StatusRecorder::Status> statuses = mStatuses.Taken();
        const auto last = std::find_if(statuses.rbegin(), statuses.rend(),
                                       [](const StatusRecorder::Status& s) { return s.finished; });
        ASSERT_NE(last, statuses.rend());
        EXPECT_EQ(last->failed, failed);
        EXPECT_EQ(last->percent, 100);
        EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                                [](const StatusRecorder::Status& s) { return s.finished; }),
                  1);
    }

    // The new image in flash, and the root's interface on the entry of the version it runs.
    void ExpectNewFirmwareRuns(const std::shared_ptr<KorvoFirmwareDevice>& entry)
    {
        EXPECT_EQ(mGenerator->Firmware().Memory(kFlashBase + 0x48, kImageBytes - 0x48), mImage.mid(0x48));
        bool onEntry = false;
        RunOn(DataEngineController::GetWorker(), [&] {
            const auto interfaces = KorvoHardware::GetInstance()->GetInterfaces();
            onEntry = interfaces.size() == 1 && interfaces.first()->GetUsbDriver() == entry->mUsbDriver;
        });
        EXPECT_TRUE(onEntry);
        EXPECT_TRUE(Ask("FirmwareUpdaterHandler", "getInterfaces").empty());
    }

    std::atomic<qint64> mNow{0};
    std::shared_ptr<RestartingUsbBus> mRestarting =
        std::make_shared<RestartingUsbBus>([this] { return mNow.load(); }, kRebootMs);
    std::shared_ptr<SimulatedModulonDevice> mGenerator;
    QByteArray mImage;
    StatusRecorder mStatuses;
};

// Offered with its old firmware, the generator is tagged and restarted by the poll after the request,
// comes back in its boot loader with its id, is written, restarts and is found running the new version.
TEST_F(FirmwareUpdateEndToEndTest, ARequestedUpdateBringsTheInterfaceBackWithTheNewVersion)
{
    ASSERT_NE(PlugOutdatedGenerator(), nullptr);

    std::atomic<bool> wentToBootLoader{false};
    mStatuses.SetHook([&](const KorvoFirmwareUpgradeStatusEventArgs&) {
        wentToBootLoader =
            wentToBootLoader || mGenerator->NowRunning() == SimulatedModulonDevice::Running::BootLoader;
    });
    const std::shared_ptr<KorvoFirmwareDevice> updated = UpdateThroughTheHandler("1.5");
    ASSERT_NE(updated, nullptr);
    EXPECT_TRUE(wentToBootLoader);
    ExpectEnded(false);
    ExpectNewFirmwareRuns(updated);
}

// Asked for again while it waits for its restarted interface, the update goes on to its end.
TEST_F(FirmwareUpdateEndToEndTest, AnUpdateAskedForAgainWhileItRunsGoesOn)
{
    const std::shared_ptr<KorvoFirmwareDevice> running = PlugOutdatedGenerator();
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
    Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
    ASSERT_TRUE(ScanUntil([&] { return running->GetState() == FirmwareUpdateState::AwaitingReconnect; }));

    const JsonValue again =
        Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
    EXPECT_EQ(again["result"][0]["status"], "RUNNING") << again.dump();
    EXPECT_EQ(running->GetState(), FirmwareUpdateState::AwaitingReconnect);
    const std::shared_ptr<KorvoFirmwareDevice> updated = AwaitNewVersion();
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(running->GetState(), FirmwareUpdateState::Finished);
    ExpectEnded(false);
    ExpectNewFirmwareRuns(updated);
}

// An update cut short in the middle of the write, by the device being pulled, losing power or refusing
// a transfer, ends failed and says so; the generator is in its boot loader without a valid image, and an
// update asked for again brings up the new version.
TEST_F(FirmwareUpdateEndToEndTest, AnUpdateCutShortEndsFailedAndCanBeDoneAgain)
{
    constexpr uint8_t kServiceRequest = 0xFB;
    enum Cut
    {
        Pulled,
        PowerLost, // at the next write
        Refused,   // every service request stalls until the update has ended
    };
    const struct
    {
        const char* name;
        Cut cut;
        bool newEntry;       // a pulled or powerless device comes back as a new arrival
        const char* version; // the one it is offered again with
    } cases[] = {
        {"pulled", Pulled, true, "1.0"},
        {"power lost", PowerLost, true, "1.0"},
        // Still there, its entry is offered again with what it was identified with.
        {"transfer refused", Refused, false, "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<KorvoFirmwareDevice> running = PlugOutdatedGenerator();
        ASSERT_NE(running, nullptr);

        // Once the write has begun in the boot loader, the interruption comes between two of its pieces.
        std::atomic<bool> cut{false};
        mStatuses.SetHook([&](const KorvoFirmwareUpgradeStatusEventArgs& args) {
            if (cut || args.finished || args.percent < 30 ||
                mGenerator->NowRunning() != SimulatedModulonDevice::Running::BootLoader) {
                return;
            }
            cut = true;
            switch (c.cut) {
            case Pulled:
                mRestarting->CutPower(QString::fromLatin1(kPort));
                break;
            case PowerLost:
                mGenerator->LosePowerAfterWrites(0);
                break;
            case Refused:
                mGenerator->Refuse(kServiceRequest);
                break;
            }
        });
        LogCapture log;
        ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
        Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
        ASSERT_TRUE(ScanUntil([&] { return running->GetState() == FirmwareUpdateState::Failed; }));
        EXPECT_TRUE(cut);
        EXPECT_TRUE(log.Contains("Failed to write firmware DFG.hexto device"));
        mGenerator->Refuse(kServiceRequest, false);

        // In its boot loader: nothing half written is taken for an application.
        const std::shared_ptr<KorvoFirmwareDevice> loader =
            AwaitEntryRunning(SimulatedModulonDevice::Running::BootLoader);
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader != running, c.newEntry);
        EXPECT_EQ(mGenerator->Firmware().Memory(kMarker, 3), QByteArray(3, char(0xFF)));
        ExpectEnded(true);

        mStatuses.SetHook(nullptr);
        ExpectUpdatedAndPull(c.version);
    }
}

// An update whose interface is lost between its passes (pulled before the first, back from its restart
// without the id it was tagged with, or never restarting) ends failed within a bound and says so; the
// interface found again is updated.
TEST_F(FirmwareUpdateEndToEndTest, AnUpdateWhoseInterfaceIsLostBetweenItsPassesEndsFailed)
{
    constexpr uint8_t kServiceRequest = 0xFB; // the restart request among them
    enum Loss
    {
        PulledBeforeFirstPass,
        IdLostWhileRestarting, // the power goes while it restarts
        RestartRefused,
    };
    const struct
    {
        const char* name;
        Loss loss;
        SimulatedModulonDevice::Running back;
        bool newEntry;
        const char* version; // the one it is offered again with
        const char* log;
    } cases[] = {
        {"pulled before the first pass", PulledBeforeFirstPass, SimulatedModulonDevice::Running::Application,
         true, "1.5", "Function Generator was disconnected before its update could run"},
        {"id lost while restarting", IdLostWhileRestarting, SimulatedModulonDevice::Running::BootLoader, true,
         "1.0", "Function Generator did not come back after its restart"},
        {"restart refused", RestartRefused, SimulatedModulonDevice::Running::Application, false, "1.5",
         "Function Generator did not come back after its restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<KorvoFirmwareDevice> first = PlugOutdatedGenerator();
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
        LogCapture log;
        if (c.loss == PulledBeforeFirstPass) {
            {
                // No poll runs between the request and the pull.
                EnginePollGate gate;
                ASSERT_TRUE(gate.Entered());
                Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
                mRestarting->Unplug(QString::fromLatin1(kPort));
            }
            Scan();
            mRestarting->Plug(QString::fromLatin1(kPort), mGenerator);
        } else {
            mGenerator->Refuse(kServiceRequest, c.loss == RestartRefused);
            Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
            ASSERT_TRUE(
                ScanUntil([&] { return first->GetState() == FirmwareUpdateState::AwaitingReconnect; }));
            if (c.loss == IdLostWhileRestarting) {
                mGenerator->LosePower();
                // Back without its id: a new arrival, while the entry still waits for it.
                ASSERT_TRUE(ScanUntil([&] {
                    return !mRestarting->Away(QString::fromLatin1(kPort)) &&
                           ZFirmwareUpgradeManager::GetInstance()->GetDevices().size() == 2;
                }));
            } else {
                Scan();
            }
            EXPECT_EQ(first->GetState(), FirmwareUpdateState::AwaitingReconnect);
            mNow += ZFirmwareUpgradeManager::kReconnectBoundMs;
        }
        const std::shared_ptr<KorvoFirmwareDevice> found = AwaitEntryRunning(c.back);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found != first, c.newEntry);
        EXPECT_EQ(first->GetState(), FirmwareUpdateState::Failed);
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        ExpectEnded(true);

        mGenerator->Refuse(kServiceRequest, false);
        ExpectUpdatedAndPull(c.version);
    }
}

// Declined through the request object, an offered update never runs: the interface keeps running its
// firmware and is no longer offered.
TEST_F(FirmwareUpdateEndToEndTest, IgnoredUpdatesAreNotRun)
{
    const std::shared_ptr<KorvoFirmwareDevice> entry = PlugOutdatedGenerator();
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);

    Ask("FirmwareUpdaterHandler", "ignoreUpdates");
    EXPECT_EQ(entry->GetState(), FirmwareUpdateState::Declined);
    Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
    for (int i = 0; i < 3; ++i) {
        Scan();
    }
    EXPECT_EQ(entry->GetState(), FirmwareUpdateState::Declined);
    EXPECT_FALSE(mGenerator->RestartPending());
    EXPECT_FALSE(mRestarting->Away(QString::fromLatin1(kPort)));
    EXPECT_EQ(OnlyEntry(), entry);
    EXPECT_TRUE(Ask("FirmwareUpdaterHandler", "getInterfaces").empty());
}

// Ignored, then offered again by the page, the update stays offered through the polls that follow, and
// runs when it is asked for.
TEST_F(FirmwareUpdateEndToEndTest, AnUpdateOfferedAgainStaysOfferedUntilItIsAskedFor)
{
    const std::shared_ptr<KorvoFirmwareDevice> entry = PlugOutdatedGenerator();
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
    Ask("FirmwareUpdaterHandler", "ignoreUpdates");
    ASSERT_TRUE(Ask("FirmwareUpdaterHandler", "getInterfaces").empty());

    const int32_t id = FirmwareUpdaterHandler::InterfaceId(entry->GetName());
    EXPECT_EQ(Ask("FirmwareUpdaterHandler", "updateCurrentStateForDevice", {{"interfaceId", id}}), true);
    for (int i = 0; i < 3; ++i) {
        Scan();
    }
    EXPECT_NE(entry->GetState(), FirmwareUpdateState::Declined);
    // Not run unasked.
    EXPECT_FALSE(mGenerator->RestartPending());
    EXPECT_EQ(OnlyEntry(), entry);
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
    ExpectUpdatedAndPull("1.5");
}

// Ignored while it waits for its restarted interface, the update ends failed and the page is told so;
// the interface, back in its boot loader, is a new arrival whose update can still be done.
TEST_F(FirmwareUpdateEndToEndTest, AnUpdateIgnoredWhileItWaitsForItsInterfaceEndsFailed)
{
    const std::shared_ptr<KorvoFirmwareDevice> waiting = PlugOutdatedGenerator();
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
    Ask("FirmwareUpdaterHandler", "updateFirmware", {{"updateRequestedByUser", true}});
    ASSERT_TRUE(ScanUntil([&] { return waiting->GetState() == FirmwareUpdateState::AwaitingReconnect; }));

    LogCapture log;
    Ask("FirmwareUpdaterHandler", "ignoreUpdates");
    EXPECT_EQ(waiting->GetState(), FirmwareUpdateState::Failed);
    EXPECT_TRUE(log.Contains("Function Generator was not updated: its update was declined"));
    ExpectEnded(true);

    const std::shared_ptr<KorvoFirmwareDevice> loader =
        AwaitEntryRunning(SimulatedModulonDevice::Running::BootLoader);
    ASSERT_NE(loader, nullptr);
    EXPECT_NE(loader, waiting);
    EXPECT_FALSE(ZFirmwareUpgradeManager::GetInstance()->GetDevices().contains(waiting));
    ASSERT_EQ(Ask("FirmwareUpdaterHandler", "getInterfaces").size(), 1u);
    ExpectUpdatedAndPull("1.0");
}

} // namespace
