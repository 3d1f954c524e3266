/*
 * Checks a calculation scope as an editable list of lines: setting, inserting, moving and removing
 * formulas, saving and opening them, and copying them into an edit scope and committing them back.
 * The tests feed formulas through the parser and read the result as line texts, symbol kinds and
 * data source ids. An edit round trip has a fixed order: switch the parser to kind 5, copy and
 * change the lines, switch back to kind 1, then commit. The later tests turn to the registry,
 * which finds symbols across scopes, and to what happens to lines when a scope, a source line or a
 * definition goes or comes.
 */
#include "calc/ChangedLinesRecorder.h"
#include "calc/CalcSourceFakes.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcTransactionInfo.h"
#include "core/events/ZEventHandlerHost.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Answers every duplicate assignment with the same choice.
class DuplicateAnswer : public ZEventHandlerHost
{
public:
    // Subscribes to the query of this one scope; from then on a second assignment there is decided
    // by the given answer.
    DuplicateAnswer(ZCalcScopeContainer& scope, bool allow) : mAllow(allow)
    {
        scope.DuplicateAssignmentQuery.AddHandler(MakeDelegate(this, &DuplicateAnswer::OnQuery));
    }
    // The answer travels back through the arguments. The name is noted as well, so a test can
    // prove that the question was asked once and for the right symbol.
    void OnQuery(ZCalcParserLib::ICalculationScopeContainer*,
                 ZCalcParserLib::ZCalcDuplicateAssignmentQueryEventArgs* args)
    {
        mAsked.push_back(args->mSymbolName);
        args->mAllow = mAllow;
    }
    bool mAllow;
    std::vector<std::string> mAsked;
};

} // namespace

// The main scope (kind 1) of a parser over a repository with the sensor measurement [A].
class ScopeContainerTest : public CalcExpressionFixture
{
protected:
    // Takes the existing container of kind 1 without creating one, so the fixture's parser must
    // already have it once the base set-up is done.
    void SetUp() override
    {
        CalcExpressionFixture::SetUp();
        mScope = mParser.GetScopeRegistry()->GetContainer(1);
    }

    // The formula set into line index of the scope; the line it went to.
    int Set(const std::string& formula, int index = -1, bool allowDuplicate = false,
            ZCalcScopeContainer* scope = nullptr)
    {
        // Only the kind of the scope is passed on, not the pointer. The parser then finds the
        // container through its registry, so a scope given here must be the one registered for its
        // kind, or the formula lands in another.
        ZCalcScopeContainer* into = scope != nullptr ? scope : mScope;
        return mParser.ParseAndStoreExpression(QString::fromStdString(formula), into->GetScopeKind(), index,
                                               allowDuplicate, QUuid(), nullptr);
    }
    // Works in two steps: the parser keeps the parsed formula, and InsertExpression then places it
    // as a new line. Set, in contrast, fills an existing line when given an index.
    int Insert(const std::string& formula, int index, ZCalcScopeContainer* scope = nullptr)
    {
        ZCalcScopeContainer* into = scope != nullptr ? scope : mScope;
        mParser.ParseUtf8(formula, false);
        return mParser.InsertExpression(into->GetScopeKind(), index, false, QUuid(), nullptr);
    }
    // The lines' texts without blanks and direction marks.
    static std::vector<std::string> Texts(ZCalcScopeContainer& scope)
    {
        // A blank line yields an empty string, so the comparisons also show where blank lines
        // stand.
        std::vector<std::string> texts;
        for (int i = 0; i < scope.GetExpressionCount(); ++i) {
            QString text = scope.GetLine(i)->GetText(0);
            text.remove(QChar(0x200e)).remove(QLatin1Char(' '));
            texts.push_back(text.toStdString());
        }
        return texts;
    }
    // Must be given the index of an existing line, since the result of GetLine is used unchecked.
    QUuid IdOf(int line) const { return mScope->GetLine(line)->GetLineDataSourceId(); }

    ZCalcScopeContainer* mScope = nullptr;
};

TEST_F(ScopeContainerTest, LineIndicesOutsideTheScopeAreRefused)
{
    Set("a = 2");
    Set("b = 3");
    // Outside the range the answers are harmless defaults: blank, null or false. The index equal
    // to the count is already outside for reading.
    EXPECT_TRUE(mScope->IsBlankLine(-1));
    EXPECT_TRUE(mScope->IsBlankLine(mScope->GetExpressionCount()));
    EXPECT_EQ(mScope->GetExpression(mScope->GetExpressionCount()), nullptr);
    EXPECT_EQ(mScope->GetExpressionAccess(-1), nullptr);
    EXPECT_FALSE(mScope->RemoveExpression(5, false, nullptr));
    // 1 stands for refusal here. One place lower, at the count itself, a blank line may be added,
    // which another test checks with the result 0.
    EXPECT_EQ(mScope->InsertBlankLine(mScope->GetExpressionCount() + 1), 1);
    EXPECT_EQ(Set("c = 4", 7), -1) << "a new assignment needs an existing line";
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"a=2", "b=3"}));
}

