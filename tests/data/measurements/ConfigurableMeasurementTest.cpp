/*
 * Exercises a measurement whose data group, storage kind and two flags are chosen when the
 * repository's factory creates it. Make passes a Config to the factory and looks the new object up
 * by the id in the returned token, so the tests work on the repository's own object. They add data
 * sets by the named, unnamed, run and generic routes and check which of them a given configuration
 * accepts. The reopening tests save the repository, load it again and check that the configuration
 * is worked out from the stored data sets.
 */
#include "../repository/RepositoryFixture.h"

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "data/api/IConfigurableMeasurement.h"
#include "data/measurements/ZConfigurableMeasurement.h"
#include "data/sets/ZDataSet.h"

#include <memory>

namespace {

class ConfigurableMeasurementTest : public RepositoryTest
{
protected:
    // Tests fill this by position: {1, -1, true, true} means data group 1, storage kind -1, single
    // and recordable. Reordering the fields would change the meaning of these lists without a
    // compile error.
    struct Config
    {
        // CreateRunDataSet works in the tests for group 1 and is refused for the default group 2.
        int32_t dataGroup = 2;
        // The tests pass -1 for a measurement that stores text and 1 for one that stores numbers.
        int32_t storageKind = ZConfigurableMeasurementCommon::kNumberStorage;
        bool single = false;
        // Set together with group 1, this makes CreateRunDataSet refuse, because run data sets are
        // for unrecorded measurements.
        bool recordable = false;
    };

    // A measurement registered by the repository's factory.
    ZConfigurableMeasurement* Make(const Config& c, const QString& name = QStringLiteral("Readings"))
    {
        ZDataToken token;
        // The data type has to agree with the storage kind: -1 goes with type 2, any other kind
        // with type 1.
        mRepository->CreateConfigurableMeasurement(token, name, 0, c.dataGroup, c.storageKind,
                                                   c.storageKind == -1 ? 2 : 1, 2, 2, c.single, c.recordable,
                                                   true);
        // Gives null when the id leads to no object or to one of another class, so callers check
        // the result before using it.
        return dynamic_cast<ZConfigurableMeasurement*>(mRepository->GetDataSource(token.GetDataSourceID()));
    }

    static int32_t Count(const ZDataMeasurement& m)
    {
        return m.GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets);
    }

    ZConfigurableMeasurement* SaveAndReopen(const QUuid& id)
    {
        // The whole repository is reopened, not just the measurement named by the id. Other
        // measurements are fetched again from mRepository by id, so their ids must be noted before
        // this call.
        return SaveAndReopenAs<ZConfigurableMeasurement>(id);
    }
};

TEST_F(ConfigurableMeasurementTest, TheFactoryBuildsItWithItsConfiguration)
{
    ZConfigurableMeasurement* m = Make({1, -1, true, true}, QStringLiteral("Colour"));
    ASSERT_NE(m, nullptr);
    ZData::IDataSource* source = m->GetDataSourceInterface();
    EXPECT_NE(dynamic_cast<ZData::IConfigurableMeasurement*>(source), nullptr);
    EXPECT_EQ(source->GetDataSourceType(), DataMeasSourceType::Configurable);
    EXPECT_EQ(source->GetMeasurementName(), QStringLiteral("Colour"));
    EXPECT_EQ(m->GetDataGroup(), 1);
    EXPECT_EQ(m->GetDataType(), 2);
    EXPECT_EQ(m->GetStorageKind(2), -1);
    EXPECT_TRUE(m->GetDataSetsTrackRuns());
    EXPECT_TRUE(m->IsRegularlySampledInRun(QUuid()));
    EXPECT_DOUBLE_EQ(m->GetResolution(), 1e-8);
    // The natural independent variable leaves its out-parameter as passed.
    const QUuid passed = QUuid::createUuid();
    // Starts as a random id, not a null one, so both clearing it and overwriting it would be
    // noticed.
    QUuid out = passed;
    EXPECT_EQ(m->GetIndependentSource(out), 2);
    EXPECT_EQ(m->GetIndependentSource(QUuid(), out), 2);
    EXPECT_EQ(out, passed);
}

