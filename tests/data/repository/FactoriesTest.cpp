#include "core/ids/FixedIdentifiers.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sources/DataSourceFixture.h"
#include "data/sources/ZExperimentalConstant.h"
#include "support/FakeSensorMeasurement.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// A measurement of any kind that notes the replay it is attached to; as kind 1000 it stands for the
// real measurement behind a virtual one.
class FakeMeasurement : public FakeSensorMeasurementBase
{
public:
    explicit FakeMeasurement(int32_t kind = DataMeasSourceType::SensorMeasurement,
                             const QUuid& id = QUuid::createUuid())
        : FakeSensorMeasurementBase(id), mKind(kind)
    {
    }

    // The kind comes from the constructor, so this one class can pass for a sensor measurement, a
    // calculation or a video analysis.
    int32_t GetDataSourceType() const override { return mKind; }
    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override { return 1e-8; }
    Halyx::IMeasurement* GetHardwareMeasurement() override { return nullptr; }
    void AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control) override
    {
        // The id is noted before the base class handles the call, and repeats are kept, so a test
        // that expects exactly one entry also catches a measurement attached twice.
        mReplayRuns.push_back(id);
        FakeSensorMeasurementBase::AttachReplayControl(id, control);
    }

    int32_t mKind;
    std::vector<QUuid> mReplayRuns;
};

// A source made by a stand-in maker; it keeps itself in the list of those alive, since the repository
// may destroy the registered ones (a reset, the teardown) before the test ends.
class MadeSource : public TestSource
{
public:
    MadeSource(int32_t kind, const QUuid& id, std::vector<TestSource*>& alive)
        : TestSource(kind, id), mAlive(alive)
    {
        mAlive.push_back(this);
    }
    // Erasing by pointer value keeps the list free of dangling entries whoever deletes the object.
    // It also means that deleting a source while iterating over that same list would invalidate
    // the iteration.
    ~MadeSource() override { mAlive.erase(std::remove(mAlive.begin(), mAlive.end(), this), mAlive.end()); }

private:
    // A reference to the fixture's mMade, so the source has to be destroyed before the fixture is.
    std::vector<TestSource*>& mAlive;
};

// What a bundle maker hands out: the repository never looks inside a bundle, only at its id.
struct FakeBundle
{
    QUuid mID;
};

ZData::IDataBundle* AsBundle(FakeBundle* bundle)
{
    // The result is only an opaque handle. No IDataBundle object lives at that address, so it must
    // go back through AsFake before anything is read from it, and no interface method may be
    // called on it.
    return reinterpret_cast<ZData::IDataBundle*>(bundle);
}

FakeBundle* AsFake(ZData::IDataBundle* bundle)
{
    return reinterpret_cast<FakeBundle*>(bundle);
}

} // namespace

// Registers stand-in makers for the kinds whose classes come later and notes what each was given;
// every registration is undone after the test.
class Factories : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line dereferences mRepository.
        RepositoryTest::SetUp();
        mEvents.Watch(*mRepository);
    }

    void TearDown() override
    {
        // Objects the factories handed back without registering them are the caller's.
        const std::vector<TestSource*> alive = mMade;
        // The loop runs over a copy because each delete makes ~MadeSource erase an entry from
        // mMade, which would invalidate iterators into the original.
        for (TestSource* source : alive) {
            // The pointers are compared, not just the presence of the id: a source whose id now
            // belongs to another object is still deleted here. This has to happen before the base
            // teardown, while the repository can still be asked which sources it holds.
            if (mRepository->GetDataSource(source->GetEUID()) != source) {
                delete source;
            }
        }
        RepositoryTest::TearDown();
        for (auto& [kind, maker] : mSavedSources) {
            ZDataRepository::RegisterSourceClass(kind, maker);
        }
        for (auto& [kind, maker] : mSavedBundles) {
            ZDataRepository::RegisterBundleClass(kind, maker);
        }
    }

    void Keep(int32_t kind)
    {
        if (mSavedSources.count(kind) == 0) {
            const SourceClassMaker* old = ZDataRepository::FindSourceClass(kind);
            mSavedSources[kind] = old != nullptr ? *old : SourceClassMaker();
        }
    }

    // A maker of TestSources of that kind; with handOut the factory hands the object itself back.
    void Fake(int32_t kind, bool handOut = false)
    {
        Keep(kind);
        SourceClassMaker maker;
        // The arguments are copied into mArgs in call order, so index 0 is the first call for the
        // kind and back() the latest. The maker captures the fixture, so it must not stay
        // registered beyond TearDown.
        maker.mCreate = [this, kind](const SourceMakeArgs& args) {
            mArgs[kind].push_back(args);
            return new MadeSource(kind, args.mID, mMade);
        };
        if (handOut) {
            // The object's address leaves as an untyped pointer, and the factory returns it as a
            // pointer to its own interface type. Tests therefore compare such results by address
            // only.
            maker.mHandOut = [](ZDataSource* source) { return static_cast<void*>(source); };
        }
        ZDataRepository::RegisterSourceClass(kind, std::move(maker));
    }

    void Unregister(int32_t kind)
    {
        // Saving first lets TearDown bring back the maker that the empty one replaces.
        Keep(kind);
        ZDataRepository::RegisterSourceClass(kind, SourceClassMaker());
    }

    // The one object the maker of that kind made last; null when it made none.
    TestSource* Last(int32_t kind) const
    {
        // The search runs backwards because new sources are appended. Sources already destroyed
        // have left mMade, so the result is the newest one of that kind still alive.
        for (auto it = mMade.rbegin(); it != mMade.rend(); ++it) {
            if ((*it)->GetDataSourceType() == kind) {
                return *it;
            }
        }
        return nullptr;
    }

    size_t Calls(int32_t kind) const
    {
        // Looking up with find avoids creating an empty entry, which operator[] would do and which
        // this const method could not call. The count covers calls to the maker, so it stays the
        // same when a source is destroyed later.
        const auto it = mArgs.find(kind);
        return it == mArgs.end() ? 0 : it->second.size();
    }

    // Makes bundles of this kind come from the pool in order, and a null once the pool is used up.
    // The maker holds the pool by reference and hands out pointers into it, so the pool must
    // neither grow nor go away while the repository still has one of its bundles.
    void FakeBundles(int32_t kind, std::vector<FakeBundle>& pool)
    {
        if (mSavedBundles.count(kind) == 0) {
            const BundleClassMaker* old = ZDataRepository::FindBundleClass(kind);
            mSavedBundles[kind] = old != nullptr ? *old : BundleClassMaker();
        }
        BundleClassMaker maker;
        maker.mCreate = [&pool, this](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
            // The owner is noted before the pool is checked, so a call that yields no bundle is
            // recorded too.
            mBundleOwners.push_back(owner);
            if (mBundleCalls >= pool.size()) {
                return nullptr;
            }
            return AsBundle(&pool[mBundleCalls++]);
        };
        maker.mGetID = [](ZData::IDataBundle* bundle) { return AsFake(bundle)->mID; };
        // Nothing is freed, because the fakes belong to the pool vector. The noted ids show which
        // bundles were destroyed and in what order.
        maker.mDestroy = [this](ZData::IDataBundle* bundle) { mReleased.push_back(AsFake(bundle)->mID); };
        ZDataRepository::RegisterBundleClass(kind, std::move(maker));
    }

    // The implicit upcast gives EXPECT_EQ the same pointer type that GetDataSource returns.
    ZData::IDataSource* Interface(TestSource* source) { return source; }

    RepositoryEvents mEvents;
    std::map<int32_t, std::vector<SourceMakeArgs>> mArgs;
    std::vector<TestSource*> mMade;
    std::map<int32_t, SourceClassMaker> mSavedSources;
    std::map<int32_t, BundleClassMaker> mSavedBundles;
    std::vector<ZData::IDataBundleOwner*> mBundleOwners;
    std::vector<QUuid> mReleased;
    // One position shared by all kinds, so bundles faked for two kinds in one test would continue
    // through the same count.
    size_t mBundleCalls = 0;
};

