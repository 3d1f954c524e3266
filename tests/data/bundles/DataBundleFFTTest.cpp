/*
 * Tests a bundle that turns a recorded run into a spectrum. MakeFFT gives an outer bundle that
 * holds a two-axis time bundle: a run is connected to the inputs, the time bundle delivers its
 * events, and the spectrum, settings and snapshots are read from the outer bundle. The sample size
 * N links many of the tests, because the display range, the maximum size and the saved attributes
 * can each change it. Persistence tests carry settings through an XML element into a fresh bundle.
 * Snapshot tests raise collection events on the repository where the time samples matter, and make
 * writes fail to see what stays behind.
 */
#include "core/ids/SharedEnums.h"
#include "data/bundles/FFTBundleFixture.h"
#include "data/bundles/RecordedRunFixture.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/storage/ZModelRangeCache.h"
#include "support/DataSetPairs.h"

#include <QDomDocument>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace DataBundleFFTTest {

using FFTTest = FFTBundleTest;

TEST_F(FFTTest, TheFactoryMakesABundleWithTwoEmptyOutputsAndATimeBundle)
{
    // These literals are the defaults other tests lean on: N starts at 512, the current
    // requirement at 16 and the unit at 7936, and the update mode of 3 is why UpdateModesCycle
    // expects 0 after its first step.
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetBundleType(), 3);
    EXPECT_EQ(bundle->GetInputCount(), 2u);
    EXPECT_EQ(bundle->GetAlignedCount(), 0);
    EXPECT_EQ(bundle->GetInputUnit(0), 7936);
    EXPECT_EQ(bundle->GetInputSourceType(0), static_cast<uint32_t>(DataMeasSourceType::Frequency));
    EXPECT_EQ(bundle->GetUpdateMode(), 3u);
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 512u);
    EXPECT_EQ(bundle->GetCurrentSampleRequired(), 16u);
    EXPECT_TRUE(bundle->IsRefining());
    EXPECT_FALSE(bundle->GetSpareOption());
    EXPECT_EQ(bundle->GetOwnerName(), QStringLiteral("ZDataBundleFFT"));

    auto* time = dynamic_cast<ZDataBundle2D*>(bundle->GetTimeBundle());
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(ClassMakers::IsRecordedBundle(time));
    EXPECT_FALSE(time->IsPreviewEnabled());
    // The owner is compared as the owner interface, because in a class with several bases the
    // address of one base can differ from that of the whole object.
    EXPECT_EQ(time->GetOwner(), static_cast<ZData::IDataBundleOwner*>(bundle));

    // Before a spectrum the ranges are the caller's.
    ZStoredValue minimum(-7.0);
    // Both limits go in by reference with values of the test's own and the flag goes in false, so
    // the checks can tell what was written: the flag turns true and the limits stay at -7 and 7.
    ZStoredValue maximum(7.0);
    bool fromSource = false;
    EXPECT_EQ(bundle->GetInputStatsRange(1, minimum, maximum, fromSource), 0u);
    EXPECT_TRUE(fromSource);
    EXPECT_EQ(minimum.GetValue(), -7.0);
    EXPECT_EQ(maximum.GetValue(), 7.0);
    ZStoredValue x;
    ZStoredValue y;
    // Without a spectrum even index 0 is out of range. The lookup by frequency gives the same code
    // and not InvalidValue, since the default rate of 10 Hz is positive; compare the test with the
    // rates 0 and -50.
    EXPECT_EQ(bundle->GetDataPoint(0, x, y), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    EXPECT_EQ(bundle->GetDataAtFrequency(1.0, x, y), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
}

TEST_F(FFTTest, ASpectrumIsNotEditedAndKeepsItsTwoOutputs)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // The calls go through the two-axis interface, as from a caller that doesn't know it holds a
    // spectrum. AddInput answers -1 and RemoveInput returns nothing, so the unchanged input count
    // of 2 is the only sign that the removal was refused.
    ZData::IDataBundle2D& face = *bundle;
    ZDataSet* run = AddSeries({0, 1}, {2, 3});
    EXPECT_EQ(face.AddInput(TokenOf(run)), -1);
    face.RemoveInput(0);
    EXPECT_EQ(face.GetInputCount(), 2u);
    const ZStoredValue one(1.0);
    // The braces run all twelve calls from top to bottom while the vector is built, so every edit
    // has been tried before the first code is compared. The name beside each code tells which call
    // failed.
    const std::vector<std::pair<const char*, uint32_t>> refused = {
        {"AddPoint", face.AddPoint(one, one)},
        {"AddPoints", face.AddPoints({one}, {one})},
        {"UndoAddPoints", face.UndoAddPoints()},
        {"DeletePredictionDataSet", face.DeletePredictionDataSet()},
        {"ExcludeSelectedData", face.ExcludeSelectedData()},
        {"UndoLastExclusion", face.UndoLastExclusion()},
        {"IncludeSelectedData", face.IncludeSelectedData()},
        {"IncludeAllData", face.IncludeAllData()},
        {"DeleteSelectedData", face.DeleteSelectedData()},
        {"DeleteExcludedData", face.DeleteExcludedData()},
        {"DeleteExcludedSelectedData", face.DeleteExcludedSelectedData()},
        {"UndoLastDeletion", face.UndoLastDeletion()},
    };
    for (const auto& [name, code] : refused) {
        EXPECT_EQ(code, static_cast<uint32_t>(DataErrorCode::InvalidOperation)) << name;
    }
    // One variable serves as both outputs of GetLatestDataPoint, which is enough here because only
    // the returned code is examined.
    ZStoredValue value;
    EXPECT_EQ(face.LookupDependentValue(one, value), static_cast<uint32_t>(DataErrorCode::InvalidOperation));
    EXPECT_EQ(face.GetLatestDataPoint(value, value), static_cast<uint32_t>(DataErrorCode::InvalidOperation));
    EXPECT_FALSE(face.CanModifyInputData());
    EXPECT_TRUE(face.HasConstantIndependentInterval());
    EXPECT_EQ(face.ConnectIndependentInput(), 0);
}

