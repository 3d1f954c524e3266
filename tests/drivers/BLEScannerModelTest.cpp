/*
 * Checks the device list that ZBLEScanner keeps: ageing, claiming, sorting, removal and scan
 * state, without a radio. Devices are added by hand with a chosen age, and a manual clock decides
 * when they expire. Listing is not passive, since GetDevices also sweeps out stale devices, so
 * calling Names() can delete what a test still points to. Deletions are seen through the shared
 * list mDeleted, to which a device appends its name as it is destroyed. The last test runs the
 * same calls against a second thread.
 */
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "support/LogCapture.h"
#include "support/devices/ManualBLETickSource.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A device whose link the test sets; it says when it is deleted.
class BleScanTestDevice : public IBLEDevice
{
public:
    // The list is held by reference and written in the destructor, so it must outlive the device.
    BleScanTestDevice(const IBLETickSource& ticks, const QString& name, QStringList& deleted)
        : IBLEDevice(&ticks), mDeleted(deleted)
    {
        mName = name;
    }
    ~BleScanTestDevice() override { mDeleted.append(mName); }
    bool IsConnected() override { return mConnected; }

private:
    QStringList& mDeleted;
};

class BleScanTestSink : public IBLEDeviceEvents
{
public:
    void OnData(uint32_t, const uint8_t*, int) override {}
    void OnLinkError(int) override {}
    void OnError(uint32_t, int) override {}
    void OnConnected() override {}
    void OnDisconnected(int) override {}
};

class BLEScannerModel : public ::testing::Test
{
protected:
    // The scanner takes ownership; the returned pointer is good until a sweep, a removal or the
    // scanner's end deletes the device. The age is subtracted from the clock, so it must not
    // exceed the current time, or the unsigned result would wrap.
    BleScanTestDevice* Add(const char* name, uint64_t ageMs = 0)
    {
        auto* device = new BleScanTestDevice(mTicks, QString::fromUtf8(name), mDeleted);
        device->mLastSeenMs = mTicks.NowMs() - ageMs;
        mScanner->AddDevice(device);
        return device;
    }
    QStringList Names()
    {
        QVector<BLEScanRecord> records;
        mScanner->GetDevices(records);
        QStringList names;
        for (const BLEScanRecord& record : records) {
            names.append(record.name);
        }
        return names;
    }

    // The clock starts high enough for the largest age used here, 90000, to be subtracted. The
    // clock and the list stand before the scanner, so they are destroyed after it, while its
    // devices still append their names.
    ManualBLETickSource mTicks{1000000};
    QStringList mDeleted;
    std::unique_ptr<ZBLEScanner> mScanner = std::make_unique<ZBLEScanner>(&mTicks);
};

TEST_F(BLEScannerModel, SweepDropsOnlyUnconnectedUnclaimedDevicesPastTheirAge)
{
    // The default age limit is 2000 ms and is itself still allowed: 2001 is dropped here, while
    // "edge" at 2000 stays.
    Add("gone", 2001);
    Add("claimed", 2001)->mClaimed = true;
    BleScanTestDevice* linked = Add("linked", 90000);
    linked->mConnected = true;
    BleScanTestDevice* relay = Add("relay", 14000);
    // A device can carry its own limit: at 14000 ms this one would be long gone under the default.
    relay->mStaleAfterMs = 15000;
    Add("edge", 2000);

    EXPECT_EQ(Names(), (QStringList{"claimed", "edge", "linked", "relay"}));
    EXPECT_EQ(mDeleted, QStringList{"gone"});
    // Listing a connected device sets its last-seen time to now, which is why its 90000 ms do not
    // count against it once the link drops.
    EXPECT_EQ(linked->mLastSeenMs.load(), mTicks.NowMs());

    // A connected device stays listed after it drops, until its own age passes.
    linked->mConnected = false;
    // The ages are now 4001 for "edge", 16001 for "relay" and 2001 for "linked", each past its
    // limit; the claimed one is exempt.
    mTicks.Advance(2001);
    EXPECT_EQ(Names(), (QStringList{"claimed"}));
    // The sweep runs from the newest entry to the oldest, hence "edge" before "relay" before
    // "linked".
    EXPECT_EQ(mDeleted, (QStringList{"gone", "edge", "relay", "linked"}));
}

