// Spectra, histograms and fitted curves make their rows from other data: every edit of those rows is
// refused, whichever kind is asked, and leaves the bundle as it was.
#include "data/bundles/DataBundleHistogramFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundleCurveFit.h"
#include "data/bundles/ZDataBundleFFT.h"

#include <QThread>

#include <functional>
#include <ostream>
#include <string>

namespace DerivedDataBundleTest {

// Runs one list of edit calls against each kind of derived bundle. The parameter carries a maker,
// the fixture builds the bundle through it, and the test then compares return codes, state
// queries, the point count and the number of change events with what an untouched bundle gives. A
// separate test covers dependent value lookup, where the kinds differ. The bundle classes must be
// registered before a maker runs, which SetUp takes care of.
constexpr uint32_t kInvalidOperation = DataErrorCode::InvalidOperation;

// Counts the data changes a bundle raises.
class ChangeCounter : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &ChangeCounter::OnChanged));
    }
    void OnChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs&) { ++mChanges; }
    int mChanges = 0;
};

class DerivedBundleTest : public HistogramTest
{
protected:
    void SetUp() override
    {
        HistogramTest::SetUp();
        ZDataBundle2D::RegisterBundleClass();
        ZDataBundleFFT::RegisterBundleClass();
        ZDataBundleCurveFit::RegisterBundleClass();
    }
    void TearDown() override
    {
        // Registration is static and outlives the fixture, so empty makers replace the three set
        // in SetUp; otherwise they would carry over into later tests in the same process.
        HistogramTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleFFT, BundleClassMaker{});
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleCurveFit, BundleClassMaker{});
    }
    // Adds the bundle to the fixture's list and hands it back. Null is passed through unlisted, so
    // the calling test sees the failed creation.
    ZData::IDataBundle* Keep(ZData::IDataBundle* made)
    {
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        return made;
    }

public:
    // The makers are public because the lambdas in the parameter list are not members of the
    // fixture and could not call protected ones.
    ZData::IDataBundle* MakeSpectrum() { return Keep(mRepository->CreateDataBundleFFT(&mOwner)); }
    ZData::IDataBundle* MakeFittedCurve() { return Keep(mRepository->CreateDataBundleCurveFit(&mOwner)); }
    // A histogram with bins, so that a refused edit has rows it could have changed.
    ZData::IDataBundle* MakeCountedHistogram() { return HistogramOf({1, 2, 2, 3, 5}); }
};

struct KindCase
{
    const char* name;
    // Takes the fixture as an argument because parameters are built before a fixture exists; the
    // bundle is made only once the test body runs.
    std::function<ZData::IDataBundle*(DerivedBundleTest&)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase.
void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedEditTest : public DerivedBundleTest, public ::testing::WithParamInterface<KindCase>
{
};

TEST_P(RefusedEditTest, EveryEditOfTheRowsIsRefusedAndChangesNothing)
{
    ZData::IDataBundle* made = GetParam().make(*this);
    // A cast of null gives null, so the one assertion below catches both a failed creation and a
    // bundle without the two-dimensional interface.
    auto* bundle = dynamic_cast<ZData::IDataBundle2D*>(made);
    ASSERT_NE(bundle, nullptr);
    const uint32_t points = bundle->GetPointCount();
    ChangeCounter counter;
    // Watching starts after the bundle is made and filled, so events from its creation are not
    // counted.
    counter.Watch(*bundle);

    const ZStoredValue x(1.0);
    const ZStoredValue y(2.0);
    ZStoredValue out;
    // The lambdas delay each call until the loop, which runs them in this order on the same
    // bundle. GetLatestDataPoint only reads, yet is expected to give the same refusal.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> refused = {
        {"ExcludeSelectedData", [&] { return bundle->ExcludeSelectedData(); }},
        {"UndoLastExclusion", [&] { return bundle->UndoLastExclusion(); }},
        {"IncludeSelectedData", [&] { return bundle->IncludeSelectedData(); }},
        {"IncludeAllData", [&] { return bundle->IncludeAllData(); }},
        {"DeleteSelectedData", [&] { return bundle->DeleteSelectedData(); }},
        {"DeleteExcludedData", [&] { return bundle->DeleteExcludedData(); }},
        {"DeleteExcludedSelectedData", [&] { return bundle->DeleteExcludedSelectedData(); }},
        {"UndoLastDeletion", [&] { return bundle->UndoLastDeletion(); }},
        {"AddPoint", [&] { return bundle->AddPoint(x, y); }},
        {"AddPoints",
         [&] {
             return bundle->AddPoints({x, x}, {y, y});
         }},
        {"UndoAddPoints", [&] { return bundle->UndoAddPoints(); }},
        {"DeletePredictionDataSet", [&] { return bundle->DeletePredictionDataSet(); }},
        {"GetLatestDataPoint", [&] { return bundle->GetLatestDataPoint(out, out); }},
    };
    for (const auto& [name, call] : refused) {
        // EXPECT lets the remaining calls run after a mismatch, and the streamed name tells which
        // one failed.
        EXPECT_EQ(call(), kInvalidOperation) << name;
    }
    // No result is checked for these four calls; the point count and event count at the end judge
    // them.
    bundle->CreatePredictionDataSet();
    bundle->UndoDeletePredictionDataSet();
    bundle->RequestInterpolation(0, x, 0);
    bundle->CancelInterpolation();
    EXPECT_FALSE(bundle->CanModifyInputData());
    EXPECT_FALSE(bundle->HasNoParameterInput());
    EXPECT_FALSE(bundle->HasExcludedData());
    EXPECT_FALSE(bundle->HasExcludedSelection());
    EXPECT_FALSE(bundle->HasIncludedSelectedData());

    EXPECT_EQ(bundle->GetPointCount(), points);
    // Catches a reported change that keeps the number of points the same, which the count above
    // would miss.
    EXPECT_EQ(counter.mChanges, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DerivedRows, RefusedEditTest,
    ::testing::Values(
        KindCase{"Spectrum", [](DerivedBundleTest& test) { return test.MakeSpectrum(); }},
        KindCase{"Histogram", [](DerivedBundleTest& test) { return test.MakeCountedHistogram(); }},
        KindCase{"FittedCurve", [](DerivedBundleTest& test) { return test.MakeFittedCurve(); }}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// A spectrum and a histogram have no function to look a dependent value up in; a fitted curve has.
TEST_F(DerivedBundleTest, OnlyAFittedCurveLooksUpADependentValue)
{
    ZStoredValue value;
    EXPECT_EQ(
        dynamic_cast<ZData::IDataBundle2D*>(MakeSpectrum())->LookupDependentValue(ZStoredValue(1.0), value),
        kInvalidOperation);
    EXPECT_EQ(dynamic_cast<ZData::IDataBundle2D*>(MakeCountedHistogram())
                  ->LookupDependentValue(ZStoredValue(1.0), value),
              kInvalidOperation);
    // Only the refusal code is ruled out: the curve is given no input here, and any other result
    // passes.
    EXPECT_NE(dynamic_cast<ZData::IDataBundle2D*>(MakeFittedCurve())
                  ->LookupDependentValue(ZStoredValue(1.0), value),
              kInvalidOperation);
}

} // namespace DerivedDataBundleTest