TEST_F(FFTTest, SetInputSourceConnectsTheMeasuredInputAndTheMasterTimeOnce)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ZSenseAndControlMeasurement* source = AddMeasurement();
    // Three samples are far fewer than the 16 the bundle asks for at first, which does no harm:
    // this test looks at connections and events and not at a spectrum.
    ZDataSet* first = AddRun(source, 1, {0, 0.1, 0.2}, {1, 2, 3});
    BundleEventLog log;
    log.Watch(*bundle);
    // The same source is set twice on purpose. If each call added its own handlers to the time
    // bundle, the single event raised further down would be logged twice.
    bundle->SetInputSource(1, TokenOf(first));
    bundle->SetInputSource(1, TokenOf(first));
    ASSERT_TRUE(Pump(*bundle->GetTimeBundle()));
    ZData::IDataBundle2D* time = bundle->GetTimeBundle();
    // Only input 1 was given a source, yet input 0 of the time bundle must have one too, of the
    // Time type. A spectrum needs the time axis, and the caller is not asked to connect it.
    EXPECT_EQ(time->GetInputDataSource(1)->GetEUID(), source->GetEUID());
    ASSERT_NE(time->GetInputDataSource(0), nullptr);
    EXPECT_EQ(time->GetInputDataSource(0)->GetDataSourceType(),
              static_cast<int32_t>(DataMeasSourceType::Time));
    // Forwarded: the measured data is the time bundle's.
    EXPECT_EQ(bundle->GetInputDataSource(1), time->GetInputDataSource(1));
    EXPECT_TRUE(bundle->InputHasSource(1));
    EXPECT_TRUE(bundle->IsInputConnected(1));

    // The time bundle's data-set events reach the owner once, however often the source was set.
    log.Clear();
    // The event is raised by hand on the time bundle and the data set itself stays, so what the
    // log holds afterwards can only come from the relay. Clearing the log first drops the names
    // left by connecting.
    ZData::ZInputDataSetDeletedEventArgs deleted(1, first->GetDataSetID(), nullptr, true);
    time->InputDataSetDeletedEvent.Raise(*time, deleted);
    EXPECT_EQ(log.TakeNames(), std::vector<std::string>{"DataSetDeleted"});
}

TEST_F(FFTTest, DeletingTheBundleGivesItsTimeBundleBackToTheRepository)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, RecordSine(40, 100.0, 2, 16, 1.0)));
    // The pointer is taken before the deletion, since afterwards the outer bundle can no longer be
    // asked for it. From then on the test makes no call through it and only hands it to
    // IsRecordedBundle.
    ZData::IDataBundle* time = bundle->GetTimeBundle();
    BundleEventLog log;
    log.Watch(*bundle);
    DeleteBundle(bundle);
    EXPECT_EQ(log.mBundleDeleted, 1);
    // The release is polled for and not checked at once, so it may finish after DeleteBundle has
    // returned. The deletion event, in contrast, must have come exactly once by then.
    EXPECT_TRUE(WaitFor([&] { return !ClassMakers::IsRecordedBundle(time); }));
}

// SetIdealSampleRequired with the limits 16 and 8192, from N = 512.
struct IdealCase
{
    uint32_t count;
    bool accepted;
    uint32_t size;
};

