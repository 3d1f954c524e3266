/*
 * Checks how the data repository registers, finds, names, counts and resets its sources. A
 * configurable measurement class stands in for sources of many kinds, and the fixture's helpers
 * create such objects and hand them to the repository, which owns them from then on. Tests then
 * set fields or call setters on the returned pointers and read the effect back through repository
 * lookups, tokens and events. Source class makers and label formats are shared beyond one
 * repository object, so what a test changes there has to be put back. A pointer from the helpers
 * is good until the repository is reset or destroyed.
 */
#include "RepositoryFixture.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/ZDataSymbol.h"
#include "core/strings/LabelFormats.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZExperimentalConstant.h"

#include <memory>
#include <set>

namespace {

// A measurement of any kind, with the sensor name and the two qualifier switches of a sensor
// measurement, so that every lookup and name rule can be shown on one class.
class KindedMeasurement : public ZUserEnteredDataMeasurement
{
public:
    // The id can be passed in so that a test can build two objects with one EUID, or an object
    // with a null one.
    explicit KindedMeasurement(int32_t kind, const QUuid& id = QUuid::createUuid())
        : ZUserEnteredDataMeasurement(id, 1, 2, false, true), mKind(kind)
    {
    }

    ~KindedMeasurement() override
    {
        // Tests that don't watch destruction leave the pointer null. A watched flag must outlive
        // the object, because it is written from the destructor.
        if (mGone != nullptr) {
            *mGone = true;
        }
    }

    // The kind is plain data, so one C++ class can pose as a sensor, a calculation or a time axis.
    // A lookup that refuses such an object must therefore go by this number and not by the class.
    int32_t GetDataSourceType() const override { return mKind; }
    QString GetChannelLabel() const override { return mSensorName; }
    // The two switches are backed by plain fields, so a test can preset them without the
    // repository noticing and later see whether the repository wrote them.
    bool GetShowChannelLabel() const override { return mNameQualifier; }
    void SetShowChannelLabel(bool on) override { mNameQualifier = on; }
    bool GetShowChannelLabelInSymbol() const override { return mSymbolQualifier; }
    void SetShowChannelLabelInSymbol(bool on) override { mSymbolQualifier = on; }

    void SetGenericName(const QString& name)
    {
        // The name is stored as custom text, so the type has to be the custom one as well. A
        // measurement set up this way answers to the text as its generic name.
        mGenericType = kCustomGenericType;
        SetCustomGenMeasTypeString(name);
    }
    // Sensors are compared within their generic type, so this number decides which sensors a
    // qualifier test puts side by side.
    void SetGenericTypeNumber(int32_t type) { mGenericType = type; }
    // A run data set of that number, named by the run's id; the measurement then holds run data.
    void Record(const QUuid& runId, int32_t number)
    {
        // Following the runs puts the measurement in data group 1, which the token tests rely on
        // when they expect group 1 and data set number 1. Recording is begun and ended at once, so
        // the data set exists but no values are added here.
        SetDataSetCreationFollowsRuns(true);
        BeginRecordingWithoutStream(runId, 1, number, 0);
        EndRecordingWithoutLimit();
    }

    int32_t mKind;
    QString mSensorName;
    // Starts off, so a test that expects it on proves that the repository switched it. Tests that
    // expect it off preset it to true for the same reason.
    bool mNameQualifier = false;
    bool mSymbolQualifier = false;
    // Set when the object is destroyed.
    bool* mGone = nullptr;
};

// What a master source's maker was asked for.
struct MadeMaster
{
    // Not owned. The repository destroys the masters at its next reset, so after that only mArgs
    // of an earlier entry may still be read.
    KindedMeasurement* mSource;
    SourceMakeArgs mArgs;
};

// Four kinds give five masters, because a reset asks the Time maker twice: once with the integer 0
// for the time and once with 1 for the date and time.
const int32_t kMasterKinds[] = {DataMeasSourceType::Wavelength, DataMeasSourceType::Index,
                                DataMeasSourceType::Time, DataMeasSourceType::DataTimer};

// Fixture that adds source helpers and recording makers to the repository fixture. The makers are
// optional: a test that doesn't register them gets a reset without masters.
class RepositoryRegistryTest : public RepositoryTest
{
protected:
    // Makers are registered through a static function and so outlive the repository object of one
    // test.
    void TearDown() override
    {
        // An empty maker takes the place of the recording one. Those makers capture this fixture,
        // so one left behind would write into a destroyed mMasters when a later test resets its
        // repository.
        for (int32_t kind : kMasterKinds) {
            ZDataRepository::RegisterSourceClass(kind, SourceClassMaker{});
        }
        RepositoryTest::TearDown();
    }

    // Made and registered; the repository owns it.
    KindedMeasurement* Add(int32_t kind, const QString& longName = QString(),
                           const QUuid& id = QUuid::createUuid())
    {
        // The long name is set before registration, so the source has its name when the repository
        // first sees it. Use this helper just for sources that will be accepted: a refused one
        // would have no owner and would leak.
        auto* source = new KindedMeasurement(kind, id);
        source->SetLongName(longName);
        mRepository->AddDataSource(source);
        return source;
    }
    // The generic type defaults to 1, so two sensors count as being of one kind unless the caller
    // says otherwise.
    KindedMeasurement* AddSensor(const QString& longName, const QString& sensorName, int32_t genericType = 1)
    {
        KindedMeasurement* sensor = Add(DataMeasSourceType::SensorMeasurement, longName);
        // Sensor name and generic type are written after the source was registered, and the field
        // write tells nobody. Name qualifiers reflect them after the next rename or explicit
        // update.
        sensor->mSensorName = sensorName;
        sensor->SetGenericTypeNumber(genericType);
        return sensor;
    }

    // Every master kind made by a maker that notes what it was asked.
    void RegisterMasterMakers()
    {
        for (int32_t kind : kMasterKinds) {
            SourceClassMaker maker;
            // The kind is captured by value because the lambda outlives the loop. The new source
            // takes the EUID it was asked to have; the fixed wavelength and index ids could not be
            // looked up otherwise.
            maker.mCreate = [this, kind](const SourceMakeArgs& args) {
                auto* source = new KindedMeasurement(kind, args.mID);
                // The arguments are copied, since the reference is good just for the duration of
                // the call.
                mMasters.push_back({source, args});
                return source;
            };
            ZDataRepository::RegisterSourceClass(kind, std::move(maker));
        }
    }

    // Grows in the order the repository makes its masters: wavelength, index, time, date and time,
    // timer. It is not cleared between resets, so the first reset fills entries 0 to 4 and the
    // second 5 to 9.
    std::vector<MadeMaster> mMasters;
};

// Converts to the interface pointer that the lookups return, so that EXPECT_EQ compares two
// pointers of the same type.
ZData::IDataSource* Interface(KindedMeasurement* source)
{
    return source;
}

} // namespace

