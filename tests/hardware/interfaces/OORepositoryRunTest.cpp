// A spectrometer found by the root's USB scan sampled through the root: its series at the selected
// wavelength and its latest spectra recorded into a run of the data engine's repository.
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/HardwareErrorLog.h"
#include "hardware/RepositoryRunMixin.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/spectrometer/OOInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "support/DataSetPairs.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedSpectrometer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// With the calibration below this pixel lies at 380 + 0.25 * 1662 = 795.5 nm. It indexes whole
// spectra directly, but recorded spectra start at pixel 6, so there it sits at index 1656.
constexpr int kPeakPixel = 1662;

// Each test gets a freshly plugged simulated device and its sensor. BeginRun must come before
// Recorded can find data, and nothing arrives unless PollUntil drives the root.
class OORepositoryRunTest : public WithRepositoryRun<BuiltServicesRootTest>
{
protected:
    void SetUp() override
    {
        WithRepositoryRun<BuiltServicesRootTest>::SetUp();
        // Wavelength 380 + 0.25 i nm: exact in binary, usable up to pixel 2281 (950.25 nm).
        QByteArray record(256, '\0');
        // Record layout, in host byte order: signature at bytes 0 to 3, the two header values at 4
        // to 7, the three coefficients at 8 to 31, and zeros up to 256. The zero third coefficient
        // keeps the wavelength scale linear.
        const uint32_t signature = 0x0CA1DA4A;
        const uint16_t header[2] = {3, 24};
        const double coefficients[3] = {380.0, 0.25, 0.0};
        std::memcpy(record.data(), &signature, 4);
        std::memcpy(record.data() + 4, header, 4);
        std::memcpy(record.data() + 8, coefficients, sizeof coefficients);
        mDevice->SetCalibrationRecord(record);
        mBus->Plug(QStringLiteral("1-1"), mDevice);
        mRoot->PollConnections();
        mRoot->PollConnections();
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (auto* spectrometer = dynamic_cast<OOInterface*>(interface)) {
                mSpectrometer = spectrometer;
            }
        }
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use both pointers
        // unchecked.
        ASSERT_NE(mSpectrometer, nullptr);
        mSpectrometer->SetSettlingTimes(0, 0);
        mSensor = mSpectrometer->GetChannels().value(0)->GetSensor();
        ASSERT_NE(mSensor, nullptr);
        // This period gives the 0.1 spacing of the series times checked below.
        ASSERT_EQ(mSensor->SetSamplePeriod(0.1), 0);
    }

    Halyx::IMeasurement* Measurement(int index) const { return mSensor->GetMeasurements(true).value(index); }
    // The pairs the run holds of the measurement so far.
    Pairs Recorded(int index) const
    {
        // A missing measurement or data set yields empty pairs, so a test can poll this before the
        // first value has been written.
        ZDataMeasurement* source = ZDataRepository::ToDataMeasurementObject(
            mRepository->GetSensorMeasurement(Measurement(index)->GetEUID()));
        const ZDataSet* set = source != nullptr ? source->GetDataSet(mRun) : nullptr;
        return set != nullptr ? PairsOf(*set) : Pairs();
    }
    void BeginRun()
    {
        // The collection opens before sampling starts, so that the run's id can be looked up and
        // checked first. The lookup uses run number 1, matching the name and number given here.
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        mRun = ZDataParameterManager::GetInstance()->GetRunId(1);
        ASSERT_FALSE(mRun.isNull());
        ASSERT_EQ(mRoot->StartSampling(false), 0);
    }
    bool PollUntil(const std::function<bool()>& done)
    {
        // The condition is tested after each sampling poll, so it sees whatever that poll
        // delivered.
        return WaitFor([&] {
            mRoot->PollSampling();
            return done();
        });
    }
    void EndRun()
    {
        // Sampling stops before the collection closes. mRun is kept, so the recorded pairs can
        // still be read afterwards.
        mRoot->StopSampling(true, false);
        mRepository->EndCollection();
    }
    // Scales counts so that 4095 reads as 100 percent.
    double Percent(int pixel) const { return mDevice->Counts(pixel) / 40.95; }

    // Kept by the test as well as plugged into the bus, so that it can compute expected values and
    // stall requests mid-run.
    std::shared_ptr<SimulatedSpectrometer> mDevice = std::make_shared<SimulatedSpectrometer>(0x0020);
    OOInterface* mSpectrometer = nullptr;
    Halyx::ISensor* mSensor = nullptr;
    QUuid mRun;
};

