/*
 * Exercises ZVideoAnalysisMeasurement through a repository fixture, from creation by the factory
 * to reopening from a saved file. Most tests get a measurement from Make, add a run with AddRun,
 * and then let CreateRunDataSet tie the two together by run number. The resulting data sets are
 * filled, replayed, deleted, restored and saved, with run ids used to find them again. One test
 * bypasses the factory and opens hand-edited XML elements, to pin down how missing or unusual
 * attributes are read. The last test checks the summary tree, where measurements are grouped by
 * the video their analysis context names.
 */
#include "VideoMeasurementFixture.h"

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "data/api/IDataReplayControl.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/api/IVideo.h"
#include "data/api/IVideoAnalysisContext.h"
#include "data/api/IVideoAnalysisMeasurement.h"
#include "data/measurements/video/ZVideoAnalysisMeasurement.h"
#include "data/sources/ZDataSummary.h"
#include "hardware/api/IVideoAnalysisSensor.h"

#include "support/FakeHardware.h"

#include <QDomDocument>

#include <cmath>
#include <memory>

namespace {

// A sensor that has nothing but an identity. The id is drawn once per object and stays fixed, so
// it can be compared with the saved attribute and matched again on opening.
class FakeVideoAnalysisSensor : public Halyx::IVideoAnalysisSensor
{
public:
    QUuid GetEUID() const override { return mEUID; }
    QUuid mEUID = QUuid::createUuid();
};

// Relies entirely on the interface's default behaviour; the factory test compares only its
// address.
class FakeAnalysisContext : public ZData::IVideoAnalysisContext
{
};

// The analysis of one video: every measurement it makes names that video.
class VideoUnderAnalysis : public ZData::IVideoAnalysisContext, public ZData::IVideo
{
public:
    explicit VideoUnderAnalysis(const QString& name) : mName(name) {}
    // The object is its own video. The method is const but the interface wants a mutable pointer,
    // hence the const_cast. The pointer is valid only as long as this object lives.
    ZData::IVideo* GetVideo() const override { return const_cast<VideoUnderAnalysis*>(this); }
    QUuid GetVideoID() const override { return mID; }
    QString GetVideoName() const override { return mName; }

private:
    // Drawn per object, so two analyses differ in id even if they are given the same name.
    QUuid mID = QUuid::createUuid();
    QString mName;
};

// A hardware root that offers the video-analysis sensors the test gives it.
class VideoAnalysisRoot : public FakeHardwareRoot
{
public:
    // Returns the bare pointers as the test set them, null entries included. The test owns the
    // sensors and must keep them alive while the root is in use.
    QList<Halyx::IVideoAnalysisSensor*> GetVideoAnalysisSensors() const override { return mAnalysisSensors; }
    QList<Halyx::IVideoAnalysisSensor*> mAnalysisSensors;
};

// A repository with the data timer, whose replay control the measurements follow.
class VideoAnalysisMeasurementTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // Registration comes before the base set-up, so whatever that set-up does already finds
        // these classes registered.
        RegisterRecordingClasses(mKeeper);
        RepositoryTest::SetUp();
    }

    // A measurement registered by the repository's factory, over an independent variable of that type.
    ZVideoAnalysisMeasurement* Make(const QString& objectName = QStringLiteral("Ball"),
                                    int32_t independentType = 1,
                                    Halyx::IVideoAnalysisSensor* sensor = nullptr,
                                    ZData::IVideoAnalysisContext* context = nullptr)
    {
        // The factory reports its result through this token, which Source then resolves. The
        // dynamic_cast turns a source of another class into null, which is why callers assert on
        // the pointer. The long name is "Ball x" whatever object name is passed: Make("Cart")
        // gives "Ball x" with the object name "Cart".
        ZDataToken token;
        mRepository->CreateVideoAnalysisMeasurement(token, 21, QStringLiteral("Ball x"), objectName,
                                                    independentType, sensor, context);
        return dynamic_cast<ZVideoAnalysisMeasurement*>(Source(token));
    }

    // A run the parameter manager knows, by number.
    QUuid AddRun(int32_t number)
    {
        // The id is chosen here and handed to the repository, so a test can check that a data set
        // created by run number comes back under exactly this id.
        const QUuid id = QUuid::createUuid();
        mRepository->CreateUserRun(id, number, QString());
        return id;
    }

    SourceClassKeeper mKeeper;
    VideoLabelFormats mFormats;
};

