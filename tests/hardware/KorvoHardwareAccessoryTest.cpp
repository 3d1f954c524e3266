/*
 * Exercises how the root takes accessories over from a cart, gives their outputs back and deletes
 * them, and how it hands a new value to a cart's outputs. The fake carts and accessories write to
 * one shared journal, so the tests can compare the order of calls as well as their results. The
 * root is a singleton that a test makes through MakeRoot and that TearDown destroys, and recorded
 * accessories are deleted with it.
 */
#include "hardware/KorvoHardware.h"

#include "hardware/RootFakes.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IOutput.h"

#include <gtest/gtest.h>

namespace {

class ValueOutput : public Halyx::IOutput
{
public:
    ValueOutput(bool enabled, double value) : mEnabled(enabled), mValue(value) {}
    bool IsEnabled() const override { return mEnabled; }
    double GetAmplitude() const override { return mValue; }
    bool SetAmplitude(double value) override
    {
        mValue = value;
        return true;
    }

    bool mEnabled;
    double mValue;
};

// Journals its own destruction, which is how the tests see when the root deletes it: kind 7 leaves
// "delete accessory 7". It holds the journal by reference, so the journal has to outlive it.
class JournalAccessory : public Halyx::IHardwareAccessory
{
public:
    JournalAccessory(QStringList& journal, int32_t kind, Halyx::IInterface* interface)
        : mJournal(journal), mKind(kind), mInterface(interface)
    {
    }
    ~JournalAccessory() override { mJournal.append(QStringLiteral("delete accessory %1").arg(mKind)); }
    int32_t GetKind() const override { return mKind; }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    // The method is const but has to return a mutable output, hence the cast. The output is a
    // member, so the pointer is valid just as long as the accessory.
    Halyx::IOutput* GetOutput() const override { return const_cast<ValueOutput*>(&mOutput); }

private:
    QStringList& mJournal;
    int32_t mKind;
    Halyx::IInterface* mInterface;
    ValueOutput mOutput{true, 0.0};
};

class AccessoryChannel : public Halyx::IInterfaceChannel
{
public:
    explicit AccessoryChannel(Halyx::IInterface* interface) : mInterface(interface) {}
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return nullptr; }
    int32_t GetChannelID() const override { return 4; }

private:
    Halyx::IInterface* mInterface;
};

// A cart that carries an accessory on a channel or holds it loose, and journals what the root asks.
class AccessoryCart : public JournalInterface
{
public:
    AccessoryCart(QStringList& journal, bool onChannel, bool releases)
        : JournalInterface(journal, QStringLiteral("cart"), 1029), mOnChannel(onChannel), mJournal(journal),
          mChannel(this), mReleases(releases)
    {
    }
    // The output passed in is ignored. The answer depends on mOnChannel alone, which a test can
    // clear to make the channel vanish after an accessory was taken from it.
    Halyx::IInterfaceChannel* FindChannelByOutput(const Halyx::IOutput*) const override
    {
        return mOnChannel ? const_cast<AccessoryChannel*>(&mChannel) : nullptr;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        return mOnChannel ? QVector<Halyx::IInterfaceChannel*>{const_cast<AccessoryChannel*>(&mChannel)}
                          : QVector<Halyx::IInterfaceChannel*>{};
    }
    bool RemoveChannelDevice(Halyx::IInterfaceChannel*, bool record) override
    {
        // The suffix shows whether the root asked for the removal to be recorded.
        mJournal.append(QStringLiteral("remove output") + (record ? QStringLiteral(" kept") : QString()));
        return true;
    }
    bool RemoveOutput(Halyx::IOutput*) override
    {
        mJournal.append(QStringLiteral("release"));
        // With false the cart refuses to let go of the output, and attaching a loose accessory
        // then fails.
        return mReleases;
    }
    bool AddOutput(Halyx::IOutput*, Halyx::IInterfaceChannel* channel) override
    {
        // Comparing addresses tells whether the root hands back the very channel it took the
        // output from.
        mJournal.append(QStringLiteral("restore") +
                        (channel == &mChannel ? QStringLiteral(" on its channel") : QString()));
        return true;
    }
    QVector<Halyx::IOutput*> GetOutputs() const override { return mOutputs; }

    QVector<Halyx::IOutput*> mOutputs; // not owned

    bool mOnChannel;

private:
    QStringList& mJournal;
    AccessoryChannel mChannel;
    bool mReleases;
};

class KorvoHardwareAccessoryTest : public ::testing::Test
{
protected:
    // Some tests destroy the root themselves, so this also runs when there is no instance left.
    void TearDown() override { KorvoHardware::DestroyInstance(); }

    KorvoHardware& MakeRoot()
    {
        // The argument selects the variant driven by timers, so no polling thread runs beside the
        // test.
        KorvoHardware::CreateInstance(true);
        return *KorvoHardware::GetInstance();
    }

    QStringList mJournal;
};