TEST_F(BLEScannerModel, RecordsCarryTheDeviceAndTheWholeVectorIsSortedStably)
{
    BleScanTestDevice* a = Add("a");
    a->mInterfaceType = 1030;
    a->mInterfaceSubType = 2;
    a->mNameFlagA = true;
    a->AddRssiSample(-70, -10);
    BleScanTestSink sink;
    a->SetEventSink(&sink);
    a->mConnected = true;
    Add("B")->mInterfaceType = 7;

    // GetDevices appends to what the vector holds and then sorts the whole of it. The order is
    // case-sensitive, with capitals first, so "Z" comes before "a".
    QVector<BLEScanRecord> records(3);
    records[0].name = QStringLiteral("b");
    records[1].name = QStringLiteral("Z");
    records[2].name = QStringLiteral("B");
    records[2].interfaceType = 99;
    mScanner->GetDevices(records);

    QStringList names;
    for (const BLEScanRecord& record : records) {
        names.append(record.name);
    }
    EXPECT_EQ(names, (QStringList{"B", "B", "Z", "a", "b"}));
    // Equal names keep their order: the record already there comes first.
    EXPECT_EQ(records[0].interfaceType, 99);
    EXPECT_EQ(records[1].interfaceType, 7);
    const BLEScanRecord& ra = records[3];
    EXPECT_EQ(ra.interfaceType, 1030);
    EXPECT_EQ(ra.interfaceSubType, 2);
    EXPECT_EQ(ra.rssi, -70);
    EXPECT_DOUBLE_EQ(ra.distance, 1000.0);
    EXPECT_TRUE(ra.connected);
    EXPECT_TRUE(ra.inUse);
    EXPECT_TRUE(ra.nameFlagA);
    EXPECT_TRUE(ra.serviceIds.isEmpty());
    EXPECT_FALSE(records[1].inUse);
}

TEST_F(BLEScannerModel, FindDeviceIsExactAndClaimsAgainstTheSweep)
{
    Add("Cart 123-456");
    EXPECT_EQ(mScanner->FindDevice(QStringLiteral("cart 123-456")), nullptr);
    EXPECT_EQ(mScanner->FindDevice(QStringLiteral("Cart 123")), nullptr);
    IBLEDevice* found = mScanner->FindDevice(QStringLiteral("Cart 123-456"));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->mClaimed);
    // Far past the default limit, so the claim made by FindDevice is what keeps the device.
    mTicks.Advance(1000000);
    EXPECT_EQ(Names(), QStringList{"Cart 123-456"});
}

TEST_F(BLEScannerModel, DetachConnectedSinksLeavesUnconnectedDevicesTheirSinks)
{
    BleScanTestSink sink;
    BleScanTestDevice* up = Add("up");
    BleScanTestDevice* down = Add("down");
    up->mConnected = true;
    up->SetEventSink(&sink);
    down->SetEventSink(&sink);
    mScanner->DetachConnectedSinks();
    EXPECT_EQ(up->EventSink(), nullptr);
    EXPECT_EQ(down->EventSink(), &sink);
}

