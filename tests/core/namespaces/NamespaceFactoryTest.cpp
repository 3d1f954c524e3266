/*
 * Checks how namespace factories turn a namespace and number into a display name, and which
 * substitute texts they give for null, missing and monitored objects. The plain factory starts
 * without formats, while the program's factory fills them partly from the localized dictionary, so
 * the dictionary language must be chosen before it is built. Whether a name is free is decided by
 * a query function installed for the whole process. The last test covers the shared factory
 * instance and its life cycle.
 */
#include "core/namespaces/TavikNameSpaceFactory.h"

#include "core/strings/FixtureStringsFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

class NamespaceFactory : public DictionaryTest
{
protected:
    void TearDown() override
    {
        DictionaryTest::TearDown();
        // The query is global and a test installs a lambda that refers to its own local variable.
        // Removing it here keeps later tests from calling into a dead stack frame.
        Namespaces::SetNameInUseQuery(nullptr);
    }
};

TEST_F(NamespaceFactory, PlainFactoryHasNoFormats)
{
    Namespaces::ZNamespaceFactory plain;
    EXPECT_EQ(plain.GetNullIdName("Run"), "Bad namespace type");
    EXPECT_EQ(plain.GetMissingName("Run"), "*");
    EXPECT_EQ(plain.GetMonitorName("Run"), "*");
    EXPECT_EQ(plain.GetDefaultName(ZNumberedObjectID("Run", 2)), "");
    EXPECT_TRUE(plain.IsNameAvailable("anything"));
    // The last argument permits adding a format. With false an unknown namespace is refused, but
    // an existing entry can still be replaced, as "Lap %1" does below.
    EXPECT_FALSE(plain.SetNameFormat("Run", "R%1", false));
    EXPECT_EQ(plain.GetDefaultName(ZNumberedObjectID("Run", 2)), "");
    EXPECT_TRUE(plain.SetNameFormat("Run", "R%1", true));
    EXPECT_TRUE(plain.SetNameFormat("Run", "Lap %1", false));
    EXPECT_EQ(plain.GetDefaultName(ZNumberedObjectID("Run", 2)), "Lap 2");
}

TEST_F(NamespaceFactory, ProgramFactoryNames)
{
    TavikNameSpaceFactory factory;
    struct Case
    {
        const char* nameSpace;
        int number;
        QString name;
    };
    const Case cases[] = {
        {"WorkbookPage", 2, "Page #2"},
        {"TextEntry", 7, ""},
        {"Run", 3, "Run 3"},                  // dictionary string 20202, "%d" made "%1"
        {"UserEnteredData", 4, "Data Set 4"}, // dictionary string 32005
        {"Trial", 1, "Trial #1"},
        {"CalibrationRun", 12, "Calibration Run #12"},
        {"SGSwitchExp", 2, "SwitchOut2"},
        {"Unknown", 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(factory.GetDefaultName(ZNumberedObjectID(c.nameSpace, c.number)), c.name) << c.nameSpace;
    }
    LogCapture log;
    // This format has no place for the number, so 5 is dropped. The empty log shows that this
    // happens without a warning.
    EXPECT_EQ(factory.GetDefaultName(ZNumberedObjectID("Calculation", 5)), "Calc%");
    EXPECT_TRUE(log.Lines().isEmpty());

    EXPECT_EQ(factory.GetNullIdName("Run"), "?No Run?");
    // Namespace names are matched with case: "run" is not "Run".
    EXPECT_EQ(factory.GetNullIdName("run"), "Bad namespace type");
    EXPECT_EQ(factory.GetMissingName("Run"), "?No Run?");
    EXPECT_EQ(factory.GetMissingName("Trial"), "*");
    EXPECT_EQ(factory.GetMonitorName("Run"), "?Monitor Run?");
    EXPECT_EQ(factory.GetMonitorName("Trial"), "*");
}

TEST_F(NamespaceFactory, ProgramFactoryFollowsTheDictionaryLanguage)
{
    files.localeFile = QStringLiteral(LUMORA_FIXTURES_DIR "/language/choice_dex.json");
    // Dropping the loaded strings makes the next use read the newly set locale file.
    ZLocalizedStrings::DestroyInstance();
    TavikNameSpaceFactory factory;
    EXPECT_EQ(factory.GetDefaultName(ZNumberedObjectID("Run", 3)), "Lauf 3");
}

TEST_F(NamespaceFactory, NameAvailabilityAsksTheRepository)
{
    TavikNameSpaceFactory factory;
    EXPECT_TRUE(factory.IsNameAvailable("Temperature"));
    int askedKind = -1;
    Namespaces::SetNameInUseQuery([&](const QString& name, int kind) {
        askedKind = kind;
        return name == "Temperature";
    });
    // The query answers whether a name is in use, so its result is inverted here. Without a query,
    // as above, the name counts as free.
    EXPECT_FALSE(factory.IsNameAvailable("Temperature"));
    EXPECT_TRUE(factory.IsNameAvailable("Pressure"));
    EXPECT_EQ(askedKind, 2);
}

TEST_F(NamespaceFactory, TheFirstInstalledFactoryStays)
{
    // Creating a number installs a plain factory as a side effect. The later CreateInstance() must
    // not replace it, which the plain "Bad namespace type" answer confirms.
    ZNumberedObjectID::Create("Run");
    Namespaces::ZNamespaceFactory* first = Namespaces::ZNamespaceFactory::GetInstance();
    TavikNameSpaceFactory::CreateInstance();
    EXPECT_EQ(Namespaces::ZNamespaceFactory::GetInstance(), first);
    EXPECT_EQ(first->GetNullIdName("Run"), "Bad namespace type");
    first->Start();
    first->Reset();
    first->Shutdown();
    // Number 1 was in use before these calls, so the life cycle must have emptied the registry.
    EXPECT_EQ(ZNumberedObjectID::GetInUseNumbers("Run"), QList<int32_t>{});
}

} // namespace
