/*
 * Exercises the static functions of ZCalcRepositoryAccess, which stand between formulas and the
 * data sources they read or produce. Fake sources note the calls they receive in a log, and Take()
 * returns the entries since the last Take(), so a test can check both what was called and in what
 * order. Ids are looked up in the repository first, and registered providers are asked about ids
 * it does not know. The later tests parse real formulas with mParser and judge the answers by the
 * inputs collected and by the validity and flags of the result.
 */
#include "calc/CalcParserSetup.h"
#include "calc/CalcSourceFakes.h"
#include "calc/CalcTestRuns.h"
#include "calc/CalcTestUnits.h"
#include "calc/ZCalcManager.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "core/format/ZNumberFormatter.h"
#include "data/NeutralCalculationExpression.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sources/ZSingleValueBinding.h"
#include "support/FakeSensorMeasurement.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using Log = CalcSourceLog;

// A formula as the data sources see it: only whether it has a tree and its model-range flags matter.
class FakeFormula : public NeutralCalculationExpression
{
public:
    bool IsDefined() const override { return mDefined; }
    // Writes both flags even when it returns false, so a caller has to check the return value
    // before it relies on them.
    bool GetRangeInfo(bool& continuous, bool& infiniteBound) const override
    {
        continuous = mContinuous;
        infiniteBound = mInfinite;
        return mIsRange;
    }

    bool mDefined = true;
    bool mIsRange = false;
    bool mContinuous = false;
    bool mInfinite = false;
};

// Answers for the ids it was told about and notes every question.
class FakeProvider : public ICalculationProvider
{
public:
    // The log is held by reference and shared by several providers. One list therefore shows the
    // order of questions across them, with the name as a prefix to tell who was asked; the log
    // must outlive the provider.
    FakeProvider(std::string name, Log& log) : mName(std::move(name)), mLog(log) {}

    bool GetSourceType(const QUuid& id, int& type) override
    {
        // Logged before the id is compared, here and in the methods below, so that a provider that
        // was asked and declined shows up too.
        mLog.push_back(mName + ".GetSourceType");
        if (id != mId)
            return false;
        type = mType;
        return true;
    }
    bool FindUnitByName(const QUuid& id, const QString& unitName, int& unitCode) override
    {
        mLog.push_back(mName + ".FindUnitByName(" + unitName.toStdString() + ")");
        // An unknown unit is declined in the same way as an unknown id, and unitCode is then left
        // as it was.
        if (id != mId || !mUnits.contains(unitName))
            return false;
        unitCode = mUnits.value(unitName);
        return true;
    }
    bool FindDataSetIdByName(const QUuid& id, const QString& runName, QUuid& dataSetId) override
    {
        mLog.push_back(mName + ".FindDataSetIdByName(" + runName.toStdString() + ")");
        if (id != mId || !mRunNames.contains(runName))
            return false;
        dataSetId = mRunNames.value(runName);
        return true;
    }
    bool GetDataSetGroup(const QUuid& id, const QUuid& dataSetId, int& group, int& groupNumber) override
    {
        mLog.push_back(mName + ".GetDataSetGroup");
        if (id != mId || !mGroups.contains(dataSetId))
            return false;
        // A data set's place is stored as a pair, the group first and the number within it second:
        // {1, 3} is group 1, number 3.
        group = mGroups.value(dataSetId).first;
        groupNumber = mGroups.value(dataSetId).second;
        return true;
    }
    bool GetDataSetIdByGroup(const QUuid& id, int groupKind, int groupNumber, QUuid& dataSetId) override
    {
        mLog.push_back(mName + ".GetDataSetIdByGroup(" + std::to_string(groupKind) + "," +
                       std::to_string(groupNumber) + ")");
        if (id != mId)
            return false;
        // Answers with the same data set for any group and number. Whether the right place was
        // asked for can be seen from the arguments in the log.
        dataSetId = mDataSetId;
        return true;
    }
    bool GetRunInfo(const QUuid& id, int& runCount, bool& sourceFlag) override
    {
        mLog.push_back(mName + ".GetRunInfo");
        if (id != mId)
            return false;
        runCount = mRuns;
        sourceFlag = mFlag;
        return true;
    }
    // Neither this nor the next method writes to the log, so a question of these two kinds would
    // go unnoticed by the tests.
    bool GetFunctionNames(QList<ZCalcFunctionName>&) override { return false; }
    bool RecalculateSource(const QUuid&) override { return false; }

    std::string mName;
    Log& mLog;
    // Null until a test sets it, so a new provider declines every id made by createUuid().
    QUuid mId;
    int mType = 0;
    int mRuns = 0;
    bool mFlag = false;
    // Returned for a group and number, whereas mRunNames gives ids for names. A test can give the
    // two different values to tell which way an id was found.
    QUuid mDataSetId;
    QMap<QString, int> mUnits;
    QMap<QString, QUuid> mRunNames;
    QMap<QUuid, QPair<int, int>> mGroups;
};

} // namespace

// Adds nothing to the repository fixture; it just gives the tests a suite name of their own.
class RepositoryAccess : public CalcRepositoryFixture
{
};

