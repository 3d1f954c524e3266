/*
 * Checks which preview adapter a bundle puts on its inputs when a collection event arrives, and
 * when it keeps, replaces or drops it. Most tests take the same path: add a run under a new id,
 * connect its data set, raise an event carrying that id, then compare the input's
 * mPreviewAdapterType with the adapter found in its chain. The events pass 4 for continuous
 * collection and 2 for values typed by the user. Preview settings belong to the bundle object, so
 * they are set before the event and again whenever a test replaces mBundle. The last test raises
 * no event and gives descriptors straight to the factory.
 */
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "core/ids/FixedIdentifiers.h"
#include "data/bundles/HandlerBundleFixture.h"
#include "data/measurements/independent/ZTimeMeasurement.h"

#include "data/UnitTableFixture.h"

#include "support/LogCapture.h"
#include "support/NaN.h"

#include <QUuid>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace BundlePreviewsTest {

constexpr int32_t kFixedValue = DataAdapterType::PreviewFixedValue;
constexpr int32_t kFixedLength = DataAdapterType::PreviewFixedLength;
constexpr int32_t kSlidingWindow = DataAdapterType::PreviewSlidingWindow;
constexpr int32_t kFixedString = DataAdapterType::PreviewFixedStringValue;
// Stands for a generic type other than 1. In the continuous cases type 1 leads to the fixed
// previews and this one to the sliding window.
constexpr int32_t kOtherGenericType = 2;

class BundlePreviewsTest : public HandlerBundleTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the next line already dereferences mBundle
        // and this class does not create it.
        HandlerBundleTest::SetUp();
        mBundle->SetPreviewEnabled(true);
    }
};

// Continuous collection: the span d and the flag byte of the collection event choose the preview.
struct ContinuousCase
{
    std::string name;
    bool flag;
    double span;
    int32_t genericType;
    double sampleInterval;
    double valueInterval;
    int32_t type; // 0: no preview
    // Expected parameters of the carried descriptor. They are compared only when a preview is
    // expected, so the zeros in the rows of type 0 are filler.
    double first;
    double second;
};

TEST_F(BundlePreviewsTest, ContinuousCollectionChoosesThePreviewBySpanAndSource)
{
    // The largest unsigned 32-bit number, which as a first parameter means every value. A double
    // holds it exactly, so the comparisons below lose nothing.
    const double kAll = 4294967295.0;
    // A fixed length counts points, not intervals: 10 / 0.5 gives 20 intervals and so 21 points,
    // shifted by -10, the negated span. The sliding window does the same with the sample interval,
    // 10 / 2 + 1 = 6, but carries it as second parameter. Without a span the second parameter is
    // the preview count, 7. In the last row 1e12 / 1e-3 is far beyond 32 bits, so the count stops
    // at 4294967294, one below the number that means everything.
    const std::vector<ContinuousCase> cases = {
        {"span over the value interval", false, 10.0, 1, 0.0, 0.5, kFixedLength, 21.0, -10.0},
        {"flag: everything, shifted", true, 10.0, 1, 0.0, 0.5, kFixedLength, kAll, -10.0},
        {"flag on another generic type", true, 10.0, kOtherGenericType, 2.0, 0.0, 0, 0.0, 0.0},
        {"span over the sample interval", false, 10.0, kOtherGenericType, 2.0, 0.0, kSlidingWindow, 0.0, 6.0},
        {"no span, recorded generic type", false, 0.0, 1, 0.0, 0.0, kFixedValue, 0.0, 7.0},
        {"no span, measured", false, 0.0, kOtherGenericType, 0.0, 0.0, kSlidingWindow, 0.0, 7.0},
        {"span without a sample interval", false, 10.0, kOtherGenericType, 0.0, 0.0, 0, 0.0, 0.0},
        {"negative span", false, -1.0, 1, 2.0, 0.5, 0, 0.0, 0.0},
        {"NaN span", false, kNaN, 1, 2.0, 0.5, 0, 0.0, 0.0},
        {"span of more intervals than indexes", false, 1e12, 1, 0.0, 1e-3, kFixedLength, kAll - 1.0, -1e12},
    };
    for (const ContinuousCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new bundle, since a preview left by the row before would be kept where
        // the new event has none to offer. The enabled setting and the count have to be set again
        // with it.
        mBundle = std::make_unique<HandlerTestBundle>();
        mBundle->SetPreviewEnabled(true);
        mBundle->SetPreviewCount(7);
        const QUuid run = QUuid::createUuid();
        ZDataInput* input = Connect(AddRun(run, c.genericType, c.sampleInterval, c.valueInterval));

        RaiseCollection(4, c.span, c.flag, run);

        EXPECT_EQ(input->mPreviewAdapterType, c.type);
        if (c.type != 0) {
            const ZDataAdapterDescriptor carried = CarriedAdapter(input, c.type);
            EXPECT_EQ(carried.mAdapterType, c.type);
            // The parameters are variants that may hold integers or doubles, so both sides are
            // compared as doubles.
            EXPECT_DOUBLE_EQ(carried.mParameter1.toDouble(), c.first);
            EXPECT_DOUBLE_EQ(carried.mParameter2.toDouble(), c.second);
        }
    }
}

