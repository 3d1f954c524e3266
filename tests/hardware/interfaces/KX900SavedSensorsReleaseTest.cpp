// Saved sensors whose file gives them one EUID, or none, are each their own object: when the universal
// interface lets go of its channels every one of them is announced and deleted, and every output is
// left at 0 V on the device.
#include "hardware/interfaces/KX900RootFixture.h"
#include "hardware/interfaces/kx900/KX900Parts.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class KX900SavedSensorsReleaseTest : public KX900RootTest
{
};

TEST_F(KX900SavedSensorsReleaseTest, SensorsSavedWithOneOrNoEuidAreEachReleasedAndTheOutputLeftAtZero)
{
    for (const char* fixture : {"shared-euid.xml", "no-euid.xml"}) {
        SCOPED_TRACE(fixture);
        QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/hardware/") + QLatin1String(fixture));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QDomDocument document;
        ASSERT_TRUE(document.setContent(file.readAll()));
        ASSERT_EQ(mRoot->LoadSettings(document.documentElement()), 0);

        // The device takes the saved interface.
        auto device = std::make_shared<SimulatedKX900>();
        KX900Interface* universal = PlugUniversal(device);
        ASSERT_NE(universal, nullptr);
        Halyx::ISensor* first = universal->GetChannels().value(4)->GetSensor();
        Halyx::ISensor* second = universal->GetChannels().value(35)->GetSensor();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(first, second);
        EXPECT_EQ(first->GetEUID(), second->GetEUID());
        // The user switches on the saved output.
        auto* output = dynamic_cast<KorvoOutput*>(universal->GetChannels().value(35)->GetOutput());
        ASSERT_NE(output, nullptr);
        ASSERT_TRUE(output->SetEnabled(true));
        ASSERT_EQ(device->Register(KX900Parts::kOutAmplitude, 35), 2500000u);

        Record();
        Take();
        universal->ReleaseChannels();
        EXPECT_EQ(
            Take().filter(QStringLiteral("SensorRemoved")),
            (QStringList{QStringLiteral("SensorRemoved first"), QStringLiteral("SensorRemoved second")}));
        EXPECT_EQ(device->Register(KX900Parts::kOutAmplitude, 35), 0u);
        Restart();
    }
}

} // namespace
