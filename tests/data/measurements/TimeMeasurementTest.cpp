/*
 * Checks time measurements in two settings. The first uses bare TestTime objects, a master and
 * optionally one linked to it, which find sources in a table the test fills by hand. The second
 * lets a repository make the masters and the bundle measurements that follow them. In both,
 * associating a source gives the measurement its own data set for each run of that source, and the
 * tests then look at names, symbols, events, replay and recording. The tables hold plain pointers,
 * so an entry has to go before the object it points to.
 */
#include "core/events/ZEventHandlerHost.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataSymbol.h"
#include "core/ids/ZDataToken.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/independent/ZFrequencyMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFixture.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "datasheets/ZHWResourceInfo.h"
#include "IndependentSourceFixture.h"
#include "../sets/FakeReplayControl.h"
#include "MeasurementFixture.h"
#include "../repository/RepositoryFixture.h"

#include <QDomDocument>
#include <QVariant>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// Expected names are fetched by tag from the resource and not spelled out, so the tests hold
// whatever wording the resource contains.
QString MeasurementString(const char* tag)
{
    return ZHWResourceInfo::GetInstance()->GetMeasurementString(QString::fromLatin1(tag));
}

// Symbols are looked up separately from names, with tags of their own.
QString SymbolString(const char* tag)
{
    return ZHWResourceInfo::GetInstance()->GetSymbolString(QString::fromLatin1(tag));
}

using TestTime = WithSourceTable<ZTimeMeasurement>;

// Notes what a measurement's interface announces.
class InterfaceEvents : public ZEventHandlerHost
{
public:
    // Each kind of event goes into its own list. Comparing a whole list then checks the values,
    // their order and that nothing was announced twice.
    void Watch(ZData::IIndependentMeasurement& measurement)
    {
        measurement.NameChanged.AddHandler(MakeDelegate(this, &InterfaceEvents::OnName));
        measurement.UnitChanged.AddHandler(MakeDelegate(this, &InterfaceEvents::OnUnit));
        measurement.NumberFormatterChanged.AddHandler(MakeDelegate(this, &InterfaceEvents::OnFormatter));
        measurement.NamingConventionChanged.AddHandler(MakeDelegate(this, &InterfaceEvents::OnConvention));
        measurement.ShowUnitsChanged.AddHandler(MakeDelegate(this, &InterfaceEvents::OnShowUnits));
        measurement.DataSetAdded.AddHandler(MakeDelegate(this, &InterfaceEvents::OnDataSetAdded));
    }
    void OnName(ZData::IDataSource&, ZData::ZNameChangedEventArgs& args)
    {
        mNames.push_back({args.mOldName, args.mNewName});
    }
    void OnUnit(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args) { mUnits.push_back(args.mNewUnit); }
    void OnFormatter(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs& args)
    {
        // The number of decimals is enough to tell the formatters in these tests apart.
        mFixedDecimals.push_back(args.mNewFormatter.GetFixedDecimals());
    }
    void OnConvention(ZData::IDataSource&, ZData::ZNamingConventionEventArgs& args)
    {
        mConventions.push_back(args.mNewConvention);
    }
    void OnShowUnits(ZData::IDataSource&, ZData::ZMeasurementShowUnitsArgs& args)
    {
        mShowUnits.push_back(args.mShowUnits);
    }
    void OnDataSetAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& args)
    {
        // Only the id is kept, which is enough to tell a run's data set from the automatic one.
        mAdded.push_back(args.mID);
    }

    // Old name first, new name second.
    std::vector<std::pair<QString, QString>> mNames;
    std::vector<UnitType> mUnits;
    std::vector<int> mFixedDecimals;
    std::vector<int32_t> mConventions;
    std::vector<bool> mShowUnits;
    std::vector<QUuid> mAdded;
};

ZDataSymbol MakeSymbol(int shape, ZColor colour)
{
    ZDataSymbol symbol;
    symbol.SetShape(shape);
    symbol.SetColor(colour);
    return symbol;
}

class TimeMeasurementTest : public StorageTest
{
protected:
    // Each TestTime searches its own table, so a new source is entered in both. A linked
    // measurement made later gets the source through the copy taken in Link.
    SampledSource& AddSource(bool confirmsFixedInterval = false)
    {
        mSources.push_back(std::make_unique<SampledSource>(1, confirmsFixedInterval));
        SampledSource& source = *mSources.back();
        // The table does not own the source; mSources does. A test that destroys a source early
        // must first erase it from both tables.
        mMaster->mSources[source.GetEUID()] = &source;
        if (mLinked) {
            mLinked->mSources[source.GetEUID()] = &source;
        }
        return source;
    }
    // With the default null data set id the token stands for the source as a whole and not for one
    // of its runs.
    static ZDataToken Token(const ZSenseAndControlMeasurement& source, const QUuid& dataSetId = QUuid())
    {
        return ZDataToken(source.GetEUID(), dataSetId, DataMeasSourceType::SenseAndControl, 0);
    }
    // A time measurement linked to the master, which it finds with the sources known so far.
    TestTime& Link()
    {
        mLinked = std::make_unique<TestTime>(QUuid::createUuid(), false, mMaster.get());
        // The table is copied as it stands now. Sources added later get in through AddSource.
        mLinked->mSources = mMaster->mSources;
        // The master has to be in the table too, or the linked measurement could not find it by id
        // when it associates with it.
        mLinked->mSources[mMaster->GetEUID()] = mMaster.get();
        return *mLinked;
    }
    // The count is tested first, so GetAssociation(0) is not called on an empty list.
    bool FollowsOnly(const ZTimeMeasurement& measurement, const QUuid& sourceId) const
    {
        return measurement.AssociationCount() == 1 &&
               measurement.GetAssociation(0)->GetMeasurement()->GetEUID() == sourceId;
    }

