// Carts: the bridge tells the cart-accessory handler which fan and motor outputs are there as carts and
// their outputs come and go, and gives a returning accessory the settings the page chose before.
#include "BridgeFixture.h"

#include <gtest/gtest.h>

namespace accessoriestest {
using namespace bridgetest;

class KorvoLibShimAccessoriesTest : public KorvoLibShimTest
{
protected:
    void SetUp() override
    {
        KorvoLibShimTest::SetUp();
        KorvoLibShim::SetAccessorySettings(&mAccessories);
    }
    void TearDown() override
    {
        KorvoLibShim::SetAccessorySettings(nullptr);
        KorvoLibShimTest::TearDown();
    }
    QString Output(const GeneratorInterface& cart, int32_t kind, const char* presence) const
    {
        return QStringLiteral("output %1 kind %2 %3")
            .arg(cart.mOutput.mEUID.toString())
            .arg(kind)
            .arg(presence);
    }

    QStringList mJournal;
    JournalAccessories mAccessories{mJournal};
};

// A cart's arrival and removal count its first output only where it is the kind its accessory type
// carries; its reconnection and loss count the first output of any kind.
TEST_F(KorvoLibShimAccessoriesTest, CartsReportTheirFanAndMotorOutputs)
{
    struct Case
    {
        int32_t accessoryType;
        uint32_t kind;
        bool counted;
    };
    const Case cases[] = {{1, 7, true},  {4, 12, true}, {1, 12, false},
                          {4, 7, false}, {2, 7, false}, {0, 0, false}};
    for (const Case& c : cases) {
        GeneratorInterface& cart = MakeGenerator(1029, c.kind);
        cart.mAccessoryType = c.accessoryType;
        Raise(Added, cart);
        Raise(Lost, cart);
        Raise(Reconnected, cart);
        Raise(Removed, cart);
        QStringList expected;
        if (c.counted) {
            expected << Output(cart, c.kind, "present");
        }
        expected << Output(cart, c.kind, "absent") << Output(cart, c.kind, "present");
        if (c.counted) {
            expected << Output(cart, c.kind, "absent");
        }
        EXPECT_EQ(mJournal, expected) << c.accessoryType << " " << c.kind;
        mJournal.clear();
    }
    // Another interface type's outputs are not the handler's.
    Raise(Added, MakeGenerator(1030, 7));
    EXPECT_TRUE(mJournal.isEmpty());
}

TEST_F(KorvoLibShimAccessoriesTest, OutputsOfCartsAloneAreReported)
{
    GeneratorInterface& cart = MakeGenerator(1029, 12);
    GeneratorInterface& other = MakeGenerator(7, 12);
    for (GeneratorInterface* interface : {&cart, &other}) {
        Halyx::OutputChangedEventArgs args(interface, true);
        mRoot.OutputAdded.Raise(interface->mOutput, args);
        mRoot.OutputRemoved.Raise(interface->mOutput, args);
    }
    Halyx::OutputChangedEventArgs loose(nullptr, true);
    mRoot.OutputAdded.Raise(cart.mOutput, loose);
    EXPECT_EQ(mJournal, (QStringList{Output(cart, 12, "present"), Output(cart, 12, "absent")}));
}

// A returning launcher, dropper or arrows display gets the held settings, unclaimed; without held
// settings, or for other kinds, nothing is sent.
TEST_F(KorvoLibShimAccessoriesTest, AReturningAccessoryGetsTheHeldSettings)
{
    Interface cart;
    auto connect = [&](int32_t kind) {
        Halyx::AccessoryChangedEventArgs args(&cart, kind);
        mRoot.AccessoryConnected.Raise(mRoot, args);
    };
    for (int32_t kind : {2, 5, 3, 1, 7}) {
        connect(kind);
    }
    EXPECT_TRUE(mJournal.isEmpty());
    mAccessories.mLauncher = mAccessories.mDropper = mAccessories.mArrows = true;
    for (int32_t kind : {2, 5, 3, 1, 7}) {
        connect(kind);
    }
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("apply launcher"), QStringLiteral("apply dropper"),
                                     QStringLiteral("apply arrows")}));
    mJournal.clear();
    // Without a handler the bridge has nobody to tell.
    KorvoLibShim::SetAccessorySettings(nullptr);
    connect(2);
    Raise(Added, MakeGenerator(1029, 7));
    EXPECT_TRUE(mJournal.isEmpty());
}

} // namespace accessoriestest
