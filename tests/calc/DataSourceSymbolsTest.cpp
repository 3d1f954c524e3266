/*
 * Checks how the parser's data-source manager keeps a symbol record for a repository source and
 * how source events reach the formulas of a scope. A test usually calls StartParser, adds sources,
 * stores formulas that read them, then renames, deletes, restores or replaces a source through the
 * repository. It then compares record pointers, line texts, validities and the manager's counts.
 * Records are compared by address, because formulas point to them: whether an event keeps a record
 * or makes a new one is the main thing under test. Sources added before StartParser check what the
 * manager picks up at its start.
 */
#include "calc/CalcParserSetup.h"
#include "calc/CalcTestUnits.h"
#include "calc/ChangedLinesRecorder.h"
#include "calc/ICalculationProvider.h"
#include "calc/ZCalcManager.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/language/ZCalcSymbolGraph.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "data/api/IDataInfo.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "support/FakeSensorMeasurement.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Answers for one id it was told about and notes every question.
class NamingProvider : public ICalculationProvider
{
public:
    explicit NamingProvider(Log& log) : mLog(log) {}

    bool GetSourceType(const QUuid&, int&) override { return false; }
    bool FindUnitByName(const QUuid& id, const QString& unitName, int& unitCode) override
    {
        // Noted before the check, so that a refused question counts too: asking for K and then for
        // C leaves two entries, although only K is answered.
        mLog.push_back("FindUnitByName");
        if (id != mId || unitName != QLatin1String("K"))
            return false;
        unitCode = CalcTestUnits::kKelvin;
        return true;
    }
    bool FindDataSetIdByName(const QUuid& id, const QString& runName, QUuid& dataSetId) override
    {
        mLog.push_back("FindDataSetIdByName");
        if (id != mId || runName != QLatin1String("Run 7"))
            return false;
        dataSetId = mDataSetId;
        return true;
    }
    bool GetDataSetGroup(const QUuid& id, const QUuid& dataSetId, int& group, int& groupNumber) override
    {
        // Leaves group and groupNumber untouched when it refuses, like the other answers here; the
        // caller has to look at the result first.
        mLog.push_back("GetDataSetGroup");
        if (id != mId || dataSetId != mDataSetId)
            return false;
        group = 1;
        groupNumber = 7;
        return true;
    }
    bool GetDataSetIdByGroup(const QUuid&, int, int, QUuid&) override { return false; }
    bool GetRunInfo(const QUuid&, int&, bool&) override { return false; }
    bool GetFunctionNames(QList<ZCalcFunctionName>&) override { return false; }
    bool RecalculateSource(const QUuid&) override { return false; }

    // Only a reference: the log belongs to the test and has to outlive the provider.
    Log& mLog;
    // A fresh id that no source of the repository has, so a question about it can be answered only
    // by this provider.
    QUuid mId = QUuid::createUuid();
    QUuid mDataSetId = QUuid::createUuid();
};

} // namespace

// A repository of its own and, once started, a parser whose data-source manager follows it, with the
// scopes of the main and the current calculations.
class DataSourceSymbols : public RepositoryTest
{
protected:
    // The trace is a switch outside the fixture, so the destructor turns it on again for the tests
    // that follow.
    DataSourceSymbols() { SetCalcTraceEnabled(false); }
    ~DataSourceSymbols() override { SetCalcTraceEnabled(true); }

    // Works without a parser too, as in the test of the calculation manager or after the loop that
    // drops its parser itself: resetting an empty pointer does nothing.
    void TearDown() override
    {
        // The calculations go before the repository, as at shutdown.
        mParser.reset();
        RepositoryTest::TearDown();
    }

    // Call it before Scope, Line or Manager, which use mParser without a check. What the
    // repository holds at this moment is what the new manager finds at its start; later sources
    // reach it as they are added.
    void StartParser()
    {
        mParser = std::make_unique<ZCalcParser>(&mCatalogue);
        PrepareCalcParser(*mParser);
    }
    // Scope 1 is also the one Line stores into, so an index returned by Line is valid here.
    ZCalcScopeContainer& Scope() const { return *mParser->GetScopeContainer(1); }
    // The index of the line of the current scope that took the formula.
    int Line(const QString& formula)
    {
        // A refused formula is reported but does not stop the test, so the caller may get a
        // negative index. The formula is part of the message, because the failure is reported from
        // this helper and not from the calling line.
        const int line = mParser->ParseAndStoreExpression(formula, 1, -1, false, QUuid(), nullptr);
        EXPECT_GE(line, 0) << formula.toStdString();
        return line;
    }
    // The line's text without direction marks and blanks.
    QString LineText(int line) const
    {
        // The texts can then be compared without regard to layout: "w = 2 * Velocity2" reads
        // "w=2*Velocity2". Blanks inside a name would be lost as well, so the tests that compare
        // texts use names without them.
        return Scope().GetLine(line)->GetText(0).remove(QChar(0x200E)).remove(QLatin1Char(' '));
    }
    ZCalcDataSourceManager* Manager() const { return mParser->GetDataSourceManager(); }
    // Adds the brackets under which source records are filed: Named("g") looks for "[g]". A record
    // whose name is held by another source is not found this way, only through OfSource.
    ZCalcSymbol* Named(const std::string& name) const { return Manager()->FindByName("[" + name + "]"); }
    ZCalcSymbol* OfSource(const ZData::IDataSource* source) const
    {
        return Manager()->FindBySourceId(source->GetEUID());
    }

