#include "FirmwareTestBench.h"
#include "firmware/BtModuleDfu.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "drivers/api/UsbDriver.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedBtModule.h"
#include "support/devices/SimulatedCC26xxBootRom.h"
#include "support/devices/SimulatedKX900.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbArrivalRecorder.h"
#include "support/devices/UsbScanSession.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace usb_update_procedures {

using Firmware = SimulatedModulonFirmware;
using Op = Firmware::Op;
using State = FirmwareUpdateState;
using firmware_bench::Pattern;
using firmware_records::IntelHexFile;

constexpr uint8_t kServiceRequest = 0xFB;
constexpr int kRadioBootModeService = 0x21;

QByteArray IdBytes(uint32_t id)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(id, bytes.data());
    return bytes;
}

// Motorola records with three-byte addresses.
QByteArray S19File(uint32_t address, const QByteArray& bytes)
{
    QByteArray text;
    for (int at = 0; at < bytes.size(); at += 16) {
        text += firmware_records::SRecord(2, address + uint32_t(at), bytes.mid(at, 16));
    }
    return text + firmware_records::SRecord(9, 0, QByteArray());
}

// A bridge-equipped interface whose Bluetooth LE module waits in its ROM loader; the interface keeps the
// unique id in its memory word.
class BridgeWithModuleRom : public SimulatedCC26xxBootRom
{
public:
    static constexpr uint32_t kIdAddress = 0x20005FF0;

    BridgeWithModuleRom() : SimulatedCC26xxBootRom(0x3B41B02F, 0x20000, 17) {}
    QByteArray StoredId() const { return mId; }

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override
    {
        const uint32_t address = uint32_t(index) << 16 | value;
        if (request == 0xA0 && (requestType & 0x80) == 0 && address == kIdAddress && length == 4) {
            mId = QByteArray(reinterpret_cast<const char*>(data), length);
            return UsbTransferStatus::Completed;
        }
        return SimulatedCC26xxBootRom::OnControl(requestType, request, value, index, data, length, actual);
    }

private:
    QByteArray mId; // written and read on the test's thread
};

// A temporary firmware folder the test writes images into, entries of the process's registry over
// interfaces found by the root's USB scan, and the registry's status events; waits are only recorded.
class UsbUpdateProceduresTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mFolder.Ready()); }
    void TearDown() override { mRegistry->Reset(); }

    void WriteImage(const QString& name, const QByteArray& text)
    {
        ASSERT_TRUE(mFolder.Write(QStringLiteral("Firmware/") + name, text));
    }

    // A wired interface of that product answering the device information with the mark.
    std::shared_ptr<SimulatedModulonDevice> Interface(uint16_t product, const QByteArray& mark = "G")
    {
        auto device = std::make_shared<SimulatedModulonDevice>(product, 1);
        device->SetDeviceInfo(1, 0, mark);
        return device;
    }

    // An entry whose update was asked for, older than its images, on the device as the scan finds it.
    std::shared_ptr<KorvoFirmwareDevice> Entry(std::shared_ptr<FakeUsbDevice> device,
                                               const std::vector<FirmwareComponent>& components, bool boot)
    {
        UsbDriver* usb = mSession.PlugAndScan(device);
        EXPECT_NE(usb, nullptr);
        auto entry = std::make_shared<KorvoFirmwareDevice>(mRegistry, usb, nullptr);
        entry->mSleeper = [this](int milliseconds) { mSleeps.push_back(milliseconds); };
        entry->mDisplayName = QStringLiteral("Bench interface");
        entry->mBootMode = boot;
        FirmwareComponentList list;
        for (FirmwareComponent component : components) {
            component.current = {1, 0, 0, 0};
            component.available = {2, 0, 0, 0};
            list.components.append(component);
        }
        entry->SetComponents(list);
        entry->mState = State::StartRequested;
        mDevices.push_back(std::move(device));
        return entry;
    }

    static FirmwareComponent Component(int32_t id, const char* file, int32_t variant = 1)
    {
        FirmwareComponent component;
        component.id = id;
        component.file = QString::fromLatin1(file);
        component.variant = variant;
        return component;
    }

    void ExpectEnded(const KorvoFirmwareDevice& entry, bool failed) { mStatus.ExpectEnded(entry, failed); }
    std::vector<int> Percents() const { return mStatus.Percents(); }

    firmware_bench::FirmwareFolder mFolder;
    ZFirmwareUpgradeManager* mRegistry = ZFirmwareUpgradeManager::GetInstance();
    UsbScanSession mSession;
    std::vector<std::shared_ptr<FakeUsbDevice>> mDevices;
    std::vector<int> mSleeps;
    firmware_bench::StatusRecord mStatus;
};

