/*
 * Tests the measurement that gathers the wavelength axes of other measurements into one data set
 * per run. Most tests build sources, register them with the measurement under test, associate them
 * by token and then compare the merged axis values. From there they change, delete, undelete or
 * record a run and check that the merged set follows, including when events are deferred or
 * rebuilding is suspended. Sources must outlive the measurement that follows them, or be taken out
 * of its table first. The last tests go through the repository, where the master is made by the
 * registered maker and picks up new sources by itself.
 */
#include "core/events/ZDelegate.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataToken.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFixture.h"
#include "data/storage/ZIntervalCache.h"
#include "datasheets/ZHWResourceInfo.h"
#include "IndependentSourceFixture.h"
#include "MeasurementFixture.h"
#include "../repository/RepositoryFixture.h"

#include <QDomDocument>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace {

using TestWavelength = WithSourceTable<ZWavelengthMeasurement>;

// Owns the sources and one master measurement, made with a null master pointer. A test chooses
// which sources to associate, because adding one registers it without making the measurement
// follow it.
class WavelengthMeasurementTest : public StorageTest
{
protected:
    // A source measurement of wavelength spectra (independent-variable type 6).
    ZSenseAndControlMeasurement& AddSource(int32_t independentType = 6, bool confirmsFixedStep = false)
    {
        // The flag says whether the source confirms a fixed step. Without that confirmation,
        // evenly spaced values do not give the merged set interval storage.
        mSources.push_back(std::make_unique<SampledSource>(independentType, confirmsFixedStep));
        ZSenseAndControlMeasurement& source = *mSources.back();
        // The table holds a bare pointer under the source's EUID, while ownership stays with the
        // fixture. A source has to be entered here before a token naming it is associated, since a
        // token with an unknown id is refused.
        mWavelength->mSources[source.GetEUID()] = &source;
        return source;
    }
    // With the default null data set id, one association covers all runs of the source: a source
    // with two runs gives two data sets from a single token.
    static ZDataToken Token(ZSenseAndControlMeasurement& source, const QUuid& dataSetId = QUuid(),
                            int32_t type = DataMeasSourceType::SenseAndControl)
    {
        return ZDataToken(source.GetEUID(), dataSetId, static_cast<uint32_t>(type), 0);
    }

    // Held by pointer so that the sources keep their addresses when the vector grows. The
    // references handed to the tests and the pointers in the measurement's table depend on that.
    std::vector<std::unique_ptr<ZSenseAndControlMeasurement>> mSources;
    // Declared after the sources: it goes first and detaches from them.
    std::unique_ptr<TestWavelength> mWavelength =
        std::make_unique<TestWavelength>(QUuid::createUuid(), nullptr);
};

// The same answers are expected from a master and from a measurement made with that master, so the
// loop runs both through the base class pointer.
TEST_F(WavelengthMeasurementTest, AnswersAsTheWavelengthAxis)
{
    TestWavelength& master = *mWavelength;
    // Declared after the reference to the fixture's master and destroyed at the end of the test,
    // so the master is still alive for as long as this one refers to it.
    TestWavelength bundle(QUuid::createUuid(), &master);
    master.SetLongName(QStringLiteral("Wavelength"));
    for (ZWavelengthMeasurement* measurement :
         {static_cast<ZWavelengthMeasurement*>(&master), static_cast<ZWavelengthMeasurement*>(&bundle)}) {
        SCOPED_TRACE(measurement->IsMaster() ? "master" : "bundle");
        EXPECT_EQ(measurement->GetDataSourceType(), 1012);
        EXPECT_EQ(measurement->GetIndependentKind(), 4);
        EXPECT_EQ(measurement->GetIndependentVariableType(), 6);
        EXPECT_EQ(measurement->GetDataGroup(), 1);
        EXPECT_EQ(measurement->GetGenericType(), 91);
        EXPECT_EQ(measurement->GetBaseUnit(), 1288);
        EXPECT_EQ(measurement->GetUnit(), 1288);
        EXPECT_DOUBLE_EQ(measurement->GetSmallestSampleInterval(), 1e-8);
        EXPECT_FALSE(measurement->AcceptsCustomUnit());
        EXPECT_FALSE(measurement->AcceptsGenericTypeChange(5, 1, true));
        // The run id is new and belongs to no data set, so the answer cannot depend on the run
        // being known.
        EXPECT_TRUE(measurement->IsRegularlySampledInRun(QUuid::createUuid()));
        // The bundle measurement shows its master's names.
        EXPECT_EQ(measurement->GetLongName(), QStringLiteral("Wavelength"));
        EXPECT_EQ(measurement->GetMeasurementName(), QStringLiteral("Wavelength"));
        QUuid sourceId = QUuid::createUuid();
        const QUuid before = sourceId;
        // The id is passed by reference but must come back unchanged; the answer is in the return
        // value alone.
        EXPECT_EQ(measurement->GetIndependentSource(sourceId), 2);
        EXPECT_EQ(sourceId, before);
    }
    EXPECT_FALSE(bundle.IsMaster());
}