TEST_F(KorvoHardwareAccessoryTest, RecordedAccessoriesWaitForTheirCartAndAreDeletedWithTheRoot)
{
    KorvoHardware& root = MakeRoot();
    auto* cart = new AccessoryCart(mJournal, true, false);
    KorvoHardwareTestAccess(root).AddInterface(cart);
    auto* accessory = new JournalAccessory(mJournal, 7, cart);

    // The cart finds a channel for the output, so the device is removed from that channel instead
    // of going through RemoveOutput.
    EXPECT_TRUE(root.AttachAccessory(accessory, true));
    EXPECT_TRUE(root.RemoveAccessory(accessory));
    // No deletion is journaled: the recorded accessory stays alive in the root after its output
    // went back to the cart.
    EXPECT_EQ(mJournal,
              QStringList({QStringLiteral("remove output kept"), QStringLiteral("restore on its channel")}));
    // A cart that no longer has the channel is only told of the output.
    mJournal.clear();
    cart->mOnChannel = false;
    // Removing the same accessory a second time still succeeds, so the first removal did not drop
    // the root's record of it.
    EXPECT_TRUE(root.RemoveAccessory(accessory));
    EXPECT_EQ(mJournal, QStringList({QStringLiteral("restore")}));

    // Other kinds and unrecorded accessories are not the root's.
    JournalAccessory port(mJournal, 3, cart);
    // Kind 3 is refused, while 7 and 12 are accepted elsewhere in these tests. The accessory is on
    // the stack, so the root must not take ownership when it refuses.
    EXPECT_FALSE(root.AttachAccessory(&port, true));
    // Kind 12 can be attached, so the removal fails here because this accessory was never
    // recorded.
    JournalAccessory stranger(mJournal, 12, cart);
    EXPECT_FALSE(root.RemoveAccessory(&stranger));

    mJournal.clear();
    KorvoHardware::DestroyInstance();
    EXPECT_EQ(mJournal.count(QStringLiteral("delete accessory 7")), 1);
}

TEST_F(KorvoHardwareAccessoryTest, ALooseAccessoryIsDeletedUnlessRecordedAndKeptWhileItsCartIsAway)
{
    KorvoHardware& root = MakeRoot();
    // The cart is not in the root's list: it left while its accessory was recorded.
    AccessoryCart cart(mJournal, false, true);

    // Without a channel the root falls back to RemoveOutput. The release has to come before the
    // deletion, because the output lives inside the accessory.
    EXPECT_TRUE(root.AttachAccessory(new JournalAccessory(mJournal, 12, &cart), false));
    EXPECT_EQ(mJournal, QStringList({QStringLiteral("release"), QStringLiteral("delete accessory 12")}));

    mJournal.clear();
    auto* kept = new JournalAccessory(mJournal, 7, &cart);
    EXPECT_TRUE(root.AttachAccessory(kept, true));
    EXPECT_TRUE(root.RemoveAccessory(kept));
    // RemoveAccessory succeeds but journals no "restore", since the cart is not in the root's
    // list, and the accessory is not deleted either.
    EXPECT_EQ(mJournal, QStringList({QStringLiteral("release")}));

    AccessoryCart stubborn(mJournal, false, false);
    JournalAccessory held(mJournal, 7, &stubborn);
    // The cart does not release the output, so the attach fails and the accessory stays with the
    // caller.
    EXPECT_FALSE(root.AttachAccessory(&held, true));
    KorvoHardware::DestroyInstance();
    // The accessory named held is also of kind 7 and still in scope. Had the failed attach
    // recorded it, the root would have deleted it too and the count would be 2.
    EXPECT_EQ(mJournal.count(QStringLiteral("delete accessory 7")), 1);
}

TEST_F(KorvoHardwareAccessoryTest, OnlyOutputsThatAreOnAndSetFollowANewValue)
{
    KorvoHardware& root = MakeRoot();
    auto* cart = new AccessoryCart(mJournal, false, false);
    ValueOutput on(true, 2.0);
    ValueOutput unset(true, 0.0);
    ValueOutput off(false, 3.0);
    // One output for each case: on with a value of 2.0 takes the new one, on with 0.0 counts as
    // unset, and off keeps its 3.0.
    cart->mOutputs = {&on, &unset, &off};
    AccessoryCart unlisted(mJournal, false, false);
    ValueOutput elsewhere(true, 1.0);
    unlisted.mOutputs = {&elsewhere};
    KorvoHardwareTestAccess(root).AddInterface(cart);

    root.SetInterfaceOutputValue(cart, 5.0);
    // The output of this cart is on and set, so it keeps 1.0 just because the root does not list
    // the cart.
    root.SetInterfaceOutputValue(&unlisted, 5.0);
    root.SetInterfaceOutputValue(nullptr, 5.0);

    EXPECT_DOUBLE_EQ(on.mValue, 5.0);
    EXPECT_DOUBLE_EQ(unset.mValue, 0.0);
    EXPECT_DOUBLE_EQ(off.mValue, 3.0);
    EXPECT_DOUBLE_EQ(elsewhere.mValue, 1.0);
}

} // namespace