// The target is a gap counted before the line is taken out, so a move downwards ends one index
// lower than asked. Every line from the old to the new place is marked in a single notification.
TEST_F(ScopeContainerTest, MovingALineMarksTheLinesBetween)
{
    for (const char* formula : {"a = 0", "b = 1", "c = 2", "d = 3", "e = 4", "f = 5"})
        Set(formula);
    ChangedLines changed(*mScope);
    struct Case
    {
        int from;
        int to;
        int result;
        std::vector<int> marked;
        std::vector<std::string> order;
    };
    // The cases build on each other: each starts from the order the previous one left. Traced for
    // {2, 5}: c is taken from index 2, the gap in front of f moves from 5 to 4, and c lands at 4,
    // so 2, 3 and 4 are marked. {0, 6} names the gap behind the last line. Moving a line onto
    // itself, from -1 or to 7 gives -1 and changes nothing.
    const Case cases[] = {
        {2, 5, 4, {2, 3, 4}, {"a=0", "b=1", "d=3", "e=4", "c=2", "f=5"}},
        {2, 2, -1, {}, {"a=0", "b=1", "d=3", "e=4", "c=2", "f=5"}},
        {0, 6, 5, {0, 1, 2, 3, 4, 5}, {"b=1", "d=3", "e=4", "c=2", "f=5", "a=0"}},
        {5, 0, 0, {0, 1, 2, 3, 4, 5}, {"a=0", "b=1", "d=3", "e=4", "c=2", "f=5"}},
        {-1, 2, -1, {}, {"a=0", "b=1", "d=3", "e=4", "c=2", "f=5"}},
        {1, 7, -1, {}, {"a=0", "b=1", "d=3", "e=4", "c=2", "f=5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        changed.mNotifications.clear();
        EXPECT_EQ(mScope->MoveExpression(c.from, c.to), c.result);
        EXPECT_EQ(Texts(*mScope), c.order);
        if (c.marked.empty())
            EXPECT_TRUE(changed.mNotifications.empty());
        else
            EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{c.marked}));
    }
}

TEST_F(ScopeContainerTest, BlankLinesStayLastAndTheOnlyLineStays)
{
    Set("a = 1");
    ChangedLines changed(*mScope);
    // A negative index means the end, just as -1 does elsewhere.
    EXPECT_EQ(mScope->InsertBlankLine(-5), 0);
    EXPECT_TRUE(changed.mNotifications.empty()) << "appending a blank line tells nobody";
    ASSERT_EQ(mScope->GetExpressionCount(), 2);

    // The scope holds a=1 and one blank line. The formula goes behind both, at index 2, and
    // another blank line follows it.
    EXPECT_EQ(Insert("b = 2", -1), 2 - 1 + 1) << "in front of a new trailing blank line";
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"a=1", "", "b=2", ""}));
    EXPECT_EQ(mScope->FindFirstEmptyLine(), 1);
    // At the end itself a blank line is added: the first formula typed into an empty edit scope is
    // placed behind one made this way.
    EXPECT_EQ(mScope->InsertBlankLine(mScope->GetExpressionCount()), 0);
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"a=1", "", "b=2", "", ""}));

    // A second container of kind 1 on the stack. It has to be registered, because Set reaches a
    // scope through its kind; until the last line of the test it stands in for the main scope.
    ZCalcScopeContainer single(1, false);
    single.SetParser(&mParser);
    mParser.GetScopeRegistry()->RegisterContainer(&single);
    Set("x = 1", -1, false, &single);
    // Removing the only line empties it instead of leaving a scope without lines. The symbol x
    // stays in the table but is undefined again.
    EXPECT_TRUE(single.RemoveExpression(0, false, nullptr));
    EXPECT_EQ(single.GetExpressionCount(), 1);
    EXPECT_TRUE(single.IsBlankLine(0));
    EXPECT_EQ(single.FindLocalSymbol("x")->mKind, kSymbolUndefined);
    // Puts the main scope back, so that the registry does not keep a pointer to the local
    // container that is about to end.
    mParser.GetScopeRegistry()->RegisterContainer(mScope);
}