    std::vector<std::unique_ptr<SampledSource>> mSources;
    // Declared after the sources: they go first and detach from them, the linked one before its master.
    std::unique_ptr<TestTime> mMaster = std::make_unique<TestTime>(QUuid::createUuid(), false);
    std::unique_ptr<TestTime> mLinked;
};

TEST_F(TimeMeasurementTest, ALinkedMeasurementPassesOnTheMastersChanges)
{
    TestTime& master = *mMaster;
    TestTime& linked = Link();
    InterfaceEvents events;
    // The linked measurement is watched while the master is changed, so what is recorded has been
    // passed on.
    events.Watch(linked);
    const QString ownSymbol = linked.GetDisplaySymbolName();

    // Copied before the change because the event must report it as the old name.
    const QString before = master.GetLongName();
    master.SetLongName(QStringLiteral("Clock"));
    EXPECT_EQ(linked.GetLongName(), QStringLiteral("Clock"));
    ASSERT_EQ(events.mNames.size(), 1u);
    EXPECT_EQ(events.mNames[0], std::make_pair(before, QStringLiteral("Clock")));

    master.SetUnit(UnitCode::Milliseconds);
    EXPECT_EQ(linked.GetUnit(), UnitCode::Milliseconds);
    EXPECT_EQ(events.mUnits, std::vector<UnitType>{UnitCode::Milliseconds});

    ZNumberFormatter formatter = master.GetNumberFormatter();
    // A copy is changed and then handed back, so the master sees one complete new formatter and
    // announces it once.
    formatter.SetFixedDecimals(5);
    master.SetNumberFormatter(formatter);
    EXPECT_EQ(linked.GetNumberFormatter().GetFixedDecimals(), 5);
    EXPECT_EQ(events.mFixedDecimals, std::vector<int>{5});

    // One more than the present value, so the call is a real change whatever the default is.
    master.SetNamingConvention(master.GetNamingConvention() + 1);
    EXPECT_EQ(events.mConventions, std::vector<int32_t>{master.GetNamingConvention()});
    // Inverted for the same reason: setting the present value might announce nothing.
    master.SetShowUnits(!master.GetShowUnits());
    EXPECT_EQ(events.mShowUnits, std::vector<bool>{master.GetShowUnits()});

    // The symbol name is the master's, the one displayed stays the linked measurement's own.
    master.SetSymbolName(QStringLiteral("tau"));
    EXPECT_EQ(linked.GetSymbolName(), QStringLiteral("tau"));
    EXPECT_EQ(linked.GetDisplaySymbolName(), ownSymbol);

    // A formatter given to the linked measurement goes to the master and is announced either way.
    formatter.SetFixedDecimals(1);
    // Emptied so that only the events of the next call are counted.
    events.mFixedDecimals.clear();
    linked.SetNumberFormatter(formatter);
    EXPECT_EQ(master.GetNumberFormatter().GetFixedDecimals(), 1);
    // One call on the linked measurement leads to two announcements, both with 1 decimal, hence
    // {1, 1}.
    EXPECT_EQ(events.mFixedDecimals, (std::vector<int>{1, 1}));
}

TEST_F(TimeMeasurementTest, AResetGivesTheMasterBackItsNamesAndRange)
{
    TestTime& linked = Link();
    // The defaults are read from the fresh master, so the test does not depend on their wording.
    const QString name = mMaster->GetLongName();
    const QString shortName = mMaster->GetShortName();
    const QString symbol = mMaster->GetSymbolName();
    mMaster->SetLongName(QStringLiteral("Clock"));
    mMaster->SetShortName(QStringLiteral("clk"));
    mMaster->SetSymbolName(QStringLiteral("c"));
    // Gives the reset something to undo: the range must come back as 0 to 10.
    mMaster->SetDefaultMaximumDisplayValue(99.0);

    // A linked measurement's reset leaves the master's names alone.
    linked.ResetDisplayRangeAndAccuracy();
    EXPECT_EQ(mMaster->GetLongName(), QStringLiteral("Clock"));

    mMaster->ResetDisplayRangeAndAccuracy();
    EXPECT_EQ(mMaster->GetLongName(), name);
    // The measurement name is compared with the default long name, since the two start out the
    // same.
    EXPECT_EQ(mMaster->GetMeasurementName(), name);
    EXPECT_EQ(mMaster->GetShortName(), shortName);
    EXPECT_EQ(mMaster->GetSymbolName(), symbol);
    EXPECT_DOUBLE_EQ(mMaster->GetDefaultMinimumDisplayValue(), 0.0);
    EXPECT_DOUBLE_EQ(mMaster->GetDefaultMaximumDisplayValue(), 10.0);
    ZStoredValue minimum;
    ZStoredValue maximum;
    // There are no data here, so the live value is the default display range, 0 to 10, also when
    // it is asked of the linked measurement.
    EXPECT_EQ(linked.GetLiveValue(minimum, maximum), 0u);
    EXPECT_DOUBLE_EQ(minimum.GetRealOrNaN(), 0.0);
    EXPECT_DOUBLE_EQ(maximum.GetRealOrNaN(), 10.0);
}