TEST_F(FFTTest, SampleSizesArePowerOfTwoMultiplesOfTheMinimumWithinTheLimits)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // The cases run in order on one bundle, so a refused count shows the N of the row before: 9000
    // leaves 8192 and 0xFFFFFFFF leaves 1024. Accepted counts are rounded down to 16 times a power
    // of two, as 300 to 256 and 8191 to 4096, and counts below 16, even 0, are raised to 16.
    const IdealCase cases[] = {{300, true, 256}, {8192, true, 8192}, {9000, false, 8192},
                               {5, true, 16},    {16, true, 16},     {8191, true, 4096},
                               {0, true, 16},    {1024, true, 1024}, {0xFFFFFFFFu, false, 1024}};
    for (const IdealCase& c : cases) {
        EXPECT_EQ(bundle->SetIdealSampleRequired(c.count), c.accepted) << c.count;
        EXPECT_EQ(bundle->GetIdealSampleRequired(), c.size) << c.count;
    }

    // Doubling and halving stop at the limits.
    bundle->SetIdealSampleRequired(8192);
    // At 8192 a doubling has no effect, so the halving after it gives 4096. Had the doubling been
    // remembered in some way, the halving would only have come back to 8192.
    bundle->IncreaseSampleSize();
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 8192u);
    bundle->DecreaseSampleSize();
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 4096u);
    bundle->SetIdealSampleRequired(16);
    bundle->DecreaseSampleSize();
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 16u);
    bundle->IncreaseSampleSize();
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 32u);
}

// SetDisplayRange: from N, the visible range and the sampling frequency to the new N.
struct RangeCase
{
    const char* name;
    uint32_t from;
    double minimum;
    double maximum;
    // Held as a stored value and not as a double, because a rate can also carry a state, such as
    // imaginary, that has to be refused even when its number looks usable.
    ZStoredValue fs;
    // With a usable rate and range, force moves N by a single step: 4096 goes to 2048 although the
    // target is 440. With an unusable rate or range it must change nothing.
    bool force;
    uint32_t size;
};

// GoogleTest finds this overload through the namespace of RangeCase, so it has to stay in the same
// namespace as the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const RangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DisplayRangeTest : public FFTTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(DisplayRangeTest, NFollowsTheVisibleSpan)
{
    const RangeCase& c = GetParam();
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // N is set before the range, because the result depends on where the search starts: for the
    // same range and rate, 1024 and 2048 each stay as they are.
    ASSERT_TRUE(bundle->SetIdealSampleRequired(c.from));
    bundle->SetDisplayRange(c.minimum, c.maximum, c.fs, c.force);
    EXPECT_EQ(bundle->GetIdealSampleRequired(), c.size);
    // The limits are stored as given even when N is not recalculated, so the reversed case must
    // read back 400 as its minimum and 0 as its maximum.
    EXPECT_EQ(bundle->GetMinimumXAxis(), c.minimum);
    EXPECT_EQ(bundle->GetMaximumXAxis(), c.maximum);
    EXPECT_EQ(bundle->IsRefining(), true);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sizes follow from a target of 220 * fs / span, with the span cut off at fs / 2. For 0 .. 400
// at 800 Hz that is 440, so N becomes 512; for 0 .. 80 it is 2200, so growth reaches 4096 and
// steps back to 2048. For 0 .. 220 at 1400 Hz the target is 1400, between 1024 and 2048, and N
// keeps whichever it had. The range up to 1e6 counts as 0 .. 400; uncut, its target would be below
// 1 and N would stay at 16.
INSTANTIATE_TEST_SUITE_P(
    Ranges, DisplayRangeTest,
    ::testing::Values(
        RangeCase{"GrowsTo512", 16, 0, 400, ZStoredValue(800.0), false, 512},
        RangeCase{"GrowsTo1024", 16, 0, 200, ZStoredValue(800.0), false, 1024},
        RangeCase{"GrowsPastAndStepsBackTo2048", 16, 0, 80, ZStoredValue(800.0), false, 2048},
        RangeCase{"ShrinksPastAndStepsUpTo512", 4096, 0, 400, ZStoredValue(800.0), false, 512},
        RangeCase{"BetweenNeighboursKeeps1024", 1024, 0, 220, ZStoredValue(1400.0), false, 1024},
        RangeCase{"BetweenNeighboursKeeps2048", 2048, 0, 220, ZStoredValue(1400.0), false, 2048},
        RangeCase{"ForcedHalvesOnce", 4096, 0, 400, ZStoredValue(800.0), true, 2048},
        RangeCase{"SpanAboveNyquistCounts", 16, 0, 1e6, ZStoredValue(800.0), false, 512},
        RangeCase{"GrowthStopsAtTheMaximum", 512, 0, 0.001, ZStoredValue(800.0), false, 8192},
        RangeCase{"ZeroRateKeepsN", 1024, 0, 400, ZStoredValue(0.0), true, 1024},
        RangeCase{"NegativeRateKeepsN", 1024, 0, 400, ZStoredValue(-800.0), true, 1024},
        RangeCase{"InfiniteRateKeepsN", 1024, 0, 400, ZStoredValue(kInf), true, 1024},
        RangeCase{"NaNRateKeepsN", 1024, 0, 400, ZStoredValue(kNaN), true, 1024},
        RangeCase{"ImaginaryRateKeepsN", 1024, 0, 400,
                  ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 800.0), true, 1024},
        RangeCase{"ReversedRangeKeepsN", 1024, 400, 0, ZStoredValue(800.0), true, 1024},
        RangeCase{"EmptyRangeKeepsN", 1024, 5, 5, ZStoredValue(800.0), true, 1024}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(FFTTest, TheMaximumSampleSizeIsAPowerOfTwoThatTheWorkArrayHolds)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // maximum asked, maximum kept, N after (from N = 512, visible range 0 .. 100 at fs = 10 Hz).
    const uint32_t cases[][3] = {{100000, 8192, 512}, {0, 16, 16},    {5000, 4096, 32},
                                 {4096, 4096, 32},    {300, 256, 32}, {0xFFFFFFFFu, 8192, 32}};
    for (const auto& c : cases) {
        bundle->SetMaximumSampleSize(c[0]);
        EXPECT_EQ(bundle->GetMaximumSampleSize(), c[1]) << c[0];
        EXPECT_EQ(bundle->GetIdealSampleRequired(), c[2]) << c[0];
        EXPECT_LE(bundle->GetIdealSampleRequired(), bundle->GetMaximumSampleSize());
    }
    // A wider limit lets N grow towards 220 bins across the stored visible span (0 .. 10 at 10 Hz).
    bundle->SetDisplayRange(0, 10, ZStoredValue(8000.0), false);
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 8192u);
    bundle->SetMaximumSampleSize(16);
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 16u);
    bundle->SetMaximumSampleSize(8192);
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 256u);
}