// Follows one symbol through the three ways a second assignment can go: duplicates allowed by the
// caller, nobody to ask, and a subscriber that refuses.
TEST_F(ScopeContainerTest, ASecondAssignmentIsNewUnlessDuplicatesAreAllowed)
{
    const int first = Set("b = [A] * 2");
    Set("c = 1");
    const QUuid identity = IdOf(first);
    ASSERT_FALSE(identity.isNull()) << "a data calculation gets a data source of its own";
    ASSERT_NE(ZCalcRepositoryAccess::FindDataSource(identity), nullptr);

    // Allowed: the old line turns blank and the requested line takes the symbol and its identity.
    EXPECT_EQ(Set("b = [A] * 4", 1, true), 1);
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"", "b=[A]*4"}));
    EXPECT_EQ(IdOf(1), identity);
    EXPECT_EQ(mScope->FindLocalSymbol("c")->mKind, kSymbolUndefined) << "the line's old symbol";

    // Nobody answers the query: the second assignment fills its line like any new one.
    EXPECT_EQ(Set("b = [A] * 5", 0), 0);
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"b=[A]*5", "b=[A]*4"}));
    // Both lines now assign b, but each computes into a source of its own.
    EXPECT_NE(IdOf(0), identity);

    // A subscriber that says no refuses the line and changes nothing.
    DuplicateAnswer refuse(*mScope, false);
    ZCalcTransactionInfo transaction(1);
    mParser.ParseUtf8("b = 5", false);
    int refused = -1;
    EXPECT_EQ(mScope->SetExpression(1, mParser.GetExpression(), false, QUuid(), &transaction, &refused), 2);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(refuse.mAsked, (std::vector<std::string>{"b"}));
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"b=[A]*5", "b=[A]*4"}));
}

TEST_F(ScopeContainerTest, ACalculationKeepsItsDataSourceAcrossEditsAndKinds)
{
    Set("k = 3");
    const int line = Set("v = [A] * 2");
    const QUuid dataSet = IdOf(line);
    ASSERT_FALSE(dataSet.isNull());
    // Result code 2 belongs to a data set, 1 to a single value, as the cases below show.
    EXPECT_EQ(ZCalcRepositoryAccess::GetCalculationResultCode(dataSet, false), 2);

    struct Case
    {
        const char* formula;
        int resultCode;     // of the data source the line holds afterwards
        bool sameAsDataSet; // whether that is the first data source
    };
    // A data set, then a single value from a constant, and a data set again.
    const Case cases[] = {
        {"v = [A] * 3", 2, true},
        {"v = k * 2", 1, false},
        {"v = [A] + 1", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(Set(c.formula, line), line);
        const QUuid now = IdOf(line);
        EXPECT_EQ(ZCalcRepositoryAccess::GetCalculationResultCode(now, false), c.resultCode);
        EXPECT_EQ(now == dataSet, c.sameAsDataSet);
        // Symbol and line have to name the same source after each edit; otherwise users of v would
        // still refer to the old one.
        EXPECT_EQ(mScope->FindLocalSymbol("v")->mSourceId, now);
    }
}

// With a transaction of kind 4 the change from data set to single value does not switch to another
// source, as it does without a transaction. The line keeps its source, and its tree becomes a bad
// assignment node.
TEST_F(ScopeContainerTest, UnderKindFourAnEditThatChangesTheKindOfResultKeepsTheSourceAsText)
{
    Set("k = 3");
    // A data set replaced by a single value, by the same and by another symbol.
    for (const char* formula : {"v = k * 2", "w = k * 2"}) {
        SCOPED_TRACE(formula);
        const int line = Set("v = [A] * 2");
        const QUuid dataSet = IdOf(line);
        ASSERT_FALSE(dataSet.isNull());
        // The kind given here is what sets this case apart; the edit itself still goes to the main
        // scope.
        ZCalcTransactionInfo transaction(4);
        EXPECT_EQ(mParser.ParseAndStoreExpression(formula, mScope->GetScopeKind(), line, false, QUuid(),
                                                  &transaction),
                  line);
        EXPECT_EQ(IdOf(line), dataSet);
        ASSERT_NE(mScope->GetLine(line)->GetTree(), nullptr);
        EXPECT_EQ(mScope->GetLine(line)->GetTree()->mKind, kNodeBadAssignment);
        // Clears the place for the second formula, which sets up v = [A] * 2 anew.
        mScope->RemoveExpression(line, false, nullptr);
    }
}

TEST_F(ScopeContainerTest, ALineThatAssignsAnotherSymbolLeavesTheOldOneUndefined)
{
    const int line = Set("c = [A] + 1");
    Set("u = 7");
    ZCalcSymbol* c = mScope->FindLocalSymbol("c");
    // The definition uses [A], so the symbol has references at this point; that gives the later
    // check for null its meaning.
    ASSERT_NE(c->mReferences, nullptr);
    EXPECT_EQ(Set("d = [A] + 1", line), line);
    EXPECT_EQ(c->mKind, kSymbolUndefined);
    EXPECT_EQ(c->mReferences, nullptr);
    EXPECT_EQ(mScope->FindAssignment(mScope->FindLocalSymbol("d"), false, nullptr), line);
    // No line assigns c any more, so the search returns -1.
    EXPECT_EQ(mScope->FindAssignment(c, true, nullptr), -1);

    // A line that assigns nothing changes no symbol.
    const ZCalcSymbol* u = mScope->FindLocalSymbol("u");
    // u is the symbol defined last before the new line, so a line that wrongly touched the
    // previous assignment would show here.
    const std::uint32_t kind = u->mKind;
    Set("[A] * 2");
    EXPECT_EQ(u->mKind, kind);
}

// The flag decides about the sources the lines compute. Lines and symbols go in both cases, and
// the sensor, which is merely read, stays in both.
TEST_F(ScopeContainerTest, ClearReleasesOnlyWhatItIsAskedTo)
{
    for (bool release : {false, true}) {
        SCOPED_TRACE(release);
        // The second round can define w again because the first Clear emptied the scope.
        const QUuid id = IdOf(Set("w = [A] * 2"));
        ASSERT_NE(ZCalcRepositoryAccess::FindDataSource(id), nullptr);
        mScope->Clear(release);
        EXPECT_EQ(mScope->GetExpressionCount(), 0);
        EXPECT_EQ(mScope->GetSymbolCount(), 0);
        EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(id) != nullptr, !release);
        EXPECT_NE(ZCalcRepositoryAccess::FindDataSource(mSensor->GetEUID()), nullptr)
            << "a referenced sensor stays";
    }
}