TEST_F(BLEScannerModel, RemoveDeviceDeletesOneAllOrNothing)
{
    BleScanTestDevice* first = Add("x");
    Add("y")->mConnected = true;
    Add("x");
    // The stranger lives on the stack and reports to its own list, which keeps its destruction out
    // of mDeleted.
    QStringList strangerDeleted;
    BleScanTestDevice stranger(mTicks, QStringLiteral("stranger"), strangerDeleted);

    // A device the scanner does not hold must be left alone; deleting this one would free stack
    // memory.
    mScanner->RemoveDevice(&stranger);
    EXPECT_EQ(mScanner->DeviceCount(), 3);
    // The match is by pointer, not by name: the second "x" stays.
    mScanner->RemoveDevice(first);
    EXPECT_EQ(mDeleted, QStringList{"x"});
    EXPECT_EQ(mScanner->DeviceCount(), 2);
    // Null stands for every device, connected ones included, and deletes them last first.
    mScanner->RemoveDevice(nullptr);
    EXPECT_EQ(mDeleted, (QStringList{"x", "x", "y"}));
    EXPECT_EQ(mScanner->DeviceCount(), 0);
}

TEST_F(BLEScannerModel, DestructionDeletesEveryDeviceLastFirst)
{
    Add("1");
    Add("2")->mConnected = true;
    Add("3");
    mScanner.reset();
    EXPECT_EQ(mDeleted, (QStringList{"3", "2", "1"}));
}

TEST_F(BLEScannerModel, StartScanRefreshesEveryDeviceAndRestartsItsHistory)
{
    BleScanTestDevice* old = Add("old", 1999);
    old->AddRssiSample(-50, 0);
    old->AddRssiSample(-80, 0);
    // Now 2004 ms old, the device would fail the next sweep if StartScan did not refresh it.
    mTicks.Advance(5);
    EXPECT_TRUE(mScanner->StartScan());
    EXPECT_TRUE(mScanner->IsScanning());
    EXPECT_EQ(old->mLastSeenMs.load(), mTicks.NowMs());
    // Restarting the history keeps the latest sample, -80, and drops the -50 before it.
    EXPECT_EQ(old->RssiSamples(), QVector<int32_t>{-80});
    EXPECT_TRUE(mScanner->StopScan());
    EXPECT_FALSE(mScanner->IsScanning());
    EXPECT_FALSE(mScanner->Advertise(QStringLiteral("me")));
    EXPECT_TRUE(mScanner->IsAvailable());
}

TEST_F(BLEScannerModel, SleepResumesOnlyAScanThatWasRunning)
{
    LogCapture log;
    mScanner->Sleep();
    mScanner->Resume();
    EXPECT_FALSE(mScanner->IsScanning());

    mScanner->StartScan();
    mScanner->Sleep();
    EXPECT_FALSE(mScanner->IsScanning());
    mScanner->Resume();
    EXPECT_TRUE(mScanner->IsScanning());
    // A second resume has nothing to resume.
    mScanner->StopScan();
    mScanner->Resume();
    EXPECT_FALSE(mScanner->IsScanning());
    EXPECT_TRUE(log.Contains(QStringLiteral("KorvoBLE ZBLEScanner::Sleep")));
    EXPECT_TRUE(log.Contains(QStringLiteral("KorvoBLE ZBLEScanner::Resume")));
}

// A transport thread makes devices and feeds their RSSI while the root's thread lists and claims them.
TEST_F(BLEScannerModel, ListingWhileATransportThreadAddsDevices)
{
    constexpr int kDevices = 200;
    std::atomic<bool> done{false};
    std::thread transport([this, &done] {
        for (int i = 0; i < kDevices; ++i) {
            // The pointer stays good after Add although the other thread is sweeping: the clock
            // stands still, so a new device has age 0 and is not dropped.
            BleScanTestDevice* device = Add(("dev" + std::to_string(i)).c_str());
            device->AddRssiSample(-40 - i % 50, 0);
            device->mConnected = (i % 3) == 0;
        }
        done = true;
    });
    while (!done) {
        Names();
        mScanner->FindDevice(QStringLiteral("dev7"));
        mScanner->DetachConnectedSinks();
    }
    // Joining first makes sure that the last device's fields are written before the final listing
    // reads them.
    transport.join();
    EXPECT_EQ(Names().size(), kDevices);
}

} // namespace
