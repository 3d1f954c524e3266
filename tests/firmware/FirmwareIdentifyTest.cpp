/*
 * Checks how a firmware entry finds out which components a device holds, their versions and
 * whether a boot loader is running. The fixture loads a small version list, puts simulated devices
 * on a USB bus, and wraps the resulting driver, a wireless driver or both in an entry. Identify
 * then rebuilds the component list and the boot flags, while DetectBootMode refreshes the flags
 * without needing an earlier Identify. Tables of cases compare the outcome in a compact text form.
 * Each interface case gets a new bus, so an entry has to be gone before the next device is made.
 */
#include "FirmwareTestBench.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/CabledSensorRom.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Once unescaped, the path starts with two backslashes. Whether this file exists on the datalogger
// decides if component 17 reports 1.0 or 0.0.
const QString kDatasheetLang = QStringLiteral("\\\\__flash\\datasheets\\datasheet.lang");

// Takes ints so that values above 0x7F need no cast at the call, and keeps zero bytes, at which a
// plain string literal would end.
QByteArray RawBytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values) {
        bytes.append(static_cast<char>(v));
    }
    return bytes;
}

// "id@major.minor", then B when the component runs its boot loader and d when it has a date.
std::string Describe(const FirmwareComponentList& list)
{
    // Components keep their list order and are separated by one space, and an empty list gives an
    // empty string. The third and fourth version parts are left out, so a difference there does
    // not show.
    std::string text;
    for (const FirmwareComponent& c : list.components) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(c.id) + "@" + std::to_string(c.current.major) + "." +
                std::to_string(c.current.minor);
        text += c.bootMode ? "B" : "";
        text += c.date.isEmpty() ? "" : "d";
    }
    return text;
}

// A USB device of another vendor, answering no request; the root does not open these, so no scan finds it.
class OtherVendorDevice : public UsbDriver
{
public:
    // Tests hand this object straight to an entry, because the scan cannot supply it. It must
    // outlive that entry.
    explicit OtherVendorDevice(uint16_t vendor) : mVendor(vendor) {}
    uint16_t GetVendorId() const override { return mVendor; }
    uint16_t GetProductId() const override { return 0x1002; }

private:
    const uint16_t mVendor;
};

// A temporary resource folder with our version list and the shipped interface strings, USB devices found
// by the root's scan, and entries of no registry whose waits are only recorded.
class FirmwareIdentifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.Ready());
        // These three lines decide later results: 2.0 makes a Cordix at 1.95 due, 3.4 is what the
        // Roamex CPLD reports as its version, and the range open from 3.10 makes the blood
        // pressure sensor's 3.14 optional. The file has to be in place before the read below.
        ASSERT_TRUE(mFolder.Write(
            QStringLiteral("Firmware/versions.txt"),
            "Cordix.hex 2.0\nroamcpld.jam 3.4\nWirelessBloodPressure2.hex 4.0 -opt-all:3.10\n"));
        FirmwareCatalog::ReadVersionList();
    }
    std::unique_ptr<KorvoFirmwareDevice> Entry(UsbDriver* usb, KorvoBLEDriver* ble = nullptr)
    {
        // The entry may have a USB driver, a wireless driver, both or neither; which of them are
        // null steers Identify.
        auto entry = std::make_unique<KorvoFirmwareDevice>(nullptr, usb, ble);
        // Waits return at once and leave their length in mSleeps, so tests stay fast and can check
        // the delay. The lambda holds the fixture's address, so an entry must not outlive the
        // test.
        entry->mSleeper = [this](int milliseconds) { mSleeps.push_back(milliseconds); };
        return entry;
    }
    // A wired interface found by the scan.
    UsbDriver* Plug(std::shared_ptr<SimulatedModulonDevice> device)
    {
        // The reply set-up belongs before this call, since the scan already meets the device. The
        // result can be null, which the table test checks before using it.
        UsbDriver* usb = mSession->PlugAndScan(device);
        mDevices.push_back(std::move(device));
        return usb;
    }
    // A wired interface of that product on a bus of its own, answering the device information and, when
    // the variant is not 0, the hardware variant.
    std::shared_ptr<SimulatedModulonDevice> Interface(uint16_t product, int8_t major, int8_t minor,
                                                      const QByteArray& text, int variant)
    {
        // Drivers from the previous bus go away here. In the loops the entry is local to one pass,
        // so it is destroyed before the next pass gets this far.
        NewBus();
        auto device = std::make_shared<SimulatedModulonDevice>(product, 1);
        device->SetDeviceInfo(major, minor, text);
        // With variant 0 the request stays without a reply, which lets a case test what the entry
        // assumes when the variant is unknown.
        if (variant != 0) {
            device->SetServiceReply(0xA2, RawBytes({variant}));
        }
        return device;
    }
    // A bus of its own, with no driver left from an earlier case (the managers have ten slots).
    void NewBus()
    {
        // The old session is reset first on purpose. Assigning directly would build the new
        // session while the old one still existed and held its driver slots.
        mSession.reset();
        mDevices.clear();
        mSession = std::make_unique<UsbScanSession>();
    }

    firmware_bench::FirmwareFolder mFolder{true};
    std::unique_ptr<UsbScanSession> mSession = std::make_unique<UsbScanSession>();
    std::vector<std::shared_ptr<FakeUsbDevice>> mDevices;
    // Milliseconds in the order they were asked for, collected from every entry of the test until
    // the test clears them.
    std::vector<int> mSleeps;
};