// The expected names are worked out the same way for either environment, so the test holds with
// and without a resource table.
TEST_F(WavelengthMeasurementTest, AFreshMasterCarriesTheWavelengthNamesAndFormat)
{
    const ZWavelengthMeasurement& master = *mWavelength;
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    // Without a resource instance the lookup keys themselves serve as the names, here "Wavelength"
    // for the three names and "wavelen" for the symbol.
    const QString name =
        resources != nullptr ? resources->GetMeasurementString(QStringLiteral("Wavelength")) : "Wavelength";
    const QString symbol =
        resources != nullptr ? resources->GetSymbolString(QStringLiteral("wavelen")) : "wavelen";
    EXPECT_EQ(master.GetLongName(), name);
    EXPECT_EQ(master.GetShortName(), name);
    EXPECT_EQ(master.GetMeasurementName(), name);
    EXPECT_EQ(master.GetSymbolName(), symbol);
    EXPECT_EQ(master.GetNumberFormatter().GetFixedDecimals(), 3);
    EXPECT_EQ(master.GetNumberFormatter().GetOutputFormatMode(), 1);
    EXPECT_EQ(master.GetDataSourceCategory(), 1);
    EXPECT_EQ(master.GetDataType(), 1);
    EXPECT_EQ(master.GetStorageKind(6), 1);
    EXPECT_TRUE(master.GetDataSetsTrackRuns());
    EXPECT_FALSE(master.IsCalculated());
    EXPECT_FALSE(master.AcceptsBaseUnitChange());
    EXPECT_FALSE(master.GetAuxiliaryState());
}

// Saving and opening must report success although they do nothing. A false result would be
// indistinguishable from a real failure for a caller that checks it.
TEST_F(WavelengthMeasurementTest, NeitherSavesNorOpensNorMakesDataSetsByTheGenericRoutes)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    // The text of the whole document is compared, so an added attribute, child or sibling element
    // would all show up.
    const QString before = document.toString();
    EXPECT_TRUE(mWavelength->Save(element));
    EXPECT_EQ(document.toString(), before);
    // Gives Open something it could take over. The name staying as it was proves that the
    // attribute is ignored and not merely absent.
    element.setAttribute(QStringLiteral("LongName"), QStringLiteral("Changed"));
    const QString name = mWavelength->GetLongName();
    EXPECT_TRUE(mWavelength->Open(element));
    EXPECT_EQ(mWavelength->GetLongName(), name);

    QUuid id;
    // A null id asks for a new data set. These three calls must leave the measurement empty, since
    // its data sets come from associated runs and recordings.
    EXPECT_EQ(mWavelength->GetOrCreateDataSet(1, 1, id), nullptr);
    mWavelength->CreateDataSet(id, QStringLiteral("Run %1"), 1, 6);
    mWavelength->CreateReservedDataSets();
    EXPECT_EQ(mWavelength->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
}

// Both sources have a run with values, so an association that slipped through would show up in the
// data set count as well as in the association count.
TEST_F(WavelengthMeasurementTest, RefusesAssociationsThatDoNotFit)
{
    ZSenseAndControlMeasurement& spectra = AddSource();
    // Type 1 differs from the wavelength type 6, which is the only thing wrong with the token made
    // from this source.
    ZSenseAndControlMeasurement& timed = AddSource(1);
    AddSourceRun(spectra, 1, {400.0, 500.0});
    AddSourceRun(timed, 1, {0.0, 1.0});
    struct Case
    {
        const char* name;
        ZDataToken token;
    };
    const Case cases[] = {
        {"typed-in data is no kind that is followed",
         Token(spectra, QUuid(), DataMeasSourceType::UserEnteredData)},
        {"a time measurement only follows with a master", Token(spectra, QUuid(), DataMeasSourceType::Time)},
        {"a source of another independent-variable type", Token(timed)},
        {"an unknown source",
         ZDataToken(QUuid::createUuid(), QUuid(), DataMeasSourceType::SensorMeasurement, 0)},
    };
    // The cases can share one measurement because none of them may leave anything behind; a count
    // above 0 in one case would also fail those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mWavelength->AssociateDataSet(c.token);
        EXPECT_EQ(mWavelength->AssociationCount(), 0);
        EXPECT_EQ(mWavelength->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    }
}