TEST_F(Factories, ConstantKeepsTheUnitTextItWasCreatedWith)
{
    // Giving a unit text is enough to switch both the unit and the generic type to their custom
    // values; the text itself comes back through GetUnitName.
    const ZDataToken withUnit = MakeConstant(QStringLiteral("g"), 9.81, true, QStringLiteral("m/s²"));
    ZData::IDataSource* constant = Source(withUnit);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->GetDataSourceType(), DataMeasSourceType::ExperimentalConstant);
    EXPECT_EQ(constant->GetLongName(), QStringLiteral("g"));
    EXPECT_TRUE(constant->IsUserDefined());
    EXPECT_EQ(constant->GetUnit(), UnitType(UnitCode::Custom));
    EXPECT_EQ(constant->GetUnitName(), QStringLiteral("m/s²"));
    EXPECT_EQ(constant->GetGenericType(), ZDataSource::kCustomGenericType);

    // Without a text the constant keeps no custom unit; the flag comes along either way.
    const ZDataToken plain = MakeConstant(QStringLiteral("c"), 3e8, false);
    ZData::IDataSource* other = Source(plain);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->GetUnit(), UnitType(UnitCode::Custom));
    EXPECT_FALSE(other->IsUserDefined());
    EXPECT_NE(withUnit.GetDataSourceID(), plain.GetDataSourceID());
    // Both additions are announced once, in the order in which the constants were made.
    EXPECT_EQ(mEvents.mAdded, (std::vector<QUuid>{withUnit.GetDataSourceID(), plain.GetDataSourceID()}));
}

TEST_F(Factories, TypedInMeasurementsGetTheirArgumentsNameAndId)
{
    const QUuid given = QUuid::createUuid();
    ZDataToken withID;
    mRepository->CreateUserEnteredDataMeasurement(withID, QStringLiteral("Given"), 1, true, given);
    ZDataToken nullID;
    // A null id counts as no id given: the factory creates a fresh one instead of registering the
    // source under a null id.
    mRepository->CreateUserEnteredDataMeasurement(nullID, QStringLiteral("Fresh"), 2, false, QUuid());
    ZDataToken fiveArgs;
    // This overload takes the independent variable type as well. The forms above have no such
    // argument and end up with 2, as the table below expects.
    mRepository->CreateUserEnteredDataMeasurement(fiveArgs, QStringLiteral("Stored"), 1, 3, true);
    ZDataToken senseAndControl;
    const QUuid controlID = QUuid::createUuid();
    mRepository->CreateSenseAndControlMeasurement(senseAndControl, QStringLiteral("Pump"), 1, 2, 4,
                                                  controlID);

    EXPECT_EQ(withID.GetDataSourceID(), given);
    EXPECT_FALSE(nullID.GetDataSourceID().isNull());
    EXPECT_EQ(senseAndControl.GetDataSourceID(), controlID);

    struct Case
    {
        const ZDataToken& token;
        int32_t kind;
        const char* name;
        int32_t userDataType;
        int32_t independentType;
        // Whether the data sets track runs. The sense-and-control factory has no argument for
        // this, yet its measurement is expected to track them.
        bool followsRuns;
    } cases[] = {
        {withID, DataMeasSourceType::UserEnteredData, "Given", 1, 2, true},
        {nullID, DataMeasSourceType::UserEnteredData, "Fresh", 2, 2, false},
        {fiveArgs, DataMeasSourceType::UserEnteredData, "Stored", 1, 3, true},
        {senseAndControl, DataMeasSourceType::SenseAndControl, "Pump", 1, 2, true},
    };
    for (const Case& c : cases) {
        ZData::IDataSource* source = Source(c.token);
        ASSERT_NE(source, nullptr) << c.name;
        EXPECT_EQ(static_cast<int32_t>(c.token.GetDataSourceType()), c.kind) << c.name;
        EXPECT_EQ(source->GetDataSourceType(), c.kind) << c.name;
        EXPECT_EQ(source->GetLongName(), QString::fromLatin1(c.name));
        // The cast also has to succeed for the sense-and-control kind, so that class must remain a
        // ZUserEnteredDataMeasurement for these getters to be reachable.
        auto* typed = dynamic_cast<ZUserEnteredDataMeasurement*>(source);
        ASSERT_NE(typed, nullptr) << c.name;
        EXPECT_EQ(typed->GetUserDataType(), c.userDataType) << c.name;
        EXPECT_EQ(typed->GetIndependentVariableType(), c.independentType) << c.name;
        EXPECT_EQ(typed->GetDataSetsTrackRuns(), c.followsRuns) << c.name;
        EXPECT_TRUE(typed->mSaveEnabled) << c.name;
    }
    EXPECT_EQ(mEvents.mAdded.size(), 4u);
}

