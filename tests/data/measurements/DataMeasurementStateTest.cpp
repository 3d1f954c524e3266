/*
 * Checks a measurement's own state and its XML form through the fixture's mMeasurement, which Add
 * fills with data sets. The state tests change the measurement and then look at both it and its
 * data sets, since a preferred colour, a replay or a recording mode shows its effect on the data
 * sets it holds. The XML tests save into a DOM element, put a new TestMeasurement in place of the
 * old one and open the same element in it. Removal of cache files has to be switched off before
 * the old measurement is destroyed, or the new one has no values to read.
 */
#include "MeasurementFixture.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/FakeReplayControl.h"

#include <QDomDocument>

#include <algorithm>

namespace {

using StateTest = MeasurementTest;

TEST_F(StateTest, ColoursFollowThePreferredColourOrThePalette)
{
    std::vector<QUuid> ids{Add(1, 1), Add(1, 2), Add(1, 3)};
    // Recolouring hands out palette colours in id order, and the loop further down draws its
    // expected colours in the order of this vector. Ids in order of creation need not match that.
    std::sort(ids.begin(), ids.end());
    // Symbols made before the palette is counted, so that only the recolouring draws from it.
    for (const QUuid& id : ids) {
        mMeasurement->GetDataSet(id)->GetSymbol();
    }
    const auto colourOf = [this](const QUuid& id) {
        return mMeasurement->GetDataSet(id)->GetSymbol().GetColor();
    };
    // As long as no preferred colour is in use, the answer for a new data set is a
    // default-constructed ZColor.
    EXPECT_EQ(mMeasurement->GetNewDataSetColor(), ZColor());

    // This one call stores the colour, switches its use on and recolours the data sets already
    // held. SetPreferredColor and SetUsePreferredColor below each change one half only.
    mMeasurement->UsePreferredColor(ZColor(0xFF102030));
    EXPECT_TRUE(mMeasurement->GetUsePreferredColor());
    EXPECT_EQ(mMeasurement->GetNewDataSetColor(), ZColor(0xFF102030));
    for (const QUuid& id : ids) {
        EXPECT_EQ(colourOf(id), ZColor(0xFF102030));
    }
    // While the preferred colour is in use, a new one reaches the existing data sets at once.
    mMeasurement->SetPreferredColor(ZColor(0xFF405060));
    EXPECT_EQ(colourOf(ids[1]), ZColor(0xFF405060));

    // The first reset makes the recolouring start at the first palette colour. The second rewinds
    // the counter so that the loop draws the same three colours again; without it the loop would
    // compare them with the fourth to sixth.
    ZDataSymbol::ResetDefaultCounters();
    mMeasurement->SetUsePreferredColor(false);
    ZDataSymbol::ResetDefaultCounters();
    for (const QUuid& id : ids) {
        EXPECT_EQ(colourOf(id), ZDataSymbol::NextDefaultColor());
    }
    // Unchanged: nothing recoloured.
    const ZColor before = colourOf(ids[0]);
    mMeasurement->SetUsePreferredColor(false);
    EXPECT_EQ(colourOf(ids[0]), before);
    // Without use the preferred colour is only stored.
    mMeasurement->SetPreferredColor(ZColor(0xFF000001));
    EXPECT_EQ(colourOf(ids[0]), before);

    mMeasurement->SetDataSetColor(ids[2], ZColor(0xFF0A0B0C));
    EXPECT_EQ(colourOf(ids[2]), ZColor(0xFF0A0B0C));
    // An id the measurement does not hold must be tolerated; the call only has to return.
    mMeasurement->SetDataSetColor(QUuid::createUuid(), ZColor(0xFF0A0B0C));

    QMap<QUuid, ZDataSymbol> symbols;
    ZDataSymbol symbol;
    symbol.SetColor(ZColor(0xFF777777));
    symbols.insert(ids[0], symbol);
    // The map may name data sets that the measurement lacks, so one entry has an unknown id beside
    // the one that is held.
    symbols.insert(QUuid::createUuid(), symbol);
    // Switched on first, so that the check below can see SetDataSetSymbols switch it off: symbols
    // given explicitly take the place of the preferred colour.
    mMeasurement->UsePreferredColor(ZColor(0xFF102030));
    mMeasurement->SetDataSetSymbols(symbols);
    EXPECT_FALSE(mMeasurement->GetUsePreferredColor());
    EXPECT_EQ(colourOf(ids[0]), ZColor(0xFF777777));
}

TEST_F(StateTest, AChangedDataSetColourReachesTheRepositoryListeners)
{
    // The instance must exist before the listener can be attached to its event, and the colour
    // change of the measurement arrives through it.
    ZDataRepository::CreateInstance();
    struct Listener : ZEventHandlerHost
    {
        void On(ZData::IRepository&, ZData::ZDataSourceColorChangedEventArgs& args)
        {
            seen.emplace_back(args.mDataSetID, args.mColor);
        }
        std::vector<std::pair<QUuid, ZColor>> seen;
    } listener;
    ZDataRepository::GetInstance()->DataSourceColorChanged.AddHandler(MakeDelegate(&listener, &Listener::On));

    const QUuid id = Add(2, 1);
    mMeasurement->SetDataSetColor(id, ZColor(0xFF112233));
    // Setting the colour the data set already has raises nothing, and neither does an unknown id.
    // Of the three calls only the first is heard, hence exactly one entry.
    mMeasurement->SetDataSetColor(id, ZColor(0xFF112233));
    mMeasurement->SetDataSetColor(QUuid::createUuid(), ZColor(0xFF445566));
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].first, id);
    EXPECT_EQ(listener.seen[0].second, ZColor(0xFF112233));

    // The data sets go while the repository instance still exists; it is destroyed last so that
    // the next test does not find it.
    mMeasurement->DeleteAllDataSets();
    ZDataRepository::DestroyInstance();
}