namespace {

// The document belongs to the caller and serves to create the element, so the caller can go on
// using both together.
QDomElement SavedScope(ZCalcScopeContainer& scope, QDomDocument& document)
{
    QDomElement element = document.createElement(QStringLiteral("Container"));
    document.appendChild(element);
    EXPECT_TRUE(scope.Save(element));
    return element;
}

// Reads the indices in document order. A child without the attribute would count as 0, as toInt
// gives 0 for an empty text.
std::vector<int> Indices(const QDomElement& element)
{
    std::vector<int> indices;
    for (QDomElement child = element.firstChildElement(QStringLiteral("Expression")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("Expression")))
        indices.push_back(child.attribute(QStringLiteral("Index")).toInt());
    return indices;
}

} // namespace

// The lines are placed so that several use symbols defined further down. Opening must therefore
// bind them independently of the order in which they are read.
TEST_F(ScopeContainerTest, AScopeSurvivesSaveAndOpenWithItsSymbolsBound)
{
    // b uses a, which a later line defines; c uses b and the measurement; y uses m, defined after it.
    Set("k = 2");
    Set("b = a * k");
    mScope->InsertBlankLine(-1);
    Set("a = [A] + 3");
    Set("c = b - [A]");
    Set("y = m * 2");
    Set("m = k + 1.5");
    // Worked out by hand for k, y and m: k is 2, m is 2 + 1.5 = 3.5, and y is 3.5 * 2 = 7. y
    // stands before m, so 7 proves that it was computed after it.
    const std::vector<double> values{2.0, 7.0, 3.5};
    const QUuid bId = mScope->FindLocalSymbol("b")->mSourceId;
    const QUuid cId = mScope->FindLocalSymbol("c")->mSourceId;
    ASSERT_FALSE(bId.isNull());
    const std::vector<std::string> texts = Texts(*mScope);

    QDomDocument document;
    const QDomElement element = SavedScope(*mScope, document);
    EXPECT_EQ(element.attribute(QStringLiteral("Scope")), QStringLiteral("1"));
    EXPECT_EQ(element.attribute(QStringLiteral("Count")).toInt(), mScope->GetExpressionCount());
    EXPECT_EQ(element.attribute(QStringLiteral("RulesVersion")).toDouble(), 1.1);
    // The blank line in the middle is stored too, as index 2, so no gap appears in the sequence.
    EXPECT_EQ(Indices(element), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // The load context exists during the work at most; neither saving nor opening may leave one
    // behind.
    EXPECT_EQ(mScope->GetLoadContext(), nullptr);

    // Keeps the data sources, so that the opened lines can take up the ids they were saved with.
    mScope->Clear(false);
    ChangedLines changed(*mScope);
    ASSERT_TRUE(mScope->Open(element));
    EXPECT_EQ(mScope->GetLoadContext(), nullptr);
    EXPECT_EQ(Texts(*mScope), texts);
    // Opening reports all lines at once, the blank one included, instead of one notification per
    // line.
    EXPECT_EQ(changed.mNotifications, (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5, 6}}));
    EXPECT_TRUE(mScope->IsBlankLine(2));
    EXPECT_EQ((std::vector<double>{mScope->GetLine(0)->GetValue(), mScope->GetLine(5)->GetValue(),
                                   mScope->GetLine(6)->GetValue()}),
              values);
    // Index 2 is left out because it is the blank line.
    for (int line : {0, 1, 3, 4, 5, 6}) {
        SCOPED_TRACE(line);
        EXPECT_LT(mScope->GetLine(line)->GetValidity(), 2);
    }
    EXPECT_EQ(mScope->FindLocalSymbol("b")->mSourceId, bId);
    EXPECT_EQ(mScope->FindLocalSymbol("c")->mSourceId, cId);
    EXPECT_EQ(IdOf(1), bId) << "the line's data source is the one it was saved with";
    EXPECT_EQ(mScope->FindAssignment(mScope->FindLocalSymbol("a"), false, nullptr), 3);
}

