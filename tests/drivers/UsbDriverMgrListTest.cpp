/*
 * Tests how scans turn devices on a fake USB bus into drivers, and what a handler is told as they
 * come and go. A UsbScan test plugs devices into mBus, runs a scan and checks the reports that
 * UsbReportRecorder collected. Two managers share the devices: the first has ten slots, and the
 * kernel-driver slot takes what is left over. The managers are reached through static calls, so
 * the fixture has to delete them, set the bus and create them again in that order. Blocking reads
 * run in a UsbReaderThread, so that the test can abort the pipe or delete the driver meanwhile.
 */
#include "core/settings/ApplicationPaths.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/usb/DirectUsbDevices.h"
#include "drivers/usb/KorvoUsbDriver.h"
#include "drivers/usb/WinUsbDriver.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/FakeUsbBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint16_t kMakerVendor = 0x0945;
constexpr uint16_t kSpectrometerVendor = 0x2457;
constexpr uint16_t kInterfaceProduct = 0x0020;
// Bit 7 of an endpoint address marks the IN direction, so 0x82 and 0x02 are the two directions of
// endpoint number 2.
constexpr uint8_t kBulkIn = 0x82;
constexpr uint8_t kBulkOut = 0x02;

// The ids are copied during the callback because a removed driver is gone by the time the test
// looks. After a removal the driver pointer serves for comparison and must not be dereferenced.
struct UsbReport
{
    bool arrived;
    UsbDriver* driver;
    uint16_t vendorId;
    uint16_t productId;
    QString deviceId;
};

// What the hardware root is told. Each report reads the driver, which must still be whole.
class UsbReportRecorder : public UsbDriverEventHandler
{
public:
    bool OnUsbDriverArrived(UsbDriver* driver) override { return Record(true, driver); }
    bool OnUsbDriverRemoved(UsbDriver* driver) override { return Record(false, driver); }

    // Hands over the reports and leaves the list empty, so the next call returns just what came in
    // between.
    std::vector<UsbReport> Take() { return std::exchange(mReports, {}); }

private:
    bool Record(bool arrived, UsbDriver* driver)
    {
        mReports.push_back(
            {arrived, driver, driver->GetVendorId(), driver->GetProductId(), driver->GetDeviceId()});
        return true;
    }

    std::vector<UsbReport> mReports;
};

// One read on its own thread, as a device's receive thread makes it.
class UsbReaderThread : public QThread
{
public:
    // The driver is borrowed, not owned. A QThread must not be destroyed while it runs, so a test
    // has to wait() for it before it leaves scope.
    UsbReaderThread(UsbDriver* driver, uint8_t endpoint) : mDriver(driver), mEndpoint(endpoint) {}

    void run() override
    {
        mOk = mDriver->BulkRead(mEndpoint, mBuffer, sizeof(mBuffer), &mCount);
        // Set after the read has returned. It is atomic because the test polls it while the thread
        // may still run; the plain result fields become readable through wait().
        mDone.store(true);
    }
    bool Done() const { return mDone.load(); }
    // Read after wait().
    bool Ok() const { return mOk; }
    QByteArray Bytes() const { return QByteArray(reinterpret_cast<const char*>(mBuffer), mCount); }

private:
    UsbDriver* mDriver;
    uint8_t mEndpoint;
    uint8_t mBuffer[64] = {};
    int mCount = 0;
    bool mOk = false;
    std::atomic<bool> mDone{false};
};

class UsbScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Managers left by an earlier test go before the bus is exchanged, and the new ones are
        // created once mBus is in place.
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
    }
    void TearDown() override
    {
        UsbDriverMgrList::DeleteManagers();
        // Takes this test's bus out of the static list, so that it does not carry over into the
        // next test.
        UsbDriverMgrList::SetUsbHost(nullptr);
    }

    // A fresh bus and fresh managers, for each case of a table.
    void Restart()
    {
        // The old managers go while their bus still exists. Reports left over are dropped, since
        // their driver pointers are now dead. SetUp deletes the managers a second time, so
        // DeleteManagers has to accept that none exist.
        UsbDriverMgrList::DeleteManagers();
        mBus = std::make_shared<FakeUsbBus>();
        mReports.Take();
        SetUp();
    }
    std::shared_ptr<FakeUsbDevice> Plug(const QString& port, uint16_t vendor, uint16_t product)
    {
        // Plugging alone reports nothing; the driver appears at the next scan. The device is
        // returned so that a test can ask it about open attempts, handles and blocked reads.
        auto device = std::make_shared<FakeUsbDevice>(vendor, product);
        mBus->Plug(port, device);
        return device;
    }
    std::vector<UsbReport> Scan()
    {
        UsbDriverMgrList::Scan(&mReports);
        return mReports.Take();
    }
    // A productId of -1 asks for the drivers of any product.
    QVector<UsbDriver*> Drivers(int productId = -1)
    {
        QVector<UsbDriver*> drivers;
        UsbDriverMgrList::GetDrivers(drivers, productId);
        return drivers;
    }
    // Ten spectrometers take every slot of the first manager, so the next device is the kernel
    // driver's.
    void FillFirstManager()
    {
        for (int i = 0; i < 10; ++i) {
            // The ports 3-1 to 3-10 and the products 0x1000 to 0x1009 differ, so the ten count as
            // separate devices. The test cases plug their own devices into other ports.
            Plug(QStringLiteral("3-%1").arg(i + 1), kSpectrometerVendor, static_cast<uint16_t>(0x1000 + i));
        }
        // A failed ASSERT leaves just this helper and not the calling test, although the test is
        // marked as failed.
        ASSERT_EQ(Scan().size(), 10u);
    }
    UsbDriver* ScanOne()
    {
        const std::vector<UsbReport> reports = Scan();
        // EXPECT, since ASSERT cannot be used in a function that returns a value. Without a report
        // the result is null, which is why callers check the pointer before they use it.
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? nullptr : reports.front().driver;
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    UsbReportRecorder mReports;
};

TEST_F(UsbScan, ArrivingDeviceIsReportedOnceAndKeepsItsDriverAcrossScans)
{
    Plug(QStringLiteral("1-2"), kMakerVendor, kInterfaceProduct);
    const std::vector<UsbReport> reports = Scan();
    ASSERT_EQ(reports.size(), 1u);
    UsbDriver* driver = reports.front().driver;
    EXPECT_TRUE(reports.front().arrived);
    EXPECT_EQ(driver->GetVendorId(), kMakerVendor);
    EXPECT_EQ(driver->GetProductId(), kInterfaceProduct);
    EXPECT_TRUE(driver->IsHighSpeed());
    EXPECT_EQ(driver->GetConnectionType(), 1);

    // Nothing changed on the bus, so further scans are silent and the driver object stays the
    // same.
    EXPECT_TRUE(Scan().empty());
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(Drivers(), QVector<UsbDriver*>{driver});
    EXPECT_EQ(Drivers(kInterfaceProduct), QVector<UsbDriver*>{driver});
    EXPECT_TRUE(Drivers(kInterfaceProduct + 1).isEmpty());
}