TEST_F(Factories, GivenIdInUseCreatesNothing)
{
    const QUuid id = QUuid::createUuid();
    ZDataToken first;
    mRepository->CreateUserEnteredDataMeasurement(first, QStringLiteral("First"), 1, false, id);
    // The rest of the test only means something if the id really is taken, so it stops here
    // otherwise.
    ASSERT_EQ(first.GetDataSourceID(), id);

    ZDataToken typed;
    mRepository->CreateUserEnteredDataMeasurement(typed, QStringLiteral("Second"), 1, false, id);
    ZDataToken control;
    mRepository->CreateSenseAndControlMeasurement(control, QStringLiteral("Third"), 1, 2, 2, id);

    // A refused call shows only in its token, which keeps a null id. Callers have to look at that
    // before they use the token.
    EXPECT_TRUE(typed.GetDataSourceID().isNull());
    EXPECT_TRUE(control.GetDataSourceID().isNull());
    EXPECT_EQ(mRepository->DataSourceCount(), 1);
    EXPECT_EQ(mEvents.mAdded, std::vector<QUuid>{id});
    // The source registered first is neither replaced nor renamed by the two refused calls.
    EXPECT_EQ(Source(first)->GetLongName(), QStringLiteral("First"));
}

TEST_F(Factories, ClockTimersAreNumberedAcrossExperiments)
{
    Fake(DataMeasSourceType::ClockTimer);
    ZDataToken first;
    mRepository->CreateClockTimerMeasurement(first, 3, 4);
    ASSERT_NE(Source(first), nullptr);
    const QString firstName = Source(first)->GetLongName();
    ASSERT_TRUE(firstName.startsWith(QStringLiteral("!UserClockTime "))) << firstName.toStdString();
    // The prefix is 15 characters long with its space, so "!UserClockTime 7!" gives "7!" and,
    // without the closing mark, 7. If the text is no number, toInt returns 0, which the next check
    // rejects.
    const int number = firstName.mid(15).chopped(1).toInt();
    EXPECT_GE(number, 1);
    // The two integers reach the maker unchanged and in the order of the call.
    EXPECT_EQ(mArgs[DataMeasSourceType::ClockTimer][0].mIntegers, (std::vector<int32_t>{3, 4}));

    // The count is not part of what Reset clears. The test only compares with the first number it
    // saw, since clock timers made earlier in the same process may already have moved the count
    // on.
    mRepository->Reset();
    ZDataToken second;
    mRepository->CreateClockTimerMeasurement(second, 0, 0);
    ASSERT_NE(Source(second), nullptr);
    EXPECT_EQ(Source(second)->GetLongName(), QStringLiteral("!UserClockTime %1!").arg(number + 1));

    // A call that makes nothing still takes its number.
    Unregister(DataMeasSourceType::ClockTimer);
    ZDataToken none;
    mRepository->CreateClockTimerMeasurement(none, 0, 0);
    EXPECT_TRUE(none.GetDataSourceID().isNull());
    Fake(DataMeasSourceType::ClockTimer);
    ZDataToken fourth;
    mRepository->CreateClockTimerMeasurement(fourth, 0, 0);
    ASSERT_NE(Source(fourth), nullptr);
    // With a first number of 1, the timer after the reset is 2, the call without a maker uses up
    // 3, and this one is 4, hence number + 3.
    EXPECT_EQ(Source(fourth)->GetLongName(), QStringLiteral("!UserClockTime %1!").arg(number + 3));
}