// Merging gives one ascending axis without duplicates. From {0, 1, 2} and {1, 1.5, 3} the shared 1
// is kept once, giving {0, 1, 1.5, 2, 3}.
TEST_F(WavelengthMeasurementTest, MergesTheWavelengthsOfEveryAssociatedRunOnce)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<double>> sources;
        std::vector<double> merged;
    };
    // The merged values are compared exactly. In the tolerance case 1 + 1e-12 therefore has to be
    // dropped in favour of the 1.0 that the first source already supplied, and not averaged with
    // it or put in its place.
    const Case cases[] = {
        {"one source is copied", {{400.0, 410.0, 420.0}}, {400.0, 410.0, 420.0}},
        {"equal values appear once", {{0.0, 1.0, 2.0}, {1.0, 1.5, 3.0}}, {0.0, 1.0, 1.5, 2.0, 3.0}},
        {"equal within the tolerance", {{1.0, 2.0}, {1.0 + 1e-12, 2.5}}, {1.0, 2.0, 2.5}},
        {"an empty source adds nothing", {{5.0, 6.0}, {}}, {5.0, 6.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old measurement goes before the sources are cleared, so it can still detach from
        // live objects, and its table of bare pointers goes with it.
        mWavelength = std::make_unique<TestWavelength>(QUuid::createUuid(), nullptr);
        mSources.clear();
        const QUuid run = QUuid::createUuid();
        for (const std::vector<double>& values : c.sources) {
            ZSenseAndControlMeasurement& source = AddSource();
            // The run id is shared by all sources of a case. That is what brings their values
            // together in one merged data set; different ids would give one set for each source.
            AddSourceRun(source, 1, values, run);
            mWavelength->AssociateDataSet(Token(source));
        }
        ZDataSet* merged = mWavelength->GetDataSet(run);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->GetDataGroup(), 1);
        EXPECT_EQ(merged->GetDataGroupNumber(), 1);
        EXPECT_EQ(merged->GetIndVarType(), 6);
        EXPECT_EQ(AxisValues(*merged), c.merged);
    }
}

