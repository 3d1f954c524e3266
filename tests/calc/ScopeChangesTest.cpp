/*
 * Builds a small scope of formulas over the sensor [A], changes one symbol, source or definition,
 * and checks which lines are recomputed or reported, in what order, and which data source they
 * hold afterwards. Some tests append ready-analysed lines through Line, others go through Store,
 * where the parser itself places the formula and data sources come into play. The recorders for
 * notifications and line events are attached after the set-up lines exist, so what they hold stems
 * from the change under test. Symbols of the scope are looked up locally by plain name, sources
 * through the data source manager by bracketed name.
 */
#include "calc/CalcParserSetup.h"
#include "calc/CalcSourceFakes.h"
#include "calc/ChangedLinesRecorder.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolGraph.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeContainerChanges.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcTransactionInfo.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/format/ZNumberFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Keeps the order of the list, so comparing the result with expected names checks the sequence as
// well as the membership.
Names NamesOf(const ZCalcSymbolList& list)
{
    Names names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.At(i)->mName);
    return names;
}

// The reasons of the change events of one line.
class LineEvents : public ZEventHandlerHost
{
public:
    // Subscribes to this one line, so a test that follows two lines needs two recorders.
    explicit LineEvents(ZCalcScopedExpression& line)
    {
        line.ExpressionChanged.AddHandler(MakeDelegate(this, &LineEvents::OnChanged));
    }
    // Reasons are kept in order of arrival without merging, so a comparison with a one-element
    // vector also proves that the event came exactly once.
    void OnChanged(ZCalculationSupport::ICalculationExpression&, ZExpressionChangedEventArgs& args)
    {
        mReasons.push_back(args.mReason);
    }

    std::vector<int> mReasons;
};

} // namespace

// Lines of the current scope (kind 1), analysed and bound as a scope binds them, over the sensor [A].
class ScopeChanges : public CalcExpressionFixture
{
protected:
    // The base set-up has to run first, because the scope is taken from the registry of the parser
    // it prepares.
    void SetUp() override
    {
        CalcExpressionFixture::SetUp();
        mScope = mParser.GetScopeRegistry()->GetOrCreateContainer(1, true);
    }

    // Returns the index the scope reports, or -1 if the append did not set one. The check is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    int Line(const std::string& formula)
    {
        int index = -1;
        // release gives up ownership here and hands the bare pointer to the scope; 0 is the result
        // of a successful append.
        EXPECT_EQ(mScope->AppendExpression(Analysed(formula).release(), &index), 0) << formula;
        // An appended line waits in the changed list for the next notification.
        mScope->NotifyIfChanged();
        return index;
    }
    // The index of the line that took the formula as the parser stores it, at line or at the end.
    int Store(const char* formula, int line = -1)
    {
        // The null id names no particular data source and no transaction is passed, so the choice
        // of a source is left to the store step. Duplicates are not allowed.
        const int index =
            mParser.ParseAndStoreExpression(QString::fromLatin1(formula), 1, line, false, QUuid(), nullptr);
        EXPECT_GE(index, 0) << formula;
        return index;
    }
    // Looks the name up anew at every call and returns null for an unknown one; tests that go on
    // to dereference the result rely on a formula having introduced the name.
    ZCalcSymbol* Symbol(const char* name) const { return mScope->FindLocalSymbol(name); }
    double Value(int line) const { return mScope->GetLine(line)->GetValue(); }
    // The line's text without direction marks and blanks.
    QString Text(int line) const
    {
        return mScope->GetLine(line)->GetText(0).remove(QChar(0x200E)).remove(QLatin1Char(' '));
    }
    // Sources live in the data source manager under their bracketed name, not among the local
    // symbols that Symbol searches.
    ZCalcSymbol* SourceSymbol() const { return mParser.GetDataSourceManager()->FindByName("[A]"); }

    ZCalcScopeContainer* mScope = nullptr;
};