// Five additions are refused here: the same object again, a second object with a live EUID, an
// unknown kind, a null EUID and a null pointer. A refusal changes neither the count nor the list
// of added events.
TEST_F(RepositoryRegistryTest, RegistersEachEUIDOnceAndRefusesWhatItCannotOwn)
{
    RepositoryEvents events;
    events.Watch(*mRepository);
    // Counts are compared with this starting value, so the test doesn't depend on what the
    // repository holds at the start.
    const int before = mRepository->DataSourceCount();

    KindedMeasurement* first = Add(DataMeasSourceType::Calculation, QStringLiteral("First"));
    mRepository->AddDataSource(first);
    // A refused source stays with its caller, hence the unique_ptr. If the repository did take one
    // of these, it would be deleted twice.
    auto twin = std::make_unique<KindedMeasurement>(DataMeasSourceType::Calculation, first->GetEUID());
    mRepository->AddDataSource(twin.get());
    // No source kind has the number 5000, so this object is refused for its kind although its EUID
    // is new.
    auto unknownKind = std::make_unique<KindedMeasurement>(5000);
    mRepository->AddDataSource(unknownKind.get());
    auto withoutId = std::make_unique<KindedMeasurement>(DataMeasSourceType::Calculation, QUuid());
    mRepository->AddDataSource(withoutId.get());
    mRepository->AddDataSource(nullptr);

    EXPECT_EQ(mRepository->DataSourceCount(), before + 1);
    EXPECT_EQ(events.mAdded, std::vector<QUuid>{first->GetEUID()});
    EXPECT_EQ(mRepository->GetDataSource(first->GetEUID()), Interface(first));

    // A deleted source keeps its place for undo but not its EUID; the same object is never entered twice.
    first->mDeleted = true;
    mRepository->AddDataSource(first);
    EXPECT_EQ(mRepository->DataSourceCount(), before + 1);
    KindedMeasurement* second =
        Add(DataMeasSourceType::Calculation, QStringLiteral("Second"), first->GetEUID());
    // The deleted source still counts: first and second make two, although they share one EUID.
    EXPECT_EQ(mRepository->DataSourceCount(), before + 2);
    // The same EUID appears twice in the list, once for each object that was accepted.
    EXPECT_EQ(events.mAdded, (std::vector<QUuid>{first->GetEUID(), second->GetEUID()}));
}

// Two objects may share an EUID as long as no more than one is live. Ordinary lookups must pass
// over the deleted one even though it was registered first, and the deleted lookup must pass over
// the live one.
TEST_F(RepositoryRegistryTest, LookupsFindTheLiveSourceOfAnEUIDPastADeletedOne)
{
    KindedMeasurement* old = Add(DataMeasSourceType::Calculation, QStringLiteral("Old"));
    old->mDeleted = true;
    // Accepted because the holder of this EUID was marked deleted first. With the two steps
    // swapped, the addition would be refused and the object would leak.
    KindedMeasurement* live = Add(DataMeasSourceType::Calculation, QStringLiteral("Live"), old->GetEUID());

    EXPECT_EQ(mRepository->GetDataSource(old->GetEUID()), Interface(live));
    EXPECT_EQ(mRepository->GetDeletedDataSource(old->GetEUID()), Interface(old));
    EXPECT_EQ(mRepository->GetDataMeasurement(old->GetEUID()), live);
    EXPECT_EQ(mRepository->FindDataMeasurement(old->GetEUID()), live);
    // Name kind 2 is the long name. The name search skips deleted sources too, so the old name
    // finds nothing.
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("Old"), 2), nullptr);
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("Live"), 2), Interface(live));

    // With both objects deleted there is no live answer left, and the deleted lookup returns the
    // older of the two.
    live->mDeleted = true;
    EXPECT_EQ(mRepository->GetDataSource(old->GetEUID()), nullptr);
    EXPECT_EQ(mRepository->GetDeletedDataSource(old->GetEUID()), Interface(old));
    EXPECT_EQ(mRepository->GetDataSource(QUuid()), nullptr);
    EXPECT_EQ(mRepository->GetDeletedDataSource(QUuid()), nullptr);
}

// Opening a saved element can change a source's EUID after it was registered. Lookups must follow
// the EUID the source has now, not the one it was entered under.
TEST_F(RepositoryRegistryTest, ASourceOpenedUnderAnotherEuidIsFoundUnderThatOneOnly)
{
    KindedMeasurement* moved = Add(DataMeasSourceType::Calculation, QStringLiteral("Moved"));
    const QUuid before = moved->GetEUID();
    // Looking the source up before the change matters: an answer remembered from this call must
    // not come back once the EUID has moved.
    ASSERT_EQ(mRepository->GetDataSource(before), Interface(moved));
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    // Saving first gives an element that Open accepts, so the EUID attribute is the one thing that
    // differs when it is read back.
    ASSERT_TRUE(moved->Save(element));
    const QUuid after = QUuid::createUuid();
    element.setAttribute(QStringLiteral("EUID"), after.toString());
    moved->Open(element);
    ASSERT_EQ(moved->GetEUID(), after);

    EXPECT_EQ(mRepository->GetDataSource(after), Interface(moved));
    EXPECT_EQ(mRepository->GetDataSource(before), nullptr);
    // The EUID it left is free for another source, and each is found under its own.
    const int count = mRepository->DataSourceCount();
    // Registering under the old EUID works just if the repository no longer counts it as taken by
    // the moved source.
    KindedMeasurement* next = Add(DataMeasSourceType::Calculation, QStringLiteral("Next"), before);
    EXPECT_EQ(mRepository->DataSourceCount(), count + 1);
    EXPECT_EQ(mRepository->GetDataSource(before), Interface(next));
    EXPECT_EQ(mRepository->GetDataSource(after), Interface(moved));
}