// The index attribute decides the place, not the order of the elements. Gaps are filled with blank
// lines, and a later element takes the place of an earlier one with the same index.
TEST_F(ScopeContainerTest, OpeningPlacesEachElementAtItsIndex)
{
    Set("x = 1");
    Set("y = 2");
    QDomDocument document;
    QDomElement element = SavedScope(*mScope, document);
    const QDomElement first = element.firstChildElement(QStringLiteral("Expression"));
    const QDomElement second = first.nextSiblingElement(QStringLiteral("Expression"));

    struct Case
    {
        const char* name;
        QString firstIndex; // empty: no attribute
        QString secondIndex;
        std::vector<std::string> texts;
    };
    // In the padded case the first element goes to index 4 behind four blank lines, and the
    // second, having no index, is dropped. The huge index has to be skipped, since filling up to
    // it would mean two thousand million blank lines.
    const Case cases[] = {
        {"in order", "0", "1", {"x=1", "y=2"}},
        {"padded with blank lines", "4", "", {"", "", "", "", "x=1"}},
        {"the same index read again", "0", "0", {"y=2"}},
        {"an element without index is skipped", "", "2", {"", "", "y=2"}},
        {"a negative index is skipped", "-3", "1", {"", "y=2"}},
        {"an index beyond what the file can hold is skipped", "2000000000", "0", {"y=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deep copies, because QDom handles share their node: changing the attributes of the
        // originals would carry over into the next case.
        QDomElement a = first.cloneNode(true).toElement();
        QDomElement b = second.cloneNode(true).toElement();
        a.removeAttribute(QStringLiteral("Index"));
        b.removeAttribute(QStringLiteral("Index"));
        if (!c.firstIndex.isEmpty())
            a.setAttribute(QStringLiteral("Index"), c.firstIndex);
        if (!c.secondIndex.isEmpty())
            b.setAttribute(QStringLiteral("Index"), c.secondIndex);
        // The container carries no attributes of its own here, and opening still has to succeed.
        QDomElement stored = document.createElement(QStringLiteral("Container"));
        stored.appendChild(a);
        stored.appendChild(b);
        mScope->Clear(false);
        ASSERT_TRUE(mScope->Open(stored));
        EXPECT_EQ(Texts(*mScope), c.texts);
    }
}

// Covers in one commit the fates a line can have: unchanged (p), changed (q), renamed (m), renamed
// and changed (o), dropped (r) and newly typed (s).
TEST_F(ScopeContainerTest, AnEditScopeCommitsOnlyWhatChanged)
{
    Set("p = [A] * 2");
    Set("q = p + 1");
    Set("r = 4");
    Set("m = [A] / 2");
    Set("o = [A] - 2");
    const QUuid p = IdOf(0);
    const QUuid q = IdOf(1);
    const QUuid m = IdOf(3);
    const QUuid o = IdOf(4);
    ZCalcScopeContainer* edit = mParser.GetScopeRegistry()->GetOrCreateContainer(5, true);
    // The parser has to work in kind 5 while the lines are copied and edited, and in kind 1 again
    // for the commit.
    mParser.SetScopeKind(5);
    ASSERT_TRUE(edit->CopyFrom(mScope));
    EXPECT_EQ(Texts(*edit), (std::vector<std::string>{"p=[A]*2", "q=p+1", "r=4", "m=[A]/2", "o=[A]-2", ""}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(edit->GetLine(i)->GetOriginIndex(), i);
    EXPECT_NE(edit->GetLine(0)->GetLineDataSourceId(), p) << "the copy computes into a source of its own";

    // Change q, rename m, rename o and change its right side, drop r and type a new line.
    Set("q = p + 10", 1, false, edit);
    Set("n = [A] / 2", 3, false, edit);
    Set("e = [A] - 3", 4, false, edit);
    edit->RemoveExpression(2, false, nullptr);
    EXPECT_EQ(Insert("s = [A] - 1", 4, edit), 4);
    ASSERT_EQ(Texts(*edit),
              (std::vector<std::string>{"p=[A]*2", "q=p+10", "n=[A]/2", "e=[A]-3", "s=[A]-1", ""}));

    mParser.SetScopeKind(1);
    const QUuid typed = QUuid::createUuid();
    QMap<int, QUuid> created;
    // The list holds one id per formula line in the order of the edit scope. Null means no wish;
    // the fifth entry asks for a given id for s.
    ASSERT_TRUE(ZCalcScopeContainer::CommitEditScope(edit, mScope,
                                                     {QUuid(), QUuid(), QUuid(), QUuid(), typed}, created));
    mParser.GetScopeRegistry()->DeleteContainer(5);

    // The new names do not reach the formulas: m=[A]/2 keeps its text, and o takes over the new
    // right side under its old symbol. The rename is applied to the long name of the data sources
    // instead.
    EXPECT_EQ(Texts(*mScope),
              (std::vector<std::string>{"p=[A]*2", "q=p+10", "m=[A]/2", "o=[A]-3", "s=[A]-1", ""}));
    EXPECT_EQ(IdOf(0), p) << "an unchanged line is left alone";
    EXPECT_EQ(IdOf(1), q) << "a changed line keeps its data source";
    EXPECT_EQ(IdOf(2), m);
    ZData::IDataSource* renamed = ZCalcRepositoryAccess::FindDataSource(m);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->GetLongName(), QStringLiteral("n")) << "a renamed calculation renames its data source";
    EXPECT_EQ(IdOf(3), o);
    EXPECT_EQ(ZCalcRepositoryAccess::FindDataSource(o)->GetLongName(), QStringLiteral("e"));
    EXPECT_EQ(IdOf(4), typed);
    // The map holds only the newly created line. Its key is the index that typed lines carry, as
    // they have no line of origin.
    EXPECT_EQ(created, (QMap<int, QUuid>{{-1000000, typed}}));
    EXPECT_EQ(mScope->FindLocalSymbol("r")->mKind, kSymbolUndefined);
}

TEST_F(ScopeContainerTest, AFormulaWithoutSymbolIsCommittedIntoTheLineItWasCopiedFrom)
{
    Set("[A] * 5");
    Set("u = 1");
    const QUuid formula = IdOf(0);
    ZCalcScopeContainer* edit = mParser.GetScopeRegistry()->GetOrCreateContainer(5, true);
    mParser.SetScopeKind(5);
    ASSERT_TRUE(edit->CopyFrom(mScope));
    Set("[A] * 6", 0, false, edit);
    mParser.SetScopeKind(1);
    QMap<int, QUuid> created;
    ASSERT_TRUE(ZCalcScopeContainer::CommitEditScope(edit, mScope, {}, created));
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"[A]*6", "u=1", ""}));
    EXPECT_EQ(IdOf(0), formula);
    EXPECT_TRUE(created.isEmpty());
}