// The same symbol table is read into two sets, one that leaves cyclic definitions out and one that
// keeps and flags them, so each expectation can be compared between both.
TEST_F(ScopeChanges, TheDependencySetFollowsDefinitionsThroughOtherDefinitionsAndFlagsCycles)
{
    // The lines cover a chain (a, b, c, d), a use of the undefined f, and a pair, p and q, that
    // define each other. a comes last, so the definitions that use it are bound before it is
    // defined.
    for (const char* formula :
         {"b = 2 * a", "c = b + a", "d = c", "e = f", "p = q + 1", "q = p + 1", "a = 1"})
        Line(formula);
    ZCalcDependencySet withoutCycles(mScope->GetSymbolTable(), true);
    ZCalcDependencySet withCycles(mScope->GetSymbolTable(), false);

    struct Case
    {
        const char* name;
        bool entry;
        Names direct;
        Names indirect;
        bool cyclic;
    };
    // Traced for d = c: c is direct, and b and a are reached through it, so they are indirect. For
    // c = b + a, a is also reachable through b but is listed once, as direct. For p = q + 1 the
    // way leads over q back to p, so p stands among its own indirect symbols, which is the mark of
    // a cycle. a uses nothing and has no entry.
    const Case cases[] = {
        {"a", false, {}, {}, false},        {"b", true, {"a"}, {}, false},
        {"c", true, {"b", "a"}, {}, false}, {"d", true, {"c"}, {"b", "a"}, false},
        {"p", true, {"q"}, {"p"}, true},    {"q", true, {"p"}, {"q"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZCalcSymbol* symbol = Symbol(c.name);
        ASSERT_NE(symbol, nullptr);
        const ZCalcDependencyEntry* entry = withCycles.EntryOf(symbol);
        // Must stop the test on a mismatch: an entry that is expected but absent would otherwise
        // be skipped silently by the continue below.
        ASSERT_EQ(entry != nullptr, c.entry);
        // The set without cycles has the same entries except those of p and q.
        EXPECT_EQ(withoutCycles.EntryOf(symbol) != nullptr, c.entry && !c.cyclic);
        if (entry == nullptr)
            continue;
        EXPECT_EQ(NamesOf(entry->mDirect), c.direct);
        EXPECT_EQ(NamesOf(entry->mIndirect), c.indirect);
        EXPECT_EQ(entry->mCyclic, c.cyclic);
    }

    // Those that use only a come first; d uses a only through c and b.
    ZCalcSymbolList dependents;
    // Receives how many symbols at the front of the list can be computed at once. Here that is 1,
    // for b; c also needs b, and d needs c, which makes three dependents in total.
    int ready = 0;
    EXPECT_TRUE(withoutCycles.DependentsOf(Symbol("a"), dependents, ready));
    ASSERT_EQ(ready, 1);
    EXPECT_EQ(dependents.At(0), Symbol("b"));
    EXPECT_EQ(dependents.Count(), 3);
    EXPECT_TRUE(withoutCycles.IsReferenced(Symbol("c")));
    EXPECT_FALSE(withoutCycles.IsReferenced(Symbol("d")));
    // No definition uses d, so there is nothing to list and the call reports false.
    EXPECT_FALSE(withoutCycles.DependentsOf(Symbol("d"), dependents, ready));

    // Of what is still to recompute, b uses nothing else and goes first; c waits for b, d for c.
    ZCalcSymbolList current;
    // Given in the order d, c, b, so that the layer step has to pick b out from the end instead of
    // finding it in place.
    for (const char* name : {"d", "c", "b"})
        current.Append(Symbol(name));
    ZCalcSymbolList next;
    ready = 0;
    withoutCycles.NextLayer(current, next, ready);
    // b moves to the front while d and c keep the relative order they were given in. The count of
    // 1 separates the symbols that are ready from those that must wait for another layer.
    EXPECT_EQ(NamesOf(next), (Names{"b", "d", "c"}));
    EXPECT_EQ(ready, 1);
}

// If the lines were recomputed by position, c would be evaluated before b and would add the new a
// to the old b: 2 + 5 = 7 instead of 10 + 5 = 15.
TEST_F(ScopeChanges, AChangedDefinitionRecomputesEachDependentAfterWhatItUses)
{
    // The lines stand in the opposite order of their dependencies.
    const int c = Line("c = b + a");
    const int b = Line("b = 2 * a");
    const int a = Line("a = 1");
    // Brings the dependents up to date before the real change: with a = 1, b is 2 and c is 2 + 1 =
    // 3.
    mScope->PropagateSymbolChange(Symbol("a"), 2, nullptr);
    ASSERT_DOUBLE_EQ(Value(c), 3.0);

    ChangedLines changed(*mScope);
    int line = -1;
    ASSERT_EQ(mScope->SetExpression(a, Analysed("a = 5").release(), false, QUuid(), nullptr, &line), 0);
    // Drops whatever setting the line itself has reported, so that the comparison below sees the
    // propagation alone.
    changed.mNotifications.clear();
    mScope->PropagateSymbolChange(Symbol("a"), 2, nullptr);
    // One notification carries both lines in the order of computation. c stands at index 0 and b
    // at index 1, so the expected list is {1, 0}, not sorted by position. The line of a is not
    // part of it.
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{b, c}}));
    EXPECT_DOUBLE_EQ(Value(b), 10.0);
    EXPECT_DOUBLE_EQ(Value(c), 15.0);
}