// The same class is registered under eight kinds, so differences between the rows come from the
// reported kind alone. Index and Frequency hold data sets without being data measurements, and
// CrossRun is neither.
TEST_F(RepositoryRegistryTest, KindRestrictedLookupsAnswerOnlyTheirKinds)
{
    struct Case
    {
        int32_t kind;
        // Expected answers: whether GetDataSetSource finds the source, and below it whether the
        // two measurement lookups do.
        bool holdsDataSets;
        bool dataMeasurement;
    } const cases[] = {
        {DataMeasSourceType::SensorMeasurement, true, true},
        {DataMeasSourceType::UserEnteredData, true, true},
        {DataMeasSourceType::Index, true, false},
        {DataMeasSourceType::Calculation, true, true},
        {DataMeasSourceType::Frequency, true, false},
        {DataMeasSourceType::SenseAndControl, true, true},
        {DataMeasSourceType::TrialParameterCalculation, true, true},
        {DataMeasSourceType::CrossRun, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QUuid id = Add(c.kind)->GetEUID();
        // The unrestricted lookup must succeed first. Otherwise a null from the restricted ones
        // could just mean that the source was not registered.
        ASSERT_NE(mRepository->GetDataSource(id), nullptr);
        EXPECT_EQ(mRepository->GetDataSetSource(id) != nullptr, c.holdsDataSets);
        EXPECT_EQ(mRepository->GetDataMeasurement(id) != nullptr, c.dataMeasurement);
        EXPECT_EQ(mRepository->FindDataMeasurement(id) != nullptr, c.dataMeasurement);
        EXPECT_EQ(mRepository->GetSingleValueDataSource(id), nullptr);
        EXPECT_EQ(mRepository->GetVideoDataSource(id), nullptr);
    }

    // A constant is the opposite case: the single-value lookup finds it, while the data set and
    // measurement lookups return null for the same EUID.
    auto* constant = new ZExperimentalConstant(QUuid::createUuid(), true);
    mRepository->AddDataSource(constant);
    EXPECT_EQ(mRepository->GetSingleValueDataSource(constant->GetEUID()), constant);
    EXPECT_EQ(mRepository->GetDataSetSource(constant->GetEUID()), nullptr);
    EXPECT_EQ(mRepository->GetDataMeasurement(constant->GetEUID()), nullptr);
}

// A token names a source, a data set, a source kind and a unit. The checks cover what is left of
// it when the source or the data set can't be found, and the way back from a token to its data set
// and group.
TEST_F(RepositoryRegistryTest, TokensNameTheDataSetWhereOneExists)
{
    const QUuid run = QUuid::createUuid();
    // The run has to be known to the repository, because the relative source further down keeps a
    // data-set id just when it belongs to a run.
    mRepository->CreateUserRun(run, 1, QString());
    KindedMeasurement* calculation = Add(DataMeasSourceType::Calculation, QStringLiteral("Speed"));
    // The data set is stored under the run's id, so the same id serves as run id and data-set id
    // below.
    calculation->Record(run, 1);
    ZDataSet* dataSet = calculation->GetDataSet(run);
    ASSERT_NE(dataSet, nullptr);
    KindedMeasurement* typed = Add(DataMeasSourceType::UserEnteredData, QStringLiteral("Typed"));
    const QUuid id = calculation->GetEUID();
    const QUuid missing = QUuid::createUuid();

    ZDataToken token = mRepository->GetToken(id, run);
    EXPECT_EQ(token, dataSet->GetDataToken());
    EXPECT_EQ(token.GetDataSourceType(), uint32_t(DataMeasSourceType::Calculation));
    // An unknown data set empties that part of the token and no more: the source id is still
    // filled in.
    EXPECT_TRUE(mRepository->GetToken(id, missing).GetDataSetID().isNull());
    EXPECT_EQ(mRepository->GetToken(id, missing).GetDataSourceID(), id);
    // Typed-in data takes the data-set id as it is given.
    EXPECT_EQ(mRepository->GetToken(typed->GetEUID(), missing).GetDataSetID(), missing);
    // An unknown source empties the whole token, including the data-set id, although the run
    // itself exists.
    const ZDataToken nothing = mRepository->GetToken(missing, run);
    EXPECT_TRUE(nothing.GetDataSourceID().isNull());
    EXPECT_EQ(nothing.GetDataSourceType(), 0u);
    EXPECT_EQ(nothing.GetUnitType(), UnitCode::None);
    // The relative source keeps a data-set id only when it names a run.
    EXPECT_EQ(mRepository->GetToken(FixedIds::kKeepSourceID, run).GetDataSetID(), run);
    EXPECT_EQ(mRepository->GetToken(FixedIds::kKeepSourceID, run).GetDataSourceID(), FixedIds::kKeepSourceID);
    EXPECT_TRUE(mRepository->GetToken(FixedIds::kKeepSourceID, missing).GetDataSetID().isNull());

    // The unit is written as asked even where it does not convert from the source's.
    EXPECT_EQ(mRepository->GetTokenWithUnit(id, run, 7).GetUnitType(), 7);
    EXPECT_EQ(mRepository->GetTokenByRunName(id, dataSet->GetName(), 7).GetDataSetID(), run);
    // An unknown run name gives a wholly empty token, unlike an unknown data-set id, which leaves
    // the source id in place.
    EXPECT_TRUE(
        mRepository->GetTokenByRunName(id, QStringLiteral("no such run"), 7).GetDataSourceID().isNull());
    // The relative source gets no token by run name, even for a name that exists on the
    // calculation.
    EXPECT_TRUE(mRepository->GetTokenByRunName(FixedIds::kKeepSourceID, dataSet->GetName(), 7)
                    .GetDataSourceID()
                    .isNull());

    int32_t group = 0;
    int32_t number = 0;
    mRepository->GetTokenGroup(token, group, number);
    EXPECT_EQ(group, 1);
    EXPECT_EQ(number, 1);
    mRepository->GetTokenGroup(mRepository->GetToken(id, missing), group, number);
    // A token without a data set has no place in a group. Both outputs are overwritten, so the 1
    // and 1 from the call before don't linger.
    EXPECT_EQ(group, ZDataSource::kNoDataGroup);
    EXPECT_EQ(number, -1);
    // The reverse of GetTokenGroup: group 1 and number 1 lead back to the run's id, and number 2,
    // which was not recorded, gives a null id.
    EXPECT_EQ(mRepository->GetDataSetID(id, 1, 1), run);
    EXPECT_TRUE(mRepository->GetDataSetID(id, 1, 2).isNull());
    EXPECT_EQ(mRepository->GetTokenDataInfo(token), dataSet);
    EXPECT_EQ(mRepository->GetTokenDataInfo(mRepository->GetToken(id, missing)), nullptr);
    // Prefilled with 99 to show that the call replaces the contents rather than appending. The
    // missing source below must likewise leave the list empty, not as it was.
    std::vector<int32_t> numbers{99};
    mRepository->GetDataGroupNumbers(id, numbers);
    EXPECT_EQ(numbers, std::vector<int32_t>{1});
    mRepository->GetDataGroupNumbers(missing, numbers);
    EXPECT_TRUE(numbers.empty());
}

// The flags choose what is compared. In the rows 0x10 compares sources and 0x1 data groups; 0x30
// adds the data set to the source, 0x3 adds the run to the group, and 0x50 adds the unit to the
// source.
TEST_F(RepositoryRegistryTest, TokensMatchByTheFlagsGiven)
{
    const QUuid run1 = QUuid::createUuid();
    const QUuid run2 = QUuid::createUuid();
    mRepository->CreateUserRun(run1, 1, QString());
    mRepository->CreateUserRun(run2, 2, QString());
    KindedMeasurement* speed = Add(DataMeasSourceType::Calculation);
    KindedMeasurement* force = Add(DataMeasSourceType::Calculation);
    KindedMeasurement* other = Add(DataMeasSourceType::Calculation);
    // Data group 1 for measurements whose data sets follow the runs, 2 for the others.
    speed->SetDataSetCreationFollowsRuns(true);
    force->SetDataSetCreationFollowsRuns(true);
    // Two separate time sources, because time axes match each other by kind and not by EUID.
    KindedMeasurement* time = Add(DataMeasSourceType::Time);
    KindedMeasurement* secondTime = Add(DataMeasSourceType::Time);
    KindedMeasurement* index = Add(DataMeasSourceType::Index);
    // Not registered and not a run. It serves as a missing source in some rows and as a data set
    // that belongs to no run in another.
    const QUuid gone = QUuid::createUuid();
    // Unit 3 and a null data set are the defaults, so a row spells out just the part in which its
    // two tokens differ.
    auto tokenOf = [](const QUuid& source, int32_t kind, const QUuid& dataSet = QUuid(), UnitType unit = 3) {
        return ZDataToken(source, dataSet, static_cast<uint32_t>(kind), unit);
    };
    const int32_t calc = DataMeasSourceType::Calculation;
    const ZDataToken any = mRepository->GetAnySourceToken();
    // The token for any source has a stable id: two calls must agree, or a stored token would stop
    // working as a wildcard.
    EXPECT_EQ(any.GetDataSourceID(), mRepository->GetAnySourceToken().GetDataSourceID());

    struct Case
    {
        const char* what;
        ZDataToken a;
        ZDataToken b;
        // Passed to TokensMatch unchanged. The row with one empty token uses 0 to show that an
        // empty token doesn't match a filled one even when nothing is asked to be compared.
        uint32_t flags;
        bool match;
    } const cases[] = {
        {"both empty", ZDataToken(), ZDataToken(), 0x10, true},
        {"one empty", ZDataToken(), tokenOf(speed->GetEUID(), calc), 0, false},
        {"same source", tokenOf(speed->GetEUID(), calc), tokenOf(speed->GetEUID(), calc), 0x10, true},
        {"other source", tokenOf(speed->GetEUID(), calc), tokenOf(force->GetEUID(), calc), 0x10, false},
        {"any source", any, tokenOf(force->GetEUID(), calc), 0x10, true},
        {"two time axes", tokenOf(time->GetEUID(), DataMeasSourceType::Time),
         tokenOf(secondTime->GetEUID(), DataMeasSourceType::Time), 0x10, true},
        {"time and index", tokenOf(time->GetEUID(), DataMeasSourceType::Time),
         tokenOf(index->GetEUID(), DataMeasSourceType::Index), 0x10, false},
        {"time and a calculation", tokenOf(time->GetEUID(), DataMeasSourceType::Time),
         tokenOf(speed->GetEUID(), calc), 0x10, false},
        {"time and a missing axis", tokenOf(time->GetEUID(), DataMeasSourceType::Time),
         tokenOf(gone, DataMeasSourceType::Time), 0x10, false},
        {"same data group", tokenOf(speed->GetEUID(), calc), tokenOf(force->GetEUID(), calc), 0x1, true},
        {"other data group", tokenOf(speed->GetEUID(), calc), tokenOf(other->GetEUID(), calc), 0x1, false},
        {"group of a missing source", tokenOf(speed->GetEUID(), calc), tokenOf(gone, calc), 0x1, false},
        {"same data set", tokenOf(speed->GetEUID(), calc, run1), tokenOf(speed->GetEUID(), calc, run1), 0x30,
         true},
        {"other data set", tokenOf(speed->GetEUID(), calc, run1), tokenOf(speed->GetEUID(), calc, run2), 0x30,
         false},
        {"same run", tokenOf(speed->GetEUID(), calc, run1), tokenOf(force->GetEUID(), calc, run1), 0x3, true},
        {"other run", tokenOf(speed->GetEUID(), calc, run1), tokenOf(force->GetEUID(), calc, run2), 0x3,
         false},
        {"not a run", tokenOf(speed->GetEUID(), calc, gone), tokenOf(force->GetEUID(), calc, gone), 0x3,
         false},
        {"same unit", tokenOf(speed->GetEUID(), calc), tokenOf(speed->GetEUID(), calc), 0x50, true},
        {"other unit", tokenOf(speed->GetEUID(), calc), tokenOf(speed->GetEUID(), calc, QUuid(), 4), 0x50,
         false},
        {"unit not asked", tokenOf(speed->GetEUID(), calc), tokenOf(speed->GetEUID(), calc, QUuid(), 4), 0x10,
         true},
    };
    // Both tokens of a time axis row must resolve to registered sources: a missing axis fails even
    // though its token says Time. Likewise equal data-set ids don't make a run, so the row with
    // the unregistered id twice fails under 0x3.
    for (const Case& c : cases) {
        // The row's text is added to the failure message, since the tokens alone would not tell
        // which case went wrong.
        EXPECT_EQ(mRepository->TokensMatch(c.a, c.b, c.flags), c.match) << c.what;
    }
}

// Asking whether a name is taken and finding the source that has it follow different rules. The
// name kind numbers select the name: 0 generic, 1 short, 2 long, 3 symbol and 4 measurement name.
TEST_F(RepositoryRegistryTest, NamesInUseSkipDeletedSourcesAndEmptyNames)
{
    KindedMeasurement* force = Add(DataMeasSourceType::Calculation, QStringLiteral("Force"));
    force->SetShortName(QStringLiteral("F"));
    // Gives the source a custom generic name, the text that name kind 0 compares.
    force->SetGenericName(QStringLiteral("Push"));
    KindedMeasurement* gone = Add(DataMeasSourceType::Calculation, QStringLiteral("Gone"));
    gone->mDeleted = true;
    // The constant gets a symbol but no short name, which brings out that its symbol counts when
    // short names are checked.
    auto* constant = new ZExperimentalConstant(QUuid::createUuid(), true);
    constant->SetLongName(QStringLiteral("Gravity"));
    constant->SetSymbolName(QStringLiteral("g"));
    mRepository->AddDataSource(constant);

    // Sources without a short or symbol name do not make the empty name taken.
    for (int32_t kind = 0; kind <= 4; ++kind) {
        EXPECT_FALSE(mRepository->IsNameInUse(QString(), kind)) << kind;
    }
    EXPECT_TRUE(mRepository->IsNameInUse(QStringLiteral("Push"), 0));
    // Force is a long name, so it is not in use as a generic name.
    EXPECT_FALSE(mRepository->IsNameInUse(QStringLiteral("Force"), 0));
    EXPECT_TRUE(mRepository->IsNameInUse(QStringLiteral("Force"), 2));
    EXPECT_TRUE(mRepository->IsNameInUse(QStringLiteral("F"), 1));
    // The check for long names counts short names too, so F is taken. FindSourceByName is
    // stricter: F with kind 2 finds nothing further down.
    EXPECT_TRUE(mRepository->IsNameInUse(QStringLiteral("F"), 2));
    EXPECT_FALSE(mRepository->IsNameInUse(QStringLiteral("Gone"), 2));
    // Symbols of constants do not count for symbol names.
    EXPECT_TRUE(mRepository->IsNameInUse(QStringLiteral("g"), 1));
    EXPECT_FALSE(mRepository->IsNameInUse(QStringLiteral("g"), 3));

    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("Push"), 0), Interface(force));
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("F"), 1), Interface(force));
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("F"), 2), nullptr);
    // The search by symbol does find the constant, although the same symbol was reported as free
    // just above. Don't use one call in place of the other.
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("g"), 3), constant);
    // Just the long name was set on this constant, and it is found by measurement name as well.
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("Gravity"), 4), constant);
    EXPECT_EQ(mRepository->FindSourceByName(QStringLiteral("Gone"), 2), nullptr);
}