TEST_F(FirmwareIdentifyTest, WiredInterfacesListTheirComponentsByProduct)
{
    // The leading G is not part of the date, which starts at the month. Rows that use this text
    // expect a d behind the component it belongs to.
    const QByteArray packedDate = "GJan52015103015";
    const struct
    {
        // The product number alone does not settle the component. For product 2 the major version
        // chooses between 1 and 8, for product 14 the variant chooses between 28 and 46, and for
        // product 256 major 1 has no catalogue row and gives id 0. A bridge, where present, adds
        // component 45 with its own version, as in 1.4 from SetBridgeInfo(1, 4).
        const char* name;
        uint16_t product;
        int8_t major, minor;
        QByteArray text;
        int variant; // the 0xA2 answer; 0 stalls it
        std::function<void(SimulatedModulonDevice&)> setUp;
        std::string components;
        // These are the flags of the whole device, separate from the B of a component in the text.
        // The datalogger loader and the KX900 of variant 2 set the device flag while their
        // components carry no B.
        bool boot, extended;
    } cases[] = {
        {"cordix with CPLD", 2, 1, 95, packedDate, 0,
         [](SimulatedModulonDevice& d) {
             // The 7 in the second byte becomes the minor version. The major 1 does not come from
             // the reply: when the request is refused, the result is still 1.0.
             d.SetServiceReply(0x22, RawBytes({0x00, 0x07}));
         },
         "1@1.95d 3@1.7", false, false},
        {"cordix CPLD word refused", 2, 1, 95, packedDate, 0, nullptr, "1@1.95d 3@1.0", false, false},
        {"cordix 1.9 has no CPLD", 2, 1, 9, packedDate, 0, nullptr, "1@1.9d", false, false},
        {"second cordix in its loader", 2, 2, 1, "B", 0, nullptr, "8@2.1B", true, false},
        {"first cordix mark B is no loader", 2, 1, 5, "B", 0, nullptr, "1@1.5", false, false},
        {"roamex: CPLD at the shipped version", 3, 1, 2, packedDate, 0, nullptr, "4@1.2d 6@3.4", false,
         false},
        {"voltaro", 5, 3, 0, "", 0, nullptr, "7@3.0", false, false},
        {"datalogger application", 6, 4, 1, packedDate, 0,
         [](SimulatedModulonDevice& d) {
             // Three byte pairs, minor first: 05 02 is 2.5, 01 03 is 3.1 and 07 00 is 0.7, for
             // components 14, 15 and 16 in that order.
             d.SetServiceReply(0x1E, RawBytes({0x05, 0x02, 0x01, 0x03, 0x07, 0x00}));
             d.SetRemoteFile(kDatasheetLang, "lang");
         },
         "14@2.5d 15@3.1 16@0.7 17@1.0", false, false},
        {"datalogger without datasheets", 6, 4, 1, packedDate, 0,
         [](SimulatedModulonDevice& d) {
             // Same version words but no datasheet file, so component 17 alone drops to 0.0.
             d.SetServiceReply(0x1E, RawBytes({0x05, 0x02, 0x01, 0x03, 0x07, 0x00}));
         },
         "14@2.5d 15@3.1 16@0.7 17@0.0", false, false},
        {"datalogger version words refused", 6, 4, 1, packedDate, 0, nullptr, "14@0.0d 15@0.0 16@0.0 17@0.0",
         false, false},
        {"datalogger extended loader", 6, 0, 9, "X", 0,
         [](SimulatedModulonDevice& d) {
             // The replies and the file are there, yet the expected versions are 0.0: in the
             // extended loader they must not be reported.
             d.SetServiceReply(0x1E, RawBytes({0x05, 0x02, 0x01, 0x03, 0x07, 0x00}));
             d.SetRemoteFile(kDatasheetLang, "lang");
         },
         "14@0.0 15@0.0 16@0.0 17@0.0", false, true},
        {"datalogger loader", 6, 0, 3, "B", 0, nullptr, "14@0.0 15@0.0 16@0.0 17@0.0", true, false},
        {"tavik link 1", 9, 1, 7, "B", 0, nullptr, "11@1.7B", true, false},
        {"tavik link 2", 9, 2, 0, "", 0, nullptr, "25@2.0", false, false},
        {"function generator", 10, 1, 1, "", 0, nullptr, "18@1.1", false, false},
        {"breezor", 11, 1, 1, "B", 0, nullptr, "20@1.1B", true, false},
        {"KX900 variant 2 loader", 12, 1, 0, "B", 2, nullptr, "42@1.0", true, false},
        {"KX900 variant unknown", 12, 1, 0, "B", 0, nullptr, "22@1.0", false, false},
        {"KX700 variant 3 with its bridge", 14, 3, 2, packedDate, 3,
         [](SimulatedModulonDevice& d) { d.SetBridgeInfo(1, 4); }, "46@3.2d 45@1.4d", false, false},
        {"KX700 variant 1", 14, 3, 2, "", 1, nullptr, "28@3.2", false, false},
        {"tavik yvq", 15, 1, 0, "B", 0, nullptr, "32@1.0B", true, false},
        {"tavik yvq2", 16, 1, 0, "", 0, nullptr, "35@1.0", false, false},
        {"tavik yvq3", 17, 1, 0, "", 0, nullptr, "41@1.0", false, false},
        {"spectrometer 2 with its bridge", 32, 2, 0, "B", 2,
         [](SimulatedModulonDevice& d) { d.SetBridgeInfo(0, 9); }, "44@2.0B 45@0.9", true, false},
        {"spectrometer", 32, 1, 0, "", 1, nullptr, "26@1.0", false, false},
        {"polarimeter", 33, 1, 0, "", 0, nullptr, "27@1.0", false, false},
        {"USB to serial 2", 256, 2, 0, "B", 0, nullptr, "9@2.0B", true, false},
        {"USB to serial 1: no catalogue row", 256, 1, 3, "", 0, nullptr, "0@1.3", false, false},
        {"bridge alone", 0xFFFF, 1, 0, "B", 0, nullptr, "29@1.0B", true, false},
        {"product without firmware", 0x101, 1, 0, "B", 0, nullptr, "", false, false},
        {"other product", 99, 1, 0, "B", 0, nullptr, "", false, false},
    };
    for (const auto& c : cases) {
        auto device = Interface(c.product, c.major, c.minor, c.text, c.variant);
        // Runs before the device is plugged in. An empty function means that the extra requests
        // get no reply.
        if (c.setUp) {
            c.setUp(*device);
        }
        UsbDriver* usb = Plug(device);
        ASSERT_NE(usb, nullptr) << c.name;
        auto entry = Entry(usb);
        ASSERT_TRUE(entry->Identify()) << c.name;
        const FirmwareComponentList list = entry->GetComponents();
        EXPECT_EQ(Describe(list), c.components) << c.name;
        EXPECT_EQ(entry->mBootMode.load(), c.boot) << c.name;
        EXPECT_EQ(entry->mExtendedBootMode, c.extended) << c.name;
        EXPECT_FALSE(list.tunnelled) << c.name;
        // Looking for the datasheet file may open a handle on the device, and Identify must have
        // closed it again by now.
        EXPECT_EQ(device->OpenHandles(), 0) << c.name;
    }
}

