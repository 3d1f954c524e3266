/*
 * Drives ZSnapshotMeasurement through creation, naming, events, deletion and storage. The tests up
 * to the last share one path: a base source goes into the repository, the repository's factory
 * builds a snapshot measurement on that source's id, and snapshot data sets are then added and
 * read back. The base has to be registered before the snapshot is made, since the snapshot finds
 * the channel label through the repository. The last test leaves the repository out and opens
 * measurements straight from an edited XML element.
 */
#include "VideoMeasurementFixture.h"

#include "core/ids/SharedEnums.h"
#include "data/api/ISnapshotMeasurement.h"
#include "data/measurements/ZSnapshotMeasurement.h"

#include <QDomDocument>

#include <memory>

namespace {

class SnapshotMeasurementTest : public RepositoryTest
{
protected:
    // A measured source registered with the repository; the repository owns it.
    LabelledSource* AddBase()
    {
        auto* base = new LabelledSource(QUuid::createUuid());
        base->SetLongName(QStringLiteral("Force"));
        mRepository->AddDataSource(base->GetDataSourceInterface());
        return base;
    }

    // A snapshot measurement registered by the repository's factory.
    ZSnapshotMeasurement* Make(const QUuid& base, int32_t snapshotType,
                               const QString& name = QStringLiteral("Counts"))
    {
        // The factory answers through the token, which is then looked up. The cast gives null when
        // the lookup finds nothing or finds another class, so the tests assert on the result
        // before they use it.
        ZDataToken token;
        mRepository->CreateSnapshotMeasurement(token, 7, name, base, snapshotType);
        return dynamic_cast<ZSnapshotMeasurement*>(Source(token));
    }

    // A snapshot data set filled with the values, against running indexes.
    static QUuid AddSnapshot(ZSnapshotMeasurement& m, const QString& name, int32_t number,
                             const std::vector<double>& values)
    {
        // The id goes in null and comes back as that of the new data set. An id that is already
        // held would leave the existing data set in place, as a later test shows.
        QUuid id;
        m.CreateSnapshotDataSet(name, id, number);
        ZDataSet* dataSet = m.GetDataSet(id);
        // ASSERT_NE returns without a value and so cannot be used in a function that returns an
        // id. EXPECT_NE records the failure, and the check below keeps the null pointer from being
        // used.
        EXPECT_NE(dataSet, nullptr);
        if (dataSet != nullptr) {
            std::vector<ZStoredValue> indexes;
            std::vector<ZStoredValue> stored;
            // Each value is paired with its position, so {2.0, 5.0} is appended as the indexes 0.0
            // and 1.0 with the values 2.0 and 5.0. Both vectors must end up the same length.
            for (size_t i = 0; i < values.size(); ++i) {
                indexes.emplace_back(static_cast<double>(i));
                stored.emplace_back(values[i]);
            }
            EXPECT_EQ(m.GetOptionalDataAccess(id)->AppendData(indexes, stored), 0u);
        }
        return id;
    }

    // Built afresh with the fixture for each test and destroyed with it, so it is in place before
    // a test body asks for a decorated name.
    VideoLabelFormats mFormats;
};

TEST_F(SnapshotMeasurementTest, TheSnapshotTypeGivesTheDataGroupOfTheMeasurementAndItsDataSets)
{
    struct Case
    {
        int32_t snapshotType;
        int32_t dataGroup;
    };
    const QUuid base = AddBase()->GetEUID();
    // Types 1 and 2 have groups of their own, 11 and 8. Types 3 and 0 both end in 4095, which
    // makes it the group for a type without one of its own among the cases tried.
    for (const Case& c : {Case{1, 11}, Case{2, 8}, Case{3, 4095}, Case{0, 4095}}) {
        SCOPED_TRACE(c.snapshotType);
        ZSnapshotMeasurement* m = Make(base, c.snapshotType);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetSnapshotType(), c.snapshotType);
        EXPECT_EQ(m->GetDataGroup(), c.dataGroup);
        const QUuid id = AddSnapshot(*m, QStringLiteral("Snapshot 1"), 1, {2.0, 5.0});
        ASSERT_FALSE(id.isNull());
        const ZDataSet* dataSet = m->GetDataSet(id);
        // The data set takes its group from the measurement, while its number is the one passed to
        // AddSnapshot. The group differs from case to case and the number stays 1.
        EXPECT_EQ(dataSet->GetDataGroup(), c.dataGroup);
        EXPECT_EQ(dataSet->GetDataGroupNumber(), 1);
        EXPECT_EQ(dataSet->GetName(), QStringLiteral("Snapshot 1"));
        EXPECT_EQ(dataSet->GetIndVarType(), 2);
        // The first half of the pair is the kind of storage used for the indexes. The second tells
        // whether the values are held as text, which is true only for the "text" row in the last
        // test.
        EXPECT_EQ(StorageKindsOf(*dataSet), std::make_pair(int(StorageKind::Index), false));
        // Editing access is the data set itself seen through another interface. The cast brings
        // both pointers to the same type, so the comparison is one of identity.
        EXPECT_EQ(m->GetOptionalDataAccess(id), static_cast<ZData::IDataEdit*>(m->GetDataSet(id)));
    }
}

