/*
 * Checks the free functions that work on an accessory map: lookup, detaching, replacing, deleting
 * and the idle check. The hard part is ownership, since the map deletes plain entries but must
 * leave alone an output that a channel of the interface carries. The test classes therefore record
 * their own destruction in a shared AccmapDeaths, and the fixture can enter one output that it
 * owns itself. The idle check reports through events of the root, which an AccessoryEventJournal
 * turns into comparable lines.
 */
#include "hardware/accessories/HardwareAccessory.h"

#include "hardware/accessories/AccessoryEventJournal.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QDomElement>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts destructions, so that a leak or a second delete of an entry shows.
struct AccmapDeaths
{
    // One line per destroyed object, in the order of destruction.
    QStringList names;
};

class AccmapPlain : public HardwareAccessory
{
public:
    AccmapPlain(AccmapDeaths& deaths, KorvoInterface* interface, int32_t type)
        : HardwareAccessory(interface, type), mDeaths(deaths)
    {
    }
    // The base part still exists while this body runs, so the type can be read here. An entry of
    // type 3 leaves "plain 3".
    ~AccmapPlain() override { mDeaths.names.append(QStringLiteral("plain %1").arg(GetAccessoryType())); }

private:
    AccmapDeaths& mDeaths;
};

// Logs its output kind, not its key in the map: the fan entered under accessory type 1 leaves
// "output 7".
class AccmapOutput : public KorvoOutput
{
public:
    AccmapOutput(AccmapDeaths& deaths, uint32_t kind) : KorvoOutput(kind, QDomElement()), mDeaths(deaths) {}
    ~AccmapOutput() override { mDeaths.names.append(QStringLiteral("output %1").arg(GetOutputType())); }

private:
    AccmapDeaths& mDeaths;
};

// A channel that carries an output its test owns.
class AccmapChannel : public Halyx::IInterfaceChannel
{
public:
    AccmapChannel(Halyx::IInterface* interface, Halyx::IOutput* output)
        : mInterface(interface), mOutput(output)
    {
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return nullptr; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }
    int32_t GetChannelID() const override { return 3; }

private:
    Halyx::IInterface* mInterface;
    Halyx::IOutput* mOutput;
};

class AccmapInterface : public KorvoInterface
{
};

// Stands in as the root for the tests; the journal needs just the events it inherits.
class AccmapRoot : public Halyx::IHalyx
{
public:
    Halyx::ISensor* FindSensorByUuid(const QUuid&) const override { return nullptr; }
    void Reset() override {}
    void Suspend() override {}
    void Resume() override {}
};

class AccessoryMapTest : public ::testing::Test
{
protected:
    // The process-wide root is swapped for the test's own, and the previous one is kept so that
    // TearDown can put it back for later tests.
    void SetUp() override { mPrevious = Halyx::HalyxInstance().exchange(&mRoot); }
    void TearDown() override
    {
        // Naming the interface makes the deletion pass over an output its channel carries. Without
        // it the fan from CarriedFan would be deleted here and again by mCarried.
        DeleteAccessories(mMap, &mInterface);
        Halyx::HalyxInstance().store(mPrevious);
    }

    // A fan output on the interface's channel, entered in the map; the test owns it.
    AccmapOutput* CarriedFan()
    {
        // Call this once per test: a second call would delete the first fan while its channel
        // still points at it.
        mCarried = std::make_unique<AccmapOutput>(mDeaths, 7);
        mInterface.AppendChannel(new AccmapChannel(&mInterface, mCarried.get()));
        mMap[1] = mCarried.get();
        return mCarried.get();
    }

    AccmapRoot mRoot;
    Halyx::IHalyx* mPrevious = nullptr;
    // Must stay declared before mCarried. Members are destroyed in reverse order, and the fan's
    // destructor still appends to this list.
    AccmapDeaths mDeaths;
    AccmapInterface mInterface;
    std::unique_ptr<AccmapOutput> mCarried;
    AccessoryMap mMap;
};