TEST_F(VideoAnalysisMeasurementTest, TheFactoryBuildsItWithItsSensorContextAndObjectName)
{
    FakeVideoAnalysisSensor sensor;
    FakeAnalysisContext context;
    ZVideoAnalysisMeasurement* m = Make(QStringLiteral("Ball"), 1, &sensor, &context);
    ASSERT_NE(m, nullptr);
    // Looks the measurement up by id through the repository, so the checks below go through the
    // interface other code would use, not just the concrete class.
    ZData::IVideoAnalysisMeasurement* found = mRepository->GetVideoAnalysisMeasurement(m->GetEUID());
    EXPECT_EQ(found, static_cast<ZData::IVideoAnalysisMeasurement*>(m));
    EXPECT_EQ(found->GetVideoAnalysisSensor(), &sensor);
    EXPECT_EQ(found->GetAnalysisContext(), &context);
    EXPECT_EQ(found->GetChannelLabel(), QStringLiteral("Ball"));
    EXPECT_EQ(found->GetDataSourceType(), DataMeasSourceType::VideoAnalysis);
    EXPECT_EQ(found->GetGenericType(), 21);
    EXPECT_EQ(found->GetIndependentVariableType(), 1);
    EXPECT_EQ(m->GetValueStorageType(), 1);
    EXPECT_EQ(found->GetDataGroup(), 1);
    EXPECT_EQ(found->GetStorageKind(0), 1);
    EXPECT_TRUE(found->GetShowChannelLabel());
    EXPECT_TRUE(found->GetDataSetsTrackRuns());
    EXPECT_FALSE(found->IsUserDefined());
    EXPECT_FALSE(found->AcceptsCustomUnit());
    EXPECT_TRUE(found->AcceptsBaseUnitChange());
    EXPECT_DOUBLE_EQ(found->GetResolution(), 1e-8);
    // The natural independent variable is the measurement's type; the out-parameter stays as passed.
    const QUuid passed = QUuid::createUuid();
    // Starts from a random id instead of a null one, so that even writing a null id into it would
    // be noticed. Callers must take the answer from the return value, here the 1 passed to Make.
    QUuid out = passed;
    EXPECT_EQ(found->GetIndependentSource(out), 1);
    EXPECT_EQ(found->GetIndependentSource(QUuid(), out), 1);
    EXPECT_EQ(out, passed);
    // Another kind is not handed out as a video analysis.
    const ZDataToken typed = MakeUserEntered(QStringLiteral("Typed"));
    // The id does exist in the repository, but belongs to a source of another kind; the lookup
    // answers null for it.
    EXPECT_EQ(mRepository->GetVideoAnalysisMeasurement(typed.GetDataSourceID()), nullptr);
}

