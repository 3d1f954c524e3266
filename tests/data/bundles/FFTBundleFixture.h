#pragma once

#include "data/adapters/ZDataInput.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundleFFT.h"

#include <cmath>
#include <vector>

// FFT bundles made by the repository's factory, each with its time bundle from the two-dimensional
// factory, over recorded runs of (time, value) points.
class FFTBundleTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundle2D::RegisterBundleClass();
        ZDataBundleFFT::RegisterBundleClass();
    }
    void TearDown() override
    {
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleFFT, BundleClassMaker{});
    }

    ZDataBundleFFT* MakeFFT()
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundleFFT(&mOwner);
        auto* bundle = dynamic_cast<ZDataBundleFFT*>(made);
        EXPECT_NE(bundle, nullptr);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        return bundle;
    }

    // count samples at rate fs of amplitude * sin(2 pi bin i / size) + offset, recorded as run 1.
    ZDataSet* RecordSine(uint32_t count, double fs, uint32_t bin, uint32_t size, double amplitude,
                         double offset = 0.0)
    {
        std::vector<double> times(count);
        std::vector<double> values(count);
        for (uint32_t i = 0; i < count; ++i) {
            times[i] = i / fs;
            values[i] = offset + amplitude * std::sin(2.0 * M_PI * bin * i / size);
        }
        return AddSeries(times, values);
    }

    // Connects the measured input to the run and waits until the time bundle has aligned it.
    static bool Connect(ZDataBundleFFT& bundle, const ZDataSet* run)
    {
        bundle.SetInputSource(1, TokenOf(run));
        return bundle.GetTimeBundle() != nullptr && Pump(*bundle.GetTimeBundle());
    }

    // The published amplitudes, point by point.
    static std::vector<double> Amplitudes(const ZDataBundleFFT& bundle)
    {
        std::vector<double> out;
        ZStoredValue value;
        for (uint32_t i = 0; i < bundle.GetAmplitudeOutput()->GetCount(); ++i) {
            bundle.GetAmplitudeOutput()->GetValue(i, value);
            out.push_back(value.GetValue());
        }
        return out;
    }
    // The point of the largest published amplitude.
    static int PeakPoint(const ZDataBundleFFT& bundle)
    {
        const std::vector<double> amplitudes = Amplitudes(bundle);
        int peak = -1;
        for (size_t i = 0; i < amplitudes.size(); ++i) {
            if (peak < 0 || amplitudes[i] > amplitudes[peak]) {
                peak = static_cast<int>(i);
            }
        }
        return peak;
    }
};