TEST_F(SnapshotMeasurementTest, TheFactoryBuildsAUserDefinedMeasurementThatIgnoresOutsideRequests)
{
    const QUuid base = AddBase()->GetEUID();
    ZSnapshotMeasurement* m = Make(base, 2, QStringLiteral("Spectrum"));
    ASSERT_NE(m, nullptr);
    // The interface belongs to the same object, so a setter called on m can be checked through
    // source.
    ZData::IDataSource* source = m->GetDataSourceInterface();
    EXPECT_NE(dynamic_cast<ZData::ISnapshotMeasurement*>(source), nullptr);
    EXPECT_EQ(source->GetDataSourceType(), DataMeasSourceType::Snapshot);
    // 7 is the generic type that Make hands to the factory.
    EXPECT_EQ(source->GetGenericType(), 7);
    EXPECT_EQ(m->GetBaseSourceID(), base);
    EXPECT_TRUE(source->IsUserDefined());
    EXPECT_FALSE(source->GetDataSetsTrackRuns());
    EXPECT_FALSE(source->AcceptsCustomUnit());
    EXPECT_FALSE(source->AcceptsBaseUnitChange());
    EXPECT_DOUBLE_EQ(source->GetResolution(), 1e-8);
    EXPECT_EQ(m->GetIndependentVariableType(), 2);
    // The name given at creation stands: a later call to this setter leaves "Spectrum" in place.
    m->SetMeasurementName(QStringLiteral("Stored"));
    EXPECT_EQ(source->GetMeasurementName(), QStringLiteral("Spectrum"));

    // Data sets come only from snapshots; replays and unit requests are ignored.
    QUuid id;
    // The id starts null, so finding it still null shows that the call handed out nothing. The
    // count of 0 confirms that no data set was added on the side either.
    m->CreateDataSet(id, QStringLiteral("x"), 1, 2);
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(m->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    m->AttachReplayControl(QUuid::createUuid(), nullptr);
    EXPECT_FALSE(m->IsInReplay());
    // The request below asks for one more than the present type. It therefore differs from what is
    // held, and an unchanged value can only mean that the request was ignored.
    const int32_t genericType = m->GetGenericType();
    m->SetGenericTypeAndBaseUnit(genericType + 1, 3, true, false);
    m->SetCustomUnitString(QStringLiteral("Hz"), false);
    EXPECT_EQ(m->GetGenericType(), genericType);
    EXPECT_FALSE(m->HasCustomUnitString());
}

TEST_F(SnapshotMeasurementTest, ASnapshotIdAlreadyHeldKeepsItsValuesAndDeletionsCanBeUndone)
{
    ZSnapshotMeasurement* m = Make(AddBase()->GetEUID(), 1);
    ASSERT_NE(m, nullptr);
    const QUuid id = AddSnapshot(*m, QStringLiteral("First"), 1, {1.0, 2.0});
    // The call takes the id by reference and could write to it, so a copy goes in and the original
    // stays available for the comparison.
    QUuid same = id;
    m->CreateSnapshotDataSet(QStringLiteral("Second"), same, 2);
    EXPECT_EQ(same, id);
    // The second request adds nothing and renames nothing: the count stays 1, the name stays
    // "First" and the values 1.0 and 2.0 are untouched.
    EXPECT_EQ(m->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
    EXPECT_EQ(m->GetDataSet(id)->GetName(), QStringLiteral("First"));
    EXPECT_EQ(DependentValues(*m->GetDataSet(id)), (std::vector<double>{1.0, 2.0}));

    ZData::ISnapshotMeasurement* snapshots = m;
    // A deleted data set can no longer be found by its id, yet it is kept back, so that the
    // undelete below returns it with its values.
    snapshots->DeleteDataSet(id, true);
    EXPECT_EQ(m->GetDataSet(id), nullptr);
    snapshots->UndeleteDataSet(id);
    ASSERT_NE(m->GetDataSet(id), nullptr);
    EXPECT_EQ(DependentValues(*m->GetDataSet(id)), (std::vector<double>{1.0, 2.0}));
}

TEST_F(SnapshotMeasurementTest, NamesCarryTheMirroredChannelLabel)
{
    LabelledSource* base = AddBase();
    // The label has to be set before the snapshot is made. The snapshot reads it on creation, and
    // a later change of the label alone would not reach it.
    base->SetChannelLabel(QStringLiteral("2"));
    ZSnapshotMeasurement* m = Make(base->GetEUID(), 1);
    ASSERT_NE(m, nullptr);
    m->SetShortName(QStringLiteral("N"));
    m->SetSymbolName(QStringLiteral("n"));
    EXPECT_EQ(m->GetChannelLabel(), QStringLiteral("2"));

    // Flag 1 decorates whenever there is a label, whatever the switches say.
    struct Case
    {
        // Kind 1 is the short name, 2 the long name and 3 the symbol name. Kind 4 yields the long
        // name as well.
        int32_t kind;
        // Flag 1 adds the channel label. 9 is 1 + 8, and the 8 appends the symbol name after a
        // bar, though not when the symbol name itself is asked for.
        uint32_t flags;
        QString expected;
    };
    // With label "2", names of kinds 1 and 2 get ", Ch 2" while the symbol gets the shorter ", 2".
    // Flags 9 turn "Counts" into "Counts, Ch 2 | n" but leave kind 3 at "n, 2".
    for (const Case& c : {Case{2, 0, QStringLiteral("Counts")}, Case{2, 1, QStringLiteral("Counts, Ch 2")},
                          Case{1, 1, QStringLiteral("N, Ch 2")}, Case{3, 1, QStringLiteral("n, 2")},
                          Case{2, 9, QStringLiteral("Counts, Ch 2 | n")}, Case{3, 9, QStringLiteral("n, 2")},
                          Case{4, 0, QStringLiteral("Counts")}}) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(m->GetName(c.kind, c.flags), c.expected);
    }
    // Display names obey the switches and not a flag. Both switches are still off here, so the
    // label is left out.
    EXPECT_EQ(m->GetDisplayLongName(), QStringLiteral("Counts"));
    EXPECT_EQ(m->GetDisplaySymbolName(), QStringLiteral("n"));

    // Two switches are mirrored: this one decorates the long and short names, the next one the
    // symbol name.
    base->SetShowChannelLabel(true);
    base->SetShowChannelLabelInSymbol(true);
    EXPECT_EQ(m->GetDisplayLongName(), QStringLiteral("Counts, Ch 2"));
    EXPECT_EQ(m->GetDisplayShortName(), QStringLiteral("N, Ch 2"));
    EXPECT_EQ(m->GetDisplaySymbolName(), QStringLiteral("n, 2"));

    // A snapshot of a source the repository does not know stays undecorated.
    ZSnapshotMeasurement* orphan = Make(QUuid::createUuid(), 1);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->GetName(2, 1), QStringLiteral("Counts"));
}

