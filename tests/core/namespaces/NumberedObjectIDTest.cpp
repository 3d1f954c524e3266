/*
 * Checks the registry that hands out object numbers per namespace. Create() takes a number,
 * Release() gives it up and may remember it, Restore() brings a remembered one back, and SaveAll()
 * and OpenAll() carry the numbers in use through XML. An identifier holds just a namespace and a
 * number; whether it is in use or released is looked up in the shared registry. The in-use list
 * has to stay ascending, because its last entry decides the next number. A final test checks the
 * order in which the registry and the factory are torn down.
 */
#include "core/namespaces/NamespaceGlobals.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/namespaces/ZNumberedObjectID.h"

#include "support/LogCapture.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

using Numbers = QList<int32_t>;

class NumberedObjectID : public testing::Test
{
protected:
    // The registry is static and outlives a test, so it is cleared on both sides: numbers left by
    // other tests would shift the counts expected here.
    void SetUp() override { ZNumberedObjectID::ClearAll(); }
    void TearDown() override { ZNumberedObjectID::ClearAll(); }
    static Numbers InUse() { return ZNumberedObjectID::GetInUseNumbers("Run"); }
    static Numbers Released() { return ZNumberedObjectID::GetReleasedNumbers("Run"); }
};

TEST_F(NumberedObjectID, CreateCountsUpPerNamespace)
{
    EXPECT_EQ(ZNumberedObjectID::Create("Run"), ZNumberedObjectID("Run", 1));
    EXPECT_EQ(ZNumberedObjectID::Create("Run"), ZNumberedObjectID("Run", 2));
    EXPECT_EQ(ZNumberedObjectID::Create("Trial").GetNumber(), 1);
    // Asking for the next number does not take it. An unknown namespace starts at 1.
    EXPECT_EQ(ZNumberedObjectID::NextNumber("Run"), 3);
    EXPECT_EQ(ZNumberedObjectID::NextNumber("Empty"), 1);
    EXPECT_NE(ZNumberedObjectID("Run", 1), ZNumberedObjectID("Trial", 1));
}

TEST_F(NumberedObjectID, ReleasedNumberHandedOutAgainCannotBeRestored)
{
    ZNumberedObjectID::Create("Run");
    ZNumberedObjectID::Create("Run");
    ZNumberedObjectID third = ZNumberedObjectID::Create("Run");
    third.Release(true);
    EXPECT_TRUE(third.IsReleased());
    // The last number in use is 2 again, so 3 is handed out a second time and thereby leaves the
    // released list.
    EXPECT_EQ(ZNumberedObjectID::Create("Run").GetNumber(), 3);
    EXPECT_FALSE(third.IsReleased());
    // Must do nothing: 3 now belongs to the newer object, and restoring it would enter the same
    // number twice.
    third.Restore();
    EXPECT_EQ(InUse(), (Numbers{1, 2, 3}));
    EXPECT_EQ(Released(), Numbers{});
}

TEST_F(NumberedObjectID, RestoreKeepsTheListAscending)
{
    ZNumberedObjectID::Create("Run");
    ZNumberedObjectID second = ZNumberedObjectID::Create("Run");
    ZNumberedObjectID::Create("Run");
    second.Release(true);
    EXPECT_EQ(InUse(), (Numbers{1, 3}));
    // The last number, not a gap, decides the next one.
    EXPECT_EQ(ZNumberedObjectID::NextNumber("Run"), 4);
    second.Release(true); // twice: held once
    EXPECT_EQ(Released(), Numbers{2});
    // 2 has to go back between 1 and 3. Appended at the end it would make the next number 3, which
    // is already taken.
    second.Restore();
    EXPECT_EQ(InUse(), (Numbers{1, 2, 3}));
    EXPECT_EQ(Released(), Numbers{});
}

TEST_F(NumberedObjectID, ReleaseWithoutKeepingAndRemoval)
{
    ZNumberedObjectID first = ZNumberedObjectID::Create("Run");
    ZNumberedObjectID::Create("Run");
    // With false the number is forgotten at once and not remembered, so the Restore() below finds
    // nothing to bring back.
    first.Release(false);
    EXPECT_EQ(InUse(), Numbers{2});
    EXPECT_FALSE(first.IsReleased());
    first.Restore(); // not released: nothing
    EXPECT_EQ(InUse(), Numbers{2});
    ZNumberedObjectID::RemoveInUse("Run", 2);
    // 9 was never in use; removing an absent number is silently ignored.
    ZNumberedObjectID::RemoveInUse("Run", 9);
    EXPECT_EQ(InUse(), Numbers{});
}

TEST_F(NumberedObjectID, ReleasingANumberNeverCreatedIsLogged)
{
    ZNumberedObjectID::Create("Run");
    LogCapture log;
    // Building an identifier directly does not register it. Releasing it is logged and must leave
    // both lists alone, or a later Restore() could bring in a number that was never created.
    ZNumberedObjectID("Run", 5).Release(true);
    EXPECT_TRUE(log.Contains(": ZNumberedObjectID was not created by Create()"));
    EXPECT_EQ(InUse(), Numbers{1});
    EXPECT_EQ(Released(), Numbers{});
}

TEST_F(NumberedObjectID, DefaultAndNullIdentifiers)
{
    EXPECT_EQ(ZNumberedObjectID().GetNamespace(), "None");
    EXPECT_EQ(ZNumberedObjectID().GetNumber(), 0);
    EXPECT_EQ(GetNullNumberedObjectID(), ZNumberedObjectID("None", 0));
}

