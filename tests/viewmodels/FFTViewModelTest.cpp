#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataBundleFFT.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "hardware/KorvoHardware.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "support/WaitFor.h"
#include "viewmodels/graph/FFTViewModel.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kFftRate = 100.0;
constexpr double kFftTone = 12.5;
constexpr double kFftAmplitude = 3.0;

JsonValue FftTriggerOptions(double postTrigger)
{
    return {{"SwitchingDataSource", "{00000000-0000-0000-0000-000000000000}"},
            {"Threshold", {{"UnitType", 1536}, {"Value", 1.5}}},
            {"TriggerMode", 2},
            {"FrameMode", 1},
            {"DataLength", {{"PreTrigger", 0.01}, {"PostTrigger", postTrigger}}},
            {"OneShot", false},
            {"SampleRate", {{"Value", 100}, {"UnitType", 7936}}}};
}

// A spectrum display on the running engine over a recorded run of a known sine.
class FFTViewModelTest : public GraphRequestsTest
{
protected:
    int GraphType() const override { return 8; }

    FFTViewModel* Spectrum() const { return dynamic_cast<FFTViewModel*>(Object()); }

    // A time-based measurement whose run 1 holds count samples of the sine at 100 per second; its EUID.
    static std::string RecordSine(int count = 512)
    {
        std::string id;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* repository = dynamic_cast<ZDataRepository*>(ZData::GetRepository());
            ASSERT_NE(repository, nullptr);
            auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
            repository->AddDataSource(source->GetDataSourceInterface());
            const QUuid run = QUuid::createUuid();
            source->CreateDataSetWithStorages(1, 1, run, QStringLiteral("Run 1"), 1, false,
                                              ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                              ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                              0.0);
            ZDataSet* dataSet = source->GetDataSet(run);
            ASSERT_NE(dataSet, nullptr);
            for (int i = 0; i < count; ++i) {
                const double t = i / kFftRate;
                dataSet->AppendValue(ZStoredValue(t),
                                     ZStoredValue(kFftAmplitude * std::sin(2.0 * M_PI * kFftTone * t)));
            }
            id = source->GetEUID().toString().toStdString();
        });
        return id;
    }

    // The spectrum's points (frequency, amplitude) once it has some.
    std::vector<std::pair<double, double>> Points(const std::string& dataInterface)
    {
        const QUuid id = QUuid::fromString(QString::fromStdString(dataInterface));
        std::vector<std::pair<double, double>> points;
        const auto read = [&] {
            points.clear();
            auto* bundle = dynamic_cast<ZData::IDataBundle2D*>(Object()->GetDataInterface(id));
            ASSERT_NE(bundle, nullptr);
            for (uint32_t i = 0; i < bundle->GetPointCount(); ++i) {
                ZStoredValue x;
                ZStoredValue y;
                bundle->GetDataPoint(i, x, y);
                points.emplace_back(x.GetRealOrNaN(), y.GetRealOrNaN());
            }
        };
        WaitFor(
            [&] {
                RunOn(DataEngineController::GetWorker(), read);
                return points.size() > 8;
            },
            10000);
        return points;
    }
    static std::pair<double, double> Peak(const std::vector<std::pair<double, double>>& points)
    {
        std::pair<double, double> peak{0.0, -1.0};
        for (const auto& point : points) {
            peak = point.second > peak.second ? point : peak;
        }
        return peak;
    }

    // A dependent axis on a recorded sine with run 1 connected; the ids of the axis and data interface.
    std::pair<std::string, std::string> ShowSine()
    {
        const std::string sine = RecordSine();
        const std::string axis = AddDependentAxis(sine, 0, AddPlotArea());
        return {axis, Connect(axis, 1)};
    }
};

TEST_F(FFTViewModelTest, TheSpectrumPeaksAtTheSineFrequencyRawAndNormalised)
{
    // Plain variables rather than a structured binding: lambdas capture them.
    const auto shown = ShowSine();
    const std::string axis = shown.first;
    const std::string dataInterface = shown.second;
    ASSERT_FALSE(dataInterface.empty());

    const auto raw = Points(dataInterface);
    ASSERT_GT(raw.size(), 8u);
    const auto rawPeak = Peak(raw);
    const double resolution = raw[1].first - raw[0].first;
    EXPECT_NEAR(rawPeak.first, kFftTone, resolution);
    EXPECT_GT(rawPeak.second, 1.5);

    EXPECT_EQ(Request({{"Function", 26}, {"NormalizeData", true}}), JsonValue::object());
    std::vector<std::pair<double, double>> normalised;
    WaitFor(
        [&] {
            normalised = Points(dataInterface);
            return !normalised.empty() && std::fabs(Peak(normalised).second - 1.0) < 1e-9;
        },
        10000);
    const auto normalisedPeak = Peak(normalised);
    EXPECT_NEAR(normalisedPeak.first, kFftTone, resolution);
    EXPECT_NEAR(normalisedPeak.second, 1.0, 1e-9);

    // The anchor is the middle of the spectrum.
    const JsonValue anchor = Request(
        {{"Function", 11}, {"AxisID", axis}, {"DataInterfaceID", dataInterface}, {"GetSlope", false}});
    ASSERT_TRUE(anchor.is_object()) << anchor.dump();
    EXPECT_EQ(anchor["DataIndex"], static_cast<int>(normalised.size() / 2));
    EXPECT_DOUBLE_EQ(anchor["AnchorPointX"].get<double>(), normalised[normalised.size() / 2].first);
}

