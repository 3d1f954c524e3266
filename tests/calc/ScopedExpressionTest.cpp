/*
 * These tests drive single formula lines of a calculation scope and check what a line answers,
 * caches, reports and writes back. In most of them a formula string is parsed, or also analysed,
 * appended to the scope container, and the resulting line is then called directly. Where
 * notifications matter, a recorder is attached to the line and the container after the line
 * exists, and the container's pending changes are flushed before the step under test. Lines
 * appended within one test share a scope, so a later formula can read a symbol that an earlier one
 * assigned.
 */
#include "calc/CalcSourceFakes.h"
#include "calc/language/ZCalcExpressionLoadContext.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/format/ZNumberFormatter.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes the events of a line and the lines its container reports changed.
class LineRecorder : public ZEventHandlerHost
{
public:
    // Subscribes on construction, so whatever the line or the container raised earlier, such as
    // the append itself, is not recorded as an event here.
    LineRecorder(ZCalcScopedExpression& line, ZCalcScopeContainer& container)
    {
        line.ExpressionChanged.AddHandler(MakeDelegate(this, &LineRecorder::OnChanged));
        line.ExpressionRemoved.AddHandler(MakeDelegate(this, &LineRecorder::OnRemoved));
        container.ExpressionsChanged.AddHandler(MakeDelegate(this, &LineRecorder::OnLinesChanged));
    }
    void OnChanged(ZCalculationSupport::ICalculationExpression&, ZExpressionChangedEventArgs& args)
    {
        mChanges.push_back({args.mReason, args.mValueChanged});
    }
    void OnRemoved(ZCalcParserLib::ICalculationExpressionAccess&, ZExpressionRemovedEventArgs& args)
    {
        mRemoved.push_back({args.mDataSourceId, args.mScopeKind});
    }
    // One notification can carry several changed lines. Their indices are added to the end of the
    // list, so entries pile up over successive notifications until a test clears them.
    void OnLinesChanged(ZCalcParserLib::ICalculationScopeContainer* container)
    {
        for (int i = 0; i < container->GetChangedCount(); ++i)
            mChangedLines.push_back(container->GetChangedIndex(i));
    }

    // Pairs of the change reason and whether the value changed, in the order the events came.
    std::vector<std::pair<int, bool>> mChanges;
    std::vector<std::pair<QUuid, int>> mRemoved;
    std::vector<int> mChangedLines;
};

} // namespace

// Lines of the current scope (kind 1) holding formulas analysed as a scope binds them.
class ScopedExpressionTest : public CalcExpressionFixture
{
protected:
    // The base set-up has to run first, because the scope container is fetched through the
    // parser's registry. Kind 1 is the scope kind the tests later expect back from their lines.
    void SetUp() override
    {
        CalcExpressionFixture::SetUp();
        mScope = mParser.GetScopeRegistry()->GetOrCreateContainer(1, true);
    }

    // The line that took the formula, analysed with evaluation unless it is to stay as read from a file.
    ZCalcScopedExpression* Line(const std::string& formula, bool evaluated = true)
    {
        // The index stays -1 unless the append fills it in. The append is checked with EXPECT
        // because the fatal ASSERT macros can only be used in functions returning void.
        int index = -1;
        // Releasing the smart pointer gives up ownership here, so the raw expression is handed on
        // to the scope with the append.
        ZCalcExpression* expression = evaluated ? Analysed(formula).release() : Parse(formula).release();
        EXPECT_EQ(mScope->AppendExpression(expression, &index), 0) << formula;
        return mScope->GetLine(index);
    }

    ZCalcScopeContainer* mScope = nullptr;
};