TEST_F(OORepositoryRunTest, ARunRecordsTheSeriesAtTheSelectedWavelengthAndTheLatestSpectra)
{
    // Dark, reference and run use three different integration times (10000, 100000 and 50000), so
    // that mixing them up would show in the expected values.
    ASSERT_TRUE(mSpectrometer->ApplyIntegrationTime(10000));
    ASSERT_TRUE(mSpectrometer->TakeDark());
    ASSERT_TRUE(mSpectrometer->ApplyIntegrationTime(100000));
    ASSERT_TRUE(mSpectrometer->TakeReference());
    const double dark = mSpectrometer->GetDarkSpectrum()[kPeakPixel];
    const double reference = mSpectrometer->GetReferenceSpectrum()[kPeakPixel];
    // Sent by the reading thread before its first read.
    ASSERT_TRUE(mSpectrometer->SetIntegrationTime(50000));
    // The offset follows the selection, yet the series is still expected from pixel 1662, whose
    // wavelength in the spectra becomes 796.0 nm.
    ASSERT_TRUE(mSpectrometer->SetSelectedWavelength(380.0 + 0.25 * kPeakPixel));
    ASSERT_TRUE(mSpectrometer->SetWavelengthOffset(0.5));

    BeginRun();
    EXPECT_TRUE(PollUntil([&] { return Recorded(0).size() >= 3 && Recorded(9).size() > 0; }));
    EndRun();
    EXPECT_EQ(mDevice->IntegrationTime(), 50000);

    const double intensity = Percent(kPeakPixel);
    // The ratio is stretched by 1.03 about one half, then clamped: 0.4 becomes 0.397, while 0.99
    // gives 1.0047 and is cut to 1. The floor of 0.001 keeps the logarithm finite and limits
    // measurement 2 to 3.
    const double fraction =
        std::clamp(((intensity - dark) / (reference - dark) - 0.5) * 1.03 + 0.5, 0.001, 1.0);
    const struct
    {
        int measurement;
        double value;
    } series[] = {
        {0, intensity},
        {1, intensity - dark},
        {2, -std::log10(fraction)},
        {3, 100.0 * fraction},
    };
    for (const auto& s : series) {
        SCOPED_TRACE(s.measurement);
        const Pairs recorded = Recorded(s.measurement);
        ASSERT_GE(recorded.size(), 3u);
        // Only the first three points are compared, at 0, 0.1 and 0.2, because the number recorded
        // depends on when polling stopped.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(recorded[i].first, 0.1 * double(i), 1e-9);
            EXPECT_NEAR(recorded[i].second, s.value, 1e-9);
        }
    }

    // The spectra hold the usable pixels from the seventh on, at their wavelengths plus the offset.
    const Pairs spectrum = Recorded(5);
    ASSERT_EQ(spectrum.size(), size_t(2281 - 6 + 1));
    EXPECT_DOUBLE_EQ(spectrum.front().first, 380.0 + 0.25 * 6 + 0.5);
    EXPECT_DOUBLE_EQ(spectrum.front().second, Percent(6));
    EXPECT_DOUBLE_EQ(spectrum[kPeakPixel - 6].first, 380.0 + 0.25 * kPeakPixel + 0.5);
    EXPECT_DOUBLE_EQ(spectrum[kPeakPixel - 6].second, intensity);
    const Pairs transmittance = Recorded(8);
    // Equal sizes make the index 1656 below valid here too.
    ASSERT_EQ(transmittance.size(), spectrum.size());
    EXPECT_NEAR(transmittance[kPeakPixel - 6].second, 100.0 * fraction, 1e-9);
}

// A sensor prepared while the root held new data (between runs) must not silence a later run that only
// the spectrometer records: the spectrometer prepares no measurement of its own.
TEST_F(OORepositoryRunTest, AHoldTakenBetweenRunsDoesNotSilenceASpectrometerRun)
{
    mRoot->SetMeasurementOption(true);
    mRoot->PrepareSensorForSampling(mSensor, 0);
    // Without this check the test could pass with no hold ever taken.
    ASSERT_TRUE(KorvoMeasurement::IsHoldingNewData());
    mRoot->SetMeasurementOption(false);
    BeginRun();
    EXPECT_TRUE(PollUntil([&] { return !Recorded(0).empty() && !Recorded(5).empty(); }));
    EndRun();
    EXPECT_FALSE(KorvoMeasurement::IsHoldingNewData());
}

TEST_F(OORepositoryRunTest, AFailedSpectrumReadRaisesTheHardwareErrorAndEndsAcquisition)
{
    HardwareErrorLog errors(*mRoot);
    BeginRun();
    // Waiting for a recorded spectrum first proves that acquisition worked before the stall.
    EXPECT_TRUE(PollUntil([&] { return !Recorded(5).empty(); }));
    mDevice->Stall(0x09, true);
    EXPECT_TRUE(PollUntil([&] { return !errors.mCodes.isEmpty(); }));
    // An empty list would give 0 here, so a missing error fails the comparison instead of reading
    // out of bounds.
    EXPECT_EQ(errors.mCodes.value(0), 2);
    EXPECT_FALSE(mSpectrometer->IsAcquiring());
    EndRun();
}

} // namespace