// Interval storage needs confirmed steps of which the finest divides the others; otherwise the
// values are stored one by one and the uniform interval is 0.
TEST_F(WavelengthMeasurementTest, SourcesAtCompatibleFixedStepsShareAnIntervalStorage)
{
    struct Source
    {
        double step;
        int count;
        bool confirmed;
    };
    struct Case
    {
        const char* name;
        std::vector<Source> sources;
        bool interval;
        double uniform;
        std::vector<double> merged;
    };
    // With steps 0.5 and 1, three values each, the sources hold 400 to 401 and 400 to 402. The
    // merged set runs to 402 at 0.5, so it also holds 401.5, which neither source has. Steps 2 and
    // 3 give just the values present: 400, 402 and 403.
    const Case cases[] = {
        {"steps 0.5 and 1 give the finer step",
         {{0.5, 3, true}, {1.0, 3, true}},
         true,
         0.5,
         {400.0, 400.5, 401.0, 401.5, 402.0}},
        {"steps 2 and 3 do not divide", {{2.0, 2, true}, {3.0, 2, true}}, false, 0.0, {400.0, 402.0, 403.0}},
        {"a fixed step the owner does not confirm", {{1.0, 2, false}}, false, 0.0, {400.0, 401.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mWavelength = std::make_unique<TestWavelength>(QUuid::createUuid(), nullptr);
        mSources.clear();
        const QUuid run = QUuid::createUuid();
        for (const Source& source : c.sources) {
            ZSenseAndControlMeasurement& measurement = AddSource(6, source.confirmed);
            AddSteppedRun(measurement, 1, 400.0, source.step, source.count, run);
            mWavelength->AssociateDataSet(Token(measurement));
        }
        ZDataSet* merged = mWavelength->GetDataSet(run);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->HasFixedDependentInterval(), c.interval);
        EXPECT_DOUBLE_EQ(mWavelength->GetUniformInterval(), c.uniform);
        EXPECT_EQ(AxisValues(*merged), c.merged);
        // Whatever the step, the answer stays the coarsest one.
        EXPECT_DOUBLE_EQ(mWavelength->GetSmallestSampleInterval(), 1e-8);
    }
}

// The pointer to the merged set is fetched once and read after each change, so the updates must
// happen in that same object and not in a replacement.
TEST_F(WavelengthMeasurementTest, NewSourceValuesAreMergedIntoTheFollowingDataSet)
{
    ZSenseAndControlMeasurement& first = AddSource();
    ZSenseAndControlMeasurement& second = AddSource();
    const QUuid run = QUuid::createUuid();
    AddSourceRun(first, 1, {400.0, 420.0}, run);
    AddSourceRun(second, 1, {410.0}, run);
    mWavelength->AssociateDataSet(Token(first));
    mWavelength->AssociateDataSet(Token(second));
    ZDataSet* merged = mWavelength->GetDataSet(run);
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(AxisValues(*merged), (std::vector<double>{400.0, 410.0, 420.0}));

    ZDataSet* source = second.GetDataSet(run);
    // Each of the three appends tests a different spot: 415 goes between existing values, 420 is
    // already there from the first source and must not appear twice, and 430 goes at the end.
    ASSERT_EQ(source->AppendValue(ZStoredValue(415.0), ZStoredValue(1.0)), 0u);
    ASSERT_EQ(source->AppendValue(ZStoredValue(420.0), ZStoredValue(1.0)), 0u);
    ASSERT_EQ(source->AppendValue(ZStoredValue(430.0), ZStoredValue(1.0)), 0u);
    EXPECT_EQ(AxisValues(*merged), (std::vector<double>{400.0, 410.0, 415.0, 420.0, 430.0}));

    // A value removed from one source stays while another source has it, and the values before
    // the removed one that only the other sources have stay too.
    ASSERT_EQ(source->DeleteDataAtIndex(2, true), 0u);
    EXPECT_EQ(AxisValues(*merged), (std::vector<double>{400.0, 410.0, 415.0, 420.0, 430.0}));
    // The source now holds 410, 415 and 430, so index 2 is 430. No other source has that value,
    // and it leaves the merged set too.
    ASSERT_EQ(source->DeleteDataAtIndex(2, true), 0u);
    EXPECT_EQ(AxisValues(*merged), (std::vector<double>{400.0, 410.0, 415.0, 420.0}));
}

// While events are deferred, starting a recording only queues the work. Code that needs the data
// set right after BeginRecording has to flush first.
TEST_F(WavelengthMeasurementTest, ARecordingStartedWhileEventsWaitIsMadeWhenTheyAreFlushed)
{
    ZSenseAndControlMeasurement& source = AddSource();
    const QUuid run = QUuid::createUuid();
    // Associated while the source is still empty, so the association itself finds no run to merge.
    mWavelength->AssociateDataSet(Token(source));
    AddSourceRun(source, 3, {400.0, 401.0}, run);

    mWavelength->BeginDeferringDataSetEvents();
    mWavelength->BeginRecording(run, 1, 3, 1, 0.0, false, 0.0, true);
    EXPECT_EQ(mWavelength->GetDataSet(run), nullptr);
    mWavelength->FlushDataSetEvents();
    ZDataSet* recorded = mWavelength->GetDataSet(run);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(mWavelength->GetRecordingDataSet(), recorded);
    EXPECT_TRUE(recorded->IsLiveRecording());
    // The recorded set already holds the values that the source had before the recording began.
    EXPECT_EQ(AxisValues(*recorded), (std::vector<double>{400.0, 401.0}));

    // Ending the recording clears the live flag and the recording pointer, but the data set stays
    // valid and is still read afterwards.
    mWavelength->EndRecording(0.0);
    EXPECT_EQ(mWavelength->GetRecordingDataSet(), nullptr);
    EXPECT_FALSE(recorded->IsLiveRecording());
}

TEST_F(WavelengthMeasurementTest, ADeletedRunOfTheMasterCanBeUndeleted)
{
    ZSenseAndControlMeasurement& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {400.0, 500.0});
    mWavelength->AssociateDataSet(Token(source));
    // Deleting the run in the source is enough: the measurement moves its own set out of reach of
    // GetDataSet and keeps it among the deleted ones.
    source.DeleteDataSet(run, true);
    ASSERT_EQ(mWavelength->GetDataSet(run), nullptr);
    EXPECT_NE(mWavelength->GetDeletedDataSet(run), nullptr);

    // The source comes first because the measurement fills its set again from the source's values.
    // Undeleting in the source does not bring back the follower's set, which needs its own call.
    source.UndeleteDataSet(run);
    mWavelength->UndeleteDataSet(run);
    ZDataSet* back = mWavelength->GetDataSet(run);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(AxisValues(*back), (std::vector<double>{400.0, 500.0}));
}