TEST_F(ConfigurableMeasurementTest, NamedDataSetsTakeTheGroupNumberAndASingleMeasurementOnlyOne)
{
    struct Case
    {
        QString nameTemplate;
        QString expected; // empty: the data set's default name
    };
    ZConfigurableMeasurement* m = Make({});
    ASSERT_NE(m, nullptr);
    QUuid plainId;
    m->CreateUnnamedDataSet(plainId);
    ASSERT_FALSE(plainId.isNull());
    // Read from a real unnamed data set instead of being spelled out, so the comparison below
    // holds whatever the default name is.
    const QString defaultName = m->GetDataSet(plainId)->GetName();
    for (const Case& c :
         {Case{QStringLiteral("Trial %1"), QStringLiteral("Trial 3")},
          Case{QStringLiteral("Fixed"), QStringLiteral("Fixed")}, Case{QString(), QString()}}) {
        SCOPED_TRACE(c.nameTemplate.toStdString());
        QUuid id;
        // The group number replaces %1, so "Trial %1" with 3 becomes "Trial 3". A template without
        // %1 is used unchanged, and an empty one falls back to the default name.
        m->CreateNamedDataSet(id, c.nameTemplate, 3);
        ASSERT_FALSE(id.isNull());
        const ZDataSet* dataSet = m->GetDataSet(id);
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(dataSet->GetName(), c.expected.isEmpty() ? defaultName : c.expected);
        EXPECT_EQ(dataSet->GetDataGroupNumber(), 3);
        // The access interface is the data set object itself seen through IDataEdit; the cast is
        // needed to compare pointers of the same type.
        EXPECT_EQ(m->GetOptionalDataAccess(id), static_cast<ZData::IDataEdit*>(m->GetDataSet(id)));
    }
    EXPECT_EQ(m->GetOptionalDataAccess(QUuid::createUuid()), nullptr);

    ZConfigurableMeasurement* single = Make({2, 1, true, false}, QStringLiteral("Once"));
    QUuid first;
    // The first data set uses up the single place. The three attempts after it go through the
    // named, generic and unnamed routes, and the count stays at 1.
    single->CreateNamedDataSet(first, QStringLiteral("A"), 1);
    QUuid second;
    single->CreateNamedDataSet(second, QStringLiteral("B"), 2);
    QUuid third;
    single->CreateDataSet(third, QStringLiteral("C"), 3, 2);
    QUuid fourth;
    single->CreateUnnamedDataSet(fourth);
    EXPECT_EQ(Count(*single), 1);
    EXPECT_NE(single->GetDataSet(first), nullptr);
    EXPECT_EQ(single->GetDataSet(fourth), nullptr);
    EXPECT_FALSE(single->CanCreateDataSet());
}

TEST_F(ConfigurableMeasurementTest, ASingleDataSetMeasurementTakesNoDataSetByTheGenericRoute)
{
    ZConfigurableMeasurement* single = Make({2, 1, true, false}, QStringLiteral("Once"));
    ASSERT_NE(single, nullptr);
    // False even though the measurement is still empty, so the answer does not mean that its one
    // place is taken. It speaks for the generic route alone: CreateNamedDataSet succeeds below.
    EXPECT_FALSE(single->CanCreateDataSet());
    QUuid generic;
    single->GetDataMeasurementInterface()->CreateDataSet(generic, QStringLiteral("C"), 3, 2);
    EXPECT_EQ(Count(*single), 0);
    // Its one data set comes from the measurement's own operations.
    QUuid named;
    single->CreateNamedDataSet(named, QStringLiteral("A"), 1);
    EXPECT_EQ(Count(*single), 1);
    EXPECT_NE(single->GetDataSet(named), nullptr);
}

TEST_F(ConfigurableMeasurementTest, OpeningTakesTheConfigurationFromTheDataSetOfTheLowestId)
{
    ZConfigurableMeasurement* m = Make({2, 1, false, false}, QStringLiteral("Mixed"));
    ASSERT_NE(m, nullptr);
    // The lowest id holds the highest group number and another independent-variable type.
    QUuid low(QStringLiteral("{00000001-0000-4000-8000-000000000000}"));
    // Group 9 and type 1 here stand against group 1 and type 2 in the other data set. Choosing by
    // the lowest group number or by the highest id would therefore give type 2 after reopening.
    m->CreateDataSet(low, QStringLiteral("Low"), 9, 1);
    QUuid high(QStringLiteral("{fffffff0-0000-4000-8000-000000000000}"));
    m->CreateNamedDataSet(high, QStringLiteral("High"), 1);
    ASSERT_NE(m->GetDataSet(low), nullptr);
    ASSERT_EQ(m->GetDataSet(low)->GetIndVarType(), 1);
    // CreateNamedDataSet takes no independent-variable type; the data set gets 2, the value the
    // factory was given in Make.
    ASSERT_EQ(m->GetDataSet(high)->GetIndVarType(), 2);

    ZConfigurableMeasurement* back = SaveAndReopen(m->GetEUID());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetIndependentVariableType(), 1);
    QUuid out;
    // The independent source follows the type taken from the data set, so it too is 1 and no
    // longer the 2 given at creation.
    EXPECT_EQ(back->GetIndependentSource(out), 1);
}