TEST_F(RepositoryAccess, SourcesAreFoundAndDescribedByKind)
{
    using Kind = DataMeasSourceType;
    ZData::IDataSource* sensor = AddSensor(QStringLiteral("Sensor"), 2);
    ZData::IDataSource* constant = Source(MakeConstant(QStringLiteral("c"), 1.5));
    ZData::IDataSource* immediate = AddImmediate(QStringLiteral("i"));
    ZData::IDataSource* calculation = AddCalculation(QStringLiteral("Calc"), 3);
    FakeCalculationMeasurement* parameter =
        AddCalculation(QStringLiteral("P"), 1, Kind::RunParameterCalculation);
    // Makes this source report the flag next to its count: it has a single data set, yet the table
    // expects true, whereas the plain calculation with three data sets expects false.
    parameter->mTracksRuns = true;
    ZData::IDataSource* range = AddModelRange(QStringLiteral("x"));
    struct Case
    {
        const char* name;
        ZData::IDataSource* source;
        int type;
        int dataSets;
        bool flag;
        int resultCode;
        bool isMeasurement;
        bool isModelRange;
    } cases[] = {
        {"sensor", sensor, Kind::SensorMeasurement, 2, true, 0, true, false},
        {"constant", constant, Kind::ExperimentalConstant, 0, false, 0, false, false},
        {"immediate", immediate, Kind::ImmediateCalculation, 0, false, 1, false, false},
        {"calculation", calculation, Kind::Calculation, 3, false, 2, true, false},
        {"run parameter", parameter, Kind::RunParameterCalculation, 1, true, 0, true, false},
        {"model range", range, Kind::ModelRange, 0, false, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.source, nullptr);
        const QUuid id = c.source->GetEUID();
        EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(id), c.source);
        int type = -1;
        EXPECT_TRUE(ZCalcRepositoryAccess::GetDataSourceTypeOf(id, type));
        EXPECT_EQ(type, c.type);
        // Starts as the opposite of the expected value, so a call that forgets to write the flag
        // fails. isRange is prepared in the same way further down.
        bool flag = !c.flag;
        EXPECT_EQ(ZCalcRepositoryAccess::GetDataSetCountOf(id, flag), c.dataSets);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(ZCalcRepositoryAccess::GetCalculationResultCode(id, false), c.resultCode);
        // Passing true moves a code other than zero up by three: 1, 2 and 3 become 4, 5 and 6.
        // Zero, for sources without a calculated result of this sort, stays zero.
        EXPECT_EQ(ZCalcRepositoryAccess::GetCalculationResultCode(id, true),
                  c.resultCode ? c.resultCode + 3 : 0);
        bool isRange = !c.isModelRange;
        EXPECT_EQ(ZCalcRepositoryAccess::IsModelRangeDataMeasurement(c.source, isRange), c.isMeasurement);
        // The range flag has a meaning just for measurements. For other sources the function
        // returns false and the value is not examined.
        if (c.isMeasurement) {
            EXPECT_EQ(isRange, c.isModelRange);
        }
    }

    // Nobody knows the id: neutral answers, and with no provider only the repository is asked.
    const QUuid unknown = QUuid::createUuid();
    int type = 7;
    bool flag = true;
    bool isRange = true;
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(unknown), nullptr);
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(QUuid()), nullptr);
    EXPECT_FALSE(ZCalcRepositoryAccess::GetDataSourceTypeOf(unknown, type));
    EXPECT_EQ(ZCalcRepositoryAccess::GetDataSetCountOf(unknown, flag), 0);
    // For an unknown id the count is 0 and the flag is actively reset from true. The range check
    // below behaves differently: given no source, it leaves its output alone.
    EXPECT_FALSE(flag);
    EXPECT_EQ(ZCalcRepositoryAccess::GetCalculationResultCode(unknown, true), 0);
    EXPECT_FALSE(ZCalcRepositoryAccess::IsModelRangeDataMeasurement(nullptr, isRange));
    EXPECT_TRUE(isRange);
}