TEST_F(FirmwareIdentifyTest, ComponentsCarryTheCatalogueAndTheNormalisedDate)
{
    auto device = std::make_shared<SimulatedModulonDevice>(2, 1);
    // Major 1 with minor 95 selects the first Cordix with its CPLD; at 1.9 the table test above
    // expects no CPLD.
    device->SetDeviceInfo(1, 95, "GJan52015103015");
    device->SetServiceReply(0x22, RawBytes({0x00, 0x07}));
    auto entry = Entry(Plug(device));
    ASSERT_TRUE(entry->Identify());
    const FirmwareComponentList list = entry->GetComponents();
    ASSERT_EQ(list.components.size(), 2);
    const FirmwareComponent& main = list.components[0];
    EXPECT_EQ(main.name, QStringLiteral("Cordix"));
    EXPECT_EQ(main.file, QStringLiteral("Cordix.hex"));
    EXPECT_EQ(main.date, QStringLiteral("Jan 5 2015 10:30:15"));
    EXPECT_EQ(main.available.major, 2);
    // 1.95 is older than the listed 2.0, and the row has no optional range that could excuse it.
    EXPECT_TRUE(IsUpdateDue(main));
    EXPECT_EQ(list.components[1].name, QStringLiteral("Cordix CPLD"));
    // The version list does not name the CPLD's file, so its shipped version stays 0.0 and 1.7
    // cannot be older.
    EXPECT_FALSE(IsUpdateDue(list.components[1]));
    EXPECT_EQ(entry->GetVersionText(),
              QStringLiteral("Cordix version 1.95 (Jan 5 2015 10:30:15)\nCordix CPLD version 1.7"));

    // Identified again in its loader: the components are read anew and the boot line follows.
    device->SetDeviceInfo(2, 1, "B");
    ASSERT_TRUE(entry->Identify());
    EXPECT_EQ(entry->GetVersionText(), QStringLiteral("Cordix A version 2.1\nRunning its boot loader"));

    // A component without a catalogue row keeps empty names and is never due.
    auto serial = std::make_shared<SimulatedModulonDevice>(256, 1);
    // Major 1 on product 256 leads to firmware type 0, for which the catalogue has no row, hence
    // the log line expected below.
    serial->SetDeviceInfo(1, 3, "");
    auto unknown = Entry(Plug(serial));
    LogCapture log;
    ASSERT_TRUE(unknown->Identify());
    EXPECT_TRUE(log.Contains(QStringLiteral("Could not find firmware info for firmware type 0")));
    const FirmwareComponent component = unknown->GetComponents().components.value(0);
    EXPECT_TRUE(component.name.isEmpty());
    EXPECT_FALSE(IsUpdateDue(component));
}