TEST_F(SnapshotMeasurementTest, TheBaseSourcesSwitchesAreMirroredWithOneEventPerChange)
{
    LabelledSource* base = AddBase();
    base->SetChannelLabel(QStringLiteral("1"));
    ZSnapshotMeasurement* m = Make(base->GetEUID(), 2);
    ASSERT_NE(m, nullptr);
    m->SetSymbolName(QStringLiteral("F"));
    SourceEventLog log;
    // Watching starts after the symbol name has been set, so that renaming is not among the events
    // counted below.
    log.Watch(*m->GetDataSourceInterface());

    base->SetShowChannelLabel(true);
    EXPECT_EQ(log.mChanged, 1);
    EXPECT_TRUE(m->GetShowChannelLabel());
    // Setting the switch to the value it already has is no change and must not raise the count.
    base->SetShowChannelLabel(true);
    EXPECT_EQ(log.mChanged, 1);
    // A label change alone waits for the next switch change.
    base->SetChannelLabel(QStringLiteral("3"));
    EXPECT_EQ(m->GetChannelLabel(), QStringLiteral("1"));
    // The switch change brings the pending label along: the count goes from 1 to 2 and the label
    // from "1" to "3".
    base->SetShowChannelLabel(false);
    EXPECT_EQ(log.mChanged, 2);
    EXPECT_EQ(m->GetChannelLabel(), QStringLiteral("3"));

    // The symbol switch is announced as a change of name, with kind 3 for the symbol, from "F" to
    // "F, 3". It does not add to mChanged.
    base->SetShowChannelLabelInSymbol(true);
    ASSERT_EQ(log.mNames.size(), 1u);
    EXPECT_EQ(log.mNames[0].oldName, QStringLiteral("F"));
    EXPECT_EQ(log.mNames[0].newName, QStringLiteral("F, 3"));
    EXPECT_EQ(log.mNames[0].kind, 3);
    base->SetShowChannelLabelInSymbol(true);
    EXPECT_EQ(log.mNames.size(), 1u);

    // The snapshot's own switch announces only a change.
    m->SetShowChannelLabel(true);
    // The base's switch was last turned off, so the first call is a change and this one is not.
    // The count therefore goes from 2 to 3, which also shows that the symbol switch added nothing
    // to it.
    m->SetShowChannelLabel(true);
    EXPECT_EQ(log.mChanged, 3);
    // Another snapshot of the same source subscribes once, and the source's removal leaves it as it was.
    ZSnapshotMeasurement* second = Make(base->GetEUID(), 2);
    ASSERT_NE(second, nullptr);
    // The symbol switch was turned on before this snapshot existed, so its state was read on
    // creation and not received as an event.
    EXPECT_TRUE(second->GetShowChannelLabelInSymbol());
    // The second snapshot holds its own copies of the switch and the label, so both can still be
    // read once the source is gone.
    mRepository->DeleteDataSource(base->GetEUID(), false);
    EXPECT_TRUE(second->GetShowChannelLabelInSymbol());
    EXPECT_EQ(second->GetChannelLabel(), QStringLiteral("3"));
}