TEST_F(VideoAnalysisMeasurementTest, EveryNameCarriesTheObjectName)
{
    // As the rows show, kind 1 selects the short name, 2 the long name, 3 the symbol and 4 the
    // measurement name. The flags are bits: 1 appends the object name, and 8 appends the symbol.
    // Kind 2 with flags 9 (8 + 1) therefore builds "Ball x", then ", Ball", then " | X". Kind 3
    // with the same flags gives just "X, Ball", since the name is already the symbol.
    struct Case
    {
        QString objectName;
        int32_t kind;
        uint32_t flags;
        QString expected;
    };
    // The row with the empty object name fixes an edge case: the separator is still written,
    // leaving "Ball x, " with its trailing space.
    const Case cases[] = {
        {QStringLiteral("Ball"), 2, 0, QStringLiteral("Ball x")},
        {QStringLiteral("Ball"), 2, 1, QStringLiteral("Ball x, Ball")},
        {QString(), 2, 1, QStringLiteral("Ball x, ")},
        {QStringLiteral("Ball"), 1, 1, QStringLiteral("x, Ball")},
        {QStringLiteral("Ball"), 2, 9, QStringLiteral("Ball x, Ball | X")},
        {QStringLiteral("Ball"), 3, 9, QStringLiteral("X, Ball")},
        // The measurement name is the long name, whatever was stored as one.
        {QStringLiteral("Ball"), 4, 0, QStringLiteral("Ball x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Each row gets a new measurement, so names set for one row cannot affect the next. The
        // long name is left as the factory set it, while the other three are replaced.
        ZVideoAnalysisMeasurement* m = Make(c.objectName);
        ASSERT_NE(m, nullptr);
        m->SetShortName(QStringLiteral("x"));
        m->SetSymbolName(QStringLiteral("X"));
        m->SetMeasurementName(QStringLiteral("Stored"));
        EXPECT_EQ(m->GetName(c.kind, c.flags), c.expected);
    }
    // "Cart" differs from the "Ball" inside the long name, which proves that the part after the
    // comma comes from the object name. The display names match what GetName gives with flag 1.
    ZVideoAnalysisMeasurement* m = Make(QStringLiteral("Cart"));
    m->SetShortName(QStringLiteral("x"));
    m->SetSymbolName(QStringLiteral("X"));
    EXPECT_EQ(m->GetDisplayLongName(), QStringLiteral("Ball x, Cart"));
    EXPECT_EQ(m->GetDisplayShortName(), QStringLiteral("x, Cart"));
    EXPECT_EQ(m->GetDisplaySymbolName(), QStringLiteral("X, Cart"));
}

TEST_F(VideoAnalysisMeasurementTest, ObjectNameAndFormatterChangesAreAnnounced)
{
    ZVideoAnalysisMeasurement* m = Make();
    ASSERT_NE(m, nullptr);
    SourceEventLog log;
    // Watching begins after creation, so the counters hold only what the setters below announce.
    // They are cumulative, so the order of the steps matters.
    log.Watch(*m->GetDataSourceInterface());
    // Make already set "Ball", so this assigns an equal value and must stay silent; only the real
    // change to "Cart" raises the count to 1.
    m->SetChannelLabel(QStringLiteral("Ball"));
    EXPECT_EQ(log.mChanged, 0);
    m->SetChannelLabel(QStringLiteral("Cart"));
    EXPECT_EQ(log.mChanged, 1);
    EXPECT_EQ(m->GetChannelLabel(), QStringLiteral("Cart"));

    // Works on a copy, so nothing changes in the measurement until it is handed back. Adding 2 to
    // the current decimals guarantees a different formatter whatever the default is.
    ZNumberFormatter formatter = m->GetNumberFormatter();
    ASSERT_TRUE(formatter.SetFixedDecimals(formatter.GetFixedDecimals() + 2));
    m->SetNumberFormatter(formatter);
    EXPECT_EQ(log.mFormatters, 1);
    // Unit requests the class refuses, and the display-range reset, leave it as it was.
    m->SetDefaultMaximumDisplayValue(42.0);
    m->ResetDisplayRangeAndAccuracy();
    EXPECT_DOUBLE_EQ(m->GetDefaultMaximumDisplayValue(), 42.0);
    m->SetCustomUnitString(QStringLiteral("px"), false);
    EXPECT_FALSE(m->HasCustomUnitString());
}

TEST_F(VideoAnalysisMeasurementTest, RunDataSetsStoreOrGenerateTheirIndependentValues)
{
    // An interval of 0.0 means the independent values are stored one by one in a value cache. A
    // positive one, such as 0.05, means they are generated from the interval, and the run then
    // counts as regularly sampled.
    struct Case
    {
        double interval;
        int independentKind;
        bool uniform;
    };
    const Case cases[] = {{0.0, StorageKind::ValueCache, false}, {0.05, StorageKind::Interval, true}};
    // Runs stay in the repository between rows, so each row needs its own number: run 1 for the
    // first, run 2 for the second.
    int32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        ZVideoAnalysisMeasurement* m = Make();
        ASSERT_NE(m, nullptr);
        const QUuid run = AddRun(number);
        // Starts as an unrelated id, so the check against the run's id proves that
        // CreateRunDataSet overwrites it.
        QUuid id = QUuid::createUuid();
        m->CreateRunDataSet(id, number, c.interval);
        ASSERT_EQ(id, run);
        const ZDataSet* dataSet = m->GetDataSet(run);
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(dataSet->GetDataGroupNumber(), number);
        EXPECT_EQ(dataSet->GetDataGroup(), 1);
        EXPECT_EQ(dataSet->GetIndVarType(), 1);
        // The first of the pair is the storage kind of the independent values, the second tells
        // whether the dependent values are text.
        EXPECT_EQ(StorageKindsOf(*dataSet), std::make_pair(c.independentKind, false));
        EXPECT_EQ(m->IsRegularlySampledInRun(run), c.uniform);
        ++number;
    }

    ZVideoAnalysisMeasurement* m = Make();
    // No run has number 99. The id is set to null, although it went in holding a valid value, and
    // no data set is created, so callers can detect the failure by testing the id.
    QUuid id = QUuid::createUuid();
    m->CreateRunDataSet(id, 99, 0.0);
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(m->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    EXPECT_FALSE(m->IsRegularlySampledInRun(QUuid::createUuid()));
}

TEST_F(VideoAnalysisMeasurementTest, RunDataSetsAreEditedAndReadThroughTheirAccessesAndKeptWhenAskedAgain)
{
    ZVideoAnalysisMeasurement* m = Make();
    ASSERT_NE(m, nullptr);
    const QUuid run = AddRun(1);
    QUuid id;
    m->CreateRunDataSet(id, 1, 0.0);
    ZData::IDataEdit* edit = m->GetOptionalDataAccess(run);
    ASSERT_NE(edit, nullptr);
    // The first list holds the independent values and the second the dependent ones, row by row:
    // 1.5 belongs to 0.0 and 2.5 to 0.04.
    EXPECT_EQ(
        edit->AppendData({ZStoredValue(0.0), ZStoredValue(0.04)}, {ZStoredValue(1.5), ZStoredValue(2.5)}),
        0u);
    ZData::IFullReplayDataReadAccess* read = m->GetDataSetReplayAccess(run);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetFullCount(), 2u);
    // An unknown run yields null from both accessors, so callers have to check before using the
    // result.
    EXPECT_EQ(m->GetOptionalDataAccess(QUuid::createUuid()), nullptr);
    EXPECT_EQ(m->GetDataSetReplayAccess(QUuid::createUuid()), nullptr);

    // Asking for the run's data set again keeps the one that holds the values.
    m->CreateRunDataSet(id, 1, 0.05);
    // The repeated request asked for an interval of 0.05 where the first had 0.0. The existing set
    // wins: the id is reported again, the values remain and the count stays at 1.
    EXPECT_EQ(id, run);
    ASSERT_NE(m->GetDataSet(run), nullptr);
    EXPECT_EQ(DependentValues(*m->GetDataSet(run)), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(m->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
}

TEST_F(VideoAnalysisMeasurementTest,
       DeletingTheReplayedRunStopsItsReplayAndRestoringItDuringPlaybackResumesIt)
{
    ZVideoAnalysisMeasurement* m = Make();
    ASSERT_NE(m, nullptr);
    const QUuid run = AddRun(1);
    QUuid id;
    m->CreateRunDataSet(id, 1, 0.0);
    // This pointer is kept across the deletion on purpose. Deleting a run's data set only sets it
    // aside, and restoring must bring back the same object, not a copy.
    ZDataSet* dataSet = m->GetDataSet(run);
    ASSERT_NE(dataSet, nullptr);
    ASSERT_NE(mRepository->GetReplayControl(), nullptr);

    // Replay is started by run number. The measurement takes part because it already has a data
    // set for run 1.
    mRepository->BeginReplay(1);
    ASSERT_TRUE(m->IsInReplay());
    EXPECT_TRUE(dataSet->IsReplayActive());

    // The measurement drops out of replay and no longer finds the set by run id, but the
    // repository's playback of run 1 goes on, which is what the restore below depends on.
    m->DeleteRunDataSet(run, true);
    EXPECT_FALSE(m->IsInReplay());
    EXPECT_FALSE(dataSet->IsReplayActive());
    EXPECT_EQ(m->GetDataSet(run), nullptr);

    // Playback is still running, so restoring has to rejoin it at once; no new BeginReplay follows
    // to do so.
    m->UndeleteDataSet(run);
    ASSERT_EQ(m->GetDataSet(run), dataSet);
    EXPECT_TRUE(m->IsInReplay());
    EXPECT_TRUE(dataSet->IsReplayActive());
    mRepository->EndReplay();
    EXPECT_FALSE(dataSet->IsReplayActive());

    // Out of playback a restored run stays as it is.
    m->DeleteRunDataSet(run, true);
    m->UndeleteDataSet(run);
    EXPECT_FALSE(m->IsInReplay());
    EXPECT_FALSE(dataSet->IsReplayActive());
}

TEST_F(VideoAnalysisMeasurementTest, ARunCreatedDuringItsOwnPlaybackFollowsIt)
{
    const QUuid run = AddRun(2);
    ZVideoAnalysisMeasurement* m = Make();
    ASSERT_NE(m, nullptr);
    // Playback begins while the measurement has no data set for run 2. CreateRunDataSet must
    // therefore pick up the running replay itself, because the start has already passed.
    mRepository->BeginReplay(2);
    QUuid id;
    m->CreateRunDataSet(id, 2, 0.0);
    ASSERT_EQ(id, run);
    EXPECT_TRUE(m->IsInReplay());
    EXPECT_TRUE(m->GetDataSet(run)->IsReplayActive());
    mRepository->EndReplay();
}

TEST_F(VideoAnalysisMeasurementTest, SurvivesSaveAndOpenWithItsDataSetsAndSettings)
{
    FakeVideoAnalysisSensor sensor;
    ZVideoAnalysisMeasurement* m = Make(QStringLiteral("Ball"), 1, &sensor);
    ASSERT_NE(m, nullptr);
    // Ids are what carry over the reopening. The measurement is looked up afresh by this one
    // afterwards, and must not be reached through the earlier pointer.
    const QUuid euid = m->GetEUID();
    const QUuid run = AddRun(1);
    QUuid id;
    m->CreateRunDataSet(id, 1, 0.0);
    m->GetOptionalDataAccess(run)->AppendData({ZStoredValue(0.0), ZStoredValue(0.5)},
                                              {ZStoredValue(3.0), ZStoredValue(4.0)});

    SaveAndReopenRepository(mRepository, [this] { Restart(); });
    auto* opened = dynamic_cast<ZVideoAnalysisMeasurement*>(mRepository->GetDataSource(euid));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(mRepository->GetVideoAnalysisMeasurement(euid),
              static_cast<ZData::IVideoAnalysisMeasurement*>(opened));
    EXPECT_EQ(opened->GetLongName(), QStringLiteral("Ball x"));
    EXPECT_EQ(opened->GetChannelLabel(), QStringLiteral("Ball"));
    EXPECT_EQ(opened->GetIndependentVariableType(), 1);
    EXPECT_EQ(opened->GetValueStorageType(), 1);
    EXPECT_EQ(opened->GetGenericType(), 21);
    // No root offers the sensor again.
    EXPECT_EQ(opened->GetVideoAnalysisSensor(), nullptr);
    const ZDataSet* dataSet = opened->GetDataSet(run);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->GetDataGroupNumber(), 1);
    EXPECT_EQ(DependentValues(*dataSet), (std::vector<double>{3.0, 4.0}));
}

TEST_F(VideoAnalysisMeasurementTest, OpeningReadsItsAttributesAndFindsTheSensorAtTheRoot)
{
    FakeVideoAnalysisSensor sensor;
    // Built directly, not by the factory, with generic type 21 and independent type 3. The 3
    // differs from the 0 that a missing attribute yields, so the two outcomes can be told apart.
    ZVideoAnalysisMeasurement original(QUuid::createUuid(), 21, 3);
    original.SetVideoAnalysisSensor(&sensor);
    original.SetChannelLabel(QStringLiteral("Cart"));

    // Each row alters at most one attribute of the saved element. Storage kind -1 means text. A
    // missing kind reads as 0, and an unknown one such as 7 is kept as it is, yet both store
    // numbers. Since 0 here means "leave the attribute alone", the missing case goes through the
    // removed field instead.
    struct Case
    {
        const char* name;
        QString removed;     // attribute taken out of the saved element
        QString dataGroup;   // written in place of the saved data group when not empty
        int32_t storageKind; // written when not 0
        bool rootOffersSensor;
        int32_t expectedStorage;
        bool expectedText;
        int32_t expectedIndependent;
    };
    const Case cases[] = {
        {"as saved, sensor found", QString(), QString(), 0, true, 1, false, 3},
        {"no storage type: numbers", QStringLiteral("UserBuffStorageType"), QString(), 0, false, 0, false, 3},
        {"text storage", QString(), QString(), -1, false, -1, true, 3},
        {"unknown storage kind: numbers", QString(), QString(), 7, false, 7, false, 3},
        {"no independent type", QStringLiteral("MeasurementIndVarType"), QString(), 0, false, 1, false, 0},
        {"another data group", QString(), QStringLiteral("5"), 0, false, 1, false, 3},
    };
    int32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        // Not passed to Open, so it has to be in place before the element is opened and stay alive
        // for the rest of the row.
        VideoAnalysisRoot root;
        if (c.rootOffersSensor) {
            // The leading null makes the search step over an empty entry before it reaches the
            // matching id.
            root.mAnalysisSensors = {nullptr, &sensor};
        }
        QDomDocument document;
        // Saved anew from the same original for each row, so the edits below do not carry over to
        // the next one.
        QDomElement element = SavedElement(document, original);
        EXPECT_EQ(element.attribute(QStringLiteral("VideoAnalysisSensorEUID")), sensor.mEUID.toString());
        if (!c.removed.isEmpty()) {
            element.removeAttribute(c.removed);
        }
        if (!c.dataGroup.isEmpty()) {
            element.setAttribute(QStringLiteral("DataGroup"), c.dataGroup);
        }
        if (c.storageKind != 0) {
            element.setAttribute(QStringLiteral("UserBuffStorageType"), c.storageKind);
        }
        ZVideoAnalysisMeasurement opened;
        ASSERT_TRUE(opened.Open(element));
        EXPECT_EQ(opened.GetEUID(), original.GetEUID());
        EXPECT_EQ(opened.GetChannelLabel(), QStringLiteral("Cart"));
        EXPECT_EQ(opened.GetValueStorageType(), c.expectedStorage);
        EXPECT_EQ(opened.GetIndependentVariableType(), c.expectedIndependent);
        // The group does not follow the file: the row that writes 5 still opens with group 1.
        EXPECT_EQ(opened.GetDataGroup(), 1);
        EXPECT_EQ(opened.GetVideoAnalysisSensor(), c.rootOffersSensor ? &sensor : nullptr);

        // The run is registered with the repository, whereas the opened measurement stands alone;
        // CreateRunDataSet still finds the run by its number.
        const QUuid run = AddRun(number);
        QUuid id;
        opened.CreateRunDataSet(id, number, 0.0);
        ASSERT_NE(opened.GetDataSet(run), nullptr);
        EXPECT_EQ(StorageKindsOf(*opened.GetDataSet(run)).second, c.expectedText);

        // A sensor that was not found is not written again.
        QDomDocument again;
        EXPECT_EQ(SavedElement(again, opened).hasAttribute(QStringLiteral("VideoAnalysisSensorEUID")),
                  c.rootOffersSensor);
    }
}

} // namespace