// p needs q and q needs p, so no order exists in which both could be recomputed after what they
// use. Propagation therefore passes them by, although both also use x. A withdrawal needs no such
// order and has to reach them.
TEST_F(ScopeChanges, LinesThatDefineEachOtherAreLeftOutOfPropagationButToldOfAWithdrawnSymbol)
{
    const int p = Line("p = q + x");
    const int q = Line("q = p + x");
    Line("x = 1");
    LineEvents pEvents(*mScope->GetLine(p));
    LineEvents qEvents(*mScope->GetLine(q));
    ChangedLines changed(*mScope);

    mScope->PropagateSymbolChange(Symbol("x"), 2, nullptr);
    EXPECT_TRUE(changed.mNotifications.empty());
    EXPECT_TRUE(pEvents.mReasons.empty());

    ZCalcSymbol* x = Symbol("x");
    // x is fetched beforehand because the checks below still need the pointer after the
    // withdrawal. Each line hears of it once, though each also depends on x through the other.
    mScope->SymbolWithdrawn(x, false);
    EXPECT_EQ(pEvents.mReasons, std::vector<int>{ZExpressionChangedEventArgs::UsedSymbolChanged});
    EXPECT_EQ(qEvents.mReasons, std::vector<int>{ZExpressionChangedEventArgs::UsedSymbolChanged});
    for (const char* name : {"p", "q"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(DependsOn(Symbol(name), x, true)) << "the withdrawn symbol leaves the references";
        // The ternary picks the partner: p must still depend on q and q on p. Withdrawing x takes
        // out that one reference and leaves the rest of the list alone.
        EXPECT_TRUE(DependsOn(Symbol(name), Symbol(name[0] == 'p' ? "q" : "p"), true));
    }
}

TEST_F(ScopeChanges, AChangedSymbolIsRecordedInTheTransactionAndCountsTheDataLinesThatUseIt)
{
    const int b = Line("b = 2 * a");
    const int reader = Line("3 * a + [A]");
    Line("4 * [A]");
    Line("a = 1");
    const QUuid bId = QUuid::createUuid();
    // Set by hand so that there is a known id for the transaction to record for b.
    Symbol("b")->mSourceId = bId;
    LineEvents bEvents(*mScope->GetLine(b));
    ChangedLines changed(*mScope);

    ZCalcTransactionInfo transaction(1);
    // The result counts the data lines, not the definitions: 3 * a + [A] uses a and counts, 4 *
    // [A] does not use it, and b is a definition that is told by its event instead. That makes 1.
    EXPECT_EQ(mScope->SymbolChanged(Symbol("a"), &transaction), 1);
    EXPECT_EQ(bEvents.mReasons, std::vector<int>{ZExpressionChangedEventArgs::UsedSymbolChanged});
    EXPECT_EQ(Symbol("b")->mKind, kSymbolVariable);
    EXPECT_TRUE(transaction.GetReferencesChanged());
    EXPECT_EQ(transaction.GetSymbolId(Symbol("b")), bId);
    // Only the counted data line is notified as changed; b shows up in the transaction and in its
    // own event.
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{reader}}));
    // No line uses b, so the count is 0. The call also accepts a missing transaction.
    EXPECT_EQ(mScope->SymbolChanged(Symbol("b"), nullptr), 0);
}