TEST_F(FFTTest, UpdateModesCycle)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // Mode 3 is the default, so the first step already wraps to 0, and the last entry shows the
    // wrap a second time after a full round.
    for (uint32_t expected : {0u, 1u, 2u, 3u, 0u}) {
        bundle->CycleUpdateMode();
        EXPECT_EQ(bundle->GetUpdateMode(), expected);
    }
}

// ---- persistence ----

QDomElement SaveToElement(ZDataBundleFFT& bundle, QDomDocument& document)
{
    QDomElement element = document.createElement(QStringLiteral("Bundle"));
    // The element is hung into the caller's document, which the callers declare first so that it
    // outlives the element they read from.
    document.appendChild(element);
    EXPECT_TRUE(bundle.Save(element));
    return element;
}

TEST_F(FFTTest, SavingAndOpeningGivesTheSettingsBack)
{
    ZDataBundleFFT* saved = MakeFFT();
    ASSERT_NE(saved, nullptr);
    // Order matters here: the display range and the maximum size can both move N, so the 1024 is
    // set after them. The maximum of 4096 has to leave room for it, or SetIdealSampleRequired
    // would answer false.
    saved->SetDisplayRange(10, 2500.5, ZStoredValue(20000.0), false);
    saved->SetNormalization(true);
    saved->SetMaximumSampleSize(4096);
    ASSERT_TRUE(saved->SetIdealSampleRequired(1024));
    ASSERT_EQ(saved->SetInputUnit(0, 7937), 0u);
    QDomDocument document;
    const QDomElement element = SaveToElement(*saved, document);
    const QDomElement properties = element.firstChildElement(QStringLiteral("BundleFFTProperties"));
    ASSERT_FALSE(properties.isNull());
    // The attribute's text is checked as well as the value read back, because a writer and a
    // reader with the same fault would still agree with each other.
    EXPECT_EQ(properties.attribute(QStringLiteral("BundleFFTMaximumXAxis")), QStringLiteral("2500.5"));

    ZDataBundleFFT* opened = MakeFFT();
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(opened->Open(element));
    EXPECT_TRUE(opened->GetNormalization());
    EXPECT_EQ(opened->GetIdealSampleRequired(), 1024u);
    EXPECT_EQ(opened->GetCurrentSampleRequired(), saved->GetCurrentSampleRequired());
    EXPECT_EQ(opened->GetLastBuffPos(), saved->GetLastBuffPos());
    // The position left in the buffer is restored, but the count of buffered positions starts at
    // 0: settings travel through the element, and the work in progress does not.
    EXPECT_EQ(opened->GetBuffPosSize(), 0u);
    EXPECT_EQ(opened->GetMinimumXAxis(), 10.0);
    EXPECT_EQ(opened->GetMaximumXAxis(), 2500.5);
    EXPECT_EQ(opened->GetSamplingFrequency(), saved->GetSamplingFrequency());
    EXPECT_EQ(opened->GetMaximumSampleSize(), 4096u);
    EXPECT_EQ(opened->GetInputUnit(0), 7937);
}