// The scan opens the devices of our vendors whatever their product, and of another vendor only the
// bare controller an interface without firmware enumerates as.
TEST_F(UsbScan, OnlyOurVendorsAndTheBareControllerAreOpened)
{
    // The product is tried with the wrong vendor (1234:2131) and the vendor with wrong products
    // (0547:2130 and 0547:1002), so that a match on one half alone would show.
    const struct
    {
        uint16_t vendor;
        uint16_t product;
        bool opened;
    } cases[] = {
        {kMakerVendor, kInterfaceProduct, true},
        {kSpectrometerVendor, 0x1234, true},
        {0x0547, 0x2131, true},
        {0x0547, 0x2130, false},
        {0x0547, 0x1002, false},
        {0x1234, 0x2131, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1:%2").arg(c.vendor, 4, 16).arg(c.product, 4, 16).toStdString());
        Restart();
        const auto device = Plug(QStringLiteral("1-2"), c.vendor, c.product);
        const std::vector<UsbReport> reports = Scan();
        ASSERT_EQ(reports.size(), c.opened ? 1u : 0u);
        // Zero attempts means the device was turned down by its ids, not opened and closed again.
        EXPECT_EQ(device->OpenAttempts(), c.opened ? 1 : 0);
        if (c.opened) {
            EXPECT_EQ(reports.front().vendorId, c.vendor);
            EXPECT_EQ(reports.front().productId, c.product);
        }
    }
}

TEST_F(UsbScan, DriverListIsEmptiedBeforeTheManagersFillIt)
{
    // Starts with a stale entry, the null driver. With no device plugged in, the list comes back
    // empty only if GetDrivers clears it first.
    QVector<UsbDriver*> drivers{&UsbDriver::GetNullDriver()};
    UsbDriverMgrList::GetDrivers(drivers, -1);
    EXPECT_TRUE(drivers.isEmpty());
}

TEST_F(UsbScan, DeviceThatLeavesIsReportedWhileItsDriverIsStillWhole)
{
    struct Case
    {
        const char* name;
        bool plugAgain; // into the same port before the scan: a new device there
    };
    const Case cases[] = {{"pulled", false}, {"pulled and plugged in again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(QStringLiteral("1-4"), kMakerVendor, kInterfaceProduct);
        UsbDriver* first = ScanOne();
        ASSERT_NE(first, nullptr);
        mBus->Unplug(QStringLiteral("1-4"));
        // The driver fails until the scan takes it away.
        uint8_t byte = 0;
        // The write fails as soon as the device is pulled, although no scan has run; the driver
        // object still exists and may be called until then.
        EXPECT_FALSE(first->BulkWrite(kBulkOut, &byte, 1, nullptr));
        if (c.plugAgain) {
            Plug(QStringLiteral("1-4"), kMakerVendor, kInterfaceProduct);
        }
        const std::vector<UsbReport> reports = Scan();
        // A new device in the same port with the same ids must not pass for the old one: the scan
        // reports the removal first and then an arrival, two reports instead of one.
        ASSERT_EQ(reports.size(), c.plugAgain ? 2u : 1u);
        EXPECT_FALSE(reports[0].arrived);
        EXPECT_EQ(reports[0].driver, first);
        EXPECT_EQ(reports[0].productId, kInterfaceProduct);
        if (c.plugAgain) {
            EXPECT_TRUE(reports[1].arrived);
            EXPECT_EQ(Drivers(), QVector<UsbDriver*>{reports[1].driver});
        } else {
            EXPECT_TRUE(Drivers().isEmpty());
        }
        // This loop does not call Restart, so it empties the port and scans to give the next case
        // a clean start. In the first case the port is already empty, and Unplug has to accept
        // that.
        mBus->Unplug(QStringLiteral("1-4"));
        Scan();
    }
}

TEST_F(UsbScan, ReleasedDriverIsReportedGoneAndItsDeviceArrivesAgainAtTheNextScan)
{
    auto kept = Plug(QStringLiteral("1-1"), kMakerVendor, kInterfaceProduct);
    auto released = Plug(QStringLiteral("1-2"), kSpectrometerVendor, 0x1002);
    ASSERT_EQ(Scan().size(), 2u);
    // value(0) gives null for an empty list instead of going out of range.
    UsbDriver* keptDriver = Drivers(kInterfaceProduct).value(0);
    UsbDriver* releasedDriver = Drivers(0x1002).value(0);

    UsbDriverMgrList::ReleaseDriver(&mReports, releasedDriver);
    std::vector<UsbReport> reports = mReports.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].arrived);
    EXPECT_EQ(reports[0].driver, releasedDriver);
    // The handle is closed by the release itself, without waiting for a scan.
    EXPECT_EQ(released->OpenHandles(), 0);
    EXPECT_EQ(Drivers(), QVector<UsbDriver*>{keptDriver});

    // The device was never unplugged, so the scan finds it without a driver and opens it again.
    // The kept device stays silent.
    reports = Scan();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].arrived);
    EXPECT_EQ(reports[0].vendorId, kSpectrometerVendor);

    // No driver named: every driver goes, each with its own report.
    UsbDriverMgrList::ReleaseDriver(&mReports, nullptr);
    reports = mReports.Take();
    ASSERT_EQ(reports.size(), 2u);
    // False only if both reports are removals.
    EXPECT_FALSE(reports[0].arrived || reports[1].arrived);
    EXPECT_NE(reports[0].driver, reports[1].driver);
    EXPECT_EQ(kept->OpenHandles() + released->OpenHandles(), 0);
    EXPECT_EQ(Scan().size(), 2u);
}

