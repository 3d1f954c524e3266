/*
 * Drives the process-wide firmware registry through the life of an entry: registration of an
 * arriving device, an update asked for, approved or announced, the restart that an entry waits
 * through, and removal. Tests either plug a simulated interface into a USB scan session and hand
 * its driver to AddDevice, or make an entry by hand in the state they need. They then call Poll
 * and compare the entry's state with the events a RegistryListener recorded. The registry and the
 * version catalog outlive a test, so both are emptied around it. Entries hold plain driver
 * pointers, so the registry is reset before the session behind those drivers is replaced.
 */
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include "core/events/ZDelegate.h"
#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/UsbDriver.h"
#include "platform/keyboard/SimulatedKeyboardState.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbArrivalRecorder.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using State = FirmwareUpdateState;

// Gives the byte order in which the simulated memory holds an id: 0x1234 becomes 34 12 00 00,
// whatever the byte order of the host.
QByteArray Word(uint32_t value)
{
    // The four bytes must exist before the conversion, which writes through the raw pointer and
    // does not grow the array.
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

// A USB driver that reaches its device through a tunnel: the wireless sensor behind it.
class TunnelledUsbDriver : public UsbDriver
{
public:
    // Registration goes by this type: AddDevice is expected to return false and to leave no entry
    // for such a driver when it comes alone.
    int GetConnectionType() const override { return 2; }
};

// Hears the registry's events; may cancel an announcement and approve a request.
class RegistryListener : public ZEventHandlerHost
{
public:
    // Subscribing to requests is optional because the mere presence of a request handler changes
    // registration: a new link then starts in CheckRequested instead of Idle.
    explicit RegistryListener(bool requests = false) : mRequests(requests)
    {
        ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(
            MakeDelegate(this, &RegistryListener::OnStatus));
        if (mRequests) {
            ZFirmwareUpgradeManager::GetInstance()->AddRequestHandler(
                MakeDelegate(this, &RegistryListener::OnRequest));
        }
    }
    // The delegates point at this object and the registry outlives it, so they are taken back
    // here, under the same flag that decided their subscription.
    ~RegistryListener() override
    {
        ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(
            MakeDelegate(this, &RegistryListener::OnStatus));
        if (mRequests) {
            ZFirmwareUpgradeManager::GetInstance()->RemoveRequestHandler(
                MakeDelegate(this, &RegistryListener::OnRequest));
        }
    }

    // The event is copied before cancel is set, so mStatus holds what the registry sent and not
    // the listener's answer. A percent of -1 marks an announcement; for other events cancel is
    // written as false.
    void OnStatus(KorvoFirmwareUpgradeStatusEventArgs& args)
    {
        mStatus.push_back(args);
        args.cancel = mCancelAnnouncements && args.percent == -1;
    }
    // Keeps the latest request as it was sent, then answers through the reference, which is how
    // the registry learns of the approval.
    void OnRequest(KorvoFirmwareUpgradeRequestEventArgs& args)
    {
        mRequest = args;
        args.approved = mApprove;
    }

    // Must keep its constructor value, since the destructor decides by it whether there is a
    // request handler to remove.
    bool mRequests;
    bool mCancelAnnouncements = false;
    bool mApprove = false;
    // Events in the order they were raised; tests index into it and rely on that order.
    std::vector<KorvoFirmwareUpgradeStatusEventArgs> mStatus;
    // Empty until a request is raised, which tells an update that was not asked about from one
    // that was refused.
    std::optional<KorvoFirmwareUpgradeRequestEventArgs> mRequest;
};

// Simulated interfaces found by a USB scan, and the registry, empty again after each test.
class FirmwareRegistryTest : public ::testing::Test
{
protected:
    // Version lists left in the catalog by another test could make an update due here.
    void SetUp() override { FirmwareCatalog::Reset(); }
    // Runs before the fixture's members are destroyed, so the entries are gone before mSession and
    // the drivers they point to.
    void TearDown() override
    {
        mRegistry->Reset();
        FirmwareCatalog::Reset();
    }

    // An interface of that product whose device information gives the version and the text.
    static std::shared_ptr<SimulatedModulonDevice> Interface(uint16_t product, int8_t major, int8_t minor,
                                                             const char* text = "F", int variant = 1)
    {
        auto device = std::make_shared<SimulatedModulonDevice>(product, 1);
        device->SetDeviceInfo(major, minor, QByteArray(text));
        // The variant travels as a single byte in the reply to service 0xA2; for some products it
        // decides where the unique id is kept.
        device->SetServiceReply(0xA2, QByteArray(1, char(variant)));
        return device;
    }
    UsbDriver* Plug(const std::shared_ptr<SimulatedModulonDevice>& device)
    {
        // A fatal assertion cannot be used in a function that returns a value, so a failed scan is
        // recorded here and the null driver still reaches the caller.
        UsbDriver* driver = mSession->PlugAndScan(device);
        EXPECT_NE(driver, nullptr);
        return driver;
    }
    // An entry made by hand: registered, in that state, named for the events.
    std::shared_ptr<KorvoFirmwareDevice> Entry(UsbDriver* driver, State::Enum state, const QString& name = {})
    {
        // State and name are set before AddEntry, so the registry does not hold a half-prepared
        // entry. The driver may be null for tests that are about states and events alone.
        auto entry = std::make_shared<KorvoFirmwareDevice>(mRegistry, driver, nullptr);
        entry->mState.store(state);
        entry->mStatusName = name;
        mRegistry->AddEntry(entry);
        return entry;
    }
    void Poll()
    {
        // Poll needs somewhere to report arrivals; what this recorder gathers is not looked at.
        UsbArrivalRecorder handler;
        mRegistry->Poll(handler);
    }

    // A fresh bus and managers, which hold a few devices at a time; the registry forgets the old drivers.
    void NewBus()
    {
        // The order matters: first the entries with their driver pointers, then the old session,
        // then the new one. Without the explicit reset of mSession the new session would be built
        // while the old one still existed.
        mRegistry->Reset();
        mSession.reset();
        mSession = std::make_unique<UsbScanSession>();
    }

    // Not owned: the same registry serves the other tests of the process.
    ZFirmwareUpgradeManager* mRegistry = ZFirmwareUpgradeManager::GetInstance();
    // The test framework builds a new fixture object for each test, so a test starts with its own
    // bus even if it does not call NewBus.
    std::unique_ptr<UsbScanSession> mSession = std::make_unique<UsbScanSession>();
};

// The result of AddDevice and the number of entries are checked apart, because they can differ: a
// device that refuses its device information gives true but no entry. An unknown product still
// gets an entry, named after its number (77 is 0x004d) and without components.
TEST_F(FirmwareRegistryTest, RegistrationOfArrivingDevices)
{
    const struct
    {
        const char* name;
        bool plug;      // a simulated interface of the product; else only the drivers below
        bool tunnelled; // a tunnelled USB driver alone
        uint16_t product;
        bool refuseInfo;     // the device does not answer its device information
        bool requestHandler; // someone asks for approval
        bool result;
        int entries;
        State::Enum state;
        const char* displayName;
        int32_t firstComponent; // 0: none
    } cases[] = {
        {"no driver", false, false, 0, false, false, false, 0, State::Idle, "", 0},
        {"tunnelled USB alone", false, true, 0, false, false, false, 0, State::Idle, "", 0},
        {"link", true, false, 9, false, false, true, 1, State::Idle, "TavikLink", 11},
        {"link, approval asked", true, false, 9, false, true, true, 1, State::CheckRequested, "TavikLink",
         11},
        {"unreadable", true, false, 9, true, false, true, 0, State::Idle, "", 0},
        {"unknown product", true, false, 77, false, false, true, 1, State::Idle, "Interface 0x004d", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewBus();
        RegistryListener listener(c.requestHandler);
        TunnelledUsbDriver tunnel;
        UsbDriver* driver = nullptr;
        if (c.plug) {
            auto device = Interface(c.product, 1, 2);
            // Set before plugging, so the refusal already holds when the scan meets the device;
            // false leaves the normal answer in place.
            device->Refuse(0xF2, c.refuseInfo);
            driver = Plug(device);
        } else if (c.tunnelled) {
            driver = &tunnel;
        }
        EXPECT_EQ(mRegistry->AddDevice(driver, nullptr), c.result);
        const auto devices = mRegistry->GetDevices();
        // Fatal, because the checks below take the first entry of the list.
        ASSERT_EQ(devices.size(), c.entries);
        if (c.entries == 1) {
            const auto& entry = devices.first();
            EXPECT_EQ(entry->GetState(), c.state);
            EXPECT_EQ(entry->mDisplayName, QString::fromLatin1(c.displayName));
            EXPECT_EQ(mRegistry->FindDeviceByUsbDriver(driver), entry.get());
            const FirmwareComponentList list = entry->GetComponents();
            // An empty component list is mapped to 0, so one table column covers both the expected
            // id and its absence.
            EXPECT_EQ(list.components.isEmpty() ? 0 : list.components.first().id, c.firstComponent);
        }
        // A null driver finds nothing, both with an entry registered and with an empty registry.
        EXPECT_EQ(mRegistry->FindDeviceByUsbDriver(nullptr), nullptr);
        mRegistry->Reset();
    }
}

// Ctrl with F6 or with U, held while a device registers, forces its update.
TEST_F(FirmwareRegistryTest, KeysHeldAtRegistrationForceTheUpdate)
{
    // Both parts of the combination are needed: F6 together with U does nothing without Ctrl, and
    // Ctrl with F5 and T does nothing either.
    const struct
    {
        bool control;
        int functionKey;
        const char* letters;
        bool forced;
    } cases[] = {
        {false, 0, "", false}, {true, 0, "", false},   {true, 6, "", true},
        {true, 0, "U", true},  {false, 6, "U", false}, {true, 5, "T", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " F" << c.functionKey << " " << c.letters);
        NewBus();
        // The simulated keys have to be held before AddDevice, since the force flag is taken from
        // the keyboard during registration.
        SimulatedKeyboardState keys;
        keys.HoldControl(c.control);
        keys.HoldFunctionKey(c.functionKey, true);
        keys.HoldLetters(c.letters);
        ASSERT_TRUE(mRegistry->AddDevice(Plug(Interface(9, 1, 2)), nullptr));
        ASSERT_EQ(mRegistry->GetDevices().size(), 1);
        EXPECT_EQ(mRegistry->GetDevices().first()->mForced.load(), c.forced);
        // The registry's own answer agrees with the entry's flag, and is false again in the cases
        // that follow the two forced ones.
        EXPECT_EQ(mRegistry->IsForceUpdate(), c.forced);
        mRegistry->Reset();
    }
}

// A device that restarted during its update is recognised by its unique id, a Roamex without firmware
// by the Roamex entry that waits for it; anything else is a new device.
TEST_F(FirmwareRegistryTest, ADeviceThatComesBackContinuesItsEntry)
{
    // Recognition by id needs both the matching id and an entry in AwaitingReconnect; lacking
    // either, the device becomes a second entry. For the Roamex rows the id is made wrong on
    // purpose, so a match there can come only from the waiting entry's family.
    const struct
    {
        const char* name;
        uint16_t firstProduct;
        State::Enum waiting;
        uint16_t returningProduct;
        bool sameId;
        bool continues;
    } cases[] = {
        {"same id while awaited", 10, State::AwaitingReconnect, 10, true, true},
        {"same id, not awaited", 10, State::Idle, 10, true, false},
        {"other id while awaited", 10, State::AwaitingReconnect, 10, false, false},
        {"Roamex without firmware while awaited", 3, State::AwaitingReconnect, 0x2131, false, true},
        {"Roamex without firmware, another Roamex idle", 3, State::Idle, 0x2131, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewBus();
        auto first = Interface(c.firstProduct, 1, 3);
        ASSERT_TRUE(mRegistry->AddDevice(Plug(first), nullptr));
        ASSERT_EQ(mRegistry->GetDevices().size(), 1);
        const std::shared_ptr<KorvoFirmwareDevice> entry = mRegistry->GetDevices().first();
        const FirmwareComponentList components = entry->GetComponents();
        ASSERT_TRUE(entry->WriteUniqueId());
        // Zero is what an entry without a written id holds, so it could not serve to recognise a
        // device.
        ASSERT_NE(entry->mUniqueId, 0u);
        entry->mState.store(c.waiting);

        auto returning = Interface(c.returningProduct, 1, 3, "B");
        // The returning interface is a new simulated device with its own memory, so the id is
        // planted at the place where product 10 keeps it. Adding 1 gives an id that is sure to
        // differ.
        returning->Firmware().SetMemory(0x7FD00000, Word(c.sameId ? entry->mUniqueId : entry->mUniqueId + 1));
        UsbDriver* driver = Plug(returning);
        ASSERT_TRUE(mRegistry->AddDevice(driver, nullptr));
        const auto devices = mRegistry->GetDevices();
        if (c.continues) {
            ASSERT_EQ(devices.size(), 1);
            EXPECT_EQ(entry->mUsbDriver, driver);
            // Recognition moves the entry from AwaitingReconnect to StartRequested, which lets a
            // later poll carry on with the update.
            EXPECT_EQ(entry->GetState(), State::StartRequested);
            // The entry takes the name of the new driver, while the number of components
            // identified before the restart stays the same.
            EXPECT_EQ(entry->GetName(), driver->GetDeviceId());
            EXPECT_EQ(entry->GetComponents().components.size(), components.components.size());
        } else {
            ASSERT_EQ(devices.size(), 2);
            // A new entry goes to the end of the list, behind the one that was not continued.
            EXPECT_EQ(devices.last()->mUsbDriver, driver);
        }
        mRegistry->Reset();
    }
}

// Only an update under way keeps its entry when the device goes; every matching entry loses its drivers.
TEST_F(FirmwareRegistryTest, RemovalKeepsOnlyUpdatesUnderWay)
{
    // One driver serves all the cases, because it belongs to the scan session: RemoveDevice clears
    // the entries' pointers to it and leaves the driver alone.
    UsbDriver* driver = Plug(Interface(9, 1, 2));
    const struct
    {
        State::Enum state;
        bool stays;
    } cases[] = {
        {State::Idle, false},          {State::CheckRequested, false}, {State::AwaitingReconnect, true},
        {State::StartRequested, true}, {State::Finished, false},       {State::Failed, false},
        {State::Declined, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // This shared pointer keeps the entry alive after the registry drops it, so its cleared
        // driver can still be checked.
        auto entry = Entry(driver, c.state);
        const auto held = mRegistry->GetDevices();
        mRegistry->RemoveDevice(driver, nullptr);
        EXPECT_EQ(mRegistry->GetDevices().size(), c.stays ? 1 : 0);
        // The driver is cleared whether the entry stays or goes, so a holder of a dropped entry is
        // not left with a pointer to a departed device.
        EXPECT_EQ(entry->mUsbDriver, nullptr);
        // A copy of the list taken before keeps its entries.
        EXPECT_EQ(held.first()->GetState(), c.state);
        mRegistry->Reset();
    }

    // The first of two matching entries waits and is kept; the walk goes on and drops the second.
    auto waiting = Entry(driver, State::AwaitingReconnect);
    auto idle = Entry(driver, State::Idle);
    auto other = Entry(nullptr, State::Idle);
    mRegistry->RemoveDevice(driver, nullptr);
    // The order of the remaining entries is kept, and the entry that had no driver is not touched
    // by the removal.
    EXPECT_EQ(mRegistry->GetDevices(), (QList<std::shared_ptr<KorvoFirmwareDevice>>{waiting, other}));
    EXPECT_EQ(waiting->mUsbDriver, nullptr);
    EXPECT_EQ(idle->mUsbDriver, nullptr);
    // Nothing to look for.
    mRegistry->RemoveDevice(nullptr, nullptr);
    // Both remaining entries have a null driver by now, so this also shows that a null argument
    // does not match them; otherwise the idle one would be gone.
    EXPECT_EQ(mRegistry->GetDevices().size(), 2);
}

// Poll serves the first entry with something to do, else the first idle one, which it announces on
// every poll; an entry asking for a check is not announced.
TEST_F(FirmwareRegistryTest, PollServesAndAnnouncesOneEntry)
{
    // The entries have no driver, so a poll cannot take an update further and the second poll
    // meets the same states as the first. In the first case the awaited e1 goes before the idle e0
    // although it was registered later.
    const struct
    {
        const char* name;
        std::vector<State::Enum> states;
        QStringList announced; // over two polls
    } cases[] = {
        {"idle first, awaited second", {State::Idle, State::AwaitingReconnect}, {"e1", "e1"}},
        {"idle only", {State::Idle, State::Finished}, {"e0", "e0"}},
        {"check asked", {State::CheckRequested}, {}},
        {"nothing to serve", {State::Finished, State::Declined, State::Failed}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.states.size(); ++i) {
            // The name carries the index in the table row, so the recorded events tell which entry
            // was served.
            Entry(nullptr, c.states[i], QStringLiteral("e%1").arg(i));
        }
        RegistryListener listener;
        Poll();
        Poll();
        QStringList announced;
        for (const auto& status : listener.mStatus) {
            EXPECT_EQ(status.percent, -1);
            EXPECT_FALSE(status.finished);
            announced << status.name;
        }
        EXPECT_EQ(announced, c.announced);
        mRegistry->Reset();
    }
}

// The listener cancels the announcement with percent -1; the registry then drops the entry and
// raises a closing event with percent 0, marked finished and failed. The local pointer keeps the
// entry itself alive meanwhile.
TEST_F(FirmwareRegistryTest, ACancelledAnnouncementDropsTheEntry)
{
    auto entry = Entry(nullptr, State::Idle, QStringLiteral("sensor"));
    RegistryListener listener;
    listener.mCancelAnnouncements = true;
    Poll();
    EXPECT_TRUE(mRegistry->GetDevices().isEmpty());
    ASSERT_EQ(listener.mStatus.size(), 2u);
    EXPECT_EQ(listener.mStatus[1].name, QStringLiteral("sensor"));
    EXPECT_EQ(listener.mStatus[1].percent, 0);
    EXPECT_TRUE(listener.mStatus[1].finished);
    EXPECT_TRUE(listener.mStatus[1].failed);
}

// What an asked-for update of a registered link comes to: one that is due runs its family's procedure,
// which tags the link and restarts it into its boot loader, and the entry waits for it.
TEST_F(FirmwareRegistryTest, AnAskedForUpdateRunsItsFamilysProcedure)
{
    // The device reports minor version 2, so a shipped 1.2 is not newer than 1.2 and the update
    // ends at once, while 1.5 is due. With major version 2 the entry is measured against the
    // TavikLink2 file: 2.9 against 2.2. A forced update starts even with an empty version list.
    const struct
    {
        const char* name;
        const char* versions; // the shipped version list
        int8_t major;
        int32_t firstComponent; // replaces the identified one when not 0
        bool forced;
        State::Enum end;
        const char* log;
    } cases[] = {
        {"nothing due", "TavikLink.hex 1.2\n", 1, 0, false, State::Finished, nullptr},
        {"due", "TavikLink.hex 1.5\n", 1, 0, false, State::AwaitingReconnect, nullptr},
        {"forced", "", 1, 0, true, State::AwaitingReconnect, nullptr},
        {"second generation", "TavikLink2.cyacd 2.9\n", 2, 0, false, State::AwaitingReconnect, nullptr},
        {"unknown component", "", 1, 12, true, State::Failed, "Failed due to invalid TavikLink type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewBus();
        // Emptied first, so that a case sees no versions but those in its own list.
        FirmwareCatalog::Reset();
        FirmwareCatalog::ReadVersionListFromText(QByteArray(c.versions));
        ASSERT_TRUE(mRegistry->AddDevice(Plug(Interface(9, c.major, 2)), nullptr));
        ASSERT_EQ(mRegistry->GetDevices().size(), 1);
        const auto entry = mRegistry->GetDevices().first();
        if (c.firstComponent != 0) {
            // GetComponents is read into a local list, so the changed id has to be handed back
            // through SetComponents to take effect.
            FirmwareComponentList list = entry->GetComponents();
            list.components.first().id = c.firstComponent;
            entry->SetComponents(list);
        }
        // Stored in every case, which also replaces whatever registration took from the keyboard.
        entry->mForced.store(c.forced);
        ASSERT_TRUE(entry->RequestStart());
        // A start already requested is not accepted a second time.
        EXPECT_FALSE(entry->RequestStart());
        RegistryListener listener;
        LogCapture log;
        Poll();
        EXPECT_EQ(entry->GetState(), c.end);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
            ASSERT_FALSE(listener.mStatus.empty());
            const auto& last = listener.mStatus.back();
            EXPECT_EQ(last.percent, 100);
            EXPECT_TRUE(last.finished);
            EXPECT_TRUE(last.failed);
        }
        // The update is only half done at this point: the id is in place for recognising the
        // device, and no finished event may be raised before it has come back.
        if (c.end == State::AwaitingReconnect) {
            EXPECT_NE(entry->mUniqueId, 0u);
            for (const auto& status : listener.mStatus) {
                EXPECT_FALSE(status.finished);
            }
        }
        mRegistry->Reset();
    }
}

// An update that needs approval asks the request subscribers; without approval, or over a link that is
// not wired, it is declined; approved, it starts at 0 %.
TEST_F(FirmwareRegistryTest, ApprovalDecidesWhetherACheckedUpdateStarts)
{
    const struct
    {
        bool approve;
        State::Enum end;
    } cases[] = {{false, State::Declined}, {true, State::AwaitingReconnect}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.approve);
        NewBus();
        FirmwareCatalog::Reset();
        FirmwareCatalog::ReadVersionListFromText("TavikLink.hex 1.5\n");
        // The listener has to subscribe before AddDevice, because the entry is put into
        // CheckRequested only if someone is there to be asked.
        RegistryListener listener(true);
        listener.mApprove = c.approve;
        ASSERT_TRUE(mRegistry->AddDevice(Plug(Interface(9, 1, 2)), nullptr));
        const auto entry = mRegistry->GetDevices().first();
        ASSERT_EQ(entry->GetState(), State::CheckRequested);
        Poll();
        // Checked before the request is read: an empty optional would mean the poll decided
        // without asking.
        ASSERT_TRUE(listener.mRequest.has_value());
        EXPECT_EQ(listener.mRequest->deviceType, 9);
        EXPECT_FALSE(listener.mRequest->mandatory);
        ASSERT_EQ(listener.mRequest->components.size(), 1);
        EXPECT_EQ(listener.mRequest->components.first().id, 11);
        EXPECT_EQ(entry->GetState(), c.end);
        if (c.approve) {
            ASSERT_GE(listener.mStatus.size(), 1u);
            // An approved update opens with percent 0 and not with the -1 of an announcement,
            // since the approval has already taken its place.
            EXPECT_EQ(listener.mStatus.front().percent, 0);
        } else {
            // The refusal shows in the entry's state alone; no status event is raised for it.
            EXPECT_TRUE(listener.mStatus.empty());
            // A declined entry is left alone until it is asked for again.
            Poll();
            EXPECT_EQ(entry->GetState(), State::Declined);
        }
        mRegistry->Reset();
    }
}

// Calls the entry's reporting methods directly, without a poll. Progress of a step is mapped onto
// the range from mProgressLow to mProgressHigh: 50 in 10 to 100 gives 10 + 50 * 90 / 100 = 55, and
// 0 gives 10.
TEST_F(FirmwareRegistryTest, ProgressIsScaledIntoTheStepAndNamesTheComponent)
{
    auto entry = Entry(nullptr, State::StartRequested, QStringLiteral("link"));
    RegistryListener listener;
    entry->SetCurrentComponent(11);
    entry->mProgressLow = 10;
    entry->mProgressHigh = 100;
    entry->OnProgress(50);
    // An id without a known component: progress is still reported, with an empty component name.
    entry->SetCurrentComponent(9999);
    entry->OnProgress(0);
    // The argument tells whether the update failed. Finishing reports 100 without a component,
    // even though one was set before.
    entry->Finish(false);
    ASSERT_EQ(listener.mStatus.size(), 3u);
    EXPECT_EQ(listener.mStatus[0].percent, 55);
    EXPECT_EQ(listener.mStatus[0].componentName, QStringLiteral("Tavik Link"));
    EXPECT_EQ(listener.mStatus[0].componentId, 11u);
    EXPECT_EQ(listener.mStatus[0].message, QStringLiteral("link: Tavik Link"));
    EXPECT_EQ(listener.mStatus[1].percent, 10);
    EXPECT_TRUE(listener.mStatus[1].componentName.isEmpty());
    EXPECT_EQ(listener.mStatus[2].percent, 100);
    EXPECT_TRUE(listener.mStatus[2].finished);
    EXPECT_FALSE(listener.mStatus[2].failed);
    EXPECT_TRUE(listener.mStatus[2].componentName.isEmpty());
    EXPECT_EQ(listener.mStatus[2].message, QStringLiteral("link"));
    EXPECT_EQ(entry->GetState(), State::Finished);
    // The closing 100 is not recorded here; the value stays at the last scaled progress.
    EXPECT_EQ(entry->mLastPercent, 10);
}

// Where each family keeps the unique id, and what reads it back.
TEST_F(FirmwareRegistryTest, TheUniqueIdGoesWhereTheFamilyKeepsIt)
{
    // Says where the test looks for the id, which is separate from the result of WriteUniqueId:
    // the first-generation KX900 reports success although no id can be read back.
    enum Kept
    {
        Nowhere,
        Memory,
        Store,
        Block
    };
    // The place depends on product, major version, program text and variant. The Roamex rows show
    // a word already in flash deciding the outcome: an erased place takes a new id, 0x12345678 is
    // adopted as the id, and zero makes the write fail.
    const struct
    {
        const char* name;
        uint16_t product;
        int8_t major;
        const char* text;
        int variant;
        std::optional<uint32_t> storedFlash; // a word already at flash 0xFFFC
        bool written;
        Kept kept;
        uint32_t address; // where it is written (Memory, Store) or read back (Block)
        uint32_t readWhenNotKept = 0;
    } cases[] = {
        {"link, firmware", 2, 1, "F", 1, {}, true, Memory, 0x40001F00},
        {"link, boot loader", 2, 2, "B", 1, {}, true, Memory, 0x40001F00},
        {"link, other mark", 2, 1, "G", 1, {}, false, Nowhere, 0},
        {"Roamex, erased", 3, 1, "F", 1, {}, true, Memory, 0xFFFC},
        {"Roamex, id kept", 3, 1, "F", 1, 0x12345678u, true, Memory, 0xFFFC},
        {"Roamex, zero", 3, 1, "F", 1, 0u, false, Nowhere, 0},
        {"Voltaro", 5, 1, "F", 1, {}, true, Store, 0x3FFF0},
        {"datalogger", 6, 1, "G", 1, {}, true, Memory, 0x20FF8000},
        {"TavikLink 1", 9, 1, "F", 1, {}, true, Memory, 0x7FD00000},
        {"TavikLink 2", 9, 2, "F", 1, {}, true, Block, 0x40008010},
        {"TavikLink 3", 9, 3, "F", 1, {}, false, Nowhere, 0},
        {"function generator", 10, 1, "F", 1, {}, true, Memory, 0x7FD00000},
        {"KX900 first generation", 12, 1, "F", 1, {}, true, Nowhere, 0},
        {"KX900 second generation", 12, 1, "F", 2, {}, true, Memory, 0xA003FFF0},
        {"TavikLink Air", 13, 1, "F", 1, {}, true, Block, 0x40008010},
        {"Yvq, variant 1", 15, 1, "F", 1, {}, true, Block, 0x40008010},
        // Read where the identity block shows, erased here.
        {"Yvq, variant 2", 15, 1, "F", 2, {}, false, Nowhere, 0, 0xFFFFFFFF},
        {"Yvq3", 17, 1, "F", 1, {}, true, Memory, 0x20005FF0},
        {"spectrometer, variant 2", 32, 1, "F", 2, {}, true, Memory, 0x20005FF0},
        {"spectrometer, variant 1", 32, 1, "F", 1, {}, true, Block, 0x40008010},
        {"wireless sensor, variant 1", 1025, 1, "F", 1, {}, true, Memory, 0x100001FC},
        {"wireless sensor, variant 2", 1025, 1, "F", 2, {}, true, Memory, 0x23F8},
        {"no place", 77, 1, "F", 1, {}, false, Nowhere, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewBus();
        auto device = Interface(c.product, c.major, 0, c.text, c.variant);
        if (c.storedFlash) {
            device->Firmware().SetMemory(0xFFFC, Word(*c.storedFlash));
        }
        UsbDriver* driver = Plug(device);
        // Stands alone, without a registry and unregistered, because writing the id needs just the
        // driver and the components.
        KorvoFirmwareDevice entry(nullptr, driver, nullptr);
        FirmwareComponent component;
        // The entry is not identified here, so its component gets the variant by hand, matching
        // the one the device reports.
        component.variant = c.variant;
        entry.SetComponents({{component}, false});
        // Taken before the write, so the Nowhere cases can show that the word is unchanged.
        const QByteArray before = device->Firmware().Memory(c.address, 4);
        EXPECT_EQ(entry.WriteUniqueId(), c.written);
        const uint32_t id = entry.mUniqueId;
        // The stored zero is left out because its write is refused and no id is adopted.
        if (c.storedFlash && c.written) {
            EXPECT_EQ(id, *c.storedFlash);
        }
        switch (c.kept) {
        case Memory:
            EXPECT_EQ(device->Firmware().Memory(c.address, 4), Word(id));
            break;
        case Store:
            EXPECT_EQ(device->Firmware().Store(c.address, 4), Word(id));
            break;
        case Block:
            // The block is 16 bytes long: the id in the first four, then 12 zero bytes.
            EXPECT_EQ(device->Firmware().IdentityBlock(1, 0x41), Word(id) + QByteArray(12, '\0'));
            // The restarted device shows its identity in memory.
            device->Firmware().SetMemory(c.address, Word(id));
            break;
        case Nowhere:
            EXPECT_EQ(device->Firmware().Memory(c.address, 4), before);
            break;
        }
        // Reading back takes the driver alone, so it has to find the family's place from the
        // device and not from the entry that wrote the id.
        EXPECT_EQ(KorvoFirmwareDevice::ReadUniqueId(driver), c.kept == Nowhere ? c.readWhenNotKept : id);
    }
    // Without a driver the write fails and the id stays 0, which is also what reading from a null
    // driver gives.
    KorvoFirmwareDevice driverless(nullptr, nullptr, nullptr);
    EXPECT_FALSE(driverless.WriteUniqueId());
    EXPECT_EQ(driverless.mUniqueId, 0u);
    EXPECT_EQ(KorvoFirmwareDevice::ReadUniqueId(nullptr), 0u);
}

// A device whose update waits for it to come back is kept by the scan from its interfaces.
TEST_F(FirmwareRegistryTest, ABootModeQueryRecognisesTheAwaitedDevice)
{
    // Two separate grounds lead to yes: the device runs its boot loader, or it carries the id of
    // an entry in AwaitingReconnect. The third case has neither a waiting entry nor a matching id,
    // so its text alone decides.
    const struct
    {
        const char* name;
        const char* text;
        State::Enum state;
        bool sameId;
        bool inBootMode;
    } cases[] = {
        {"awaited", "F", State::AwaitingReconnect, true, true},
        {"same id, not awaited", "F", State::Idle, true, false},
        {"boot loader", "B", State::Idle, false, true},
        {"running its firmware", "F", State::AwaitingReconnect, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewBus();
        auto entry = Entry(nullptr, c.state);
        // The entry has no driver, as after the device left, so the id is what links it to the
        // plugged interface.
        entry->mUniqueId = 0x1234;
        auto device = Interface(9, 1, 2, c.text);
        device->Firmware().SetMemory(0x7FD00000, Word(c.sameId ? 0x1234 : 0x4321));
        // The device is asked about before it is registered, so the answer cannot come from an
        // entry that holds its driver.
        EXPECT_EQ(mRegistry->IsInBootMode(Plug(device)), c.inBootMode);
        mRegistry->Reset();
    }
    EXPECT_FALSE(mRegistry->IsInBootMode(nullptr));
}

// A request thread reads the shared entries and subscribes to the events while the poll's thread
// identifies the device again, renames it and raises announcements.
TEST_F(FirmwareRegistryTest, EntriesAndEventsServeAnotherThreadDuringPolls)
{
    ASSERT_TRUE(mRegistry->AddDevice(Plug(Interface(9, 1, 2)), nullptr));
    const std::shared_ptr<KorvoFirmwareDevice> entry = mRegistry->GetDevices().first();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Subscribes and unsubscribes a listener in every round, so the handler lists change while the
    // other thread may be raising an event.
    std::thread requests([&] {
        while (!stop.load()) {
            RegistryListener listener;
            // Walks a copy of the list whose shared pointers keep the entries alive during the
            // round.
            for (const auto& device : mRegistry->GetDevices()) {
                // Identify replaces the components at the same time; a reader must still see the
                // one component and not an empty or partly built list.
                EXPECT_EQ(device->GetComponents().components.size(), 1);
                device->GetName();
                device->GetState();
            }
            ++rounds;
        }
    });
    int polls = 0;
    // The condition does the polling itself, so the work repeats until both threads have made at
    // least 20 rounds or the time is up. That makes the two overlap without relying on a fixed
    // delay.
    const bool served = WaitFor(
        [&] {
            entry->Identify();
            entry->SetName(QStringLiteral("link %1").arg(++polls));
            Poll();
            return rounds.load() >= 20 && polls >= 20;
        },
        20000);
    // The thread uses local variables by reference, so it is stopped and joined before the results
    // are checked and before the function can return.
    stop.store(true);
    requests.join();
    EXPECT_TRUE(served);
    // Repeated identification, renaming and announcements leave an idle entry idle.
    EXPECT_EQ(entry->GetState(), State::Idle);
}

} // namespace