TEST_F(TimeMeasurementTest, DeletingTheMasterLeavesTheLinkedMeasurementWorking)
{
    // Taken before the link is made. The linked measurement keeps the name the master had at that
    // moment and shows it again once the master is gone, not the later "Renamed".
    const QString copied = mMaster->GetLongName();
    TestTime& linked = Link();
    linked.AssociateWithMaster();
    ASSERT_TRUE(FollowsOnly(linked, mMaster->GetEUID()));
    mMaster->SetLongName(QStringLiteral("Renamed"));
    ASSERT_EQ(linked.GetLongName(), QStringLiteral("Renamed"));

    // The entry goes before the master does, or a lookup in the table would return a pointer to a
    // destroyed object.
    linked.mSources.erase(mMaster->GetEUID());
    // Read now because the master no longer exists after the next line; the id is needed to try to
    // follow it again.
    const QUuid masterId = mMaster->GetEUID();
    // The reverse of the usual order of destruction. The linked measurement has to drop its
    // association and become its own master.
    mMaster.reset();
    EXPECT_TRUE(linked.IsMaster());
    EXPECT_EQ(linked.AssociationCount(), 0);
    EXPECT_EQ(linked.GetLongName(), copied);
    EXPECT_EQ(linked.GetUnit(), UnitCode::Seconds);
    EXPECT_EQ(linked.GetNumberFormatter().GetFixedDecimals(), 3);
    // Nothing of the master is followed again, and its own names are its own now.
    linked.AssociateDataSet(ZDataToken(masterId, QUuid(), DataMeasSourceType::Time, 0));
    EXPECT_EQ(linked.AssociationCount(), 0);
    linked.SetLongName(QStringLiteral("Own"));
    EXPECT_EQ(linked.GetLongName(), QStringLiteral("Own"));

    // Built here and not with AddSource, because that function writes to the master's table and
    // mMaster is null by now.
    auto source = std::make_unique<SampledSource>(1, false);
    linked.mSources[source->GetEUID()] = source.get();
    const QUuid run = AddSourceRun(*source, 1, {0.0, 0.5});
    linked.AssociateDataSet(Token(*source));
    ASSERT_NE(linked.GetDataSet(run), nullptr);
    EXPECT_EQ(AxisValues(*linked.GetDataSet(run)), (std::vector<double>{0.0, 0.5}));
    // The source is local to this test and would go before the fixture's members. The measurement
    // that follows it has to be destroyed first.
    mLinked.reset();
}

TEST_F(TimeMeasurementTest, AnotherAssociationReplacesTheMasterUntilItGoes)
{
    SampledSource& first = AddSource();
    SampledSource& second = AddSource();
    AddSourceRun(first, 1, {0.0, 1.0});
    AddSourceRun(second, 1, {0.0, 2.0});
    TestTime& linked = Link();
    linked.AssociateWithMaster();
    // A second call must not add a second association.
    linked.AssociateWithMaster();
    ASSERT_TRUE(FollowsOnly(linked, mMaster->GetEUID()));

    // The first real source pushes the master out, so the count stays 1.
    linked.AssociateDataSet(Token(first));
    EXPECT_TRUE(FollowsOnly(linked, first.GetEUID()));
    // While another association stands, asking for the master changes nothing.
    linked.AssociateWithMaster();
    EXPECT_TRUE(FollowsOnly(linked, first.GetEUID()));
    // The last association goes and the master returns without being asked for.
    linked.RemoveAssociation(Token(first));
    EXPECT_TRUE(FollowsOnly(linked, mMaster->GetEUID()));

    // Only the last association's going brings the master back; so does a deleted source.
    linked.AssociateDataSet(Token(first));
    linked.AssociateDataSet(Token(second));
    EXPECT_EQ(linked.AssociationCount(), 2);
    // One association remains, so the master stays away.
    linked.RemoveAssociation(Token(first));
    EXPECT_TRUE(FollowsOnly(linked, second.GetEUID()));
    // The source is about to be destroyed, so both tables have to let go of it first.
    linked.mSources.erase(second.GetEUID());
    mMaster->mSources.erase(second.GetEUID());
    // Destroys the source added last, which is second. The reference must not be used after this;
    // its association goes with it and the master comes back.
    mSources.pop_back();
    EXPECT_TRUE(FollowsOnly(linked, mMaster->GetEUID()));

    // A master has no one to fall back on.
    mMaster->AssociateDataSet(Token(first));
    ASSERT_TRUE(FollowsOnly(*mMaster, first.GetEUID()));
    mMaster->RemoveAssociation(Token(first));
    EXPECT_EQ(mMaster->AssociationCount(), 0);
}