TEST_F(ConfigurableMeasurementTest, RunDataSetsOnlyForKnownRunsOfAnUnrecordedRunMeasurement)
{
    const QUuid run = QUuid::createUuid();
    mRepository->CreateUserRun(run, 4, QString());
    ZConfigurableMeasurement* runs = Make({1, 1, false, false}, QStringLiteral("Runs"));
    // A random id goes in and the run's id comes out: a run data set shares its id with the run,
    // which is why GetDataSet(run) finds it.
    QUuid id = QUuid::createUuid();
    runs->CreateRunDataSet(id, 4);
    EXPECT_EQ(id, run);
    ASSERT_NE(runs->GetDataSet(run), nullptr);
    EXPECT_EQ(runs->GetDataSet(run)->GetDataGroupNumber(), 4);
    EXPECT_EQ(Count(*runs), 1);
    // Run number 5 was not registered and -1 is no run's number. Each refusal clears the id, which
    // still held the run's id before the first pass.
    for (int32_t unknown : {5, -1}) {
        runs->CreateRunDataSet(id, unknown);
        EXPECT_TRUE(id.isNull());
    }
    ZConfigurableMeasurement* recorded = Make({1, 1, false, true}, QStringLiteral("Recorded"));
    ZConfigurableMeasurement* notRuns = Make({2, 1, false, false}, QStringLiteral("Other"));
    for (ZConfigurableMeasurement* m : {recorded, notRuns}) {
        // Set to a valid id before each call, so the null id afterwards must come from the
        // refusal.
        id = run;
        m->CreateRunDataSet(id, 4);
        EXPECT_TRUE(id.isNull());
        EXPECT_EQ(Count(*m), 0);
    }
    // Deleted data sets come back.
    runs->DeleteDataSet(run, true);
    EXPECT_EQ(runs->GetDataSet(run), nullptr);
    runs->UndeleteDataSet(run);
    EXPECT_NE(runs->GetDataSet(run), nullptr);
}

TEST_F(ConfigurableMeasurementTest, OpeningDerivesTheConfigurationFromTheDataSets)
{
    ZConfigurableMeasurement* text = Make({2, -1, false, false}, QStringLiteral("Notes"));
    QUuid textSet;
    text->CreateUnnamedDataSet(textSet);
    // The append calls return a status, with 0 for success, not the index of the new row.
    ASSERT_EQ(text->GetDataSet(textSet)->AppendStringValue(ZStoredValue(0.0),
                                                           ZStoredString(QStringLiteral("red")), false),
              0u);
    ZConfigurableMeasurement* numbers = Make({2, 1, false, false}, QStringLiteral("Numbers"));
    for (double v : {1.5, 2.5}) {
        QUuid id;
        numbers->CreateUnnamedDataSet(id);
        ASSERT_EQ(numbers->GetDataSet(id)->AppendValue(ZStoredValue(0.0), ZStoredValue(v), false), 0u);
    }
    ZConfigurableMeasurement* empty = Make({2, 1, false, false}, QStringLiteral("Empty"));
    // Ids are taken now because the measurements are looked up by id in the reopened repository.
    const QUuid textId = text->GetEUID();
    const QUuid numbersId = numbers->GetEUID();
    const QUuid emptyId = empty->GetEUID();

    ZConfigurableMeasurement* textBack = SaveAndReopen(textId);
    ASSERT_NE(textBack, nullptr);
    EXPECT_EQ(textBack->GetStorageKind(2), -1);
    EXPECT_EQ(textBack->GetDataType(), 2);
    // Both measurements were created with single false. After reopening, the one with one data set
    // is single and the one with two is not, so the flag given at creation does not survive.
    EXPECT_TRUE(textBack->IsSingleDataSet());
    EXPECT_EQ(textBack->GetLongName(), QStringLiteral("Notes"));
    ZStoredString cell;
    ASSERT_EQ(textBack->GetDataSet(textSet)->GetText(0, cell), 0u);
    EXPECT_EQ(cell.GetText(), QStringLiteral("red"));

    ZConfigurableMeasurement* numbersBack =
        dynamic_cast<ZConfigurableMeasurement*>(mRepository->GetDataSource(numbersId));
    ASSERT_NE(numbersBack, nullptr);
    EXPECT_EQ(numbersBack->GetStorageKind(2), 1);
    EXPECT_EQ(numbersBack->GetDataType(), 1);
    EXPECT_FALSE(numbersBack->IsSingleDataSet());
    EXPECT_EQ(Count(*numbersBack), 2);

    // Without data sets nothing is derived; a data set made later still stores numbers.
    ZConfigurableMeasurement* emptyBack =
        dynamic_cast<ZConfigurableMeasurement*>(mRepository->GetDataSource(emptyId));
    ASSERT_NE(emptyBack, nullptr);
    // Storage kind 0 and data type 0 mean that nothing was derived; the 1 and 1 given at creation
    // are gone because no data set carried them.
    EXPECT_EQ(emptyBack->GetStorageKind(2), 0);
    EXPECT_EQ(emptyBack->GetDataType(), 0);
    QUuid later;
    emptyBack->CreateUnnamedDataSet(later);
    ZDataSet* laterSet = emptyBack->GetDataSet(later);
    ASSERT_NE(laterSet, nullptr);
    EXPECT_EQ(laterSet->AppendValue(ZStoredValue(0.0), ZStoredValue(4.0), false), 0u);
    EXPECT_EQ(laterSet->GetCount(), 1u);
}

} // namespace