TEST_F(Factories, KindsWithoutAMakerMakeNothing)
{
    // The kinds used by the factory calls below lose their makers here, including those that may
    // have a real one. The typed-in kind keeps its maker, since the test needs one source that
    // exists.
    for (int32_t kind : {101, 200, 202, 1000, 1002, 1003, 1005, 1006, 1007, 1009, 1010, 1011, 1012, 1014,
                         1015, 1016, 1017, 1018}) {
        Unregister(kind);
    }
    ZDataToken typed;
    mRepository->CreateUserEnteredDataMeasurement(typed, QStringLiteral("Base"), 1, false);
    ASSERT_NE(Source(typed), nullptr);
    // The base measurement has just announced itself; clearing the list lets the final check
    // demand that nothing else did.
    mEvents.mAdded.clear();
    const QUuid parameter = QUuid::createUuid();
    // The parameter is a known one, so the null token from CreateDataParameterMeasurement comes
    // from the missing maker and not from an unknown id. The typed-in source does the same for the
    // snapshot and cross-run calls.
    ZDataRepository::GetDataParameterManager()->AddRunParameter(parameter, QStringLiteral("Mass"), 0);
    FakeMeasurement real;

    // These factories report through a token, so each lambda starts with a fresh one; a shared
    // token could carry an id from one call into the next check.
    const std::function<ZDataToken()> tokenFactories[] = {
        [&] {
            ZDataToken t;
            mRepository->CreateClockTimerMeasurement(t, 0, 0);
            return t;
        },
        [&] {
            ZDataToken t;
            mRepository->CreateVideoAnalysisMeasurement(t, 1, QStringLiteral("v"), QStringLiteral("o"), 2,
                                                        nullptr, nullptr);
            return t;
        },
        [&] {
            ZDataToken t;
            mRepository->CreateConfigurableMeasurement(t, QStringLiteral("c"), 1, 2, 3, 4, 5, 6, true, true,
                                                       true);
            return t;
        },
        [&] {
            ZDataToken t;
            mRepository->CreateVirtualSensorMeasurement(t, &real, QStringLiteral("virtual"));
            return t;
        },
        [&] {
            ZDataToken t;
            mRepository->CreateDataParameterMeasurement(t, parameter);
            return t;
        },
        [&] {
            ZDataToken t;
            mRepository->CreateSnapshotMeasurement(t, 1, QStringLiteral("snap"), typed.GetDataSourceID(), 2);
            return t;
        },
    };
    for (const auto& make : tokenFactories) {
        EXPECT_TRUE(make().GetDataSourceID().isNull());
    }
    EXPECT_EQ(mRepository->CreateCalculationMeasurement(QStringLiteral("x")), nullptr);
    for (int32_t kind : {1007, 1016, 1017}) {
        EXPECT_EQ(mRepository->CreateCalculationMeasurement(QStringLiteral("x"), kind, QUuid()), nullptr);
    }
    EXPECT_EQ(mRepository->CreateImmediateCalculation(QStringLiteral("i")), nullptr);
    EXPECT_EQ(mRepository->CreateModelRangeMeasurement(QStringLiteral("m"), 0, 1, 5), nullptr);
    EXPECT_EQ(mRepository->CreateVideoDataSource(QStringLiteral("v")), nullptr);
    EXPECT_EQ(mRepository->CreateVideoSnapshotDataSource(QStringLiteral("v"), 1), nullptr);
    for (int32_t kind : {1, 2, 3, 4}) {
        EXPECT_EQ(mRepository->CreateIndependentMeasurement(kind, nullptr), nullptr);
    }
    // This factory returns nothing, so its refusal can only be seen in the source count and the
    // empty event list at the end.
    mRepository->CreateCrossRunMeasurements(typed.GetDataSourceID(), QStringLiteral("Speed"));
    EXPECT_EQ(mRepository->CreateDataBundle1D(nullptr), nullptr);

    EXPECT_EQ(mRepository->DataSourceCount(), 1);
    EXPECT_TRUE(mEvents.mAdded.empty());
}

TEST_F(Factories, CalculationsAreHandedBackUnregisteredOnlyForTheirKinds)
{
    for (int32_t kind : {1007, 1008, 1016, 1017}) {
        Fake(kind, true);
    }
    const QUuid given = QUuid::createUuid();
    struct Case
    {
        int32_t kind;
        QUuid id;
    } cases[] = {{1007, given}, {1016, QUuid()}, {1017, QUuid()}};
    for (const Case& c : cases) {
        ZData::ICalculationMeasurement* made =
            mRepository->CreateCalculationMeasurement(QStringLiteral("Calc %1").arg(c.kind), c.kind, c.id);
        TestSource* source = Last(c.kind);
        ASSERT_NE(source, nullptr) << c.kind;
        EXPECT_EQ(static_cast<void*>(made), static_cast<void*>(source)) << c.kind;
        EXPECT_EQ(source->GetLongName(), QStringLiteral("Calc %1").arg(c.kind));
        // The kind is also passed on as the single integer argument, so a maker shared by several
        // kinds could tell them apart.
        EXPECT_EQ(mArgs[c.kind].back().mIntegers, std::vector<int32_t>{c.kind});
        // The null ids in the table ask for a generated id, while the given one must be used as it
        // is.
        if (c.id.isNull()) {
            EXPECT_FALSE(source->GetEUID().isNull()) << c.kind;
        } else {
            EXPECT_EQ(source->GetEUID(), c.id);
        }
    }
    // The short forms make kind 1007.
    mRepository->CreateCalculationMeasurement(QStringLiteral("Short"));
    EXPECT_EQ(Last(1007)->GetLongName(), QStringLiteral("Short"));

    // A frequency measurement is no calculation, even with a maker at hand.
    for (int32_t kind : {1008, 1000, 0, -1}) {
        EXPECT_EQ(mRepository->CreateCalculationMeasurement(QStringLiteral("F"), kind, QUuid()), nullptr);
    }
    // The kind is checked before a maker is called, so no object is made that somebody would have
    // to clean up.
    EXPECT_EQ(Calls(1008), 0u);
    // Although several calculations exist by now, none is registered or announced. TearDown finds
    // them in mMade and deletes them.
    EXPECT_EQ(mRepository->DataSourceCount(), 0);
    EXPECT_TRUE(mEvents.mAdded.empty());
}

TEST_F(Factories, HandedOutKindsWithoutTheirInterfaceMakeNothing)
{
    // A maker that cannot give the interface out would leave the caller nothing to own the object by.
    Fake(DataMeasSourceType::Calculation, false);
    EXPECT_EQ(mRepository->CreateCalculationMeasurement(QStringLiteral("c")), nullptr);
    // The factory looks for mHandOut before it calls mCreate. In the other order an object would
    // already exist when the call gives up.
    EXPECT_EQ(Calls(DataMeasSourceType::Calculation), 0u);
}

