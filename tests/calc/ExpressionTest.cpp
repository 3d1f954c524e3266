/*
 * Takes formulas through analysis, binding to data sources, evaluation, changed settings and
 * release, and checks the status codes, inputs and repository contents left behind. The fixture
 * supplies the parsed or analysed expression, and CreateDataSource then binds its inputs to
 * measurements. For a formula such as "A - avg(A)", control also runs through an internal
 * expression whose hidden measurement becomes a further input of the parent. The repository is
 * shared state, so whether an expression releases, forgets or registers its source decides what a
 * later lookup by id finds. When CreateDataSource returns true, the new source is the caller's to
 * hold until it is registered.
 */
#include "calc/CalcSourceFakes.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcInternalExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/language/ZCalcSymbolList.h"
#include "core/events/ZEventHandlerHost.h"
#include "data/NeutralCalculationExpression.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A reader with a number of points whose every column reads the point's index.
class IndexReader : public ICalcInputReader
{
public:
    explicit IndexReader(std::uint32_t count) : mCount(count) {}
    // Does not compare the index with mCount. The evaluation has to do that through GetPointCount,
    // which is why index 4 on a reader of four points can be expected to fail.
    int ReadValue(std::int32_t, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        value = ZStoredValue(static_cast<double>(pointIndex));
        return 0;
    }
    std::uint32_t GetPointCount() const override { return mCount; }

    std::uint32_t mCount;
};

// Notes every change event of a calculation face.
class ChangeRecorder : public ZEventHandlerHost
{
public:
    explicit ChangeRecorder(ZCalculationSupport::ICalculationExpression& face)
    {
        face.ExpressionChanged.AddHandler(MakeDelegate(this, &ChangeRecorder::OnChanged));
    }
    void OnChanged(ZCalculationSupport::ICalculationExpression&, ZExpressionChangedEventArgs& args)
    {
        // Copies the fields out of the arguments, so that a test can compare them after the event
        // call has returned.
        mEvents.push_back({args.mReason, args.mValueChanged, args.mEventFlag});
    }
    struct Event
    {
        int reason;
        bool valueChanged;
        bool eventFlag;
        // Lets EXPECT_EQ compare whole vectors, which checks the number and order of the events
        // along with their fields.
        bool operator==(const Event& other) const
        {
            return reason == other.reason && valueChanged == other.valueChanged &&
                   eventFlag == other.eventFlag;
        }
    };
    std::vector<Event> mEvents;
};

// Leaves the data set id and the explicit flag as the default constructor sets them.
ZCalcDataInput Input(const QUuid& source, int unit, int column)
{
    ZCalcDataInput input;
    input.mSourceId = source;
    input.mUnit = unit;
    input.mColumn = column;
    return input;
}

} // namespace

using ExpressionTest = CalcExpressionFixture;