TEST_F(ScopeChanges, AReplacedSourceIsReplacedOnTheRightSidesThatNameIt)
{
    FakeSensorMeasurement* other = AddSensor(QStringLiteral("B"), 2);
    ZCalcDataSourceManager* sources = mParser.GetDataSourceManager();
    // Binding makes the second sensor known to the manager under [B]; without it the lookup below
    // would have no symbol to replace [A] with.
    ASSERT_TRUE(
        sources->BindDataSourceSymbol(QStringLiteral("B"), other->GetEUID(), kSymbolSensorMeasurement));
    ZCalcSymbol* a = SourceSymbol();
    ZCalcSymbol* b = sources->FindByName("[B]");
    const int twice = Line("t = 2 * [A]");
    const int plain = Line("[A] + 1");
    const int untouched = Line("u = 3");
    ChangedLines changed(*mScope);

    // Works on an assignment (t = 2 * [A]) and on a bare formula ([A] + 1) alike, reports both
    // lines in one notification and returns whether any line was touched.
    EXPECT_TRUE(mScope->ReplaceSymbolReferences(a, b));
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{twice, plain}}));
    EXPECT_EQ(Text(twice), QStringLiteral("t=2*[B]"));
    EXPECT_EQ(Text(plain), QStringLiteral("[B]+1"));
    EXPECT_EQ(Text(untouched), QStringLiteral("u=3"));
    EXPECT_TRUE(DependsOn(Symbol("t"), b, true));
    EXPECT_FALSE(DependsOn(Symbol("t"), a, true));
    // Below 2 lets both 0 and 1 pass; 1 is the value another test here sets for a line analysed
    // with a warning.
    EXPECT_LT(mScope->GetLine(plain)->GetValidity(), 2);
    EXPECT_FALSE(mScope->ReplaceSymbolReferences(a, b)) << "no line names [A] any more";

    // Renaming points assignments and references alike, and every definition that listed the symbol.
    ZCalcSymbol* renamed = mScope->FindOrCreateSymbol("s");
    // The symbol t stands on the left side here, so the line turns from t=2*[B] into s=2*[B]. The
    // definition moves along: the assignment is found under s, and t is left without a body.
    EXPECT_EQ(mScope->ReplaceSymbolInLines(Symbol("t"), renamed, false, false), 0);
    EXPECT_EQ(Text(twice), QStringLiteral("s=2*[B]"));
    EXPECT_EQ(mScope->FindAssignment(renamed, false, nullptr), twice);
    EXPECT_EQ(Symbol("t")->mBody, nullptr);
}

// A record remembers the lines that use the replacement symbol at the time of recording, with text
// and data source. Later edits to those lines can then be undone as long as the record has not
// been popped.
TEST_F(ScopeChanges, ARecordedReplacementSetsTheLinesBackAndIsPoppedOnce)
{
    const int user = Line("w = 2 * Velocity");
    const int assigning = Line("Speed = 3");
    ZCalcSymbol* replaced = Symbol("Speed");
    // Velocity exists without a definition, merely because the first formula names it.
    ZCalcSymbol* replacement = Symbol("Velocity");
    ASSERT_NE(replacement, nullptr);
    // A recognisable value: recording must carry it from the replaced symbol over to the
    // replacement, which is checked as 7.0 below.
    replaced->mValue = 7.0;
    const QString before = Text(user);
    const QUuid userId = QUuid::createUuid();
    // A made-up id with no source behind it, enough to see whether the line gets it back. The last
    // line of the test makes the expression forget it again.
    mScope->GetLine(user)->PeekExpression()->SetDataSource(userId, false);

    // The relation holds from the recording on and in one direction: Velocity replaces Speed, but
    // not Speed itself and not some other name.
    EXPECT_FALSE(mScope->IsReplacementOf(replacement, QStringLiteral("Speed")));
    ASSERT_TRUE(mScope->RecordReplacement(replaced, replacement));
    EXPECT_EQ(mScope->GetReplacementRecordCount(), 1);
    EXPECT_EQ(replacement->mValue, 7.0);
    EXPECT_TRUE(mScope->IsReplacementOf(replacement, QStringLiteral("Speed")));
    EXPECT_FALSE(mScope->IsReplacementOf(replacement, QStringLiteral("Other")));
    EXPECT_FALSE(mScope->IsReplacementOf(replaced, QStringLiteral("Speed")));

    // The line is changed meanwhile; the record sets it back to its text and data source.
    ZCalcSymbol* other = mScope->FindOrCreateSymbol("Other");
    mScope->ReplaceSymbolInLines(replacement, other, false, false);
    ASSERT_NE(Text(user), before);
    // With the third argument true the record is applied. The user line returns from w=2*Other to
    // its recorded text, and the line that assigned Speed now assigns Velocity.
    mScope->ReplaceSymbolInLines(replaced, replacement, true, false);
    EXPECT_EQ(Text(user), before);
    EXPECT_EQ(mScope->GetLine(user)->GetDataSourceId(), userId);
    EXPECT_EQ(Text(assigning), QStringLiteral("Velocity=3"));

    // There was a single record, so the second pop fails, and with no record left there is nothing
    // to reapply.
    EXPECT_TRUE(mScope->PopReplacementRecord());
    EXPECT_FALSE(mScope->PopReplacementRecord());
    EXPECT_FALSE(mScope->ReapplyReplacement(replaced, replacement));
    // No line names the symbol Unused, so there is nothing to record.
    EXPECT_FALSE(mScope->RecordReplacement(replaced, mScope->FindOrCreateSymbol("Unused")));
    mScope->GetLine(user)->PeekExpression()->ForgetDataSource();
}