// What a listener finds when the measurement announces an undeleted data set.
struct UndeleteListener : ZEventHandlerHost
{
    explicit UndeleteListener(ZWavelengthMeasurement& measurement) : mMeasurement(measurement)
    {
        // The handler runs inside the announcement, so it sees the measurement exactly as any
        // other listener would at that moment.
        measurement.DataSetUndeleted.AddHandler(MakeDelegate(this, &UndeleteListener::OnUndeleted));
    }
    void OnUndeleted(ZData::IDataMeasurement&, ZData::ZDataSetUndeletedEventArgs& args)
    {
        // The set is looked up by id during the event and its values are copied. A set announced
        // too early leaves an empty or short entry, which later filling cannot hide.
        const ZDataSet* dataSet = mMeasurement.GetDataSet(args.mID);
        mSeen.push_back(dataSet != nullptr ? AxisValues(*dataSet) : std::vector<double>());
    }
    ZWavelengthMeasurement& mMeasurement;
    std::vector<std::vector<double>> mSeen;
};

// Two things happen at different times when events are deferred: the set can be found at once,
// while its announcement waits for the flush.
TEST_F(WavelengthMeasurementTest, AnUndeletedRunIsBackAtOnceAndAnnouncedOnceItIsFilledAgain)
{
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        ZSenseAndControlMeasurement& source = AddSource();
        const QUuid run = AddSourceRun(source, 1, {400.0, 500.0});
        mWavelength->AssociateDataSet(Token(source));
        source.DeleteDataSet(run, true);
        source.UndeleteDataSet(run);
        // A value the deleted data set never saw.
        ASSERT_EQ(source.GetDataSet(run)->AppendValue(ZStoredValue(600.0), ZStoredValue(1.0)), 0u);
        // Confirms that the source's undeletion alone has not restored the set, so that what
        // follows is the effect of the measurement's own call.
        ASSERT_EQ(mWavelength->GetDataSet(run), nullptr);

        UndeleteListener listener(*mWavelength);
        if (deferred) {
            mWavelength->BeginDeferringDataSetEvents();
        }
        mWavelength->UndeleteDataSet(run);
        EXPECT_NE(mWavelength->GetDataSet(run), nullptr);
        if (deferred) {
            EXPECT_TRUE(listener.mSeen.empty());
            mWavelength->FlushDataSetEvents();
        }
        // One entry means one announcement. The 600 shows that the values were read from the
        // source again and not just taken from the deleted set.
        EXPECT_EQ(listener.mSeen, (std::vector<std::vector<double>>{{400.0, 500.0, 600.0}}));
        // Both passes use the same measurement. Dropping the association leaves the next pass with
        // its own source alone, again at index 0.
        mWavelength->RemoveAssociationAt(0, false);
    }
}

TEST_F(WavelengthMeasurementTest, AMeasurementMarkedForRemovalBuildsNoMoreDataSets)
{
    ZSenseAndControlMeasurement& first = AddSource();
    const QUuid kept = AddSourceRun(first, 1, {400.0, 500.0});
    mWavelength->AssociateDataSet(Token(first));
    ASSERT_NE(mWavelength->GetDataSet(kept), nullptr);

    // From here on new associations build nothing, but the sets already made stay available.
    mWavelength->OnExperimentClearing();
    ZSenseAndControlMeasurement& second = AddSource();
    const QUuid later = AddSourceRun(second, 2, {450.0});
    mWavelength->AssociateDataSet(Token(second));
    EXPECT_EQ(mWavelength->GetDataSet(later), nullptr);
    EXPECT_NE(mWavelength->GetDataSet(kept), nullptr);
}