TEST_F(TimeMeasurementTest, SavesThePlotSymbolsOfItsRunsOnly)
{
    SampledSource& source = AddSource();
    // Run 2 is added before run 1, so a symbol matched by order and not by run number would end up
    // on the wrong run.
    AddSourceRun(source, 2, {0.0, 1.0});
    AddSourceRun(source, 1, {0.0, 1.0});
    mMaster->AssociateDataSet(Token(source));
    // Two runs and the automatic data set make 3.
    ASSERT_EQ(mMaster->GetDataSetCount(ZDataMeasurement::kAllDataSets), 3);
    std::map<int32_t, ZDataSymbol> symbols;
    QList<ZDataSet*> own;
    // Asks for the ordinary data sets, which leaves out the automatic one. It would otherwise
    // enter the map under its number -2, and the comparison with the saved symbols would fail.
    mMaster->GetDataSets(own, ZDataMeasurement::kOrdinaryDataSets);
    for (ZDataSet* dataSet : own) {
        // The shape follows the run number: run 1 gets shape 3 and run 2 shape 4. A mix-up between
        // the two would show.
        dataSet->SetSymbol(MakeSymbol(dataSet->GetDataGroupNumber() + 2, ZColor(0x0a141eu)));
        // Read back from the data set, so the comparison is with what it really holds.
        symbols[dataSet->GetDataGroupNumber()] = dataSet->GetSymbol();
    }

    QDomDocument document;
    QDomElement element = Saved(*mMaster, document);
    std::set<QString> numbers;
    const QDomNodeList written = element.elementsByTagName(QStringLiteral("DataSetAttributes"));
    for (int i = 0; i < written.size(); ++i) {
        const QDomElement attributes = written.at(i).toElement();
        numbers.insert(attributes.attribute(QStringLiteral("DataGroupNumber")));
        EXPECT_FALSE(attributes.firstChildElement(QStringLiteral("DataSymbol")).isNull());
    }
    EXPECT_EQ(numbers, (std::set<QString>{QStringLiteral("1"), QStringLiteral("2")}));
    // The set above would hide a run written twice, so the number of elements is checked as well.
    EXPECT_EQ(written.size(), 2);

    // A new master reads them back and gives them to the runs as they come.
    TestTime reopened(QUuid::createUuid(), false);
    // The new master needs the same table to find the source. It is local and therefore goes
    // before the fixture's sources.
    reopened.mSources = mMaster->mSources;
    ASSERT_TRUE(reopened.Open(element));
    // No source is associated yet, so the symbols wait under their run numbers.
    EXPECT_EQ(reopened.GetSavedSymbols(), symbols);
    reopened.AssociateDataSet(Token(source));
    for (const auto& [number, symbol] : symbols) {
        // The data sets are found by group 1 and run number, the same number the symbols were
        // saved under.
        ZDataSet* run = reopened.FindDataSetByGroup(1, number);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->GetSymbol(), symbol);
    }
    // A symbol is used up once its run has taken it; nothing is left waiting.
    EXPECT_TRUE(reopened.GetSavedSymbols().empty());

    // A linked measurement writes nothing at all.
    TestTime& linked = Link();
    linked.AssociateWithMaster();
    QDomDocument linkedDocument;
    const QDomElement linkedElement = Saved(linked, linkedDocument);
    EXPECT_TRUE(linkedElement.attributes().isEmpty());
    EXPECT_FALSE(linkedElement.hasChildNodes());
}

TEST_F(TimeMeasurementTest, TheLaterOfTwoSymbolsOfOneRunIsKept)
{
    const ZDataSymbol earlier = MakeSymbol(1, ZColor(0xff0000u));
    const ZDataSymbol later = MakeSymbol(4, ZColor(0x0000ffu));
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    // Both elements are written for run 1, the earlier symbol first, so the order in the document
    // decides which one stays.
    for (ZDataSymbol symbol : {earlier, later}) {
        QDomElement attributes = document.createElement(QStringLiteral("DataSetAttributes"));
        attributes.setAttribute(QStringLiteral("DataGroupNumber"), QStringLiteral("1"));
        QDomElement saved = document.createElement(QStringLiteral("DataSymbol"));
        symbol.Save(saved);
        attributes.appendChild(saved);
        element.appendChild(attributes);
    }
    ASSERT_TRUE(mMaster->Open(element));
    ASSERT_EQ(mMaster->GetSavedSymbols().size(), 1u);
    // The key is the run number from the element, here 1.
    EXPECT_EQ(mMaster->GetSavedSymbols().at(1), later);

    SampledSource& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {0.0});
    // The run arrives only now, after the symbols were read, and takes the one kept for it.
    mMaster->AssociateDataSet(Token(source));
    ASSERT_NE(mMaster->GetDataSet(run), nullptr);
    EXPECT_EQ(mMaster->GetDataSet(run)->GetSymbol(), later);

    // Opening again starts from what the element holds.
    QDomElement empty = document.createElement(QStringLiteral("DataSource"));
    ASSERT_TRUE(mMaster->Open(empty));
    EXPECT_TRUE(mMaster->GetSavedSymbols().empty());
}