// A line built directly on the scope, but never appended and holding no expression, must answer
// each query with a fixed neutral result instead of failing.
TEST_F(ScopedExpressionTest, ALineWithoutExpressionAnswersNeutrally)
{
    ZCalcScopedExpression line(mScope, nullptr);
    int code = -1;
    bool flag = false;
    // The 5.0 is a marker: EvaluateAt answers 3 and must leave the output untouched, so the same
    // 5.0 is expected afterwards.
    ZStoredValue out(5.0);
    // Starts at 0 so that the later 1 proves the scope kind is filled in even though the index
    // comes back as -1.
    int scopeKind = 0;
    EXPECT_EQ(line.GetValidity(), 3);
    EXPECT_EQ(line.GetSourceCategory(), 10);
    EXPECT_EQ(line.EvaluateAt(ZStoredValue(1.0), out), 3);
    EXPECT_EQ(out.GetValue(), 5.0);
    EXPECT_FALSE(line.GetUnknownCharacterCode(code));
    EXPECT_FALSE(line.IsValid(true));
    EXPECT_FALSE(line.NeedsDataSource());
    EXPECT_FALSE(line.GetConstantValue(flag, out));
    EXPECT_FALSE(line.Revalidate(false));
    EXPECT_TRUE(line.GetText(8).isEmpty());
    EXPECT_TRUE(line.GetSymbolName(true).isEmpty());
    EXPECT_EQ(line.GetSettings(), nullptr);
    EXPECT_TRUE(line.GetDataSourceId().isNull());
    EXPECT_EQ(line.GetScopeIndex(scopeKind), -1) << "not one of the scope's lines";
    EXPECT_EQ(scopeKind, 1);
    EXPECT_EQ(line.GetOriginIndex(), -1000000);
    EXPECT_EQ(line.GetExpression(), &line);
}

// Asks for renderings once to fill the caches, edits the tree behind the line's back, and then
// tells cached answers from fresh ones by whether they still show the old factor.
TEST_F(ScopedExpressionTest, RenderingsAreCachedUntilTheTextsAreCleared)
{
    ZCalcScopedExpression* line = Line("2 * 3");
    int scopeKind = 0;
    EXPECT_EQ(line->GetScopeIndex(scopeKind), mScope->GetExpressionCount() - 1);
    const QString plain = line->GetText(8);
    EXPECT_EQ(plain, QStringLiteral("2 * 3"));
    const QString html = line->GetText(13);
    const QString mathML = line->GetMathML(0);
    EXPECT_FALSE(mathML.isEmpty());

    // A changed tree shows only once the caches are emptied.
    ZCalcNode* two = line->GetTree()->mLeft;
    // Number and text are changed together so that the node stays consistent. Writing to the node
    // directly bypasses the line, which therefore has no cue to drop its cached texts.
    two->mNumber = 4.0;
    two->mText = "4";
    EXPECT_EQ(line->GetText(8), plain);
    // Flags 24 are answered from the same cached text as flags 8, so the added 16 makes no
    // difference once that text exists.
    EXPECT_EQ(line->GetText(8 + 16), plain) << "the cache keeps its first rendering";
    EXPECT_EQ(line->GetText(13), html);
    EXPECT_EQ(line->GetMathML(0), mathML);
    EXPECT_EQ(line->GetText(0), QStringLiteral("4 * 3")) << "other flags render afresh";
    EXPECT_NE(line->GetMathML(0x4000), mathML);
    line->ClearCachedTexts();
    EXPECT_EQ(line->GetText(8), QStringLiteral("4 * 3"));
    EXPECT_NE(line->GetMathML(0), mathML);
    EXPECT_EQ(line->GetTextWith(true, false, true, true), line->GetText(13));
}

