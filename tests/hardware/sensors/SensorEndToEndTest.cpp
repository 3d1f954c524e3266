#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "hardware/KorvoHardware.h"
#include "hardware/sensors/DatasheetSensorFactory.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "hardware/sensors/SensorEndToEndFakes.h"

#include "data/parameters/ZDataParameterManager.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The data engine's repository over the real root, which makes its sensors from our datasheet database
// as the engine start installs it.
class SensorEndToEndTest : public RepositoryTest
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }

    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        KorvoHardwareServices services;
        services.sensorFactory = std::make_unique<DatasheetSensorFactory>();
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        RepositoryTest::SetUp();
    }
    void TearDown() override
    {
        RepositoryTest::TearDown();
        mInterface.mChannel.SetSensor(nullptr);
        mSensor.reset();
        KorvoHardware::DestroyInstance();
    }

    // The sensor of the id, on the interface's port and announced to the repository.
    KorvoSensor* Connect(int32_t id)
    {
        mSensor.reset(mRoot->NewSensorFromDatasheet(id));
        if (mSensor == nullptr) {
            return nullptr;
        }
        mInterface.Place(mSensor.get());
        mRoot->AnnounceSensor(mSensor.get());
        return mSensor.get();
    }

    SourceClassKeeper mKeeper;
    KorvoHardware* mRoot = nullptr;
    RawBlockInterface mInterface;
    std::unique_ptr<KorvoSensor> mSensor;
};

// Raw two-byte analog fields as the raw macro reads them: a signed 32-bit count over 2^30 / 10 volts.
double RawVolts(uint16_t sample)
{
    return static_cast<int32_t>(static_cast<uint32_t>(sample) << 15) / 107374182.4;
}

// The temperature probe's datasheet line through (0.5 V, -40 C) and (4.5 V, 135 C).
double Celsius(uint16_t sample)
{
    const double slope = (135.0 - -40.0) / (4.5 - 0.5);
    const double intercept = ((-40.0 + 135.0) - slope * (0.5 + 4.5)) * 0.5;
    return slope * RawVolts(sample) + intercept;
}

TEST_F(SensorEndToEndTest, RawBlocksOfADatasheetSensorBecomeCalibratedValuesOfARun)
{
    KorvoSensor* sensor = Connect(4101);
    ASSERT_NE(sensor, nullptr) << "the datasheet database lacks the temperature probe";
    KorvoMeasurement* temperature = sensor->FindMeasurement(2);
    ASSERT_NE(temperature, nullptr);
    ASSERT_EQ(sensor->GetSampleSize(), 2);
    ASSERT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.5);
    auto* run =
        ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(temperature->GetEUID()));
    ASSERT_NE(run, nullptr) << "the announced temperature got no sensor measurement";
    // The raw voltage is internal: the repository makes no source of it.
    EXPECT_EQ(mRepository->GetSensorMeasurement(sensor->FindMeasurement(1)->GetEUID()), nullptr);

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
    ASSERT_FALSE(runID.isNull());
    sensor->PrepareForSampling();
    // A block, a block with half a sample at its end (dropped), and one more.
    const std::vector<std::vector<uint16_t>> blocks = {{3277, 6554, 9830}, {13107}, {16384, 0}};
    ASSERT_TRUE(mInterface.Deliver(blocks[0]));
    std::vector<uint8_t> partial = {0x33, 0x33, 0x7F};
    ASSERT_TRUE(mInterface.DeliverBytes(partial.data(), static_cast<int32_t>(partial.size()), false));
    ASSERT_TRUE(mInterface.Deliver(blocks[2]));
    mRepository->EndCollection();

    Pairs expected;
    double time = 0.0;
    for (const auto& block : blocks) {
        for (uint16_t sample : block) {
            expected.emplace_back(time, Celsius(sample));
            time += 0.5;
        }
    }
    ZDataSet* recorded = run->GetDataSet(runID);
    ASSERT_NE(recorded, nullptr);
    const Pairs actual = PairsOf(*recorded);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << i;
    }
}

} // namespace