TEST_F(TimeMeasurementTest, AddingTheAutomaticDataSetAnnouncesNothing)
{
    InterfaceEvents events;
    events.Watch(*mMaster);
    // Makes a new object for each registration, since RegisterDataSet takes a plain pointer and
    // the test registers twice.
    auto automatic = [this] {
        return new ZDataSet(FixedIds::kAutomaticDataSetID, -2, 1, true, 0,
                            ZDataRepository::CreateIndexCache(), ZDataRepository::CreateIndexCache(),
                            mMaster.get());
    };
    mMaster->RegisterDataSet(automatic());
    // The same registration is repeated with events held back. The flush would deliver an
    // announcement that had been queued, so both routes are covered.
    mMaster->BeginDeferringDataSetEvents();
    mMaster->RegisterDataSet(automatic());
    mMaster->FlushDataSetEvents();
    EXPECT_TRUE(events.mAdded.empty());

    // A run's data set is announced.
    SampledSource& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {0.0});
    mMaster->AssociateDataSet(Token(source));
    // The comparison is with exactly one id, so associating the source must not announce the
    // automatic data set either.
    EXPECT_EQ(events.mAdded, std::vector<QUuid>{run});
}

TEST_F(TimeMeasurementTest, ARebuildCountsTheReplayedRunAgainAtTheControlsTime)
{
    SampledSource& source = AddSource();
    const QUuid run = AddSourceRun(source, 1, {0.0, 1.0, 2.0, 3.0});
    mMaster->AssociateDataSet(Token(source));
    FakeReplayControl control;
    // The control is at 1.0 when it is attached; the time is moved on below.
    control.mTime = 1.0;
    mMaster->AttachReplayControl(run, &control);
    ZDataSet* own = mMaster->GetDataSet(run);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->IsReplayActive());

    // The control has moved on without an update; the rebuild reads its time afresh.
    control.mTime = 2.0;
    // Associating another source makes the master rebuild its data sets, which is what this test
    // needs the second source for.
    SampledSource& other = AddSource();
    AddSourceRun(other, 2, {5.0});
    mMaster->AssociateDataSet(Token(other));
    // The data set of the replayed run is kept through the rebuild as the same object.
    ASSERT_EQ(mMaster->GetDataSet(run), own);
    // At 2.0 the times 0.0, 1.0 and 2.0 count and 3.0 does not. A rebuild that used the old time
    // of 1.0 would count only 2.
    EXPECT_EQ(own->GetCount(), 3u);
    // The control is local to this test and the master outlives it, so the master has to let go of
    // it here.
    mMaster->DetachReplayControl();
}

TEST_F(TimeMeasurementTest, TheRecordingDataSetAndTheAutomaticOneKeepTheirTimesAsValues)
{
    // A source that confirms a fixed interval lets the measurement keep a start and a step in
    // place of each single time.
    SampledSource& source = AddSource(true);
    // Four samples from 0.0 in steps of 0.5: 0.0, 0.5, 1.0 and 1.5.
    const QUuid run = AddSteppedRun(source, 1, 0.0, 0.5, 4);
    TestTime& linked = Link();
    linked.AssociateDataSet(Token(source));
    ZDataSet* recorded = linked.GetDataSet(run);
    ZDataSet* automatic = linked.GetDataSet(FixedIds::kAutomaticDataSetID);
    ASSERT_NE(recorded, nullptr);
    ASSERT_NE(automatic, nullptr);
    // Checked first, because the change caused by the recording below only shows if both data sets
    // start with a fixed interval.
    ASSERT_TRUE(recorded->HasFixedDependentInterval());
    ASSERT_TRUE(automatic->HasFixedDependentInterval());
    // The automatic data set has a step of its own, 0.1, and does not take over the source's 0.5.
    EXPECT_DOUBLE_EQ(automatic->GetDependentInterval(), 0.1);

    // Naming the recording data set ends the fixed interval in both data sets, the automatic one
    // included.
    linked.SetRecordingDataSet(run, 1);
    EXPECT_EQ(linked.GetRecordingDataSet(), recorded);
    EXPECT_FALSE(recorded->HasFixedDependentInterval());
    EXPECT_FALSE(automatic->HasFixedDependentInterval());
    // Changing the way the times are held must not change the times themselves.
    EXPECT_EQ(AxisValues(*recorded), (std::vector<double>{0.0, 0.5, 1.0, 1.5}));
}

} // namespace

namespace {

// A repository that makes its time masters and bundle time measurements through the real class.
class TimeInRepositoryTest : public RepositoryWithClassTest
{
protected:
    // Has the repository use the real class for time sources, so the masters found below are
    // ZTimeMeasurement objects.
    void SetUp() override
    {
        SetUpWithClass(DataMeasSourceType::Time, &ZTimeMeasurement::RegisterSourceClass);
    }