// The answer depends on who is asking. The EUID passed in is the source that wants the name, and
// whether it is a sensor decides which other sources can stand in its way.
TEST_F(RepositoryRegistryTest, NameInUseByOtherSeparatesSensorsFromOtherSources)
{
    // Label formats are global and not part of the repository, so they are saved here and restored
    // on the last line. The checks between are EXPECTs, which let the test run on to that line
    // after a failure.
    const LabelFormatTexts saved = GetLabelFormats();
    LabelFormatTexts formats = saved;
    // With this format a sensor named Force with the sensor name 2 is shown as Force, Ch 2, the
    // long name given to a calculation below.
    formats.mChannelFormat = QStringLiteral("%1, Ch %2");
    SetLabelFormats(formats);

    KindedMeasurement* sensor = AddSensor(QStringLiteral("Temperature"), QStringLiteral("2"));
    KindedMeasurement* otherSensor = AddSensor(QStringLiteral("Mass"), QStringLiteral("1"));
    KindedMeasurement* calculation = Add(DataMeasSourceType::Calculation, QStringLiteral("Speed"));
    Add(DataMeasSourceType::Calculation, QStringLiteral("Force, Ch 2"));
    const QUuid nobody = QUuid::createUuid();

    // A sensor's name does not keep other sources from it; another source's name keeps a sensor from it.
    EXPECT_FALSE(mRepository->IsNameInUseByOther(QStringLiteral("Temperature"), 2, calculation->GetEUID()));
    EXPECT_TRUE(mRepository->IsNameInUseByOther(QStringLiteral("Speed"), 2, sensor->GetEUID()));
    // Between two sensors a name does count as taken. The extra true in the next check makes the
    // call leave other sensors out, and the same name is free.
    EXPECT_TRUE(mRepository->IsNameInUseByOther(QStringLiteral("Temperature"), 2, otherSensor->GetEUID()));
    EXPECT_FALSE(
        mRepository->IsNameInUseByOther(QStringLiteral("Temperature"), 2, otherSensor->GetEUID(), true));
    // A source's own long name counts as taken when it asks for it again, in contrast to its own
    // short name further down.
    EXPECT_TRUE(mRepository->IsNameInUseByOther(QStringLiteral("Speed"), 2, calculation->GetEUID()));
    EXPECT_FALSE(mRepository->IsNameInUseByOther(QString(), 2, calculation->GetEUID()));
    // An EUID that belongs to no source is not treated as a sensor or as another source: any
    // holder of the name counts.
    EXPECT_TRUE(mRepository->IsNameInUseByOther(QStringLiteral("Temperature"), 2, nobody));
    EXPECT_FALSE(mRepository->IsNameInUseByOther(QStringLiteral("Pressure"), 2, nobody));

    // A source's own short name is no other source's: it may become its long name too.
    calculation->SetShortName(QStringLiteral("v"));
    EXPECT_FALSE(mRepository->IsNameInUseByOther(QStringLiteral("v"), 2, calculation->GetEUID()));
    EXPECT_TRUE(mRepository->IsNameInUseByOther(QStringLiteral("v"), 2, sensor->GetEUID()));

    // A qualified sensor asks for its name as it is shown, with its sensor name.
    EXPECT_FALSE(mRepository->IsNameInUseByOther(QStringLiteral("Force"), 2, sensor->GetEUID()));
    // Nothing but this switch changes between the two checks. The asked name Force now becomes
    // Force, Ch 2 before it is compared, and that is the calculation's long name.
    sensor->mNameQualifier = true;
    EXPECT_TRUE(mRepository->IsNameInUseByOther(QStringLiteral("Force"), 2, sensor->GetEUID()));
    SetLabelFormats(saved);
}