// A watch is opened with the id of a data source that a line of the scope computes. While it is
// open, changes are collected, and closing it with the same id recomputes the calculations that
// were marked.
TEST_F(ScopeChanges, AWatchOpensOnlyOverACalculationOfTheScope)
{
    ZCalcDataSourceManager* sources = mParser.GetDataSourceManager();
    FakeSensorMeasurement* unused = AddSensor(QStringLiteral("Unused"), 1);
    ASSERT_TRUE(
        sources->BindDataSourceSymbol(QStringLiteral("Unused"), unused->GetEUID(), kSymbolSensorMeasurement));
    const int twice = Line("t = 2 * [A]");
    FakeCalculationMeasurement* computed = AddCalculation(QStringLiteral("t"));
    ASSERT_TRUE(sources->BindDataSourceSymbol(QStringLiteral("t"), computed->GetEUID(),
                                              kSymbolCalculationMeasurement));
    // Ties line, symbol and source together by hand: the line computes into the source, the symbol
    // takes the matching kind, and LinkSymbol connects the two.
    mScope->GetLine(twice)->PeekExpression()->SetDataSource(computed->GetEUID(), false);
    Symbol("t")->mKind = kSymbolCalculationMeasurement;
    ASSERT_TRUE(sources->LinkSymbol(Symbol("t")));
    ChangedLines changed(*mScope);

    // The sensor is bound but computed by no line, and the random id belongs to nothing; neither
    // may open a watch.
    EXPECT_FALSE(mScope->BeginDependencyWatch(unused->GetEUID()));
    EXPECT_FALSE(mScope->BeginDependencyWatch(QUuid::createUuid()));
    EXPECT_FALSE(mScope->IsDependencyWatchOpen());
    EXPECT_FALSE(mScope->MarkWatched(computed->GetEUID(), true)) << "no watch is open";

    ASSERT_TRUE(mScope->BeginDependencyWatch(computed->GetEUID()));
    EXPECT_FALSE(mScope->BeginDependencyWatch(computed->GetEUID())) << "one watch at a time";
    EXPECT_TRUE(mScope->MarkWatched(computed->GetEUID(), true));
    EXPECT_FALSE(mScope->MarkWatched(unused->GetEUID(), true));
    mScope->MarkChanged(twice, true);
    EXPECT_TRUE(changed.mNotifications.empty()) << "an open watch holds the notification back";
    // A foreign id does not close the watch, which is why the proper call two lines below still
    // succeeds.
    EXPECT_FALSE(mScope->EndDependencyWatch(unused->GetEUID()));
    // Empties the log of the fake, so that the next Take shows just what closing the watch caused.
    computed->Take();
    EXPECT_TRUE(mScope->EndDependencyWatch(computed->GetEUID()));
    EXPECT_EQ(computed->Take(), CalcSourceLog{"Recalculate(0)"}) << "the marked calculation is recomputed";
    EXPECT_FALSE(mScope->IsDependencyWatchOpen());
    // The mark on the line outlived the watch, so the notification that was held back can still be
    // sent.
    EXPECT_TRUE(mScope->NotifyIfChanged());
    mScope->GetLine(twice)->PeekExpression()->ForgetDataSource();
}