TEST_F(StateTest, RecordingManuallyNeedsALiveRecordingDataSetInAManualMode)
{
    const QUuid id = Add(1, 1);
    struct Case
    {
        // False makes the recording id one that the measurement does not hold.
        bool withSet;
        bool live;
        int32_t mode;
        // Of the modes tried, 2 and 4 count as manual, 0 and 1 do not. The two last-but-one kinds
        // of row keep mode 2 and take away either the live flag or the data set, which alone is
        // enough for false.
        bool expected;
    } cases[] = {
        {true, true, 2, true},   {true, true, 4, true},   {true, true, 1, false},
        {true, false, 2, false}, {false, true, 2, false}, {true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        mMeasurement->GetDataSet(id)->SetLiveRecording(c.live);
        // The mode is stored even when the id is unknown, so the mode check holds in all six cases
        // while the manual check does not.
        mMeasurement->SetRecordingDataSet(c.withSet ? id : QUuid::createUuid(), c.mode);
        EXPECT_EQ(mMeasurement->GetRecordingMode(), c.mode);
        EXPECT_EQ(mMeasurement->IsRecordingManually(), c.expected);
    }
}

TEST_F(StateTest, RecordingHooksKeepTheModeUntilTheEnd)
{
    // The fourth argument is the mode: the 3 comes back as the result and stays readable
    // afterwards. The arguments before it are 1, so a mix-up would show.
    EXPECT_EQ(mMeasurement->BeginRecording(QUuid::createUuid(), 1, 1, 3, 0.0, false, 10.0, true), 3);
    EXPECT_EQ(mMeasurement->GetRecordingMode(), 3);
    mMeasurement->SetRecordingMode(1.0, 0.0, 1, 10.0);
    EXPECT_EQ(mMeasurement->GetRecordingMode(), 1);
    // Reaching the limit only sets a flag. EndRecordingWithoutLimit then clears that flag and puts
    // the mode back to 0.
    mMeasurement->OnRecordingEndLimitReached();
    EXPECT_TRUE(mMeasurement->IsRecordingEndLimitReached());
    mMeasurement->EndRecordingWithoutLimit();
    EXPECT_EQ(mMeasurement->GetRecordingMode(), 0);
    EXPECT_FALSE(mMeasurement->IsRecordingEndLimitReached());
    EXPECT_EQ(mMeasurement->BeginRecordingWithoutStream(QUuid::createUuid(), 1, 2, 2), 2);

    // Both start with a value, so that finding them empty afterwards proves the call cleared them
    // along with returning 11.
    ZStoredValue minimum(1.0);
    ZStoredValue maximum(2.0);
    EXPECT_EQ(mMeasurement->GetLiveValue(minimum, maximum), 11u);
    EXPECT_TRUE(minimum.IsEmpty());
    EXPECT_TRUE(maximum.IsEmpty());
}

TEST_F(StateTest, ReplayAttachesOnlyToATimeDataSetOfARun)
{
    FakeReplayControl control;
    const QUuid run = Add(1, 1);
    const QUuid created = Add(12, 2);
    // Like the run data set this is in group 1; the last argument, 2, is what keeps it out of a
    // replay.
    const QUuid indexed = Add(1, 3, QUuid(), QString(), 2);

    // A refused attachment still records the id, and detaching after it leaves that id in place.
    // After a real replay, at the end of this test, detaching resets the id to null.
    for (const QUuid& id : {created, indexed}) {
        mMeasurement->AttachReplayControl(id, &control);
        EXPECT_FALSE(mMeasurement->IsInReplay());
        EXPECT_EQ(mMeasurement->GetReplayDataSetID(), id);
        EXPECT_EQ(mMeasurement->GetRecordingDataSet(), nullptr);
        mMeasurement->DetachReplayControl();
        EXPECT_EQ(mMeasurement->GetReplayDataSetID(), id);
    }

    mMeasurement->AttachReplayControl(run, &control);
    EXPECT_TRUE(mMeasurement->IsInReplay());
    EXPECT_EQ(mMeasurement->GetRecordingDataSet(), mMeasurement->GetDataSet(run));
    // Attaching again to the same data set keeps it; another one takes its place.
    mMeasurement->AttachReplayControl(run, &control);
    // Still one handler: attaching the same data set twice must not subscribe it twice, or each
    // time update would be handled double.
    EXPECT_EQ(control.ReplayTimeUpdated.HandlerCount(), 1);
    const QUuid next = Add(1, 4);
    // First next takes over from run, with one handler. Then created, which cannot be replayed,
    // still ends the replay of next, so no data set is active and no handler is left.
    for (const QUuid& id : {next, created}) {
        mMeasurement->AttachReplayControl(id, &control);
        EXPECT_FALSE(mMeasurement->GetDataSet(run)->IsReplayActive());
        EXPECT_EQ(mMeasurement->GetDataSet(next)->IsReplayActive(), id == next);
        EXPECT_EQ(control.ReplayTimeUpdated.HandlerCount(), id == next ? 1 : 0);
    }
    EXPECT_FALSE(mMeasurement->IsInReplay());
    mMeasurement->AttachReplayControl(run, &control);
    mMeasurement->DetachReplayControl();
    EXPECT_FALSE(mMeasurement->IsInReplay());
    EXPECT_EQ(mMeasurement->GetRecordingDataSet(), nullptr);
    EXPECT_TRUE(mMeasurement->GetReplayDataSetID().isNull());
}

TEST_F(StateTest, ADataSetThatLeavesDuringReplayLeavesTheReplay)
{
    // A data set can leave in two ways: deleted with undo, or replaced by another one under the
    // same id. Both must release the replay control.
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        FakeReplayControl control;
        const QUuid run = Add(1, 1);
        ZDataSet* set = mMeasurement->GetDataSet(run);
        for (double t : {0.0, 1.0, 2.0, 3.0}) {
            ASSERT_EQ(set->AppendValue(ZStoredValue(t), ZStoredValue(t * 10.0)), 0u);
        }
        mMeasurement->AttachReplayControl(run, &control);
        ASSERT_TRUE(set->IsReplayActive());
        control.MoveTo(1.0);
        // At time 1.0 the data set shows fewer than its four values. This is the state that must
        // not survive into the undo below.
        ASSERT_LT(set->GetCount(), 4u);

        if (replaced) {
            mMeasurement->AddDataSet(Make(1, 1, run));
        } else {
            mMeasurement->DeleteDataSet(run, true);
            // The pointer is still usable here because an undoable deletion keeps the object.
            EXPECT_FALSE(set->IsReplayActive());
        }
        EXPECT_EQ(mMeasurement->GetRecordingDataSet(), nullptr);
        EXPECT_EQ(control.ReplayTimeUpdated.HandlerCount(), 0);
        // Detaching must also work when the replayed data set has already left the measurement.
        mMeasurement->DetachReplayControl();
        EXPECT_FALSE(mMeasurement->IsInReplay());
        if (!replaced) {
            // Undone after the replay: every value shows again.
            mMeasurement->UndeleteDataSet(run);
            EXPECT_EQ(mMeasurement->GetDataSet(run)->GetCount(), 4u);
        }
        // Deleted for good, so that the second pass starts without the run of the first.
        mMeasurement->DeleteDataSet(run, false);
    }
}