// A sensor gets its sensor name added when another sensor of its kind has a different sensor name,
// or when a source that is not a sensor has the same long name. Two channels of one probe share
// the sensor name and stay plain.
TEST_F(RepositoryRegistryTest, SensorsOfOneKindWithDifferentSensorNamesAreQualified)
{
    struct Sensor
    {
        const char* name;
        const char* sensorName;
        int32_t genericType;
        // The expected end state. The switch starts as the opposite, so a row can't pass without
        // the repository writing it.
        bool qualified;
    };
    struct Case
    {
        const char* what;
        std::vector<Sensor> sensors;
        // Long name of the calculation added for the row. The row that really clashes has to stay
        // last: sources remain registered, and its Temperature calculation would qualify the
        // Temperature sensors of later rows.
        const char* otherSourceName;
    } const cases[] = {
        {"two probes of one kind",
         {{"Temperature", "Probe 1", 1, true}, {"Temperature", "Probe 2", 1, true}},
         ""},
        {"one probe, two channels",
         {{"Temperature", "Probe", 1, false}, {"Pressure", "Probe", 1, false}},
         ""},
        {"different kinds",
         {{"Temperature", "Probe 1", 1, false}, {"Pressure", "Probe 2", 2, false}},
         "Unrelated"},
        {"a calculation of the same name",
         {{"Temperature", "Probe 1", 1, true}, {"Pressure", "Probe 2", 2, false}},
         "Temperature"},
    };
    // Each case has kinds of its own, so the sensors of earlier cases stay out of its comparisons.
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++caseNumber;
        std::vector<KindedMeasurement*> sensors;
        for (const Sensor& s : c.sensors) {
            // The offset keeps the rows apart: type 1 becomes 11 in the first row and 41 in the
            // fourth, and types 1 and 2 become 31 and 32 in the third.
            sensors.push_back(AddSensor(QString::fromUtf8(s.name), QString::fromUtf8(s.sensorName),
                                        s.genericType + 10 * caseNumber));
            sensors.back()->mNameQualifier = !s.qualified;
        }
        Add(DataMeasSourceType::Calculation, QString::fromUtf8(c.otherSourceName));
        // Recomputes the switches of the registered sensors in one go. It is needed here because
        // the sensor names were written straight into the fields.
        mRepository->UpdateNameQualifiers();
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            EXPECT_EQ(sensors[i]->mNameQualifier, c.sensors[i].qualified) << i;
        }
    }
}

// Renaming a source that is not a sensor updates the sensors under both the name it leaves and the
// name it takes. Deleting and restoring it must have the same effect on the sensors that share its
// name.
TEST_F(RepositoryRegistryTest, RenamesDeletionsAndRestoresMoveTheQualifierWithTheName)
{
    // The three sensors have one sensor name, so differing sensor names can't cause a qualifier
    // here. What changes comes from shared long names.
    KindedMeasurement* first = AddSensor(QStringLiteral("Temperature"), QStringLiteral("A"));
    KindedMeasurement* second = AddSensor(QStringLiteral("Temperature"), QStringLiteral("A"));
    KindedMeasurement* pressure = AddSensor(QStringLiteral("Pressure"), QStringLiteral("A"));
    KindedMeasurement* calculation = Add(DataMeasSourceType::Calculation, QStringLiteral("Temperature"));

    // Leaving a name two sensors share keeps both qualified; taking one's name qualifies it.
    calculation->SetLongName(QStringLiteral("Pressure"));
    EXPECT_TRUE(first->mNameQualifier);
    EXPECT_TRUE(second->mNameQualifier);
    EXPECT_TRUE(pressure->mNameQualifier);
    // Leaving a name that one sensor alone has turns its qualifier off.
    calculation->SetLongName(QStringLiteral("Volume"));
    EXPECT_FALSE(pressure->mNameQualifier);

    // Takes the name again so that the qualifier is on before the deletion; otherwise the check
    // after it would pass without any work.
    calculation->SetLongName(QStringLiteral("Pressure"));
    calculation->mDeleted = true;
    // Setting the deleted flag directly notifies nobody, so the update is asked for by hand. The
    // calculation no longer counts as a user of its name, and the one sensor left under it loses
    // the qualifier.
    mRepository->UpdateNameQualifiersFor(calculation);
    EXPECT_FALSE(pressure->mNameQualifier);
    calculation->mDeleted = false;
    // The restore goes through the call for added sources, which makes the name count again for
    // the sensors that have it.
    mRepository->UpdateNameQualifiersOnAdd(calculation);
    EXPECT_TRUE(pressure->mNameQualifier);

    // Sensors are not renamed through this path, and deleted sensors keep what they had.
    second->mDeleted = true;
    // Cleared by hand, because it was switched on earlier and a later write could not be seen
    // otherwise.
    second->mNameQualifier = false;
    first->SetLongName(QStringLiteral("Pressure"));
    // The deleted sensor is still named Temperature, so this rename would qualify it if deleted
    // sensors were not skipped.
    calculation->SetLongName(QStringLiteral("Temperature"));
    EXPECT_FALSE(second->mNameQualifier);
}

// Setting a symbol updates the symbol switches of the other sensors as well, not just of the one
// that is changed. A symbol counts as shared when the whole text is equal, so t and t2 are
// different.
TEST_F(RepositoryRegistryTest, SensorsSharingASymbolShowTheirSensorNameInIt)
{
    KindedMeasurement* left = AddSensor(QStringLiteral("Temperature"), QStringLiteral("Left"));
    KindedMeasurement* right = AddSensor(QStringLiteral("Temperature"), QStringLiteral("Right"));
    KindedMeasurement* alone = AddSensor(QStringLiteral("Pressure"), QStringLiteral("Left"));
    KindedMeasurement* unnamed = AddSensor(QStringLiteral("Light"), QStringLiteral("Right"));
    KindedMeasurement* unnamedToo = AddSensor(QStringLiteral("Sound"), QStringLiteral("Left"));
    // Preset to on, so the check below shows that an unshared symbol has the switch turned off and
    // not merely left alone.
    alone->mSymbolQualifier = true;

    left->SetSymbolName(QStringLiteral("t"));
    right->SetSymbolName(QStringLiteral("t"));
    alone->SetSymbolName(QStringLiteral("t2"));
    EXPECT_TRUE(left->mSymbolQualifier);
    EXPECT_TRUE(right->mSymbolQualifier);
    EXPECT_FALSE(alone->mSymbolQualifier);
    // These two have no symbol, and having none in common doesn't count as sharing one.
    EXPECT_FALSE(unnamed->mSymbolQualifier);
    EXPECT_FALSE(unnamedToo->mSymbolQualifier);

    right->SetSymbolName(QStringLiteral("u"));
    // The left sensor was not touched, yet it must lose its switch, because its symbol became
    // unique when the right one changed.
    EXPECT_FALSE(left->mSymbolQualifier);
    EXPECT_FALSE(right->mSymbolQualifier);
}

