/*
 * Tests the process-wide registry of sensor names directly, under concurrent use, and through the
 * device root. Each test draws a fresh UUID and builds its names from it, so entries left by
 * earlier tests cannot satisfy or break its checks. The first two register names themselves, while
 * the last only loads settings XML and expects the rebuilt sensor's name to turn up in the same
 * singleton.
 */
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/SensorNameRegistry.h"

#include <QDomDocument>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// The registry lives for the whole test program and keeps every name: each run of a test uses names
// of its own.
QString NameRegistryName(const QString& run, const char* text)
{
    // Only the literal's own placeholder is filled before the text is appended, so a "%1" inside
    // the text survives for the caller's later arg().
    return QStringLiteral("name registry %1: ").arg(run) + QLatin1String(text);
}

TEST(SensorNameRegistryTest, NamesAreKeptOnceInOrderAndComparedExactly)
{
    const QString run = QUuid::createUuid().toString();
    SensorNameRegistry& registry = SensorNameRegistry::GetInstance();
    EXPECT_EQ(&registry, &SensorNameRegistry::GetInstance());
    const QString first = NameRegistryName(run, "Temperature");
    const QString second = NameRegistryName(run, "Force");
    EXPECT_FALSE(registry.IsNameUsed(first));

    registry.RegisterName(first);
    registry.RegisterName(second);
    // The repeat comes after the second name, so the checks below show that it neither adds an
    // entry nor moves the first one to the end.
    registry.RegisterName(first);
    EXPECT_TRUE(registry.IsNameUsed(first));
    EXPECT_FALSE(registry.IsNameUsed(first.toUpper()));
    EXPECT_FALSE(registry.IsNameUsed(first + QLatin1Char(' ')));
    const QStringList names = registry.GetNames();
    EXPECT_EQ(names.count(first), 1);
    EXPECT_LT(names.indexOf(first), names.indexOf(second));
}

// Interfaces restore their sensors on the polling thread while requests ask on theirs.
TEST(SensorNameRegistryTest, ConcurrentRegistrationsAndQueriesLoseNothing)
{
    const QString run = QUuid::createUuid().toString();
    SensorNameRegistry& registry = SensorNameRegistry::GetInstance();
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    std::atomic<int> misses{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it; the references stay valid since the test waits
        // for the threads before its locals go.
        threads.emplace_back(QThread::create([&registry, &misses, &run, t] {
            for (int i = 0; i < kNames; ++i) {
                // Every thread registers the same names, so duplicates race each other.
                const QString name = NameRegistryName(run, "concurrent %1").arg(i);
                registry.RegisterName(name);
                if (!registry.IsNameUsed(name)) {
                    ++misses;
                }
                // Reads a name t places ahead, wrapping at the end: thread 3 at i = 199 asks for
                // 202 % 200 = 2. Another thread may not have registered it yet, so the answer is
                // not checked.
                registry.IsNameUsed(NameRegistryName(run, "concurrent %1").arg((i + t) % kNames));
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->wait(30000));
    }
    EXPECT_EQ(misses.load(), 0);
    const QStringList names = registry.GetNames();
    for (int i = 0; i < kNames; ++i) {
        EXPECT_EQ(names.count(NameRegistryName(run, "concurrent %1").arg(i)), 1) << i;
    }
}

class SensorNameRegistryRootTest : public BuiltServicesRootTest
{
};

// A saved experiment's sensor names become used as the root rebuilds its interfaces.
TEST_F(SensorNameRegistryRootTest, SensorsRestoredFromAnExperimentMakeTheirNamesUsed)
{
    const QString run = QUuid::createUuid().toString();
    const QString restored = NameRegistryName(run, "restored probe");
    const QString other = NameRegistryName(run, "never restored");
    // Establishes that the name is unused beforehand, so its later use can be put down to the
    // load.
    ASSERT_FALSE(SensorNameRegistry::GetInstance().IsNameUsed(restored));

    QDomDocument document;
    ASSERT_TRUE(document.setContent(
        QStringLiteral(
            "<Hardware><Interface Type=\"3\"><Channel Index=\"0\"><Sensor ID=\"4101\" Name=\"%1\"/>"
            "</Channel></Interface></Hardware>")
            .arg(restored)));
    EXPECT_EQ(mRoot->LoadSettings(document.documentElement()), 0);
    ASSERT_EQ(mRoot->GetSensors().size(), 1);
    EXPECT_EQ(mRoot->GetSensors().first()->GetName(), restored);
    EXPECT_TRUE(SensorNameRegistry::GetInstance().IsNameUsed(restored));
    EXPECT_FALSE(SensorNameRegistry::GetInstance().IsNameUsed(other));
}

} // namespace