TEST_F(SnapshotMeasurementTest, TheNaturalIndependentSourceIsKeptOnlyForTypeFive)
{
    ZSnapshotMeasurement* m = Make(AddBase()->GetEUID(), 2);
    ASSERT_NE(m, nullptr);
    const QUuid positions = QUuid::createUuid();
    QUuid out;
    // Naming a source is enough to turn the kind to 5; no call to SetSnapshotKind is needed first.
    m->SetSnapshotSource(positions);
    EXPECT_EQ(m->GetIndependentSource(out), 5);
    EXPECT_EQ(out, positions);
    m->SetSnapshotKind(5);
    EXPECT_EQ(m->GetIndependentSource(QUuid(), out), 5);
    EXPECT_EQ(out, positions);
    // Leaving kind 5 drops the remembered source id.
    m->SetSnapshotKind(2);
    // Filled with a fresh id first, so that the null found afterwards must have been written by
    // the call and is not a leftover.
    out = QUuid::createUuid();
    EXPECT_EQ(m->GetIndependentSource(out), 2);
    EXPECT_TRUE(out.isNull());
}

TEST_F(SnapshotMeasurementTest, SurvivesSaveAndOpenWithItsTypeSourcesAndSnapshots)
{
    LabelledSource* base = AddBase();
    const QUuid baseID = base->GetEUID();
    ZSnapshotMeasurement* positions = Make(baseID, 2, QStringLiteral("Frequency"));
    ZSnapshotMeasurement* values = Make(baseID, 2, QStringLiteral("Magnitude"));
    ASSERT_NE(positions, nullptr);
    ASSERT_NE(values, nullptr);
    positions->SetSnapshotKind(2);
    // The magnitudes take the frequencies as their axis. This gives them kind 5 and an id that
    // must survive the file, while the frequencies stay at kind 2.
    values->SetSnapshotSource(positions->GetEUID());
    const QUuid first = AddSnapshot(*values, QStringLiteral("FFT 1"), 1, {0.5, 0.25});
    const QUuid second = AddSnapshot(*values, QStringLiteral("FFT 2"), 2, {0.75});
    // The ids are copied now because the measurements are looked up anew after the restart; the
    // pointers from before it are not used again.
    const QUuid valuesID = values->GetEUID();
    const QUuid positionsID = positions->GetEUID();

    SaveAndReopenRepository(mRepository, [this] { Restart(); });
    auto* opened = dynamic_cast<ZSnapshotMeasurement*>(mRepository->GetDataSource(valuesID));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetLongName(), QStringLiteral("Magnitude"));
    EXPECT_EQ(opened->GetSnapshotType(), 2);
    EXPECT_EQ(opened->GetDataGroup(), 8);
    EXPECT_EQ(opened->GetBaseSourceID(), baseID);
    QUuid natural;
    EXPECT_EQ(opened->GetIndependentSource(natural), 5);
    EXPECT_EQ(natural, positionsID);
    EXPECT_EQ(opened->GetIndependentVariableType(), 2);
    EXPECT_EQ(opened->GetValueStorageKind(), 1);
    ASSERT_NE(opened->GetDataSet(first), nullptr);
    ASSERT_NE(opened->GetDataSet(second), nullptr);
    EXPECT_EQ(DependentValues(*opened->GetDataSet(first)), (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(opened->GetDataSet(second)->GetName(), QStringLiteral("FFT 2"));
    // A new snapshot joins the group of the earlier ones.
    const QUuid third = AddSnapshot(*opened, QStringLiteral("FFT 3"), 3, {1.0});
    // Group 8 follows from the snapshot type read from the file, so old and new snapshots agree
    // only if that type was restored.
    EXPECT_EQ(opened->GetDataSet(third)->GetDataGroup(), opened->GetDataSet(first)->GetDataGroup());
    auto* openedPositions = dynamic_cast<ZSnapshotMeasurement*>(mRepository->GetDataSource(positionsID));
    ASSERT_NE(openedPositions, nullptr);
    EXPECT_EQ(openedPositions->GetIndependentSource(natural), 2);
}

TEST_F(SnapshotMeasurementTest, OpeningAnElementWithoutTypeOrStorageKind)
{
    // Type 2 with a null base id, built without the repository. Type 2 differs from the fallback
    // type 1, so the row with the attribute removed shows a visible change.
    ZSnapshotMeasurement original(QUuid::createUuid(), 7, QUuid(), 2);
    struct Case
    {
        const char* name;
        QString removed;
        int32_t storageKind; // written when not 0
        int32_t expectedType;
        int32_t expectedGroup;
        bool expectedText;
    };
    const Case cases[] = {
        {"as saved", QString(), 0, 2, 8, false},
        {"no snapshot type: histogram", QStringLiteral("MeasurementSnapshotType"), 0, 1, 11, false},
        {"no storage kind: numbers", QStringLiteral("UserBuffStorageType"), 0, 2, 8, false},
        {"text", QString(), -1, 2, 8, true},
        {"unknown storage kind: numbers", QString(), 5, 2, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        QDomElement element = SavedElement(document, original);
        // A null base may be left out of the element or written as a null id. Either form passes.
        EXPECT_FALSE(element.hasAttribute(QStringLiteral("BaseSourceID")) &&
                     !QUuid(element.attribute(QStringLiteral("BaseSourceID"))).isNull());
        if (!c.removed.isEmpty()) {
            element.removeAttribute(c.removed);
        }
        // -1 makes the data sets hold text. 5 is not known and falls back to numbers, as a missing
        // attribute does.
        if (c.storageKind != 0) {
            element.setAttribute(QStringLiteral("UserBuffStorageType"), c.storageKind);
        }
        // The default-constructed measurement takes its id, type and storage kind from the
        // element.
        ZSnapshotMeasurement opened;
        ASSERT_TRUE(opened.Open(element));
        EXPECT_EQ(opened.GetEUID(), original.GetEUID());
        EXPECT_EQ(opened.GetSnapshotType(), c.expectedType);
        EXPECT_EQ(opened.GetDataGroup(), c.expectedGroup);
        // This stays 1 in the text row too. Text storage shows only on a data set, which is why
        // one is created below.
        EXPECT_EQ(opened.GetStorageKind(0), 1);
        QUuid id;
        opened.CreateSnapshotDataSet(QStringLiteral("S"), id, 1);
        ASSERT_NE(opened.GetDataSet(id), nullptr);
        EXPECT_EQ(opened.GetDataSet(id)->GetDataGroup(), c.expectedGroup);
        EXPECT_EQ(StorageKindsOf(*opened.GetDataSet(id)).second, c.expectedText);
    }
}

} // namespace