TEST_F(Factories, ReturnedSourcesGetTheirArguments)
{
    Fake(DataMeasSourceType::ImmediateCalculation, true);
    Fake(DataMeasSourceType::ModelRange, true);
    Fake(DataMeasSourceType::Video, true);
    const QUuid id = QUuid::createUuid();
    EXPECT_NE(mRepository->CreateImmediateCalculation(QStringLiteral("now"), id), nullptr);
    EXPECT_EQ(Last(DataMeasSourceType::ImmediateCalculation)->GetEUID(), id);
    EXPECT_EQ(Last(DataMeasSourceType::ImmediateCalculation)->GetLongName(), QStringLiteral("now"));

    EXPECT_NE(mRepository->CreateModelRangeMeasurement(QStringLiteral("range"), 0.0, 10.0, 5), nullptr);
    // This reference holds only until the next call for the same kind, whose push_back may move
    // the vector's elements. The later checks therefore look up back() again.
    const SourceMakeArgs& ranged = mArgs[DataMeasSourceType::ModelRange].back();
    // Of the call (0.0, 10.0, 5), the step count travels in mIntegers and the two bounds follow in
    // mMore, lower one first.
    EXPECT_EQ(ranged.mIntegers, std::vector<int32_t>{5});
    ASSERT_EQ(ranged.mMore.size(), 2u);
    // any_cast needs the exact stored type and throws otherwise, so the factory has to store
    // doubles here; an int 0 would fail the test.
    EXPECT_EQ(std::any_cast<double>(ranged.mMore[0]), 0.0);
    EXPECT_EQ(std::any_cast<double>(ranged.mMore[1]), 10.0);
    // Without steps the measurement keeps the range it has.
    EXPECT_NE(mRepository->CreateModelRangeMeasurement(QStringLiteral("open"), 0.0, 10.0, 0), nullptr);
    EXPECT_TRUE(mArgs[DataMeasSourceType::ModelRange].back().mIntegers.empty());
    EXPECT_TRUE(mArgs[DataMeasSourceType::ModelRange].back().mMore.empty());

    EXPECT_NE(mRepository->CreateVideoDataSource(QStringLiteral("clip")), nullptr);
    EXPECT_EQ(Last(DataMeasSourceType::Video)->GetLongName(), QStringLiteral("clip"));

    EXPECT_EQ(mRepository->DataSourceCount(), 0);
    EXPECT_TRUE(mEvents.mAdded.empty());
}

TEST_F(Factories, VideoSnapshotSourceIsRegisteredAndHandedOut)
{
    Fake(DataMeasSourceType::VideoSnapshot, true);
    ZData::IVideoDataSource* video = mRepository->CreateVideoSnapshotDataSource(QStringLiteral("Frames"), 7);
    TestSource* source = Last(DataMeasSourceType::VideoSnapshot);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(static_cast<void*>(video), static_cast<void*>(source));
    EXPECT_EQ(mArgs[DataMeasSourceType::VideoSnapshot][0].mIntegers, std::vector<int32_t>{7});
    EXPECT_EQ(source->GetLongName(), QStringLiteral("Frames"));
    // Unlike the plain video source, this one is both returned and registered. The repository owns
    // it, the caller must not delete it, and TearDown leaves it alone because the lookup yields
    // the same object.
    EXPECT_EQ(mRepository->GetDataSource(source->GetEUID()), Interface(source));
    EXPECT_EQ(mEvents.mAdded, std::vector<QUuid>{source->GetEUID()});
}