    ZData::IDataSource* AddSensor(const QString& name)
    {
        // The name is set before the sensor is added, so the manager can file the record under it
        // at once and no rename follows.
        auto* sensor = new FakeSensorMeasurement(QUuid::createUuid());
        sensor->SetLongName(name);
        mRepository->AddDataSource(sensor);
        return sensor;
    }
    ZData::IDataSource* AddUserData(const QString& name)
    {
        ZData::IDataSource* source = Source(MakeUserEntered(name));
        EXPECT_NE(source, nullptr);
        // The tests need the exact name, even one already taken: two sources called Mass or Holder
        // are what produces a detached record. Setting it only when it differs avoids a needless
        // name change.
        if (source != nullptr && source->GetLongName() != name)
            source->SetLongName(name);
        return source;
    }
    ZData::ISingleValueDataSource* AddConstant(const QString& name, double value)
    {
        // Looks the constant up again by id to get the single-value interface; the tests that go
        // on to use the pointer check it for null.
        return mRepository->GetSingleValueDataSource(MakeConstant(name, value).GetDataSourceID());
    }
    // Declared before mParser and therefore destroyed after it: the parser was given this object's
    // address.
    ZCalcFunctionTable mCatalogue;
    std::unique_ptr<ZCalcParser> mParser;
};