TEST_F(StateTest, TheFormatterIsTakenSilentlyWithTwoDecimalsToStartWith)
{
    EXPECT_EQ(mMeasurement->GetNumberFormatter().GetOutputFormatMode(), 1);
    EXPECT_EQ(mMeasurement->GetNumberFormatter().GetFixedDecimals(), 2);
    ZNumberFormatter formatter;
    formatter.SetOutputFormatMode(2);
    mMeasurement->SetNumberFormatter(formatter);
    EXPECT_EQ(mMeasurement->GetNumberFormatter().GetOutputFormatMode(), 2);
}

class MeasurementXmlTest : public MeasurementTest
{
protected:
    QDomElement NewElement()
    {
        QDomElement element = mDocument.createElement(QStringLiteral("DataSource"));
        mDocument.appendChild(element);
        return element;
    }

    // Kept by the fixture, so that the document lives as long as the elements taken from it in a
    // test.
    QDomDocument mDocument;
};

TEST_F(MeasurementXmlTest, AMeasurementComesBackWithItsDataSetsAndSnapshotNumbers)
{
    mMeasurement->mDataGroup = 1;
    mMeasurement->SetNeverPreviews(true);
    // Typed-in groups: a run's name would live with the run parameters.
    const QUuid run1 = Add(2, 1, QUuid(), QStringLiteral("Run 1"));
    const QUuid run2 = Add(2, 2, QUuid(), QStringLiteral("Run 2"));
    // This data set and the next are left out when saving: four are added, but the element holds
    // only two DataSet children.
    Add(7, 0, FixedIds::kAutomaticDataSetID);
    Add(1536, 1);
    ZDataSet* first = mMeasurement->GetDataSet(run1);
    ASSERT_EQ(first->AppendValue(ZStoredValue(0.0), ZStoredValue(1.5)), 0u);
    ASSERT_EQ(first->AppendValue(ZStoredValue(0.1), ZStoredValue(2.5)), 0u);
    // Two numbers are drawn for one key and one for another, so after opening the two must go on
    // with 3 and 2.
    mMeasurement->NextSnapshotNumber(1, 1, 9);
    mMeasurement->NextSnapshotNumber(1, 1, 9);
    mMeasurement->NextSnapshotNumber(1, -4, 8);

    QDomElement element = NewElement();
    ASSERT_TRUE(mMeasurement->Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("DataGroup")), QStringLiteral("1"));
    EXPECT_EQ(element.attribute(QStringLiteral("DataMeasNeverPreviews")), QStringLiteral("TRUE"));
    EXPECT_EQ(element.attribute(QStringLiteral("DataMeasExpectsFramedData")), QStringLiteral("FALSE"));
    EXPECT_EQ(element.elementsByTagName(QStringLiteral("DataSet")).size(), 2);
    const QDomElement scope = element.firstChildElement(QStringLiteral("NextScopeSnapshotMap"));
    ASSERT_FALSE(scope.isNull());
    const QDomElement entry = scope.firstChildElement(QStringLiteral("NextSnapshotElement"));
    EXPECT_EQ(entry.attribute(QStringLiteral("KeyDataGroupType")), QStringLiteral("1"));
    EXPECT_EQ(entry.attribute(QStringLiteral("DataGroupNumber")), QStringLiteral("2"));
    ASSERT_FALSE(element.firstChildElement(QStringLiteral("NextFFTSnapshotMap")).isNull());

    // The cache files stay for the measurement that reads them.
    SetRemoveCacheFilesOnDestroy(false);
    mMeasurement.reset();
    mMeasurement = std::make_unique<TestMeasurement>(&mWatcher);
    // Held before Open and absent from the element: opening has to drop it. The records are
    // cleared next so that they contain only what Open causes, which is the deletion first and
    // then the two additions in order.
    const QUuid stale = Add(1, 9);
    mMeasurement->mRaised.clear();
    mWatcher.mDestroyed.clear();
    ASSERT_TRUE(mMeasurement->Open(element));

    EXPECT_EQ(mMeasurement->GetDataGroup(), 1);
    EXPECT_TRUE(mMeasurement->GetNeverPreviews());
    EXPECT_FALSE(mMeasurement->GetExpectsFramedData());
    EXPECT_EQ(mMeasurement->GetDataSet(stale), nullptr);
    EXPECT_EQ(mWatcher.Count(stale), 1);
    EXPECT_EQ(Ids(13), (std::vector<QUuid>{run1, run2}));
    EXPECT_EQ(mMeasurement->mRaised,
              (std::vector<RaisedEvent>{{1, stale, false, 0}, {0, run1, false, 1}, {0, run2, false, 1}}));
    ZDataSet* loaded = mMeasurement->GetDataSet(run1);
    EXPECT_EQ(loaded->GetName(), QStringLiteral("Run 1"));
    ASSERT_EQ(loaded->GetCount(), 2u);
    ZStoredValue value;
    ASSERT_EQ(loaded->GetValue(1, value), 0u);
    EXPECT_EQ(value.GetValue(), 2.5);
    EXPECT_EQ(mMeasurement->NextSnapshotNumber(1, 1, 9), 3);
    EXPECT_EQ(mMeasurement->NextSnapshotNumber(1, -4, 8), 2);
}