TEST_F(Factories, RegisteredSourcesGetTheirArguments)
{
    Fake(DataMeasSourceType::VideoAnalysis);
    Fake(DataMeasSourceType::Configurable);
    Fake(DataMeasSourceType::Snapshot);
    // No source has this id. The snapshot is made all the same, and the id is simply passed on to
    // the maker.
    const QUuid measured = QUuid::createUuid();

    ZDataToken analysis;
    mRepository->CreateVideoAnalysisMeasurement(analysis, 21, QStringLiteral("Ball x"),
                                                QStringLiteral("Ball"), 3, nullptr, nullptr);
    ZDataToken configurable;
    mRepository->CreateConfigurableMeasurement(configurable, QStringLiteral("Custom"), 1, 2, 3, 4, 5, 6, true,
                                               false, true);
    ZDataToken snapshot;
    mRepository->CreateSnapshotMeasurement(snapshot, 8, QStringLiteral("Snap"), measured, 9);

    const SourceMakeArgs& a = mArgs[DataMeasSourceType::VideoAnalysis][0];
    // The factory splits its arguments: 21 and 3 become the integers and "Ball" the text, while
    // "Ball x" is set as the source's name. The two null pointers still take up two places in
    // mMore.
    EXPECT_EQ(a.mIntegers, (std::vector<int32_t>{21, 3}));
    EXPECT_EQ(a.mText, QStringLiteral("Ball"));
    EXPECT_EQ(a.mMore.size(), 2u);
    const SourceMakeArgs& c = mArgs[DataMeasSourceType::Configurable][0];
    EXPECT_EQ(c.mIntegers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(c.mFlags, (std::vector<bool>{true, false, true}));
    const SourceMakeArgs& s = mArgs[DataMeasSourceType::Snapshot][0];
    EXPECT_EQ(s.mIntegers, (std::vector<int32_t>{8, 9}));
    EXPECT_EQ(s.mSourceID, measured);

    const struct
    {
        const ZDataToken& token;
        const char* name;
    } made[] = {{analysis, "Ball x"}, {configurable, "Custom"}, {snapshot, "Snap"}};
    std::vector<QUuid> ids;
    for (const auto& m : made) {
        ZData::IDataSource* source = Source(m.token);
        ASSERT_NE(source, nullptr) << m.name;
        EXPECT_EQ(source->GetLongName(), QString::fromLatin1(m.name));
        ids.push_back(source->GetEUID());
    }
    // The ids were collected in the order of the factory calls, so this checks the order of the
    // announcements as well as their number.
    EXPECT_EQ(mEvents.mAdded, ids);
}

TEST_F(Factories, CrossRunPairNeedsAMeasuredSource)
{
    Fake(DataMeasSourceType::CrossRun);
    // An unknown id, a null id and, below, a source of the wrong sort are all turned down before
    // the maker is asked, so the count stays at zero.
    mRepository->CreateCrossRunMeasurements(QUuid::createUuid(), QStringLiteral("Speed"));
    mRepository->CreateCrossRunMeasurements(QUuid(), QStringLiteral("Speed"));
    // A constant holds no data sets.
    const ZDataToken constant = MakeConstant(QStringLiteral("k"), 2.0);
    mRepository->CreateCrossRunMeasurements(constant.GetDataSourceID(), QStringLiteral("Speed"));
    EXPECT_EQ(Calls(DataMeasSourceType::CrossRun), 0u);

    const ZDataToken measured = MakeUserEntered(QStringLiteral("Distance"));
    mEvents.mAdded.clear();
    mRepository->CreateCrossRunMeasurements(measured.GetDataSourceID(), QStringLiteral("Speed"));
    const std::vector<SourceMakeArgs>& args = mArgs[DataMeasSourceType::CrossRun];
    ASSERT_EQ(args.size(), 2u);
    const struct
    {
        const char* name;
        int32_t group;
        bool primary;
    } expected[] = {{"Speed", 14, true}, {"SpeedSD", 15, false}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(args[i].mSourceID, measured.GetDataSourceID());
        EXPECT_EQ(args[i].mIntegers, std::vector<int32_t>{expected[i].group});
        EXPECT_EQ(args[i].mFlags, std::vector<bool>{expected[i].primary});
        // The factory hands back neither token nor pointer, so the ids passed to the maker are the
        // only way for the test to find the two members.
        ZData::IDataSource* member = mRepository->GetDataSource(args[i].mID);
        ASSERT_NE(member, nullptr) << expected[i].name;
        EXPECT_EQ(member->GetLongName(), QString::fromLatin1(expected[i].name));
    }
    EXPECT_EQ(mEvents.mAdded, (std::vector<QUuid>{args[0].mID, args[1].mID}));
}

TEST_F(Factories, ParameterMeasurementOnlyForKnownVisibleParameters)
{
    Fake(DataMeasSourceType::RunParameter);
    Fake(DataMeasSourceType::TrialParameter);
    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    const QUuid run = QUuid::createUuid();
    const QUuid trial = QUuid::createUuid();
    const QUuid hidden = QUuid::createUuid();
    ASSERT_EQ(parameters->AddRunParameter(run, QStringLiteral("Mass"), 0), ZData::ParameterResult::Done);
    ASSERT_EQ(parameters->AddTrialParameter(trial, QStringLiteral("Angle"), 0), ZData::ParameterResult::Done);
    // Added with 0x200 as its last argument, this parameter exists but must be refused in the loop
    // below just like a null or an unknown id.
    ASSERT_EQ(parameters->AddRunParameter(hidden, QStringLiteral("Hidden"), 0x200),
              ZData::ParameterResult::Done);

    for (const QUuid& id : {QUuid(), QUuid::createUuid(), hidden}) {
        ZDataToken token;
        mRepository->CreateDataParameterMeasurement(token, id);
        EXPECT_TRUE(token.GetDataSourceID().isNull());
    }
    // Both makers were available, so the null tokens come from the check on the parameter, not
    // from a failed creation.
    EXPECT_EQ(Calls(DataMeasSourceType::RunParameter) + Calls(DataMeasSourceType::TrialParameter), 0u);

    const struct
    {
        QUuid id;
        int32_t kind;
        int32_t group;
        const char* name;
    } cases[] = {{run, DataMeasSourceType::RunParameter, ZData::ParameterGroupKind::Run, "Mass"},
                 {trial, DataMeasSourceType::TrialParameter, ZData::ParameterGroupKind::Trial, "Angle"}};
    for (const auto& c : cases) {
        ZDataToken token;
        mRepository->CreateDataParameterMeasurement(token, c.id);
        // The factory takes only the parameter's id. Whether it belongs to runs or trials decides
        // the source kind and group number, and the source takes its name from the parameter.
        ASSERT_EQ(Calls(c.kind), 1u) << c.name;
        EXPECT_EQ(mArgs[c.kind][0].mSourceID, c.id);
        EXPECT_EQ(mArgs[c.kind][0].mIntegers, std::vector<int32_t>{c.group});
        ZData::IDataSource* source = Source(token);
        ASSERT_NE(source, nullptr) << c.name;
        EXPECT_EQ(source->GetLongName(), QString::fromLatin1(c.name));
    }
}

TEST_F(Factories, VirtualSensorMeasurementIsRelatedToTheRealOne)
{
    Fake(DataMeasSourceType::SensorMeasurement);
    ZDataToken none;
    mRepository->CreateVirtualSensorMeasurement(none, nullptr, QStringLiteral("Nothing"));
    EXPECT_TRUE(none.GetDataSourceID().isNull());
    EXPECT_EQ(Calls(DataMeasSourceType::SensorMeasurement), 0u);

    mRepository->SetUnitSystem(2);
    // The real measurement stays with the test and is never registered, so the factory has to work
    // from the pointer it is given.
    auto real = std::make_unique<FakeMeasurement>();
    ZDataToken token;
    mRepository->CreateVirtualSensorMeasurement(token, real.get(), QStringLiteral("Force (virtual)"));
    ASSERT_EQ(Calls(DataMeasSourceType::SensorMeasurement), 1u);
    const SourceMakeArgs& args = mArgs[DataMeasSourceType::SensorMeasurement][0];
    EXPECT_EQ(args.mSourceID, real->GetEUID());
    // The unit system set above reaches the maker as the single integer.
    EXPECT_EQ(args.mIntegers, std::vector<int32_t>{2});
    ZData::IDataSource* made = Source(token);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->GetEUID(), real->GetEUID());
    EXPECT_EQ(made->GetLongName(), QStringLiteral("Force (virtual)"));
    // The link is written on the real measurement, which lists the virtual one's new id as a
    // related source. A virtual measurement that reused the real id would fail the check above.
    EXPECT_EQ(real->GetRelatedSourceIDs(0, 2), QList<QUuid>{made->GetEUID()});
}