TEST_F(DataSourceSymbols, EachSourceGetsABoundRecordOfItsKindUnderItsBracketedName)
{
    // These two exist before the parser does. The sensor must be bound at the start, while the
    // constant must not be, as checked after the loop.
    ZData::IDataSource* early = AddSensor(QStringLiteral("Early"));
    ZData::IDataSource* earlyConstant = AddConstant(QStringLiteral("e0"), 1.0);
    StartParser();
    ZData::IDataSource* sensor = AddSensor(QStringLiteral("Temperature"));
    ZData::IDataSource* typed = AddUserData(QStringLiteral("Typed"));
    ZData::IDataSource* constant = AddConstant(QStringLiteral("g"), 9.81);

    struct Case
    {
        ZData::IDataSource* source;
        std::string name;
        std::uint32_t kind;
        double value;
    };
    // Only a constant brings its value into the record; the measurements stay at 0, since their
    // numbers lie in data sets.
    const Case cases[] = {
        {early, "Early", kSymbolSensorMeasurement, 0.0},
        {sensor, "Temperature", kSymbolSensorMeasurement, 0.0},
        {typed, "Typed", kSymbolUserDataMeasurement, 0.0},
        {constant, "g", kSymbolConstant, 9.81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZCalcSymbol* record = Named(c.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->mKind, c.kind);
        EXPECT_EQ(record->mScopeKind, 4);
        EXPECT_TRUE(record->mBound);
        EXPECT_EQ(record->mSourceId, c.source->GetEUID());
        EXPECT_EQ(record->mValue, c.value);
        EXPECT_EQ(OfSource(c.source), record);
        // The lookup for constants uses the same bracketed name but gives null for a record of
        // another kind, so "[Temperature]" is found by FindByName and not here.
        EXPECT_EQ(Manager()->FindConstant("[" + c.name + "]"), c.kind == kSymbolConstant ? record : nullptr);
        EXPECT_EQ(ZCalcDataSourceManager::GetSourceType(record), c.source->GetDataSourceType());
    }
    // Constants the repository had before are bound only when it announces them again.
    EXPECT_EQ(Named("e0"), nullptr);
    // Shows that the missing record is not due to a constant that could not be created.
    EXPECT_NE(earlyConstant, nullptr);
    EXPECT_EQ(Manager()->FindByName("Temperature"), nullptr) << "names are looked up with their brackets";
    EXPECT_EQ(ZCalcDataSourceManager::GetSourceType(nullptr), 0);
}

TEST_F(DataSourceSymbols, ASecondSourceOfATakenNameIsFoundByIdAndTakesTheNameOverWhenTheFirstIsRenamed)
{
    StartParser();
    ZData::IDataSource* first = AddSensor(QStringLiteral("Mass"));
    ZData::IDataSource* second = AddSensor(QStringLiteral("Mass"));
    // Both records are taken by id, since the name leads only to the first of them.
    ZCalcSymbol* firstRecord = OfSource(first);
    ZCalcSymbol* secondRecord = OfSource(second);
    ASSERT_NE(firstRecord, nullptr);
    ASSERT_NE(secondRecord, nullptr);
    EXPECT_NE(firstRecord, secondRecord);
    EXPECT_EQ(Named("Mass"), firstRecord);
    EXPECT_EQ(secondRecord->mSourceId, second->GetEUID());
    // The detached record carries the shared name all the time; it just cannot be found by it
    // while the first source holds it.
    EXPECT_EQ(secondRecord->mName, "[Mass]");

    // The rename frees "[Mass]". The waiting record must then be filed under it as the same
    // object, not as a new one, so pointers to it stay valid.
    first->SetLongName(QStringLiteral("Weight"));
    ASSERT_NE(Named("Weight"), nullptr);
    EXPECT_EQ(Named("Weight")->mSourceId, first->GetEUID());
    EXPECT_EQ(Named("Mass"), secondRecord);
    EXPECT_EQ(OfSource(second), secondRecord);
}

TEST_F(DataSourceSymbols, NameChangesOtherThanTheLongNameKeepTheRecord)
{
    StartParser();
    ZData::IDataSource* source = AddSensor(QStringLiteral("Speed"));
    ZCalcSymbol* record = OfSource(source);
    ASSERT_NE(record, nullptr);
    // Records are filed by the long name alone, so these two changes must neither replace the
    // record nor retire it.
    source->SetShortName(QStringLiteral("v"));
    source->SetSymbolName(QStringLiteral("v"));
    EXPECT_EQ(OfSource(source), record);
    EXPECT_EQ(Named("Speed"), record);
    EXPECT_EQ(Manager()->GetRetiredCount(), 0);

    // A renamed source gets a record under its new name; the old one stays for formulas that used it.
    source->SetLongName(QStringLiteral("Velocity"));
    EXPECT_EQ(Named("Speed"), nullptr);
    ZCalcSymbol* renamed = Named("Velocity");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(OfSource(source), renamed);
    EXPECT_EQ(renamed->mKind, kSymbolSensorMeasurement);
    // Exactly one: the long name retired the old record, and the short and symbol names before it
    // added none.
    EXPECT_EQ(Manager()->GetRetiredCount(), 1);
    // The retired record can still be read and keeps the id of its source, although a lookup by
    // that id now gives the new record.
    EXPECT_EQ(record->mSourceId, source->GetEUID());
}

// A source computed by a formula of the main calculations carries that formula's symbol with it when it is
// renamed: the scopes are told to replace both records, from the scope of the formula inwards.
TEST_F(DataSourceSymbols, ARenamedSourceMovesTheAssignmentOfItsCalculationToTheNewName)
{
    // What the scope knows of the new name before the rename: nothing, a recorded replacement of
    // it by the old symbol, or a line that reads it while it is undefined. The numeric values 0 to
    // 2 go into the names of the sources.
    enum Target
    {
        Fresh,
        Expected,
        Undefined
    };
    for (const Target target : {Fresh, Expected, Undefined}) {
        SCOPED_TRACE(int(target));
        // Each round has a new parser but the same repository, in which the sources of earlier
        // rounds remain. The number in the names, as in Speed0 and Speed1, keeps the rounds from
        // sharing a name.
        StartParser();
        ZData::IDataSource* source = AddUserData(QStringLiteral("Speed") + QString::number(int(target)));
        const std::string oldName = source->GetLongName().toStdString();
        const std::string newName = "Velocity" + std::to_string(int(target));
        // The plain name is a symbol of the scope, distinct from the bracketed record of the
        // source. With the source's id set, LinkSymbol can join the two, as if a formula of this
        // scope computed the source.
        ZCalcSymbol* assigned = Scope().FindOrCreateSymbol(oldName.c_str());
        ASSERT_NE(assigned, nullptr);
        assigned->mKind = kSymbolVariable;
        assigned->mSourceId = source->GetEUID();
        ASSERT_TRUE(Manager()->LinkSymbol(assigned));
        // Reads the source in both ways, for instance "3*Speed0+[Speed0]", so that one line shows
        // the replacement of the scope's symbol and that of the source's record.
        const QString oldText = QString::fromStdString("3*" + oldName + "+[" + oldName + "]");
        const int reader = Line(oldText);
        // A line that waits for the new name makes the scope record the replacement.
        const int waiting = target == Undefined ? Line(QString::fromStdString("w = 2 * " + newName)) : -1;
        if (target == Expected) {
            // The scope replaced the new name by this symbol before: the rename takes that back.
            ZCalcSymbol* earlier = Scope().FindOrCreateSymbol(newName.c_str());
            earlier->mKind = kSymbolVariable;
            ASSERT_TRUE(Scope().RecordReplacement(earlier, assigned));
        }
        // Counted after the setup, so that the record made for the expected case is included and
        // its removal shows as one less.
        const int records = Scope().GetReplacementRecordCount();

        source->SetLongName(QString::fromStdString(newName));
        ZCalcSymbol* renamed = Named(newName);
        ASSERT_NE(renamed, nullptr);
        // The new name must exist as a symbol of the scope itself. It takes over kind, source id
        // and link from the old one, and the link has to lead both ways.
        ZCalcSymbol* moved = Scope().FindLocalSymbol(newName.c_str());
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(renamed->mLink, moved);
        EXPECT_EQ(moved->mLink, renamed);
        EXPECT_EQ(moved->mKind, kSymbolVariable);
        EXPECT_EQ(moved->mSourceId, source->GetEUID());
        EXPECT_EQ(renamed->mSourceId, source->GetEUID());
        EXPECT_EQ(assigned->mLink, nullptr) << "the old symbol keeps no link to the retired record";

        // Both the source's record and the calculation's symbol are replaced in the lines; an expected
        // rename sets the recorded lines back and drops its record.
        if (target == Expected) {
            EXPECT_EQ(LineText(reader), oldText);
            EXPECT_EQ(Scope().GetReplacementRecordCount(), records - 1);
        } else {
            EXPECT_EQ(LineText(reader), QString::fromStdString("3*" + newName + "+[" + newName + "]"));
            // The waiting line makes the undefined case leave one record behind; in the fresh case
            // nothing waited for the name, so there is none.
            EXPECT_EQ(Scope().GetReplacementRecordCount(), target == Undefined ? 1 : 0);
        }
        if (waiting >= 0) {
            // This line already used the new name, so its text must come through the rename
            // unchanged.
            EXPECT_EQ(LineText(waiting), QString::fromStdString("w=2*" + newName));
        }
        // Ends the parser before the next round adds its source; TearDown then finds an empty
        // pointer.
        mParser.reset();
    }
}

// A deletion that can be undone parks the record, detached or not, and the restore hands the formulas
// the very record they had.
TEST_F(DataSourceSymbols, AnUndoneDeletionGivesBackTheSameRecord)
{
    // The order matters: Holder comes first and gets the name, so its twin becomes the detached
    // record.
    StartParser();
    ZData::IDataSource* holder = AddUserData(QStringLiteral("Holder"));
    ZData::IDataSource* alone = AddUserData(QStringLiteral("Alone"));
    ZData::IDataSource* twin = AddUserData(QStringLiteral("Holder"));
    ASSERT_NE(OfSource(twin), Named("Holder"));
    // Only the record under its own name can be written in a formula.
    const int reader = Line(QStringLiteral("2 * [Alone]"));
    const int defining = Line(QStringLiteral("d = 3 * [Alone]"));
    // Taken before any deletion, to prove later that the formulas still point to this very object.
    ZCalcSymbol* aloneRecord = OfSource(alone);
    // A validity below 2 means that the line can be used; losing a source raises it to 2 or more.
    ASSERT_LT(Scope().GetLine(reader)->GetValidity(), 2);
    ASSERT_LT(Scope().GetLine(defining)->GetValidity(), 2);
    for (ZData::IDataSource* source : {alone, twin}) {
        SCOPED_TRACE(source == twin ? "detached" : "alone");
        ZCalcSymbol* record = OfSource(source);
        ASSERT_NE(record, nullptr);
        // Copied while the source is still there: the restore and the lookup after it go by the
        // id.
        const QUuid id = source->GetEUID();
        const bool read = source == alone;

        // With true the deletion can be undone, so the record is parked instead of retired.
        ASSERT_TRUE(mRepository->DeleteDataSource(id, true));
        EXPECT_EQ(Manager()->GetParkedCount(), 1);
        EXPECT_EQ(OfSource(holder), Named("Holder"));
        EXPECT_EQ(record->mKind, kSymbolUserDataMeasurement);
        // The formula loses its source but keeps pointing to the record.
        EXPECT_EQ(Scope().GetLine(reader)->GetValidity() >= 2, read);
        EXPECT_EQ(Scope().GetLine(defining)->GetValidity() >= 2, read);
        EXPECT_TRUE(Scope().GetLine(reader)->GetSymbolList()->Contains(aloneRecord));
        // The definition of d keeps its dependency during the deletion; without it the restored
        // record could not bring the line back.
        EXPECT_TRUE(DependsOn(Scope().FindLocalSymbol("d"), aloneRecord, true));

        ASSERT_TRUE(mRepository->UndeleteDataSource(id));
        EXPECT_EQ(Manager()->FindBySourceId(id), record);
        EXPECT_EQ(Manager()->GetParkedCount(), 0);
        // The returning twin must not take the name from the source that holds it.
        EXPECT_EQ(Named("Holder")->mSourceId, holder->GetEUID());
        EXPECT_LT(Scope().GetLine(reader)->GetValidity(), 2)
            << "the restored record makes the formula usable";
        EXPECT_LT(Scope().GetLine(defining)->GetValidity(), 2);
    }
}

TEST_F(DataSourceSymbols, AFinalDeletionRetiresTheRecordAndDissolvesItsLink)
{
    StartParser();
    ZData::IDataSource* source = AddUserData(QStringLiteral("Speed"));
    ZCalcSymbol* record = OfSource(source);
    ASSERT_NE(record, nullptr);
    // The plain "Speed" of scope 1 is another symbol than the record "[Speed]"; the shared source
    // id is what lets LinkSymbol join them.
    ZCalcSymbol* assigned = mParser->GetScopeRegistry()->FindOrCreateSymbol("Speed", 1);
    ASSERT_NE(assigned, nullptr);
    assigned->mSourceId = source->GetEUID();
    ASSERT_TRUE(Manager()->LinkSymbol(assigned));
    EXPECT_EQ(record->mLink, assigned);
    EXPECT_EQ(assigned->mLink, record);
    const int reader = Line(QStringLiteral("2 * [Speed]"));
    const int defining = Line(QStringLiteral("d = 3 * [Speed]"));
    ASSERT_LT(Scope().GetLine(reader)->GetValidity(), 2);

    const QUuid id = source->GetEUID();
    // With false there is no way back: the record goes to the retired ones, not to the parked
    // ones, and the formulas have to let go of it.
    ASSERT_TRUE(mRepository->DeleteDataSource(id, false));
    // The formulas lose the source for good: the definition no longer lists it.
    EXPECT_GE(Scope().GetLine(reader)->GetValidity(), 2);
    EXPECT_GE(Scope().GetLine(defining)->GetValidity(), 2);
    EXPECT_FALSE(DependsOn(Scope().FindLocalSymbol("d"), record, true));
    EXPECT_FALSE(Scope().GetLine(reader)->GetSymbolList()->Contains(record))
        << "no formula keeps a record that is freed with the retired ones";
    // Both ends are cleared, since a link left on either side would point to a symbol that no
    // longer belongs to it.
    EXPECT_EQ(assigned->mLink, nullptr);
    EXPECT_EQ(record->mLink, nullptr);
    EXPECT_EQ(Named("Speed"), nullptr);
    EXPECT_EQ(Manager()->FindBySourceId(id), nullptr);
    EXPECT_EQ(Manager()->GetRetiredCount(), 1);
    EXPECT_EQ(Manager()->GetParkedCount(), 0);
    EXPECT_EQ(record->mSourceId, id) << "the retired record stays readable";

    // The rebuild frees the retired records, so the record must not be read from here on.
    EXPECT_TRUE(Manager()->Rebuild());
    EXPECT_EQ(Manager()->GetRetiredCount(), 0);
}

TEST_F(DataSourceSymbols, RebuildBindsTheMeasurementsAgainButNotTheConstants)
{
    StartParser();
    AddUserData(QStringLiteral("Typed"));
    AddConstant(QStringLiteral("g"), 9.81);
    // After the rebuild this pointer serves only for comparing addresses; the record behind it may
    // be gone.
    ZCalcSymbol* g = Named("g");
    ASSERT_NE(g, nullptr);
    const int reader = Line(QStringLiteral("2 * [g]"));
    Line(QStringLiteral("d = 3 * [g]"));
    EXPECT_TRUE(Manager()->Rebuild());
    // Constants come back only when the repository announces them: no formula keeps the old record.
    EXPECT_FALSE(Scope().GetLine(reader)->GetSymbolList()->Contains(g));
    EXPECT_FALSE(DependsOn(Scope().FindLocalSymbol("d"), g, true));
    EXPECT_NE(Named("Typed"), nullptr);
    EXPECT_EQ(Named("g"), nullptr);

    // Unlike a rebuild, this binds nothing again, so the measurement disappears as well.
    Manager()->ClearAll();
    EXPECT_EQ(Named("Typed"), nullptr);
}

TEST_F(DataSourceSymbols, AValueChangeSetsTheConstantBeforeTheScopesRecompute)
{
    StartParser();
    ZData::ISingleValueDataSource* constant = AddConstant(QStringLiteral("c"), 1.0);
    ASSERT_NE(constant, nullptr);
    ZCalcSymbol* record = Named("c");
    ASSERT_NE(record, nullptr);
    const int reader = Line(QStringLiteral("2 * [c]"));
    const int defining = Line(QStringLiteral("d = 3 * [c]"));
    // With c going from 1 to 4 the lines must give 2 * 4 = 8 and 3 * 4 = 12. Had the scopes
    // computed before the record took the new value, they would still show 2 and 3.
    ASSERT_EQ(constant->SetValue(ZStoredValue(4.0)), 0);
    EXPECT_EQ(record->mValue, 4.0);
    EXPECT_DOUBLE_EQ(Scope().GetLine(reader)->GetValue(), 8.0);
    EXPECT_DOUBLE_EQ(Scope().GetLine(defining)->GetValue(), 12.0);
}

// Formulas that compute a source are written in the source's base unit: a change of it marks the line
// of the main calculations that assigns the source's symbol, and no other.
TEST_F(DataSourceSymbols, ABaseUnitChangeMarksTheMainLineThatAssignsTheSource)
{
    const CalcTestUnits units;
    StartParser();
    ZData::ISingleValueDataSource* constant = mRepository->GetSingleValueDataSource(
        MakeConstant(QStringLiteral("k"), 2.0, true, QStringLiteral("x")).GetDataSourceID());
    ASSERT_NE(constant, nullptr);
    // The first formula of the new scope, hence index 0.
    ASSERT_EQ(mParser->ParseAndStoreExpression(QStringLiteral("kc = 2"), 1, -1, false, QUuid(), nullptr), 0);
    ZCalcSymbol* assigned = Scope().FindLocalSymbol("kc");
    ASSERT_NE(assigned, nullptr);
    // Makes kc the symbol that computes the constant k; the link between the two leads from a unit
    // change to the line to mark.
    assigned->mSourceId = constant->GetEUID();
    ASSERT_TRUE(Manager()->LinkSymbol(assigned));
    const int line = Scope().FindAssignment(assigned, true, nullptr);
    ASSERT_GE(line, 0);
    // Reads kc without assigning it, so it must stay unmarked.
    Line(QStringLiteral("2 * kc"));
    // Made after the lines are stored, so that their own changes are not recorded. As a local it
    // also goes before TearDown destroys the scope.
    ChangedLines changed(Scope());

    constant->SetUnit(CalcTestUnits::kCelsius);
    // One notification that names one line: neither a second message nor the reading line is
    // accepted.
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{line}}));

    // Without a link nothing is marked.
    changed.mNotifications.clear();
    // Both ends are cleared by hand, so kc no longer computes k; the constant m added next never
    // had a link.
    assigned->mLink = nullptr;
    Named("k")->mLink = nullptr;
    ZData::ISingleValueDataSource* other = mRepository->GetSingleValueDataSource(
        MakeConstant(QStringLiteral("m"), 2.0, true, QStringLiteral("y")).GetDataSourceID());
    ASSERT_NE(other, nullptr);
    other->SetUnit(CalcTestUnits::kCelsius);
    EXPECT_TRUE(changed.mNotifications.empty());
}