TEST_F(FFTTest, OpeningWithoutPropertiesKeepsTheDefaults)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Bundle"));
    // The element has no properties child at all. Open still succeeds, so a missing child counts
    // as nothing to read and not as a failure.
    ASSERT_TRUE(bundle->Open(element));
    EXPECT_EQ(bundle->GetIdealSampleRequired(), 512u);
    EXPECT_EQ(bundle->GetMaximumSampleSize(), 8192u);
    EXPECT_EQ(bundle->GetCurrentSampleRequired(), 16u);
    EXPECT_EQ(bundle->GetMaximumXAxis(), 100.0);
    EXPECT_EQ(bundle->GetSamplingFrequency(), 10.0);
    EXPECT_EQ(bundle->GetInputUnit(0), 7936);
}

// One attribute of "BundleFFTProperties" as a file might hold it, and what the bundle makes of it.
struct OpenCase
{
    const char* name;
    const char* attribute;
    const char* text;
    uint32_t size;
    uint32_t maximumSize;
    uint32_t currentRequired;
    double maximumX;
    // Zero and negative rates are taken over as they stand, while NaN is refused and leaves 10.
    // Only the later use of the rate turns the first two away.
    double fs;
    UnitType unit;
};

void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpenPropertiesTest : public FFTTest, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(OpenPropertiesTest, ABadOrMissingValueIsRefusedAndTheBundleStaysUsable)
{
    const OpenCase& c = GetParam();
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // What a fresh bundle saves, with the sizes and the unit left out and the case's attribute.
    QDomDocument document;
    QDomElement element = SaveToElement(*bundle, document);
    QDomElement properties = element.firstChildElement(QStringLiteral("BundleFFTProperties"));
    // These four are removed so that a case which doesn't set them falls back to 512, 16, 8192 and
    // 7936. Otherwise the values saved by the first bundle would hide whether a default was
    // applied.
    for (const char* missing : {"BundleFFTIdealSampleRequired", "BundleFFTCurrentSampleRequired",
                                "BundleFFTMaximumSampleSize", "BundleFFTIndependentAxisUnitType"}) {
        properties.removeAttribute(QString::fromLatin1(missing));
    }
    properties.setAttribute(QString::fromLatin1(c.attribute), QString::fromLatin1(c.text));
    // Opening goes into a second, untouched bundle, so that nothing the first one held can pass
    // for a value that was read.
    ZDataBundleFFT* opened = MakeFFT();
    ASSERT_NE(opened, nullptr);
    bundle = opened;
    ASSERT_TRUE(bundle->Open(element));
    EXPECT_EQ(bundle->GetIdealSampleRequired(), c.size);
    EXPECT_EQ(bundle->GetMaximumSampleSize(), c.maximumSize);
    EXPECT_EQ(bundle->GetCurrentSampleRequired(), c.currentRequired);
    EXPECT_EQ(bundle->GetMaximumXAxis(), c.maximumX);
    EXPECT_EQ(bundle->GetSamplingFrequency(), c.fs);
    EXPECT_EQ(bundle->GetInputUnit(0), c.unit);
    // Still a working bundle: a recorded sine gives its spectrum.
    bundle->SetMaximumSampleSize(8192);
    ASSERT_TRUE(bundle->SetIdealSampleRequired(64));
    ASSERT_TRUE(Connect(*bundle, RecordSine(80, 64.0, 5, 64, 1.0)));
    bundle->RecomputeSpectrum();
    // The peak lies one below the third argument given to RecordSine: point 4 for 5 here, and
    // point 9 for 10 in the tests with 600 samples.
    EXPECT_EQ(PeakPoint(*bundle), 4);
}