TEST_F(ScopeContainerTest, ACommitIntoAnEmptyScopeInsertsEveryLine)
{
    ZCalcScopeContainer* edit = mParser.GetScopeRegistry()->GetOrCreateContainer(5, true);
    // A container without lines: copying from it succeeds and yields nothing, not even a trailing
    // blank line, whereas a missing source scope is an error.
    ZCalcScopeContainer empty(1, true);
    EXPECT_TRUE(edit->CopyFrom(&empty));
    EXPECT_EQ(edit->GetExpressionCount(), 0) << "nothing to copy";
    EXPECT_FALSE(edit->CopyFrom(nullptr));

    mParser.SetScopeKind(5);
    Set("g = 9.81", -1, false, edit);
    Set("h = [A] * g", -1, false, edit);
    mParser.SetScopeKind(1);
    // Two blank lines stand in the target. After the commit the typed lines come first and a
    // single blank line is left at the end.
    mScope->InsertBlankLine(-1);
    mScope->InsertBlankLine(-1);
    QMap<int, QUuid> created;
    EXPECT_FALSE(ZCalcScopeContainer::CommitEditScope(edit, nullptr, {}, created));
    ASSERT_TRUE(ZCalcScopeContainer::CommitEditScope(edit, mScope, {}, created));
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"g=9.81", "h=[A]*g", ""}));
    EXPECT_LT(mScope->GetLine(1)->GetValidity(), 2);
    // Two typed lines, yet one entry, as the key is the same for both. What remains in it is the
    // id of h at index 1.
    ASSERT_EQ(created.size(), 1) << "the typed lines share their save index";
    EXPECT_EQ(created.first(), IdOf(1));
}