TEST_F(DataSourceSymbols, DataSetNameSubscriptionsAreCountedPerSourceAndDataSet)
{
    StartParser();
    // The concrete type is needed for creating data sets.
    auto* sensor = dynamic_cast<FakeSensorMeasurement*>(AddSensor(QStringLiteral("Sensor")));
    ASSERT_NE(sensor, nullptr);
    QUuid dataSetId = QUuid::createUuid();
    // A data set of a group that keeps its own name.
    ZDataSet* dataSet = sensor->GetOrCreateDataSet(12, 1, dataSetId);
    ASSERT_NE(dataSet, nullptr);
    const QUuid id = sensor->GetEUID();
    // A formula that reads the data set shows its name: its line is marked when the name changes.
    const int reader = Line(QStringLiteral("2 * [Sensor]"));
    // Reads the same sensor but not this data set, so a change of the data set's name must leave
    // it unmarked.
    Line(QStringLiteral("3 * [Sensor]"));
    Scope().GetLine(reader)->AddDataInput(0, id, 1);
    // Exchanges the empty data set id of the input for the real one; from then on the line depends
    // on this particular data set.
    Scope().GetLine(reader)->ReplaceDataInputDataSet(0, id, QUuid(), dataSetId);
    ChangedLines changed(Scope());

    // An unknown data set of a known source, then a known data set under an unknown source:
    // neither may leave an entry.
    Manager()->AddDataSetNameSubscription(id, QUuid::createUuid());
    Manager()->AddDataSetNameSubscription(QUuid::createUuid(), dataSetId);
    EXPECT_EQ(Manager()->GetDataSetNameSubscriptionCount(), 0) << "a data set that does not exist";
    EXPECT_FALSE(Manager()->ReleaseDataSetNameSubscription(id, dataSetId));

    Manager()->AddDataSetNameSubscription(id, dataSetId);
    // The second call raises the count of the same entry, so there is still one subscription,
    // which now takes two releases to end.
    Manager()->AddDataSetNameSubscription(id, dataSetId);
    EXPECT_EQ(Manager()->GetDataSetNameSubscriptionCount(), 1);
    // Gives false while a user remains: of two one is left, and the rename that follows is still
    // reported. The next release ends the subscription and gives true.
    EXPECT_FALSE(Manager()->ReleaseDataSetNameSubscription(id, dataSetId));
    dataSet->SetName(QStringLiteral("Renamed"));
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{reader}}));

    EXPECT_TRUE(Manager()->ReleaseDataSetNameSubscription(id, dataSetId));
    EXPECT_EQ(Manager()->GetDataSetNameSubscriptionCount(), 0);
    changed.mNotifications.clear();
    dataSet->SetName(QStringLiteral("Again"));
    EXPECT_TRUE(changed.mNotifications.empty());
    // Releasing more often than subscribing is harmless and gives false.
    EXPECT_FALSE(Manager()->ReleaseDataSetNameSubscription(id, dataSetId));
}