// A reset builds the master sources through the registered makers. Wavelength and index get the
// same fixed EUIDs after every reset, while the time masters get new ones, so stored time tokens
// don't survive a reset.
TEST_F(RepositoryRegistryTest, ResetMakesNewMastersThroughTheirMakers)
{
    // Without makers there are no masters, and their tokens are empty.
    mRepository->Reset();
    for (int32_t kind = 0; kind <= 5; ++kind) {
        EXPECT_TRUE(mRepository->GetIndependentToken(kind).GetDataSourceID().isNull()) << kind;
    }

    RegisterMasterMakers();
    // Set to a real value first, so that the -1 after the reset shows the unit system was cleared.
    mRepository->SetUnitSystem(1);
    mRepository->Reset();
    EXPECT_EQ(mRepository->GetUnitSystem(), -1);
    // An ASSERT, because the entries are read by position from here on and a shorter list would be
    // read past its end.
    ASSERT_EQ(mMasters.size(), 5u);
    // Copies: the list grows when the next reset makes new masters.
    const MadeMaster wavelength = mMasters[0];
    const MadeMaster index = mMasters[1];
    const MadeMaster time = mMasters[2];
    const MadeMaster dateTime = mMasters[3];
    const MadeMaster timer = mMasters[4];
    EXPECT_EQ(wavelength.mArgs.mID, FixedIds::kWavelengthMeasurementID);
    // The repository hides the wavelength master itself; the maker doesn't do it.
    EXPECT_TRUE(wavelength.mSource->IsHidden());
    EXPECT_EQ(index.mArgs.mID, FixedIds::kMasterIndexMeasurementID);
    EXPECT_EQ(index.mArgs.mFlags, std::vector<bool>{true});
    EXPECT_EQ(time.mArgs.mIntegers, std::vector<int32_t>{0});
    EXPECT_EQ(dateTime.mArgs.mIntegers, std::vector<int32_t>{1});
    // The two time masters come from the same maker, so the id and the integer argument are what
    // tells them apart.
    EXPECT_NE(time.mArgs.mID, dateTime.mArgs.mID);
    // The timer's maker is handed the time master, so the time master has to be made before the
    // timer.
    EXPECT_EQ(timer.mArgs.mMaster, time.mSource);
    for (const MadeMaster& made : mMasters) {
        // The repository counts as one user of each master, without any call from the test.
        EXPECT_EQ(made.mSource->GetUsageCount(), 1);
    }
    EXPECT_EQ(mRepository->GetWavelengthToken().GetDataSourceID(), FixedIds::kWavelengthMeasurementID);
    EXPECT_EQ(mRepository->GetIndexToken().GetDataSourceID(), FixedIds::kMasterIndexMeasurementID);
    EXPECT_EQ(mRepository->GetMasterTimeToken().GetDataSourceID(), time.mArgs.mID);
    EXPECT_EQ(mRepository->GetMasterDateTimeToken().GetDataSourceID(), dateTime.mArgs.mID);
    EXPECT_EQ(mRepository->GetIndependentToken(1), mRepository->GetMasterTimeToken());
    EXPECT_EQ(mRepository->GetDataSource(time.mArgs.mID), Interface(time.mSource));

    mRepository->Reset();
    // Five more entries on top of the first five. A new master sits five places after its
    // predecessor, so the new time master is entry 2 + 5 = 7.
    ASSERT_EQ(mMasters.size(), 10u);
    EXPECT_EQ(mRepository->GetMasterTimeToken().GetDataSourceID(), mMasters[7].mArgs.mID);
    EXPECT_NE(mMasters[7].mArgs.mID, time.mArgs.mID);
    EXPECT_EQ(mRepository->GetDataSource(mMasters[7].mArgs.mID), Interface(mMasters[7].mSource));
    // The fixed ids now name the new wavelength and index measurements; the old ones are gone.
    EXPECT_EQ(mRepository->GetDataSource(FixedIds::kWavelengthMeasurementID), Interface(mMasters[5].mSource));
    EXPECT_EQ(mRepository->GetDataSource(FixedIds::kMasterIndexMeasurementID),
              Interface(mMasters[6].mSource));
    // The former index master is not kept as a deleted source. Otherwise it would turn up here
    // under the fixed id it shared with the new one.
    EXPECT_EQ(mRepository->GetDeletedDataSource(FixedIds::kMasterIndexMeasurementID), nullptr);
    EXPECT_TRUE(mRepository->GetDataSource(time.mArgs.mID) == nullptr &&
                mRepository->GetDeletedDataSource(time.mArgs.mID) == nullptr);
}

// Templates outlive a reset and the constants made from them don't: two resets in a row must leave
// one constant for each template, not two.
TEST_F(RepositoryRegistryTest, ResetMakesEachBuiltInConstantOnceWithItsUnit)
{
    const UnitType metresPerSecondSquared = 31;
    // This overload takes a generic type and a unit number; the other one takes the unit as text
    // and is used for units without a number.
    mRepository->AddExperimentalConstantTemplate(1, QStringLiteral("Gravity"), QStringLiteral("g"),
                                                 ZStoredValue(9.81), 12, metresPerSecondSquared);
    mRepository->AddExperimentalConstantTemplate(2, QStringLiteral("Drops"), QString(), ZStoredValue(20.0),
                                                 QStringLiteral("drops/mL"));
    // Repeats constant type 2, which is already taken. The first template with a type wins, so no
    // constant of this name is made.
    mRepository->AddExperimentalConstantTemplate(2, QStringLiteral("Drops again"), QString(),
                                                 ZStoredValue(1.0), QStringLiteral("drops"));
    mRepository->Reset();
    mRepository->Reset();
    std::vector<ZExperimentalConstant*> made;
    for (const QString& name :
         {QStringLiteral("Gravity"), QStringLiteral("Drops"), QStringLiteral("Drops again")}) {
        // The search returns the interface, so a cast is needed to reach the constant's own
        // methods. A null result passes through the cast as null, which the third name relies on.
        made.push_back(dynamic_cast<ZExperimentalConstant*>(mRepository->FindSourceByName(name, 2)));
    }
    // ASSERTs, because both pointers are dereferenced below.
    ASSERT_NE(made[0], nullptr);
    ASSERT_NE(made[1], nullptr);
    EXPECT_EQ(made[2], nullptr);
    // Counted after both resets: a constant doubled by the second one, or the repeated template,
    // would make this more than 2.
    EXPECT_EQ(mRepository->CountVisibleSources(DataMeasSourceType::ExperimentalConstant), 2);

    const ZExperimentalConstant& gravity = *made[0];
    EXPECT_FALSE(gravity.IsUserDefined());
    EXPECT_EQ(gravity.GetConstantType(), 1);
    EXPECT_EQ(gravity.GetSymbolName(), QStringLiteral("g"));
    EXPECT_EQ(gravity.GetMeasurementName(), QStringLiteral("Gravity"));
    EXPECT_EQ(gravity.GetGenericType(), 12);
    EXPECT_EQ(gravity.GetUnit(), metresPerSecondSquared);
    ZStoredValue value;
    made[0]->GetValue(value);
    // An exact comparison of doubles works here because the value is stored and handed back, not
    // computed.
    EXPECT_EQ(value.GetValue(), 9.81);
    const ZExperimentalConstant& drops = *made[1];
    EXPECT_EQ(drops.GetConstantType(), 2);
    EXPECT_EQ(drops.GetUnitName(), QStringLiteral("drops/mL"));
    EXPECT_TRUE(drops.GetSymbolName().isEmpty());
}