// Both lines name [A], but just one has a data input tied to the data set. Using the sensor is
// therefore not enough to be marked.
TEST_F(ScopeChanges, ANewDataSetNameMarksTheLinesThatReadThatDataSet)
{
    const QUuid run = QUuid::createUuid();
    const int reading = Line("3 * [A]");
    const int other = Line("4 * [A]");
    mScope->GetLine(reading)->AddDataInput(0, mSensor->GetEUID(), 1);
    // Moves the input from no particular data set, the null id, to the new one.
    mScope->GetLine(reading)->ReplaceDataInputDataSet(0, mSensor->GetEUID(), QUuid(), run);
    ChangedLines changed(*mScope);
    struct Case
    {
        QUuid source;
        QUuid dataSet;
        std::vector<std::vector<int>> notified;
    };
    // Source and data set must both match: changing either to a random id leaves the line
    // unmarked.
    const Case cases[] = {
        {mSensor->GetEUID(), run, {{reading}}},
        {mSensor->GetEUID(), QUuid::createUuid(), {}},
        {QUuid::createUuid(), run, {}},
    };
    for (const Case& c : cases) {
        changed.mNotifications.clear();
        mScope->DataSetNameChanged(c.source, c.dataSet);
        EXPECT_EQ(changed.mNotifications, c.notified);
    }
    (void)other;
}

// The definition t keeps its uses in the references of its symbol, the bare formula in the symbol
// list of its line. Dropping [A] has to clear both places and leave u in each.
TEST_F(ScopeChanges, DroppedReferencesLeaveDefinitionsAndDataLines)
{
    Line("t = 2 * [A] + u");
    const int reader = Line("3 * [A] + u");
    Line("u = 1");
    ZCalcSymbol* a = SourceSymbol();
    mScope->DropSymbolReferences(a);
    EXPECT_FALSE(DependsOn(Symbol("t"), a, true));
    EXPECT_TRUE(DependsOn(Symbol("t"), Symbol("u"), true));
    EXPECT_FALSE(mScope->GetLine(reader)->GetSymbolList()->Contains(a));
    EXPECT_TRUE(mScope->GetLine(reader)->GetSymbolList()->Contains(Symbol("u")));
}

// The renderings of the line that computes an immediate calculation show its value in the source's
// number format: a change of the format marks that line, and no other.
TEST_F(ScopeChanges, ANumberFormatChangeMarksTheLineThatComputesTheSource)
{
    // A parser made after the repository follows its sources.
    ZCalcParser parser(&mCatalogue);
    PrepareCalcParser(parser);
    ZCalcScopeContainer& scope = *parser.GetScopeContainer(1);
    // Added after the parser was prepared. That [kc] is found below shows that the parser took up
    // the new source by itself.
    FakeImmediate* source = AddImmediate(QStringLiteral("kc"));
    ZCalcDataSourceManager* sources = parser.GetDataSourceManager();
    ASSERT_NE(sources->FindByName("[kc]"), nullptr);
    const int line = parser.ParseAndStoreExpression(QStringLiteral("kc = 2"), 1, -1, false, QUuid(), nullptr);
    ASSERT_GE(parser.ParseAndStoreExpression(QStringLiteral("3 * kc"), 1, -1, false, QUuid(), nullptr), 0);
    ASSERT_GE(line, 0);
    // Makes the line the one that computes the immediate source; linking the symbol completes the
    // connection. The second formula, 3 * kc, merely uses the value and must stay out of the
    // notification.
    scope.GetLine(line)->PeekExpression()->SetDataSource(source->GetEUID(), false);
    ASSERT_TRUE(sources->LinkSymbol(scope.FindLocalSymbol("kc")));
    ChangedLines changed(scope);

    ZNumberFormatter formatter;
    formatter.SetOutputFormatMode(2);
    source->SetNumberFormatter(formatter);
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{line}}));
    scope.GetLine(line)->PeekExpression()->ForgetDataSource();
}