TEST_F(DataSourceSymbols, AReplacedSourceIsReplacedInTheFormulasThatReadIt)
{
    StartParser();
    ZData::IDataSource* from = AddUserData(QStringLiteral("Old"));
    ZData::IDataSource* to = AddUserData(QStringLiteral("New"));
    // Kept from before the replacement, as afterwards the formulas must no longer refer to it.
    ZCalcSymbol* replaced = OfSource(from);
    const int reader = Line(QStringLiteral("2 * [Old]"));
    Line(QStringLiteral("d = 3 * [Old]"));
    mRepository->ReplaceDataSource(from->GetEUID(), to->GetEUID(), 0);
    // The replacement takes the name over, and the formulas read it instead.
    ZCalcSymbol* replacement = OfSource(to);
    // A record of its own under the old name: the new source does not simply inherit the old
    // object, so the formulas had to be moved from one to the other.
    ASSERT_NE(replacement, nullptr);
    ASSERT_NE(replacement, replaced);
    EXPECT_EQ(replacement->mName, "[Old]");
    EXPECT_TRUE(Scope().GetLine(reader)->GetSymbolList()->Contains(replacement));
    EXPECT_FALSE(Scope().GetLine(reader)->GetSymbolList()->Contains(replaced));
    EXPECT_TRUE(DependsOn(Scope().FindLocalSymbol("d"), replacement, true));
    EXPECT_FALSE(DependsOn(Scope().FindLocalSymbol("d"), replaced, true));
}