TEST_F(UsbScan, WithoutAHandlerDriversStillComeAndGoUnreported)
{
    auto device = Plug(QStringLiteral("2-1"), kMakerVendor, kInterfaceProduct);
    UsbDriverMgrList::Scan(nullptr);
    EXPECT_EQ(Drivers().size(), 1);
    // An arrival that a scan without a handler went through is not made up for later: the driver
    // exists, so the next scan has nothing new to report.
    EXPECT_TRUE(Scan().empty());
    mBus->Unplug(QStringLiteral("2-1"));
    UsbDriverMgrList::Scan(nullptr);
    EXPECT_TRUE(Drivers().isEmpty());
    EXPECT_EQ(device->OpenHandles(), 0);
}

TEST_F(UsbScan, DeviceThatCannotBeOpenedIsLoggedOnceAndTriedAgainAtEveryScan)
{
    struct Case
    {
        UsbOpenError error;
        // A refused permission is the case a udev rule can cure, so the hint goes with
        // AccessDenied and must not appear for a busy device.
        bool udevHint;
    };
    const Case cases[] = {{UsbOpenError::AccessDenied, true}, {UsbOpenError::Busy, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        LogCapture log;
        auto device = Plug(QStringLiteral("1-5"), kMakerVendor, kInterfaceProduct);
        device->RefuseOpen(c.error);
        // Three scans give three open attempts but one log line, so a device that stays refused
        // does not fill the log.
        for (int scan = 0; scan < 3; ++scan) {
            EXPECT_TRUE(Scan().empty());
        }
        EXPECT_EQ(device->OpenAttempts(), 3);
        EXPECT_EQ(log.Count(QStringLiteral("cannot be opened")), 1);
        EXPECT_EQ(log.Contains(QStringLiteral("udev")), c.udevHint);

        // The same plugged device arrives at the next scan once it allows opening; it needs no new
        // plug-in.
        device->RefuseOpen(UsbOpenError::None);
        const std::vector<UsbReport> reports = Scan();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].arrived);
        // Leaves port 1-5 empty for the next case, which has to log its own refusal although port
        // and ids are the same.
        mBus->Unplug(QStringLiteral("1-5"));
        Scan();
    }
}

TEST_F(UsbScan, DeviceNeedingALoaderImageIsLoggedOnceAndLeftAlone)
{
    LogCapture log;
    // Product 1 of this vendor is a device still without firmware. No image is supplied in this
    // test, so it is not even opened.
    auto loader = Plug(QStringLiteral("1-3"), kMakerVendor, 1);
    for (int scan = 0; scan < 3; ++scan) {
        EXPECT_TRUE(Scan().empty());
    }
    EXPECT_EQ(loader->OpenAttempts(), 0);
    EXPECT_EQ(log.Count(QStringLiteral("loader image")), 1);

    // Nor does the kernel-driver slot take it once the first manager is full.
    FillFirstManager();
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(loader->OpenAttempts(), 0);
}