// Symbols of the same name in different scopes are separate records, and which one is found
// depends on the kind the search starts from.
TEST_F(ScopeContainerTest, TheRegistrySearchesTheScopesFromTheInside)
{
    ZCalcScopeRegistry& registry = *mParser.GetScopeRegistry();
    // These kinds have no container, and asking for creation does not make one either.
    for (int kind : {4, 6, -1}) {
        EXPECT_EQ(registry.GetContainer(kind), nullptr);
        EXPECT_EQ(registry.GetOrCreateContainer(kind, true), nullptr);
    }
    ZCalcSymbol* outer = registry.FindOrCreateSymbol("z", 2);
    ZCalcSymbol* inner = registry.FindOrCreateSymbol("z", 1);
    ASSERT_NE(outer, inner);
    EXPECT_EQ(inner->mScopeKind, 1);
    EXPECT_EQ(registry.FindSymbolInScopes("z", 3), nullptr) << "no kind-3 scope";
    // Adds the kind 5 scope needed by the fourth case below.
    registry.GetOrCreateContainer(5, true);
    struct Case
    {
        int kind;
        ZCalcSymbol* found;
    };
    // Kinds 0 and 1 find the symbol of scope 1, the inner one. From 2 and from the edit scope 5
    // the outer one is found, so the search from 5 passes scope 1 by. Kind 4 finds nothing.
    const Case cases[] = {{0, inner}, {1, inner}, {2, outer}, {5, outer}, {4, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(registry.FindSymbolInScopes("z", c.kind), c.found);
    }
}

TEST_F(ScopeContainerTest, DataSourceSymbolsTakeTheKindOfTheirSource)
{
    struct Case
    {
        const char* name;
        QUuid id;
        std::uint32_t kind;
    };
    // No kind is passed when binding, so it must be derived from the source behind the id.
    // Immediate values and ids without a source both end as other measurements.
    const Case cases[] = {
        {"Sensor", mSensor->GetEUID(), kSymbolSensorMeasurement},
        {"Calculated", AddCalculation(QStringLiteral("Calculated"))->GetEUID(),
         kSymbolCalculationMeasurement},
        {"Range", AddModelRange(QStringLiteral("Range"))->GetEUID(), kSymbolModelRangeMeasurement},
        {"Immediate", AddImmediate(QStringLiteral("Immediate"))->GetEUID(), kSymbolOtherMeasurement},
        {"Unknown", QUuid::createUuid(), kSymbolOtherMeasurement},
    };
    ZCalcScopeRegistry& registry = *mParser.GetScopeRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(registry.BindDataSourceSymbol(QString::fromLatin1(c.name), c.id));
        const ZCalcSymbol* symbol = registry.FindDataSourceSymbolByName(c.name);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->mKind, c.kind);
        // Name and id have to lead to the same record, not to two equal ones.
        EXPECT_EQ(registry.FindDataSourceSymbolById(c.id), symbol);
    }
}