TEST_F(BundlePreviewsTest, ContinuousCollectionKeepsAPreviewItHasNoNewOneFor)
{
    const QUuid run = QUuid::createUuid();
    ZDataInput* input = Connect(AddRun(run, kOtherGenericType, 2.0));
    RaiseCollection(4, 10.0, false, run);
    ASSERT_EQ(input->mPreviewAdapterType, kSlidingWindow);
    ZDataAdapter* window = input->FindAdapterByType(kSlidingWindow, true);

    // With the flag set, this generic type yields no preview, as the table above shows. The window
    // made by the first event must survive that, and comparing pointers shows that the adapter
    // itself stays in the chain.
    RaiseCollection(4, 10.0, true, run);

    EXPECT_EQ(input->FindAdapterByType(kSlidingWindow, true), window);
}

TEST_F(BundlePreviewsTest, ContinuousCollectionDropsThePreviewOfAnInputNotRecorded)
{
    const QUuid run = QUuid::createUuid();
    ZDataSet* dataSet = AddRun(run, kOtherGenericType, 2.0);
    ZDataInput* input = Connect(dataSet);
    RaiseCollection(4, 10.0, false, run);
    ASSERT_EQ(input->mPreviewAdapterType, kSlidingWindow);

    // The event is the same as before and only the recording state changes. Having no new preview
    // keeps the old one, but an input that is no longer recorded loses it, both in the type field
    // and in the chain.
    dataSet->SetLiveRecording(false);
    RaiseCollection(4, 10.0, false, run);

    EXPECT_EQ(input->mPreviewAdapterType, 0);
    EXPECT_EQ(input->FindAdapterByType(kSlidingWindow, true), nullptr);
}

TEST_F(BundlePreviewsTest, AnUpdateToTheDescriptorCarriedLeavesTheChainAlone)
{
    const QUuid run = QUuid::createUuid();
    ZDataInput* input = Connect(AddRun(run, 1, 0.0, 0.5));
    RaiseCollection(4, 10.0, false, run);
    ZDataAdapter* carried = input->FindAdapterByType(kFixedLength, true);
    ASSERT_NE(carried, nullptr);
    // The first event changed the chain, so the counter is cleared here. What it holds at the end
    // comes from the repeated event alone.
    mBundle->mChainEvents = 0;

    RaiseCollection(4, 10.0, false, run);

    EXPECT_EQ(input->FindAdapterByType(kFixedLength, true), carried);
    EXPECT_EQ(mBundle->mChainEvents, 0);
}

TEST_F(BundlePreviewsTest, WithPreviewsOffNoUpdateTouchesAChain)
{
    // Undoes what SetUp switched on. Both kinds of event follow, because the measured and the
    // typed input get their previews from different ones.
    mBundle->SetPreviewEnabled(false);
    const QUuid run = QUuid::createUuid();
    ZDataInput* measured = Connect(AddRun(run, kOtherGenericType, 2.0));
    ZDataInput* typed = Connect(AddUserEnteredRun(run, 1, {1.0}));

    RaiseCollection(4, 10.0, false, run);
    RaiseCollection(2, 0.0, false, run);

    EXPECT_EQ(measured->mPreviewAdapterType, 0);
    EXPECT_EQ(typed->mPreviewAdapterType, 0);
    EXPECT_EQ(mBundle->mManualSamples, 0);
}