TEST_F(RepositoryAccess, ValuesAreFormattedWithTheSourcesOwnFormat)
{
    ZData::IDataSource* calculation = AddCalculation(QStringLiteral("Calc"));
    ZNumberFormatter twoDecimals;
    ASSERT_TRUE(twoDecimals.SetFixedDecimals(2));
    calculation->SetNumberFormatter(twoDecimals);
    // Serves as a counter-check: the text must differ from the four-decimal form, so the
    // comparison cannot pass with a formatter that ignores its setting.
    ZNumberFormatter fourDecimals;
    ASSERT_TRUE(fourDecimals.SetFixedDecimals(4));

    ZNumberFormatter copy;
    EXPECT_TRUE(ZCalcRepositoryAccess::GetNumberFormatterOf(calculation->GetEUID(), copy));
    QString text;
    EXPECT_TRUE(ZCalcRepositoryAccess::FormatValueWithSourceFormat(calculation->GetEUID(), 3.14159, text));
    EXPECT_EQ(text, twoDecimals.FormatValue(3.14159));
    EXPECT_EQ(text, copy.FormatValue(3.14159));
    EXPECT_NE(text, fourDecimals.FormatValue(3.14159));

    // A failed call must not touch the caller's text, so it is filled in advance and compared
    // afterwards.
    text = QStringLiteral("kept");
    EXPECT_FALSE(ZCalcRepositoryAccess::GetNumberFormatterOf(QUuid::createUuid(), copy));
    EXPECT_FALSE(ZCalcRepositoryAccess::FormatValueWithSourceFormat(QUuid::createUuid(), 1.0, text));
    EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST_F(RepositoryAccess, ChoosingBetweenAStoredIdAndTheSymbolsOwn)
{
    const QUuid speed = AddCalculation(QStringLiteral("Speed"))->GetEUID();
    const QUuid other = AddCalculation(QStringLiteral("Other"))->GetEUID();
    // The choice depends on names: an id counts when its source is called like the symbol, here
    // Speed. The result is 1 for the stored id, 2 for the symbol's own id and 0 for neither.
    ZCalcSymbol symbol("Speed");
    struct Case
    {
        const char* name;
        QUuid stored;
        QUuid own;
        int choice;
    } cases[] = {
        {"stored id carries the name", speed, other, 1},
        {"only the symbol's own source does", other, speed, 2},
        {"neither does", other, other, 0},
        {"both unknown", QUuid::createUuid(), QUuid(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        symbol.mSourceId = c.own;
        EXPECT_EQ(ZCalcRepositoryAccess::ChooseDataSourceId(c.stored, &symbol), c.choice);
    }
    // Both ids lead to the existing source Speed, but an empty symbol name matches nothing, so the
    // answer is 0. The same holds without a symbol.
    ZCalcSymbol nameless("");
    nameless.mSourceId = speed;
    EXPECT_EQ(ZCalcRepositoryAccess::ChooseDataSourceId(speed, &nameless), 0);
    EXPECT_EQ(ZCalcRepositoryAccess::ChooseDataSourceId(speed, nullptr), 0);
}

TEST_F(RepositoryAccess, ReleasedSourcesLoseTheirFormulaAndComeBackWhenRestored)
{
    FakeFormula formula;
    FakeCalculationMeasurement* calculation = AddCalculation(QStringLiteral("Calc"));
    const QUuid id = calculation->GetEUID();
    ZCalcRepositoryAccess::AttachExpression(calculation, &formula);
    // Throws away the entry made by attaching, so that the next Take() shows the effect of the
    // release alone.
    calculation->Take();

    EXPECT_TRUE(ZCalcRepositoryAccess::ReleaseDataSource(id, true));
    // The formula is taken off the source as part of the release. Otherwise the source, which the
    // repository keeps for a later restore, would go on pointing at a formula that may be gone by
    // then.
    EXPECT_EQ(calculation->Take(), (Log{"SetExpression(none,1,0)"}));
    EXPECT_EQ(calculation->GetExpression(), nullptr);
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(id), nullptr);

    // The pointer comparison shows that the same object comes back, not a new one under the old
    // id.
    EXPECT_EQ(ZCalcRepositoryAccess::RestoreDataSource(id), calculation);
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(id), calculation);
    // Only a deleted source comes back.
    EXPECT_EQ(ZCalcRepositoryAccess::RestoreDataSource(id), nullptr);
    EXPECT_FALSE(ZCalcRepositoryAccess::UndeleteDataSourceById(QUuid::createUuid()));
    EXPECT_FALSE(ZCalcRepositoryAccess::ReleaseDataSource(QUuid(), true));

    // Sources that compute nothing are deleted as the repository decides, without any formula call.
    const QUuid typed = MakeUserEntered(QStringLiteral("Typed")).GetDataSourceID();
    EXPECT_TRUE(ZCalcRepositoryAccess::ReleaseDataSource(typed, true));
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(typed), nullptr);
    EXPECT_TRUE(ZCalcRepositoryAccess::UndeleteDataSourceById(typed));
    const QUuid sensor = AddSensor(QStringLiteral("Sensor"), 0)->GetEUID();
    // The repository refuses to delete a sensor, so the function reports false and the source can
    // still be found.
    EXPECT_FALSE(ZCalcRepositoryAccess::ReleaseDataSource(sensor, true));
    EXPECT_NE(ZCalcRepositoryAccess::FindDataSource(sensor), nullptr);
    // Covers the restore as well: nothing has been logged since the release, so a restored source
    // does not get its formula back and the caller has to attach it again.
    EXPECT_TRUE(calculation->Take().empty());
}