namespace {

// The video-analysis group of the repository's summary: each video with its measurements and its hidden
// ones.
QString VideoAnalysisSummary(ZDataRepository& repository)
{
    ZDataSummaryDefinition definition;
    // AddChild returns the new child, so chained calls go one level deeper. Both calls on the
    // video node below add siblings: the visible sources and the group for hidden ones.
    ZDataSummaryDefinition* video =
        definition.AddChild(SummaryKinds::kVideoAnalysisGroup)->AddChild(SummaryKinds::kVideoNode);
    video->AddChild(SummaryKinds::kSourceNode);
    video->AddChild(SummaryKinds::kHiddenSourcesGroup)->AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    repository.ConstructDataSummary(summary, definition, 0, ZDataMeasurement::kAllDataSets, -1, -1, {});
    return summary.DumpTree();
}

TEST_F(VideoAnalysisMeasurementTest, TheMeasurementsOfAVideoComeBackUnderItsNodeFromTheExperimentFile)
{
    VideoUnderAnalysis pendulum(QStringLiteral("Pendulum"));
    VideoUnderAnalysis cart(QStringLiteral("Cart"));
    ZVideoAnalysisMeasurement* bob = Make(QStringLiteral("Bob"), 1, nullptr, &pendulum);
    ZVideoAnalysisMeasurement* hidden = Make(QStringLiteral("Pivot"), 1, nullptr, &pendulum);
    ZVideoAnalysisMeasurement* wheel = Make(QStringLiteral("Wheel"), 1, nullptr, &cart);
    ZVideoAnalysisMeasurement* unplaced = Make(QStringLiteral("Spot"), 1, nullptr, nullptr);
    ASSERT_TRUE(bob != nullptr && hidden != nullptr && wheel != nullptr && unplaced != nullptr);
    // The factory names them all "Ball x", so distinct long names are needed to tell the entries
    // apart in the dump.
    bob->SetLongName(QStringLiteral("Bob x"));
    hidden->SetLongName(QStringLiteral("Pivot x"));
    // Hiding moves the measurement out of the plain list and into the hidden group of the same
    // video.
    hidden->SetVisible(false);
    wheel->SetLongName(QStringLiteral("Wheel x"));
    const QUuid wheelID = wheel->GetEUID();
    // One node per video, its own measurements under it; a measurement without a video has none.
    const QString expected = QStringLiteral("!Video Analysis!\n"
                                            " Pendulum\n"
                                            "  Bob x\n"
                                            "  \n"
                                            "   Pivot x\n"
                                            " Cart\n"
                                            "  Wheel x\n"
                                            "  \n");
    // Each leading space is one level of depth. The line of two spaces is the hidden group, whose
    // title is blank: "Pivot x" sits below it under Pendulum, while under Cart the group appears
    // even though it is empty.
    EXPECT_EQ(VideoAnalysisSummary(*mRepository).toStdString(), expected.toStdString());

    SaveAndReopenRepository(mRepository, [this] { Restart(); });
    // The two context objects are not attached again after reopening, so the video names and the
    // grouping have to come from what was saved.
    EXPECT_EQ(VideoAnalysisSummary(*mRepository).toStdString(), expected.toStdString());

    // Saved again after opening, each still names its video; the analysis taking it up again gives it
    // its own context.
    SaveAndReopenRepository(mRepository, [this] { Restart(); });
    EXPECT_EQ(VideoAnalysisSummary(*mRepository).toStdString(), expected.toStdString());
    auto* reopened = dynamic_cast<ZVideoAnalysisMeasurement*>(mRepository->GetDataSource(wheelID));
    ASSERT_NE(reopened, nullptr);
    VideoUnderAnalysis track(QStringLiteral("Track"));
    // The live context takes over from the video read from the file, so the measurement moves from
    // Cart to Track.
    reopened->SetAnalysisContext(&track);
    EXPECT_EQ(reopened->GetAnalysisContext(), &track);
    // Searches for a fragment, not the whole dump, so the check does not depend on where the Track
    // node is placed among the others.
    EXPECT_NE(VideoAnalysisSummary(*mRepository).indexOf(QStringLiteral(" Track\n  Wheel x\n")), -1)
        << VideoAnalysisSummary(*mRepository).toStdString();
}

} // namespace