// With the loader image in the firmware folder, a device without firmware gets it while its chip is held
// in reset and is closed again unreported; it comes back under the ids of its loaded firmware. An image
// of another size is not used.
TEST_F(UsbScan, DeviceWithoutFirmwareGetsTheLoaderImageAndComesBackUnderItsNewIds)
{
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("Firmware")));
    // The resource path is global to the process, so the old one is kept and put back at the end.
    const QString previous = GetCommonResourcePath();
    SetCommonResourcePath(resources.path());
    struct Case
    {
        const char* name;
        // The image has to be exactly 5168 bytes long; at 5167 the chip's memory and its reset
        // stay untouched.
        int imageBytes;
        bool loaded;
    };
    const Case cases[] = {{"the image", 5168, true}, {"an image one byte short", 5167, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        QByteArray image(c.imageBytes, Qt::Uninitialized);
        for (int i = 0; i < image.size(); ++i) {
            // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a block
            // written out of place by less than that shows in the comparison.
            image[i] = static_cast<char>(i * 5 + 1);
        }
        QFile file(resources.filePath(QStringLiteral("Firmware/UsbLoader.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(image);
        // Closing writes out buffered bytes, so the scan reads the file in full.
        file.close();
        LogCapture log;
        auto chip = Plug(QStringLiteral("1-3"), kMakerVendor, 1);
        EXPECT_TRUE(Scan().empty());
        EXPECT_EQ(chip->LoaderMemory(), c.loaded ? image : QByteArray());
        // 1 holds the chip in reset and 0 lets it run again; the memory is written between the
        // two.
        EXPECT_EQ(chip->CpuResetWrites(), c.loaded ? QVector<uint8_t>({1, 0}) : QVector<uint8_t>());
        EXPECT_EQ(chip->OpenHandles(), 0);
        EXPECT_TRUE(Drivers().isEmpty());
        EXPECT_EQ(log.Count(QStringLiteral("loader image")), 1);

        // Plugged into the same port without an Unplug, as the chip returns there with its
        // firmware running. One report is expected and no removal, because the loader device was
        // never announced.
        Plug(QStringLiteral("1-3"), kMakerVendor, kInterfaceProduct);
        const std::vector<UsbReport> reports = Scan();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].productId, kInterfaceProduct);
    }
    SetCommonResourcePath(previous);
}

TEST_F(UsbScan, SharedProductIdIsReplacedByTheDevicesAnswer)
{
    // Product 2 is shared by several devices, so the driver asks the device for its real product
    // id. The shared id stays when the request stalls or brings one byte instead of two. An answer
    // of 0 is where the managers differ: the first keeps 2, the kernel-driver slot takes the 0.
    struct Case
    {
        const char* name;
        int answer; // -1: the request stalls
        int replyLength;
        bool kernelSlot;
        uint16_t expected;
    };
    const Case cases[] = {
        {"answer 0x0010", 0x0010, 2, false, 0x0010},
        {"request stalls", -1, 2, false, 2},
        {"one byte answered", 0x0010, 1, false, 2},
        {"answer 0 on the first manager", 0, 2, false, 2},
        {"answer 0 on the kernel-driver slot", 0, 2, true, 0},
        {"answer 0x0010 on the kernel-driver slot", 0x0010, 2, true, 0x0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        if (c.kernelSlot) {
            FillFirstManager();
        }
        auto device = std::make_shared<FakeUsbDevice>(kMakerVendor, 2);
        device->SetQueriedProductId(c.answer, c.replyLength);
        mBus->Plug(QStringLiteral("1-6"), device);
        UsbDriver* driver = ScanOne();
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->GetProductId(), c.expected);
        // Tells which manager took the device: drivers of the first carry an id and the kernel
        // driver's is empty.
        EXPECT_EQ(driver->GetDeviceId().isEmpty(), c.kernelSlot);
    }
}

TEST_F(UsbScan, KernelDriverSlotTakesOnlyTheDevicesTheFirstManagerLeaves)
{
    FillFirstManager();
    const QVector<UsbDriver*> first = Drivers();
    for (UsbDriver* driver : first) {
        EXPECT_TRUE(driver->GetDeviceId().startsWith(QStringLiteral("USB:")));
        // This and the next checks are the traits that tell the two kinds of driver apart. Here
        // the frame number is 0, pipe timeouts are accepted and the driver is its own stream
        // driver; the kernel driver below gives -1, refuses the timeout and has a separate stream
        // driver.
        EXPECT_EQ(driver->GetCurrentFrameNumber(), 0);
        EXPECT_TRUE(driver->SetPipeTimeout(kBulkIn, 100));
        EXPECT_EQ(driver->GetStreamDriver(), driver);
    }

    auto eleventh = Plug(QStringLiteral("1-7"), kMakerVendor, kInterfaceProduct);
    UsbDriver* kernel = ScanOne();
    ASSERT_NE(kernel, nullptr);
    EXPECT_TRUE(kernel->GetDeviceId().isEmpty());
    EXPECT_EQ(kernel->GetConnectionType(), 1);
    EXPECT_EQ(kernel->GetCurrentFrameNumber(), -1);
    EXPECT_FALSE(kernel->SetPipeTimeout(kBulkIn, 100));
    UsbDriver* stream = kernel->GetStreamDriver();
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(stream, kernel);
    // Asking again returns the same stream driver and does not create another.
    EXPECT_EQ(kernel->GetStreamDriver(), stream);
    // The list asks the managers in order.
    EXPECT_EQ(Drivers(), first + QVector<UsbDriver*>{kernel});

    // A slot of the first manager frees: the kernel driver's device stays where it is, and the
    // next new device goes to the first manager.
    mBus->Unplug(QStringLiteral("3-1"));
    std::vector<UsbReport> reports = Scan();
    // The single report is the removal. Had the kernel driver's device moved into the free slot,
    // more reports would follow.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].arrived);
    EXPECT_EQ(eleventh->OpenHandles(), 1);
    EXPECT_EQ(Drivers().last(), kernel);

    Plug(QStringLiteral("1-8"), kMakerVendor, 0x0021);
    reports = Scan();
    ASSERT_EQ(reports.size(), 1u);
    // The id prefix shows that the freed slot in the first manager was used.
    EXPECT_TRUE(reports[0].deviceId.startsWith(QStringLiteral("USB:")));
}

TEST_F(UsbScan, OpenDeviceFindsAnOpenDriverByItsIdAndReportsItAgain)
{
    Plug(QStringLiteral("1-1"), kMakerVendor, kInterfaceProduct);
    UsbDriver* driver = ScanOne();
    ASSERT_NE(driver, nullptr);
    const QString id = driver->GetDeviceId();

    // The device is already open, so the same driver is returned, yet the handler gets another
    // arrival report for it.
    EXPECT_EQ(UsbDriverMgrList::OpenDevice(&mReports, id), driver);
    std::vector<UsbReport> reports = mReports.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].arrived);
    EXPECT_EQ(reports[0].driver, driver);

    // The id is matched exactly: a bare prefix, a lowercase prefix, a wrong or unreadable number,
    // a real id with an extra digit and a null string find nothing. mid(4) cuts off the four
    // characters "USB:".
    const QString unknown[] = {QStringLiteral("USB:"),   QStringLiteral("usb:") + id.mid(4),
                               QStringLiteral("USB:0"),  QStringLiteral("USB:zz"),
                               id + QStringLiteral("0"), QString()};
    for (const QString& text : unknown) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(UsbDriverMgrList::OpenDevice(&mReports, text), nullptr);
    }
    // Failed lookups must not report anything either.
    EXPECT_TRUE(mReports.Take().empty());
}