TEST_F(RepositoryAccess, ResultSourcesAreMadeByResultKind)
{
    using Kind = DataMeasSourceType;
    // The rows show an order of decisions. A data-set result, or flag 0x80 in its place, gives a
    // calculation, and the parameter kind then selects the type: 7 and 9 a run parameter, 8 and 10
    // a trial parameter. Without either, the parameter kind has no effect: kind 9 with flag 0x2 is
    // a model range and with 0x1 a single value.
    struct Case
    {
        const char* name;
        int parameterKind;
        std::uint32_t flags;
        bool dataSetResult;
        int type;
    } cases[] = {
        {"data-set result", 0, 0, true, Kind::Calculation},
        {"run parameter", 9, 0, true, Kind::RunParameterCalculation},
        {"run parameter, assigned", 7, 0x80, false, Kind::RunParameterCalculation},
        {"trial parameter", 8, 0, true, Kind::TrialParameterCalculation},
        {"trial parameter, assigned", 10, 0, true, Kind::TrialParameterCalculation},
        {"flag 0x80", 0, 0x80, false, Kind::Calculation},
        {"model range", 9, 0x2, false, Kind::ModelRange},
        {"single value", 9, 0x1, false, Kind::ImmediateCalculation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the register flag. Since it is false the repository does not take
        // the source, and the unique_ptr has to free it.
        std::unique_ptr<ZData::IDataSource> made(ZCalcRepositoryAccess::CreateCalculationDataSource(
            QStringLiteral("r"), c.parameterKind, nullptr, c.flags, c.dataSetResult, false));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetDataSourceType(), c.type);
        EXPECT_EQ(made->GetLongName(), QStringLiteral("r"));
        // Without the register flag the source is the caller's, not the repository's.
        EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(made->GetEUID()), nullptr);
    }
}

TEST_F(RepositoryAccess, RegisteredResultSourcesGiveTheirIdToTheAssignedSymbol)
{
    std::unique_ptr<ZCalcExpression> assignment = Parse("v = 2 * 3");
    ASSERT_NE(assignment, nullptr);
    ZCalcNode* root = assignment->GetTree();
    // The rest of the test needs the assignment at the root, because it is the symbol on this node
    // that receives the id of a registered source.
    ASSERT_EQ(root->mKind, kNodeAssignment);
    ZCalcSymbol* target = root->GetSymbol();
    ASSERT_NE(target, nullptr);

    // A constant result is offered to the new single value, which may refuse it.
    root->mState = 1;
    root->mCachedValue = 6.0;
    ZData::IDataSource* made =
        ZCalcRepositoryAccess::CreateCalculationDataSource(QStringLiteral("v"), 0, root, 0, false, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(made->GetEUID()), made);
    EXPECT_EQ(target->mSourceId, made->GetEUID());
    EXPECT_EQ(dynamic_cast<FakeImmediate*>(made)->Take(), (Log{"SetValue(6.000000)"}));

    // A root that assigns nothing leaves every symbol alone.
    std::unique_ptr<ZCalcExpression> plain = Parse("v + 1");
    ASSERT_NE(plain, nullptr);
    // Made without the register flag and registered by the separate call that follows. Doing it in
    // two steps shows that the second call returns the source's id.
    ZData::IDataSource* second = ZCalcRepositoryAccess::CreateCalculationDataSource(
        QStringLiteral("w"), 0, plain->GetTree(), 0, true, false);
    EXPECT_EQ(ZCalcRepositoryAccess::RegisterCalculationDataSource(second, plain->GetTree()),
              second->GetEUID());
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(second->GetEUID()), second);
    // Still the id from the first registration, although v occurs in the second formula too: being
    // read there does not make it the target.
    EXPECT_EQ(target->mSourceId, made->GetEUID());
    EXPECT_TRUE(ZCalcRepositoryAccess::RegisterCalculationDataSource(nullptr, root).isNull());

    // A second source under an id the repository already holds is not taken, and the target keeps
    // pointing at the source that holds the id.
    std::unique_ptr<ZData::IDataSource> twin(
        mRepository->CreateCalculationMeasurement(QStringLiteral("twin"), 1007, second->GetEUID()));
    ASSERT_NE(twin, nullptr);
    // The assignment root is passed on purpose: had the twin been accepted, v would now carry its
    // id, which the next check would notice.
    EXPECT_TRUE(ZCalcRepositoryAccess::RegisterCalculationDataSource(twin.get(), root).isNull());
    EXPECT_EQ(target->mSourceId, made->GetEUID());
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(second->GetEUID()), second);
}