// Whether a data set reported being refilled at each of its changes.
struct RefillFlags : ZEventHandlerHost
{
    // The flag is read while the change is being announced, as it may have been reset by the time
    // the refill returns.
    void OnChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs&)
    {
        mFlags.push_back(dataSet.IsReplayRecording());
    }
    std::vector<bool> mFlags;
};

// A refill raises the replay flag for its duration and afterwards puts back the value it found:
// false for a resting set, true for one being recorded without live display.
TEST_F(WavelengthMeasurementTest, ADataSetReportsItsRefillWhileItLastsAndARecordingKeepsItsFlag)
{
    ZSenseAndControlMeasurement& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {400.0, 500.0});
    mWavelength->AssociateDataSet(Token(source));
    ZDataSet* own = mWavelength->GetDataSet(run);
    ASSERT_NE(own, nullptr);
    ASSERT_FALSE(own->IsReplayRecording());

    RefillFlags changes;
    own->mDataSetChangedEvent.AddHandler(MakeDelegate(&changes, &RefillFlags::OnChanged));
    mWavelength->RefillDataSet(run);
    // The next check compares with a vector of the same length, so with no changes at all it would
    // pass without proving anything.
    ASSERT_FALSE(changes.mFlags.empty());
    EXPECT_EQ(changes.mFlags, std::vector<bool>(changes.mFlags.size(), true));
    EXPECT_FALSE(own->IsReplayRecording());

    // Recorded without live display: a refill in the middle leaves the set flagged.
    mWavelength->BeginRecording(run, 1, 1, 1, 0.0, false, 0.0, false);
    ZDataSet* recorded = mWavelength->GetRecordingDataSet();
    ASSERT_NE(recorded, nullptr);
    ASSERT_TRUE(recorded->IsReplayRecording());
    // Clearing the flag unconditionally at the end of the refill would break this case, because
    // the recording is still running and relies on it until EndRecording.
    mWavelength->RefillDataSet(run);
    EXPECT_TRUE(recorded->IsReplayRecording());
    mWavelength->EndRecording(0.0);
    EXPECT_FALSE(recorded->IsReplayRecording());
}

// The changes a data set announced, as (first, last, kind).
struct ChangeNotices : ZEventHandlerHost
{
    void OnChanged(ZDataSet&, ZData::ZDataChangedEventArgs& args)
    {
        // The arguments are copied into a plain array, so that a whole list of notices can be
        // compared in one step.
        mNotices.push_back({args.FirstIndex, args.LastIndex, args.ChangeKind});
    }
    std::vector<std::array<int32_t, 3>> mNotices;
};

// A preview change in the source alters no values, so the follower passes on an attribute notice
// in place of merging again.
TEST_F(WavelengthMeasurementTest, APreviewChangeOfAFollowedRunRefreshesTheLastSegmentOfItsOwn)
{
    ZSenseAndControlMeasurement& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {400.0, 500.0, 600.0});
    mWavelength->AssociateDataSet(Token(source));
    ZDataSet* own = mWavelength->GetDataSet(run);
    ASSERT_NE(own, nullptr);
    // Three values give 2 as the last index. The run has been filled in one go, and the expected
    // notice covers indices 0 to 2.
    const auto last = static_cast<int32_t>(own->GetCount()) - 1;
    ASSERT_GE(last, 0);

    ChangeNotices changes;
    own->mDataSetChangedEvent.AddHandler(MakeDelegate(&changes, &ChangeNotices::OnChanged));
    source.GetDataSet(run)->RefreshLastSegmentAttributes();

    using Notice = std::array<int32_t, 3>;
    // The whole list is compared, so a second notice or one of another kind fails the test as
    // well.
    EXPECT_EQ(changes.mNotices, std::vector<Notice>{(Notice{0, last, DataChangeKind::Attribute_Preview})});
}

TEST_F(WavelengthMeasurementTest, FollowsTheDeletionOfAnAssociatedRun)
{
    ZSenseAndControlMeasurement& source = AddSource();
    const QUuid first = AddSourceRun(source, 1, {400.0, 500.0});
    const QUuid second = AddSourceRun(source, 2, {450.0});
    // A single association covers both runs, and it has to survive the deletion of one of them for
    // the other to stay.
    mWavelength->AssociateDataSet(Token(source));
    ASSERT_NE(mWavelength->GetDataSet(first), nullptr);
    ASSERT_NE(mWavelength->GetDataSet(second), nullptr);

    source.DeleteDataSet(first, true);
    EXPECT_EQ(mWavelength->GetDataSet(first), nullptr);
    EXPECT_NE(mWavelength->GetDataSet(second), nullptr);
}