// A source left for later stays alive until the repository is reset or destroyed. Both ends are
// checked, each with its own flag, since a destroyed object can't be asked.
TEST_F(RepositoryRegistryTest, SourcesLeftForLaterGoAtResetAndWithTheRepository)
{
    bool goneAtReset = false;
    bool goneWithRepository = false;
    KindedMeasurement* atReset = Add(DataMeasSourceType::Calculation, QStringLiteral("At reset"));
    atReset->mGone = &goneAtReset;
    mRepository->DeleteSourceLater(atReset);
    // The source must still exist right after the call, because code that holds the pointer may go
    // on using it.
    EXPECT_FALSE(goneAtReset);
    mRepository->Reset();
    EXPECT_TRUE(goneAtReset);

    KindedMeasurement* atEnd = Add(DataMeasSourceType::Calculation, QStringLiteral("At the end"));
    atEnd->mGone = &goneWithRepository;
    mRepository->DeleteSourceLater(atEnd);
    // Destroys the repository in the middle of the test, so mRepository must not be used below
    // this line.
    ZDataRepository::DestroyInstance();
    EXPECT_TRUE(goneWithRepository);
}

// Subscribers to added, deleted, undeleted and data collection events are dropped by a reset;
// those for errors and colour changes stay. Code that needs the first group must subscribe again
// after each reset.
TEST_F(RepositoryRegistryTest, ResetDropsOnlyTheSourceAndCollectionSubscribers)
{
    // The base class keeps track of the events that its object has joined, and both sides of that
    // link have to be undone when an event drops its handlers.
    class Listener : public ZEventHandlerHost
    {
    public:
        void OnSource(ZData::IRepository&, ZData::ZDataSourceEventArgs&) {}
        void OnDeleted(ZData::IRepository&, ZData::ZDataSourceDeletedEventArgs&) {}
        void OnUndeleted(ZData::IRepository&, ZData::ZDataSourceUndeletedEventArgs&) {}
        void OnCollection(ZData::IRepository&, ZData::DataCollectionEventArgs&) {}
        void OnError(ZData::IRepository&, ZData::RepositoryErrorEventArgs&) {}
        void OnColor(ZData::IRepository&, ZData::ZDataSourceColorChangedEventArgs&) {}
    } listener;
    ZData::IRepository& repository = *mRepository;
    repository.DataSourceAdded.AddHandler(MakeDelegate(&listener, &Listener::OnSource));
    repository.DataSourceDeleted.AddHandler(MakeDelegate(&listener, &Listener::OnDeleted));
    repository.DataSourceUndeleted.AddHandler(MakeDelegate(&listener, &Listener::OnUndeleted));
    // One handler serves the start and the end of collection, as both events have the same
    // argument type.
    repository.DataCollectionStarted.AddHandler(MakeDelegate(&listener, &Listener::OnCollection));
    repository.DataCollectionEnded.AddHandler(MakeDelegate(&listener, &Listener::OnCollection));
    repository.RepositoryError.AddHandler(MakeDelegate(&listener, &Listener::OnError));
    repository.DataSourceColorChanged.AddHandler(MakeDelegate(&listener, &Listener::OnColor));
    // The default shape counter is static and may have been advanced by other tests, so it is put
    // back to its start before the first shape is noted.
    ZDataSymbol::ResetDefaultCounters();
    const int firstShape = ZDataSymbol::NextDefaultShape();
    // Moves the counter further on, so that getting the first shape again after the reset can't
    // happen without the counter being reset.
    ZDataSymbol::NextDefaultShape();

    mRepository->Reset();
    EXPECT_FALSE(repository.DataSourceAdded.HasHandlers());
    EXPECT_FALSE(repository.DataSourceDeleted.HasHandlers());
    EXPECT_FALSE(repository.DataSourceUndeleted.HasHandlers());
    EXPECT_FALSE(repository.DataCollectionStarted.HasHandlers());
    EXPECT_FALSE(repository.DataCollectionEnded.HasHandlers());
    EXPECT_EQ(repository.RepositoryError.HandlerCount(), 1);
    EXPECT_EQ(repository.DataSourceColorChanged.HandlerCount(), 1);
    // The listener forgot the dropped events, so its end touches only the two it still holds.
    EXPECT_EQ(listener.JoinedEventCount(), 2);
    // The reset also starts the default shapes over: the next one equals the first one taken
    // above.
    EXPECT_EQ(ZDataSymbol::NextDefaultShape(), firstShape);
}

// The order inside a reset matters: selections refer to sources by token, so they have to go
// before the sources do. The deletion event is used to look at the selections at exactly that
// moment.
TEST_F(RepositoryRegistryTest, ResetDropsTheSelectionsBeforeTheSourcesGo)
{
    // Notes, at each deletion that the reset announces, whether the source's selections still stand.
    class Listener : public ZEventHandlerHost
    {
    public:
        void OnDeleted(ZData::IRepository&, ZData::ZDataSourceDeletedEventArgs& args)
        {
            // A reset announces other deletions too, so those of sources not watched here are
            // ignored.
            if (args.mSource->GetEUID() == mToken.GetDataSourceID()) {
                mSelectionsAtDeletion.push_back(
                    ZSelectionManager::GetInstance()->HasSelectionSets(mToken, mScope));
            }
        }
        ZDataToken mToken;
        // A scope id of its own keeps selections made elsewhere out of the answer.
        QUuid mScope = QUuid::createUuid();
        std::vector<bool> mSelectionsAtDeletion;
    } listener;
    KindedMeasurement* selected = Add(DataMeasSourceType::Calculation, QStringLiteral("Selected"));
    listener.mToken = selected->GetDataToken();
    ZSelectionManager::GetInstance()->CreateScope(listener.mScope);
    ZSelectionManager::GetInstance()->CreateSelectionSet(listener.mToken, listener.mScope);
    // Makes sure that there is a selection to lose; without it the false recorded later would
    // prove nothing.
    ASSERT_TRUE(ZSelectionManager::GetInstance()->HasSelectionSets(listener.mToken, listener.mScope));
    mRepository->DataSourceDeleted.AddHandler(MakeDelegate(&listener, &Listener::OnDeleted));

    mRepository->Reset();
    // One entry means the deletion was announced exactly once, and false means that the selections
    // were gone by then.
    EXPECT_EQ(listener.mSelectionsAtDeletion, std::vector<bool>{false});
}