TEST_F(RepositoryAccess, FormulasAreAttachedByKind)
{
    FakeFormula formula;
    FakeCalculationMeasurement* calculation = AddCalculation(QStringLiteral("Calc"));
    FakeModelRange* range = AddModelRange(QStringLiteral("x"));
    FakeImmediate* immediate = AddImmediate(QStringLiteral("i"));

    ZCalcRepositoryAccess::AttachExpression(calculation, &formula);
    ZCalcRepositoryAccess::AttachExpression(range, &formula);
    ZCalcRepositoryAccess::AttachExpression(immediate, &formula);
    // Has no source to act on and must simply return; the logs compared below show no trace of it.
    ZCalcRepositoryAccess::AttachExpression(nullptr, &formula);
    EXPECT_EQ(calculation->Take(), (Log{"SetExpression(formula,1,0)"}));
    EXPECT_EQ(range->Take(), (Log{"SetExpression(formula,1,0)"}));
    EXPECT_EQ(immediate->Take(), (Log{"SetExpression(formula,1,0)"}));
    EXPECT_EQ(calculation->GetExpression(), &formula);

    // Attaching by id passes other flags than attaching by pointer, 0 and 1 instead of 1 and 0,
    // and the last argument asks for a recalculation straight afterwards. The formula must be in
    // place first, which is why the order of the two log entries matters.
    EXPECT_EQ(ZCalcRepositoryAccess::AttachExpressionById(calculation->GetEUID(), &formula, true),
              calculation);
    EXPECT_EQ(calculation->Take(), (Log{"SetExpression(formula,0,1)", "Recalculate(1)"}));
    EXPECT_EQ(ZCalcRepositoryAccess::AttachExpressionById(calculation->GetEUID(), &formula, false),
              calculation);
    EXPECT_EQ(calculation->Take(), (Log{"SetExpression(formula,0,1)"}));
    // A model range takes the formula with the flags 1 and 1 and logs no recalculation, although
    // one is asked for. The single value below behaves alike.
    EXPECT_EQ(ZCalcRepositoryAccess::AttachExpressionById(range->GetEUID(), &formula, true), range);
    EXPECT_EQ(range->Take(), (Log{"SetExpression(formula,1,1)"}));
    EXPECT_EQ(ZCalcRepositoryAccess::AttachExpressionById(immediate->GetEUID(), &formula, true), immediate);
    EXPECT_EQ(immediate->Take(), (Log{"SetExpression(formula,1,1)"}));

    // Sources that compute nothing and unknown ids take no formula.
    const QUuid sensor = AddSensor(QStringLiteral("Sensor"), 0)->GetEUID();
    EXPECT_EQ(ZCalcRepositoryAccess::AttachExpressionById(sensor, &formula, true), nullptr);
    EXPECT_EQ(ZCalcRepositoryAccess::AttachExpressionById(QUuid::createUuid(), &formula, true), nullptr);

    // A formula without a tree hides the source it is attached to, whatever its kind.
    calculation->SetVisible(true);
    ZData::IDataSource* sensorSource = ZCalcRepositoryAccess::FindDataSource(sensor);
    sensorSource->SetVisible(true);
    FakeFormula empty;
    empty.mDefined = false;
    ZCalcRepositoryAccess::AttachExpression(calculation, &empty);
    ZCalcRepositoryAccess::AttachExpression(sensorSource, &empty);
    EXPECT_FALSE(calculation->IsVisible());
    EXPECT_FALSE(sensorSource->IsVisible());
    // No formula at all differs from a formula without a tree: the source is told to drop the one
    // it has.
    ZCalcRepositoryAccess::AttachExpression(range, nullptr);
    EXPECT_EQ(range->Take(), (Log{"SetExpression(none,1,0)"}));
}

TEST_F(RepositoryAccess, CalculationSourcesAreToldWhatConcernsTheirKind)
{
    using Kind = DataMeasSourceType;
    FakeCalculationMeasurement* calculation = AddCalculation(QStringLiteral("Calc"));
    FakeCalculationMeasurement* parameter =
        AddCalculation(QStringLiteral("P"), 0, Kind::TrialParameterCalculation);
    FakeModelRange* range = AddModelRange(QStringLiteral("x"));
    FakeImmediate* immediate = AddImmediate(QStringLiteral("i"));
    const QUuid sensor = AddSensor(QStringLiteral("Sensor"), 0)->GetEUID();
    const QUuid unknown = QUuid::createUuid();

    // Each source gets the same five calls whatever its kind. The logs afterwards show which of
    // them were passed on, so a function that forwards to the wrong kind leaves an extra entry.
    for (const QUuid& id : {calculation->GetEUID(), parameter->GetEUID(), range->GetEUID(),
                            immediate->GetEUID(), sensor, unknown}) {
        // The sensor exists but computes nothing, and the last id belongs to no source at all.
        // Both must get the same refusal.
        const bool computed = id != sensor && id != unknown;
        EXPECT_EQ(ZCalcRepositoryAccess::NotifyCalculationChanged(id), computed);
        ZCalcRepositoryAccess::StopCalculationThreads(id);
        ZCalcRepositoryAccess::RecalculateDataSource(id);
        ZCalcRepositoryAccess::UpdateModelRange(id);
        // The return value is true for the two calculation measurements alone, and they are also
        // the ones that log a tester value.
        EXPECT_EQ(ZCalcRepositoryAccess::PassTesterValue(2.5, id),
                  id == calculation->GetEUID() || id == parameter->GetEUID());
    }
    // The entries stand in the order of the calls in the loop. UpdateModelRange leaves no entry
    // here, just as stopping and recalculating leave none in the log of the model range.
    const Log measured = {"ExpressionChanged", "StopCalculations", "Recalculate(0)", "TesterValue(2.500000)"};
    EXPECT_EQ(calculation->Take(), measured);
    EXPECT_EQ(parameter->Take(), measured);
    EXPECT_EQ(range->Take(), (Log{"ExpressionChanged", "RefreshRange"}));
    EXPECT_EQ(immediate->Take(), (Log{"ExpressionChanged"}));
}