    // The repository is asked on each call, so the result is right even after it has been
    // replaced. The cast gives null for another class.
    ZTimeMeasurement* Master(bool dateTime) const
    {
        const ZDataToken token =
            dateTime ? mRepository->GetMasterDateTimeToken() : mRepository->GetMasterTimeToken();
        return dynamic_cast<ZTimeMeasurement*>(mRepository->GetDataSource(token.GetDataSourceID()));
    }
    // Makes a new measurement on each call; kind 1 is time and kind 2 is date and time.
    ZTimeMeasurement* Bundle(int32_t kind) const
    {
        return dynamic_cast<ZTimeMeasurement*>(mRepository->CreateIndependentMeasurement(kind, nullptr));
    }
};

TEST_F(TimeInRepositoryTest, TheMastersStartWithTheirDefaults)
{
    // One row for each master, with the tags to look up and not the texts themselves.
    struct Case
    {
        bool dateTime;
        int32_t kind;
        UnitType unit;
        const char* name;
        const char* shortName;
        const char* symbol;
        int outputMode;
    };
    const Case cases[] = {
        {false, 1, UnitCode::Seconds, "Time", "time", "t", ZNumberFormatter::kFixedDecimals},
        {true, 2, UnitCode::Unitless, "DateTimeMeas", "DateTimeMeasSN", "DateTimeSymbol",
         ZNumberFormatter::kDateTimeSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTimeMeasurement* master = Master(c.dateTime);
        ASSERT_NE(master, nullptr);
        EXPECT_EQ(master->IsDateTime(), c.dateTime);
        EXPECT_EQ(master->GetIndependentKind(), c.kind);
        EXPECT_TRUE(master->IsMaster());
        EXPECT_FALSE(master->IsHidden());
        EXPECT_TRUE(master->mSaveEnabled);
        EXPECT_EQ(master->GetDataSourceType(), DataMeasSourceType::Time);
        EXPECT_EQ(master->GetGenericType(), 1);
        EXPECT_EQ(master->GetDataGroup(), 1);
        EXPECT_EQ(master->GetBaseUnit(), c.unit);
        EXPECT_EQ(master->GetUnit(), c.unit);
        EXPECT_EQ(master->GetMeasurementName(), MeasurementString(c.name));
        EXPECT_EQ(master->GetLongName(), MeasurementString(c.name));
        EXPECT_EQ(master->GetShortName(), MeasurementString(c.shortName));
        EXPECT_EQ(master->GetSymbolName(), SymbolString(c.symbol));
        EXPECT_EQ(master->GetNumberFormatter().GetOutputFormatMode(), c.outputMode);
        // The date-time master formats by kDateTimeSeconds, so its number of decimals is not
        // checked.
        if (!c.dateTime) {
            EXPECT_EQ(master->GetNumberFormatter().GetFixedDecimals(), 3);
        }
        // A master starts with a period of 1.0, a bundle measurement with 0.1.
        EXPECT_DOUBLE_EQ(master->GetSamplePeriod(), 1.0);

        const ZDataSet* automatic = master->GetDataSet(FixedIds::kAutomaticDataSetID);
        ASSERT_NE(automatic, nullptr);
        EXPECT_EQ(automatic->GetDataGroup(), 1);
        // The automatic data set is numbered -2, which keeps it apart from runs numbered from 1.
        EXPECT_EQ(automatic->GetDataGroupNumber(), -2);
        // 0 on a master, where the bundle measurements further down have 1.
        EXPECT_EQ(automatic->GetIndVarType(), 0);
        EXPECT_TRUE(automatic->IsReadOnly());
        ASSERT_EQ(automatic->GetSegmentCount(), 1);
        // On a master both columns are index storage; the dependent side has no fixed interval
        // here, unlike in a bundle measurement.
        EXPECT_EQ(automatic->GetSegment(0)->GetDependentStorage()->GetStorageType(), StorageKind::Index);
        EXPECT_EQ(automatic->GetSegment(0)->GetIndependentStorage()->GetStorageType(), StorageKind::Index);
    }
    // Guards against both masters having been given the same texts.
    EXPECT_NE(Master(false)->GetLongName(), Master(true)->GetLongName());

    // Both masters share one automatic run.
    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    ASSERT_NE(parameters, nullptr);
    // The automatic run and the automatic data set have the same id, so either can be found from
    // the other.
    EXPECT_EQ(parameters->GetRunId(ZDataParameterManager::kMonitorRunNumber), FixedIds::kAutomaticDataSetID);
    // Each master has an automatic data set, yet the run is registered only once.
    EXPECT_EQ(parameters->GetRunCount(), 1);
    QVariant name;
    // A return of 0 means that the parameter was found and the variant filled.
    ASSERT_EQ(
        parameters->GetRunParameterValue(name, FixedIds::kAutomaticDataSetID, FixedIds::kRunNameParameterID),
        0);
    EXPECT_EQ(name.toString(), QStringLiteral("!Auto!"));
    QVariant mode;
    ASSERT_EQ(
        parameters->GetRunParameterValue(mode, FixedIds::kAutomaticDataSetID, FixedIds::kModeParameterID), 0);
    EXPECT_EQ(mode.toInt(), 1);
}

// The page's localised texts reach the axes through the repository.
TEST_F(TimeInRepositoryTest, TheRepositoryNamesTheAutomaticRunAndTheFrequencyAxis)
{
    // These names belong to the classes and not to one repository. They are kept here and put back
    // at the end, or later tests in the same process would see the German ones.
    const QString autoName = ZTimeMeasurement::GetAutomaticRunName();
    const QString frequencyName = ZFrequencyMeasurement::GetFrequencyName();
    // Set through the repository and read from the classes, which shows that the repository passes
    // them on.
    mRepository->SetAutoName(QStringLiteral("Automatisch"));
    mRepository->SetFrequencySourceName(QStringLiteral("Frequenz"));
    EXPECT_EQ(ZTimeMeasurement::GetAutomaticRunName(), QStringLiteral("Automatisch"));
    EXPECT_EQ(ZFrequencyMeasurement::GetFrequencyName(), QStringLiteral("Frequenz"));
    ZTimeMeasurement::SetAutomaticRunName(autoName);
    ZFrequencyMeasurement::SetFrequencyName(frequencyName);
}

TEST_F(TimeInRepositoryTest, BundleTimeMeasurementsAreHiddenFollowersOfTheirMaster)
{
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        ZTimeMeasurement* master = Master(kind == 2);
        ZTimeMeasurement* bundle = Bundle(kind);
        ASSERT_NE(bundle, nullptr);
        EXPECT_FALSE(bundle->IsMaster());
        EXPECT_EQ(bundle->IsDateTime(), kind == 2);
        EXPECT_EQ(bundle->GetIndependentKind(), kind);
        // Being hidden and not being saved is what sets a bundle measurement apart from its
        // master, which is neither.
        EXPECT_TRUE(bundle->IsHidden());
        EXPECT_FALSE(bundle->IsVisible());
        EXPECT_FALSE(bundle->mSaveEnabled);
        EXPECT_EQ(bundle->GetLongName(), master->GetLongName());
        EXPECT_EQ(bundle->GetUnit(), master->GetUnit());
        // Its own period, a tenth of the master's 1.0, although name and unit come from the
        // master.
        EXPECT_DOUBLE_EQ(bundle->GetSamplePeriod(), 0.1);
        const ZDataSet* automatic = bundle->GetDataSet(FixedIds::kAutomaticDataSetID);
        ASSERT_NE(automatic, nullptr);
        EXPECT_EQ(automatic->GetDataGroupNumber(), -2);
        EXPECT_EQ(automatic->GetIndVarType(), 1);
        // The automatic times are a fixed step of 0.1, the same as the sample period.
        EXPECT_TRUE(automatic->HasFixedDependentInterval());
        EXPECT_DOUBLE_EQ(automatic->GetDependentInterval(), 0.1);

        // The factory leaves the association to the caller; it is made here before the count is
        // checked.
        bundle->AssociateWithMaster();
        ASSERT_EQ(bundle->AssociationCount(), 1);
        EXPECT_EQ(bundle->GetAssociation(0)->GetMeasurement()->GetEUID(), master->GetEUID());
    }

    // The masters go into their own elements; no bundle measurement is written.
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    ASSERT_TRUE(mRepository->Save(section));
    EXPECT_FALSE(section.firstChildElement(QStringLiteral("MasterTimeMeasurement")).isNull());
    EXPECT_FALSE(section.firstChildElement(QStringLiteral("MasterDateTimeMeasurement")).isNull());
    // Searches the whole document at every depth, so a measurement nested in another element would
    // be noticed too.
    const QDomNodeList sources = document.elementsByTagName(QStringLiteral("DataSource"));
    for (int i = 0; i < sources.size(); ++i) {
        EXPECT_NE(sources.at(i).toElement().attribute(QStringLiteral("DataMeasSourceType")),
                  QStringLiteral("1002"));
    }
}

TEST_F(TimeInRepositoryTest, ABundleTimeMeasurementJoinsTheRecordingAndTheReplayUnderWay)
{
    // The collection has to be running before the measurement is made, since the test is about
    // joining one already under way.
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 2, 0.0, false, 30.0);
    ASSERT_EQ(mRepository->GetCollectionState(), 2);
    ZTimeMeasurement* recording = Bundle(1);
    ASSERT_NE(recording, nullptr);
    // Mode 2 is the one the collection was begun with. The measurement received no start event and
    // must have picked it up when it was made.
    EXPECT_EQ(recording->GetRecordingMode(), 2);
    // Ended here so that the replay below does not start inside a recording.
    mRepository->EndCollection();

    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    const QUuid runID = QUuid::createUuid();
    parameters->AddRun(runID);
    // BeginReplay is given the number 3 and not an id, so the run must carry that number for the
    // repository to find it.
    parameters->SetRunParameterValue(runID, FixedIds::kRunNumberParameterID, QVariant(3u), true, false);
    mRepository->BeginReplay(3);
    ZTimeMeasurement* replaying = Bundle(1);
    ASSERT_NE(replaying, nullptr);
    EXPECT_EQ(replaying->GetReplayDataSetID(), runID);
    mRepository->EndReplay();
    // Once the replay has ended a new measurement has nothing to join. A date-time one is used
    // here, so the second kind is covered as well.
    EXPECT_TRUE(Bundle(2)->GetReplayDataSetID().isNull());
}