// A definition whose kind of result follows a symbol it uses gets a data source of the new kind, and
// its earlier one back when the kind returns.
TEST_F(ScopeChanges, ADependentWhoseKindOfResultChangesGetsItsEarlierDataSourceBack)
{
    Store("k = 1");
    const int a = Store("a = 2 * [A]");
    const int b = Store("b = 2 * a");
    // b names no sensor itself. It gets a measurement as its source because a, which it uses,
    // yields a series.
    const QUuid series = mScope->GetLine(b)->GetDataSourceId();
    ASSERT_NE(dynamic_cast<FakeCalculationMeasurement*>(ZCalcRepositoryAccess::FindDataSource(series)),
              nullptr);

    // a, and with it b, turns into a single value.
    Store("a = k", a);
    const QUuid single = mScope->GetLine(b)->GetDataSourceId();
    EXPECT_NE(dynamic_cast<FakeImmediate*>(ZCalcRepositoryAccess::FindDataSource(single)), nullptr);
    EXPECT_EQ(Symbol("b")->mSourceId, single);

    // Back to a series: b must return to the very id it had first, not to a new source of the same
    // kind.
    Store("a = 3 * [A]", a);
    EXPECT_EQ(mScope->GetLine(b)->GetDataSourceId(), series);
    EXPECT_EQ(Symbol("b")->mSourceId, series);
    // The same holds the other way round: the single-value source is also found again on the
    // second change.
    Store("a = 2 * k", a);
    EXPECT_EQ(mScope->GetLine(b)->GetDataSourceId(), single);
}

TEST_F(ScopeChanges, AReappliedReplacementGivesTheRecordedLinesTheirDataSourcesBack)
{
    Store("Velocity = 2 * [A]");
    const int user = Store("w = 3 * Velocity");
    ZCalcExpression* expression = mScope->GetLine(user)->PeekExpression();
    const QUuid id = expression->GetDataSourceId();
    ASSERT_FALSE(id.isNull());
    // The record is taken while w still has its data source, so the id is part of what is
    // remembered.
    ASSERT_TRUE(mScope->RecordReplacement(mScope->FindOrCreateSymbol("Speed"), Symbol("Velocity")));

    // The line lost its data source meanwhile.
    expression->ForgetDataSource();
    // No symbols are passed: the record itself knows its lines. Both the line and the symbol w
    // must end up with the recorded id.
    ASSERT_TRUE(mScope->ReapplyReplacement(nullptr, nullptr));
    EXPECT_EQ(mScope->GetLine(user)->GetDataSourceId(), id);
    EXPECT_EQ(Symbol("w")->mSourceId, id);
}

// A change that replaced data sources maps the old ids to the new ones: a definition that depends on
// the changed symbol moves to the data source its own one was replaced by.
TEST_F(ScopeChanges, ADependentFollowsTheTransactionToTheDataSourceThatReplacedItsOwn)
{
    Store("a = 2 * [A]");
    const int b = Store("b = 2 * a");
    const QUuid own = mScope->GetLine(b)->GetDataSourceId();
    ASSERT_FALSE(own.isNull());
    const QUuid replacement = AddCalculation(QStringLiteral("b2"))->GetEUID();

    ZCalcTransactionInfo transaction(1);
    // The pair runs from the old id to the new one. When a changes, b looks up its own id there
    // and moves to the replacement.
    transaction.AddIdPair(own, replacement);
    mScope->SymbolChanged(Symbol("a"), &transaction);
    EXPECT_EQ(mScope->GetLine(b)->GetDataSourceId(), replacement);
    EXPECT_EQ(Symbol("b")->mSourceId, replacement);
    // The transaction keeps the id that b had before the move, not the one it has now.
    EXPECT_EQ(transaction.GetSymbolId(Symbol("b")), own);
    EXPECT_TRUE(transaction.GetReferencesChanged());
}

// A line that reads a source counts as its dependent even while it has no data source of its own.
TEST_F(ScopeChanges, ALineWithoutADataSourceOfItsOwnStillDependsOnTheSourceItReads)
{
    const int reader = Line("3 * [A]");
    mScope->GetLine(reader)->AddDataInput(0, mSensor->GetEUID(), 1);
    ASSERT_TRUE(mScope->GetLine(reader)->GetDataSourceId().isNull());
    QList<QUuid> ids;
    // True although the list stays empty: the result tells that a dependent line exists, the list
    // holds the ids it could collect, and this line has none. Passing the index of the line as
    // second argument leaves it out of the search, so the answer turns false; a null source id
    // finds nothing.
    EXPECT_TRUE(mScope->CollectDependentDataSourceIds(mSensor->GetEUID(), -1, ids));
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_FALSE(mScope->CollectDependentDataSourceIds(mSensor->GetEUID(), reader, ids));
    EXPECT_FALSE(mScope->CollectDependentDataSourceIds(QUuid(), -1, ids));
}