TEST_F(RepositoryAccess, HandingOverDetachesTheFormulaAndRenamesTheTaker)
{
    using Kind = DataMeasSourceType;
    FakeCalculationMeasurement* giver = AddCalculation(QStringLiteral("Old"));
    FakeCalculationMeasurement* taker = AddCalculation(QStringLiteral("Taker"));
    const QUuid takerId = taker->GetEUID();

    EXPECT_TRUE(ZCalcRepositoryAccess::HandOverDataSource(giver->GetEUID(), takerId, QStringLiteral("New"),
                                                          101, false));
    // The giver hears of the taker's id and the new type first and loses its formula after that,
    // so it still has the formula while it handles the announcement.
    EXPECT_EQ(giver->Take(), (Log{"TypeChanging(" + IdText(takerId) + ",101)", "SetExpression(none,1,0)"}));
    EXPECT_EQ(taker->GetLongName(), QStringLiteral("New"));
    // With the last argument true the taker keeps its name: it remains "New" and the offered
    // "Kept" is ignored.
    EXPECT_TRUE(ZCalcRepositoryAccess::HandOverDataSource(giver->GetEUID(), takerId, QStringLiteral("Kept"),
                                                          1007, true));
    EXPECT_EQ(taker->GetLongName(), QStringLiteral("New"));
    giver->Take();

    // Parameter calculations and sources that compute nothing are not handed over.
    FakeCalculationMeasurement* parameter =
        AddCalculation(QStringLiteral("P"), 0, Kind::RunParameterCalculation);
    EXPECT_FALSE(ZCalcRepositoryAccess::HandOverDataSource(parameter->GetEUID(), takerId, QStringLiteral("X"),
                                                           0, false));
    // The empty log shows that the refusal comes before anything is done to the source; it is
    // neither told of a new type nor stripped of its formula.
    EXPECT_TRUE(parameter->Take().empty());
    EXPECT_FALSE(ZCalcRepositoryAccess::HandOverDataSource(QUuid::createUuid(), takerId, QStringLiteral("X"),
                                                           0, false));
    EXPECT_EQ(taker->GetLongName(), QStringLiteral("New"));

    EXPECT_TRUE(ZCalcRepositoryAccess::SetDataSourceLongName(takerId, QStringLiteral("Renamed")));
    EXPECT_EQ(taker->GetLongName(), QStringLiteral("Renamed"));
    EXPECT_FALSE(ZCalcRepositoryAccess::SetDataSourceLongName(QUuid::createUuid(), QStringLiteral("x")));
}

TEST_F(RepositoryAccess, TypeAndUnitAreCopiedWhenTheTargetAcceptsThem)
{
    FakeCalculationMeasurement* custom = AddCalculation(QStringLiteral("Custom"));
    // Together with plain this covers two ways of holding a unit: here a type with a unit name
    // given as free text, there a type with a base unit code. A copy has to carry over whichever
    // the source uses.
    custom->SetGenericTypeWithCustomUnit(1000, QStringLiteral("widgets"), false);
    FakeCalculationMeasurement* plain = AddCalculation(QStringLiteral("Plain"));
    plain->SetGenericTypeAndBaseUnit(5, UnitCode::Seconds, true, false);

    FakeCalculationMeasurement* target = AddCalculation(QStringLiteral("Target"));
    EXPECT_TRUE(ZCalcRepositoryAccess::CopyTypeAndUnit(custom->GetEUID(), target));
    EXPECT_EQ(target->GetGenericType(), 1000);
    EXPECT_EQ(target->GetUnitName(), QStringLiteral("widgets"));
    // Copies onto the same target again, so the type and unit left by the first copy have to give
    // way to the new ones.
    EXPECT_TRUE(ZCalcRepositoryAccess::CopyTypeAndUnit(plain->GetEUID(), target));
    EXPECT_EQ(target->GetGenericType(), 5);
    EXPECT_EQ(target->GetBaseUnit(), UnitCode::Seconds);

    // A target that refuses keeps what it has; the copy still counts as done.
    FakeCalculationMeasurement* refusing = AddCalculation(QStringLiteral("Refusing"));
    // Makes the source turn down a new type or unit. The comparison with the type read beforehand
    // shows that nothing was changed.
    refusing->mAccepts = false;
    const int before = refusing->GetGenericType();
    EXPECT_TRUE(ZCalcRepositoryAccess::CopyTypeAndUnit(plain->GetEUID(), refusing));
    EXPECT_EQ(refusing->GetGenericType(), before);

    EXPECT_FALSE(ZCalcRepositoryAccess::CopyTypeAndUnit(QUuid::createUuid(), target));
    EXPECT_FALSE(ZCalcRepositoryAccess::CopyTypeAndUnit(plain->GetEUID(), nullptr));
}