// A name with a space comes back in quotes only when quoting is asked for, while a plain name is
// the same both ways. A line that assigns nothing answers with its formula text, as \"1 + 2\"
// shows.
TEST_F(ScopedExpressionTest, SymbolNamesAreQuotedWhenTheyNeedIt)
{
    struct Case
    {
        const char* formula;
        QString quoted;
        QString plain;
    };
    const Case cases[] = {
        {"\"a b\" = 5", QStringLiteral("\"a b\""), QStringLiteral("a b")},
        {"c = 5", QStringLiteral("c"), QStringLiteral("c")},
        {"1 + 2", QStringLiteral("1 + 2"), QStringLiteral("1 + 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcScopedExpression* line = Line(c.formula);
        EXPECT_EQ(line->GetSymbolName(true), c.quoted);
        EXPECT_EQ(line->GetSymbolName(false), c.plain);
    }
}

TEST_F(ScopedExpressionTest, SmoothingWidthsBecomeOddWidthsInRange)
{
    struct Case
    {
        const char* formula;
        double width;
        bool changed;
    };
    // Even widths move up to an odd one, 4 to 5 and 6 to 7. A width of 2 goes to 5 rather than 3,
    // and 1000001 is already odd but is cut to 999999. An odd width in range, such as 7, is left
    // alone and the call answers false.
    const Case cases[] = {
        {"smooth(2, A)", 5, true},  {"smooth(4, A)", 5, true},
        {"smooth(6, A)", 7, true},  {"smooth(1000001, A)", 999999, true},
        {"smooth(7, A)", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcScopedExpression* line = Line(c.formula, false);
        EXPECT_EQ(line->NormalizeSmoothWidths(), c.changed);
        // The root's right child holds the argument list, whose left child is the first argument,
        // the width.
        const ZCalcNode* width = line->GetTree()->mRight->mLeft;
        EXPECT_EQ(width->mNumber, c.width);
        if (c.changed) {
            // The text must follow the number, or the formula would still display the old width.
            // The cast to int keeps decimals out of the expected string, giving \"5\" and not
            // \"5.000000\".
            EXPECT_EQ(width->mText.value_or(""), std::to_string(static_cast<int>(c.width)));
        }
    }
}

TEST_F(ScopedExpressionTest, RevalidationMarksTheLineOnlyWhenTheValidityChanges)
{
    ZCalcScopedExpression* line = Line("2 * 3");
    int kind = 0;
    const int index = line->GetScopeIndex(kind);
    LineRecorder recorder(*line, *mScope);
    // Appending the line may have left a change pending. It is flushed and cleared here so that
    // entries seen later come from the revalidation steps alone.
    mScope->NotifyIfChanged();
    recorder.mChangedLines.clear();
    EXPECT_FALSE(line->Revalidate(true));
    EXPECT_TRUE(recorder.mChangedLines.empty());

    // Plants a validity that does not fit the formula. Revalidation then works out 0 again, sees
    // the difference and reports the line exactly once, without a separate call to
    // NotifyIfChanged.
    ASSERT_TRUE(line->SetValidity(7));
    EXPECT_TRUE(line->Revalidate(true));
    EXPECT_EQ(line->GetValidity(), 0);
    EXPECT_EQ(recorder.mChangedLines, std::vector<int>{index});
}

TEST_F(ScopedExpressionTest, SettingsRaiseAChangeOnlyWhenTheMeaningChanges)
{
    struct Case
    {
        const char* formula;
        bool degrees;
        bool decimalComma;
        bool answer;
        std::vector<std::pair<int, bool>> changes;
    };
    // The order matters: the third case assigns s, which the fourth reads. Switching to degrees
    // turns sin(30) from about -0.988 into 0.5, so only that case raises an event. A product or a
    // plain constant means the same in either angle unit.
    const Case cases[] = {
        {"2 * 3", false, true, false, {}},
        {"2 * 3", true, false, false, {}},
        {"s = 30\n", false, false, false, {}},
        {"sin(s)", true, false, true, {{4, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcScopedExpression* line = Line(c.formula);
        LineRecorder recorder(*line, *mScope);
        // This is a copy, so editing it leaves the line's own settings as they were and
        // ApplySettings has a real difference to find.
        ZCalcExpressionSettings settings = *line->GetSettings();
        settings.mUsesDegrees = c.degrees;
        settings.mUsesDecimalComma = c.decimalComma;
        bool valueChanged = false;
        EXPECT_EQ(line->ApplySettings(settings, false, valueChanged), c.answer);
        EXPECT_EQ(recorder.mChanges, c.changes);
        EXPECT_EQ(line->GetSettings()->mUsesDegrees, c.degrees) << "the angle unit is always taken over";
        // Holds for the first case too, which asks for a decimal comma: with false as the second
        // argument, that setting is not taken over.
        EXPECT_FALSE(line->GetSettings()->mUsesDecimalComma);
    }
}

// While the line is valid, the assigned symbol's body is the line's own tree. Removal must clear
// that pointer, since the symbol is still there afterwards and would otherwise refer to a tree the
// line no longer holds.
TEST_F(ScopedExpressionTest, RemovingAValidAssignmentReleasesItsSymbol)
{
    ZCalcScopedExpression* line = Line("v = 2");
    ZCalcSymbol* v = line->GetAssignedSymbol();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->mBody, line->GetTree());
    LineRecorder recorder(*line, *mScope);
    line->RemoveExpression(true, 1);
    EXPECT_EQ(v->mBody, nullptr);
    EXPECT_EQ(line->PeekExpression(), nullptr);
    ASSERT_EQ(recorder.mRemoved.size(), 1u);
    EXPECT_EQ(recorder.mRemoved[0].second, 1);
}

// An input carries a unit and a column separately. The change call must match index, source and
// old unit before it replaces the unit, and must never disturb the column.
TEST_F(ScopedExpressionTest, ChangingAnInputUnitChangesTheUnitNotTheColumn)
{
    ZCalcScopedExpression* line = Line("2 * [A]");
    // The reference reads A in unit 3.
    ZCalcNode* reference = line->GetTree()->mRight;
    ASSERT_EQ(reference->mKind, kNodeReference);
    // The selector is hung on the reference before the data source is created, so that the input
    // collected from the tree takes unit 3 from it.
    ZCalcNode* selector = CreateNode(kNodeRunSelector);
    selector->mInteger = 3;
    reference->mRight = selector;
    line->PeekExpression()->CreateDataSource(true);
    QList<ZCalcDataInput*> inputs;
    line->GetDataInputs(inputs);
    ASSERT_EQ(inputs.size(), 1);
    const ZCalcDataInput before = *inputs[0];
    // The list is filled with objects the caller has to delete. The input is copied by value
    // first, because it is still needed after this.
    qDeleteAll(inputs);
    inputs.clear();
    ASSERT_EQ(before.mUnit, 3);
    const QUuid sensor = mSensor->GetEUID();
    ZCalcDataInput changed = before;
    // A column of 4 differs from the units 3 and 12, so a unit written into the column by mistake
    // would show.
    changed.mColumn = 4;
    line->CopyDataInputColumns({&changed});
    int kind = 0;
    const int index = line->GetScopeIndex(kind);
    LineRecorder recorder(*line, *mScope);
    mScope->NotifyIfChanged();
    recorder.mChangedLines.clear();

    struct Case
    {
        const char* name;
        int index;
        QUuid source;
        int oldUnit;
        int newUnit;
        int unitAfter;
        bool marked;
    };
    // The three mismatches come first and must leave unit 3 in place, the first one by naming 3 +
    // 7 = 10 as the old unit. The matching case runs last because it changes the unit to 12, after
    // which the earlier rows would no longer describe the input.
    const Case cases[] = {
        {"another unit than the input's", 0, sensor, before.mUnit + 7, 12, before.mUnit, false},
        {"another source", 0, QUuid::createUuid(), before.mUnit, 12, before.mUnit, false},
        {"past the inputs", 1, sensor, before.mUnit, 12, before.mUnit, false},
        {"the input's unit", 0, sensor, before.mUnit, 12, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line->ChangeDataInputColumn(c.index, c.source, c.oldUnit, c.oldUnit, c.newUnit);
        line->GetDataInputs(inputs);
        ASSERT_EQ(inputs.size(), 1);
        EXPECT_EQ(inputs[0]->mUnit, c.unitAfter);
        EXPECT_EQ(inputs[0]->mColumn, 4) << "the evaluator's column stays";
        qDeleteAll(inputs);
        inputs.clear();
        EXPECT_EQ(recorder.mChangedLines, c.marked ? std::vector<int>{index} : std::vector<int>{});
    }
    // The reference reads the new unit too, so that inputs collected again agree.
    EXPECT_EQ(selector->mInteger, 12);
}

// Saves a line to an XML element, opens that element into an empty line and compares the two, then
// opens a hand-made element that describes a data-source line.
TEST_F(ScopedExpressionTest, ALineIsSavedAndOpenedThroughTheLoadContext)
{
    ZCalcScopedExpression* line = Line("w = 2 * 3");
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Expression"));
    EXPECT_FALSE(line->Save(element)) << "no load context outside open and save";
    ZCalcExpressionLoadContext context(&mParser, 1, 1.1);
    mScope->SetLoadContext(&context);
    // Written straight into the line's record, without ApplySettings, so that the saved attribute
    // has a value to carry into the opened line.
    line->GetSettingsRecord()->mUsesTM = true;
    ASSERT_TRUE(line->Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("UsesTM")), QStringLiteral("TRUE"));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("EUID")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("ExpValidity")));

    ZCalcScopedExpression opened(mScope, nullptr);
    ASSERT_TRUE(opened.Open(element));
    ASSERT_NE(opened.GetTree(), nullptr);
    EXPECT_TRUE(opened.GetSettings()->mUsesTM);
    EXPECT_TRUE(opened.GetDataSourceId().isNull());
    EXPECT_EQ(opened.GetText(8), line->GetText(8));

    // A data-source line keeps the validity and the character it had.
    const QUuid id = QUuid::createUuid();
    // This element has no formula, only an identifier, a validity and a character. Opening it
    // still succeeds. The validity and the character are kept in the load context under the line's
    // address, while the identifier goes to the line itself.
    QDomElement named = document.createElement(QStringLiteral("Expression"));
    named.setAttribute(QStringLiteral("EUID"), id.toString());
    named.setAttribute(QStringLiteral("ExpValidity"), 32);
    named.setAttribute(QStringLiteral("UnknownChar"), QStringLiteral("#"));
    ASSERT_TRUE(opened.Open(named));
    int validity = 0;
    char16_t character = 0;
    EXPECT_TRUE(context.GetSavedValidity(&opened, validity));
    EXPECT_EQ(validity, 32);
    EXPECT_TRUE(context.GetSavedUnknownCharacter(&opened, character));
    EXPECT_EQ(character, u'#');
    EXPECT_EQ(opened.GetDataSourceId(), id);
    // The context is a local object, so the scope must let go of its address before the test
    // returns.
    mScope->SetLoadContext(nullptr);
}

TEST_F(ScopedExpressionTest, AModelRangeIsReadByCountOrByStep)
{
    struct Case
    {
        const char* formula;
        bool isRange;
        bool byStep;
        double begin;
        double end;
        double step;
        int count;
    };
    // The last item in the braces decides the reading. The positive 5 is a count, leaving the step
    // at 0, while the negative -0.5 is a step that keeps its sign and leaves the count at 0. The
    // zeros of the last row are not compared.
    const Case cases[] = {
        {"r = {0 .. 10; 5}", true, false, 0, 10, 0, 5},
        {"r2 = {1 .. 3; -0.5}", true, true, 1, 3, -0.5, 0},
        {"2 * 3", false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcScopedExpression* line = Line(c.formula);
        // Starting from the opposite of the expected answer, and from -1 for the numbers, makes an
        // output that was never written fail the comparison.
        bool byStep = !c.byStep;
        double begin = -1;
        double end = -1;
        double step = -1;
        int count = -1;
        ASSERT_EQ(line->GetModelRange(byStep, begin, end, step, count), c.isRange);
        ZNumberFormatter format;
        if (!c.isRange) {
            EXPECT_TRUE(line->GetRangeNumberFormat(format)) << "a constant has a format too";
            continue;
        }
        EXPECT_TRUE(line->GetRangeNumberFormat(format));
        EXPECT_EQ(byStep, c.byStep);
        EXPECT_EQ(begin, c.begin);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(count, c.count);
    }
    bool usable = false;
    ZStoredValue value;
    EXPECT_TRUE(Line("4 + 4")->GetConstantValue(usable, value));
    EXPECT_TRUE(usable);
    EXPECT_FALSE(Line("2 * A")->GetConstantValue(usable, value)) << "a formula over data";
}

// The derivative and the integral each gain an argument, while sqrt needs none, so two old and two
// new names are returned. The line is only parsed, not analysed, to keep it as read from a file.
TEST_F(ScopedExpressionTest, OlderDerivativesAndIntegralsGetTheirReferenceArgument)
{
    ZCalcScopedExpression* line = Line("derivative(3, A) + integral(A) + sqrt(A)", false);
    QStringList oldNames;
    QStringList newNames;
    ASSERT_TRUE(line->AddMissingReferenceArguments(oldNames, newNames));
    ASSERT_EQ(oldNames.size(), 2);
    ASSERT_EQ(newNames.size(), 2);
    EXPECT_EQ(newNames[0], oldNames[0] + QStringLiteral("2"));
    EXPECT_EQ(newNames[1], oldNames[1] + QStringLiteral("3")) << "the first free number";
    EXPECT_NE(mScope->FindLocalSymbol(newNames[1].toUtf8().constData()), nullptr);
    EXPECT_FALSE(line->AddMissingReferenceArguments(oldNames, newNames)) << "nothing left to add";
    // The second call neither clears the lists nor adds to them, so the two names from the first
    // call remain.
    EXPECT_EQ(oldNames.size(), 2);
}

// Covers two separate things: finding the lines that read an assigned symbol's data source, and
// the event a constant line raises when its value is updated.
TEST_F(ScopedExpressionTest, LinesTellWhoReadsTheirSourceAndTheirNewValue)
{
    ZCalcScopedExpression* twice = Line("t = 2 * A");
    twice->PeekExpression()->CreateDataSource(true);
    // The source is created and registered before its identifier is read, because the reader is
    // linked to t through that identifier.
    twice->PeekExpression()->RegisterDataSource();
    const QUuid twiceId = twice->GetDataSourceId();
    ASSERT_FALSE(twiceId.isNull());
    ZCalcScopedExpression* reader = Line("3 * t");
    // The reader's input is the source of t, and the reader's own source is what depends on it.
    reader->PeekExpression()->AddDataInput(0, twiceId, 1);
    reader->PeekExpression()->SetDataSource(AddCalculation(QStringLiteral("R"))->GetEUID(), false);
    QList<QUuid> dependents;
    twice->GetSymbolDependents(dependents);
    EXPECT_EQ(dependents, QList<QUuid>{reader->GetDataSourceId()});
    // The list still holds the entry from the previous call. A size of 1 shows that a line without
    // an assignment leaves it as it is.
    reader->GetSymbolDependents(dependents);
    EXPECT_EQ(dependents.size(), 1) << "a line without assignment has no dependents";

    ZCalcScopedExpression* constant = Line("c = 2 * 3");
    struct ValueRecorder : ZEventHandlerHost
    {
        void OnValue(ZCalculationSupport::ICalculationExpression&,
                     ZImmediateCalculationValueChangedEventArgs& args)
        {
            values.push_back({args.mOldValue.GetValue(), args.mNewValue.GetValue()});
        }
        std::vector<std::pair<double, double>> values;
    } recorder;
    constant->ImmediateCalculationValueChanged.AddHandler(MakeDelegate(&recorder, &ValueRecorder::OnValue));
    // The value is worked out again as 6, so the answer is false, yet the event is still raised
    // with 6 as both old and new value.
    EXPECT_FALSE(constant->UpdateValue(false));
    EXPECT_EQ(recorder.values, (std::vector<std::pair<double, double>>{{6.0, 6.0}}));
    // The reader's source came from AddCalculation and was not created by the line, so the line
    // drops its tie to it before the test ends.
    reader->PeekExpression()->ForgetDataSource();
}