TEST_F(AccessoryMapTest, PlainAccessoryCountsUsersNeverBelowZeroAndSharesItsInterfacesIdentity)
{
    HardwareAccessory accessory(&mInterface, 3);
    EXPECT_EQ(accessory.GetAccessoryType(), 3);
    EXPECT_EQ(accessory.GetOutput(), nullptr);
    EXPECT_EQ(accessory.GetInterface(), &mInterface);
    EXPECT_EQ(accessory.GetEUID(), mInterface.GetEUID());
    EXPECT_EQ(accessory.GetKind(), 0) << "the root records only fan and motor outputs";
    // The count is unsigned, so a decrement at 0 has to stay at 0 instead of wrapping round to a
    // huge number.
    EXPECT_EQ(accessory.GetHardwareAsset()->DecrementUsageCount(), 0u);
    EXPECT_EQ(accessory.GetUsageCount(), 0u);
    EXPECT_EQ(accessory.IncrementUsageCount(), 1u);
    EXPECT_EQ(accessory.IncrementUsageCount(), 2u);
    EXPECT_EQ(accessory.DecrementUsageCount(), 1u);
    EXPECT_FALSE(accessory.IsPresent());
    accessory.SetActive(true);
    EXPECT_TRUE(accessory.IsPresent());
}