TEST_F(RepositoryAccess, DataInputsAreCollectedOncePerSourceUnitAndRun)
{
    std::vector<QUuid> runs;
    FakeSensorMeasurement* sensor = AddSensor(QStringLiteral("Temperature"), 0);
    AddRuns(*sensor, 2, &runs);
    const QUuid id = sensor->GetEUID();
    const CalcTestUnits units;
    const CalcTestRuns names({QStringLiteral("Run 1"), QStringLiteral("Run 2")});
    sensor->SetUnit(CalcTestUnits::kCelsius);
    mParser.GetDataSourceManager()->BindDataSourceSymbol(QStringLiteral("Temperature"), id,
                                                         kSymbolSensorMeasurement);

    // Five references but three different inputs: the two plain ones share the sensor's unit and
    // the current run, the one in K differs in unit, and the two for Run 2 differ from the first
    // in the data set.
    std::unique_ptr<ZCalcExpression> expression = Parse(
        "[Temperature] + [Temperature] * [Temperature (K)] - [Temperature, Run 2] + [Temperature, Run 2]");
    ASSERT_NE(expression, nullptr);
    // A validity below 2 counts as usable throughout these tests. Checking it here keeps a formula
    // that failed to parse from looking like a fault in the collecting.
    ASSERT_LT(expression->GetStatus().mValidity, 2);
    const ZCalcNodeList& references = expression->GetReferences();
    ASSERT_EQ(references.Count(), 5);

    QList<ZCalcDataInput*> inputs;
    // Left in the list to show that collecting starts afresh: three inputs are expected
    // afterwards, not four.
    inputs.append(new ZCalcDataInput);
    ZCalcRepositoryAccess::CollectDataInputs(references, inputs);
    ASSERT_EQ(inputs.size(), 3);
    struct Expected
    {
        int unit;
        QUuid dataSet;
    } expected[] = {{CalcTestUnits::kCelsius, QUuid()},
                    {CalcTestUnits::kKelvin, QUuid()},
                    {CalcTestUnits::kCelsius, runs[1]}};
    for (int i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inputs[i]->mSourceId, id);
        EXPECT_EQ(inputs[i]->mUnit, expected[i].unit);
        EXPECT_EQ(inputs[i]->mDataSetId, expected[i].dataSet);
        EXPECT_EQ(inputs[i]->mColumn, -1);
        EXPECT_FALSE(inputs[i]->mExplicit);
    }
    std::vector<int> indices;
    for (int i = 0; i < references.Count(); ++i) {
        // Collecting also writes to the nodes: the state becomes 3 and mInputIndex tells each
        // reference which entry of the list to read.
        EXPECT_EQ(references.At(i)->mState, 3);
        indices.push_back(references.At(i)->mInputIndex);
    }
    // Sorted because the order of the references is of no concern here. What counts is how often
    // each input is used: the first twice, the one in K once, the one for Run 2 twice.
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<int>{0, 0, 1, 2, 2}));

    // References without a source id are left alone and add nothing.
    ZCalcNode loose(kNodeReference);
    ZCalcNodeList alone;
    alone.Append(&loose);
    ZCalcRepositoryAccess::CollectDataInputs(alone, inputs);
    // The three inputs from the first call are gone, because the list is cleared even when the new
    // references add nothing.
    EXPECT_TRUE(inputs.isEmpty());
    EXPECT_EQ(loose.mState, 0);
}