TEST_F(ExpressionTest, EvaluationNeedsACellAndAPointInsideTheInputs)
{
    const ZCalcExpression empty;
    EXPECT_EQ(empty.GetStatus().mValidity, 4);
    EXPECT_FALSE(empty.HasTree());

    // Has a tree but has not been through analysis, so the refusal with status 4 cannot be put
    // down to a missing tree. The 7.0 in the output shows that a refused evaluation writes
    // nothing.
    ZCalcExpression unanalysed(ZCalcExpressionSettings(), CreateNode(kNodeNumber), ZCalcExpressionStatus());
    ZStoredValue out(7.0);
    EXPECT_EQ(unanalysed.EvaluateAt(ZStoredValue(1.0), out), 4);
    EXPECT_EQ(out.GetValue(), 7.0) << "left untouched";

    std::unique_ptr<ZCalcExpression> expression = Analysed("3 + x");
    // Checked first because the table below is about the point index, and its statuses would mean
    // nothing if evaluation were already refused for want of a cell.
    ASSERT_NE(expression->GetAngleModeCell(), nullptr);
    IndexReader reader(4);
    const std::vector<ZStoredValue> values{ZStoredValue(2.0)};
    struct Case
    {
        const char* name;
        std::uint32_t index;
        ICalcInputReader* reader;
        const std::vector<ZStoredValue>* values;
        int status;
    };
    // With a reader, the index must be below its point count: of four points, 3 is accepted and 4
    // gives status 5. Without a reader, the one-element vector can serve point 0, while index 1
    // gives 5, as does having neither source of values.
    const Case cases[] = {
        {"last point of the reader", 3, &reader, nullptr, 0},
        {"index equal to the point count", 4, &reader, nullptr, 5},
        {"first point from the value vector", 0, nullptr, &values, 0},
        {"second point without a reader", 1, nullptr, &values, 5},
        {"nothing to read", 0, nullptr, nullptr, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The -1 marks tell a refused point from a computed one: with any status other than 0, y
        // must still hold its mark.
        ZCalcValuePair pair{ZStoredValue(-1.0), ZStoredValue(-1.0)};
        EXPECT_EQ(expression->EvaluatePoint(QUuid(), c.index, c.reader, c.values, false, pair), c.status);
        if (c.status != 0) {
            EXPECT_EQ(pair.y.GetValue(), -1.0);
        }
    }

    // The root of a negative number counts as a successful evaluation. The status is 0 and the
    // value is a real NaN, neither empty nor imaginary, so a caller cannot detect this case from
    // the status alone.
    std::unique_ptr<ZCalcExpression> imaginary = Analysed("sqrt(-4)");
    ZStoredValue root;
    EXPECT_EQ(imaginary->EvaluateAt(ZStoredValue(4.0), root), 0);
    EXPECT_FALSE(root.IsImaginary());
    EXPECT_FALSE(root.IsEmpty());
    EXPECT_TRUE(std::isnan(root.GetValue()));
}

// The steps build on one another on a single expression. The first half ends with no inputs and an
// independent column of -1, and the second half starts again from a fresh input.
TEST_F(ExpressionTest, ExplicitInputsFollowTheIndependentColumn)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid set1 = QUuid::createUuid();
    const QUuid set2 = QUuid::createUuid();
    ZCalcExpression expression;
    // Index 0 equals the count of an empty expression, so this adds an input. Unit -1 and the
    // explicit flag are set by AddDataInput itself, since the call passes neither.
    expression.AddDataInput(0, a, 2);
    EXPECT_EQ(expression.GetDataInputCount(), 1);
    ZCalcDataInput first;
    ASSERT_TRUE(expression.GetDataInput(0, first));
    EXPECT_EQ(first.mSourceId, a);
    EXPECT_EQ(first.mUnit, -1);
    EXPECT_EQ(first.mColumn, 2);
    EXPECT_TRUE(first.mExplicit);
    EXPECT_FALSE(expression.GetDataInput(1, first));

    // An index below the count only moves the independent column.
    expression.AddDataInput(0, b, 5);
    // The source passed with that call is not taken over: for the same column 5, the removals
    // below are refused for b and accepted for a.
    EXPECT_EQ(expression.GetDataInputCount(), 1);
    EXPECT_EQ(expression.GetIndependentColumn(), 5);

    struct Removal
    {
        const char* name;
        int index;
        QUuid source;
        int column;
        int countAfter;
    };
    // The rows share one expression, so the removal that succeeds has to come last. Index, source
    // and independent column must all match, and the column is now 5, not the 2 the input was
    // added with.
    const Removal removals[] = {
        {"another column than the independent one", 0, a, 2, 1},
        {"an input of another source", 0, b, 5, 1},
        {"past the inputs", 3, a, 5, 1},
        {"the independent input", 0, a, 5, 0},
    };
    for (const Removal& r : removals) {
        SCOPED_TRACE(r.name);
        expression.RemoveDataInput(r.index, r.source, r.column);
        EXPECT_EQ(expression.GetDataInputCount(), r.countAfter);
    }
    EXPECT_EQ(expression.GetIndependentColumn(), -1);

    expression.AddDataInput(0, a, 1);
    // The third argument is the data set the input is expected to hold at present. The first call
    // names the wrong source, and the second expects set2 where the input still has a null id, so
    // both are ignored. The later call expects the null id, matches, and stores set2.
    expression.ReplaceDataInputDataSet(0, b, QUuid(), set1);
    expression.ReplaceDataInputDataSet(0, a, set2, set1);
    ZCalcDataInput input;
    expression.GetDataInput(0, input);
    EXPECT_TRUE(input.mDataSetId.isNull()) << "another source or data set changes nothing";
    expression.ReplaceDataInputDataSet(0, a, QUuid(), set2);
    expression.GetDataInput(0, input);
    EXPECT_EQ(input.mDataSetId, set2);

    ZCalcDataInput other = Input(b, -1, 9);
    ZCalcDataInput extra = Input(b, -1, 11);
    // Two columns are offered to an expression with one input. It takes 9 from the first entry,
    // and 11 is left over without an input being added for it.
    expression.CopyDataInputColumns({&other, &extra});
    expression.GetDataInput(0, input);
    EXPECT_EQ(input.mColumn, 9);
    EXPECT_EQ(input.mSourceId, a) << "only the column is taken over";

    // The list goes in with an entry for column 11 and comes out with a single entry for column 9,
    // so GetDataInputs sets the list's content instead of appending to it.
    QList<ZCalcDataInput*> copies{new ZCalcDataInput(extra)};
    expression.GetDataInputs(copies);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0]->mColumn, 9);
    QList<ZCalcDataInput*> selected;
    expression.AddDataInputsTo(selected);
    EXPECT_EQ(selected.size(), 1);
    // The entries in both lists belong to the caller, not to the expression, and have to be
    // deleted here.
    qDeleteAll(copies);
    qDeleteAll(selected);
}