TEST_F(Factories, IndependentMeasurementsForBundlesJoinWithoutAnEvent)
{
    for (int32_t kind :
         {DataMeasSourceType::Time, DataMeasSourceType::Index, DataMeasSourceType::Wavelength}) {
        Fake(kind, true);
    }
    // This address is never read here; it only serves as a value to recognise when it comes out of
    // the arguments.
    auto* bundle = reinterpret_cast<ZData::IDataBundle*>(0x10);
    const struct
    {
        int32_t kind;
        int32_t sourceKind;
        bool visible;
        std::vector<int32_t> integers;
        std::vector<bool> flags;
    } cases[] = {
        {1, DataMeasSourceType::Time, true, {0}, {}},
        {2, DataMeasSourceType::Time, true, {1}, {}},
        {3, DataMeasSourceType::Index, false, {}, {false}},
        {4, DataMeasSourceType::Wavelength, false, {}, {}},
    };
    int count = 0;
    for (const auto& c : cases) {
        ZData::IIndependentMeasurement* made = mRepository->CreateIndependentMeasurement(c.kind, bundle);
        TestSource* source = Last(c.sourceKind);
        ASSERT_NE(source, nullptr) << c.kind;
        EXPECT_EQ(static_cast<void*>(made), static_cast<void*>(source)) << c.kind;
        EXPECT_EQ(source->IsVisible(), c.visible) << c.kind;
        const SourceMakeArgs& args = mArgs[c.sourceKind].back();
        EXPECT_EQ(args.mIntegers, c.integers) << c.kind;
        EXPECT_EQ(args.mFlags, c.flags) << c.kind;
        ASSERT_EQ(args.mMore.size(), 1u);
        // The cast names the exact pointer type stored in mMore; a pointer stored as another type
        // would make it throw even with the same address.
        EXPECT_EQ(std::any_cast<ZData::IDataBundle*>(args.mMore[0]), bundle);
        // Each source is registered at once, so the count rises by one per case, from 1 to 4. That
        // no event goes with it is checked at the end.
        EXPECT_EQ(mRepository->DataSourceCount(), ++count);
    }
    // Values just outside 1 to 4 and a negative one give null and must leave the count at 4.
    for (int32_t kind : {0, 5, -1}) {
        EXPECT_EQ(mRepository->CreateIndependentMeasurement(kind, bundle), nullptr);
    }
    EXPECT_EQ(mRepository->DataSourceCount(), count);
    EXPECT_TRUE(mEvents.mAdded.empty());
}

TEST_F(Factories, BundleWithAnIdInUseTakesItsPlace)
{
    std::vector<FakeBundle> pool{{QUuid::createUuid()}, {QUuid()}, {QUuid::createUuid()}};
    // The first two bundles now share an id, while the third has its own.
    pool[1].mID = pool[0].mID;
    FakeBundles(ZDataRepository::kBundleHistogram, pool);
    auto* owner = reinterpret_cast<ZData::IDataBundleOwner*>(0x20);

    ZData::IDataBundle* first = mRepository->CreateDataBundleHistogram(owner);
    ZData::IDataBundle* second = mRepository->CreateDataBundleHistogram(owner);
    ZData::IDataBundle* third = mRepository->CreateDataBundleHistogram(owner);
    EXPECT_EQ(first, AsBundle(&pool[0]));
    EXPECT_EQ(second, AsBundle(&pool[1]));
    // The table holds one bundle per id, so the second displaces the first. The first stays a
    // valid object only because the pool owns it.
    EXPECT_EQ(mRepository->FindDataBundle(pool[0].mID), second);
    EXPECT_EQ(mRepository->FindDataBundle(pool[2].mID), third);
    EXPECT_EQ(mBundleOwners, (std::vector<ZData::IDataBundleOwner*>{owner, owner, owner}));
    // A maker that makes nothing leaves the table as it was.
    EXPECT_EQ(mRepository->CreateDataBundleHistogram(owner), nullptr);
    EXPECT_EQ(mRepository->FindDataBundle(pool[0].mID), second);

    // Each factory asks the maker of its own kind only.
    EXPECT_EQ(mRepository->CreateDataBundle1D(owner), nullptr);
    EXPECT_EQ(mRepository->CreateDataBundleFFT(owner), nullptr);

    // The caller learns from the result whether something was released: true for an entered
    // bundle, false for null.
    EXPECT_TRUE(ZDataRepository::ReleaseDataBundle(third));
    EXPECT_EQ(mReleased, std::vector<QUuid>{pool[2].mID});
    EXPECT_FALSE(ZDataRepository::ReleaseDataBundle(nullptr));

    // The bundle still entered goes with the repository; the one released already does not go twice.
    ZDataRepository::DestroyInstance();
    // The shared id appears once, not twice, so the bundle that lost its place in the table is not
    // destroyed along with the one that took it.
    EXPECT_EQ(mReleased, (std::vector<QUuid>{pool[2].mID, pool[0].mID}));
    ZDataRepository::CreateInstance();
    // The fixture's pointer still refers to the destroyed instance, so it has to be renewed before
    // TearDown uses it.
    mRepository = ZDataRepository::GetInstance();
}