// Opening forces the display range 0 .. 100 at 10 Hz (span 5 Hz, a target of 440 samples): N = 512 unless
// read.
INSTANTIATE_TEST_SUITE_P(
    Attributes, OpenPropertiesTest,
    ::testing::Values(
        OpenCase{"SizeRead", "BundleFFTIdealSampleRequired", "2048", 2048, 8192, 16, 100, 10, 7936},
        OpenCase{"SizeNotAPowerOfTwo", "BundleFFTIdealSampleRequired", "300", 256, 8192, 16, 100, 10, 7936},
        OpenCase{"SizeAboveTheArray", "BundleFFTIdealSampleRequired", "100000", 8192, 8192, 16, 100, 10,
                 7936},
        OpenCase{"SizeZero", "BundleFFTIdealSampleRequired", "0", 16, 8192, 16, 100, 10, 7936},
        OpenCase{"SizeNegative", "BundleFFTIdealSampleRequired", "-4", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"SizeText", "BundleFFTIdealSampleRequired", "many", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"MaximumAboveTheArray", "BundleFFTMaximumSampleSize", "99999", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"MaximumTooBig", "BundleFFTMaximumSampleSize", "1e9", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"MaximumBelowN", "BundleFFTMaximumSampleSize", "20", 16, 16, 16, 100, 10, 7936},
        OpenCase{"CurrentAboveN", "BundleFFTCurrentSampleRequired", "4096", 512, 8192, 512, 100, 10, 7936},
        OpenCase{"AxisInfinite", "BundleFFTMaximumXAxis", "inf", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"AxisNaN", "BundleFFTMaximumXAxis", "nan", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"AxisRead", "BundleFFTMaximumXAxis", "2500.5", 512, 8192, 16, 2500.5, 10, 7936},
        OpenCase{"RateNaN", "BundleFFTSamplingFrequency", "nan", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"RateZero", "BundleFFTSamplingFrequency", "0", 512, 8192, 16, 100, 0, 7936},
        OpenCase{"RateNegative", "BundleFFTSamplingFrequency", "-50", 512, 8192, 16, 100, -50, 7936},
        OpenCase{"UnitText", "BundleFFTIndependentAxisUnitType", "kHz", 512, 8192, 16, 100, 10, 7936},
        OpenCase{"UnitRead", "BundleFFTIndependentAxisUnitType", "7938", 512, 8192, 16, 100, 10, 7938},
        OpenCase{"LastPositionHuge", "BundleFFTLastBuffPos", "4294967295", 512, 8192, 16, 100, 10, 7936}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(FFTTest, ARateThatIsNotPositiveAnswersNoPointAtAnyFrequency)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    for (const char* rate : {"0", "-50"}) {
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("Bundle"));
        QDomElement properties = document.createElement(QStringLiteral("BundleFFTProperties"));
        // The rate is the one attribute written, so everything else keeps its value. The same
        // bundle is opened for both rates, and the second opening replaces the rate of the first.
        properties.setAttribute(QStringLiteral("BundleFFTSamplingFrequency"), QString::fromLatin1(rate));
        element.appendChild(properties);
        ASSERT_TRUE(bundle->Open(element));
        ZStoredValue x;
        ZStoredValue y;
        // No spectrum exists, so a positive rate would give InvalidIndex. InvalidValue shows that
        // the rate is tested before any point is looked for, which keeps a zero or negative rate
        // out of the calculation.
        EXPECT_EQ(bundle->GetDataAtFrequency(1.0, x, y), static_cast<uint32_t>(DataErrorCode::InvalidValue))
            << rate;
    }
}

TEST_F(FFTTest, OpeningRecomputesFromTheTimeBundleItRestores)
{
    ZDataBundleFFT* saved = MakeFFT();
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(Connect(*saved, RecordSine(600, 1024.0, 10, 512, 1.0)));
    ASSERT_EQ(PeakPoint(*saved), 9);
    QDomDocument document;
    const QDomElement element = SaveToElement(*saved, document);

    ZDataBundleFFT* opened = MakeFFT();
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(opened->Open(element));
    // The restored time bundle's pending events have to be delivered before the spectrum is read.
    // Nobody calls RecomputeSpectrum here, so the peak at 9 shows that opening leads to the
    // calculation by itself.
    ASSERT_TRUE(Pump(*opened->GetTimeBundle()));
    EXPECT_EQ(opened->GetTimeBundle()->GetInputDataSource(1), saved->GetTimeBundle()->GetInputDataSource(1));
    EXPECT_EQ(PeakPoint(*opened), 9);
    EXPECT_EQ(opened->GetBuffPosSize(), 0u);
}

TEST_F(FFTTest, ASnapshotNeedsTheMeasuredSourceAndWritesTheSpectrum)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    // The id starts out as a real one, so that a null id afterwards proves the refused snapshot
    // cleared it. A caller can therefore test the id as well as the code.
    QUuid id = QUuid::createUuid();
    EXPECT_EQ(bundle->TakeSnapshot(id, 1, QStringLiteral("Spectrum %1")),
              static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_TRUE(id.isNull());

    ASSERT_TRUE(Connect(*bundle, RecordSine(600, 1024.0, 10, 512, 1.0)));
    EXPECT_EQ(bundle->TakeSnapshot(id, 2, QStringLiteral("Spectrum %1")), 0u);
    EXPECT_FALSE(id.isNull());
}

// The spectrum measurements the bundle keeps snapshots in for the measured source: frequencies, then
// amplitudes.
std::vector<ZDataMeasurement*> SpectrumMeasurementsOf(const ZDataRepository& repository,
                                                      const ZDataSource& measured)
{
    std::vector<ZDataMeasurement*> found;
    // The kind of related source is the outer loop, which puts the frequencies before the
    // amplitudes. Sources that are not data measurements are passed over, so a missing kind
    // shortens the result without leaving a gap.
    for (const int related : {0, 1}) {
        for (const QUuid& id : measured.GetRelatedSourceIDs(0, related)) {
            if (ZDataMeasurement* measurement =
                    ZDataRepository::ToDataMeasurementObject(repository.FindSource(id))) {
                found.push_back(measurement);
            }
        }
    }
    return found;
}

