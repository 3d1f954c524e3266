// The serial-family interfaces found by the root's scan on the simulated USB bus, their samples
// recorded into a run of the data engine's repository, made after the root as the engine start makes it.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/RepositoryRunMixin.h"
#include "hardware/interfaces/AnalogProbeDatasheets.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/kx100/KX100Interface.h"
#include "hardware/interfaces/kx300/KX300Interface.h"
#include "support/DataSetPairs.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedKX100.h"
#include "support/devices/SimulatedKX300.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cfloat>
#include <functional>
#include <memory>

namespace {

// Both tests take the same path: plug the device, poll so that the root finds it, add a sensor,
// set its period, record a run and compare the pairs.
class KxRepositoryRunTest : public WithRepositoryRun<WithAnalogProbe<BuiltServicesRootTest>>
{
protected:
    // Gives the first interface of the type in the root's order, or null if the scan found none,
    // so callers check the result before using it.
    template <class T> T* FindInterface() const
    {
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (auto* found = dynamic_cast<T*>(interface)) {
                return found;
            }
        }
        return nullptr;
    }

    // Records run 1 while the device sends its samples; the pairs of the measurement's data set in the
    // run once it holds count of them.
    Pairs RecordRun(Halyx::IMeasurement* measurement, size_t count, const std::function<void()>& send)
    {
        // The collection has to begin before the run's id is asked for, and sampling has to start
        // before the device sends.
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        const QUuid run = ZDataParameterManager::GetInstance()->GetRunId(1);
        EXPECT_FALSE(run.isNull());
        EXPECT_EQ(mRoot->StartSampling(false), 0);
        send();
        Pairs recorded;
        // Looks the measurement and its data set up afresh on each call, so a set that appears
        // later is still found. Until then the pairs are empty.
        const auto stored = [&] {
            ZDataMeasurement* source = ZDataRepository::ToDataMeasurementObject(
                mRepository->GetSensorMeasurement(measurement->GetEUID()));
            const ZDataSet* set = source != nullptr ? source->GetDataSet(run) : nullptr;
            recorded = set != nullptr ? PairsOf(*set) : Pairs();
            return recorded.size() >= count;
        };
        // Failures here are EXPECTs, because gtest's ASSERTs cannot be used in a function that
        // returns a value. After a timeout the run is therefore still closed, and the pairs seen
        // last are returned.
        EXPECT_TRUE(WaitFor([&] {
            mRoot->PollSampling();
            return stored();
        })) << recorded.size();
        // Sampling stops while the collection is still open. The pairs returned are those of the
        // last look, taken before this.
        mRoot->StopSampling(true, false);
        mRepository->EndCollection();
        return recorded;
    }
    static void ExpectRegular(const Pairs& recorded, size_t count, double period, double value)
    {
        // Must stop here on a wrong size, or the loop would index past the end. It also catches
        // surplus samples, as the wait is content with count or more.
        ASSERT_EQ(recorded.size(), count);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            // Times count from 0 at the start of the run: ten samples at 0.01 s lie at 0 to 0.09
            // s.
            EXPECT_NEAR(recorded[i].first, double(i) * period, 1e-9);
            EXPECT_NEAR(recorded[i].second, value, 1e-3);
        }
    }
};

TEST_F(KxRepositoryRunTest, TheKX300sBuiltInVoltageIsRecordedIntoARun)
{
    auto device = std::make_shared<SimulatedKX300Usb>();
    mBus->Plug(QStringLiteral("1-2"), device);
    mRoot->PollConnections();
    auto* kx300 = FindInterface<KX300Interface>();
    ASSERT_NE(kx300, nullptr);
    Halyx::ISensor* builtIn = kx300->AddSensor({kx300->GetChannels().value(3)}, 20302, 0, 0);
    ASSERT_NE(builtIn, nullptr);
    ASSERT_EQ(builtIn->SetSamplePeriod(0.01), 0);
    device->Device().SetInput(5, 2.0);

    // The samples are sent from inside RecordRun, once sampling has started; the 2.0 set above
    // must come back in each pair.
    const Pairs recorded = RecordRun(builtIn->GetMeasurementByID(1), 10, [&] { device->Stream(10); });
    ExpectRegular(recorded, 10, 0.01, 2.0);
}

TEST_F(KxRepositoryRunTest, TheKX100sAnalogProbeIsRecordedIntoARun)
{
    auto device = std::make_shared<FakeKX100BridgeDevice>();
    device->Device().StartInMain(125000);
    mBus->Plug(QStringLiteral("1-4"), device);
    mRoot->PollConnections();
    auto* kx100 = FindInterface<KX100Interface>();
    ASSERT_NE(kx100, nullptr);
    Halyx::ISensor* probe =
        kx100->AddSensor({kx100->GetChannels().value(0)}, AnalogProbeDatasheet::kId, 0, 0);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(probe->SetSamplePeriod(0.01), 0);
    device->Device().SetInputs({8192});

    const Pairs recorded = RecordRun(probe->GetMeasurementByID(1), 10, [&] { device->StreamSamples(10); });
    // An input of 8192 reads as 8192 / 3276.8 = 2.5.
    ExpectRegular(recorded, 10, 0.01, 8192 / 3276.8);
}

} // namespace