TEST_F(ScopeContainerTest, DeletingAnOuterScopeWithdrawsItsSymbolsFromTheLinesInside)
{
    ZCalcScopeRegistry& registry = *mParser.GetScopeRegistry();
    const ZCalcSymbol* g = registry.FindOrCreateSymbol("g", 2);
    // The second call returns the symbol created above, this time writable, to give it the kind of
    // a constant before a line uses it.
    registry.FindOrCreateSymbol("g", 2)->mKind = kSymbolConstant;
    Set("w = [A] * g");
    // Walks the linked list of references of w, looked up afresh at each call. g serves purely as
    // an address to compare with and is not dereferenced, because its record is gone after the
    // scope has been deleted.
    const auto referencesG = [&] {
        for (const ZCalcReferenceCell* cell = mScope->FindLocalSymbol("w")->mReferences; cell;
             cell = cell->mNext) {
            if (cell->mSymbol == g)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(referencesG());
    registry.DeleteContainer(2);
    EXPECT_EQ(registry.GetContainer(2), nullptr);
    EXPECT_FALSE(referencesG()) << "no reference to the deleted record is left";
}

// A line that merely introduces a source, shown as A=, lives as long as some formula in the scope
// uses the name.
TEST_F(ScopeContainerTest, ALineThatNamesASourceGoesWithTheLastFormulaThatUsedIt)
{
    ZCalcScopeContainer* outer = mParser.GetScopeRegistry()->GetContainer(2);
    mParser.SetScopeKind(2);
    // The result is the index of the new line, 0 in the empty scope. Its symbol counts as
    // undefined, since the line assigns nothing.
    ASSERT_EQ(mParser.AddDataSourceLine(mSensor->GetEUID(), 2, true), 0);
    ASSERT_EQ(outer->FindLocalSymbol("A")->mKind, kSymbolUndefined);
    Set("A * 2", -1, false, outer);
    Set("A + 1", -1, false, outer);
    Set("7", -1, false, outer);
    ASSERT_EQ(Texts(*outer), (std::vector<std::string>{"A=", "A*2", "A+1", "7"}));

    EXPECT_TRUE(outer->RemoveExpression(1, false, nullptr));
    EXPECT_EQ(Texts(*outer), (std::vector<std::string>{"A=", "A+1", "7"})) << "A is still used";
    // The same index again, because A+1 moved up after the first removal. This was the last use,
    // so the line A= goes too, along with its symbol, and just 7 remains.
    EXPECT_TRUE(outer->RemoveExpression(1, false, nullptr));
    EXPECT_EQ(Texts(*outer), (std::vector<std::string>{"7"}));
    EXPECT_EQ(outer->FindLocalSymbol("A"), nullptr);
    EXPECT_NE(ZCalcRepositoryAccess::FindDataSource(mSensor->GetEUID()), nullptr) << "the measurement stays";
}

namespace {

// Notes the lines and scope kinds the calculation manager announces as restored.
class RestoredLines : public ZEventHandlerHost
{
public:
    // The calculation manager is a single shared instance, so the event arrives whichever scope
    // restored a line; the scope kind is noted to tell them apart.
    RestoredLines()
    {
        ZCalcManager::GetInstance()->ExpressionRestored.AddHandler(
            MakeDelegate(this, &RestoredLines::OnRestored));
    }
    void OnRestored(ZCalcParserLib::ICalculationManager&, ZExpressionRestoredEventArgs& args)
    {
        mRestored.push_back({args.mExpression, args.mScopeKind});
    }
    std::vector<std::pair<ZCalcParserLib::ICalculationExpressionAccess*, int>> mRestored;
};

} // namespace

// The kind of the transaction decides: 3 announces the inserted line, while 0, 1 and 2 insert it
// silently.
TEST_F(ScopeContainerTest, OnlyARestoringInsertAnnouncesTheLine)
{
    RestoredLines restored;
    for (int kind : {0, 1, 2, 3}) {
        SCOPED_TRACE(kind);
        restored.mRestored.clear();
        ZCalcTransactionInfo transaction(kind);
        // A different name in each round, so that no insert becomes a second assignment of the
        // same symbol.
        mParser.ParseUtf8("t" + std::to_string(kind) + " = [A] * 2", false);
        const int line = mParser.InsertExpression(1, -1, false, QUuid(), &transaction);
        ASSERT_GE(line, 0);
        using Restored = std::vector<std::pair<ZCalcParserLib::ICalculationExpressionAccess*, int>>;
        // The announcement names the scope that received the line, 1, and not the kind the
        // transaction was made with.
        const Restored expected = kind == 3 ? Restored{{mScope->GetLine(line), 1}} : Restored();
        EXPECT_EQ(restored.mRestored, expected);
        // The insert writes its own scope kind into the transaction, whatever stood there before.
        EXPECT_EQ(transaction.GetScopeKind(), 1);
    }
}

TEST_F(ScopeContainerTest, DefiningANameOverADataLineKeepsTheSourceOfTheLinesThatUseIt)
{
    // w is not defined yet, and the line still gets a data source. That id has to survive the
    // later definition of w.
    const int z = Set("z = w * 2");
    const QUuid before = IdOf(z);
    ASSERT_FALSE(before.isNull());
    const int line = Set("v = [A] * 2");
    // The constant asks for no data source of its own: the line's kind of result plays no part.
    EXPECT_EQ(Set("w = 5", line), line);
    // z is analysed again with w known and must be fully valid, while its data source remains the
    // one it had before.
    EXPECT_EQ(mScope->GetLine(z)->GetValidity(), 0);
    EXPECT_EQ(IdOf(z), before);
}
