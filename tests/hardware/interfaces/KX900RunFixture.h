#pragma once

#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/repository/ZDataRepository.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/DataSetPairs.h"
#include "support/WaitFor.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/KX900StreamParts.h"
#include "support/devices/SimulatedKX900.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>

// The root on the services the engine start builds, with the engine's repository, so that samples
// become a run.
class KX900RunRootTest : public RepositoryTest
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }

    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        HardwareBackends backends;
        backends.usbHost = mBus;
        KorvoHardwareServices services = BuildHardwareServices(std::move(backends));
        AdjustServices(services);
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        RepositoryTest::SetUp();
    }
    void TearDown() override
    {
        RepositoryTest::TearDown();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }
    // What a test changes in the built services before the root starts.
    virtual void AdjustServices(KorvoHardwareServices&) {}

    SourceClassKeeper mKeeper;
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    KorvoHardware* mRoot = nullptr;
};

// Two blocks of a 100 Hz port voltage in codes of 1/3276.8 V, the first cut inside its header and its
// payload, and the run they give; shared by the universal interface's run tests over each link.
inline void QueueKX900VoltageBlocks(SimulatedKX900& device)
{
    device.SplitStreamReads({3, 5});
    device.QueueStream(KX900Stream::AsBytes(KX900Stream::Block(1, KX900Stream::Halves({16384, 8192, 0}))));
    device.QueueStream(KX900Stream::AsBytes(KX900Stream::Block(1, KX900Stream::Halves({3277 * 2}))));
}

inline void ExpectKX900VoltageRun(const Pairs& values)
{
    ASSERT_EQ(values.size(), 4u);
    EXPECT_DOUBLE_EQ(values[0].second, 5.0);
    EXPECT_DOUBLE_EQ(values[1].second, 2.5);
    EXPECT_DOUBLE_EQ(values[2].second, 0.0);
    EXPECT_NEAR(values[3].second, 2.0, 1e-3);
    EXPECT_NEAR(values[3].first - values[0].first, 0.03, 1e-9);
}

// One run of the probe's voltage while the device streams the two blocks; whileSampling looks at the
// device once sampling has started. Empty, with a failure, when the run did not fill.
inline Pairs RecordKX900VoltageRun(ZDataRepository& repository, KorvoHardware& root, KorvoSensor& probe,
                                   SimulatedKX900& device, const std::function<void()>& whileSampling)
{
    KorvoMeasurement* voltage = probe.FindMeasurement(2);
    auto* run =
        voltage != nullptr
            ? ZDataRepository::ToDataMeasurementObject(repository.GetSensorMeasurement(voltage->GetEUID()))
            : nullptr;
    if (run == nullptr) {
        ADD_FAILURE() << "the probe has no voltage run";
        return {};
    }
    repository.BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
    EXPECT_EQ(root.StartSampling(false), 0);
    whileSampling();
    QueueKX900VoltageBlocks(device);
    const bool filled = WaitFor([&] {
        root.PollSampling();
        ZDataSet* set = run->GetDataSet(runID);
        return set != nullptr && set->GetCount() >= 4;
    });
    root.StopSampling(false, false);
    repository.EndCollection();
    EXPECT_TRUE(filled) << "the run did not fill";
    return filled ? PairsOf(*run->GetDataSet(runID)) : Pairs();
}
