// The repository names the measurements of sensors that the root's own scan finds on sensor-bus links:
// the two halves of a sensor pair, which carry the same names, are told apart by the link they sit on.
#include "PollingEngineFixture.h"

#include "data/api/ISensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <QDomDocument>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <memory>
#include <vector>

namespace {

// The sensors of the fixture: the two halves of a pair and one of the same kind in no pair.
constexpr uint16_t kLeftHalf = 2501;
constexpr uint16_t kRightHalf = 2502;
constexpr uint16_t kUnpaired = 4195;

struct PairCase
{
    const char* what;
    std::vector<uint16_t> sensors;
    bool qualified;
};

class SensorPairNamesTest : public PollingEngineTest, public ::testing::WithParamInterface<PairCase>
{
protected:
    void SetUp() override
    {
        StartPollingEngine(mBus, [] {
            EXPECT_TRUE(
                AddDatasheetFixture(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/sensor-pair.xml")));
        });
    }
    void TearDown() override
    {
        if (mEngineStarted) {
            OnWorker([] { RemoveFixtureSensors(); });
        }
        PollingEngineTest::TearDown();
    }

    // The process's datasheets as they were before the fixture's sensors came.
    static void RemoveFixtureSensors()
    {
        QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
        QDomElement sensors = document.documentElement().firstChildElement(QStringLiteral("Sensors"));
        for (QDomElement e = sensors.firstChildElement(); !e.isNull();) {
            const QDomElement next = e.nextSiblingElement();
            const int id = e.attribute(QStringLiteral("ID")).toInt();
            if (id == kLeftHalf || id == kRightHalf || id == kUnpaired) {
                sensors.removeChild(e);
            }
            e = next;
        }
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }

    // Plugs one single-port link per entry, that sensor on its port; waits until the root's own polls
    // have made them all and the repository holds every measurement.
    bool PlugLinks(const std::vector<uint16_t>& ids)
    {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto device = std::make_shared<SimulatedModulonDevice>(2, 1);
            device->PlugSensor(0, ids[i]);
            mBus->Plug(QStringLiteral("1-%1").arg(i + 4), device);
            mDevices.push_back(device);
        }
        return WaitOnWorker([&] {
            const auto sensors = KorvoHardware::GetInstance()->GetSensors();
            if (sensors.size() != static_cast<int>(ids.size())) {
                return false;
            }
            for (const Halyx::ISensor* sensor : sensors) {
                const auto measurements = sensor->GetMeasurements(false);
                if (measurements.isEmpty()) {
                    return false;
                }
                for (const Halyx::IMeasurement* measurement : measurements) {
                    if (ZData::GetRepository()->GetSensorMeasurement(measurement->GetEUID()) == nullptr) {
                        return false;
                    }
                }
            }
            return true;
        });
    }
    // Whether each visible measurement of the root's sensors shows its sensor's name.
    static std::vector<bool> Qualifiers()
    {
        std::vector<bool> shown;
        OnWorker([&] {
            for (const Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
                for (const Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
                    const ZData::IDataSource* source =
                        ZData::GetRepository()->GetSensorMeasurement(measurement->GetEUID());
                    shown.push_back(source != nullptr && source->GetShowChannelLabel());
                }
            }
        });
        return shown;
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::vector<std::shared_ptr<SimulatedModulonDevice>> mDevices;
};

TEST_P(SensorPairNamesTest, TheMeasurementsOfLikeSensorsOnTwoLinksShowTheirSensorNamesOnlyForAPair)
{
    const PairCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(PlugLinks(c.sensors));
    const std::vector<bool> shown = Qualifiers();
    ASSERT_EQ(shown.size(), c.sensors.size());
    for (bool qualified : shown) {
        EXPECT_EQ(qualified, c.qualified);
    }
}

// The same port of two links: the measurements carry the same names and the same sensor name.
INSTANTIATE_TEST_SUITE_P(Links, SensorPairNamesTest,
                         ::testing::Values(PairCase{"both halves of a pair", {kLeftHalf, kRightHalf}, true},
                                           PairCase{"one half on each link", {kLeftHalf, kLeftHalf}, true},
                                           PairCase{"a sensor in no pair", {kUnpaired, kUnpaired}, false}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                             return std::to_string(info.index);
                         });

} // namespace