TEST_F(Factories, ClassesThatExistAreRegisteredForOpening)
{
    const QUuid id = QUuid::createUuid();
    for (int32_t kind : {DataMeasSourceType::ExperimentalConstant, DataMeasSourceType::UserEnteredData,
                         DataMeasSourceType::SenseAndControl}) {
        const SourceClassMaker* maker = ZDataRepository::FindSourceClass(kind);
        ASSERT_NE(maker, nullptr) << kind;
        ASSERT_TRUE(maker->mLoad && maker->mCreate) << kind;
        // A loaded object starts with a null id, unlike a created one, which carries the id from
        // its arguments. The makers pass ownership to the caller, hence the unique_ptr.
        std::unique_ptr<ZDataSource> loaded(maker->mLoad());
        ASSERT_NE(loaded, nullptr) << kind;
        EXPECT_EQ(loaded->GetDataSourceType(), kind);
        EXPECT_TRUE(loaded->GetEUID().isNull()) << kind;
        SourceMakeArgs args;
        args.mID = id;
        args.mIntegers = {1, 2, 2};
        std::unique_ptr<ZDataSource> made(maker->mCreate(args));
        ASSERT_NE(made, nullptr) << kind;
        EXPECT_EQ(made->GetDataSourceType(), kind);
        EXPECT_EQ(made->GetEUID(), id);
    }

    // The typed-in maker takes both constructor forms the factories use.
    const SourceClassMaker* typed = ZDataRepository::FindSourceClass(DataMeasSourceType::UserEnteredData);
    SourceMakeArgs shortForm;
    shortForm.mID = id;
    // Both forms carry two integers, the second being the independent variable type. This one has
    // a single flag, for tracking runs, and its first integer is the user data type itself.
    shortForm.mIntegers = {2, 2};
    shortForm.mFlags = {true};
    std::unique_ptr<ZDataSource> text(typed->mCreate(shortForm));
    auto* textMeasurement = dynamic_cast<ZUserEnteredDataMeasurement*>(text.get());
    ASSERT_NE(textMeasurement, nullptr);
    EXPECT_EQ(textMeasurement->GetUserDataType(), ZUserEnteredDataMeasurement::kText);
    EXPECT_TRUE(textMeasurement->GetDataSetsTrackRuns());

    SourceMakeArgs longForm;
    longForm.mID = id;
    // Here the first integer is a storage kind that has to be translated: kNumberStorage comes out
    // as kNumbers. The second flag sets mSaveEnabled, which the short form does not carry.
    longForm.mIntegers = {ZUserEnteredDataMeasurement::kNumberStorage, 3};
    longForm.mFlags = {false, false};
    std::unique_ptr<ZDataSource> numbers(typed->mCreate(longForm));
    auto* numberMeasurement = dynamic_cast<ZUserEnteredDataMeasurement*>(numbers.get());
    ASSERT_NE(numberMeasurement, nullptr);
    EXPECT_EQ(numberMeasurement->GetUserDataType(), ZUserEnteredDataMeasurement::kNumbers);
    EXPECT_EQ(numberMeasurement->GetIndependentVariableType(), 3);
    EXPECT_FALSE(numberMeasurement->GetDataSetsTrackRuns());
    EXPECT_FALSE(numberMeasurement->mSaveEnabled);
}

TEST_F(Factories, CalculationsMadeDuringAReplayFollowIt)
{
    std::vector<FakeMeasurement*> made;
    for (int32_t kind : {DataMeasSourceType::Calculation, DataMeasSourceType::VideoAnalysis}) {
        Keep(kind);
        SourceClassMaker maker;
        maker.mCreate = [&made, kind](const SourceMakeArgs& args) {
            // The fixture's Fake would make TestSources, which do not note replays. These objects
            // are not entered in mMade either, so TearDown does not delete them.
            made.push_back(new FakeMeasurement(kind, args.mID));
            return made.back();
        };
        maker.mHandOut = [](ZDataSource* source) { return static_cast<void*>(source); };
        ZDataRepository::RegisterSourceClass(kind, std::move(maker));
    }
    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    const QUuid runID = QUuid::createUuid();
    parameters->AddRun(runID);
    // BeginReplay is given a run number, while measurements are attached by run id. The run
    // therefore needs the number 3 before the replay starts, so that 3 leads to runID.
    parameters->SetRunParameterValue(runID, FixedIds::kRunNumberParameterID, QVariant(3u), true, false);

    ASSERT_NE(mRepository->CreateCalculationMeasurement(QStringLiteral("Before")), nullptr);
    mRepository->BeginReplay(3);
    ASSERT_NE(mRepository->CreateCalculationMeasurement(QStringLiteral("During")), nullptr);
    ZDataToken analysis;
    mRepository->CreateVideoAnalysisMeasurement(analysis, 1, QStringLiteral("Ball x"), QStringLiteral("Ball"),
                                                2, nullptr, nullptr);
    mRepository->EndReplay();
    ASSERT_NE(mRepository->CreateCalculationMeasurement(QStringLiteral("After")), nullptr);

    ASSERT_EQ(made.size(), 4u);
    EXPECT_TRUE(made[0]->mReplayRuns.empty());
    // The calculation is attached although it is not registered, so the attaching takes place in
    // the factory call and does not depend on a walk over the registered sources.
    EXPECT_EQ(made[1]->mReplayRuns, std::vector<QUuid>{runID});
    EXPECT_EQ(made[2]->mReplayRuns, std::vector<QUuid>{runID});
    // The video analysis is registered, so the repository destroys it. Deleting made[2] below as
    // well would free it twice.
    EXPECT_EQ(mRepository->GetDataSource(analysis.GetDataSourceID()), made[2]);
    EXPECT_TRUE(made[3]->mReplayRuns.empty());
    // The calculations were handed back, so they are the test's to delete.
    for (FakeMeasurement* measurement : {made[0], made[1], made[3]}) {
        delete measurement;
    }
}