TEST_F(MeasurementXmlTest, DataSetsThatShareAGroupAreAllSavedAndReopened)
{
    QUuid first;
    QUuid second;
    // Both fits get the same group and number, 7 and 1, and differ only in the id that
    // CreateDataSet writes into its first argument.
    mMeasurement->CreateDataSet(first, QStringLiteral("Fit %1"), 7, 1);
    mMeasurement->CreateDataSet(second, QStringLiteral("Fit %1"), 7, 1);
    const QUuid run = Add(1, 1);
    // Ids lists two entries for the three data sets held, so saving cannot go by that list without
    // losing a fit.
    ASSERT_EQ(Ids(13).size(), 2u);

    QDomElement element = NewElement();
    ASSERT_TRUE(mMeasurement->Save(element));
    EXPECT_EQ(element.elementsByTagName(QStringLiteral("DataSet")).size(), 3);

    SetRemoveCacheFilesOnDestroy(false);
    // The new measurement is built before the assignment destroys the old one, so the removal of
    // cache files must already be off here.
    mMeasurement = std::make_unique<TestMeasurement>(&mWatcher);
    ASSERT_TRUE(mMeasurement->Open(element));
    EXPECT_EQ(mMeasurement->GetDataSetCount(13), 3);
    for (const QUuid& id : {first, second, run}) {
        EXPECT_NE(mMeasurement->GetDataSet(id), nullptr);
    }
}

