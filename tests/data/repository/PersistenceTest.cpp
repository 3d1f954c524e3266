/*
 * Checks that what a data repository saves as an XML section can be opened again with the same
 * sources, ids, names and values, and that broken sections do no harm. A test typically fills
 * mRepository through the helpers, saves into mDocument, takes the document's text, calls Restart
 * and opens the text again before looking sources up by id. Ids and text are carried across
 * Restart, not source pointers. Class registrations, the data parameter manager and the locale
 * settings are shared beyond one repository, so tests that change registrations or the locale
 * setting also put them back or clear them. Makers must be registered before Reset or Open can use
 * them.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "core/values/ZStoredString.h"
#include "core/xml/OutsideXml.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IVideoDataSource.h"
#include "data/measurements/ZModelRangeMeasurement.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/calculated/ZCrossRunMeasurement.h"
#include "data/measurements/calculated/ZDataParameterCalculationMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZExperimentalConstant.h"
#include "data/sources/ZImmediateCalculation.h"
#include "RepositoryFixture.h"
#include "support/FakeSensorMeasurement.h"
#include "support/LogCapture.h"
#include "support/XmlCanonical.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The hardware's sensor measurement with runs of recorded values.
class RecordingSensor : public FakeSensorMeasurement
{
public:
    using FakeSensorMeasurement::FakeSensorMeasurement;

    // A run of recorded values, one a second.
    void Record(int32_t runNumber, const std::vector<double>& values)
    {
        // Both pointers are filled in by CreateStorages and then handed on to the new data set,
        // the independent one for the seconds and the dependent one for the values.
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        CreateStorages(1, StorageFactoryCode::ValueCache, independent, dependent, 0.0, false);
        // The call gives back an id, not the data set, so the set is looked up again before values
        // are appended.
        const QUuid id =
            CreateDataSetWithStorages(kRunDataGroup, runNumber, QUuid::createUuid(), QStringLiteral("Run"), 1,
                                      false, independent, dependent, 0.0);
        ZDataSet* dataSet = GetDataSet(id);
        // The position serves as the time: {0.5, 1.5, 2.5} is stored as the rows (0, 0.5), (1,
        // 1.5) and (2, 2.5).
        for (size_t i = 0; i < values.size(); ++i) {
            // AppendValue gives 0 on success. A failed assertion leaves only Record, not the
            // calling test, which then goes on with a shorter run.
            ASSERT_EQ(dataSet->AppendValue(ZStoredValue(double(i)), ZStoredValue(values[i])), 0u);
        }
    }

    // The values of the run with that number; empty when it has none.
    std::vector<double> Values(int32_t runNumber) const
    {
        std::vector<double> values;
        // The run is found by group and number and not by its id, so the same call works on the
        // measurement that Record filled and on another one that received the data from a file.
        if (ZDataSet* dataSet = FindDataSetByGroup(kRunDataGroup, runNumber)) {
            for (uint32_t i = 0; i < dataSet->GetCount(); ++i) {
                ZStoredValue value;
                dataSet->GetValue(i, value);
                values.push_back(value.GetValue());
            }
        }
        return values;
    }
};

// Stands in for the hardware measurement that a virtual copy attaches to; never called.
Halyx::IMeasurement* const kHardware = reinterpret_cast<Halyx::IMeasurement*>(0x1000);

// Fixture with a fake class for sensor measurements and helpers that add sources, save and look
// up. The helpers return plain pointers that nothing here deletes; they are meant for use before
// the next Restart, and an id is what a test should keep for later.
class PersistenceTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // The stored sensor measurements that Open creates itself are the virtual copies.
        SourceClassMaker sensor;
        // Only mLoad is set, and it makes a sensor without an id. The loaded copy takes its id
        // from the stored EUID attribute, which is how tests find it afterwards.
        sensor.mLoad = [] { return new RecordingSensor; };
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::SensorMeasurement, std::move(sensor));
    }
    void TearDown() override
    {
        // The registrations are static and do not belong to one repository object, so they are
        // cleared separately here. Otherwise a fake maker would still be in place for the next
        // test.
        RepositoryTest::TearDown();
        // No class of these kinds exists beside the fakes of a test.
        for (const int32_t kind : {DataMeasSourceType::SensorMeasurement, DataMeasSourceType::Time,
                                   DataMeasSourceType::DataTimer}) {
            // A maker with neither mCreate nor mLoad takes the class of that kind away.
            ZDataRepository::RegisterSourceClass(kind, SourceClassMaker{});
        }
    }

    // Registers the source through its interface but hands back the concrete type, so that a test
    // can reach members such as mSaveEnabled or mHardware.
    template <typename Source> Source* Add(Source* source)
    {
        mRepository->AddDataSource(source->GetDataSourceInterface());
        return source;
    }

    // Adds a sensor measurement that counts as connected. The id is given by the caller because
    // several tests need a live sensor whose id matches the one in a stored section.
    RecordingSensor* AddSensor(const QUuid& id, const QString& name)
    {
        auto* sensor = Add(new RecordingSensor(id));
        sensor->SetLongName(name);
        // A virtual copy takes over this pointer when it attaches to its real measurement, and a
        // test compares the two.
        sensor->mHardware = kHardware;
        return sensor;
    }

    ZUserEnteredDataMeasurement* AddTyped(const QString& name, bool protect = false)
    {
        auto* typed = Add(new ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 2, protect, true));
        typed->SetLongName(name);
        return typed;
    }
    // A protected typed-in measurement (its id in measurementId) with one run of these values at indexes
    // 0, 1, ...; the run.
    ZDataSet* AddTypedRun(const QString& name, std::initializer_list<double> values,
                          QUuid* measurementId = nullptr)
    {
        // The run is created on a protected measurement, while AddTyped alone leaves protection
        // off by default.
        ZUserEnteredDataMeasurement* typed = AddTyped(name, true);
        if (measurementId != nullptr) {
            *measurementId = typed->GetEUID();
        }
        // Receives the id that CreateNextUserDataSet reports; the callers here read the id from
        // the returned run instead.
        QUuid alias;
        ZDataSet* run = typed->CreateNextUserDataSet(alias, QString());
        EXPECT_NE(run, nullptr);
        double index = 0.0;
        // The index goes up after each append, so {1.25, 2.5} becomes the rows (0, 1.25) and (1,
        // 2.5).
        for (const double value : values) {
            // Without a run the expression yields 1, which differs from 0, so each value reports a
            // failure and no null pointer is followed.
            EXPECT_EQ(run != nullptr ? run->AppendValue(ZStoredValue(index++), ZStoredValue(value)) : 1u, 0u);
        }
        // May be null when the run could not be created, so callers check it before use.
        return run;
    }

    // Sets the type and the name before registering, so the repository sees the finished constant
    // when it is added. The type matters for built-in constants, which are matched to templates by
    // that number.
    ZExperimentalConstant* AddConstant(const QString& name, bool userDefined, int32_t constantType = 0)
    {
        auto* constant = new ZExperimentalConstant(QUuid::createUuid(), userDefined);
        constant->mConstantType = constantType;
        constant->SetLongName(name);
        return Add(constant);
    }

    // Saves into a new document and expects success, so each test that calls this also checks the
    // result of Save. The document is replaced on every call: mDocument.toString() afterwards
    // gives the text of the latest save, and elements from an earlier call belong to an earlier
    // document.
    QDomElement SaveSection()
    {
        mDocument = QDomDocument();
        QDomElement section = mDocument.createElement(QStringLiteral("DataRepository"));
        mDocument.appendChild(section);
        EXPECT_TRUE(mRepository->Save(section));
        return section;
    }

    // A section from text, read as a workbook's XML is.
    QDomElement Section(const QString& text)
    {
        // Replacing the document here is harmless even for a caller that passes
        // mDocument.toString(), because that text was made before the call and is a separate
        // string.
        mDocument = QDomDocument();
        EXPECT_TRUE(ReadOutsideXml(text.toUtf8(), mDocument));
        return mDocument.documentElement();
    }

    // Collects the direct children named DataSource in document order. Masters have element names
    // of their own and so do not count here.
    static std::vector<QDomElement> DataSources(const QDomElement& section)
    {
        std::vector<QDomElement> found;
        for (QDomElement e = section.firstChildElement(QStringLiteral("DataSource")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("DataSource"))) {
            found.push_back(e);
        }
        return found;
    }

    // Gives null both for an unknown id and for a source of another type, so a non-null result
    // also proves the type.
    template <typename Source> Source* Find(const QUuid& id) const
    {
        return dynamic_cast<Source*>(mRepository->GetDataSource(id));
    }

    // The section last saved or last parsed. SaveSection and Section both overwrite it, so text
    // that is needed later must be taken out first.
    QDomDocument mDocument;
};

// Four sources are added and two are written. The one with saving switched off and the one marked
// as deleted drop out, which leaves the typed-in measurement (1001) and the sensor (1000), in the
// order in which they were added.
TEST_F(PersistenceTest, SavingWritesEachStoredSourceOnceWithItsKindAndTheCurrentTrial)
{
    ZUserEnteredDataMeasurement* kept = AddTyped(QStringLiteral("Kept"));
    ZUserEnteredDataMeasurement* unsaved = AddTyped(QStringLiteral("Unsaved"));
    unsaved->mSaveEnabled = false;
    ZUserEnteredDataMeasurement* deleted = AddTyped(QStringLiteral("Deleted"));
    deleted->mDeleted = true;
    AddSensor(QUuid::createUuid(), QStringLiteral("Force"));

    // A second pass writes the same: the saved marks of the first are cleared.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const QDomElement section = SaveSection();
        const std::vector<QDomElement> sources = DataSources(section);
        // Stops the test before the indexing below can run past the end of the list.
        ASSERT_EQ(sources.size(), 2u);
        EXPECT_EQ(sources[0].attribute(QStringLiteral("DataMeasSourceType")), QStringLiteral("1001"));
        EXPECT_EQ(sources[0].attribute(QStringLiteral("EUID")), kept->GetEUID().toString());
        EXPECT_EQ(sources[0].attribute(QStringLiteral("MeasurementIsVirtual")), QStringLiteral("FALSE"));
        EXPECT_EQ(sources[1].attribute(QStringLiteral("DataMeasSourceType")), QStringLiteral("1000"));
        EXPECT_EQ(sources[1].attribute(QStringLiteral("MeasurementIsVirtual")), QStringLiteral("FALSE"));
        EXPECT_FALSE(section.firstChildElement(QStringLiteral("RunParameters")).isNull());
        // A mark left standing would make the second pass skip the source, and the count above
        // would no longer be 2.
        EXPECT_FALSE(kept->mSavedInPass);
        // The deleted source keeps its marks for an undo.
        EXPECT_TRUE(deleted->mDeleted);
    }

    // A virtual copy says so.
    RecordingSensor* copy = AddSensor(QUuid::createUuid(), QStringLiteral("Force copy"));
    // Having a real id is what makes this sensor virtual; the first sensor has none and is written
    // as FALSE.
    copy->mRealID = QUuid::createUuid();
    const std::vector<QDomElement> sources = DataSources(SaveSection());
    // The copy was added last and so stands at index 2, behind the two sources of the passes
    // above.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[2].attribute(QStringLiteral("MeasurementIsVirtual")), QStringLiteral("TRUE"));
}

// Stands for the master time measurements and the data timer, whose classes register their makers.
class FakeMaster : public ZUserEnteredDataMeasurement
{
public:
    // Borrows the saving and loading of a typed-in measurement, so a fake master can write its
    // element and read it back. Only the reported kind differs.
    FakeMaster(const QUuid& id, int32_t kind)
        : ZUserEnteredDataMeasurement(id, 1, 2, false, true), mKind(kind)
    {
    }
    // The repository sees this kind and not 1001, so the fake is handled as a master and not as a
    // typed-in column.
    int32_t GetDataSourceType() const override { return mKind; }

    int32_t mKind;
};

// The time master and the date-time master share the kind 1002 and are told apart by element name,
// while the data timer has the kind 1004. None of the three may appear among the DataSource
// elements.
TEST_F(PersistenceTest, MastersAreWrittenOnceInTheirOwnElementsAndOpenThem)
{
    for (const int32_t kind : {DataMeasSourceType::Time, DataMeasSourceType::DataTimer}) {
        SourceClassMaker maker;
        // The kind is captured by value because the maker is called long after this turn of the
        // loop has ended.
        maker.mCreate = [kind](const SourceMakeArgs& args) -> ZDataSource* {
            auto* master = new FakeMaster(args.mID, kind);
            // A name ending in -1 marks a call that passed no integers; reading the first one from
            // an empty list would be out of bounds.
            master->SetLongName(
                QStringLiteral("Made %1").arg(args.mIntegers.empty() ? -1 : args.mIntegers[0]));
            return master;
        };
        ZDataRepository::RegisterSourceClass(kind, std::move(maker));
    }
    // Has to follow the registrations, so that the repository makes its masters again from the
    // fake makers.
    mRepository->Reset();
    AddTyped(QStringLiteral("Column"));
    const QDomElement section = SaveSection();
    const char* const names[] = {"MasterTimeMeasurement", "MasterDateTimeMeasurement",
                                 "DataTimerMeasurement"};
    const QString kinds[] = {QStringLiteral("1002"), QStringLiteral("1002"), QStringLiteral("1004")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const QDomElement master = section.firstChildElement(QString::fromLatin1(names[i]));
        ASSERT_FALSE(master.isNull());
        // No later sibling carries the same name, so the master was written once.
        EXPECT_TRUE(master.nextSiblingElement(QString::fromLatin1(names[i])).isNull());
        EXPECT_FALSE(master.attribute(QStringLiteral("EUID")).isEmpty());
    }
    const std::vector<QDomElement> sources = DataSources(section);
    // The typed-in column alone. A master written twice, once in its own element and once as a
    // general source, would raise this count.
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].attribute(QStringLiteral("DataMeasSourceType")), QStringLiteral("1001"));

    // The masters of the next repository read their own elements.
    QDomElement time = section.firstChildElement(QStringLiteral("MasterTimeMeasurement"));
    // Changes the saved tree itself, since a QDomElement refers to its node and does not copy it.
    // A newly made master does not have this short name, so finding it later proves that the
    // stored element was read.
    time.setAttribute(QStringLiteral("ShortName"), QStringLiteral("t stored"));
    // Taken after the change above and before Section replaces the document.
    const QString saved = mDocument.toString();
    Restart();
    ASSERT_TRUE(mRepository->Open(Section(saved)));
    const QUuid timeID = mRepository->GetMasterTimeToken().GetDataSourceID();
    ASSERT_FALSE(timeID.isNull());
    EXPECT_EQ(mRepository->GetDataSource(timeID)->GetShortName(), QStringLiteral("t stored"));
    // Opening must not turn the masters into ordinary sources, so a second save still lists the
    // column only.
    EXPECT_EQ(DataSources(SaveSection()).size(), 1u);
}

// Fixes the order of the child elements in a section. Two typed-in sources are used so that the
// check also shows the sources standing together between the masters and the run parameters.
TEST_F(PersistenceTest, TheSectionHoldsTheSelectionsFirstThenTheMastersTheSourcesAndTheRuns)
{
    for (const int32_t kind : {DataMeasSourceType::Time, DataMeasSourceType::DataTimer}) {
        SourceClassMaker maker;
        maker.mCreate = [kind](const SourceMakeArgs& args) -> ZDataSource* {
            return new FakeMaster(args.mID, kind);
        };
        ZDataRepository::RegisterSourceClass(kind, std::move(maker));
    }
    mRepository->Reset();
    AddTyped(QStringLiteral("First"));
    AddTyped(QStringLiteral("Second"));
    const QDomElement section = SaveSection();
    QStringList names;
    // Walks the direct children whatever their names, so an unexpected extra element fails the
    // comparison as well as a wrong order.
    for (QDomElement child = section.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        names.append(child.tagName());
    }
    const QStringList expected = {QStringLiteral("SelectionManager"),
                                  QStringLiteral("MasterTimeMeasurement"),
                                  QStringLiteral("MasterDateTimeMeasurement"),
                                  QStringLiteral("DataTimerMeasurement"),
                                  QStringLiteral("DataSource"),
                                  QStringLiteral("DataSource"),
                                  QStringLiteral("RunParameters")};
    // Comparing one joined line makes a failure show both complete orders and not just the first
    // difference.
    EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
}

// Round trip of a measurement with data and of a user's constant. The ids are copied out before
// Restart, because the objects they came from belong to the repository that goes away.
TEST_F(PersistenceTest, TypedInDataAndConstantsComeBackInAFreshRepository)
{
    QUuid typedID;
    ZDataSet* first = AddTypedRun(QStringLiteral("Distance"), {1.25, 2.5}, &typedID);
    ASSERT_NE(first, nullptr);
    const QUuid runID = first->GetDataSetID();
    ZExperimentalConstant* constant = AddConstant(QStringLiteral("Mass of cart"), true);
    constant->SetValue(ZStoredValue(0.5));
    const QUuid constantID = constant->GetEUID();
    // Only the text is kept. SaveSection leaves the tree in mDocument, and the text no longer
    // depends on it.
    const QString saved = [&] {
        SaveSection();
        return mDocument.toString();
    }();

    Restart();
    ASSERT_TRUE(mRepository->Open(Section(saved)));
    auto* opened = Find<ZUserEnteredDataMeasurement>(typedID);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetLongName(), QStringLiteral("Distance"));
    ZDataSet* run = opened->GetDataSet(runID);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->GetCount(), 2u);
    ZStoredValue value;
    // Index 1 is the second row, which was stored as (1, 2.5). The number 2.5 has an exact binary
    // form, so a plain comparison is enough.
    run->GetValue(1, value);
    EXPECT_EQ(value.GetValue(), 2.5);
    // The typed-in run is known to the run parameters again.
    EXPECT_EQ(ZDataParameterManager::GetInstance()->GetRunId(1), runID);
    auto* constantBack = Find<ZExperimentalConstant>(constantID);
    ASSERT_NE(constantBack, nullptr);
    EXPECT_EQ(constantBack->GetLongName(), QStringLiteral("Mass of cart"));
    // A constant that came back as built-in would be treated differently by the next Open, which
    // replaces built-in constants and keeps those of the user.
    EXPECT_TRUE(constantBack->IsUserDefined());

    // Saved again, the same sources are written.
    EXPECT_EQ(DataSources(SaveSection()).size(), 2u);
}

// A source whose values cannot all be stored fails the repository's save, which names it and still
// writes every source; once the files take the values the save succeeds again.
TEST_F(PersistenceTest, ASourceWhoseValuesCannotBeStoredFailsTheSave)
{
    // The measurement holds a value that has to reach storage, and the constant beside it shows
    // that one failing source does not stop the others.
    ASSERT_NE(AddTypedRun(QStringLiteral("Distance"), {1.25}), nullptr);
    AddConstant(QStringLiteral("Mass of cart"), true);

    mFaults->mFailFlushes = 1000;
    // SaveSection cannot be used here because it expects Save to succeed, so the section is built
    // by hand in a local document.
    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    LogCapture log;
    EXPECT_FALSE(mRepository->Save(section));
    EXPECT_TRUE(log.Contains(QStringLiteral("\"Distance\""))) << log.Lines().join("\n").toStdString();
    // Both sources are written, including the one whose values could not be stored.
    EXPECT_EQ(DataSources(section).size(), 2u);

    mFaults->mFailFlushes = 0;
    // SaveSection expects success, so this line also checks that the earlier failure leaves no
    // lasting state behind.
    EXPECT_EQ(DataSources(SaveSection()).size(), 2u);
}

// The formatter changes how numbers look, and reopened data must still count as numbers. The cases
// use formats and values whose written form could be mistaken for something else: dates, signs and
// decimals, a missing number and an infinite one.
TEST_F(PersistenceTest, TypedInNumbersStayNumbersWhateverTheirFormatterWrites)
{
    struct Case
    {
        const char* name;
        int mode;
        int decimals;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"dates", ZNumberFormatter::kDateTimeSeconds, 2, {1.0e9, 1.5e9}},
        {"fixed decimals", ZNumberFormatter::kFixedDecimals, 3, {1.25, -2.5}},
        {"not a number among numbers", ZNumberFormatter::kFixedDecimals, 1, {1.5, std::nan(""), 2.0}},
        {"infinite", ZNumberFormatter::kScientific, 2, {HUGE_VAL, 4.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A numbers storage whose type is left to the data.
        auto* typed = Add(new ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 2, false, true));
        typed->SetUserDataType(3);
        ZNumberFormatter formatter;
        formatter.SetOutputFormatMode(c.mode);
        formatter.SetFixedDecimals(c.decimals);
        typed->SetNumberFormatter(formatter);
        QUuid alias;
        ZDataSet* dataSet = typed->CreateNextUserDataSet(alias, QString());
        ASSERT_NE(dataSet, nullptr);
        for (double value : c.values) {
            // The count before the append is the next free index, so the rows get the indexes 0,
            // 1, 2 in turn.
            ASSERT_EQ(dataSet->AppendValue(ZStoredValue(double(dataSet->GetCount())), ZStoredValue(value)),
                      0u);
        }
        // Checked before saving too, so a wrong type after reopening can be traced to the round
        // trip and not to the way the data was entered.
        EXPECT_EQ(typed->GetDataType(), 1);

        auto* opened = SaveAndReopenAs<ZUserEnteredDataMeasurement>(typed->GetEUID());
        ASSERT_NE(opened, nullptr);
        // The type asked for stays 3 while the type in effect is 1; both have to survive, since
        // one does not replace the other.
        EXPECT_EQ(opened->GetUserDataType(), 3);
        EXPECT_EQ(opened->GetDataType(), 1);
        EXPECT_EQ(opened->GetNumberFormatter().GetOutputFormatMode(), c.mode);
        EXPECT_EQ(opened->GetNumberFormatter().GetFixedDecimals(), c.decimals);
        QList<ZDataSet*> dataSets;
        opened->GetDataSets(dataSets, ZDataMeasurement::kOrdinaryDataSets);
        ASSERT_EQ(dataSets.size(), 1);
        // The case with the missing number has three rows, so a lost or skipped NaN would show up
        // as a count of 2.
        EXPECT_EQ(dataSets.front()->GetCount(), c.values.size());
    }
}

// Compares two saves with an Open between them. Anything that is written but not read, or read
// differently, makes the second text differ from the first, which also covers attributes that no
// other test names.
TEST_F(PersistenceTest, ASectionOfEveryBuiltKindSurvivesOpenAndSaveUnchanged)
{
    // Made the way the program makes them: through the factories.
    ZDataToken token;
    // The token is overwritten by each factory call, so the id of a source has to be read from it
    // before the next one is made.
    mRepository->CreateExperimentalConstant(token, QStringLiteral("g"), ZStoredValue(9.81), true,
                                            QStringLiteral("m/s\u00b2"));
    mRepository->CreateUserEnteredDataMeasurement(token, QStringLiteral("Notes"), 3, 2, true);
    auto* table = Find<ZUserEnteredDataMeasurement>(token.GetDataSourceID());
    ASSERT_NE(table, nullptr);
    mRepository->CreateUserEnteredDataMeasurement(token, QStringLiteral("Mass"), 1, false);
    auto* plain = Find<ZUserEnteredDataMeasurement>(token.GetDataSourceID());
    ASSERT_NE(plain, nullptr);
    mRepository->CreateSenseAndControlMeasurement(token, QStringLiteral("Output"), 1, 1, 1, QUuid());
    auto* output = Find<ZSenseAndControlMeasurement>(token.GetDataSourceID());
    ASSERT_NE(output, nullptr);
    QUuid id;
    ZDataSet* words = table->CreateNextUserDataSet(id, QString());
    // Text goes into one table and numbers into the others, so both ways of storing a value take
    // part in the comparison.
    ASSERT_EQ(words->AppendStringValue(ZStoredValue(0.0), ZStoredString(QStringLiteral("red"))), 0u);
    ZDataSet* masses = plain->CreateNextUserDataSet(id, QStringLiteral("Set %1"));
    ASSERT_EQ(masses->AppendValue(ZStoredValue(0.0), ZStoredValue(0.125)), 0u);
    ZDataSet* written = output->CreateNextUserDataSet(id, QString());
    ASSERT_EQ(written->AppendValue(ZStoredValue(0.0), ZStoredValue(3.5)), 0u);
    // Shown once, as the page does: a data set takes its symbol when it is first drawn.
    for (ZDataSet* shown : {words, masses, written}) {
        shown->GetSymbol();
    }

    // Put in canonical form so that differences without meaning in the XML do not count. The tree
    // stays in mDocument and is opened below.
    const QString first = Canonical(SaveSection());
    Restart();
    ASSERT_TRUE(mRepository->Open(Section(mDocument.toString())));
    const QString second = Canonical(SaveSection());
    // Compared as standard strings, which the test library prints readably when they differ.
    EXPECT_EQ(second.toStdString(), first.toStdString());
    // The constant, the notes, the masses and the output. Without this count, two saves that both
    // lost the same source would still compare equal.
    EXPECT_EQ(DataSources(mDocument.documentElement()).size(), 4u);
}

// A sensor that is already live is updated in place by its stored element: it keeps its identity
// and its hardware and takes over the stored short name and the recorded run.
TEST_F(PersistenceTest, AStoredSensorMeasurementUpdatesTheLiveOneAndKeepsItsRecordedData)
{
    const QUuid id = QUuid::createUuid();
    RecordingSensor* recorded = AddSensor(id, QStringLiteral("Force"));
    recorded->Record(1, {0.5, 1.5, 2.5});
    recorded->SetShortName(QStringLiteral("F stored"));
    SaveSection();
    const QString saved = mDocument.toString();

    // The hardware section made the live measurement of the connected sensor before the file is read.
    for (int reopen = 0; reopen < 2; ++reopen) {
        SCOPED_TRACE(reopen);
        // The first turn opens the original file and the second opens what the first turn saved.
        // That shows that data received by the live measurement is written again and not merely
        // displayed. The text must be taken before Section replaces the document.
        const QString text = reopen == 0 ? saved : mDocument.toString();
        Restart();
        // Same id and long name as the stored one, but with neither runs nor the stored short
        // name, so both can only come from the file.
        RecordingSensor* live = AddSensor(id, QStringLiteral("Force"));
        RepositoryEvents events;
        events.Watch(*mRepository);
        const int before = mRepository->DataSourceCount();
        ASSERT_TRUE(mRepository->Open(Section(text)));
        // The repository must still hold this very object; a replacement with the same id would
        // leave holders of the live one with a stale pointer.
        EXPECT_EQ(mRepository->GetDataSource(id), live->GetDataSourceInterface());
        EXPECT_EQ(live->GetShortName(), QStringLiteral("F stored"));
        EXPECT_EQ(live->Values(1), (std::vector<double>{0.5, 1.5, 2.5}));
        // An update of an existing source is not an addition, so listeners must not be told of a
        // new source with this id.
        for (const QUuid& added : events.mAdded) {
            EXPECT_NE(added, id);
        }
        // Opening may add further sources, so the count is allowed to grow but not to fall.
        EXPECT_GE(mRepository->DataSourceCount(), before);
        // Saved once more, the recorded data goes with it.
        SaveSection();
    }
}

// After Restart no live sensor is added, so the stored element finds no partner. It is left out
// with a line in the log, and Open as a whole still succeeds.
TEST_F(PersistenceTest, AStoredSensorMeasurementOfADisconnectedSensorIsNotLoaded)
{
    const QUuid id = QUuid::createUuid();
    AddSensor(id, QStringLiteral("Temperature"))->Record(1, {20.0, 21.0});
    SaveSection();
    const QString saved = mDocument.toString();

    Restart();
    LogCapture log;
    ASSERT_TRUE(mRepository->Open(Section(saved)));
    EXPECT_EQ(mRepository->GetDataSource(id), nullptr);
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Unable to find opened Repository sensor measurement Temperature in the HALYX!")));
}

// A virtual copy needs its real measurement in the repository when it is opened. Being connected
// is not enough by itself: in the last case the real one is there, but the element is not marked
// virtual, so it is looked up by its own id, which no live sensor has.
TEST_F(PersistenceTest, AVirtualSensorMeasurementFollowsItsRealOneWhenItIsConnected)
{
    struct Case
    {
        const char* name;
        const char* virtualText;
        bool realConnected;
        bool loaded;
    };
    const Case cases[] = {
        {"real connected", "TRUE", true, true},
        {"one reads as true", "1", true, true},
        {"real not connected", "TRUE", false, false},
        {"not virtual and not connected", "FALSE", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid realID = QUuid::createUuid();
        const QUuid copyID = QUuid::createUuid();
        // The three values are filled in by one call, so text from one of them is not searched for
        // the place markers of the others.
        const QString text =
            QStringLiteral(
                "<DataRepository><DataSource DataMeasSourceType=\"1000\" MeasurementIsVirtual=\"%1\" "
                "EUID=\"%2\" LongName=\"Force copy\" RealMeasurementID=\"%3\"/></DataRepository>")
                .arg(QLatin1String(c.virtualText), copyID.toString(), realID.toString());
        // Each case starts from a new repository; a real sensor left from an earlier case would
        // blur which one was found.
        Restart();
        if (c.realConnected) {
            AddSensor(realID, QStringLiteral("Force"));
        }
        LogCapture log;
        ASSERT_TRUE(mRepository->Open(Section(text)));
        auto* copy = Find<RecordingSensor>(copyID);
        EXPECT_EQ(copy != nullptr, c.loaded);
        if (copy != nullptr) {
            // The stored section holds no hardware pointer, so the copy can only have this one
            // from its real measurement.
            EXPECT_EQ(copy->mHardware, kHardware);
            EXPECT_EQ(copy->GetLongName(), QStringLiteral("Force copy"));
        }
        if (!c.realConnected) {
            EXPECT_TRUE(log.Contains(QStringLiteral(
                "Unable to find real measurement in Repository sensor measurements list: Force copy")));
        }
    }
}

// Four elements share two ids. For each id the first element counts: the live sensor is called
// "first" and not "second", and the copy stays "Force copy" and is not renamed to "Unplugged".
TEST_F(PersistenceTest, AnEUIDThatStandsTwiceInTheSectionIsOpenedOnce)
{
    const QUuid realID = QUuid::createUuid();
    const QUuid copyID = QUuid::createUuid();
    RecordingSensor* real = AddSensor(realID, QStringLiteral("Force"));
    const QString text =
        QStringLiteral(
            "<DataRepository>"
            "<DataSource DataMeasSourceType=\"1000\" EUID=\"%1\" LongName=\"Force\" ShortName=\"first\"/>"
            "<DataSource DataMeasSourceType=\"1000\" EUID=\"%1\" LongName=\"Force\" ShortName=\"second\"/>"
            "<DataSource DataMeasSourceType=\"1000\" MeasurementIsVirtual=\"TRUE\" EUID=\"%2\" "
            "LongName=\"Force copy\" RealMeasurementID=\"%1\"/>"
            "<DataSource DataMeasSourceType=\"1000\" EUID=\"%2\" LongName=\"Unplugged\"/>"
            "</DataRepository>")
            .arg(realID.toString(), copyID.toString());
    // Capturing starts just before Open, so the count at the end covers the messages of this one
    // call.
    LogCapture log;
    ASSERT_TRUE(mRepository->Open(Section(text)));
    EXPECT_EQ(real->GetShortName(), QStringLiteral("first"));
    auto* copy = Find<RecordingSensor>(copyID);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetRealMeasurementID(), realID);
    EXPECT_EQ(copy->GetLongName(), QStringLiteral("Force copy"));
    // One message for each repeated element: the second one of the real sensor and the second one
    // of the copy.
    EXPECT_EQ(log.Count(QStringLiteral("stands more than once")), 2);
}

// The current trial is stored as an id on the section. If that id is missing or cannot be used,
// the first trial becomes the current one; the log is asked for only when something was stored
// that had to be refused.
TEST_F(PersistenceTest, TheCurrentTrialIsReadBackOrFallsBackToTheFirstTrial)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    QUuid trials[2];
    // The trials need their numbers 1 and 2, since the numbers decide which of them is the first.
    // The array counts from 0, hence number - 1.
    for (uint32_t number = 1; number <= 2; ++number) {
        trials[number - 1] = QUuid::createUuid();
        parameters->AddTrial(trials[number - 1]);
        ASSERT_EQ(parameters->SetTrialParameterValue(trials[number - 1], FixedIds::kTrialNumberParameterID,
                                                     number, true, false),
                  0);
    }
    struct Case
    {
        const char* name;
        // Null: the attribute is left out.
        const char* attribute;
        QUuid expected;
        bool logged;
    };
    // The cases below keep pointers into these byte arrays, so the arrays have to live as long as
    // the table does.
    const QByteArray second = trials[1].toString().toLatin1();
    const QByteArray unknown = QUuid::createUuid().toString().toLatin1();
    // The order helps the test: the first case makes the second trial current, so the next one has
    // to switch back to the first trial and cannot pass by leaving things as they are.
    const Case cases[] = {
        {"stored trial", second.constData(), trials[1], false},
        {"missing", nullptr, trials[0], false},
        {"null id", "{00000000-0000-0000-0000-000000000000}", trials[0], false},
        {"not an id", "{not-a-trial}", trials[0], true},
        {"unknown trial", unknown.constData(), trials[0], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The saved run parameters bring both trials back.
        QDomElement section = SaveSection();
        // The save has just written the attribute itself. Removing it first gives the case without
        // an attribute its meaning, and the other cases then set their own.
        section.removeAttribute(QStringLiteral("CurrentTrialID"));
        if (c.attribute != nullptr) {
            section.setAttribute(QStringLiteral("CurrentTrialID"), QString::fromLatin1(c.attribute));
        }
        LogCapture log;
        ASSERT_TRUE(mRepository->Open(section));
        // A missing attribute and a null id mean that no trial was stored and pass quietly. A
        // malformed or an unknown id is reported.
        EXPECT_EQ(log.Contains(QStringLiteral("refused the current trial")), c.logged);
        // The result is read from another save, so the test sees the trial the repository would
        // write and not just what it was given.
        EXPECT_EQ(QUuid(SaveSection().attribute(QStringLiteral("CurrentTrialID"))), c.expected);
    }
}

// The template fills in the name and the symbol only for a built-in constant of a known type while
// stored names are not wanted. The stored symbol is "M" in all cases, so "g" appears only where
// the template was used.
TEST_F(PersistenceTest, ABuiltInConstantStoredWithoutANameTakesItsTemplatesName)
{
    // Only type 7 gets a template; type 8 stays without one for the third case.
    mRepository->AddExperimentalConstantTemplate(7, QStringLiteral("Gravity"), QStringLiteral("g"),
                                                 ZStoredValue(9.81), QStringLiteral("m/s^2"));
    EXPECT_TRUE(mRepository->HasExperimentalConstantTemplate(7));
    EXPECT_FALSE(mRepository->HasExperimentalConstantTemplate(8));
    struct Case
    {
        const char* name;
        int constantType;
        bool userDefined;
        bool useStoredNames;
        QString longName;
        QString expectedName;
        QString expectedSymbol;
    };
    const Case cases[] = {
        {"built-in without a name", 7, false, false, QString(), QStringLiteral("Gravity"),
         QStringLiteral("g")},
        {"user constant keeps its name", 7, true, false, QStringLiteral("Mine"), QStringLiteral("Mine"),
         QStringLiteral("M")},
        {"no template for its type", 8, false, false, QString(), QString(), QStringLiteral("M")},
        {"stored names wanted", 7, false, true, QString(), QString(), QStringLiteral("M")},
    };
    ZLocaleSettings& settings = ZLocaleSettings::GetInstance();
    // The settings object is shared by the whole program, so the value is remembered here and put
    // back after the loop.
    const bool useStoredNames = settings.GetUseStoredNames();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before Open, because the choice between stored and template names is made
        // while the constant is being read.
        settings.SetUseStoredNames(c.useStoredNames);
        const QUuid id = QUuid::createUuid();
        const QString text =
            QStringLiteral(
                "<DataRepository><DataSource DataMeasSourceType=\"100\" EUID=\"%1\" LongName=\"%2\" "
                "SymbolName=\"M\" ConstantType=\"%3\" IsUserDefined=\"%4\"/></DataRepository>")
                .arg(id.toString(), c.longName, QString::number(c.constantType),
                     c.userDefined ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
        ASSERT_TRUE(mRepository->Open(Section(text)));
        auto* constant = Find<ZExperimentalConstant>(id);
        ASSERT_NE(constant, nullptr);
        EXPECT_EQ(constant->GetLongName(), c.expectedName);
        EXPECT_EQ(constant->GetSymbolName(), c.expectedSymbol);
    }
    settings.SetUseStoredNames(useStoredNames);
}

// Built-in constants belong to the file and those of the user belong to the user. After Open the
// old gravity is gone, the stored gravity and the user's spring are present, and light, which the
// file does not bring, is made from its template.
TEST_F(PersistenceTest, OpeningReplacesTheBuiltInConstantsAndKeepsThoseOfTheUser)
{
    mRepository->AddExperimentalConstantTemplate(7, QStringLiteral("Gravity"), QStringLiteral("g"),
                                                 ZStoredValue(9.81), QStringLiteral("m/s^2"));
    mRepository->AddExperimentalConstantTemplate(8, QStringLiteral("Light"), QStringLiteral("c"),
                                                 ZStoredValue(2.998e8), QStringLiteral("m/s"));
    const QUuid builtInID = AddConstant(QStringLiteral("Gravity"), false, 7)->GetEUID();
    const QUuid userID = AddConstant(QStringLiteral("Spring"), true)->GetEUID();
    const QUuid storedID = QUuid::createUuid();
    // The file brings gravity as a built-in constant of its own, and no light.
    ASSERT_TRUE(mRepository->Open(
        Section(QStringLiteral(
                    "<DataRepository><DataSource DataMeasSourceType=\"100\" EUID=\"%1\" ConstantType=\"7\" "
                    "IsUserDefined=\"FALSE\"/></DataRepository>")
                    .arg(storedID.toString()))));
    EXPECT_EQ(mRepository->GetDataSource(builtInID), nullptr);
    EXPECT_NE(mRepository->GetDataSource(userID), nullptr);
    EXPECT_NE(mRepository->GetDataSource(storedID), nullptr);
    // Each built-in constant stands once: the stored one and the light made again.
    std::vector<int32_t> types;
    // Counts through another save, since the constant made for light has an id the test does not
    // know.
    for (const QDomElement& e : DataSources(SaveSection())) {
        if (e.attribute(QStringLiteral("IsUserDefined")) == QStringLiteral("FALSE")) {
            types.push_back(e.attribute(QStringLiteral("ConstantType")).toInt());
        }
    }
    // The order in which the constants are written is not the point here, so the types are sorted
    // before comparing.
    std::sort(types.begin(), types.end());
    // A gravity that was not replaced would give {7, 7, 8}, and a light that was not made again
    // would give {7}.
    EXPECT_EQ(types, (std::vector<int32_t>{7, 8}));
}

// Each case opens one malformed or conflicting section beside a source that is already loaded.
// Open still returns true, the loaded source keeps its object and its name, and the count grows
// only by the sources that could be read.
TEST_F(PersistenceTest, HostileSectionsAreSkippedAndLeaveWhatWasLoadedIntact)
{
    const QUuid takenID = QUuid::createUuid();
    const QUuid duplicateID = QUuid::createUuid();
    struct Case
    {
        const char* name;
        QString sources;
        // Sources that the section adds beside the one loaded before.
        int added;
        // A line the log must hold; empty when none is asked for.
        const char* logged;
        // A kind whose class is taken away for the case; 0 for none.
        int32_t withoutClass = 0;
    };
    // The smallest complete typed-in source. The name tells afterwards which of two elements with
    // the same id was meant.
    const auto typedIn = [](const QUuid& id, const QString& name) {
        return QStringLiteral("<DataSource DataMeasSourceType=\"1001\" EUID=\"%1\" LongName=\"%2\" "
                              "DataSetsTrackRuns=\"FALSE\"/>")
            .arg(id.toString(), name);
    };
    // The last two cases still add their source, because damage inside a data set does not discard
    // the measurement around it. The count 4000000000 exceeds the largest signed 32-bit number,
    // 2147483647, but fits an unsigned one, and the file it refers to is named as missing.
    const Case cases[] = {
        {"kind not a number", QStringLiteral("<DataSource DataMeasSourceType=\"abc\"/>"), 0,
         "of kind \"abc\""},
        {"unknown kind", QStringLiteral("<DataSource DataMeasSourceType=\"99999\"/>"), 0,
         "of kind \"99999\""},
        {"master kind", QStringLiteral("<DataSource DataMeasSourceType=\"1002\"/>"), 0, "of kind \"1002\""},
        {"kind without a class", QStringLiteral("<DataSource DataMeasSourceType=\"1009\"/>"), 0,
         "no class makes it", DataMeasSourceType::VideoAnalysis},
        {"id of a loaded source", typedIn(takenID, QStringLiteral("Impostor")), 0, "already in use"},
        {"same id twice",
         typedIn(duplicateID, QStringLiteral("A")) + typedIn(duplicateID, QStringLiteral("B")), 1,
         "stands more than once"},
        {"no id", QStringLiteral("<DataSource DataMeasSourceType=\"1001\" LongName=\"Nobody\"/>"), 0,
         "is missing"},
        {"sensor id of a typed-in source",
         QStringLiteral("<DataSource DataMeasSourceType=\"1000\" EUID=\"%1\" LongName=\"Impostor\"/>")
             .arg(takenID.toString()),
         0, "belongs to a source of kind 1001"},
        {"virtual sensor without a real one",
         QStringLiteral("<DataSource DataMeasSourceType=\"1000\" MeasurementIsVirtual=\"TRUE\" EUID=\"%1\" "
                        "RealMeasurementID=\"%1\"/>")
             .arg(QUuid::createUuid().toString()),
         0, "Unable to find real measurement"},
        {"data set without an id",
         QStringLiteral("<DataSource DataMeasSourceType=\"1001\" EUID=\"%1\" DataSetsTrackRuns=\"TRUE\">"
                        "<DataSet DataGroup=\"1\" DataGroupNumber=\"2\"/></DataSource>")
             .arg(QUuid::createUuid().toString()),
         1, ""},
        {"absurd value count",
         QStringLiteral("<DataSource DataMeasSourceType=\"1001\" EUID=\"%1\"><DataSet><DataSegmentElement>"
                        "<DependentStorageElement StorageType=\"0\" FileName=\"missing.tmp\" "
                        "DataCacheDataSize=\"4000000000\"/><IndependentStorageElement StorageType=\"0\"/>"
                        "</DataSegmentElement></DataSet></DataSource>")
             .arg(QUuid::createUuid().toString()),
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Carries the id that the two impostor elements claim, so those cases run into a source
        // that exists.
        auto* loaded = Add(new ZUserEnteredDataMeasurement(takenID, 1, 2, false, true));
        loaded->SetLongName(QStringLiteral("Loaded"));
        SourceClassKeeper keeper;
        if (c.withoutClass != 0) {
            // Keep comes before the empty registration, so that it sees the class that was there
            // and not the empty maker.
            keeper.Keep(c.withoutClass);
            ZDataRepository::RegisterSourceClass(c.withoutClass, SourceClassMaker());
        }
        // Taken after the loaded source was added, so c.added counts only what the section brings.
        const int before = mRepository->DataSourceCount();
        LogCapture log;
        ASSERT_TRUE(
            mRepository->Open(Section(QStringLiteral("<DataRepository>%1</DataRepository>").arg(c.sources))));
        EXPECT_EQ(mRepository->DataSourceCount(), before + c.added);
        EXPECT_EQ(mRepository->GetDataSource(takenID), loaded->GetDataSourceInterface());
        EXPECT_EQ(loaded->GetLongName(), QStringLiteral("Loaded"));
        // An empty text means that the case makes no claim about the log.
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged)))
                << log.Lines().join(QLatin1Char('\n')).toStdString();
        }
    }
    // A null element is no section at all, unlike the damaged ones above, and here Open reports
    // failure.
    EXPECT_FALSE(mRepository->Open(QDomElement()));
}

} // namespace

// Makes sources through the factories, notes kind, id and name of each, and expects the same three
// after one save and reopen. Cross-run measurements are the exception and are checked for their
// absence.
TEST_F(PersistenceTest, EverySavedKindTheFactoriesMakeComesBackWithItsKindIdAndName)
{
    // The classes the engine registers at start beside the repository's own.
    SourceClassKeeper keeper;
    RegisterRecordingClasses(keeper);
    // These registrations are about to be replaced with the real classes, so the keeper has to
    // take note of them first.
    for (int32_t kind : {DataMeasSourceType::ImmediateCalculation, DataMeasSourceType::ModelRange,
                         DataMeasSourceType::RunParameterCalculation,
                         DataMeasSourceType::TrialParameterCalculation, DataMeasSourceType::CrossRun}) {
        keeper.Keep(kind);
    }
    ZImmediateCalculation::RegisterSourceClass();
    ZModelRangeMeasurement::RegisterSourceClass();
    ZDataParameterCalculationMeasurement::RegisterSourceClass();
    ZCrossRunMeasurement::RegisterSourceClass();
    // Follows the registrations so that the masters are made with the classes now in place; the
    // master time is noted further down.
    mRepository->Reset();
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    const QUuid runParameter = QUuid::createUuid();
    const QUuid trialParameter = QUuid::createUuid();
    // The parameters must exist before a measurement can be made for them. Both calls give 0 on
    // success.
    ASSERT_EQ(
        parameters->AddRunParameter(runParameter, QStringLiteral("Angle"), ZData::ParameterAttribute::User),
        0);
    ASSERT_EQ(parameters->AddTrialParameter(trialParameter, QStringLiteral("Mass"),
                                            ZData::ParameterAttribute::User),
              0);

    // Plain copies of what identifies a source, taken before saving, because the source objects do
    // not outlast the reopening.
    struct Made
    {
        int32_t kind;
        QUuid id;
        QString name;
    };
    std::vector<Made> made;
    // Notes the source of that id under its name; an empty id fails the case.
    const auto note = [&](int32_t kind, const QUuid& id) {
        // A failed assertion leaves only this lambda. The test goes on without an entry in the
        // list, but it is already marked as failed.
        ASSERT_FALSE(id.isNull()) << kind;
        ZData::IDataSource* source = mRepository->GetDataSource(id);
        ASSERT_NE(source, nullptr) << kind;
        EXPECT_EQ(source->GetDataSourceType(), kind);
        made.push_back({kind, id, source->GetLongName()});
    };
    // Registers a source that its factory handed back unregistered.
    const auto add = [&](int32_t kind, ZData::IDataSource* source) {
        ASSERT_NE(source, nullptr) << kind;
        mRepository->AddDataSource(source);
        note(kind, source->GetEUID());
    };

    ZDataToken token;
    mRepository->CreateExperimentalConstant(token, QStringLiteral("g"), ZStoredValue(9.81), true);
    const QUuid constantID = token.GetDataSourceID();
    note(DataMeasSourceType::ExperimentalConstant, constantID);
    add(DataMeasSourceType::ImmediateCalculation,
        mRepository->CreateImmediateCalculation(QStringLiteral("Now")));
    add(DataMeasSourceType::Video, mRepository->CreateVideoDataSource(QStringLiteral("Clip")));
    // The snapshot factory registers what it makes.
    ZData::IVideoDataSource* camera = mRepository->CreateVideoSnapshotDataSource(QStringLiteral("Camera"), 1);
    ASSERT_NE(camera, nullptr);
    note(DataMeasSourceType::VideoSnapshot, camera->GetEUID());
    mRepository->CreateUserEnteredDataMeasurement(token, QStringLiteral("Distance"), 1, false);
    // Kept for later: the snapshot and the cross-run measurements are both made for this source,
    // and the token is soon overwritten.
    const QUuid typedID = token.GetDataSourceID();
    note(DataMeasSourceType::UserEnteredData, typedID);
    note(DataMeasSourceType::Time, mRepository->GetMasterTimeToken().GetDataSourceID());
    mRepository->CreateClockTimerMeasurement(token, 1, 1);
    note(DataMeasSourceType::ClockTimer, token.GetDataSourceID());
    add(DataMeasSourceType::ModelRange,
        mRepository->CreateModelRangeMeasurement(QStringLiteral("Range"), 0.0, 10.0, 5));
    add(DataMeasSourceType::Calculation, mRepository->CreateCalculationMeasurement(QStringLiteral("Speed")));
    mRepository->CreateSnapshotMeasurement(token, 1, QStringLiteral("Photo"), typedID, 1);
    note(DataMeasSourceType::Snapshot, token.GetDataSourceID());
    mRepository->CreateConfigurableMeasurement(token, QStringLiteral("Setting"), 1, 1, 1, 1, 1, 1, false,
                                               true, true);
    note(DataMeasSourceType::Configurable, token.GetDataSourceID());
    mRepository->CreateSenseAndControlMeasurement(token, QStringLiteral("Output"), 1, 1, 1, QUuid());
    note(DataMeasSourceType::SenseAndControl, token.GetDataSourceID());
    mRepository->CreateDataParameterMeasurement(token, runParameter);
    note(DataMeasSourceType::RunParameter, token.GetDataSourceID());
    mRepository->CreateDataParameterMeasurement(token, trialParameter);
    note(DataMeasSourceType::TrialParameter, token.GetDataSourceID());
    // One factory makes both kinds, selected by its second argument. The kind is part of the name,
    // so a mix-up after reopening would also show in the names.
    for (int32_t kind :
         {DataMeasSourceType::RunParameterCalculation, DataMeasSourceType::TrialParameterCalculation}) {
        add(kind,
            mRepository->CreateCalculationMeasurement(QStringLiteral("Calc %1").arg(kind), kind, QUuid()));
    }
    // Watching begins only now, after the other sources were made, so the list of added sources
    // holds just the cross-run pair.
    RepositoryEvents events;
    events.Watch(*mRepository);
    mRepository->CreateCrossRunMeasurements(typedID, QStringLiteral("Across"));
    // One call makes two measurements. The assertion also guards the access to the first entry
    // below.
    ASSERT_EQ(events.mAdded.size(), 2u);
    const QUuid crossRunID = events.mAdded[0];
    ZData::IDataSource* crossRun = mRepository->GetDataSource(crossRunID);
    ASSERT_NE(crossRun, nullptr);
    // Shows that the measurement did exist with the right kind before saving, so its absence
    // afterwards is not merely a failed creation. It is deliberately left out of the list of noted
    // sources.
    EXPECT_EQ(crossRun->GetDataSourceType(), DataMeasSourceType::CrossRun);
    ASSERT_TRUE(SaveAndReopen());
    for (const Made& m : made) {
        // Names the kind in a failure message, since the loop body is the same for all of them.
        SCOPED_TRACE(m.kind);
        ZData::IDataSource* opened = mRepository->GetDataSource(m.id);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->GetDataSourceType(), m.kind);
        EXPECT_EQ(opened->GetEUID(), m.id);
        EXPECT_EQ(opened->GetLongName(), m.name);
    }
    // The cross-run pair is never written: the repository rebuilds it when it is needed.
    EXPECT_EQ(mRepository->GetDataSource(crossRunID), nullptr);
    auto* constant = Find<ZExperimentalConstant>(constantID);
    ASSERT_NE(constant, nullptr);
    ZStoredValue value;
    ASSERT_EQ(constant->GetValue(value), 0);
    // Compared without a tolerance although 9.81 has no exact binary form, so saving and reading
    // have to keep the number to its last digit.
    EXPECT_EQ(value.GetValue(), 9.81);
}