TEST_F(FFTTest, ASnapshotAfterASensorRunKeepsTheTimeSamplesBesideTheSpectrum)
{
    struct Case
    {
        const char* what;
        int32_t state;
        int32_t previous;
        // Samples are kept when either the state or the one before it is 3. A run that ended from
        // state 1, or no run at all, leaves the spectrum alone.
        bool keepsSamples;
    } const cases[] = {
        {"a sensor run ended", 0, 3, true},
        {"during a sensor run", 3, 0, true},
        {"an ordinary collection ended", 0, 1, false},
        {"idle", 0, 0, false},
    };
    uint32_t run = 1;
    for (const Case& c : cases) {
        ZDataBundleFFT* bundle = MakeFFT();
        ASSERT_NE(bundle, nullptr) << c.what;
        const ZDataSet* samples = RecordSine(600, 1024.0, 10, 512, 1.0);
        ASSERT_TRUE(Connect(*bundle, samples)) << c.what;
        // The bundle learns about the run only from this event, so it has to be raised after the
        // bundle exists and before the snapshot. The current state comes first and the previous
        // one second.
        ZData::DataCollectionEventArgs args(c.state, c.previous, 0.0, false, QUuid(), false);
        if (c.state == 0) {
            mRepository->DataCollectionEnded.Raise(*mRepository, args);
        } else {
            mRepository->DataCollectionStarted.Raise(*mRepository, args);
        }
        QUuid id;
        ++run;
        ASSERT_EQ(bundle->TakeSnapshot(id, run, QStringLiteral("Spectrum %1")), 0u) << c.what;
        ASSERT_FALSE(id.isNull()) << c.what;
        auto* measurement = dynamic_cast<ZDataMeasurement*>(samples->GetDataMeasurement());
        ASSERT_NE(measurement, nullptr) << c.what;
        // What the returned id names depends on the case: the copy of the samples in the measured
        // source if they were kept, otherwise the data set in both spectrum measurements.
        const ZDataSet* kept = measurement->GetDataSet(id);
        ASSERT_EQ(kept != nullptr, c.keepsSamples) << c.what;
        const std::vector<ZDataMeasurement*> spectrum = SpectrumMeasurementsOf(*mRepository, *measurement);
        ASSERT_EQ(spectrum.size(), 2u) << c.what;
        if (kept == nullptr) {
            for (const ZDataMeasurement* written : spectrum) {
                EXPECT_NE(written->GetDataSet(id), nullptr) << c.what;
            }
            continue;
        }
        EXPECT_EQ(kept->GetDataGroup(), ZDataMeasurement::kFFTSnapshot) << c.what;
        EXPECT_EQ(kept->GetDataGroupNumber(), static_cast<int32_t>(run)) << c.what;
        EXPECT_EQ(kept->GetName(), QStringLiteral("Spectrum %1").arg(run)) << c.what;
        EXPECT_EQ(PairsOf(*kept), PairsOf(*samples)) << c.what;
        // The samples' id is their own: the spectrum written beside them has another.
        for (const ZDataMeasurement* written : spectrum) {
            EXPECT_EQ(written->GetDataSet(id), nullptr) << c.what;
            EXPECT_EQ(written->GetDataSetCount(ZData::IDataSetContainer::kAllDataSets), 1) << c.what;
        }
    }
}

// A spectrum the disk cannot hold makes no snapshot: neither of its two data sets stays, and the
// snapshots taken before keep theirs.
TEST_F(FFTTest, ASpectrumTheDiskCannotHoldLeavesNoDataSetBehind)
{
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ZDataSet* run = RecordSine(600, 1024.0, 10, 512, 1.0);
    ASSERT_TRUE(Connect(*bundle, run));
    QUuid kept;
    ASSERT_EQ(bundle->TakeSnapshot(kept, 1, QStringLiteral("Spectrum %1")), 0u);
    auto* measured = dynamic_cast<ZDataSource*>(run->GetDataMeasurement());
    ASSERT_NE(measured, nullptr);
    const std::vector<ZDataMeasurement*> spectrum = SpectrumMeasurementsOf(*mRepository, *measured);
    ASSERT_EQ(spectrum.size(), 2u);

    // The first snapshot was taken while the disk had room, so the measurements already exist and
    // hold one data set each. With the limit at 0 the next write must fail, and the limit is
    // lifted again before the results are examined.
    mFaults->mDiskLimit = 0;
    QUuid id;
    EXPECT_NE(bundle->TakeSnapshot(id, 2, QStringLiteral("Spectrum %1")), 0u);
    mFaults->mDiskLimit = UINT64_MAX;
    EXPECT_TRUE(id.isNull());
    for (const ZDataMeasurement* measurement : spectrum) {
        // A count of 1 alone would also fit if the new data set had replaced the old one, so the
        // first snapshot's id is looked up too.
        EXPECT_EQ(measurement->GetDataSetCount(ZData::IDataSetContainer::kAllDataSets), 1);
        EXPECT_NE(measurement->GetDataSet(kept), nullptr);
    }
}