TEST_F(MeasurementXmlTest, EmptySnapshotMapsAreNotWrittenAndMissingAttributesTakeDefaults)
{
    // Group, framed flag and snapshot counter all get values other than the defaults, so that the
    // checks after Open can tell a reset from a value left alone.
    mMeasurement->mDataGroup = 1;
    mMeasurement->SetExpectsFramedData(true);
    mMeasurement->NextSnapshotNumber(1, 1, 9);
    QDomElement empty = NewElement();
    empty.appendChild(mDocument.createElement(QStringLiteral("DataSet")));
    ASSERT_TRUE(mMeasurement->Open(empty));
    EXPECT_EQ(mMeasurement->GetDataGroup(), 0);
    EXPECT_FALSE(mMeasurement->GetExpectsFramedData());
    // A data set that reads nothing from its element is kept all the same.
    EXPECT_EQ(mMeasurement->GetDataSetCount(13), 1);
    // One number was drawn before Open. Getting 1 again, not 2, shows that an element without
    // snapshot maps restarts the counters.
    EXPECT_EQ(mMeasurement->NextSnapshotNumber(1, 1, 9), 1);

    mMeasurement->DeleteAllDataSets();
    mMeasurement = std::make_unique<TestMeasurement>(&mWatcher);
    QDomElement saved = mDocument.createElement(QStringLiteral("DataSource"));
    ASSERT_TRUE(mMeasurement->Save(saved));
    EXPECT_TRUE(saved.firstChildElement(QStringLiteral("NextScopeSnapshotMap")).isNull());
    EXPECT_TRUE(saved.firstChildElement(QStringLiteral("NextFFTSnapshotMap")).isNull());
    EXPECT_TRUE(saved.firstChildElement(QStringLiteral("DataSet")).isNull());
}

} // namespace