TEST_F(TimeInRepositoryTest, AFollowerMadeDuringAReplayJoinsItWithTheDataSetsItMakes)
{
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(source);
    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    const QUuid runID = QUuid::createUuid();
    parameters->AddRun(runID);
    parameters->SetRunParameterValue(runID, FixedIds::kRunNumberParameterID, QVariant(3u), true, false);
    // The data set is given the run's id, so source, follower and parameter manager all know the
    // run by the same id.
    AddSourceRun(*source, 3, {0.5, 1.0}, runID);

    mRepository->BeginReplay(3);
    // Made during the replay and still without a data set for this run, because it follows no
    // source yet.
    ZTimeMeasurement* follower = Bundle(1);
    ASSERT_NE(follower, nullptr);
    // The association creates the missing data set, which then has to join the replay without a
    // further call.
    follower->AssociateDataSet(
        ZDataToken(source->GetEUID(), QUuid(), DataMeasSourceType::SenseAndControl, 0));
    ZDataSet* own = follower->GetDataSet(runID);
    ASSERT_NE(own, nullptr);
    // A data set under replay counts as being recorded, and the follower must name that same
    // object as its recording data set.
    EXPECT_TRUE(own->IsLiveRecording());
    EXPECT_EQ(follower->GetRecordingDataSet(), own);
    mRepository->EndReplay();
}