using RecordedRunFFTTest = RecordedRunTest<FFTBundleTest>;

// A sensor run resumed by the data-collection controls has a second segment: the samples the spectrum
// came from are kept from both.
TEST_F(RecordedRunFFTTest, ASnapshotAfterAResumedSensorRunKeepsTheSamplesOfEverySegment)
{
    constexpr int32_t kSensorRunState = 3;
    Samples first;
    Samples second;
    // A sine with a period of 8 samples, taken every 0.1 s and split in the middle: samples 0 to
    // 19 form the first segment, and the second goes on at 2.0 s without a gap.
    for (int i = 0; i < 40; ++i) {
        (i < 20 ? first : second).emplace_back(0.1 * i, std::sin(2.0 * M_PI * i / 8.0));
    }
    const QUuid runID = RecordRun(first, kSensorRunState);
    ContinueRun(second);
    const ZDataSet* run = SensorRun(runID);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->GetSegmentCount(), 2);
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, run));
    // All 40 samples of both segments must be aligned before the snapshot. A bundle that saw only
    // the first segment would stop at 20, and the comparison of the kept pairs would then mean
    // little.
    ASSERT_EQ(bundle->GetTimeBundle()->GetAlignedCount(), 40);

    QUuid id;
    ASSERT_EQ(bundle->TakeSnapshot(id, 2, QStringLiteral("Spectrum %1")), 0u);
    ASSERT_FALSE(id.isNull());
    const ZDataSet* kept = Sensor()->GetDataSet(id);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetDataGroup(), ZDataMeasurement::kFFTSnapshot);
    EXPECT_EQ(PairsOf(*kept), PairsOf(*run));
    const std::vector<ZDataMeasurement*> spectrum = SpectrumMeasurementsOf(*mRepository, *Sensor());
    ASSERT_EQ(spectrum.size(), 2u);
    for (const ZDataMeasurement* measurement : spectrum) {
        EXPECT_EQ(measurement->GetDataSet(id), nullptr);
        EXPECT_EQ(measurement->GetDataSetCount(ZData::IDataSetContainer::kAllDataSets), 1);
    }
}

// Samples that cannot be kept make no snapshot: the spectrum written before them does not stay.
TEST_F(FFTTest, ASnapshotWhoseSamplesCannotBeKeptLeavesNoSpectrumBehind)
{
    ZSenseAndControlMeasurement* ranged = AddMeasurement();
    const QUuid rangedId = QUuid::createUuid();
    // Both axes are held in model range caches and not in ordinary sample storage. The run can
    // still be connected and read, but a copy of its samples cannot be kept, which is the failure
    // this test needs.
    ranged->CreateDataSetWithStorages(kRunGroup, 1, rangedId, QStringLiteral("Range"), kTimeType, false,
                                      ZDataRepository::CreateModelRangeCache(0, 6.3, 63),
                                      ZDataRepository::CreateModelRangeCache(0, 6.3, 63), 0.0);
    ZDataBundleFFT* bundle = MakeFFT();
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Connect(*bundle, ranged->GetDataSet(rangedId)));
    // Aligned points prove that the data arrived, so the refusal below comes from keeping the
    // samples and not from an empty bundle.
    ASSERT_GT(bundle->GetAlignedCount(), 0);
    // The event reports the end of a sensor run, previous state 3. Without it the snapshot would
    // not try to keep the samples and would not meet the failure.
    ZData::DataCollectionEventArgs ended(0, 3, 0.0, false, QUuid(), false);
    mRepository->DataCollectionEnded.Raise(*mRepository, ended);

    QUuid id = QUuid::createUuid();
    EXPECT_EQ(bundle->TakeSnapshot(id, 2, QStringLiteral("Spectrum %1")),
              static_cast<uint32_t>(DataErrorCode::InvalidOperation));
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(ranged->GetDataSetCount(ZData::IDataSetContainer::kAllDataSets), 1);
    // The spectrum measurements may remain, but they must be empty. The measured source still
    // holds its one original run.
    for (const ZDataMeasurement* measurement : SpectrumMeasurementsOf(*mRepository, *ranged)) {
        EXPECT_EQ(measurement->GetDataSetCount(ZData::IDataSetContainer::kAllDataSets), 0);
    }
}

} // namespace DataBundleFFTTest