// An aggregate that makes up the whole formula is bound as the expression's own transform. As one
// operand among others, it moves to an internal expression, and the parent reads that expression's
// hidden measurement as a second input beside A.
TEST_F(ExpressionTest, AnAggregateCombinedWithFurtherDataGetsAnInternalExpression)
{
    std::unique_ptr<ZCalcExpression> alone = Analysed("avg(A)");
    EXPECT_FALSE(alone->CreateDataSource(true)) << "registered: no source handed to the caller";
    EXPECT_NE(alone->GetDataSource(), nullptr);
    EXPECT_EQ(alone->GetTransformCount(), 1);
    EXPECT_EQ(alone->GetInternalExpressionCount(), 0);
    EXPECT_EQ(InputSources(*alone), std::vector<QUuid>{mSensor->GetEUID()});
    EXPECT_NE(alone->GetBoundTransform(), nullptr);

    std::unique_ptr<ZCalcExpression> combined = Analysed("A - avg(A)");
    EXPECT_TRUE(combined->CreateDataSource(false));
    std::unique_ptr<ZData::IDataSource> owned(combined->GetDataSource());
    ASSERT_EQ(combined->GetInternalExpressionCount(), 1);
    ZCalcInternalExpression* internal = combined->GetInternalExpression(0);
    // Copied by value because the internal expression must not be used after Clear, while its id
    // is still needed for the last lookup.
    const QUuid hiddenId = internal->GetDataSourceId();
    ASSERT_FALSE(hiddenId.isNull());
    ZData::IDataSource* hidden = mRepository->GetDataSource(hiddenId);
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^internal__avg_[0-9a-f]+$"))
                    .match(hidden->GetLongName())
                    .hasMatch())
        << hidden->GetLongName().toStdString();
    EXPECT_FALSE(hidden->IsVisible());
    EXPECT_TRUE(hidden->IsHidden());
    // Values run from the sensor through the internal expression into its hidden source, and from
    // there into the parent. A is also an operand in its own right, so the sensor appears among
    // the inputs of both.
    EXPECT_EQ(InputSources(*combined), (std::vector<QUuid>{mSensor->GetEUID(), hiddenId}));
    EXPECT_EQ(InputSources(*internal), std::vector<QUuid>{mSensor->GetEUID()});
    ASSERT_NE(internal->GetBoundTransform(), nullptr);
    EXPECT_EQ(internal->GetBoundTransform()->GetDataSourceId(), hiddenId);
    EXPECT_EQ(internal->GetValidity(), combined->GetStatus().mValidity);

    // The parent lets go of its internal expressions, and they of their hidden sources.
    combined->Clear(true);
    EXPECT_EQ(mRepository->GetDataSource(hiddenId), nullptr);
}