int RadioBootModeRequests(const SimulatedModulonDevice& device)
{
    int count = 0;
    for (const SimulatedModulonDevice::Request& r : device.Requests()) {
        count +=
            r.request == kServiceRequest && r.index >> 8 == kRadioBootModeService && r.value == 0 ? 1 : 0;
    }
    return count;
}

// Running its firmware, a two-pass family is tagged with a new id at its family's place and restarted
// into its boot loader; the update is not over.
TEST_F(UsbUpdateProceduresTest, FirstPassTagsAndRestartsIntoTheBootLoader)
{
    const struct
    {
        const char* name;
        uint16_t product;
        int32_t firstId;
        std::function<QByteArray(const SimulatedModulonDevice&)> storedId;
        bool secondStage;
    } cases[] = {
        {"function generator", 10, 11,
         [](const SimulatedModulonDevice& d) { return d.Firmware().Memory(0x7FD00000, 4); }, false},
        {"cyacd link", 13, 25,
         [](const SimulatedModulonDevice& d) { return d.Firmware().IdentityBlock(1, 0x41).left(4); }, false},
        {"bridge-equipped", 17, 30,
         [](const SimulatedModulonDevice& d) { return d.Firmware().Memory(0x20005FF0, 4); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRegistry->Reset();
        mStatus.Clear();
        auto device = Interface(c.product);
        auto entry = Entry(device, {Component(c.firstId, "main.hex")}, false);
        EXPECT_FALSE(entry->RunUpdate());
        EXPECT_NE(entry->mUniqueId, 0u);
        EXPECT_EQ(c.storedId(*device), IdBytes(entry->mUniqueId));
        EXPECT_EQ(RadioBootModeRequests(*device), 1);
        EXPECT_EQ(entry->GetState(), State::StartRequested);
        EXPECT_EQ(mRegistry->IsSecondStage(), c.secondStage);
        EXPECT_FALSE(entry->mSecondStagePending);
        for (const auto& s : mStatus.All()) {
            EXPECT_FALSE(s.finished);
        }
    }

    // The second-generation KX900 keeps its id in a word of its own and is restarted by its own request.
    auto kx = std::make_shared<SimulatedKX900>();
    auto entry = Entry(kx, {Component(19, "kx.hex", 2)}, false);
    EXPECT_FALSE(entry->RunUpdate());
    EXPECT_EQ(kx->UniqueId(), entry->mUniqueId);
    EXPECT_EQ(kx->FinishCodes(), QVector<int>{1});
    EXPECT_TRUE(kx->StoredImage().isEmpty());
    EXPECT_EQ(entry->GetState(), State::StartRequested);
}

// A device that does not take its id is neither written nor restarted, and the update ends failed.
TEST_F(UsbUpdateProceduresTest, AFailedTagEndsTheUpdateBeforeAnythingIsWritten)
{
    const struct
    {
        const char* name;
        uint16_t product;
        Op refused;
        bool boot;
    } cases[] = {
        {"function generator", 10, Op::WriteMemory, false},
        {"cyacd link in its loader", 13, Op::IdentityBlock, true},
        {"bridge-equipped", 17, Op::WriteMemory, false},
    };
    WriteImage(QStringLiteral("main.hex"), IntelHexFile(0x6000, Pattern(600, 3)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mStatus.Clear();
        auto device = Interface(c.product);
        device->Firmware().InjectFault({c.refused, -1, 0, -1});
        auto entry = Entry(device, {Component(25, "main.hex")}, c.boot);
        LogCapture log;
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_TRUE(log.Contains(QStringLiteral("Failed to write unique ID to Bench interface")));
        ExpectEnded(*entry, true);
        EXPECT_EQ(RadioBootModeRequests(*device), 0);
        EXPECT_TRUE(device->Firmware().Pages().empty());
        EXPECT_FALSE(mRegistry->IsSecondStage());
    }
}

// In its boot loader the device gets the image of its first component, written with progress; the
// families with a second image leave the update open for the pass after the restart.
TEST_F(UsbUpdateProceduresTest, BootLoaderPassWritesTheImageWithProgress)
{
    const QByteArray link = Pattern(300, 1);
    const QByteArray pages = Pattern(600, 2);
    const QByteArray bridge = Pattern(0x500, 3);
    WriteImage(QStringLiteral("link.hex"), IntelHexFile(0x3000, link));
    WriteImage(QStringLiteral("pages.hex"), IntelHexFile(0x6000, pages));
    WriteImage(QStringLiteral("bridge.hex"), IntelHexFile(0x6000, bridge));
    const struct
    {
        const char* name;
        uint16_t product;
        FirmwareComponent first;
        bool secondStage; // set in the registry before the pass
        std::function<void(Firmware&)> setUp;
        std::function<void(const Firmware&)> check;
        bool ends;
    } cases[] = {
        {"function generator", 10, Component(11, "link.hex"), false,
         [](Firmware& f) {
             f.AddFlashRegion({0x3000, 0x20000, 4096});
         },
         [&](const Firmware& f) { EXPECT_EQ(f.Memory(0x3048, 300 - 0x48), link.mid(0x48)); }, true},
        {"cyacd link", 13, Component(25, "pages.hex"), false, [](Firmware&) {},
         [&](const Firmware& f) {
             ASSERT_EQ(f.Pages().size(), 2u);
             EXPECT_EQ(f.Pages().at(96), pages.left(288));
             EXPECT_EQ(f.Pages().at(97), pages.mid(288, 288));
         },
         true},
        {"cyacd link with a second stage", 13, Component(25, "pages.hex"), true, [](Firmware&) {},
         [](const Firmware& f) { EXPECT_EQ(f.Pages().size(), 2u); }, false},
        // Its flash takes writes only after the unlock with the hardware variant.
        {"bridge-equipped", 17, Component(30, "bridge.hex", 3), false,
         [](Firmware& f) {
             f.AddFlashRegion({0x6000, 0x20000, 4096, 3});
         },
         [&](const Firmware& f) {
             EXPECT_EQ(f.Memory(0x6000 + 0x40C, 0x500 - 0x40C), bridge.mid(0x40C));
             EXPECT_EQ(f.UnlockGeneration(), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRegistry->Reset();
        if (c.secondStage) {
            mRegistry->SetSecondStage();
        }
        mStatus.Clear();
        auto device = Interface(c.product, "B");
        c.setUp(device->Firmware());
        auto entry = Entry(device, {c.first}, true);
        EXPECT_EQ(entry->RunUpdate(), c.ends);
        c.check(device->Firmware());
        EXPECT_EQ(entry->mSecondStagePending, !c.ends);
        EXPECT_EQ(RadioBootModeRequests(*device), 0);
        const std::vector<int> percents = Percents();
        ASSERT_GE(percents.size(), 3u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
        if (c.ends) {
            ExpectEnded(*entry, false);
        } else {
            EXPECT_EQ(entry->GetState(), State::StartRequested);
            EXPECT_FALSE(mStatus.All().back().finished);
        }
    }
}

// The KX900/KX700: the second generation writes in its boot loader, the first while its firmware runs;
// both end at 100 after a second's wait.
TEST_F(UsbUpdateProceduresTest, KXx00WritesItsGenerationsImage)
{
    const QByteArray second = Pattern(0x1000, 4);
    const QByteArray first = Pattern(0x800, 5);
    WriteImage(QStringLiteral("kx2.hex"), IntelHexFile(0x1D000000, second));
    WriteImage(QStringLiteral("kx1.hex"), IntelHexFile(0, first));
    const struct
    {
        const char* name;
        FirmwareComponent component;
        bool boot;
        std::function<void(const SimulatedKX900&)> check;
    } cases[] = {
        {"second generation", Component(19, "kx2.hex", 2), true,
         [&](const SimulatedKX900& d) {
             EXPECT_EQ(d.Flash(SimulatedKX900::kFlashBase, 0xF00), second.left(0xF00));
         }},
        {"first generation", Component(19, "kx1.hex", 1), false,
         [&](const SimulatedKX900& d) { EXPECT_EQ(d.StoredImage(), first); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mStatus.Clear();
        mSleeps.clear();
        auto device = std::make_shared<SimulatedKX900>();
        auto entry = Entry(device, {c.component}, c.boot);
        EXPECT_TRUE(entry->RunUpdate());
        c.check(*device);
        EXPECT_EQ(device->UniqueId(), 0u) << "written without a tag";
        ASSERT_FALSE(mSleeps.empty());
        EXPECT_EQ(mSleeps.back(), 1000);
        const std::vector<int> percents = Percents();
        ASSERT_GE(percents.size(), 2u);
        EXPECT_EQ(percents.front(), 0);
        EXPECT_EQ(percents.back(), 100);
        ExpectEnded(*entry, false);
    }
}

// The Voltaro's EEPROM takes the image in the first half of the progress; the device's own copy into
// its flash is given the second half, in steps of 2 % half a second apart.
TEST_F(UsbUpdateProceduresTest, VoltaroWritesItsEepromThenWaitsForTheCopy)
{
    const QByteArray image = Pattern(0x19800, 6);
    WriteImage(QStringLiteral("Voltaro.s19"), S19File(0, image));
    auto device = Interface(5);
    auto entry = Entry(device, {Component(7, "Voltaro.s19")}, false);
    EXPECT_TRUE(entry->RunUpdate());
    EXPECT_EQ(device->Firmware().Store(0x18000, 0x1800), image.mid(0x18000));
    std::vector<int> copy;
    for (int percent = 50; percent < 100; percent += 2) {
        copy.push_back(percent);
    }
    const std::vector<int> percents = Percents();
    // The announcement, the start at 0, the write's 0, 63 and 100 scaled into its half, then the copy.
    std::vector<int> expected = {0, 0, 0, 31, 50};
    expected.insert(expected.end(), copy.begin(), copy.end());
    EXPECT_EQ(percents, expected);
    EXPECT_EQ(mSleeps, std::vector<int>(25, 500));
    EXPECT_EQ(RadioBootModeRequests(*device), 0);
    EXPECT_EQ(entry->mUniqueId, 0u) << "never tagged";
    ExpectEnded(*entry, false);
}

// A missing image or a failed write is logged with the family's message and ends the update failed;
// nothing is left waiting for a later pass.
TEST_F(UsbUpdateProceduresTest, AMissingImageOrAFailedWriteEndsTheUpdateFailed)
{
    WriteImage(QStringLiteral("link.hex"), IntelHexFile(0x3000, Pattern(300, 1)));
    WriteImage(QStringLiteral("pages.hex"), IntelHexFile(0x6000, Pattern(600, 2)));
    WriteImage(QStringLiteral("kx2.hex"), IntelHexFile(0x1D000000, Pattern(0x1000, 4)));
    const auto modulon = [this](uint16_t product, std::function<void(Firmware&)> setUp) {
        return [this, product, setUp]() -> std::shared_ptr<FakeUsbDevice> {
            auto device = Interface(product, "B");
            setUp(device->Firmware());
            return device;
        };
    };
    const auto kx900 = [](bool refuseWrites) {
        return [refuseWrites]() -> std::shared_ptr<FakeUsbDevice> {
            auto device = std::make_shared<SimulatedKX900>();
            device->RefuseRequest(0xA6, refuseWrites); // the erase
            return device;
        };
    };
    const auto none = [](Firmware&) {};
    const struct
    {
        const char* name;
        std::function<std::shared_ptr<FakeUsbDevice>()> device;
        FirmwareComponent first;
        const char* message;
    } cases[] = {
        {"link image missing", modulon(10, none), Component(11, "absent.hex"),
         "Failed to find firmware absent.hex"},
        {"link erase refused",
         modulon(10,
                 [](Firmware& f) {
                     f.InjectFault({Op::EraseSector, -1, 0, -1});
                 }),
         Component(11, "link.hex"), "Failed to write firmware link.hexto device"},
        {"cyacd image missing", modulon(13, none), Component(25, "absent.hex"),
         "Failed to find firmware absent.hex"},
        {"cyacd check refused",
         modulon(13,
                 [](Firmware& f) {
                     f.InjectFault({Op::ProgramFlag, -1, 0, -1});
                 }),
         Component(25, "pages.hex"), "Failed to write firmware pages.hexto device"},
        {"bridge image missing", modulon(17, none), Component(30, "absent.hex", 3),
         "Failed to find firmware absent.hex"},
        {"bridge write refused",
         modulon(17,
                 [](Firmware& f) {
                     f.InjectFault({Op::WriteMemory, 0x6100, 0, -1});
                 }),
         Component(30, "pages.hex", 3), "Failed to write firmware pages.hexto device"},
        {"KX900 image missing", kx900(false), Component(19, "absent.hex", 2),
         "Failed to get KX700/KX900 firmware."},
        {"KX900 erase refused", kx900(true), Component(19, "kx2.hex", 2),
         "Failed to write KX700/KX900 firmware."},
        {"Voltaro image missing", modulon(5, none), Component(7, "Voltaro.s19"),
         "Failed to get Voltaro firmware."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRegistry->Reset();
        mStatus.Clear();
        auto entry = Entry(c.device(), {c.first}, true);
        LogCapture log;
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.message))) << log.Lines().join('\n').toStdString();
        EXPECT_FALSE(entry->mSecondStagePending);
        ExpectEnded(*entry, true);
    }

    // The EEPROM refuses the Voltaro's image: the copy is not waited for.
    WriteImage(QStringLiteral("Voltaro.s19"), S19File(0, Pattern(0x19800, 6)));
    mStatus.Clear();
    mSleeps.clear();
    auto device = Interface(5);
    device->Firmware().InjectFault({Op::WriteStore, -1, 0, -1});
    auto entry = Entry(device, {Component(7, "Voltaro.s19")}, false);
    LogCapture log;
    EXPECT_TRUE(entry->RunUpdate());
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to write Voltaro firmware to config EEPROM.")));
    EXPECT_TRUE(mSleeps.empty());
    ExpectEnded(*entry, true);
}

// The pass after the main image: the device runs its new firmware, is tagged again and gets its second
// image; each way it can fail ends the update failed and clears the pending second stage.
TEST_F(UsbUpdateProceduresTest, SecondImagePassFailures)
{
    WriteImage(QStringLiteral("module.bin.hex"), IntelHexFile(0, Pattern(0x400, 7)));
    const struct
    {
        const char* name;
        uint16_t product;
        std::vector<FirmwareComponent> components;
        const char* message;
    } cases[] = {
        {"bridge without a second component",
         17,
         {Component(30, "bridge.hex", 3)},
         "Failed to define BleBridge firmware bridge.hex"},
        {"bridge module image missing",
         17,
         {Component(30, "bridge.hex", 3), Component(31, "absent.hex")},
         "Failed to find BleBridge firmware absent.hex"},
        // The interface answers no module ROM requests.
        {"bridge module not answering",
         17,
         {Component(30, "bridge.hex", 3), Component(31, "module.bin.hex")},
         "Failed to write BleBridge firmware module.bin.hexto device"},
        {"cyacd module file missing",
         13,
         {Component(25, "pages.hex")},
         "Could not open Bluetooth firmware file '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRegistry->Reset();
        mRegistry->SetSecondStage();
        mStatus.Clear();
        auto device = Interface(c.product);
        auto entry = Entry(device, c.components, false);
        entry->mSecondStagePending = true;
        LogCapture log;
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.message))) << log.Lines().join('\n').toStdString();
        EXPECT_NE(entry->mUniqueId, 0u) << "tagged again";
        EXPECT_EQ(RadioBootModeRequests(*device), 0);
        EXPECT_FALSE(entry->mSecondStagePending);
        ExpectEnded(*entry, true);
    }
}

// The bridge-equipped interface back in its new firmware: tagged again, its module gets the second
// component's image through the module's ROM loader, and the update ends at 100.
TEST_F(UsbUpdateProceduresTest, BridgeModuleImageIsWrittenInTheThirdPass)
{
    const QByteArray module = Pattern(0x400, 8);
    WriteImage(QStringLiteral("module.hex"), IntelHexFile(0, module));
    mRegistry->SetSecondStage();
    auto rom = std::make_shared<BridgeWithModuleRom>();
    auto entry = Entry(rom, {Component(30, "bridge.hex", 3), Component(31, "module.hex")}, false);
    entry->mSecondStagePending = true;
    EXPECT_TRUE(entry->RunUpdate());
    EXPECT_EQ(rom->StoredId(), IdBytes(entry->mUniqueId));
    EXPECT_EQ(rom->Flash().left(module.size()), module);
    EXPECT_FALSE(entry->mSecondStagePending);
    const std::vector<int> percents = Percents();
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.back(), 100);
    ExpectEnded(*entry, false);
}

// A cyacd link whose update runs while the registry has a second stage: tagged and restarted, written in
// its boot loader and left open, then back in its new firmware its Bluetooth module takes the download of
// the shipped module image; a module that does not take it ends the update failed, once.
TEST_F(UsbUpdateProceduresTest, CyacdThirdPassDownloadsTheBluetoothModuleImage)
{
    const QByteArray pages = Pattern(600, 2);
    const QByteArray module = Pattern(2 * BtModuleDfu::kBlockSize + 37, 10);
    WriteImage(QStringLiteral("pages.hex"), IntelHexFile(0x6000, pages));
    WriteImage(QStringLiteral("TavikLinkAirBluetooth.dfu"), firmware_records::DfuFile(module));
    const struct
    {
        const char* name;
        std::function<void(SimulatedBtModule&)> setUp;
        bool failed;
    } cases[] = {
        {"module takes the image", [](SimulatedBtModule&) {}, false},
        {"module never links", [](SimulatedBtModule& m) { m.SetSilent(true); }, true},
        {"module stops mid-download", [](SimulatedBtModule& m) { m.StopAfterBlocks(1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRegistry->Reset();
        mRegistry->SetSecondStage();
        mStatus.Clear();
        auto device = Interface(13, "G");
        auto bt = std::make_shared<SimulatedBtModule>(0);
        c.setUp(*bt);
        device->AttachBtModule(bt);
        auto entry = Entry(device, {Component(25, "pages.hex")}, false);

        // Running its firmware: tagged and sent to its boot loader.
        EXPECT_FALSE(entry->RunUpdate());
        EXPECT_EQ(device->Firmware().IdentityBlock(1, 0x41).left(4), IdBytes(entry->mUniqueId));
        EXPECT_EQ(RadioBootModeRequests(*device), 1);

        // In its boot loader: the pages are written and the update waits for the restart.
        device->SetDeviceInfo(1, 0, "B");
        entry->mBootMode = true;
        EXPECT_FALSE(entry->RunUpdate());
        EXPECT_EQ(device->Firmware().Pages().at(96), pages.left(288));
        EXPECT_TRUE(entry->mSecondStagePending);
        EXPECT_EQ(entry->GetState(), State::StartRequested);
        EXPECT_TRUE(bt->Received().isEmpty());

        // Back in its firmware: the module's download ends the update.
        device->SetDeviceInfo(1, 0, "G");
        entry->mBootMode = false;
        LogCapture log;
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_EQ(RadioBootModeRequests(*device), 1) << "not restarted again";
        EXPECT_FALSE(entry->mSecondStagePending);
        EXPECT_EQ(entry->mCurrentComponentId, 24);
        EXPECT_EQ(bt->StoredImage(), c.failed ? QByteArray() : module);
        EXPECT_EQ(log.Contains(QStringLiteral("Could not upgrade Bluetooth firmware")), c.failed)
            << log.Lines().join('\n').toStdString();
        ExpectEnded(*entry, c.failed);
        EXPECT_EQ(std::count_if(mStatus.All().begin(), mStatus.All().end(),
                                [](const auto& s) { return s.finished; }),
                  1);
    }
}

// A function generator's whole update through the registry: registered, asked for, its first poll tags
// and restarts it; it comes back in its boot loader with the id (re-enumerated here by hand: pulled, and a
// device with the loader's mark and the tagged memory plugged in), continues its entry, and the next poll
// writes its image and ends the update at 100.
TEST_F(UsbUpdateProceduresTest, TwoPassUpdateThroughTheRegistry)
{
    const auto poll = [this] {
        UsbArrivalRecorder handler;
        mRegistry->Poll(handler);
    };
    auto running = Interface(10, "G");
    UsbDriver* first = mSession.PlugAndScan(running);
    ASSERT_TRUE(mRegistry->AddDevice(first, nullptr));
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    const std::shared_ptr<KorvoFirmwareDevice> entry = mRegistry->GetDevices().first();
    const QString file = entry->GetComponents().components.value(0).file;
    ASSERT_FALSE(file.isEmpty());
    const QByteArray image = Pattern(0x500, 9);
    WriteImage(file, IntelHexFile(0x3000, image));
    entry->mSleeper = [this](int milliseconds) { mSleeps.push_back(milliseconds); };
    entry->mForced = true;
    ASSERT_TRUE(entry->RequestStart());

    poll();
    EXPECT_EQ(entry->GetState(), State::AwaitingReconnect);
    EXPECT_EQ(RadioBootModeRequests(*running), 1);
    mRegistry->RemoveDevice(first, nullptr);
    ASSERT_EQ(mRegistry->GetDevices().size(), 1) << "kept while awaited";

    auto loader = Interface(10, "B");
    loader->Firmware().SetMemory(0x7FD00000, running->Firmware().Memory(0x7FD00000, 4));
    loader->Firmware().AddFlashRegion({0x3000, 0x20000, 4096});
    UsbDriver* second = mSession.PlugAndScan(loader);
    ASSERT_TRUE(mRegistry->AddDevice(second, nullptr));
    ASSERT_EQ(mRegistry->GetDevices().size(), 1);
    EXPECT_EQ(entry->mUsbDriver, second);
    EXPECT_TRUE(entry->mBootMode);
    EXPECT_EQ(entry->GetState(), State::StartRequested);

    mStatus.Clear();
    poll();
    EXPECT_EQ(loader->Firmware().Memory(0x3048, image.size() - 0x48), image.mid(0x48));
    EXPECT_EQ(RadioBootModeRequests(*loader), 0);
    ExpectEnded(*entry, false);
}

} // namespace usb_update_procedures