TEST_F(DataSourceSymbols, UnitsRunsAndConversionsComeFromTheRepositoryElseFromTheProviders)
{
    const CalcTestUnits units;
    // The providers are registered with this instance, while Manager() still means the manager of
    // the fixture's own parser.
    ZCalcManager::CreateInstance();
    Log asked;
    NamingProvider provider(asked);
    ZCalcManager::GetInstance()->AddCalculationProvider(&provider);
    StartParser();
    auto* sensor = dynamic_cast<FakeSensorMeasurement*>(AddSensor(QStringLiteral("Sensor")));
    ASSERT_NE(sensor, nullptr);
    sensor->SetUnit(CalcTestUnits::kCelsius);
    QUuid runId = QUuid::createUuid();
    // Group 12 and number 3 are what GetDataSetGroup has to return below.
    ZDataSet* run = sensor->GetOrCreateDataSet(12, 3, runId);
    ASSERT_NE(run, nullptr);
    run->SetName(QStringLiteral("Run 7"));
    ZCalcSymbol* known = OfSource(sensor);
    ASSERT_NE(known, nullptr);
    // Binds a record to an id the repository does not know, which is the case where the providers
    // are asked.
    ASSERT_TRUE(
        Manager()->BindDataSourceSymbol(QStringLiteral("Outside"), provider.mId, kSymbolOtherMeasurement));
    ZCalcSymbol* outside = Named("Outside");
    ASSERT_NE(outside, nullptr);

    EXPECT_EQ(Manager()->GetSourceUnit(known), CalcTestUnits::kCelsius);
    EXPECT_EQ(Manager()->GetSourceUnit(outside), -1);
    EXPECT_EQ(Manager()->FindUnitByName(known, "K"), CalcTestUnits::kKelvin);
    // The repository knows the sensor but not this unit. The answer is final, and the provider is
    // not asked in its place.
    EXPECT_EQ(Manager()->FindUnitByName(known, "mK"), -1);
    EXPECT_EQ(Manager()->FindDataSetIdByName(known, "Run 7"), runId);
    EXPECT_TRUE(Manager()->FindDataSetIdByName(known, "Run 8").isNull());
    std::int32_t group = 0;
    std::int32_t number = 0;
    EXPECT_TRUE(ZCalcDataSourceManager::GetDataSetGroup(true, sensor->GetEUID(), runId, group, number));
    EXPECT_EQ(group, 12);
    EXPECT_EQ(number, 3);
    // The data set belongs to the provider, not to the sensor. As the source is known to the
    // repository, the question ends there.
    EXPECT_FALSE(
        ZCalcDataSourceManager::GetDataSetGroup(true, sensor->GetEUID(), provider.mDataSetId, group, number));
    EXPECT_TRUE(asked.empty()) << "sources of the repository are never offered to the providers";

    EXPECT_EQ(Manager()->FindUnitByName(outside, "K"), CalcTestUnits::kKelvin);
    EXPECT_EQ(Manager()->FindUnitByName(outside, "C"), -1);
    EXPECT_EQ(Manager()->FindDataSetIdByName(outside, "Run 7"), provider.mDataSetId);
    // The first argument decides whether providers may be asked. With false this call leaves no
    // entry, so the log below holds a single GetDataSetGroup from the next call.
    EXPECT_FALSE(
        ZCalcDataSourceManager::GetDataSetGroup(false, provider.mId, provider.mDataSetId, group, number));
    EXPECT_TRUE(
        ZCalcDataSourceManager::GetDataSetGroup(true, provider.mId, provider.mDataSetId, group, number));
    EXPECT_EQ(number, 7);
    // Two unit questions, for K and the refused C, then one for the run and one for the group.
    EXPECT_EQ(asked, (Log{"FindUnitByName", "FindUnitByName", "FindDataSetIdByName", "GetDataSetGroup"}));
    // No symbol or an empty name gives the same result as an unknown unit.
    EXPECT_EQ(Manager()->FindUnitByName(nullptr, "K"), -1);
    EXPECT_EQ(Manager()->FindUnitByName(known, ""), -1);
    EXPECT_TRUE(Manager()->FindDataSetIdByName(nullptr, "Run 7").isNull());

    // Conversions start from the source's base unit; an unknown source or unit leaves the value alone.
    ZData::ISingleValueDataSource* constant = mRepository->GetSingleValueDataSource(
        MakeConstant(QStringLiteral("k"), 2.0, true, QStringLiteral("x")).GetDataSourceID());
    ASSERT_NE(constant, nullptr);
    constant->SetUnit(CalcTestUnits::kCelsius);
    ASSERT_EQ(constant->GetBaseUnit(), CalcTestUnits::kCelsius);
    struct Case
    {
        QUuid id;
        std::int32_t unit;
        bool converted;
        double expected;
    };
    // From 2 degrees Celsius to Kelvin is 2 + 273.15 = 275.15. Converting to the base unit itself
    // succeeds and changes nothing, unlike the failing cases, which also keep 2 but return false.
    const Case cases[] = {
        {constant->GetEUID(), CalcTestUnits::kKelvin, true, 275.15},
        {constant->GetEUID(), CalcTestUnits::kCelsius, true, 2.0},
        {constant->GetEUID(), 65 * 256, false, 2.0},
        {provider.mId, CalcTestUnits::kKelvin, false, 2.0},
        {QUuid(), CalcTestUnits::kKelvin, false, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        // Set anew for each case, because the conversion overwrites its argument.
        double value = 2.0;
        EXPECT_EQ(ZCalcDataSourceManager::ConvertFromBaseUnit(c.id, c.unit, value), c.converted);
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
    // A formula reads the constant in the unit it names.
    mParser->ParseUtf8("[k (K)]", false);
    // The parser hands the expression over, so the test has to free it.
    std::unique_ptr<ZCalcExpression> expression(mParser->TakeExpression());
    ASSERT_NE(expression, nullptr);
    const std::uint8_t radians = 0;
    EXPECT_DOUBLE_EQ(EvaluateTreeOnce(&radians, expression->GetTree()).mY.GetValue(), 275.15);
    // Must come while the provider still exists, as the instance holds a pointer to it.
    ZCalcManager::DestroyInstance();
}

// The engine start makes the calculation manager after the repository: its data-source manager binds
// what is there and follows what comes, also after a reset of the calculations.
TEST_F(DataSourceSymbols, TheCalculationManagerFollowsTheRepository)
{
    // No StartParser here: the instance has a parser of its own, and this source is there before
    // it.
    ZData::IDataSource* before = AddSensor(QStringLiteral("Before"));
    ZCalcManager::CreateInstance();
    ZCalcManager* calculations = ZCalcManager::GetInstance();
    ASSERT_NE(calculations, nullptr);
    // Fetches the parser and its manager at every call, so no pointer from before the reset is
    // used after it.
    const auto find = [&](const char* name) {
        return calculations->GetParser()->GetDataSourceManager()->FindByName(name);
    };
    EXPECT_NE(find("[Before]"), nullptr);
    ZData::IDataSource* after = AddSensor(QStringLiteral("After"));
    EXPECT_NE(find("[After]"), nullptr);

    calculations->Reset();
    EXPECT_NE(find("[Before]"), nullptr);
    EXPECT_NE(find("[After]"), nullptr);
    // A rename after the reset shows that the manager not only found the sources again but also
    // still hears of their changes.
    after->SetLongName(QStringLiteral("Later"));
    EXPECT_NE(find("[Later]"), nullptr);

    // Sources that outlive the calculations no longer reach them.
    ZCalcManager::DestroyInstance();
    before->SetLongName(QStringLiteral("Gone"));
    EXPECT_TRUE(mRepository->DeleteDataSource(AddUserData(QStringLiteral("Typed"))->GetEUID(), false));
}

TEST_F(DataSourceSymbols, TheDetailedDumpListsMappedAndParkedRecords)
{
    StartParser();
    ZData::IDataSource* first = AddUserData(QStringLiteral("Mass"));
    // The second Mass becomes the detached record that the dump marks with a star.
    ZData::IDataSource* second = AddUserData(QStringLiteral("Mass"));
    ZData::IDataSource* gone = AddUserData(QStringLiteral("Gone"));
    ASSERT_TRUE(mRepository->DeleteDataSource(gone->GetEUID(), true));

    // Static, because a message handler is a plain function pointer and its lambda cannot capture
    // a local. The list outlives the test, so it is cleared before use.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler earlier = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines.append(text); });
    Manager()->DumpSymbols(true);
    // Put back before anything is checked, so that later messages go their normal way and do not
    // end up in the list.
    qInstallMessageHandler(earlier);

    const auto line = [](const char* prefix, int number, const ZData::IDataSource* source) {
        // The name and the id are filled in by one call, so a percent sign in a name would not be
        // taken for a place marker.
        return QStringLiteral("%1%2: [%3] ( stype = 10, ftype = 0, value = 0 ) ID = %4")
            .arg(QLatin1String(prefix))
            .arg(number)
            .arg(source->GetLongName(), source->GetEUID().toString());
    };
    // Mapped records come in id order; a detached one is marked.
    const bool firstComesFirst = first->GetEUID() < second->GetEUID();
    // The ids decide which Mass comes first: if the second has the smaller id, its line starts
    // with "*0" and the other with "1". The deleted records are numbered from 0 again.
    QStringList expected{QStringLiteral("# Mapped symbols found = 2")};
    expected << (firstComesFirst ? line("", 0, first) : line("*", 0, second))
             << (firstComesFirst ? line("*", 1, second) : line("", 1, first))
             << QStringLiteral("# Deleted symbols found = 1") << line("", 0, gone);
    // Compares the whole list, so an additional message or another order fails too.
    EXPECT_EQ(lines, expected);
}
