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

// Notes the lines each notification of a scope reports.
class ChangedLines : public ZEventHandlerHost
{
public:
    explicit ChangedLines(ZCalcScopeContainer& scope)
    {
        scope.ExpressionsChanged.AddHandler(MakeDelegate(this, &ChangedLines::OnChanged));
    }
    void OnChanged(ZCalcParserLib::ICalculationScopeContainer* scope)
    {
        std::vector<int> lines;
        for (int i = 0; i < scope->GetChangedCount(); ++i)
            lines.push_back(scope->GetChangedIndex(i));
        mNotifications.push_back(lines);
    }
    std::vector<std::vector<int>> mNotifications;
};

// Answers every duplicate assignment with the same choice.
class DuplicateAnswer : public ZEventHandlerHost
{
public:
    DuplicateAnswer(ZCalcScopeContainer& scope, bool allow) : mAllow(allow)
    {
        scope.DuplicateAssignmentQuery.AddHandler(MakeDelegate(this, &DuplicateAnswer::OnQuery));
    }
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
    void SetUp() override
    {
        CalcExpressionFixture::SetUp();
        mScope = mParser.GetScopeRegistry()->GetContainer(1);
    }

    // The formula set into line index of the scope; the line it went to.
    int Set(const std::string& formula, int index = -1, bool allowDuplicate = false,
            ZCalcScopeContainer* scope = nullptr)
    {
        ZCalcScopeContainer* into = scope != nullptr ? scope : mScope;
        return mParser.ParseAndStoreExpression(QString::fromStdString(formula), into->GetScopeKind(), index,
                                               allowDuplicate, QUuid(), nullptr);
    }
    int Insert(const std::string& formula, int index, ZCalcScopeContainer* scope = nullptr)
    {
        ZCalcScopeContainer* into = scope != nullptr ? scope : mScope;
        mParser.ParseUtf8(formula, false);
        return mParser.InsertExpression(into->GetScopeKind(), index, false, QUuid(), nullptr);
    }
    // The lines' texts without blanks and direction marks.
    static std::vector<std::string> Texts(ZCalcScopeContainer& scope)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < scope.GetExpressionCount(); ++i) {
            QString text = scope.GetLine(i)->GetText(0);
            text.remove(QChar(0x200e)).remove(QLatin1Char(' '));
            texts.push_back(text.toStdString());
        }
        return texts;
    }
    QUuid IdOf(int line) const { return mScope->GetLine(line)->GetLineDataSourceId(); }

    ZCalcScopeContainer* mScope = nullptr;
};

TEST_F(ScopeContainerTest, LineIndicesOutsideTheScopeAreRefused)
{
    Set("a = 2");
    Set("b = 3");
    EXPECT_TRUE(mScope->IsBlankLine(-1));
    EXPECT_TRUE(mScope->IsBlankLine(mScope->GetExpressionCount()));
    EXPECT_EQ(mScope->GetExpression(mScope->GetExpressionCount()), nullptr);
    EXPECT_EQ(mScope->GetExpressionAccess(-1), nullptr);
    EXPECT_FALSE(mScope->RemoveExpression(5, false, nullptr));
    EXPECT_EQ(mScope->InsertBlankLine(mScope->GetExpressionCount() + 1), 1);
    EXPECT_EQ(Set("c = 4", 7), -1) << "a new assignment needs an existing line";
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"a=2", "b=3"}));
}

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
    EXPECT_EQ(mScope->InsertBlankLine(-5), 0);
    EXPECT_TRUE(changed.mNotifications.empty()) << "appending a blank line tells nobody";
    ASSERT_EQ(mScope->GetExpressionCount(), 2);

    EXPECT_EQ(Insert("b = 2", -1), 2 - 1 + 1) << "in front of a new trailing blank line";
    EXPECT_EQ(Texts(*mScope), (std::vector<std::string>{"a=1", "", "b=2", ""}));
    EXPECT_EQ(mScope->FindFirstEmptyLine(), 1);

    ZCalcScopeContainer single(1, false);
    single.SetParser(&mParser);
    mParser.GetScopeRegistry()->RegisterContainer(&single);
    Set("x = 1", -1, false, &single);
    EXPECT_TRUE(single.RemoveExpression(0, false, nullptr));
    EXPECT_EQ(single.GetExpressionCount(), 1);
    EXPECT_TRUE(single.IsBlankLine(0));
    EXPECT_EQ(single.FindLocalSymbol("x")->mKind, kSymbolUndefined);
    mParser.GetScopeRegistry()->RegisterContainer(mScope);
}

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
        EXPECT_EQ(mScope->FindLocalSymbol("v")->mSourceId, now);
    }
}

TEST_F(ScopeContainerTest, ALineThatAssignsAnotherSymbolLeavesTheOldOneUndefined)
{
    const int line = Set("c = [A] + 1");
    Set("u = 7");
    ZCalcSymbol* c = mScope->FindLocalSymbol("c");
    ASSERT_NE(c->mReferences, nullptr);
    EXPECT_EQ(Set("d = [A] + 1", line), line);
    EXPECT_EQ(c->mKind, kSymbolUndefined);
    EXPECT_EQ(c->mReferences, nullptr);
    EXPECT_EQ(mScope->FindAssignment(mScope->FindLocalSymbol("d"), false, nullptr), line);
    EXPECT_EQ(mScope->FindAssignment(c, true, nullptr), -1);

    // A line that assigns nothing changes no symbol.
    const ZCalcSymbol* u = mScope->FindLocalSymbol("u");
    const std::uint32_t kind = u->mKind;
    Set("[A] * 2");
    EXPECT_EQ(u->mKind, kind);
}

TEST_F(ScopeContainerTest, ClearReleasesOnlyWhatItIsAskedTo)
{
    for (bool release : {false, true}) {
        SCOPED_TRACE(release);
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