TEST_F(ExpressionTest, SettingsChangeTheMeaningOnlyOfAngleDependentFormulas)
{
    struct Case
    {
        const char* formula;
        bool toDegrees;
        bool toTM;
        bool answer;
        bool angleChanged;
        bool valueChanged;
        double value;
    };
    // Turning degrees on moves sin(30) from about -0.988, the sine of 30 radians, to 0.5, and sets
    // both out flags. The row that turns TM on returns true although neither flag is set, so the
    // return value is not simply a summary of the two flags.
    const Case cases[] = {
        {"sin(30)", true, false, true, true, true, 0.5},
        {"sin(30)", false, false, false, false, false, std::sin(30.0)},
        {"2 * 3", true, false, false, false, false, 6.0},
        {"2 * 3", false, true, true, false, false, 6.0},
        {"A - avg(A)", true, false, false, false, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        std::unique_ptr<ZCalcExpression> expression = Analysed(c.formula);
        std::unique_ptr<ZData::IDataSource> owned;
        if (expression->CreateDataSource(false))
            owned.reset(expression->GetDataSource());
        // Declared after the expression, so the recorders are destroyed before the internal
        // expressions they listen to. They are held by pointer because the handler is bound to a
        // recorder's address, which must not move when the vector grows.
        std::vector<std::unique_ptr<ChangeRecorder>> recorders;
        for (int i = 0; i < expression->GetInternalExpressionCount(); ++i)
            recorders.push_back(std::make_unique<ChangeRecorder>(*expression->GetInternalExpression(i)));
        ZCalcExpressionSettings settings;
        settings.mUsesDegrees = c.toDegrees;
        settings.mUsesTM = c.toTM;
        // Set in each row to show that ApplySettings does not take over the decimal comma,
        // although it does store the degrees setting.
        settings.mUsesDecimalComma = true;
        // The starting values are chosen so that flags left unwritten would be noticed: a row
        // expecting a changed angle fails if the false stays, and a row expecting an unchanged
        // value fails if the true stays.
        bool angleChanged = false;
        bool valueChanged = true;
        EXPECT_EQ(expression->ApplySettings(settings, true, angleChanged, valueChanged), c.answer);
        EXPECT_EQ(angleChanged, c.angleChanged);
        EXPECT_EQ(valueChanged, c.valueChanged);
        EXPECT_NEAR(expression->GetStatus().mValue, c.value, 1e-12);
        EXPECT_EQ(expression->GetSettings().mUsesDegrees, c.toDegrees);
        EXPECT_FALSE(expression->GetSettings().mUsesDecimalComma);
        ASSERT_NE(expression->GetAngleModeCell(), nullptr);
        // The stored setting and the cell can differ. "2 * 3" records that degrees are on, yet its
        // cell stays zero because no angle in the formula depends on it.
        EXPECT_EQ(*expression->GetAngleModeCell() != 0, c.angleChanged && c.toDegrees);
        // Runs for the formula with an aggregate. Its internal expression must raise exactly one
        // event, with reason 4 and the event flag set, even though the parent reports neither a
        // changed angle nor a changed value.
        for (const auto& recorder : recorders)
            EXPECT_EQ(recorder->mEvents, (std::vector<ChangeRecorder::Event>{{4, false, true}}));
    }
}

TEST_F(ExpressionTest, AnAssignmentKeptAsTextBecomesABadAssignment)
{
    struct Case
    {
        bool keepParameterType;
        int validity;
        int validityAfter;
        int resultTypeAfter;
    };
    // A starting validity of 0 turns into 21 whether or not the parameter type is to be kept, and
    // the result type then has to stay what it was before the conversion. Validities 48 and 49
    // survive when the type is kept, and set the result type to 9 and 10.
    const Case cases[] = {{false, 0, 21, 4}, {true, 48, 48, 9}, {true, 49, 49, 10}, {true, 0, 21, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validity);
        std::unique_ptr<ZCalcExpression> expression = Analysed("y = 2 * 3");
        ZCalcSymbol* y = expression->GetAssignedSymbol();
        ASSERT_NE(y, nullptr);
        expression->CollectDependencies();
        // Forces the starting validity through the status reference, since the formula itself
        // parses the same way in each row. It has to be set before the conversion, which picks the
        // new validity and result type from it.
        expression->GetStatus().mValidity = c.validity;
        const int resultType = expression->GetStatus().mResultType;
        expression->ConvertToText(c.keepParameterType);
        const ZCalcNode* root = expression->GetTree();
        ASSERT_EQ(root->mKind, kNodeBadAssignment);
        EXPECT_EQ(root->GetSymbol(), y);
        EXPECT_EQ(y->mBody, nullptr) << "the symbol lost its definition";
        ASSERT_NE(root->mRight, nullptr);
        EXPECT_EQ(root->mRight->mKind, kNodeExpressionString);
        // The text begins directly after the equals sign, so the leading space is part of it. That
        // makes six characters, the same number that is expected in mGap[3].
        EXPECT_EQ(root->mRight->mText.value_or(""), " 2 * 3");
        EXPECT_EQ(root->mRight->mGap[3], 6);
        EXPECT_EQ(expression->GetStatus().mValidity, c.validityAfter);
        EXPECT_EQ(expression->GetStatus().mResultType,
                  c.validityAfter == 21 ? resultType : c.resultTypeAfter);
    }
}

TEST_F(ExpressionTest, AParameterMeasurementDecidesAnOpenResultType)
{
    FakeCalculationMeasurement* parameter =
        AddCalculation(QStringLiteral("P"), 1, DataMeasSourceType::RunParameterCalculation);
    struct Case
    {
        const char* formula;
        bool toText;
        int resultType;
    };
    // A stored result type of 0 is still open. Asked with true, the expression settles it from the
    // formula and its parameter measurement: an assignment gives 9, even after it has become text,
    // and "1 + 1" gives 7. Asked with false, it reports the stored 0.
    const Case cases[] = {{"p = 1", false, 9}, {"p = 1", true, 9}, {"1 + 1", false, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        std::unique_ptr<ZCalcExpression> parsed = Analysed(c.formula);
        if (c.toText)
            parsed->ConvertToText(false);
        ZCalcExpressionStatus status = parsed->GetStatus();
        status.mResultType = 0;
        ZCalcExpression expression(parsed->GetSettings(), parsed->GetTree(), status, parameter->GetEUID());
        // The new expression has taken over the tree, so the parsed one must let go of it.
        // Otherwise both would own the same nodes when they are destroyed.
        parsed->ReplaceTree(nullptr);
        EXPECT_EQ(expression.GetResultTypeFor(true), c.resultType);
        EXPECT_EQ(expression.GetResultTypeFor(false), 0);
        // The line does not own the parameter measurement.
        expression.ForgetDataSource();
    }
}

TEST(ExpressionStatus, SourceCategoryAndUnknownCharacterFollowTheStatusBits)
{
    struct Case
    {
        const char* name;
        std::uint32_t flags;
        std::uint32_t types;
        int category;
    };
    // Type bits combine. 0x820001 holds the sensor bit 0x20000 and the user-entered bit 0x800000
    // and gives 10, so sensor data decides there. 0x800001 has no sensor bit and gives 2, with or
    // without flag 0x400000.
    const Case cases[] = {
        {"no data", 0x2, 0x0, 4},
        {"model range", 0x2, 0x1, 7},
        {"one referenced model range", 0x0, 0x80009, 3},
        {"flag 0x40", 0x40, 0x1, 1},
        {"sensor data only", 0x0, 0x20001, 10},
        {"independent data only", 0x0, 0x40001, 7},
        {"user-entered data only", 0x0, 0x800001, 2},
        {"every reference selects a data set, with sensor data", 0x400000, 0x820001, 10},
        {"every reference selects a data set, user data only", 0x400000, 0x800001, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZCalcExpressionStatus status;
        status.mFlags = c.flags;
        status.mTypeFlags = c.types;
        EXPECT_EQ(SourceCategoryOf(&status), c.category);
    }
    // A missing status falls into the same category as sensor data, so a caller cannot tell the
    // two apart by this number.
    EXPECT_EQ(SourceCategoryOf(nullptr), 10);

    ZCalcExpressionStatus status;
    // The text is one character with code 0x19, which is 25. It stays the same while the validity
    // changes: 4 reports no unknown character, and 7 yields the code.
    status.mText = std::string(1, '\x19');
    int code = -1;
    status.mValidity = 4;
    EXPECT_FALSE(UnknownCharacterCodeOf(&status, code));
    status.mValidity = 7;
    EXPECT_TRUE(UnknownCharacterCodeOf(&status, code));
    EXPECT_EQ(code, 25);
    EXPECT_EQ(UnknownCharacterOf(&status), QChar(25));
    EXPECT_EQ(UnknownCharacterOf(nullptr), QChar());

    // The sums fit arguments that stand for the bits 1, 2, 4 and 8 in order: 1 + 2 + 8 is 11, and
    // 2 + 4 is 6. The MathML flags follow the same pattern from 0x1000 upwards, so the second and
    // third together give 0x6000.
    EXPECT_EQ(ZCalcParserLib::TextFlagsOf(true, true, false, true), 11);
    EXPECT_EQ(ZCalcParserLib::TextFlagsOf(false, true, true, false), 6);
    EXPECT_EQ(ZCalcParserLib::MathMLFlagsOf(false, true, true), 0x6000);
    EXPECT_EQ(ZCalcParserLib::MathMLFlagsOf(true, false, false), 0x1000);
}

TEST_F(ExpressionTest, OldDataSourcesAreReleasedAsTheTransactionKindSays)
{
    struct Case
    {
        int kind;
        bool released;
        bool restorable;
    };
    // Kinds 1, 2 and 3 take the source out of the repository, but after kind 1 it cannot be
    // restored. Kinds 0 and 4 leave it in place, so restoring is not tried for them.
    const Case cases[] = {
        {0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}, {4, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each row needs its own measurement, because an earlier row may have released the one it
        // used.
        const QUuid id = AddCalculation(QStringLiteral("Old"), 1)->GetEUID();
        ZCalcExpression expression;
        // The expression is empty and not bound to this source: the release works on the id passed
        // in, not on the expression's own source.
        expression.ReleaseOldDataSource(id, c.kind);
        EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(id) == nullptr, c.released);
        if (c.released) {
            EXPECT_EQ(ZCalcRepositoryAccess::RestoreDataSource(id) != nullptr, c.restorable);
        }
    }
    ZCalcExpression nothing;
    // Kind 1 would release a source, but a null id names none, so the call has to come back
    // without doing anything.
    nothing.ReleaseOldDataSource(QUuid(), 1);
}

// The release happens in the destructor and depends on the kind of source behind the id. A
// calculated measurement leaves the repository with its expression, while one with typed-in data
// stays, even though the expression was bound to it in the same way.
TEST_F(ExpressionTest, ADeletedExpressionReleasesOnlyASourceComputedFromIt)
{
    ZData::IDataSource* typed = Source(MakeUserEntered(QStringLiteral("Typed")));
    ASSERT_NE(typed, nullptr);
    struct Case
    {
        const char* name;
        ZData::IDataSource* source;
        bool released;
    };
    const Case cases[] = {
        {"a calculated measurement", AddCalculation(QStringLiteral("C"), 1), true},
        {"a run-parameter calculation",
         AddCalculation(QStringLiteral("P"), 1, DataMeasSourceType::RunParameterCalculation), true},
        {"a typed-in measurement a line names", typed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = c.source->GetEUID();
        auto expression = std::make_unique<ZCalcExpression>(
            ZCalcExpressionSettings(), CreateNode(kNodeNumber), ZCalcExpressionStatus(), id);
        EXPECT_EQ(expression->GetDataSource(), c.source);
        expression.reset();
        // A released calculation can be brought back.
        EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(id) == nullptr, c.released);
        if (c.released) {
            EXPECT_NE(ZCalcRepositoryAccess::RestoreDataSource(id), nullptr);
        }
    }
}

TEST_F(ExpressionTest, CompletingTheBindingsAttachesTheFormulaToItsSource)
{
    FakeCalculationMeasurement* calculation = AddCalculation(QStringLiteral("Twice"), 1);
    NeutralCalculationExpression face;
    struct Case
    {
        QUuid id;
        bool bound;
    };
    const Case cases[] = {{calculation->GetEUID(), true}, {QUuid(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        std::unique_ptr<ZCalcExpression> parsed = Parse("2 * A");
        ZCalcExpression expression(parsed->GetSettings(), parsed->GetTree(), parsed->GetStatus());
        parsed->ReplaceTree(nullptr);
        // Takes away the face the previous row attached, so that the check below shows this row's
        // work. After the last row, which binds nothing, the calculation no longer points at the
        // local face.
        calculation->SetExpression(nullptr, false, false);
        expression.SetDataSource(c.id, false);
        ZCalcSemanticChecker checker;
        PrepareChecker(checker);
        EXPECT_EQ(expression.CompleteBindings(&checker, true, &face), c.bound);
        EXPECT_EQ(calculation->GetExpression() == &face, c.bound);
        EXPECT_EQ(InputSources(expression),
                  c.bound ? std::vector<QUuid>{mSensor->GetEUID()} : std::vector<QUuid>{});
        // Dependencies come from the formula, not from the binding. The row without a source
        // therefore also lists one for A, although it has no inputs.
        ASSERT_NE(expression.GetDependencyList(), nullptr);
        EXPECT_EQ(expression.GetDependencyList()->Count(), 1);
        EXPECT_TRUE(expression.HasDependencies());
        // Without this, the destructor would release the calculation, which the next row still
        // uses.
        expression.ForgetDataSource();
    }
}

TEST_F(ExpressionTest, ASymbolThatGoesAwayLeavesItsReferencesMarked)
{
    struct Case
    {
        const char* name;
        bool dataSourceSymbol;
        bool keepRunSelectors;
        int validity;
        int mark;
        bool detached;
    };
    // Losing a data-source symbol gives validity 33 and mark 4, and the reference drops the symbol
    // unless the run selectors are to be kept. Losing a scope's symbol gives validity 1 and mark
    // 2, and the reference still points at it.
    const Case cases[] = {
        {"a data-source symbol", true, false, 33, 4, true},
        {"a data-source symbol keeping its selectors", true, true, 33, 4, false},
        {"a symbol of a scope", false, false, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZCalcExpression> expression = Analysed("2 * A");
        ZCalcNode* reference = expression->GetTree()->mRight;
        ZCalcSymbol* symbol = reference->GetSymbol();
        ASSERT_NE(symbol, nullptr);
        // The formula's A is a data-source symbol. Changing its scope kind to 1 lets the same
        // reference stand in for one to a scope's symbol.
        if (!c.dataSourceSymbol)
            symbol->mScopeKind = 1;
        expression->MarkSymbolUnresolved(symbol, c.keepRunSelectors);
        EXPECT_EQ(expression->GetStatus().mValidity, c.validity);
        EXPECT_EQ(expression->GetStatus().mResultType, 0);
        EXPECT_EQ(reference->mState, c.mark);
        EXPECT_EQ(reference->GetSymbol() == nullptr, c.detached);
        // The symbol can still be used here although the reference may have dropped it, so the
        // reference does not own it. Its kind goes back to 4 so that the change does not carry
        // over.
        symbol->mScopeKind = 4;
    }
    std::unique_ptr<ZCalcExpression> expression = Analysed("2 * 3");
    // With no symbol given and no reference in the formula to mark, the status still changes to
    // validity 1.
    expression->MarkSymbolUnresolved(nullptr, false);
    EXPECT_EQ(expression->GetStatus().mValidity, 1);
}

TEST_F(ExpressionTest, AConstantAssignmentTakesItsNewValueIntoTheTarget)
{
    // The constant has to exist before the formula is analysed, so that k resolves to it and the
    // first value comes out as 2 * 3 = 6.
    ZCalcSymbol* k = mParser.GetScopeRegistry()->GetOrCreateContainer(1, true)->FindOrCreateSymbol("k");
    k->mKind = kSymbolConstant;
    k->mValue = 2.0;
    std::unique_ptr<ZCalcExpression> expression = Analysed("c = k * 3");
    ZCalcSymbol* c = expression->GetAssignedSymbol();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(expression->GetStatus().mValue, 6.0);
    // The reference to k forgets the value it held, as a changed symbol's references do.
    k->mValue = 5.0;
    // A new value in the symbol is not enough, because nodes remember constant values. Without
    // this step the update could still answer with the 6 worked out from the old k.
    ClearConstantCaches(expression->GetTree());
    ZCalcNode* reference = expression->GetTree()->mRight->mLeft;
    ASSERT_EQ(reference->GetSymbol(), k);
    reference->mState = 0;
    // Works out 5 * 3 and stores 15 in two places, the status and the assigned symbol, so that
    // whatever reads c gets the new value as well.
    expression->UpdateConstantValue();
    EXPECT_EQ(expression->GetStatus().mValue, 15.0);
    EXPECT_EQ(c->mValue, 15.0);
}

TEST_F(ExpressionTest, ReanalysisRebuildsInputsAndInternalExpressions)
{
    std::unique_ptr<ZCalcExpression> expression = Analysed("A - avg(A)");
    ASSERT_TRUE(expression->CreateDataSource(false));
    std::unique_ptr<ZData::IDataSource> owned(expression->GetDataSource());
    ASSERT_EQ(expression->GetInternalExpressionCount(), 1);
    const QUuid firstHidden = expression->GetInternalExpression(0)->GetDataSourceId();
    // The formula already has two inputs, the sensor and the hidden source. Index 5 lies past
    // them, and the explicit input is appended as the third without leaving a gap.
    expression->AddDataInput(5, QUuid::createUuid(), 2);
    ASSERT_EQ(expression->GetDataInputCount(), 3);

    NeutralCalculationExpression face;
    // Drops what was derived earlier before building it again. Pointers and ids of internal
    // expressions taken before this call are stale afterwards, which is why the hidden id is read
    // anew below.
    expression->Reanalyse(&face);
    EXPECT_LT(expression->GetStatus().mValidity, 2);
    EXPECT_EQ(expression->GetIndependentColumn(), -1) << "explicit inputs are dropped";
    ASSERT_EQ(expression->GetInternalExpressionCount(), 1);
    const QUuid hidden = expression->GetInternalExpression(0)->GetDataSourceId();
    EXPECT_NE(hidden, firstHidden);
    EXPECT_EQ(mRepository->GetDataSource(firstHidden), nullptr) << "the old hidden source is gone";
    EXPECT_EQ(InputSources(*expression), (std::vector<QUuid>{mSensor->GetEUID(), hidden}));
    // The rebuilt internal expression needs a cell of its own, since evaluation is refused without
    // one.
    EXPECT_NE(expression->GetInternalExpression(0)->GetAngleModeCell(), nullptr);
}

// A hidden measurement computes its call on a calculation thread until it lets go of its formula: the
// tree that holds the call is freed only after that, whether the formula is cleared or destroyed.
TEST_F(ExpressionTest, HiddenMeasurementsLetGoOfTheirCallsBeforeTheTreeIsFreed)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cleared");
        std::unique_ptr<ZCalcExpression> expression = Analysed("A - avg(A)");
        ASSERT_TRUE(expression->CreateDataSource(false));
        std::unique_ptr<ZData::IDataSource> owned(expression->GetDataSource());
        ASSERT_EQ(expression->GetInternalExpressionCount(), 1);
        auto* hidden = dynamic_cast<FakeCalculationMeasurement*>(
            mRepository->GetDataSource(expression->GetInternalExpression(0)->GetDataSourceId()));
        ASSERT_NE(hidden, nullptr);
        ASSERT_NE(hidden->GetExpression(), nullptr);
        // A raw pointer is needed because unique_ptr::reset clears its own pointer before it
        // deletes the object, so expression.get() would be null inside the callback when the
        // expression is destroyed.
        const ZCalcExpression* parent = expression.get();
        bool letGo = false;
        bool treeKept = false;
        // Notes the first time the formula is taken away, which is when the next expression is
        // null, and whether the parent still had its tree at that moment. Later calls must not
        // overwrite the answer.
        hidden->mOnSetExpression = [&](ZCalculationSupport::ICalculationExpression* next) {
            if (next == nullptr && !letGo) {
                letGo = true;
                treeKept = parent->GetTree() != nullptr;
            }
        };
        if (destroy)
            expression.reset();
        else
            expression->Clear(true);
        EXPECT_TRUE(letGo);
        EXPECT_TRUE(treeKept);
    }
}

// A calculation thread goes on evaluating a formula and its internal expression while the formula is
// bound to its data source again and its inputs are changed. The thread and this one share nothing but
// the evaluation lock: any such change made without it is a race the thread sanitizer reports.
TEST_F(ExpressionTest, RebindingWaitsForTheEvaluationsOfTheFormulaAndItsCalls)
{
    std::unique_ptr<ZCalcExpression> expression = Analysed("A - avg(A)");
    ASSERT_TRUE(expression->CreateDataSource(false));
    ASSERT_TRUE(expression->RegisterDataSource());
    ASSERT_EQ(expression->GetInternalExpressionCount(), 1);
    // The thread keeps using this pointer while the formula is bound again. That works because the
    // new binding adds a second internal expression and leaves the first one alive.
    ZCalcInternalExpression* internal = expression->GetInternalExpression(0);
    constexpr std::uint32_t kPoints = 64;
    IndexReader reader(kPoints);
    const QUuid run = QUuid::createUuid();
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    std::thread calculation([&] {
        // The buffers live inside the thread, so the results add no sharing of their own. Their
        // contents are not checked, because the test is about what the evaluation reads while the
        // other thread writes.
        std::vector<ZStoredValue> xs(kPoints);
        std::vector<ZStoredValue> ys(kPoints);
        std::vector<int> statuses(kPoints);
        while (!stop.load(std::memory_order_relaxed)) {
            internal->EvaluatePoints(run, 0, kPoints, &reader, nullptr, false, xs.data(), ys.data(),
                                     statuses.data());
            expression->EvaluatePoints(run, 0, kPoints, &reader, nullptr, false, xs.data(), ys.data(),
                                       statuses.data());
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Relaxed counters on purpose: a wait that synchronises would order the thread's reads before the
    // binding's writes and hide a missing lock.
    const auto waitForRounds = [&](int count) {
        // Limits each wait to ten seconds, so that an evaluation stuck on the lock shows up as a
        // failed check and not as a test that never ends.
        const QDeadlineTimer deadline(10000);
        while (rounds.load(std::memory_order_relaxed) < count && !deadline.hasExpired())
            std::this_thread::yield();
        return rounds.load(std::memory_order_relaxed) >= count;
    };
    // Waits for two more rounds because the first may already have been under way when the change
    // was made, while the second starts after it.
    const auto waitForMoreRounds = [&] { return waitForRounds(rounds.load(std::memory_order_relaxed) + 2); };
    // Until the join, no ASSERT may return from the test: destroying a thread that is still
    // joinable calls std::terminate. Progress is therefore collected in a flag and checked
    // afterwards.
    bool progressed = waitForRounds(1);
    // What the measurement changes of the inputs while its formula computes, then the binding again;
    // the thread evaluates after each change before the next one.
    ZCalcDataInput first;
    // Writes back the input just read. The value stays the same, but it is still a write to data
    // the thread is reading, which is what the lock has to cover.
    EXPECT_TRUE(expression->GetDataInput(0, first) && expression->SetDataInput(0, first));
    // The wait stands on the left of the && so that it runs even when an earlier one has failed.
    progressed = waitForMoreRounds() && progressed;
    EXPECT_TRUE(expression->AssignDataInputIndices());
    progressed = waitForMoreRounds() && progressed;
    expression->SetDataSource(expression->GetDataSourceId(), false);
    progressed = waitForMoreRounds() && progressed;
    stop.store(true, std::memory_order_relaxed);
    // Has to come before the reader and the counters go out of scope, and it orders the thread's
    // work before the plain reads below.
    calculation.join();
    EXPECT_TRUE(progressed);
    // The call reads the newest internal expression's measurement.
    ASSERT_EQ(expression->GetInternalExpressionCount(), 2);
    const QUuid newest = expression->GetInternalExpression(1)->GetDataSourceId();
    EXPECT_EQ(InputSources(*expression), (std::vector<QUuid>{mSensor->GetEUID(), newest}));
}

TEST_F(ExpressionTest, APointIsEvaluatedFromTheColumnsOfItsInputs)
{
    std::unique_ptr<ZCalcExpression> expression = Analysed("2 * A + 1");
    EXPECT_FALSE(expression->CreateDataSource(true));
    ASSERT_EQ(expression->GetDataInputCount(), 1);
    // Gives the bound input column 0 to read from. The reader answers with the point's index, so
    // point 3 reads 3.0 for A and the formula gives 2 * 3 + 1 = 7.
    ZCalcDataInput column = Input(mSensor->GetEUID(), -1, 0);
    expression->CopyDataInputColumns({&column});
    IndexReader reader(4);
    for (std::uint32_t point = 0; point < 4; ++point) {
        SCOPED_TRACE(point);
        ZCalcValuePair pair;
        ASSERT_EQ(expression->EvaluatePoint(QUuid(), point, &reader, nullptr, true, pair), 0);
        EXPECT_EQ(pair.y.GetValue(), 2.0 * point + 1.0);
    }
}

TEST_F(ExpressionTest, ASourceTheRepositoryRefusesIsNotReportedAsRegistered)
{
    struct Case
    {
        const char* name;
        bool taken;
    };
    const Case cases[] = {{"a free id", false}, {"an id another source holds", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZCalcExpression> expression = Analysed("2 * A");
        ASSERT_TRUE(expression->CreateDataSource(false));
        const QUuid id = expression->GetDataSource()->GetEUID();
        // The other source is added under the id the expression's own source already has, and
        // before that one is registered, so the repository has to turn the second one away.
        if (c.taken)
            mRepository->AddDataSource(
                mRepository->CreateCalculationMeasurement(QStringLiteral("Other"), id));
        // After a refusal the expression must give up both id and source. If it kept the id, a
        // lookup would find the other measurement and take it for the formula's own.
        EXPECT_EQ(expression->RegisterDataSource(), !c.taken);
        EXPECT_EQ(expression->GetDataSourceId().isNull(), c.taken);
        EXPECT_EQ(expression->GetDataSource() == nullptr, c.taken);
        // In the row that registered its source, this keeps the expression's destructor from
        // releasing it.
        expression->ForgetDataSource();
    }
}