// The interface classes read an entry on their own threads while the poll identifies it again.
TEST_F(FirmwareIdentifyTest, ComponentsAndVersionTextMayBeReadWhileTheDeviceIsIdentified)
{
    auto device = Interface(2, 1, 95, "GJan52015103015", 0);
    device->SetServiceReply(0x22, RawBytes({0x00, 0x07}));
    auto entry = Entry(Plug(device));
    ASSERT_TRUE(entry->Identify());
    // Shared between the two threads, so they are atomic. The reader touches the entry only
    // through GetComponents and GetVersionText, the two calls that must tolerate a running
    // Identify.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    // The lambda refers to locals of this test, so the thread has to be joined before they go out
    // of scope.
    std::thread reader([&] {
        while (!done.load()) {
            const FirmwareComponentList list = entry->GetComponents();
            const QString text = entry->GetVersionText();
            // Either the first identification's two components, the loader's one, or none in between.
            if (list.components.size() > 2 || text.count(QLatin1Char('\n')) > 2) {
                ++torn;
            }
            ++reads;
        }
    });
    // Waits for the first finished read, so that the loop below really overlaps with a running
    // reader.
    ASSERT_TRUE(WaitFor([&] { return reads.load() > 0; }));
    for (int i = 0; i < 20; ++i) {
        // Even passes report the application 1.95 with its CPLD, two components; odd passes report
        // the loader 2.1, one component. Every pass therefore replaces the list that the reader
        // may be copying.
        const bool loader = i % 2 == 1;
        device->SetDeviceInfo(loader ? 2 : 1, loader ? 1 : 95, loader ? "B" : "GJan52015103015");
        EXPECT_TRUE(entry->Identify());
        EXPECT_TRUE(entry->DetectBootMode());
    }
    // One more read after the last Identify shows that the reader is still making progress and is
    // not stuck on a lock.
    const int before = reads.load();
    EXPECT_TRUE(WaitFor([&] { return reads.load() > before; }));
    // Must come before the join, because the reader's loop ends only on this flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(FirmwareIdentifyTest, ADeviceThatDoesNotAnswerIsNotIdentified)
{
    auto device = Interface(2, 1, 95, "G", 0);
    auto entry = Entry(Plug(device));
    ASSERT_TRUE(entry->Identify());
    // The first Identify has filled the list. Once 0xF2 is refused, the next one must fail and
    // also clear the old components, so that no stale versions are shown.
    device->Refuse(0xF2);
    EXPECT_FALSE(entry->Identify());
    EXPECT_TRUE(entry->GetComponents().components.isEmpty());
    EXPECT_FALSE(entry->DetectBootMode());

    // With neither driver there is nothing to ask, and both calls report failure instead of using
    // a null pointer.
    KorvoFirmwareDevice none(nullptr, nullptr, nullptr);
    EXPECT_FALSE(none.Identify());
    EXPECT_FALSE(none.DetectBootMode());
}

// The interface's own loader chip enumerates under its chip maker's vendor id: both images are due.
TEST_F(FirmwareIdentifyTest, DevicesOfOtherVendorsAreIdentifiedWithoutRequests)
{
    const struct
    {
        uint16_t vendor;
        std::string components;
        bool boot;
    } cases[] = {{0x547, "4@0.0 6@0.0", true}, {0x2457, "", false}};
    for (const auto& c : cases) {
        // Declared before the entry and so destroyed after it, which keeps the entry's raw pointer
        // valid.
        OtherVendorDevice usb(c.vendor);
        auto entry = Entry(&usb);
        ASSERT_TRUE(entry->Identify()) << c.vendor;
        EXPECT_EQ(Describe(entry->GetComponents()), c.components) << c.vendor;
        // Identify alone leaves the flag false even for vendor 0x547; the DetectBootMode call
        // below sets it. The order of these checks matters for that reason.
        EXPECT_FALSE(entry->mBootMode.load()) << c.vendor;
        EXPECT_TRUE(entry->DetectBootMode()) << c.vendor;
        EXPECT_EQ(entry->mBootMode.load(), c.boot) << c.vendor;
    }
}

TEST_F(FirmwareIdentifyTest, BootModeIsDetectedAgainByProduct)
{
    // The B mark is not enough on its own: it counts for product 2 with major 2 but not major 1,
    // and product 12 with variant 1 ignores it. The X mark sets the extended flag and leaves the
    // ordinary one false.
    const struct
    {
        const char* name;
        uint16_t product;
        int8_t major;
        QByteArray text;
        int variant;
        bool boot, extended;
    } cases[] = {
        {"second cordix loader", 2, 2, "B", 0, true, false},
        {"first cordix", 2, 1, "B", 0, false, false},
        {"roamex", 3, 1, "B", 0, false, false},
        {"datalogger loader", 6, 0, "B", 0, true, false},
        {"datalogger extended loader", 6, 0, "X", 0, false, true},
        {"tavik link", 9, 1, "B", 0, true, false},
        {"polarimeter application", 33, 1, "G", 0, false, false},
        {"KX900 variant 1", 12, 1, "B", 1, false, false},
        {"KX700 variant 2", 14, 1, "B", 2, true, false},
        {"USB to serial 2", 256, 2, "B", 0, true, false},
    };
    for (const auto& c : cases) {
        auto device = Interface(c.product, c.major, 0, c.text, c.variant);
        // Identify is not called here, so DetectBootMode has to work out product, major version
        // and variant without a component list.
        auto entry = Entry(Plug(device));
        // Flags left from before are overwritten.
        entry->mBootMode = !c.boot;
        entry->mExtendedBootMode = c.extended;
        ASSERT_TRUE(entry->DetectBootMode()) << c.name;
        EXPECT_EQ(entry->mBootMode.load(), c.boot) << c.name;
        EXPECT_EQ(entry->mExtendedBootMode, c.extended) << c.name;
    }

    // A product without firmware, or one not in the list, keeps its flags and asks nothing.
    for (uint16_t product : {uint16_t(0x101), uint16_t(99)}) {
        auto device = Interface(product, 1, 0, "B", 0);
        // For product 0x101 the device information is refused, yet DetectBootMode is expected to
        // succeed, which it could not do if it depended on that answer. Product 99 leaves the
        // request open.
        device->Refuse(0xF2, product == 0x101);
        auto entry = Entry(Plug(device));
        entry->mBootMode = true;
        EXPECT_TRUE(entry->DetectBootMode()) << product;
        EXPECT_TRUE(entry->mBootMode.load()) << product;
    }
}

// A cabled wireless sensor: its USB bridge reports the device information; the second component follows it.
TEST_F(FirmwareIdentifyTest, CabledSensorBridgeVersionFollowsTheDeviceInformation)
{
    auto device = Interface(1040, 2, 3, "B", 0);
    auto entry = Entry(Plug(device));
    FirmwareComponentList list;
    // The list is built by hand, as if two components had been found: the first stays at 0.0 and
    // the second starts at 1.0, so that a change to 2.3 is visible.
    list.components.resize(2);
    list.components[1].current = FirmwareVersion{1, 0, 0, 0};
    entry->SetComponents(list);
    ASSERT_TRUE(entry->DetectBootMode());
    EXPECT_TRUE(entry->mBootMode.load());
    // Only the second component took the reported 2.3. The B mark went to the device flag, not to
    // a component, so the text shows no B.
    EXPECT_EQ(Describe(entry->GetComponents()), "0@0.0 0@2.3");
}

// Over the air: the sensor's own image, its id the device kind (plus 256 for the second generation).
TEST_F(FirmwareIdentifyTest, WirelessSensorsOverTheAirGiveOneComponentOfTheirGeneration)
{
    const struct
    {
        const char* name;
        int generation; // 0: the sensor does not answer the question
        bool versionAnswers;
        bool identified;
        std::string components;
        int variant;
    } cases[] = {
        {"second generation", 2, true, true, "1296@3.14d", 2},
        {"first generation", 1, true, true, "1040@3.14d", 1},
        {"generation unanswered", 0, true, true, "1040@3.14d", 1},
        {"version unanswered", 2, false, false, "", 0},
    };
    for (const auto& c : cases) {
        SimulatedWirelessSensor sensor(QStringLiteral("Sensor 123-456"), 1040);
        sensor.SetConnectionInfo(QByteArray());
        // The sensor is connected before the driver gets it, so the entry finds a working link.
        ASSERT_TRUE(sensor.Connect(1000));
        KorvoBLEDriver driver;
        driver.AttachDevice(&sensor);
        SimulatedWirelessSensorExtras& extras = sensor.Extras();
        // The first two bytes are version 3.14, and the rest is the build date as text ended by a
        // zero: "Feb12016093000" reads as Feb 1 2016 09:30:00.
        extras.SetFirmwareVersion(
            {3, 14, 'F', 'e', 'b', '1', '2', '0', '1', '6', '0', '9', '3', '0', '0', '0', 0});
        if (!c.versionAnswers) {
            // Without a version reply, identification fails as a whole and leaves no component,
            // even though the generation is known.
            extras.Silence(21);
        }
        if (c.generation != 0) {
            // Generation 2 turns device kind 1040 into component 1296, which is 1040 plus 256.
            // With generation 1 or no reply the id stays 1040 and the variant is 1.
            extras.SetResult(65, {uint8_t(c.generation)});
        } else {
            extras.Silence(65);
        }
        // No USB driver is passed, so the entry has to use the wireless link and marks the
        // component as wireless only.
        auto entry = Entry(nullptr, &driver);
        ASSERT_EQ(entry->Identify(), c.identified) << c.name;
        const FirmwareComponentList list = entry->GetComponents();
        EXPECT_EQ(Describe(list), c.components) << c.name;
        if (c.identified) {
            const FirmwareComponent& wireless = list.components.first();
            EXPECT_TRUE(wireless.wirelessOnly) << c.name;
            EXPECT_EQ(wireless.variant, c.variant) << c.name;
            EXPECT_EQ(wireless.date, QStringLiteral("Feb 1 2016 09:30:00")) << c.name;
            EXPECT_FALSE(entry->mBootMode.load()) << c.name;
        }
        if (c.identified && c.generation == 2) {
            EXPECT_EQ(list.components.first().name, QStringLiteral("Blood Pressure2 "));
            // 3.14 lies in the open optional range from 3.10.
            EXPECT_TRUE(IsOptional(list.components.first()));
        }
        driver.AttachDevice(nullptr);
    }
}

// A module without firmware answers only through its ROM loader: the chip id tells its generation.
TEST_F(FirmwareIdentifyTest, ModuleWithoutFirmwareIsToldByItsChipId)
{
    const struct
    {
        const char* name;
        // 0xB0029000 and 0x80029000 differ only in their top digit and both mean the first
        // generation, so that digit must not decide. 0x1002F000 stands for the second generation,
        // and an id outside these patterns makes Identify fail.
        uint32_t chipId;
        bool refuseBootMode;
        bool identified;
        std::string components;
        const char* log;
    } cases[] = {
        {"first generation", 0xB0029000u, false, true, "1040@0.0 29@1.6", nullptr},
        {"first generation, other id", 0x80029000u, false, true, "1040@0.0 29@1.6", nullptr},
        {"second generation", 0x1002F000u, false, true, "1296@0.0 29@1.6", nullptr},
        {"unknown chip", 0x12345678u, false, false, "", "Invalid Chip ID: 0x12345678"},
        {"no chip id", 0xB0029000u, true, false, "", "Could not get CC26XX chip ID"},
    };
    for (const auto& c : cases) {
        // The bytes 1, 6 and G are the bridge's version and mark. They appear as component 29 at
        // 1.6, without a d because no date follows the G.
        auto rom = std::make_shared<CabledSensorRom>(c.chipId, RawBytes({1, 6, 'G'}));
        rom->RefuseBootMode(c.refuseBootMode);
        // NewBus is not called in this loop, so the five cases stay on one session, within the
        // managers' ten slots.
        UsbDriver* usb = mSession->PlugAndScan(rom);
        ASSERT_NE(usb, nullptr) << c.name;
        SimulatedWirelessSensor sensor(QStringLiteral("Sensor 123-456"), 1040);
        sensor.SetConnectionInfo(QByteArray());
        ASSERT_TRUE(sensor.Connect(1000));
        KorvoBLEDriver driver;
        driver.AttachDevice(&sensor);
        // Version 0.0 stands for a module without firmware. Together with the USB driver it makes
        // the entry ask the chip for its id instead.
        sensor.Extras().SetFirmwareVersion({0, 0});
        auto entry = Entry(usb, &driver);
        // The fixture collects waits across cases, so without this the check of the last wait
        // could pass on a value from an earlier case.
        mSleeps.clear();
        LogCapture log;
        ASSERT_EQ(entry->Identify(), c.identified) << c.name;
        EXPECT_EQ(Describe(entry->GetComponents()), c.components) << c.name;
        // Failed cases are told apart by their log message. Successful ones must have reset the
        // chip exactly once and ended with a wait of 1000 milliseconds, and as they came over the
        // cable they are not wireless only.
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << c.name;
        } else {
            ASSERT_FALSE(mSleeps.empty()) << c.name;
            EXPECT_EQ(mSleeps.back(), 1000) << c.name;
            EXPECT_FALSE(entry->GetComponents().components.first().wirelessOnly) << c.name;
            EXPECT_EQ(rom->Resets(), 1) << c.name;
        }
        driver.AttachDevice(nullptr);
    }
}

} // namespace