TEST_F(BundlePreviewsTest, ValuesTypedOneByOneGetPlaceholdersAndTheManualSampleOnce)
{
    mBundle->SetPreviewCount(5);
    const QUuid run = QUuid::createUuid();
    ZDataInput* input = Connect(AddUserEnteredRun(run, 1, {4.0, 5.0}));

    RaiseCollection(2, 0.0, false, run);

    const ZDataAdapterDescriptor carried = CarriedAdapter(input, kFixedValue);
    EXPECT_EQ(carried.mAdapterType, kFixedValue);
    // The first parameter is the sampled index, which starts at 0, and the second is the preview
    // count set above.
    EXPECT_DOUBLE_EQ(carried.mParameter1.toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(carried.mParameter2.toDouble(), 5.0);
    EXPECT_EQ(input->mPreviewAdapterType, kFixedValue);
    EXPECT_FALSE(input->mUsesReferenceCache);
    // The bundle remembers which source the placeholder stands for and at which index. The manual
    // sampling test further down moves that index.
    EXPECT_EQ(mBundle->mPreviewToken.GetDataSourceID(), input->GetDataToken().GetDataSourceID());
    EXPECT_EQ(mBundle->mPreviewIndex, 0);
    EXPECT_EQ(mBundle->mManualSamples, 1);
    // The placeholder shows the value typed at the sampled index.
    auto* fixed = dynamic_cast<ZPreviewDataFixedValueAdapter*>(input->FindAdapterByType(kFixedValue, true));
    ASSERT_NE(fixed, nullptr);
    EXPECT_DOUBLE_EQ(fixed->GetPreviewValue().GetValue(), 4.0);
}

TEST_F(BundlePreviewsTest, ThePlaceholderShowsTheTypedValueInTheInputsUnitOnce)
{
    LoadFixtureUnitTable();
    mBundle->SetPreviewCount(5);
    const QUuid run = QUuid::createUuid();
    ZDataInput* input = Connect(AddUserEnteredRun(run, 1, {4.0}));
    // Put into the chain before the event, so the placeholder is created on an input that already
    // converts its values.
    auto* unit = new ZUnitConverterAdapter();
    unit->GetConverter().SetBaseUnit(1280);      // metre
    unit->GetConverter().SetConverterUnit(1281); // centimetre
    input->AddUpstreamAdapter(unit);

    RaiseCollection(2, 0.0, false, run);

    ZStoredValue shown;
    ASSERT_EQ(input->GetValue(0, shown), 0u);
    // 4 metres are 400 centimetres. A value converted on its way into the placeholder and again
    // when read through the chain would come out as 40000.
    EXPECT_DOUBLE_EQ(shown.GetValue(), 400.0);
}

TEST_F(BundlePreviewsTest, TypedTextGetsATextPlaceholder)
{
    mBundle->SetPreviewCount(3);
    const QUuid run = QUuid::createUuid();
    // Generic type 2 marks the typed run as text here, and the placeholder has to appear even
    // though nothing has been typed yet.
    ZDataInput* input = Connect(AddUserEnteredRun(run, 2, {}));

    RaiseCollection(2, 0.0, false, run);

    EXPECT_EQ(input->mPreviewAdapterType, kFixedString);
    EXPECT_DOUBLE_EQ(CarriedAdapter(input, kFixedString).mParameter2.toDouble(), 3.0);
}

TEST_F(BundlePreviewsTest, TypedValuesWaitWhileAnInputCannotBeEditedAndGoWithoutARunInput)
{
    const QUuid run = QUuid::createUuid();
    ZDataSet* typedSet = AddUserEnteredRun(run, 1, {1.0});
    ZDataInput* typed = Connect(typedSet);
    // An input without a source cannot be edited, and one such input is enough to hold back the
    // preview of the typed input beside it.
    ZDataInput* unconnected = mBundle->Connect(nullptr, QUuid());

    RaiseCollection(2, 0.0, false, run);
    EXPECT_EQ(typed->mPreviewAdapterType, 0);
    EXPECT_EQ(unconnected->mPreviewAdapterType, 0);

    // Every input editable: the preview comes; without a recorded run it goes again.
    mBundle = std::make_unique<HandlerTestBundle>();
    mBundle->SetPreviewEnabled(true);
    // The data set is used again, but the input has to be connected anew: the earlier pointer came
    // from the bundle just replaced.
    typed = Connect(typedSet);
    RaiseCollection(2, 0.0, false, run);
    ASSERT_EQ(typed->mPreviewAdapterType, kFixedValue);
    typedSet->SetLiveRecording(false);
    RaiseCollection(2, 0.0, false, run);
    EXPECT_EQ(typed->mPreviewAdapterType, 0);
    EXPECT_EQ(typed->FindAdapterByType(kFixedValue, true), nullptr);
}

TEST_F(BundlePreviewsTest, TypedValuesBesideATimeInputKeepPreviewsOnlyWithThePreviewFlag)
{
    const QUuid run = QUuid::createUuid();
    ZDataSet* typedSet = AddUserEnteredRun(run, 1, {1.0});
    auto* time = new ZTimeMeasurement(QUuid::createUuid(), false);
    mRepository->AddDataSource(time->GetDataSourceInterface());
    for (bool previewFlag : {false, true}) {
        SCOPED_TRACE(previewFlag);
        mBundle = std::make_unique<HandlerTestBundle>();
        mBundle->SetPreviewEnabled(true);
        mBundle->SetPreviewFlag(previewFlag);
        ZDataInput* typed = Connect(typedSet);
        RaiseCollection(2, 0.0, false, run);
        // The preview exists before the time input joins, whatever the flag. A type of 0 at the
        // end therefore means that it was removed, not that it was never made.
        ASSERT_EQ(typed->mPreviewAdapterType, kFixedValue);
        ZDataInput* clock = mBundle->Connect(time->GetDataSourceInterface(), FixedIds::kAutomaticDataSetID);
        // Rules out the other reason for missing previews, an input that cannot be edited, so the
        // flag alone explains the difference between the two passes.
        ASSERT_TRUE(clock->CanEdit());

        RaiseCollection(2, 0.0, false, run);

        EXPECT_EQ(typed->mPreviewAdapterType, previewFlag ? kFixedValue : 0);
        EXPECT_EQ(clock->mPreviewAdapterType, previewFlag ? kSlidingWindow : 0);
    }
}

TEST_F(BundlePreviewsTest, ManualSamplingTargetsMovePlaceholderToTheTargetValue)
{
    const QUuid run = QUuid::createUuid();
    ZDataInput* input = Connect(AddUserEnteredRun(run, 1, {4.0, 5.0, 6.0}));
    RaiseCollection(2, 0.0, false, run);
    ZDataToken target = input->GetDataToken();
    target.SetPointIndex(2);

    // No further collection event is raised. Setting the targets on the repository has to reach
    // the bundle, which moves from index 0 to 2 and so from the value 4 to 6.
    mRepository->SetManualSamplingTargets({target});

    EXPECT_EQ(mBundle->mPreviewIndex, 2);
    auto* fixed = dynamic_cast<ZPreviewDataFixedValueAdapter*>(input->FindAdapterByType(kFixedValue, true));
    ASSERT_NE(fixed, nullptr);
    EXPECT_DOUBLE_EQ(fixed->GetPreviewValue().GetValue(), 6.0);
}

// The factory turns every descriptor it knows into an adapter of that type and refuses the rest.
struct FactoryCase
{
    std::string name;
    int32_t type;
    // Variants let a row pass an integer, a double or a text, so the factory's conversion of the
    // count is tested as well.
    QVariant first;
    QVariant second;
    bool made;
};

TEST_F(BundlePreviewsTest, TheFactoryMakesTheAdapterOfTheDescriptorsType)
{
    // A count has to fit an unsigned 32-bit number: 4294967295 is still accepted, while -1, a text
    // and 1e10 are refused.
    const std::vector<FactoryCase> cases = {
        {"quick calculation", DataAdapterType::QuickCalc, 1, 0.0, true},
        {"offset", DataAdapterType::Offset, 2.5, 0.0, true},
        {"zero offset keeps its own type", DataAdapterType::OffsetB, 2.5, 0.0, true},
        {"smoothing", DataAdapterType::Smooth, 5u, 0.0, true},
        {"fixed value", kFixedValue, 0u, 5u, true},
        {"fixed length of every value", kFixedLength, 4294967295u, -10.0, true},
        {"sliding window", kSlidingWindow, 0u, 6u, true},
        {"fixed string", kFixedString, 0u, 5u, true},
        {"unknown type", 4711, 0u, 0u, false},
        {"negative count", kFixedValue, 0u, -1, false},
        {"count that is text", kSlidingWindow, 0u, QStringLiteral("many"), false},
        {"count past 32 bits", kFixedValue, 0u, 1e10, false},
    };
    for (const FactoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataAdapterDescriptor descriptor;
        descriptor.mOperation = AdapterOperation::AddOrModify;
        descriptor.mAdapterType = c.type;
        descriptor.mRank = 7;
        descriptor.mParameter1 = c.first;
        descriptor.mParameter2 = c.second;
        // Has to exist before the factory is called, so that a message about a refusal is caught.
        LogCapture log;
        // The factory returns a plain pointer that the caller owns; the unique_ptr deletes the
        // adapter at the end of the row.
        std::unique_ptr<ZDataAdapter> adapter(mBundle->CreateAdapterFromDescriptor(descriptor));
        ASSERT_EQ(adapter != nullptr, c.made);
        if (adapter != nullptr) {
            EXPECT_EQ(adapter->GetAdapterType(), c.type);
            ZDataAdapterDescriptor made;
            adapter->GetDescriptor(made);
            EXPECT_DOUBLE_EQ(made.mParameter1.toDouble(), c.first.toDouble());
        } else if (c.type != 4711) {
            // A known type with an unusable count must leave a message naming the function. For
            // the unknown type the test makes no demand on the log.
            EXPECT_TRUE(log.Contains(QStringLiteral("CreateAdapterFromDescriptor")));
        }
    }
}

} // namespace BundlePreviewsTest