TEST_F(RepositoryAccess, ProvidersAnswerForUnknownIdsInRegistrationOrder)
{
    Log asked;
    FakeProvider first("first", asked);
    FakeProvider second("second", asked);
    FakeProvider third("third", asked);
    ZCalcManager* manager = ZCalcManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    for (FakeProvider* provider : {&first, &second, &third})
        manager->AddCalculationProvider(provider);
    // Adding a provider a second time has no effect: the list below has three entries, with first
    // still in front.
    manager->AddCalculationProvider(&first);
    ASSERT_EQ(manager->GetCalculationProviders(),
              (std::vector<ICalculationProvider*>{&first, &second, &third}));
    const QUuid external = QUuid::createUuid();
    second.mId = external;
    second.mType = 1007;
    second.mRuns = 4;
    second.mFlag = true;
    // Both second and third know the id but give different answers. The checks expect those of
    // second, because it was registered earlier and the search ends at the first provider that
    // answers.
    third.mId = external;
    third.mType = 1000;
    third.mRuns = 9;

    int type = 0;
    EXPECT_TRUE(ZCalcRepositoryAccess::GetDataSourceTypeOf(external, type));
    EXPECT_EQ(type, 1007);
    bool flag = false;
    EXPECT_EQ(ZCalcRepositoryAccess::GetDataSetCountOf(external, flag), 4);
    EXPECT_TRUE(flag);
    // The name third does not appear, which proves that the search stopped, and first is asked
    // anew for each question although it declined before.
    EXPECT_EQ(asked,
              (Log{"first.GetSourceType", "second.GetSourceType", "first.GetRunInfo", "second.GetRunInfo"}));
    asked.clear();

    // Ids the repository knows never reach the providers.
    const QUuid known = AddCalculation(QStringLiteral("Calc"), 2)->GetEUID();
    EXPECT_TRUE(ZCalcRepositoryAccess::GetDataSourceTypeOf(known, type));
    EXPECT_EQ(ZCalcRepositoryAccess::GetDataSetCountOf(known, flag), 2);
    EXPECT_TRUE(asked.empty());

    // A run of a source only a provider knows is found, placed and named by the provider.
    const QUuid run = QUuid::createUuid();
    // Deliberately not the id under which "Run 3" is known by name. When the collected input has
    // this one, it must have come from the question by group and number.
    third.mDataSetId = run;
    third.mRunNames.insert(QStringLiteral("Run 3"), QUuid::createUuid());
    // The parser turns the id found by name into this place, and the place is what the later
    // search by group uses.
    third.mGroups.insert(third.mRunNames.value(QStringLiteral("Run 3")), {1, 3});
    // Takes the id away from second, so that each question has to travel the whole way to third.
    second.mId = QUuid();
    mParser.GetDataSourceManager()->BindDataSourceSymbol(QStringLiteral("Outside"), external,
                                                         kSymbolOtherMeasurement);
    std::unique_ptr<ZCalcExpression> expression = Parse("[Outside, Run 3]");
    ASSERT_NE(expression, nullptr);
    // Parsing asks three questions in a fixed order: the id for the run's name, the place of that
    // id, and the run count. With one provider that answers, standing last, each question produces
    // three entries.
    EXPECT_EQ(asked,
              (Log{"first.FindDataSetIdByName(Run 3)", "second.FindDataSetIdByName(Run 3)",
                   "third.FindDataSetIdByName(Run 3)", "first.GetDataSetGroup", "second.GetDataSetGroup",
                   "third.GetDataSetGroup", "first.GetRunInfo", "second.GetRunInfo", "third.GetRunInfo"}));
    asked.clear();
    QList<ZCalcDataInput*> inputs;
    ZCalcRepositoryAccess::CollectDataInputs(expression->GetReferences(), inputs);
    ASSERT_EQ(inputs.size(), 1);
    EXPECT_EQ(inputs[0]->mDataSetId, run);
    EXPECT_EQ(asked, (Log{"first.GetDataSetIdByGroup(1,3)", "second.GetDataSetIdByGroup(1,3)",
                          "third.GetDataSetIdByGroup(1,3)"}));
    // The inputs left on the list belong to the caller, who has to delete them.
    qDeleteAll(inputs);

    manager->RemoveCalculationProvider(&third);
    EXPECT_EQ(manager->GetCalculationProviders(), (std::vector<ICalculationProvider*>{&first, &second}));
    // With second no longer answering to this id and third removed, nobody knows it any more.
    EXPECT_FALSE(ZCalcRepositoryAccess::GetDataSourceTypeOf(external, type));

    // Without a calculation manager there is nobody to ask.
    manager->AddCalculationProvider(&third);
    // Leaves manager pointing at a destroyed object, so it must not be used from here on. The
    // provider that knew the id was registered again just before, so the refusals below are due to
    // the absent manager.
    ZCalcManager::DestroyInstance();
    asked.clear();
    EXPECT_FALSE(ZCalcRepositoryAccess::GetDataSourceTypeOf(external, type));
    EXPECT_EQ(ZCalcRepositoryAccess::GetDataSetCountOf(external, flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_TRUE(asked.empty());
}

TEST_F(RepositoryAccess, SemanticAnalysisSeesRunCountsSourceFlagsAndRangeFlags)
{
    ZCalcDataSourceManager* names = mParser.GetDataSourceManager();
    const QUuid a = AddCalculation(QStringLiteral("A"), 2)->GetEUID();
    const QUuid b = AddCalculation(QStringLiteral("B"), 2)->GetEUID();
    const QUuid single = AddCalculation(QStringLiteral("S"), 1)->GetEUID();
    names->BindDataSourceSymbol(QStringLiteral("A"), a, kSymbolOtherMeasurement);
    names->BindDataSourceSymbol(QStringLiteral("B"), b, kSymbolOtherMeasurement);
    names->BindDataSourceSymbol(QStringLiteral("S"), single, kSymbolOtherMeasurement);
    // Two inputs with several runs each and none chosen cannot be paired; one of them alone can.
    EXPECT_EQ(Parse("[A] + [B]")->GetStatus().mValidity, 42);
    EXPECT_LT(Parse("[A] + [S]")->GetStatus().mValidity, 2);

    // An input that follows the runs reports the source flag.
    FakeCalculationMeasurement* tracking = AddCalculation(QStringLiteral("T"), 1);
    tracking->mTracksRuns = true;
    names->BindDataSourceSymbol(QStringLiteral("T"), tracking->GetEUID(), kSymbolOtherMeasurement);
    EXPECT_NE(Parse("[T] * 2")->GetStatus().mFlags & 0x40, 0u);
    // S has the same number of data sets as T and differs in not following the runs, so the bit
    // 0x40 must come from that setting and not from the count.
    EXPECT_EQ(Parse("[S] * 2")->GetStatus().mFlags & 0x40, 0u);

    // A model range passes on the flags its own formula reports.
    FakeModelRange* range = AddModelRange(QStringLiteral("x"));
    names->BindDataSourceSymbol(QStringLiteral("x"), range->GetEUID(), kSymbolModelRangeMeasurement);
    FakeFormula formula;
    formula.mIsRange = true;
    formula.mContinuous = true;
    formula.mInfinite = true;
    // The range has no formula yet and so has nothing to report. This is the starting point
    // against which the flags below are compared.
    EXPECT_EQ(Parse("[x] * 2")->GetStatus().mFlags & 0x30, 0u);
    // Attached directly to the range, without the repository access. The range keeps a pointer, so
    // the changes to formula below take effect without attaching it again.
    range->SetExpression(&formula, true, false);
    EXPECT_EQ(Parse("[x] * 2")->GetStatus().mFlags & 0x30, 0x30u);
    formula.mInfinite = false;
    // Of the two bits, 0x20 disappears together with the infinite bound and 0x10 stays for the
    // continuous range. The formula is parsed anew for each check, since the flags are gathered
    // during parsing.
    EXPECT_EQ(Parse("[x] * 2")->GetStatus().mFlags & 0x30, 0x10u);
}