TEST_F(TimeInRepositoryTest, ARecordingStartTakenFromTheQueueStoresTheModeItsRunWasRecordedIn)
{
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(source);
    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    // The monitor run has to exist, since its mode parameter is where the result is read from
    // below.
    parameters->AddRun(ZDataParameterManager::kMonitorRunId);
    const QUuid runID = QUuid::createUuid();
    parameters->AddRun(runID);
    parameters->SetRunParameterValue(runID, FixedIds::kRunNumberParameterID, QVariant(3u), true, false);
    // The run is marked as recorded in mode 2 while the calls below ask for mode 1, so the stored
    // value tells which of the two was used.
    parameters->SetRunParameterValue(runID, FixedIds::kModeParameterID, QVariant(2), true, false);
    AddSourceRun(*source, 3, {0.5, 1.0}, runID);
    ZTimeMeasurement* master = Master(false);
    ASSERT_NE(master, nullptr);
    ASSERT_NE(master->GetDataSet(FixedIds::kAutomaticDataSetID), nullptr);

    master->BeginDeferringDataSetEvents();
    // With events held back the start only enters the queue. It takes effect at the flush, and by
    // then the run's own mode 2 is what gets stored.
    master->BeginRecording(runID, 1, 3, 1, 0.0, false, 0.0, true);
    master->FlushDataSetEvents();
    QVariant mode;
    ASSERT_EQ(parameters->GetRunParameterValue(mode, ZDataParameterManager::kMonitorRunId,
                                               FixedIds::kModeParameterID),
              0);
    EXPECT_EQ(mode.toInt(), 2);
    // Ends the first recording so that the second start begins from the same state.
    master->EndRecording(0.0);

    // Started at once, the mode asked for is stored.
    master->BeginRecording(runID, 1, 3, 1, 0.0, false, 0.0, true);
    ASSERT_EQ(parameters->GetRunParameterValue(mode, ZDataParameterManager::kMonitorRunId,
                                               FixedIds::kModeParameterID),
              0);
    EXPECT_EQ(mode.toInt(), 1);
    master->EndRecording(0.0);
}

TEST_F(TimeInRepositoryTest, TheMasterFollowsNewSampledSourcesAndKeepsTheirSymbolsAcrossAFile)
{
    // A source with a run joins the repository: both masters follow it.
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    // The run is added before the source is registered, so the masters find it at once when they
    // associate.
    const QUuid run = AddSourceRun(*source, 1, {0.5});
    mRepository->AddDataSource(source);
    ZTimeMeasurement* master = Master(false);
    ASSERT_EQ(master->AssociationCount(), 1);
    EXPECT_EQ(Master(true)->AssociationCount(), 1);
    // The master's data set for the run has the same id as the source's, which is how it is found
    // here and again after reopening.
    ZDataSet* own = master->GetDataSet(run);
    ASSERT_NE(own, nullptr);
    const ZDataSymbol symbol = MakeSymbol(5, ZColor(0x010203u));
    own->SetSymbol(symbol);

    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    ASSERT_TRUE(mRepository->Save(section));
    const QDomElement saved = section.firstChildElement(QStringLiteral("MasterTimeMeasurement"));
    const QDomElement attributes = saved.firstChildElement(QStringLiteral("DataSetAttributes"));
    // Stops the test here if nothing was written, since the checks below read from this element.
    ASSERT_FALSE(attributes.isNull());
    EXPECT_EQ(attributes.attribute(QStringLiteral("DataGroupNumber")), QStringLiteral("1"));
    // No second element follows, so the automatic data set was not written.
    EXPECT_TRUE(attributes.nextSiblingElement(QStringLiteral("DataSetAttributes")).isNull());

    // The document is turned into text and parsed again, so the new repository depends on nothing
    // but what a file would contain.
    const QString text = document.toString();
    // Ends the life of what the old repository held. The pointers source, master and own must not
    // be used from here on.
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    // The fixture's pointer still refers to the destroyed instance until it is set again; Master
    // reads it.
    mRepository = ZDataRepository::GetInstance();
    QDomDocument reread;
    ASSERT_TRUE(reread.setContent(text));
    ASSERT_TRUE(mRepository->Open(reread.documentElement()));
    master = Master(false);
    ASSERT_NE(master, nullptr);
    // Found by the old run id, so both the run and its id have come through the file.
    ZDataSet* reopened = master->GetDataSet(run);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetSymbol(), symbol);
    // The symbol has been handed to the run, so none is left waiting.
    EXPECT_TRUE(master->GetSavedSymbols().empty());
}

} // namespace