TEST_F(UsbScan, AbortPipeFreesAReadBlockedOnTheStreamDriver)
{
    for (bool kernelSlot : {false, true}) {
        SCOPED_TRACE(kernelSlot ? "kernel-driver slot" : "first manager");
        Restart();
        if (kernelSlot) {
            FillFirstManager();
        }
        auto device = Plug(QStringLiteral("1-9"), kMakerVendor, kInterfaceProduct);
        UsbDriver* driver = ScanOne();
        ASSERT_NE(driver, nullptr);

        // Bytes written come back on the IN pipe of the same number.
        const uint8_t sent[] = {1, 2, 3};
        int written = 0;
        ASSERT_TRUE(driver->BulkWrite(kBulkOut, sent, 3, &written));
        EXPECT_EQ(written, 3);
        // The bytes were written through the driver and are read through its stream driver, so
        // both reach the same device. On the first manager the two are one object.
        UsbReaderThread echo(driver->GetStreamDriver(), kBulkIn);
        echo.start();
        ASSERT_TRUE(echo.wait(5000));
        EXPECT_TRUE(echo.Ok());
        EXPECT_EQ(echo.Bytes(), QByteArray("\x01\x02\x03", 3));

        UsbReaderThread blocked(driver->GetStreamDriver(), kBulkIn);
        blocked.start();
        // The abort must come after the read has reached the device. Sent earlier it would find
        // nothing to end, and the read would then block for good.
        ASSERT_TRUE(WaitFor([&] { return device->BlockedReads() == 1; }));
        // A request on the driver is not held up by the blocked read.
        uint8_t reply[2];
        // The request is expected to fail; what counts is that it returns while the read is still
        // pending.
        EXPECT_FALSE(driver->VendorRequestIn(0x55, 0, 0, reply, 2, nullptr));
        EXPECT_FALSE(blocked.Done());
        EXPECT_TRUE(driver->AbortPipe(kBulkIn));
        ASSERT_TRUE(blocked.wait(5000));
        EXPECT_FALSE(blocked.Ok());
    }
}

TEST_F(UsbScan, PipeTimeoutEndsAReadThatGetsNoData)
{
    Plug(QStringLiteral("1-1"), kMakerVendor, kInterfaceProduct);
    UsbDriver* driver = ScanOne();
    ASSERT_NE(driver, nullptr);
    // Accepted because this driver belongs to the first manager. With no data and no timeout the
    // read would stay blocked, as in the abort test.
    ASSERT_TRUE(driver->SetPipeTimeout(kBulkIn, 20));
    uint8_t buffer[8];
    int count = -1;
    EXPECT_FALSE(driver->BulkRead(kBulkIn, buffer, sizeof(buffer), &count));
}