TEST_F(FFTViewModelTest, NormalisingReachesEveryBundleAndLaterOnes)
{
    const auto [axis, first] = ShowSine();
    const std::string other = RecordSine(64);
    const std::string secondAxis = AddDependentAxis(other, 0, AddPlotArea());
    const std::string second = Connect(secondAxis, 1);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    const auto normalisationOf = [&](const std::string& id) {
        bool on = false;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* bundle = dynamic_cast<ZData::IDataBundleFFT*>(
                Object()->GetDataInterface(QUuid::fromString(QString::fromStdString(id))));
            ASSERT_NE(bundle, nullptr);
            on = bundle->GetNormalization();
        });
        return on;
    };
    // A missing or wrongly typed flag changes nothing and is still answered.
    EXPECT_EQ(Request({{"Function", 26}}), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 26}, {"NormalizeData", 1}}), JsonValue::object());
    EXPECT_FALSE(normalisationOf(first));

    EXPECT_EQ(Request({{"Function", 26}, {"NormalizeData", true}}), JsonValue::object());
    EXPECT_TRUE(normalisationOf(first));
    EXPECT_TRUE(normalisationOf(second));
    const std::string third = Connect(AddDependentAxis(RecordSine(32), 0, AddPlotArea()), 1);
    ASSERT_FALSE(third.empty());
    EXPECT_TRUE(normalisationOf(third));
}

TEST_F(FFTViewModelTest, RequestsOfItsOwnAnswerOrStaySilent)
{
    const struct
    {
        JsonValue params;
        JsonValue result;
    } cases[] = {
        {{{"Function", 0}}, true},
        {{{"Function", "26"}}, true},
        {{{"Function", 34}}, true},
        {{{"Function", 34}, {"measurementEUID", 5}}, true},
        {{{"Function", 34}, {"measurementEUID", "{6b1d8d3e-5c1e-4a59-9b2f-2d0f6a9e0d11}"}}, {{"Period", 0}}},
        {{{"Function", 34}, {"measurementEUID", "not an id"}}, {{"Period", 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Request(c.params), c.result) << c.params.dump();
    }
    // A spectrum without points answers an empty anchor; the graph's checks still hold.
    const std::string axis = AddDependentAxis(RecordSine(0), 0, AddPlotArea());
    const std::string dataInterface = Connect(axis, 1);
    EXPECT_EQ(Request({{"Function", 11}, {"AxisID", axis}, {"DataInterfaceID", dataInterface}}),
              JsonValue::object());
    EXPECT_EQ(Request({{"Function", 11},
                       {"AxisID", axis},
                       {"DataInterfaceID", "{6b1d8d3e-5c1e-4a59-9b2f-2d0f6a9e0d11}"}}),
              ConnectError(11, 25));
}

TEST_F(FFTViewModelTest, RunsUntriggeredAndSavesTheNormaliseFlag)
{
    // Plain variables rather than a structured binding: lambdas capture them.
    const auto shown = ShowSine();
    const std::string axis = shown.first;
    const std::string dataInterface = shown.second;
    ASSERT_FALSE(dataInterface.empty());
    // A long post-trigger length would make a scope deliver frames as they come; the spectrum keeps 1.
    ASSERT_TRUE(Request({{"Function", 19}, {"TriggerOptions", FftTriggerOptions(0.9)}}).is_object());
    Request({{"Function", 26}, {"NormalizeData", true}});
    const std::string other = Create(8);
    ASSERT_FALSE(other.empty());
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_EQ(Spectrum()->ChooseFrameMode(Spectrum()->GetTriggerOptions()), 1);
        EXPECT_EQ(Spectrum()->GetBundleFrameMode(), 0);
        auto* state = static_cast<KorvoTriggerState*>(KorvoHardware::GetInstance()->GetTriggerState());
        EXPECT_EQ(state->GetTriggerMode(), 0);

        QDomDocument document;
        QDomElement saved = document.createElement(QStringLiteral("ViewModel"));
        document.appendChild(saved);
        Spectrum()->SaveToXml(saved);
        EXPECT_FALSE(saved.firstChildElement(QStringLiteral("Trigger")).isNull());
        const QDomElement flag = saved.firstChildElement(QStringLiteral("FFTNormalizeData"));
        EXPECT_EQ(flag.attribute(QStringLiteral("FFTNormalizeData")), QStringLiteral("1"));

        auto* loaded = dynamic_cast<FFTViewModel*>(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(other))));
        ASSERT_NE(loaded, nullptr);
        EXPECT_FALSE(loaded->GetFFTNormalizeData());
        loaded->LoadFromXml(saved);
        EXPECT_TRUE(loaded->GetFFTNormalizeData());
        EXPECT_EQ(state->GetTriggerMode(), 0);
        // An empty attribute leaves the flag; other text reads as false.
        QDomElement child = saved.firstChildElement(QStringLiteral("FFTNormalizeData"));
        child.setAttribute(QStringLiteral("FFTNormalizeData"), QString());
        loaded->LoadFromXml(saved);
        EXPECT_TRUE(loaded->GetFFTNormalizeData());
        child.setAttribute(QStringLiteral("FFTNormalizeData"), QStringLiteral("yes"));
        loaded->LoadFromXml(saved);
        EXPECT_FALSE(loaded->GetFFTNormalizeData());
    });
}

} // namespace