TEST_F(WavelengthMeasurementTest, IgnoringAndSuspendingControlTheRebuild)
{
    ZSenseAndControlMeasurement& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {400.0, 500.0});
    mWavelength->AssociateDataSet(Token(source));
    ASSERT_NE(mWavelength->GetDataSet(run), nullptr);

    mWavelength->SetIgnoreAssociations(true);
    EXPECT_EQ(mWavelength->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    // Setting the same value again must change nothing, so callers need not check the current
    // state first.
    mWavelength->SetIgnoreAssociations(true);
    EXPECT_EQ(mWavelength->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);

    // Suspending comes before the associations are taken up again; in the other order the run
    // would be rebuilt at once. The rebuild is held back and made up for by ResumeRebuild.
    mWavelength->SuspendRebuild();
    mWavelength->SetIgnoreAssociations(false);
    EXPECT_EQ(mWavelength->GetDataSet(run), nullptr);
    mWavelength->ResumeRebuild();
    ASSERT_NE(mWavelength->GetDataSet(run), nullptr);
    EXPECT_EQ(AxisValues(*mWavelength->GetDataSet(run)), (std::vector<double>{400.0, 500.0}));
}

TEST_F(WavelengthMeasurementTest, ForgetsAnAssociatedSourceThatIsDeleted)
{
    ZSenseAndControlMeasurement& source = AddSource();
    AddSourceRun(source, 1, {400.0});
    mWavelength->AssociateDataSet(Token(source));
    ASSERT_EQ(mWavelength->AssociationCount(), 1);
    // The table is emptied first so that it holds no pointers to destroyed sources. The
    // association itself is dropped by the destruction of the source, without a call from the
    // test.
    mWavelength->mSources.clear();
    mSources.clear();
    EXPECT_EQ(mWavelength->AssociationCount(), 0);
}

// Follows the route the repository takes: find the maker by type, create the source from its
// arguments, then ask the maker for the interface to hand out.
TEST_F(WavelengthMeasurementTest, TheRepositoryMakesItThroughItsRegisteredMaker)
{
    SourceClassKeeper keeper;
    keeper.Keep(DataMeasSourceType::Wavelength);
    ZWavelengthMeasurement::RegisterSourceClass();
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(DataMeasSourceType::Wavelength);
    ASSERT_NE(maker, nullptr);
    ASSERT_TRUE(maker->mCreate);
    SourceMakeArgs args;
    args.mID = FixedIds::kWavelengthMeasurementID;
    std::unique_ptr<ZDataSource> master(maker->mCreate(args));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->GetDataSourceType(), DataMeasSourceType::Wavelength);
    EXPECT_EQ(master->GetEUID(), FixedIds::kWavelengthMeasurementID);

    // The same arguments are used again with a new id and a master. The master pointer is what
    // makes the second object a follower.
    args.mID = QUuid::createUuid();
    args.mMaster = master.get();
    // Declared after the master, so it is destroyed first, while the master it refers to still
    // exists.
    std::unique_ptr<ZDataSource> follower(maker->mCreate(args));
    ASSERT_NE(follower, nullptr);
    // The cast is not checked at run time. It is right only if the maker hands out a pointer that
    // fits this interface, which the calls below then exercise.
    auto* independent = static_cast<ZData::IIndependentMeasurement*>(maker->mHandOut(follower.get()));
    ASSERT_NE(independent, nullptr);
    EXPECT_FALSE(independent->IsMaster());
    EXPECT_EQ(independent->GetIndependentKind(), 4);
}

} // namespace

namespace {

// A repository that makes its wavelength master through the real class.
class WavelengthInRepositoryTest : public RepositoryWithClassTest
{
protected:
    void SetUp() override
    {
        // The real class is named together with its register function, so the repository in these
        // tests makes its wavelength master through it.
        SetUpWithClass(DataMeasSourceType::Wavelength, &ZWavelengthMeasurement::RegisterSourceClass);
    }
};

TEST_F(WavelengthInRepositoryTest, TheMasterIsHiddenSavesNothingAndLendsItsNamesToBundles)
{
    const ZDataToken token = mRepository->GetWavelengthToken();
    ASSERT_EQ(token.GetDataSourceID(), FixedIds::kWavelengthMeasurementID);
    ZData::IDataSource* master = mRepository->GetDataSource(token.GetDataSourceID());
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->GetDataSourceType(), DataMeasSourceType::Wavelength);
    EXPECT_TRUE(master->IsHidden());