TEST_F(UsbScan, DriverLetGoWhileAReaderIsBlockedFreesTheReaderBeforeItGoes)
{
    struct Case
    {
        const char* name;
        bool unplug; // else released
        bool kernelSlot;
    };
    const Case cases[] = {{"released", false, false},
                          {"unplugged", true, false},
                          {"released from the kernel-driver slot", false, true},
                          {"unplugged from the kernel-driver slot", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        if (c.kernelSlot) {
            FillFirstManager();
        }
        auto device = Plug(QStringLiteral("1-10"), kMakerVendor, kInterfaceProduct);
        UsbDriver* driver = ScanOne();
        ASSERT_NE(driver, nullptr);
        UsbReaderThread reader(driver->GetStreamDriver(), kBulkIn);
        reader.start();
        // Makes sure that the reader is inside the driver before the driver is taken away.
        ASSERT_TRUE(WaitFor([&] { return device->BlockedReads() == 1; }));

        if (c.unplug) {
            mBus->Unplug(QStringLiteral("1-10"));
            EXPECT_EQ(Scan().size(), 1u);
        } else {
            UsbDriverMgrList::ReleaseDriver(&mReports, driver);
            EXPECT_EQ(mReports.Take().size(), 1u);
        }
        // The deletion returned only after the reader had left the driver.
        EXPECT_EQ(device->BlockedReads(), 0);
        // The reader has left the driver, but its thread may still be finishing, and its result is
        // readable only after wait().
        ASSERT_TRUE(reader.wait(5000));
        EXPECT_FALSE(reader.Ok());
        EXPECT_EQ(device->OpenHandles(), 0);
    }
}

TEST_F(UsbScan, DownloadFirmwareWritesTheImageWhileTheChipIsHeldInReset)
{
    struct Case
    {
        const char* name;
        // A chip that refuses the reset must not be written to while it runs, so the download
        // fails before the first image byte and the memory stays empty.
        bool refuseReset;
    };
    const Case cases[] = {{"chip takes the image", false}, {"chip refuses the reset", true}};
    QByteArray image(5168, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7 + 3);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        auto chip = Plug(QStringLiteral("1-11"), kMakerVendor, kInterfaceProduct);
        chip->RefuseReset(c.refuseReset);
        UsbDriver* driver = ScanOne();
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->DownloadFirmware(image), !c.refuseReset);
        EXPECT_EQ(chip->LoaderMemory(), c.refuseReset ? QByteArray() : image);
        EXPECT_EQ(chip->CpuResetWrites(), c.refuseReset ? QVector<uint8_t>() : QVector<uint8_t>({1, 0}));
    }
}

// The first manager answers its scan with whether it found a new device, and false without buses;
// the kernel-driver manager always answers true.
TEST(UsbManagerScan, AnswersAsEachManagerDoes)
{
    // The managers are built directly here, because the answers of the single Scan calls are what
    // is compared. Both share one DirectUsbDevices.
    auto bus = std::make_shared<FakeUsbBus>();
    auto devices = std::make_shared<DirectUsbDevices>(bus);
    WinUsbDriverMgr first(devices);
    KorvoUsbDriverMgr kernel(devices);
    EXPECT_FALSE(first.Scan(nullptr));
    EXPECT_TRUE(kernel.Scan(nullptr));
    bus->Plug(QStringLiteral("1-1"), std::make_shared<FakeUsbDevice>(kMakerVendor, kInterfaceProduct));
    // The plugged device is new to this scan and already known to the next, hence true and then
    // false.
    EXPECT_TRUE(first.Scan(nullptr));
    EXPECT_FALSE(first.Scan(nullptr));

    // A null bus stands for a host without USB access; both managers have to cope with it.
    auto noBuses = std::make_shared<DirectUsbDevices>(nullptr);
    WinUsbDriverMgr unloaded(noBuses);
    KorvoUsbDriverMgr kernelWithoutBuses(noBuses);
    EXPECT_FALSE(unloaded.Scan(nullptr));
    EXPECT_TRUE(kernelWithoutBuses.Scan(nullptr));
}

} // namespace