TEST_F(AccessoryMapTest, LookupsFindOnlyFanAndMotorOutputsAndCreateNothing)
{
    auto* fan = new AccmapOutput(mDeaths, 7);
    auto* motor = new AccmapOutput(mDeaths, 12);
    mMap[1] = fan;
    mMap[2] = new AccmapPlain(mDeaths, &mInterface, 2);
    mMap[4] = motor;
    struct Case
    {
        int32_t type;
        KorvoOutput* expected;
    } cases[] = {{1, fan}, {4, motor}, {2, nullptr}, {3, nullptr}, {0, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(FindAccessoryOutput(mMap, c.type), c.expected) << "type " << c.type;
    }
    // A lookup with operator[] would have entered null pointers for the types 3 and 0, and the
    // size would be 5.
    EXPECT_EQ(mMap.size(), 3u);

    mMap[2]->GetHardwareAsset()->IncrementUsageCount();
    // Entry 2 has one counted user, entry 1 exists with none, and type 5 is not in the map at all;
    // the last two both count as not in use.
    EXPECT_TRUE(IsAccessoryInUse(mMap, 2));
    EXPECT_FALSE(IsAccessoryInUse(mMap, 1));
    EXPECT_FALSE(IsAccessoryInUse(mMap, 5));
    EXPECT_EQ(mMap.size(), 3u);
}

TEST_F(AccessoryMapTest, DetachingAChannelOutputTakesOnlyThatOutputsEntry)
{
    EXPECT_EQ(DetachChannelOutput(mMap, nullptr), nullptr);
    AccmapOutput* fan = CarriedFan();
    mMap[3] = new AccmapPlain(mDeaths, &mInterface, 3);

    AccmapOutput otherKind(mDeaths, 5);
    EXPECT_EQ(DetachChannelOutput(mMap, &otherKind), nullptr);
    // A second fan output is not the one the map holds: the entry must stay where its owner is.
    AccmapOutput otherFan(mDeaths, 7);
    // The entry is matched by object and not just by kind. Both outputs here live on the stack, so
    // an entry pointing at them could not be deleted.
    EXPECT_EQ(DetachChannelOutput(mMap, &otherFan), nullptr);
    EXPECT_EQ(mMap.size(), 2u);

    EXPECT_EQ(DetachChannelOutput(mMap, fan), fan);
    EXPECT_EQ(mMap.count(1), 0u);
    EXPECT_EQ(DetachChannelOutput(mMap, fan), nullptr);
}

TEST_F(AccessoryMapTest, DeletingTheMapDeletesEachOwnedEntryOnce)
{
    mMap[1] = new AccmapOutput(mDeaths, 7);
    mMap[3] = new AccmapPlain(mDeaths, &mInterface, 3);
    mMap[5] = new AccmapPlain(mDeaths, &mInterface, 5);
    DeleteAccessories(mMap);
    EXPECT_TRUE(mMap.empty());
    // The entries go in the order of their keys 1, 3, 5.
    EXPECT_EQ(mDeaths.names, (QStringList{"output 7", "plain 3", "plain 5"}));

    // A channel's output: after detaching it, and also when the owner is named, only the others go.
    mDeaths.names.clear();
    CarriedFan();
    mMap[3] = new AccmapPlain(mDeaths, &mInterface, 3);
    DeleteAccessories(mMap, &mInterface);
    EXPECT_TRUE(mMap.empty());
    EXPECT_EQ(mDeaths.names, QStringList{"plain 3"});
}

TEST_F(AccessoryMapTest, ReplacingAnEntryDeletesTheOldOneUnlessAChannelCarriesIt)
{
    AccmapOutput* fan = CarriedFan();
    auto* restoredFan = new AccmapOutput(mDeaths, 7);
    ReplaceAccessory(mMap, 1, restoredFan, &mInterface);
    EXPECT_TRUE(mDeaths.names.isEmpty()) << "the channel still owns its output";
    EXPECT_EQ(mMap[1], restoredFan);

    auto* plain = new AccmapPlain(mDeaths, &mInterface, 2);
    ReplaceAccessory(mMap, 2, plain, &mInterface);
    // Deleting the old entry first would leave the map with a dangling pointer here, as old and
    // new are the same object.
    ReplaceAccessory(mMap, 2, plain, &mInterface);
    EXPECT_TRUE(mDeaths.names.isEmpty()) << "entering the same object again deletes nothing";
    ReplaceAccessory(mMap, 2, new AccmapPlain(mDeaths, &mInterface, 2), &mInterface);
    ReplaceAccessory(mMap, 1, fan, &mInterface);
    // "plain 2" comes from replacing the first plain entry, "output 7" from restoredFan, which no
    // channel carries. The map ends with the carried fan, which TearDown leaves to mCarried.
    EXPECT_EQ(mDeaths.names, (QStringList{"plain 2", "output 7"}));
}

TEST_F(AccessoryMapTest, IdleCheckAsksTheRootAboutEntriesNobodyCountsAndStopsAtTheFirstKept)
{
    AccessoryEventJournal journal(mRoot);
    EXPECT_TRUE(AreAccessoriesIdle(mMap, &mInterface, nullptr));
    EXPECT_TRUE(journal.Take().isEmpty());

    AccmapOutput* fan = CarriedFan();
    mMap[2] = new AccmapPlain(mDeaths, &mInterface, 2);
    mMap[5] = new AccmapPlain(mDeaths, &mInterface, 5);
    EXPECT_TRUE(AreAccessoriesIdle(mMap, &mInterface, nullptr));
    // An entry that is an output is asked about by its output kind, a plain one by its accessory
    // type.
    EXPECT_EQ(journal.Take(), (QStringList{"OutputQuery 7", "AccessoryQuery 2", "AccessoryQuery 5"}));

    // The third argument names an output to pass over, so the fan gets no query.
    EXPECT_TRUE(AreAccessoriesIdle(mMap, &mInterface, fan));
    EXPECT_EQ(journal.Take(), (QStringList{"AccessoryQuery 2", "AccessoryQuery 5"}));

    journal.mKeepTypes.insert(2);
    EXPECT_FALSE(AreAccessoriesIdle(mMap, &mInterface, fan));
    // Type 2 is kept, which settles the answer, so type 5 is not asked about any more.
    EXPECT_EQ(journal.Take(), QStringList{"AccessoryQuery 2"});

    journal.mKeepTypes.clear();
    journal.mKeepOutputKinds.insert(7);
    EXPECT_FALSE(AreAccessoriesIdle(mMap, &mInterface, nullptr));
    EXPECT_EQ(journal.Take(), QStringList{"OutputQuery 7"});

    journal.mKeepOutputKinds.clear();
    mMap[5]->GetHardwareAsset()->IncrementUsageCount();
    EXPECT_FALSE(AreAccessoriesIdle(mMap, &mInterface, fan));
    EXPECT_EQ(journal.Take(), QStringList{"AccessoryQuery 2"}) << "a counted user needs no question";
}

} // namespace