    // Kind 4 is what a wavelength measurement reports as its independent kind. The result is a
    // bundle measurement with its own id, separate from the fixed master.
    ZData::IIndependentMeasurement* bundle = mRepository->CreateIndependentMeasurement(4, nullptr);
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(bundle->IsMaster());
    EXPECT_FALSE(bundle->IsVisible());
    EXPECT_NE(bundle->GetEUID(), master->GetEUID());
    // The bundle already exists when the master is renamed, so its names must be read from the
    // master on request; a copy made at creation would still show the old one.
    master->SetLongName(QStringLiteral("Wavelength of light"));
    EXPECT_EQ(bundle->GetLongName(), QStringLiteral("Wavelength of light"));
    EXPECT_EQ(bundle->GetMeasurementName(), QStringLiteral("Wavelength of light"));

    // What the repository writes around them is all there is, and reopening builds none from it.
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    ASSERT_TRUE(mRepository->Save(section));
    const QDomNodeList sources = document.elementsByTagName(QStringLiteral("DataSource"));
    int wavelengthElements = 0;
    for (int i = 0; i < sources.size(); ++i) {
        const QDomElement element = sources.at(i).toElement();
        // The elements are picked out by type number, 1012, which is the type both the master and
        // its bundles report.
        if (element.attribute(QStringLiteral("DataMeasSourceType")) == QStringLiteral("1012")) {
            ++wavelengthElements;
            EXPECT_FALSE(element.hasAttribute(QStringLiteral("LongName")));
            EXPECT_FALSE(element.hasChildNodes());
        }
    }
    // Guards the loop above: if no element matched, its checks would never have run.
    EXPECT_GT(wavelengthElements, 0);
    // The id and the text are copied out first, because the bundle cannot be used once the
    // repository that made it is destroyed.
    const QUuid bundleID = bundle->GetEUID();
    const QString saved = document.toString();
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    // The fixture's pointer still refers to the destroyed instance until it is set again here.
    mRepository = ZDataRepository::GetInstance();
    QDomDocument reread;
    ASSERT_TRUE(reread.setContent(saved));
    ASSERT_TRUE(mRepository->Open(reread.documentElement()));
    // The bundle does not come back from the saved text, while the master is found again under its
    // fixed id.
    EXPECT_EQ(mRepository->GetDataSource(bundleID), nullptr);
    ZData::IDataSource* reopened = mRepository->GetDataSource(FixedIds::kWavelengthMeasurementID);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetDataSourceType(), DataMeasSourceType::Wavelength);
}

TEST_F(WavelengthInRepositoryTest, TheMasterFollowsANewSourceOnTheWavelengthAxisOnly)
{
    auto* master = dynamic_cast<ZWavelengthMeasurement*>(
        mRepository->GetDataSource(mRepository->GetWavelengthToken().GetDataSourceID()));
    ASSERT_NE(master, nullptr);
    // A spectrum written by a program, on the wavelength axis; and a count on the time axis.
    const int32_t wavelengths = ZWavelengthMeasurement::kWavelengthVariableType;
    ZDataToken spectrum;
    // The token is filled in by the call. The variable type of the new source decides whether the
    // master follows it; no test code associates anything here.
    mRepository->CreateSenseAndControlMeasurement(spectrum, QStringLiteral("Spectrum"), 1, wavelengths,
                                                  wavelengths, QUuid());
    ZDataToken count;
    mRepository->CreateSenseAndControlMeasurement(count, QStringLiteral("Count"), 1, 1, 1, QUuid());
    ASSERT_FALSE(spectrum.GetDataSourceID().isNull());
    ASSERT_FALSE(count.GetDataSourceID().isNull());
    // Both sources exist by now, so a count of 1 shows that the one on the time axis was passed
    // over; the next check shows which one was taken.
    ASSERT_EQ(master->AssociationCount(), 1);
    EXPECT_EQ(master->GetAssociation(0)->GetMeasurement(),
              mRepository->GetDataMeasurement(spectrum.GetDataSourceID()));
}

} // namespace