// A dependent whose kind of result follows a changed definition gets its data source of the new kind,
// and that is all: the transaction is not told of changed references for it.
TEST_F(ScopeChanges, ADependentThatChangesItsKindOfResultLeavesTheReferencesFlagAlone)
{
    Store("k = 1");
    const int a = Store("a = k");
    const int b = Store("b = 2 * a");
    const QUuid single = mScope->GetLine(b)->GetDataSourceId();
    // The dependent was last analysed with a warning.
    ASSERT_TRUE(mScope->GetLine(b)->SetValidity(1));

    ZCalcTransactionInfo transaction(1);
    ASSERT_GE(
        mParser.ParseAndStoreExpression(QStringLiteral("a = 2 * [A]"), 1, a, false, QUuid(), &transaction),
        0);
    EXPECT_NE(mScope->GetLine(b)->GetDataSourceId(), single);
    EXPECT_EQ(mScope->GetLine(b)->GetValidity(), 0);
    // In contrast to a dependent whose source was replaced through an id pair, a mere change of
    // kind does not set the flag.
    EXPECT_FALSE(transaction.GetReferencesChanged());
}

// A formula set with a data source of its own choosing leaves no trace of the line's earlier one: that
// source does not stay behind still computed by the line.
TEST_F(ScopeChanges, AFormulaSetWithAnotherDataSourceLetsTheEarlierOneGo)
{
    const int w = Store("w = 2 * [A]");
    const QUuid earlier = mScope->GetLine(w)->GetDataSourceId();
    ASSERT_FALSE(earlier.isNull());
    const QUuid chosen = AddCalculation(QStringLiteral("w2"))->GetEUID();
    ASSERT_EQ(mParser.ParseAndStoreExpression(QStringLiteral("w = 3 * [A]"), 1, w, false, chosen, nullptr),
              w);
    EXPECT_EQ(mScope->GetLine(w)->GetDataSourceId(), chosen);
    // Two outcomes are accepted: the earlier source is gone, or it remains but is no longer
    // computed by this line. The cast yields null for a missing source too.
    const auto* left =
        dynamic_cast<FakeCalculationMeasurement*>(ZCalcRepositoryAccess::FindDataSource(earlier));
    EXPECT_TRUE(left == nullptr || left->GetExpression() != mScope->GetLine(w));
}

// A chain of definitions written last first is recomputed first to last, each with the new value of
// the one before.
TEST_F(ScopeChanges, AChainOfDefinitionsIsRecomputedInItsOwnOrder)
{
    constexpr int kLength = 300;
    std::vector<int> lines(kLength + 1);
    for (int k = kLength; k >= 1; --k)
        lines[k] = Line("x" + std::to_string(k) + " = x" + std::to_string(k - 1) + " + 1");
    lines[0] = Line("x0 = 1");
    mScope->PropagateSymbolChange(Symbol("x0"), 2, nullptr);
    // Each link adds 1: x300 is 1 + 300 = 301 at first and 10 + 300 = 310 after the change.
    ASSERT_DOUBLE_EQ(Value(lines[kLength]), 1.0 + kLength);

    ChangedLines changed(*mScope);
    ASSERT_EQ(
        mScope->SetExpression(lines[0], Analysed("x0 = 10").release(), false, QUuid(), nullptr, nullptr), 0);
    changed.mNotifications.clear();
    mScope->PropagateSymbolChange(Symbol("x0"), 2, nullptr);
    ASSERT_EQ(changed.mNotifications.size(), 1u);
    // One notification lists x1 to x300 in the order of the chain, which is index 299 down to 0.
    // x0 was changed directly and is not in it.
    EXPECT_EQ(changed.mNotifications[0], std::vector<int>(lines.begin() + 1, lines.end()));
    EXPECT_DOUBLE_EQ(Value(lines[kLength]), 10.0 + kLength);
}