TEST_F(NumberedObjectID, SaveAndOpenRoundTrip)
{
    ZNumberedObjectID::Create("Run");
    ZNumberedObjectID two = ZNumberedObjectID::Create("Run");
    ZNumberedObjectID::Create("Run");
    ZNumberedObjectID::Create("WorkbookPage");
    ZNumberedObjectID lone = ZNumberedObjectID::Create("Trial");
    // Released numbers are not saved: 2 is absent from the file, and Trial, whose only number is
    // released, stays as an empty element.
    two.Release(true);
    lone.Release(true);

    QDomDocument document;
    QDomElement root = document.createElement("NameFactory");
    document.appendChild(root);
    ZNumberedObjectID::SaveAll(root);
    // Namespaces are written in alphabetical order, not in order of creation: Trial was created
    // after WorkbookPage but comes first.
    const QString expected = "<NameFactory>"
                             "<namespace name=\"Run\"><nameID value=\"1\"/><nameID value=\"3\"/></namespace>"
                             "<namespace name=\"Trial\"/>"
                             "<namespace name=\"WorkbookPage\"><nameID value=\"1\"/></namespace>"
                             "</NameFactory>";
    // An indent of -1 writes the document without added line breaks, so it can be compared as a
    // single string.
    EXPECT_EQ(document.toString(-1), expected);

    // Opening replaces the registry's contents, so the released 2 is gone as well and can no
    // longer be restored.
    ZNumberedObjectID::OpenAll(root);
    EXPECT_EQ(InUse(), (Numbers{1, 3}));
    EXPECT_EQ(Released(), Numbers{});
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("Trial"), Numbers{});
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("WorkbookPage"), Numbers{1});
}

TEST_F(NumberedObjectID, OpeningToleratesOddFiles)
{
    QDomDocument document;
    // Run reads 4 from its first child, 2 from the nameID and 0 from "abc", and skips the 8. The
    // nameless namespace is stored under an empty name, and -3 is read as 0.
    ASSERT_TRUE(
        document.setContent(QStringLiteral("<NameFactory>"
                                           "<first name=\"Run\"><x value=\"4\"/><nameID value=\"2\"/><other "
                                           "value=\"8\"/><nameID value=\"abc\"/></first>"
                                           "<namespace><nameID/></namespace>"
                                           "<skipped name=\"Trial\"><nameID value=\"1\"/></skipped>"
                                           "<namespace name=\"Page\"><nameID value=\"-3\"/></namespace>"
                                           "</NameFactory>")));
    // Must vanish on opening, which shows that the old numbers are dropped and not merged with
    // those of the file.
    ZNumberedObjectID::Create("Stale");
    ZNumberedObjectID::OpenAll(document.documentElement());
    // The first child counts whatever its tag; later ones only as "namespace" / "nameID". Bad or
    // missing numbers read 0; a list out of order is sorted so the next number is really free.
    EXPECT_EQ(InUse(), (Numbers{0, 2, 4}));
    EXPECT_EQ(ZNumberedObjectID::NextNumber("Run"), 5);
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers(""), Numbers{0});
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("Trial"), Numbers{});
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("Page"), Numbers{0});
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("Stale"), Numbers{});
}

TEST_F(NumberedObjectID, NumbersFromAFileNeverOverflow)
{
    QDomDocument document;
    // 2147483647 is the largest 32-bit signed number, so adding 1 for the next one would overflow.
    // 4294967295 does not fit at all and is read as 0.
    ASSERT_TRUE(
        document.setContent(QStringLiteral("<NameFactory><namespace name=\"Run\">"
                                           "<nameID value=\"1\"/><nameID value=\"2147483647\"/>"
                                           "<nameID value=\"4294967295\"/></namespace></NameFactory>")));
    ZNumberedObjectID::OpenAll(document.documentElement());
    // Beyond the range of an identifier: no number.
    EXPECT_EQ(InUse(), (Numbers{0, 1, 2147483647}));
    // After the largest number the free ones below it are handed out, the list staying ascending.
    EXPECT_EQ(ZNumberedObjectID::NextNumber("Run"), 2);
    EXPECT_EQ(ZNumberedObjectID::Create("Run").GetNumber(), 2);
    EXPECT_EQ(ZNumberedObjectID::Create("Run").GetNumber(), 3);
    EXPECT_EQ(InUse(), (Numbers{0, 1, 2, 3, 2147483647}));
}

} // namespace

namespace {

// A factory that looks at the registry while it is deleted.
class WitnessFactory : public Namespaces::ZNamespaceFactory
{
public:
    // Keeps references only. The globals own this factory and so still exist while it is deleted,
    // but the flag must be declared outside their scope to be readable afterwards.
    WitnessFactory(const NamespaceGlobals& globals, bool& registryWasEmpty)
        : mGlobals(globals), mRegistryWasEmpty(registryWasEmpty)
    {
    }
    ~WitnessFactory() override
    {
        // Runs while the globals are being destroyed, and records whether both maps had already
        // been emptied at that moment.
        mRegistryWasEmpty = mGlobals.inUse.isEmpty() && mGlobals.released.isEmpty();
    }

private:
    const NamespaceGlobals& mGlobals;
    bool& mRegistryWasEmpty;
};

TEST(NamespaceGlobalsTeardown, RegistryIsEmptiedBeforeTheFactoryIsDeleted)
{
    // Starts false, so the test also fails if the factory is never deleted.
    bool registryWasEmpty = false;
    {
        NamespaceGlobals globals;
        globals.inUse["Run"] = {1, 2};
        globals.released["Run"] = {3};
        // Handed over last, with both maps filled, so that an empty registry seen by the
        // destructor can only come from the teardown.
        globals.factory = std::make_unique<WitnessFactory>(globals, registryWasEmpty);
    }
    EXPECT_TRUE(registryWasEmpty);
}

} // namespace