// Keeping sensors alive is a switch and not a counter: turning it on twice adds one usage, and
// turning it off twice takes that one away without going below zero.
TEST_F(RepositoryRegistryTest, KeepingSensorsAliveCountsEachLiveSensorOnce)
{
    KindedMeasurement* first = AddSensor(QStringLiteral("A"), QString());
    KindedMeasurement* second = AddSensor(QStringLiteral("B"), QString());
    KindedMeasurement* deleted = AddSensor(QStringLiteral("C"), QString());
    deleted->mDeleted = true;
    KindedMeasurement* calculation = Add(DataMeasSourceType::Calculation, QStringLiteral("D"));
    // Reads the four counts afresh at each call, in the order first, second, deleted sensor,
    // calculation.
    auto counts = [&] {
        return std::vector<int32_t>{first->GetUsageCount(), second->GetUsageCount(), deleted->GetUsageCount(),
                                    calculation->GetUsageCount()};
    };

    mRepository->SetKeepSensorSourcesAlive(true);
    mRepository->SetKeepSensorSourcesAlive(true);
    // The deleted sensor and the calculation stay at 0, since the switch covers live sensors and
    // no other sources.
    EXPECT_EQ(counts(), (std::vector<int32_t>{1, 1, 0, 0}));
    mRepository->SetKeepSensorSourcesAlive(false);
    mRepository->SetKeepSensorSourcesAlive(false);
    EXPECT_EQ(counts(), (std::vector<int32_t>{0, 0, 0, 0}));

    mRepository->IncrementUsage(calculation->GetDataToken());
    // The token of a deleted source leads to no live source, so nothing is counted. The empty
    // token below is ignored in the same way.
    mRepository->IncrementUsage(deleted->GetDataToken());
    mRepository->IncrementUsage(ZDataToken());
    EXPECT_EQ(counts(), (std::vector<int32_t>{0, 0, 0, 1}));
    mRepository->DecrementUsage(calculation->GetDataToken());
    EXPECT_EQ(calculation->GetUsageCount(), 0);
}

// Three groups of checks: every setter in the table writes the special name of its own slot, the
// name of a source follows its naming convention, and the visible count leaves out hidden and
// deleted sources.
TEST_F(RepositoryRegistryTest, SpecialNamesSourceNamesAndVisibleCounts)
{
    using Setter = void (ZData::IRepository::*)(const QString&);
    struct Case
    {
        Setter setter;
        ZDataRepository::SpecialName name;
    } const cases[] = {
        {&ZData::IRepository::SetIndexGroupName, ZDataRepository::kIndexName},
        {&ZData::IRepository::SetFrequencyGroupName, ZDataRepository::kFrequencyName},
        {&ZData::IRepository::SetClockGroupName, ZDataRepository::kClockName},
        {&ZData::IRepository::SetUserEnteredDataGroupName, ZDataRepository::kUserEnteredDataName},
        {&ZData::IRepository::SetSenseAndControlGroupName, ZDataRepository::kSenseAndControlName},
        {&ZData::IRepository::SetCalculationsGroupName, ZDataRepository::kCalculationsName},
        {&ZData::IRepository::SetExperimentConstantsGroupName, ZDataRepository::kExperimentConstantsName},
        {&ZData::IRepository::SetVideoGroupName, ZDataRepository::kVideoName},
        {&ZData::IRepository::SetUnusedSpecialName, ZDataRepository::kUnusedName},
        {&ZData::IRepository::SetPreviewDataSetName, ZDataRepository::kPreviewDataSetName},
        {&ZData::IRepository::SetCrossRunName, ZDataRepository::kCrossRunName},
        {&ZData::IRepository::SetCrossRunStandardDeviationName,
         ZDataRepository::kCrossRunStandardDeviationName},
        {&ZData::IRepository::SetCalibrationRunName, ZDataRepository::kCalibrationRunName},
        {&ZData::IRepository::SetVideoAnalysisGroupName, ZDataRepository::kVideoAnalysisName},
        {&ZData::IRepository::SetBinsName, ZDataRepository::kBinsName},
        {&ZData::IRepository::SetCountsName, ZDataRepository::kCountsName},
        {&ZData::IRepository::SetFftName, ZDataRepository::kFftName},
        {&ZData::IRepository::SetFrequencyDataSetName, ZDataRepository::kFrequencyDataSetName},
        {&ZData::IRepository::SetUserClockTimeName, ZDataRepository::kUserClockTimeName},
        {&ZData::IRepository::SetPredictionSetName, ZDataRepository::kPredictionSetName},
        {&ZData::IRepository::SetPreparingDataName, ZDataRepository::kPreparingDataName},
    };
    // Collects the slots that were written. A slot listed twice in the table would make the set
    // smaller than the 21 rows.
    std::set<int32_t> written;
    for (const Case& c : cases) {
        // The slot number is part of the text, so a setter that writes to a neighbouring slot
        // leaves the wrong text in its own.
        const QString text = QStringLiteral("Name %1").arg(c.name);
        (static_cast<ZData::IRepository&>(*mRepository).*c.setter)(text);
        EXPECT_EQ(mRepository->GetSpecialName(c.name), text);
        written.insert(c.name);
    }
    EXPECT_EQ(written.size(), 21u);
    // Not in the table, so it must still have the text it started with after the other names were
    // written.
    EXPECT_EQ(mRepository->GetSpecialName(ZDataRepository::kHistogramName), QStringLiteral("!Histogram!"));
    mRepository->SetCalibrationRunName(QStringLiteral("Calibration %1"));
    // The name can be a pattern: %1 is replaced by the run number, so 3 gives Calibration 3.
    // Without a placeholder, as below, the text comes back unchanged and the number is dropped.
    EXPECT_EQ(ZDataRepository::CalibrationRunName(3), QStringLiteral("Calibration 3"));
    mRepository->SetCalibrationRunName(QStringLiteral("Calibration"));
    EXPECT_EQ(ZDataRepository::CalibrationRunName(3), QStringLiteral("Calibration"));

    KindedMeasurement* source = Add(DataMeasSourceType::Calculation, QStringLiteral("Long"));
    source->SetShortName(QStringLiteral("Short"));
    source->SetSymbolName(QStringLiteral("s"));
    source->SetMeasurementName(QStringLiteral("Measured"));
    source->SetGenericName(QStringLiteral("Generic"));
    // Indexed by naming convention. Entry 5 is past the five kinds of name and falls back to the
    // generic one.
    const QString byConvention[] = {QStringLiteral("Generic"),  QStringLiteral("Short"),
                                    QStringLiteral("Long"),     QStringLiteral("s"),
                                    QStringLiteral("Measured"), QStringLiteral("Generic")};
    for (int32_t convention = 0; convention < 6; ++convention) {
        source->SetNamingConvention(convention);
        EXPECT_EQ(mRepository->GetSourceName(source), byConvention[convention]) << convention;
    }
    // A null source gives an empty name and not a crash.
    EXPECT_TRUE(mRepository->GetSourceName(nullptr).isEmpty());

    const int32_t kind = DataMeasSourceType::Configurable;
    Add(kind);
    // Of the four sources added here, this one is hidden, the next is deleted and the last has
    // another kind, which leaves one to be counted.
    Add(kind)->SetHidden(true);
    Add(kind)->mDeleted = true;
    Add(DataMeasSourceType::Calculation);
    EXPECT_EQ(mRepository->CountVisibleSources(kind), 1);
}

// A run counts as a sensor run when a live sensor holds a data set with its id. The calculation
// with the same run shows that other sources don't count.
TEST_F(RepositoryRegistryTest, SensorRunsAreFoundByTheirDataSet)
{
    const QUuid run = QUuid::createUuid();
    mRepository->CreateUserRun(run, 1, QString());
    KindedMeasurement* calculation = Add(DataMeasSourceType::Calculation);
    calculation->Record(run, 1);
    EXPECT_FALSE(mRepository->HasSensorRunOfKind(run));
    KindedMeasurement* sensor = AddSensor(QStringLiteral("Temperature"), QString());
    // Records under the same run id and number as the calculation, so the sensor is the one thing
    // that turns the answer to true.
    sensor->Record(run, 1);
    EXPECT_TRUE(mRepository->HasSensorRunOfKind(run));
    EXPECT_FALSE(mRepository->HasSensorRunOfKind(QUuid::createUuid()));
    // The data set still exists on the deleted sensor, but a deleted source no longer counts.
    sensor->mDeleted = true;
    EXPECT_FALSE(mRepository->HasSensorRunOfKind(run));
}
